/* LZH header walker: steps from member header to member header through one
 * archive and lists the members that match. */
#include "archive_internal.h"
#include "cursor.h"
#include "resultline.h"

#include <cstdlib>
#include <cstring>

#define CBLZHCOMMON 22                   /* bytes every header level has in front of its own fields */
#define CBLZHLEVEL2 26                   /* the fixed part of a level-2 header */
#define CBLZHLEVEL3 32                   /* the fixed part of a level-3 header */
#define CBLZHHEADER CBLZHLEVEL3          /* the largest fixed part */
#define CBLZHSTUBSEARCH (256UL * 1024UL) /* where a self-extractor's first header may begin */

/* Where the fields of a header's fixed part stand. The size field holds,
 * for levels 0 and 1, the base header's size after its first two bytes,
 * for level 2 the whole header's, for level 3 the word size. */
#define IBLZH_SIZE 0
#define IBLZH_CHECKSUM 1       /* levels 0, 1: the sum of the base header's bytes after the first two */
#define IBLZH_METHOD 2         /* CCHLZHMETHOD bytes, -xxx- */
#define IBLZH_PACKED 7         /* the 32-bit size of the member's data */
#define IBLZH_LEVEL 20         /* the header level, 0 to 3 */
#define IBLZH_NAMELENGTH 21    /* levels 0, 1 */
#define IBLZH_NAME CBLZHCOMMON /* levels 0, 1: the name, then the CRC-16 */
#define IBLZH_OS 23            /* levels 2, 3: the system the archive was made on */
#define IBLZH2_FIRSTEXT 24     /* level 2: the first extended header's 16-bit size */
#define IBLZH3_SIZE 24         /* level 3: the whole header's 32-bit size */
#define IBLZH3_FIRSTEXT 28     /* level 3: the first extended header's 32-bit size */
#define CCHLZHMETHOD 5
#define CBLZHSIZEANDSUM 2 /* the size and checksum bytes in front of a level-0 or level-1 base header */
#define CBLZHCRC 2        /* the CRC-16 after a level-0 or level-1 name */
#define CBLZH1TAIL 3      /* level 1: the system byte and the first extended header's size after the CRC */
#define LZH3WORDSIZE 4    /* the only word size of level 3 */

/* Where the fields of an extended header stand. */
#define IBLZHEXT_TYPE 0
#define IBLZHEXT_DATA 1

#define LZHEXT_NAME 0x01 /* the extended header that holds the file name */
#define CCHMAXLZHNAME 0xFFFFUL
#define LZHOS_OS9 'K'       /* OS-9/68k, whose level-2 sizes are 2 bytes short */
#define CBLZHSTUBCHUNK 4096 /* places of a stub searched at a time */
#define CBLZHSTUBTAIL 257   /* bytes after a place its base header may take */
#define CLZHSTUBTRIES 256   /* places in a stub read as a header at the most */
/* The most a header found in a stub may span, extended headers included:
 * the largest level-2 header. */
#define CBLZHFOUNDMAX 0x10001UL

#define LZHEXT_UNICODENAME 0x44 /* the file name in UTF-16LE */
#define LZHEXT_CODEPAGE 0x46    /* the code page of the names, 32 bits */
#define LZHCP_UTF8 65001        /* the code page extension's number for UTF-8 */

/* What a header's extensions say of its member's name. */
typedef struct _LZHNAMEINFO {
    BOOL fWholeName;  /* the name came from the name extension, which holds no directory */
    ULONG cpDeclared; /* the code page extension's, or 0 */
    BOOL fUnicode;    /* there was a UTF-16 name extension */
    size_t cchUnicode;
    CHAR achUnicode[CCHMAXDECLARED]; /* its name in UTF-8 */
} LZHNAMEINFO;

/* One member header as ReadLzhHeader reads it: the caller sets the inputs
 * once an archive (InitLzhHeader), each read sets the rest. */
