// The directory walk run directly on the test thread, over trees made in a
// temporary folder mapped as drive C:.
#include "archive_fixture.h"
#include "fixture.h"
#include "mount_fixture.h"

#include "archive_internal.h"
#include "kernel_internal.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

using fixture::AgeDirectory;
using fixture::DrivePath;
using fixture::EndsWith;
using fixture::OwnMountNamespace;

class WalkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(map_.Ok());
        ASSERT_TRUE(window_.Ok());
        fContinueSearch = 1;
    }
    void TearDown() override {
        fContinueSearch = 0;
        plat::kernel::ForgoOpenat2(false);
        EXPECT_EQ(plat::OpenScanCount(), 0);
    }

    // Runs one walk and returns what it put in the results list.
    std::vector<std::string> Walk(const char *pszSpec, const char *pszMemberPattern,
                                  USHORT *pusResult = nullptr) {
        USHORT usResult = FindFiles(pszSpec, FILE_NORMAL, window_.Results(), pszMemberPattern);
        if (pusResult)
            *pusResult = usResult;
        return window_.Lines();
    }

    fixture::TempTree tree_;
    fixture::DriveMap map_{{{'C', tree_.Root()}}};
    fixture::SearchWindow window_;
};

std::set<std::string> AsSet(const std::vector<std::string> &v) {
    return {v.begin(), v.end()};
}

TEST_F(WalkTest, ListsMatchingFilesInPreOrder) {
    for (const char *psz : {"A.TXT", "B.DAT", "DOC/README.TXT", "DOC/NOTES.DAT", "DOC/OLD/X.TXT",
                            "DOC/OLD/Y.TXT", "DOC/NEW/Z.TXT", "SRC/MAIN.TXT", "SRC/LIB/DEEP/W.TXT",
                            "SRC/LIB/DEEP/V.TXT", "NOMATCH/SUB/U.TXT", "NOMATCH/N.DAT", "ZZ/LAST.TXT"})
        tree_.File(psz);
    tree_.Dir("EMPTY");

    struct Case {
        const char *pszSpec;
        std::string under; // drive path the expected files lie below
    };
    for (const Case &c : {Case{"C:\\*.TXT", "C:\\"}, Case{"C:\\DOC\\*.TXT", "C:\\DOC\\"},
                          Case{"C:\\NOMATCH\\*.TXT", "C:\\NOMATCH\\"}}) {
        SCOPED_TRACE(c.pszSpec);
        WinSendMsg(window_.Results(), LM_DELETEALL, MPVOID, MPVOID);
        USHORT usResult = 0;
        std::vector<std::string> lines = Walk(c.pszSpec, "", &usResult);
        std::set<std::string> expected;
        for (const std::string &s :
             fixture::ListFiles(tree_.Root(), 'C', [](auto &n) { return EndsWith(n, ".TXT"); }))
            if (s.compare(0, c.under.size(), c.under) == 0)
                expected.insert(s);
        EXPECT_EQ(AsSet(lines), expected);
        EXPECT_EQ(lines.size(), expected.size()) << "a file listed twice";
        EXPECT_EQ(fixture::PreOrderError(lines), "");
        EXPECT_EQ(usResult, 1);
    }
}

TEST_F(WalkTest, MissingDirectoryGivesNothingAndGoesOn) {
    tree_.File("A.TXT");
    USHORT usResult = 0;
    EXPECT_TRUE(Walk("C:\\NODIR\\*.TXT", "", &usResult).empty());
    EXPECT_EQ(usResult, 1);
}

TEST_F(WalkTest, EntersOnlyPlainDirectoriesAndListsOnlyNormalFiles) {
    tree_.File("SHOWN.TXT");
    tree_.File("READONLY.TXT");
    ASSERT_EQ(chmod(tree_.Path("READONLY.TXT").c_str(), 0444), 0);
    tree_.File("REAL/IN.TXT");
    tree_.File(".HIDDEN.TXT");
    tree_.File(".DOTDIR/UNDER.TXT");
    ASSERT_EQ(mkfifo(tree_.Path("FIFO.TXT").c_str(), 0644), 0);
    tree_.Symlink("REAL", "LINK");  // a directory by another name
    tree_.Symlink("..", "REAL/UP"); // a loop if it were entered

    std::vector<std::string> lines = Walk("C:\\*.TXT", "");
    EXPECT_EQ(AsSet(lines), (std::set<std::string>{"C:\\SHOWN.TXT", "C:\\READONLY.TXT", "C:\\REAL\\IN.TXT"}));
    EXPECT_EQ(lines.size(), 3u);
}

