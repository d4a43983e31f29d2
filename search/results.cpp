/* The one operation that appends result lines to the results list, and the
 * batch in which a lister's lines go to it. */
#include "platform.h"
#include "resultline.h"

#include <cstring>

/* The lines of a drive's walk on their way to the list: gathered here, in
 * order, and inserted by one send when the batch is full, when an archive
 * or the walk is done, before an error line, before each read of an
 * archive and before the directory scans may wait (a read may wait on the
 * disk), and once its first line has waited MSBATCHWAIT. One a thread,
 * open only while it walks. */
typedef struct _RESULTBATCH {
    HWND hwndResults; /* NULLHANDLE while no batch is open */
    ULONG cLines;
    size_t cchText; /* used of achText */
    ULONG msFirst;  /* when the first line waiting came */
    ULONG cOpen;    /* openings not yet closed: a walk's, and an archive's within it */
    LBOXITEM ali[CBATCHLINES];
    CHAR achText[CCHBATCHTEXT];
} RESULTBATCH;

static thread_local RESULTBATCH batchThread;

ULONG cResultBatchMost = CBATCHLINES;

/* The listing a thread keeps for the next search, between
 * BeginLineCapture and EndLineCapture. */
typedef struct _LINECAPTURE {
    HKEPT hkept;   /* NULL while the thread keeps none */
    BOOL fMatched; /* the member pattern took the member whose line comes next */
    BOOL fForgone;
} LINECAPTURE;

static thread_local LINECAPTURE captureThread;

/* Shows the box of a refused line's result and stops the search once the
 * user has closed it; other results are the new item's index. */
static VOID ReportRefusal(HWND hwndResults, LONG lResult) {
    PCSZ pszText;
    if (lResult == LIT_ERROR)
        pszText = SZ_CANNOTADDLINE;
    else if (lResult == LIT_MEMERROR)
        pszText = SZ_TOOMANYFILES;
    else
        return;
    WinMessageBox(HWND_DESKTOP, WinQueryWindow(hwndResults, QW_PARENT, FALSE), pszText, "Plovik", 0,
                  MB_OK | MB_ICONHAND);
    fContinueSearch = 0;
}

/* Sends one line to the results list at once. Not inlined: the lines of a
 * batch pass AddResultLine without its frame. */
[[gnu::noinline]] static VOID SendResultLine(HWND hwndResults, PCSZ pszLine, ULONG cchLine,
                                             ULONG ulLineInfo) {
    LBOXITEM li;
    li.pszText = pszLine;
    li.cchText = cchLine;
    li.ulHandle = ulLineInfo;
    ReportRefusal(hwndResults, LONGFROMMR(WinSendMsg(hwndResults, LM_INSERTITEMHANDLE, MPFROMLONG(LIT_END),
                                                     MPFROMP(&li))));
}

/* Appends one line of cchLine characters, with what it is (MAKELINEINFO), to
 * the results list, or to the thread's open batch for that list; a refused
 * line stops the search once the user has read why. */
VOID AddResultLine(HWND hwndResults, PCSZ pszLine, ULONG cchLine, ULONG ulLineInfo) {
    RESULTBATCH *pbatch = &batchThread;

    if (fContinueSearch == 0)
        return;
    if (captureThread.hkept) {
        BOOL fMember = ISMEMBERKIND(LINEKIND(ulLineInfo));
        PlatformKeepLine(captureThread.hkept, pszLine, cchLine, ulLineInfo, fMember);
        // What the pattern did not take was made for the next search only.
        if (fMember && !captureThread.fMatched)
            return;
    }
    // cchLine counts a declared member text after the line's terminator too.
    size_t cchItem = (size_t)cchLine + 1;
    BOOL fAlone = pbatch->hwndResults != hwndResults || cchItem > CCHBATCHTEXT || cResultBatchMost <= 1;
    // What waits goes first: a thread's lines keep their order. The clock
    // is read every 16 lines only.
    if (pbatch->cLines != 0 &&
        (fAlone || pbatch->cLines >= cResultBatchMost || cchItem > CCHBATCHTEXT - pbatch->cchText ||
         ((pbatch->cLines & 15) == 0 && WinGetCurrentTime(NULLHANDLE) - pbatch->msFirst >= MSBATCHWAIT))) {
        FlushResultLines();
        if (fContinueSearch == 0)
            return;
    }
    if (fAlone) {
        SendResultLine(hwndResults, pszLine, cchLine, ulLineInfo);
        return;
    }
    if (pbatch->cLines == 0)
        pbatch->msFirst = WinGetCurrentTime(NULLHANDLE);
    PCH pchItem = pbatch->achText + pbatch->cchText;
    std::memcpy(pchItem, pszLine, cchLine);
    pchItem[cchLine] = '\0';
    LBOXITEM *pli = &pbatch->ali[pbatch->cLines++];
    pli->pszText = pchItem;
    pli->cchText = cchLine;
    pli->ulHandle = ulLineInfo;
    pbatch->cchText += cchItem;
}