typedef struct _LZHHEADER {
    uint64_t cbFile; /* in: the archive's size, which the cursor's limit is again after a header */
    PCH achNames;    /* in: the caller's block for names that fit, or NULL */
    size_t cbNames;
    BYTE abHeader[CBLZHHEADER]; /* out: the header's fixed part */
    PSZ pszName;                /* out: achNames, a heap block (FreeLzhName), or NULL while none was read */
    LZHNAMEINFO info;           /* out: what the extensions say of the name */
    uint64_t offStart;          /* out: where the header begins */
    uint64_t offHeaderEnd;      /* where it ends, extended headers included */
    uint64_t cbPacked;          /* the data's size after offHeaderEnd */
} LZHHEADER;

/* Sets the inputs of the header reads of an archive of cbFile bytes whose
 * names go to achNames (cbNames bytes, or NULL) when they fit. */
static VOID InitLzhHeader(LZHHEADER *phdr, uint64_t cbFile, PCH achNames, size_t cbNames) {
    phdr->cbFile = cbFile;
    phdr->achNames = achNames;
    phdr->cbNames = cbNames;
    phdr->pszName = nullptr;
}

/* Releases the header's name unless it lies in the caller's block. */
static VOID FreeLzhName(const LZHHEADER *phdr, PSZ pszName) {
    if (pszName != phdr->achNames)
        std::free(pszName);
}

/* A block for a name of cch bytes: the caller's block when they fit and no
 * name is kept there, else a new block; NULL when it cannot be had. */
static PSZ NewLzhName(const LZHHEADER *phdr, size_t cch) {
    // Names are short: the heap is for the rare one that is not.
    BOOL fInBlock = cch < phdr->cbNames && phdr->pszName != phdr->achNames;
    PSZ psz = fInBlock ? phdr->achNames : (PSZ)std::malloc(cch + 1);
    // Without the block the walk ends as at damage, which memory another
    // time would not meet.
    if (!psz)
        ForgoLineCapture();
    return psz;
}

/* Reads cch name bytes at the cursor into a name block, zero-terminated;
 * NULL when the block cannot be had or the bytes are not there. */
static PSZ ReadLzhName(ARCCURSOR *pcur, const LZHHEADER *phdr, size_t cch) {
    if (cch > CursorBytesLeft(pcur))
        return nullptr;
    PSZ psz = NewLzhName(phdr, cch);
    if (!psz)
        return nullptr;
    if (!ReadCursor(pcur, psz, cch)) {
        FreeLzhName(phdr, psz);
        return nullptr;
    }
    psz[cch] = '\0';
    return psz;
}

/* Takes the UTF-16 name or the code page of an extension whose cbData
 * bytes stand at the cursor, and moves the cursor past them. FALSE when
 * the bytes are not there. */
static BOOL ReadLzhNameExt(ARCCURSOR *pcur, BYTE bType, uint64_t cbData, LZHNAMEINFO *pinfo) {
    // More UTF-16 than this never fits the buffer as UTF-8.
    BYTE ab[2 * CCHMAXDECLARED];
    size_t cb = cbData < sizeof ab ? (size_t)cbData : sizeof ab;
    if (!ReadCursor(pcur, ab, cb) || !SkipCursor(pcur, cbData - cb))
        return FALSE;
    if (bType == LZHEXT_CODEPAGE) {
        if (cb >= 4)
            pinfo->cpDeclared = GetLittleULong(ab);
    } else {
        pinfo->cchUnicode = Utf16ToUtf8(ab, cb, pinfo->achUnicode, sizeof pinfo->achUnicode);
        pinfo->fUnicode = TRUE;
    }
    return TRUE;
}

/* Reads the data of an extended header of type bType, cbData bytes at the
 * cursor: the name extensions into phdr, any other skipped. FALSE when the
 * bytes are not there or the name's block cannot be had. */
