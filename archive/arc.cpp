/* ARC and PAK header walker: steps from record header to record header
 * through one archive and lists the members that match. */
#include "archive_internal.h"
#include "cursor.h"
#include "resultline.h"

#include <cstring>

#define CBARCOLDHEADER 25 /* method 1 has no uncompressed-size field */
#define CBARCLEAST 19     /* marker, method, name and compressed size */
#define CCHARCNAME 13

/* Where a record header's fields stand. */
#define IBARC_MARK 0    /* the ArcMark */
#define IBARC_METHOD 1  /* 0 marks the end record */
#define IBARC_NAME 2    /* CCHARCNAME bytes, zero-terminated unless full */
#define IBARC_PACKED 15 /* the 32-bit size of the data after the header */

/* Tells what the cbRead bytes of a record header at pbHeader are and, for
 * a member, where the next record begins counted from this one's start. */
static SHORT ParseArcHeader(const BYTE *pbHeader, size_t cbRead, uint64_t *pcbRecord) {
    if (cbRead < 2)
        return ARC_NOHEADER;
    if (pbHeader[IBARC_MARK] != ARCMARK)
        return ARC_BADMARK;
    if (pbHeader[IBARC_METHOD] == 0)
        return ARC_END;
    // Without its name and size the record cannot be listed or passed.
    if (cbRead < CBARCLEAST)
        return ARC_NOHEADER;
    // The data begins at the header's real end: a 25-byte header puts it
    // before the bytes read.
    size_t cbHeader = pbHeader[IBARC_METHOD] == 1 ? CBARCOLDHEADER : CBARCHEADER;
    *pcbRecord = cbHeader + (uint64_t)GetLittleULong(pbHeader + IBARC_PACKED);
    return ARC_MEMBER;
}

/* Reads the ARC or PAK record header at a cursor into pbHeader and moves
 * the cursor to the next record, or to its limit when that lies past it. */
SHORT ReadArcHeader(ARCCURSOR *pcur, PBYTE pbHeader) {
    uint64_t cbLeft = CursorBytesLeft(pcur);
    size_t cbRead = cbLeft < CBARCHEADER ? (size_t)cbLeft : CBARCHEADER;
    uint64_t offRecord = pcur->off;
    // A whole header is read by its constant size, which is a few moves.
    if (!(cbRead == CBARCHEADER ? ReadCursor(pcur, pbHeader, CBARCHEADER)
                                : ReadCursor(pcur, pbHeader, cbRead)))
        cbRead = 0;
    uint64_t cbRecord = 0;
    SHORT sResult = ParseArcHeader(pbHeader, cbRead, &cbRecord);
    if (sResult == ARC_MEMBER)
        PlaceCursor(pcur, cbRecord > pcur->offLimit - offRecord ? pcur->offLimit : offRecord + cbRecord);
    return sResult;
}

/* Lists the matching members of one ARC or PAK archive, or its error line.
 * The record reader is built into its loop: no call a record. */
[[gnu::flatten]] VOID ListArcArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults) {
    CHAR achLine[CCHMAXRESULT];
    FILE *pfileArchive;
    USHORT usOpen = OpenListedArchive(LK_ARC, pszMemberPattern, pszArchivePath, hwndResults, &pfileArchive);
    if (usOpen == LA_FAILED)
        AddErrorLine(hwndResults, "ArcFile Error - Unable to open - ", pszArchivePath);
    if (usOpen != LA_OPENED)
        return;
    // The records are read a block at a time, up to the size at the open.
    BYTE abBlock[CBARCBLOCK];
    off_t cbFile = QueryFileSize(pfileArchive);
    ARCCURSOR cur;
    SetCursor(&cur, pfileArchive, 0, cbFile > 0 ? (uint64_t)cbFile : 0);
    SetCursorBlock(&cur, abBlock, sizeof abBlock);
    BYTE abHeader[CBARCHEADER];
    size_t cchHead = StartMemberLines(achLine, pszArchivePath);
    // PAK archives are ARC's kin: their members are shown as ARC's are.
    ULONG ulInfo = MemberLineInfo(LK_ARC, pszArchivePath);
    for (;;) {
        SHORT sResult = ReadArcHeader(&cur, abHeader);
        if (sResult == ARC_END)
            break;
        if (!fContinueSearch)
            break;
        if (sResult < 0) {
            AddErrorLine(hwndResults,
                         sResult == ARC_NOHEADER ? "ArcFile Error - Unable to read header - "
                                                 : "ArcFile Error - Invalid ArcMark - ",
                         pszArchivePath);
            break;
        }
        // The name field has no terminator when it is full.
        const CHAR *pchName = (const CHAR *)abHeader + IBARC_NAME;
        size_t cchName = 0;
        while (cchName < CCHARCNAME && pchName[cchName] != '\0')
            cchName++;
        if (MatchMemberName(pchName, cchName, LCP_DEFAULT, nullptr, 0, pszMemberPattern)) {
            size_t cchLine = EndMemberLine(achLine, cchHead, pchName, cchName);
            AddResultLine(hwndResults, achLine, (ULONG)cchLine, ulInfo);
        }
    }
    CloseListedArchive(pfileArchive);
}
