/* Window centering and the About box. */
#include "platform.h"
#include "ui.h"

#include <cstdlib>

/* Moves hwnd so that it stands centred over hwndOver, or over the screen
 * for HWND_DESKTOP or NULL, and keeps it on the screen. */
VOID CenterWindow(HWND hwnd, HWND hwndOver) {
    RECTL rclOver = {0, 0, 0, 0};
    RECTL rclWnd = {0, 0, 0, 0};
    POINTL aptl[2];
    LONG cxScreen;
    LONG cyScreen;
    LONG cxOver;
    LONG cyOver;
    LONG cxWnd;
    LONG cyWnd;
    LONG x;
    LONG y;

    cxScreen = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
    cyScreen = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    if (hwndOver == NULLHANDLE || hwndOver == HWND_DESKTOP) {
        rclOver.xRight = cxScreen;
        rclOver.yTop = cyScreen;
    } else {
        WinQueryWindowRect(hwndOver, &rclOver);
    }
    WinQueryWindowRect(hwnd, &rclWnd);

    /* Both rectangles on the screen, each as its two corner points. */
    aptl[0].x = rclWnd.xLeft;
    aptl[0].y = rclWnd.yBottom;
    aptl[1].x = rclWnd.xRight;
    aptl[1].y = rclWnd.yTop;
    WinMapWindowPoints(hwnd, HWND_DESKTOP, aptl, 2);
    rclWnd.xLeft = aptl[0].x;
    rclWnd.yBottom = aptl[0].y;
    rclWnd.xRight = aptl[1].x;
    rclWnd.yTop = aptl[1].y;
    aptl[0].x = rclOver.xLeft;
    aptl[0].y = rclOver.yBottom;
    aptl[1].x = rclOver.xRight;
    aptl[1].y = rclOver.yTop;
    WinMapWindowPoints(hwndOver, HWND_DESKTOP, aptl, 2);
    rclOver.xLeft = aptl[0].x;
    rclOver.yBottom = aptl[0].y;
    rclOver.xRight = aptl[1].x;
    rclOver.yTop = aptl[1].y;

    cxWnd = labs(rclWnd.xRight - rclWnd.xLeft);
    cyWnd = labs(rclWnd.yTop - rclWnd.yBottom);
    cxOver = labs(rclOver.xRight - rclOver.xLeft);
    cyOver = labs(rclOver.yTop - rclOver.yBottom);

    x = rclOver.xLeft + (cxOver - cxWnd) / 2;
    y = rclOver.yBottom + (cyOver - cyWnd) / 2;

    /* Back onto the screen; the left and bottom edges win over the others. */
    if (x + cxWnd >= cxScreen)
        x = cxScreen - cxWnd - 1;
    if (x < 0)
        x = 0;
    if (y + cyWnd >= cyScreen)
        y = cyScreen - cyWnd - 1;
    if (y < 0)
        y = 0;

    aptl[0].x = x;
    aptl[0].y = y;
    aptl[1].x = 0;
    aptl[1].y = 0;
    WinMapWindowPoints(HWND_DESKTOP, WinQueryWindow(hwnd, QW_PARENT, FALSE), aptl, 2);
    WinSetWindowPos(hwnd, NULLHANDLE, (SHORT)aptl[0].x, (SHORT)aptl[0].y, 0, 0, SWP_MOVE);
}

/* The dialog procedure of the About box: centred over its owner, closed by OK. */
MRESULT AboutDlgProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG:
        CenterWindow(hwnd, WinQueryWindow(hwnd, QW_OWNER, FALSE));
        return MRFROMSHORT(FALSE);

    case WM_COMMAND:
        if (USHORT1FROMMP(mp1) == DID_OK) {
            WinDismissDlg(hwnd, TRUE);
            return MRFROMSHORT(0);
        }
        return WinDefDlgProc(hwnd, msg, mp1, mp2);

    default:
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}
