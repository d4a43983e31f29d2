/* ZIP central-directory lister: reads the end record and the central
 * directory of one archive and lists the members that match. */
#include "archive.h"
#include "search.h"

#include <cstdlib>
#include <cstring>

#define CBZIPENDRECORD 22    /* the end record without its comment */
#define CBZIPLOCATOR 20      /* the ZIP64 end-record locator */
#define CBZIP64RECORD 56     /* the ZIP64 end record without its extensible data */
#define CBZIPDIRHEADER 46    /* a central-directory header without its variable parts */
#define CCHZIPNAMEBUFFER 512 /* stored names shorter than this are copied to the stack */

static const BYTE abEndSignature[4] = {0x50, 0x4B, 0x05, 0x06};
static const BYTE abLocatorSignature[4] = {0x50, 0x4B, 0x06, 0x07};
static const BYTE abZip64Signature[4] = {0x50, 0x4B, 0x06, 0x06};
static const BYTE abDirSignature[4] = {0x50, 0x4B, 0x01, 0x02};

/* Adds the member line of one stored name of at most cchName characters
 * when its name part matches; achLine holds "PATH--> (" in its first
 * cchPrefix characters. */
static VOID AddZipMemberLine(PCH achLine, size_t cchPrefix, PCSZ pszStoredName, size_t cchName,
                             PCSZ pszMemberPattern, HWND hwndResults, ULONG ulInfo) {
    // The name ends at a zero byte in it, if any. Only "/" separates; the
    // directory part keeps its closing "/".
    size_t cchStored = strnlen(pszStoredName, cchName);
    PCSZ pchSlash = (PCSZ)memrchr(pszStoredName, '/', cchStored);
    PCSZ pszNamePart = pchSlash ? pchSlash + 1 : pszStoredName;
    size_t cchDirPart = pchSlash ? (size_t)(pchSlash - pszStoredName + 1) : 0;
    if (!MatchFileNameN(pszNamePart, cchStored - cchDirPart, pszMemberPattern))
        return;
    // The line reads "PATH--> (DIR/NAME)": the directory part and its "/"
    // join the head, the name part ends the line.
    size_t cchHead = cchPrefix;
    AppendToLine(achLine, &cchHead, pszStoredName, cchDirPart);
    AppendToLine(achLine, &cchHead, "/", 1);
    size_t cchLine = EndMemberLine(achLine, cchHead, pszNamePart, cchStored - cchDirPart);
    AddResultLine(hwndResults, achLine, (ULONG)cchLine, ulInfo);
}

/* What the end record, or the ZIP64 record it leads to, tells of the
 * central directory. */
typedef struct _ZIPEND {
    uint64_t offRecord; /* where that record stands: the directory ends there */
    uint64_t cEntries;
    uint64_t cbDirectory;
    uint64_t offDirectory; /* as stored, counted from the start of the archive's data */
} ZIPEND;

/* Reads cb bytes at off of a file of cbFile bytes; FALSE when they are not
 * all there. */
static BOOL ReadZipAt(FILE *pfileArchive, uint64_t cbFile, uint64_t off, PBYTE pb, size_t cb) {
    ARCCURSOR cur;
    SetCursor(&cur, pfileArchive, off, cbFile);
    return ReadCursor(&cur, pb, cb);
}

/* Reads the record of cb bytes at off into pb; FALSE when it is not all in
 * the file or does not begin with the signature pbSignature. */
static BOOL ReadZipRecordAt(FILE *pfileArchive, uint64_t cbFile, uint64_t off, PBYTE pb, size_t cb,
                            const BYTE *pbSignature) {
    return ReadZipAt(pfileArchive, cbFile, off, pb, cb) && std::memcmp(pb, pbSignature, 4) == 0;
}

/* Tells whether the four bytes at off are the signature pbSignature. */
static BOOL IsZipSignatureAt(FILE *pfileArchive, uint64_t cbFile, uint64_t off, const BYTE *pbSignature) {
    BYTE ab[4];
    return ReadZipRecordAt(pfileArchive, cbFile, off, ab, sizeof ab, pbSignature);
}

/* Takes the end record whose signature stands at off, unless the record
 * and the comment it announces would run past the end of the file: such a
 * signature is part of a comment. */
static BOOL TakeZipEndRecord(FILE *pfileArchive, uint64_t cbFile, uint64_t off, ZIPEND *pend) {
    BYTE abRecord[CBZIPENDRECORD];
    if (!ReadZipAt(pfileArchive, cbFile, off, abRecord, sizeof abRecord))
        return FALSE;
    if (cbFile - off - CBZIPENDRECORD < GetLittleUShort(abRecord + 20))
        return FALSE;
    pend->offRecord = off;
    pend->cEntries = GetLittleUShort(abRecord + 8);
    pend->cbDirectory = GetLittleULong(abRecord + 12);
    pend->offDirectory = GetLittleULong(abRecord + 16);
    return TRUE;
}

