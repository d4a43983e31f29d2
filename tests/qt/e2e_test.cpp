// The main dialog end to end on Qt's offscreen platform: built as main
// builds it, run by its modal loop, and driven only by mouse clicks and key
// presses on the widgets the user sees, over drive trees that hold archives
// made by zip, lha and arc at test time.
#include "fixture.h"
#include "platform.h"
#include "qt_dialog_fixture.h"
#include "qt_fixture.h"
#include "qt_menu.h"
#include "qt/qtseams.h"
#include "search.h"
#include "seams.h"
#include "ui.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using fixture::HaveTool;
using fixture::RunQuiet;
using qtfix::Pump;

/* ---- What the user saw ---------------------------------------------------- */

// The Search button's text and the status line as shown.
struct Shown {
    std::string button;
    std::string status;
    bool operator==(const Shown &o) const { return button == o.button && status == o.status; }
};

const Shown kIdle{"&Search", "Press Search to start"};
const Shown kSearching{"&Stop", "Search in progress"};

std::ostream &operator<<(std::ostream &os, const Shown &s) {
    return os << "[" << s.button << " | " << s.status << "]";
}

// One end report of a worker: what was shown before and after the dialog
// handled it, and how many workers were still running before.
struct Report {
    SHORT cWorkersBefore;
    Shown before;
    Shown after;
};

// A message box as it opened.
struct Notice {
    std::string text;
    std::string title;
    QMessageBox::Icon icon;
    bool fOverTheDialog; // owned by the dialog's window and modal to it
    bool fDialogShown;   // the dialog's window was on the screen then
    Shown shown;
};

HWND ghwndDlg = 0;
size_t gcSearches = 0; // presses of Search that started a search
// Fires when the dialog's loop has gone a while without progress: a hang.
QTimer *gpHangGuard = nullptr;
std::vector<Report> gReports;
std::vector<Notice> gNotices;
// The dialog window's hiding, when it closed: reports in and workers left.
struct Closing {
    size_t cReports;
    SHORT cWorkers;
    size_t cNotices;
};
std::vector<Closing> gClosings;

QWidget *WidgetOfId(USHORT id) {
    return plat::qt::WidgetOf(WinWindowFromID(ghwndDlg, id));
}

Shown ShownNow() {
    auto *pSearch = dynamic_cast<QPushButton *>(WidgetOfId(IDB_SEARCH));
    auto *pStatus = dynamic_cast<QLabel *>(WidgetOfId(IDT_STATUS));
    return Shown{pSearch ? pSearch->text().toStdString() : "?",
                 pStatus ? pStatus->text().toStdString() : "?"};
}

// The program's dialog procedure, with a count of the searches started and
// a record of every end report; every message goes to it untouched.
MRESULT ObservedDlgProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    bool fStart = msg == WM_COMMAND && (USHORT1FROMMP(mp1) == IDB_SEARCH || USHORT1FROMMP(mp1) == DID_OK) &&
                  fSearching == 0;
    // A search started or a worker's report is progress, however slowly a
    // loaded machine runs; a quit that re-posts itself for ever is not.
    if (gpHangGuard && (fStart || msg == WM_SEARCHDONE))
        gpHangGuard->start();
    if (fStart)
        gcSearches++;
    if (msg != WM_SEARCHDONE)
        return MainDlgProc(hwnd, msg, mp1, mp2);
    // Counted as it comes: the last one's handling runs a nested loop
    // (the notice), inside which the dialog may close.
    size_t i = gReports.size();
    gReports.push_back(Report{cWorkers, ShownNow(), {}});
    MRESULT mr = MainDlgProc(hwnd, msg, mp1, mp2);
    gReports[i].after = ShownNow();
    return mr;
}

// Watches the application's windows: records each message box as it opens
// and answers it with a click on its OK button, and notes the dialog
// window's going.
class Watcher : public QObject {
  protected:
    bool eventFilter(QObject *obj, QEvent *e) override {
        if (e->type() == QEvent::Show) {
            if (auto *pBox = qobject_cast<QMessageBox *>(obj))
                Opened(pBox);
        } else if (e->type() == QEvent::Hide && !e->spontaneous() && ghwndDlg &&
                   obj == plat::qt::WidgetOf(ghwndDlg)) {
            // Hidden by the program (dismissed), not minimised by the user.
            gClosings.push_back({gReports.size(), cWorkers, gNotices.size()});
        }
        return QObject::eventFilter(obj, e);
    }

  private:
    void Opened(QMessageBox *pBox) {
        QWidget *frame = plat::qt::WidgetOf(ghwndDlg);
        gNotices.push_back(
            Notice{pBox->text().toStdString(), pBox->windowTitle().toStdString(), pBox->icon(),
                   frame && pBox->parentWidget() == frame && pBox->windowModality() == Qt::WindowModal,
                   frame && frame->isVisible(), ShownNow()});
        // Once its loop runs, as a user would.
        QPointer<QMessageBox> guard(pBox);
        QTimer::singleShot(0, pBox, [guard] {
            if (guard && guard->button(QMessageBox::Ok))
                QTest::mouseClick(guard->button(QMessageBox::Ok), Qt::LeftButton);
        });
    }
};

/* ---- The drive trees -------------------------------------------------------- */

