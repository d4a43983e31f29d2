// StartSearch and the workers, driven through the controls of a headless
// stand-in of the main dialog, over trees mapped as drives.
#include "archive_fixture.h"
#include "fixture.h"

#include "kernel_internal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

using fixture::AgeTree;
using fixture::DrivePath;
using fixture::WorkerLines;

// A search's form as the user fills it in: the plain text files of C:
// unless told otherwise.
struct Form {
    std::string pattern = "*.TXT";
    std::string drives = "C";
    bool fArchives = false;
    bool fOnly = false;
    std::vector<std::string> kinds;
};

// The stand-in of the main dialog with its form filled in.
class FilledWindow : public fixture::SearchWindow {
  public:
    explicit FilledWindow(const Form &form) {
        SetPattern(form.pattern);
        SelectDrives(form.drives);
        SetCheck(IDC_ARCHIVES, form.fArchives);
        SetCheck(IDR_ONLY, form.fOnly);
        SelectKinds(form.kinds);
    }
};

// Each test makes its drive map first, then the window, whose drives list
// shows the map in force.
class SearchTest : public ::testing::Test {
  protected:
    // The tests keep their window, map and tree as locals, which are gone by the time this runs,
    // so a worker thread or directory scan still counted here was left behind by the test that
    // just ended.
    void TearDown() override {
        EXPECT_EQ(plat::LiveThreadCount(), 0);
        EXPECT_EQ(plat::OpenScanCount(), 0);
    }
};

