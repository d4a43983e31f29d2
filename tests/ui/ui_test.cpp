// The dialog front end on the headless window system: centering, the main
// dialog's states, the results painting, the About box and the icon.
#include "archive_fixture.h"
#include "dialog_fixture.h"
#include "fixture.h"
#include "ui.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The thread's anchor block and queue, the program's resources and a known
// screen; every seam goes back to its default afterwards.
class UiThread : public fixture::DialogTest {
  protected:
    // The screen size is set after the base class has set up, and before any window exists,
    // because the centering results depend on it. A test that needs another size sets it again in
    // its own body.
    void SetUp() override {
        DialogTest::SetUp();
        plat::SetScreenSize(1024, 768);
    }
    void TearDown() override {
        DialogTest::TearDown();
        // The centering tests shrink the screen to 640 x 480, so the size is put back here and
        // does not leak into whatever runs next in the same process.
        plat::SetScreenSize(1024, 768);
    }

    // A window's rectangle on the screen.
    static RECTL ScreenRect(HWND hwnd) {
        RECTL rcl;
        WinQueryWindowRect(hwnd, &rcl);
        // A RECTL is laid out as two points, (xLeft, yBottom) and (xRight, yTop), so mapping 2
        // points converts the whole rectangle. The y axis grows upwards, which is why yBottom is
        // the window's position.
        WinMapWindowPoints(hwnd, HWND_DESKTOP, (PPOINTL)&rcl, 2);
        return rcl;
    }
};

/* ---- CenterWindow ------------------------------------------------------- */

struct CenterCase {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters and digits.
    const char *name;
    LONG cx, cy;      // the window
    bool fOverScreen; // else over the reference window below
    // The reference window's position and size, read only when fOverScreen is false. The screen
    // cases leave them at zero.
    LONG xOver, yOver, cxOver, cyOver;
    LONG xWant, yWant; // where the window lands on the screen
};

class CenterWindowTest : public UiThread, public ::testing::WithParamInterface<CenterCase> {};

// Creates the window and, if the case asks for one, a reference window, calls CenterWindow, and
// compares the final screen rectangle with the wanted corner and the original size.
TEST_P(CenterWindowTest, LandsWhereTheRulesSay) {
    const CenterCase &c = GetParam();
    plat::SetScreenSize(640, 480);
    // The start position (5, 7) is the wanted corner of no case, so a CenterWindow that moved
    // nothing would fail them all.
    HWND hwnd = WinCreateWindow(HWND_DESKTOP, WC_STATIC, "", WS_VISIBLE, 5, 7, (SHORT)c.cx, (SHORT)c.cy,
                                HWND_DESKTOP, 0, 1, nullptr, nullptr);
    HWND hwndOver = c.fOverScreen ? HWND_DESKTOP
                                  : WinCreateWindow(HWND_DESKTOP, WC_STATIC, "", WS_VISIBLE, (SHORT)c.xOver,
                                                    (SHORT)c.yOver, (SHORT)c.cxOver, (SHORT)c.cyOver,
                                                    HWND_DESKTOP, 0, 2, nullptr, nullptr);
    CenterWindow(hwnd, hwndOver);
    RECTL rcl = ScreenRect(hwnd);
    EXPECT_EQ(rcl.xLeft, c.xWant);
    EXPECT_EQ(rcl.yBottom, c.yWant);
    EXPECT_EQ(rcl.xRight - rcl.xLeft, c.cx); // the size stays
    EXPECT_EQ(rcl.yTop - rcl.yBottom, c.cy);
    WinDestroyWindow(hwnd);
    // In the screen cases hwndOver is the desktop itself, which this test did not create and must
    // not destroy.
    if (!c.fOverScreen)
        WinDestroyWindow(hwndOver);
}

// The corner is the reference's corner plus half the size difference, cut toward zero: (640 - 201)
// / 2 gives 219, and 300 + (100 - 201) / 2 gives 250, not 249. A window reaching the right or top
// edge goes one pixel inside it: 500 - 50 = 450, 450 + 200 >= 640, so x is 640 - 200 - 1 = 439.
// Negative results become 0 last, so a 640 wide window ends at 0 and not at -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, CenterWindowTest,
    ::testing::Values(
        CenterCase{"OverScreen", 200, 100, true, 0, 0, 0, 0, 220, 190},
        CenterCase{"HalfPixelTruncated", 201, 100, true, 0, 0, 0, 0, 219, 190},
        CenterCase{"OverNarrowerWindow", 200, 100, false, 300, 100, 100, 100, 250, 100},
        CenterCase{"NegativeHalfTruncatedTowardZero", 201, 100, false, 300, 100, 100, 100, 250, 100},
        CenterCase{"PushedBackFromRightEdge", 200, 100, false, 500, 100, 100, 100, 439, 100},
        CenterCase{"TouchingRightEdgeMovesOneIn", 100, 100, false, 540, 100, 100, 100, 539, 100},
        CenterCase{"PushedBackFromTopEdge", 100, 100, false, 100, 420, 100, 60, 100, 379},
        CenterCase{"AsWideAsTheScreenEndsAtZero", 640, 100, true, 0, 0, 0, 0, 0, 190},
        CenterCase{"LargerThanTheScreenEndsAtZero", 700, 500, true, 0, 0, 0, 0, 0, 0},
        CenterCase{"ReferencePartlyOffTheLeftEdge", 200, 100, false, -150, 100, 100, 100, 0, 100}),
    [](const ::testing::TestParamInfo<CenterCase> &p) { return std::string(p.param.name); });

// The screen position must be the same as for a top-level window, (640 - 200) / 2 = 220 and (480 -
// 100) / 2 = 190, although the child is positioned relative to its parent.
TEST_F(UiThread, CenterWindowTreatsNullAsTheScreenAndMovesAChildInItsParentsCoordinates) {
    plat::SetScreenSize(640, 480);
    HWND hwndParent = WinCreateWindow(HWND_DESKTOP, WC_STATIC, "", WS_VISIBLE, 50, 60, 600, 400, HWND_DESKTOP,
                                      0, 1, nullptr, nullptr);
    HWND hwnd = WinCreateWindow(hwndParent, WC_STATIC, "", WS_VISIBLE, 0, 0, 200, 100, hwndParent, 0, 2,
                                nullptr, nullptr);
    CenterWindow(hwnd, NULLHANDLE);
    RECTL rcl = ScreenRect(hwnd);
    EXPECT_EQ(rcl.xLeft, 220);
    EXPECT_EQ(rcl.yBottom, 190);
    SWP swp;
    // WinQueryWindowPos answers in the parent's coordinates. With the parent at (50, 60) the child
    // has to stand at (170, 130) to appear at (220, 190) on the screen.
    ASSERT_TRUE(WinQueryWindowPos(hwnd, &swp));
    EXPECT_EQ(swp.x, 220 - 50);
    EXPECT_EQ(swp.y, 190 - 60);
    // Destroying the parent destroys the child with it, so hwnd needs no call of its own.
    WinDestroyWindow(hwndParent);
}