TEST_F(WalkTest, StopDeepInTheWalkUnwindsEveryLevel) {
    tree_.File("ROOT.TXT");
    tree_.File("L1/L2/L3/L4/L5/STOP.TXT");
    tree_.File("L1/L2/L3/L4/L5/L6/AFTER.TXT");
    for (const char *psz : {"L1/L2/L3/L4/S4.TXT", "L1/L2/S2/S.TXT", "L1/M1/M.TXT", "M0/M.TXT", "N0/N.TXT"})
        tree_.File(psz);

    int cScansAtStop = -1;
    plat::SetListInsertObserver(window_.Results(), [&](HWND, const char *psz, size_t, ULONG) {
        if (EndsWith(psz, "\\STOP.TXT")) {
            cScansAtStop = plat::OpenScanCount();
            fContinueSearch = 0;
        }
    });
    USHORT usResult = 1;
    std::vector<std::string> lines = Walk("C:\\*.TXT", "", &usResult);

    EXPECT_EQ(usResult, 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "C:\\L1\\L2\\L3\\L4\\L5\\STOP.TXT");
    // The directory scans of the five levels above and the file scan of L5.
    EXPECT_GE(cScansAtStop, 6);
    EXPECT_EQ(plat::OpenScanCount(), 0);

    // A walk begun after the stop does nothing at all.
    WinSendMsg(window_.Results(), LM_DELETEALL, MPVOID, MPVOID);
    EXPECT_TRUE(Walk("C:\\*.TXT", "", &usResult).empty());
    EXPECT_EQ(usResult, 0);
}

// A walk holds one open directory a level (each level's listing, through
// which its subdirectories are opened) and the listing it read last, when
// nothing is read ahead of it.
TEST_F(WalkTest, HoldsNoMoreDirectoriesOpenThanItsDepth) {
    plat::kernel::SetReaders(0);
    const int cDepth = 8;
    std::string rel;
    for (int i = 0; i < cDepth; i++) {
        for (const char *psz : {"A/F.TXT", "B/F.TXT", "C/F.TXT"})
            tree_.File(rel + psz);
        rel += "A/";
    }
    int cFdsBefore = fx::OpenFdCount();
    int cMost = 0;
    plat::SetListInsertObserver(window_.Results(), [&](HWND, const char *, size_t, ULONG) {
        cMost = std::max(cMost, fx::OpenFdCount() - cFdsBefore);
    });
    std::vector<std::string> lines = Walk("C:\\*.TXT", "");
    EXPECT_EQ(lines.size(), 3u * cDepth);
    EXPECT_LE(cMost, cDepth + 2);
    EXPECT_EQ(fx::OpenFdCount(), cFdsBefore);
    plat::kernel::SetReaders(-1);
}

TEST_F(WalkTest, PathsLongerThan259AreNeitherListedNorCut) {
    // C: plus 130 levels of "\D" reaches 262 characters. The file F.TXT and
    // the pattern *.TXT have the same length, so levels 0 to 125 are entered
    // and their F.TXT listed; level 126 and below are never entered.
    const int cLevels = 130;
    std::string rel;
    for (int i = 0; i <= cLevels; i++) {
        tree_.File(rel + "F.TXT");
        rel += "D/";
    }
    // At level 124 the directory is entered but a 16-character name makes a
    // path of 267 characters; a 255-character name makes 258 at the root and
    // 261 in AB.
    std::string relDeep;
    for (int i = 0; i < 124; i++)
        relDeep += "D/";
    tree_.File(relDeep + "LONGERNAME12.TXT");
    // DD below level 124 is entered (its search spec has 259 characters),
    // but that of DD\XYZ would have 263: cut to 259 it would end in "\*" and
    // list X, whose path has 259 characters.
    tree_.File(relDeep + "DD/XYZ/X");
    std::string longName = std::string(251, 'N') + ".TXT";
    tree_.File(longName);
    tree_.File("AB/" + longName);

    std::vector<std::string> lines = Walk("C:\\*.TXT", "");

    std::set<std::string> expected;
    std::string path = "C:";
    for (int i = 0; i <= 125; i++) {
        expected.insert(path + "\\F.TXT");
        path += "\\D";
    }
    expected.insert("C:\\" + longName);
    EXPECT_EQ(AsSet(lines), expected);
    EXPECT_TRUE(fixture::EveryLineNamesAShortRegularFile(lines));
}