TEST_F(SearchTest, WorkersBuildTheirSearchSpecsFromThePattern) {
    struct Case {
        const char *pszName;
        std::string pattern;
        bool fArchives;
        bool fOnly;
        std::vector<std::string> kinds;
        std::vector<std::pair<std::string, std::string>> files; // path, bytes
        std::string requestPattern;                             // as the request holds it
        std::set<std::string> lines;
        bool fExactMemberCase = false;
    };
    const std::string zip = fixture::ZipBytes({"NOTES.TXT", "notes.txt", "SRC/MAIN.TXT"});
    const Case cases[] = {
        {"backslash starts in DOC",
         "DOC\\*.TXT",
         false,
         false,
         {},
         {{"A.TXT", ""}, {"DOC/B.TXT", ""}, {"DOC/SUB/C.TXT", ""}, {"OTHER/DOC/D.TXT", ""}},
         "DOC\\*.TXT",
         {"C:\\DOC\\B.TXT", "C:\\DOC\\SUB\\C.TXT"}},
        {"15 characters kept whole",
         "ABCDEFGHIJK.TXT",
         false,
         false,
         {},
         {{"ABCDEFGHIJK", ""}, {"ABCDEFGHIJK.TXT", ""}, {"SUB/ABCDEFGHIJK", ""}},
         "ABCDEFGHIJK.TXT",
         {"C:\\ABCDEFGHIJK.TXT"}},
        {"a whole 8.3 name of 12 characters",
         "AUTOEXEC.BAT",
         false,
         false,
         {},
         {{"AUTOEXEC.BAT", ""}, {"AUTOEXEC.BA", ""}, {"SUB/AUTOEXEC.BAT", ""}},
         "AUTOEXEC.BAT",
         {"C:\\AUTOEXEC.BAT", "C:\\SUB\\AUTOEXEC.BAT"}},
        {"a member pattern of 12 characters",
         "autoexec.bat",
         true,
         true,
         {"ZIP"},
         {{"PACK.ZIP", fixture::ZipBytes({"DOS/AUTOEXEC.BAT", "AUTOEXEC.BA", "AUTOEXEC.BATX"})}},
         "autoexec.bat",
         {"C:\\PACK.ZIP--> (DOS//AUTOEXEC.BAT)"}},
        {"32 characters, the field's whole text",
         "LONGDIRECTORYNAME\\*NAME12345.TXT",
         false,
         false,
         {},
         {{"ANAME12345.TXT", ""},
          {"LONGDIRECTORYNAME/ANAME12345.TXT", ""},
          {"LONGDIRECTORYNAME/SUB/NAME12345.TXT", ""},
          {"LONGDIRECTORYNAME/NAME12345.TX", ""}},
         "LONGDIRECTORYNAME\\*NAME12345.TXT",
         {"C:\\LONGDIRECTORYNAME\\ANAME12345.TXT", "C:\\LONGDIRECTORYNAME\\SUB\\NAME12345.TXT"}},
        {"33 characters: the field holds 32",
         "LONGDIRECTORYNAME\\*NAME12345.TXTX",
         false,
         false,
         {},
         {{"LONGDIRECTORYNAME/ANAME12345.TXT", ""}, {"LONGDIRECTORYNAME/ANAME12345.TXTX", ""}},
         "LONGDIRECTORYNAME\\*NAME12345.TXT",
         {"C:\\LONGDIRECTORYNAME\\ANAME12345.TXT"}},
        {"member pattern in capitals, archives only",
         "*.txt",
         true,
         true,
         {"ZIP"},
         {{"PACK.ZIP", zip}, {"PLAIN.TXT", ""}},
         "*.txt",
         {"C:\\PACK.ZIP--> (/NOTES.TXT)", "C:\\PACK.ZIP--> (SRC//MAIN.TXT)"},
         true},
        {"plain and archive workers, exact member case",
         "*.TXT",
         true,
         false,
         {"ZIP"},
         {{"PACK.ZIP", zip}, {"PLAIN.TXT", ""}},
         "*.TXT",
         {"C:\\PLAIN.TXT", "C:\\PACK.ZIP--> (/NOTES.TXT)", "C:\\PACK.ZIP--> (SRC//MAIN.TXT)"},
         true},
        {"plain and archive workers, members in either case",
         "*.txt",
         true,
         false,
         {"ZIP"},
         {{"PACK.ZIP", zip}, {"PLAIN.TXT", ""}},
         "*.txt",
         {"C:\\PLAIN.TXT", "C:\\PACK.ZIP--> (/NOTES.TXT)", "C:\\PACK.ZIP--> (/notes.txt)",
          "C:\\PACK.ZIP--> (SRC//MAIN.TXT)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszName);
        fixture::TempTree tree;
        for (auto &[path, bytes] : c.files)
            tree.File(path, bytes);
        fixture::DriveMap map({{'C', tree.Root()}});
        ASSERT_TRUE(map.Ok());
        FilledWindow window(
            {.pattern = c.pattern, .fArchives = c.fArchives, .fOnly = c.fOnly, .kinds = c.kinds});
        ASSERT_TRUE(window.Ok());
        fMemberCaseExact = c.fExactMemberCase;
        window.Search();
        fMemberCaseExact = FALSE;
        EXPECT_STREQ(srSearch.szPattern, c.requestPattern.c_str());
        std::vector<std::string> lines = window.Lines();
        EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), c.lines);
        EXPECT_EQ(lines.size(), c.lines.size());
    }
}