/* ---- The main dialog ------------------------------------------------------ */

// The main dialog loaded from its template over a drive map of fixture
// trees: A: empty, C: with text files and a ZIP archive, E: one more file.
class MainDialog : public UiThread {
  protected:
    // The order matters: the trees must exist before the drives are mapped to them, and both the
    // drive map and the message box handler must be in place before the dialog loads and can use
    // them.
    void SetUp() override {
        UiThread::SetUp();
        tree_.Dir("A");
        tree_.File("C/README.TXT", "x");
        tree_.File("C/DOC/NOTES.TXT", "x");
        // One member matches *.TXT and the other does not, so a search inside the archive shows
        // both that it finds members and that it filters them.
        tree_.File("C/DL/PACK.ZIP", fixture::ZipBytes({"SRC/INSIDE.TXT", "OTHER.DOC"}));
        tree_.File("E/B.TXT", "x");
        // A fatal assertion inside a helper only leaves the helper. The macro also ends SetUp, so
        // that the dialog is not loaded over a broken drive map.
        ASSERT_NO_FATAL_FAILURE(
            MapDrives({{'A', tree_.Path("A")}, {'C', tree_.Path("C")}, {'E', tree_.Path("E")}}));
        plat::SetMessageBoxHandler([this](const plat::MessageBoxCall &call) {
            // Runs on the dialog thread: the dialog's state as the box opens.
            std::lock_guard<std::mutex> lk(m_);
            // The texts are copied at this moment because the dialog changes them again once the
            // box returns. The tests use this to check the order of the steps around the notice.
            boxes_.push_back({call, Text(IDT_STATUS), Text(IDB_SEARCH), WinIsWindowVisible(hwndDlg_) != 0});
            return (USHORT)MBID_OK;
        });
        LoadDialog();
    }

    // A snapshot of one message box call together with the dialog's state at that time.
    struct Box {
        plat::MessageBoxCall call;
        std::string status; // the status line when the box opened
        std::string button; // the Search button's text then
        bool fDialogOpen;
    };

    int Check(USHORT id) const { return SHORT1FROMMR(WinSendMsg(Item(id), BM_QUERYCHECK, MPVOID, MPVOID)); }
    // Collects the texts of the selected items in list order. Each query passes the last index
    // found and gets the next selected one; LIT_NONE, which is negative, ends the loop.
    std::vector<std::string> Selected(USHORT id) const {
        std::vector<std::string> v, all = Items(id);
        for (LONG i = LONGFROMMR(WinSendMsg(Item(id), LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
             i >= 0 && (size_t)i < all.size();
             i = LONGFROMMR(WinSendMsg(Item(id), LM_QUERYSELECTION, MPFROMLONG(i), MPVOID)))
            v.push_back(all[(size_t)i]);
        return v;
    }
    // Returns a copy made under the lock, so the caller can inspect it while the handler is free
    // to add more boxes.
    std::vector<Box> Boxes() {
        std::lock_guard<std::mutex> lk(m_);
        return boxes_;
    }
    // Serves the workers' sends until the dialog is idle again.
    bool WaitIdle() {
        // Workers report through sent messages, which are answered only while this thread pumps. A
        // plain wait here would therefore leave both sides blocked. The result must be checked,
        // since the pump also ends when its limit runs out.
        return plat::PumpUntil([] { return fSearching == 0; }, 30000);
    }
    // The system menu is a bar with one top item, and the visible entries live in that item's
    // submenu. The item's id is looked up by position 0 and then used to fetch the submenu handle,
    // which stays 0 if the query fails.
    HWND SystemPullDown() const {
        HWND hwndSys = Item(FID_SYSMENU);
        USHORT idTop =
            (USHORT)SHORT1FROMMR(WinSendMsg(hwndSys, MM_ITEMIDFROMPOSITION, MPFROMSHORT(0), MPVOID));
        MENUITEM mi{};
        WinSendMsg(hwndSys, MM_QUERYITEM, MPFROM2SHORT(idTop, FALSE), &mi);
        return mi.hwndSubMenu;
    }

    // Guards boxes_, which the message box handler fills and Boxes() reads.
    std::mutex m_;
    std::vector<Box> boxes_;
};

TEST_F(MainDialog, StartsIdleWithItsDefaultsCentredOnTheScreen) {
    EXPECT_EQ(Text(IDE_PATTERN), "*.*");
    EXPECT_EQ(Items(IDL_DRIVES), (std::vector<std::string>{"[-A-]", "[-C-]", "[-E-]"}));
    // A: is listed but not preselected; only C: and E: are. Tests that start a search without
    // touching the drive list rely on this.
    EXPECT_EQ(Selected(IDL_DRIVES), (std::vector<std::string>{"[-C-]", "[-E-]"}));
    EXPECT_EQ(Items(IDL_ARCTYPES),
              (std::vector<std::string>{"ZIP", "LZH", "ARC", "PAK", "7Z", "RAR", "CAB", "ISO", "TAR"}));
    EXPECT_EQ(Selected(IDL_ARCTYPES), std::vector<std::string>{"ZIP"});
    // The sum is 0 only if all three buttons are off, as each reports 0 or 1 here.
    EXPECT_EQ(Check(IDC_ARCHIVES) + Check(IDR_ONLY) + Check(IDR_ALSO), 0);
    EXPECT_EQ(Text(IDT_STATUS), "Press Search to start");
    EXPECT_EQ(Text(IDB_SEARCH), "~Search");
    char szTitle[40] = {};
    WinQueryWindowText(hwndDlg_, sizeof szTitle, szTitle);
    EXPECT_STREQ(szTitle, " - A PM Plovik");
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP, FALSE), Item(IDE_PATTERN));
    EXPECT_TRUE(DialogOpen());
    EXPECT_EQ(fSearching, 0);
    // The widest-line count starts at 0 for a fresh dialog. The measuring test builds on this
    // start value.
    EXPECT_EQ(cchMaxResult, 0);

    RECTL rcl = ScreenRect(hwndDlg_);
    // Computed from the dialog's real size with the same integer halving as CenterWindow uses, so
    // the check holds whatever pixel size the template yields.
    EXPECT_EQ(rcl.xLeft, (1024 - (rcl.xRight - rcl.xLeft)) / 2);
    EXPECT_EQ(rcl.yBottom, (768 - (rcl.yTop - rcl.yBottom)) / 2);

