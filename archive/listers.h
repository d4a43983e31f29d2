/* Archive listing as the walk calls it: the ZIP, LZH and ARC/PAK listers,
 * the lister of the newer kinds and the walk patterns of the kinds. */
#ifndef PLOVIK_LISTERS_H
#define PLOVIK_LISTERS_H

#include "platform.h"

VOID ListZipArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults);
VOID ListLzhArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults);
VOID ListArcArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults);
VOID List7zArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults);
VOID ListRarArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults);
VOID ListCabArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults);
VOID ListIsoArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults);
VOID ListTarArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults);

/* The name pattern a kind's walk looks for: "*.KIND", or for the tars,
 * which end in several ways, one pattern that takes all of them. */
VOID MakeKindWalkPattern(PCSZ pszType, PCH pchPattern, size_t cchPattern);
/* Lists a file the walk found with the pattern of a newer kind when its name
 * has one of that kind's endings; does nothing for the other patterns. */
VOID ListNewerArchive(PCSZ pszWalkPattern, PCSZ pszFileName, PCSZ pszMemberPattern, PCSZ pszArchivePath,
                      HWND hwndResults);

#endif
