/* ZIP central-directory lister: reads the end record and the central
 * directory of one archive and lists the members that match. */
#include "archive_internal.h"
#include "cursor.h"
#include "resultline.h"

#include <cstdlib>
#include <cstring>

#define CBZIPENDBUFFER 2048    /* bytes searched at a time for the end record, the last ones first */
#define CBZIPENDSEARCH 65557UL /* the end record with the longest comment */
#define CBZIPENDRECORD 22      /* the end record without its comment */
#define CBZIPLOCATOR 20        /* the ZIP64 end-record locator */
#define CBZIP64RECORD 56       /* the ZIP64 end record without its extensible data */
#define CBZIPDIRHEADER 46      /* a central-directory header without its variable parts */
#define CCHZIPNAMEBUFFER 512   /* stored names shorter than this are copied to the stack */

/* Where the fields of the records stand, each after its 4-byte signature. */
#define IBZIPEND_ENTRIES 8        /* end record: the entries on this disk, 16 bits */
#define IBZIPEND_DIRSIZE 12       /* the directory's size, 32 bits */
#define IBZIPEND_DIROFFSET 16     /* the directory's offset, 32 bits */
#define IBZIPEND_COMMENTLENGTH 20 /* the comment's length, 16 bits */
#define IBZIPLOC_ZIP64OFFSET 8    /* locator: the ZIP64 end record's offset, 64 bits */
#define IBZIP64_ENTRIES 24        /* ZIP64 end record: the entries on this disk, 64 bits */
#define IBZIP64_DIRSIZE 40        /* the directory's size, 64 bits */
#define IBZIP64_DIROFFSET 48      /* the directory's offset, 64 bits */
#define IBZIPDIR_FLAGS 8          /* directory header: the general-purpose flags, 16 bits */
#define IBZIPDIR_NAMELENGTH 28    /* the name's length, 16 bits */
#define IBZIPDIR_EXTRALENGTH 30   /* the extra field's length, 16 bits */
#define IBZIPDIR_COMMENTLENGTH 32 /* the comment's length, 16 bits */

static const BYTE abEndSignature[4] = {0x50, 0x4B, 0x05, 0x06};
static const BYTE abLocatorSignature[4] = {0x50, 0x4B, 0x06, 0x07};
static const BYTE abZip64Signature[4] = {0x50, 0x4B, 0x06, 0x06};
static const BYTE abDirSignature[4] = {0x50, 0x4B, 0x01, 0x02};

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

/* Reads the end record whose signature stands at off; FALSE when the
 * record runs past the end of the file. *pfFits tells whether the comment
 * it announces fits in the file as well: a record that does not fit is
 * part of a comment, or ends a file cut inside its comment. */
static BOOL ReadZipEndRecord(FILE *pfileArchive, uint64_t cbFile, uint64_t off, ZIPEND *pend, BOOL *pfFits) {
    BYTE abRecord[CBZIPENDRECORD];
    if (!ReadZipAt(pfileArchive, cbFile, off, abRecord, sizeof abRecord))
        return FALSE;
    *pfFits = cbFile - off - CBZIPENDRECORD >= GetLittleUShort(abRecord + IBZIPEND_COMMENTLENGTH);
    pend->offRecord = off;
    pend->cEntries = GetLittleUShort(abRecord + IBZIPEND_ENTRIES);
    pend->cbDirectory = GetLittleULong(abRecord + IBZIPEND_DIRSIZE);
    pend->offDirectory = GetLittleULong(abRecord + IBZIPEND_DIROFFSET);
    return TRUE;
}

/* Searches the end record backwards from the end of the file, one buffer
 * of pbBuffer's CBZIPENDBUFFER bytes at a time, as far back as the longest
 * comment allows; the first whole record met whose comment fits is the
 * one, else the first whole record met. */
