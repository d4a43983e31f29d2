/* ARC and PAK header walker: steps from record header to record header
 * through one archive and lists the members that match. */
#include "archive.h"
#include "search.h"

#include <cstring>

#define CBARCOLDHEADER 25 /* method 1 has no uncompressed-size field */
#define CBARCLEAST 19     /* marker, method, name and compressed size */
#define CCHARCNAME 13

/* Reads the ARC or PAK record header at the current position into pbHeader
 * and moves past the member's data. */
SHORT ReadArcHeader(FILE *pfileArchive, PBYTE pbHeader) {
    size_t cbRead = fread_unlocked(pbHeader, 1, CBARCHEADER, pfileArchive);
    if (cbRead < 2)
        return ARC_NOHEADER;
    if (pbHeader[0] != ARCMARK)
        return ARC_BADMARK;
    if (pbHeader[1] == 0)
        return ARC_END;
    // Without its name and size the record cannot be listed or passed.
    if (cbRead < CBARCLEAST)
        return ARC_NOHEADER;
    size_t cbHeader = pbHeader[1] == 1 ? CBARCOLDHEADER : CBARCHEADER;
    uint64_t cbPacked = (ULONG)pbHeader[15] | ((ULONG)pbHeader[16] << 8) | ((ULONG)pbHeader[17] << 16) |
                        ((ULONG)pbHeader[18] << 24);
    // The data begins at the header's real end, which a 25-byte header puts
    // before the bytes already read; a cut-short header puts it past the
    // end, where the next read delivers nothing.
    int64_t cbMove = (int64_t)cbHeader - (int64_t)cbRead + (int64_t)cbPacked;
    fseeko(pfileArchive, (off_t)cbMove, SEEK_CUR);
    return ARC_MEMBER;
}

/* Lists the matching members of one ARC or PAK archive, or its error line. */
VOID ListArcArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults) {
    CHAR achLine[CCHMAXRESULT];
    FILE *pfileArchive = PlatformOpenFile(pszArchivePath, "rb");
    if (!pfileArchive) {
        std::snprintf(achLine, sizeof achLine, "ArcFile Error - Unable to open - %s", pszArchivePath);
        AddResultLine(hwndResults, achLine);
        return;
    }
    BYTE abHeader[CBARCHEADER];
    for (;;) {
        SHORT sResult = ReadArcHeader(pfileArchive, abHeader);
        if (sResult == ARC_END)
            break;
        if (!fContinueSearch)
            break;
        if (sResult < 0) {
            std::snprintf(achLine, sizeof achLine, "%s%s",
                          sResult == ARC_NOHEADER ? "ArcFile Error - Unable to read header - "
                                                  : "ArcFile Error - Invalid ArcMark - ",
                          pszArchivePath);
            AddResultLine(hwndResults, achLine);
            break;
        }
        // The name field has no terminator when it is full.
        CHAR achName[CCHARCNAME + 1];
        std::memcpy(achName, abHeader + 2, CCHARCNAME);
        achName[CCHARCNAME] = '\0';
        if (MatchFileName(achName, pszMemberPattern)) {
            BuildMemberLine(achLine, pszArchivePath, achName);
            AddResultLine(hwndResults, achLine);
        }
    }
    std::fclose(pfileArchive);
}