    // The system menu ends with its own items, a separator and About.
    HWND hwndPull = SystemPullDown();
    ASSERT_NE(hwndPull, 0u);
    SHORT c = SHORT1FROMMR(WinSendMsg(hwndPull, MM_QUERYITEMCOUNT, MPVOID, MPVOID));
    // The checks below read positions c - 3 to c - 1, so fewer than three items must end the test
    // here.
    ASSERT_GE(c, 3);
    auto idAt = [&](SHORT pos) {
        return (USHORT)SHORT1FROMMR(WinSendMsg(hwndPull, MM_ITEMIDFROMPOSITION, MPFROMSHORT(pos), MPVOID));
    };
    EXPECT_EQ(idAt((SHORT)(c - 3)), SC_CLOSE);
    // The separator is recognised by its item id of 0.
    EXPECT_EQ(idAt((SHORT)(c - 2)), 0);
    EXPECT_EQ(idAt((SHORT)(c - 1)), IDM_ABOUT);
    MENUITEM mi{};
    ASSERT_TRUE(WinSendMsg(hwndPull, MM_QUERYITEM, MPFROM2SHORT(IDM_ABOUT, FALSE), &mi));
    EXPECT_EQ(mi.afStyle, MIS_TEXT); // no MIS_SYSCOMMAND: it sends WM_COMMAND
    char szItem[20] = {};
    // The second half of the parameter is the buffer size, which limits how much text the menu
    // copies into szItem.
    WinSendMsg(hwndPull, MM_QUERYITEMTEXT, MPFROM2SHORT(IDM_ABOUT, sizeof szItem), szItem);
    EXPECT_STREQ(szItem, "A~bout...");
}

// Follows the entry field's selection through focus changes. Text typed over a full selection
// replaces it, and text typed at a bare caret is added, so the selection decides what the user
// ends up with.
TEST_F(MainDialog, TypingReplacesThePatternOnceTheDialogManagerGaveItTheFocus) {
    HWND hwndPattern = Item(IDE_PATTERN);
    // EM_QUERYSEL packs the start and end offsets into one result. (0, 3) covers all of "*.*",
    // while equal offsets such as (5, 5) mean a caret behind the fifth character with nothing
    // selected.
    auto selection = [&] { return LONGFROMMR(WinSendMsg(hwndPattern, EM_QUERYSEL, MPVOID, MPVOID)); };
    // The first focus selects the whole "*.*".
    ASSERT_EQ(WinQueryFocus(HWND_DESKTOP, FALSE), hwndPattern);
    EXPECT_EQ(selection(), LONGFROMMR(MRFROM2SHORT(0, 3)));
    plat::TypeKeys(hwndPattern, "*.TXT");
    EXPECT_EQ(Text(IDE_PATTERN), "*.TXT");
    EXPECT_EQ(selection(), LONGFROMMR(MRFROM2SHORT(5, 5)));
    // Round the tab stops and back: selected again, and typing replaces it.
    std::vector<USHORT> order;
    // Walks the tab stops until the pattern field comes round again. The limit of 20 makes a
    // broken tab order fail in the comparison below and not loop forever.
    do {
        plat::PressTab(hwndDlg_);
        order.push_back(WinQueryWindowUShort(WinQueryFocus(HWND_DESKTOP, FALSE), QWS_ID));
    } while (order.back() != IDE_PATTERN && order.size() < 20);
    EXPECT_EQ(order, (std::vector<USHORT>{IDB_SEARCH, IDB_QUIT, IDL_DRIVES, IDL_RESULTS, IDC_ARCHIVES,
                                          IDR_ONLY, IDR_ALSO, IDL_ARCTYPES, IDE_PATTERN}));
    EXPECT_EQ(selection(), LONGFROMMR(MRFROM2SHORT(0, 5)));
    plat::TypeKeys(hwndPattern, "A");
    EXPECT_EQ(Text(IDE_PATTERN), "A");
    // Leaves the field backwards and returns to it. Without the new selection the next key would
    // be added to the old text and give "AB".
    plat::PressTab(hwndDlg_, true);
    plat::PressTab(hwndDlg_);
    plat::TypeKeys(hwndPattern, "B");
    EXPECT_EQ(Text(IDE_PATTERN), "B");
}

TEST_F(MainDialog, ListsShowWholeRowsBelowTheTopTheTemplateGivesThem) {
    // Headless: a line of the system font is 16 pixels, a row 18; a unit
    // is 2 pixels high.
    struct Row {
        USHORT id;
        LONG yTop, cy; // in dialog units, from the template
    } aRows[] = {{IDL_DRIVES, 105 + 54, 54}, {IDL_RESULTS, 4 + 92, 92}, {IDL_ARCTYPES, 108 + 32, 32}};
    for (const Row &row : aRows) {
        SCOPED_TRACE(row.id);
        SWP swp;
        ASSERT_TRUE(WinQueryWindowPos(Item(row.id), &swp));
        // The top edge is what must stay fixed. For the drives it is (105 + 54) * 2 = 318, so any
        // height lost to rounding is taken off at the bottom.
        EXPECT_EQ(swp.y + swp.cy, row.yTop * 2);
        // The division drops a partial row. The results list gets 92 * 2 = 184 pixels, which holds
        // 10 rows of 18, so it becomes 180 high; the archive types get 64 and shrink to 54; the
        // drives' 108 already fits 6 rows exactly.
        EXPECT_EQ(swp.cy, row.cy * 2 / 18 * 18);
    }
}

// Stop only asks the workers to end by clearing fContinueSearch. The button, the status line and
// fSearching must stay as they are until cWorkers is back at 0, or a new search could start while
// old workers still report.
TEST_F(MainDialog, SearchAndStopKeepStopAndStatusUntilTheLastWorkerReported) {
    plat::Click(Item(IDC_ARCHIVES)); // plain and ZIP workers
    plat::Click(Item(IDB_SEARCH));
    // The workers wait in their first send until this thread serves them.
    EXPECT_EQ(cWorkers, 2);
    EXPECT_EQ(Text(IDB_SEARCH), "~Stop");
    EXPECT_EQ(Text(IDT_STATUS), "Search in progress");
    plat::Click(Item(IDB_SEARCH)); // Stop
    EXPECT_EQ(fContinueSearch.load(), 0);
    EXPECT_EQ(Text(IDB_SEARCH), "~Stop");
    EXPECT_EQ(Text(IDT_STATUS), "Search in progress");
    EXPECT_EQ(fSearching, 1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(cWorkers, 0);
    EXPECT_EQ(Text(IDB_SEARCH), "~Search");
    EXPECT_EQ(Text(IDT_STATUS), "Press Search to start");
    // The notice comes exactly when the stop left the list empty.
    EXPECT_EQ(Boxes().size(), Items(IDL_RESULTS).empty() ? 1u : 0u);
}

TEST_F(MainDialog, ACompleteSearchListsItsLinesAndShowsNoNotice) {
    plat::TypeText(Item(IDE_PATTERN), "*.TXT");
    plat::Click(Item(IDC_ARCHIVES));
    plat::PressEnter(hwndDlg_); // Enter presses Search
    ASSERT_TRUE(WaitIdle());
    std::vector<std::string> lines = Items(IDL_RESULTS);
    // The plain and the ZIP worker insert their lines independently, so the order in the list is
    // not fixed and the lines are sorted before comparing.
    std::sort(lines.begin(), lines.end());
    // A member's directory is shown with one more slash before the name, so SRC/INSIDE.TXT appears
    // as SRC//INSIDE.TXT. OTHER.DOC does not match and must be missing.
    EXPECT_EQ(lines, (std::vector<std::string>{"C:\\DL\\PACK.ZIP--> (SRC//INSIDE.TXT)", "C:\\DOC\\NOTES.TXT",
                                               "C:\\README.TXT", "E:\\B.TXT"}));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Text(IDB_SEARCH), "~Search");
}

