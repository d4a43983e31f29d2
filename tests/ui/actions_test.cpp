// What the user does with result lines, on the headless window system: the
// line's menu per kind of line, Open and Open Containing Folder (the host
// path asked for), Enter, Ctrl+C and Copy (the clipboard's UTF-8 text), and
// how a line's text is decoded for the screen.
#include "archive_fixture.h"
#include "dialog_fixture.h"
#include "fixture.h"
#include "search.h"
#include "ui.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

/* ---- Decoding a line ------------------------------------------------------- */

struct TextCase {
    // Becomes the suffix of the test's name in the instantiation below, so it must be unique in
    // the list and hold only letters, digits or underscores.
    const char *name;
    // The line as the list stores it: the path before the arrow and the member name after it may
    // be in different encodings.
    const char *pszLine;
    const char *pszShown; // UTF-8
};

// TEST_P runs once per TextCase. The TEST further down shares the name LineText but derives from
// ::testing::Test, so it has no parameter to ask for.
class LineText : public ::testing::TestWithParam<TextCase> {};

TEST_P(LineText, DecodesPathAndMemberEachInItsOwnEncoding) {
    const TextCase &c = GetParam();
    char ach[CCHMAXLINEUTF8];
    // The line info comes from the fixture, which has just the text to go by here. The call
    // returns the count of bytes written without the terminator, which is why the string is built
    // from ach and cb.
    ULONG cb = ResultLineToUtf8(0, c.pszLine, fixture::TestLineInfo(c.pszLine), ach, sizeof ach);
    EXPECT_EQ(std::string(ach, cb), c.pszShown);
    // Proves that the result is terminated at exactly cb and that no zero byte lies inside it.
    EXPECT_EQ(cb, std::strlen(ach));
}

// A member name that is valid UTF-8 is kept; otherwise its bytes are read as a DOS code page,
// where 0x82 is é (C3 A9) and C9 CD BB are box corners and a bar. A host path has no such
// fallback: each broken sequence in it becomes U+FFFD (EF BF BD). An error line follows the rule
// for paths, so its 0xFF is replaced and not looked up in a code page.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineText,
    ::testing::Values(TextCase{"Plain", "C:\\DOC\\README.TXT", "C:\\DOC\\README.TXT"},
                      TextCase{"Utf8FolderWithDosMember",
                               "C:\\D\xC3\x89J\xC3\x80\\PACK.ZIP--> (/CAF\x82.TXT)",
                               "C:\\D\xC3\x89J\xC3\x80\\PACK.ZIP--> (/CAF\xC3\xA9.TXT)"},
                      TextCase{"Utf8MemberStays", "C:\\DL\\PACK.ZIP--> (SRC//CAF\xC3\xA9.TXT)",
                               "C:\\DL\\PACK.ZIP--> (SRC//CAF\xC3\xA9.TXT)"},
                      TextCase{"DosBoxCharacters", "C:\\DL\\OLD.ARC--> (\xC9\xCD\xBB.TXT)",
                               "C:\\DL\\OLD.ARC--> (\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97.TXT)"},
                      TextCase{"HostPathNotUtf8GetsReplacements", "C:\\D\xE9J\xE0\\A.TXT",
                               "C:\\D\xEF\xBF\xBDJ\xEF\xBF\xBD\\A.TXT"},
                      TextCase{"BadPathAndDosMember", "C:\\\xFF\\P.ZIP--> (/\x82)",
                               "C:\\\xEF\xBF\xBD\\P.ZIP--> (/\xC3\xA9)"},
                      TextCase{"CutSequenceAtTheEnd", "C:\\A\xC3", "C:\\A\xEF\xBF\xBD"},
                      TextCase{"ErrorLineIsAMessageAndAPath", "LzhFile Error - Unable to open - C:\\\xFF.LZH",
                               "LzhFile Error - Unable to open - C:\\\xEF\xBF\xBD.LZH"},
                      TextCase{"UnknownKindMember", "C:\\DL\\DATA.TAR--> (\x82.TXT)",
                               "C:\\DL\\DATA.TAR--> (\xC3\xA9.TXT)"}),
    [](const ::testing::TestParamInfo<TextCase> &p) { return std::string(p.param.name); });

// An 8-byte buffer leaves 7 bytes for text and one for the terminator. The first line is cut
// inside its path, after "C:\X.ZI". In the second, 3 + 2 + 2 = 7 bytes fit exactly, and the third
// é would need 9, so it is dropped whole and not split.
TEST(LineText, AShortBufferEndsAfterTheLastWholeCharacter) {
    char ach[8];
    // "C:\" and two characters of two bytes each fit in 7 bytes; the third does not.
    ULONG cb =
        ResultLineToUtf8(0, "C:\\X.ZIP--> (\x82\x82\x82)", MAKELINEINFO(LK_ZIP, 0, 8), ach, sizeof ach);
    EXPECT_EQ(std::string(ach, cb), "C:\\X.ZI");
    cb = ResultLineToUtf8(0, "C:\\\xC3\xA9\xC3\xA9\xC3\xA9", MAKELINEINFO(LK_FILE, 0, 0), ach, sizeof ach);
    EXPECT_EQ(std::string(ach, cb), "C:\\\xC3\xA9\xC3\xA9");
    // One byte has room for the terminator alone: the count is 0, and the buffer must still be
    // terminated.
    EXPECT_EQ(ResultLineToUtf8(0, "C:\\A", MAKELINEINFO(LK_FILE, 0, 0), ach, 1), 0u);
    EXPECT_EQ(ach[0], 0);
}

/* ---- The main dialog with lines in its results list ------------------------- */

// A dialog like the main one whose results list takes several selected
// lines, for the copy of more than one line.
const DLGTITEM aMultiDlg[] = {
    {WC_FRAME, 900, "Multi", WS_VISIBLE | FS_DLGBORDER, 22, 16, 337, 165, NULL, FCF_TITLEBAR},
    {WC_LISTBOX, IDL_RESULTS, "", WS_VISIBLE | WS_TABSTOP | LS_OWNERDRAW | LS_MULTIPLESEL, 4, 4, 327, 92,
     NULL, 0},
};
// The id 900 is what Load(900) asks for, and the 2 is the number of entries in aMultiDlg; it must
// follow if a control is added.
const DLGTEMPLATE dtMulti = {900, 2, aMultiDlg};

