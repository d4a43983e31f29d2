// What a result line costs on its way into the results list, per way of
// handing it over: the list taking it under its own lock from the worker
// (plain and owner-drawn; one line or a batch of lines a send), a send queued to the list's thread (short
// spins before blocking on both sides), a plain blocking hand-off with a mutex and a condition variable, and
// the insert on the list's own thread as the floor.
//
// Usage: send_bench [--lines N] [--workers K] [--rounds R] [--only TEXT]
// Prints one line per way: "send MODE: X us a line (N lines/s)", the median
// of R rounds, each round N lines in all from K worker threads. With --only,
// just the ways whose name contains TEXT.
#include "platform.h"
#include "seams.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr USHORT WM_BENCH_RELAY = WM_USER + 1; // mp2: the line, inserted by the list's thread
constexpr USHORT WM_BENCH_DONE = WM_USER + 2;  // a worker has sent all its lines

HWND ghwndList = NULLHANDLE;
HWND ghwndDrawn = NULLHANDLE;
std::atomic<int> gcWorkersLeft{0};
long gcMeasured = 0;

MRESULT BenchWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_BENCH_RELAY:
        return WinSendMsg(ghwndList, LM_INSERTITEM, MPFROMLONG(LIT_END), mp2);
    case WM_BENCH_DONE:
        if (--gcWorkersLeft == 0)
            WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
        return MRFROMSHORT(0);
    case WM_MEASUREITEM:
        gcMeasured++;
        return MRFROM2SHORT(16, 400);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// The lines of one worker: paths like those of a walk.
std::vector<std::string> MakeLines(int iWorker, long cLines) {
    std::vector<std::string> lines;
    lines.reserve((size_t)cLines);
    char ach[96];
    for (long i = 0; i < cLines; i++) {
        std::snprintf(ach, sizeof ach, "C:\\BENCH%d\\DIR%04ld\\SUBDIR\\FILE%06ld.TXT", iWorker, i / 100, i);
        lines.emplace_back(ach);
    }
    return lines;
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One round of K workers sending their lines with fnSend while this thread
// runs its message loop; the seconds from the first line to the last.
double RunWorkers(HAB hab, HWND hwndMain, const std::vector<std::vector<std::string>> &lines,
                  const std::function<void(const std::string &)> &fnSend,
                  const std::function<bool()> &fnSettled = nullptr) {
    gcWorkersLeft = (int)lines.size();
    std::atomic<bool> fGo{false};
    std::vector<std::thread> threads;
    for (const std::vector<std::string> &mine : lines) {
        threads.emplace_back([&, pMine = &mine] {
            while (!fGo.load(std::memory_order_acquire))
                std::this_thread::yield();
            for (const std::string &line : *pMine)
                fnSend(line);
            WinPostMsg(hwndMain, WM_BENCH_DONE, MPVOID, MPVOID);
        });
    }
    auto tStart = std::chrono::steady_clock::now();
    fGo.store(true, std::memory_order_release);
    QMSG qmsg;
    while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0))
        WinDispatchMsg(hab, &qmsg);
    // Work the list's thread still has to do for the lines counts too.
    if (fnSettled)
        plat::PumpUntil(fnSettled, 60000);
    auto tEnd = std::chrono::steady_clock::now();
    for (std::thread &th : threads)
        th.join();
    return Seconds(tEnd - tStart);
}

// A plain blocking hand-off: each worker waits on a condition variable
// until the list's thread has taken its line.
double RunBlocking(const std::vector<std::vector<std::string>> &lines) {
    struct Slot {
        const std::string *pLine;
        bool fDone;
    };
    std::mutex m;
    std::condition_variable cvServer, cvSender;
    std::deque<Slot *> pending;
    std::vector<std::string> list;
    int cLeft = (int)lines.size();
    std::vector<std::thread> threads;
    auto tStart = std::chrono::steady_clock::now();
    for (const std::vector<std::string> &mine : lines) {
        threads.emplace_back([&, pMine = &mine] {
            for (const std::string &line : *pMine) {
                Slot slot{&line, false};
                std::unique_lock<std::mutex> lk(m);
                pending.push_back(&slot);
                cvServer.notify_one();
                cvSender.wait(lk, [&] { return slot.fDone; });
            }
            std::lock_guard<std::mutex> lk(m);
            cLeft--;
            cvServer.notify_one();
        });
    }
    {
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            cvServer.wait(lk, [&] { return !pending.empty() || cLeft == 0; });
            if (pending.empty())
                break;
            Slot *pSlot = pending.front();
            pending.pop_front();
            list.push_back(*pSlot->pLine);
            pSlot->fDone = true;
            cvSender.notify_all();
        }
    }
    auto tEnd = std::chrono::steady_clock::now();
    for (std::thread &th : threads)
        th.join();
    return Seconds(tEnd - tStart);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Report(const char *pszMode, double seconds, long cLines) {
    std::printf("send %s: %.3f us a line (%.0f lines/s)\n", pszMode, seconds / (double)cLines * 1e6,
                (double)cLines / seconds);
    std::fflush(stdout);
}

