// The dialog front end shown by Qt: result lines painted in the colours of
// their kind, the About box over the main dialog, the program icon, and the
// screenshots of docs/ (made when PLOVIK_SCREENSHOTS=1).
#include "fixture.h"
#include "qt_dialog_fixture.h"
#include "qt_fixture.h"
#include "search.h"
#include "ui.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QToolTip>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <cstdlib>

namespace {

using namespace qtfix;

// One line of each kind, as the workers add them.
struct LineCase {
    const char *pszLine;
    LONG clrFore; // not selected; a selected item swaps the two
    LONG clrBack;
};
const LineCase aLines[] = {
    {"C:\\DOC\\README.TXT", CLR_DARKBLUE, CLR_WHITE},
    {"C:\\DL\\PACK.ZIP--> (SRC//NOTES.TXT)", CLR_DARKRED, CLR_WHITE},
    {"C:\\DL\\TOOLS.LZH--> (NOTES.TXT)", CLR_BLACK, CLR_WHITE},
    {"C:\\DL\\OLD.ARC--> (NOTES.TXT)", CLR_DARKGREEN, CLR_WHITE},
    {"C:\\DL\\GAMES.PAK--> (README.DOC)", CLR_DARKGREEN, CLR_WHITE},
    {"ZipFile Error -  No \"End-of-Central-Directory\" record!C:\\DL\\BAD.ZIP", CLR_BLACK, CLR_CYAN},
    {"LzhFile Error - Unable to open - C:\\DL\\LOCKED.LZH", CLR_BLACK, CLR_CYAN},
    {"ArcFile Error - Invalid ArcMark - C:\\DL\\BROKEN.ARC", CLR_BLACK, CLR_CYAN},
    // Kind markers count in either case; any other member line is drawn
    // as a plain path.
    {"C:\\DL\\pack.zip--> (/readme.txt)", CLR_DARKRED, CLR_WHITE},
    {"C:\\DL\\DATA.ARJ--> (A.TXT)", CLR_DARKBLUE, CLR_WHITE},
    // The newer kinds, each in a colour of its own; every tar ending counts.
    {"C:\\DL\\SETUP.7Z--> (bin/setup.exe)", CLR_DARKPINK, CLR_WHITE},
    {"C:\\DL\\OLD.RAR--> (DOCS/README.TXT)", CLR_DARKCYAN, CLR_WHITE},
    {"C:\\DL\\DRIVER.CAB--> (driver.inf)", CLR_RED, CLR_WHITE},
    {"C:\\DL\\debian.iso--> (install/vmlinuz)", CLR_BROWN, CLR_WHITE},
    {"C:\\DL\\DATA.TAR--> (A.TXT)", CLR_BLUE, CLR_WHITE},
    {"C:\\DL\\src.tar.gz--> (src/main.c)", CLR_BLUE, CLR_WHITE},
    {"C:\\DL\\src.tzst--> (src/main.c)", CLR_BLUE, CLR_WHITE},
    {"7zFile Error - Encrypted header - C:\\DL\\HIDDEN.7Z", CLR_BLACK, CLR_CYAN},
};

int Distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

bool Between(int v, int a, int b) {
    return v >= std::min(a, b) && v <= std::max(a, b);
}

// The top-level widget titled pszTitle that is shown now.
QWidget *ShownWindow(const char *pszTitle) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QString::fromUtf8(pszTitle))
            return w;
    return nullptr;
}