// README.TXT and PACK.ZIP are made on the host by SetUp, so these lines can be opened. kDosMember
// has a raw 0x82 in its member name, so its stored bytes differ from what is shown and copied. In
// kError the archive's path follows the message with no separator.
const char *const kPlain = "C:\\README.TXT";
const char *const kMember = "C:\\DL\\PACK.ZIP--> (SRC//INSIDE.TXT)";
const char *const kDosMember = "C:\\DL\\PACK.ZIP--> (/CAF\x82.TXT)";
const char *const kError = "ZipFile Error -  Bad \"Central Directory\" record!C:\\DL\\PACK.ZIP";

// The comparison lets a test match a whole vector of requests at once, which catches a missing
// request, an extra one and a wrong path alike.
struct Request {
    plat::DesktopRequest request;
    std::string path;
    bool operator==(const Request &o) const { return request == o.request && path == o.path; }
};

// Puts a recorder behind each way out of the dialog: message boxes, alarms, desktop requests and
// popup menus. A test fills the list with Lines, sets idChoose_ to the command the next menu shall
// return, acts through RightClickRow or a key, and then reads menus_, Requests, Boxes or the
// clipboard. Requests are recorded on opener threads, so results must be read through the
// accessors that join those threads first.
class LineActions : public fixture::DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        // Has to be registered before a test can call Load(900).
        ASSERT_TRUE(PlatformAddDlgTemplate(&dtMulti));
        tree_.File("C/README.TXT", "x");
        tree_.File("C/DL/PACK.ZIP", fixture::ZipBytes({"SRC/INSIDE.TXT"}));
        // Drive C: is the folder C of the tree, so "C:\DL\PACK.ZIP" is the host file
        // C/DL/PACK.ZIP. The macro is needed because a failed ASSERT inside MapDrives leaves just
        // that function; without it SetUp would go on with no drive.
        ASSERT_NO_FATAL_FAILURE(MapDrives({{'C', tree_.Path("C")}}));
        plat::SetMessageBoxHandler([this](const plat::MessageBoxCall &call) {
            std::lock_guard<std::mutex> lk(m_);
            boxes_.push_back(call);
            // Answers the box at once, so nobody has to press OK for the caller to go on.
            return (USHORT)MBID_OK;
        });
        plat::SetAlarmHandler([this](USHORT) { cAlarms_++; });
        // Called on the opener threads.
        plat::SetDesktopHandler([this](plat::DesktopRequest r, const std::string &path) {
            std::lock_guard<std::mutex> lk(m_);
            requests_.push_back({r, path});
        });
        // Records the items offered and returns idChoose_ as the user's choice, whether or not
        // that item is in the menu. The error line test relies on this to send a command that was
        // not offered.
        plat::SetPopupMenuHandler([this](const plat::PopupMenuCall &call) {
            menus_.push_back(call.items);
            return idChoose_;
        });
        Load(IDD_MAIN);
    }

    // Also moves hwndResults_ to the new dialog's list. Call it before Lines or Select: lines put
    // in earlier stay in the list of the dialog before.
    void Load(USHORT idDlg) {
        LoadDialog(idDlg);
        hwndResults_ = WinWindowFromID(hwndDlg_, IDL_RESULTS);
    }
    // Appends in the order given, so on an empty list a line's place in the braces is its row
    // number for RightClickRow and Select.
    void Lines(const std::vector<const char *> &lines) {
        for (const char *psz : lines)
            fixture::InsertResultLine(hwndResults_, psz);
    }
    // A click of button 2 in the middle of row i of the results list.
    bool RightClickRow(long i) {
        RECTL rcl;
        WinQueryWindowRect(hwndResults_, &rcl);
        LONG cy = ResultItemHeight(hwndDlg_);
        // The window's origin is at the bottom left, so rows count down from yTop. With yTop 100,
        // cy 18 and i 2 the click is at 100 - 1 - 36 - 9 = 54, the middle of the third row. The
        // row is counted from the top of the window, so i is a line's index as long as the list is
        // not scrolled. The result tells whether the click was handled; false leaves it to the
        // system menu.
        return plat::ContextMenuAt(hwndResults_, 20, rcl.yTop - 1 - (LONG)i * cy - cy / 2);
    }
    long Selected() {
        // Gives the first selected line; in a multiple selection list there may be more after it.
        return LONGFROMMR(WinSendMsg(hwndResults_, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
    }
    // Moves the selection in the main dialog's list, but adds to it in the list of dialog 900,
    // where the tests call it in a loop to select several lines.
    void Select(long i) { WinSendMsg(hwndResults_, LM_SELECTITEM, MPFROMLONG(i), MPFROMSHORT(TRUE)); }
    std::string Clipboard() {
        std::string s;
        // The marker keeps "no text on the clipboard" apart from a text that is empty.
        return plat::QueryClipboardText(s) ? s : "(none)";
    }
    std::string UriList() {
        std::string s;
        return plat::QueryClipboardUriList(s) ? s : "(none)";
    }
    // Open, empty, set and close must come in this order: data can be set only while the clipboard
    // is open, and readers see the new text only after the close. Tests put a known text here so
    // that a later copy, or its absence, can be told from what was there before.
    void SetClipboard(const char *psz) {
        WinOpenClipbrd(hab_);
        WinEmptyClipbrd(hab_);
        WinSetClipbrdData(hab_, (PVOID)psz, CF_TEXT, CFI_POINTER);
        WinCloseClipbrd(hab_);
    }

    // What was asked of the desktop once every opener thread has ended.
    std::vector<Request> Requests() {
        // Join before taking m_, not after: an opener thread needs m_ to record its request, so
        // waiting for it with the lock held would never end.
        plat::JoinAllThreads();
        std::lock_guard<std::mutex> lk(m_);
        return requests_;
    }
    std::vector<plat::MessageBoxCall> Boxes() {
        // Waits for the openers too, since the box about a failed open is looked for after their
        // work; as in Requests, the join comes before the lock.
        plat::JoinAllThreads();
        std::lock_guard<std::mutex> lk(m_);
        return boxes_;
    }

    using Items = std::vector<std::pair<USHORT, std::string>>;
    // Compared as a whole, so the order and the texts count as well as the ids. The ~ marks the
    // letter that picks the item from the keyboard.
    const Items kFull{{IDM_OPEN, "~Open"},
                      {IDM_OPENFOLDER, "Open Containing ~Folder"},
                      {IDM_COPY, "~Copy"},
                      {IDM_COPYPATH, "Copy ~Path"},
                      {IDM_COPYALL, "Copy ~All"}};
    // An error line stands for no file, so the items that need a path (Open, Open Containing
    // Folder, Copy Path) are left out.
    const Items kCopyOnly{{IDM_COPY, "~Copy"}, {IDM_COPYALL, "Copy ~All"}};

    HWND hwndResults_ = 0;
    // The command the popup handler returns. It stays in force until changed, so a test that
    // clicks several times must set it before each click that should do something else.
    USHORT idChoose_ = 0;
    int cAlarms_ = 0;
    std::vector<Items> menus_;
    // Guards requests_ and boxes_. The menu list, idChoose_ and the alarm count are used without
    // it.
    std::mutex m_;
    std::vector<Request> requests_;
    std::vector<plat::MessageBoxCall> boxes_;
};

struct MenuCase {
    const char *name;
    const char *pszLine;
    bool fCopyOnly;
};

// Takes WithParamInterface and not TestWithParam, because LineActions already is a ::testing::Test
// and a second such base would be ambiguous.
class LineMenu : public LineActions, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(LineMenu, ButtonTwoSelectsTheLineAndOffersItsItems) {
    Lines({kPlain, kPlain, GetParam().pszLine, kPlain});
    // Starts on another row, so that the click has to move the selection to row 2 to pass.
    Select(0);
    ASSERT_TRUE(RightClickRow(2));
    ASSERT_EQ(menus_.size(), 1u);
    EXPECT_EQ(menus_[0], GetParam().fCopyOnly ? kCopyOnly : kFull);
    EXPECT_EQ(Selected(), 2);
    // Once more on the selected line: it stays selected.
    ASSERT_TRUE(RightClickRow(2));
    EXPECT_EQ(Selected(), 2);
    EXPECT_EQ(menus_.size(), 2u);
}

// The kind of line alone decides the menu: a member of an archive of unknown kind still gets the
// full one, while the error lines of all three listers get the copy items.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LineMenu,
    ::testing::Values(MenuCase{"Plain", kPlain, false}, MenuCase{"ZipMember", kMember, false},
                      MenuCase{"LzhMember", "C:\\DL\\TOOLS.LZH--> (NOTES.TXT)", false},
                      MenuCase{"UnknownKindMember", "C:\\DL\\DATA.TAR--> (A.TXT)", false},
                      MenuCase{"ZipError", kError, true},
                      MenuCase{"LzhError", "LzhFile Error - Unable to open - C:\\DL\\LOCKED.LZH", true},
                      MenuCase{"ArcError", "ArcFile Error - Invalid ArcMark - C:\\DL\\BROKEN.ARC", true}),
    [](const ::testing::TestParamInfo<MenuCase> &p) { return std::string(p.param.name); });