static BOOL ReadLzhExtData(ARCCURSOR *pcur, BYTE bType, uint64_t cbData, LZHHEADER *phdr) {
    if (bType == LZHEXT_UNICODENAME || bType == LZHEXT_CODEPAGE)
        return ReadLzhNameExt(pcur, bType, cbData, &phdr->info);
    if (bType != LZHEXT_NAME)
        return SkipCursor(pcur, cbData);
    if (cbData > CCHMAXLZHNAME)
        return FALSE;
    PSZ pszName = ReadLzhName(pcur, phdr, (size_t)cbData);
    if (!pszName)
        return FALSE;
    FreeLzhName(phdr, phdr->pszName);
    phdr->pszName = pszName;
    phdr->info.fWholeName = TRUE;
    return TRUE;
}

/* Walks the chain of extended headers at the cursor, cbNext being the size
 * of the first, and takes the file name from it. Returns FALSE when a
 * header is damaged or passes the cursor's limit. */
static BOOL ReadLzhExtHeaders(ARCCURSOR *pcur, uint64_t cbNext, size_t cbSizeField, LZHHEADER *phdr) {
    while (cbNext != 0) {
        // Each header holds its type, its data and the next header's size;
        // the cursor hands them out of its block when it holds them.
        if (cbNext < 1 + cbSizeField || cbNext > CursorBytesLeft(pcur))
            return FALSE;
        BYTE bType, abSize[4];
        if (!ReadCursor(pcur, &bType, 1) || !ReadLzhExtData(pcur, bType, cbNext - 1 - cbSizeField, phdr))
            return FALSE;
        // Sizes of constant width are read by a few moves.
        if (!(cbSizeField == 2 ? ReadCursor(pcur, abSize, 2) : ReadCursor(pcur, abSize, 4)))
            return FALSE;
        cbNext = cbSizeField == 2 ? GetLittleUShort(abSize) : GetLittleULong(abSize);
    }
    return TRUE;
}

/* Reads the rest of a level-0 or level-1 header whose common part is in
 * phdr: the name in the base part and, for level 1, the extended headers,
 * which its packed size counts as well. */
static BOOL ReadLzhLevel01(ARCCURSOR *pcur, LZHHEADER *phdr) {
    const BYTE *pbHeader = phdr->abHeader;
    size_t cchName = pbHeader[IBLZH_NAMELENGTH];
    size_t cbBase = (size_t)pbHeader[IBLZH_SIZE] + CBLZHSIZEANDSUM;
    // Name and CRC; level 1 adds the system byte and the first extension size.
    size_t cbLeast = IBLZH_NAME + cchName + CBLZHCRC + (pbHeader[IBLZH_LEVEL] == 1 ? CBLZH1TAIL : 0);
    if (cbBase < cbLeast || cbBase - CBLZHCOMMON > CursorBytesLeft(pcur))
        return FALSE;
    phdr->pszName = ReadLzhName(pcur, phdr, cchName);
    if (!phdr->pszName)
        return FALSE;
    phdr->offHeaderEnd = phdr->offStart + cbBase;
    if (pbHeader[IBLZH_LEVEL] == 0)
        return TRUE;
    // The first extension's size ends the base part.
    BYTE abSize[2];
    if (!SkipCursor(pcur, cbBase - sizeof abSize - (IBLZH_NAME + cchName)) || !ReadCursor(pcur, abSize, 2))
        return FALSE;
    // The extended headers lie within the packed size and the file.
    uint64_t offDataEnd = phdr->offHeaderEnd + phdr->cbPacked;
    if (offDataEnd < pcur->offLimit)
        pcur->offLimit = offDataEnd;
    return ReadLzhExtHeaders(pcur, GetLittleUShort(abSize), 2, phdr);
}

/* Reads the rest of a level-2 or level-3 header whose common part is in
 * phdr: its fixed part, then the extended headers within its size. */
