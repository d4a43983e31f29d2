// Listings: what a directory read gives a scan, its entries' attributes,
// the second scan of a directory, and a stop cutting a reading short.
#include "kernel_fixture.h"
#include "kernel_internal.h"

#include <fcntl.h>

#include <atomic>
#include <cstddef>
#include <ctime>

namespace {

using namespace kernel_test;

// Drive X: with an entry of every kind, read.
class DirectoryListing : public KernelFind {};
// Drive X: on an empty folder, read.
class EmptyDriveListing : public KernelDrive {};

// Ages a directory, so that its entries may answer a second scan.
void AgeDirectory(const std::string &path) {
    struct timespec ats[2];
    ats[0].tv_sec = ats[1].tv_sec = time(nullptr) - 3600;
    ats[0].tv_nsec = ats[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ats, 0), 0);
}

// Attributes come from the names and the directory's types: a POSIX file
// has no read-only attribute (only permissions per user), so ro.txt is a
// normal file like any other.
TEST_F(DirectoryListing, AttributesOfEveryKindOfEntry) {
    std::map<std::string, USHORT> expected = {
        {"sub", 0x10},  {".hdir", 0x12}, {"plain.txt", 0x00}, {".hid", 0x02},   {"ro.txt", 0x00},
        {"fifo", 0x04}, {"lfile", 0x00}, {"ldir", 0x04},      {"broken", 0x04},
    };
    if (fSocket) {
        expected["sock"] = 0x04;
    }
    for (bool fHide : {false, true}) {
        plat::kernel::HideEntryTypes(fHide);
        Listing l = List("X:\\*", 0x37);
        plat::kernel::HideEntryTypes(false);
        ASSERT_EQ(l.rcFirst, NO_ERROR);
        EXPECT_EQ(l.Attributes(), expected)
            << (fHide ? "types unknown" : "types given"); // no "." or "..", nothing holding "\"
    }
}

TEST(DirectoryListingMounts, DirectoryOnAnotherFileSystemIsNotEntered) {
    struct stat stRoot, stProc;
    if (stat("/", &stRoot) != 0 || stat("/proc", &stProc) != 0 || stRoot.st_dev == stProc.st_dev) {
        GTEST_SKIP() << "no /proc on its own file system";
    }
    ASSERT_TRUE(plat::SetDriveMap({{'Y', "/"}}));
    EXPECT_EQ(List("Y:\\PROC", 0x16).Attributes(), (std::map<std::string, USHORT>{{"proc", 0x14}}));
    EXPECT_EQ(List("Y:\\proc", 0x10).rcFirst, ERROR_FILE_NOT_FOUND);
    plat::ResetDriveMap();
}

TEST_F(DirectoryListing, SecondScanOfADirectoryComesFromTheFirstRead) {
    for (int i = 0; i < 50; i++) {
        WriteFile(dir / ("f" + std::to_string(i) + (i % 3 ? ".dat" : ".TXT")), std::string(i, 'x'));
    }
    AgeDirectory(dir.path());
    auto bytes = [](const Listing &l) {
        std::vector<std::string> v;
        for (const FILEFINDBUF &ffb : l.entries) {
            v.emplace_back(reinterpret_cast<const char *>(&ffb),
                           offsetof(FILEFINDBUF, achName) + ffb.cchName + 1);
        }
        std::sort(v.begin(), v.end());
        return v;
    };
    long cReads = plat::kernel::DirectoryReadCount();
    Listing first = List("X:\\*.TXT", 0);
    Listing cached = List("X:\\*.*", 0x10);
    EXPECT_EQ(plat::kernel::DirectoryReadCount(), cReads + 1) << "the second scan read the directory again";
    Listing fresh = List("X:\\*.*", 0x10);
    EXPECT_EQ(plat::kernel::DirectoryReadCount(), cReads + 2) << "the cache answered more than once";
    EXPECT_EQ(first.entries.size(), 19u); // 17 f*.TXT, plain.txt, ro.txt
    EXPECT_EQ(cached.entries.size(), 50u + 4u);
    EXPECT_EQ(bytes(cached), bytes(fresh));

    // A change to the directory between the scans is seen.
    List("X:\\*.TXT", 0);
    WriteFile(dir / "late.dat", "");
    EXPECT_EQ(List("X:\\*.*", 0x10).entries.size(), 50u + 5u);
}

