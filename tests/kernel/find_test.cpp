// The scan API: what DosFindFirst, DosFindNext and DosFindClose return,
// their result codes and their handles.
#include "kernel_fixture.h"
#include "kernel_internal.h"

#include <fcntl.h>

#include <cstddef>
#include <ctime>
#include <thread>

namespace {

using namespace kernel_test;

// Drive X: with an entry of every kind, scanned.
class FindScan : public KernelFind {};

// Sets a file's times (not following links) to a local date and time.
void SetLocalTime(const std::string &path, int year, int mon, int day, int hour, int min, int sec) {
    struct tm tm {};
    // struct tm counts years from 1900 and months from 0, so 2001-02-03 is stored as 101, 1 and 3.
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    // A negative tm_isdst makes mktime work out for itself whether daylight saving time holds at
    // that local time.
    tm.tm_isdst = -1;
    struct timespec ats[2];
    ats[0].tv_sec = ats[1].tv_sec = mktime(&tm);
    ats[0].tv_nsec = ats[1].tv_nsec = 0;
    // A fatal assertion in a helper returns from the helper only; the test that called it goes on.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ats, AT_SYMLINK_NOFOLLOW), 0);
}

// The attribute widens the result: 0x10 adds directories, 0x02 adds hidden entries, and .hdir,
// being both, needs 0x12. 0x01 adds nothing. The fifo, the socket, ldir and broken carry 0x04,
// which no row asks for, so they appear in none.
TEST_F(FindScan, ReturnsOnlyEntriesWithTheAttributesAskedFor) {
    struct Case {
        USHORT attr;
        std::vector<std::string> names;
    };
    // The names stand in the byte order that Names() sorts into, so those starting with a dot come
    // first.
    const Case acase[] = {
        {0x00, {"lfile", "plain.txt", "ro.txt"}},
        {0x01, {"lfile", "plain.txt", "ro.txt"}},
        {0x10, {"lfile", "plain.txt", "ro.txt", "sub"}},
        {0x02, {".hid", "lfile", "plain.txt", "ro.txt"}},
        {0x12, {".hdir", ".hid", "lfile", "plain.txt", "ro.txt", "sub"}},
    };
    for (const Case &c : acase) {
        Listing l = List("X:\\*.*", c.attr);
        EXPECT_EQ(l.Names(), c.names) << "attribute " << c.attr;
    }
    // The pattern is held against the link's own name: lfile is left out although its target is
    // plain.txt.
    EXPECT_EQ(List("X:\\*.TXT", 0).Names(), (std::vector<std::string>{"plain.txt", "ro.txt"}));
}

// Sizes and dates are no part of what a search reads: they are left zero,
// so that a scan never has to stat a file for them.
TEST_F(FindScan, LeavesSizesAndDatesZero) {
    // plain.txt holds 5 bytes and now has a date in 2001, so a size or date that was filled in
    // would show as a byte other than zero.
    SetLocalTime(dir / "plain.txt", 2001, 2, 3, 4, 5, 6);
    Listing l = List("X:\\*.*", 0x10);
    ASSERT_FALSE(l.entries.empty());
    for (const FILEFINDBUF &ffb : l.entries) {
        const unsigned char *pb = reinterpret_cast<const unsigned char *>(&ffb);
        // The count of zero bytes before attrFile equals that field's offset only when each of
        // those bytes is zero.
        EXPECT_EQ(std::count(pb, pb + offsetof(FILEFINDBUF, attrFile), 0),
                  (long)offsetof(FILEFINDBUF, attrFile))
            << ffb.achName;
    }
}

// A wildcard that matches nothing gives ERROR_NO_MORE_FILES, but a plain name that is absent gives
// ERROR_FILE_NOT_FOUND. A parent that is missing or is a file gives ERROR_PATH_NOT_FOUND. The last
// row succeeds, to show that the drive itself works.
TEST_F(FindScan, EachFailureHasItsResultCode) {
    struct Case {
        const char *pszSpec;
        USHORT rc;
    };
    const Case acase[] = {
        {"X:\\NODIR\\*.TXT", ERROR_PATH_NOT_FOUND},
        {"X:\\plain.txt\\*", ERROR_PATH_NOT_FOUND},
        {"X:\\*.NONE", ERROR_NO_MORE_FILES},
        {"X:\\absent.txt", ERROR_FILE_NOT_FOUND},
        {"X:\\", ERROR_FILE_NOT_FOUND},
        {"Q:\\*.*", ERROR_INVALID_DRIVE},
        {"X:\\a/b\\*", ERROR_PATH_NOT_FOUND},
        {"X:\\*.*", NO_ERROR},
    };
    for (const Case &c : acase) {
        EXPECT_EQ(List(c.pszSpec, 0).rcFirst, c.rc) << c.pszSpec;
    }
}

TEST_F(FindScan, ASpecLongerThan259CharactersFails) {
    // 3 + 254 + 2 = 259 characters: the length is still accepted, and the search fails only
    // because the directory does not exist. One character more changes the result code.
    std::string spec259 = "X:\\" + std::string(254, 'a') + "\\*"; // 259 characters
    ASSERT_EQ(spec259.size(), 259u);
    EXPECT_EQ(List(spec259, 0).rcFirst, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(List(spec259 + "a", 0).rcFirst, ERROR_FILENAME_EXCED_RANGE);
    std::string host;
    // 3 + 257 = 260 characters, so resolving a path keeps the same limit as a search.
    EXPECT_FALSE(plat::ResolveDrivePath(("X:\\" + std::string(257, 'a')).c_str(), host));
}

TEST_F(FindScan, NeverWritesPastASmallBuffer) {
    // The guard behind the record shows a write that runs past the whole structure.
    struct {
        FILEFINDBUF ffb;
        char achGuard[16];
    } buf;
    // With every byte set to 0x5A beforehand, a byte that was written can be told from one left
    // alone.
    memset(&buf, 0x5A, sizeof buf);
    HDIR hdir = HDIR_CREATE;
    USHORT cSearch = 1;
    USHORT cbTooSmall = offsetof(FILEFINDBUF, achName) + 9; // "plain.txt" needs 10
    EXPECT_EQ(DosFindFirst("X:\\plain.txt", &hdir, 0, &buf.ffb, cbTooSmall, &cSearch, 0),
              ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(plat::OpenScanCount(), 0);
    // Only bytes from the stated size on must be untouched; the call may have written below it.
    for (size_t i = cbTooSmall; i < sizeof buf; i++) {
        EXPECT_EQ(reinterpret_cast<unsigned char *>(&buf)[i], 0x5A) << "byte " << i;
    }
    // One byte more is just enough: 9 letters and the terminating zero.
    EXPECT_EQ(DosFindFirst("X:\\plain.txt", &hdir, 0, &buf.ffb, cbTooSmall + 1, &cSearch, 0), NO_ERROR);
    EXPECT_STREQ(buf.ffb.achName, "plain.txt");
    EXPECT_EQ(DosFindClose(hdir), NO_ERROR);
}

TEST_F(FindScan, HandlesAreCountedReusedAndLimited) {
    FILEFINDBUF ffb;
    USHORT cSearch = 1;
    HDIR ah[3];
    for (HDIR &h : ah) {
        // HDIR_CREATE asks for a new handle. The call replaces it with the handle given, so it
        // must be set again before each new scan.
        h = HDIR_CREATE;
        ASSERT_EQ(DosFindFirst("X:\\*.*", &h, 0x10, &ffb, sizeof ffb, &cSearch, 0), NO_ERROR);
    }
    EXPECT_EQ(plat::OpenScanCount(), 3);
    EXPECT_NE(ah[0], ah[1]);
    EXPECT_EQ(DosFindClose(ah[1]), NO_ERROR);
    EXPECT_EQ(DosFindClose(ah[1]), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosFindNext(ah[1], &ffb, sizeof ffb, &cSearch), ERROR_INVALID_HANDLE);
    EXPECT_EQ(plat::OpenScanCount(), 2);
    HDIR h = HDIR_CREATE;
    // The path goes down into sub and back up, so this scans the root again.
    ASSERT_EQ(DosFindFirst("X:\\sub\\..\\*.*", &h, 0x10, &ffb, sizeof ffb, &cSearch, 0), NO_ERROR);
    EXPECT_EQ(h, ah[1]) << "the freed handle is given out again";
    // A new search on an open handle keeps it; a failed one closes it.
    ASSERT_EQ(DosFindFirst("X:\\PLAIN.TXT", &h, 0, &ffb, sizeof ffb, &cSearch, 0), NO_ERROR);
    EXPECT_EQ(h, ah[1]);
    EXPECT_STREQ(ffb.achName, "plain.txt");
    // Nothing of the earlier *.* scan is left on the handle: the new search had a single match.
    EXPECT_EQ(DosFindNext(h, &ffb, sizeof ffb, &cSearch), ERROR_NO_MORE_FILES);
    // Still 3, since searching again on an open handle adds no scan.
    EXPECT_EQ(plat::OpenScanCount(), 3);
    EXPECT_EQ(DosFindFirst("X:\\none", &h, 0, &ffb, sizeof ffb, &cSearch, 0), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosFindClose(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosFindClose(ah[0]), NO_ERROR);
    EXPECT_EQ(DosFindClose(ah[2]), NO_ERROR);
    EXPECT_EQ(plat::OpenScanCount(), 0);

    // Open scans until the table is full.
    std::vector<HDIR> open;
    USHORT rc;
    // The assignment inside the call resets h on every round. The bound of 70000 ends the loop
    // should the table never report that it is full.
    while ((rc = DosFindFirst("X:\\*.*", &(h = HDIR_CREATE), 0, &ffb, sizeof ffb, &cSearch, 0)) == NO_ERROR &&
           open.size() < 70000) {
        open.push_back(h);
    }
    EXPECT_EQ(rc, ERROR_NO_MORE_SEARCH_HANDLES);
    EXPECT_EQ(plat::OpenScanCount(), static_cast<int>(open.size()));
    std::vector<HDIR> sorted = open;
    // Sorting brings equal handles next to each other, where adjacent_find sees them; the copy
    // leaves the order of opening alone.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a handle given out twice";
    // HDIR_CREATE must never be given out: passed back in, it would ask for a new scan instead of
    // naming this one.
    EXPECT_EQ(std::count(open.begin(), open.end(), HDIR_CREATE), 0);
    for (HDIR hOpen : open) {
        EXPECT_EQ(DosFindClose(hOpen), NO_ERROR);
    }
    EXPECT_EQ(plat::OpenScanCount(), 0);
}

TEST_F(FindScan, ConcurrentScansOfOneDirectoryReturnTheSameEntries) {
    fs::create_directories(dir / "sub/deeper");
    for (int i = 0; i < 20; i++) {
        WriteFile(dir / ("sub/deeper/n" + std::to_string(i)), "");
    }
    std::vector<std::string> expected = List("X:\\sub\\deeper\\*.*", 0x10).Names();
    // The threads only count their mismatches here; the test's own thread checks the total after
    // the joins.
    std::atomic<int> cBad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // Each thread has its own handle, buffer and count. The threads share only expected, which
        // they just read, and cBad, which is atomic. Both are captured by reference, so the joins
        // must come before the test returns.
        threads.emplace_back([&] {
            for (int i = 0; i < 50; i++) {
                std::vector<std::string> names;
                HDIR hdir = HDIR_CREATE;
                FILEFINDBUF ffb;
                USHORT cSearch = 1;
                // The spec differs from the one behind expected in case and in using * for *.*,
                // yet must find the same 20 names.
                USHORT rc = DosFindFirst("X:\\SUB\\DEEPER\\*", &hdir, 0x10, &ffb, sizeof ffb, &cSearch, 0);
                while (rc == NO_ERROR) {
                    names.push_back(ffb.achName);
                    rc = DosFindNext(hdir, &ffb, sizeof ffb, &cSearch);
                }
                DosFindClose(hdir);
                // The order of a scan is not relied on; expected was sorted by Names() too.
                std::sort(names.begin(), names.end());
                if (names != expected) {
                    cBad++;
                }
            }
        });
    }
    for (std::thread &th : threads) {
        th.join();
    }
    EXPECT_EQ(cBad.load(), 0);
    EXPECT_EQ(plat::OpenScanCount(), 0);
}
} // namespace

namespace {

// A plain int will do: the hook is set on the test's thread alone, and the other thread is joined
// before the count is read again.
int gcBeforeWait = 0;
VOID CountBeforeWait(VOID) {
    gcBeforeWait++;
}

// A thread's hook is called before a scan reads its directory, which may
// wait for the disk, and a thread without a hook calls none.
TEST_F(FindScan, TheWaitHookIsCalledBeforeADirectoryIsRead) {
    FILEFINDBUF ffb;
    HDIR hdir = HDIR_CREATE;
    USHORT cSearch = 1;
    gcBeforeWait = 0;
    DosSetFindWaitHook(CountBeforeWait);
    // The read count runs on from earlier tests, so only its growth is compared.
    long cReads = plat::kernel::DirectoryReadCount();
    ASSERT_EQ(DosFindFirst("X:\\*.txt", &hdir, 0, &ffb, sizeof ffb, &cSearch, 0), NO_ERROR);
    EXPECT_EQ(plat::kernel::DirectoryReadCount(), cReads + 1);
    EXPECT_EQ(gcBeforeWait, 1);
    EXPECT_EQ(DosFindClose(hdir), NO_ERROR);
    // Taken after the close, so that the later check sees only what the second thread adds.
    int cCalled = gcBeforeWait;
    std::thread([] {
        FILEFINDBUF ffbOther;
        HDIR hdirOther = HDIR_CREATE;
        USHORT cOther = 1;
        // sub is empty, so the wildcard finds nothing, but its directory still has to be looked
        // at.
        EXPECT_EQ(DosFindFirst("X:\\sub\\*.*", &hdirOther, 0, &ffbOther, sizeof ffbOther, &cOther, 0),
                  ERROR_NO_MORE_FILES);
    }).join();
    EXPECT_EQ(gcBeforeWait, cCalled);
    // The hook would otherwise stay set for later tests on this thread.
    DosSetFindWaitHook(NULL);
}

} // namespace