TEST_F(SearchTest, AllTwentySixDrivesAreSearchedInOrder) {
    fixture::TempTree tree;
    std::vector<plat::DriveMapping> drives;
    std::vector<std::string> expected;
    for (char letter = 'A'; letter <= 'Z'; letter++) {
        std::string dir(1, letter);
        tree.File(dir + "/" + dir + ".TXT");
        tree.File(dir + "/SUB/" + dir + ".TXT");
        drives.push_back({letter, tree.Path(dir)});
        expected.push_back(DrivePath(letter, dir + ".TXT"));
        expected.push_back(DrivePath(letter, "SUB/" + dir + ".TXT"));
    }
    fixture::DriveMap map(drives);
    ASSERT_TRUE(map.Ok());
    FilledWindow window({.pattern = "?.TXT", .drives = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"});
    ASSERT_TRUE(window.Ok());
    EXPECT_EQ(window.Search(), 1);
    EXPECT_EQ(std::string(srSearch.achDrives, sizeof(srSearch.achDrives)), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_STREQ(srSearch.szPattern, "?.TXT");
    EXPECT_EQ(window.Lines(), expected);
}

TEST_F(SearchTest, StopBeforeTheNextDriveEndsTheWorker) {
    fixture::TempTree tree;
    tree.File("C/A.TXT");
    tree.File("C/B.TXT");
    tree.File("E/E.TXT");
    tree.File("E/SUB/F.TXT");
    fixture::DriveMap map({{'C', tree.Path("C")}, {'E', tree.Path("E")}});
    ASSERT_TRUE(map.Ok());
    // The directories a search stopped at its first line reads: with E:
    // selected as well, no more than with C: alone.
    long acReads[2];
    for (int i = 0; i < 2; i++) {
        FilledWindow window({.drives = i == 0 ? "C" : "CE"});
        ASSERT_TRUE(window.Ok());
        plat::SetListInsertObserver(window.Results(),
                                    [](HWND, const char *, size_t, ULONG) { fContinueSearch = 0; });
        long cBefore = plat::kernel::DirectoryReadCount();
        EXPECT_EQ(window.Search(), 1);
        acReads[i] = plat::kernel::DirectoryReadCount() - cBefore;
        EXPECT_EQ(fixture::gcSearchDone, 1);
        std::vector<std::string> lines = window.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].compare(0, 3, "C:\\"), 0);
    }
    EXPECT_EQ(acReads[1], acReads[0]);
}

TEST_F(SearchTest, RefusedLinesStopBothWorkersAfterTheirBoxes) {
    fixture::TempTree tree;
    for (int i = 0; i < 30; i++) {
        tree.File("T" + std::to_string(i) + ".TXT");
        tree.File("Z" + std::to_string(i) + ".ZIP"); // empty: an error line each
    }
    fixture::DriveMap map({{'C', tree.Root()}});
    ASSERT_TRUE(map.Ok());
    FilledWindow window({.fArchives = true, .kinds = {"ZIP"}});
    ASSERT_TRUE(window.Ok());
    const long cLimit = 5;
    plat::SetListBoxLimit(window.Results(), cLimit);

    // Each box stays open until both workers have one open: the flag is
    // cleared only when a box closes, so the second worker's refusal shows
    // a box of its own.
    std::mutex m;
    std::condition_variable cv;
    std::vector<plat::MessageBoxCall> calls;
    plat::SetMessageBoxHandler([&](const plat::MessageBoxCall &call) {
        std::unique_lock<std::mutex> lk(m);
        calls.push_back(call);
        cv.notify_all();
        cv.wait_for(lk, std::chrono::seconds(30), [&] { return calls.size() >= 2; });
        return (USHORT)MBID_OK;
    });

    EXPECT_EQ(window.Search(), 2);
    EXPECT_EQ(fixture::gcSearchDone, 2);
    EXPECT_EQ(fContinueSearch.load(), 0);
    EXPECT_EQ((long)window.Lines().size(), cLimit);
    std::lock_guard<std::mutex> lk(m);
    ASSERT_EQ(calls.size(), 2u);
    for (const plat::MessageBoxCall &call : calls) {
        EXPECT_EQ(call.text, "Too many files!  Narrow the search criteria!");
        EXPECT_EQ(call.caption, "Plovik");
        EXPECT_EQ(call.hwndParent, HWND_DESKTOP);
        EXPECT_EQ(call.hwndOwner, window.Dlg());
        EXPECT_EQ(call.idWindow, 0);
        EXPECT_EQ(call.flStyle, MB_OK | MB_ICONHAND);
    }
}

TEST_F(SearchTest, ListFailureShowsItsOwnBox) {
    fixture::TempTree tree;
    tree.File("A.TXT");
    tree.File("B.TXT");
    fixture::DriveMap map({{'C', tree.Root()}});
    ASSERT_TRUE(map.Ok());
    FilledWindow window({});
    ASSERT_TRUE(window.Ok());
    plat::SetListBoxFailAll(window.Results(), true);
    std::vector<std::string> texts;
    plat::SetMessageBoxHandler([&](const plat::MessageBoxCall &call) {
        texts.push_back(call.text);
        return (USHORT)MBID_OK;
    });
    EXPECT_EQ(window.Search(), 1);
    EXPECT_EQ(texts, std::vector<std::string>{"Unable to Add Item to List Box!"});
    EXPECT_TRUE(window.Lines().empty());
}

TEST_F(SearchTest, FailedThreadStartSoundsTheAlarmAndTheNextWorkerStarts) {
    fixture::TempTree tree;
    tree.File("A.TXT");
    tree.File("BAD.ZIP");
    fixture::DriveMap map({{'C', tree.Root()}});
    ASSERT_TRUE(map.Ok());
    FilledWindow window({.fArchives = true, .kinds = {"ZIP"}});
    ASSERT_TRUE(window.Ok());
    std::vector<USHORT> alarms;
    plat::SetAlarmHandler([&](USHORT rgfType) { alarms.push_back(rgfType); });
    plat::FailNextThreadStarts(1);

    StartSearch(window.Dlg());
    EXPECT_EQ(cWorkers, 1);
    EXPECT_EQ(alarms, std::vector<USHORT>{WA_ERROR});
    ASSERT_TRUE(window.WaitForWorkers());
    EXPECT_EQ(fixture::gcSearchDone, 1);
    // Only the ZIP worker ran: its error line, and no plain file.
    EXPECT_EQ(window.Lines(), std::vector<std::string>{
                                  "ZipFile Error -  No \"End-of-Central-Directory\" record!C:\\BAD.ZIP"});
}

TEST_F(SearchTest, EveryCountedWorkerReportsOnce) {
    fixture::TempTree tree;
    tree.File("A.TXT");
    fixture::DriveMap map({{'C', tree.Root()}});
    ASSERT_TRUE(map.Ok());
    struct Case {
        const char *pszDrives;
        bool fArchives;
        bool fOnly;
        std::vector<std::string> kinds;
        int cWorkers;
        size_t cLines;
    };
    const Case cases[] = {
        {"C", false, false, {}, 1, 1},
        {"C", true, false, {"ZIP", "PAK"}, 3, 1},
        {"C", true, false, {"ZIP", "LZH", "ARC", "PAK"}, 5, 1},
        {"C", true, false, {"ZIP", "LZH", "ARC", "PAK", "7Z", "RAR", "CAB", "ISO", "TAR"}, 10, 1},
        {"C", true, true, {"TAR", "7Z"}, 2, 0},
        {"C", true, true, {"LZH"}, 1, 0},
        {"C", false, true, {"ZIP"}, 0, 0},
        {"C", true, true, {}, 0, 0},
        {"", false, false, {}, 1, 0}, // no drive selected
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "drives '" << c.pszDrives << "' archives " << c.fArchives
                                        << " only " << c.fOnly << " kinds " << c.kinds.size());
        FilledWindow window(
            {.drives = c.pszDrives, .fArchives = c.fArchives, .fOnly = c.fOnly, .kinds = c.kinds});
        ASSERT_TRUE(window.Ok());
        EXPECT_EQ(window.Search(), c.cWorkers);
        EXPECT_EQ(fixture::gcSearchDone, c.cWorkers);
        EXPECT_EQ(cWorkers, 0);
        EXPECT_EQ(window.Lines().size(), c.cLines);
    }
}