/* Searches the end record backwards from the end of the file, one buffer
 * of pbBuffer's CBZIPENDBUFFER bytes at a time, as far back as the longest
 * comment allows; the first whole record met is the one. */
static BOOL FindZipEndRecord(FILE *pfileArchive, uint64_t cbFile, PBYTE pbBuffer, ZIPEND *pend) {
    uint64_t offFirst = cbFile > CBZIPENDSEARCH ? cbFile - CBZIPENDSEARCH : 0;
    uint64_t offHigh = cbFile;
    while (offHigh - offFirst >= 4) {
        uint64_t offLow = offHigh - offFirst > CBZIPENDBUFFER ? offHigh - CBZIPENDBUFFER : offFirst;
        size_t cb = (size_t)(offHigh - offLow);
        if (!ReadZipAt(pfileArchive, cbFile, offLow, pbBuffer, cb))
            return FALSE;
        for (size_t ib = cb - 3; ib-- > 0;) {
            if (std::memcmp(pbBuffer + ib, abEndSignature, 4) == 0 &&
                TakeZipEndRecord(pfileArchive, cbFile, offLow + ib, pend))
                return TRUE;
        }
        if (offLow == offFirst)
            break;
        // The buffers overlap by three bytes, so that a signature across
        // their border is seen.
        offHigh = offLow + 3;
    }
    return FALSE;
}

/* Takes the ZIP64 record for an end record whose count or offset is
 * saturated and that has the locator in front of it. The record is sought
 * where the locator says and, for bytes in front of the archive, right
 * before the locator. */
static USHORT ReadZip64Record(FILE *pfileArchive, uint64_t cbFile, ZIPEND *pend) {
    BYTE abLocator[CBZIPLOCATOR];
    if ((pend->cEntries != 0xFFFF && pend->offDirectory != 0xFFFFFFFFUL) || pend->offRecord < CBZIPLOCATOR ||
        !ReadZipRecordAt(pfileArchive, cbFile, pend->offRecord - CBZIPLOCATOR, abLocator, sizeof abLocator,
                         abLocatorSignature))
        return ZIP_DONE;
    uint64_t offStated = GetLittleQuad(abLocator + 8);
    uint64_t offZip64 = offStated;
    BYTE abZip64[CBZIP64RECORD];
    BOOL fFound = ReadZipRecordAt(pfileArchive, cbFile, offZip64, abZip64, sizeof abZip64, abZip64Signature);
    if (!fFound && pend->offRecord >= CBZIPLOCATOR + CBZIP64RECORD) {
        // Bytes missing in front would put it before the stated place.
        offZip64 = pend->offRecord - CBZIPLOCATOR - CBZIP64RECORD;
        fFound = offZip64 > offStated &&
                 ReadZipRecordAt(pfileArchive, cbFile, offZip64, abZip64, sizeof abZip64, abZip64Signature);
    }
    if (!fFound)
        return ZIP_BADDIRECTORY;
    pend->offRecord = offZip64;
    pend->cEntries = GetLittleQuad(abZip64 + 24);
    pend->cbDirectory = GetLittleQuad(abZip64 + 40);
    pend->offDirectory = GetLittleQuad(abZip64 + 48);
    return ZIP_DONE;
}

/* Where the directory's first header stands: at the stored offset or,
 * when bytes in front of the archive (a self-extractor's stub, a script)
 * shift every offset, the directory's size before the record that follows
 * it. Neither: ZIP_BADDIRECTORY. */
static USHORT LocateZipDirectory(FILE *pfileArchive, uint64_t cbFile, const ZIPEND *pend,
                                 uint64_t *poffDirectory) {
    *poffDirectory = pend->offDirectory;
    if (IsZipSignatureAt(pfileArchive, cbFile, pend->offDirectory, abDirSignature))
        return ZIP_DONE;
    if (pend->cbDirectory > pend->offRecord)
        return ZIP_BADDIRECTORY;
    // A start before the stored one would mean bytes missing: damage.
    uint64_t offShifted = pend->offRecord - pend->cbDirectory;
    if (offShifted <= pend->offDirectory ||
        !IsZipSignatureAt(pfileArchive, cbFile, offShifted, abDirSignature))
        return ZIP_BADDIRECTORY;
    *poffDirectory = offShifted;
    return ZIP_DONE;
}

/* Reads the directory header at the cursor and its name into achName, or
 * into a block of its own that *ppszName then names and the caller
 * releases, and moves the cursor to the next header. */
