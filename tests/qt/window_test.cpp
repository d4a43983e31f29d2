// The window system on Qt: dialogs from templates shown as widgets, the
// user's keys and clicks turned into the core's messages, message boxes,
// owner drawing and sends from other threads served in every loop.
#include "qt_fixture.h"

#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QImage>
#include <QLibraryInfo>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractScrollArea>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using namespace qtfix;

// The numbers also stand as text in the expected logs: "COMMAND 103 1" is IDB_GO and "CONTROL 102
// 5" comes from IDL_LIST. A changed id must be changed in those strings as well.
enum : USHORT {
    IDD_TEST = 900,
    IDD_INNER = 901,
    IDT_LABEL = 99,
    IDE_NAME = 100,
    IDL_LIST = 102,
    IDB_GO = 103,
    IDB_QUIT = 105,
    IDC_CHECK = 107,
    IDR_ONE = 108,
    IDR_TWO = 109,
    IDR_THREE = 110,
    IDR_OTHER = 111,
    IDC_MANUAL = 112,
    IDT_STATUS = 113,
};

// The frame comes first and its controls follow, with y counted from the bottom in dialog units.
// The order matters: Tab follows it, the label's mnemonic goes to the control after it, and
// WS_GROUP starts a group that lasts until the next one. So One, Two and Three are one group of
// radio buttons, and Other begins another.
const DLGTITEM aTest[] = {
    {WC_FRAME, IDD_TEST, "Test dialog", WS_VISIBLE | FS_DLGBORDER | FS_TASKLIST, 10, 20, 200, 100, nullptr,
     FCF_TITLEBAR | FCF_SYSMENU | FCF_MINBUTTON},
    {WC_STATIC, IDT_LABEL, "~Name:", WS_VISIBLE | SS_TEXT | DT_MNEMONIC, 4, 88, 40, 8, nullptr, 0},
    {WC_ENTRYFIELD, IDE_NAME, "", WS_VISIBLE | WS_TABSTOP | WS_GROUP | ES_MARGIN, 48, 88, 100, 8, nullptr, 0},
    {WC_BUTTON, IDB_GO, "~Go", WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON | BS_DEFAULT, 150, 74, 40,
     14, nullptr, 0},
    {WC_BUTTON, IDB_QUIT, "~Quit", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 150, 56, 40, 14, nullptr, 0},
    {WC_BUTTON, IDC_CHECK, "Check", WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, 150, 40, 40, 10,
     nullptr, 0},
    {WC_BUTTON, IDR_ONE, "One", WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 4, 74, 40, 10,
     nullptr, 0},
    {WC_BUTTON, IDR_TWO, "Two", WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON, 48, 74, 40, 10, nullptr, 0},
    {WC_BUTTON, IDR_THREE, "Three", WS_VISIBLE | BS_AUTORADIOBUTTON, 92, 74, 40, 10, nullptr, 0},
    {WC_BUTTON, IDR_OTHER, "Other", WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON, 4, 62, 40, 10, nullptr, 0},
    {WC_BUTTON, IDC_MANUAL, "Manual", WS_VISIBLE | BS_CHECKBOX, 48, 62, 60, 10, nullptr, 0},
    {WC_LISTBOX, IDL_LIST, "", WS_VISIBLE | WS_TABSTOP | WS_GROUP | LS_OWNERDRAW | LS_HORZSCROLL, 4, 4, 140,
     54, "8.Courier", 0},
    {WC_STATIC, IDT_STATUS, "", WS_VISIBLE | WS_GROUP | SS_TEXT, 150, 4, 40, 8, nullptr, 0},
};
// The count includes the frame's own entry.
const DLGTEMPLATE dtTest = {IDD_TEST, sizeof aTest / sizeof aTest[0], aTest};

// Unlike the test dialog it has a title bar alone and no FS_TASKLIST, which the test of the
// decorations relies on, and it brings a font of its own.
const DLGTITEM aInner[] = {
    {WC_FRAME, IDD_INNER, "Inner", WS_VISIBLE | FS_DLGBORDER, 10, 10, 80, 40, "10.Helv", FCF_TITLEBAR},
    {WC_BUTTON, DID_OK, "~OK", WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON | BS_DEFAULT, 20, 10, 40,
     14, nullptr, 0},
};
const DLGTEMPLATE dtInner = {IDD_INNER, sizeof aInner / sizeof aInner[0], aInner};

// What TestDlgProc received. It lasts for the whole program, so a test empties it with Take before
// the part whose messages it compares.
Log gLog;
// When set, TestDlgProc passes WM_CLOSE on to the default procedure, which ends the dialog;
// otherwise it swallows the message and the dialog stays.
bool gfDismissOnClose = false;

// How the test's owner draws item i of the list.
struct DrawPlan {
    LONG clrFore;
    LONG clrBack;
    bool fDraws;           // FALSE from WM_DRAWITEM otherwise
    bool fLeavesSelection; // leaves the highlighting to the list
};
// Indexed by the item's number. An item beyond the end counts as one the owner does not draw, so a
// test that leaves this empty gets the list's own drawing.
std::vector<DrawPlan> gDraw;
// Copies of the structures as they came, taken before the owner changes their state fields.
std::vector<OWNERITEM> gDrawCalls;

// Counts of the responsiveness test: items measured so far, and how many
// when a message posted at the first measure came, and when the Qt loop ran
// after it.
std::atomic<long> gcMeasured{0}, gcAtPost{-1}, gcAtTimer{-1};
// Set by the test with the hundred thousand items; in the others the measuring posts nothing.
bool gfPostAtFirstMeasure = false;