// Row 3 of a list of two lines is empty ground. Each click must return false, show no menu and
// leave the selection on row 1, where the test put it.
TEST_F(LineActions, ButtonTwoOffALineOrOutsideTheListLeavesItToTheSystemMenu) {
    Lines({kPlain, kMember});
    Select(1);
    // Below the last line, in the list.
    EXPECT_FALSE(RightClickRow(3));
    // On the pattern field, and on the dialog's own ground.
    EXPECT_FALSE(plat::ContextMenuAt(WinWindowFromID(hwndDlg_, IDE_PATTERN), 2, 2));
    EXPECT_FALSE(plat::ContextMenuAt(hwndDlg_, 1, 1));
    EXPECT_TRUE(menus_.empty());
    EXPECT_EQ(Selected(), 1);
}

// One command on one line. For IDM_OPENFOLDER the request is Show with the path of the file itself
// and not of its folder.
struct OpenCase {
    const char *name;
    const char *pszLine;
    USHORT idCommand;
    plat::DesktopRequest request;
    const char *pszRel; // the host path asked for, under the drive tree
};

class OpenLine : public LineActions, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenLine, AsksTheDesktopForTheHostPathOfTheFileOrItsArchive) {
    const OpenCase &c = GetParam();
    // The error line takes row 0, so a command that worked on the first line instead of the
    // clicked one would ask for nothing and fail.
    Lines({kError, c.pszLine});
    idChoose_ = c.idCommand;
    ASSERT_TRUE(RightClickRow(1));
    EXPECT_EQ(Requests(), (std::vector<Request>{{c.request, tree_.Path(c.pszRel)}}));
    EXPECT_EQ(cAlarms_, 0);
    EXPECT_TRUE(Boxes().empty());
}

// A member has no host file of its own, so both commands fall back to its archive. The last case
// uses the member with the DOS byte, which must not find its way into the host path.
INSTANTIATE_TEST_SUITE_P(
    Commands, OpenLine,
    ::testing::Values(
        OpenCase{"OpenPlain", kPlain, IDM_OPEN, plat::DesktopRequest::Open, "C/README.TXT"},
        OpenCase{"FolderOfPlain", kPlain, IDM_OPENFOLDER, plat::DesktopRequest::Show, "C/README.TXT"},
        OpenCase{"OpenMemberOpensItsArchive", kMember, IDM_OPEN, plat::DesktopRequest::Open, "C/DL/PACK.ZIP"},
        OpenCase{"FolderOfMemberShowsItsArchive", kDosMember, IDM_OPENFOLDER, plat::DesktopRequest::Show,
                 "C/DL/PACK.ZIP"}),
    [](const ::testing::TestParamInfo<OpenCase> &p) { return std::string(p.param.name); });

