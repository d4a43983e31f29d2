/* Archive listing: the ZIP, LZH and ARC/PAK listers the walk calls. */
#ifndef PLOVIK_ARCHIVE_H
#define PLOVIK_ARCHIVE_H

#include "platform.h"

VOID ListZipArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults);
VOID ListLzhArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults);
VOID ListArcArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults);

#endif
