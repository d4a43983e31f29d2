/* The program's entry: builds the main dialog, runs it and tears it down. */
#include "platform.h"
#include "search.h"
#include "ui.h"

#include <cstdio>

/* Runs the main dialog until Quit; 0 after Quit, 1 when it cannot start,
 * 2 for a bad command line. */
int main(int argc, char **argv) {
    HMQ hmq;
    HWND hwndDlg;
    HPOINTER hptrIcon;

    /* Started from a launcher, the user sees no standard error. */
    if (!UseFolderArguments(argc, argv, !PlatformHasTerminal()))
        return 2;
    if (!RegisterResources()) {
        fprintf(stderr, "plovik: the program's resources cannot be registered\n");
        return 1;
    }
    hab = WinInitialize(0);
    if (hab == NULLHANDLE) {
        fprintf(stderr, "plovik: cannot start the window system (no display?)\n");
        return 1;
    }
    hmq = WinCreateMsgQueue(hab, 0);
    if (hmq == NULLHANDLE) {
        fprintf(stderr, "plovik: cannot create the message queue of the dialog\n");
        WinTerminate(hab);
        return 1;
    }
    hwndDlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, MainDlgProc, NULLHANDLE, IDD_MAIN, NULL);
    if (hwndDlg == NULLHANDLE) {
        fprintf(stderr, "plovik: cannot create the main dialog\n");
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        return 1;
    }
    /* Without its icon the dialog still works: it is only not shown. */
    hptrIcon = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_APPICON);
    if (hptrIcon != NULLHANDLE)
        WinSendMsg(hwndDlg, WM_SETICON, MPFROMLONG(hptrIcon), MPVOID);

    WinProcessDlg(hwndDlg);

    WinDestroyWindow(hwndDlg);
    if (hptrIcon != NULLHANDLE)
        WinDestroyPointer(hptrIcon);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