// The main dialog as main builds it, on a drive map of one empty drive.
class MainDialog : public QtDialogTest {
  protected:
    void SetUp() override {
        ASSERT_NE(mkdtemp(szDir), nullptr);
        ASSERT_TRUE(plat::SetDriveMap({{'C', szDir}}));
        ASSERT_NO_FATAL_FAILURE(LoadDialog());
        hptrIcon = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_APPICON);
        ASSERT_NE(hptrIcon, 0u);
        WinSendMsg(hwndDlg_, WM_SETICON, MPFROMLONG(hptrIcon), MPVOID);
        Settle(20);
    }
    void TearDown() override {
        QtDialogTest::TearDown();
        WinDestroyPointer(hptrIcon);
        rmdir(szDir);
    }

    // Opens the About box from the system menu; inside its loop, pfnInside
    // gets its window, and the box is closed by what pfnInside did.
    void RunAboutBox(const std::function<void(QWidget *)> &pfnInside) {
        bool fSeen = false;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (auto *pMenu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                for (QAction *pa : pMenu->actions())
                    if (pa->text() == QStringLiteral("A&bout..."))
                        Click(pMenu, pMenu->actionGeometry(pa).center());
                return;
            }
            QWidget *pAbout = ShownWindow("About PM Plovik...");
            if (pAbout && !fSeen) {
                fSeen = true;
                pfnInside(pAbout);
            }
        });
        watcher.start(5);
        QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(2, 2), frame_->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(frame_, &ev);
        watcher.stop();
        EXPECT_TRUE(fSeen);
        EXPECT_EQ(ShownWindow("About PM Plovik..."), nullptr);
    }

    char szDir[32] = "/tmp/plovik-ui-XXXXXX";
    HPOINTER hptrIcon = 0;
};

TEST_F(MainDialog, EachLineKindIsPaintedInItsColoursSelectedAndNot) {
    for (const LineCase &lc : aLines) {
        for (bool fSelected : {false, true}) {
            SCOPED_TRACE(std::string(lc.pszLine) + (fSelected ? " (selected)" : ""));
            ShowLines({lc.pszLine});
            if (fSelected)
                WinSendMsg(hwndResults_, LM_SELECTITEM, MPFROMLONG(0), MPFROMSHORT(TRUE));
            QRgb rgbFore = Rgb(fSelected ? lc.clrBack : lc.clrFore);
            QRgb rgbBack = Rgb(fSelected ? lc.clrFore : lc.clrBack);
            QImage img = pResults_->viewport()->grab().toImage();
            QRect rc = plat::qt::ListItemRect(hwndResults_, 0);
            ASSERT_FALSE(rc.isEmpty());
            rc = rc.intersected(img.rect());
            // The whole item is in the kind's two colours and their blends,
            // its text reaches the foreground, its ground is the background.
            int dMin = 3 * 255;
            bool fOnlyTheTwo = true;
            for (int y = rc.top(); y <= rc.bottom(); y++)
                for (int x = rc.left(); x <= rc.right(); x++) {
                    QRgb p = img.pixel(x, y);
                    dMin = std::min(dMin, Distance(p, rgbFore));
                    fOnlyTheTwo = fOnlyTheTwo && Between(qRed(p), qRed(rgbFore), qRed(rgbBack)) &&
                                  Between(qGreen(p), qGreen(rgbFore), qGreen(rgbBack)) &&
                                  Between(qBlue(p), qBlue(rgbFore), qBlue(rgbBack));
                }
            EXPECT_TRUE(fOnlyTheTwo);
            EXPECT_LE(dMin, 48);
            EXPECT_EQ(img.pixel(rc.right() - 1, rc.center().y()), rgbBack);
            EXPECT_EQ(img.pixel(rc.left(), rc.top()), rgbBack);
        }
    }
}

TEST_F(MainDialog, ItemsAreAsHighAsTheDialogFontAndAsWideAsTheLongestLine) {
    ShowLines({aLines[0].pszLine, aLines[5].pszLine});
    // The list's "8.Courier": the desktop's fixed-pitch face at 8 points.
    EXPECT_EQ(pResults_->font().pointSize(), 8);
    QFontMetrics fmList(pResults_->font());
    EXPECT_EQ(fmList.horizontalAdvance(u'i'), fmList.horizontalAdvance(u'M'));
    QFontMetrics fm(QApplication::font());
    EXPECT_EQ(plat::qt::ListItemRect(hwndResults_, 0).height(), fm.height() + 2);
    // The longest line's characters at the average width plus two pixels.
    int cxExtent = (fm.averageCharWidth() + 2) * (int)std::strlen(aLines[5].pszLine);
    EXPECT_EQ(pResults_->horizontalScrollBar()->maximum(), cxExtent - pResults_->viewport()->width());
}