// Each place that holds AUTOEXEC.BAT on C: or in the ZIP has a neighbour or counterpart named
// AUTOEXEC.BA. If the pattern lost its twelfth character, the list would show the shorter name and
// miss the wanted ones.
TEST_F(MainDialog, TheWholePatternIsSearchedForAnExactNameOfTwelveCharacters) {
    tree_.File("C/AUTOEXEC.BAT", "x");
    tree_.File("C/DOS/AUTOEXEC.BAT", "x");
    tree_.File("C/AUTOEXEC.BA", "x"); // what its first 11 characters name
    tree_.File("E/DOS.ZIP", fixture::ZipBytes({"DOS/AUTOEXEC.BAT", "DOS/AUTOEXEC.BA"}));
    plat::TypeText(Item(IDE_PATTERN), "AUTOEXEC.BAT");
    plat::Click(Item(IDC_ARCHIVES));
    plat::Click(Item(IDB_SEARCH));
    ASSERT_TRUE(WaitIdle());
    EXPECT_STREQ(srSearch.szPattern, "AUTOEXEC.BAT");
    std::vector<std::string> lines = Items(IDL_RESULTS);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"C:\\AUTOEXEC.BAT", "C:\\DOS\\AUTOEXEC.BAT",
                                               "E:\\DOS.ZIP--> (DOS//AUTOEXEC.BAT)"}));
    EXPECT_TRUE(Boxes().empty());
}

struct NoFilesCase {
    const char *name;
    bool fArchives, fOnly;
    // Indexes into the archive type list as the start test shows it: 0 is ZIP, 1 is LZH, 2 is ARC,
    // up to 8 for TAR.
    std::vector<LONG> kinds; // selected archive kinds
};

class NoFilesNotice : public MainDialog, public ::testing::WithParamInterface<NoFilesCase> {};

// Pins the order of the steps at the end of a search without results: the status line is reset
// first, then the notice opens, and the button goes back to "~Search" only after the notice is
// closed.
TEST_P(NoFilesNotice, ShownOnceWithIdleStatusAndStopStillOnTheButton) {
    const NoFilesCase &c = GetParam();
    plat::TypeText(Item(IDE_PATTERN), "*.NONE");
    if (c.fArchives)
        plat::Click(Item(IDC_ARCHIVES));
    // Must come after the click on Search archives, because that click ticks Also and would clear
    // Only again.
    if (c.fOnly)
        plat::Click(Item(IDR_ONLY));
    // ZIP is selected by default. It is cleared first, so that exactly the kinds of the case are
    // selected, including none at all.
    WinSendMsg(Item(IDL_ARCTYPES), LM_SELECTITEM, MPFROMLONG(0), MPFROMSHORT(FALSE));
    for (LONG i : c.kinds)
        WinSendMsg(Item(IDL_ARCTYPES), LM_SELECTITEM, MPFROMLONG(i), MPFROMSHORT(TRUE));
    plat::Click(Item(IDB_SEARCH));
    ASSERT_TRUE(WaitIdle());
    std::vector<Box> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].call.text, "No files found matching criteria!");
    EXPECT_EQ(boxes[0].call.caption, "Plovik");
    EXPECT_EQ(boxes[0].call.flStyle, MB_OK | MB_ICONHAND);
    EXPECT_EQ(boxes[0].call.hwndOwner, hwndDlg_);
    EXPECT_EQ(boxes[0].status, "Press Search to start");
    EXPECT_EQ(boxes[0].button, "~Stop");
    EXPECT_EQ(Text(IDB_SEARCH), "~Search");
    EXPECT_EQ(cWorkers, 0);
}

// The cases cover plain files alone, plain files with archives, archives alone, and settings that
// leave nothing to search. The user must get the same single notice in each of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoFilesNotice,
    ::testing::Values(NoFilesCase{"PlainOnly", false, false, {0}},
                      NoFilesCase{"PlainAndTwoKinds", true, false, {0, 1}},
                      NoFilesCase{"OnlyOneKind", true, true, {2}},
                      NoFilesCase{"AllNineKinds", true, false, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
                      // These start no worker: the dialog goes back to Idle at once.
                      NoFilesCase{"OnlyWithoutArchives", false, true, {0}},
                      NoFilesCase{"OnlyWithNoKindSelected", true, true, {}}),
    [](const ::testing::TestParamInfo<NoFilesCase> &p) { return std::string(p.param.name); });

TEST_F(MainDialog, NoDriveSelectedEndsAtOnceWithTheNotice) {
    // Indexes 1 and 2 are C: and E:, the two preselected drives, so nothing stays selected
    // afterwards.
    WinSendMsg(Item(IDL_DRIVES), LM_SELECTITEM, MPFROMLONG(1), MPFROMSHORT(FALSE));
    WinSendMsg(Item(IDL_DRIVES), LM_SELECTITEM, MPFROMLONG(2), MPFROMSHORT(FALSE));
    plat::Click(Item(IDB_SEARCH));
    // A worker is started even without a drive. It has nothing to search, and the dialog still
    // goes through the normal end of a search.
    EXPECT_EQ(cWorkers, 1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Boxes().size(), 1u);
}

// Escape is tried in the three situations that matter: idle, searching and idle again. While
// searching it acts like Stop, with the button text kept until the workers are done; otherwise it
// has no effect on the dialog.
TEST_F(MainDialog, EscapeStopsButNeverCloses) {
    plat::PressEscape(hwndDlg_);
    EXPECT_TRUE(DialogOpen());
    plat::Click(Item(IDB_SEARCH));
    plat::PressEscape(hwndDlg_);
    EXPECT_EQ(fContinueSearch.load(), 0);
    EXPECT_EQ(Text(IDB_SEARCH), "~Stop");
    ASSERT_TRUE(WaitIdle());
    plat::PressEscape(hwndDlg_);
    EXPECT_TRUE(DialogOpen());
}

// How the user asks the dialog to close.
enum class CloseBy { QuitButton, SystemMenuClose };

class QuitWhileSearching : public MainDialog, public ::testing::WithParamInterface<CloseBy> {};

