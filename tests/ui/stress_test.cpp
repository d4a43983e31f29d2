// The main dialog under bounded stress on the headless window system: many
// Search and Stop cycles, Quit while five workers run, and a results list
// that refuses lines while five workers run. Each ends with every counted
// worker reported exactly once, no thread left, and no descriptor, scan,
// window or queue left open.
#include "archive_fixture.h"
#include "fixture.h"
#include "ui.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// End reports that reached the dialog procedure.
int gcReports = 0;

// The main dialog's procedure, counting the end reports on their way in.
MRESULT CountingDlgProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_SEARCHDONE)
        gcReports++;
    return MainDlgProc(hwnd, msg, mp1, mp2);
}

const char kTooMany[] = "Too many files!  Narrow the search criteria!";
const char kCannotAdd[] = "Unable to Add Item to List Box!";
const char kNoFiles[] = "No files found matching criteria!";

// A message box as the handler saw it.
struct Box {
    std::string text;
    std::thread::id thread;
    long cItems; // items in the results list when it opened
};

class DialogStress : public ::testing::Test {
  protected:
    void SetUp() override {
        cFds_ = fx::OpenFdCount();
        ASSERT_TRUE(RegisterResources());
        hab_ = WinInitialize(0);
        hmq_ = WinCreateMsgQueue(hab_, 0);
        ASSERT_NE(hmq_, 0u);
        cWindows_ = plat::LiveWindowCount();
        cQueues_ = plat::LiveQueueCount();
        // 120 plain files and 20 archives of each kind with three members:
        // every worker has lines to add.
        for (int d = 0; d < 20; d++) {
            std::string dir = "D" + std::to_string(d) + "/";
            for (int f = 0; f < 6; f++)
                tree_.File(dir + "F" + std::to_string(f) + ".TXT", "x");
            tree_.File(dir + "A.ZIP", fixture::ZipBytes({"ONE.TXT", "TWO.TXT", "SUB/THREE.TXT"}));
            std::string lzh = fx::LzhLevel0({"ONE.TXT", "1"}) + fx::LzhLevel1({"TWO.TXT", "2"}) +
                              fx::LzhLevel2({"THREE.TXT", "3"}) + std::string(1, '\0');
            tree_.File(dir + "A.LZH", lzh);
            std::string arc = fx::ArcRecord(2, "ONE.TXT", "1") + fx::ArcRecord(1, "TWO.TXT", "2") +
                              fx::ArcRecord(8, "THREE.TXT", "3") + fx::ArcEnd();
            tree_.File(dir + "A.ARC", arc);
            tree_.File(dir + "A.PAK", arc);
        }
        map_ = std::make_unique<fixture::DriveMap>(std::vector<plat::DriveMapping>{{'C', tree_.Root()}});
        ASSERT_TRUE(map_->Ok());
        plat::SetMessageBoxHandler([this](const plat::MessageBoxCall &call) { return OnBox(call); });
        gcReports = 0;
    }
    void TearDown() override {
        fContinueSearch = 0;
        if (hwndDlg_) {
            EXPECT_TRUE(plat::PumpUntil([] { return cWorkers == 0; }, 60000));
            WinDestroyWindow(hwndDlg_);
        }
        plat::JoinAllThreads();
        plat::SetMessageBoxHandler(nullptr);
        EXPECT_EQ(plat::LiveThreadCount(), 0);
        EXPECT_EQ(plat::OpenScanCount(), 0);
        EXPECT_EQ(plat::LiveWindowCount(), cWindows_);
        WinDestroyMsgQueue(hmq_);
        WinTerminate(hab_);
        EXPECT_EQ(plat::LiveQueueCount(), cQueues_ - 1);
        map_.reset();
        EXPECT_EQ(fx::OpenFdCount(), cFds_);
    }

