// Repeat searches: the real main dialog on the headless window system, so
// that it keeps what its searches read as the program does, searched by
// its Search button over one drive and timed until it is back at "Press
// Search to start". Each round lets go of what was kept, runs a first
// search (warm cache) and then a repeat search with another pattern. With
// --change N a second set of rounds adds a file to each of N folders
// spread over the tree after the repeat and times the search after that.
// Both repeats are then compared line for line with a fresh walk.
// --keep off turns keeping off once the dialog has started: the figures
// of a dialog that walks afresh every time.
//
// Usage: repeat_bench --dir DIR [--label L] [--first P] [--repeat P]
//                     [--kinds KINDS] [--rounds R] [--change N] [--keep on|off]
//                     [--goal-repeat MS] [--goal-ratio X] [--goal-changed MS]
//                     [--goal-entry BYTES]
// KINDS is a comma list of the archive kinds searched also (ZIP,LZH,ARC,PAK:
// five workers). The files added are NEW_Rnn.TXT, removed before the end.
#include "ids.h"
#include "kernel_internal.h"
#include "platform.h"
#include "search.h"
#include "seams.h"
#include "status.h"
#include "ui.h"

#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMsSearchLimit = 600000; // only a broken search takes this long
const char kAtRest[] = "Press Search to start";

struct Options {
    std::string dir, label = "repeat", first = "*.TXT", repeat = "*.DAT", kinds;
    int cRounds = 5;
    int cChange = 0;
    bool fKeep = true;
    double goalRepeat = 0, goalRatio = 0, goalChanged = 0, goalEntry = 0; // 0: no goal given
};