// Writes the messages the tests look at into gLog and mostly ends them there. WM_COMMAND in
// particular does not reach the default procedure, so neither Enter nor Escape can end the dialog
// during a test.
MRESULT TestDlgProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG:
        gLog.Add("INITDLG");
        // FALSE leaves the first focus to the window system, which puts it on the first tab stop.
        return (MRESULT)FALSE;
    case WM_COMMAND:
        // The second number tells where the command came from: 1 for a push button, 2 for a menu.
        gLog.Add(Msg("COMMAND", SHORT1FROMMP(mp1), SHORT1FROMMP(mp2)));
        return nullptr;
    case WM_CONTROL:
        gLog.Add(Msg("CONTROL", SHORT1FROMMP(mp1), SHORT2FROMMP(mp1)));
        return nullptr;
    case WM_SYSCOMMAND:
        gLog.Add(Msg("SYSCOMMAND", USHORT1FROMMP(mp1), 0));
        // Passed on after logging, because the default procedure does the real work: it minimises,
        // restores or sends WM_CLOSE.
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    case WM_CLOSE:
        gLog.Add("CLOSE");
        return gfDismissOnClose ? WinDefDlgProc(hwnd, msg, mp1, mp2) : nullptr;
    case WM_MINMAXFRAME:
        // The flags tell the direction: 1024 is SWP_MINIMIZE and 4096 is SWP_RESTORE, the numbers
        // in the expected logs.
        gLog.Add(Msg("MINMAXFRAME", ((PSWP)mp1)->fs, 0));
        return nullptr;
    case WM_MEASUREITEM:
        // The count before the increment is 0 for the first item alone, so one message is posted
        // however many items follow.
        if (gcMeasured++ == 0 && gfPostAtFirstMeasure)
            WinPostMsg(hwnd, WM_USER + 2, nullptr, nullptr);
        // Height 16 and width 300, which the drawing test finds again in the item rectangles and
        // in the range of the horizontal scroll bar.
        return MRFROM2SHORT(16, 300);
    case WM_DRAWITEM: {
        auto *poi = (POWNERITEM)mp2;
        gDrawCalls.push_back(*poi);
        // FALSE hands the item back to the list, which then draws it itself.
        if (poi->idItem < 0 || (size_t)poi->idItem >= gDraw.size() || !gDraw[(size_t)poi->idItem].fDraws)
            return (MRESULT)FALSE;
        const DrawPlan &d = gDraw[(size_t)poi->idItem];
        LONG clrFore = d.clrFore, clrBack = d.clrBack;
        // A selected item is shown by swapping its two colours, unless the plan leaves the
        // highlighting to the list.
        if (poi->fsState && !d.fLeavesSelection)
            std::swap(clrFore, clrBack);
        // Four full blocks in code page 437: solid glyphs of the foreground.
        char ach[] = "\xDB\xDB\xDB\xDB";
        // The whole rectangle is filled with the back colour first, so the right edge shows the
        // background while the blocks at the left show the foreground.
        WinDrawText(poi->hps, 4, ach, &poi->rclItem, clrFore, clrBack, DT_ERASERECT | DT_VCENTER);
        // Clearing both states tells the list that the highlighting is done. Left set, the list
        // would invert the item on top of the swapped colours.
        if (!d.fLeavesSelection)
            poi->fsState = poi->fsStateOld = 0;
        return (MRESULT)TRUE;
    }
    // Sent by the workers with their own number and a running count, so that a log entry such as
    // "USER 3 17" shows sender and order.
    case WM_USER + 1:
        gLog.Add(Msg("USER", SHORT1FROMMP(mp1), SHORT2FROMMP(mp1)));
        return (MRESULT)1;
    case WM_USER + 2:
        // Handled when the dialog's loop gets to posted messages. The timer started after it fires
        // when Qt's own loop goes round, so the two numbers tell how far the measuring had come at
        // each point.
        gcAtPost = gcMeasured.load();
        QTimer::singleShot(0, [] { gcAtTimer = gcMeasured.load(); });
        return nullptr;
    default:
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

// Set on the dialog thread and read by workers, which wait until it is no longer 0 before they
// send; hence atomic.
std::atomic<HWND> ghwndInner{0};
Log gInnerLog;

// The procedure of the nested dialog: it publishes its window for the workers, ends on OK and,
// when asked, reports how its widget stands to its owner.
MRESULT InnerDlgProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG:
        ghwndInner = hwnd;
        return (MRESULT)FALSE;
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == DID_OK) {
            WinDismissDlg(hwnd, DID_OK);
            return nullptr;
        }
        break;
    // The workers ask by message because widgets may be looked at on the dialog thread alone, and
    // a sent message is handled there.
    case WM_USER + 9: {
        QWidget *w = plat::qt::WidgetOf(hwnd);
        gInnerLog.Add(w && w->windowModality() == Qt::WindowModal ? "window-modal" : "not window-modal");
        gInnerLog.Add(w && w->parentWidget() == plat::qt::WidgetOf(WinQueryWindow(hwnd, QW_OWNER, FALSE))
                          ? "owned"
                          : "not owned");
        return nullptr;
    }
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The colours of an item that the list highlights itself: dark green (0, 128, 0) becomes (255,
// 127, 255).
QRgb Inverted(QRgb rgb) {
    return qRgb(255 - qRed(rgb), 255 - qGreen(rgb), 255 - qBlue(rgb));
}

// The mask drops the alpha byte, so that a pixel of an image and a colour made by hand compare
// equal: dark green is "#008000" from either.
std::string Hex(QRgb rgb) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "#%06x", rgb & 0xFFFFFF);
    return sz;
}

// Gives each test a fresh test dialog with empty logs and no drawing plan. Through the short
// helpers a test reaches a control on both sides, as the core's window and as Qt's widget, and can
// check that the two agree.
class QtDialog : public ::testing::Test {
  protected:
    // The templates are registered once for all tests of the suite; the dialogs made from them are
    // new for each test.
    static void SetUpTestSuite() {
        ASSERT_TRUE(PlatformAddDlgTemplate(&dtTest));
        ASSERT_TRUE(PlatformAddDlgTemplate(&dtInner));
    }
    void SetUp() override {
        // The leftovers of the test before are dropped before the dialog is loaded, so what is
        // logged from here on belongs to this one.
        gLog.Take();
        gfDismissOnClose = false;
        gDraw.clear();
        gDrawCalls.clear();
        hwndDlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, TestDlgProc, 0, IDD_TEST, nullptr);
        ASSERT_NE(hwndDlg, 0u);
        frame = plat::qt::WidgetOf(hwndDlg);
        ASSERT_NE(frame, nullptr);
        // Lets the events of showing the dialog be handled before the test starts.
        Settle(20);
    }
    void TearDown() override {
        WinDestroyWindow(hwndDlg);
        Settle(10);
    }
    HWND H(USHORT id) { return WinWindowFromID(hwndDlg, id); }
    QWidget *W(USHORT id) { return plat::qt::WidgetOf(H(id)); }
    // Null when the control is shown by a widget of another class.
    template <class T> T *As(USHORT id) { return dynamic_cast<T *>(W(id)); }
    // Looks without emptying the log, so a test can wait for one entry and still compare the whole
    // sequence with Take afterwards.
    bool Logged(const std::string &s) {
        std::lock_guard<std::mutex> lk(gLog.m);
        return std::find(gLog.entries.begin(), gLog.entries.end(), s) != gLog.entries.end();
    }

    HWND hwndDlg = 0;
    QWidget *frame = nullptr;
};