static BOOL ReadLzhLevel23(ARCCURSOR *pcur, LZHHEADER *phdr) {
    PBYTE pbHeader = phdr->abHeader;
    BOOL fLevel2 = pbHeader[IBLZH_LEVEL] == 2;
    size_t cbFixed = fLevel2 ? CBLZHLEVEL2 : CBLZHLEVEL3;
    if (!ReadCursor(pcur, pbHeader + CBLZHCOMMON, cbFixed - CBLZHCOMMON))
        return FALSE;
    uint64_t cbTotal, cbFirstExt;
    size_t cbSizeField = 2;
    if (fLevel2) {
        cbTotal = GetLittleUShort(pbHeader + IBLZH_SIZE);
        cbFirstExt = GetLittleUShort(pbHeader + IBLZH2_FIRSTEXT);
        // The OS-9/68k archiver leaves out the size field's own 2 bytes.
        if (pbHeader[IBLZH_OS] == LZHOS_OS9)
            cbTotal += 2;
    } else {
        // Level 3 keeps its word size in front and 32-bit sizes behind.
        if (GetLittleUShort(pbHeader + IBLZH_SIZE) != LZH3WORDSIZE)
            return FALSE;
        cbTotal = GetLittleULong(pbHeader + IBLZH3_SIZE);
        cbFirstExt = GetLittleULong(pbHeader + IBLZH3_FIRSTEXT);
        cbSizeField = 4;
    }
    if (cbTotal < cbFixed || cbTotal - cbFixed > CursorBytesLeft(pcur))
        return FALSE;
    phdr->offHeaderEnd = phdr->offStart + cbTotal;
    pcur->offLimit = phdr->offHeaderEnd;
    return ReadLzhExtHeaders(pcur, cbFirstExt, cbSizeField, phdr);
}

/* Reads the header at the cursor into phdr, whose inputs are set; FALSE
 * at the end mark or for bytes that are no header. */
static BOOL ReadLzhHeaderFields(ARCCURSOR *pcur, LZHHEADER *phdr) {
    phdr->offStart = pcur->off;
    phdr->offHeaderEnd = pcur->off;
    phdr->cbPacked = 0;
    phdr->pszName = nullptr;
    phdr->info.fWholeName = FALSE;
    phdr->info.fUnicode = FALSE;
    phdr->info.cchUnicode = 0;
    phdr->info.cpDeclared = 0;
    const BYTE *pbHeader = phdr->abHeader;
    if (!ReadCursor(pcur, phdr->abHeader, CBLZHCOMMON))
        return FALSE;
    // A zero size byte is the end mark, but a level-2 header's 16-bit size
    // may have a zero low byte.
    if (pbHeader[IBLZH_SIZE] == 0 && pbHeader[IBLZH_LEVEL] != 2)
        return FALSE;
    // Every method is named -xxx-: anything else is not a header.
    if (pbHeader[IBLZH_METHOD] != '-' || pbHeader[IBLZH_METHOD + CCHLZHMETHOD - 1] != '-')
        return FALSE;
    phdr->cbPacked = GetLittleULong(pbHeader + IBLZH_PACKED);
    switch (pbHeader[IBLZH_LEVEL]) {
    case 0:
    case 1:
        return ReadLzhLevel01(pcur, phdr);
    case 2:
    case 3:
        return ReadLzhLevel23(pcur, phdr);
    }
    return FALSE;
}

/* Reads the LZH member header at a cursor into phdr, whose inputs are set,
 * and moves the cursor to the next header. The member's name is then in
 * phdr->pszName: in achNames when it fits, else in a heap block, which the
 * caller releases with FreeLzhName; phdr->info tells whether the name came
 * from the name extension and what the extensions declare of its
 * encoding. FALSE, with no name kept, at the end of the archive or of its
 * readable part. */