TEST_F(SearchTest, WorkerStackHoldsTheDeepestWalkWithAListerOnTop) {
    // 125 levels is as deep as a search spec of 259 characters goes; at level 119
    // a member line still fits 259 characters.
    fixture::TempTree tree;
    std::string rel119, rel125;
    for (int i = 0; i < 125; i++) {
        if (i == 119)
            rel119 = rel125;
        rel125 += "D/";
    }
    tree.File(rel125 + "F.TXT");
    tree.File(rel119 + "B.ZIP", fixture::ZipBytes({"A.TXT"}));
    fixture::DriveMap map({{'C', tree.Root()}});
    ASSERT_TRUE(map.Ok());
    FilledWindow window({.fArchives = true, .kinds = {"ZIP"}});
    ASSERT_TRUE(window.Ok());
    EXPECT_EQ(window.Search(), 2);
    std::vector<std::string> lines = window.Lines();
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
              (std::set<std::string>{DrivePath('C', rel125 + "F.TXT"),
                                     DrivePath('C', rel119) + "B.ZIP--> (/A.TXT)"}));
}

} // namespace

namespace {

// A tree of wide and deep folders, each with a file and an archive, aged
// so that a listing read for one walk may answer another.
void MakeWideAndDeepTree(fixture::TempTree &tree, int cWide, int cDeep) {
    const std::string zip = fixture::ZipBytes({"M.TXT"});
    for (int i = 0; i < cWide; i++) {
        std::string d = "W/E" + std::to_string(i) + "/";
        tree.File(d + "F.TXT");
        tree.File(d + "A.ZIP", zip);
    }
    std::string deep = "D/";
    for (int i = 0; i < cDeep; i++) {
        deep += "L" + std::to_string(i) + "/";
        tree.File(deep + "G" + std::to_string(i % 7) + ".TXT");
        tree.File(deep + "S/H.TXT");
        if (i % 5 == 0)
            tree.File(deep + "B.ZIP", zip);
    }
    AgeTree(tree.Root());
}

// Readers forced on change no line and no worker's order, for one worker
// and for five sharing the walk, and they do read ahead.
TEST_F(SearchTest, ReadersChangeNoLineNorAnyWorkersOrder) {
    fixture::TempTree tree;
    MakeWideAndDeepTree(tree, 400, 60);
    fixture::DriveMap map({{'C', tree.Root()}});
    ASSERT_TRUE(map.Ok());
    auto search = [&](int cReaders, bool fArchives, long *pcOpens) {
        plat::kernel::SetReaders(cReaders);
        FilledWindow window({.fArchives = fArchives, .kinds = {"ZIP", "LZH", "ARC", "PAK"}});
        EXPECT_TRUE(window.Ok());
        long cOpens = plat::kernel::DirectoryOpenCount();
        EXPECT_EQ(window.Search(), fArchives ? 5 : 1);
        *pcOpens = plat::kernel::DirectoryOpenCount() - cOpens;
        plat::kernel::SetReaders(-1);
        return window.Lines();
    };
    long cOpensAlone, cOpens;
    std::vector<std::string> plain = search(0, false, &cOpensAlone);
    ASSERT_EQ(plain.size(), 400u + 2 * 60u);
    EXPECT_EQ(search(5, false, &cOpens), plain);
    EXPECT_GT(cOpens, cOpensAlone) << "the readers read nothing";
    std::vector<std::string> all = search(0, true, &cOpens);
    std::vector<std::string> allRead = search(5, true, &cOpens);
    EXPECT_EQ(WorkerLines(all, ""), plain);
    EXPECT_EQ(WorkerLines(allRead, ""), plain);
    EXPECT_EQ(WorkerLines(all, "ZIP").size(), 400u + 12u);
    EXPECT_EQ(WorkerLines(allRead, "ZIP"), WorkerLines(all, "ZIP"));
    EXPECT_EQ(allRead.size(), all.size());
}

// The threads of the process now, readers and traversals included.
size_t ProcessThreadCount() {
    auto it = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<size_t>(std::distance(it, std::filesystem::directory_iterator()));
}

// A stop while readers read ahead ends the search with its first lines,
// every thread of it joined, for one worker and for five.
TEST_F(SearchTest, StopWithReadersEndsTheSearchAndEveryThread) {
    fixture::TempTree tree;
    MakeWideAndDeepTree(tree, 2000, 100);
    fixture::DriveMap map({{'C', tree.Root()}});
    ASSERT_TRUE(map.Ok());
    std::thread([] {}).join(); // a sanitizer starts a thread of its own with the first one
    size_t cThreads = ProcessThreadCount();
    for (bool fArchives : {false, true}) {
        SCOPED_TRACE(fArchives);
        plat::kernel::SetReaders(8);
        FilledWindow window({.fArchives = fArchives, .kinds = {"ZIP", "LZH", "ARC", "PAK"}});
        ASSERT_TRUE(window.Ok());
        std::atomic<int> cLines{0};
        // Stopped as its 50th line is found: each line reaches the list as
        // it is found, not in a batch after the walk went on.
        cResultBatchMost = 1;
        plat::SetListInsertObserver(window.Results(), [&](HWND, const char *, size_t, ULONG) {
            if (++cLines == 50)
                fContinueSearch = 0;
        });
        long cReads = plat::kernel::DirectoryReadCount();
        window.Search();
        cResultBatchMost = CBATCHLINES;
        plat::kernel::SetReaders(-1);
        EXPECT_LT(plat::kernel::DirectoryReadCount() - cReads, 1000);
        EXPECT_LT(window.Lines().size(), 1000u);
        // No thread is left behind; one that was ending when the count was
        // taken (the look at a drive folder's root, say) may be gone since.
        EXPECT_LE(ProcessThreadCount(), cThreads);
    }
}

// The workers of one search ("Also" with all four kinds: five walks of the
// same drive) read each directory about once between them, with and
// without readers ahead of them, and every worker lists what it lists
// alone.
TEST_F(SearchTest, WorkersOfASearchShareTheirDirectoryReads) {
    fixture::TempTree tree;
    const std::string zip = fixture::ZipBytes({"M.TXT"});
    // Large enough for the workers' walks to overlap.
    for (int i = 0; i < 600; i++) {
        std::string d = "D" + std::to_string(i % 6) + "/E" + std::to_string(i) + "/";
        tree.File(d + "F.TXT");
        tree.File(d + "A.ZIP", zip);
    }
    AgeTree(tree.Root());
    fixture::DriveMap map({{'C', tree.Root()}});
    ASSERT_TRUE(map.Ok());
    auto search = [&](bool fArchives, std::vector<std::string> &lines) {
        FilledWindow window({.fArchives = fArchives, .kinds = {"ZIP", "LZH", "ARC", "PAK"}});
        EXPECT_TRUE(window.Ok());
        long cOpens = plat::kernel::DirectoryOpenCount();
        window.Search();
        lines = window.Lines();
        std::sort(lines.begin(), lines.end());
        return plat::kernel::DirectoryOpenCount() - cOpens;
    };
    for (int cReaders : {0, 4}) {
        SCOPED_TRACE(cReaders);
        plat::kernel::SetReaders(cReaders);
        std::vector<std::string> plain, all;
        long cPlain = search(false, plain);
        long cAll = search(true, all);
        EXPECT_EQ(plain.size(), 600u);
        EXPECT_EQ(all.size(), 1200u);
        EXPECT_TRUE(std::includes(all.begin(), all.end(), plain.begin(), plain.end()));
        EXPECT_GE(cPlain, 607);
        // Each walk reading for itself opens every directory five times;
        // shared, the walks that start later re-read only what they missed
        // while starting.
        EXPECT_LT(cAll, cPlain * 4) << cPlain << " for the plain search";
    }
    plat::kernel::SetReaders(-1);
}

} // namespace

