// Stop and Quit of the main dialog while five workers walk a folder of
// 100,000 subfolders: the search ends, every worker reports, Quit closes
// the dialog and no thread is left, each within a bound far above what the
// walk needs, so that only a stop that waits for the folder's end fails.
// The folder is made once for the whole program: making it takes longer
// than every case together.
#include "archive_fixture.h"
#include "dialog_fixture.h"
#include "fixture.h"
#include "ui.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSubfolders = 100000;
// Every kEvery-th subfolder holds a file and an archive of each kind, so
// that every worker has lines from inside the folder.
constexpr int kEvery = 1000;
// What a stop may take at most: the walk of the whole folder without a
// stop takes a few seconds at worst on a loaded machine, a stop far less.
constexpr long kMsBound = 5000;

// End reports that reached the dialog procedure.
int gcReports = 0;

// The main dialog's procedure, counting the end reports on their way in.
MRESULT CountingDlgProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_SEARCHDONE)
        gcReports++;
    return MainDlgProc(hwnd, msg, mp1, mp2);
}

// When the stop or the quit comes, and which of them it is.
// The folder is listed in the first tens of milliseconds; its subfolders
// take about a second.
enum class When { AtOnce, After10ms, After40ms, AfterALineFromInside };
enum class How { Escape, StopButton, QuitButton, SystemMenuClose };

struct WideCase {
    When when;
    How how;
};

std::string WideCaseName(const WideCase &c) {
    static const char *const apszWhen[] = {"AtOnce", "After10ms", "After40ms", "AfterALineFromInside"};
    static const char *const apszHow[] = {"Escape", "StopButton", "QuitButton", "SystemMenuClose"};
    return std::string(apszHow[(int)c.how]) + apszWhen[(int)c.when];
}

std::vector<WideCase> WideCases() {
    std::vector<WideCase> cases;
    for (When when : {When::AtOnce, When::After10ms, When::After40ms, When::AfterALineFromInside})
        for (How how : {How::Escape, How::StopButton, How::QuitButton, How::SystemMenuClose})
            cases.push_back({when, how});
    return cases;
}