static BOOL ReadLzhHeader(ARCCURSOR *pcur, LZHHEADER *phdr) {
    BOOL fSound = ReadLzhHeaderFields(pcur, phdr);
    // The header's own parts narrowed the limit; the next one may use all.
    pcur->offLimit = phdr->cbFile;
    if (fSound && !phdr->pszName) {
        // A header without a name extension, such as a directory's.
        phdr->pszName = phdr->cbNames != 0 ? phdr->achNames : (PSZ)std::malloc(1);
        fSound = phdr->pszName != nullptr;
        if (fSound)
            phdr->pszName[0] = '\0';
    }
    // The data follows the header; a position past the end of the file
    // makes the next read deliver nothing.
    uint64_t offNext = phdr->offHeaderEnd + phdr->cbPacked;
    if (!fSound || offNext > (uint64_t)INT64_MAX) {
        FreeLzhName(phdr, phdr->pszName);
        phdr->pszName = nullptr;
        return FALSE;
    }
    PlaceCursor(pcur, offNext);
    return TRUE;
}

/* Tells whether the first bytes of a file are an executable's signature:
 * a self-extracting archive's stub stands in front of its first header. */
static BOOL IsExecutableStub(const BYTE *pb) {
    static const BYTE aabSignatures[][4] = {
        {'M', 'Z', 0, 0},         {'Z', 'M', 0, 0}, // DOS and Windows
        {0x7F, 'E', 'L', 'F'},                      // ELF
        {0x00, 0x00, 0x03, 0xF3},                   // Amiga hunk file
        {0x60, 0x1A, 0, 0},                         // Atari GEMDOS program
        {0x4A, 0xFC, 0, 0},                         // OS-9/68k module
    };
    static const size_t acbSignatures[] = {2, 2, 4, 4, 2, 2};
    for (size_t i = 0; i < sizeof acbSignatures / sizeof acbSignatures[0]; i++)
        if (std::memcmp(pb, aabSignatures[i], acbSignatures[i]) == 0)
            return TRUE;
    return FALSE;
}

/* Tells whether the cb bytes at pb, which stand at off of a file of
 * cbFile bytes, may begin a header found among other bytes: its method's
 * dashes, a known level, its sizes within the file and, for levels 0 and
 * 1, a sound checksum (the sum of its base header's bytes after the
 * first two). Only places that pass are read as a whole. */
static BOOL MayBeLzhHeader(const BYTE *pb, size_t cb, uint64_t off, uint64_t cbFile) {
    if (cb < CBLZHCOMMON || pb[IBLZH_METHOD] != '-' || pb[IBLZH_METHOD + CCHLZHMETHOD - 1] != '-')
        return FALSE;
    uint64_t cbLeft = cbFile - off;
    uint64_t cbPacked = GetLittleULong(pb + IBLZH_PACKED);
    uint64_t cbHeader;
    switch (pb[IBLZH_LEVEL]) {
    case 0:
    case 1: {
        cbHeader = (uint64_t)pb[IBLZH_SIZE] + CBLZHSIZEANDSUM;
        if (pb[IBLZH_SIZE] == 0 || cbHeader > cb)
            return FALSE;
        BYTE bSum = 0;
        for (size_t ib = CBLZHSIZEANDSUM; ib < cbHeader; ib++)
            bSum = (BYTE)(bSum + pb[ib]);
        if (bSum != pb[IBLZH_CHECKSUM])
            return FALSE;
        break;
    }
    case 2:
        if (cb < CBLZHLEVEL2)
            return FALSE;
        cbHeader = GetLittleUShort(pb + IBLZH_SIZE) + (pb[IBLZH_OS] == LZHOS_OS9 ? 2 : 0);
        break;
    case 3:
        if (cb < CBLZHLEVEL3 || GetLittleUShort(pb + IBLZH_SIZE) != LZH3WORDSIZE)
            return FALSE;
        cbHeader = GetLittleULong(pb + IBLZH3_SIZE);
        break;
    default:
        return FALSE;
    }
    return cbHeader <= CBLZHFOUNDMAX && cbHeader <= cbLeft && cbPacked <= cbLeft - cbHeader;
}