TEST_F(MainDialog, AboutBoxOpensCentredOverItsOwnerAndClosesWithEnterOrOk) {
    // Not centred on the screen, so that centring over the owner shows.
    WinSetWindowPos(hwndDlg_, NULLHANDLE, 20, 30, 0, 0, SWP_MOVE);
    QRect rcMain = frame_->geometry();
    for (bool fEnter : {true, false}) {
        SCOPED_TRACE(fEnter ? "Enter" : "OK");
        RunAboutBox([&](QWidget *pAbout) {
            EXPECT_EQ(pAbout->parentWidget(), frame_);
            EXPECT_EQ(pAbout->windowModality(), Qt::WindowModal);
            QRect rc = pAbout->geometry();
            EXPECT_LE(std::abs(rc.center().x() - rcMain.center().x()), 1);
            EXPECT_LE(std::abs(rc.center().y() - rcMain.center().y()), 1);
            QPushButton *pOk = nullptr;
            for (QPushButton *pb : pAbout->findChildren<QPushButton *>())
                if (pb->text() == QStringLiteral("&OK"))
                    pOk = pb;
            ASSERT_NE(pOk, nullptr);
            // The box's "10.Helv": the desktop's sans face at 10 points.
            EXPECT_EQ(pOk->font().pointSize(), 10);
            QFontMetrics fmOk(pOk->font());
            EXPECT_LT(fmOk.horizontalAdvance(u'i'), fmOk.horizontalAdvance(u'M'));
            if (fEnter)
                Key(pAbout->focusWidget() ? pAbout->focusWidget() : pAbout, Qt::Key_Return);
            else
                Click(pOk);
        });
    }
    // The main dialog is as it was.
    EXPECT_EQ(frame_->geometry(), rcMain);
    EXPECT_TRUE(frame_->isVisible());
    char sz[32];
    WinQueryDlgItemText(hwndDlg_, IDT_STATUS, sizeof sz, sz);
    EXPECT_STREQ(sz, "Press Search to start");
}

TEST_F(MainDialog, SearchFromTheWindowListsTheFilesOrShowsTheNoticeOnce) {
    std::string dir = szDir;
    ASSERT_EQ(mkdir((dir + "/SUB").c_str(), 0755), 0);
    for (const char *psz : {"/A.TXT", "/B.TXT", "/SUB/C.TXT"})
        std::fclose(std::fopen((dir + psz).c_str(), "w"));
    QWidget *pSearch = plat::qt::WidgetOf(WinWindowFromID(hwndDlg_, IDB_SEARCH));
    auto status = [&] {
        char sz[64];
        WinQueryDlgItemText(hwndDlg_, IDT_STATUS, sizeof sz, sz);
        return std::string(sz);
    };
    Click(pSearch);
    ASSERT_TRUE(Pump([&] { return fSearching == 0 && plat::qt::ListShownCount(hwndResults_) == 3; }));
    std::vector<std::string> lines;
    for (long i = 0; i < 3; i++) {
        char sz[CCHMAXPATH];
        WinSendMsg(hwndResults_, LM_QUERYITEMTEXT, MPFROMITEMCCH(i, sizeof sz), sz);
        lines.push_back(sz);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"C:\\A.TXT", "C:\\B.TXT", "C:\\SUB\\C.TXT"}));
    EXPECT_EQ(status(), "Press Search to start");

    // Nothing matches: the notice, while the button still says Stop.
    auto *pPattern = plat::qt::WidgetOf(WinWindowFromID(hwndDlg_, IDE_PATTERN));
    WinSetDlgItemText(hwndDlg_, IDE_PATTERN, "");
    Type(pPattern, QStringLiteral("*.NONE"));
    std::vector<std::string> notices;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto *pBox = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!pBox)
            return;
        notices.push_back(pBox->windowTitle().toStdString() + ": " + pBox->text().toStdString() + " / " +
                          static_cast<QPushButton *>(pSearch)->text().toStdString() + " / " + status());
        EXPECT_EQ(pBox->icon(), QMessageBox::Critical);
        pBox->button(QMessageBox::Ok)->click();
    });
    watcher.start(5);
    Key(pPattern, Qt::Key_Return);
    ASSERT_TRUE(Pump([&] { return fSearching == 0; }));
    watcher.stop();
    EXPECT_EQ(notices, std::vector<std::string>{
                           "Plovik: No files found matching criteria! / &Stop / Press Search to start"});
    EXPECT_EQ(static_cast<QPushButton *>(pSearch)->text(), QStringLiteral("&Search"));
    EXPECT_EQ(plat::qt::ListShownCount(hwndResults_), 0);
    for (const char *psz : {"/A.TXT", "/B.TXT", "/SUB/C.TXT", "/SUB"})
        std::remove((dir + psz).c_str());
}