// A request to close during a search first acts as a stop. The dialog stays open until the last
// worker has reported, because the workers still send messages to its window.
TEST_P(QuitWhileSearching, ClosesOnlyAfterEveryWorkerReportedWithTheNoticeFirst) {
    plat::TypeText(Item(IDE_PATTERN), "*.NONE");
    plat::Click(Item(IDC_ARCHIVES));
    // LZH joins the preselected ZIP, which makes three workers: one for plain files and one for
    // each kind.
    WinSendMsg(Item(IDL_ARCTYPES), LM_SELECTITEM, MPFROMLONG(1), MPFROMSHORT(TRUE));
    plat::Click(Item(IDB_SEARCH));
    ASSERT_EQ(cWorkers, 3);
    if (GetParam() == CloseBy::QuitButton)
        plat::Click(Item(IDB_QUIT));
    else
        plat::SystemCommand(hwndDlg_, SC_CLOSE);
    EXPECT_TRUE(DialogOpen()); // the workers have not reported yet
    EXPECT_EQ(fContinueSearch.load(), 0);
    ASSERT_TRUE(plat::PumpUntil([this] { return !DialogOpen(); }, 30000));
    EXPECT_EQ(cWorkers, 0);
    std::vector<Box> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The notice has the dialog as its owner, so it must appear before the dialog is dismissed and
    // hidden.
    EXPECT_TRUE(boxes[0].fDialogOpen);
    // The dialog has already been dismissed, so WinProcessDlg does not wait and hands back the
    // result given at dismissal.
    EXPECT_EQ(WinProcessDlg(hwndDlg_), TRUE);
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitWhileSearching,
                         ::testing::Values(CloseBy::QuitButton, CloseBy::SystemMenuClose),
                         [](const ::testing::TestParamInfo<CloseBy> &p) {
                             return std::string(p.param == CloseBy::QuitButton ? "QuitButton"
                                                                               : "SystemMenuClose");
                         });

TEST_F(MainDialog, QuitWhenIdleClosesAtOnce) {
    plat::Click(Item(IDB_QUIT));
    EXPECT_FALSE(DialogOpen());
    EXPECT_EQ(WinProcessDlg(hwndDlg_), TRUE);
    EXPECT_TRUE(Boxes().empty());
}

// Repeats the start and stop sequence to catch timing faults. A report that got lost would keep
// cWorkers above 0 and let WaitIdle run into its limit; the final round does the same with Quit in
// place of Stop.
TEST_F(MainDialog, RepeatedSearchStopAndQuitNeverHangOrLoseAReport) {
    plat::Click(Item(IDC_ARCHIVES));
    WinSendMsg(Item(IDL_ARCTYPES), LM_SELECTITEM, MPFROMLONG(1), MPFROMSHORT(TRUE));
    for (int i = 0; i < 25; i++) {
        plat::Click(Item(IDB_SEARCH));
        ASSERT_EQ(cWorkers, 3);
        // Even rounds stop before this thread has served any send. Odd rounds pump briefly first,
        // with a condition that is never true so that only the limit ends it, and so stop in the
        // middle of the reports.
        if (i % 2)
            plat::PumpUntil([] { return false; }, 1); // let some lines in first
        plat::Click(Item(IDB_SEARCH));
        ASSERT_TRUE(WaitIdle()) << "round " << i;
        ASSERT_EQ(cWorkers, 0);
        ASSERT_EQ(Text(IDB_SEARCH), "~Search");
    }
    plat::Click(Item(IDB_SEARCH));
    plat::Click(Item(IDB_QUIT));
    ASSERT_TRUE(plat::PumpUntil([this] { return !DialogOpen(); }, 30000));
    EXPECT_EQ(cWorkers, 0);
}

// The same button is Search and Stop, and its enabled state follows the pattern field alone.
// Emptying the field during a search therefore disables it as Stop too, and typing enables it
// again.
TEST_F(MainDialog, AnEmptyPatternDisablesSearchInEveryState) {
    HWND hwndSearch = Item(IDB_SEARCH);
    plat::TypeText(Item(IDE_PATTERN), "");
    EXPECT_FALSE(WinIsWindowEnabled(hwndSearch));
    // The check of fSearching matters here because Enter normally presses the default button,
    // which would start a search with an empty pattern.
    plat::PressEnter(hwndDlg_); // the disabled default button is not pressed
    EXPECT_EQ(fSearching, 0);
    plat::TypeText(Item(IDE_PATTERN), "a");
    EXPECT_TRUE(WinIsWindowEnabled(hwndSearch));
    plat::Click(hwndSearch);
    plat::TypeText(Item(IDE_PATTERN), "");
    EXPECT_FALSE(WinIsWindowEnabled(hwndSearch));
    EXPECT_EQ(Text(IDB_SEARCH), "~Stop");
    plat::TypeText(Item(IDE_PATTERN), "b");
    EXPECT_TRUE(WinIsWindowEnabled(hwndSearch));
}

TEST_F(MainDialog, EveryClickOnSearchArchivesTicksAlsoAndClearsOnlyAsAClickOnAlsoWould) {
    plat::Click(Item(IDC_ARCHIVES));
    EXPECT_EQ(Check(IDC_ARCHIVES), 1);
    EXPECT_EQ(Check(IDR_ALSO), 1);
    plat::Click(Item(IDR_ONLY)); // clears Also: the two form a group
    EXPECT_EQ(Check(IDR_ALSO), 0);
    // This click unticks the archive box, yet it still sets Also and clears Only. The radio
    // buttons react to the click itself and not to the new state of the box.
    plat::Click(Item(IDC_ARCHIVES));
    EXPECT_EQ(Check(IDC_ARCHIVES), 0);
    EXPECT_EQ(Check(IDR_ALSO), 1);
    EXPECT_EQ(Check(IDR_ONLY), 0);
    // Ticked again after "Only": the buttons show what the search runs with.
    plat::Click(Item(IDR_ONLY));
    plat::Click(Item(IDC_ARCHIVES));
    EXPECT_EQ(Check(IDC_ARCHIVES), 1);
    EXPECT_EQ(Check(IDR_ALSO), 1);
    EXPECT_EQ(Check(IDR_ONLY), 0);
}

// Checks the same behaviour twice, first with hand-made WM_MINMAXFRAME messages and then through
// the system commands a user would choose.
TEST_F(MainDialog, MinimisingHidesTheResultsAndRestoringShowsThemWithTheirItems) {
    HWND hwndResults = Item(IDL_RESULTS);
    for (const char *psz : {"C:\\A.TXT", "C:\\B.TXT", "C:\\C.TXT"})
        fixture::InsertResultLine(hwndResults, psz);
    // The frame's own state apart, the list follows the SWP's minimise flag.
    SWP swp{};
    swp.fs = SWP_MINIMIZE;
    // The zero result tells the system to go on with its own minimising, so the dialog only adds
    // the hiding of the list.
    EXPECT_EQ(WinSendMsg(hwndDlg_, WM_MINMAXFRAME, &swp, MPVOID), nullptr);
    EXPECT_FALSE(WinIsWindowVisible(hwndResults));
    swp.fs = SWP_RESTORE;
    WinSendMsg(hwndDlg_, WM_MINMAXFRAME, &swp, MPVOID);
    EXPECT_TRUE(WinIsWindowVisible(hwndResults));

    plat::SystemCommand(hwndDlg_, SC_MINIMIZE);
    EXPECT_FALSE(WinIsWindowVisible(hwndResults));
    plat::SystemCommand(hwndDlg_, SC_RESTORE);
    EXPECT_TRUE(WinIsWindowVisible(hwndResults));
    // The list is hidden and not emptied, so the three lines are still there after two rounds of
    // minimising and restoring.
    EXPECT_EQ(Items(IDL_RESULTS).size(), 3u);
    EXPECT_TRUE(DialogOpen());
}