// Lines made by the walk and a lister from names that hold "-->" and an
// error text: each action takes what the line is from its producer, never
// from its text.
TEST_F(LineActions, NamesWithArrowsAndErrorTextsAreWhatTheirProducersSaid) {
    // Cutting "C:\P-->Q\X.TXT" at its arrow gives "C:\P". Because that file exists, such a mistake
    // would open the wrong file and be seen in the request, instead of ending as a missing file.
    tree_.File("C/P", "a decoy beside the folder");
    tree_.File("C/P-->Q/X.TXT", "x");
    tree_.File("C/P-->Q/IN.ZIP", fixture::ZipBytes({"A.TXT"}));
    tree_.File("C/ZipFile Error - see.TXT", "x");
    fContinueSearch = 1;
    // Empties the list, so that the lines searched below come from the two walks alone.
    WinSendMsg(hwndResults_, LM_DELETEALL, MPVOID, MPVOID);
    FindFiles("C:\\*.TXT", FILE_NORMAL, hwndResults_, "");
    // Run with a member pattern, so this walk yields the line for A.TXT inside IN.ZIP, while the
    // one before yields the two plain files.
    FindFiles("C:\\*.ZIP", FILE_NORMAL, hwndResults_, "*.*");
    const struct {
        const char *pszLine;
        LONG clrFore;
        const char *pszOpens;
    } aWant[] = {
        {"C:\\ZipFile Error - see.TXT", CLR_DARKBLUE, "C/ZipFile Error - see.TXT"},
        {"C:\\P-->Q\\X.TXT", CLR_DARKBLUE, "C/P-->Q/X.TXT"},
        {"C:\\P-->Q\\IN.ZIP--> (/A.TXT)", CLR_DARKRED, "C/P-->Q/IN.ZIP"},
    };
    LONG cLines = LONGFROMMR(WinSendMsg(hwndResults_, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    // The walks also meet files made by SetUp, and the order of a folder's entries is not fixed,
    // so each wanted line is looked up by its text and the index found is used from there on.
    for (const auto &want : aWant) {
        SCOPED_TRACE(want.pszLine);
        long i = 0;
        char sz[CCHMAXRESULT] = "";
        for (; i < cLines; i++) {
            WinSendMsg(hwndResults_, LM_QUERYITEMTEXT, MPFROMITEMCCH(i, sizeof sz), MPFROMP(sz));
            if (std::strcmp(sz, want.pszLine) == 0)
                break;
        }
        ASSERT_LT(i, cLines) << "not listed";
        LONG clrFore = 0;
        LONG clrBack = 0;
        // The info is read back from the list item, where the producer's word on the line's kind
        // is kept. The colour shows it: a file whose name begins like an error is still dark blue,
        // the ZIP member dark red.
        QueryLineColours(QueryResultLineInfo(hwndResults_, i), &clrFore, &clrBack);
        EXPECT_EQ(clrFore, want.clrFore);
        EXPECT_EQ(clrBack, CLR_WHITE);
        {
            // The requests are compared as a whole vector in each round, so those of the round
            // before must go.
            std::lock_guard<std::mutex> lk(m_);
            requests_.clear();
        }
        menus_.clear();
        idChoose_ = IDM_OPEN;
        ASSERT_TRUE(RightClickRow(i));
        ASSERT_EQ(menus_.size(), 1u);
        EXPECT_EQ(menus_[0], kFull);
        EXPECT_EQ(Requests(),
                  (std::vector<Request>{{plat::DesktopRequest::Open, tree_.Path(want.pszOpens)}}));
    }
    EXPECT_EQ(cAlarms_, 0);
}

// The line holds two arrows. The first belongs to the folder's name and the last one, before the
// bracket, starts the member; cutting at the first would give "C:\A" instead of "C:\A-->B\X.ZIP".
TEST_F(LineActions, AMemberLineBelowAFolderWithAnArrowInItsNameOpensItsArchive) {
    tree_.File("C/A-->B/X.ZIP", fixture::ZipBytes({"M.TXT"}));
    Lines({"C:\\A-->B\\X.ZIP--> (/M.TXT)"});
    idChoose_ = IDM_OPEN;
    ASSERT_TRUE(RightClickRow(0));
    EXPECT_EQ(Requests(), (std::vector<Request>{{plat::DesktopRequest::Open, tree_.Path("C/A-->B/X.ZIP")}}));
}

TEST_F(LineActions, AnErrorLineOpensNothingAndAMissingFileSaysSoInABox) {
    Lines({kError, "C:\\GONE.TXT"});
    // Open is not in an error line's menu: choosing it does nothing.
    idChoose_ = IDM_OPEN;
    ASSERT_TRUE(RightClickRow(0));
    EXPECT_EQ(menus_.back(), kCopyOnly);
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(Boxes().empty());
    ASSERT_TRUE(RightClickRow(1));
    // The file is missing, so the desktop is not asked at all; the user gets the box checked
    // below.
    EXPECT_TRUE(Requests().empty());
    std::vector<plat::MessageBoxCall> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Plovik");
    // The mask picks out the part of the style that holds the icon, so the buttons and other bits
    // may change without breaking this.
    EXPECT_EQ(boxes[0].flStyle & 0x00F0, MB_ERROR);
    EXPECT_EQ(boxes[0].hwndOwner, hwndDlg_);
    EXPECT_NE(boxes[0].text.find(tree_.Path("C") + "/GONE.TXT"), std::string::npos) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("not there"), std::string::npos) << boxes[0].text;
    EXPECT_EQ(cAlarms_, 0);
}

// Each control becomes one question mark, however many bytes it has: E2 80 AE is three bytes but
// one "?". The é is no control and stays. The literal is split because a hex escape runs on over
// hex digits, so "\x7f" followed by E in the same piece would be read as one number.
TEST_F(LineActions, AFailureBoxShowsTheControlsOfANameAsQuestionMarks) {
    // A newline would add a line of its own to the box; U+202E would show
    // the rest of the name, and the reason after it, right to left.
    Lines({"C:\\A\nB\rC\tD\x7f"
           "E\xC2\x85"
           "F\xE2\x80\xAE"
           "G\xE2\x81\xA6"
           "H\xD8\x9C"
           "I\xC3\xA9.TXT"});
    // Both commands fail on the missing file and give a box each; the loop below asks the same of
    // both, so their order does not matter.
    for (USHORT id : {IDM_OPEN, IDM_OPENFOLDER}) {
        idChoose_ = id;
        ASSERT_TRUE(RightClickRow(0));
    }
    std::vector<plat::MessageBoxCall> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const plat::MessageBoxCall &box : boxes) {
        EXPECT_NE(box.text.find(tree_.Path("C") + "/A?B?C?D?E?F?G?H?I\xC3\xA9.TXT"), std::string::npos)
            << box.text;
        // Only the box's own line break is left.
        EXPECT_EQ(std::count(box.text.begin(), box.text.end(), '\n'), 1) << box.text;
        // The newline is not in this list, since the box has one of its own; the count above
        // covers it.
        for (const char *pszControl :
             {"\r", "\t", "\x7f", "\xC2\x85", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xD8\x9C"})
            EXPECT_EQ(box.text.find(pszControl), std::string::npos) << box.text;
    }
}

TEST_F(LineActions, TheOpenersOwnWordsQuotingTheNameShowItsControlsAsQuestionMarksToo) {
    // The real opener, a stand-in that fails quoting the path as xdg-open does.
    tree_.File("C/A\nB\xE2\x80\xAE"
               "C.TXT",
               "x");
    // The shell puts the path in place of $1 unchanged, newline included, so the message on stderr
    // spans two lines. Exit code 3 leads to the "no application" wording expected below.
    tree_.File("bin/xdg-open",
               "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    ASSERT_EQ(chmod(tree_.Path("bin/xdg-open").c_str(), 0755), 0);
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // With this folder alone in PATH, no xdg-open of the machine can be found. The script can
    // still run: its shell is named by full path and echo is built into it.
    setenv("PATH", tree_.Path("bin").c_str(), 1);
    // Without a handler the request goes on to run the real command, here the script above.
    plat::SetDesktopHandler(nullptr);
    Lines({"C:\\A\nB\xE2\x80\xAE"
           "C.TXT"});
    idChoose_ = IDM_OPEN;
    ASSERT_TRUE(RightClickRow(0));
    // Boxes joins the opener thread, so this must come before PATH is put back; otherwise the
    // thread might look for xdg-open in the old PATH.
    std::vector<plat::MessageBoxCall> boxes = Boxes();
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_EQ(boxes.size(), 1u);
    // The reason holds the opener's last line: from the name's newline on.
    EXPECT_EQ(boxes[0].text,
              "Cannot open " + tree_.Path("C") + "/A?B?C.TXT:\nno application is there to open it: B?C.TXT'");
}

TEST_F(LineActions, EnterOpensTheCursoredLineAndOtherListsLeaveEnterToTheDialog) {
    Lines({kPlain, kMember});
    Select(1);
    EXPECT_TRUE(plat::ListEnter(hwndResults_));
    EXPECT_EQ(Requests(), (std::vector<Request>{{plat::DesktopRequest::Open, tree_.Path("C/DL/PACK.ZIP")}}));
    // Enter in the drives list is the dialog's: it presses Search.
    EXPECT_FALSE(plat::ListEnter(WinWindowFromID(hwndDlg_, IDL_DRIVES)));
}

// The key goes to whichever window has the focus, so the focus is what the test changes. The error
// line is the selected one, and its short menu proves that the menu was built for that line and
// not for the first.
TEST_F(LineActions, TheKeyboardOpensTheMenuOfTheCursoredLineOnlyInTheList) {
    Lines({kPlain, kError});
    Select(1);
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwndDlg_, IDE_PATTERN));
    EXPECT_FALSE(plat::ContextMenuKey());
    EXPECT_TRUE(menus_.empty());
    WinSetFocus(HWND_DESKTOP, hwndResults_);
    ASSERT_TRUE(plat::ContextMenuKey());
    ASSERT_EQ(menus_.size(), 1u);
    EXPECT_EQ(menus_[0], kCopyOnly);
}

TEST_F(LineActions, CtrlCAndCopyPutTheSelectedLineOnTheClipboardAsShown) {
    Lines({kPlain, kDosMember});
    Select(1);
    SetClipboard("before");
    // Not while another control has the focus.
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwndDlg_, IDE_PATTERN));
    // Sent to the list itself, yet refused, because the focus is in the pattern field, where
    // Ctrl+C has a meaning of its own.
    EXPECT_FALSE(plat::KeyChar(hwndResults_, KC_CHAR | KC_CTRL, 'c'));
    EXPECT_EQ(Clipboard(), "before");
    WinSetFocus(HWND_DESKTOP, hwndResults_);
    EXPECT_FALSE(plat::KeyChar(hwndResults_, KC_CHAR, 'c'));
    EXPECT_TRUE(plat::KeyChar(hwndResults_, KC_CHAR | KC_CTRL, 'c'));
    EXPECT_EQ(Clipboard(), "C:\\DL\\PACK.ZIP--> (/CAF\xC3\xA9.TXT)");
    // Puts the known text back, so that the next check cannot pass on what Ctrl+C left.
    SetClipboard("before");
    idChoose_ = IDM_COPY;
    ASSERT_TRUE(RightClickRow(0));
    EXPECT_EQ(Clipboard(), kPlain);
}