TEST_F(MainDialog, TheFrameShowsTheProgramIconOnATransparentGround) {
    QImage img = frame_->windowIcon().pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(img.size(), QSize(64, 64));
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(img.pixel(63, 63)), 0);
    EXPECT_EQ(qAlpha(img.pixel(32, 32)), 255);
}

// Whether the top edge of a row is dotted: its pixels change colour at
// every other one, as they do nowhere else in an item.
bool TopEdgeDotted(const QImage &img, const QRect &rcRow) {
    int cChanges = 0;
    for (int x = rcRow.left() + 1; x < rcRow.left() + 21; x++)
        cChanges += img.pixel(x, rcRow.top()) != img.pixel(x + 1, rcRow.top());
    return cChanges >= 16;
}

long Cursor(HWND hwndList) {
    return LONGFROMMR(WinSendMsg(hwndList, LM_QUERYSELECTION, MPFROMSHORT(LIT_CURSOR), MPVOID));
}

std::vector<long> Selected(HWND hwndList) {
    std::vector<long> v;
    for (long i = LIT_FIRST;
         (i = LONGFROMMR(WinSendMsg(hwndList, LM_QUERYSELECTION, MPFROMLONG(i), MPVOID))) != LIT_NONE;)
        v.push_back(i);
    return v;
}

TEST_F(MainDialog, TypingReplacesThePatternAfterTheFirstFocusAndAfterTab) {
    frame_->activateWindow();
    ASSERT_TRUE(Pump([&] { return QApplication::activeWindow() == frame_; }));
    HWND hwndPattern = WinWindowFromID(hwndDlg_, IDE_PATTERN);
    auto *pPattern = dynamic_cast<QLineEdit *>(plat::qt::WidgetOf(hwndPattern));
    ASSERT_NE(pPattern, nullptr);
    auto pattern = [&] {
        char sz[40];
        WinQueryWindowText(hwndPattern, sizeof sz, sz);
        return std::string(sz);
    };
    ASSERT_EQ(frame_->focusWidget(), pPattern);
    EXPECT_EQ(pPattern->selectedText(), QStringLiteral("*.*"));
    Type(pPattern, QStringLiteral("*.TXT"));
    EXPECT_EQ(pattern(), "*.TXT");
    // Round every tab stop and back to the pattern, forwards and backwards.
    for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        SCOPED_TRACE(key == Qt::Key_Tab ? "Tab" : "Shift+Tab");
        int cKeys = 0;
        do
            Key(frame_->focusWidget(), key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        while (frame_->focusWidget() != pPattern && ++cKeys < 20);
        ASSERT_EQ(frame_->focusWidget(), pPattern);
        EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndPattern, EM_QUERYSEL, MPVOID, MPVOID)),
                  LONGFROMMR(MRFROM2SHORT(0, pattern().size())));
        Type(pPattern, key == Qt::Key_Tab ? QStringLiteral("A") : QStringLiteral("B"));
        EXPECT_EQ(pattern(), key == Qt::Key_Tab ? "A" : "B");
    }
}

TEST_F(MainDialog, ListsShowWholeRowsOnly) {
    ShowLines({aLines[0].pszLine});
    for (USHORT id : {IDL_DRIVES, IDL_ARCTYPES, IDL_RESULTS}) {
        SCOPED_TRACE(id);
        HWND hwnd = WinWindowFromID(hwndDlg_, id);
        ASSERT_TRUE(Pump([&] { return plat::qt::ListShownCount(hwnd) > 0; }));
        auto *pList = dynamic_cast<QAbstractScrollArea *>(plat::qt::WidgetOf(hwnd));
        int cyRow = plat::qt::ListItemRect(hwnd, 0).height();
        ASSERT_GT(cyRow, 0);
        EXPECT_GT(pList->viewport()->height(), 0);
        EXPECT_EQ(pList->viewport()->height() % cyRow, 0) << pList->viewport()->height() << " / " << cyRow;
        // The widget stands where the core has the adjusted list.
        SWP swp;
        WinQueryWindowPos(hwnd, &swp);
        EXPECT_EQ(pList->height(), swp.cy);
    }
    // The kinds list: three of its four rows, the fourth not in part.
    HWND hwndKinds = WinWindowFromID(hwndDlg_, IDL_ARCTYPES);
    auto *pKinds = dynamic_cast<QAbstractScrollArea *>(plat::qt::WidgetOf(hwndKinds));
    QRect rcLast = plat::qt::ListItemRect(hwndKinds, 2);
    EXPECT_EQ(rcLast.bottom(), pKinds->viewport()->height() - 1);
}

