/* What the user does with the lines of the results list: the line's menu
 * (Open, Open Containing Folder, Copy, Copy Path, Copy All), Enter and
 * double-click, Ctrl+C, dragging a line out. */
#include "platform.h"
#include "search.h"
#include "ui.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

/* The line the menu was opened for. */
static LONG iMenuLine = LIT_NONE;

/* Opener threads started and not yet ended, and whether they are to end
 * at once (the dialog quits): they wait for nothing more and report
 * nothing more. */
static std::atomic<LONG> cOpeners{0};
static std::atomic<SHORT> fOpenersQuit{0};

/* The stack of an opener thread: it only resolves a path and waits. */
#define CBOPENERSTACK (256u * 1024u)

/* What one copy takes: the selected lines as shown (with their files as a
 * URI list), the host paths of the selected lines, or every line as shown. */
#define COPY_SHOWN 0
#define COPY_PATHS 1
#define COPY_URIS 2
#define COPY_ALL 3

/* An Open or Open Containing Folder handed to an opener thread. */
typedef struct _OPENREQUEST {
    HWND hwndDlg;
    BOOL fFolder;
    ULONG ulLineInfo;
    CHAR szLine[CCHMAXITEM];
} OPENREQUEST;
typedef OPENREQUEST *POPENREQUEST;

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

/* The host file a line names (for a member line, its archive); FALSE for
 * an error line or a file the drives cannot map. With fLookUp the host's
 * names are looked up as DosFindFirst does, which a drive that does not
 * answer can hold: only opener threads do that. Otherwise the path the
 * walk wrote is mapped as it stands. */
static BOOL QueryLineHostFile(PCSZ pszLine, ULONG ulLineInfo, BOOL fLookUp, PSZ pszHost) {
    CHAR szFile[CCHMAXRESULT];

    pszHost[0] = 0;
    if (!QueryLineFile(pszLine, ulLineInfo, szFile))
        return FALSE;
    if (fLookUp)
        return PlatformQueryHostPath(szFile, pszHost, CCHMAXHOSTPATH) == NO_ERROR;
    return PlatformMapHostPath(szFile, pszHost, CCHMAXHOSTPATH) == NO_ERROR;
}

/* Opens or shows the file of one line, on a thread of its own, and waits
 * for the opener there: a file system that does not answer, or an opener
 * that takes long, never holds the dialog. A failure is reported by a
 * message box from this thread. */
static void OpenerThread(void *pv) {
    POPENREQUEST preq;
    HAB habOpener;
    HMQ hmqOpener;
    CHAR szHost[CCHMAXHOSTPATH];
    CHAR szShown[CCHMAXHOSTPATH];
    CHAR szReason[512];
    CHAR szReasonShown[512];
    CHAR szText[CCHMAXHOSTPATH + 600];
    USHORT usRc;

    preq = (POPENREQUEST)pv;
    habOpener = WinInitialize(0);
    hmqOpener = habOpener != NULLHANDLE ? WinCreateMsgQueue(habOpener, 0) : NULLHANDLE;
    szReason[0] = 0;
    usRc = ERROR_FILE_NOT_FOUND;
    if (!QueryLineHostFile(preq->szLine, preq->ulLineInfo, TRUE, szHost)) {
        strcpy(szHost, preq->szLine);
        strcpy(szReason, "the drives cannot say where it lies");
    } else
        usRc = PlatformOpenHostPathWait(szHost, preq->fFolder, szReason, sizeof(szReason));
    if (usRc != NO_ERROR && usRc != ERROR_INTERRUPT && fOpenersQuit == 0) {
        /* The opener's own words may quote the name too. */
        NameForBox(szHost, szShown, sizeof(szShown));
        NameForBox(szReason, szReasonShown, sizeof(szReasonShown));
        snprintf(szText, sizeof(szText),
                 preq->fFolder ? "Cannot show %s in its folder:\n%s" : "Cannot open %s:\n%s", szShown,
                 szReasonShown);
        if (hmqOpener != NULLHANDLE)
            WinMessageBox(HWND_DESKTOP, preq->hwndDlg, szText, "Plovik", 0, MB_OK | MB_ERROR | MB_MOVEABLE);
        else
            WinAlarm(HWND_DESKTOP, WA_ERROR);
    }
    if (hmqOpener != NULLHANDLE)
        WinDestroyMsgQueue(hmqOpener);
    if (habOpener != NULLHANDLE)
        WinTerminate(habOpener);
    free(preq);
    cOpeners--;
}

/* Opens the file of line iLine with the desktop's application for it, or
 * with fFolder shows it in its folder, from an opener thread; the alarm
 * sounds when no thread can be had. */