void WriteFile(const fs::path &p, const std::string &bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The lines a search for "*.txt" with every archive kind lists over C: and
// E: (in no particular order: the workers run side by side).
const std::set<std::string> kTxtLines = {
    "C:\\README.TXT",
    "C:\\lower.txt",
    "C:\\DOC\\NOTES.TXT",
    "C:\\DOC\\DEEP\\PLAN.TXT",
    "E:\\B.TXT",
    "C:\\DL\\TOOLS.ZIP--> (/GUIDE.TXT)",
    "C:\\DL\\TOOLS.ZIP--> (SUB//DEEP.TXT)",
    "C:\\DL\\TOOLS.ZIP--> (/lower.txt)",
    "ZipFile Error -  No \"End-of-Central-Directory\" record!E:\\JUNK\\BAD.ZIP",
    "C:\\DL\\DOCS.LZH--> (GUIDE.TXT)",
    "C:\\DL\\DOCS.LZH--> (DEEP.TXT)",
    "C:\\DL\\DOCS.LZH--> (lower.txt)",
    "C:\\DL\\OLD.ARC--> (GUIDE.TXT)",
    "C:\\DL\\OLD.ARC--> (lower.txt)",
    "C:\\DL\\GAMES.PAK--> (GUIDE.TXT)",
    "C:\\DL\\GAMES.PAK--> (lower.txt)",
};

// The colours a line is painted in, not selected.
std::pair<QRgb, QRgb> ColoursOf(const std::string &line) {
    const QRgb rgbWhite = qRgb(255, 255, 255);
    if (line.find("File Error - ") != std::string::npos)
        return {qRgb(0, 0, 0), qRgb(0, 255, 255)};
    if (line.find("-->") == std::string::npos)
        return {qRgb(0, 0, 128), rgbWhite};
    if (line.find("ZIP-->") != std::string::npos)
        return {qRgb(128, 0, 0), rgbWhite};
    if (line.find("LZH-->") != std::string::npos)
        return {qRgb(0, 0, 0), rgbWhite};
    return {qRgb(0, 128, 0), rgbWhite};
}

int Distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// Rows of the drives list.
constexpr long kRowC = 2;
constexpr long kRowE = 3;

/* ---- The fixture ------------------------------------------------------------ */

// A: and B: empty; C: text files, a bulk of other files and one archive of each
// kind made by the real archivers; E: one text file and a damaged ZIP.
// The dialog is loaded as main loads it, with a watcher on its windows.
class E2e : public qtfix::QtDialogTest {
  protected:
    static void SetUpTestSuite() {
        QtDialogTest::SetUpTestSuite();
        if (!HaveTool("zip") || !HaveTool("lha") || !HaveTool("arc"))
            return;
        char szRoot[] = "/tmp/plovik-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(szRoot), nullptr);
        gRoot = szRoot;
        fs::path root = gRoot;
        fs::create_directories(root / "A");
        for (const char *psz : {"C/README.TXT", "C/lower.txt", "C/DOC/NOTES.TXT", "C/DOC/PLAN.DOC",
                                "C/DOC/DEEP/PLAN.TXT", "E/B.TXT"})
            WriteFile(root / psz, "text\n");
        // Enough directories that a walk takes a while.
        for (int d = 0; d < 100; d++)
            for (int f = 0; f < 20; f++) {
                char sz[40];
                std::snprintf(sz, sizeof sz, "C/BULK/D%03d/F%02d.DAT", d, f);
                WriteFile(root / sz, "");
            }
        WriteFile(root / "E/JUNK/BAD.ZIP", "not an archive at all");
        fs::path src = root / "src";
        for (const char *psz : {"GUIDE.TXT", "LOGO.BMP", "SUB/DEEP.TXT", "lower.txt"})
            WriteFile(src / psz, std::string("member ") + psz + "\n");
        fs::create_directories(root / "C/DL");
        const std::string dl = (root / "C/DL").string();
        ASSERT_TRUE(RunQuiet("cd '" + src.string() + "' && zip -q -r '" + dl + "/TOOLS.ZIP' ."));
        ASSERT_TRUE(RunQuiet("cd '" + src.string() + "' && lha a0q '" + dl +
                             "/DOCS.LZH' GUIDE.TXT LOGO.BMP SUB/DEEP.TXT lower.txt"));
        ASSERT_TRUE(
            RunQuiet("cd '" + src.string() + "' && arc a '" + dl + "/OLD.ARC' GUIDE.TXT LOGO.BMP lower.txt"));
        fs::copy_file(dl + "/OLD.ARC", dl + "/GAMES.PAK");
        fs::remove_all(src);
    }
    static void TearDownTestSuite() {
        if (!gRoot.empty())
            fs::remove_all(gRoot);
        gRoot.clear();
    }

    void SetUp() override {
        if (gRoot.empty())
            GTEST_SKIP() << "zip, lha or arc is not installed";
        gReports.clear();
        gNotices.clear();
        gClosings.clear();
        qApp->installEventFilter(&watcher_);
        ASSERT_TRUE(plat::SetDriveMap(
            {{'A', gRoot + "/A"}, {'B', gRoot + "/A"}, {'C', gRoot + "/C"}, {'E', gRoot + "/E"}}));
        LoadDialog();
    }

    void TearDown() override {
        if (!gRoot.empty()) {
            // Whatever the test left running ends and reports first.
            fContinueSearch = 0;
            EXPECT_TRUE(Pump([] { return cWorkers == 0; }));
            CloseDialog();
        }
        fMemberCaseExact = FALSE;
        QtDialogTest::TearDown();
        qApp->removeEventFilter(&watcher_);
    }

    // WinLoadDlg, the icon and its WM_SETICON, as in main.
    void LoadDialog() {
        ASSERT_NO_FATAL_FAILURE(QtDialogTest::LoadDialog(ObservedDlgProc));
        ghwndDlg = hwndDlg_;
        hptrIcon_ = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_APPICON);
        WinSendMsg(hwndDlg_, WM_SETICON, MPFROMLONG(hptrIcon_), MPVOID);
        // Shown and active, as a new window on the desktop, with the items
        // of its lists in sight (lists show their items in batches).
        ASSERT_TRUE(Pump([this] {
            return QApplication::activeWindow() == frame_ && ListFilled(IDL_DRIVES) &&
                   ListFilled(IDL_ARCTYPES);
        }));
    }

    bool ListFilled(USHORT idList) {
        HWND hwnd = WinWindowFromID(hwndDlg_, idList);
        return plat::qt::ListShownCount(hwnd) ==
               LONGFROMMR(WinSendMsg(hwnd, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    }

    void CloseDialog() {
        if (!hwndDlg_)
            return;
        WinDestroyWindow(hwndDlg_);
        if (hptrIcon_)
            WinDestroyPointer(hptrIcon_);
        hwndDlg_ = 0;
        hptrIcon_ = 0;
        ghwndDlg = 0;
        // Its widgets go once the loop runs again.
        QPointer<QWidget> pFrame(frame_);
        frame_ = nullptr;
        EXPECT_TRUE(Pump([&] { return pFrame.isNull(); }));
    }

    // Runs the dialog's modal loop as main does, with pfnUser acting inside
    // it; the dialog's result. A loop in which no search started and no
    // worker reported for a minute is a hang, however long the whole took:
    // the search is stopped and the dialog ended with 0xFFFF.
    USHORT RunDialog(const std::function<void()> &pfnUser) {
        QTimer::singleShot(0, frame_, pfnUser);
        QTimer guard;
        guard.setSingleShot(true);
        guard.setInterval(60000);
        QObject::connect(&guard, &QTimer::timeout, [this] {
            gpHangGuard = nullptr;
            ADD_FAILURE() << "the dialog did not close (nothing happened for a minute)";
            fContinueSearch = 0;
            Pump([] { return cWorkers == 0; });
            WinDismissDlg(hwndDlg_, 0xFFFF);
        });
        gpHangGuard = &guard;
        guard.start();
        USHORT us = WinProcessDlg(hwndDlg_);
        gpHangGuard = nullptr;
        guard.stop();
        return us;
    }

    // Serves the workers until the dialog is idle again.
    bool WaitIdle() {
        return Pump([] { return fSearching == 0 && cWorkers == 0; });
    }

    template <class T> T *As(USHORT id) {
        T *p = dynamic_cast<T *>(WidgetOfId(id));
        EXPECT_NE(p, nullptr) << "control " << id;
        return p;
    }
    QLineEdit *Pattern() { return As<QLineEdit>(IDE_PATTERN); }
    QPushButton *SearchButton() { return As<QPushButton>(IDB_SEARCH); }
    QPushButton *QuitButton() { return As<QPushButton>(IDB_QUIT); }
    QCheckBox *Archives() { return As<QCheckBox>(IDC_ARCHIVES); }
    QRadioButton *Only() { return As<QRadioButton>(IDR_ONLY); }
    QRadioButton *Also() { return As<QRadioButton>(IDR_ALSO); }
    QAbstractScrollArea *List(USHORT id) { return As<QAbstractScrollArea>(id); }

    void Click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton); }
    // Scrolls a list as the user would, with its scroll bar, until row i is
    // in sight (lists show whole rows: the kinds list three of its four).
    void ShowRow(USHORT idList, long i) {
        QScrollBar *pBar = List(idList)->verticalScrollBar();
        HWND hwnd = WinWindowFromID(hwndDlg_, idList);
        while (pBar->value() > i)
            pBar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        auto fInSight = [&] {
            QRect rc = plat::qt::ListItemRect(hwnd, i);
            return !rc.isEmpty() && rc.bottom() < List(idList)->viewport()->height();
        };
        while (!fInSight() && pBar->value() < pBar->maximum())
            pBar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    }
    // A click on row i of a list, which toggles it in a multiple-selection list.
    void ClickRow(USHORT idList, long i) {
        ShowRow(idList, i);
        QWidget *pViewport = List(idList)->viewport();
        QRect rc =
            plat::qt::ListItemRect(WinWindowFromID(hwndDlg_, idList), i).intersected(pViewport->rect());
        ASSERT_FALSE(rc.isEmpty()) << "row " << i << " of " << idList << " is not in sight";
        QTest::mouseClick(pViewport, Qt::LeftButton, Qt::NoModifier, rc.center());
    }
    // Replaces the pattern as a user does: select all, delete, type.
    void TypePattern(const QString &s) {
        QLineEdit *p = Pattern();
        QTest::mouseClick(p, Qt::LeftButton);
        QTest::keyClick(p, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(p, Qt::Key_Backspace);
        QTest::keyClicks(p, s);
    }
    // Ticks "Search Archives" and selects every archive kind (ZIP already is).
    void AllArchiveKinds() {
        Click(Archives());
        for (long i : {1, 2, 3})
            ClickRow(IDL_ARCTYPES, i);
    }
    // Opens the system menu from the keyboard, notes its items and chooses
    // the one called text (none: the menu is closed with Escape).
    std::vector<std::string> SystemMenu(const QString &text) {
        std::vector<std::string> items;
        bool fSeen = false;
        // A modal box that opens in between (the notice of a search that
        // just ended) takes the key before the frame sees it, as it would a
        // user's: once it is gone and the dialog is active again, the key is
        // pressed again.
        for (int cTries = 0; cTries < 3 && !fSeen; cTries++) {
            qtfix::PopupMenuUser user(text, 0);
            QTest::keyClick(frame_, Qt::Key_Space, Qt::AltModifier);
            fSeen = user.Opened();
            items = user.Items(true);
            if (!fSeen)
                Pump([this] {
                    return !QApplication::activeModalWidget() && !QApplication::activePopupWidget() &&
                           QApplication::activeWindow() == frame_;
                });
        }
        EXPECT_TRUE(fSeen) << "the system menu did not open";
        return items;
    }

    // The results list's lines, as it holds them.
    std::vector<std::string> Lines() {
        HWND hwnd = WinWindowFromID(hwndDlg_, IDL_RESULTS);
        std::vector<std::string> v;
        long c = LONGFROMMR(WinSendMsg(hwnd, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
        for (long i = 0; i < c; i++) {
            char sz[CCHMAXRESULT] = {};
            WinSendMsg(hwnd, LM_QUERYITEMTEXT, MPFROMITEMCCH(i, sizeof sz), sz);
            v.push_back(sz);
        }
        return v;
    }
    long ShownRows() { return plat::qt::ListShownCount(WinWindowFromID(hwndDlg_, IDL_RESULTS)); }

    // Whether row i of a plain list is painted as selected: the free end of
    // the row is in the highlight colour, not the list's ground.
    bool PaintedSelected(USHORT idList, long i) {
        ShowRow(idList, i);
        QAbstractScrollArea *pList = List(idList);
        QImage img = pList->viewport()->grab().toImage();
        QRect rc = plat::qt::ListItemRect(WinWindowFromID(hwndDlg_, idList), i).intersected(img.rect());
        EXPECT_FALSE(rc.isEmpty()) << "row " << i << " of " << idList << " is not in sight";
        QRgb p = img.pixel(rc.right() - 2, rc.center().y());
        return p != pList->palette().color(QPalette::Base).rgb();
    }

    HPOINTER hptrIcon_ = 0;
    Watcher watcher_;
    static inline std::string gRoot;
};

/* ---- Start-up --------------------------------------------------------------- */

TEST_F(E2e, StartsWithItsDefaultsCentredOnTheScreenAndAboutAtTheEndOfTheSystemMenu) {
    EXPECT_EQ(frame_->windowTitle(), QStringLiteral(" - A PM Plovik"));
    EXPECT_EQ(Pattern()->text(), QStringLiteral("*.*"));
    EXPECT_EQ(frame_->focusWidget(), Pattern());
    // Drives: every one of the map, from C: on selected.
    EXPECT_EQ(plat::qt::ListShownCount(WinWindowFromID(hwndDlg_, IDL_DRIVES)), 4);
    std::vector<bool> drives, kinds;
    for (long i = 0; i < 4; i++)
        drives.push_back(PaintedSelected(IDL_DRIVES, i));
    EXPECT_EQ(drives, (std::vector<bool>{false, false, true, true}));
    char sz[8];
    for (long i = 0; i < 4; i++) {
        WinSendDlgItemMsg(hwndDlg_, IDL_DRIVES, LM_QUERYITEMTEXT, MPFROMITEMCCH(i, sizeof sz), sz);
        EXPECT_EQ(sz, std::string("[-") + "ABCE"[i] + "-]");
    }
    // Kinds: ZIP, LZH, ARC, PAK, then the newer five, with ZIP selected.
    EXPECT_EQ(plat::qt::ListShownCount(WinWindowFromID(hwndDlg_, IDL_ARCTYPES)), 9);
    for (long i = 0; i < 4; i++)
        kinds.push_back(PaintedSelected(IDL_ARCTYPES, i));
    EXPECT_EQ(kinds, (std::vector<bool>{true, false, false, false}));
    EXPECT_FALSE(Archives()->isChecked());
    EXPECT_FALSE(Only()->isChecked());
    EXPECT_FALSE(Also()->isChecked());
    EXPECT_EQ(ShownNow(), kIdle);
    EXPECT_TRUE(SearchButton()->isDefault());
    EXPECT_TRUE(SearchButton()->isEnabled());
    EXPECT_EQ(QuitButton()->text(), QStringLiteral("&Quit"));
    EXPECT_EQ(ShownRows(), 0);

    QRect rcScreen = QGuiApplication::primaryScreen()->geometry();
    QRect rc = frame_->geometry();
    EXPECT_LE(std::abs(rc.center().x() - rcScreen.center().x()), 1) << rc.x() << " of " << rcScreen.width();
    EXPECT_LE(std::abs(rc.center().y() - rcScreen.center().y()), 1) << rc.y() << " of " << rcScreen.height();

    std::vector<std::string> items = SystemMenu(QString());
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[items.size() - 2], "-");
    EXPECT_EQ(items.back(), "A&bout...");
    EXPECT_TRUE(frame_->isVisible());
    EXPECT_TRUE(gNotices.empty());
}

/* ---- Searching and stopping -------------------------------------------------- */

TEST_F(E2e, SearchListsFilesAndMembersOfRealArchivesInTheirColoursAndEndsIdle) {
    TypePattern(QStringLiteral("*.txt"));
    AllArchiveKinds();
    EXPECT_TRUE(Also()->isChecked());
    // Enter in the pattern field presses Search.
    QTest::keyClick(Pattern(), Qt::Key_Return);
    EXPECT_EQ(cWorkers, 5);
    EXPECT_EQ(ShownNow(), kSearching);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ShownNow(), kIdle);
    std::vector<std::string> lines = Lines();
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), kTxtLines);
    EXPECT_EQ(lines.size(), kTxtLines.size());
    EXPECT_TRUE(gNotices.empty());

    // Each report but the last changes nothing the user sees; the last
    // brings the dialog back to Idle.
    ASSERT_EQ(gReports.size(), 5u);
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gReports[i].cWorkersBefore, (SHORT)(5 - i));
        EXPECT_EQ(gReports[i].before, kSearching);
        EXPECT_EQ(gReports[i].after, i < 4 ? kSearching : kIdle);
    }

    // Every line shown in the colours of its kind.
    ASSERT_TRUE(Pump([&] { return ShownRows() == (long)lines.size(); }));
    QAbstractScrollArea *pResults = List(IDL_RESULTS);
    HWND hwndResults = WinWindowFromID(hwndDlg_, IDL_RESULTS);
    for (long i = 0; i < (long)lines.size(); i++) {
        SCOPED_TRACE(lines[(size_t)i]);
        pResults->verticalScrollBar()->setValue((int)i);
        QImage img = pResults->viewport()->grab().toImage();
        QRect rc = plat::qt::ListItemRect(hwndResults, i).intersected(img.rect());
        ASSERT_FALSE(rc.isEmpty());
        auto [rgbFore, rgbBack] = ColoursOf(lines[(size_t)i]);
        int dMin = 3 * 255;
        for (int y = rc.top(); y <= rc.bottom(); y++)
            for (int x = rc.left(); x <= rc.right(); x++)
                dMin = std::min(dMin, Distance(img.pixel(x, y), rgbFore));
        EXPECT_LE(dMin, 48);
        EXPECT_EQ(img.pixel(rc.right() - 1, rc.center().y()), rgbBack);
    }
}

