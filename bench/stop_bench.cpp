// How long a stop takes: from the moment the run flag is cleared to the
// last worker's end report, while the workers are inside one large
// directory. A headless stand-in of the dialog starts the search as the
// dialog does (plain worker and one worker per archive kind), lets it run
// for a while, clears fContinueSearch and serves the workers' sends until
// the last WM_SEARCHDONE.
//
// Usage: stop_bench --dir DIR [--rounds R] [--after MS] [--pattern P]
// Prints per case "stop PATTERN, K workers: median X ms, max Y ms" over R
// rounds, and the time a whole search of the same case takes unstopped.
#include "ids.h"
#include "platform.h"
#include "search.h"
#include "seams.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kClassName[] = "StopBench";
using Clock = std::chrono::steady_clock;
Clock::time_point gtLastReport;

MRESULT BenchWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_SEARCHDONE) {
        cWorkers--;
        gtLastReport = Clock::now();
        return MRFROMSHORT(0);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

HWND Control(HWND hwndDlg, PCSZ pszClass, USHORT id, ULONG fl) {
    return WinCreateWindow(hwndDlg, pszClass, "", WS_VISIBLE | fl, 0, 0, 0, 0, hwndDlg, NULLHANDLE, id,
                           nullptr, nullptr);
}

// The controls StartSearch reads: drive C: selected, the pattern, and
// every archive kind when fArchives.
HWND CreateStandIn(const char *pszPattern, bool fArchives) {
    HWND hwndDlg = WinCreateWindow(HWND_DESKTOP, kClassName, "", 0, 0, 0, 0, 0, HWND_DESKTOP, NULLHANDLE,
                                   IDD_MAIN, nullptr, nullptr);
    WinSetWindowText(Control(hwndDlg, WC_ENTRYFIELD, IDE_PATTERN, 0), pszPattern);
    HWND hwndDrives = Control(hwndDlg, WC_LISTBOX, IDL_DRIVES, LS_MULTIPLESEL);
    WinSendMsg(hwndDrives, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP("[-C-]"));
    WinSendMsg(hwndDrives, LM_SELECTITEM, MPFROMLONG(0), MPFROMSHORT(TRUE));
    Control(hwndDlg, WC_LISTBOX, IDL_RESULTS, LS_HORZSCROLL);
    HWND hwndArchives = Control(hwndDlg, WC_BUTTON, IDC_ARCHIVES, BS_AUTOCHECKBOX);
    Control(hwndDlg, WC_BUTTON, IDR_ONLY, BS_AUTORADIOBUTTON);
    HWND hwndAlso = Control(hwndDlg, WC_BUTTON, IDR_ALSO, BS_AUTORADIOBUTTON);
    HWND hwndKinds = Control(hwndDlg, WC_LISTBOX, IDL_ARCTYPES, LS_MULTIPLESEL);
    Control(hwndDlg, WC_STATIC, IDT_STATUS, SS_TEXT);
    for (const char *psz : {"ZIP", "LZH", "ARC", "PAK"}) {
        LONG i = LONGFROMMR(WinSendMsg(hwndKinds, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(psz)));
        WinSendMsg(hwndKinds, LM_SELECTITEM, MPFROMLONG(i), MPFROMSHORT(TRUE));
    }
    WinSendMsg(hwndArchives, BM_SETCHECK, MPFROMSHORT(fArchives ? 1 : 0), MPVOID);
    WinSendMsg(hwndAlso, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
    return hwndDlg;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One search: stopped msAfter milliseconds after its start (never when
// negative); the milliseconds from the stop (or the start) to the last
// end report.
double RunOnce(HWND hwndDlg, int msAfter, int &cStarted) {
    WinSendMsg(WinWindowFromID(hwndDlg, IDL_RESULTS), LM_DELETEALL, MPVOID, MPVOID);
    Clock::time_point tStart = Clock::now();
    StartSearch(hwndDlg);
    cStarted = cWorkers;
    Clock::time_point tFrom = tStart;
    if (msAfter >= 0) {
        plat::PumpUntil([] { return cWorkers == 0; }, msAfter);
        tFrom = Clock::now();
        fContinueSearch = 0;
    }
    plat::PumpUntil([] { return cWorkers == 0; }, 600000);
    plat::JoinAllThreads();
    return Ms(gtLastReport - tFrom);
}

void RunCase(const char *pszPattern, bool fArchives, int cRounds, int msAfter) {
    HWND hwndDlg = CreateStandIn(pszPattern, fArchives);
    int cStarted = 0;
    double msWhole = RunOnce(hwndDlg, -1, cStarted);
    std::vector<double> ams;
    for (int i = 0; i < cRounds; i++)
        ams.push_back(RunOnce(hwndDlg, msAfter, cStarted));
    std::sort(ams.begin(), ams.end());
    std::printf("stop %s, %d workers, stopped %d ms in: median %.1f ms, max %.1f ms (whole search %.0f ms)\n",
                pszPattern, cStarted, msAfter, ams[ams.size() / 2], ams.back(), msWhole);
    std::fflush(stdout);
    WinDestroyWindow(hwndDlg);
}

} // namespace

int main(int argc, char **argv) {
    const char *pszDir = nullptr;
    int cRounds = 9, msAfter = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--dir"))
            pszDir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--rounds"))
            cRounds = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--after"))
            msAfter = std::max(0, std::atoi(argv[i + 1]));
    }
    if (!pszDir || !plat::SetDriveMap({{'C', pszDir}})) {
        std::fprintf(stderr, "usage: stop_bench --dir DIR [--rounds R] [--after MS]\n");
        return 2;
    }
    plat::SetMessageBoxHandler([](const plat::MessageBoxCall &) { return (USHORT)MBID_OK; });
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, kClassName, BenchWndProc, 0, 0);
    RunCase("*.QQQ", false, cRounds, msAfter); // a pattern that matches nothing
    RunCase("*.QQQ", true, cRounds, msAfter);
    RunCase("*.*", false, cRounds, msAfter); // every entry a line
    RunCase("*.*", true, cRounds, msAfter);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