// One search from the Search button with the pattern in the field, served
// until the dialog is at rest again; its milliseconds, lines and workers.
double Search(HWND hwndDlg, const std::string &pattern, long &cLines, int &cStarted) {
    WinSetDlgItemText(hwndDlg, IDE_PATTERN, pattern.c_str());
    Clock::time_point tStart = Clock::now();
    WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(IDB_SEARCH), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
    cStarted = cWorkers;
    bool fEnded = plat::PumpUntil([] { return fSearching == 0; }, kMsSearchLimit);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - tStart).count();
    plat::JoinAllThreads();
    char szStatus[64] = {};
    WinQueryDlgItemText(hwndDlg, IDT_STATUS, sizeof szStatus, szStatus);
    if (!fEnded || std::strcmp(szStatus, kAtRest) != 0) {
        std::fprintf(stderr, "repeat_bench: the search of %s did not end (status \"%s\")\n", pattern.c_str(),
                     szStatus);
        std::exit(1);
    }
    cLines = LONGFROMMR(WinSendDlgItemMsg(hwndDlg, IDL_RESULTS, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    return ms;
}

// Lets go of all that was kept; keeping goes on again when fKeep.
void DropKept(bool fKeep) {
    DosSetFindKeep(FALSE);
    if (fKeep)
        DosSetFindKeep(TRUE);
}

// The texts of the results list, in order.
std::vector<std::string> ResultLines(HWND hwndDlg) {
    HWND hwndResults = WinWindowFromID(hwndDlg, IDL_RESULTS);
    LONG c = LONGFROMMR(WinSendMsg(hwndResults, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    std::vector<std::string> lines;
    lines.reserve((size_t)c);
    for (LONG i = 0; i < c; i++) {
        char sz[CCHMAXRESULT + 1] = {};
        WinSendMsg(hwndResults, LM_QUERYITEMTEXT, MPFROMITEMCCH(i, sizeof sz), sz);
        lines.push_back(sz);
    }
    return lines;
}

// Compares the lines the list holds now with those of a fresh walk of the
// same pattern (nothing kept), and says how they differ; what was kept is
// let go of.
void CompareWithFresh(HWND hwndDlg, const Options &o, const std::string &what, const std::string &pattern) {
    std::vector<std::string> kept = ResultLines(hwndDlg);
    DropKept(false);
    long cLines = 0;
    int cStarted = 0;
    Search(hwndDlg, pattern, cLines, cStarted);
    std::vector<std::string> fresh = ResultLines(hwndDlg);
    DropKept(o.fKeep);
    std::printf("%s: %s against a fresh walk: ", o.label.c_str(), what.c_str());
    if (kept == fresh) {
        std::printf("the same %zu lines in the same order\n", kept.size());
        return;
    }
    std::sort(kept.begin(), kept.end());
    std::sort(fresh.begin(), fresh.end());
    std::vector<std::string> onlyKept, onlyFresh;
    std::set_difference(kept.begin(), kept.end(), fresh.begin(), fresh.end(), std::back_inserter(onlyKept));
    std::set_difference(fresh.begin(), fresh.end(), kept.begin(), kept.end(), std::back_inserter(onlyFresh));
    if (onlyKept.empty() && onlyFresh.empty())
        std::printf("the same %zu lines in another order (workers interleave)\n", kept.size());
    else
        std::printf("DIFFERENT: %zu lines only in the repeat (%s), %zu only in the fresh walk (%s)\n",
                    onlyKept.size(), onlyKept.empty() ? "-" : onlyKept[0].c_str(), onlyFresh.size(),
                    onlyFresh.empty() ? "-" : onlyFresh[0].c_str());
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<std::string> gFolders; // filled by the walk of AddFolder

int AddFolder(const char *pszPath, const struct stat *, int type, struct FTW *) {
    if (type == FTW_D)
        gFolders.push_back(pszPath);
    return 0;
}

// cFolders folders of the tree, spread evenly over its directories.
std::vector<std::string> SpreadFolders(const std::string &root, int cFolders) {
    gFolders.clear();
    nftw(root.c_str(), AddFolder, 64, FTW_PHYS);
    std::sort(gFolders.begin(), gFolders.end());
    std::vector<std::string> picked;
    size_t cStep = std::max<size_t>(1, gFolders.size() / (size_t)cFolders);
    for (size_t i = 0; i < gFolders.size() && picked.size() < (size_t)cFolders; i += cStep)
        picked.push_back(gFolders[i]);
    return picked;
}

// Adds file NEW_Rnn.TXT to each folder; the paths go to added.
void ChangeFolders(const std::vector<std::string> &folders, int iRound, std::vector<std::string> &added) {
    char szName[32];
    std::snprintf(szName, sizeof szName, "/NEW_R%02d.TXT", iRound);
    for (const std::string &folder : folders) {
        std::string path = folder + szName;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror(path.c_str());
            continue;
        }
        close(fd);
        added.push_back(path);
    }
}

// Prints one goal's line: the figure against its bound, when one was given.
void Goal(const Options &o, const char *pszWhat, double bound, double figure, const char *pszUnit) {
    if (bound <= 0)
        return;
    std::printf("%s: goal %s at most %g%s: %.2f%s, %s%s\n", o.label.c_str(), pszWhat, bound, pszUnit, figure,
                pszUnit, figure <= bound ? "met" : "not met", o.fKeep ? "" : " (keeping off)");
}

// Prints what was kept: sizes and the bytes an entry costs beyond its name.
void PrintKept(const Options &o, const plat::kernel::KeptSize &k, const char *pszWhen) {
    std::printf(
        "%s: kept %s: %.1f MB in %zu folders, %zu entries (%.1f MB of names), %zu archives, %zu lines; ",
        o.label.c_str(), pszWhen, (double)k.cb / 1048576, k.cFolders, k.cEntries, (double)k.cbNames / 1048576,
        k.cArchives, k.cLines);
    if (k.cEntries > 0)
        std::printf("%.1f bytes an entry beyond the names\n",
                    (double)(k.cb - k.cbNames) / (double)k.cEntries);
    else
        std::printf("nothing kept\n");
}

// Ticks the archives check box (which checks "Also") and selects the
// archive kinds named in kinds (a comma list) and no other; nothing when
// kinds is empty.
void ChooseKinds(HWND hwndDlg, const std::string &kinds) {
    if (kinds.empty())
        return;
    plat::Click(WinWindowFromID(hwndDlg, IDC_ARCHIVES));
    HWND hwndKinds = WinWindowFromID(hwndDlg, IDL_ARCTYPES);
    LONG c = LONGFROMMR(WinSendMsg(hwndKinds, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    std::string list = "," + kinds + ",";
    for (LONG i = 0; i < c; i++) {
        char sz[16] = {};
        WinSendMsg(hwndKinds, LM_QUERYITEMTEXT, MPFROMITEMCCH(i, sizeof sz), sz);
        bool fWanted = list.find("," + std::string(sz) + ",") != std::string::npos;
        WinSendMsg(hwndKinds, LM_SELECTITEM, MPFROMLONG(i), MPFROMSHORT(fWanted ? TRUE : FALSE));
    }
}

// Lets go of the lines of the results list.
void EmptyResults(HWND hwndDlg) {
    WinSendDlgItemMsg(hwndDlg, IDL_RESULTS, LM_DELETEALL, MPVOID, MPVOID);
}

// The rounds of a first and a repeat search; what was kept and the
// resident growth after the first search of the first round (its lines
// let go of), then the repeat's lines against a fresh walk.
void RepeatRounds(HWND hwndDlg, const Options &o) {
    std::vector<double> aFirst, aRepeat;
    long cFirst = 0, cRepeat = 0, kbRest = 0, kbAfter = 0;
    int cStarted = 0;
    plat::kernel::KeptSize kept;
    for (int r = 0; r < o.cRounds; r++) {
        DropKept(o.fKeep);
        EmptyResults(hwndDlg);
        if (r == 0)
            kbRest = StatusKb("VmRSS");
        aFirst.push_back(Search(hwndDlg, o.first, cFirst, cStarted));
        if (r == 0) {
            kept = plat::kernel::QueryKept();
            EmptyResults(hwndDlg);
            kbAfter = StatusKb("VmRSS");
        }
        aRepeat.push_back(Search(hwndDlg, o.repeat, cRepeat, cStarted));
    }
    double first = Median(aFirst), repeat = Median(aRepeat);
    std::printf("%s: first %s %.1f ms (%ld lines), repeat %s %.1f ms (%ld lines): %.2f x the first\n",
                o.label.c_str(), o.first.c_str(), first, cFirst, o.repeat.c_str(), repeat, cRepeat,
                first > 0 ? repeat / first : 0.0);
    std::printf("%s: rounds (ms), first:", o.label.c_str());
    for (double ms : aFirst)
        std::printf(" %.1f", ms);
    std::printf("; repeat:");
    for (double ms : aRepeat)
        std::printf(" %.1f", ms);
    std::printf("\n");
    PrintKept(o, kept, "after the first search");
    if (kept.cEntries > 0)
        Goal(o, "kept an entry beyond its name", o.goalEntry,
             (double)(kept.cb - kept.cbNames) / (double)kept.cEntries, " bytes");
    else if (o.goalEntry > 0)
        std::printf("%s: goal kept an entry beyond its name: nothing kept, not met%s\n", o.label.c_str(),
                    o.fKeep ? "" : " (keeping off)");
    std::printf("%s: resident %.1f MB before the first search, %+.1f MB after it with its lines let go of, "
                "%.1f MB at the peak\n",
                o.label.c_str(), (double)kbRest / 1024, (double)(kbAfter - kbRest) / 1024,
                (double)StatusKb("VmHWM") / 1024);
    CompareWithFresh(hwndDlg, o, "the repeat", o.repeat);
    Goal(o, "repeat", o.goalRepeat, repeat, " ms");
    Goal(o, "repeat against the first", o.goalRatio, first > 0 ? repeat / first : 0.0, " x");
}

// Rounds of a first and a repeat search after which cChange folders gain a
// file each; the search of the first pattern after that is timed and its
// lines counted against the first's and the files added. These rounds come
// after the others: a folder changed less than 3 s before it was read is
// read again next time, which would slow the plain repeats after them.
void ChangedRounds(HWND hwndDlg, const Options &o) {
    std::vector<std::string> folders = SpreadFolders(o.dir, o.cChange), added;
    std::vector<double> aChanged;
    long cBase = 0, cLines = 0, cRepeat = 0;
    int cStarted = 0, cRight = 0;
    for (int r = 0; r < o.cRounds; r++) {
        DropKept(o.fKeep);
        Search(hwndDlg, o.first, cBase, cStarted);
        Search(hwndDlg, o.repeat, cRepeat, cStarted);
        size_t cAddedBefore = added.size();
        ChangeFolders(folders, r, added);
        aChanged.push_back(Search(hwndDlg, o.first, cLines, cStarted));
        if (cLines == cBase + (long)(added.size() - cAddedBefore))
            cRight++;
    }
    double changed = Median(aChanged);
    std::printf("%s: %zu folders gained a file after the repeat, then %s %.1f ms (%ld lines; as many as "
                "expected in %d of %d rounds)\n",
                o.label.c_str(), folders.size(), o.first.c_str(), changed, cLines, cRight, o.cRounds);
    CompareWithFresh(hwndDlg, o, "the search after the change", o.first);
    for (const std::string &path : added)
        unlink(path.c_str());
    Goal(o, "search after the change", o.goalChanged, changed, " ms");
}

// Reads the command line into o; false on a word it does not know.
bool ParseOptions(int argc, char **argv, Options &o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i], value = argv[i + 1];
        if (opt == "--dir")
            o.dir = value;
        else if (opt == "--label")
            o.label = value;
        else if (opt == "--first")
            o.first = value;
        else if (opt == "--repeat")
            o.repeat = value;
        else if (opt == "--kinds")
            o.kinds = value;
        else if (opt == "--rounds")
            o.cRounds = std::atoi(value.c_str());
        else if (opt == "--change")
            o.cChange = std::atoi(value.c_str());
        else if (opt == "--keep" && (value == "on" || value == "off"))
            o.fKeep = value == "on";
        else if (opt == "--goal-repeat")
            o.goalRepeat = std::atof(value.c_str());
        else if (opt == "--goal-ratio")
            o.goalRatio = std::atof(value.c_str());
        else if (opt == "--goal-changed")
            o.goalChanged = std::atof(value.c_str());
        else if (opt == "--goal-entry")
            o.goalEntry = std::atof(value.c_str());
        else
            return false;
    }
    return argc % 2 == 1 && !o.dir.empty() && o.cRounds > 0 && o.cChange >= 0;
}

// The cores this process may run on.
int AllowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// Untimed searches of both patterns with nothing kept, that load what the
// first search would otherwise load; then the header line.
void WarmUp(HWND hwndDlg, const Options &o) {
    long cLines = 0;
    int cStarted = 0;
    DosSetFindKeep(FALSE);
    Search(hwndDlg, o.first, cLines, cStarted);
    Search(hwndDlg, o.repeat, cLines, cStarted);
    DropKept(o.fKeep);
    std::printf("%s: keeping %s, %d worker%s, %u cores (%d allowed), %d rounds, drive C: %s\n",
                o.label.c_str(), o.fKeep ? "on" : "off", cStarted, cStarted == 1 ? "" : "s",
                std::thread::hardware_concurrency(), AllowedCores(), o.cRounds, o.dir.c_str());
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: repeat_bench --dir DIR [--label L] [--first P] [--repeat P] [--kinds KINDS] "
                     "[--rounds R] [--change N] [--keep on|off] [--goal-repeat MS] [--goal-ratio X] "
                     "[--goal-changed MS] [--goal-entry BYTES]\n");
        return 2;
    }
    if (!RegisterResources() || !plat::SetDriveMap({{'C', o.dir}})) {
        std::fprintf(stderr, "repeat_bench: resources or drive map cannot be set up\n");
        return 1;
    }
    plat::SetMessageBoxHandler([](const plat::MessageBoxCall &) { return (USHORT)MBID_OK; });
    hab = WinInitialize(0);
    HMQ hmq = hab ? WinCreateMsgQueue(hab, 0) : NULLHANDLE;
    HWND hwndDlg =
        hmq ? WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, MainDlgProc, NULLHANDLE, IDD_MAIN, nullptr) : NULLHANDLE;
    if (!hwndDlg) {
        std::fprintf(stderr, "repeat_bench: the dialog cannot be started\n");
        return 1;
    }
    // The dialog turned keeping on as it started; off, every search walks afresh.
    if (!o.fKeep)
        DosSetFindKeep(FALSE);
    ChooseKinds(hwndDlg, o.kinds);
    WarmUp(hwndDlg, o);
    RepeatRounds(hwndDlg, o);
    if (o.cChange > 0)
        ChangedRounds(hwndDlg, o);
    std::fflush(stdout);
    WinDestroyWindow(hwndDlg);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
