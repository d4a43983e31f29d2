// Drive paths, the drive map and the mount table.
#include "kernel_fixture.h"
#include "kernel_internal.h"

#include <utility>

namespace {

using namespace kernel_test;

// Drive X: with an entry of every kind.
class DrivePathsAmongEntries : public KernelFind {};
// Drive X: on a fresh folder.
class DrivePaths : public KernelDrive {};

// The names expected come from listing the root itself, so this holds whatever the fixture puts
// there. The check for an empty list matters: if all the searches failed, their empty lists would
// compare equal.
TEST_F(DrivePathsAmongEntries, DotsNeverLeaveTheRoot) {
    std::vector<std::string> root = List("X:\\*.*", 0x10).Names();
    ASSERT_FALSE(root.empty());
    // In X:\sub\..\..\*.* the first ".." undoes "sub" and the second finds itself at the root and
    // stays there, so the listing is the root's.
    for (const char *psz :
         {"X:\\..\\*.*", "X:\\..\\..\\..\\*.*", "X:\\sub\\..\\..\\*.*", "X:\\.\\sub\\..\\*.*"}) {
        EXPECT_EQ(List(psz, 0x10).Names(), root) << psz;
    }
    std::string host;
    // Resolving does not need the target to exist: no etc folder is made under the drive, yet the
    // answer is a path below the root, not the host's own /etc/passwd.
    ASSERT_TRUE(plat::ResolveDrivePath("X:\\..\\..\\etc\\passwd", host));
    EXPECT_EQ(host, dir / "etc/passwd");
    ASSERT_TRUE(plat::ResolveDrivePath("x:\\sub\\.\\..\\..\\plain.txt", host));
    EXPECT_EQ(host, dir / "plain.txt");
}

TEST_F(DrivePaths, ComponentsResolveWithoutRegardToCase) {
    fs::create_directories(dir / "Docs/Old");
    // Needs a host file system that tells case apart, as "ab" and "AB" must be two directories.
    fs::create_directory(dir / "ab");
    fs::create_directory(dir / "AB");
    WriteFile(dir / "Docs/Read.Me", "x");
    struct Case {
        const char *pszDrive;
        const char *pszHost; // relative to the drive's root
    };
    // An exact spelling wins over one that differs in case. "Ab" has no exact match and two
    // candidates, and the answer is fixed as "AB", so it may not depend on directory order. From
    // the first absent component on, the rest is kept as written. Doubled and trailing backslashes
    // add nothing.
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
        // The bare drive is compared with path(), because dir / "" would end in a slash.
        EXPECT_EQ(host, *c.pszHost ? dir / c.pszHost : dir.path()) << c.pszDrive;
    }
    EXPECT_EQ(List("X:\\docs\\*.me", 0).Names(), (std::vector<std::string>{"Read.Me"}));
    std::string host;
    // A slash inside a component would act as a separator on the host, so it is refused. Q: is not
    // in the map, and "1" is no drive letter.
    EXPECT_FALSE(plat::ResolveDrivePath("X:\\a/b", host));
    EXPECT_FALSE(plat::ResolveDrivePath("Q:\\DOCS", host));
    EXPECT_FALSE(plat::ResolveDrivePath("1:\\DOCS", host));
}

TEST_F(DrivePaths, HostPathOfADrivePathAgreesWithTheResolverAndFitsItsBuffer) {
    fs::create_directories(dir / "Docs");
    WriteFile(dir / "Docs/Read.Me", "x");
    char szHost[CCHMAXHOSTPATH];
    ASSERT_EQ(PlatformQueryHostPath("X:\\DOCS\\READ.ME", szHost, sizeof(szHost)), NO_ERROR);
    EXPECT_EQ(std::string(szHost), dir / "Docs/Read.Me");
    std::string exact = dir / "Docs/Read.Me";
    // One byte short of the path and its terminator: refused, never cut.
    EXPECT_EQ(PlatformQueryHostPath("X:\\DOCS\\READ.ME", szHost, (USHORT)exact.size()),
              ERROR_FILENAME_EXCED_RANGE);
    // A refusal also empties the buffer, which still held the path from the successful call above.
    EXPECT_STREQ(szHost, "");
    EXPECT_EQ(PlatformQueryHostPath("X:\\DOCS\\READ.ME", szHost, (USHORT)(exact.size() + 1)), NO_ERROR);
    // The resolver answers just false for these two; this call tells an unmapped drive from a bad
    // path.
    EXPECT_EQ(PlatformQueryHostPath("Q:\\DOCS", szHost, sizeof(szHost)), ERROR_INVALID_DRIVE);
    EXPECT_EQ(PlatformQueryHostPath("X:\\a/b", szHost, sizeof(szHost)), ERROR_PATH_NOT_FOUND);
}

