/* The listers' own: the name votes, the readers the listers are built on
 * and their result codes; the cursor the readers read through is
 * cursor.h's. What the walk calls is listers.h's. */
#ifndef PLOVIK_ARCHIVE_INTERNAL_H
#define PLOVIK_ARCHIVE_INTERNAL_H

#include "listers.h"
#include "platform.h"

/* Member names. A name that is not UTF-8 and declares no encoding is read
 * in the PC character set its archive's names vote for: each name adds to
 * each set how much its reading in that set looks like a name of its
 * languages (Western for CP437, Cyrillic for CP866, Japanese for CP932);
 * names in ASCII or UTF-8 do not vote. */
typedef struct _NAMEVOTES {
    ULONG cCp437;
    ULONG cCp866;
    ULONG cCp932;
    ULONG cNames; /* the names that voted */
} NAMEVOTES;

/* TRUE for a name beyond ASCII that is not UTF-8: its archive's choice reads it. */
BOOL NeedsNameChoice(const CHAR *pch, size_t cch);
VOID CountNameVote(NAMEVOTES *pvotes, const CHAR *pch, size_t cch);
/* The archive's choice, an LCP_ value; cpUser (DosQueryUserCp) breaks ties. */
ULONG ChooseNameCodePage(const NAMEVOTES *pvotes, ULONG cpUser);
/* The LCP_ value one name's line gets in an archive whose choice is lcpArchive. */
ULONG NameCodePage(const CHAR *pch, size_t cch, ULONG lcpArchive);
/* The last "\" that separates a stored path's parts, or NULL: in names
 * read as CP932 never the second byte of a two-byte character. */
PCSZ FindLastBackslash(PCSZ pch, size_t cch, ULONG lcp);
ULONG Crc32(const BYTE *pb, size_t cb);
/* UTF-16LE text into UTF-8, cut after the last whole character that fits
 * cbOut bytes with the terminator; its length. */
size_t Utf16ToUtf8(const BYTE *pb, size_t cb, PCH pchOut, size_t cbOut);

/* How a lister's archive opens (OpenListedArchive): LA_OPENED with the
 * stream to read, which CloseListedArchive ends; LA_ANSWERED when the
 * lines kept of that very file were added instead, and nothing is to be
 * read; LA_FAILED when it cannot be opened. While the process keeps what
 * its searches read, a reading after LA_OPENED is kept for the next. */
#define LA_OPENED 0
#define LA_ANSWERED 1
#define LA_FAILED 2
USHORT OpenListedArchive(USHORT usKind, PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults,
                         FILE **ppfile);
VOID CloseListedArchive(FILE *pfile);

/* Result codes of ReadZipDirectory. */
#define ZIP_DONE 0           /* the walk reached the entry count, or a stop ended it */
#define ZIP_NOFIRSTBUFFER 1  /* the 2048-byte end buffer cannot be had */
#define ZIP_NOSECONDBUFFER 2 /* a name block cannot be had */
#define ZIP_NOENDRECORD 3    /* no whole end-of-central-directory record near the end */
#define ZIP_BADDIRECTORY 4   /* a header that is not one, or reaches past the end of the file */

/* Walks the central directory of an open ZIP archive and adds a member line
 * for each matching entry. */
USHORT ReadZipDirectory(FILE *pfileArchive, PCSZ pszArchivePath, PCSZ pszMemberPattern, HWND hwndResults);

/* Result codes of ReadArcHeader. */
#define ARC_MEMBER 1      /* a member record; the cursor stands at the next record */
#define ARC_END 0         /* the end record */
#define ARC_NOHEADER (-1) /* too few bytes for a record header */
#define ARC_BADMARK (-2)  /* the record does not begin with the ArcMark */

#define CBARCHEADER 29 /* an ARC member header; method-1 headers have 25 bytes */
#define ARCMARK 0x1A

typedef struct _ARCCURSOR ARCCURSOR; /* cursor.h */

/* Reads the ARC or PAK record header at a cursor into pbHeader (CBARCHEADER
 * bytes) and moves the cursor to the next record, or to its limit when that
 * lies past it. */
SHORT ReadArcHeader(ARCCURSOR *pcur, PBYTE pbHeader);

#endif
