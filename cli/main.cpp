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

namespace {

// Ends what WinInitialize and WinCreateMsgQueue began, whichever of them
// succeeded.
void EndWindowSystem(HAB habMain, HMQ hmq) {
    if (hmq)
        WinDestroyMsgQueue(hmq);
    if (habMain)
        WinTerminate(habMain);
}

// Runs the search on the stand-in until the last worker has reported, and
// ends it in order. True when the results could not all be written.
bool RunSearch(HAB habMain, HWND hwndDlg) {
    std::thread flusher(RunFlusher, WinWindowFromID(hwndDlg, IDL_RESULTS));
    StartSearch(hwndDlg);
    // StartSearch arms the run flag: a Ctrl-C that came before must still count.
    if (gfInterrupted)
        fContinueSearch = 0;
    // Each worker's report is its last message; the stand-in quits the loop
    // at the last one.
    if (cWorkers > 0) {
        QMSG qmsg;
        while (WinGetMsg(habMain, &qmsg, NULLHANDLE, 0, 0))
            WinDispatchMsg(habMain, &qmsg);
    }
    // A worker that has reported may still be ending, and threads may have
    // started threads: all are joined first, so that from here on no thread
    // can add a line, and the flusher goes on writing until then.
    plat::JoinAllThreads();
    // Only now is the flusher told to end: the lines are complete. It reaches
    // the results list, so it also ends before the stand-in goes.
    EndFlusher(flusher);
    // Its last turn may have come before the last lines were added: what
    // they left gathered is written here, without the list's lock, which is
    // sound only because no worker and no flusher is left to touch it.
    FlushPending();
    // After the last write, which may be the one that failed.
    return ReportOutputFailure();
}

} // namespace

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
    HWND hwndDlg = hmq ? CreateSearchWindow(opt) : NULLHANDLE;
    if (!hwndDlg) {
        std::fprintf(stderr, "plovik-find: the window system cannot be started\n");
        EndWindowSystem(habMain, hmq);
        return kExitNoWindowSystem;
    }
    // The message boxes (a refused line's, on its worker) go to stderr, and
    // a refusal is noted for the exit status.
    plat::SetMessageBoxHandler(ShowBox);
    bool fWriteFailed = RunSearch(habMain, hwndDlg);

    // Every thread is joined: no box can come any more, and the default
    // handler is back before the window system it stands in for ends.
    plat::SetMessageBoxHandler(nullptr);
    // The output is finished: PrintLine is unhooked while the list still
    // exists (once it is destroyed its handle names nothing to unhook).
    plat::SetListInsertObserver(WinWindowFromID(hwndDlg, IDL_RESULTS), nullptr);
    // The stand-in belongs to the queue: it goes first, then the queue and
    // the anchor block, the reverse of their making.
    WinDestroyWindow(hwndDlg);
    EndWindowSystem(habMain, hmq);
    // The flags and the count are final once every thread is joined.
    return ExitStatus(fWriteFailed);
}
