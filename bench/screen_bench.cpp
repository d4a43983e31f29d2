// Results on screen: one search into the real main dialog on Qt's offscreen
// platform, timed from Search until the list shows every line, against
// plovik-find running the same search in rounds taken in turn; how soon the
// dialog thread answers a message posted to it while the workers stream; and
// the peak resident memory of the process holding the lines.
//
// Usage: screen_bench --find PLOVIK_FIND --dir DIR [--pattern P]
//                     [--archives KINDS] [--rounds R] [--drives N]
// KINDS is a comma list of ZIP, LZH, ARC and PAK, searched also (not only);
// with all four the search runs five workers. With --drives, DIR is drive
// C: and the N - 1 drives after it, all searched: N times the lines.
#include "platform.h"
#include "qt/qtseams.h"
#include "search.h"
#include "seams.h"
#include "status.h"
#include "ui.h"

#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr USHORT WM_PROBE = WM_USER + 1; // mp1: the moment it was posted, in ns of the steady clock
constexpr auto kProbeEvery = std::chrono::milliseconds(2);

std::vector<double> gaLatencyMs; // touched on the dialog thread only
int64_t gnsRoundStart = 0;       // when the search of this round began
int giRound = 0;
double gmsWorst = 0; // the longest wait, in which round and when in it
int giRoundWorst = 0;
double gsWorstAt = 0;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

MRESULT ProbeWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_PROBE) {
        int64_t nsNow = NowNs();
        double ms = (double)(nsNow - (int64_t)(intptr_t)mp1) / 1e6;
        gaLatencyMs.push_back(ms);
        if (ms > gmsWorst) {
            gmsWorst = ms;
            giRoundWorst = giRound;
            gsWorstAt = (double)(nsNow - gnsRoundStart) / 1e9;
        }
        return MRFROMSHORT(0);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Wall seconds of one run of argv with its output to /dev/null.
double RunProgram(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &s : args)
        argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    auto tStart = std::chrono::steady_clock::now();
    pid_t pid;
    int status = 0;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) < 0) {
        posix_spawn_file_actions_destroy(&fa);
        return -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
}