TEST_F(WalkTest, ArchiveSearchHandsFilesToTheListersTheSearchSpecNames) {
    // Empty files: not ZIP archives, and LZH archives without members.
    for (const char *psz : {"BAD.ZIP", "OLD.ZIP/X.LZH", "old.zip/Y.LZH", "PLAIN.LZH", "X.PAK/A.ARC"})
        tree_.File(psz);
    const std::string noEnd = "ZipFile Error -  No \"End-of-Central-Directory\" record!";
    const std::string noHeader = "ArcFile Error - Unable to read header - ";
    struct Case {
        const char *pszSpec;
        const char *pszMember;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"C:\\*.ZIP", "*.TXT", {noEnd + "C:\\BAD.ZIP"}},
        // The search spec of the directory OLD.ZIP contains ".ZIP": its LZH files go
        // to the ZIP lister too; the test is case-sensitive.
        {"C:\\*.LZH", "*.TXT", {noEnd + "C:\\OLD.ZIP\\X.LZH"}},
        // Below a directory named X.PAK an ARC archive goes to the ARC lister twice.
        {"C:\\*.ARC", "*.TXT", {noHeader + "C:\\X.PAK\\A.ARC", noHeader + "C:\\X.PAK\\A.ARC"}},
        // Without a member pattern the archives are listed as plain files.
        {"C:\\*.ZIP", "", {"C:\\BAD.ZIP"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszSpec + std::string(" / ") + c.pszMember);
        WinSendMsg(window_.Results(), LM_DELETEALL, MPVOID, MPVOID);
        EXPECT_EQ(Walk(c.pszSpec, c.pszMember), c.lines);
    }
}

// Mounts a small memory file system at a folder, or binds pszBind there,
// in a mount namespace of this process's own so that nothing outside it
// sees the mount (root only); false where that cannot be done.
// A walk sees a mount only when it is made in the namespace the walk's
// folders were opened in: a test that mounts during a walk enters its own
// namespace before the walk.
bool MountPrivately(const std::string &dir, const char *pszBind = nullptr) {
    if (pszBind)
        return OwnMountNamespace() && mount(pszBind, dir.c_str(), nullptr, MS_BIND, nullptr) == 0;
    return OwnMountNamespace() && mount("plovik-walk-test", dir.c_str(), "tmpfs", 0, "size=1m") == 0;
}