TEST_F(LineActions, CopyTakesEverySelectedLineOfAMultipleSelectionListOneALine) {
    Load(900);
    // Rows 2 and 3 name the same member, once in DOS bytes and once in UTF-8, so their copies are
    // equal. Row 1 is left unselected for the click at the end.
    Lines({"C:\\D\xC3\x89J\xC3\x80\\A.TXT", kPlain, kDosMember, "C:\\DL\\PACK.ZIP--> (/CAF\xC3\xA9.TXT)",
           kError});
    for (long i : {0, 2, 3, 4})
        Select(i);
    WinSetFocus(HWND_DESKTOP, hwndResults_);
    // A capital C must work as well as the small one in the other tests. Lines are joined by a
    // newline with none after the last.
    ASSERT_TRUE(plat::KeyChar(hwndResults_, KC_CHAR | KC_CTRL, 'C'));
    EXPECT_EQ(Clipboard(), std::string("C:\\D\xC3\x89J\xC3\x80\\A.TXT\n") +
                               "C:\\DL\\PACK.ZIP--> (/CAF\xC3\xA9.TXT)\n" +
                               "C:\\DL\\PACK.ZIP--> (/CAF\xC3\xA9.TXT)\n" + kError);
    // Button 2 on a line not yet selected adds it to the selection.
    idChoose_ = IDM_COPY;
    ASSERT_TRUE(RightClickRow(1));
    // The first line takes 15 bytes (É and À count two each) and its newline one, kPlain 13 and
    // its newline one: 30 in all. Row 1 now stands second, so the copy follows the list and not
    // the order of selection.
    EXPECT_EQ(Clipboard().substr(0, 30), std::string("C:\\D\xC3\x89J\xC3\x80\\A.TXT\n") + kPlain + "\n");
}