long ItemCount(HWND hwnd) {
    return LONGFROMMR(WinSendMsg(hwnd, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
}

} // namespace

int main(int argc, char **argv) {
    long cLines = 300000;
    int cWorkers = 1;
    int cRounds = 5;
    const char *pszOnly = "";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--lines") == 0)
            cLines = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--workers") == 0)
            cWorkers = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            cRounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--only") == 0)
            pszOnly = argv[i + 1];
    }
    if (cLines <= 0 || cWorkers <= 0 || cRounds <= 0) {
        std::fprintf(stderr, "usage: send_bench [--lines N] [--workers K] [--rounds R] [--only TEXT]\n");
        return 2;
    }

    HAB hab = WinInitialize(0);
    HMQ hmq = hab ? WinCreateMsgQueue(hab, 0) : NULLHANDLE;
    if (!hmq || !WinRegisterClass(hab, "SendBench", BenchWndProc, 0, 0)) {
        std::fprintf(stderr, "send_bench: the window system cannot be started\n");
        return 1;
    }
    HWND hwndMain = WinCreateWindow(HWND_DESKTOP, "SendBench", "", 0, 0, 0, 0, 0, HWND_DESKTOP, NULLHANDLE, 1,
                                    nullptr, nullptr);
    ghwndList = WinCreateWindow(hwndMain, WC_LISTBOX, "", WS_VISIBLE | LS_HORZSCROLL, 0, 0, 0, 0, hwndMain,
                                NULLHANDLE, 2, nullptr, nullptr);
    ghwndDrawn = WinCreateWindow(hwndMain, WC_LISTBOX, "", WS_VISIBLE | LS_OWNERDRAW | LS_HORZSCROLL, 0, 0, 0,
                                 0, hwndMain, NULLHANDLE, 3, nullptr, nullptr);
    if (!hwndMain || !ghwndList || !ghwndDrawn) {
        std::fprintf(stderr, "send_bench: the windows cannot be made\n");
        return 1;
    }

    std::vector<std::vector<std::string>> lines;
    for (int i = 0; i < cWorkers; i++)
        lines.push_back(MakeLines(i, cLines / cWorkers + (i < cLines % cWorkers ? 1 : 0)));
    std::printf("send: %u cores, %ld lines from %d worker(s), median of %d rounds\n",
                std::thread::hardware_concurrency(), cLines, cWorkers, cRounds);

    struct Way {
        const char *pszMode;
        std::function<double()> fnRound;
        HWND hwndCheck;
    };
    auto insertInto = [](HWND hwnd) {
        return [hwnd](const std::string &line) {
            WinSendMsg(hwnd, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(line.c_str()));
        };
    };
    // Each worker's lines in batches of kcBatch, one send a batch (the lines
    // stay where they are: no copy into a batch).
    constexpr ULONG kcBatch = 128;
    auto batchInto = [&lines](HWND hwnd) {
        return [hwnd, &lines](const std::string &line) {
            thread_local LBOXITEM ali[kcBatch];
            thread_local ULONG c = 0;
            ali[c++] = {line.c_str(), (ULONG)line.size(), 0};
            bool fLast = false;
            for (const std::vector<std::string> &mine : lines)
                fLast = fLast || &line == &mine.back();
            if (c == kcBatch || fLast) {
                LBOXITEMS items = {c, ali, nullptr, 0};
                WinSendMsg(hwnd, LM_INSERTITEMSHANDLE, MPFROMLONG(LIT_END), MPFROMP(&items));
                c = 0;
            }
        };
    };
    std::vector<Way> ways = {
        {"list-lock insert (plain list)",
         [&] { return RunWorkers(hab, hwndMain, lines, insertInto(ghwndList)); }, ghwndList},
        {"list-lock insert (owner-drawn list, measured on its thread)",
         [&] {
             return RunWorkers(hab, hwndMain, lines, insertInto(ghwndDrawn),
                               [&] { return gcMeasured >= cLines; });
         },
         ghwndDrawn},
        {"list-lock insert of batches of 128 (plain list)",
         [&] { return RunWorkers(hab, hwndMain, lines, batchInto(ghwndList)); }, ghwndList},
        {"list-lock insert of batches of 128 (owner-drawn list, measured on its thread)",
         [&] {
             return RunWorkers(hab, hwndMain, lines, batchInto(ghwndDrawn),
                               [&] { return gcMeasured >= cLines; });
         },
         ghwndDrawn},
        {"queued send (spins, then blocks)",
         [&] {
             return RunWorkers(hab, hwndMain, lines, [hwndMain](const std::string &line) {
                 WinSendMsg(hwndMain, WM_BENCH_RELAY, MPVOID, MPFROMP(line.c_str()));
             });
         },
         ghwndList},
        {"plain blocking hand-off (mutex, condition variable)", [&] { return RunBlocking(lines); },
         NULLHANDLE},
        {"insert on the list's own thread",
         [&] {
             auto tStart = std::chrono::steady_clock::now();
             for (const std::vector<std::string> &mine : lines)
                 for (const std::string &line : mine)
                     WinSendMsg(ghwndList, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(line.c_str()));
             return Seconds(std::chrono::steady_clock::now() - tStart);
         },
         ghwndList},
    };
    int status = 0;
    for (const Way &way : ways) {
        if (!std::strstr(way.pszMode, pszOnly))
            continue;
        std::vector<double> times;
        for (int r = 0; r < cRounds; r++) {
            WinSendMsg(ghwndList, LM_DELETEALL, MPVOID, MPVOID);
            WinSendMsg(ghwndDrawn, LM_DELETEALL, MPVOID, MPVOID);
            gcMeasured = 0;
            times.push_back(way.fnRound());
            if (way.hwndCheck && ItemCount(way.hwndCheck) != cLines) {
                std::fprintf(stderr, "send_bench: %s: the list holds %ld lines, not %ld\n", way.pszMode,
                             ItemCount(way.hwndCheck), cLines);
                status = 1;
            }
        }
        Report(way.pszMode, Median(times), cLines);
    }
    WinDestroyWindow(hwndMain);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return status;
}