TEST_F(E2e, StopKeepsStopAndTheStatusUntilTheLastWorkerReported) {
    // The whole of "*.*" first, to know what a stopped search may list.
    AllArchiveKinds();
    Click(SearchButton());
    ASSERT_TRUE(WaitIdle());
    std::vector<std::string> all = Lines();
    std::set<std::string> allSet(all.begin(), all.end());
    ASSERT_GT(all.size(), 2000u);
    gReports.clear();

    Click(SearchButton());
    EXPECT_EQ(cWorkers, 5);
    EXPECT_EQ(ShownNow(), kSearching);
    Click(SearchButton()); // now the Stop button
    EXPECT_EQ(fContinueSearch.load(), 0);
    EXPECT_EQ(fSearching, 1);
    EXPECT_EQ(ShownNow(), kSearching);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(gReports.size(), 5u);
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gReports[i].before, kSearching);
        EXPECT_EQ(gReports[i].after, i < 4 ? kSearching : kIdle);
    }
    std::vector<std::string> lines = Lines();
    for (const std::string &s : lines)
        EXPECT_TRUE(allSet.count(s)) << s;
    EXPECT_LE(lines.size(), all.size());
    // The notice comes exactly when the stop left the list empty.
    EXPECT_EQ(gNotices.size(), lines.empty() ? 1u : 0u);
    EXPECT_TRUE(Pump([&] { return ShownRows() == (long)lines.size(); }));
}

