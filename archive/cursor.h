/* Archive listing: the ZIP, LZH and ARC/PAK listers the walk calls, the
 * lister of the newer kinds, and the readers they are built on. */
#ifndef PLOVIK_ARCHIVE_H
#define PLOVIK_ARCHIVE_H

#include "platform.h"

#include <cstring>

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

/* Result lines of CCHMAXRESULT characters at most, cut keeping their start:
 * appends cch characters to a line of *pcchLine characters, or builds
 * "PATH--> (NAME)" member lines from a head made once an archive. */
VOID AppendToLine(PCH achLine, size_t *pcchLine, const CHAR *pch, size_t cch);
size_t StartMemberLines(PCH achLine, PCSZ pszArchivePath);
size_t EndMemberLine(PCH achLine, size_t cchHead, const CHAR *pchName, size_t cchName);
ULONG MemberLineInfo(USHORT usKind, PCSZ pszArchivePath);
/* Adds a member line whose info came from MemberLineInfo, its member text
 * read as lcp; for LCP_DECLARED the declared member text (cchDeclared
 * bytes of UTF-8) is kept after the line's terminator. */
VOID AppendDeclared(PCH achText, size_t *pcchText, const CHAR *pch, size_t cch);
VOID AddMemberLine(HWND hwndResults, PCSZ pszLine, size_t cchLine, ULONG ulInfo, ULONG lcp,
                   const CHAR *pchDeclared, size_t cchDeclared);
VOID AddErrorLine(HWND hwndResults, PCSZ pszMessage, PCSZ pszArchivePath);

/* Member names. A name that is not UTF-8 and declares no encoding is read
 * in the PC character set its archive's names vote for: the counts of the
 * names that read as Cyrillic (CP866), as Japanese (CP932) or as neither
 * (CP437); names in ASCII or UTF-8 do not vote. */
typedef struct _NAMEVOTES {
    ULONG cCp437;
    ULONG cCp866;
    ULONG cCp932;
    ULONG cCp866AlsoCp932; /* CP866 votes that read as Japanese as well */
} NAMEVOTES;

/* TRUE for a name beyond ASCII that is not UTF-8: its archive's choice reads it. */
BOOL NeedsNameChoice(const CHAR *pch, size_t cch);
VOID CountNameVote(NAMEVOTES *pvotes, const CHAR *pch, size_t cch);
/* The archive's choice, an LCP_ value; cpUser (DosQueryUserCp) breaks ties. */
ULONG ChooseNameCodePage(const NAMEVOTES *pvotes, ULONG cpUser);
/* The LCP_ value one name's line gets in an archive whose choice is lcpArchive. */
ULONG NameCodePage(const CHAR *pch, size_t cch, ULONG lcpArchive);
BOOL IsCp932Text(const CHAR *pch, size_t cch);
/* The last "\" that separates a stored path's parts, or NULL: in names
 * read as CP932 never the second byte of a two-byte character. */
PCSZ FindLastBackslash(PCSZ pch, size_t cch, ULONG lcp);
ULONG Crc32(const BYTE *pb, size_t cb);
/* UTF-16LE text into UTF-8, cut after the last whole character that fits
 * cbOut bytes with the terminator; its length. */
size_t Utf16ToUtf8(const BYTE *pb, size_t cb, PCH pchOut, size_t cbOut);

/* A reading position in an open archive and the end of the bytes that may
 * be read from it: every read and skip is checked against what is left.
 * A cursor given a block reads ahead into it, so that stepping through
 * small records goes to the stream once a block. */
typedef struct _ARCCURSOR {
    FILE *pfile;
    uint64_t off;      /* where the next read begins */
    uint64_t offLimit; /* no read or skip passes this */
    BOOL fPlaced;      /* the stream stands at off */
    PBYTE pbBlock;     /* bytes read ahead, or NULL */
    size_t cbBlockMax;
    uint64_t offBlock;      /* where the bytes in the block begin */
    size_t cbBlock;         /* how many it holds */
    uint64_t offBlockLimit; /* the limit the cursor was set with: no block reads past it */
} ARCCURSOR;

#define CBARCBLOCK 8192 /* a cursor's read-ahead block */

VOID SetCursor(ARCCURSOR *pcur, FILE *pfile, uint64_t off, uint64_t offLimit);
VOID SetCursorBlock(ARCCURSOR *pcur, PBYTE pbBlock, size_t cbBlockMax);
/* Reads cb bytes at the cursor through its block or the stream. */
BOOL FetchCursor(ARCCURSOR *pcur, PVOID pv, size_t cb);

/* The bytes between the cursor and its limit. */
static inline uint64_t CursorBytesLeft(const ARCCURSOR *pcur) {
    return pcur->off < pcur->offLimit ? pcur->offLimit - pcur->off : 0;
}