// The lines of every search are the ones the walk gave when it stat'd every
// entry, whatever the directory tells of its entries: links to files are
// files; links to directories, loops, broken links, FIFOs, dot names,
// another file system's root and paths past 259 characters are left out;
// read-only files are listed. Only links are stat'd while the directory
// gives types; with types hidden, what a scan would return.
TEST_F(WalkTest, LinesAreTheSameWhateverTheDirectoryTellsOfItsEntries) {
    for (const char *psz : {"A.TXT", "B.DAT", "READONLY.TXT", ".DOT.TXT", ".DOTDIR/IN.TXT", "SUB/C.TXT",
                            "SUB/DEEP/D.TXT", "BAD.ZIP", "SUB/E.ZIP", "MNT/UNDER.TXT"})
        tree_.File(psz);
    ASSERT_EQ(chmod(tree_.Path("READONLY.TXT").c_str(), 0444), 0);
    ASSERT_EQ(mkfifo(tree_.Path("FIFO.TXT").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(tree_.Path("SUB/PIPE.ZIP").c_str(), 0644), 0);
    const std::string name259 = std::string(248, 'L') + ".TXT"; // C:\SUB\ and it: 259 characters
    const std::string name260 = std::string(249, 'L') + ".TXT";
    tree_.File("SUB/" + name259);
    tree_.File("SUB/" + name260);
    const int cLinks = 6;
    tree_.Symlink("A.TXT", "LFILE.TXT");
    tree_.Symlink("SUB", "LDIR.TXT");
    tree_.Symlink("MISSING", "BROKEN.TXT");
    tree_.Symlink(".", "LOOP");
    tree_.Symlink("..", "SUB/UP");
    tree_.Symlink("../BAD.ZIP", "SUB/LZIP.ZIP");
    bool fMounted = MountPrivately(tree_.Path("MNT"));
    if (fMounted)
        tree_.File("MNT/INSIDE.TXT");

    // Aged, every directory's entries answer both scans of its visit.
    for (const char *psz : {"", "SUB", "SUB/DEEP", ".DOTDIR", "MNT"})
        AgeDirectory(tree_.Path(psz));

    const std::string noEnd = "ZipFile Error -  No \"End-of-Central-Directory\" record!";
    struct Case {
        const char *pszSpec;
        const char *pszMember;
        std::set<std::string> lines;
    };
    const Case cases[] = {
        {"C:\\*.TXT",
         "",
         {"C:\\A.TXT", "C:\\READONLY.TXT", "C:\\LFILE.TXT", "C:\\SUB\\C.TXT", "C:\\SUB\\DEEP\\D.TXT",
          "C:\\SUB\\" + name259, fMounted ? "" : "C:\\MNT\\UNDER.TXT"}},
        {"C:\\*.DAT", "", {"C:\\B.DAT"}},
        {"C:\\*.ZIP", "*.*", {noEnd + "C:\\BAD.ZIP", noEnd + "C:\\SUB\\E.ZIP", noEnd + "C:\\SUB\\LZIP.ZIP"}},
        {"C:\\SUB\\*",
         "",
         {"C:\\SUB\\C.TXT", "C:\\SUB\\DEEP\\D.TXT", "C:\\SUB\\E.ZIP", "C:\\SUB\\LZIP.ZIP",
          "C:\\SUB\\" + name259}},
    };
    for (int iRun = 0; iRun < 4; iRun++) {
        bool fHide = (iRun & 1) != 0;
        plat::kernel::ForgoOpenat2(iRun >= 2); // the boundaries hold without openat2 too
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.pszSpec) + (fHide ? ", types hidden" : ", types given") +
                         (iRun >= 2 ? ", without openat2" : ""));
            std::set<std::string> expected = c.lines;
            expected.erase("");
            WinSendMsg(window_.Results(), LM_DELETEALL, MPVOID, MPVOID);
            plat::kernel::HideEntryTypes(fHide);
            long cStats = plat::kernel::EntryStatCount();
            std::vector<std::string> lines = Walk(c.pszSpec, c.pszMember);
            cStats = plat::kernel::EntryStatCount() - cStats;
            plat::kernel::HideEntryTypes(false);
            EXPECT_EQ(AsSet(lines), expected);
            EXPECT_EQ(lines.size(), expected.size()) << "a line given twice";
            EXPECT_EQ(fixture::PreOrderError(lines), "");
            if (!fHide) {
                EXPECT_LE(cStats, cLinks) << "an entry the directory said enough of was stat'd";
            }
        }
    }
    plat::kernel::ForgoOpenat2(false);
    if (fMounted) {
        EXPECT_EQ(umount2(tree_.Path("MNT").c_str(), MNT_DETACH), 0);
    }
}

