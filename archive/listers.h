/* Archive listing as the walk calls it: the table of archive kinds, the
 * ZIP, LZH and ARC/PAK listers, the lister of the newer kinds and the walk
 * patterns of the kinds. */
#ifndef PLOVIK_LISTERS_H
#define PLOVIK_LISTERS_H

#include "platform.h"

/* Lists the members of one archive that match, or its error line. */
typedef VOID (*PFNLISTARCHIVE)(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults);

#define CARCSUFFIXES 9 /* name endings of one kind at most */

/* An archive kind, one row of aArchiveKinds each: everything the dialog, the
 * walk, the listers and plovik-find know of it. */
typedef struct _ARCKIND {
    PCSZ pszName;      /* in the kinds list, and as plovik-find --kinds takes it */
    USHORT usLineKind; /* LK_ of its member lines */
    USHORT usFormat;   /* the platform reader's ARCFMT_, or 0 for a lister of our own */
    PFNLISTARCHIVE pfnList;
    PCSZ pszErrorHead;   /* the head of its error lines */
    PCSZ pszWalkPattern; /* what its walk looks for; a kind with several endings walks once for all */
    PCSZ apszSuffixes[CARCSUFFIXES]; /* the endings of its archives, for the platform reader's kinds */
    LONG clrFore;                    /* its member lines in the results list, not selected */
    LONG clrBack;
    PCSZ pszTermColour; /* the start of its lines' colour on a terminal; "" for the default */
} ARCKIND;

/* The kinds in the order the kinds list shows them. */
extern const ARCKIND aArchiveKinds[];
extern const ULONG cArchiveKinds;

/* The kind of a name in the kinds list, in either case, or NULL. */
const ARCKIND *FindArchiveKind(PCSZ pszName);
/* The kind whose member lines have the line kind usLineKind, or NULL. */
const ARCKIND *ArchiveKindOfLine(USHORT usLineKind);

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