// A scan reading a large directory gives up once the run flag it watches
// holds 0, and what it read is never taken for the whole directory.
TEST_F(EmptyDriveListing, AStopCutsTheReadingOfALargeDirectoryShort) {
    for (int i = 0; i < 8000; i++) {
        WriteFile(dir / ("entry-of-a-large-directory-" + std::to_string(i)), "");
    }
    AgeDirectory(dir.path());
    std::atomic<SHORT> fContinue{0};
    DosSetFindStopFlag(&fContinue);
    long cReads = plat::kernel::DirectoryReadCount();
    EXPECT_EQ(List("X:\\*.QQQ", 0).rcFirst, ERROR_INTERRUPT);
    fContinue = 1;
    EXPECT_EQ(List("X:\\*.QQQ", 0x10).rcFirst, ERROR_NO_MORE_FILES);
    EXPECT_EQ(plat::kernel::DirectoryReadCount(), cReads + 2) << "a cut listing answered a second scan";
    // An open scan reading the directory afresh (it has changed) stops
    // there too, and goes on once the flag is 1 again.
    WriteFile(dir / "late", "");
    HDIR hdir = HDIR_CREATE;
    FILEFINDBUF ffb;
    USHORT cSearch = 1;
    ASSERT_EQ(DosFindFirst("X:\\*", &hdir, 0, &ffb, sizeof ffb, &cSearch, 0), NO_ERROR);
    fContinue = 0;
    int cEntries = 1;
    USHORT rc;
    while ((rc = DosFindNext(hdir, &ffb, sizeof ffb, &cSearch)) == NO_ERROR) {
        cEntries++;
    }
    EXPECT_EQ(rc, ERROR_INTERRUPT);
    EXPECT_LT(cEntries, 8001);
    fContinue = 1;
    while (DosFindNext(hdir, &ffb, sizeof ffb, &cSearch) == NO_ERROR) {
        cEntries++;
    }
    EXPECT_EQ(cEntries, 8001);
    EXPECT_EQ(DosFindClose(hdir), NO_ERROR);
    DosSetFindStopFlag(nullptr);
}

int OpenFdCount() {
    int c = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        c++;
    }
    return c;
}

// The directory that answers a second scan is the one under the name at
// that scan: another one put in its place in between (here by moving its
// parent away, which leaves the first one itself unchanged) is read afresh.
// A directory stays open after its first scan only until the next scan.
TEST_F(DirectoryListing, SecondScanSeesADirectoryPutInPlaceOfTheFirst) {
    fs::create_directories(dir / "p/one");
    WriteFile(dir / "p/one/A.TXT", "");
    AgeDirectory(dir / "p/one");
    int cFds = OpenFdCount();
    long cReads = plat::kernel::DirectoryReadCount();
    EXPECT_EQ(List("X:\\p\\one\\*.TXT", 0).Names(), (std::vector<std::string>{"A.TXT"}));
    fs::rename(dir / "p", dir / "q");
    fs::create_directories(dir / "p/one");
    WriteFile(dir / "p/one/B.TXT", "");
    WriteFile(dir / "p/one/C.TXT", "");
    AgeDirectory(dir / "p/one");
    EXPECT_EQ(List("X:\\p\\one\\*.*", 0x10).Names(), (std::vector<std::string>{"B.TXT", "C.TXT"}));
    EXPECT_EQ(plat::kernel::DirectoryReadCount(), cReads + 2) << "the directory put in place was not read";
    EXPECT_LE(OpenFdCount(), cFds + 1);
    // That read answers the next scan, after which nothing is left open.
    EXPECT_EQ(List("X:\\p\\one\\*.TXT", 0).Names(), (std::vector<std::string>{"B.TXT", "C.TXT"}));
    EXPECT_EQ(plat::kernel::DirectoryReadCount(), cReads + 2);
    EXPECT_EQ(OpenFdCount(), cFds);

    List("X:\\q\\one\\*.TXT", 0);
    EXPECT_LE(OpenFdCount(), cFds + 1);
    List("X:\\p\\one\\*.TXT", 0);
    EXPECT_LE(OpenFdCount(), cFds + 1) << "a directory whose second scan never came is still open";
    List("X:\\p\\one\\*.*", 0x10);
    EXPECT_EQ(OpenFdCount(), cFds);
}
} // namespace
