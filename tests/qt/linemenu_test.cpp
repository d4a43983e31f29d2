// Acting on result lines in the main dialog on Qt's offscreen platform,
// through real input events: button 2 and the menu keys open a line's menu,
// its items open, show and copy, Enter and a double-click open, Ctrl+C
// copies to the desktop's clipboard; the pattern field and the rest of the
// dialog keep their keys and the system menu. The screenshot of the menu
// in docs/ is made here (PLOVIK_SCREENSHOTS=1).
// Mouse events go through the window system's path, as a real click does,
// so that button 2 also brings the context-menu event.
#define QTEST_QPA_MOUSE_HANDLING
#include "fixture.h"
#include "qt_dialog_fixture.h"
#include "qt_fixture.h"
#include "qt_menu.h"
#include "search.h"
#include "ui.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>
#include <QtTest/QTest>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

using namespace qtfix;

// Rows 0 to 3 of the results list, in the order SetUp shows them: a plain file, an archive member,
// a member with an old DOS name, and an error. C3 89 and C3 80 are the UTF-8 bytes of the two
// accented letters, so the same folder name also serves for the files in the temporary tree.
const char *const kPlain = "C:\\D\xC3\x89J\xC3\x80\\README.TXT";
const char *const kMember = "C:\\DL\\PACK.ZIP--> (SRC//NOTES.TXT)";
// The folder is UTF-8, but the lone byte 82 in the member's name is not valid UTF-8. The copy
// tests expect that byte as C3 A9 and the folder unchanged, so one line holds both encodings.
const char *const kDosMember = "C:\\D\xC3\x89J\xC3\x80\\PACK.ZIP--> (/CAF\x82.TXT)";
// The path follows the message with no space between them. The line names no file to act on, so
// its menu has the two copy items alone.
const char *const kError = "ZipFile Error -  Bad \"Central Directory\" record!C:\\DL\\BAD.ZIP";

// What a menu showed: its items' texts, "-" for a separator.
using MenuTexts = std::vector<std::string>;
// Compared whole and in order with what a menu showed, so an item or separator added to the
// program's menu must be added here too.
const MenuTexts kFull{"&Open", "Open Containing &Folder", "&Copy", "Copy &Path", "Copy &All"};
const MenuTexts kCopyOnly{"&Copy", "Copy &All"};

// One call of the desktop handler. The comparison lets EXPECT_EQ check whole vectors of requests.
struct Request {
    plat::DesktopRequest request;
    std::string path;
    bool operator==(const Request &o) const { return request == o.request && path == o.path; }
};

// Loads the main dialog over a temporary drive C: and fills the results with the four lines. The
// tests act on them with mouse and keys, then look at the clipboard, at the selection, or at the
// desktop requests that the handler noted instead of starting an opener.
class Actions : public QtDialogTest {
  protected:
    // The files, the drive map and the handlers are in place before the dialog loads, so whatever
    // it asks of them while loading already meets the test's own.
    void SetUp() override {
        tree_.File("C/D\xC3\x89J\xC3\x80/README.TXT", "x");
        tree_.File("C/D\xC3\x89J\xC3\x80/PACK.ZIP", "x");
        tree_.File("C/DL/PACK.ZIP", "x");
        // With this map the line C:\DL\PACK.ZIP stands for C/DL/PACK.ZIP in the temporary tree,
        // the host path the tests expect in requests, URIs and copied paths.
        ASSERT_TRUE(plat::SetDriveMap({{'C', tree_.Path("C")}}));
        // Called on the opener threads.
        plat::SetDesktopHandler([this](plat::DesktopRequest r, const std::string &path) {
            // Opener threads add to the list while the dialog thread may read it, so both sides
            // take the lock.
            std::lock_guard<std::mutex> lk(m_);
            requests_.push_back({r, path});
        });
        // Answers a message box with OK at once, so that no test waits for a user. The test that
        // needs a real box takes this handler off.
        plat::SetMessageBoxHandler([](const plat::MessageBoxCall &) { return (USHORT)MBID_OK; });
        // A failed ASSERT inside LoadDialog returns from that function alone; this wrapper makes
        // SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(LoadDialog(ObservedProc));
        // The counter is static and outlives each test. It is cleared after loading, so that
        // commands sent during loading do not count.
        gcSearches = 0;
        // A widget has the keyboard focus only in the active window, so the lines are shown and
        // the keys sent after the activation has come.
        ASSERT_TRUE(Pump([this] { return QApplication::activeWindow() == frame_; }));
        ShowLines({kPlain, kMember, kDosMember, kError});
    }
    // The dialog goes first, while the handlers still catch its requests. They must then come off,
    // because the desktop handler holds a pointer to this fixture.
    void TearDown() override {
        QtDialogTest::TearDown();
        plat::SetDesktopHandler(nullptr);
        plat::SetMessageBoxHandler(nullptr);
    }