// One search from the dialog: Search pressed, then the dialog thread's event
// loop until no worker is left and the list shows every line. The seconds
// it took; the posted messages answered meanwhile go to gaLatencyMs.
double SearchInDialog(HWND hwndDlg, HWND hwndProbe, long &cLines) {
    HWND hwndResults = WinWindowFromID(hwndDlg, IDL_RESULTS);
    std::atomic<bool> fStreaming{true};
    size_t cPosted = 0;
    std::thread prober([&] {
        while (fStreaming.load()) {
            if (WinPostMsg(hwndProbe, WM_PROBE, (MPARAM)(intptr_t)NowNs(), MPVOID))
                cPosted++;
            std::this_thread::sleep_for(kProbeEvery);
        }
    });
    size_t cAnsweredBefore = gaLatencyMs.size();
    auto tStart = std::chrono::steady_clock::now();
    gnsRoundStart = NowNs();
    WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(IDB_SEARCH), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (fSearching != 0)
            return;
        long c = LONGFROMMR(WinSendMsg(hwndResults, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
        if (plat::qt::ListShownCount(hwndResults) == c) {
            cLines = c;
            loop.quit();
        }
    });
    poll.start(1);
    loop.exec();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    fStreaming = false;
    prober.join();
    // The messages still queued are answered in this round, not the next.
    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [&] {
        if (gaLatencyMs.size() - cAnsweredBefore >= cPosted)
            loop.quit();
    });
    drain.start(1);
    loop.exec();
    return seconds;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = (size_t)(p * (double)(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

} // namespace

int main(int argc, char **argv) {
    std::string finder, dir, pattern = "*.*", kinds;
    int cRounds = 3, cDrives = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i], value = argv[i + 1];
        if (opt == "--find")
            finder = value;
        else if (opt == "--dir")
            dir = value;
        else if (opt == "--pattern")
            pattern = value;
        else if (opt == "--archives")
            kinds = value;
        else if (opt == "--rounds")
            cRounds = std::atoi(value.c_str());
        else if (opt == "--drives")
            cDrives = std::atoi(value.c_str());
    }
    if (finder.empty() || dir.empty() || cRounds <= 0 || cDrives < 1 || cDrives > 24) {
        std::fprintf(stderr,
                     "usage: screen_bench --find PLOVIK_FIND --dir DIR [--pattern P] [--archives KINDS] "
                     "[--rounds R] [--drives N]\n");
        return 2;
    }
    std::vector<plat::DriveMapping> drives;
    std::vector<std::string> findArgs = {finder};
    for (int i = 0; i < cDrives; i++) {
        drives.push_back({(char)('C' + i), dir});
        findArgs.push_back("--drive");
        findArgs.push_back(std::string(1, (char)('C' + i)) + "=" + dir);
    }

    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!RegisterResources() || !plat::SetDriveMap(drives)) {
        std::fprintf(stderr, "screen_bench: resources or drive map cannot be set up\n");
        return 1;
    }
    hab = WinInitialize(0);
    HMQ hmq = hab ? WinCreateMsgQueue(hab, 0) : NULLHANDLE;
    HWND hwndDlg =
        hmq ? WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, MainDlgProc, NULLHANDLE, IDD_MAIN, nullptr) : NULLHANDLE;
    HWND hwndProbe = NULLHANDLE;
    if (hwndDlg && WinRegisterClass(hab, "ScreenBenchProbe", ProbeWndProc, 0, 0))
        hwndProbe = WinCreateWindow(HWND_DESKTOP, "ScreenBenchProbe", "", 0, 0, 0, 0, 0, HWND_DESKTOP,
                                    NULLHANDLE, 1, nullptr, nullptr);
    if (!hwndProbe) {
        std::fprintf(stderr, "screen_bench: the dialog cannot be started\n");
        return 1;
    }

    WinSetDlgItemText(hwndDlg, IDE_PATTERN, pattern.c_str());
    if (!kinds.empty()) {
        WinSendDlgItemMsg(hwndDlg, IDC_ARCHIVES, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
        WinSendDlgItemMsg(hwndDlg, IDR_ALSO, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
        WinSendDlgItemMsg(hwndDlg, IDR_ONLY, BM_SETCHECK, MPFROMSHORT(0), MPVOID);
        const char *apszKinds[] = {"ZIP", "LZH", "ARC", "PAK"};
        for (int i = 0; i < 4; i++)
            WinSendDlgItemMsg(hwndDlg, IDL_ARCTYPES, LM_SELECTITEM, MPFROMLONG(i),
                              MPFROMSHORT(kinds.find(apszKinds[i]) != std::string::npos));
        findArgs.push_back("--archives");
        findArgs.push_back(kinds);
    }
    findArgs.push_back(pattern);

    // The dialog as the user finds it: shown, with a line measured and
    // painted once, so that fonts and the like are loaded before the clock runs.
    HWND hwndResults = WinWindowFromID(hwndDlg, IDL_RESULTS);
    WinSendMsg(hwndResults, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP("C:\\WARM.UP"));
    {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (plat::qt::ListShownCount(hwndResults) == 1)
                loop.quit();
        });
        poll.start(1);
        loop.exec();
    }
    WinSendMsg(hwndResults, LM_DELETEALL, MPVOID, MPVOID);

    std::vector<double> aDialog, aFind;
    long cLines = 0;
    long kbBefore = StatusKb("VmRSS");
    long kbPeak = 0;
    for (int r = 0; r < cRounds; r++) {
        aFind.push_back(RunProgram(findArgs));
        giRound = r + 1;
        aDialog.push_back(SearchInDialog(hwndDlg, hwndProbe, cLines));
        kbPeak = std::max(kbPeak, StatusKb("VmHWM"));
    }
    long kbNow = StatusKb("VmRSS");
    double dialog = Median(aDialog), find = Median(aFind);
    std::printf("screen: %u cores, %ld lines, %d rounds\n", std::thread::hardware_concurrency(), cLines,
                cRounds);
    std::printf("screen: dialog %.3f s, plovik-find %.3f s, ratio %.2f\n", dialog, find,
                find > 0 ? dialog / find : 0.0);
    std::printf("screen: posted message answered in %.1f ms at the median, %.1f ms at the 99th percentile, "
                "%.1f ms at most (%zu messages; the longest wait ended %.3f s into round %d)\n",
                Percentile(gaLatencyMs, 0.5), Percentile(gaLatencyMs, 0.99), gmsWorst, gaLatencyMs.size(),
                gsWorstAt, giRoundWorst);
    std::printf("screen: resident memory %.1f MB at the peak, %.1f MB holding the lines, %.1f MB before the "
                "first search (%.0f bytes a line over that)\n",
                (double)kbPeak / 1024, (double)kbNow / 1024, (double)kbBefore / 1024,
                cLines > 0 ? (double)(kbNow - kbBefore) * 1024 / (double)cLines : 0.0);

    WinDestroyWindow(hwndProbe);
    WinDestroyWindow(hwndDlg);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