// The width comes from cchMaxResult, which only grows during this test. Shorter lines, an emptied
// list and an empty text all leave it at 80, so the step that clears the list first still expects
// the old maximum.
TEST_F(MainDialog, ItemsAreAsWideAsTheLongestTextEverMeasured) {
    HWND hwndResults = Item(IDL_RESULTS);
    auto measure = [&](LONG i) {
        return WinSendMsg(hwndDlg_, WM_MEASUREITEM, MPFROMSHORT(IDL_RESULTS), MPFROMLONG(i));
    };
    std::string sLong = "C:\\" + std::string(73, 'L') + ".TXT"; // 80 characters
    struct Step {
        std::string text;
        bool fClearFirst;
        SHORT cchMaxWant;
    } aSteps[] = {{"C:\\A.TXT", false, 8},
                  {sLong, false, 80},
                  {"C:\\B", false, 80},
                  {"C:\\C", true, 80},
                  {"", false, 80}};
    for (const Step &s : aSteps) {
        if (s.fClearFirst)
            WinSendMsg(hwndResults, LM_DELETEALL, MPVOID, MPVOID);
        LONG i = fixture::InsertResultLine(hwndResults, s.text.c_str());
        ASSERT_GE(i, 0);
        // Checked before the test sends its own WM_MEASUREITEM, so inserting the line must already
        // have updated the count.
        EXPECT_EQ(cchMaxResult, s.cchMaxWant) << s.text;
        // The headless dialog font: 8 pixels average width, 16 high.
        MRESULT mr = measure(i);
        EXPECT_EQ(SHORT1FROMMR(mr), 16 + 2);
        EXPECT_EQ(SHORT2FROMMR(mr), (8 + 2) * s.cchMaxWant);
    }
    // Only the results list is measured by the dialog; a request for another control gets 0.
    EXPECT_EQ(WinSendMsg(hwndDlg_, WM_MEASUREITEM, MPFROMSHORT(IDL_DRIVES), MPFROMLONG(0)), nullptr);
}

/* ---- Results painting ------------------------------------------------------- */

struct DrawCase {
    const char *text;
    // The colours for an unselected line. The test expects the same pair exchanged for a selected
    // one, so a case needs no second pair.
    LONG clrFore, clrBack; // not selected
};

class DrawItem : public MainDialog, public ::testing::WithParamInterface<DrawCase> {
  protected:
    // Draws item i of the results list with the state given; the draw calls made.
    std::vector<plat::DrawTextCall> Draw(LONG i, USHORT fsState, OWNERITEM &oi, USHORT idCtl = IDL_RESULTS) {
        std::vector<plat::DrawTextCall> calls;
        // The observer stores into the local vector by reference, so it has to be removed again
        // before this function returns.
        plat::SetDrawTextObserver([&](const plat::DrawTextCall &c) { calls.push_back(c); });
        oi = OWNERITEM{};
        oi.hwnd = Item(IDL_RESULTS);
        oi.hps = WinGetPS(oi.hwnd);
        oi.fsState = fsState;
        // Set to 1 so that the test can tell whether the handler cleared the field or merely left
        // it alone.
        oi.fsStateOld = 1;
        oi.rclItem = RECTL{0, 36, 600, 54};
        oi.idItem = i;
        // Sends the message straight to the dialog, as the list box would. Since oi is the
        // caller's, the test can look afterwards at what the handler changed in it.
        result_ = WinSendMsg(hwndDlg_, WM_DRAWITEM, MPFROMSHORT(idCtl), &oi);
        WinReleasePS(oi.hps);
        plat::SetDrawTextObserver(nullptr);
        return calls;
    }
    LONG Insert(const char *psz) { return fixture::InsertResultLine(Item(IDL_RESULTS), psz); }
    MRESULT result_ = nullptr;
};

// The dialog paints the selection itself by swapping the two colours, and draws the text once in
// either state.
TEST_P(DrawItem, PaintsTheLineInTheColoursOfItsKindSwappedWhenSelected) {
    const DrawCase &c = GetParam();
    LONG i = Insert(c.text);
    for (USHORT fsState : {0, 1}) {
        OWNERITEM oi;
        std::vector<plat::DrawTextCall> calls = Draw(i, fsState, oi);
        EXPECT_EQ(LONGFROMMR(result_), TRUE);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, c.text);
        EXPECT_EQ(calls[0].clrFore, fsState ? c.clrBack : c.clrFore);
        EXPECT_EQ(calls[0].clrBack, fsState ? c.clrFore : c.clrBack);
        // Without DT_MNEMONIC a tilde in a file name is drawn as it is and does not underline the
        // next character. The lines with "~TILDE" and "A&B" depend on this.
        EXPECT_EQ(calls[0].fl, DT_ERASERECT | DT_VCENTER); // no mnemonics, one line
        EXPECT_EQ(calls[0].rcl.yBottom, 36);
        EXPECT_EQ(calls[0].rcl.xRight, 600);
        // Both states must come back as 0. Otherwise the list box would add its own highlighting
        // and invert the colours the dialog has just drawn.
        EXPECT_EQ(oi.fsState, 0);
        EXPECT_EQ(oi.fsStateOld, 0);
    }
}

// The archive's extension before the arrow picks the colour, not a match elsewhere:
// C:\ZIPS\TOOLS.LZH is drawn as LZH. ARC and PAK share a colour. Error colours go by the words
// "File Error" wherever they stand, so even a directory of that name gets them. The case names are
// built from the texts, which must therefore give different names.
INSTANTIATE_TEST_SUITE_P(
    Lines, DrawItem,
    ::testing::Values(DrawCase{"C:\\CONFIG.SYS", CLR_DARKBLUE, CLR_WHITE},
                      DrawCase{"C:\\~TILDE\\A&B.TXT", CLR_DARKBLUE, CLR_WHITE},
                      DrawCase{"C:\\File Error - X\\A.TXT", CLR_BLACK, CLR_CYAN},
                      DrawCase{"ZipFile Error -  No \"End-of-Central-Directory\" record!C:\\BAD.ZIP",
                               CLR_BLACK, CLR_CYAN},
                      DrawCase{"LzhFile Error - Unable to open - C:\\A.LZH", CLR_BLACK, CLR_CYAN},
                      DrawCase{"ArcFile Error - Invalid ArcMark - C:\\A.ARC", CLR_BLACK, CLR_CYAN},
                      DrawCase{"C:\\DL\\PACK.ZIP--> (SRC//NOTES.TXT)", CLR_DARKRED, CLR_WHITE},
                      DrawCase{"C:\\ZIPS\\TOOLS.LZH--> (NOTES.TXT)", CLR_BLACK, CLR_WHITE},
                      DrawCase{"C:\\DL\\OLD.ARC--> (NOTES.TXT)", CLR_DARKGREEN, CLR_WHITE},
                      DrawCase{"C:\\DL\\OLD.PAK--> (NOTES.TXT)", CLR_DARKGREEN, CLR_WHITE},
                      // Kind markers count in either case; an unknown one draws as a plain path.
                      DrawCase{"C:\\dl\\pack.zip--> (/a.txt)", CLR_DARKRED, CLR_WHITE},
                      DrawCase{"C:\\dl\\tools.Lzh--> (a.txt)", CLR_BLACK, CLR_WHITE},
                      DrawCase{"C:\\dl\\old.pak--> (a.txt)", CLR_DARKGREEN, CLR_WHITE},
                      DrawCase{"C:\\DL\\ODD.TXT--> (A.TXT)", CLR_DARKBLUE, CLR_WHITE},
                      // The newer kinds, each in a colour of its own.
                      DrawCase{"C:\\DL\\SETUP.7Z--> (bin/setup.exe)", CLR_DARKPINK, CLR_WHITE},
                      DrawCase{"C:\\DL\\OLD.RAR--> (DOCS/A.TXT)", CLR_DARKCYAN, CLR_WHITE},
                      DrawCase{"C:\\DL\\DRIVER.CAB--> (driver.inf)", CLR_RED, CLR_WHITE},
                      DrawCase{"C:\\DL\\debian.iso--> (install/vmlinuz)", CLR_BROWN, CLR_WHITE},
                      DrawCase{"C:\\DL\\src.tar.xz--> (src/main.c)", CLR_BLUE, CLR_WHITE},
                      DrawCase{"RarFile Error - Encrypted header - C:\\DL\\HIDDEN.RAR", CLR_BLACK, CLR_CYAN}),
    [](const auto &tpi) { return fixture::CaseName(tpi.param.text); });