/* Inserts the lines waiting in the thread's batch with one send; a refused
 * line shows its box and stops the search, and the lines after it are not
 * inserted, as if each had been sent alone. */
VOID FlushResultLines(VOID) {
    RESULTBATCH *pbatch = &batchThread;
    if (pbatch->cLines == 0)
        return;
    LBOXITEMS items;
    items.cItems = pbatch->cLines;
    items.pitem = pbatch->ali;
    items.pfContinue = &fContinueSearch;
    items.cInserted = 0;
    pbatch->cLines = 0;
    pbatch->cchText = 0;
    ReportRefusal(pbatch->hwndResults, LONGFROMMR(WinSendMsg(pbatch->hwndResults, LM_INSERTITEMSHANDLE,
                                                             MPFROMLONG(LIT_END), MPFROMP(&items))));
}

/* Inserts the lines waiting in the thread's batch once the first of them
 * has waited MSBATCHWAIT: a walk asks at every directory, so that a line
 * found among many folders without another waits no longer. */
VOID FlushAgedResultLines(VOID) {
    RESULTBATCH *pbatch = &batchThread;
    if (pbatch->cLines != 0 && WinGetCurrentTime(NULLHANDLE) - pbatch->msFirst >= MSBATCHWAIT)
        FlushResultLines();
}

/* Opens the thread's batch for lines to hwndResults: those of a drive's
 * walk, or of one archive within it, whose batch is the walk's own. */
VOID OpenResultBatch(HWND hwndResults) {
    RESULTBATCH *pbatch = &batchThread;
    if (pbatch->cOpen != 0 && pbatch->hwndResults == hwndResults) {
        pbatch->cOpen++;
        return;
    }
    FlushResultLines();
    pbatch->hwndResults = hwndResults;
    pbatch->cLines = 0;
    pbatch->cchText = 0;
    pbatch->cOpen = 1;
}

/* Inserts what waits in the thread's batch, and closes it with its
 * outermost opening: later lines go to the list one at a time. */
VOID CloseResultBatch(VOID) {
    RESULTBATCH *pbatch = &batchThread;
    FlushResultLines();
    if (pbatch->cOpen > 1) {
        pbatch->cOpen--;
        return;
    }
    pbatch->cOpen = 0;
    pbatch->hwndResults = NULLHANDLE;
}

VOID BeginLineCapture(HKEPT hkept) {
    captureThread.hkept = hkept;
    captureThread.fMatched = FALSE;
    captureThread.fForgone = FALSE;
}

HKEPT EndLineCapture(BOOL *pfWhole) {
    HKEPT hkept = captureThread.hkept;
    *pfWhole = hkept != NULL && !captureThread.fForgone;
    captureThread.hkept = NULL;
    return hkept;
}

VOID ForgoLineCapture(VOID) {
    captureThread.fForgone = TRUE;
}

USHORT NoteMemberMatch(USHORT usMatched, PCSZ pchStored, size_t cchStored, ULONG lcp, PCSZ pchDeclared,
                       size_t cchDeclared) {
    if (!captureThread.hkept)
        return usMatched;
    captureThread.fMatched = usMatched != 0;
    PlatformKeepName(captureThread.hkept, pchStored, cchStored, lcp, pchDeclared, cchDeclared);
    return 1;
}