    // Counts the commands that start a search, from the Search button or as DID_OK, and passes
    // every message on, so the dialog behaves as without it. It is static because a dialog
    // procedure is a plain function.
    static MRESULT ObservedProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
        if (msg == WM_COMMAND && (USHORT1FROMMP(mp1) == IDB_SEARCH || USHORT1FROMMP(mp1) == DID_OK))
            gcSearches++;
        return MainDlgProc(hwnd, msg, mp1, mp2);
    }

    // Cuts the row to the visible part of the list before taking its middle, so a half-hidden row
    // still gives a point that can be clicked. The x is fixed at 40 because a row may be wider
    // than the view, which would put its own centre out of sight. The check is an EXPECT since
    // ASSERT cannot be used in a function that returns a value.
    QPoint RowCentre(long i) {
        QRect rc = plat::qt::ListItemRect(hwndResults_, i).intersected(pResults_->viewport()->rect());
        EXPECT_FALSE(rc.isEmpty()) << "row " << i << " is not in sight";
        return QPoint(40, rc.center().y());
    }
    // The selection as the core has it, not as Qt paints it; LIT_NONE when no row is selected.
    long Selected() {
        return LONGFROMMR(WinSendMsg(hwndResults_, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
    }

    // Does what opens a menu, notes the menu's items when one opens and
    // chooses the one called text with a click (none: closes it with
    // Escape); pfnInMenu runs while it is open.
    MenuTexts InMenu(const std::function<void()> &pfnOpen, const QString &text = QString(),
                     const std::function<void(QMenu *)> &pfnInMenu = nullptr) {
        // Must exist before pfnOpen runs: it is what deals with the menu once that is open. The
        // items are read after pending events have been handled.
        PopupMenuUser user(text, 5, pfnInMenu);
        pfnOpen();
        Settle(20);
        return user.Items();
    }
    // Without a text the menu is closed again with nothing chosen, which leaves the menu's items
    // as the sole result.
    MenuTexts RightClickRow(long i, const QString &text = QString()) {
        return InMenu(
            [&] { QTest::mouseClick(pResults_->viewport(), Qt::RightButton, Qt::NoModifier, RowCentre(i)); },
            text);
    }

    // What was asked of the desktop once every opener thread has ended,
    // by path: each opens on a thread of its own, in any order.
    std::vector<Request> Requests() {
        // Joining first makes the list complete; read earlier, it could lack a request whose
        // thread is still on its way. The list is copied and not cleared, so a second call in one
        // test returns the earlier requests again. Two requests with the same path would have no
        // fixed order.
        plat::JoinAllThreads();
        std::lock_guard<std::mutex> lk(m_);
        std::vector<Request> asked = requests_;
        std::sort(asked.begin(), asked.end(),
                  [](const Request &a, const Request &b) { return a.path < b.path; });
        return asked;
    }

    fixture::TempTree tree_;
    // Guards requests_ between the opener threads and the dialog thread.
    std::mutex m_;
    std::vector<Request> requests_;
    static inline int gcSearches = 0;
};

TEST_F(Actions, ButtonTwoOnALineSelectsItAndOpensTheMenuOfItsKind) {
    const MenuTexts aWant[] = {kFull, kFull, kFull, kCopyOnly};
    // Each click lands on a row other than the one just selected, so a click that opened the menu
    // without moving the selection would show.
    for (long i = 3; i >= 0; i--) {
        EXPECT_EQ(RightClickRow(i), aWant[i]) << "row " << i;
        EXPECT_EQ(Selected(), i);
    }
    // Opening a menu and leaving it with Escape asks nothing of the desktop.
    EXPECT_TRUE(Requests().empty());
}

// A member inside an archive is no file on the disk, so rows 1 and 2 give the path of the archive,
// whether it is to be opened or shown in its folder.
TEST_F(Actions, OpenAndOpenContainingFolderAskForTheFileOrItsArchive) {
    RightClickRow(0, QStringLiteral("&Open"));
    RightClickRow(1, QStringLiteral("Open Containing &Folder"));
    RightClickRow(2, QStringLiteral("&Open"));
    // In the order of the sorted paths, not of the clicks: after the common "C/D" the byte 4C of
    // "DL" comes before the byte C3 of the accented folder.
    EXPECT_EQ(Requests(), (std::vector<Request>{
                              {plat::DesktopRequest::Show, tree_.Path("C/DL/PACK.ZIP")},
                              {plat::DesktopRequest::Open, tree_.Path("C/D\xC3\x89J\xC3\x80/PACK.ZIP")},
                              {plat::DesktopRequest::Open, tree_.Path("C/D\xC3\x89J\xC3\x80/README.TXT")}}));
}

TEST_F(Actions, CtrlCAndCopyPutTheLineAsShownOnTheClipboard) {
    struct {
        long i;
        const char *pszWant;
    } aCases[] = {{0, kPlain},
                  {1, kMember},
                  {2, "C:\\D\xC3\x89J\xC3\x80\\PACK.ZIP--> (/CAF\xC3\xA9.TXT)"},
                  {3, kError}};
    for (auto &c : aCases) {
        // A known text beforehand, so that a copy that does nothing is not taken for one that
        // worked. It is put back before the menu's Copy, which would otherwise find the right text
        // already there.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseClick(pResults_->viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(c.i));
        // Ctrl+C means "copy the line" while the list has the focus, so the click must have
        // brought it there first.
        ASSERT_TRUE(pResults_->hasFocus());
        QTest::keyClick(pResults_, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), c.pszWant) << "row " << c.i;
        QApplication::clipboard()->setText(QStringLiteral("before"));
        RightClickRow(c.i, QStringLiteral("&Copy"));
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), c.pszWant) << "row " << c.i;
    }
    // Ctrl+C in the pattern field is the field's own.
    QLineEdit *pPattern =
        dynamic_cast<QLineEdit *>(plat::qt::WidgetOf(WinWindowFromID(hwndDlg_, IDE_PATTERN)));
    // The click moves the focus away from the list. The clipboard still holds the error line from
    // the loop, so finding the pattern there proves that the field did its own copy.
    QTest::mouseClick(pPattern, Qt::LeftButton);
    pPattern->selectAll();
    QTest::keyClick(pPattern, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("*.*"));
}

