/* The table of archive kinds. A kind is one row here and its lister. */
#include "listers.h"
#include "resultline.h"

#include <strings.h>

/* ARC and PAK archives are read alike: the ARC lister's lines are ARC
 * lines in both, painted alike. */
const ARCKIND aArchiveKinds[] = {
    {"ZIP",
     LK_ZIP,
     0,
     ListZipArchive,
     "ZipFile Error - ",
     "*.ZIP",
     {".ZIP"},
     CLR_DARKRED,
     CLR_WHITE,
     "\x1b[31m"},
    {"LZH", LK_LZH, 0, ListLzhArchive, "LzhFile Error - ", "*.LZH", {".LZH"}, CLR_BLACK, CLR_WHITE, ""},
    {"ARC",
     LK_ARC,
     0,
     ListArcArchive,
     "ArcFile Error - ",
     "*.ARC",
     {".ARC"},
     CLR_DARKGREEN,
     CLR_WHITE,
     "\x1b[32m"},
    {"PAK",
     LK_PAK,
     0,
     ListArcArchive,
     "ArcFile Error - ",
     "*.PAK",
     {".PAK"},
     CLR_DARKGREEN,
     CLR_WHITE,
     "\x1b[32m"},
    {"7Z",
     LK_7Z,
     ARCFMT_7Z,
     List7zArchive,
     "7zFile Error - ",
     "*.7Z",
     {".7Z"},
     CLR_DARKPINK,
     CLR_WHITE,
     "\x1b[35m"},
    {"RAR",
     LK_RAR,
     ARCFMT_RAR,
     ListRarArchive,
     "RarFile Error - ",
     "*.RAR",
     {".RAR"},
     CLR_DARKCYAN,
     CLR_WHITE,
     "\x1b[36m"},
    {"CAB",
     LK_CAB,
     ARCFMT_CAB,
     ListCabArchive,
     "CabFile Error - ",
     "*.CAB",
     {".CAB"},
     CLR_RED,
     CLR_WHITE,
     "\x1b[91m"},
    /* Yellow is brown on most terminals. */
    {"ISO",
     LK_ISO,
     ARCFMT_ISO,
     ListIsoArchive,
     "IsoFile Error - ",
     "*.ISO",
     {".ISO"},
     CLR_BROWN,
     CLR_WHITE,
     "\x1b[33m"},
    {"TAR",
     LK_TAR,
     ARCFMT_TAR,
     ListTarArchive,
     "TarFile Error - ",
     "*.T*",
     {".TAR", ".TAR.GZ", ".TGZ", ".TAR.BZ2", ".TBZ2", ".TAR.XZ", ".TXZ", ".TAR.ZST", ".TZST"},
     CLR_BLUE,
     CLR_WHITE,
     "\x1b[94m"},
};

// Derived from the initializer, so a new row is counted without an edit here: the nine rows above
// give 9. It has to stand in this file, since listers.h declares the array without a size and
// sizeof cannot be taken there.
const ULONG cArchiveKinds = sizeof aArchiveKinds / sizeof aArchiveKinds[0];

// Compares whole names, not file endings: "tar" finds the TAR row, "tgz" finds none. The result
// points into the constant table, so it stays valid and is not to be freed.
const ARCKIND *FindArchiveKind(PCSZ pszName) {
    for (ULONG i = 0; i < cArchiveKinds; i++)
        if (strcasecmp(aArchiveKinds[i].pszName, pszName) == 0)
            return &aArchiveKinds[i];
    // MakeKindWalkPattern takes NULL as a name outside the table and builds "*.NAME" from it.
    return NULL;
}

// The first row with the value wins, so each row needs its own usLineKind to be found.
const ARCKIND *ArchiveKindOfLine(USHORT usLineKind) {
    for (ULONG i = 0; i < cArchiveKinds; i++)
        if (aArchiveKinds[i].usLineKind == usLineKind)
            return &aArchiveKinds[i];
    // List7zArchive and the similar listers pass the result straight to ListNewerKind, which reads
    // through it, so their rows must stay in the table.
    return NULL;
}