TEST_F(QtDialog, ControlsStandWhereTheTemplatePutsThemWithTheYAxisUp) {
    // A dialog unit is a quarter of the average character width across and an eighth of the
    // character height up. With a font of 8 by 16 pixels the dialog of 200 by 100 units is 400 by
    // 200 pixels.
    QFontMetrics fm(QApplication::font());
    RECTL rcl;
    ASSERT_TRUE(WinQueryWindowRect(hwndDlg, &rcl));
    // Dialog units from the system font.
    EXPECT_EQ(rcl.xRight, 200 * fm.averageCharWidth() / 4);
    EXPECT_EQ(rcl.yTop, 100 * fm.height() / 8);
    EXPECT_EQ(frame->size(), QSize(rcl.xRight, rcl.yTop));
    QRect rcScreen = QGuiApplication::primaryScreen()->geometry();
    SWP swp;
    ASSERT_TRUE(WinQueryWindowPos(hwndDlg, &swp));
    // The core counts y upwards from the bottom of the screen to the window's lower edge, Qt
    // downwards to its upper edge. On a screen 600 high, a window 200 high at y 40 has its top at
    // 600 - 40 - 200 = 360.
    EXPECT_EQ(frame->geometry().topLeft(), QPoint(swp.x, rcScreen.height() - swp.y - swp.cy));

    // Controls that keep their rectangle exactly, and the others, which may
    // only grow around it.
    struct Row {
        USHORT id;
        bool fExact;
    } aRows[] = {{IDB_GO, true},     {IDB_QUIT, true},   {IDL_LIST, true}, {IDE_NAME, false},
                 {IDT_LABEL, false}, {IDC_CHECK, false}, {IDR_ONE, false}, {IDT_STATUS, false}};
    for (const Row &row : aRows) {
        SCOPED_TRACE(row.id);
        ASSERT_TRUE(WinQueryWindowPos(H(row.id), &swp));
        // The same turn of the axis inside the dialog, with its own height in place of the
        // screen's.
        QRect rcWant(swp.x, rcl.yTop - swp.y - swp.cy, swp.cx, swp.cy);
        QRect rcGot = W(row.id)->geometry();
        if (row.fExact)
            EXPECT_EQ(rcGot, rcWant);
        else
            EXPECT_TRUE(rcGot.contains(rcWant.center()) && rcGot.left() <= rcWant.left() &&
                        rcGot.right() >= rcWant.right())
                << rcGot.x() << "," << rcGot.y() << " " << rcGot.width() << "x" << rcGot.height();
    }
    // Higher y is higher on the screen.
    EXPECT_LT(W(IDE_NAME)->geometry().top(), W(IDR_ONE)->geometry().top());
    EXPECT_LT(W(IDR_ONE)->geometry().top(), W(IDR_OTHER)->geometry().top());

    // The core moves the window, and the window moved by the user moves the core.
    WinSetWindowPos(hwndDlg, 0, 30, 40, 0, 0, SWP_MOVE);
    // SWP_MOVE alone changes the place, so the zeros given for the size have no effect.
    EXPECT_EQ(frame->geometry().topLeft(), QPoint(30, rcScreen.height() - 40 - rcl.yTop));
    // Stands for the user dragging the window: the change begins at the widget and the core has to
    // learn of it.
    frame->setGeometry(QRect(QPoint(50, 60), frame->size()));
    ASSERT_TRUE(WinQueryWindowPos(hwndDlg, &swp));
    EXPECT_EQ(swp.x, 50);
    EXPECT_EQ(swp.y, rcScreen.height() - 60 - rcl.yTop);
}

TEST_F(QtDialog, FocusStartsOnTheFirstTabStopAndMnemonicsPressOrFocus) {
    // A window remembers its focus widget even while it is not active, so this needs no
    // activation.
    EXPECT_EQ(frame->focusWidget(), W(IDE_NAME));
    // Alt+letter is a shortcut of the window, which Qt serves in the active window alone.
    frame->activateWindow();
    ASSERT_TRUE(Pump([&] { return QApplication::activeWindow() == frame; }));
    gLog.Take();
    // Alt+letter of a push button presses it.
    Key(frame, Qt::Key_Q, Qt::AltModifier, QStringLiteral("q"));
    // 105 is the Quit button and 1 says that a push button sent the command.
    ASSERT_TRUE(Pump([&] { return Logged("COMMAND 105 1"); }));
    // Alt+letter of a text focuses the control after it.
    W(IDB_GO)->setFocus();
    ASSERT_EQ(frame->focusWidget(), W(IDB_GO));
    Key(frame, Qt::Key_N, Qt::AltModifier, QStringLiteral("n"));
    EXPECT_EQ(frame->focusWidget(), W(IDE_NAME));
    // The focus moved inside Qt has to be the core's focus too.
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP, FALSE), H(IDE_NAME));
}

TEST_F(QtDialog, FramesGetTheDecorationsTheirFlagsAndStylesAskFor) {
    // The test dialog: title bar, system menu and minimise button, in the
    // task list; the inner one: a title bar only, owned or not.
    HWND hwndOwned = WinLoadDlg(HWND_DESKTOP, hwndDlg, InnerDlgProc, 0, IDD_INNER, nullptr);
    // Made from the same template as the owned one, so the difference between a dialog and a tool
    // window comes from the owner alone.
    HWND hwndAlone = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, InnerDlgProc, 0, IDD_INNER, nullptr);
    struct Row {
        HWND hwnd;
        Qt::WindowType type;
        bool fMinimise;
        bool fClose;
        QWidget *pOwner;
    } aRows[] = {
        {hwndDlg, Qt::Window, true, true, nullptr},
        {hwndOwned, Qt::Dialog, false, false, frame},
        {hwndAlone, Qt::Tool, false, false, nullptr}, // out of the task list
    };
    for (const Row &row : aRows) {
        QWidget *w = plat::qt::WidgetOf(row.hwnd);
        ASSERT_NE(w, nullptr);
        Qt::WindowFlags f = w->windowFlags();
        EXPECT_EQ(f & Qt::WindowType_Mask, row.type);
        EXPECT_TRUE(f & Qt::WindowTitleHint);
        EXPECT_EQ((bool)(f & Qt::WindowMinimizeButtonHint), row.fMinimise);
        EXPECT_EQ((bool)(f & Qt::WindowCloseButtonHint), row.fClose);
        EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
        EXPECT_EQ(w->parentWidget(), row.pOwner);
        // A fixed border: the size is the core's and stays.
        EXPECT_EQ(w->minimumSize(), w->maximumSize());
        RECTL rcl;
        WinQueryWindowRect(row.hwnd, &rcl);
        EXPECT_EQ(w->size(), QSize(rcl.xRight, rcl.yTop));
    }
    WinDestroyWindow(hwndOwned);
    WinDestroyWindow(hwndAlone);
}

TEST_F(QtDialog, TabVisitsTheTabStopsInTheirCreationOrder) {
    frame->activateWindow();
    ASSERT_TRUE(Pump([&] { return QApplication::activeWindow() == frame; }));
    W(IDE_NAME)->setFocus();
    std::vector<USHORT> order;
    for (int i = 0; i < 7; i++) {
        // Sent to whatever has the focus by then, as a real key press would be. With seven tab
        // stops, the seventh Tab returns to the entry field where the round began.
        Key(frame->focusWidget(), Qt::Key_Tab);
        // Read from the core's focus window, so the order is proved for the core as well as for
        // Qt.
        order.push_back((USHORT)WinQueryWindowUShort(WinQueryFocus(HWND_DESKTOP, FALSE), QWS_ID));
    }
    // "Three", "Other" and "Manual" have no WS_TABSTOP.
    EXPECT_EQ(order,
              (std::vector<USHORT>{IDB_GO, IDB_QUIT, IDC_CHECK, IDR_ONE, IDR_TWO, IDL_LIST, IDE_NAME}));
}

TEST_F(QtDialog, EnterPressesTheDefaultButtonAndEscapeCancelsWithoutClosing) {
    gLog.Take();
    Key(W(IDE_NAME), Qt::Key_Return);
    Key(W(IDE_NAME), Qt::Key_Escape);
    // A list tells its owner of Enter first (LN_ENTER); left unused there,
    // Enter presses the default button.
    Key(W(IDL_LIST), Qt::Key_Enter, Qt::KeypadModifier);
    Key(frame, Qt::Key_Escape);
    // The four keys in turn: 103 is the default button Go and 2 is DID_CANCEL. The Enter in the
    // list gives two entries, first the list's own notice and then the button's command.
    EXPECT_EQ(gLog.Take(), (std::vector<std::string>{"COMMAND 103 1", "COMMAND 2 1", "CONTROL 102 5",
                                                     "COMMAND 103 1", "COMMAND 2 1"}));
    // Escape only sends its command; the procedure does not act on it, so the dialog stays.
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(WinIsWindowVisible(hwndDlg));
    // With the default button disabled Enter presses nothing.
    WinEnableWindow(H(IDB_GO), FALSE);
    EXPECT_FALSE(W(IDB_GO)->isEnabled());
    Key(W(IDE_NAME), Qt::Key_Return);
    EXPECT_TRUE(gLog.Take().empty());
}