// The mouse stays over row 1 while the keys move on to rows 2 and 3. Rows 1 and 2 have the same
// menu, so row 3 with its shorter one is what proves that the cursored line counts and not the one
// under the pointer.
TEST_F(Actions, ShiftF10AndTheMenuKeyOpenTheMenuOfTheCursoredLine) {
    QTest::mouseClick(pResults_->viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(1));
    QTest::keyClick(pResults_, Qt::Key_Down); // the cursor moves, with the selection
    ASSERT_EQ(Selected(), 2);
    EXPECT_EQ(InMenu([&] { QTest::keyClick(pResults_, Qt::Key_F10, Qt::ShiftModifier); }), kFull);
    QTest::keyClick(pResults_, Qt::Key_Down);
    EXPECT_EQ(InMenu([&] { QTest::keyClick(pResults_, Qt::Key_Menu); }, QStringLiteral("&Copy")), kCopyOnly);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), kError);
}

TEST_F(Actions, EnterAndADoubleClickOpenTheLineWhileEnterInThePatternSearches) {
    QTest::mouseClick(pResults_->viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(1));
    QTest::keyClick(pResults_, Qt::Key_Return);
    QTest::mouseDClick(pResults_->viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(0));
    EXPECT_EQ(Requests(), (std::vector<Request>{
                              {plat::DesktopRequest::Open, tree_.Path("C/DL/PACK.ZIP")},
                              {plat::DesktopRequest::Open, tree_.Path("C/D\xC3\x89J\xC3\x80/README.TXT")}}));
    // Enter in the list was used up there and did not go on to the default button, which would
    // have started a search.
    EXPECT_EQ(gcSearches, 0);
    QWidget *pPattern = plat::qt::WidgetOf(WinWindowFromID(hwndDlg_, IDE_PATTERN));
    QTest::mouseClick(pPattern, Qt::LeftButton);
    QTest::keyClick(pPattern, Qt::Key_Return);
    EXPECT_EQ(gcSearches, 1);
    // The search started by Enter is told to stop and then waited for, so that it does not run on
    // into TearDown.
    fContinueSearch = 0;
    EXPECT_TRUE(Pump([] { return fSearching == 0; }));
}