VOID OpenResultLine(HWND hwndDlg, LONG iLine, BOOL fFolder) {
    POPENREQUEST preq;
    HWND hwndResults;

    preq = (POPENREQUEST)malloc(sizeof(OPENREQUEST));
    if (preq == NULL) {
        WinAlarm(HWND_DESKTOP, WA_ERROR);
        return;
    }
    hwndResults = WinWindowFromID(hwndDlg, IDL_RESULTS);
    preq->ulLineInfo = QueryResultLineInfo(hwndResults, iLine);
    /* An error line names no file to open. */
    if (!QueryResultLine(hwndResults, iLine, preq->szLine) || LINEKIND(preq->ulLineInfo) == LK_ERROR) {
        free(preq);
        return;
    }
    preq->hwndDlg = hwndDlg;
    preq->fFolder = fFolder;
    fOpenersQuit = 0;
    cOpeners++;
    if (_beginthread(OpenerThread, NULL, CBOPENERSTACK, preq) == -1) {
        cOpeners--;
        free(preq);
        WinAlarm(HWND_DESKTOP, WA_ERROR);
    }
}

/* Has every opener thread give up waiting; the number of them still
 * running (those showing a failure wait for its box to be answered). */
LONG StopResultOpeners(VOID) {
    fOpenersQuit = 1;
    PlatformStopOpenerWaits();
    return cOpeners;
}

/* Writes into pchOut (cbOut bytes) what a copy takes of one line: the line
 * as shown, its host path, or its host file as a URI line; the bytes
 * written, 0 for nothing. */
static ULONG LinePiece(HAB habDlg, PCSZ pszLine, ULONG ulLineInfo, SHORT fsWhat, PCH pchOut, ULONG cbOut) {
    CHAR szHost[CCHMAXHOSTPATH];
    ULONG cb;

    if (fsWhat == COPY_SHOWN || fsWhat == COPY_ALL)
        return ResultLineToUtf8(habDlg, pszLine, ulLineInfo, pchOut, cbOut);
    if (!QueryLineHostFile(pszLine, ulLineInfo, FALSE, szHost))
        return 0;
    if (fsWhat == COPY_PATHS) {
        cb = (ULONG)strlen(szHost);
        if (cb >= cbOut)
            return 0;
        memcpy(pchOut, szHost, cb + 1);
        return cb;
    }
    if (cbOut < 3 || PlatformHostPathToUri(szHost, pchOut, cbOut - 2) != NO_ERROR)
        return 0;
    cb = (ULONG)strlen(pchOut);
    pchOut[cb++] = '\r';
    pchOut[cb++] = '\n';
    pchOut[cb] = 0;
    return cb;
}

/* The next line a copy takes after iLine (LIT_FIRST: the first), or LIT_NONE. */
static LONG NextCopyLine(HWND hwndResults, SHORT fsWhat, LONG iLine) {
    if (fsWhat != COPY_ALL)
        return LONGFROMMR(WinSendMsg(hwndResults, LM_QUERYSELECTION, MPFROMLONG(iLine), MPVOID));
    iLine = iLine == LIT_FIRST ? 0 : iLine + 1;
    return iLine < LONGFROMMR(WinSendMsg(hwndResults, LM_QUERYITEMCOUNT, MPVOID, MPVOID)) ? iLine : LIT_NONE;
}

/* Gathers what a copy takes of its lines into one text from malloc (the
 * texts one a line; URI lines as they end); NULL when it takes nothing or
 * no memory can be had (then the alarm sounds). */
static PCH GatherLines(HWND hwndDlg, SHORT fsWhat) {
    HWND hwndResults;
    HAB habDlg;
    CHAR szLine[CCHMAXITEM];
    static CHAR achPiece[CCHMAXHOSTURI + CCHMAXLINEUTF8];
    PCH pchText;
    ULONG cbText;
    ULONG ibText;
    ULONG cbPiece;
    LONG iLine;
    SHORT fPass;
    BOOL fSeparate;

    hwndResults = WinWindowFromID(hwndDlg, IDL_RESULTS);
    habDlg = WinQueryAnchorBlock(hwndDlg);
    fSeparate = fsWhat != COPY_URIS;
    /* The first pass measures, the second fills. */
    pchText = NULL;
    cbText = 1;
    ibText = 0;
    for (fPass = 0; fPass < 2; fPass++) {
        ibText = 0;
        for (iLine = NextCopyLine(hwndResults, fsWhat, LIT_FIRST); iLine >= 0;
             iLine = NextCopyLine(hwndResults, fsWhat, iLine)) {
            if (!QueryResultLine(hwndResults, iLine, szLine))
                continue;
            cbPiece = LinePiece(habDlg, szLine, QueryResultLineInfo(hwndResults, iLine), fsWhat, achPiece,
                                sizeof(achPiece));
            if (cbPiece == 0 && fsWhat != COPY_SHOWN && fsWhat != COPY_ALL)
                continue;
            if (fPass == 0) {
                cbText += cbPiece + 1;
                continue;
            }
            if (ibText > 0 && fSeparate) {
                if (ibText + 1 >= cbText)
                    break;
                pchText[ibText++] = '\n';
            }
            if (ibText + cbPiece >= cbText)
                break;
            memcpy(pchText + ibText, achPiece, cbPiece);
            ibText += cbPiece;
        }
        if (fPass == 0) {
            if (cbText == 1)
                return NULL; /* no line: the clipboard stays as it is */
            pchText = (PCH)malloc(cbText);
            if (pchText == NULL) {
                WinAlarm(HWND_DESKTOP, WA_ERROR);
                return NULL;
            }
        }
    }
    pchText[ibText] = 0;
    return pchText;
}

