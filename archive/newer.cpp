/* Lister of the newer archive kinds (7Z, RAR, CAB, ISO and the tars, plain
 * or compressed): member names through the platform's archive reader, the
 * bytes through reading of our own that watches the run flag. */
#include "archive.h"
#include "search.h"

#include <cstring>
#include <strings.h>

#define CBNEWERBLOCK 16384 /* a read of the archive's bytes */
#define CNEWERSUFFIXES 9

/* A newer kind: its name in the kinds list, the reader's format, the head of
 * its error lines, the pattern its walk looks for and the name endings that
 * are its archives. */
typedef struct _NEWERKIND {
    PCSZ pszType;
    USHORT usFormat;
    USHORT usLineKind;
    PCSZ pszErrorHead;
    PCSZ pszWalkPattern;
    PCSZ apszSuffixes[CNEWERSUFFIXES];
} NEWERKIND;

/* A kind with several endings walks once, for all of them. */
static const NEWERKIND aNewerKinds[] = {
    {"7Z", ARCFMT_7Z, LK_7Z, "7zFile Error - ", "*.7Z", {".7Z"}},
    {"RAR", ARCFMT_RAR, LK_RAR, "RarFile Error - ", "*.RAR", {".RAR"}},
    {"CAB", ARCFMT_CAB, LK_CAB, "CabFile Error - ", "*.CAB", {".CAB"}},
    {"ISO", ARCFMT_ISO, LK_ISO, "IsoFile Error - ", "*.ISO", {".ISO"}},
    {"TAR",
     ARCFMT_TAR,
     LK_TAR,
     "TarFile Error - ",
     "*.T*",
     {".TAR", ".TAR.GZ", ".TGZ", ".TAR.BZ2", ".TBZ2", ".TAR.XZ", ".TXZ", ".TAR.ZST", ".TZST"}},
};

#define CNEWERKINDS (sizeof aNewerKinds / sizeof aNewerKinds[0])

/* The open archive the reader takes its bytes from. */
typedef struct _NEWERREAD {
    FILE *pfile;
    BYTE abBlock[CBNEWERBLOCK];
} NEWERREAD;

/* Hands the reader the next block of the archive. A stop ends the reading
 * here, so that it takes effect within a block also while a compressed tar
 * is decompressed. */
static LONG ReadNewerBlock(PVOID pvUser, const VOID **ppvBlock) {
    NEWERREAD *pnr = (NEWERREAD *)pvUser;
    if (!fContinueSearch)
        return -1;
    // The lines found so far wait on no read.
    FlushResultLines();
    size_t cb = fread_unlocked(pnr->abBlock, 1, sizeof pnr->abBlock, pnr->pfile);
    if (cb == 0 && ferror_unlocked(pnr->pfile))
        return -1;
    *ppvBlock = pnr->abBlock;
    return (LONG)cb;
}

/* Moves the reading within the archive, for kinds whose directory stands
 * at the end and for passing over member data. */
static int64_t SeekNewerArchive(PVOID pvUser, int64_t off, int iWhence) {
    NEWERREAD *pnr = (NEWERREAD *)pvUser;
    if (!fContinueSearch || fseeko(pnr->pfile, (off_t)off, iWhence) != 0)
        return -1;
    return (int64_t)ftello(pnr->pfile);
}

/* Adds "HEAD REASON - PATH", the error line of one kind and reason. */
static VOID AddNewerError(const NEWERKIND *pkind, PCSZ pszReason, PCSZ pszArchivePath, HWND hwndResults) {
    CHAR achMessage[64];
    std::snprintf(achMessage, sizeof achMessage, "%s%s - ", pkind->pszErrorHead, pszReason);
    AddErrorLine(hwndResults, achMessage, pszArchivePath);
}

/* The reason an error line gives for a reader's result. */
static PCSZ NewerReason(USHORT usResult) {
    switch (usResult) {
    case ARCR_NOFORMAT:
        return "Unknown format";
    case ARCR_ENCRYPTED:
        return "Encrypted header";
    case ARCR_NOMEMORY:
        return "Memory Error in allocation";
    default:
        return "Unable to read header";
    }
}

/* Adds a member line for each stored path whose name part matches, until
 * the reader ends or the search stops; returns the reader's last result. */
