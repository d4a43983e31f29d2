/* File search: the request, the run flag, the workers, the walk, result
 * lines and member-name matching. */
#ifndef PLOVIK_SEARCH_H
#define PLOVIK_SEARCH_H

#include "ids.h"
#include "platform.h"

#include <atomic>

/* End report of a worker, sent to the dialog with mp1 = mp2 = 0. */
#define WM_SEARCHDONE WM_USER

/* What AddResultLine says when the results list refuses a line: it could
 * not be added, or the list is full. */
#define SZ_CANNOTADDLINE "Unable to Add Item to List Box!"
#define SZ_TOOMANYFILES "Too many files!  Narrow the search criteria!"

#define CCHMAXRESULT 260   /* a result line and its terminator */
#define CCHMAXDECLARED 780 /* a member text as its archive declares it, in UTF-8, and its terminator */
#define CCHMAXITEM (CCHMAXRESULT + CCHMAXDECLARED) /* a line and its declared member text (LCP_DECLARED) */
#define CCHMAXPATTERN 33  /* the pattern field's whole text (at most 32) and its terminator */
#define CCHMAXSPEC 64     /* a worker's search spec of one drive */
#define CCHMAXNAMEPART 64 /* the name pattern of a walk's search spec */
#define CDRIVESMAX 26

/* What a result line is, as the code that made it knows it: the results
 * list keeps it as the line's item handle, and painting, the line menu,
 * Open and plovik-find read it there, since "-->" and the error texts may
 * also stand in a real file name. The kind is in bits 0 to 3, the
 * encoding of a member name in bits 4 to 7, and the length of a member
 * line's archive path (the text before its "-->") from bit 8 on. */
#define LK_NONE 0 /* inserted without one; shown as a path */
#define LK_FILE 1
#define LK_ZIP 2
#define LK_LZH 3
#define LK_ARC 4
#define LK_PAK 5
#define LK_7Z 6
#define LK_RAR 7
#define LK_CAB 8
#define LK_ISO 9
#define LK_TAR 10
#define LK_ERROR 15

#define MAKELINEINFO(kind, codepage, cchArchive)                                                             \
    ((ULONG)(kind) | ((ULONG)(codepage) << 4) | ((ULONG)(cchArchive) << 8))
#define LINEKIND(ul) ((USHORT)((ul)&0x0F))
#define LINECODEPAGE(ul) ((USHORT)(((ul) >> 4) & 0x0F))
#define LINEARCHIVELEN(ul) ((ULONG)(ul) >> 8)
/* Whether a kind is that of an archive member. */
#define ISMEMBERKIND(kind) ((kind) >= LK_ZIP && (kind) <= LK_TAR)

/* The one parameter block StartSearch fills for each worker. */
typedef struct _SEARCHREQUEST {
    CHAR achDrives[CDRIVESMAX]; /* zero after the last letter unless all 26 are used */
    CHAR szPattern[CCHMAXPATTERN];
    HWND hwndResults;
    HWND hwndDialog;
    CHAR szArcType[4]; /* empty for the plain worker, else ZIP, LZH, ARC, PAK, 7Z, RAR, CAB, ISO or TAR */
} SEARCHREQUEST;

extern SEARCHREQUEST srSearch;
extern std::atomic<SHORT> fContinueSearch; /* 1 while the search may go on; only 1 and 0 are stored */
extern SHORT cWorkers;                     /* workers started and not yet reported ended */
extern ULONG semWorkerStarted;             /* set while a new worker has not copied the request */

/* Stack of a worker thread. A path of 259 characters allows about 130
 * directory levels; each level of FindFiles takes about 1.4 KB of stack
 * (its buffers and frame), so the deepest walk with a lister and the
 * window-system calls of a result line on top needs under 200 KB. 2 MB
 * leaves a wide margin, also for sanitizer builds with their larger
 * frames. */
#define CBWORKERSTACK (2u * 1024u * 1024u)

/* How a member line's member text is read, kept with the line (4 bits). */
#define LCP_DEFAULT 0 /* UTF-8 where it is valid, else CP437 */
#define LCP_CP866 1   /* CP866, as its archive's names voted */
#define LCP_CP932 2   /* CP932, by the vote or as the archive declares */
/* The member text as the archive declares it, in UTF-8, follows the line's
 * terminator in the item's text. */
#define LCP_DECLARED 3

/* The length of the well-formed UTF-8 sequence at pb (cb bytes left), or 0
 * when none starts there; ReadUtf8Sequence also gives its code point. */
size_t ReadUtf8Sequence(const BYTE *pb, size_t cb, ULONG *pulCode);
size_t Utf8SequenceLength(const BYTE *pb, size_t cb);
BOOL IsUtf8Text(const CHAR *pch, size_t cch);
/* Whether a text has a byte above 0x7F: all but a few names are ASCII. */
BOOL HasHighBytes(const CHAR *pch, size_t cch);

VOID InsertDriveItems(HWND hwndDrives);
VOID StartSearch(HWND hwndDlg);
VOID SearchWorker(PVOID pRequest);
USHORT FindFiles(PCSZ pszSpec, USHORT usAttribute, HWND hwndResults, PCSZ pszMemberPattern);
VOID AddResultLine(HWND hwndResults, PCSZ pszLine, ULONG cchLine, ULONG ulLineInfo);

/* A lister's lines reach the list in batches: a thread opens its batch for
 * one archive, AddResultLine gathers the lines to that list there, and they
 * are inserted by one send each CBATCHLINES lines (or CCHBATCHTEXT
 * characters), once the first has waited MSBATCHWAIT milliseconds, and at
 * FlushResultLines, which the readers call before each read of an archive,
 * and CloseResultBatch. */
#define CBATCHLINES 128
#define CCHBATCHTEXT 16384
#define MSBATCHWAIT 50
VOID OpenResultBatch(HWND hwndResults);
VOID FlushResultLines(VOID);
VOID CloseResultBatch(VOID);

USHORT MatchFileName(PCSZ pszName, PCSZ pszPattern);
/* MatchFileName for a name of cchName characters at pchName, which needs
 * no terminator. */
USHORT MatchFileNameN(PCSZ pchName, size_t cchName, PCSZ pszPattern);
USHORT MatchWildcard(PCSZ pszText, PCSZ pszPattern);
USHORT MatchLiteral(PCSZ pszText, PCSZ pszPiece, USHORT fMustEnd);

#endif