TEST_F(Actions, ButtonTwoOutsideTheLinesOpensTheSystemMenu) {
    QWidget *pQuit = plat::qt::WidgetOf(WinWindowFromID(hwndDlg_, IDB_QUIT));
    // An empty spot near the frame's corner, and a push button. The button's geometry is in its
    // parent's coordinates, which fits a click given to the frame; through the window system's
    // path it reaches the button below that point.
    const QPoint aWhere[] = {QPoint(3, 3), pQuit->geometry().center()};
    for (const QPoint &pt : aWhere) {
        MenuTexts items = InMenu([&] { QTest::mouseClick(frame_, Qt::RightButton, Qt::NoModifier, pt); });
        ASSERT_FALSE(items.empty());
        // A line's menu ends with "Copy &All", so the last item is enough to tell the two menus
        // apart.
        EXPECT_EQ(items.back(), "A&bout...");
    }
    // Below the last line of the list.
    MenuTexts items = InMenu([&] {
        // Three pixels above the bottom edge is below the four rows as long as the list is higher
        // than they are.
        QTest::mouseClick(pResults_->viewport(), Qt::RightButton, Qt::NoModifier,
                          QPoint(40, pResults_->viewport()->height() - 3));
    });
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back(), "A&bout...");
    EXPECT_TRUE(Requests().empty());
}