    // Runs on the thread that opens the box: a worker for a refused line,
    // the dialog thread for the no-files notice. A refusal waits a little
    // for a second one, so that boxes of several workers overlap.
    USHORT OnBox(const plat::MessageBoxCall &call) {
        long cItems = LONGFROMMR(WinSendMsg(hwndResults_, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
        std::unique_lock<std::mutex> lk(m_);
        boxes_.push_back({call.text, std::this_thread::get_id(), cItems});
        cv_.notify_all();
        if (call.text != kNoFiles)
            cv_.wait_for(lk, std::chrono::milliseconds(20), [this] { return boxes_.size() >= 2; });
        return (USHORT)MBID_OK;
    }
    std::vector<Box> TakeBoxes() {
        std::lock_guard<std::mutex> lk(m_);
        std::vector<Box> boxes;
        boxes.swap(boxes_);
        return boxes;
    }

    // Loads the main dialog with Search Archives ticked and every archive
    // kind selected, so that a search starts five workers.
    void LoadDialog() {
        hwndDlg_ = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, CountingDlgProc, NULLHANDLE, IDD_MAIN, nullptr);
        ASSERT_NE(hwndDlg_, 0u);
        hwndResults_ = Item(IDL_RESULTS);
        plat::Click(Item(IDC_ARCHIVES));
        for (LONG i = 1; i < 4; i++)
            WinSendMsg(Item(IDL_ARCTYPES), LM_SELECTITEM, MPFROMLONG(i), MPFROMSHORT(TRUE));
    }
    void DestroyDialog() {
        WinDestroyWindow(hwndDlg_);
        hwndDlg_ = 0;
        hwndResults_ = 0;
    }

    HWND Item(USHORT id) const { return WinWindowFromID(hwndDlg_, id); }
    std::string Text(USHORT id) const {
        char sz[64] = {};
        WinQueryWindowText(Item(id), sizeof sz, sz);
        return sz;
    }
    long ResultCount() const {
        return LONGFROMMR(WinSendMsg(hwndResults_, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    }
    bool DialogOpen() const { return WinIsWindowVisible(hwndDlg_) != 0; }
    // Serves the workers until the dialog is idle again.
    bool WaitIdle() const {
        return plat::PumpUntil([] { return fSearching == 0; }, 60000);
    }

    fixture::TempTree tree_;
    std::unique_ptr<fixture::DriveMap> map_;
    HAB hab_ = 0;
    HMQ hmq_ = 0;
    HWND hwndDlg_ = 0;
    HWND hwndResults_ = 0;
    int cFds_ = 0;
    int cWindows_ = 0;
    int cQueues_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Box> boxes_;
};

TEST_F(DialogStress, FiveHundredSearchAndStopCyclesLoseNoReport) {
    LoadDialog();
    const int cCycles = 500;
    for (int i = 0; i < cCycles; i++) {
        int cBefore = gcReports;
        plat::Click(Item(IDB_SEARCH));
        ASSERT_EQ(cWorkers, 5) << "cycle " << i;
        ASSERT_EQ(fSearching, 1);
        // The stop comes at once, once some lines are in, or not at all.
        switch (i % 4) {
        case 1:
            plat::PumpUntil([this] { return ResultCount() >= 1; }, 10000);
            break;
        case 2:
            plat::PumpUntil([this] { return ResultCount() >= 50; }, 10000);
            break;
        }
        if (i % 4 != 3) {
            if (i % 2)
                plat::Click(Item(IDB_SEARCH));
            else
                plat::PressEscape(hwndDlg_);
            ASSERT_EQ(fContinueSearch.load(), 0);
        }
        ASSERT_TRUE(WaitIdle()) << "cycle " << i;
        ASSERT_EQ(gcReports - cBefore, 5) << "cycle " << i;
        ASSERT_EQ(cWorkers, 0);
        ASSERT_EQ(Text(IDB_SEARCH), "~Search");
        ASSERT_EQ(Text(IDT_STATUS), "Press Search to start");
        if (i % 4 == 3) { // a whole search: every line of every worker
            ASSERT_EQ(ResultCount(), 120 + 80 + 4 * 20 * 3) << "cycle " << i;
        }
        for (const Box &box : TakeBoxes()) {
            EXPECT_EQ(box.text, kNoFiles) << "cycle " << i;
            EXPECT_EQ(box.cItems, 0) << "the notice came with lines in the list";
        }
    }
    // No report comes late.
    plat::PumpUntil([] { return false; }, 20);
    EXPECT_EQ(gcReports, 5 * cCycles);
    plat::Click(Item(IDB_QUIT));
    EXPECT_FALSE(DialogOpen());
    DestroyDialog();
}

TEST_F(DialogStress, AHundredQuitsWhileFiveWorkersRunCloseOnlyAfterEveryReport) {
    for (int i = 0; i < 100; i++) {
        LoadDialog();
        int cBefore = gcReports;
        plat::Click(Item(IDB_SEARCH));
        ASSERT_EQ(cWorkers, 5) << "round " << i;
        switch (i % 3) {
        case 1: // some lines first
            plat::PumpUntil([this] { return ResultCount() >= 10; }, 10000);
            break;
        case 2: // a stop first
            plat::Click(Item(IDB_SEARCH));
            break;
        }
        bool fBusy = cWorkers != 0;
        if (i % 5 == 4)
            plat::SystemCommand(hwndDlg_, SC_CLOSE);
        else
            plat::Click(Item(IDB_QUIT));
        EXPECT_EQ(fContinueSearch.load(), 0);
        if (fBusy) {
            EXPECT_TRUE(DialogOpen()) << "round " << i << ": closed while workers ran";
        }
        // The modal loop of main serves the workers until the quit goes through.
        EXPECT_EQ(WinProcessDlg(hwndDlg_), TRUE);
        ASSERT_EQ(gcReports - cBefore, 5) << "round " << i;
        ASSERT_EQ(cWorkers, 0);
        ASSERT_FALSE(DialogOpen());
        for (const Box &box : TakeBoxes())
            EXPECT_EQ(box.text, kNoFiles) << "round " << i;
        DestroyDialog();
    }
    plat::PumpUntil([] { return false; }, 20);
    EXPECT_EQ(gcReports, 500);
}

TEST_F(DialogStress, AListThatRefusesLinesStopsAllFiveWorkersAfterTheirBoxes) {
    struct Case {
        long cLimit; // -1: every insert fails
        const char *pszBox;
    };
    const Case cases[] = {{0, kTooMany}, {1, kTooMany}, {7, kTooMany}, {40, kTooMany}, {-1, kCannotAdd}};
    LoadDialog();
    for (int round = 0; round < 10; round++) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", limit " << c.cLimit);
            if (c.cLimit >= 0) {
                plat::SetListBoxFailAll(hwndResults_, false);
                plat::SetListBoxLimit(hwndResults_, c.cLimit);
            } else {
                plat::SetListBoxLimit(hwndResults_, -1);
                plat::SetListBoxFailAll(hwndResults_, true);
            }
            int cBefore = gcReports;
            plat::Click(Item(IDB_SEARCH));
            ASSERT_EQ(cWorkers, 5);
            ASSERT_TRUE(WaitIdle());
            ASSERT_EQ(gcReports - cBefore, 5);
            ASSERT_EQ(cWorkers, 0);
            EXPECT_EQ(fContinueSearch.load(), 0);
            long cKept = c.cLimit > 0 ? c.cLimit : 0;
            EXPECT_EQ(ResultCount(), cKept);
            // At most one box per worker, each of its own thread, and the
            // notice when nothing got into the list.
            std::vector<Box> boxes = TakeBoxes();
            std::set<std::thread::id> threads;
            size_t cRefusals = 0, cNotices = 0;
            for (const Box &box : boxes) {
                if (box.text == kNoFiles) {
                    cNotices++;
                    continue;
                }
                EXPECT_EQ(box.text, c.pszBox);
                EXPECT_EQ(box.cItems, cKept);
                threads.insert(box.thread);
                cRefusals++;
            }
            EXPECT_GE(cRefusals, 1u);
            EXPECT_LE(cRefusals, 5u);
            EXPECT_EQ(threads.size(), cRefusals);
            EXPECT_EQ(cNotices, cKept == 0 ? 1u : 0u);
        }
    }
    plat::SetListBoxFailAll(hwndResults_, false);
    plat::SetListBoxLimit(hwndResults_, -1);
    plat::Click(Item(IDB_QUIT));
    DestroyDialog();
}

} // namespace
