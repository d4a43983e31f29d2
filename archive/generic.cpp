/* The generic lister: every kind the platform's archive reader reads (7Z,
 * RAR, CAB, ISO and the tars, plain or compressed), member names through
 * that reader, the bytes through reading of our own that watches the run
 * flag. */
#include "archive_internal.h"
#include "resultline.h"

#include <cstring>
#include <strings.h>

#define CBNEWERBLOCK 16384 /* a read of the archive's bytes */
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
    // A failed read is no trait of the file: its listing is not kept.
    if (cb == 0 && ferror_unlocked(pnr->pfile)) {
        ForgoLineCapture();
        return -1;
    }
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
static VOID AddNewerError(const ARCKIND *pkind, PCSZ pszReason, PCSZ pszArchivePath, HWND hwndResults) {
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
    case ARCR_TOOLARGE:
        return "Too large when decompressed";
    default:
        return "Unable to read header";
    }
}

/* Adds a member line for each stored path whose name part matches, until
 * the reader ends or the search stops; returns the reader's last result. */
static USHORT WalkNewerNames(HARCHIVE har, const ARCKIND *pkind, PCSZ pszMemberPattern, PCSZ pszArchivePath,
                             HWND hwndResults) {
    CHAR achLine[CCHMAXRESULT];
    size_t cchHead = StartMemberLines(achLine, pszArchivePath);
    ULONG ulInfo = MemberLineInfo(pkind->usLineKind, pszArchivePath);
    while (fContinueSearch) {
        PCSZ pchName;
        size_t cchName;
        USHORT usResult = PlatformNextArchiveName(har, &pchName, &cchName);
        // The data goes by in steps, the run flag looked at between them;
        // the lines found so far wait on none of them.
        if (usResult == ARCR_PENDING) {
            FlushResultLines();
            continue;
        }
        if (usResult != ARCR_OK)
            return usResult;
        // An image's root directory names no member.
        if ((cchName == 1 && pchName[0] == '.') || (cchName == 2 && std::memcmp(pchName, "./", 2) == 0))
            continue;
        // Only "/" separates; a directory's own entry ends with it.
        PCSZ pchSlash = (PCSZ)memrchr(pchName, '/', cchName);
        PCSZ pchPart = pchSlash ? pchSlash + 1 : pchName;
        if (MatchMemberName(pchPart, cchName - (size_t)(pchPart - pchName), LCP_DEFAULT, nullptr, 0,
                            pszMemberPattern)) {
            size_t cchLine = EndMemberLine(achLine, cchHead, pchName, cchName);
            AddResultLine(hwndResults, achLine, (ULONG)cchLine, ulInfo);
        }
    }
    return ARCR_END;
}

/* Lists the matching members of one archive of a newer kind, or its error
 * line. */
static VOID ListNewerKind(const ARCKIND *pkind, PCSZ pszMemberPattern, PCSZ pszArchivePath,
                          HWND hwndResults) {
    NEWERREAD nr;
    USHORT usOpen =
        OpenListedArchive(pkind->usLineKind, pszMemberPattern, pszArchivePath, hwndResults, &nr.pfile);
    if (usOpen == LA_FAILED)
        AddNewerError(pkind, "Unable to open", pszArchivePath, hwndResults);
    if (usOpen != LA_OPENED)
        return;
    HARCHIVE har;
    USHORT usResult = PlatformOpenArchive(pkind->usFormat, ReadNewerBlock, SeekNewerArchive, &nr, &har);
    if (usResult == ARCR_OK) {
        usResult = WalkNewerNames(har, pkind, pszMemberPattern, pszArchivePath, hwndResults);
        PlatformCloseArchive(har);
    }
    // Memory, and the budget of decompressed bytes, may differ another time.
    if (usResult == ARCR_NOMEMORY || usResult == ARCR_TOOLARGE)
        ForgoLineCapture();
    // A stop ends the reading as a failure would: it is no fault of the file.
    if (usResult != ARCR_END && fContinueSearch)
        AddNewerError(pkind, NewerReason(usResult), pszArchivePath, hwndResults);
    CloseListedArchive(nr.pfile);
}

/* TRUE when a file name ends with one of a kind's endings, in either case. */
static BOOL HasNewerSuffix(const ARCKIND *pkind, PCSZ pszName) {
    size_t cchName = std::strlen(pszName);
    for (size_t i = 0; i < CARCSUFFIXES && pkind->apszSuffixes[i]; i++) {
        size_t cchSuffix = std::strlen(pkind->apszSuffixes[i]);
        if (cchName > cchSuffix && strcasecmp(pszName + cchName - cchSuffix, pkind->apszSuffixes[i]) == 0)
            return TRUE;
    }
    return FALSE;
}

VOID MakeKindWalkPattern(PCSZ pszType, PCH pchPattern, size_t cchPattern) {
    const ARCKIND *pkind = FindArchiveKind(pszType);
    if (pkind)
        std::snprintf(pchPattern, cchPattern, "%s", pkind->pszWalkPattern);
    else
        std::snprintf(pchPattern, cchPattern, "*.%s", pszType);
}

VOID ListNewerArchive(PCSZ pszWalkPattern, PCSZ pszFileName, PCSZ pszMemberPattern, PCSZ pszArchivePath,
                      HWND hwndResults) {
    for (ULONG i = 0; i < cArchiveKinds; i++) {
        const ARCKIND *pkind = &aArchiveKinds[i];
        if (pkind->usFormat != 0 && std::strcmp(pkind->pszWalkPattern, pszWalkPattern) == 0 &&
            HasNewerSuffix(pkind, pszFileName))
            ListNewerKind(pkind, pszMemberPattern, pszArchivePath, hwndResults);
    }
}

VOID List7zArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults) {
    ListNewerKind(ArchiveKindOfLine(LK_7Z), pszMemberPattern, pszArchivePath, hwndResults);
}

VOID ListRarArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults) {
    ListNewerKind(ArchiveKindOfLine(LK_RAR), pszMemberPattern, pszArchivePath, hwndResults);
}

VOID ListCabArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults) {
    ListNewerKind(ArchiveKindOfLine(LK_CAB), pszMemberPattern, pszArchivePath, hwndResults);
}

VOID ListIsoArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults) {
    ListNewerKind(ArchiveKindOfLine(LK_ISO), pszMemberPattern, pszArchivePath, hwndResults);
}

VOID ListTarArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults) {
    ListNewerKind(ArchiveKindOfLine(LK_TAR), pszMemberPattern, pszArchivePath, hwndResults);
}
