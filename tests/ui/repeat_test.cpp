// A search repeated in the dialog's own process, which keeps what each
// search read for the next: after every change of a table made between two
// searches, the repeat search shows what a fresh walk of the changed tree
// shows (every worker's lines in its order, the status text, the notice);
// with the kept listings trusted unchecked it would not. Also a stop during
// a repeat search, and searches back to back while another thread changes
// the tree.
#include "archive_fixture.h"
#include "dialog_fixture.h"
#include "fixture.h"
#include "mount_fixture.h"

#include "kernel_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;

using fixture::WorkerLines;

// What the dialog showed for one search: its lines, its status text once
// idle again, and the texts of the boxes it opened.
struct Outcome {
    std::vector<std::string> lines;
    std::string status;
    std::vector<std::string> boxes;
};

// Holds when two searches showed the same: each worker's lines in its
// order, the same lines in all, the status text and the boxes; else says
// where they part.
::testing::AssertionResult SameOutcome(const Outcome &repeat, const Outcome &fresh) {
    std::set<std::string> workers;
    for (const Outcome *po : {&repeat, &fresh})
        for (const std::string &line : po->lines)
            workers.insert(fixture::WorkerOfLine(line));
    std::string faults;
    for (const std::string &worker : workers) {
        std::vector<std::string> a = WorkerLines(repeat.lines, worker), b = WorkerLines(fresh.lines, worker);
        if (a != b)
            faults += "\nworker '" + worker + "': " + ::testing::PrintToString(a) +
                      "\n  a fresh walk: " + ::testing::PrintToString(b);
    }
    std::multiset<std::string> all(repeat.lines.begin(), repeat.lines.end());
    if (faults.empty() && all != std::multiset<std::string>(fresh.lines.begin(), fresh.lines.end()))
        faults += "\nnot the same lines";
    if (repeat.status != fresh.status)
        faults += "\nstatus '" + repeat.status + "', a fresh walk '" + fresh.status + "'";
    if (repeat.boxes != fresh.boxes)
        faults += "\nboxes " + ::testing::PrintToString(repeat.boxes) + ", a fresh walk " +
                  ::testing::PrintToString(fresh.boxes);
    if (faults.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << faults;
}

// Whether each worker's lines in part come first, in the same order, in
// whole.
bool EachWorkersPrefix(const std::vector<std::string> &part, const std::vector<std::string> &whole) {
    std::set<std::string> workers;
    for (const std::string &line : part)
        workers.insert(fixture::WorkerOfLine(line));
    for (const std::string &worker : workers) {
        std::vector<std::string> a = WorkerLines(part, worker), b = WorkerLines(whole, worker);
        if (a.size() > b.size() || !std::equal(a.begin(), a.end(), b.begin()))
            return false;
    }
    return true;
}

// Sets a file's access and modification times, as touch -d does.
void SetTimes(const std::string &path, const struct timespec &atime, const struct timespec &mtime) {
    const struct timespec ats[2] = {atime, mtime};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ats, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Sleeps until every change made so far is more than 3 s old: a kept
// listing is trusted only when its folder had not changed for 3 s before
// it was read (a change within the same clock tick would not show in the
// folder's times). The change time of what was aged is that of the aging,
// which nothing sets back, so waiting is the only way.
void WaitUntilTheChangesAreOld() {
    std::this_thread::sleep_for(std::chrono::milliseconds(3300));
}

// Sleeps, if need be, until the clock the file system stamps times with
// (the kernel's coarse clock) is early enough in a second for a search of
// a few folders and a change to fall in the same second.
void WaitForTheStartOfASecond() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    if (ts.tv_nsec >= 50'000'000L && ts.tv_nsec < 500'000'000L)
        return;
    long nsPast = ts.tv_nsec < 50'000'000L ? 0 : 1'000'000'000L - ts.tv_nsec;
    std::this_thread::sleep_for(std::chrono::nanoseconds(nsPast + 60'000'000L));
}

// The changes a case makes between its two searches.
enum class Change {
    kFileCreated,
    kFileDeleted,
    kFileRenamed,
    kFileMoved,
    kFolderCreated,
    kFolderDeleted,
    kFolderRenamed,
    kFolderMadeAgain,
    kFolderToLink,
    kFolderToFile,
    kFileTimesBack,
    kFolderTimesBack,
    kArchiveRewritten,
    kMatchesDeleted,
    kDriveRemoved,
    kMountOnRoot,
    kMountBelow,
};

// How a case is run.
enum : unsigned {
    kNeedsMounts = 1, // root and a mount namespace of the test's own
    kSameTick = 2,    // the folder's times compared to the second; the change made in the second of its read
};

struct ChangeCase {
    const char *pszName;
    Change change;
    unsigned fl;
    // Why the repeat search shows the same as a fresh walk even when what
    // was kept is trusted unchecked; null when it must not.
    const char *pszSameUnchecked;
};

const ChangeCase kCases[] = {
    {"a file created", Change::kFileCreated, 0, nullptr},
    {"a file deleted", Change::kFileDeleted, 0, nullptr},
    {"a file renamed within its folder", Change::kFileRenamed, 0, nullptr},
    {"a file renamed into another folder", Change::kFileMoved, 0, nullptr},
    {"a folder created", Change::kFolderCreated, 0, nullptr},
    {"a folder deleted", Change::kFolderDeleted, 0, nullptr},
    {"a folder renamed", Change::kFolderRenamed, 0, nullptr},
    {"a folder deleted and made again under its name", Change::kFolderMadeAgain, 0, nullptr},
    {"a folder replaced by a link to another", Change::kFolderToLink, 0, nullptr},
    {"a folder replaced by a file", Change::kFolderToFile, 0, nullptr},
    // No line shows a file's times: the folder's listing is the same.
    {"a file's times set back", Change::kFileTimesBack, 0, "no line shows a file's times"},
    {"a file created and its folder's times set back", Change::kFolderTimesBack, 0, nullptr},
    {"an archive rewritten in place with its size and times", Change::kArchiveRewritten, 0, nullptr},
    {"a folder changed within the clock tick of its read", Change::kFileCreated, kSameTick, nullptr},
    {"every matching file deleted", Change::kMatchesDeleted, 0, nullptr},
    // The drive's letter no longer resolves: the walk of E: ends before
    // any folder of it, kept or not, is asked for. It is the drive table,
    // not the check of each folder, that keeps this case right.
    {"a drive removed", Change::kDriveRemoved, 0, "the drive map, not a kept folder, ends the drive's walk"},
    {"a file system mounted on the drive's root", Change::kMountOnRoot, kNeedsMounts, nullptr},
    {"a file system mounted on a folder below the root", Change::kMountBelow, kNeedsMounts, nullptr},
};

// How the two searches of a case are made: one worker or five ("Also" with
// four kinds) in each, the pattern of each, and the drives of the first
// (the second searches C: and E:).
struct Variant {
    const char *pszName;
    bool fAlsoFirst, fAlsoSecond;
    const char *pszFirst, *pszSecond;
    const char *pszFirstDrives;
};

const Variant kVariants[] = {
    {"one worker", false, false, "*.TXT", "*.TXT", "CE"},
    {"five workers", true, true, "*.TXT", "*.TXT", "CE"},
    {"one worker, another pattern", false, false, "*.DAT", "*.*", "CE"},
    {"five workers, another pattern", true, true, "*.DAT", "*.*", "CE"},
    {"one worker on C:, then five on C: and E:", false, true, "*.TXT", "*.TXT", "C"},
};

// The members of the archive the archive case rewrites, before and after:
// names of the same lengths, so that the archive keeps its size.
const std::vector<std::string> kPackBefore = {"X.TXT", "Y.DAT"};
const std::vector<std::string> kPackAfter = {"Q.TXT", "Z.DAT"};

// The main dialog over trees mapped as C: and E:, in a process that has a
// mount namespace of its own where it can; every seam of the kept listings
// goes back to its default afterwards.
class RepeatSearch : public fixture::DialogTest {
  protected:
    void SetUp() override {
        // Before any walk: the mounts a case makes are seen by the walks.
        fixture::OwnMountNamespace();
        DialogTest::SetUp();
        plat::SetMessageBoxHandler([this](const plat::MessageBoxCall &call) {
            std::lock_guard<std::mutex> lk(m_);
            boxes_.push_back(call.text);
            return (USHORT)MBID_OK;
        });
        outside_.File("OUT/O.TXT", "o");
        outside_.File("OUT/O.DAT", "o");
        outside_.File("OUT/SUB/P.TXT", "p");
    }
    void TearDown() override {
        DialogTest::TearDown();
        mounts_.Clear();
        DosSetFindKeep(FALSE);
        plat::kernel::SetKeptValidation(true);
        plat::kernel::SetKeptStampGrain(1);
        EXPECT_EQ(plat::LiveThreadCount(), 0);
        EXPECT_EQ(plat::OpenScanCount(), 0);
    }

    // A new tree of drives C: and E:, its folders and archives aged.
    const fixture::TempTree &NewTree() {
        trees_.push_back(std::make_unique<fixture::TempTree>());
        const fixture::TempTree &t = *trees_.back();
        t.File("C/A.TXT", "a");
        t.File("C/BAD.ARC"); // an error line of the ARC worker
        t.File("C/DOC/B.TXT", "b");
        t.File("C/DOC/C.DAT", "c");
        t.File("C/DOC/OLD.LZH", fx::LzhLevel1({"L.TXT", "l"}) + std::string(1, '\0'));
        t.File("C/DOC/SUB/D.TXT", "d");
        t.File("C/SRC/E.TXT", "e");
        t.File("C/SRC/PACK.ZIP", fixture::ZipBytes(kPackBefore));
        t.File("C/SRC/DEEP/F.TXT", "f");
        t.File("C/OLD/G.TXT", "g");
        t.File("C/OLD/IN/H.TXT", "h");
        t.File("E/E1.TXT", "e");
        t.File("E/SUB/E2.DAT", "e");
        t.File("E/SUB/M.ZIP", fixture::ZipBytes({"K.TXT"}));
        const struct timespec tsOld = {time(nullptr) - 3600, 0};
        SetTimes(t.Path("C/SRC/PACK.ZIP"), tsOld, tsOld);
        fixture::AgeTree(t.Root());
        return t;
    }

    // Maps C: (and E: unless told otherwise) to the tree's folders.
    void MapTree(const fixture::TempTree &t, bool fWithE = true) {
        map_.reset(); // before the new map: the old one's end puts back the machine's
        std::vector<plat::DriveMapping> map = {{'C', t.Path("C")}};
        if (fWithE)
            map.push_back({'E', t.Path("E")});
        MapDrives(map);
    }

    // Fills in the form but for the pattern: "Search Archives" ticked (a
    // click on it ticks "Also") with ZIP, LZH, ARC and PAK selected, five
    // workers, or not, one; the drives with these letters selected.
    void SetForm(bool fAlso, const std::string &drives = "C") {
        if ((SHORT1FROMMR(WinSendMsg(Item(IDC_ARCHIVES), BM_QUERYCHECK, MPVOID, MPVOID)) != 0) != fAlso)
            plat::Click(Item(IDC_ARCHIVES));
        for (LONG i = 0; i < 4; i++)
            WinSendMsg(Item(IDL_ARCTYPES), LM_SELECTITEM, MPFROMLONG(i), MPFROMSHORT(TRUE));
        std::vector<std::string> items = Items(IDL_DRIVES);
        for (size_t i = 0; i < items.size(); i++)
            WinSendMsg(Item(IDL_DRIVES), LM_SELECTITEM, MPFROMLONG((LONG)i),
                       MPFROMSHORT(drives.find(items[i][2]) != std::string::npos));
    }

    // Types the pattern and presses Search; with msStop >= 0 presses Stop
    // that long after. Waits until the dialog is idle again (a search that
    // does not end fails the test) and every thread of the search is joined.
    Outcome Search(const std::string &pattern, int msStop = -1) {
        {
            std::lock_guard<std::mutex> lk(m_);
            boxes_.clear();
        }
        plat::TypeText(Item(IDE_PATTERN), pattern);
        plat::Click(Item(IDB_SEARCH));
        if (msStop >= 0) {
            plat::PumpUntil([] { return fSearching == 0; }, msStop);
            if (fSearching)
                plat::Click(Item(IDB_SEARCH));
        }
        bool fEnded = plat::PumpUntil([] { return fSearching == 0; }, 30000);
        EXPECT_TRUE(fEnded) << "the search did not end";
        if (!fEnded) {
            // Stopped and waited for, so that no worker outlives its tree.
            fContinueSearch = 0;
            fEnded = plat::PumpUntil([] { return fSearching == 0; }, 30000);
        }
        if (fEnded)
            plat::JoinAllThreads();
        std::lock_guard<std::mutex> lk(m_);
        return {Items(IDL_RESULTS), Text(IDT_STATUS), boxes_};
    }

    // The case's first search with keeping on (as the dialog turns it on),
    // its change, the repeat search, and then a fresh walk of the changed
    // tree with nothing kept: the repeat search's outcome and the fresh one.
    std::pair<Outcome, Outcome> RunCase(const ChangeCase &c, const Variant &v, const fixture::TempTree &t) {
        MapTree(t);
        LoadDialog();
        SetForm(v.fAlsoFirst, v.pszFirstDrives);
        struct statx stxRead = {};
        if (c.fl & kSameTick) {
            plat::kernel::SetKeptStampGrain(1'000'000'000L);
            WaitForTheStartOfASecond();
            EXPECT_EQ(utimensat(AT_FDCWD, t.Path("C/DOC").c_str(), nullptr, 0), 0);
            statx(AT_FDCWD, t.Path("C/DOC").c_str(), 0, STATX_MTIME | STATX_CTIME, &stxRead);
            // Old enough for a search to share and keep it, young enough
            // for the change to fall in the same second.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        Search(v.pszFirst);
        keptAfterFirst_ = plat::kernel::QueryKept();
        Apply(c.change, t);
        if (c.fl & kSameTick) {
            struct statx stx = {};
            statx(AT_FDCWD, t.Path("C/DOC").c_str(), 0, STATX_MTIME | STATX_CTIME, &stx);
            fTickMissed_ = stx.stx_mtime.tv_sec != stxRead.stx_mtime.tv_sec ||
                           stx.stx_ctime.tv_sec != stxRead.stx_ctime.tv_sec;
        }
        SetForm(v.fAlsoSecond, "CE");
        Outcome repeat = Search(v.pszSecond);
        DosSetFindKeep(FALSE);
        Outcome fresh = Search(v.pszSecond);
        EndDialog();
        mounts_.Clear();
        plat::kernel::SetKeptStampGrain(1);
        return {repeat, fresh};
    }

    // Runs the case over a tree of its own, made by NewTree before the
    // caller waited (except for a case of the same tick, which makes its
    // own when it runs, and again when the tick passed before its change).
    std::pair<Outcome, Outcome> RunCaseOver(const ChangeCase &c, const Variant &v,
                                            const fixture::TempTree *pt) {
        if (!(c.fl & kSameTick))
            return RunCase(c, v, *pt);
        std::pair<Outcome, Outcome> outcomes;
        for (int i = 0; i < 3; i++) {
            outcomes = RunCase(c, v, NewTree());
            if (!fTickMissed_)
                break;
        }
        EXPECT_FALSE(fTickMissed_) << "the change never fell in the second of the folder's read";
        return outcomes;
    }

    void Apply(Change change, const fixture::TempTree &t);
    void DeleteMatches(const fixture::TempTree &t);
    void RewriteArchive(const std::string &path);
    void CompareTable(bool fMounts);

    fixture::TempTree outside_; // what a case mounts on the drive
    std::vector<std::unique_ptr<fixture::TempTree>> trees_;
    fixture::Mounts mounts_; // taken off before the trees go
    std::mutex m_;
    std::vector<std::string> boxes_;
    plat::kernel::KeptSize keptAfterFirst_;
    bool fTickMissed_ = false;
};

// Makes the case's change to the tree between its two searches.
void RepeatSearch::Apply(Change change, const fixture::TempTree &t) {
    struct stat st;
    switch (change) {
    case Change::kFileCreated:
        t.File("C/DOC/NEW.TXT", "n");
        break;
    case Change::kFileDeleted:
        EXPECT_TRUE(fs::remove(t.Path("C/DOC/B.TXT")));
        break;
    case Change::kFileRenamed:
        fs::rename(t.Path("C/DOC/B.TXT"), t.Path("C/DOC/B2.TXT"));
        break;
    case Change::kFileMoved:
        fs::rename(t.Path("C/DOC/B.TXT"), t.Path("C/SRC/B.TXT"));
        break;
    case Change::kFolderCreated:
        t.File("C/NEW/N.TXT", "n");
        t.File("C/NEW/N.DAT", "n");
        break;
    case Change::kFolderDeleted:
        fs::remove_all(t.Path("C/OLD"));
        break;
    case Change::kFolderRenamed:
        fs::rename(t.Path("C/OLD"), t.Path("C/RENAMED"));
        break;
    case Change::kFolderMadeAgain:
        fs::remove_all(t.Path("C/OLD"));
        t.File("C/OLD/Z.TXT", "z");
        break;
    case Change::kFolderToLink:
        fs::remove_all(t.Path("C/OLD"));
        t.Symlink("SRC", "C/OLD");
        break;
    case Change::kFolderToFile:
        fs::remove_all(t.Path("C/OLD"));
        t.File("C/OLD", "x");
        break;
    case Change::kFileTimesBack: {
        const struct timespec ts2001 = {978307200, 0};
        SetTimes(t.Path("C/DOC/B.TXT"), ts2001, ts2001);
        break;
    }
    case Change::kFolderTimesBack:
        // As an unpacker does: the folder gets back the times it had, and
        // only its change time tells.
        ASSERT_EQ(stat(t.Path("C/DOC").c_str(), &st), 0);
        t.File("C/DOC/NEW.TXT", "n");
        SetTimes(t.Path("C/DOC"), st.st_atim, st.st_mtim);
        break;
    case Change::kArchiveRewritten:
        RewriteArchive(t.Path("C/SRC/PACK.ZIP"));
        break;
    case Change::kMatchesDeleted:
        DeleteMatches(t);
        break;
    case Change::kDriveRemoved:
        MapTree(t, false);
        break;
    case Change::kMountOnRoot:
        ASSERT_TRUE(mounts_.Bind(outside_.Path("OUT"), t.Path("C")));
        break;
    case Change::kMountBelow:
        ASSERT_TRUE(mounts_.Bind(outside_.Path("OUT"), t.Path("C/DOC/SUB")));
        break;
    }
}

// Deletes every text file and archive of both drives.
void RepeatSearch::DeleteMatches(const fixture::TempTree &t) {
    std::vector<fs::path> doomed;
    for (const auto &e : fs::recursive_directory_iterator(t.Root()))
        if (e.is_regular_file() &&
            std::set<std::string>{".TXT", ".ZIP", ".LZH", ".ARC"}.count(e.path().extension().string()) != 0)
            doomed.push_back(e.path());
    ASSERT_FALSE(doomed.empty());
    for (const fs::path &p : doomed)
        fs::remove(p);
}

// Writes the archive again in place with other members of the same
// lengths, and gives it back the times it had: only its change time tells.
void RepeatSearch::RewriteArchive(const std::string &path) {
    struct stat st, stAfter;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const std::string bytes = fixture::ZipBytes(kPackAfter);
    ASSERT_EQ((size_t)st.st_size, bytes.size());
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
    close(fd);
    SetTimes(path, st.st_atim, st.st_mtim);
    ASSERT_EQ(stat(path.c_str(), &stAfter), 0);
    EXPECT_EQ(stAfter.st_ino, st.st_ino);
    EXPECT_EQ(stAfter.st_size, st.st_size);
    EXPECT_EQ(stAfter.st_mtim.tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(stAfter.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
}

// Runs every case of the table without mounts, or every case with them,
// in every variant, each over a tree of its own made before one wait, and
// compares each repeat search with a fresh walk of the changed tree.
void RepeatSearch::CompareTable(bool fMounts) {
    std::vector<std::pair<const ChangeCase *, const fixture::TempTree *>> runs;
    for (const ChangeCase &c : kCases)
        if (((c.fl & kNeedsMounts) != 0) == fMounts)
            for (size_t i = 0; i < std::size(kVariants); i++)
                runs.push_back({&c, c.fl & kSameTick ? nullptr : &NewTree()});
    WaitUntilTheChangesAreOld();
    for (size_t i = 0; i < runs.size(); i++) {
        const Variant &v = kVariants[i % std::size(kVariants)];
        SCOPED_TRACE(std::string(runs[i].first->pszName) + ", " + v.pszName);
        auto [repeat, fresh] = RunCaseOver(*runs[i].first, v, runs[i].second);
        EXPECT_TRUE(SameOutcome(repeat, fresh));
        EXPECT_EQ(fresh.status, "Press Search to start");
    }
}

// Every change of the table made between two searches, for one worker and
// for five, with the same pattern and with another, and from one worker on
// C: to five on C: and E:: the repeat search shows what a fresh walk of the
// changed tree shows.
TEST_F(RepeatSearch, AfterEveryChangeARepeatSearchShowsWhatAFreshWalkShows) {
    CompareTable(false);
}

// The same for a file system mounted on the drive's root or on a folder
// below it, each kept by the first search (root only).
TEST_F(RepeatSearch, AfterAMountARepeatSearchShowsWhatAFreshWalkShows) {
    if (!fixture::OwnMountNamespace())
        GTEST_SKIP() << "mounts need root and a mount namespace";
    CompareTable(true);
}

// With what was kept trusted unchecked, every change of the table shows in
// the repeat search (five workers, another pattern): each case goes through
// what the first search kept, so that it is the check that keeps the case
// right. The cases that show the same anyway say why in the table.
TEST_F(RepeatSearch, UncheckedEveryChangeShowsThatTheRepeatSearchAnsweredFromWhatWasKept) {
    plat::kernel::SetKeptValidation(false);
    const Variant &v = kVariants[3];
    for (const ChangeCase &c : kCases) {
        if (c.pszSameUnchecked || ((c.fl & kNeedsMounts) && !fixture::OwnMountNamespace()))
            continue;
        SCOPED_TRACE(c.pszName);
        auto [repeat, fresh] = RunCase(c, v, NewTree());
        EXPECT_GT(keptAfterFirst_.cFolders, 0u) << "the first search kept no folder";
        if (c.change == Change::kArchiveRewritten) {
            EXPECT_GT(keptAfterFirst_.cArchives, 0u) << "the first search kept no archive";
        }
        EXPECT_FALSE(SameOutcome(repeat, fresh)) << "the repeat search did not answer from what was kept";
    }
}

// A stop during a repeat search, after its first line, after some, after
// many (perhaps within a folder of 20,000 entries) and by the Stop button
// as soon as it started, ends the search with each worker's first lines in
// their order and the dialog idle; and the stop kept nothing half read:
// the next repeat search lists everything.
TEST_F(RepeatSearch, AStopDuringARepeatSearchEndsItWithEachWorkersFirstLines) {
    fixture::TempTree &t = *trees_.emplace_back(std::make_unique<fixture::TempTree>());
    const std::string zip = fixture::ZipBytes({"M.TXT", "SUB/N.TXT"});
    for (int i = 0; i < 1200; i++) {
        std::string d = "C/W" + std::to_string(i % 12) + "/E" + std::to_string(i) + "/";
        t.File(d + "F.TXT", "f");
        if (i % 3 == 0)
            t.File(d + "A.ZIP", zip);
    }
    // A folder whose read a stop may cut short.
    t.Dir("C/BIG");
    for (int i = 0; i < 20000; i++)
        close(open(t.Path("C/BIG/B" + std::to_string(i) + (i % 10 ? ".DAT" : ".TXT")).c_str(),
                   O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    fixture::AgeTree(t.Root());
    WaitUntilTheChangesAreOld();
    MapTree(t, false);
    LoadDialog();
    SetForm(true);
    const Outcome whole = Search("*.TXT");
    ASSERT_EQ(whole.lines.size(), 1200u + 2 * 400u + 2000u);
    for (long cStopAt : {1L, 40L, 600L, 2500L, 0L}) {
        SCOPED_TRACE(cStopAt ? "a stop at line " + std::to_string(cStopAt) : std::string("the Stop button"));
        std::atomic<long> cLines{0};
        plat::SetListInsertObserver(Item(IDL_RESULTS), [&](HWND, const char *, size_t, ULONG) {
            if (++cLines == cStopAt)
                fContinueSearch = 0;
        });
        Outcome stopped = Search("*.TXT", cStopAt ? -1 : 0);
        plat::SetListInsertObserver(Item(IDL_RESULTS), nullptr);
        EXPECT_LT(stopped.lines.size(), whole.lines.size());
        EXPECT_TRUE(EachWorkersPrefix(stopped.lines, whole.lines)) << ::testing::PrintToString(stopped.lines);
        EXPECT_EQ(stopped.status, "Press Search to start");
        EXPECT_EQ(stopped.boxes.size(), stopped.lines.empty() ? 1u : 0u);
        EXPECT_EQ(Text(IDB_SEARCH), "~Search");
        EXPECT_TRUE(SameOutcome(Search("*.TXT"), whole));
    }
}

// A tree of folders that another thread changes while searches run: files
// made and deleted, folders renamed, deleted and made, archives written
// again with another member. It records every path the tree held at some
// moment before the change that made it.
class ChangingTree {
  public:
    explicit ChangingTree(const fixture::TempTree &t) : t_(t) {
        for (int g = 0; g < 20; g++)
            for (int f = 0; f < 15; f++) {
                std::string leaf = "T/G" + std::to_string(g) + "/L" + std::to_string(f);
                leaves_.push_back(leaf);
                Add(leaf + "/F.TXT", "f");
                Add(leaf + "/SUB/S.TXT", "s");
                Add(leaf + "/A.ZIP", fixture::ZipBytes({"M.TXT"}));
            }
    }
    ~ChangingTree() { Stop(); }

    // Changes the tree, one change at a time, until Stop.
    void Start() {
        thread_ = std::thread([this] {
            for (int i = 0; !fStop_ && !leaves_.empty(); i++) {
                ChangeOnce(i);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    void Stop() {
        fStop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int Changes() const { return cChanges_; }

    // Whether the tree held the path (relative to C:) at some moment.
    bool Existed(const std::string &rel) const { return held_.Held(rel); }

  private:
    // Records a path and only then makes the file, so that a search that
    // finds it finds it recorded.
    void Add(const std::string &rel, const std::string &bytes) {
        held_.Add(rel);
        t_.File("C/" + rel, bytes);
    }

    // One change to a leaf picked at random, by turns of the kinds.
    void ChangeOnce(int i) {
        size_t iLeaf = std::uniform_int_distribution<size_t>(0, leaves_.size() - 1)(rng_);
        std::string leaf = leaves_[iLeaf];
        std::error_code ec;
        switch (i % 6) {
        case 0:
            Add(leaf + "/NEW" + std::to_string(i) + ".TXT", "n");
            break;
        case 1:
            fs::remove(t_.Path("C/" + leaf + "/F.TXT"), ec);
            break;
        case 2: {
            std::string to = leaf.substr(0, leaf.rfind('/')) + "/R" + std::to_string(i);
            held_.Move(leaf, to);
            fs::rename(t_.Path("C/" + leaf), t_.Path("C/" + to), ec);
            leaves_[iLeaf] = to;
            break;
        }
        case 3:
            fs::remove_all(t_.Path("C/" + leaf), ec);
            leaves_.erase(leaves_.begin() + (long)iLeaf);
            break;
        case 4:
            Add(leaf + "/A.ZIP", fixture::ZipBytes({"W.TXT", "M.TXT"}));
            break;
        default: {
            std::string made = leaf.substr(0, leaf.rfind('/')) + "/N" + std::to_string(i);
            Add(made + "/X.TXT", "x");
            leaves_.push_back(made);
            break;
        }
        }
        cChanges_++;
    }

    const fixture::TempTree &t_;
    std::vector<std::string> leaves_;
    std::mt19937 rng_{29};
    fixture::PathsHeld held_;
    std::atomic<int> cChanges_{0};
    std::atomic<bool> fStop_{false};
    std::thread thread_;
};

// Two repeat searches back to back while another thread changes the tree
// end, and every line names a file or an archive member the tree held at
// some moment; once the tree is still, the next repeat search shows what a
// fresh walk shows, whatever was kept while it changed.
TEST_F(RepeatSearch, SearchesBackToBackWhileTheTreeChangesNameOnlyWhatExisted) {
    fixture::TempTree &t = *trees_.emplace_back(std::make_unique<fixture::TempTree>());
    ChangingTree changing(t);
    fixture::AgeTree(t.Root());
    WaitUntilTheChangesAreOld();
    MapTree(t, false);
    LoadDialog();
    SetForm(true);
    Search("*.TXT");
    changing.Start();
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE("search " + std::to_string(i));
        Outcome o = Search("*.TXT");
        EXPECT_FALSE(o.lines.empty());
        for (const std::string &line : o.lines) {
            std::string rel, member;
            fixture::SplitLine(line, rel, member);
            if (line.find("File Error - ") != std::string::npos && rel.empty())
                continue;
            EXPECT_TRUE(changing.Existed(rel)) << line << " names nothing the tree held";
            if (!member.empty()) {
                EXPECT_TRUE(member == "M.TXT" || member == "W.TXT") << line;
            }
        }
    }
    changing.Stop();
    EXPECT_GT(changing.Changes(), 0);
    Outcome repeat = Search("*.TXT");
    DosSetFindKeep(FALSE);
    EXPECT_TRUE(SameOutcome(repeat, Search("*.TXT")));
}

} // namespace