TEST_F(QtDialog, ButtonsShowOnlyTheCoresCheckStates) {
    // The order gives the positions in the strings of checks: "010010" means that One and Other
    // are ticked.
    const USHORT aIds[] = {IDC_CHECK, IDR_ONE, IDR_TWO, IDR_THREE, IDR_OTHER, IDC_MANUAL};
    // The check marks as Qt shows them, and as the core has them.
    auto shown = [&] {
        std::string s;
        for (USHORT id : aIds)
            s += As<QAbstractButton>(id)->isChecked() ? '1' : '0';
        return s;
    };
    auto core = [&] {
        std::string s;
        for (USHORT id : aIds)
            s += WinSendMsg(H(id), BM_QUERYCHECK, nullptr, nullptr) ? '1' : '0';
        return s;
    };
    // A step with a key sends it to the control in idClick, one without clicks that control, and
    // one with idClick 0 sets the check of idSetCheck by message.
    struct Step {
        USHORT idClick;
        USHORT idSetCheck;
        int key;
        const char *pszChecks;
    } aSteps[] = {
        {IDR_TWO, 0, 0, "001000"},
        {IDR_ONE, 0, 0, "010000"},
        {IDR_OTHER, 0, 0, "010010"}, // another group
        {IDC_CHECK, 0, 0, "110010"},
        {IDC_CHECK, 0, 0, "010010"},
        {IDC_MANUAL, 0, 0, "010010"},         // not an auto check box: the core does not tick it
        {0, IDR_THREE, 0, "010110"},          // BM_SETCHECK changes only that button
        {IDR_ONE, 0, Qt::Key_Down, "001010"}, // the arrows move through the group and tick
        {IDR_TWO, 0, Qt::Key_Down, "000110"},
        {IDR_THREE, 0, Qt::Key_Down, "010010"}, // round within the group
        {IDR_ONE, 0, Qt::Key_Up, "000110"},
    };
    gLog.Take();
    // The steps build on one another. After BM_SETCHECK both One and Three are ticked, "010110";
    // the arrow key from One then ticks Two and clears the rest of the group, which leaves
    // "001010".
    for (const Step &st : aSteps) {
        SCOPED_TRACE(st.pszChecks);
        if (st.key)
            Key(W(st.idClick), st.key);
        else if (st.idClick)
            Click(W(st.idClick));
        else
            WinSendMsg(H(st.idSetCheck), BM_SETCHECK, MPFROMSHORT(1), nullptr);
        EXPECT_EQ(core(), st.pszChecks);
        EXPECT_EQ(shown(), st.pszChecks);
    }
    // The last arrow key went up from One, the first of its group, and round to Three, taking the
    // focus along.
    EXPECT_EQ(frame->focusWidget(), W(IDR_THREE));
    // One notice for each click or arrow key and none for BM_SETCHECK, which tells the owner
    // nothing.
    EXPECT_EQ(gLog.Take(),
              (std::vector<std::string>{"CONTROL 109 1", "CONTROL 108 1", "CONTROL 111 1", "CONTROL 107 1",
                                        "CONTROL 107 1", "CONTROL 112 1", "CONTROL 109 1", "CONTROL 110 1",
                                        "CONTROL 108 1", "CONTROL 110 1"}));
}

TEST_F(QtDialog, TypingIntoTheEntryFieldSendsEnChangeAndKeepsItsLimit) {
    auto *pEntry = As<QLineEdit>(IDE_NAME);
    ASSERT_NE(pEntry, nullptr);
    char sz[64];
    gLog.Take();
    WinSetWindowText(H(IDE_NAME), "*.");
    EXPECT_EQ(pEntry->text(), QStringLiteral("*."));
    // Setting the text need not leave the cursor at the end, where the letters are to go.
    pEntry->setCursorPosition(2);
    Type(pEntry, QStringLiteral("TXT"));
    WinQueryWindowText(H(IDE_NAME), sizeof sz, sz);
    EXPECT_STREQ(sz, "*.TXT");
    // One notice for the text set by the program and one for each of the three typed letters.
    EXPECT_EQ(gLog.Take(), std::vector<std::string>(4, "CONTROL 100 4"));
    // The old default limit of 32 characters.
    Type(pEntry, QString(40, u'A'));
    // Five characters are there already, so 27 of the 40 are taken and the others refused.
    EXPECT_EQ(WinQueryWindowTextLength(H(IDE_NAME)), 32);
    EXPECT_EQ(pEntry->text().size(), 32);
    Key(pEntry, Qt::Key_Backspace);
    EXPECT_EQ(WinQueryWindowTextLength(H(IDE_NAME)), 31);
    // What the user types is stored as UTF-8; the limit counts its bytes.
    pEntry->selectAll();
    Type(pEntry, QStringLiteral("\u00e9"));
    WinQueryWindowText(H(IDE_NAME), sizeof sz, sz);
    EXPECT_STREQ(sz, "\xC3\xA9");
    // The field holds one accented letter of two bytes. Another would make four, over the limit of
    // three, so both typed letters are refused and the text stays whole in the core and in the
    // field.
    WinSendMsg(H(IDE_NAME), EM_SETTEXTLIMIT, MPFROMSHORT(3), nullptr);
    Type(pEntry, QStringLiteral("\u00e9\u00e9"));
    WinQueryWindowText(H(IDE_NAME), sizeof sz, sz);
    EXPECT_STREQ(sz, "\xC3\xA9");
    EXPECT_EQ(pEntry->text(), QStringLiteral("\u00e9"));
}

TEST_F(QtDialog, EightBitTextShowsAsUtf8OrElseCodePage437) {
    // The bytes set and the characters that must appear. In the row with the cut sequence, E2 and
    // 82 do not form a UTF-8 character and are shown as two characters of code page 437.
    struct Row {
        const char *psz;
        const char16_t *pszShown;
    } aRows[] = {
        {"C:\\DOC\\README.TXT", u"C:\\DOC\\README.TXT"},
        {"caf\xC3\xA9", u"caf\u00e9"},           // valid UTF-8
        {"caf\x82", u"caf\u00e9"},               // code page 437
        {"\xC9\xCD\xBB", u"\u2554\u2550\u2557"}, // box drawing of old archive names
        {"\xC0\xAF", u"\u2514\u00bb"},           // an overlong form is not UTF-8
        {"ab\xE2\x82", u"ab\u0393\u00e9"},       // nor a cut sequence
        {"\xED\xA0\x80", u"\u03c6\u00e1\u00c7"}, // nor a surrogate
        {"A & B ~x", u"A & B ~x"},               // no mnemonic processing
    };
    for (const Row &row : aRows) {
        SCOPED_TRACE(row.psz);
        // The text of a control and the title of the window must come out the same.
        WinSetWindowText(H(IDT_STATUS), row.psz);
        EXPECT_EQ(As<QLabel>(IDT_STATUS)->text(), QString::fromUtf16(row.pszShown));
        WinSetWindowText(hwndDlg, row.psz);
        EXPECT_EQ(frame->windowTitle(), QString::fromUtf16(row.pszShown));
    }
}