TEST_F(Actions, OpenStartsTheDesktopsOpenerWithTheHostPath) {
    // A stub opener on PATH that notes its arguments.
    tree_.File("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                   tree_.Path("opened") + "'\n");
    // The script needs its execute permission, or the opener could not be started from PATH.
    chmod(tree_.Path("bin/xdg-open").c_str(), 0755);
    // Copied into a string before PATH is changed, since setenv may make the pointer from getenv
    // invalid.
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // PATH holds the stub's folder alone, so an opener installed on the machine cannot be found.
    // The stub manages with the shell's built-in commands.
    setenv("PATH", tree_.Path("bin").c_str(), 1);
    // Takes off the noting handler from SetUp, so that the request goes on to a real opener
    // process.
    plat::SetDesktopHandler(nullptr);
    QTest::mouseDClick(pResults_->viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(2));
    plat::JoinAllThreads(); // the opener thread waited for the opener
    EXPECT_TRUE(plat::WaitDesktopChildren(30000));
    // The environment belongs to the whole process, so later tests would inherit the changed PATH.
    // It is put back once the opener has ended.
    setenv("PATH", oldPath.c_str(), 1);
    std::ifstream in(tree_.Path("opened"));
    std::stringstream ss;
    ss << in.rdbuf();
    // The stub writes one line per argument, so this also proves that the path came as a single
    // argument and that the opener ran once.
    EXPECT_EQ(ss.str(), tree_.Path("C/D\xC3\x89J\xC3\x80/PACK.ZIP") + "\n");
}

TEST_F(Actions, CopyOffersTheFileAsAUriListAndCopyPathAndCopyAllTheirTexts) {
    QClipboard *pClip = QApplication::clipboard();
    QTest::mouseClick(pResults_->viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(1));
    QTest::keyClick(pResults_, Qt::Key_C, Qt::ControlModifier);
    // The data belongs to the clipboard and may go when its content changes, so it is fetched anew
    // after each later copy.
    const QMimeData *pMime = pClip->mimeData();
    ASSERT_NE(pMime, nullptr);
    EXPECT_EQ(pMime->text().toStdString(), kMember);
    EXPECT_EQ(pMime->data(QStringLiteral("text/uri-list")).toStdString(),
              "file://" + tree_.Path("C/DL/PACK.ZIP") + "\r\n");
    // As the GTK file managers paste files: "copy", then one URI a line.
    EXPECT_EQ(pMime->data(QStringLiteral("x-special/gnome-copied-files")).toStdString(),
              "copy\nfile://" + tree_.Path("C/DL/PACK.ZIP"));
    // An error line names no file.
    RightClickRow(3, QStringLiteral("&Copy"));
    EXPECT_EQ(pClip->text().toStdString(), kError);
    // The member copied before had both file formats. Their absence shows that a copy replaces the
    // whole content and not just the text.
    EXPECT_FALSE(pClip->mimeData()->hasFormat(QStringLiteral("text/uri-list")));
    EXPECT_FALSE(pClip->mimeData()->hasFormat(QStringLiteral("x-special/gnome-copied-files")));
    // This is the host path in the temporary tree, not the C: path that the line shows.
    RightClickRow(0, QStringLiteral("Copy &Path"));
    EXPECT_EQ(pClip->text().toStdString(), tree_.Path("C/D\xC3\x89J\xC3\x80/README.TXT"));
    RightClickRow(2, QStringLiteral("Copy &All"));
    // All four lines in list order, whichever row the menu was opened on, joined by line feeds
    // with none after the last.
    EXPECT_EQ(pClip->text().toStdString(), std::string(kPlain) + "\n" + kMember + "\n" +
                                               "C:\\D\xC3\x89J\xC3\x80\\PACK.ZIP--> (/CAF\xC3\xA9.TXT)\n" +
                                               kError);
}

TEST_F(Actions, PullingARowWithButtonOneDragsItsFileOut) {
    std::vector<plat::DragCall> drags;
    // Takes the place of the real drag: it notes the call and reports a finished copy at once.
    plat::SetDragHandler([&](const plat::DragCall &call) {
        drags.push_back(call);
        return (USHORT)DO_COPY;
    });
    QWidget *pView = pResults_->viewport();
    QPoint pt = RowCentre(1);
    QTest::mousePress(pView, Qt::LeftButton, Qt::NoModifier, pt);
    // A move shorter than the drag distance is no drag.
    QTest::mouseMove(pView, pt + QPoint(1, 0));
    EXPECT_TRUE(drags.empty());
    QTest::mouseMove(pView, pt + QPoint(QApplication::startDragDistance() + 5, 0));
    QTest::mouseRelease(pView, Qt::LeftButton, Qt::NoModifier,
                        pt + QPoint(QApplication::startDragDistance() + 5, 0));
    // Taken off before the first ASSERT that could leave the test, because the handler refers to
    // the local vector.
    plat::SetDragHandler(nullptr);
    ASSERT_EQ(drags.size(), 1u);
    // Row 1 is an archive member, so the file that is dragged is the archive.
    EXPECT_EQ(drags[0].text, tree_.Path("C/DL/PACK.ZIP"));
    EXPECT_EQ(drags[0].uris, "file://" + tree_.Path("C/DL/PACK.ZIP") + "\r\n");
    EXPECT_EQ(Selected(), 1);
}

TEST_F(Actions, ADriveItemShowsItsFolderAndFileSystemAsItsTipAndDescription) {
    auto *pDrives =
        dynamic_cast<QAbstractScrollArea *>(plat::qt::WidgetOf(WinWindowFromID(hwndDlg_, IDL_DRIVES)));
    ASSERT_NE(pDrives, nullptr);
    std::string type = plat::FileSystemTypeOf(tree_.Path("C"));
    // For example "C: /tmp/x/C (ext4)"; when the type of the file system is not known, the
    // brackets are left out too.
    QString want = QString::fromStdString("C: " + tree_.Path("C") + (type.empty() ? "" : " (" + type + ")"));
    QPoint pt = plat::qt::ListItemRect(WinWindowFromID(hwndDlg_, IDL_DRIVES), 0).center();
    // The tip event is sent directly, since resting the pointer on the item would depend on Qt's
    // timers. It needs the point twice, in the viewport's coordinates and in the screen's.
    QHelpEvent help(QEvent::ToolTip, pt, pDrives->viewport()->mapToGlobal(pt));
    QApplication::sendEvent(pDrives->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), want);
    QAccessibleInterface *pList = QAccessible::queryAccessibleInterface(pDrives);
    ASSERT_NE(pList, nullptr);
    // SetUp maps one drive, so the list has one item.
    ASSERT_EQ(pList->childCount(), 1);
    EXPECT_EQ(pList->child(0)->text(QAccessible::Name), QStringLiteral("[-C-]"));
    EXPECT_EQ(pList->child(0)->text(QAccessible::Description), want);
    // The tip is shared by the whole application and would otherwise stay into the next test.
    QToolTip::hideText();
}