// A space and a percent sign are in the file's name because both must be escaped in a URI, as %20
// and %25. Each URI ends with CR LF, the last one included, while the plain text uses single
// newlines.
TEST_F(LineActions, CopyAddsTheFilesAsAUriListAndCopyPathAndCopyAllTakeTheirParts) {
    tree_.File("C/A B%.TXT", "x");
    Load(900);
    const char *const kOdd = "C:\\A B%.TXT";
    Lines({kOdd, kMember, kError, kPlain});
    for (long i : {0, 1, 2})
        Select(i);
    WinSetFocus(HWND_DESKTOP, hwndResults_);
    ASSERT_TRUE(plat::KeyChar(hwndResults_, KC_CHAR | KC_CTRL, 'c'));
    EXPECT_EQ(Clipboard(), std::string(kOdd) + "\n" + kMember + "\n" + kError);
    // The error line names no file; a member line's file is its archive.
    EXPECT_EQ(UriList(), "file://" + tree_.Path("C") + "/A%20B%25.TXT\r\nfile://" + tree_.Path("C") +
                             "/DL/PACK.ZIP\r\n");
    idChoose_ = IDM_COPYPATH;
    // Row 0 is selected already, so the click keeps the other lines selected and Copy Path takes
    // the paths of rows 0 and 1; the error line adds none. The URI list of the copy before must be
    // gone from the clipboard.
    ASSERT_TRUE(RightClickRow(0));
    EXPECT_EQ(Clipboard(), tree_.Path("C/A B%.TXT") + "\n" + tree_.Path("C/DL/PACK.ZIP"));
    EXPECT_EQ(UriList(), "(none)");
    idChoose_ = IDM_COPYALL;
    // Copy All does not look at the selection: kPlain was never selected and still is in the text.
    ASSERT_TRUE(RightClickRow(2));
    EXPECT_EQ(Clipboard(), std::string(kOdd) + "\n" + kMember + "\n" + kError + "\n" + kPlain);
    EXPECT_EQ(UriList(), "(none)");
}

// Lines "C:\F<i>.TXT" for i from 0 to cLines - 1, the text Copy All takes of them.
std::string LongResults(HWND hwndResults, long cLines) {
    std::string all;
    char sz[32];
    for (long i = 0; i < cLines; i++) {
        std::snprintf(sz, sizeof sz, "C:\\F%ld.TXT", i);
        // The list must have been empty, so that the index returned equals i. A line refused or
        // put elsewhere ends the run with a text that no real copy can equal.
        if (fixture::InsertResultLine(hwndResults, sz) != i)
            return "(not inserted)";
        all += (i ? "\n" : "") + std::string(sz);
    }
    return all;
}

// The lines whose index reads as a list constant in its low 16 bits, and
// their neighbours.
constexpr long kaEdgeLines[] = {65531, 65532, 65533, 65534, 65535, 65536, 69999};

TEST_F(LineActions, EveryLineOfALongListIsCopiedAndPainted) {
    Load(900);
    std::string all = LongResults(hwndResults_, 70000);
    idChoose_ = IDM_COPYALL;
    ASSERT_TRUE(RightClickRow(0));
    std::string copied = Clipboard();
    // Compares with == inside EXPECT_TRUE, as EXPECT_EQ would print both texts of 70000 lines on
    // failure. The count of newlines plus one tells how many lines were copied.
    EXPECT_TRUE(copied == all) << "Copy All took " << std::count(copied.begin(), copied.end(), '\n') + 1
                               << " lines of 70000";
    // Row 0 is selected by the click, and these after it.
    std::string want = "C:\\F0.TXT";
    for (long i : kaEdgeLines) {
        Select(i);
        want += "\nC:\\F" + std::to_string(i) + ".TXT";
    }
    WinSetFocus(HWND_DESKTOP, hwndResults_);
    ASSERT_TRUE(plat::KeyChar(hwndResults_, KC_CHAR | KC_CTRL, 'c'));
    EXPECT_EQ(Clipboard(), want);
    std::vector<std::string> drawn;
    plat::SetDrawTextObserver([&](const plat::DrawTextCall &c) { drawn.push_back(c.text); });
    std::vector<std::string> wantDrawn;
    // Sends the paint request for each line straight to the dialog, so lines far outside the
    // visible part are drawn without scrolling to them.
    for (long i : kaEdgeLines) {
        OWNERITEM oi{};
        oi.hwnd = hwndResults_;
        oi.hps = WinGetPS(hwndResults_);
        oi.rclItem = RECTL{0, 0, 600, 18};
        oi.idItem = i;
        WinSendMsg(hwndDlg_, WM_DRAWITEM, MPFROMSHORT(IDL_RESULTS), &oi);
        WinReleasePS(oi.hps);
        wantDrawn.push_back("C:\\F" + std::to_string(i) + ".TXT");
    }
    // The observer holds a reference to the local vector drawn, so it must be removed before the
    // test returns.
    plat::SetDrawTextObserver(nullptr);
    EXPECT_EQ(drawn, wantDrawn);
}