TEST_F(DrawItem, DrawsNothingForAnEmptyOrUnknownItemOrAnotherControl) {
    LONG iEmpty = Insert("");
    LONG iLine = Insert("C:\\A.TXT");
    OWNERITEM oi;
    EXPECT_TRUE(Draw(iEmpty, 1, oi).empty());
    // The empty item counts as handled although nothing is drawn, and its state fields are left
    // untouched. A message for another control answers 0 instead, which leaves the drawing to that
    // control.
    EXPECT_EQ(LONGFROMMR(result_), TRUE);
    EXPECT_EQ(oi.fsState, 1); // left as it came
    EXPECT_EQ(oi.fsStateOld, 1);
    EXPECT_TRUE(Draw(iLine + 1, 0, oi).empty());
    EXPECT_TRUE(Draw(iLine, 0, oi, IDL_DRIVES).empty());
    EXPECT_EQ(result_, nullptr);
}

/* ---- About box --------------------------------------------------------------- */

// Runs on the dialog thread inside the About box's modal loop: records where
// the box stands and presses Enter in it.
struct AboutProbe {
    HWND hwndAbout = 0;
    RECTL rcl{};
    std::string title;
};
// Global because a window procedure has no access to the test object. The test resets it before
// use, so a handle left from an earlier run cannot pass for a new one.
AboutProbe gProbe;

MRESULT ProbeProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    // A private message that the test posts to start the probe; all others get the default
    // handling.
    if (msg == WM_USER + 7) {
        // The probe is not given the box's handle. It finds the box as the parent of the control
        // with the focus, which inside the modal loop is the box's OK button.
        HWND hwndFocus = WinQueryFocus(HWND_DESKTOP, FALSE);
        gProbe.hwndAbout = WinQueryWindow(hwndFocus, QW_PARENT, FALSE);
        WinQueryWindowRect(gProbe.hwndAbout, &gProbe.rcl);
        WinMapWindowPoints(gProbe.hwndAbout, HWND_DESKTOP, (PPOINTL)&gProbe.rcl, 2);
        char sz[40] = {};
        WinQueryWindowText(gProbe.hwndAbout, sizeof sz, sz);
        gProbe.title = sz;
        // Everything is recorded before this call, because Enter closes the box and its handle is
        // of no use afterwards.
        plat::PressEnter(gProbe.hwndAbout);
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Opening the box blocks this thread until it closes, so the test cannot look at it directly. A
// hidden probe window records the facts from inside the box's message loop and then ends that
// loop.
TEST_F(MainDialog, AboutItemOpensTheBoxCentredOverTheDialogAndEnterClosesIt) {
    ASSERT_TRUE(WinRegisterClass(hab_, "UiProbe", ProbeProc, 0, 0));
    HWND hwndProbe = WinCreateWindow(HWND_DESKTOP, "UiProbe", "", 0, 0, 0, 0, 0, 0, 0, 1, nullptr, nullptr);
    // Near the right edge, so that the box is also kept on the screen.
    WinSetWindowPos(hwndDlg_, 0, 600, 300, 0, 0, SWP_MOVE);
    RECTL rclMain = ScreenRect(hwndDlg_);
    gProbe = AboutProbe{};
    // Posted before the menu item is chosen, since that call does not return while the box is
    // open. A sent message would run at once, before there is a box.
    WinPostMsg(hwndProbe, WM_USER + 7, MPVOID, MPVOID); // served by the box's own loop
    plat::ChooseMenuItem(SystemPullDown(), IDM_ABOUT);
    ASSERT_NE(gProbe.hwndAbout, 0u);
    EXPECT_EQ(gProbe.title, "About PM Plovik...");
    LONG cx = gProbe.rcl.xRight - gProbe.rcl.xLeft, cy = gProbe.rcl.yTop - gProbe.rcl.yBottom;
    LONG x = rclMain.xLeft + (rclMain.xRight - rclMain.xLeft - cx) / 2;
    LONG y = rclMain.yBottom + (rclMain.yTop - rclMain.yBottom - cy) / 2;
    // The same rule as in the centering cases: a box that would reach the right edge of the 1024
    // pixel screen is placed one pixel inside it.
    if (x + cx >= 1024)
        x = 1024 - cx - 1;
    EXPECT_EQ(gProbe.rcl.xLeft, x);
    EXPECT_EQ(gProbe.rcl.yBottom, y);
    EXPECT_LT(gProbe.rcl.xRight, 1024);
    // The box is gone and the dialog as it was.
    EXPECT_FALSE(WinIsWindow(hab_, gProbe.hwndAbout));
    EXPECT_TRUE(DialogOpen());
    EXPECT_EQ(Text(IDB_SEARCH), "~Search");
    WinDestroyWindow(hwndProbe);
}

TEST_F(UiThread, AboutBoxShowsItsTextsAndIconAndClosesWithOk) {
    HWND hwndOwner = WinCreateWindow(HWND_DESKTOP, WC_STATIC, "", WS_VISIBLE, 100, 100, 500, 300,
                                     HWND_DESKTOP, 0, 9, nullptr, nullptr);
    // Loads the box without running its modal loop, so the test can read and click its controls
    // directly.
    HWND hwndAbout = WinLoadDlg(HWND_DESKTOP, hwndOwner, AboutDlgProc, NULLHANDLE, IDD_ABOUT, nullptr);
    ASSERT_NE(hwndAbout, 0u);
    char sz[40] = {};
    WinQueryDlgItemText(hwndAbout, 120, sizeof sz, sz);
    EXPECT_STREQ(sz, "Multi-threading and ");
    WinQueryDlgItemText(hwndAbout, 121, sizeof sz, sz);
    EXPECT_STREQ(sz, "Archive file search by");
    HWND hwndOk = WinWindowFromID(hwndAbout, DID_OK);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP, FALSE), hwndOk);
    plat::Click(hwndOk);
    // Dismissing a dialog only hides it and stores the result. The window still exists, which is
    // why its result can be read next and why it must be destroyed explicitly.
    EXPECT_FALSE(WinIsWindowVisible(hwndAbout));
    EXPECT_EQ(WinProcessDlg(hwndAbout), TRUE);
    WinDestroyWindow(hwndAbout);
    WinDestroyWindow(hwndOwner);
}