static USHORT ReadZipDirHeader(ARCCURSOR *pcur, PCH achName, size_t cbName, PSZ *ppszName, size_t *pcchName) {
    BYTE abHeader[CBZIPDIRHEADER];
    if (!ReadCursor(pcur, abHeader, sizeof abHeader) || std::memcmp(abHeader, abDirSignature, 4) != 0)
        return ZIP_BADDIRECTORY;
    size_t cchName = GetLittleUShort(abHeader + 28);
    uint64_t cbAfterName = (uint64_t)GetLittleUShort(abHeader + 30) + GetLittleUShort(abHeader + 32);
    // The whole header must be in the file before a block is sized by it.
    if (CursorBytesLeft(pcur) < cchName + cbAfterName)
        return ZIP_BADDIRECTORY;
    PSZ pszName = cchName < cbName ? achName : (PSZ)std::malloc(cchName + 1);
    if (!pszName)
        return ZIP_NOSECONDBUFFER;
    if (!ReadCursor(pcur, pszName, cchName) || !SkipCursor(pcur, cbAfterName)) {
        if (pszName != achName)
            std::free(pszName);
        return ZIP_BADDIRECTORY;
    }
    pszName[cchName] = '\0';
    *ppszName = pszName;
    *pcchName = cchName;
    return ZIP_DONE;
}

/* Walks cEntries headers from offDirectory on, one at a time, and adds a
 * member line for each matching entry. */
static USHORT WalkZipDirectory(FILE *pfileArchive, uint64_t cbFile, uint64_t offDirectory, uint64_t cEntries,
                               PCSZ pszArchivePath, PCSZ pszMemberPattern, HWND hwndResults) {
    // Every line begins with the archive's path.
    CHAR achLine[CCHMAXRESULT];
    size_t cchPrefix = StartMemberLines(achLine, pszArchivePath);
    ULONG ulInfo = MemberLineInfo(LK_ZIP, pszArchivePath);
    // Most names fit a buffer here; a longer one gets a block of its own.
    CHAR achName[CCHZIPNAMEBUFFER];
    // The headers are read a block at a time.
    BYTE abBlock[CBARCBLOCK];
    ARCCURSOR cur;
    SetCursor(&cur, pfileArchive, offDirectory, cbFile);
    SetCursorBlock(&cur, abBlock, sizeof abBlock);
    for (uint64_t iEntry = 0; iEntry < cEntries; iEntry++) {
        if (!fContinueSearch)
            break;
        PSZ pszName = nullptr;
        size_t cchName = 0;
        USHORT usResult = ReadZipDirHeader(&cur, achName, sizeof achName, &pszName, &cchName);
        if (usResult != ZIP_DONE)
            return usResult;
        AddZipMemberLine(achLine, cchPrefix, pszName, cchName, pszMemberPattern, hwndResults, ulInfo);
        if (pszName != achName)
            std::free(pszName);
    }
    return ZIP_DONE;
}

/* Walks the central directory of an open ZIP archive and adds a member line
 * for each matching entry. */
USHORT ReadZipDirectory(FILE *pfileArchive, PCSZ pszArchivePath, PCSZ pszMemberPattern, HWND hwndResults) {
    PBYTE pbEnd = (PBYTE)std::malloc(CBZIPENDBUFFER);
    if (!pbEnd)
        return ZIP_NOFIRSTBUFFER;
    off_t cbFile = QueryFileSize(pfileArchive);
    ZIPEND end;
    BOOL fFound = cbFile >= 0 && FindZipEndRecord(pfileArchive, (uint64_t)cbFile, pbEnd, &end);
    std::free(pbEnd);
    if (!fFound)
        return ZIP_NOENDRECORD;
    USHORT usResult = ReadZip64Record(pfileArchive, (uint64_t)cbFile, &end);
    if (usResult != ZIP_DONE || end.cEntries == 0)
        return usResult;
    uint64_t offDirectory;
    usResult = LocateZipDirectory(pfileArchive, (uint64_t)cbFile, &end, &offDirectory);
    if (usResult != ZIP_DONE)
        return usResult;
    return WalkZipDirectory(pfileArchive, (uint64_t)cbFile, offDirectory, end.cEntries, pszArchivePath,
                            pszMemberPattern, hwndResults);
}

/* Lists the matching members of one ZIP archive, or its error line. */
VOID ListZipArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults) {
    FILE *pfileArchive = PlatformOpenFile(pszArchivePath, "rb");
    if (!pfileArchive)
        return;
    USHORT usResult = ReadZipDirectory(pfileArchive, pszArchivePath, pszMemberPattern, hwndResults);
    PCSZ pszMessage = nullptr;
    switch (usResult) {
    case ZIP_NOFIRSTBUFFER:
        pszMessage = "ZipFile Error - Memory Error in allocation for the first buffer";
        break;
    case ZIP_NOSECONDBUFFER:
        pszMessage = "ZipFile Error - Memory Error in allocation for the second buffer";
        break;
    case ZIP_NOENDRECORD:
        pszMessage = "ZipFile Error -  No \"End-of-Central-Directory\" record!";
        break;
    case ZIP_BADDIRECTORY:
        pszMessage = "ZipFile Error -  Bad \"Central Directory\" record!";
        break;
    }
    if (pszMessage) {
        AddErrorLine(hwndResults, pszMessage, pszArchivePath);
        // Without memory for 2 KiB nothing else will work either.
        if (usResult == ZIP_NOFIRSTBUFFER)
            fContinueSearch = 0;
    }
    std::fclose(pfileArchive);
}