static BOOL FindZipEndRecord(FILE *pfileArchive, uint64_t cbFile, PBYTE pbBuffer, ZIPEND *pend) {
    uint64_t offFirst = cbFile > CBZIPENDSEARCH ? cbFile - CBZIPENDSEARCH : 0;
    uint64_t offHigh = cbFile;
    BOOL fNearest = FALSE;
    ZIPEND endNearest;
    while (offHigh - offFirst >= 4) {
        uint64_t offLow = offHigh - offFirst > CBZIPENDBUFFER ? offHigh - CBZIPENDBUFFER : offFirst;
        size_t cb = (size_t)(offHigh - offLow);
        if (!ReadZipAt(pfileArchive, cbFile, offLow, pbBuffer, cb))
            return FALSE;
        for (size_t ib = cb - 3; ib-- > 0;) {
            ZIPEND end;
            BOOL fFits;
            if (std::memcmp(pbBuffer + ib, abEndSignature, 4) != 0 ||
                !ReadZipEndRecord(pfileArchive, cbFile, offLow + ib, &end, &fFits))
                continue;
            if (fFits) {
                *pend = end;
                return TRUE;
            }
            if (!fNearest)
                endNearest = end;
            fNearest = TRUE;
        }
        if (offLow == offFirst)
            break;
        // The buffers overlap by three bytes, so that a signature across
        // their border is seen.
        offHigh = offLow + 3;
    }
    // A file cut inside its comment.
    if (fNearest)
        *pend = endNearest;
    return fNearest;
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
    uint64_t offStated = GetLittleQuad(abLocator + IBZIPLOC_ZIP64OFFSET);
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
    pend->cEntries = GetLittleQuad(abZip64 + IBZIP64_ENTRIES);
    pend->cbDirectory = GetLittleQuad(abZip64 + IBZIP64_DIRSIZE);
    pend->offDirectory = GetLittleQuad(abZip64 + IBZIP64_DIROFFSET);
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

/* One directory entry as read: its stored name (zero-terminated; a zero
 * byte in it ends it early) and the name its Unicode Path extra field
 * declares, if any. */
typedef struct _ZIPENTRY {
    PSZ pszName; /* the caller's buffer, or a block of its own the caller frees */
    size_t cchName;
    BOOL fUtf8Flag; /* general-purpose bit 11: the name is UTF-8 */
    BOOL fDeclared;
    size_t cchDeclared;
    CHAR achDeclared[CCHMAXDECLARED]; /* UTF-8, cut after a whole character */
} ZIPENTRY;

#define ZIPEXTRA_UPATH 0x7075 /* the Unicode Path extra field */
#define ZIPFLAG_UTF8 0x0800   /* general-purpose bit 11 */

/* An extra field's parts: its id and data size, 16 bits each, then the
 * data; a Unicode Path's data: its version, the stored name's CRC-32, the
 * name. */
#define IBZIPEXTRA_ID 0
#define IBZIPEXTRA_SIZE 2
#define CBZIPEXTRAHEAD 4
#define IBUPATH_VERSION 0
#define IBUPATH_CRC 1
#define IBUPATH_NAME 5

/* Reads the Unicode Path extra field's cbData bytes at the cursor. Its
 * name is taken only from version 1 with the CRC-32 of the stored name
 * (else a tool that knew no such field renamed the entry), and only as
 * UTF-8. FALSE when the bytes are not there. */
static BOOL ReadZipUnicodePath(ARCCURSOR *pcur, size_t cbData, ZIPENTRY *pe) {
    BYTE ab[IBUPATH_NAME + CCHMAXDECLARED - 1];
    size_t cb = cbData < sizeof ab ? cbData : sizeof ab;
    if (!ReadCursor(pcur, ab, cb) || !SkipCursor(pcur, cbData - cb))
        return FALSE;
    if (cb < IBUPATH_NAME || ab[IBUPATH_VERSION] != 1 ||
        GetLittleULong(ab + IBUPATH_CRC) != Crc32((const BYTE *)pe->pszName, pe->cchName))
        return TRUE;
    const CHAR *pchText = (const CHAR *)ab + IBUPATH_NAME;
    size_t cchText = strnlen(pchText, cb - IBUPATH_NAME);
    // A name cut here may end in part of a character.
    for (int i = 0; !IsUtf8Text(pchText, cchText); i++) {
        if (cb == cbData || i == 3 || cchText == 0)
            return TRUE;
        cchText--;
    }
    std::memcpy(pe->achDeclared, pchText, cchText);
    pe->cchDeclared = cchText;
    pe->fDeclared = TRUE;
    return TRUE;
}

/* Reads the extra field of cbExtra bytes at the cursor for the entry's
 * Unicode Path; FALSE when the bytes are not there. */
static BOOL ReadZipExtraField(ARCCURSOR *pcur, size_t cbExtra, ZIPENTRY *pe) {
    while (cbExtra >= CBZIPEXTRAHEAD) {
        BYTE abField[CBZIPEXTRAHEAD];
        if (!ReadCursor(pcur, abField, sizeof abField))
            return FALSE;
        cbExtra -= CBZIPEXTRAHEAD;
        size_t cbData = GetLittleUShort(abField + IBZIPEXTRA_SIZE);
        if (cbData > cbExtra)
            break;
        BOOL fRead = GetLittleUShort(abField + IBZIPEXTRA_ID) == ZIPEXTRA_UPATH && !pe->fDeclared
                         ? ReadZipUnicodePath(pcur, cbData, pe)
                         : SkipCursor(pcur, cbData);
        if (!fRead)
            return FALSE;
        cbExtra -= cbData;
    }
    return SkipCursor(pcur, cbExtra);
}

/* A ZIP name's directory part, with its closing "/", and its name part. */
static size_t ZipDirPartLength(const CHAR *pch, size_t cch) {
    PCSZ pchSlash = (PCSZ)memrchr(pch, '/', cch);
    return pchSlash ? (size_t)(pchSlash - pch + 1) : 0;
}

/* How one archive's names are read: the choice of its vote, made when the
 * first name that needs it is met. */
typedef struct _ZIPNAMES {
    BOOL fChosen;
    ULONG lcpArchive;
    FILE *pfileArchive;
    uint64_t cbFile;
} ZIPNAMES;

static ULONG VoteZipNames(ZIPNAMES *pnames, uint64_t offEntry, uint64_t cEntries);

/* How an entry's stored name is read: as UTF-8 where it is that, else by
 * the archive's choice, which its vote makes when the first name that
 * needs one is met. Bit 11 over a name that is no UTF-8 is not believed:
 * such a name is read by the choice like any undeclared one. */
static ULONG ZipNameCodePage(const ZIPENTRY *pe, size_t cchStored, ZIPNAMES *pnames, uint64_t offEntry,
                             uint64_t cEntriesLeft) {
    if ((pe->fUtf8Flag && IsUtf8Text(pe->pszName, cchStored)) || !NeedsNameChoice(pe->pszName, cchStored))
        return LCP_DEFAULT;
    if (!pnames->fChosen)
        pnames->lcpArchive = VoteZipNames(pnames, offEntry, cEntriesLeft);
    pnames->fChosen = TRUE;
    return NameCodePage(pe->pszName, cchStored, pnames->lcpArchive);
}

/* Adds the member line of one entry when its name part matches; achLine
 * holds "PATH--> (" in its first cchPrefix characters. offEntry is where
 * the entry's header stands, and cEntriesLeft counts it and those after. */
static VOID AddZipMemberLine(PCH achLine, size_t cchPrefix, const ZIPENTRY *pe, PCSZ pszMemberPattern,
                             HWND hwndResults, ULONG ulInfo, ZIPNAMES *pnames, uint64_t offEntry,
                             uint64_t cEntriesLeft) {
    // The name ends at a zero byte in it, if any. Only "/" separates; the
    // directory part keeps its closing "/".
    PCSZ pszStoredName = pe->pszName;
    size_t cchStored = strnlen(pszStoredName, pe->cchName);
    size_t cchDirPart = ZipDirPartLength(pszStoredName, cchStored);
    PCSZ pszNamePart = pszStoredName + cchDirPart;
    const CHAR *pchDeclared = pe->achDeclared;
    size_t cchDeclared = pe->cchDeclared;
    size_t cchDeclaredDir = pe->fDeclared ? ZipDirPartLength(pchDeclared, cchDeclared) : 0;
    // The line shows the declared name, else the stored one as its code
    // page reads it: the member is matched in what is shown. A name in
    // ASCII, as most are, needs no code page.
    ULONG lcp = !pe->fDeclared && HasHighBytes(pszStoredName, cchStored)
                    ? ZipNameCodePage(pe, cchStored, pnames, offEntry, cEntriesLeft)
                    : LCP_DEFAULT;
    if (!MatchMemberName(pszNamePart, cchStored - cchDirPart, lcp,
                         pe->fDeclared ? pchDeclared + cchDeclaredDir : nullptr, cchDeclared - cchDeclaredDir,
                         pszMemberPattern))
        return;
    // The line reads "PATH--> (DIR/NAME)": the directory part and its "/"
    // join the head, the name part ends the line.
    size_t cchHead = cchPrefix;
    AppendToLine(achLine, &cchHead, pszStoredName, cchDirPart);
    AppendToLine(achLine, &cchHead, "/", 1);
    size_t cchLine = EndMemberLine(achLine, cchHead, pszNamePart, cchStored - cchDirPart);
    if (pe->fDeclared) {
        if (cchDeclared == cchStored && std::memcmp(pchDeclared, pszStoredName, cchStored) == 0) {
            AddMemberLine(hwndResults, achLine, cchLine, ulInfo, LCP_DEFAULT, nullptr, 0);
            return;
        }
        // The declared member text in the line's own form: DIR/ "/" NAME.
        CHAR achDeclared[CCHMAXDECLARED];
        size_t cchText = 0;
        AppendDeclared(achDeclared, &cchText, pchDeclared, cchDeclaredDir);
        AppendDeclared(achDeclared, &cchText, "/", 1);
        AppendDeclared(achDeclared, &cchText, pchDeclared + cchDeclaredDir, cchDeclared - cchDeclaredDir);
        AddMemberLine(hwndResults, achLine, cchLine, ulInfo, LCP_DECLARED, achDeclared, cchText);
        return;
    }
    AddMemberLine(hwndResults, achLine, cchLine, ulInfo, lcp, nullptr, 0);
}

/* Reads the directory header at the cursor, with its name into achName or,
 * when it does not fit its cbName bytes, into a block of its own that
 * pe->pszName then names and the caller releases, and its extra field's
 * Unicode Path, and moves the cursor to the next header. */
static USHORT ReadZipDirHeader(ARCCURSOR *pcur, PCH achName, size_t cbName, ZIPENTRY *pe) {
    BYTE abHeader[CBZIPDIRHEADER];
    if (!ReadCursor(pcur, abHeader, sizeof abHeader) || std::memcmp(abHeader, abDirSignature, 4) != 0)
        return ZIP_BADDIRECTORY;
    size_t cchName = GetLittleUShort(abHeader + IBZIPDIR_NAMELENGTH);
    size_t cbExtra = GetLittleUShort(abHeader + IBZIPDIR_EXTRALENGTH);
    uint64_t cbComment = GetLittleUShort(abHeader + IBZIPDIR_COMMENTLENGTH);
    // The whole header must be in the file before a block is sized by it.
    if (CursorBytesLeft(pcur) < cchName + cbExtra + cbComment)
        return ZIP_BADDIRECTORY;
    PSZ pszName = cchName < cbName ? achName : (PSZ)std::malloc(cchName + 1);
    if (!pszName)
        return ZIP_NOSECONDBUFFER;
    pe->pszName = pszName;
    pe->cchName = cchName;
    pe->fUtf8Flag = (GetLittleUShort(abHeader + IBZIPDIR_FLAGS) & ZIPFLAG_UTF8) != 0;
    pe->fDeclared = FALSE;
    pe->cchDeclared = 0;
    // Most entries have neither an extra field nor a comment.
    if (!ReadCursor(pcur, pszName, cchName) || (cbExtra != 0 && !ReadZipExtraField(pcur, cbExtra, pe)) ||
        (cbComment != 0 && !SkipCursor(pcur, cbComment))) {
        if (pszName != achName)
            std::free(pszName);
        return ZIP_BADDIRECTORY;
    }
    pszName[cchName] = '\0';
    return ZIP_DONE;
}

/* The choice for an archive's undeclared names, by the vote of the
 * cEntries entries from the one at offEntry on: the entries before it
 * had no name that needs one. */
static ULONG VoteZipNames(ZIPNAMES *pnames, uint64_t offEntry, uint64_t cEntries) {
    NAMEVOTES votes = {0, 0, 0, 0};
    CHAR achName[CCHZIPNAMEBUFFER];
    BYTE abBlock[CBARCBLOCK];
    ARCCURSOR cur;
    SetCursor(&cur, pnames->pfileArchive, offEntry, pnames->cbFile);
    SetCursorBlock(&cur, abBlock, sizeof abBlock);
    for (uint64_t iEntry = 0; iEntry < cEntries && fContinueSearch; iEntry++) {
        ZIPENTRY e;
        if (ReadZipDirHeader(&cur, achName, sizeof achName, &e) != ZIP_DONE)
            break;
        if (!e.fDeclared)
            CountNameVote(&votes, e.pszName, strnlen(e.pszName, e.cchName));
        if (e.pszName != achName)
            std::free(e.pszName);
    }
    return ChooseNameCodePage(&votes, DosQueryUserCp());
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
    ZIPNAMES names = {FALSE, LCP_DEFAULT, pfileArchive, cbFile};
    for (uint64_t iEntry = 0; iEntry < cEntries; iEntry++) {
        if (!fContinueSearch)
            break;
        ZIPENTRY e;
        uint64_t offEntry = cur.off;
        USHORT usResult = ReadZipDirHeader(&cur, achName, sizeof achName, &e);
        if (usResult != ZIP_DONE)
            return usResult;
        BOOL fChosen = names.fChosen;
        AddZipMemberLine(achLine, cchPrefix, &e, pszMemberPattern, hwndResults, ulInfo, &names, offEntry,
                         cEntries - iEntry);
        // The vote read the stream elsewhere.
        if (names.fChosen != fChosen)
            cur.fPlaced = FALSE;
        if (e.pszName != achName)
            std::free(e.pszName);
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
    FILE *pfileArchive;
    if (OpenListedArchive(LK_ZIP, pszMemberPattern, pszArchivePath, hwndResults, &pfileArchive) != LA_OPENED)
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
    // Memory may be there another time.
    if (usResult == ZIP_NOFIRSTBUFFER || usResult == ZIP_NOSECONDBUFFER)
        ForgoLineCapture();
    if (pszMessage) {
        AddErrorLine(hwndResults, pszMessage, pszArchivePath);
        // Without memory for 2 KiB nothing else will work either.
        if (usResult == ZIP_NOFIRSTBUFFER)
            fContinueSearch = 0;
    }
    CloseListedArchive(pfileArchive);
}