TEST_F(MainDialog, ArrowsMoveTheKindsListsDottedCursorAndSpaceSelects) {
    frame_->activateWindow();
    ASSERT_TRUE(Pump([&] { return QApplication::activeWindow() == frame_; }));
    HWND hwndKinds = WinWindowFromID(hwndDlg_, IDL_ARCTYPES);
    auto *pKinds = dynamic_cast<QAbstractScrollArea *>(plat::qt::WidgetOf(hwndKinds));
    ASSERT_TRUE(Pump([&] { return plat::qt::ListShownCount(hwndKinds) == 9; }));
    auto dotted = [&](long i) {
        return TopEdgeDotted(pKinds->viewport()->grab().toImage(), plat::qt::ListItemRect(hwndKinds, i));
    };
    EXPECT_FALSE(dotted(0)) << "no frame without the focus";
    pKinds->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(Cursor(hwndKinds), 0);
    EXPECT_TRUE(dotted(0));
    Key(pKinds, Qt::Key_Down);
    Key(pKinds, Qt::Key_Down);
    EXPECT_EQ(Cursor(hwndKinds), 2);
    EXPECT_TRUE(dotted(2));
    EXPECT_FALSE(dotted(0));
    EXPECT_EQ(Selected(hwndKinds), std::vector<long>{0}) << "the cursor selects nothing by itself";
    Key(pKinds, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_EQ(Selected(hwndKinds), (std::vector<long>{0, 2}));
    Key(pKinds, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_EQ(Selected(hwndKinds), std::vector<long>{0});
    // Down past the rows in sight scrolls the fourth in.
    Key(pKinds, Qt::Key_Down);
    EXPECT_EQ(Cursor(hwndKinds), 3);
    EXPECT_FALSE(plat::qt::ListItemRect(hwndKinds, 3).isEmpty());
    EXPECT_TRUE(dotted(3));
    Key(pKinds, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    Key(pKinds, Qt::Key_Home);
    Key(pKinds, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_EQ(Selected(hwndKinds), std::vector<long>{3});
    // Gone with the focus.
    plat::qt::WidgetOf(WinWindowFromID(hwndDlg_, IDE_PATTERN))->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(dotted(0));
}

TEST_F(MainDialog, ANewSearchShowsItsLinesFromTheLeftEdge) {
    std::string sLong = "C:\\" + std::string(200, 'L') + ".TXT";
    ShowLines({sLong.c_str()});
    QScrollBar *pBar = pResults_->horizontalScrollBar();
    pResults_->setFocus();
    for (int i = 0; i < 10; i++)
        Key(pResults_, Qt::Key_Right);
    ASSERT_GT(pBar->value(), 0);
    std::string file = std::string(szDir) + "/A.TXT";
    std::fclose(std::fopen(file.c_str(), "w"));
    Click(plat::qt::WidgetOf(WinWindowFromID(hwndDlg_, IDB_SEARCH)));
    ASSERT_TRUE(Pump([&] { return fSearching == 0 && plat::qt::ListShownCount(hwndResults_) == 1; }));
    // Still as wide as the longest line ever measured, and at its left edge.
    EXPECT_GT(pBar->maximum(), 0);
    EXPECT_EQ(pBar->value(), 0);
    EXPECT_EQ(pResults_->verticalScrollBar()->value(), 0);
    std::remove(file.c_str());
}

TEST_F(MainDialog, AboutBoxShowsTheIconAtTheSystemSizeInsideItsStrip) {
    LONG cxIcon = WinQuerySysValue(HWND_DESKTOP, SV_CXICON);
    LONG cyIcon = WinQuerySysValue(HWND_DESKTOP, SV_CYICON);
    QScreen *ps = QGuiApplication::primaryScreen();
    EXPECT_EQ(cxIcon, qRound(32 * ps->logicalDotsPerInchY() / 96));
    EXPECT_EQ(cyIcon, cxIcon);
    QFontMetrics fm(QApplication::font());
    int cxUnit4 = fm.averageCharWidth(), cyUnit8 = fm.height();
    RunAboutBox([&](QWidget *pAbout) {
        QImage img = pAbout->grab().toImage();
        // Right of the vertical rule and below the OK button, whatever is not
        // the box's ground is the icon.
        QRect rcStrip(QPoint(145 * cxUnit4 / 4, img.height() - 48 * cyUnit8 / 8), img.rect().bottomRight());
        QRgb rgbGround = pAbout->palette().window().color().rgb();
        QRect rcIcon;
        for (int y = rcStrip.top(); y <= rcStrip.bottom(); y++)
            for (int x = rcStrip.left(); x <= rcStrip.right(); x++)
                if (img.pixel(x, y) != rgbGround)
                    rcIcon |= QRect(x, y, 1, 1);
        ASSERT_FALSE(rcIcon.isEmpty());
        EXPECT_LE(rcIcon.width(), cxIcon);
        EXPECT_LE(rcIcon.height(), cyIcon);
        EXPECT_GE(rcIcon.width(), cxIcon * 3 / 4);
        EXPECT_LT(rcIcon.right(), img.width() - 1) << "inside the box";
        EXPECT_LT(rcIcon.bottom(), img.height() - 1);
        // Centred on the template's 2 x 2 units at (161, 18).
        QPoint ptWant((161 + 1) * cxUnit4 / 4, img.height() - (18 + 1) * cyUnit8 / 8);
        EXPECT_LE(std::abs(rcIcon.center().x() - ptWant.x()), 2);
        EXPECT_LE(std::abs(rcIcon.center().y() - ptWant.y()), 2);
        // The whole eye, scaled down, not its middle: a good part of the
        // square shows the ground, as the icon's own pixels do.
        int cGround = 0;
        QRect rcSquare(ptWant - QPoint(cxIcon / 2, cyIcon / 2), QSize(cxIcon, cyIcon));
        for (int y = rcSquare.top(); y <= rcSquare.bottom(); y++)
            for (int x = rcSquare.left(); x <= rcSquare.right(); x++)
                cGround += img.pixel(x, y) == rgbGround;
        EXPECT_GT(cGround, cxIcon * cyIcon / 4);
        Key(pAbout, Qt::Key_Return);
    });
}

TEST_F(MainDialog, ThePatternSetThroughTheAccessibleInterfaceIsThePatternTheDialogReads) {
    HWND hwndPattern = WinWindowFromID(hwndDlg_, IDE_PATTERN);
    QAccessibleInterface *pa = QAccessible::queryAccessibleInterface(plat::qt::WidgetOf(hwndPattern));
    ASSERT_NE(pa, nullptr);
    ASSERT_NE(pa->editableTextInterface(), nullptr);
    auto pattern = [&] {
        char sz[40];
        WinQueryDlgItemText(hwndDlg_, IDE_PATTERN, sizeof sz, sz);
        return std::string(sz);
    };
    // As voice control and screen readers set it: the whole text, an
    // insert, a replacement, a deletion.
    pa->setText(QAccessible::Value, QStringLiteral("*.TX"));
    EXPECT_EQ(pattern(), "*.TX");
    pa->editableTextInterface()->insertText(4, QStringLiteral("T"));
    EXPECT_EQ(pattern(), "*.TXT");
    pa->editableTextInterface()->replaceText(0, 1, QStringLiteral("A*"));
    EXPECT_EQ(pattern(), "A*.TXT");
    pa->editableTextInterface()->deleteText(0, 1);
    EXPECT_EQ(pattern(), "*.TXT");
}

TEST_F(MainDialog, ListsTellAssistiveTechnologiesTheirRowsSelectionAndCursor) {
    const char *apsz[] = {aLines[0].pszLine, aLines[1].pszLine, "C:\\CAF\xC3\xA9.TXT", "C:\\BAD\xFF.TXT",
                          "C:\\CAF\xC3\xA9\\OLD.ZIP--> (/\x82T\x82.TXT)"};
    ShowLines({apsz[0], apsz[1], apsz[2], apsz[3], apsz[4]});
    QAccessibleInterface *pa = QAccessible::queryAccessibleInterface(pResults_);
    ASSERT_NE(pa, nullptr);
    EXPECT_EQ(pa->role(), QAccessible::List);
    ASSERT_EQ(pa->childCount(), 5);
    // The rows' texts as they are shown: a path as UTF-8, with replacement
    // characters where it is not; a member name that is no UTF-8 in the
    // old code page.
    const QString aShown[] = {QString::fromUtf8(apsz[0]), QString::fromUtf8(apsz[1]),
                              QStringLiteral("C:\\CAF\u00e9.TXT"), QStringLiteral("C:\\BAD\ufffd.TXT"),
                              QStringLiteral("C:\\CAF\u00e9\\OLD.ZIP--> (/\u00e9T\u00e9.TXT)")};
    for (int i = 0; i < 5; i++) {
        QAccessibleInterface *pRow = pa->child(i);
        ASSERT_NE(pRow, nullptr);
        EXPECT_EQ(pRow->role(), QAccessible::ListItem);
        EXPECT_EQ(pRow->text(QAccessible::Name), aShown[i]);
        EXPECT_EQ(pa->indexOfChild(pRow), i);
        EXPECT_EQ(pRow->parent(), pa);
    }
    QAccessibleTableInterface *pTable = pa->tableInterface();
    ASSERT_NE(pTable, nullptr);
    EXPECT_EQ(pTable->rowCount(), 5);
    EXPECT_EQ(pTable->columnCount(), 1);
    WinSendMsg(hwndResults_, LM_SELECTITEM, MPFROMLONG(2), MPFROMSHORT(TRUE));
    EXPECT_TRUE(pa->child(2)->state().selected);
    EXPECT_FALSE(pa->child(1)->state().selected);
    EXPECT_EQ(pTable->selectedRows(), QList<int>{2});
    // The cursor is the focused row of the list with the focus.
    frame_->activateWindow();
    ASSERT_TRUE(Pump([&] { return QApplication::activeWindow() == frame_; }));
    pResults_->setFocus(Qt::TabFocusReason);
    Key(pResults_, Qt::Key_Down);
    EXPECT_EQ(pa->focusChild(), pa->child(3));
    EXPECT_TRUE(pa->child(3)->state().focused);
    EXPECT_FALSE(pa->child(2)->state().focused);
    EXPECT_EQ(pTable->selectedRows(), QList<int>{3});
    // Where a row is on the screen, and the row at a point.
    QRect rc = pa->child(1)->rect();
    ASSERT_FALSE(rc.isEmpty());
    EXPECT_EQ(pa->childAt(rc.center().x(), rc.center().y()), pa->child(1));

    // A plain list of several selections: the drives.
    HWND hwndDrives = WinWindowFromID(hwndDlg_, IDL_DRIVES);
    ASSERT_TRUE(Pump([&] { return plat::qt::ListShownCount(hwndDrives) == 1; }));
    QAccessibleInterface *pd = QAccessible::queryAccessibleInterface(plat::qt::WidgetOf(hwndDrives));
    ASSERT_NE(pd, nullptr);
    EXPECT_TRUE(pd->state().multiSelectable);
    ASSERT_EQ(pd->childCount(), 1);
    EXPECT_EQ(pd->child(0)->text(QAccessible::Name), QStringLiteral("[-C-]"));
    EXPECT_TRUE(pd->child(0)->state().selected);
    // An emptied list has no rows.
    WinSendMsg(hwndResults_, LM_DELETEALL, MPVOID, MPVOID);
    EXPECT_EQ(pa->childCount(), 0);
    EXPECT_EQ(pa->child(0), nullptr);
}

// A member line whose names are read in another character set than CP437
// says so in its tooltip and its accessible description; its name is the
// text as painted.
TEST_F(MainDialog, AMemberLineReadAsAnotherCharacterSetSaysSoQuietly) {
    WinSendMsg(hwndResults_, LM_DELETEALL, MPVOID, MPVOID);
    const struct {
        const char *pszLine;
        USHORT lcp;
        QString shown;
        QString hint;
    } aMembers[] = {
        {"C:\\JP.ZIP--> (/\x8A\xBF.TXT)", LCP_CP932, QStringLiteral("C:\\JP.ZIP--> (/\u6f22.TXT)"),
         QStringLiteral("names read as CP932")},
        {"C:\\RU.ZIP--> (/\x8F.TXT)", LCP_CP866, QStringLiteral("C:\\RU.ZIP--> (/\u041f.TXT)"),
         QStringLiteral("names read as CP866")},
        {"C:\\US.ZIP--> (/CAF\x90.TXT)", LCP_DEFAULT, QStringLiteral("C:\\US.ZIP--> (/CAF\u00c9.TXT)"),
         QString()},
    };
    for (const auto &l : aMembers) {
        LBOXITEM li = {l.pszLine, (ULONG)std::strlen(l.pszLine), MAKELINEINFO(LK_ZIP, l.lcp, 9)};
        WinSendMsg(hwndResults_, LM_INSERTITEMHANDLE, MPFROMLONG(LIT_END), MPFROMP(&li));
    }
    ASSERT_TRUE(Pump([&] { return plat::qt::ListShownCount(hwndResults_) == 3; }));
    QAccessibleInterface *pa = QAccessible::queryAccessibleInterface(pResults_);
    ASSERT_NE(pa, nullptr);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(pa->child(i)->text(QAccessible::Name), aMembers[i].shown);
        EXPECT_EQ(pa->child(i)->text(QAccessible::Description), aMembers[i].hint);
        QRect rc = plat::qt::ListItemRect(hwndResults_, i);
        QPoint pt(10, rc.center().y());
        QHelpEvent ev(QEvent::ToolTip, pt, pResults_->viewport()->mapToGlobal(pt));
        QApplication::sendEvent(pResults_->viewport(), &ev);
        // A row without a note takes the last one away, after its fade.
        if (aMembers[i].hint.isEmpty()) {
            EXPECT_TRUE(Pump([] { return !QToolTip::isVisible(); })) << i;
        } else {
            EXPECT_EQ(QToolTip::text(), aMembers[i].hint) << i;
        }
    }
    QToolTip::hideText();
}

// The pictures of docs/, from the program's own windows.
TEST_F(MainDialog, Screenshots) {
    const char *psz = std::getenv("PLOVIK_SCREENSHOTS");
    if (!psz || std::strcmp(psz, "1") != 0)
        GTEST_SKIP() << "set PLOVIK_SCREENSHOTS=1 to write the screenshots";
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(DOCS_DIR)));
    // A member of every kind that has a colour of its own, and an error
    // line: as many as the list shows (dialog.png shows plain paths).
    ShowLines({"C:\\DL\\PACK.ZIP--> (SRC//NOTES.TXT)", "C:\\DL\\TOOLS.LZH--> (NOTES.TXT)",
               "C:\\DL\\OLD.ARC--> (NOTES.TXT)", "C:\\DL\\SETUP.7Z--> (bin/NOTES.TXT)",
               "C:\\DL\\OLD.RAR--> (DOCS/README.TXT)", "C:\\DL\\DRIVER.CAB--> (driver/NOTES.TXT)",
               "C:\\DL\\DEBIAN.ISO--> (doc/FAQ.TXT)", "C:\\DL\\src.tar.gz--> (src/NOTES.TXT)",
               "7zFile Error - Encrypted header - C:\\DL\\HIDDEN.7Z"});
    WinSendMsg(hwndResults_, LM_SELECTITEM, MPFROMLONG(0), MPFROMSHORT(TRUE));
    WinSetDlgItemText(hwndDlg_, IDE_PATTERN, "*.TXT");
    Settle(50);
    EXPECT_TRUE(frame_->grab().save(QStringLiteral(DOCS_DIR "/results.png")));
    RunAboutBox([&](QWidget *pAbout) {
        EXPECT_TRUE(pAbout->grab().save(QStringLiteral(DOCS_DIR "/about.png")));
        Key(pAbout, Qt::Key_Return);
    });
}

} // namespace

int main(int argc, char **argv) {
    return qtfix::RunAllTests(argc, argv);
}