long MsSince(Clock::time_point t0) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// ctest runs each test in a program of its own: the cases are one test,
// so that the folder is made once.
class WideFolder : public fixture::DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        // WIDE/D000000 .. WIDE/D099999, and the files of every kEvery-th.
        tree_.Dir("WIDE");
        for (int i = 0; i < kSubfolders; i++) {
            char szName[32];
            std::snprintf(szName, sizeof szName, "WIDE/D%06d", i);
            ASSERT_EQ(mkdir(tree_.Path(szName).c_str(), 0755), 0) << szName;
            if (i % kEvery == kEvery / 2)
                MakeFiles(std::string(szName) + "/");
        }
        ASSERT_NO_FATAL_FAILURE(MapDrives({{'C', tree_.Root()}}));
        plat::SetMessageBoxHandler([](const plat::MessageBoxCall &) { return (USHORT)MBID_OK; });
    }
    void TearDown() override {
        EndDialog();
        EXPECT_EQ(plat::LiveThreadCount(), 0);
        EXPECT_EQ(plat::OpenScanCount(), 0);
        DialogTest::TearDown();
    }

    void MakeFiles(const std::string &dir) const {
        tree_.File(dir + "IN.TXT", "x");
        tree_.File(dir + "IN.ZIP", fixture::ZipBytes({"M.TXT"}));
        tree_.File(dir + "IN.LZH", fx::LzhLevel1({"M.TXT", "1"}) + std::string(1, '\0'));
        std::string arc = fx::ArcRecord(2, "M.TXT", "1") + fx::ArcEnd();
        tree_.File(dir + "IN.ARC", arc);
        tree_.File(dir + "IN.PAK", arc);
    }

    // A fresh main dialog set for "*.TXT", also in ZIP, LZH, ARC and PAK
    // archives: five workers.
    void LoadFiveWorkerDialog() {
        EndDialog();
        gcReports = 0;
        ASSERT_NO_FATAL_FAILURE(LoadDialog(IDD_MAIN, CountingDlgProc));
        WinSetWindowText(Item(IDE_PATTERN), "*.TXT");
        plat::Click(Item(IDC_ARCHIVES));
        for (LONG i = 1; i < 4; i++)
            WinSendMsg(Item(IDL_ARCTYPES), LM_SELECTITEM, MPFROMLONG(i), MPFROMSHORT(TRUE));
    }

    long ResultCount() const {
        return LONGFROMMR(WinSendMsg(Item(IDL_RESULTS), LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    }
    // Whether a line from a subfolder of WIDE is in the results list.
    bool LineFromInside() const {
        for (const std::string &line : Items(IDL_RESULTS))
            if (line.compare(0, 10, "C:\\WIDE\\D0") == 0)
                return true;
        return false;
    }

    // Waits for the moment of the case, inside the folder.
    void WaitFor(When when) const {
        if (when == When::After10ms || when == When::After40ms) {
            plat::PumpUntil([] { return false; }, when == When::After10ms ? 10 : 40);
        } else if (when == When::AfterALineFromInside) {
            EXPECT_TRUE(plat::PumpUntil([this] { return LineFromInside(); }, 30000));
        }
    }

    // Stops or quits as the case says; the milliseconds until the search
    // ended (the dialog closed, for a quit).
    long StopOrQuit(How how) {
        Clock::time_point t0 = Clock::now();
        if (how == How::Escape || how == How::StopButton) {
            if (how == How::Escape)
                plat::PressEscape(hwndDlg_);
            else
                plat::Click(Item(IDB_SEARCH));
            EXPECT_EQ(fContinueSearch.load(), 0);
            EXPECT_TRUE(plat::PumpUntil([] { return fSearching == 0; }, 2 * kMsBound));
            long ms = MsSince(t0);
            EXPECT_TRUE(DialogOpen());
            EXPECT_EQ(Text(IDB_SEARCH), "~Search");
            return ms;
        }
        if (how == How::QuitButton)
            plat::Click(Item(IDB_QUIT));
        else
            plat::SystemCommand(hwndDlg_, SC_CLOSE);
        EXPECT_EQ(fContinueSearch.load(), 0);
        // The modal loop of main serves the workers until the quit goes through.
        EXPECT_EQ(WinProcessDlg(hwndDlg_), TRUE);
        long ms = MsSince(t0);
        EXPECT_FALSE(DialogOpen());
        return ms;
    }
};

TEST_F(WideFolder, StopAndQuitInsideEndEveryWorkerAndJoinEveryThreadWithinTheBound) {
    // Left alone, the search lists every worker's lines from inside: the
    // cases below stop a walk that has all of them still to do.
    ASSERT_NO_FATAL_FAILURE(LoadFiveWorkerDialog());
    Clock::time_point t0 = Clock::now();
    plat::Click(Item(IDB_SEARCH));
    ASSERT_EQ(cWorkers, 5);
    ASSERT_TRUE(plat::PumpUntil([] { return fSearching == 0; }, 120000));
    std::printf("whole search: %ld ms\n", MsSince(t0));
    EXPECT_EQ(gcReports, 5);
    EXPECT_EQ(ResultCount(), 5 * kSubfolders / kEvery);

    for (const WideCase &c : WideCases()) {
        SCOPED_TRACE(WideCaseName(c));
        ASSERT_NO_FATAL_FAILURE(LoadFiveWorkerDialog());
        plat::Click(Item(IDB_SEARCH));
        ASSERT_EQ(cWorkers, 5);
        WaitFor(c.when);
        // Still inside the folder: its last files are not listed yet.
        ASSERT_EQ(fSearching, 1) << "the search ended before the stop";
        Clock::time_point tStop = Clock::now();
        long msEnded = StopOrQuit(c.how);
        EXPECT_EQ(gcReports, 5);
        EXPECT_EQ(cWorkers, 0);
        plat::JoinAllThreads();
        long msJoined = MsSince(tStop);
        EXPECT_EQ(plat::LiveThreadCount(), 0);
        EXPECT_LE(msEnded, kMsBound);
        EXPECT_LE(msJoined, kMsBound);
        std::printf("%s: ended in %ld ms, joined in %ld ms, %ld lines\n", WideCaseName(c).c_str(), msEnded,
                    msJoined, ResultCount());
    }
}

} // namespace