/* ---- The no-files notice ------------------------------------------------------ */

struct NoticeCase {
    const char *name;
    const char *pszPattern;
    bool fArchives;           // a click on "Search Archives"
    bool fOnly;               // a click on "Only"
    std::vector<long> kinds;  // rows of the kinds list clicked (ZIP is row 0, selected)
    std::vector<long> drives; // rows of the drives list clicked (besides [-E-])
    SHORT cWorkers;           // workers the search starts
    bool fExactMemberCase = false;
};

void PrintTo(const NoticeCase &c, std::ostream *os) {
    *os << c.name;
}

class NoFilesNotice : public E2e, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(NoFilesNotice, OpensOnceWhenTheLastReportCameWithIdleStatusAndStillStop) {
    const NoticeCase &c = GetParam();
    fMemberCaseExact = c.fExactMemberCase;
    // E: holds the damaged ZIP, whose error line would fill the list.
    ClickRow(IDL_DRIVES, kRowE);
    for (long i : c.drives)
        ClickRow(IDL_DRIVES, i);
    TypePattern(QString::fromUtf8(c.pszPattern));
    if (c.fArchives)
        Click(Archives());
    if (c.fOnly)
        Click(Only());
    for (long i : c.kinds)
        ClickRow(IDL_ARCTYPES, i);
    Click(SearchButton());
    EXPECT_EQ(cWorkers, c.cWorkers);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(gNotices.size(), 1u);
    const Notice &n = gNotices[0];
    EXPECT_EQ(n.text, "No files found matching criteria!");
    EXPECT_EQ(n.title, "Plovik");
    EXPECT_EQ(n.icon, QMessageBox::Critical);
    EXPECT_TRUE(n.fOverTheDialog);
    EXPECT_TRUE(n.fDialogShown);
    EXPECT_EQ(n.shown, (Shown{"&Stop", "Press Search to start"}));
    EXPECT_EQ(ShownNow(), kIdle);
    EXPECT_EQ(gReports.size(), (size_t)c.cWorkers);
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(frame_->isVisible());
    // The keyboard is the dialog's again once the notice has gone.
    EXPECT_TRUE(Pump([this] { return QApplication::activeWindow() == frame_; }));
    // The next search starts as usual.
    TypePattern(QStringLiteral("README.*"));
    if (Only()->isChecked())
        Click(Also());
    Click(SearchButton());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(gNotices.size(), c.drives.empty() ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoFilesNotice,
    ::testing::Values(NoticeCase{"PlainWorker", "*.NONE", false, false, {}, {}, 1},
                      NoticeCase{"PlainAndFourKinds", "*.NONE", true, false, {1, 2, 3}, {}, 5},
                      NoticeCase{"OnlyLzh", "*.NONE", true, true, {0, 1}, {}, 1},
                      // By the exact rule the member pattern is taken in capitals: a member
                      // stored in lower case never matches.
                      NoticeCase{
                          "OnlyMembersStoredInLowerCase", "lower.txt", true, true, {1, 2, 3}, {}, 4, true},
                      // These start no worker: the dialog is Idle again at once.
                      NoticeCase{"OnlyWithoutSearchArchives", "*.TXT", false, true, {}, {}, 0},
                      NoticeCase{"OnlyWithNoKindSelected", "*.TXT", true, true, {0}, {}, 0},
                      // The plain worker ends at once.
                      NoticeCase{"NoDriveSelected", "*.TXT", false, false, {}, {kRowC}, 1}),
    [](const ::testing::TestParamInfo<NoticeCase> &p) { return std::string(p.param.name); });

TEST_F(E2e, AFullListStopsTheSearchWithItsBoxAndTheDialogKeepsTheKeyboard) {
    HWND hwndResults = WinWindowFromID(hwndDlg_, IDL_RESULTS);
    plat::SetListBoxLimit(hwndResults, 100);
    Click(SearchButton());
    ASSERT_TRUE(WaitIdle());
    plat::SetListBoxLimit(hwndResults, -1);
    // The worker's box, over the dialog; no no-files notice.
    ASSERT_EQ(gNotices.size(), 1u);
    EXPECT_EQ(gNotices[0].text, "Too many files!  Narrow the search criteria!");
    EXPECT_EQ(gNotices[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(gNotices[0].fOverTheDialog);
    EXPECT_EQ(gNotices[0].shown, kSearching);
    EXPECT_EQ(Lines().size(), 100u);
    EXPECT_EQ(ShownNow(), kIdle);
    EXPECT_TRUE(Pump([this] { return QApplication::activeWindow() == frame_; }));
}

/* ---- Escape, the pattern, the archive options --------------------------------- */

TEST_F(E2e, EscapeAnywhereStopsASearchAndNeverClosesTheDialog) {
    std::vector<QWidget *> targets = {Pattern(),      List(IDL_RESULTS), List(IDL_DRIVES),
                                      SearchButton(), Archives(),        frame_};
    USHORT us = RunDialog([&] {
        for (QWidget *w : targets) {
            QTest::keyClick(w, Qt::Key_Escape);
            EXPECT_TRUE(frame_->isVisible());
        }
        for (QWidget *w : targets) {
            SCOPED_TRACE(w->metaObject()->className());
            Click(SearchButton());
            ASSERT_EQ(fSearching, 1);
            QTest::keyClick(w, Qt::Key_Escape);
            EXPECT_EQ(fContinueSearch.load(), 0);
            EXPECT_EQ(ShownNow(), kSearching);
            ASSERT_TRUE(WaitIdle());
            QTest::keyClick(w, Qt::Key_Escape);
            EXPECT_TRUE(frame_->isVisible());
            EXPECT_TRUE(WinIsWindowVisible(hwndDlg_));
        }
        Click(QuitButton());
    });
    // Ended by Quit, not by a cancel.
    EXPECT_EQ(us, TRUE);
    EXPECT_EQ(gReports.size(), targets.size());
}

TEST_F(E2e, AnEmptyPatternDisablesSearchAndOneCharacterEnablesIt) {
    TypePattern(QString());
    EXPECT_EQ(Pattern()->text(), QString());
    EXPECT_FALSE(SearchButton()->isEnabled());
    // Neither Enter nor a click nor the mnemonic starts a search.
    QTest::keyClick(Pattern(), Qt::Key_Return);
    Click(SearchButton());
    QTest::keyClick(frame_, Qt::Key_S, Qt::AltModifier);
    // A mnemonic that is taken shows its button pressed at once and clicks
    // it when the animation has run; a button not pressed now gets no click.
    EXPECT_FALSE(SearchButton()->isDown());
    EXPECT_EQ(fSearching, 0);
    EXPECT_TRUE(gNotices.empty());
    QTest::keyClicks(Pattern(), QStringLiteral("*"));
    EXPECT_TRUE(SearchButton()->isEnabled());

    // Also while a search runs: the Stop button is disabled, Escape stops.
    Click(SearchButton());
    ASSERT_EQ(fSearching, 1);
    QTest::keyClick(Pattern(), Qt::Key_Backspace);
    EXPECT_FALSE(SearchButton()->isEnabled());
    EXPECT_EQ(SearchButton()->text(), QStringLiteral("&Stop"));
    QTest::keyClick(Pattern(), Qt::Key_Escape);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(SearchButton()->isEnabled());
    EXPECT_EQ(ShownNow(), kIdle);
    QTest::keyClicks(Pattern(), QStringLiteral("x"));
    EXPECT_TRUE(SearchButton()->isEnabled());
}

TEST_F(E2e, EveryClickOnSearchArchivesTicksAlso) {
    enum How { Mouse, SpaceKey };
    struct Step {
        USHORT id;
        How how;
        bool fArchives, fOnly, fAlso; // shown afterwards
    } aSteps[] = {
        {IDC_ARCHIVES, Mouse, true, false, true},     {IDR_ONLY, Mouse, true, true, false},
        {IDC_ARCHIVES, Mouse, false, false, true}, // "Only" is cleared as a click on "Also" would
        {IDC_ARCHIVES, SpaceKey, true, false, true},  {IDR_ONLY, Mouse, true, true, false},
        {IDC_ARCHIVES, SpaceKey, false, false, true}, {IDC_ARCHIVES, Mouse, true, false, true},
    };
    int iStep = 0;
    for (const Step &s : aSteps) {
        SCOPED_TRACE(iStep++);
        QWidget *w = WidgetOfId(s.id);
        if (s.how == Mouse) {
            Click(w);
        } else {
            w->setFocus();
            QTest::keyClick(w, Qt::Key_Space);
        }
        EXPECT_EQ(Archives()->isChecked(), s.fArchives);
        EXPECT_EQ(Only()->isChecked(), s.fOnly);
        EXPECT_EQ(Also()->isChecked(), s.fAlso);
    }
    EXPECT_EQ(fSearching, 0);
}

/* ---- Minimise and restore ------------------------------------------------------ */

enum class MinimiseBy { Window, SystemMenu };

class Minimise : public E2e, public ::testing::WithParamInterface<MinimiseBy> {
  protected:
    void MinimiseOrRestore(bool fMinimise) {
        if (GetParam() == MinimiseBy::Window) {
            // As the window manager's buttons and the task list do.
            if (fMinimise)
                frame_->showMinimized();
            else
                frame_->showNormal();
            return;
        }
        // The system menu as it opens from the window's corner.
        QString text = fMinimise ? QStringLiteral("Mi&nimize") : QStringLiteral("&Restore");
        qtfix::PopupMenuUser user(text, 0);
        QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(2, 2), frame_->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(frame_, &ev);
        bool fChosen = user.Chosen();
        EXPECT_TRUE(fChosen) << text.toStdString();
    }
};

TEST_P(Minimise, HidesTheResultsAndRestoreShowsThemWithEveryItem) {
    QAbstractScrollArea *pResults = List(IDL_RESULTS);
    HWND hwndResults = WinWindowFromID(hwndDlg_, IDL_RESULTS);
    // Minimised while the search runs: the lines still come in.
    Click(SearchButton());
    MinimiseOrRestore(true);
    ASSERT_TRUE(Pump([&] { return frame_->isMinimized(); }));
    EXPECT_FALSE(pResults->isVisible());
    EXPECT_FALSE(WinIsWindowVisible(hwndResults));
    ASSERT_TRUE(WaitIdle());
    std::vector<std::string> lines = Lines();
    EXPECT_GT(lines.size(), 2000u);
    EXPECT_FALSE(pResults->isVisible());

    MinimiseOrRestore(false);
    ASSERT_TRUE(Pump([&] { return !frame_->isMinimized() && pResults->isVisible(); }));
    EXPECT_TRUE(WinIsWindowVisible(hwndResults));
    ASSERT_TRUE(Pump([&] { return ShownRows() == (long)lines.size(); }));
    EXPECT_EQ(Lines(), lines);
    // The last line is there to scroll to and is painted.
    pResults->verticalScrollBar()->setValue(pResults->verticalScrollBar()->maximum());
    QImage img = pResults->viewport()->grab().toImage();
    QRect rc = plat::qt::ListItemRect(hwndResults, (long)lines.size() - 1).intersected(img.rect());
    ASSERT_FALSE(rc.isEmpty());
    int dMin = 3 * 255;
    for (int x = rc.left(); x <= rc.right(); x++)
        dMin = std::min(dMin, Distance(img.pixel(x, rc.center().y()), ColoursOf(lines.back()).first));
    EXPECT_LE(dMin, 48);

    // Once more, idle.
    MinimiseOrRestore(true);
    ASSERT_TRUE(Pump([&] { return frame_->isMinimized() && !pResults->isVisible(); }));
    MinimiseOrRestore(false);
    ASSERT_TRUE(Pump([&] { return !frame_->isMinimized() && pResults->isVisible(); }));
    EXPECT_EQ(ShownRows(), (long)lines.size());
}

INSTANTIATE_TEST_SUITE_P(Ways, Minimise, ::testing::Values(MinimiseBy::Window, MinimiseBy::SystemMenu),
                         [](const ::testing::TestParamInfo<MinimiseBy> &p) {
                             return std::string(p.param == MinimiseBy::Window ? "Window" : "SystemMenu");
                         });

/* ---- Quit ----------------------------------------------------------------------- */

enum class QuitBy { QuitButton, AltQ, CloseButton, SystemMenuClose };

struct QuitCase {
    QuitBy by;
    bool fEmpty; // the search finds nothing
};

void PrintTo(const QuitCase &c, std::ostream *os) {
    *os << (int)c.by << (c.fEmpty ? " empty" : " with lines");
}

std::string QuitCaseName(const ::testing::TestParamInfo<QuitCase> &p) {
    static const char *const apszBy[] = {"QuitButton", "AltQ", "CloseButton", "SystemMenuClose"};
    return std::string(apszBy[(int)p.param.by]) + (p.param.fEmpty ? "Empty" : "WithLines");
}

class QuitWhileSearching : public E2e, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitWhileSearching, ClosesOnlyAfterEveryWorkerReportedWithTheNoticeFirst) {
    const QuitCase &c = GetParam();
    bool fOpenAfterQuit = false;
    SHORT cWorkersAtQuit = -1;
    USHORT us = RunDialog([&] {
        ClickRow(IDL_DRIVES, kRowE); // without E: and its damaged ZIP
        TypePattern(QString::fromUtf8(c.fEmpty ? "*.NONE" : "*.TXT"));
        AllArchiveKinds();
        Click(SearchButton());
        ASSERT_EQ(cWorkers, 5);
        if (!c.fEmpty) {
            // A line is in before the quit, however slowly the workers get
            // going. The workers insert lines themselves; the dialog's
            // messages are not handled meanwhile, so no report comes in.
            HWND hwndResults = WinWindowFromID(hwndDlg_, IDL_RESULTS);
            QElapsedTimer timer;
            timer.start();
            while (LONGFROMMR(WinSendMsg(hwndResults, LM_QUERYITEMCOUNT, MPVOID, MPVOID)) == 0 &&
                   timer.elapsed() < 30000)
                QThread::msleep(1);
            ASSERT_GT(LONGFROMMR(WinSendMsg(hwndResults, LM_QUERYITEMCOUNT, MPVOID, MPVOID)), 0);
        }
        switch (c.by) {
        case QuitBy::QuitButton:
            Click(QuitButton());
            break;
        case QuitBy::AltQ:
            // The mnemonic presses the button once its animation ran.
            QTest::keyClick(Pattern(), Qt::Key_Q, Qt::AltModifier);
            ASSERT_TRUE(Pump([] { return fContinueSearch == 0; }));
            break;
        case QuitBy::CloseButton:
            // What the window manager does for the close button and Alt+F4.
            frame_->close();
            break;
        case QuitBy::SystemMenuClose:
            SystemMenu(QStringLiteral("&Close\tAlt+F4"));
            break;
        }
        cWorkersAtQuit = cWorkers;
        fOpenAfterQuit = frame_->isVisible();
        EXPECT_EQ(fContinueSearch.load(), 0);
    });
    EXPECT_EQ(us, TRUE);
    // A click or a close from the window manager comes before any report;
    // the mnemonic's animation and the menu's loop may let some in first.
    if (c.by == QuitBy::QuitButton || c.by == QuitBy::CloseButton) {
        EXPECT_EQ(cWorkersAtQuit, 5);
        EXPECT_TRUE(fOpenAfterQuit);
    }
    EXPECT_EQ(cWorkers, 0);
    EXPECT_EQ(gReports.size(), 5u);
    ASSERT_EQ(gClosings.size(), 1u);
    EXPECT_EQ(gClosings[0].cReports, 5u);
    EXPECT_EQ(gClosings[0].cWorkers, 0);
    if (c.fEmpty) {
        ASSERT_EQ(gNotices.size(), 1u);
        EXPECT_TRUE(gNotices[0].fDialogShown);
        EXPECT_EQ(gClosings[0].cNotices, 1u);
    } else {
        EXPECT_TRUE(gNotices.empty());
    }
    EXPECT_FALSE(frame_->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitWhileSearching,
                         ::testing::Values(QuitCase{QuitBy::QuitButton, true},
                                           QuitCase{QuitBy::QuitButton, false}, QuitCase{QuitBy::AltQ, true},
                                           QuitCase{QuitBy::CloseButton, true},
                                           QuitCase{QuitBy::CloseButton, false},
                                           QuitCase{QuitBy::SystemMenuClose, true}),
                         QuitCaseName);

TEST_F(E2e, QuitWhenIdleClosesAtOnce) {
    USHORT us = RunDialog([&] { Click(QuitButton()); });
    EXPECT_EQ(us, TRUE);
    EXPECT_TRUE(gReports.empty());
    EXPECT_TRUE(gNotices.empty());
    EXPECT_EQ(gClosings.size(), 1u);
}

/* ---- Many in a row ---------------------------------------------------------------- */

TEST_F(E2e, TwoHundredSearchesStoppedInEveryWayNeverHangOrLoseAReport) {
    size_t cStarted = 0;
    USHORT us = RunDialog([&] {
        AllArchiveKinds();
        for (int i = 0; i < 200; i++) {
            SCOPED_TRACE(i);
            size_t cReportsBefore = gReports.size();
            size_t cSearchesBefore = gcSearches;
            switch (i % 3) {
            case 0:
                Click(SearchButton());
                break;
            case 1:
                QTest::keyClick(Pattern(), Qt::Key_Return);
                break;
            default:
                // Keys go to the active window: after a no-files notice (a
                // round stopped before any line) the dialog is active again
                // only once the window system has said so.
                ASSERT_TRUE(Pump([&] { return QApplication::activeWindow() == frame_; }));
                // The mnemonic shows the button pressed at once and presses
                // it once its animation ran.
                QTest::keyClick(frame_, Qt::Key_S, Qt::AltModifier);
                ASSERT_TRUE(SearchButton()->isDown());
                ASSERT_TRUE(Pump([&] { return gcSearches > cSearchesBefore; }));
                break;
            }
            ASSERT_EQ(gcSearches, cSearchesBefore + 1);
            ASSERT_EQ(cWorkers + (SHORT)(gReports.size() - cReportsBefore), 5);
            cStarted += 5;
            // Some rounds let reports and lines in before the stop.
            if (i % 2)
                QCoreApplication::processEvents();
            // Stopped unless it ended already (Search would start anew).
            if (fSearching) {
                ASSERT_EQ(ShownNow(), kSearching);
                switch (i / 3 % 3) {
                case 0:
                    Click(SearchButton());
                    break;
                case 1:
                    QTest::keyClick(List(IDL_RESULTS), Qt::Key_Escape);
                    break;
                default:
                    QTest::keyClick(Pattern(), Qt::Key_Return);
                    break;
                }
            }
            ASSERT_TRUE(WaitIdle());
            ASSERT_EQ(gReports.size() - cReportsBefore, 5u);
            ASSERT_EQ(ShownNow(), kIdle);
        }
        // And a last one quit while it runs.
        Click(SearchButton());
        cStarted += 5;
        Click(QuitButton());
    });
    EXPECT_EQ(us, TRUE);
    EXPECT_EQ(gReports.size(), cStarted);
    EXPECT_EQ(cWorkers, 0);
    // Every report but the last of each search left the dialog searching.
    size_t cIdle = 0;
    for (const Report &r : gReports)
        cIdle += r.after == kIdle;
    EXPECT_EQ(cIdle, cStarted / 5);
}

TEST_F(E2e, FiftyDialogsOpenedSearchedAndQuitInARowAllCloseAfterTheirReports) {
    CloseDialog();
    for (int i = 0; i < 50; i++) {
        SCOPED_TRACE(i);
        gReports.clear();
        gNotices.clear();
        gClosings.clear();
        LoadDialog();
        USHORT us = RunDialog([&] {
            if (i % 2)
                AllArchiveKinds();
            Click(SearchButton());
            if (i % 3 == 0)
                QCoreApplication::processEvents();
            Click(QuitButton());
        });
        ASSERT_EQ(us, TRUE);
        ASSERT_EQ(gReports.size(), i % 2 ? 5u : 1u);
        ASSERT_EQ(gClosings.size(), 1u);
        ASSERT_EQ(gClosings[0].cReports, gReports.size());
        ASSERT_EQ(gNotices.size(), Lines().empty() ? 1u : 0u);
        CloseDialog();
    }
    plat::JoinAllThreads();
    EXPECT_EQ(plat::LiveThreadCount(), 0);
}

} // namespace

int main(int argc, char **argv) {
    return qtfix::RunAllTests(argc, argv);
}
