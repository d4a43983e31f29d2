// Kernel services: drive map and paths, directory search, file opening,
// semaphores and threads.
#include "kernel_internal.h"
#include "platform.h"
#include "seams.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        // The name is filled in place by mkdtemp, hence an array and not a string literal.
        char achTemplate[] = "/tmp/kernel_test_XXXXXX";
        const char *psz = mkdtemp(achTemplate);
        EXPECT_NE(psz, nullptr);
        path_ = psz ? psz : "";
    }
    ~TempDir() {
        // A destructor must not throw, so both calls report into this variable, which is not
        // looked at.
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void WriteFile(const std::string &path, const std::string &text) {
    // The stream lives for this statement only, so the file is complete and closed on return.
    std::ofstream(path, std::ios::binary) << text;
}

// Sets a file's times (not following links) to a local date and time.
void SetLocalTime(const std::string &path, int year, int mon, int day, int hour, int min, int sec) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    // Lets the C library decide on daylight saving time for the given date.
    tm.tm_isdst = -1;
    struct timespec ats[2];
    ats[0].tv_sec = ats[1].tv_sec = mktime(&tm);
    ats[0].tv_nsec = ats[1].tv_nsec = 0;
    // An ASSERT in a helper leaves just the helper, so the calling test goes on after a failure.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ats, AT_SYMLINK_NOFOLLOW), 0);
}

// Ages a directory, so that its entries may answer a second scan.
void AgeDirectory(const std::string &path) {
    // Sets the directory one hour back. Creating, removing or renaming an entry refreshes the
    // directory's time, so this has to come after the last change a test makes to it.
    struct timespec ats[2];
    ats[0].tv_sec = ats[1].tv_sec = time(nullptr) - 3600;
    ats[0].tv_nsec = ats[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ats, 0), 0);
}

// Every entry of one scan, in the order returned, with the scan closed.
struct Listing {
    USHORT rcFirst = 0;
    std::vector<FILEFINDBUF> entries;

    std::map<std::string, USHORT> Attributes() const {
        std::map<std::string, USHORT> m;
        for (const FILEFINDBUF &ffb : entries) {
            // Keyed by name, so the order of the scan does not matter when attributes are
            // compared.
            m[ffb.achName] = ffb.attrFile;
        }
        return m;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> v;
        for (const FILEFINDBUF &ffb : entries) {
            v.push_back(ffb.achName);
        }
        // Scans give no promised order here, so names are sorted before any comparison.
        std::sort(v.begin(), v.end());
        return v;
    }
};

// The one way most tests scan: it drives a search from DosFindFirst to DosFindClose and checks the
// count, the handle, the name length and the number of open scans as it goes.
Listing List(const std::string &spec, USHORT attr) {
    Listing l;
    int cOpenBefore = plat::OpenScanCount();
    HDIR hdir = HDIR_CREATE;
    FILEFINDBUF ffb;
    USHORT cSearch = 1;
    l.rcFirst = DosFindFirst(spec.c_str(), &hdir, attr, &ffb, sizeof ffb, &cSearch, 0);
    if (l.rcFirst != NO_ERROR) {
        // A failed search reports no entries and must not keep a scan open, so there is nothing to
        // close on this path.
        EXPECT_EQ(cSearch, 0);
        EXPECT_EQ(plat::OpenScanCount(), cOpenBefore) << "a failed search left a scan open";
        return l;
    }
    EXPECT_EQ(cSearch, 1);
    EXPECT_NE(hdir, HDIR_CREATE);
    EXPECT_NE(hdir, 0);
    // The first entry is in the buffer before the loop starts, and any code other than NO_ERROR
    // ends it.
    do {
        EXPECT_EQ(ffb.cchName, strlen(ffb.achName));
        l.entries.push_back(ffb);
        // DosFindNext reads this as the number of entries wanted and overwrites it with the number
        // found.
        cSearch = 1;
    } while (DosFindNext(hdir, &ffb, sizeof ffb, &cSearch) == NO_ERROR);
    EXPECT_EQ(cSearch, 0);
    EXPECT_EQ(DosFindClose(hdir), NO_ERROR);
    EXPECT_EQ(plat::OpenScanCount(), cOpenBefore);
    return l;
}

// Drive X: on a fresh temporary folder; the machine's map afterwards.
class KernelDrive : public ::testing::Test {
  protected:
    // The map belongs to the whole process, so TearDown must put it back for the tests that
    // follow.
    void SetUp() override { ASSERT_TRUE(plat::SetDriveMap({{'X', dir.path()}})); }
    void TearDown() override { plat::ResetDriveMap(); }
    TempDir dir;
};

/* ---- Name matching ------------------------------------------------------ */