TEST_F(QtDialog, OwnerDrawnListShowsWhatTheOwnerDrewInEachItem) {
    gDraw = {
        {CLR_DARKRED, CLR_WHITE, true, false},
        {CLR_BLACK, CLR_CYAN, true, false},
        {CLR_DARKGREEN, CLR_WHITE, true, true},  // leaves the highlighting to the list
        {CLR_DARKBLUE, CLR_WHITE, false, false}, // draws nothing
    };
    for (const char *psz : {"a", "bb", "ccc", "dddd"})
        WinSendDlgItemMsg(hwndDlg, IDL_LIST, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM)psz);
    auto *pList = As<QAbstractScrollArea>(IDL_LIST);
    ASSERT_NE(pList, nullptr);
    // The list takes new items into the view in its event loop, so the test waits until all four
    // are there.
    ASSERT_TRUE(Pump([&] { return plat::qt::ListShownCount(H(IDL_LIST)) == 4; }));

    // The colours of item i at its left (a block of text) and at its right edge.
    auto colours = [&](const QImage &img, int i) {
        QRect rc = plat::qt::ListItemRect(H(IDL_LIST), i);
        // The middle of the row; x 10 lies within the solid blocks, and three pixels from the
        // right edge is past them, on the background.
        int y = rc.center().y();
        return std::make_pair(Hex(img.pixel(10, y)), Hex(img.pixel(pList->viewport()->width() - 3, y)));
    };
    struct Row {
        long iSelect;
        int i;
        QRgb rgbText;
        QRgb rgbBack;
    } aRows[] = {
        {LIT_NONE, 0, Rgb(CLR_DARKRED), Rgb(CLR_WHITE)},
        {LIT_NONE, 1, Rgb(CLR_BLACK), Rgb(CLR_CYAN)},
        {LIT_NONE, 2, Rgb(CLR_DARKGREEN), Rgb(CLR_WHITE)},
        {1, 1, Rgb(CLR_CYAN), Rgb(CLR_BLACK)},                          // the owner swaps the colours
        {2, 2, Inverted(Rgb(CLR_DARKGREEN)), Inverted(Rgb(CLR_WHITE))}, // the list inverts them
        {2, 0, Rgb(CLR_DARKRED), Rgb(CLR_WHITE)},
    };
    // The last row of the table looks at item 0 while item 2 is selected: an item that is not
    // selected must keep its colours.
    for (const Row &row : aRows) {
        SCOPED_TRACE(std::to_string(row.iSelect) + " " + std::to_string(row.i));
        if (row.iSelect == LIT_NONE)
            WinSendDlgItemMsg(hwndDlg, IDL_LIST, LM_SELECTITEM, MPFROMLONG(LIT_NONE), MPFROMSHORT(FALSE));
        else
            WinSendDlgItemMsg(hwndDlg, IDL_LIST, LM_SELECTITEM, MPFROMLONG(row.iSelect), MPFROMSHORT(TRUE));
        // Grabbing paints the list at once, which sends WM_DRAWITEM for the items in sight.
        QImage img = pList->viewport()->grab().toImage();
        EXPECT_EQ(colours(img, row.i), std::make_pair(Hex(row.rgbText), Hex(row.rgbBack)));
    }
    // An item the owner does not draw is drawn by the list on its base colour.
    QImage img = pList->viewport()->grab().toImage();
    EXPECT_EQ(colours(img, 3).second, Hex(pList->palette().base().color().rgb()));

    // Every item as high as WM_MEASUREITEM said, its rectangle in its own
    // coordinates, and the list scrolls over the measured width.
    ASSERT_FALSE(gDrawCalls.empty());
    for (const OWNERITEM &oi : gDrawCalls) {
        EXPECT_EQ(oi.hwnd, H(IDL_LIST));
        // Left and bottom are 0 for every item, so the owner draws without knowing where the item
        // stands in the list.
        EXPECT_EQ(oi.rclItem.xLeft, 0);
        EXPECT_EQ(oi.rclItem.yBottom, 0);
        EXPECT_EQ(oi.rclItem.yTop, 16);
        EXPECT_GE(oi.rclItem.xRight, 300);
    }
    EXPECT_EQ(plat::qt::ListItemRect(H(IDL_LIST), 0).height(), 16);
    EXPECT_GE(pList->horizontalScrollBar()->maximum(), 300 - pList->viewport()->width());
    EXPECT_GT(pList->horizontalScrollBar()->maximum(), 0);
}

TEST_F(QtDialog, ListClicksSelectThroughTheCore) {
    for (const char *psz : {"one", "two", "three"})
        WinSendDlgItemMsg(hwndDlg, IDL_LIST, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM)psz);
    auto *pList = As<QAbstractScrollArea>(IDL_LIST);
    ASSERT_TRUE(Pump([&] { return plat::qt::ListShownCount(H(IDL_LIST)) == 3; }));
    gLog.Take();
    // The click goes to the viewport, because the item's rectangle is in the viewport's
    // coordinates.
    Click(pList->viewport(), plat::qt::ListItemRect(H(IDL_LIST), 2).center());
    EXPECT_EQ(
        LONGFROMMR(WinSendDlgItemMsg(hwndDlg, IDL_LIST, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr)),
        2);
    Key(pList, Qt::Key_Up);
    EXPECT_EQ(
        LONGFROMMR(WinSendDlgItemMsg(hwndDlg, IDL_LIST, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr)),
        1);
    // One notice of a new selection for the click and one for the arrow key, both by way of the
    // core.
    EXPECT_EQ(gLog.Take(), (std::vector<std::string>{"CONTROL 102 1", "CONTROL 102 1"}));
}

