/* Search dispatch: the request, the run flag, StartSearch on the dialog
 * thread and the worker threads it starts. */
#include "platform.h"
#include "search.h"
#include "listers.h"

#include <cstring>

SEARCHREQUEST srSearch;
std::atomic<SHORT> fContinueSearch{0};
SHORT cWorkers = 0;
ULONG semWorkerStarted = 0;

static_assert(std::atomic<SHORT>::is_always_lock_free, "the run flag is one indivisible 16-bit word");
/* A drive's spec is the letter, ":\" and the whole pattern; the walk takes
 * the pattern after its last "\" as its name part. */
static_assert(CCHMAXSPEC >= 3 + CCHMAXPATTERN, "a search spec holds the whole pattern");
static_assert(CCHMAXNAMEPART >= CCHMAXPATTERN, "a walk's name part holds the whole pattern");

/* The next selected item of a multiple-selection list after iAfter
 * (LIT_FIRST to begin), or LIT_NONE. */
static LONG QueryNextSelection(HWND hwndList, LONG iAfter) {
    LONG iItem;

    iItem = LONGFROMMR(WinSendMsg(hwndList, LM_QUERYSELECTION, MPFROMLONG(iAfter), MPVOID));
    /* Only an index past the last one counts: a list that answers nothing
     * (0) or repeats itself must not keep the scan going. */
    if (iItem < 0 || iItem <= iAfter)
        return LIT_NONE;
    return iItem;
}

/* The workers a search of the dialog's choices starts: the plain one
 * unless "Only", and one for each selected kind with "Search Archives". */
static USHORT CountWorkers(HWND hwndDlg, BOOL fArchives, BOOL fOnly) {
    HWND hwndKinds;
    LONG iItem;
    USHORT cWorkersToStart;

    cWorkersToStart = fOnly ? 0 : 1;
    if (!fArchives)
        return cWorkersToStart;
    hwndKinds = WinWindowFromID(hwndDlg, IDL_ARCTYPES);
    iItem = LIT_FIRST;
    while ((iItem = QueryNextSelection(hwndKinds, iItem)) != LIT_NONE)
        cWorkersToStart++;
    return cWorkersToStart;
}

/* Starts one worker on srSearch and waits until it has taken its copy. */
static VOID StartWorker(VOID) {
    DosSemSet(&semWorkerStarted);
    if (_beginthread(SearchWorker, NULL, CBWORKERSTACK, &srSearch) == -1) {
        WinAlarm(HWND_DESKTOP, WA_ERROR);
        return;
    }
    cWorkers++;
    DosSemWait(&semWorkerStarted, SEM_INDEFINITE_WAIT);
}

/* Starts one worker for each archive kind selected in the dialog. */
static VOID StartKindWorkers(HWND hwndDlg) {
    HWND hwndList;
    LONG iItem;

    hwndList = WinWindowFromID(hwndDlg, IDL_ARCTYPES);
    iItem = LIT_FIRST;
    for (;;) {
        iItem = QueryNextSelection(hwndList, iItem);
        if (iItem == LIT_NONE)
            break;
        memset(srSearch.szArcType, 0, sizeof(srSearch.szArcType));
        WinSendMsg(hwndList, LM_QUERYITEMTEXT, MPFROMITEMCCH(iItem, sizeof(srSearch.szArcType)),
                   MPFROMP(srSearch.szArcType));
        srSearch.szArcType[sizeof(srSearch.szArcType) - 1] = 0;
        StartWorker();
    }
}

/* Fills the request from the dialog's controls and starts the workers. */
VOID StartSearch(HWND hwndDlg) {
    HWND hwndList;
    LONG iItem;
    SHORT iDrive;
    CHAR achItem[8];
    BOOL fArchives;
    BOOL fOnly;

    cWorkers = 0;
    fContinueSearch = 1;
    /* A stop must not wait for the rest of a directory of millions of entries. */
    DosSetFindStopFlag(&fContinueSearch);
    WinSetWindowText(WinWindowFromID(hwndDlg, IDT_STATUS), "Search in progress");

    /* Cleared first so that a failed query leaves an empty pattern, not the
     * previous search's. */
    memset(srSearch.szPattern, 0, sizeof(srSearch.szPattern));
    WinQueryDlgItemText(hwndDlg, IDE_PATTERN, sizeof(srSearch.szPattern), srSearch.szPattern);
    srSearch.szPattern[sizeof(srSearch.szPattern) - 1] = 0;

    WinSendDlgItemMsg(hwndDlg, IDL_RESULTS, LM_DELETEALL, MPVOID, MPVOID);

    fArchives = SHORT1FROMMR(WinSendDlgItemMsg(hwndDlg, IDC_ARCHIVES, BM_QUERYCHECK, MPVOID, MPVOID)) != 0;
    fOnly = SHORT1FROMMR(WinSendDlgItemMsg(hwndDlg, IDR_ONLY, BM_QUERYCHECK, MPVOID, MPVOID)) != 0;

    hwndList = WinWindowFromID(hwndDlg, IDL_DRIVES);
    iDrive = 0;
    iItem = LIT_FIRST;
    while (iDrive < CDRIVESMAX) {
        iItem = QueryNextSelection(hwndList, iItem);
        if (iItem == LIT_NONE)
            break;
        memset(achItem, 0, sizeof(achItem));
        WinSendMsg(hwndList, LM_QUERYITEMTEXT, MPFROMITEMCCH(iItem, sizeof(achItem)), MPFROMP(achItem));
        /* The items read [-C-]: the letter is the third character. */
        srSearch.achDrives[iDrive] = achItem[2];
        iDrive++;
    }
    if (iDrive < CDRIVESMAX)
        srSearch.achDrives[iDrive] = 0;

    /* The walks share their directory reads from the first when more than
     * one will start. */
    DosSetFindWalkers(CountWorkers(hwndDlg, fArchives, fOnly));

    srSearch.hwndResults = WinWindowFromID(hwndDlg, IDL_RESULTS);
    srSearch.hwndDialog = hwndDlg;
    srSearch.szArcType[0] = 0;

    if (!fOnly)
        StartWorker();
    if (fArchives)
        StartKindWorkers(hwndDlg);
    /* A worker that could not be started is not waited for. */
    DosSetFindWalkers((USHORT)cWorkers);
}