// A link to an archive is followed only to a file of the drive's own mount
// inside its folder, whether its text is relative or absolute, and with or
// without openat2; anywhere else it gives nothing, as a link to a folder
// does.
TEST_F(WalkTest, ArchiveLinksAreFollowedOnlyToFilesOfTheDrive) {
    fixture::TempTree outside;
    outside.File("SECRET.ZIP", fixture::ZipBytes({"SECRET.TXT"}));
    const std::string outName = std::filesystem::path(outside.Root()).filename();
    const std::string treeName = std::filesystem::path(tree_.Root()).filename();
    tree_.File("ARCH/IN.ZIP", fixture::ZipBytes({"IN.TXT"}));
    tree_.Symlink("../../" + outName + "/SECRET.ZIP", "L/REL.ZIP");
    tree_.Symlink(outside.Path("SECRET.ZIP"), "L/ABSOUT.ZIP");
    tree_.Symlink("../ARCH/IN.ZIP", "L/RELIN.ZIP");
    tree_.Symlink(tree_.Path("ARCH/IN.ZIP"), "L/ABSIN.ZIP");
    tree_.Symlink("RELIN.ZIP", "L/CHAIN.ZIP");
    tree_.Symlink("../../" + treeName + "/ARCH/IN.ZIP", "L/UPIN.ZIP");
    tree_.Symlink("../../" + outName + "/../" + treeName + "/../" + outName + "/SECRET.ZIP", "L/ZIGZAG.ZIP");
    tree_.Symlink("/../" + outside.Path("SECRET.ZIP"), "L/DOTS.ZIP");
    tree_.Symlink("SECRET.ZIP", "L/OUTCHAIN.ZIP");
    tree_.Symlink(outside.Path("SECRET.ZIP"), "L/SECRET.ZIP");
    // A file of the drive's folder on another mount (root only).
    tree_.File("MNT/.keep");
    bool fMounted = MountPrivately(tree_.Path("MNT"));
    if (fMounted) {
        std::ofstream(tree_.Path("MNT/X.ZIP"), std::ios::binary) << fixture::ZipBytes({"MOUNTED.TXT"});
        tree_.Symlink("../MNT/X.ZIP", "L/MNTIN.ZIP");
    }
    const std::set<std::string> expected = {"C:\\ARCH\\IN.ZIP--> (/IN.TXT)", "C:\\L\\RELIN.ZIP--> (/IN.TXT)",
                                            "C:\\L\\ABSIN.ZIP--> (/IN.TXT)", "C:\\L\\CHAIN.ZIP--> (/IN.TXT)",
                                            "C:\\L\\UPIN.ZIP--> (/IN.TXT)"};
    for (bool fForgo : {false, true}) {
        SCOPED_TRACE(fForgo ? "without openat2" : "with openat2");
        plat::kernel::ForgoOpenat2(fForgo);
        WinSendMsg(window_.Results(), LM_DELETEALL, MPVOID, MPVOID);
        std::vector<std::string> lines = Walk("C:\\*.ZIP", "*.*");
        plat::kernel::ForgoOpenat2(false);
        EXPECT_EQ(AsSet(lines), expected);
        EXPECT_EQ(lines.size(), expected.size());
    }
    if (fMounted) {
        EXPECT_EQ(umount2(tree_.Path("MNT").c_str(), MNT_DETACH), 0);
    }
}

/* ---- Entries that change between the listing and the open ---------------- */

// What replaces a directory or an archive of the drive once its parent has
// been listed; outside is a tree off the drive holding SECRET.TXT, a folder
// SECRETS and SECRET.ZIP. False when the machine cannot make the change.
struct RaceCase {
    const char *pszName;
    const char *pszSpec;
    const char *pszMember;
    std::function<bool(const std::string &host, const fixture::TempTree &outside)> swap;
};

// The relative text of a link at host that leads to target.
std::string RelativeTo(const std::string &host, const std::string &target) {
    return std::filesystem::path(target)
        .lexically_relative(std::filesystem::path(host).parent_path())
        .string();
}

std::vector<RaceCase> RaceCases() {
    auto replace = [](const std::string &host) { std::filesystem::remove_all(host); };
    return {
        {"FolderSwappedForALinkOut", "C:\\*.TXT", "",
         [=](const std::string &host, const fixture::TempTree &outside) {
             replace(host);
             return symlink(outside.Path("SECRETS").c_str(), host.c_str()) == 0;
         }},
        // A relative link stays on the mount: only its being a link tells.
        {"FolderSwappedForARelativeLinkOut", "C:\\*.TXT", "",
         [=](const std::string &host, const fixture::TempTree &outside) {
             replace(host);
             return symlink(RelativeTo(host, outside.Path("SECRETS")).c_str(), host.c_str()) == 0;
         }},
        {"ArchiveSwappedForARelativeLinkOut", "C:\\*.ZIP", "*.TXT",
         [=](const std::string &host, const fixture::TempTree &outside) {
             replace(host);
             return symlink(RelativeTo(host, outside.Path("SECRET.ZIP")).c_str(), host.c_str()) == 0;
         }},
        {"FolderSwappedForAFile", "C:\\*.TXT", "",
         [=](const std::string &host, const fixture::TempTree &) {
             replace(host);
             return close(open(host.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)) == 0;
         }},
        // Mounts made while the walk runs, unknown to the mount table it read.
        {"FolderUnderABindMount", "C:\\*.TXT", "",
         [](const std::string &host, const fixture::TempTree &outside) {
             return MountPrivately(host, outside.Path("SECRETS").c_str());
         }},
        {"FolderUnderAnotherFileSystem", "C:\\*.TXT", "",
         [](const std::string &host, const fixture::TempTree &) {
             if (!MountPrivately(host))
                 return false;
             return std::ofstream(host + "/SECRET.TXT").good();
         }},
        {"ArchiveUnderABindMount", "C:\\*.ZIP", "*.TXT",
         [](const std::string &host, const fixture::TempTree &outside) {
             return MountPrivately(host, outside.Path("SECRET.ZIP").c_str());
         }},
    };
}