TEST_F(Actions, AssistiveTechnologiesMeetADialogRadioButtonsNamedFieldsAndRowsThatOpen) {
    QAccessibleInterface *pDlg = QAccessible::queryAccessibleInterface(frame_);
    ASSERT_NE(pDlg, nullptr);
    EXPECT_EQ(pDlg->role(), QAccessible::Dialog);
    const struct {
        USHORT id;
        QAccessible::Role role;
        const char *pszName;
    } aWant[] = {
        {IDE_PATTERN, QAccessible::EditableText, "Pattern"},
        {IDL_DRIVES, QAccessible::List, "Drives"},
        {IDL_RESULTS, QAccessible::List, "Results"},
        {IDL_ARCTYPES, QAccessible::List, "Archive kinds"},
        {IDR_ALSO, QAccessible::RadioButton, "Also"},
        {IDR_ONLY, QAccessible::RadioButton, "Only"},
        {IDC_ARCHIVES, QAccessible::CheckBox, "Search Archives"},
    };
    for (const auto &w : aWant) {
        QAccessibleInterface *pi =
            QAccessible::queryAccessibleInterface(plat::qt::WidgetOf(WinWindowFromID(hwndDlg_, w.id)));
        ASSERT_NE(pi, nullptr) << w.pszName;
        EXPECT_EQ(pi->role(), w.role) << w.pszName;
        EXPECT_EQ(pi->text(QAccessible::Name).toStdString(), w.pszName);
    }
    // Pressing "Only" is a click: it is checked and "Also" is not.
    QAccessibleInterface *pOnly =
        QAccessible::queryAccessibleInterface(plat::qt::WidgetOf(WinWindowFromID(hwndDlg_, IDR_ONLY)));
    ASSERT_NE(pOnly->actionInterface(), nullptr);
    // Goes the way a screen reader would, without mouse or keys. The core is asked about "Also"
    // below, so the press must have reached it and not just changed Qt's button.
    pOnly->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(pOnly->state().checked);
    EXPECT_EQ(SHORT1FROMMR(WinSendDlgItemMsg(hwndDlg_, IDR_ALSO, BM_QUERYCHECK, MPVOID, MPVOID)), 0);
    // A row's default action opens it.
    QAccessibleInterface *pResults = QAccessible::queryAccessibleInterface(pResults_);
    QAccessibleInterface *pRow = pResults->child(1);
    ASSERT_NE(pRow, nullptr);
    ASSERT_NE(pRow->actionInterface(), nullptr);
    ASSERT_FALSE(pRow->actionInterface()->actionNames().isEmpty());
    EXPECT_EQ(pRow->actionInterface()->actionNames().first(), QAccessibleActionInterface::pressAction());
    // The press both selects the row and opens it; as row 1 is a member, its archive is asked for.
    pRow->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(Requests(), (std::vector<Request>{{plat::DesktopRequest::Open, tree_.Path("C/DL/PACK.ZIP")}}));
    EXPECT_EQ(Selected(), 1);
}

