// A repeat archive search once the listings are kept: the ZIP worker's walk
// (FindFiles with a member pattern) over a folder of archives in one
// process, the first time keeping what it reads, then with another pattern
// answered from what was kept, against the same searches with nothing kept.
//
// Usage: kept_archives_bench --dir DIR [--rounds R]
// Prints the medians over R rounds and the repeat's share of the first.
#include "kernel_internal.h"
#include "platform.h"
#include "search.h"
#include "seams.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One walk of C:\*.ZIP listing the members that match; its milliseconds,
// and the lines it made in *pcLines.
double Walk(HWND hwndResults, PCSZ pszPattern, LONG *pcLines) {
    CHAR szMemberPattern[CCHMAXPATTERN];
    MakeMemberPattern(pszPattern, szMemberPattern);
    WinSendMsg(hwndResults, LM_DELETEALL, MPVOID, MPVOID);
    fContinueSearch = 1;
    Clock::time_point t = Clock::now();
    FindFiles("C:\\*.ZIP", FILE_NORMAL, hwndResults, szMemberPattern);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    *pcLines = LONGFROMMR(WinSendMsg(hwndResults, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    return ms;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    const char *pszDir = nullptr;
    int cRounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--dir"))
            pszDir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--rounds"))
            cRounds = std::max(1, std::atoi(argv[i + 1]));
    }
    if (!pszDir || !plat::SetDriveMap({{'C', pszDir}})) {
        std::fprintf(stderr, "usage: kept_archives_bench --dir DIR [--rounds R]\n");
        return 2;
    }
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    HWND hwndResults =
        WinCreateWindow(HWND_DESKTOP, WC_LISTBOX, "", 0, 0, 0, 100, 100, 0, 0, 1, nullptr, nullptr);
    std::vector<double> amsPlain, amsFirst, amsRepeat, amsFresh;
    plat::kernel::KeptSize kept;
    LONG cFirst = 0, cRepeat = 0, cFresh = 0;
    for (int i = 0; i < cRounds; i++) {
        DosSetFindKeep(FALSE);
        amsPlain.push_back(Walk(hwndResults, "*.TXT", &cFirst));
        amsFresh.push_back(Walk(hwndResults, "*.DOC", &cFresh));
        DosSetFindKeep(TRUE);
        amsFirst.push_back(Walk(hwndResults, "*.TXT", &cFirst));
        amsRepeat.push_back(Walk(hwndResults, "*.DOC", &cRepeat));
        kept = plat::kernel::QueryKept();
    }
    std::printf(
        "archives kept: first search %.1f ms (%.1f ms keeping nothing), %ld lines; repeat with another "
        "pattern %.1f ms, %ld lines (%.1f ms and %ld lines read afresh): %.3fx the first\n",
        Median(amsFirst), Median(amsPlain), (long)cFirst, Median(amsRepeat), (long)cRepeat, Median(amsFresh),
        (long)cFresh, Median(amsRepeat) / Median(amsFirst));
    std::printf("kept: %zu archives, %zu lines, %zu bytes (%.1f a line)\n", kept.cArchives, kept.cLines,
                kept.cb, kept.cLines ? (double)kept.cb / (double)kept.cLines : 0.0);
    DosSetFindKeep(FALSE);
    WinDestroyWindow(hwndResults);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return cRepeat == cFresh ? 0 : 1;
}