TEST(KernelMatch, WildcardTable) {
    struct Case {
        const char *pszPattern;
        const char *pszName;
        bool fMatch;
    };
    const Case acase[] = {
        {"*.TXT", "notes.txt", true},
        {"*.txt", "NOTES.TXT", true},
        {"*.TXT", "notes.txt.bak", false},
        {"*.TXT", "txt", false},
        {"?.C", "a.c", true},
        {"?.C", "ab.c", false},
        {"A?C", "AC", false},
        {"A?C", "abc", true},
        {"*", "x.y", true},
        {"*.*", "a.b", true},
        {"*.*", "README", true},
        {"*.*", ".profile", true},
        {"README.*", "readme", true},
        {"README.*", "readme.md", true},
        {"READ.*", "readme", false},
        {"*X.*", "a.x", false},
        {"*.", "README", true},
        {"*.", "a.b", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXbY", false},
        {"*a", "banana", true},
        {"*an*na", "banana", true},
        {"?", "\xc3\xa9", true},
        {"??", "\xc3\xa9", false},
        {"*?", "", false},
        {"", "a", false},
        {"[a]", "a", false},
        {"PACK.ZIP", "pack.zip", true},
        {"PACK.ZIP", "pack.zipx", false},
        {"\xc3\xa9*", "\xc3\xa9t\xc3\xa9", true},
        {"*\xa9", "\xc3\xa9", false},
        {"*\xc3\xa9", "t\xc3\xa9", true},
        {"*.", "a.", true},
        {"*.TXT", ".TXT", true},
        {"*A", "bA", true},
        {"*.tXt", "X.TxT", true},
        {"*.*", "x", true},
        {"*", "x", true},
    };
    for (const Case &c : acase) {
        EXPECT_EQ(plat::kernel::MatchOldName(c.pszPattern, c.pszName), c.fMatch)
            << "pattern \"" << c.pszPattern << "\" name \"" << c.pszName << "\"";
        // A scan's compiled pattern agrees, names being never empty there.
        if (*c.pszName) {
            // Scans compile the pattern once and match many names with it, so both matchers must
            // give the same answer for each pair in the table.
            EXPECT_EQ(plat::kernel::MatchPattern(plat::kernel::CompilePattern(c.pszPattern), c.pszName),
                      c.fMatch)
                << "compiled pattern \"" << c.pszPattern << "\" name \"" << c.pszName << "\"";
        }
    }
}

/* ---- Attributes and selection ----------------------------------------- */

class KernelFind : public KernelDrive {
  protected:
    void SetUp() override {
        // Maps the drive first; the override would otherwise hide that step.
        KernelDrive::SetUp();
        fs::create_directory(dir / "sub");
        fs::create_directory(dir / ".hdir");
        WriteFile(dir / "plain.txt", "12345");
        WriteFile(dir / ".hid", "h");
        WriteFile(dir / "ro.txt", "r");
        // Without write permission, yet expected below as an ordinary file.
        chmod((dir / "ro.txt").c_str(), 0444);
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
        // Three links: to a file, to a directory and to nothing. The targets are relative, so they
        // resolve inside the temporary folder.
        EXPECT_EQ(symlink("plain.txt", (dir / "lfile").c_str()), 0);
        EXPECT_EQ(symlink("sub", (dir / "ldir").c_str()), 0);
        EXPECT_EQ(symlink("missing", (dir / "broken").c_str()), 0);
        // Valid on the host but impossible to name in a drive path; the listings below must leave
        // it out.
        WriteFile(dir / "back\\slash", "b");
        fSocket = MakeSocket(dir / "sock");
    }

    static bool MakeSocket(const std::string &path) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un sun {};
        sun.sun_family = AF_UNIX;
        // Socket paths have a small fixed limit. A path that does not fit, or a failed socket
        // call, makes the fixture go on without this entry.
        if (fd < 0 || path.size() >= sizeof sun.sun_path) {
            if (fd >= 0) {
                close(fd);
            }
            return false;
        }
        memcpy(sun.sun_path, path.c_str(), path.size() + 1);
        bool fOk = bind(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof sun) == 0;
        // The entry made by bind stays in the folder after the descriptor is closed.
        close(fd);
        return fOk;
    }

    bool fSocket = false;
};

// Attributes come from the names and the directory's types: a POSIX file
// has no read-only attribute (only permissions per user), so ro.txt is a
// normal file like any other.
TEST_F(KernelFind, AttributesOfEveryKindOfEntry) {
    // A leading dot sets 0x02 and a directory 0x10, so .hdir has 0x10 + 0x02 = 0x12. A link to a
    // file counts as a file, while the fifo, the link to a directory and the broken link get 0x04.
    std::map<std::string, USHORT> expected = {
        {"sub", 0x10},  {".hdir", 0x12}, {"plain.txt", 0x00}, {".hid", 0x02},   {"ro.txt", 0x00},
        {"fifo", 0x04}, {"lfile", 0x00}, {"ldir", 0x04},      {"broken", 0x04},
    };
    if (fSocket) {
        expected["sock"] = 0x04;
    }
    // The second pass hides the types the directory gives with its names, so they must be found
    // another way, with the same attributes as the result.
    for (bool fHide : {false, true}) {
        plat::kernel::HideEntryTypes(fHide);
        // 0x37 sets the bits 0x01, 0x02, 0x04, 0x10 and 0x20, so no entry drops out for its
        // attribute.
        Listing l = List("X:\\*", 0x37);
        // Switched back before the first ASSERT, which could otherwise leave the test with the
        // types still hidden.
        plat::kernel::HideEntryTypes(false);
        ASSERT_EQ(l.rcFirst, NO_ERROR);
        EXPECT_EQ(l.Attributes(), expected)
            << (fHide ? "types unknown" : "types given"); // no "." or "..", nothing holding "\"
    }
}

TEST_F(KernelFind, AttributeSelection) {
    struct Case {
        USHORT attr;
        std::vector<std::string> names;
    };
    // An entry shows up only if the bits asked for cover its own 0x02, 0x04 and 0x10 bits. Those
    // with 0x04 are therefore in none of these rows, and .hdir is only in the last.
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
    // The pattern is in upper case and the names in lower case; the names come back as they are on
    // disk.
    EXPECT_EQ(List("X:\\*.TXT", 0).Names(), (std::vector<std::string>{"plain.txt", "ro.txt"}));
}

// Sizes and dates are no part of what a search reads: they are left zero,
// so that a scan never has to stat a file for them.
TEST_F(KernelFind, SizesAndDatesAreLeftZero) {
    // With a real, old date on the file, a scan that did fill in dates would leave bytes other
    // than zero.
    SetLocalTime(dir / "plain.txt", 2001, 2, 3, 4, 5, 6);
    Listing l = List("X:\\*.*", 0x10);
    ASSERT_FALSE(l.entries.empty());
    for (const FILEFINDBUF &ffb : l.entries) {
        const unsigned char *pb = reinterpret_cast<const unsigned char *>(&ffb);
        // The count of zero bytes equals the offset of attrFile only if all bytes ahead of it are
        // zero.
        EXPECT_EQ(std::count(pb, pb + offsetof(FILEFINDBUF, attrFile), 0),
                  (long)offsetof(FILEFINDBUF, attrFile))
            << ffb.achName;
    }
}

TEST(KernelFindMounts, DirectoryOnAnotherFileSystemIsNotEntered) {
    struct stat stRoot, stProc;
    // The case can be shown only where /proc has a device number other than that of the root.
    if (stat("/", &stRoot) != 0 || stat("/proc", &stProc) != 0 || stRoot.st_dev == stProc.st_dev) {
        GTEST_SKIP() << "no /proc on its own file system";
    }
    ASSERT_TRUE(plat::SetDriveMap({{'Y', "/"}}));
    // A directory where another file system is mounted gets 0x04 on top of 0x10, which makes 0x14.
    // The search asks for 0x16, so both bits are covered.
    EXPECT_EQ(List("Y:\\PROC", 0x16).Attributes(), (std::map<std::string, USHORT>{{"proc", 0x14}}));
    // Without 0x04 in the request the entry is filtered out, and a plain name that yields nothing
    // is "file not found".
    EXPECT_EQ(List("Y:\\proc", 0x10).rcFirst, ERROR_FILE_NOT_FOUND);
    // There is no fixture in this test, so it puts the machine's drive map back itself.
    plat::ResetDriveMap();
}