TEST_F(QtDialog, ListFollowsDeletionsAndInsertsBetweenItemsAndLaterAppends) {
    HWND hwndList = H(IDL_LIST);
    // Read back from the core, so that the order of the items is checked apart from the number Qt
    // shows.
    auto texts = [&] {
        std::vector<std::string> v;
        long c = LONGFROMMR(WinSendMsg(hwndList, LM_QUERYITEMCOUNT, nullptr, nullptr));
        for (long i = 0; i < c; i++) {
            char sz[16];
            WinSendMsg(hwndList, LM_QUERYITEMTEXT, MPFROMITEMCCH(i, sizeof sz), sz);
            v.push_back(sz);
        }
        return v;
    };
    for (const char *psz : {"a", "b", "c"})
        WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM)psz);
    ASSERT_TRUE(Pump([&] { return plat::qt::ListShownCount(hwndList) == 3; }));
    WinSendMsg(hwndList, LM_DELETEITEM, MPFROMLONG(0), nullptr);
    // Without a wait before it: on the dialog's own thread a deletion shows at once.
    EXPECT_EQ(plat::qt::ListShownCount(hwndList), 2);
    WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(1), (MPARAM) "x");
    EXPECT_EQ(plat::qt::ListShownCount(hwndList), 3);
    // A worker's append after them is measured and shown as well.
    gcMeasured = 0;
    std::thread th = Worker([&] { WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM) "d"); });
    // Joining without running the event loop works because a worker's append does not wait for the
    // dialog thread. The item is measured and shown in the Pump that follows.
    th.join();
    ASSERT_TRUE(Pump([&] { return plat::qt::ListShownCount(hwndList) == 4; }));
    EXPECT_EQ(gcMeasured, 1);
    EXPECT_EQ(texts(), (std::vector<std::string>{"b", "x", "c", "d"}));
    // Several in one send, from a worker and from the list's thread, each
    // measured and shown; the refused one and those after it are not.
    LBOXITEM ali[3] = {{"e", 1, 0}, {"f", 1, 0}, {"g", 1, 0}};
    // Three items at the end of the list in one message, with no handles for them.
    LBOXITEMS items = {3, ali, nullptr, 0};
    gcMeasured = 0;
    th = Worker([&] { WinSendMsg(hwndList, LM_INSERTITEMSHANDLE, MPFROMLONG(LIT_END), &items); });
    th.join();
    ASSERT_TRUE(Pump([&] { return plat::qt::ListShownCount(hwndList) == 7; }));
    EXPECT_EQ(gcMeasured, 3);
    // Seven items are there, so two of the next three fit. The call reports LIT_MEMERROR, yet "e"
    // and "f" stay in the list and "g" is left out.
    plat::SetListBoxLimit(hwndList, 9);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_INSERTITEMSHANDLE, MPFROMLONG(LIT_END), &items)),
              LIT_MEMERROR);
    // Takes the limit off again.
    plat::SetListBoxLimit(hwndList, -1);
    ASSERT_TRUE(Pump([&] { return plat::qt::ListShownCount(hwndList) == 9; }));
    // Three from the worker's call and two from this one; the refused item was not measured.
    EXPECT_EQ(gcMeasured, 5);
    EXPECT_EQ(texts(), (std::vector<std::string>{"b", "x", "c", "d", "e", "f", "g", "e", "f"}));
    WinSendMsg(hwndList, LM_DELETEALL, nullptr, nullptr);
    EXPECT_EQ(plat::qt::ListShownCount(hwndList), 0);
}

TEST_F(QtDialog, TheClipboardOffersFilesAlsoAsTheGtkFileManagersPasteThem) {
    HAB hab = WinQueryAnchorBlock(hwndDlg);
    const char *pszUris = "file:///tmp/A%20B.TXT\r\nfile:///tmp/SUB/C.ZIP\r\n";
    // The clipboard is opened, emptied, filled with both forms and closed, in this order; the two
    // forms describe the same files.
    ASSERT_TRUE(WinOpenClipbrd(hab));
    WinEmptyClipbrd(hab);
    WinSetClipbrdData(hab, (PVOID) "A B.TXT\nC.ZIP", CF_TEXT, CFI_POINTER);
    WinSetClipbrdData(hab, (PVOID)pszUris, CF_URILIST, CFI_POINTER);
    WinCloseClipbrd(hab);
    const QMimeData *pMime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(pMime, nullptr);
    // The list of URIs is passed on byte for byte, with its CR LF line ends.
    EXPECT_EQ(pMime->data(QStringLiteral("text/uri-list")).toStdString(), pszUris);
    // "copy", then the URIs one a line, without the list's line ends.
    EXPECT_EQ(pMime->data(QStringLiteral("x-special/gnome-copied-files")).toStdString(),
              "copy\nfile:///tmp/A%20B.TXT\nfile:///tmp/SUB/C.ZIP");
    EXPECT_EQ(pMime->text().toStdString(), "A B.TXT\nC.ZIP");
}

TEST_F(QtDialog, MinimiseAndRestoreThroughTheWindowReachTheDialog) {
    gLog.Take();
    // Minimised from Qt's side, as the user's button would do it; the core and the procedure have
    // to hear of it.
    frame->showMinimized();
    ASSERT_TRUE(Pump([&] { return Logged("MINMAXFRAME 1024 0"); }));
    SWP swp;
    WinQueryWindowPos(hwndDlg, &swp);
    EXPECT_TRUE(swp.fs & SWP_MINIMIZE);
    frame->showNormal();
    ASSERT_TRUE(Pump([&] { return Logged("MINMAXFRAME 4096 0"); }));
    // In each pair the system command comes first, since handling it by default is what then
    // changes the frame.
    EXPECT_EQ(gLog.Take(),
              (std::vector<std::string>{Msg("SYSCOMMAND", SC_MINIMIZE, 0), "MINMAXFRAME 1024 0",
                                        Msg("SYSCOMMAND", SC_RESTORE, 0), "MINMAXFRAME 4096 0"}));
    // And the core's own minimise shows on the window.
    WinSetWindowPos(hwndDlg, 0, 0, 0, 0, 0, SWP_MINIMIZE);
    EXPECT_TRUE(frame->isMinimized());
    WinSetWindowPos(hwndDlg, 0, 0, 0, 0, 0, SWP_RESTORE);
    EXPECT_FALSE(frame->isMinimized());
}

TEST_F(QtDialog, ClosingTheWindowReachesTheProcedureAsWmClose) {
    gLog.Take();
    // Qt asks before it closes a window, and the answer is no because the procedure swallowed
    // WM_CLOSE.
    EXPECT_FALSE(frame->close());
    // The default handling of the system command is what sends WM_CLOSE, so a procedure can step
    // in at either message.
    EXPECT_EQ(gLog.Take(), (std::vector<std::string>{Msg("SYSCOMMAND", SC_CLOSE, 0), "CLOSE"}));
    EXPECT_TRUE(frame->isVisible());
    // A procedure that passes WM_CLOSE on ends the dialog.
    gfDismissOnClose = true;
    frame->close();
    EXPECT_FALSE(frame->isVisible());
    // The dialog has already ended, so this returns its result without waiting.
    EXPECT_EQ(WinProcessDlg(hwndDlg), DID_CANCEL);
}