/* Tells whether a whole, consistent header stands at off of a file of
 * cbFile bytes: its parts, extended headers included, read within
 * CBLZHFOUNDMAX bytes through a block of its own. */
static BOOL IsLzhHeaderAt(FILE *pfileArchive, uint64_t off, uint64_t cbFile) {
    BYTE abBlock[CBARCBLOCK];
    ARCCURSOR cur;
    SetCursor(&cur, pfileArchive, off, cbFile - off < CBLZHFOUNDMAX ? cbFile : off + CBLZHFOUNDMAX);
    SetCursorBlock(&cur, abBlock, sizeof abBlock);
    LZHHEADER hdr;
    InitLzhHeader(&hdr, cbFile, nullptr, 0);
    if (!ReadLzhHeader(&cur, &hdr))
        return FALSE;
    FreeLzhName(&hdr, hdr.pszName);
    return TRUE;
}

/* Finds where the first header of a self-extractor begins: the first place
 * within its first CBLZHSTUBSEARCH bytes that holds a consistent header.
 * Cheap checks come first, at most CLZHSTUBTRIES places are read as a
 * whole, and a stop ends the search. FALSE when no header is found. */
static BOOL FindLzhStart(FILE *pfileArchive, uint64_t cbFile, uint64_t *poffStart) {
    BYTE ab[CBLZHSTUBCHUNK + CBLZHSTUBTAIL];
    ARCCURSOR cur;
    uint64_t offEnd = cbFile < CBLZHSTUBSEARCH ? cbFile : CBLZHSTUBSEARCH;
    int cTries = CLZHSTUBTRIES;
    // Each piece holds the places of a chunk and the bytes their base
    // headers may take after them.
    for (uint64_t offPiece = 0; offPiece < offEnd; offPiece += CBLZHSTUBCHUNK) {
        SetCursor(&cur, pfileArchive, offPiece, cbFile);
        size_t cb = CursorBytesLeft(&cur) < sizeof ab ? (size_t)CursorBytesLeft(&cur) : sizeof ab;
        if (!ReadCursor(&cur, ab, cb))
            return FALSE;
        for (size_t ib = 0; ib < CBLZHSTUBCHUNK && offPiece + ib < offEnd; ib++) {
            if (!MayBeLzhHeader(ab + ib, cb - ib, offPiece + ib, cbFile))
                continue;
            if (!fContinueSearch || cTries-- == 0)
                return FALSE;
            if (IsLzhHeaderAt(pfileArchive, offPiece + ib, cbFile)) {
                *poffStart = offPiece + ib;
                return TRUE;
            }
        }
    }
    return FALSE;
}

/* Reads the first header of an archive at a cursor that stands at its
 * start, as ReadLzhHeader reads any: at the start or, in a self-extractor,
 * after the stub. A file that does not begin with a header is searched for
 * one: a stub may begin with an executable's signature, a .COM program's
 * jump or the X68000's "HU". */
static BOOL ReadFirstLzhHeader(ARCCURSOR *pcur, LZHHEADER *phdr) {
    BYTE abStart[4];
    // An executable is never read as a header, whatever its bytes say.
    BOOL fExecutable = ReadCursor(pcur, abStart, sizeof abStart) && IsExecutableStub(abStart);
    PlaceCursor(pcur, 0);
    if (!fExecutable && ReadLzhHeader(pcur, phdr))
        return TRUE;
    uint64_t offStart;
    if (!FindLzhStart(pcur->pfile, phdr->cbFile, &offStart))
        return FALSE;
    PlaceCursor(pcur, offStart);
    return ReadLzhHeader(pcur, phdr);
}

/* How an archive's names are read: the choice of its vote, made when the
 * first name that needs one is met. */
typedef struct _LZHNAMES {
    BOOL fChosen;
    ULONG lcpArchive;
    FILE *pfileArchive;
    off_t cbFile;
} LZHNAMES;