static USHORT WalkNewerNames(HARCHIVE har, const NEWERKIND *pkind, PCSZ pszMemberPattern, PCSZ pszArchivePath,
                             HWND hwndResults) {
    CHAR achLine[CCHMAXRESULT];
    size_t cchHead = StartMemberLines(achLine, pszArchivePath);
    ULONG ulInfo = MemberLineInfo(pkind->usLineKind, pszArchivePath);
    while (fContinueSearch) {
        PCSZ pchName;
        size_t cchName;
        USHORT usResult = PlatformNextArchiveName(har, &pchName, &cchName);
        if (usResult != ARCR_OK)
            return usResult;
        // An image's root directory names no member.
        if ((cchName == 1 && pchName[0] == '.') || (cchName == 2 && std::memcmp(pchName, "./", 2) == 0))
            continue;
        // Only "/" separates; a directory's own entry ends with it.
        PCSZ pchSlash = (PCSZ)memrchr(pchName, '/', cchName);
        PCSZ pchPart = pchSlash ? pchSlash + 1 : pchName;
        if (MatchFileNameN(pchPart, cchName - (size_t)(pchPart - pchName), pszMemberPattern)) {
            size_t cchLine = EndMemberLine(achLine, cchHead, pchName, cchName);
            AddResultLine(hwndResults, achLine, (ULONG)cchLine, ulInfo);
        }
    }
    return ARCR_END;
}

/* Lists the matching members of one archive of a newer kind, or its error
 * line. */
static VOID ListNewerKind(const NEWERKIND *pkind, PCSZ pszMemberPattern, PCSZ pszArchivePath,
                          HWND hwndResults) {
    NEWERREAD nr;
    nr.pfile = PlatformOpenFile(pszArchivePath, "rb");
    if (!nr.pfile) {
        AddNewerError(pkind, "Unable to open", pszArchivePath, hwndResults);
        return;
    }
    HARCHIVE har;
    USHORT usResult = PlatformOpenArchive(pkind->usFormat, ReadNewerBlock, SeekNewerArchive, &nr, &har);
    if (usResult == ARCR_OK) {
        usResult = WalkNewerNames(har, pkind, pszMemberPattern, pszArchivePath, hwndResults);
        PlatformCloseArchive(har);
    }
    // A stop ends the reading as a failure would: it is no fault of the file.
    if (usResult != ARCR_END && fContinueSearch)
        AddNewerError(pkind, NewerReason(usResult), pszArchivePath, hwndResults);
    std::fclose(nr.pfile);
}

/* TRUE when a file name ends with one of a kind's endings, in either case. */
static BOOL HasNewerSuffix(const NEWERKIND *pkind, PCSZ pszName) {
    size_t cchName = std::strlen(pszName);
    for (size_t i = 0; i < CNEWERSUFFIXES && pkind->apszSuffixes[i]; i++) {
        size_t cchSuffix = std::strlen(pkind->apszSuffixes[i]);
        if (cchName > cchSuffix && strcasecmp(pszName + cchName - cchSuffix, pkind->apszSuffixes[i]) == 0)
            return TRUE;
    }
    return FALSE;
}

/* The kind of a name in the kinds list, in either case, or NULL. */
static const NEWERKIND *FindNewerKind(PCSZ pszType) {
    for (size_t i = 0; i < CNEWERKINDS; i++)
        if (strcasecmp(aNewerKinds[i].pszType, pszType) == 0)
            return &aNewerKinds[i];
    return nullptr;
}

VOID MakeKindWalkPattern(PCSZ pszType, PCH pchPattern, size_t cchPattern) {
    const NEWERKIND *pkind = FindNewerKind(pszType);
    if (pkind)
        std::snprintf(pchPattern, cchPattern, "%s", pkind->pszWalkPattern);
    else
        std::snprintf(pchPattern, cchPattern, "*.%s", pszType);
}

VOID ListNewerArchive(PCSZ pszWalkPattern, PCSZ pszFileName, PCSZ pszMemberPattern, PCSZ pszArchivePath,
                      HWND hwndResults) {
    for (size_t i = 0; i < CNEWERKINDS; i++) {
        if (std::strcmp(aNewerKinds[i].pszWalkPattern, pszWalkPattern) == 0 &&
            HasNewerSuffix(&aNewerKinds[i], pszFileName))
            ListNewerKind(&aNewerKinds[i], pszMemberPattern, pszArchivePath, hwndResults);
    }
}

VOID List7zArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults) {
    ListNewerKind(&aNewerKinds[0], pszMemberPattern, pszArchivePath, hwndResults);
}

VOID ListRarArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults) {
    ListNewerKind(&aNewerKinds[1], pszMemberPattern, pszArchivePath, hwndResults);
}

VOID ListCabArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults) {
    ListNewerKind(&aNewerKinds[2], pszMemberPattern, pszArchivePath, hwndResults);
}

VOID ListIsoArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults) {
    ListNewerKind(&aNewerKinds[3], pszMemberPattern, pszArchivePath, hwndResults);
}

VOID ListTarArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults) {
    ListNewerKind(&aNewerKinds[4], pszMemberPattern, pszArchivePath, hwndResults);
}
