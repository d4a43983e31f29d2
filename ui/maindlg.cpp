/* The main dialog: its set-up and its dialog procedure. */
#include "platform.h"
#include "listers.h"
#include "search.h"
#include "ui.h"

#include <cstdio>
#include <cstring>

HAB hab = NULLHANDLE;
SHORT fSearching = 0;
SHORT cchMaxResult = 0;

/* The tip of a drive item: its letter, the host folder it stands for and
 * the type of its file system ("C: / (ext4)"). */
BOOL QueryDriveItemTip(HWND hwndDlg, PITEMTIP pit) {
    CHAR szItem[6];
    CHAR szRoot[CCHMAXHOSTPATH];
    CHAR szType[64];

    memset(szItem, 0, sizeof(szItem));
    WinSendDlgItemMsg(hwndDlg, IDL_DRIVES, LM_QUERYITEMTEXT, MPFROMITEMCCH(pit->iItem, sizeof(szItem)),
                      MPFROMP(szItem));
    if (szItem[0] != '[' ||
        PlatformQueryDriveHost(szItem[2], szRoot, sizeof(szRoot), szType, sizeof(szType)) != NO_ERROR)
        return FALSE;
    if (szType[0] != 0)
        snprintf(pit->szTip, sizeof(pit->szTip), "%c: %.440s (%.60s)", szItem[2], szRoot, szType);
    else
        snprintf(pit->szTip, sizeof(pit->szTip), "%c: %.440s", szItem[2], szRoot);
    return TRUE;
}