/* The LCP_ value of a code page that a code page extension declares;
 * FALSE for none or one that is not read here. */
static BOOL DeclaredLzhCodePage(ULONG cp, ULONG *plcp) {
    switch (cp) {
    case CP_932:
        *plcp = LCP_CP932;
        return TRUE;
    case CP_866:
        *plcp = LCP_CP866;
        return TRUE;
    case CP_437:
    case LZHCP_UTF8:
        *plcp = LCP_DEFAULT;
        return TRUE;
    }
    return FALSE;
}

/* The choice for an archive's undeclared names, by the vote of the names
 * from the header at offHeader on: those before it needed none. */
static ULONG VoteLzhNames(const LZHNAMES *pnames, uint64_t offHeader) {
    NAMEVOTES votes = {0, 0, 0, 0};
    BYTE abBlock[CBARCBLOCK];
    CHAR achNames[256];
    ARCCURSOR cur;
    SetCursor(&cur, pnames->pfileArchive, offHeader, (uint64_t)pnames->cbFile);
    SetCursorBlock(&cur, abBlock, sizeof abBlock);
    LZHHEADER hdr;
    InitLzhHeader(&hdr, (uint64_t)pnames->cbFile, achNames, sizeof achNames);
    while (fContinueSearch && ReadLzhHeader(&cur, &hdr)) {
        ULONG lcp;
        if (!hdr.info.fUnicode && !DeclaredLzhCodePage(hdr.info.cpDeclared, &lcp))
            CountNameVote(&votes, hdr.pszName, std::strlen(hdr.pszName));
        FreeLzhName(&hdr, hdr.pszName);
    }
    return ChooseNameCodePage(&votes, DosQueryUserCp());
}

/* How the stored name of the header at offHeader is read: as its code page
 * extension declares, else by the archive's choice when it needs one. */
static ULONG LzhNameCodePage(LZHNAMES *pnames, const LZHNAMEINFO *pinfo, PCSZ pszName, size_t cchName,
                             uint64_t offHeader) {
    ULONG lcp;
    if (DeclaredLzhCodePage(pinfo->cpDeclared, &lcp))
        return lcp;
    if (!NeedsNameChoice(pszName, cchName))
        return LCP_DEFAULT;
    if (!pnames->fChosen) {
        pnames->lcpArchive = VoteLzhNames(pnames, offHeader);
        pnames->fChosen = TRUE;
    }
    return NameCodePage(pszName, cchName, pnames->lcpArchive);
}

/* The text after the last "\" of the cch bytes at pch read as lcp, or all
 * of them when fWhole; its length in *pcchPart. */
static PCSZ LzhNamePart(PCSZ pch, size_t cch, ULONG lcp, BOOL fWhole, size_t *pcchPart) {
    PCSZ pchBackslash = fWhole ? nullptr : FindLastBackslash(pch, cch, lcp);
    PCSZ pszPart = pchBackslash ? pchBackslash + 1 : pch;
    *pcchPart = cch - (size_t)(pszPart - pch);
    return pszPart;
}

/* Adds the line of the member whose header *phdr is when its name part
 * matches; achLine holds "PATH--> (" in its first cchHead characters. */
