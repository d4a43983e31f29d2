/* File search: the request, the run flag, the workers, the walk, result
 * lines and member-name matching. */
#ifndef PLOVIK_SEARCH_H
#define PLOVIK_SEARCH_H

#include "platform.h"

#include <atomic>

/* End report of a worker, sent to the dialog with mp1 = mp2 = 0. */
#define WM_SEARCHDONE WM_USER

/* Control identifiers of the main dialog. */
#define IDD_MAIN 1
#define IDE_PATTERN 100
#define IDL_DRIVES 101
#define IDL_RESULTS 102
#define IDB_SEARCH 103
#define IDB_QUIT 105
#define IDC_ARCHIVES 107
#define IDR_ONLY 108
#define IDR_ALSO 109
#define IDL_ARCTYPES 110
#define IDT_STATUS 111
#define IDM_ABOUT 101

#define CCHMAXRESULT 260 /* a result line and its terminator */

/* The one parameter block StartSearch fills for each worker. */
typedef struct _SEARCHREQUEST {
    CHAR achDrives[26];
    CHAR szPattern[12];
    HWND hwndResults;
    HWND hwndDialog;
    CHAR szArcType[4];
} SEARCHREQUEST;

extern SEARCHREQUEST srSearch;
extern std::atomic<SHORT> fContinueSearch;
extern SHORT cWorkers;
extern ULONG semWorkerStarted;

/* Stack of a worker thread. */
#define CBWORKERSTACK (8u * 1024u * 1024u)

VOID StartSearch(HWND hwndDlg);
VOID SearchWorker(PVOID pRequest);
USHORT FindFiles(PCSZ pszSpec, USHORT usAttribute, HWND hwndResults, PCSZ pszMemberPattern);
VOID AddResultLine(HWND hwndResults, PCSZ pszLine);

USHORT MatchFileName(PCSZ pszName, PCSZ pszPattern);
USHORT MatchWildcard(PCSZ pszText, PCSZ pszPattern);
USHORT MatchLiteral(PCSZ pszText, PCSZ pszPiece, USHORT fMustEnd);

#endif