/* Reads cb bytes at the cursor and moves it past them; FALSE, with nothing
 * moved, when fewer are left before the limit or the read comes up short.
 * Inline, as a walk reads most of its small fields out of the block. */
static inline BOOL ReadCursor(ARCCURSOR *pcur, PVOID pv, size_t cb) {
    uint64_t ib = pcur->off - pcur->offBlock;
    if (pcur->off < pcur->offBlock || ib > pcur->cbBlock || cb > pcur->cbBlock - (size_t)ib || cb == 0 ||
        cb > CursorBytesLeft(pcur))
        return FetchCursor(pcur, pv, cb);
    std::memcpy(pv, pcur->pbBlock + ib, cb);
    // The stream stays where the block's read left it.
    pcur->fPlaced = FALSE;
    pcur->off += cb;
    return TRUE;
}
/* Points at the cb bytes at the cursor when its block holds them, and
 * moves the cursor past them; NULL, with nothing moved, when the block does
 * not hold them all or they pass the limit (the caller then reads them). */
static inline const BYTE *PeekCursor(ARCCURSOR *pcur, size_t cb) {
    uint64_t ib = pcur->off - pcur->offBlock;
    if (pcur->off < pcur->offBlock || ib > pcur->cbBlock || cb > pcur->cbBlock - (size_t)ib ||
        cb > CursorBytesLeft(pcur))
        return nullptr;
    pcur->fPlaced = FALSE;
    pcur->off += cb;
    return pcur->pbBlock + ib;
}
/* Moves the cursor cb bytes on; FALSE when that would pass the limit. */
static inline BOOL SkipCursor(ARCCURSOR *pcur, uint64_t cb) {
    if (cb > CursorBytesLeft(pcur))
        return FALSE;
    if (cb != 0) {
        pcur->off += cb;
        pcur->fPlaced = FALSE;
    }
    return TRUE;
}
/* Moves the cursor to off, or to its limit when off lies past it: a read
 * there then delivers nothing. */
static inline VOID PlaceCursor(ARCCURSOR *pcur, uint64_t off) {
    pcur->off = off < pcur->offLimit ? off : pcur->offLimit;
    pcur->fPlaced = FALSE;
}
/* The size of an open file, or -1 when it cannot be had. */
off_t QueryFileSize(FILE *pfile);

/* Little-endian fields of archive records; inline, as the walks read
 * several a member. */
static inline ULONG GetLittleUShort(const BYTE *pb) {
    return (ULONG)pb[0] | ((ULONG)pb[1] << 8);
}
static inline ULONG GetLittleULong(const BYTE *pb) {
    return (ULONG)pb[0] | ((ULONG)pb[1] << 8) | ((ULONG)pb[2] << 16) | ((ULONG)pb[3] << 24);
}
static inline uint64_t GetLittleQuad(const BYTE *pb) {
    return (uint64_t)GetLittleULong(pb) | ((uint64_t)GetLittleULong(pb + 4) << 32);
}

/* Result codes of ReadZipDirectory. */
#define ZIP_DONE 0           /* the walk reached the entry count, or a stop ended it */
#define ZIP_NOFIRSTBUFFER 1  /* the 2048-byte end buffer cannot be had */
#define ZIP_NOSECONDBUFFER 2 /* a name block cannot be had */
#define ZIP_NOENDRECORD 3    /* no whole end-of-central-directory record near the end */
#define ZIP_BADDIRECTORY 4   /* a header that is not one, or reaches past the end of the file */

#define CBZIPENDBUFFER 2048    /* bytes searched at a time for the end record, the last ones first */
#define CBZIPENDSEARCH 65557UL /* the end record with the longest comment */

/* Walks the central directory of an open ZIP archive and adds a member line
 * for each matching entry. */
USHORT ReadZipDirectory(FILE *pfileArchive, PCSZ pszArchivePath, PCSZ pszMemberPattern, HWND hwndResults);

#define CBLZHHEADER 32 /* the fixed part of the largest (level-3) LZH header */

#define CBLZHSTUBSEARCH (256UL * 1024UL) /* where a self-extractor's first header may begin */

/* Result codes of ReadArcHeader. */
#define ARC_MEMBER 1      /* a member record; the stream stands at the next record */
#define ARC_END 0         /* the end record */
#define ARC_NOHEADER (-1) /* too few bytes for a record header */
#define ARC_BADMARK (-2)  /* the record does not begin with the ArcMark */

#define CBARCHEADER 29 /* an ARC member header; method-1 headers have 25 bytes */
#define ARCMARK 0x1A

/* Reads the ARC or PAK record header at the current position into pbHeader
 * (CBARCHEADER bytes) and moves past the member's data. */
SHORT ReadArcHeader(FILE *pfileArchive, PBYTE pbHeader);

#endif
