// plovik-find: the search without its dialog. It fills the controls that
// StartSearch reads, runs the search on the headless window system and
// prints every line the results list accepts.
#include "platform.h"
#include "seams.h"
#include "search.h"
#include "ui.h"
#include "find.h"

#include <cstdio>
#include <thread>

using namespace cli;

int main(int argc, char **argv) {
    // Each message and error line reaches the terminal in one write.
    static char achErr[4096];
    std::setvbuf(stderr, achErr, _IOLBF, sizeof(achErr));
    Options opt;
    int status = ParseArgs(argc, argv, opt);
    if (status >= 0)
        return status;
    if (!opt.drives.empty() && !plat::SetDriveMap(opt.drives))
        return UsageError("the drives cannot be used");

    ChooseOutputForm(opt);
    fMemberCaseExact = opt.fMemberCaseExact ? TRUE : FALSE;
    InstallSignals();
    static char achOut[1 << 16];
    std::setvbuf(stdout, achOut, _IOFBF, sizeof(achOut));

    HAB habMain = WinInitialize(0);
    HMQ hmq = habMain ? WinCreateMsgQueue(habMain, 0) : NULLHANDLE;
    HWND hwndDlg = NULLHANDLE;
    if (hmq)
        hwndDlg = CreateSearchWindow(opt);
    if (!hwndDlg) {
        std::fprintf(stderr, "plovik-find: the window system cannot be started\n");
        if (hmq)
            WinDestroyMsgQueue(hmq);
        if (habMain)
            WinTerminate(habMain);
        return kExitNoWindowSystem;
    }
    plat::SetMessageBoxHandler(ShowBox);

    std::thread flusher(RunFlusher, WinWindowFromID(hwndDlg, IDL_RESULTS));
    StartSearch(hwndDlg);
    // StartSearch arms the run flag: a Ctrl-C that came before must still count.
    if (gfInterrupted)
        fContinueSearch = 0;
    if (cWorkers > 0) {
        QMSG qmsg;
        while (WinGetMsg(habMain, &qmsg, NULLHANDLE, 0, 0))
            WinDispatchMsg(habMain, &qmsg);
    }
    plat::JoinAllThreads();
    EndFlusher(flusher);
    FlushPending();
    bool fWriteFailed = ReportOutputFailure();

    plat::SetMessageBoxHandler(nullptr);
    plat::SetListInsertObserver(WinWindowFromID(hwndDlg, IDL_RESULTS), nullptr);
    WinDestroyWindow(hwndDlg);
    WinDestroyMsgQueue(hmq);
    WinTerminate(habMain);

    return ExitStatus(fWriteFailed);
}