/* Fills the controls of the main dialog and centres it on the screen. */
VOID InitMainDialog(HWND hwndDlg) {
    HWND hwndSysMenu;
    HWND hwndPullDown;
    HWND hwndDrives;
    MENUITEM mi;
    SHORT idTop;
    CHAR szItem[6];
    LONG cItems;
    LONG iItem;
    ULONG iKind;

    /* System menu: a separator and the About item at the end of its pull-down. */
    hwndSysMenu = WinWindowFromID(hwndDlg, FID_SYSMENU);
    if (hwndSysMenu != NULLHANDLE) {
        idTop = SHORT1FROMMR(WinSendMsg(hwndSysMenu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(0), MPVOID));
        memset(&mi, 0, sizeof(mi));
        WinSendMsg(hwndSysMenu, MM_QUERYITEM, MPFROM2SHORT(idTop, FALSE), MPFROMP(&mi));
        hwndPullDown = mi.hwndSubMenu;
        if (hwndPullDown != NULLHANDLE) {
            memset(&mi, 0, sizeof(mi));
            mi.iPosition = MIT_END;
            mi.afStyle = MIS_SEPARATOR;
            WinSendMsg(hwndPullDown, MM_INSERTITEM, MPFROMP(&mi), MPVOID);
            memset(&mi, 0, sizeof(mi));
            mi.iPosition = MIT_END;
            mi.afStyle = MIS_TEXT;
            mi.id = IDM_ABOUT;
            WinSendMsg(hwndPullDown, MM_INSERTITEM, MPFROMP(&mi), MPFROMP("A~bout..."));
        }
    }

    CenterWindow(hwndDlg, HWND_DESKTOP);
    WinSetDlgItemText(hwndDlg, IDE_PATTERN, "*.*");

    hwndDrives = WinWindowFromID(hwndDlg, IDL_DRIVES);
    InsertDriveItems(hwndDrives);
    /* Every drive from C: on starts selected. */
    cItems = LONGFROMMR(WinSendMsg(hwndDrives, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    for (iItem = 0; iItem < cItems; iItem++) {
        memset(szItem, 0, sizeof(szItem));
        WinSendMsg(hwndDrives, LM_QUERYITEMTEXT, MPFROMITEMCCH(iItem, sizeof(szItem)), MPFROMP(szItem));
        if (szItem[2] >= 'C')
            WinSendMsg(hwndDrives, LM_SELECTITEM, MPFROMLONG(iItem), MPFROMSHORT(TRUE));
    }

    for (iKind = 0; iKind < cArchiveKinds; iKind++)
        WinSendDlgItemMsg(hwndDlg, IDL_ARCTYPES, LM_INSERTITEM, MPFROMLONG(LIT_END),
                          MPFROMP(aArchiveKinds[iKind].pszName));
    WinSendDlgItemMsg(hwndDlg, IDL_ARCTYPES, LM_SELECTITEM, MPFROMLONG(0), MPFROMSHORT(TRUE));

    WinSetDlgItemText(hwndDlg, IDT_STATUS, "Press Search to start");

    /* What a screen reader calls the field and the lists. */
    PlatformSetControlName(WinWindowFromID(hwndDlg, IDE_PATTERN), "Pattern");
    PlatformSetControlName(hwndDrives, "Drives");
    PlatformSetControlName(WinWindowFromID(hwndDlg, IDL_RESULTS), "Results");
    PlatformSetControlName(WinWindowFromID(hwndDlg, IDL_ARCTYPES), "Archive kinds");
}

/* Returns the dialog to Idle once no worker is left: status, the no-files
 * notice when nothing was found, and the Search button. */
static VOID EndSearch(HWND hwnd) {
    WinSetDlgItemText(hwnd, IDT_STATUS, "Press Search to start");
    if (LONGFROMMR(WinSendDlgItemMsg(hwnd, IDL_RESULTS, LM_QUERYITEMCOUNT, MPVOID, MPVOID)) == 0)
        WinMessageBox(HWND_DESKTOP, hwnd, "No files found matching criteria!", "Plovik", 0,
                      MB_OK | MB_ICONHAND);
    WinSetDlgItemText(hwnd, IDB_SEARCH, "~Search");
    fSearching = 0;
}

/* Starts a search from the dialog's controls. */
static VOID BeginSearch(HWND hwnd) {
    fSearching = 1;
    WinSetDlgItemText(hwnd, IDB_SEARCH, "~Stop");
    StartSearch(hwnd);
    /* No worker started ("Only" without an archive kind, or no thread to be
     * had): no report will ever come, so the search ends here. */
    if (cWorkers == 0 && fSearching)
        EndSearch(hwnd);
}

/* Quit: stops the search and the waits for openers, and closes the dialog
 * once every worker has reported and every opener thread has ended. */
static VOID QuitDialog(HWND hwnd) {
    fContinueSearch = 0;
    if (StopResultOpeners() != 0 || cWorkers != 0)
        WinPostMsg(hwnd, WM_COMMAND, MPFROM2SHORT(IDB_QUIT, 0), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    else {
        DosSetFindKeep(FALSE);
        WinDismissDlg(hwnd, TRUE);
    }
}

/* WM_COMMAND of the main dialog: its buttons, Escape, the About item and
 * the result line menu. */
static MRESULT MainDlgCommand(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    switch (USHORT1FROMMP(mp1)) {
    case DID_OK:
    case IDB_SEARCH:
        if (fSearching == 0)
            BeginSearch(hwnd);
        else
            fContinueSearch = 0;
        return MRFROMSHORT(0);
    case DID_CANCEL:
        /* Escape stops a search and never closes the dialog. */
        fContinueSearch = 0;
        return MRFROMSHORT(0);
    case IDM_ABOUT:
        WinDlgBox(HWND_DESKTOP, hwnd, AboutDlgProc, NULLHANDLE, IDD_ABOUT, NULL);
        return MRFROMSHORT(0);
    case IDB_QUIT:
        QuitDialog(hwnd);
        return MRFROMSHORT(0);
    case IDM_OPEN:
    case IDM_OPENFOLDER:
    case IDM_COPY:
    case IDM_COPYPATH:
    case IDM_COPYALL:
        LineMenuCommand(hwnd, USHORT1FROMMP(mp1));
        return MRFROMSHORT(0);
    default:
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

/* WM_CONTROL of the main dialog: the pattern field, the archives check box
 * and Enter or a double click in the results. */
static MRESULT MainDlgControl(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    switch (USHORT1FROMMP(mp1)) {
    case IDE_PATTERN:
        if ((USHORT)SHORT2FROMMP(mp1) != EN_CHANGE)
            return WinDefDlgProc(hwnd, msg, mp1, mp2);
        WinEnableWindow(WinWindowFromID(hwnd, IDB_SEARCH),
                        (BOOL)WinQueryWindowTextLength(WinWindowFromID(hwnd, IDE_PATTERN)));
        return MRFROMSHORT(0);
    case IDC_ARCHIVES:
        /* As a click on "Also" would: "Only" is cleared, so that the
         * buttons show the choice the search runs with. */
        WinSendDlgItemMsg(hwnd, IDR_ALSO, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
        WinSendDlgItemMsg(hwnd, IDR_ONLY, BM_SETCHECK, MPFROMSHORT(0), MPVOID);
        return MRFROMSHORT(0);
    case IDL_RESULTS:
        if ((USHORT)SHORT2FROMMP(mp1) != LN_ENTER)
            return WinDefDlgProc(hwnd, msg, mp1, mp2);
        /* Used here: Enter in the list does not press Search. */
        EnterResultLine(hwnd);
        return MRFROMSHORT(TRUE);
    default:
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

/* The dialog procedure of the main dialog. */
MRESULT MainDlgProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    PSWP pswp;

    switch (msg) {
    case WM_INITDLG:
        InitMainDialog(hwnd);
        /* What one search read answers the next, as far as it is unchanged. */
        DosSetFindKeep(TRUE);
        cchMaxResult = 0;
        fSearching = 0;
        return MRFROMSHORT(FALSE);

    case WM_COMMAND:
        return MainDlgCommand(hwnd, msg, mp1, mp2);

    case WM_CLOSE:
        /* Closing the window is Quit: the default would end the dialog while
         * workers still send to it. */
        QuitDialog(hwnd);
        return MRFROMSHORT(0);

    case WM_CONTROL:
        return MainDlgControl(hwnd, msg, mp1, mp2);

    case WM_CONTEXTMENU:
        /* Anywhere but on a result line, the default (the system menu). */
        if (ShowLineMenu(hwnd, mp1, mp2))
            return MRFROMSHORT(TRUE);
        return WinDefDlgProc(hwnd, msg, mp1, mp2);

    case WM_CHAR:
        if (ResultsKey(hwnd, mp1, mp2))
            return MRFROMSHORT(TRUE);
        return WinDefDlgProc(hwnd, msg, mp1, mp2);

    case WM_BEGINDRAG:
        if (USHORT1FROMMP(mp1) != IDL_RESULTS)
            return MRFROMSHORT(FALSE);
        DragResultLine(hwnd, LONGFROMMP(mp2));
        return MRFROMSHORT(TRUE);

    case WM_QUERYITEMTIP:
        switch (USHORT1FROMMP(mp1)) {
        case IDL_DRIVES:
            return MRFROMSHORT(QueryDriveItemTip(hwnd, (PITEMTIP)PVOIDFROMMP(mp2)));
        case IDL_RESULTS:
            return MRFROMSHORT(
                QueryResultItemTip(WinWindowFromID(hwnd, IDL_RESULTS), (PITEMTIP)PVOIDFROMMP(mp2)));
        default:
            return MRFROMSHORT(FALSE);
        }

    case WM_MEASUREITEM:
        if (USHORT1FROMMP(mp1) != IDL_RESULTS)
            return MRFROMSHORT(0);
        return MeasureResultItem(hwnd, mp1, mp2);

    case WM_DRAWITEM:
        if (USHORT1FROMMP(mp1) != IDL_RESULTS)
            return MRFROMSHORT(0);
        return DrawResultItem((POWNERITEM)PVOIDFROMMP(mp2));

    case WM_MINMAXFRAME:
        /* The results list is hidden while the dialog is minimised. */
        pswp = (PSWP)PVOIDFROMMP(mp1);
        WinShowWindow(WinWindowFromID(hwnd, IDL_RESULTS),
                      pswp == NULL || (pswp->fs & SWP_MINIMIZE) == 0 ? TRUE : FALSE);
        return MRFROMSHORT(0);

    case WM_SEARCHDONE:
        cWorkers--;
        if (cWorkers == 0)
            EndSearch(hwnd);
        return MRFROMSHORT(0);

    default:
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}