/* Turns the letters a to z of a text into capitals, in place. */
static VOID UpperAscii(PSZ psz) {
    for (; *psz != 0; psz++)
        if (*psz >= 'a' && *psz <= 'z')
            *psz = (CHAR)(*psz - 'a' + 'A');
}

/* Makes the member pattern a worker hands to the listers. */
VOID MakeMemberPattern(PCSZ pszPattern, PSZ pszMemberPattern) {
    snprintf(pszMemberPattern, CCHMAXPATTERN, "%s", pszPattern);
    UpperAscii(pszMemberPattern);
}

/* Walks one drive's tree with its lines gathered in the thread's batch,
 * which goes to the list whenever the scans may wait, so that a line found
 * waits on no read; returns FindFiles' run flag. */
static USHORT WalkDrive(PCSZ pszSpec, HWND hwndResults, PCSZ pszMemberPattern) {
    USHORT usRun;

    OpenResultBatch(hwndResults);
    DosSetFindWaitHook(FlushResultLines);
    usRun = FindFiles(pszSpec, FILE_NORMAL, hwndResults, pszMemberPattern);
    DosSetFindWaitHook(NULL);
    CloseResultBatch();
    return usRun;
}

/* The start function of a worker: walks every drive of its request copy
 * and reports its end to the dialog once. */
VOID SearchWorker(PVOID pRequest) {
    const SEARCHREQUEST *psr = (const SEARCHREQUEST *)pRequest;
    HAB habWorker;
    HMQ hmqWorker;
    CHAR achDrives[CDRIVESMAX];
    CHAR szPattern[CCHMAXPATTERN];
    HWND hwndResults;
    HWND hwndDialog;
    CHAR szArcType[sizeof(psr->szArcType)];
    CHAR szSpec[CCHMAXSPEC];
    CHAR szMemberPattern[CCHMAXPATTERN];
    CHAR szWalkPattern[sizeof(psr->szArcType) + 4];
    SHORT iDrive;

    habWorker = WinInitialize(0);
    hmqWorker = habWorker != NULLHANDLE ? WinCreateMsgQueue(habWorker, 0) : NULLHANDLE;

    memcpy(achDrives, psr->achDrives, sizeof(achDrives));
    memcpy(szPattern, psr->szPattern, sizeof(szPattern));
    szPattern[sizeof(szPattern) - 1] = 0;
    hwndResults = psr->hwndResults;
    hwndDialog = psr->hwndDialog;
    memcpy(szArcType, psr->szArcType, sizeof(szArcType));
    szArcType[sizeof(szArcType) - 1] = 0;
    UpperAscii(szArcType);
    szMemberPattern[0] = 0;
    MakeKindWalkPattern(szArcType, szWalkPattern, sizeof(szWalkPattern));
    DosSemClear(&semWorkerStarted);

    /* Without its own queue the worker could not show a message box for a
     * refused line, so it does not search; it still reports below. */
    if (hmqWorker != NULLHANDLE) {
        for (iDrive = 0; iDrive < CDRIVESMAX && achDrives[iDrive] != 0; iDrive++) {
            if (fContinueSearch == 0)
                break;
            if (szArcType[0] == 0) {
                snprintf(szSpec, sizeof(szSpec), "%c:\\%s", achDrives[iDrive], szPattern);
            } else {
                MakeMemberPattern(szPattern, szMemberPattern);
                snprintf(szSpec, sizeof(szSpec), "%c:\\%s", achDrives[iDrive], szWalkPattern);
            }
            if (WalkDrive(szSpec, hwndResults, szMemberPattern) == 0 || fContinueSearch == 0)
                break;
        }
    }

    WinSendMsg(hwndDialog, WM_SEARCHDONE, MPVOID, MPVOID);
    if (hmqWorker != NULLHANDLE)
        WinDestroyMsgQueue(hmqWorker);
    if (habWorker != NULLHANDLE)
        WinTerminate(habWorker);
}

/* Inserts one item [-X-] for each existing drive, in drive order, at the
 * end of a drives list. */
VOID InsertDriveItems(HWND hwndDrives) {
    USHORT usDisk;
    ULONG ulDrives;
    CHAR szItem[6];
    CHAR chDrive;

    usDisk = 0;
    ulDrives = 0;
    DosQCurDisk(&usDisk, &ulDrives);
    for (chDrive = 'A'; chDrive <= 'Z'; chDrive++) {
        if (ulDrives & 1) {
            szItem[0] = '[';
            szItem[1] = '-';
            szItem[2] = chDrive;
            szItem[3] = '-';
            szItem[4] = ']';
            szItem[5] = 0;
            WinSendMsg(hwndDrives, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(szItem));
        }
        ulDrives >>= 1;
    }
}