// A field whose text is set again after each key (as setting its limit
// does) loses its undo history, and assistive technologies hear the whole
// text removed and put back; typed into, it keeps both as a stock field.
TEST_F(Actions, TypingIntoThePatternChangesOnlyWhatWasTyped) {
    auto *pPattern = dynamic_cast<QLineEdit *>(plat::qt::WidgetOf(WinWindowFromID(hwndDlg_, IDE_PATTERN)));
    ASSERT_NE(pPattern, nullptr);
    QTest::mouseClick(pPattern, Qt::LeftButton);
    // Behind the three characters of "*.*", so that the typed letter is appended.
    pPattern->setCursorPosition(3);
    QTest::keyClick(pPattern, Qt::Key_X);
    EXPECT_EQ(pPattern->text(), QStringLiteral("*.*x"));
    EXPECT_TRUE(pPattern->isUndoAvailable());
    QTest::keyClick(pPattern, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pPattern->text(), QStringLiteral("*.*"));
    char sz[CCHMAXPATTERN];
    // The core keeps a text of its own, which has to follow an undo as it follows typing.
    WinQueryDlgItemText(hwndDlg_, IDE_PATTERN, sizeof sz, sz);
    EXPECT_STREQ(sz, "*.*");
}

TEST_F(Actions, AnOpenThatFailsSaysWhyInABoxOfItsOwn) {
    tree_.File("bin/xdg-open",
               "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    chmod(tree_.Path("bin/xdg-open").c_str(), 0755);
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", tree_.Path("bin").c_str(), 1);
    plat::SetDesktopHandler(nullptr);
    // SetUp's handler would answer the box before it could be seen; without it a real one opens.
    plat::SetMessageBoxHandler(nullptr);
    QTest::mouseDClick(pResults_->viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(0));
    // The opener runs on a thread of its own, so the box comes some time after the click. PATH
    // stays changed until then, as the stub must be found first.
    ASSERT_TRUE(Pump([] { return !plat::qt::OpenMessageBoxes().empty(); }));
    setenv("PATH", oldPath.c_str(), 1);
    auto *pBox = qobject_cast<QMessageBox *>(plat::qt::OpenMessageBoxes().front());
    ASSERT_NE(pBox, nullptr);
    EXPECT_EQ(pBox->windowTitle(), QStringLiteral("Plovik"));
    EXPECT_EQ(pBox->icon(), QMessageBox::Critical);
    std::string text = pBox->text().toStdString();
    // The box has to carry three things: the host path, the program's own reason, and what the
    // opener wrote to its error output. The last is the stub's echo line.
    EXPECT_NE(text.find(tree_.Path("C/D\xC3\x89J\xC3\x80/README.TXT")), std::string::npos) << text;
    EXPECT_NE(text.find("no application is there to open it"), std::string::npos) << text;
    EXPECT_NE(text.find("no method available"), std::string::npos) << text;
    // Closed before the threads are joined: a thread that waits for its box's answer needs this
    // thread's event loop, and a join here would stop that loop.
    pBox->accept();
    ASSERT_TRUE(Pump([] { return plat::qt::OpenMessageBoxes().empty(); }));
    plat::JoinAllThreads();
    EXPECT_TRUE(plat::WaitDesktopChildren(30000));
}

// The picture of the menu over the results for docs/.
TEST_F(Actions, Screenshot) {
    const char *psz = std::getenv("PLOVIK_SCREENSHOTS");
    if (!psz || std::strcmp(psz, "1") != 0)
        GTEST_SKIP() << "set PLOVIK_SCREENSHOTS=1 to write the screenshots";
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(DOCS_DIR)));
    // A pattern that suits the lines shown, for the picture's sake; no search is started.
    WinSetDlgItemText(hwndDlg_, IDE_PATTERN, "*.TXT");
    bool fSaved = false;
    InMenu([&] { QTest::mouseClick(pResults_->viewport(), Qt::RightButton, Qt::NoModifier, RowCentre(2)); },
           QString(),
           [&](QMenu *pMenu) {
               Settle(50);
               // A menu is a window of its own and not part of the frame's picture. It is grabbed
               // separately and painted where it stands on the screen, turned into the frame's
               // coordinates.
               QImage img = frame_->grab().toImage();
               QPainter p(&img);
               p.drawPixmap(frame_->mapFromGlobal(pMenu->geometry().topLeft()), pMenu->grab());
               // The painter must let go of the image before it is saved.
               p.end();
               fSaved = img.save(QStringLiteral(DOCS_DIR "/menu.png"));
           });
    EXPECT_TRUE(fSaved);
}

} // namespace

int main(int argc, char **argv) {
    return qtfix::RunAllTests(argc, argv);
}