TEST_F(DrivePaths, AMapSetsTheDrivesAndTheCurrentDiskWhileARefusedOneChangesNothing) {
    TempDir other;
    struct Case {
        std::vector<plat::DriveMapping> map;
        bool fOk;
        USHORT usDisk;
        ULONG ulMap;
    };
    // The disk number counts from A: as 1, and the map has bit 0 for A:. D: and F: give 8 + 32 =
    // 0x28. With F: listed before C: the current disk is still 3, the lowest letter and not the
    // first in the list. Refused are a letter given twice in either case, a non-letter and an
    // empty root.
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
        // Starting from Z: alone gives a refused map something to preserve: disk 26 and bit 25.
        ASSERT_TRUE(plat::SetDriveMap({{'Z', dir.path()}}));
        EXPECT_EQ(plat::SetDriveMap(c.map), c.fOk);
        // 99 is the answer to no case, so a call that stored nothing would be noticed.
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
    // The result is checked only after the working directory is restored; a failed ASSERT here
    // would leave later tests running inside the temporary folder.
    bool fSet = plat::SetDriveMap({{'R', "rel/./"}});
    ASSERT_EQ(chdir(achCwd), 0);
    ASSERT_TRUE(fSet);
    ASSERT_EQ(plat::GetDriveMap().size(), 1u);
    EXPECT_EQ(plat::GetDriveMap()[0].root, dir / "rel");
}

TEST(MountTable, GivesTheUserDrivesInOrderAndEveryMountPoint) {
    TempDir tmp;
    std::string mounts = tmp / "mounts";
    // The lines mix real disks and network shares with system mounts, a repeated mount point and
    // an escaped blank: \040 is the octal form of a space.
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
    // Letters run on from C: in table order, and a skipped line uses none up. A tmpfs on /tmp gets
    // a drive, those below /dev, /run, /sys and /proc do not, and /devices keeps its drive
    // although its name begins like /dev.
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
    for (const char *psz : {"/proc", "/sys/fs/cgroup", "/mnt/my share", "/tmp", "/etc/hosts", "/dev/shm"}) {
        EXPECT_TRUE(points.IsMountPoint(psz)) << psz;
    }
    // Only whole decoded paths count: "/tm" is a mere prefix of a mount point, "/tmp/x" lies below
    // one.
    for (const char *psz : {"/", "/mnt", "/mnt/my\\040share", "/tm", "/tmp/x"}) {
        EXPECT_FALSE(points.IsMountPoint(psz)) << psz;
    }
    for (const char *psz : {"/", "/mnt", "/sys/fs", "/run/media/u"}) {
        EXPECT_TRUE(points.HoldsMountPoint(psz)) << psz;
    }
    // /home/u/remote is mounted two levels below /home, so holding a mount point means having it
    // as a direct child.
    EXPECT_FALSE(points.HoldsMountPoint("/home"));
    EXPECT_TRUE(plat::kernel::ReadMountPoints((tmp / "absent").c_str()).dirs.empty());

    // Never past Z:.
    std::string many;
    for (int i = 0; i < 40; i++) {
        many += "/dev/sd" + std::to_string(i) + " /mnt/d" + std::to_string(i) + " ext4 rw 0 0\n";
    }
    WriteFile(mounts, many);
    map = plat::ReadMountTableDrives(mounts.c_str());
    ASSERT_EQ(map.size(), 24u);
    // C: to Z: are 24 letters, yet Z: gets d22, the 23rd mount, so one drive comes ahead of those
    // in this table.
    EXPECT_EQ(map.back().letter, 'Z');
    EXPECT_EQ(map.back().root, "/mnt/d22");
}

} // namespace