TEST_F(KernelFind, ResultCodes) {
    struct Case {
        const char *pszSpec;
        USHORT rc;
    };
    // Four codes tell the failures apart: a bad directory part, a pattern without a match, a plain
    // name without a match, and a drive that is not mapped. The last row shows the same call
    // succeeding.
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

TEST_F(KernelFind, SpecLongerThan259Fails) {
    // 3 characters of drive and backslash, 254 of name and 2 for the final "\*" make 259, the
    // longest spec let through.
    std::string spec259 = "X:\\" + std::string(254, 'a') + "\\*"; // 259 characters
    ASSERT_EQ(spec259.size(), 259u);
    EXPECT_EQ(List(spec259, 0).rcFirst, ERROR_PATH_NOT_FOUND);
    // One more character changes the code from a missing path to a name that is too long, so the
    // length is judged before the directory.
    EXPECT_EQ(List(spec259 + "a", 0).rcFirst, ERROR_FILENAME_EXCED_RANGE);
    std::string host;
    // A resolver path of 3 + 257 = 260 characters is over the same limit.
    EXPECT_FALSE(plat::ResolveDrivePath(("X:\\" + std::string(257, 'a')).c_str(), host));
}

TEST_F(KernelFind, SmallBufferIsNotOverrun) {
    // The guard sits directly behind the record and catches a write that runs past it.
    struct {
        FILEFINDBUF ffb;
        char achGuard[16];
    } buf;
    memset(&buf, 0x5A, sizeof buf);
    HDIR hdir = HDIR_CREATE;
    USHORT cSearch = 1;
    // Room for the nine characters of the name but not for its terminator.
    USHORT cbTooSmall = offsetof(FILEFINDBUF, achName) + 9; // "plain.txt" needs 10
    EXPECT_EQ(DosFindFirst("X:\\plain.txt", &hdir, 0, &buf.ffb, cbTooSmall, &cSearch, 0),
              ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(plat::OpenScanCount(), 0);
    // The check starts at the size passed in, not at the end of the record: bytes of the record
    // beyond that size belong to the caller as well.
    for (size_t i = cbTooSmall; i < sizeof buf; i++) {
        EXPECT_EQ(reinterpret_cast<unsigned char *>(&buf)[i], 0x5A) << "byte " << i;
    }
    // One byte more is exactly enough, so the limit is neither too strict nor too loose.
    EXPECT_EQ(DosFindFirst("X:\\plain.txt", &hdir, 0, &buf.ffb, cbTooSmall + 1, &cSearch, 0), NO_ERROR);
    EXPECT_STREQ(buf.ffb.achName, "plain.txt");
    EXPECT_EQ(DosFindClose(hdir), NO_ERROR);
}

/* ---- Drive paths ------------------------------------------------------- */

TEST_F(KernelFind, DotsNeverLeaveTheRoot) {
    // Listing the root directly gives the yardstick; it must not be empty, or failed searches
    // would compare equal to it.
    std::vector<std::string> root = List("X:\\*.*", 0x10).Names();
    ASSERT_FALSE(root.empty());
    // Surplus ".." components are dropped at the root, however many there are, and "." changes
    // nothing.
    for (const char *psz :
         {"X:\\..\\*.*", "X:\\..\\..\\..\\*.*", "X:\\sub\\..\\..\\*.*", "X:\\.\\sub\\..\\*.*"}) {
        EXPECT_EQ(List(psz, 0x10).Names(), root) << psz;
    }
    std::string host;
    // The two ".." have nowhere to go, so etc\passwd is taken below the drive's folder, although
    // nothing of that name exists there.
    ASSERT_TRUE(plat::ResolveDrivePath("X:\\..\\..\\etc\\passwd", host));
    EXPECT_EQ(host, dir / "etc/passwd");
    ASSERT_TRUE(plat::ResolveDrivePath("x:\\sub\\.\\..\\..\\plain.txt", host));
    EXPECT_EQ(host, dir / "plain.txt");
}

TEST_F(KernelDrive, ComponentsResolveWithoutRegardToCase) {
    fs::create_directories(dir / "Docs/Old");
    // Two directories that differ only in case call for a host file system that keeps them apart.
    fs::create_directory(dir / "ab");
    fs::create_directory(dir / "AB");
    WriteFile(dir / "Docs/Read.Me", "x");
    struct Case {
        const char *pszDrive;
        const char *pszHost; // relative to the drive's root
    };
    // "ab" and "AB" each find their exact namesake, and "Ab", which has none, must give "AB". In
    // X:\docs\nope\DOCS the first part takes its spelling from disk, "nope" is absent, and from
    // there on the text is kept, so the last DOCS is not turned into Docs.
    const Case acase[] = {
        {"X:\\DOCS\\READ.ME", "Docs/Read.Me"},
        {"x:\\docs\\old", "Docs/Old"},
        {"X:\\ab", "ab"},
        {"X:\\AB", "AB"},
        {"X:\\Ab", "AB"},
        {"X:\\NOPE\\file", "NOPE/file"},
        {"X:\\docs\\nope\\DOCS", "Docs/nope/DOCS"},
        {"X:\\\\Docs\\", "Docs"},
        {"X:", ""},
    };
    for (const Case &c : acase) {
        std::string host;
        ASSERT_TRUE(plat::ResolveDrivePath(c.pszDrive, host)) << c.pszDrive;
        // For the bare drive the expected path has no slash at its end, which dir / "" would add.
        EXPECT_EQ(host, *c.pszHost ? dir / c.pszHost : dir.path()) << c.pszDrive;
    }
    // Both the directory part and the pattern ignore case, and the entry keeps its own spelling.
    EXPECT_EQ(List("X:\\docs\\*.me", 0).Names(), (std::vector<std::string>{"Read.Me"}));
    std::string host;
    // Refused in turn: a host separator inside a component, a letter with no drive, and a digit in
    // place of a letter.
    EXPECT_FALSE(plat::ResolveDrivePath("X:\\a/b", host));
    EXPECT_FALSE(plat::ResolveDrivePath("Q:\\DOCS", host));
    EXPECT_FALSE(plat::ResolveDrivePath("1:\\DOCS", host));
}

TEST_F(KernelDrive, HostPathOfADrivePathAgreesWithTheResolverAndFitsItsBuffer) {
    fs::create_directories(dir / "Docs");
    WriteFile(dir / "Docs/Read.Me", "x");
    char szHost[CCHMAXHOSTPATH];
    ASSERT_EQ(PlatformQueryHostPath("X:\\DOCS\\READ.ME", szHost, sizeof(szHost)), NO_ERROR);
    EXPECT_EQ(std::string(szHost), dir / "Docs/Read.Me");
    // The size of this string leaves out the terminator, so size() is one byte too few for the
    // call and size() + 1 is the least that works.
    std::string exact = dir / "Docs/Read.Me";
    // One byte short of the path and its terminator: refused, never cut.
    EXPECT_EQ(PlatformQueryHostPath("X:\\DOCS\\READ.ME", szHost, (USHORT)exact.size()),
              ERROR_FILENAME_EXCED_RANGE);
    // The earlier call left a full path here; a refusal must not leave it to be mistaken for the
    // answer.
    EXPECT_STREQ(szHost, "");
    EXPECT_EQ(PlatformQueryHostPath("X:\\DOCS\\READ.ME", szHost, (USHORT)(exact.size() + 1)), NO_ERROR);
    EXPECT_EQ(PlatformQueryHostPath("Q:\\DOCS", szHost, sizeof(szHost)), ERROR_INVALID_DRIVE);
    EXPECT_EQ(PlatformQueryHostPath("X:\\a/b", szHost, sizeof(szHost)), ERROR_PATH_NOT_FOUND);
}

TEST_F(KernelDrive, DriveMapAndCurrentDisk) {
    TempDir other;
    struct Case {
        std::vector<plat::DriveMapping> map;
        bool fOk;
        USHORT usDisk;
        ULONG ulMap;
    };
    // Disks count from A: as 1 and map bits from A: as bit 0. F: and C: give 32 + 4 = 0x24 and
    // disk 3, so the lowest letter is current, whatever the order in the list. An empty map is
    // valid and gives 0 for both. A repeated letter, a digit and an empty root are refused.
    const Case acase[] = {
        {{{'D', dir.path()}, {'F', other.path()}}, true, 4, 0x28},
        {{{'F', dir.path()}, {'C', other.path()}}, true, 3, 0x24},
        {{{'a', dir.path()}}, true, 1, 0x01},
        {{}, true, 0, 0},
        {{{'D', dir.path()}, {'d', other.path()}}, false, 0, 0},
        {{{'1', dir.path()}}, false, 0, 0},
        {{{'E', ""}}, false, 0, 0},
    };
    for (const Case &c : acase) {
        // Puts the same known map in place before each case, so that a refused one can be seen to
        // leave Z: as disk 26.
        ASSERT_TRUE(plat::SetDriveMap({{'Z', dir.path()}}));
        EXPECT_EQ(plat::SetDriveMap(c.map), c.fOk);
        USHORT usDisk = 99;
        ULONG ulMap = 99;
        EXPECT_EQ(DosQCurDisk(&usDisk, &ulMap), NO_ERROR);
        EXPECT_EQ(usDisk, c.fOk ? c.usDisk : 26);
        EXPECT_EQ(ulMap, c.fOk ? c.ulMap : 1UL << 25) << "a refused map leaves the old one";
    }
    // A relative root stands for a directory below the current one.
    char achCwd[4096];
    ASSERT_NE(getcwd(achCwd, sizeof achCwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    fs::create_directory(dir / "rel");
    // Kept in a variable and asserted later, since leaving the test at this point would skip the
    // change back to the old working directory.
    bool fSet = plat::SetDriveMap({{'R', "rel/./"}});
    ASSERT_EQ(chdir(achCwd), 0);
    ASSERT_TRUE(fSet);
    ASSERT_EQ(plat::GetDriveMap().size(), 1u);
    // The root is stored as an absolute path without the "/./", so it still holds after the
    // working directory has changed.
    EXPECT_EQ(plat::GetDriveMap()[0].root, dir / "rel");
}

TEST(KernelMounts, MountTableParsing) {
    TempDir tmp;
    std::string mounts = tmp / "mounts";
    // Each line gives device, mount point, type and options. Among the disks and shares are kernel
    // file systems, a mount point listed twice, a mount on a single file and a name with an
    // escaped space.
    WriteFile(mounts, "proc /proc proc rw,nosuid 0 0\n"
                      "sysfs /sys sysfs rw 0 0\n"
                      "/dev/sda2 / ext4 rw,relatime 0 0\n"
                      "tmpfs /run tmpfs rw 0 0\n"
                      "/dev/sdb1 /mnt/data ext4 rw 0 0\n"
                      "server:/export /mnt/nfs nfs4 rw 0 0\n"
                      "/dev/loop0 /snap/core/1 squashfs ro 0 0\n"
                      "/dev/sdb1 /mnt/data ext4 rw 0 0\n"
                      "overlay /var/lib/docker/overlay2/x/merged overlay rw 0 0\n"
                      "//host/share /mnt/my\\040share cifs rw 0 0\n"
                      "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
                      "devtmpfs /dev devtmpfs rw 0 0\n"
                      "/dev/sdc1 /media/usb vfat rw 0 0\n"
                      "user@host: /home/u/remote fuse.sshfs rw 0 0\n"
                      "tmpfs /tmp tmpfs rw,nosuid 0 0\n"
                      "tmpfs /dev/shm tmpfs rw 0 0\n"
                      "tmpfs /run/user/1000 tmpfs rw 0 0\n"
                      "tmpfs /sys/fs/cgroup tmpfs ro 0 0\n"
                      "tmpfs /proc/acpi tmpfs ro 0 0\n"
                      "tmpfs /devices tmpfs rw 0 0\n"
                      "/dev/sda2 /etc/hosts ext4 rw 0 0\n"
                      "/dev/sdd1 /run/media/u/USB vfat rw 0 0\n"
                      "ramfs /mnt/ram ramfs rw 0 0\n");
    std::vector<plat::DriveMapping> map = plat::ReadMountTableDrives(mounts.c_str());
    std::vector<std::pair<char, std::string>> got;
    for (const plat::DriveMapping &dm : map) {
        got.emplace_back(dm.letter, dm.root);
    }
    // Skipped lines leave no gap in the letters. The second /mnt/data, the squashfs, overlay and
    // ramfs mounts and /etc/hosts get no drive. A vfat disk below /run does, though a tmpfs there
    // does not.
    std::vector<std::pair<char, std::string>> expected = {
        {'C', "/"},
        {'D', "/mnt/data"},
        {'E', "/mnt/nfs"},
        {'F', "/mnt/my share"},
        {'G', "/media/usb"},
        {'H', "/home/u/remote"},
        {'I', "/tmp"},
        {'J', "/devices"},
        {'K', "/run/media/u/USB"},
    };
    EXPECT_EQ(got, expected);

    // Every mount point, drive or not, is where a walk stops; the mounts file
    // decoded, "/" none.
    plat::kernel::MountPoints points = plat::kernel::ReadMountPoints(mounts.c_str());
    // These include mounts that got no drive letter, such as /proc and /etc/hosts: this set is
    // wider than the list of drives.
    for (const char *psz : {"/proc", "/sys/fs/cgroup", "/mnt/my share", "/tmp", "/etc/hosts", "/dev/shm"}) {
        EXPECT_TRUE(points.IsMountPoint(psz)) << psz;
    }
    // The escaped spelling is not a path, "/mnt" only contains mount points, and neither a prefix
    // nor a child of /tmp counts as /tmp.
    for (const char *psz : {"/", "/mnt", "/mnt/my\\040share", "/tm", "/tmp/x"}) {
        EXPECT_FALSE(points.IsMountPoint(psz)) << psz;
    }
    // These four have a mount point directly inside them; /home below has one only two levels
    // down, in /home/u/remote, and so does not count.
    for (const char *psz : {"/", "/mnt", "/sys/fs", "/run/media/u"}) {
        EXPECT_TRUE(points.HoldsMountPoint(psz)) << psz;
    }
    EXPECT_FALSE(points.HoldsMountPoint("/home"));
    // A table that cannot be opened gives an empty set and not a failure.
    EXPECT_TRUE(plat::kernel::ReadMountPoints((tmp / "absent").c_str()).dirs.empty());

    // Never past Z:.
    std::string many;
    // Forty mounts are more than the letters from C: to Z: can take.
    for (int i = 0; i < 40; i++) {
        many += "/dev/sd" + std::to_string(i) + " /mnt/d" + std::to_string(i) + " ext4 rw 0 0\n";
    }
    WriteFile(mounts, many);
    map = plat::ReadMountTableDrives(mounts.c_str());
    ASSERT_EQ(map.size(), 24u);
    EXPECT_EQ(map.back().letter, 'Z');
    // One drive precedes these mounts: d0 falls on D:, d22 on Z:, and d23 onwards get no letter.
    EXPECT_EQ(map.back().root, "/mnt/d22");
}

/* ---- Scans ------------------------------------------------------------- */

TEST_F(KernelFind, HandlesAreCountedReusedAndLimited) {
    FILEFINDBUF ffb;
    USHORT cSearch = 1;
    HDIR ah[3];
    for (HDIR &h : ah) {
        // HDIR_CREATE asks for a new scan; any other value would name an existing one.
        h = HDIR_CREATE;
        ASSERT_EQ(DosFindFirst("X:\\*.*", &h, 0x10, &ffb, sizeof ffb, &cSearch, 0), NO_ERROR);
    }
    EXPECT_EQ(plat::OpenScanCount(), 3);
    EXPECT_NE(ah[0], ah[1]);
    EXPECT_EQ(DosFindClose(ah[1]), NO_ERROR);
    // Closing twice is an error the caller can see, and the second close must not disturb the
    // other two scans.
    EXPECT_EQ(DosFindClose(ah[1]), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosFindNext(ah[1], &ffb, sizeof ffb, &cSearch), ERROR_INVALID_HANDLE);
    EXPECT_EQ(plat::OpenScanCount(), 2);
    HDIR h = HDIR_CREATE;
    ASSERT_EQ(DosFindFirst("X:\\sub\\..\\*.*", &h, 0x10, &ffb, sizeof ffb, &cSearch, 0), NO_ERROR);
    EXPECT_EQ(h, ah[1]) << "the freed handle is given out again";
    // A new search on an open handle keeps it; a failed one closes it.
    ASSERT_EQ(DosFindFirst("X:\\PLAIN.TXT", &h, 0, &ffb, sizeof ffb, &cSearch, 0), NO_ERROR);
    EXPECT_EQ(h, ah[1]);
    EXPECT_STREQ(ffb.achName, "plain.txt");
    EXPECT_EQ(DosFindNext(h, &ffb, sizeof ffb, &cSearch), ERROR_NO_MORE_FILES);
    EXPECT_EQ(plat::OpenScanCount(), 3);
    EXPECT_EQ(DosFindFirst("X:\\none", &h, 0, &ffb, sizeof ffb, &cSearch, 0), ERROR_FILE_NOT_FOUND);
    // Proves that the failed search released the handle and did not keep the earlier scan alive.
    EXPECT_EQ(DosFindClose(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosFindClose(ah[0]), NO_ERROR);
    EXPECT_EQ(DosFindClose(ah[2]), NO_ERROR);
    EXPECT_EQ(plat::OpenScanCount(), 0);

    // Open scans until the table is full.
    std::vector<HDIR> open;
    USHORT rc;
    // Setting h inside the call makes each round ask for a fresh handle. If no limit came by 70000
    // scans, the loop would end with NO_ERROR and fail the next check.
    while ((rc = DosFindFirst("X:\\*.*", &(h = HDIR_CREATE), 0, &ffb, sizeof ffb, &cSearch, 0)) == NO_ERROR &&
           open.size() < 70000) {
        open.push_back(h);
    }
    EXPECT_EQ(rc, ERROR_NO_MORE_SEARCH_HANDLES);
    EXPECT_EQ(plat::OpenScanCount(), static_cast<int>(open.size()));
    std::vector<HDIR> sorted = open;
    // Duplicates become neighbours in the sorted copy; the original order is kept for closing.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a handle given out twice";
    EXPECT_EQ(std::count(open.begin(), open.end(), HDIR_CREATE), 0);
    for (HDIR hOpen : open) {
        EXPECT_EQ(DosFindClose(hOpen), NO_ERROR);
    }
    // All scans of the full table can be closed again, so hitting the limit loses none.
    EXPECT_EQ(plat::OpenScanCount(), 0);
}

TEST_F(KernelFind, SecondScanOfADirectoryComesFromTheFirstRead) {
    for (int i = 0; i < 50; i++) {
        // Multiples of three get .TXT: 0, 3, up to 48, which makes 17 of the 50 files.
        WriteFile(dir / ("f" + std::to_string(i) + (i % 3 ? ".dat" : ".TXT")), std::string(i, 'x'));
    }
    AgeDirectory(dir.path());
    // Takes each record up to the end of its name, attributes and all. What lies beyond the
    // terminator may be left over from another entry and is not compared.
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
    // Returns only the .TXT files, yet its reading must have kept the other entries too, for the
    // next scan asks for more and is answered from it.
    Listing first = List("X:\\*.TXT", 0);
    Listing cached = List("X:\\*.*", 0x10);
    EXPECT_EQ(plat::kernel::DirectoryReadCount(), cReads + 1) << "the second scan read the directory again";
    // A kept reading serves one further scan and is then used up, so this third one goes to the
    // directory again.
    Listing fresh = List("X:\\*.*", 0x10);
    EXPECT_EQ(plat::kernel::DirectoryReadCount(), cReads + 2) << "the cache answered more than once";
    EXPECT_EQ(first.entries.size(), 19u); // 17 f*.TXT, plain.txt, ro.txt
    // The 50 files made here, and lfile, plain.txt, ro.txt and sub from the fixture.
    EXPECT_EQ(cached.entries.size(), 50u + 4u);
    EXPECT_EQ(bytes(cached), bytes(fresh));

    // A change to the directory between the scans is seen.
    List("X:\\*.TXT", 0);
    // A new entry also changes the directory's time, so a reading kept from before must not answer
    // the next scan.
    WriteFile(dir / "late.dat", "");
    EXPECT_EQ(List("X:\\*.*", 0x10).entries.size(), 50u + 5u);
}

// A scan reading a large directory gives up once the run flag it watches
// holds 0, and what it read is never taken for the whole directory.
TEST_F(KernelDrive, AStopCutsTheReadingOfALargeDirectoryShort) {
    for (int i = 0; i < 8000; i++) {
        WriteFile(dir / ("entry-of-a-large-directory-" + std::to_string(i)), "");
    }
    AgeDirectory(dir.path());
    // Starts at 0, the value that means stop, and must outlive its use as the flag.
    std::atomic<SHORT> fContinue{0};
    DosSetFindStopFlag(&fContinue);
    long cReads = plat::kernel::DirectoryReadCount();
    // No name matches, so the search cannot return early with an entry: it has to go through the
    // directory, where it meets the flag.
    EXPECT_EQ(List("X:\\*.QQQ", 0).rcFirst, ERROR_INTERRUPT);
    fContinue = 1;
    EXPECT_EQ(List("X:\\*.QQQ", 0x10).rcFirst, ERROR_NO_MORE_FILES);
    // The cut reading and the full one both count, which makes two. Had the first been kept, the
    // second scan would have missed entries and added no read.
    EXPECT_EQ(plat::kernel::DirectoryReadCount(), cReads + 2) << "a cut listing answered a second scan";
    // An open scan reading the directory afresh (it has changed) stops
    // there too, and goes on once the flag is 1 again.
    WriteFile(dir / "late", "");
    HDIR hdir = HDIR_CREATE;
    FILEFINDBUF ffb;
    USHORT cSearch = 1;
    // The flag is still 1 here, so the scan opens normally and delivers its first entry before the
    // stop.
    ASSERT_EQ(DosFindFirst("X:\\*", &hdir, 0, &ffb, sizeof ffb, &cSearch, 0), NO_ERROR);
    fContinue = 0;
    // Begins at 1 for the entry DosFindFirst has returned.
    int cEntries = 1;
    USHORT rc;
    // Entries already read may still come after the flag has dropped; the stop shows when more of
    // the directory is needed.
    while ((rc = DosFindNext(hdir, &ffb, sizeof ffb, &cSearch)) == NO_ERROR) {
        cEntries++;
    }
    EXPECT_EQ(rc, ERROR_INTERRUPT);
    EXPECT_LT(cEntries, 8001);
    fContinue = 1;
    // An interrupted scan keeps its handle and its place. The total of 8001, the 8000 files and
    // "late", shows that the break lost and repeated nothing.
    while (DosFindNext(hdir, &ffb, sizeof ffb, &cSearch) == NO_ERROR) {
        cEntries++;
    }
    EXPECT_EQ(cEntries, 8001);
    EXPECT_EQ(DosFindClose(hdir), NO_ERROR);
    // The flag is a local variable, so it is taken out of use before the function returns.
    DosSetFindStopFlag(nullptr);
}

int OpenFdCount() {
    int c = 0;
    // Listing the folder opens a descriptor of its own, which is counted too. As this happens in
    // each call, the differences between two counts are still right.
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        c++;
    }
    return c;
}

// The directory that answers a second scan is the one under the name at
// that scan: another one put in its place in between (here by moving its
// parent away, which leaves the first one itself unchanged) is read afresh.
// A directory stays open after its first scan only until the next scan.
TEST_F(KernelFind, SecondScanSeesADirectoryPutInPlaceOfTheFirst) {
    fs::create_directories(dir / "p/one");
    WriteFile(dir / "p/one/A.TXT", "");
    AgeDirectory(dir / "p/one");
    // All later descriptor counts are measured against this one, taken before the first scan of
    // p\one.
    int cFds = OpenFdCount();
    long cReads = plat::kernel::DirectoryReadCount();
    EXPECT_EQ(List("X:\\p\\one\\*.TXT", 0).Names(), (std::vector<std::string>{"A.TXT"}));
    // Only the parent's name changes. The directory "one" keeps its contents and its own time, so
    // looking at it alone would not show that the path now leads elsewhere.
    fs::rename(dir / "p", dir / "q");
    fs::create_directories(dir / "p/one");
    WriteFile(dir / "p/one/B.TXT", "");
    WriteFile(dir / "p/one/C.TXT", "");
    // Gives the new directory an age like that of the first, so the two cannot be told apart by
    // one being recent.
    AgeDirectory(dir / "p/one");
    EXPECT_EQ(List("X:\\p\\one\\*.*", 0x10).Names(), (std::vector<std::string>{"B.TXT", "C.TXT"}));
    EXPECT_EQ(plat::kernel::DirectoryReadCount(), cReads + 2) << "the directory put in place was not read";
    // At most the directory just read may still be open; the one it replaced must be closed.
    EXPECT_LE(OpenFdCount(), cFds + 1);
    // That read answers the next scan, after which nothing is left open.
    EXPECT_EQ(List("X:\\p\\one\\*.TXT", 0).Names(), (std::vector<std::string>{"B.TXT", "C.TXT"}));
    // Same count as before: the listing came from the previous read, although the pattern and the
    // attributes differ.
    EXPECT_EQ(plat::kernel::DirectoryReadCount(), cReads + 2);
    EXPECT_EQ(OpenFdCount(), cFds);

    // A first scan whose second one does not follow; its directory may stay open for now.
    List("X:\\q\\one\\*.TXT", 0);
    EXPECT_LE(OpenFdCount(), cFds + 1);
    // A scan of another directory has to release q\one, so descriptors do not pile up however many
    // directories are scanned once.
    List("X:\\p\\one\\*.TXT", 0);
    EXPECT_LE(OpenFdCount(), cFds + 1) << "a directory whose second scan never came is still open";
    // The second scan of p\one uses up its reading and closes the directory, which brings the
    // count back to the start.
    List("X:\\p\\one\\*.*", 0x10);
    EXPECT_EQ(OpenFdCount(), cFds);
}

TEST_F(KernelFind, ConcurrentScansAgree) {
    fs::create_directories(dir / "sub/deeper");
    for (int i = 0; i < 20; i++) {
        WriteFile(dir / ("sub/deeper/n" + std::to_string(i)), "");
    }
    // A single scan before the threads begin supplies the list they are compared with.
    std::vector<std::string> expected = List("X:\\sub\\deeper\\*.*", 0x10).Names();
    std::atomic<int> cBad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // Handle, record and name list are local to each thread. The expected list is only read,
        // so the failure count is the one shared value that changes, and it is atomic.
        threads.emplace_back([&] {
            for (int i = 0; i < 50; i++) {
                std::vector<std::string> names;
                HDIR hdir = HDIR_CREATE;
                FILEFINDBUF ffb;
                USHORT cSearch = 1;
                // Written in another case and with "*", so the threads also resolve the path each
                // time.
                USHORT rc = DosFindFirst("X:\\SUB\\DEEPER\\*", &hdir, 0x10, &ffb, sizeof ffb, &cSearch, 0);
                while (rc == NO_ERROR) {
                    names.push_back(ffb.achName);
                    rc = DosFindNext(hdir, &ffb, sizeof ffb, &cSearch);
                }
                DosFindClose(hdir);
                std::sort(names.begin(), names.end());
                // A scan cut short, mixed with another or holding an entry twice differs from the
                // list and counts as bad, over 4 x 50 = 200 scans.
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

/* ---- Files ------------------------------------------------------------- */

TEST_F(KernelFind, OpenFileReadsRegularFilesOnly) {
    FILE *pf = PlatformOpenFile("x:\\PLAIN.TXT", "rb");
    ASSERT_NE(pf, nullptr);
    // Zeroed, so the five bytes read are followed by a terminator for the comparison.
    char ach[16] = {};
    EXPECT_EQ(fread(ach, 1, sizeof ach, pf), 5u);
    EXPECT_STREQ(ach, "12345");
    fclose(pf);
    pf = PlatformOpenFile("X:\\lfile", "r");
    ASSERT_NE(pf, nullptr) << "a link to a file opens its target";
    fclose(pf);

    struct Case {
        const char *pszPath;
        const char *pszMode;
        int err;
    };
    // A directory gives EISDIR, also when reached through a link, and a fifo EINVAL. Modes that
    // could write are refused even for an ordinary file. An unmapped drive looks like an absent
    // file.
    const Case acase[] = {
        {"X:\\fifo", "rb", EINVAL},      {"X:\\sub", "rb", EISDIR},      {"X:\\ldir", "rb", EISDIR},
        {"X:\\absent", "rb", ENOENT},    {"X:\\plain.txt", "w", EINVAL}, {"X:\\plain.txt", "r+", EINVAL},
        {"Q:\\plain.txt", "rb", ENOENT},
    };
    for (const Case &c : acase) {
        // Cleared so that a value left by the case before cannot pass for this one.
        errno = 0;
        EXPECT_EQ(PlatformOpenFile(c.pszPath, c.pszMode), nullptr) << c.pszPath;
        EXPECT_EQ(errno, c.err) << c.pszPath;
    }
    if (fSocket) {
        EXPECT_EQ(PlatformOpenFile("X:\\sock", "rb"), nullptr);
    }
}

// Every seek, tell and read through an opened file gives what the same calls
// on a stream of the C library give, at every place of a file larger than
// the opened stream's window: before, across and past its ends, short and
// long reads, seeks from the end and past the end of the file.
TEST_F(KernelFind, OpenFileReadsAsTheLibraryStreamDoes) {
    std::string bytes(300 * 1024 + 123, '\0');
    for (size_t i = 0; i < bytes.size(); i++) {
        // The term i / 251 shifts the pattern along the file. With i * 7 alone, bytes 256 apart
        // would be equal, and a read from the wrong place by such a distance would go unnoticed.
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    WriteFile(dir / "BIG.BIN", bytes);
    const off_t cbFile = static_cast<off_t>(bytes.size());
    // The same file is opened both ways, and each step below is done on both streams, so their
    // positions stay in step throughout.
    FILE *pfOurs = PlatformOpenFile("X:\\BIG.BIN", "rb");
    FILE *pfLib = fopen((dir / "BIG.BIN").c_str(), "rb");
    ASSERT_NE(pfOurs, nullptr);
    ASSERT_NE(pfLib, nullptr);
    // A fixed seed repeats the same steps in each run, so the step number in a message leads back
    // to the failure.
    unsigned seed = 1989;
    auto next = [&seed](unsigned n) {
        // Unsigned arithmetic wraps by rule, and the low bits, which vary least in such a
        // generator, are shifted out.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const size_t acbRead[] = {0, 1, 22, 256, 257, 4096, 20000, 65536, 70000, 200000};
    std::vector<char> vOurs(200000), vLib(200000);
    for (int step = 0; step < 3000; step++) {
        // Cases 2 and 3 both fall to the default, so about half of the steps are reads.
        switch (next(4)) {
        case 0: {                                   // seek
            int whence = static_cast<int>(next(3)); // SEEK_SET, SEEK_CUR, SEEK_END
            // The file has 307323 bytes, so offsets run from -35000 to 342322: from the start, up
            // to 34999 bytes past the end.
            off_t off = static_cast<off_t>(next(static_cast<unsigned>(cbFile + 70000))) - 35000;
            // Only seeks from the start are made positive. Others may still aim before the start
            // of the file, where both streams have to fail alike.
            if (whence == SEEK_SET && off < 0) {
                off = -off;
            }
            int rcOurs = fseeko(pfOurs, off, whence);
            int rcLib = fseeko(pfLib, off, whence);
            ASSERT_EQ(rcOurs, rcLib) << "step " << step << " seek " << off << " from " << whence;
            break;
        }
        case 1: // tell
            ASSERT_EQ(ftello(pfOurs), ftello(pfLib)) << "step " << step;
            break;
        default: { // read
            // Sizes lie on both sides of 256 and 65536, with an empty read and one that spans most
            // of the file.
            size_t cb = acbRead[next(std::size(acbRead))];
            size_t cbOurs = fread(vOurs.data(), 1, cb, pfOurs);
            size_t cbLib = fread(vLib.data(), 1, cb, pfLib);
            ASSERT_EQ(cbOurs, cbLib) << "step " << step << " read " << cb;
            ASSERT_EQ(memcmp(vOurs.data(), vLib.data(), cbOurs), 0) << "step " << step << " read " << cb;
            // feof promises only a value other than zero, so the two are compared as true or
            // false.
            ASSERT_EQ(feof(pfOurs) != 0, feof(pfLib) != 0) << "step " << step;
            break;
        }
        }
    }
    EXPECT_EQ(fclose(pfOurs), 0);
    fclose(pfLib);
}

/* ---- Semaphores and threads ------------------------------------------- */

struct HandOff {
    // 0 means clear and 1 set, as the wait test below shows.
    ULONG sem = 0;
    int value = 0; // plain data, published by the clear
    int copy = 0;
};

void TakeAndClear(void *pv) {
    HandOff *p = static_cast<HandOff *>(pv);
    // Both plain fields are written before the clear, because the waiting thread reads them as
    // soon as it is let go.
    p->copy = p->value;
    p->value = -1;
    DosSemClear(&p->sem);
}

TEST(KernelThreads, SemaphoreHandOff) {
    for (int i = 1; i <= 50; i++) {
        HandOff h;
        h.value = i;
        // Set before the thread starts; on a clear semaphore the wait would return at once,
        // perhaps before the thread had run.
        ASSERT_EQ(DosSemSet(&h.sem), NO_ERROR);
        ASSERT_GT(_beginthread(TakeAndClear, nullptr, 64 * 1024, &h), 0);
        ASSERT_EQ(DosSemWait(&h.sem, SEM_INDEFINITE_WAIT), NO_ERROR);
        // Shows that the thread saw the value stored before its start, and the next line that its
        // own write is seen after the wait.
        EXPECT_EQ(h.copy, i);
        EXPECT_EQ(h.value, -1);
        // The semaphore lives in h on this stack, so the thread must have ended before h goes out
        // of scope.
        plat::JoinAllThreads();
    }
    EXPECT_EQ(plat::LiveThreadCount(), 0);
}

TEST(KernelThreads, SemaphoreWaitLimits) {
    ULONG sem = 0;
    // On a clear semaphore no wait is needed, so even an immediate return reports success.
    EXPECT_EQ(DosSemWait(&sem, SEM_IMMEDIATE_RETURN), NO_ERROR);
    EXPECT_EQ(DosSemWait(&sem, SEM_INDEFINITE_WAIT), NO_ERROR);
    DosSemSet(&sem);
    EXPECT_EQ(sem, 1u);
    EXPECT_EQ(DosSemWait(&sem, SEM_IMMEDIATE_RETURN), ERROR_SEM_TIMEOUT);
    // Nobody clears the semaphore, so a limited wait has to end by itself with the same code as an
    // immediate one.
    EXPECT_EQ(DosSemWait(&sem, 5), ERROR_SEM_TIMEOUT);
    DosSemClear(&sem);
    EXPECT_EQ(sem, 0u);
    EXPECT_EQ(DosSemWait(nullptr, 0), ERROR_INVALID_HANDLE);
}

void CheckStack(void *pv) {
    pthread_attr_t attr;
    // Stays 0 if the attributes cannot be had, which then fails the size check in the test.
    size_t cb = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &cb);
        // pthread_getattr_np may allocate inside the attribute object, so it has to be destroyed.
        pthread_attr_destroy(&attr);
    }
    static_cast<std::atomic<size_t> *>(pv)->store(cb);
}

TEST(KernelThreads, StartFailureSeamAndRegistry) {
    std::atomic<size_t> cbStack{0};
    // Makes just the next two starts fail; the third call below must work again.
    plat::FailNextThreadStarts(2);
    EXPECT_EQ(_beginthread(CheckStack, nullptr, 1 << 20, &cbStack), -1);
    EXPECT_EQ(_beginthread(CheckStack, nullptr, 1 << 20, &cbStack), -1);
    // A start that failed must not be counted as a thread, or waiting for all threads could hang.
    EXPECT_EQ(plat::LiveThreadCount(), 0);
    // One byte over a mebibyte, hence no multiple of the page size, so the rounding has to show.
    int id = _beginthread(CheckStack, nullptr, (1 << 20) + 1, &cbStack);
    EXPECT_GT(id, 0);
    // Waits until the thread has stored its stack size; reading it earlier could still give 0.
    plat::JoinAllThreads();
    EXPECT_EQ(plat::LiveThreadCount(), 0);
    EXPECT_GE(cbStack.load(), (1u << 20) + 1) << "the stack size is rounded up, never down";
    EXPECT_EQ(cbStack.load() % static_cast<size_t>(sysconf(_SC_PAGESIZE)), 0u);
    // Without a function there is nothing to run, and the call reports it like any other failed
    // start.
    EXPECT_EQ(_beginthread(nullptr, nullptr, 0, nullptr), -1);

    // Threads still running are counted, then waited for.
    ULONG semGo = 0;
    // Keeps both threads below waiting, which makes the count of two certain and not a matter of
    // timing.
    DosSemSet(&semGo);
    // A lambda that captures nothing converts to the plain function pointer _beginthread takes, so
    // the semaphore is passed as its argument.
    auto wait = [](void *pv) { DosSemWait(pv, SEM_INDEFINITE_WAIT); };
    int id1 = _beginthread(wait, nullptr, 0, &semGo);
    int id2 = _beginthread(wait, nullptr, 0, &semGo);
    EXPECT_GT(id1, 0);
    EXPECT_NE(id1, id2);
    EXPECT_EQ(plat::LiveThreadCount(), 2);
    // Has to come before the join: the threads wait without limit and would otherwise not end.
    DosSemClear(&semGo);
    plat::JoinAllThreads();
    EXPECT_EQ(plat::LiveThreadCount(), 0);
}

} // namespace