TEST_F(QtDialog, SystemMenuOpensFromKeyboardAndMouseAndSendsItsCommands) {
    HWND hwndSys = H(FID_SYSMENU);
    // The system menu has one top item, and the commands are in the submenu below it; its window
    // comes from querying that item.
    USHORT idTop = (USHORT)SHORT1FROMMR(WinSendMsg(hwndSys, MM_ITEMIDFROMPOSITION, MPFROMSHORT(0), nullptr));
    MENUITEM mi;
    ASSERT_TRUE(WinSendMsg(hwndSys, MM_QUERYITEM, MPFROM2SHORT(idTop, FALSE), &mi));
    MENUITEM miSep{MIT_END, MIS_SEPARATOR, 0, 0, 0, 0};
    WinSendMsg(mi.hwndSubMenu, MM_INSERTITEM, &miSep, nullptr);
    MENUITEM miAdd{MIT_END, MIS_TEXT, 0, 77, 0, 0};
    // The tilde marks the mnemonic in the core's text and becomes Qt's ampersand, hence
    // "A&dded..." below.
    WinSendMsg(mi.hwndSubMenu, MM_INSERTITEM, &miAdd, (MPARAM) "A~dded...");
    frame->activateWindow();
    ASSERT_TRUE(Pump([&] { return QApplication::activeWindow() == frame; }));

    // Chooses the item called pszText in the menu that is open next.
    std::vector<std::string> texts;
    auto choose = [&](const char *pszText) {
        // Set before the menu is opened, because the call that opens it does not return until the
        // menu closes; the timer fires within the menu's own loop. The pointer is captured by
        // value, since the parameter is gone by then.
        QTimer::singleShot(0, [&, pszText] {
            auto *pMenu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!pMenu)
                return;
            texts.clear();
            for (QAction *pa : pMenu->actions()) {
                // Each item is noted as shown, with "(off) " before one that is disabled and "-"
                // for a separator.
                texts.push_back(
                    pa->isSeparator() ? "-" : (pa->isEnabled() ? "" : "(off) ") + pa->text().toStdString());
                if (pa->text() == QString::fromUtf8(pszText))
                    Click(pMenu, pMenu->actionGeometry(pa).center());
            }
        });
    };
    gLog.Take();
    choose("A&dded...");
    Key(frame, Qt::Key_Space, Qt::AltModifier, QStringLiteral(" "));
    // Restore is off because the window is not minimised. The separator and the item added above
    // stand at the end.
    EXPECT_EQ(texts, (std::vector<std::string>{"(off) &Restore", "&Move", "Mi&nimize", "-", "&Close\tAlt+F4",
                                               "-", "A&dded..."}));
    // 77 is the id of the added item and 2 marks a command from a menu.
    EXPECT_EQ(gLog.Take(), std::vector<std::string>{"COMMAND 77 2"});

    choose("Mi&nimize");
    // Sent to the frame directly at a point near its corner, as button 2 would cause it.
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(2, 2), frame->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(frame, &ev);
    EXPECT_EQ(gLog.Take(),
              (std::vector<std::string>{Msg("SYSCOMMAND", SC_MINIMIZE, 0), "MINMAXFRAME 1024 0"}));
    EXPECT_TRUE(frame->isMinimized());
}

TEST_F(QtDialog, WorkersMessageBoxesBlockOnlyThemAndCloseInAnyOrder) {
    // -1 until the box is answered, a value none of the answers has, so the test can tell whether
    // a worker is still blocked.
    std::atomic<int> usFirst{-1}, usSecond{-1};
    std::thread thFirst = Worker(
        [&] { usFirst = WinMessageBox(HWND_DESKTOP, hwndDlg, "first", "Plovik", 0, MB_OK | MB_ICONHAND); });
    // Waiting for the first box before the second worker starts fixes their order, so that
    // boxes[0] is the first below.
    ASSERT_TRUE(Pump([] { return plat::qt::OpenMessageBoxes().size() == 1; }));
    std::thread thSecond = Worker([&] {
        usSecond =
            WinMessageBox(HWND_DESKTOP, hwndDlg, "second", "Plovik", 0, MB_OKCANCEL | MB_ICONEXCLAMATION);
    });
    ASSERT_TRUE(Pump([] { return plat::qt::OpenMessageBoxes().size() == 2; }));
    // Another worker's sends are served while both boxes are open.
    std::atomic<bool> fSent{false};
    std::thread thSender = Worker([&] {
        for (int i = 0; i < 50; i++)
            WinSendMsg(hwndDlg, WM_USER + 1, MPFROM2SHORT(9, i), nullptr);
        fSent = true;
    });
    // The sends are handled in this loop and the sender waits for each one. Joining the thread
    // before they are through would leave both sides waiting.
    ASSERT_TRUE(Pump([&] { return fSent.load(); }));
    thSender.join();
    EXPECT_EQ(usFirst, -1);
    EXPECT_EQ(usSecond, -1);

    std::vector<QWidget *> boxes = plat::qt::OpenMessageBoxes();
    auto *pFirst = qobject_cast<QMessageBox *>(boxes[0]);
    auto *pSecond = qobject_cast<QMessageBox *>(boxes[1]);
    ASSERT_TRUE(pFirst && pSecond);
    EXPECT_EQ(pFirst->text(), QStringLiteral("first"));
    EXPECT_EQ(pFirst->windowTitle(), QStringLiteral("Plovik"));
    EXPECT_EQ(pFirst->icon(), QMessageBox::Critical);
    EXPECT_EQ(pSecond->icon(), QMessageBox::Warning);
    EXPECT_EQ(pFirst->parentWidget(), frame);
    // Modal to the owner's window alone, which leaves the other box free to be answered.
    EXPECT_EQ(pFirst->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(pFirst->isVisible() && pSecond->isVisible());

    // The second closes first.
    pSecond->button(QMessageBox::Cancel)->click();
    // The second worker goes on although the box opened before its own is still there.
    ASSERT_TRUE(Pump([&] { return usSecond != -1; }));
    EXPECT_EQ(usSecond, MBID_CANCEL);
    thSecond.join();
    EXPECT_EQ(usFirst, -1);
    pFirst->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(Pump([&] { return usFirst != -1; }));
    EXPECT_EQ(usFirst, MBID_OK);
    thFirst.join();
    EXPECT_TRUE(plat::qt::OpenMessageBoxes().empty());
}

TEST_F(QtDialog, ModalBoxOfTheDialogThreadStillServesSends) {
    std::atomic<bool> fBoxOpen{false};
    std::atomic<int> cSent{0};
    std::thread th = Worker([&] {
        // Waits until the box is open, so that all the sends arrive while its modal loop runs.
        while (!fBoxOpen)
            std::this_thread::yield();
        // The count goes up after a send has returned, so 20 means that the dialog has answered
        // them all.
        for (int i = 0; i < 20; i++, cSent++)
            WinSendMsg(hwndDlg, WM_USER + 1, MPFROM2SHORT(3, i), nullptr);
    });
    // WinMessageBox does not return while the box is open, so the timer, which fires inside the
    // box's loop, does the test's work from there.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto *pBox = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!pBox)
            return;
        fBoxOpen = true;
        // The box stays open until the last send was answered. If the modal loop did not serve
        // sends, the count would never get there and the box would not close.
        if (cSent == 20)
            pBox->button(QMessageBox::No)->click();
    });
    watcher.start(5);
    gLog.Take();
    USHORT us = WinMessageBox(HWND_DESKTOP, hwndDlg, "Go on?", "Plovik", 0, MB_YESNO | MB_ICONQUESTION);
    watcher.stop();
    // Reached after the box has closed, and that needed all the sends, so the worker has none left
    // to wait for.
    th.join();
    EXPECT_EQ(us, 7); // No
    EXPECT_EQ(gLog.Take().size(), 20u);
}