/* Copies to the clipboard: COPY_SHOWN the selected lines as shown, one a
 * line, as UTF-8 text, with the files they name as a URI list; COPY_PATHS
 * their host paths as text; COPY_ALL every line as shown. */
static VOID CopyLines(HWND hwndDlg, SHORT fsWhat) {
    HAB habDlg;
    PCH pchText;
    PCH pchUris;

    pchText = GatherLines(hwndDlg, fsWhat);
    if (pchText == NULL)
        return;
    pchUris = fsWhat == COPY_SHOWN ? GatherLines(hwndDlg, COPY_URIS) : NULL;
    habDlg = WinQueryAnchorBlock(hwndDlg);
    if (WinOpenClipbrd(habDlg)) {
        WinEmptyClipbrd(habDlg);
        WinSetClipbrdData(habDlg, pchText, CF_TEXT, CFI_POINTER);
        if (pchUris != NULL)
            WinSetClipbrdData(habDlg, pchUris, CF_URILIST, CFI_POINTER);
        WinCloseClipbrd(habDlg);
    }
    free(pchUris);
    free(pchText);
}

/* Copies every selected line, as shown, one a line, to the clipboard as
 * UTF-8 text, and the files they name as a URI list. */
VOID CopyResultLines(HWND hwndDlg) {
    CopyLines(hwndDlg, COPY_SHOWN);
}

/* Answers WM_BEGINDRAG from the results list: the line is dragged out as
 * its host file (a URI list) and its host path as text. */
VOID DragResultLine(HWND hwndDlg, LONG iLine) {
    HWND hwndResults;
    CHAR szLine[CCHMAXITEM];
    CHAR szHost[CCHMAXHOSTPATH];
    static CHAR szUri[CCHMAXHOSTURI + 2];
    ULONG cb;

    hwndResults = WinWindowFromID(hwndDlg, IDL_RESULTS);
    if (!QueryResultLine(hwndResults, iLine, szLine) ||
        !QueryLineHostFile(szLine, QueryResultLineInfo(hwndResults, iLine), FALSE, szHost) ||
        PlatformHostPathToUri(szHost, szUri, sizeof(szUri) - 2) != NO_ERROR)
        return;
    cb = (ULONG)strlen(szUri);
    szUri[cb++] = '\r';
    szUri[cb++] = '\n';
    szUri[cb] = 0;
    PlatformDragOut(hwndResults, szHost, szUri);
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

/* Builds the menu of a line anew: for an error line, which names no file,
 * only Copy and Copy All. */
static HWND BuildLineMenu(HWND hwndDlg, BOOL fCopyOnly) {
    static const struct {
        USHORT id;
        PCSZ pszText;
        BOOL fFile; /* the item acts on the line's file */
    } aItems[] = {{IDM_OPEN, "~Open", TRUE},
                  {IDM_OPENFOLDER, "Open Containing ~Folder", TRUE},
                  {IDM_COPY, "~Copy", FALSE},
                  {IDM_COPYPATH, "Copy ~Path", TRUE},
                  {IDM_COPYALL, "Copy ~All", FALSE}};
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
        if (fCopyOnly && aItems[i].fFile)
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
    switch (idCommand) {
    case IDM_COPY:
        CopyLines(hwndDlg, COPY_SHOWN);
        break;
    case IDM_COPYPATH:
        CopyLines(hwndDlg, COPY_PATHS);
        break;
    case IDM_COPYALL:
        CopyLines(hwndDlg, COPY_ALL);
        break;
    default:
        OpenResultLine(hwndDlg, iMenuLine, idCommand == IDM_OPENFOLDER);
        break;
    }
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
