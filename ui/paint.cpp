/* Measuring and drawing the items of the owner-drawn results list. */
#include "platform.h"
#include "listers.h"
#include "resultline.h"
#include "ui.h"

#include <cstdlib>
#include <cstring>

/* The longest text that one item draws: what a 16-bit count can carry. */
#define CCHMAXDRAW 0x7FFE

/* The colours of a result line, not selected, from what its producer said
 * it is: a member line's are its kind's; a selected item swaps them. */
VOID QueryLineColours(ULONG ulLineInfo, LONG *pclrFore, LONG *pclrBack) {
    const ARCKIND *pkind = ArchiveKindOfLine(LINEKIND(ulLineInfo));

    if (LINEKIND(ulLineInfo) == LK_ERROR) {
        *pclrFore = CLR_BLACK;
        *pclrBack = CLR_CYAN;
    } else if (pkind != NULL) {
        *pclrFore = pkind->clrFore;
        *pclrBack = pkind->clrBack;
    } else {
        *pclrFore = CLR_DARKBLUE;
        *pclrBack = CLR_WHITE;
    }
}

/* What line iLine of the results list is (MAKELINEINFO); 0 for no line. */
ULONG QueryResultLineInfo(HWND hwndResults, LONG iLine) {
    return (ULONG)(uintptr_t)WinSendMsg(hwndResults, LM_QUERYITEMHANDLE, MPFROMLONG(iLine), MPVOID);
}

/* The metrics of the dialog's own font (not the list's). */
static VOID QueryDialogFont(HWND hwndDlg, PFONTMETRICS pfm) {
    HPS hps;

    memset(pfm, 0, sizeof(*pfm));
    hps = WinGetPS(hwndDlg);
    if (hps != NULLHANDLE) {
        GpiQueryFontMetrics(hps, sizeof(*pfm), pfm);
        WinReleasePS(hps);
    }
}

/* The height of every item of the results list: the dialog font's line plus two pixels. */
SHORT ResultItemHeight(HWND hwndDlg) {
    FONTMETRICS fm;

    QueryDialogFont(hwndDlg, &fm);
    return (SHORT)((SHORT)fm.lMaxBaselineExt + 2);
}

/* Answers WM_MEASUREITEM for the results list: every item as high as the
 * dialog font's line plus two pixels, and as wide as the longest text so
 * far. The text's length in bytes is never below the characters it shows
 * decoded (one a byte for the PC character set and for a byte that is not
 * UTF-8, fewer for UTF-8), so the width always holds the line. */
MRESULT MeasureResultItem(HWND hwndDlg, MPARAM mp1, MPARAM mp2) {
    FONTMETRICS fm;
    LONG cch;
    SHORT cyItem;
    SHORT cxItem;

    QueryDialogFont(hwndDlg, &fm);

    cch = LONGFROMMR(
        WinSendMsg(WinWindowFromID(hwndDlg, USHORT1FROMMP(mp1)), LM_QUERYITEMTEXTLENGTH, mp2, MPVOID));
    if (cch > 0x7FFF)
        cch = 0x7FFF;
    if (cch > cchMaxResult)
        cchMaxResult = (SHORT)cch;

    cxItem = (SHORT)(USHORT)((ULONG)(((SHORT)fm.lAveCharWidth + 2) * (LONG)cchMaxResult) & 0xFFFF);
    cyItem = (SHORT)((SHORT)fm.lMaxBaselineExt + 2);
    return MRFROM2SHORT(cyItem, cxItem);
}

/* Answers WM_QUERYITEMTIP for the results list: a member line whose names
 * are read in another character set than CP437 says so. */
BOOL QueryResultItemTip(HWND hwndResults, PITEMTIP pit) {
    ULONG ulInfo;

    if (pit == NULL)
        return FALSE;
    ulInfo = QueryResultLineInfo(hwndResults, pit->iItem);
    if (!ISMEMBERKIND(LINEKIND(ulInfo)))
        return FALSE;
    switch (LINECODEPAGE(ulInfo)) {
    case LCP_CP866:
        strcpy(pit->szTip, "names read as CP866");
        return TRUE;
    case LCP_CP932:
        strcpy(pit->szTip, "names read as CP932");
        return TRUE;
    }
    return FALSE;
}

/* Answers WM_DRAWITEM for the results list: paints the item's text, decoded
 * as the user reads it, in the colours of its line kind, swapped when it is
 * selected. */
MRESULT DrawResultItem(POWNERITEM poi) {
    LONG cch;
    PCH pchText;
    PCH pchShown;
    ULONG cbShown;
    ULONG ulInfo;
    LONG clrFore;
    LONG clrBack;

    if (poi == NULL)
        return MRFROMSHORT(TRUE);
    cch = LONGFROMMR(WinSendMsg(poi->hwnd, LM_QUERYITEMTEXTLENGTH, MPFROMLONG(poi->idItem), MPVOID));
    /* An empty item, or an index the list does not know: nothing to draw. */
    if (cch <= 0)
        return MRFROMSHORT(TRUE);
    if (cch > CCHMAXDRAW)
        cch = CCHMAXDRAW;

    /* The text, and after it room for it decoded: up to three bytes a byte. */
    cbShown = (ULONG)cch * 3 + 1;
    if (cbShown > CCHMAXDRAW + 1)
        cbShown = CCHMAXDRAW + 1;
    pchText = (PCH)malloc((size_t)cch + 1 + cbShown);
    if (pchText == NULL) {
        poi->fsState = 0;
        poi->fsStateOld = 0;
        return MRFROMSHORT(TRUE);
    }
    /* Only the characters the list delivered are used. */
    cch = LONGFROMMR(
        WinSendMsg(poi->hwnd, LM_QUERYITEMTEXT, MPFROMITEMCCH(poi->idItem, cch + 1), MPFROMP(pchText)));
    if (cch < 0)
        cch = 0;
    if (cch > CCHMAXDRAW)
        cch = CCHMAXDRAW;
    pchText[cch] = 0;

    ulInfo = QueryResultLineInfo(poi->hwnd, poi->idItem);
    if (poi->fsState == 1)
        QueryLineColours(ulInfo, &clrBack, &clrFore);
    else
        QueryLineColours(ulInfo, &clrFore, &clrBack);
    pchShown = pchText + cch + 1;
    cbShown = ResultLineToUtf8(WinQueryAnchorBlock(poi->hwnd), pchText, ulInfo, pchShown, cbShown);
    WinDrawText(poi->hps, (SHORT)cbShown, pchShown, &poi->rclItem, clrFore, clrBack,
                DT_ERASERECT | DT_VCENTER);

    free(pchText);
    /* The selection is drawn here: the list adds no highlighting. */
    poi->fsState = 0;
    poi->fsStateOld = 0;
    return MRFROMSHORT(TRUE);
}
