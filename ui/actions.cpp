/* What the user does with the lines of the results list: the line's menu
 * (Open, Open Containing Folder, Copy), Enter and double-click, Ctrl+C. */
#include "platform.h"
#include "search.h"
#include "ui.h"

#include <cstdlib>
#include <cstring>

/* The line the menu was opened for. */
static LONG iMenuLine = LIT_NONE;

/* Reads item iLine of the results list, its line and any declared member
 * text after it, into szLine (CCHMAXITEM characters); FALSE when there is
 * no such line or it is longer. */
static BOOL QueryResultLine(HWND hwndResults, LONG iLine, PSZ pszLine) {
    LONG cch;

    pszLine[0] = 0;
    if (iLine < 0)
        return FALSE;
    cch = LONGFROMMR(WinSendMsg(hwndResults, LM_QUERYITEMTEXTLENGTH, MPFROMLONG(iLine), MPVOID));
    if (cch <= 0 || cch >= CCHMAXITEM)
        return FALSE;
    WinSendMsg(hwndResults, LM_QUERYITEMTEXT, MPFROMITEMCCH(iLine, CCHMAXITEM), MPFROMP(pszLine));
    return TRUE;
}

/* The drive path of the file a line names, by what its producer said it
 * is: a plain line's whole text, a member line's archive; FALSE for an
 * error line. Nothing is looked up: a name may hold "-->" too. */
static BOOL QueryLineFile(PCSZ pszLine, ULONG ulLineInfo, PSZ pszFile) {
    USHORT usKind;
    size_t cch;

    usKind = LINEKIND(ulLineInfo);
    if (usKind == LK_ERROR)
        return FALSE;
    cch = strlen(pszLine);
    if (ISMEMBERKIND(usKind) && LINEARCHIVELEN(ulLineInfo) < cch)
        cch = LINEARCHIVELEN(ulLineInfo);
    if (cch == 0 || cch >= CCHMAXRESULT)
        return FALSE;
    memcpy(pszFile, pszLine, cch);
    pszFile[cch] = 0;
    return TRUE;
}

/* Opens the file of line iLine with the desktop's application for it, or
 * with fFolder shows it in its folder; the alarm sounds when that fails. */
VOID OpenResultLine(HWND hwndDlg, LONG iLine, BOOL fFolder) {
    CHAR szLine[CCHMAXITEM];
    CHAR szFile[CCHMAXRESULT];
    CHAR szHost[CCHMAXHOSTPATH];
    HWND hwndResults;
    USHORT usRc;

    hwndResults = WinWindowFromID(hwndDlg, IDL_RESULTS);
    if (!QueryResultLine(hwndResults, iLine, szLine))
        return;
    /* An error line names no file to open. */
    if (!QueryLineFile(szLine, QueryResultLineInfo(hwndResults, iLine), szFile))
        return;
    usRc = PlatformQueryHostPath(szFile, szHost, sizeof(szHost));
    if (usRc == NO_ERROR)
        usRc = fFolder ? PlatformShowHostPath(szHost) : PlatformOpenHostPath(szHost);
    if (usRc != NO_ERROR)
        WinAlarm(HWND_DESKTOP, WA_ERROR);
}

/* Copies every selected line, as shown, one a line, to the clipboard as
 * UTF-8 text. */