// The same indexes by way of Enter in the main dialog's list. Each line has a file of its own, so
// an index cut short would show as the path of another line or as no request.
TEST_F(LineActions, TheLinesPastSixteenBitsOpenTheirOwnFiles) {
    LongResults(hwndResults_, 70000);
    std::vector<std::string> want;
    for (long i : kaEdgeLines) {
        std::string name = "F" + std::to_string(i) + ".TXT";
        tree_.File("C/" + name, "x");
        Select(i);
        EXPECT_TRUE(plat::ListEnter(hwndResults_));
        want.push_back(tree_.Path("C/" + name));
    }
    // Each from an opener thread of its own, in any order.
    std::vector<std::string> opened;
    for (const Request &r : Requests())
        if (r.request == plat::DesktopRequest::Open)
            opened.push_back(r.path);
    // Both sides are sorted because the threads finish in no fixed order.
    std::sort(opened.begin(), opened.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(opened, want);
}

TEST_F(LineActions, ARowIsDraggedOutAsItsHostFileAndItsHostPath) {
    std::vector<plat::DragCall> drags;
    plat::SetDragHandler([&](const plat::DragCall &call) {
        drags.push_back(call);
        return (USHORT)DO_COPY;
    });
    Lines({kError, kMember, kPlain});
    // The result is true here as well, though no drag starts, so the empty list of calls is the
    // real check.
    EXPECT_TRUE(plat::BeginDrag(hwndResults_, 0)); // an error line is not dragged
    EXPECT_TRUE(drags.empty());
    EXPECT_TRUE(plat::BeginDrag(hwndResults_, 1));
    EXPECT_TRUE(plat::BeginDrag(hwndResults_, 2));
    // The handler writes to a local vector and must not outlive it.
    plat::SetDragHandler(nullptr);
    ASSERT_EQ(drags.size(), 2u);
    EXPECT_EQ(drags[0].hwndSource, hwndResults_);
    EXPECT_EQ(drags[0].text, tree_.Path("C/DL/PACK.ZIP"));
    EXPECT_EQ(drags[0].uris, "file://" + tree_.Path("C/DL/PACK.ZIP") + "\r\n");
    EXPECT_TRUE(drags[1].fHasText && drags[1].fHasUris);
    EXPECT_EQ(drags[1].text, tree_.Path("C/README.TXT"));
}

// The test and the hanging handler talk through two flags under mHang: fHanging says that the
// opener has got there, fRelease lets it go. The request is recorded only after the release, so it
// also shows that the hanging call came to its end.
TEST_F(LineActions, AnOpenerThatHangsDoesNotHoldTheDialog) {
    // The first request hangs until released, as a dead file system would.
    std::mutex mHang;
    std::condition_variable cvHang;
    bool fRelease = false, fHanging = false;
    plat::SetDesktopHandler([&](plat::DesktopRequest r, const std::string &path) {
        std::unique_lock<std::mutex> lk(mHang);
        fHanging = true;
        cvHang.notify_all();
        // Waiting gives up mHang, so the test can take it to set fRelease. The predicate also
        // covers a release made before the wait begins.
        cvHang.wait(lk, [&] { return fRelease; });
        std::lock_guard<std::mutex> lkReq(m_);
        requests_.push_back({r, path});
    });
    Lines({kPlain, kMember});
    idChoose_ = IDM_OPEN;
    ASSERT_TRUE(RightClickRow(0));
    {
        std::unique_lock<std::mutex> lk(mHang);
        // Makes sure the opener is really inside the handler before the dialog is tried. The limit
        // turns an opener that never starts into a failure instead of an endless wait.
        ASSERT_TRUE(cvHang.wait_for(lk, std::chrono::seconds(30), [&] { return fHanging; }));
    }
    // The dialog goes on meanwhile: its menu, Copy, another Open.
    idChoose_ = IDM_COPY;
    ASSERT_TRUE(RightClickRow(1));
    EXPECT_EQ(Clipboard(), kMember);
    EXPECT_EQ(StopResultOpeners(), 1); // the hanging one is still there
    {
        std::lock_guard<std::mutex> lk(mHang);
        fRelease = true;
    }
    cvHang.notify_all();
    // Requests joins the opener, so it may be called only after the release above.
    EXPECT_EQ(Requests(), (std::vector<Request>{{plat::DesktopRequest::Open, tree_.Path("C/README.TXT")}}));
    EXPECT_EQ(StopResultOpeners(), 0);
}

TEST_F(LineActions, ADriveItemsTipNamesItsFolderAndFileSystem) {
    HWND hwndDrives = WinWindowFromID(hwndDlg_, IDL_DRIVES);
    ITEMTIP it{};
    it.hwnd = hwndDrives;
    it.iItem = 0;
    ASSERT_TRUE(WinSendMsg(hwndDlg_, WM_QUERYITEMTIP, MPFROMSHORT(IDL_DRIVES), &it));
    std::string type = plat::FileSystemTypeOf(tree_.Path("C"));
    // The part in brackets is left out when the file system's type is not known, so the expected
    // text is built from the same query.
    EXPECT_EQ(std::string(it.szTip), "C: " + tree_.Path("C") + (type.empty() ? "" : " (" + type + ")"));
    // No item, and the other lists: no tip.
    it.iItem = 5;
    EXPECT_FALSE(WinSendMsg(hwndDlg_, WM_QUERYITEMTIP, MPFROMSHORT(IDL_DRIVES), &it));
    Lines({kPlain});
    it.hwnd = hwndResults_;
    it.iItem = 0;
    EXPECT_FALSE(WinSendMsg(hwndDlg_, WM_QUERYITEMTIP, MPFROMSHORT(IDL_RESULTS), &it));
}

TEST_F(LineActions, TheClipboardBelongsToOneThreadAtATime) {
    // Opened before the thread starts, so the thread cannot get in first. If it comes late and
    // finds the clipboard closed again it reads the same text, so the outcome does not depend on
    // timing.
    ASSERT_TRUE(WinOpenClipbrd(hab_));
    std::string seen;
    std::thread t([&] {
        HAB hab = WinInitialize(0);
        WinOpenClipbrd(hab); // waits for the dialog thread's close
        plat::QueryClipboardText(seen);
        WinCloseClipbrd(hab);
        WinTerminate(hab);
    });
    WinEmptyClipbrd(hab_);
    WinSetClipbrdData(hab_, (PVOID) "mine", CF_TEXT, CFI_POINTER);
    // Set, but not closed yet: the old text is still the clipboard's.
    std::this_thread::yield();
    EXPECT_TRUE(WinCloseClipbrd(hab_));
    // The thread writes seen, so it may be read only after the join.
    t.join();
    EXPECT_EQ(seen, "mine");
    EXPECT_FALSE(WinSetClipbrdData(hab_, (PVOID) "late", CF_TEXT, CFI_POINTER)); // not open
    EXPECT_EQ(Clipboard(), "mine");
}

// The list stores 0x82 for the é, and the dialog decodes it while drawing. The text is caught
// where it is drawn, so a line painted from its raw bytes would fail.
TEST_F(LineActions, AMemberLineIsDrawnDecoded) {
    Lines({kDosMember});
    std::vector<std::string> drawn;
    plat::SetDrawTextObserver([&](const plat::DrawTextCall &c) { drawn.push_back(c.text); });
    OWNERITEM oi{};
    oi.hwnd = hwndResults_;
    oi.hps = WinGetPS(hwndResults_);
    oi.rclItem = RECTL{0, 0, 600, 18};
    oi.idItem = 0;
    WinSendMsg(hwndDlg_, WM_DRAWITEM, MPFROMSHORT(IDL_RESULTS), &oi);
    WinReleasePS(oi.hps);
    plat::SetDrawTextObserver(nullptr);
    EXPECT_EQ(drawn, std::vector<std::string>{"C:\\DL\\PACK.ZIP--> (/CAF\xC3\xA9.TXT)"});
}

// Member lines from real listings: painted, copied and described as their
// archives meant their names, their stored bytes kept in the list.
TEST_F(LineActions, MemberNamesArePaintedCopiedAndDescribedAsTheirArchivesMeantThem) {
    Load(900);
    // A Japanese name, and a Western one with the name its Unicode Path declares.
    fx::Bytes upath("\x01", 1);
    // The Unicode Path field is a version byte, the CRC-32 of the name in the header, and the
    // UTF-8 name. The CRC ties it to that name, so it is taken over the 8 stored bytes; with
    // another value the field would not count as belonging to this entry.
    fx::Put32(upath, Crc32((const BYTE *)"CAF\x90.TXT", 8));
    upath += "Caf\xC3\xA9.txt";
    fx::Bytes extra;
    fx::Put16(extra, 0x7075);
    // The size covers the data after the id and the size itself: 1 + 4 + 9 = 14 bytes.
    fx::Put16(extra, upath.size());
    tree_.File("C/DL/JP.ZIP", fx::ZipArchive({{"\x8A\xBF.TXT", "x"}, {"CAF\x90.TXT", "x", extra + upath}}));
    // The bytes are Russian capitals in CP866. They are not valid UTF-8 and the archive declares
    // no other name, so the encoding has to be worked out from the names.
    tree_.File("C/DL/RU.ZIP", fixture::ZipBytes({"\x8F\x90\x88\x82\x85\x92.TXT"}));
    fContinueSearch = 1;
    ListZipArchive("*.*", "C:\\DL\\JP.ZIP", hwndResults_);
    ListZipArchive("*.*", "C:\\DL\\RU.ZIP", hwndResults_);
    fContinueSearch = 0;
    const std::vector<std::string> shown = {
        "C:\\DL\\JP.ZIP--> (/\xE6\xBC\xA2.TXT)", "C:\\DL\\JP.ZIP--> (/Caf\xC3\xA9.txt)",
        "C:\\DL\\RU.ZIP--> (/\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2.TXT)"};
    // A tip is given only where the code page was inferred. The second name is declared by its
    // archive, so there is nothing to explain.
    const char *apszHint[] = {"names read as CP932", nullptr, "names read as CP866"};
    ASSERT_EQ(LONGFROMMR(WinSendMsg(hwndResults_, LM_QUERYITEMCOUNT, MPVOID, MPVOID)), 3);
    std::vector<std::string> drawn;
    plat::SetDrawTextObserver([&](const plat::DrawTextCall &c) { drawn.push_back(c.text); });
    for (LONG i = 0; i < 3; i++) {
        OWNERITEM oi{};
        oi.hwnd = hwndResults_;
        oi.hps = WinGetPS(hwndResults_);
        oi.rclItem = RECTL{0, 0, 600, 18};
        oi.idItem = i;
        WinSendMsg(hwndDlg_, WM_DRAWITEM, MPFROMSHORT(IDL_RESULTS), &oi);
        WinReleasePS(oi.hps);
        ITEMTIP tip{};
        tip.hwnd = hwndResults_;
        tip.iItem = i;
        // The message result has the width of a pointer; going through uintptr_t allows the cast
        // down to BOOL.
        BOOL fTip = (BOOL)(uintptr_t)WinSendMsg(hwndDlg_, WM_QUERYITEMTIP, MPFROMSHORT(IDL_RESULTS), &tip);
        EXPECT_EQ(fTip, apszHint[i] != nullptr) << i;
        if (apszHint[i]) {
            EXPECT_STREQ(tip.szTip, apszHint[i]);
        }
        // Adds the line to the selection, so that after the loop Ctrl+C takes all three.
        Select(i);
    }
    plat::SetDrawTextObserver(nullptr);
    EXPECT_EQ(drawn, shown);
    // The line's own text is the stored bytes.
    char sz[CCHMAXITEM] = "";
    // Row 1 is the telling one: it is shown under the declared name Café.txt, but the list must
    // still hold CAF, 0x90 and .TXT as stored.
    WinSendMsg(hwndResults_, LM_QUERYITEMTEXT, MPFROMITEMCCH(1, sizeof sz), sz);
    EXPECT_STREQ(sz, "C:\\DL\\JP.ZIP--> (/CAF\x90.TXT)");
    WinSetFocus(HWND_DESKTOP, hwndResults_);
    ASSERT_TRUE(plat::KeyChar(hwndResults_, KC_CHAR | KC_CTRL, 'c'));
    EXPECT_EQ(Clipboard(), shown[0] + "\n" + shown[1] + "\n" + shown[2]);
}

} // namespace