static VOID AddLzhMemberLine(PCH achLine, size_t cchHead, const LZHHEADER *phdr, PCSZ pszMemberPattern,
                             HWND hwndResults, ULONG ulInfo, LZHNAMES *pnames) {
    // A base-header name is a path with "\" between its parts; the name
    // extension's name has none, and a 0x5C there is part of a two-byte
    // character.
    PCSZ pszName = phdr->pszName;
    const LZHNAMEINFO *pinfo = &phdr->info;
    size_t cchName = std::strlen(pszName);
    ULONG lcp = LzhNameCodePage(pnames, pinfo, pszName, cchName, phdr->offStart);
    size_t cchNamePart;
    PCSZ pszNamePart = LzhNamePart(pszName, cchName, lcp, pinfo->fWholeName, &cchNamePart);
    size_t cchDeclared = 0;
    PCSZ pszDeclared =
        pinfo->fUnicode ? LzhNamePart(pinfo->achUnicode, pinfo->cchUnicode, LCP_DEFAULT, FALSE, &cchDeclared)
                        : nullptr;
    if (pszDeclared && cchName == 0) {
        // Only the UTF-16 name: it is all there is to match and show.
        pszNamePart = pszDeclared;
        cchNamePart = cchDeclared;
        lcp = LCP_DEFAULT;
        pszDeclared = nullptr;
    }
    // The line shows the UTF-16 name where it differs from the stored one,
    // and the stored one as UTF-8 where that is the same: the member is
    // matched in what is shown.
    BOOL fShowDeclared = pszDeclared && (cchDeclared != cchNamePart ||
                                         std::memcmp(pszDeclared, pszNamePart, cchNamePart) != 0);
    if (pszDeclared)
        lcp = LCP_DEFAULT;
    if (!MatchMemberName(pszNamePart, cchNamePart, lcp, fShowDeclared ? pszDeclared : nullptr, cchDeclared,
                         pszMemberPattern))
        return;
    size_t cchLine = EndMemberLine(achLine, cchHead, pszNamePart, cchNamePart);
    if (fShowDeclared)
        AddMemberLine(hwndResults, achLine, cchLine, ulInfo, LCP_DECLARED, pszDeclared, cchDeclared);
    else
        AddMemberLine(hwndResults, achLine, cchLine, ulInfo, lcp, nullptr, 0);
}

/* Lists the members of an open LZH archive of cbFile bytes that match. */
static VOID WalkLzhArchive(FILE *pfileArchive, off_t cbFile, PCSZ pszMemberPattern, PCSZ pszArchivePath,
                           HWND hwndResults) {
    CHAR achLine[CCHMAXRESULT];
    // The headers are read a block at a time.
    BYTE abBlock[CBARCBLOCK];
    ARCCURSOR cur;
    SetCursor(&cur, pfileArchive, 0, (uint64_t)cbFile);
    SetCursorBlock(&cur, abBlock, sizeof abBlock);
    size_t cchHead = StartMemberLines(achLine, pszArchivePath);
    ULONG ulInfo = MemberLineInfo(LK_LZH, pszArchivePath);
    LZHNAMES names = {FALSE, LCP_DEFAULT, pfileArchive, cbFile};
    // A base header's name has 255 bytes at the most.
    CHAR achNames[256];
    LZHHEADER hdr;
    InitLzhHeader(&hdr, (uint64_t)cbFile, achNames, sizeof achNames);
    for (BOOL fRead = ReadFirstLzhHeader(&cur, &hdr); fRead; fRead = ReadLzhHeader(&cur, &hdr)) {
        if (!fContinueSearch) {
            FreeLzhName(&hdr, hdr.pszName);
            break;
        }
        AddLzhMemberLine(achLine, cchHead, &hdr, pszMemberPattern, hwndResults, ulInfo, &names);
        FreeLzhName(&hdr, hdr.pszName);
    }
}

/* Lists the matching members of one LZH archive. */
VOID ListLzhArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults) {
    FILE *pfileArchive;
    USHORT usOpen = OpenListedArchive(LK_LZH, pszMemberPattern, pszArchivePath, hwndResults, &pfileArchive);
    if (usOpen == LA_FAILED)
        AddErrorLine(hwndResults, "LzhFile Error - Unable to open - ", pszArchivePath);
    if (usOpen != LA_OPENED)
        return;
    off_t cbFile = QueryFileSize(pfileArchive);
    if (cbFile >= 0)
        WalkLzhArchive(pfileArchive, cbFile, pszMemberPattern, pszArchivePath, hwndResults);
    CloseListedArchive(pfileArchive);
}