// Each case with the walk alone, with readers reading ahead of it, and as
// one of two workers of a search sharing its traversal; with openat2 and
// as where the kernel has none.
constexpr int kShared = -2;
class WalkRace : public WalkTest, public ::testing::WithParamInterface<std::tuple<RaceCase, int, bool>> {
  protected:
    // The case's walk done by a search of two workers: the plain one and an
    // LZH one that finds nothing, or a ZIP and an LZH one.
    std::vector<std::string> SharedWalk(const RaceCase &c) {
        bool fMembers = std::string(c.pszMember).size() > 0;
        window_.SetPattern(fMembers ? c.pszMember : std::string(c.pszSpec).substr(3));
        window_.SelectDrives("C");
        window_.SetCheck(IDC_ARCHIVES, true);
        window_.SetCheck(fMembers ? IDR_ONLY : IDR_ALSO, true);
        window_.SelectKinds(fMembers ? std::vector<std::string>{"ZIP", "LZH"}
                                     : std::vector<std::string>{"LZH"});
        EXPECT_EQ(window_.Search(), 2);
        return window_.Lines();
    }
    void TearDown() override {
        plat::kernel::SetReaders(-1);
        WalkTest::TearDown();
    }
};

// Four sibling folders, each with a file and an archive; the first line
// from one of them changes the three others. No line may then name
// anything that lies off the drive, and the folder that was not changed
// is listed whole.
TEST_P(WalkRace, NoLineNamesAnythingOffTheDrive) {
    const RaceCase &c = std::get<0>(GetParam());
    // The change is made as the first line reaches the list: each line goes
    // there as it is found, not in a batch after the walk read on.
    cResultBatchMost = 1;
    plat::kernel::SetReaders(std::max(std::get<1>(GetParam()), 0));
    plat::kernel::ForgoOpenat2(std::get<2>(GetParam()));
    fixture::TempTree outside;
    outside.File("SECRETS/SECRET.TXT");
    outside.File("SECRET.TXT");
    outside.File("SECRET.ZIP", fixture::ZipBytes({"SECRET.TXT"}));
    const char *apszSiblings[] = {"S1", "S2", "S3", "S4"};
    for (const char *psz : apszSiblings) {
        tree_.File(std::string("W/") + psz + "/A.TXT");
        tree_.File(std::string("W/") + psz + "/K.ZIP", fixture::ZipBytes({"M.TXT"}));
    }
    // Aged, the folders' listings read ahead answer the walk unless changed.
    for (const char *psz : {"", "W", "W/S1", "W/S2", "W/S3", "W/S4"})
        AgeDirectory(tree_.Path(psz));
    OwnMountNamespace();
    std::string first;
    std::vector<std::string> mounted;
    bool fSwapped = true;
    plat::SetListInsertObserver(window_.Results(), [&](HWND, const char *pch, size_t cch, ULONG) {
        std::string line(pch, cch);
        if (!first.empty() || line.compare(0, 6, "C:\\W\\S") != 0)
            return;
        first = line.substr(0, 7);
        for (const char *psz : apszSiblings) {
            if (first.compare(5, 2, psz) == 0)
                continue;
            std::string host = tree_.Path(std::string("W/") + psz);
            if (std::string(c.pszMember).empty()) {
                fSwapped = c.swap(host, outside) && fSwapped;
                mounted.push_back(host);
            } else {
                fSwapped = c.swap(host + "/K.ZIP", outside) && fSwapped;
                mounted.push_back(host + "/K.ZIP");
            }
        }
    });
    std::vector<std::string> lines =
        std::get<1>(GetParam()) == kShared ? SharedWalk(c) : Walk(c.pszSpec, c.pszMember);
    plat::SetListInsertObserver(window_.Results(), nullptr);
    cResultBatchMost = CBATCHLINES;
    for (const std::string &host : mounted)
        umount2(host.c_str(), MNT_DETACH);
    if (!fSwapped)
        GTEST_SKIP() << "this machine cannot make the change (needs root and a mount namespace)";
    ASSERT_FALSE(first.empty());
    for (const std::string &line : lines)
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    const std::string expected =
        std::string(c.pszMember).empty() ? first + "\\A.TXT" : first + "\\K.ZIP--> (/M.TXT)";
    EXPECT_EQ(lines, std::vector<std::string>{expected});
}

