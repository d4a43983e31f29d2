// What the kernel tests share: a temporary folder, drive X: on it with an
// entry of every kind, and every entry of one scan.
#ifndef PLOVIK_TESTS_KERNEL_FIXTURE_H
#define PLOVIK_TESTS_KERNEL_FIXTURE_H

#include "platform.h"
#include "seams.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace kernel_test {

namespace fs = std::filesystem;

// The shared temporary tree, its paths named as the kernel's tests name
// them.
class TempDir : public fixture::TempTree {
  public:
    const std::string &path() const { return Root(); }
    // The result is a std::string, not a path, so a second / cannot follow; deeper names go in one
    // string, as in "sub/deeper".
    std::string operator/(const std::string &name) const { return Path(name); }
};

// The temporary stream is closed at the end of the statement, so the file is complete on return.
// An existing file is replaced.
inline void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every entry of one scan, in the order returned, with the scan closed.
struct Listing {
    USHORT rcFirst = 0;
    std::vector<FILEFINDBUF> entries;

    // Keyed by name: a name returned twice counts once here, while Names() keeps both.
    std::map<std::string, USHORT> Attributes() const {
        std::map<std::string, USHORT> m;
        for (const FILEFINDBUF &ffb : entries) {
            m[ffb.achName] = ffb.attrFile;
        }
        return m;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> v;
        for (const FILEFINDBUF &ffb : entries) {
            v.push_back(ffb.achName);
        }
        std::sort(v.begin(), v.end());
        return v;
    }
};

// Asks for one entry at a time until a call fails, and checks on the way what every scan must
// keep: a failing call sets the count to 0, and no scan stays open. The open count is compared
// with its value on entry, so a caller may hold scans of its own.
inline Listing List(const std::string &spec, USHORT attr) {
    Listing l;
    int cOpenBefore = plat::OpenScanCount();
    HDIR hdir = HDIR_CREATE;
    FILEFINDBUF ffb;
    USHORT cSearch = 1;
    l.rcFirst = DosFindFirst(spec.c_str(), &hdir, attr, &ffb, sizeof ffb, &cSearch, 0);
    if (l.rcFirst != NO_ERROR) {
        EXPECT_EQ(cSearch, 0);
        EXPECT_EQ(plat::OpenScanCount(), cOpenBefore) << "a failed search left a scan open";
        return l;
    }
    EXPECT_EQ(cSearch, 1);
    EXPECT_NE(hdir, HDIR_CREATE);
    EXPECT_NE(hdir, 0);
    do {
        EXPECT_EQ(ffb.cchName, strlen(ffb.achName));
        l.entries.push_back(ffb);
        // The count is the number wanted going in and the number found coming out.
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
    void SetUp() override { ASSERT_TRUE(plat::SetDriveMap({{'X', dir.path()}})); }
    // Runs before dir is destroyed, so the map never outlives the folder it points to.
    void TearDown() override { plat::ResetDriveMap(); }
    TempDir dir;
};

class KernelFind : public KernelDrive {
  protected:
    void SetUp() override {
        // The drive's own set-up comes first; the entries below are then made in the mapped
        // folder.
        KernelDrive::SetUp();
        fs::create_directory(dir / "sub");
        fs::create_directory(dir / ".hdir");
        WriteFile(dir / "plain.txt", "12345");
        WriteFile(dir / ".hid", "h");
        WriteFile(dir / "ro.txt", "r");
        chmod((dir / "ro.txt").c_str(), 0444);
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
        // Link targets are relative to the folder holding the link. Nothing named missing is made,
        // so broken leads nowhere.
        EXPECT_EQ(symlink("plain.txt", (dir / "lfile").c_str()), 0);
        EXPECT_EQ(symlink("sub", (dir / "ldir").c_str()), 0);
        EXPECT_EQ(symlink("missing", (dir / "broken").c_str()), 0);
        // A backslash is an ordinary character in a POSIX file name but separates directories in a
        // drive path, so scans must leave this entry out.
        WriteFile(dir / "back\\slash", "b");
        fSocket = MakeSocket(dir / "sock");
    }

    // Binding makes the socket's file, which stays after the close. False means that there is
    // none, and tests then expect no sock entry.
    static bool MakeSocket(const std::string &path) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un sun {};
        sun.sun_family = AF_UNIX;
        // The path needs room for its terminating zero: with the 108 bytes Linux gives sun_path,
        // 107 characters fit.
        if (fd < 0 || path.size() >= sizeof sun.sun_path) {
            if (fd >= 0) {
                close(fd);
            }
            return false;
        }
        memcpy(sun.sun_path, path.c_str(), path.size() + 1);
        bool fOk = bind(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof sun) == 0;
        close(fd);
        return fOk;
    }

    bool fSocket = false;
};

} // namespace kernel_test

#endif