TEST_F(QtDialog, SendsFromFiveThreadsAllArriveDuringANestedModalLoop) {
    constexpr int kThreads = 5, kEach = 200;
    // Cleared before the threads start; a window left from an earlier dialog would let them begin
    // too soon.
    ghwndInner = 0;
    gInnerLog.Take();
    std::atomic<int> cDone{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.push_back(Worker([&, t] {
            while (!ghwndInner)
                std::this_thread::yield();
            for (int i = 0; i < kEach; i++)
                WinSendMsg(hwndDlg, WM_USER + 1, MPFROM2SHORT(t, i), nullptr);
            // The last one ends the inner dialog: every send came before.
            if (++cDone == kThreads) {
                // The questions about the widget come before OK, because afterwards the inner
                // dialog is gone.
                WinSendMsg(ghwndInner, WM_USER + 9, nullptr, nullptr);
                WinSendMsg(ghwndInner, WM_COMMAND, MPFROMSHORT(DID_OK), nullptr);
            }
        }));
    gLog.Take();
    // Runs the nested loop on this thread and returns when the last worker's OK has ended the
    // dialog. Meanwhile the workers' messages go to the outer dialog.
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, hwndDlg, InnerDlgProc, 0, IDD_INNER, nullptr), DID_OK);
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(gInnerLog.Take(), (std::vector<std::string>{"window-modal", "owned"}));
    // The number expected next from each thread. The threads may mix freely, but the messages of
    // one thread must arrive in the order it sent them.
    std::vector<int> next(kThreads, 0);
    std::vector<std::string> entries = gLog.Take();
    ASSERT_EQ(entries.size(), (size_t)(kThreads * kEach));
    for (const std::string &e : entries) {
        int t, i;
        ASSERT_EQ(std::sscanf(e.c_str(), "USER %d %d", &t, &i), 2);
        EXPECT_EQ(i, next[(size_t)t]++);
    }
}

TEST_F(QtDialog, HundredThousandInsertsFromAWorkerKeepTheDialogAnswering) {
    constexpr long kItems = 100000;
    gcMeasured = 0;
    gcAtPost = -1;
    gcAtTimer = -1;
    gfPostAtFirstMeasure = true;
    // The worker's inserts do not wait for the dialog thread, which takes
    // them all at once afterwards, the worst case for its loop.
    HWND hwndList = H(IDL_LIST);
    std::thread th = Worker([&] {
        char sz[64];
        for (long i = 0; i < kItems; i++) {
            // The last item, 99999, gives folder 99999 % 1000 = 999 and so the text that is
            // compared near the end.
            std::snprintf(sz, sizeof sz, "C:\\DIR%03ld\\FILE%06ld.TXT", i % 1000, i);
            // An append returns the new item's index; with one thread inserting, that is the
            // loop's own count.
            ASSERT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), sz)), i);
        }
    });
    th.join();
    ASSERT_TRUE(Pump([&] { return plat::qt::ListShownCount(hwndList) == kItems; }, 120000));
    gfPostAtFirstMeasure = false;
    // Every item was measured once by the owner; a message posted at the
    // first, and the Qt loop after it, came while the others still waited.
    EXPECT_EQ(gcMeasured, kItems);
    // The message was posted at the first measure, so at least one item had been measured when it
    // came. Fewer than all shows that the list lets other messages in between instead of measuring
    // everything in one go.
    EXPECT_GT(gcAtPost, 0);
    EXPECT_LT(gcAtPost, kItems);
    EXPECT_GE(gcAtTimer, gcAtPost);
    EXPECT_LT(gcAtTimer, kItems);
    char sz[64];
    WinSendDlgItemMsg(hwndDlg, IDL_LIST, LM_QUERYITEMTEXT, MPFROMITEMCCH(kItems - 1, sizeof sz), sz);
    EXPECT_STREQ(sz, "C:\\DIR999\\FILE099999.TXT");
    // The view scrolls to the end and the owner draws the last items.
    auto *pList = As<QAbstractScrollArea>(IDL_LIST);
    // Scrolled by way of the scroll bar to the end, and the calls noted so far are dropped, so
    // that those left come from painting the last page.
    pList->verticalScrollBar()->setValue(pList->verticalScrollBar()->maximum());
    gDrawCalls.clear();
    pList->viewport()->grab();
    ASSERT_FALSE(gDrawCalls.empty());
    EXPECT_EQ(gDrawCalls.back().idItem, kItems - 1);
}

// Runs the program with the given environment changes; its exit status.
int RunProgram(const std::string &envArgs, std::string &err) {
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
    // X's.
    char szDir[] = "/tmp/plovik-qt-XXXXXX";
    if (!mkdtemp(szDir))
        return -1;
    std::string errFile = std::string(szDir) + "/stderr";
    // The output is thrown away and the error output goes to the file, so that err holds just what
    // the program wrote there.
    std::string cmd = "env " + envArgs + " '" PLOVIK_BIN "' </dev/null >/dev/null 2>'" + errFile + "'";
    // This is a wait status and not the exit code itself; the caller takes it apart with WIFEXITED
    // and WEXITSTATUS.
    int status = std::system(cmd.c_str());
    std::ifstream in(errFile);
    std::stringstream ss;
    ss << in.rdbuf();
    err = ss.str();
    // The file goes first, since rmdir removes an empty folder only.
    unlink(errFile.c_str());
    rmdir(szDir);
    return status;
}

// A way the window system cannot start, and the Qt plugins it needs (below
// the plugins folder; none: it runs everywhere).
struct NoDisplayCase {
    // Arguments of the env command: "-u NAME" takes a variable away and "NAME=value" sets one.
    std::string env;
    std::vector<const char *> plugins;
};

TEST(QtStart, WithoutAUsableDisplayTheProgramGivesItsOneLineAndExitsWithOne) {
    char szDir[] = "/tmp/plovik-nodisplay-XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    // A device that is not there, so that no machine's own display is used.
    const std::string kms = std::string(szDir) + "/kms.json";
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // program reads it.
    std::ofstream(kms) << "{ \"device\": \"" << szDir << "/card0\" }\n";
    const std::string fb = std::string(szDir) + "/fb0";
    const NoDisplayCase aCases[] = {
        {"-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM", {}},
        {"-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:97", {}},
        {"-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb", {}},
        // Qt starts but finds no screen.
        {"QT_QPA_PLATFORM=linuxfb:fb=" + fb, {}},
        // Qt gives up inside its own start.
        {"QT_QPA_PLATFORM=eglfs QT_QPA_EGLFS_INTEGRATION=eglfs_kms QT_QPA_EGLFS_KMS_CONFIG=" + kms,
         {"platforms/libqeglfs.so", "egldeviceintegrations/libqeglfs-kms-integration.so"}},
    };
    const std::string pluginDir = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString();
    for (const NoDisplayCase &c : aCases) {
        SCOPED_TRACE(c.env);
        bool fHave = true;
        // Every plugin named must be readable; a case that names none is run on any machine.
        for (const char *pszPlugin : c.plugins)
            fHave = fHave && access((pluginDir + "/" + pszPlugin).c_str(), R_OK) == 0;
        // Passes over this case and goes on with the next, as skipping the test would drop the
        // remaining ones too.
        if (!fHave) {
            std::printf("skipped (a Qt plugin it needs is not installed): %s\n", c.env.c_str());
            continue;
        }
        std::string err;
        int status = RunProgram(c.env, err);
        // A crash or an abort inside Qt would end the program by a signal, and no exit code could
        // be read then; what it wrote is shown instead.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << err;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        // The whole error output is compared, so a message of Qt's own beside the program's line
        // would fail too.
        EXPECT_EQ(err, "plovik: cannot start the window system (no display?)\n");
    }
    unlink(kms.c_str());
    rmdir(szDir);
}

} // namespace

// The tests need the window system started on the main thread before they run, which the shared
// runner does.
int main(int argc, char **argv) {
    return qtfix::RunAllTests(argc, argv);
}