TEST_F(UiThread, AboutIconIsAsLargeAsTheSystemIconAndCentredOnItsPlace) {
    HWND hwndAbout = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, AboutDlgProc, NULLHANDLE, IDD_ABOUT, nullptr);
    ASSERT_NE(hwndAbout, 0u);
    // The 32 pixel size is a precondition of the checks below, so a different system value ends
    // the test here.
    ASSERT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CXICON), 32);
    ASSERT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CYICON), 32);
    // The template's 2 x 2 units at (161, 18), in pixels: the headless
    // system font makes a unit 2 pixels wide and 2 high. Only the icon
    // static lies on their centre.
    const LONG xCentre = (161 + 1) * 2, yCentre = (18 + 1) * 2;
    SWP swpIcon{};
    int cFound = 0;
    // Goes through the box's direct children from the top of the z-order down. The icon is found
    // by its place, because the test does not rely on an id for it.
    for (HWND h = WinQueryWindow(hwndAbout, QW_TOP, FALSE); h; h = WinQueryWindow(h, QW_NEXT, FALSE)) {
        SWP swp;
        WinQueryWindowPos(h, &swp);
        if (swp.x <= xCentre && xCentre < swp.x + swp.cx && swp.y <= yCentre && yCentre < swp.y + swp.cy) {
            swpIcon = swp;
            cFound++;
        }
    }
    // With no match swpIcon would hold zeros, and with several it would hold just the last one, so
    // exactly one is required before it is used.
    ASSERT_EQ(cFound, 1);
    EXPECT_EQ(swpIcon.cx, 32);
    EXPECT_EQ(swpIcon.cy, 32);
    EXPECT_EQ(swpIcon.x + swpIcon.cx / 2, xCentre);
    EXPECT_EQ(swpIcon.y + swpIcon.cy / 2, yCentre);
    RECTL rcl;
    WinQueryWindowRect(hwndAbout, &rcl);
    EXPECT_LE(swpIcon.x + swpIcon.cx, rcl.xRight);
    WinDestroyWindow(hwndAbout);
}

/* ---- The icon ------------------------------------------------------------------ */

TEST(AppIcon, BitmapArrayHeaderHoldsTheFieldsOfItsLayout) {
    ASSERT_EQ(sizeof(abAppIcon), 3192u);
    // Reads cb bytes at off as a little-endian number by starting at the highest byte and shifting
    // the rest in. The bytes 0x42, 0x41 give 0x4142.
    auto field = [](size_t off, size_t cb) {
        ULONG v = 0;
        for (size_t i = cb; i-- > 0;)
            v = (v << 8) | abAppIcon[off + i];
        return v;
    };
    struct {
        size_t off, cb;
        ULONG value;
    } aFields[] = {
        {0, 2, 0x4142}, {2, 4, 40},  {6, 4, 0},   {10, 2, 0},    {12, 2, 0},        {14, 2, 0x4943},
        {16, 4, 26},    {20, 2, 32}, {22, 2, 32}, {24, 4, 120},  {28, 4, 12},       {32, 2, 64},
        {34, 2, 128},   {36, 2, 1},  {38, 2, 1},  {40, 3, 0},    {43, 3, 0xFFFFFF}, {46, 2, 0x4943},
        {48, 4, 26},    {52, 2, 32}, {54, 2, 32}, {56, 4, 1144}, {60, 4, 12},       {64, 2, 64},
        {66, 2, 64},    {68, 2, 1},  {70, 2, 4},
    };
    for (auto &f : aFields)
        EXPECT_EQ(field(f.off, f.cb), f.value) << "offset " << f.off;
    // The XOR mask inverts nothing.
    for (size_t off = 120; off < 120 + 512; off++)
        ASSERT_EQ(abAppIcon[off], 0) << "offset " << off;
    // The icon file in ui/ holds the same bytes.
    std::ifstream in(TESTS_DIR "/../ui/plovik.ico", std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is compared first because memcmp reads sizeof(abAppIcon) bytes from the file's
    // text. A file that cannot be opened gives an empty string and also ends the test here.
    ASSERT_EQ(file.size(), sizeof(abAppIcon));
    EXPECT_EQ(std::memcmp(file.data(), abAppIcon, sizeof(abAppIcon)), 0);
}

TEST_F(UiThread, IconLoadsAsAnOpenEyeOnATransparentGround) {
    HPOINTER hptr = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_APPICON);
    ASSERT_NE(hptr, 0u);
    LONG cx = 0, cy = 0;
    std::vector<uint32_t> argb;
    ASSERT_TRUE(plat::QueryPointerImage(hptr, cx, cy, argb));
    EXPECT_EQ(cx, 64);
    EXPECT_EQ(cy, 64);
    ASSERT_EQ(argb.size(), 64u * 64u);
    // The image is stored row by row from the top, 64 pixels each, so the pupil at (32, 33) is
    // element 33 * 64 + 32 = 2144.
    auto at = [&](int x, int yTop) { return argb[(size_t)(yTop * 64 + x)]; };
    for (int corner : {0, 63})
        for (int row : {0, 63})
            EXPECT_EQ(at(corner, row) >> 24, 0u); // transparent ground
    // The top byte is the opacity: 0xFF is opaque, so this is solid black and not the transparent
    // zero of the corners.
    EXPECT_EQ(at(32, 33), 0xFF000000u);           // the pupil
    int cTransparent = 0;
    for (uint32_t p : argb) {
        // A transparent pixel is only counted. Its colour bits are never seen, so they are left
        // out of the palette check.
        if ((p >> 24) == 0) {
            cTransparent++;
            continue;
        }
        // Black, white, green and dark red only.
        uint32_t rgb = p & 0xFFFFFF;
        EXPECT_TRUE(rgb == 0x000000 || rgb == 0xFFFFFF || rgb == 0x00FF00 || rgb == 0x800000)
            << std::hex << p;
    }
    // Of the 4096 pixels more than 1024 and fewer than 3072 must be transparent. This catches an
    // image that came out nearly solid or nearly empty without fixing its exact shape.
    EXPECT_GT(cTransparent, 64 * 64 / 4);
    EXPECT_LT(cTransparent, 64 * 64 * 3 / 4);
    EXPECT_TRUE(WinDestroyPointer(hptr));
}

} // namespace