namespace {

// The lines of one search of drive C:, in the list's order.
std::vector<std::string> SearchLines(const std::string &pattern, bool fArchives, bool fOnly,
                                     const std::vector<std::string> &kinds) {
    fixture::SearchWindow window;
    EXPECT_TRUE(window.Ok());
    window.SetPattern(pattern);
    window.SelectDrives("C");
    window.SetCheck(IDC_ARCHIVES, fArchives);
    window.SetCheck(fOnly ? IDR_ONLY : IDR_ALSO, true);
    window.SelectKinds(kinds);
    window.Search();
    return window.Lines();
}

// Five workers sharing one traversal give each worker's lines in the order
// a worker walking alone gives them, on a wide folder, a deep one and a
// folder of 100,000 entries.
TEST_F(SearchTest, SharedWalksListWhatEachWorkerListsAloneInItsOrder) {
    fixture::TempTree tree;
    const std::string zip = fixture::ZipBytes({"M.TXT", "N.DAT"});
    for (int i = 0; i < 1500; i++) {
        std::string d = "WIDE/W" + std::to_string(i) + "/";
        tree.File(d + (i % 3 ? "F.TXT" : "G.DAT"));
        if (i % 5 == 0)
            tree.File(d + "A.ZIP", zip);
    }
    std::string deep = "DEEP/";
    for (int i = 0; i < 60; i++) {
        deep += "L" + std::to_string(i % 10) + "/";
        tree.File(deep + "F" + std::to_string(i) + ".TXT");
        tree.File(deep + "S/A.ZIP", zip);
    }
    tree.Dir("BIG");
    for (int i = 0; i < 100000; i++)
        close(open(tree.Path("BIG/E" + std::to_string(i) + (i % 7 ? ".DAT" : ".TXT")).c_str(),
                   O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    tree.File("BIG/SUB/Z.ZIP", zip);
    AgeTree(tree.Root());
    fixture::DriveMap map({{'C', tree.Root()}});
    ASSERT_TRUE(map.Ok());

    std::vector<std::string> plainAlone = SearchLines("*.TXT", false, false, {});
    std::vector<std::string> zipAlone = SearchLines("*.TXT", true, true, {"ZIP"});
    ASSERT_EQ(plainAlone.size(), 1000u + 60u + 14286u);
    ASSERT_EQ(zipAlone.size(), 300u + 60u + 1u);
    long cOpens = plat::kernel::DirectoryOpenCount();
    std::vector<std::string> all = SearchLines("*.TXT", true, false, {"ZIP", "LZH", "ARC", "PAK"});
    long cShared = plat::kernel::DirectoryOpenCount() - cOpens;
    EXPECT_EQ(all.size(), plainAlone.size() + zipAlone.size());
    EXPECT_EQ(WorkerLines(all, ""), plainAlone);
    EXPECT_EQ(WorkerLines(all, "ZIP"), zipAlone);
    // Five walks, most directories read once between them.
    EXPECT_LT(cShared, 3 * (1500 + 60 * 2 + 5));
}

// A worker's file and member lines reach the list in batches, and in
// the order and number they reach it one at a time, alone and shared.
TEST_F(SearchTest, BatchedLinesAreTheLinesSentOneAtATime) {
    fixture::TempTree tree;
    MakeWideAndDeepTree(tree, 300, 40);
    fixture::DriveMap map({{'C', tree.Root()}});
    ASSERT_TRUE(map.Ok());
    const std::vector<std::string> kinds = {"ZIP", "LZH", "ARC", "PAK"};
    for (bool fArchives : {false, true}) {
        SCOPED_TRACE(fArchives);
        std::vector<std::string> batched = SearchLines("*.*", fArchives, false, kinds);
        cResultBatchMost = 1;
        std::vector<std::string> alone = SearchLines("*.*", fArchives, false, kinds);
        cResultBatchMost = CBATCHLINES;
        ASSERT_GT(alone.size(), 300u);
        EXPECT_EQ(batched.size(), alone.size());
        for (const char *pszKind : {"", "ZIP"})
            EXPECT_EQ(WorkerLines(batched, pszKind), WorkerLines(alone, pszKind)) << pszKind;
    }
}

// A stop, whenever it comes, ends every worker of a search promptly inside
// a folder of 100,000 subfolders, whose walk costs what its entries do.
TEST_F(SearchTest, StopInsideAFolderOfAHundredThousandSubfoldersEndsPromptly) {
    fixture::TempTree tree;
    tree.Dir("TOP");
    for (int i = 0; i < 100000; i++)
        ASSERT_EQ(mkdir(tree.Path("TOP/D" + std::to_string(i)).c_str(), 0755), 0);
    tree.File("TOP/D99999/LAST.TXT");
    AgeTree(tree.Root());
    fixture::DriveMap map({{'C', tree.Root()}});
    ASSERT_TRUE(map.Ok());
    for (bool fArchives : {false, true}) {
        for (int msAfter : {100}) {
            SCOPED_TRACE(std::to_string(fArchives) + " " + std::to_string(msAfter));
            fixture::SearchWindow window;
            ASSERT_TRUE(window.Ok());
            window.SetPattern("*.TXT");
            window.SelectDrives("C");
            window.SetCheck(IDC_ARCHIVES, fArchives);
            window.SelectKinds({"ZIP", "LZH", "ARC", "PAK"});
            StartSearch(window.Dlg());
            plat::PumpUntil([] { return cWorkers <= 0; }, msAfter);
            auto t0 = std::chrono::steady_clock::now();
            fContinueSearch = 0;
            ASSERT_TRUE(window.WaitForWorkers());
            plat::JoinAllThreads();
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        }
    }
    // Unstopped, every subfolder is walked.
    EXPECT_EQ(SearchLines("*.TXT", true, false, {"ZIP", "LZH", "ARC", "PAK"}),
              std::vector<std::string>{"C:\\TOP\\D99999\\LAST.TXT"});
}

} // namespace