INSTANTIATE_TEST_SUITE_P(Cases, WalkRace,
                         ::testing::Combine(::testing::ValuesIn(RaceCases()),
                                            ::testing::Values(0, 4, kShared), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<RaceCase, int, bool>> &p) {
                             int c = std::get<1>(p.param);
                             return std::string(std::get<0>(p.param).pszName) +
                                    (c == kShared ? "Shared"
                                     : c          ? "WithReaders"
                                                  : "Alone") +
                                    (std::get<2>(p.param) ? "WithoutOpenat2" : "");
                         });

// Trees of every kind of entry give the same lines in the same order
// whether or not their directories are read ahead, and a change made
// after a directory was read ahead is seen as without readers.
TEST_F(WalkTest, ReadingAheadChangesNoLineNorItsOrder) {
    for (int i = 0; i < 40; i++) {
        std::string d = "D" + std::to_string(i % 7) + "/E" + std::to_string(i) + "/";
        tree_.File(d + "F" + std::to_string(i) + ".TXT");
        tree_.File(d + "G/H.TXT");
        tree_.File(d + ".DOT/X.TXT");
    }
    tree_.Symlink("D1", "D0/LINKDIR");
    tree_.Symlink("../D2/E2/F2.TXT", "D0/LINKFILE.TXT");
    tree_.Symlink("LOOP", "D3/LOOP");
    ASSERT_EQ(mkfifo(tree_.Path("D4/FIFO.TXT").c_str(), 0644), 0);
    tree_.Dir("D5/MNT");
    bool fMounted = MountPrivately(tree_.Path("D5/MNT"));
    if (fMounted)
        tree_.File("D5/MNT/INSIDE.TXT");
    for (const auto &e : std::filesystem::recursive_directory_iterator(tree_.Root())) {
        if (!e.is_symlink() && e.is_directory() && e.path().filename() != "MNT")
            AgeDirectory(e.path().string());
    }
    AgeDirectory(tree_.Root());

    auto walk = [&](int cReaders, bool fHide) {
        plat::kernel::SetReaders(cReaders);
        plat::kernel::HideEntryTypes(fHide);
        WinSendMsg(window_.Results(), LM_DELETEALL, MPVOID, MPVOID);
        std::vector<std::string> lines = Walk("C:\\*.TXT", "");
        plat::kernel::HideEntryTypes(false);
        plat::kernel::SetReaders(-1);
        return lines;
    };
    std::vector<std::string> alone = walk(0, false);
    EXPECT_EQ(alone.size(), 81u); // 40 + 40 + the link to a file
    EXPECT_EQ(walk(4, false), alone);
    EXPECT_EQ(walk(4, true), alone);

    // A directory read ahead, then given a file before the walk gets there.
    long cOpens = plat::kernel::DirectoryOpenCount();
    // The first line comes from one top folder; another one, not yet
    // walked, gets the file.
    std::string lateLine;
    plat::SetListInsertObserver(window_.Results(), [&](HWND, const char *pch, size_t cch, ULONG) {
        if (!lateLine.empty())
            return;
        std::string j = std::to_string((std::string(pch, cch)[4] - '0' + 1) % 7);
        std::ofstream(tree_.Path("D" + j + "/E" + j + "/LATE.TXT")).put('x');
        lateLine = "C:\\D" + j + "\\E" + j + "\\LATE.TXT";
    });
    std::vector<std::string> lines = walk(4, false);
    plat::SetListInsertObserver(window_.Results(), nullptr);
    EXPECT_TRUE(AsSet(lines).count(lateLine)) << lateLine;
    EXPECT_EQ(lines.size(), alone.size() + 1);
    EXPECT_GT(plat::kernel::DirectoryOpenCount(), cOpens);
    if (fMounted) {
        EXPECT_EQ(umount2(tree_.Path("D5/MNT").c_str(), MNT_DETACH), 0);
    }
}

} // namespace
