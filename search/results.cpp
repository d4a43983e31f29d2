/* The one operation that appends result lines to the results list. */
#include "platform.h"
#include "resultline.h"

/* Appends one line of cchLine characters, with what it is (MAKELINEINFO), to
 * the results list; a refused line stops the search once the user has read
 * why. */
VOID AddResultLine(HWND hwndResults, PCSZ pszLine, ULONG cchLine, ULONG ulLineInfo) {
    LBOXITEM li;
    LONG lResult;

    if (fContinueSearch == 0)
        return;
    li.pszText = pszLine;
    li.cchText = cchLine;
    li.ulHandle = ulLineInfo;
    lResult = LONGFROMMR(WinSendMsg(hwndResults, LM_INSERTITEMHANDLE, MPFROMLONG(LIT_END), MPFROMP(&li)));
    if (lResult == LIT_ERROR) {
        WinMessageBox(HWND_DESKTOP, WinQueryWindow(hwndResults, QW_PARENT, FALSE), SZ_CANNOTADDLINE, "Plovik",
                      0, MB_OK | MB_ICONHAND);
        fContinueSearch = 0;
    } else if (lResult == LIT_MEMERROR) {
        WinMessageBox(HWND_DESKTOP, WinQueryWindow(hwndResults, QW_PARENT, FALSE), SZ_TOOMANYFILES, "Plovik",
                      0, MB_OK | MB_ICONHAND);
        fContinueSearch = 0;
    }
}