VOID CopyResultLines(HWND hwndDlg) {
    HWND hwndResults;
    HAB habDlg;
    CHAR szLine[CCHMAXITEM];
    CHAR achShown[CCHMAXLINEUTF8];
    PCH pchText;
    ULONG cbText;
    ULONG ibText;
    ULONG cbShown;
    LONG iLine;
    SHORT fPass;

    hwndResults = WinWindowFromID(hwndDlg, IDL_RESULTS);
    habDlg = WinQueryAnchorBlock(hwndDlg);
    /* The first pass measures, the second fills. */
    pchText = NULL;
    cbText = 1;
    for (fPass = 0; fPass < 2; fPass++) {
        ibText = 0;
        for (iLine = LONGFROMMR(WinSendMsg(hwndResults, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
             iLine >= 0;
             iLine = LONGFROMMR(WinSendMsg(hwndResults, LM_QUERYSELECTION, MPFROMLONG(iLine), MPVOID))) {
            if (!QueryResultLine(hwndResults, iLine, szLine))
                continue;
            cbShown = ResultLineToUtf8(habDlg, szLine, QueryResultLineInfo(hwndResults, iLine), achShown,
                                       sizeof(achShown));
            if (fPass == 0) {
                cbText += cbShown + 1;
                continue;
            }
            if (ibText > 0) {
                if (ibText + 1 >= cbText)
                    break;
                pchText[ibText++] = '\n';
            }
            if (ibText + cbShown >= cbText)
                break;
            memcpy(pchText + ibText, achShown, cbShown);
            ibText += cbShown;
        }
        if (fPass == 0) {
            if (cbText == 1)
                return; /* nothing selected: the clipboard stays as it is */
            pchText = (PCH)malloc(cbText);
            if (pchText == NULL) {
                WinAlarm(HWND_DESKTOP, WA_ERROR);
                return;
            }
        }
    }
    pchText[ibText] = 0;
    if (WinOpenClipbrd(habDlg)) {
        WinEmptyClipbrd(habDlg);
        WinSetClipbrdData(habDlg, pchText, CF_TEXT, CFI_POINTER);
        WinCloseClipbrd(habDlg);
    }
    free(pchText);
}

/* The line under a point of the results list, or LIT_NONE. */
static LONG LineAtPoint(HWND hwndDlg, HWND hwndResults, PPOINTL pptl) {
    RECTL rcl;
    LONG cyItem;
    LONG iTop;
    LONG iLine;

    cyItem = ResultItemHeight(hwndDlg);
    iTop = LONGFROMMR(WinSendMsg(hwndResults, LM_QUERYTOPINDEX, MPVOID, MPVOID));
    WinQueryWindowRect(hwndResults, &rcl);
    if (cyItem <= 0 || iTop < 0 || pptl->y < rcl.yBottom || pptl->y >= rcl.yTop)
        return LIT_NONE;
    iLine = iTop + (rcl.yTop - 1 - pptl->y) / cyItem;
    if (iLine >= LONGFROMMR(WinSendMsg(hwndResults, LM_QUERYITEMCOUNT, MPVOID, MPVOID)))
        return LIT_NONE;
    return iLine;
}

/* Where the menu of a line opened from the keyboard stands: below the
 * line when it is in sight, else at the list's top edge. */
static VOID LineMenuPoint(HWND hwndDlg, HWND hwndResults, LONG iLine, PPOINTL pptl) {
    RECTL rcl;
    LONG cyItem;
    LONG iRow;

    cyItem = ResultItemHeight(hwndDlg);
    WinQueryWindowRect(hwndResults, &rcl);
    iRow = iLine - LONGFROMMR(WinSendMsg(hwndResults, LM_QUERYTOPINDEX, MPVOID, MPVOID));
    pptl->x = cyItem;
    pptl->y = rcl.yTop - 1;
    if (iRow >= 0 && (iRow + 1) * cyItem < rcl.yTop)
        pptl->y = rcl.yTop - 1 - (iRow + 1) * cyItem;
}

/* Builds the menu of a line anew: Copy alone for an error line. */
static HWND BuildLineMenu(HWND hwndDlg, BOOL fCopyOnly) {
    static const struct {
        USHORT id;
        PCSZ pszText;
    } aItems[] = {{IDM_OPEN, "~Open"}, {IDM_OPENFOLDER, "Open Containing ~Folder"}, {IDM_COPY, "~Copy"}};
    HWND hwndMenu;
    MENUITEM mi;
    USHORT i;

    hwndMenu = WinWindowFromID(hwndDlg, IDM_LINEMENU);
    if (hwndMenu != NULLHANDLE)
        WinDestroyWindow(hwndMenu);
    hwndMenu =
        WinCreateWindow(hwndDlg, WC_MENU, "", 0, 0, 0, 0, 0, hwndDlg, NULLHANDLE, IDM_LINEMENU, NULL, NULL);
    if (hwndMenu == NULLHANDLE)
        return NULLHANDLE;
    for (i = 0; i < sizeof(aItems) / sizeof(aItems[0]); i++) {
        if (fCopyOnly && aItems[i].id != IDM_COPY)
            continue;
        memset(&mi, 0, sizeof(mi));
        mi.iPosition = MIT_END;
        mi.afStyle = MIS_TEXT;
        mi.id = aItems[i].id;
        WinSendMsg(hwndMenu, MM_INSERTITEM, MPFROMP(&mi), MPFROMP(aItems[i].pszText));
    }
    return hwndMenu;
}

/* Answers WM_CONTEXTMENU for the results list: button 2 on a line selects
 * it, and the line's menu opens there; Shift+F10 and the menu key open it
 * for the cursored line. FALSE when it was not for a line of the list. */
BOOL ShowLineMenu(HWND hwndDlg, MPARAM mp1, MPARAM mp2) {
    HWND hwndResults;
    HWND hwndMenu;
    POINTL ptl;
    LONG iLine;
    BOOL fKeyboard;
    CHAR szLine[CCHMAXITEM];

    hwndResults = WinWindowFromID(hwndDlg, IDL_RESULTS);
    fKeyboard = SHORT1FROMMP(mp2) != 0;
    if (fKeyboard) {
        if (WinQueryFocus(HWND_DESKTOP, FALSE) != hwndResults)
            return FALSE;
        iLine = LONGFROMMR(WinSendMsg(hwndResults, LM_QUERYSELECTION, MPFROMLONG(LIT_CURSOR), MPVOID));
        if (iLine < 0)
            return FALSE;
        LineMenuPoint(hwndDlg, hwndResults, iLine, &ptl);
    } else {
        ptl.x = SHORT1FROMMP(mp1);
        ptl.y = SHORT2FROMMP(mp1);
        if (WinWindowFromPoint(hwndDlg, &ptl, FALSE, FALSE) != hwndResults)
            return FALSE;
        WinMapWindowPoints(hwndDlg, hwndResults, &ptl, 1);
        iLine = LineAtPoint(hwndDlg, hwndResults, &ptl);
        if (iLine < 0)
            return FALSE;
        /* The next selected line after the one before it is this one when it is selected. */
        if (LONGFROMMR(WinSendMsg(hwndResults, LM_QUERYSELECTION, MPFROMLONG(iLine - 1), MPVOID)) != iLine)
            WinSendMsg(hwndResults, LM_SELECTITEM, MPFROMLONG(iLine), MPFROMSHORT(TRUE));
    }
    if (!QueryResultLine(hwndResults, iLine, szLine))
        return FALSE;
    hwndMenu = BuildLineMenu(hwndDlg, LINEKIND(QueryResultLineInfo(hwndResults, iLine)) == LK_ERROR);
    if (hwndMenu == NULLHANDLE)
        return FALSE;
    iMenuLine = iLine;
    WinPopupMenu(hwndResults, hwndDlg, hwndMenu, ptl.x, ptl.y, 0,
                 PU_HCONSTRAIN | PU_VCONSTRAIN | (fKeyboard ? PU_KEYBOARD : 0));
    return TRUE;
}

/* Carries out a command of the line's menu. */
VOID LineMenuCommand(HWND hwndDlg, USHORT idCommand) {
    if (idCommand == IDM_COPY)
        CopyResultLines(hwndDlg);
    else
        OpenResultLine(hwndDlg, iMenuLine, idCommand == IDM_OPENFOLDER);
}

/* Answers LN_ENTER from the results list (Enter, a double-click): the cursored line is opened. */
VOID EnterResultLine(HWND hwndDlg) {
    OpenResultLine(hwndDlg,
                   LONGFROMMR(WinSendDlgItemMsg(hwndDlg, IDL_RESULTS, LM_QUERYSELECTION,
                                                MPFROMLONG(LIT_CURSOR), MPVOID)),
                   FALSE);
}

/* Answers WM_CHAR: Ctrl+C while the results list has the focus copies its
 * selected lines. FALSE for any other key. */
BOOL ResultsKey(HWND hwndDlg, MPARAM mp1, MPARAM mp2) {
    USHORT fs;
    USHORT usChar;

    fs = USHORT1FROMMP(mp1);
    usChar = USHORT1FROMMP(mp2);
    if (!(fs & KC_CHAR) || !(fs & KC_CTRL) || (fs & (KC_KEYUP | KC_ALT)) || (usChar != 'c' && usChar != 'C'))
        return FALSE;
    if (WinQueryFocus(HWND_DESKTOP, FALSE) != WinWindowFromID(hwndDlg, IDL_RESULTS))
        return FALSE;
    CopyResultLines(hwndDlg);
    return TRUE;
}
