/* File search: the request, the workers and the walk, on the result-line
 * vocabulary every producer of lines shares. */
#ifndef PLOVIK_SEARCH_H
#define PLOVIK_SEARCH_H

#include "platform.h"
#include "resultline.h"

/* The controls of the main dialog that StartSearch reads, by the
 * identifiers the dialog's template gives them. */
#define IDE_PATTERN 100
#define IDL_DRIVES 101
#define IDL_RESULTS 102
#define IDC_ARCHIVES 107
#define IDR_ONLY 108
#define IDL_ARCTYPES 110
#define IDT_STATUS 111

/* End report of a worker, sent to the dialog with mp1 = mp2 = 0. */
#define WM_SEARCHDONE WM_USER

#define CCHMAXSPEC 64     /* a worker's search spec of one drive */
#define CCHMAXNAMEPART 64 /* the name pattern of a walk's search spec */
#define CDRIVESMAX 26

/* The one parameter block StartSearch fills for each worker. */
typedef struct _SEARCHREQUEST {
    CHAR achDrives[CDRIVESMAX]; /* zero after the last letter unless all 26 are used */
    CHAR szPattern[CCHMAXPATTERN];
    HWND hwndResults;
    HWND hwndDialog;
    CHAR szArcType[4]; /* empty for the plain worker, else ZIP, LZH, ARC, PAK, 7Z, RAR, CAB, ISO or TAR */
} SEARCHREQUEST;

extern SEARCHREQUEST srSearch;
extern SHORT cWorkers;         /* workers started and not yet reported ended */
extern ULONG semWorkerStarted; /* set while a new worker has not copied the request */

/* Stack of a worker thread. A path of 259 characters allows about 130
 * directory levels; each level of FindFiles takes about 1.4 KB of stack
 * (its buffers and frame), so the deepest walk with a lister and the
 * window-system calls of a result line on top needs under 200 KB. 2 MB
 * leaves a wide margin, also for sanitizer builds with their larger
 * frames. */
#define CBWORKERSTACK (2u * 1024u * 1024u)

VOID InsertDriveItems(HWND hwndDrives);
VOID StartSearch(HWND hwndDlg);
VOID SearchWorker(PVOID pRequest);
USHORT FindFiles(PCSZ pszSpec, USHORT usAttribute, HWND hwndResults, PCSZ pszMemberPattern);

#endif
