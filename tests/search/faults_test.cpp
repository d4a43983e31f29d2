// File-system faults met by a search: directories that cannot be read or
// vanish while they are walked, archives that turn into FIFOs between the
// scan and the open, links that loop, names of every byte, paths at and
// past the length limits, and archives that change while they are listed.
#include "archive_fixture.h"
#include "fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <thread>

namespace {

using fixture::DrivePath;
namespace fs = std::filesystem;

std::set<std::string> AsSet(const std::vector<std::string> &v) {
    return {v.begin(), v.end()};
}

bool StartsWith(const std::string &s, const std::string &prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The archive path a member line or an error line names.
std::string ArchiveOfLine(const std::string &line) {
    size_t iArrow = line.find("-->");
    if (iArrow != std::string::npos)
        return line.substr(0, iArrow);
    size_t iDrive = line.find("C:\\");
    return iDrive == std::string::npos ? std::string() : line.substr(iDrive);
}

// Every test leaves no worker thread, directory scan or descriptor behind.
class FaultTest : public ::testing::Test {
  protected:
    void SetUp() override { cFds_ = fx::OpenFdCount(); }
    void TearDown() override {
        fContinueSearch = 0;
        plat::JoinAllThreads();
        EXPECT_EQ(plat::LiveThreadCount(), 0);
        EXPECT_EQ(plat::OpenScanCount(), 0);
        EXPECT_EQ(fx::OpenFdCount(), cFds_);
    }

    // One search over drive C: with the given controls; the observer sees
    // every accepted line on this thread while its worker waits.
    std::vector<std::string> Search(const std::string &root, const std::string &pattern,
                                    const std::vector<std::string> &kinds, bool fOnly,
                                    const plat::ListInsertObserver &observer = nullptr,
                                    const std::function<void()> &onHang = nullptr) {
        fixture::DriveMap map({{'C', root}});
        EXPECT_TRUE(map.Ok());
        fixture::SearchWindow window;
        EXPECT_TRUE(window.Ok());
        window.SetPattern(pattern);
        window.SelectDrives("C");
        window.SetCheck(IDC_ARCHIVES, !kinds.empty());
        window.SetCheck(IDR_ONLY, fOnly);
        window.SelectKinds(kinds);
        if (observer)
            plat::SetListInsertObserver(window.Results(), observer);
        StartSearch(window.Dlg());
        int cStarted = cWorkers;
        if (!window.WaitForWorkers()) {
            ADD_FAILURE() << "the search did not end";
            if (onHang)
                onHang();
            EXPECT_TRUE(window.WaitForWorkers());
        }
        EXPECT_EQ(fixture::gcSearchDone, cStarted) << "a worker did not report exactly once";
        return window.Lines();
    }

    int cFds_ = 0;
};

/* ---- Directories that cannot be read ------------------------------------ */

// The modes apply to root only through an unprivileged user, so as root
// plovik-find runs as nobody; the directories' contents are then missing,
// silently, and unreadable archives give their open errors.
TEST_F(FaultTest, DirectoriesThatCannotBeReadAreLeftOutSilently) {
    std::vector<std::string> argv;
    if (geteuid() == 0) {
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        if (fixture::RunProgram({argv[0], argv[1], argv[2], argv[3], "true"}).status != 0)
            GTEST_SKIP() << "running as root, and setpriv cannot switch to an unprivileged user";
    }
    fixture::TempTree tree;
    ASSERT_EQ(chmod(tree.Root().c_str(), 0755), 0);
    for (const char *psz : {"A.TXT", "OPEN/B.TXT", "NOREAD/C.TXT", "NOREAD/SUB/D.TXT", "NOSEARCH/E.TXT",
                            "NOSEARCH/SUB/F.TXT", "NONE/G.TXT", "ZLAST/H.TXT"})
        tree.File(std::string("drive/") + psz);
    tree.File("drive/LOCKED.ZIP", fixture::ZipBytes({"M.TXT"}));
    tree.File("drive/LOCKED.LZH", fx::LzhLevel0({"M.TXT", "m"}) + std::string(1, '\0'));
    tree.File("drive/LOCKED.ARC", fx::ArcRecord(2, "M.TXT", "m") + fx::ArcEnd());
    struct Mode {
        const char *pszRel;
        mode_t mode;
    };
    // Search without read, read without search, neither; files unreadable.
    for (const Mode &m : {Mode{"NOREAD", 0311}, Mode{"NOSEARCH", 0644}, Mode{"NONE", 0000},
                          Mode{"LOCKED.ZIP", 0000}, Mode{"LOCKED.LZH", 0000}, Mode{"LOCKED.ARC", 0000}})
        ASSERT_EQ(chmod(tree.Path(std::string("drive/") + m.pszRel).c_str(), m.mode), 0) << m.pszRel;
    // A copy the unprivileged user may run wherever the build lives.
    std::string bin = tree.Path("plovik-find");
    fs::copy_file(PLOVIK_FIND, bin);
    ASSERT_EQ(chmod(bin.c_str(), 0755), 0);

    argv.insert(argv.end(), {bin, "--drive", "C=" + tree.Path("drive"), "--archives", "ZIP,LZH,ARC",
                             "--errors=stdout", "*.*"});
    fixture::ProgramRun run = fixture::RunProgram(argv);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(AsSet(fixture::OutputLines(run.out)),
              (std::set<std::string>{"C:\\A.TXT", "C:\\OPEN\\B.TXT", "C:\\ZLAST\\H.TXT", "C:\\LOCKED.ZIP",
                                     "C:\\LOCKED.LZH", "C:\\LOCKED.ARC",
                                     "LzhFile Error - Unable to open - C:\\LOCKED.LZH",
                                     "ArcFile Error - Unable to open - C:\\LOCKED.ARC"}));
}

/* ---- Directories that change while they are walked ------------------------ */

struct VanishCase {
    const char *pszName;
    std::vector<std::string> files;
    // The first line that begins with this sets off the change.
    std::string trigger;
    std::function<void(const fixture::TempTree &, const std::string &line)> change;
    std::vector<std::string> mustHave;
    std::vector<std::string> mustNotBegin; // no line begins with these
    std::string countedPrefix;             // lines beginning with it...
    size_t cCounted;                       // ...are exactly this many
};

// The other directories W\S1 to W\S6 of a tree whose line came from one.
std::vector<std::string> OtherSiblings(const std::string &line) {
    std::vector<std::string> others;
    for (int i = 1; i <= 6; i++) {
        std::string name = "S" + std::to_string(i);
        if (!StartsWith(line, "C:\\W\\" + name + "\\"))
            others.push_back("W/" + name);
    }
    return others;
}

std::vector<std::string> SiblingFiles() {
    std::vector<std::string> files = {"OTHER/D.TXT"};
    for (int i = 1; i <= 6; i++)
        files.push_back("W/S" + std::to_string(i) + "/A.TXT");
    return files;
}

std::vector<VanishCase> VanishCases() {
    return {
        // The file scan of W was taken whole: its files are still listed.
        {"WalkedDirectoryRemoved",
         {"W/A1.TXT", "W/A2.TXT", "W/A3.TXT", "W/SUB/B.TXT", "W/SUB/DEEP/C.TXT", "OTHER/D.TXT", "E.TXT"},
         "C:\\W\\A",
         [](const fixture::TempTree &t, const std::string &) { fs::remove_all(t.Path("W")); },
         {"C:\\W\\A1.TXT", "C:\\W\\A2.TXT", "C:\\W\\A3.TXT", "C:\\OTHER\\D.TXT", "C:\\E.TXT"},
         {"C:\\W\\SUB\\"},
         "",
         0},
        {"ParentsRemovedFourLevelsDown",
         {"W/L1/L2/L3/F.TXT", "W/L1/L2/L3/G/H.TXT", "OTHER/D.TXT"},
         "C:\\W\\L1\\L2\\L3\\F.TXT",
         [](const fixture::TempTree &t, const std::string &) { fs::remove_all(t.Path("W")); },
         {"C:\\W\\L1\\L2\\L3\\F.TXT", "C:\\OTHER\\D.TXT"},
         {"C:\\W\\L1\\L2\\L3\\G\\"},
         "",
         0},
        // The directory scan of W named them, then they went.
        {"SiblingsRemovedBeforeTheyAreEntered",
         SiblingFiles(),
         "C:\\W\\S",
         [](const fixture::TempTree &t, const std::string &line) {
             for (const std::string &rel : OtherSiblings(line))
                 fs::remove_all(t.Path(rel));
         },
         {"C:\\OTHER\\D.TXT"},
         {},
         "C:\\W\\",
         1},
        {"SiblingsReplacedByFiles",
         SiblingFiles(),
         "C:\\W\\S",
         [](const fixture::TempTree &t, const std::string &line) {
             for (const std::string &rel : OtherSiblings(line)) {
                 fs::remove_all(t.Path(rel));
                 t.File(rel, "now a file");
             }
         },
         {"C:\\OTHER\\D.TXT"},
         {},
         "C:\\W\\",
         1},
        // Entering a FIFO, or a link to one, must not wait for a writer.
        {"SiblingsReplacedByFifos",
         SiblingFiles(),
         "C:\\W\\S",
         [](const fixture::TempTree &t, const std::string &line) {
             std::vector<std::string> others = OtherSiblings(line);
             for (size_t i = 0; i < others.size(); i++) {
                 fs::remove_all(t.Path(others[i]));
                 if (i % 2) {
                     mkfifo(t.Path(others[i]).c_str(), 0644);
                 } else {
                     mkfifo(t.Path("FIFO" + std::to_string(i)).c_str(), 0644);
                     fs::create_symlink(t.Path("FIFO" + std::to_string(i)), t.Path(others[i]));
                 }
             }
         },
         {"C:\\OTHER\\D.TXT"},
         {},
         "C:\\W\\",
         1},
    };
}

class VanishingDirectory : public FaultTest, public ::testing::WithParamInterface<VanishCase> {};

TEST_P(VanishingDirectory, EndsTheWalkThereAndGoesOnElsewhere) {
    const VanishCase &c = GetParam();
    fixture::TempTree tree;
    for (const std::string &rel : c.files)
        tree.File(rel);
    bool fChanged = false;
    std::vector<std::string> lines =
        Search(tree.Root(), "*.TXT", {}, false, [&](HWND, const char *pch, size_t cch, ULONG) {
            std::string line(pch, cch);
            if (!fChanged && StartsWith(line, c.trigger)) {
                fChanged = true;
                c.change(tree, line);
            }
        });
    EXPECT_TRUE(fChanged);
    std::set<std::string> got = AsSet(lines);
    EXPECT_EQ(got.size(), lines.size()) << "a line was listed twice";
    for (const std::string &path : c.mustHave)
        EXPECT_TRUE(got.count(path)) << path << " is missing";
    size_t cCounted = 0;
    for (const std::string &line : lines) {
        for (const std::string &prefix : c.mustNotBegin)
            EXPECT_FALSE(StartsWith(line, prefix)) << line;
        if (!c.countedPrefix.empty() && StartsWith(line, c.countedPrefix))
            cCounted++;
    }
    EXPECT_EQ(cCounted, c.cCounted);
}

INSTANTIATE_TEST_SUITE_P(Cases, VanishingDirectory, ::testing::ValuesIn(VanishCases()),
                         [](const ::testing::TestParamInfo<VanishCase> &p) {
                             return std::string(p.param.pszName);
                         });

// Directories swapped for links to the drive's root after the scan named
// them: the walk goes through each once more, and every line it gives still
// names a file, within the length limit.
TEST_F(FaultTest, DirectoriesSwappedForLinksToTheRootEndWithEveryLineAFile) {
    fixture::TempTree tree;
    for (const std::string &rel : SiblingFiles())
        tree.File(rel);
    bool fChanged = false;
    std::vector<std::string> lines =
        Search(tree.Root(), "*.TXT", {}, false, [&](HWND, const char *pch, size_t cch, ULONG) {
            std::string line(pch, cch);
            if (!fChanged && StartsWith(line, "C:\\W\\S")) {
                fChanged = true;
                for (const std::string &rel : OtherSiblings(line)) {
                    fs::remove_all(tree.Path(rel));
                    fs::create_directory_symlink(tree.Root(), tree.Path(rel));
                }
            }
        });
    ASSERT_TRUE(fChanged);
    fixture::DriveMap map({{'C', tree.Root()}});
    for (const std::string &line : lines) {
        EXPECT_LE(line.size(), 259u);
        std::string host;
        struct stat st;
        EXPECT_TRUE(plat::ResolveDrivePath(line.c_str(), host) && stat(host.c_str(), &st) == 0 &&
                    S_ISREG(st.st_mode))
            << line;
    }
    EXPECT_TRUE(AsSet(lines).count("C:\\OTHER\\D.TXT"));
}

/* ---- Archives replaced between the scan and the open ----------------------- */

struct SwapCase {
    const char *pszName;
    // Puts something else at host; spare is a path outside the drive.
    std::function<void(const std::string &host, const std::string &spare, std::vector<int> &fds)> swap;
};

std::vector<SwapCase> SwapCases() {
    return {
        {"Fifo",
         [](const std::string &h, const std::string &, std::vector<int> &) { mkfifo(h.c_str(), 0644); }},
        // A FIFO that has a writer: the open succeeds, the check refuses it.
        {"FifoWithAWriter",
         [](const std::string &h, const std::string &, std::vector<int> &fds) {
             mkfifo(h.c_str(), 0644);
             fds.push_back(open(h.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
         }},
        {"LinkToAFifo",
         [](const std::string &h, const std::string &spare, std::vector<int> &) {
             mkfifo(spare.c_str(), 0644);
             EXPECT_EQ(symlink(spare.c_str(), h.c_str()), 0);
         }},
        {"LinkToADevice", [](const std::string &h, const std::string &,
                             std::vector<int> &) { EXPECT_EQ(symlink("/dev/zero", h.c_str()), 0); }},
        {"Directory",
         [](const std::string &h, const std::string &, std::vector<int> &) { mkdir(h.c_str(), 0755); }},
        {"Removed", [](const std::string &, const std::string &, std::vector<int> &) {}},
    };
}

class SwappedArchive : public FaultTest, public ::testing::WithParamInterface<SwapCase> {};

// Four archives of a kind in one directory; the first line of the search
// swaps the three not yet listed. Opening them must neither block nor read:
// ZIP gives nothing, LZH and ARC their open error.
TEST_P(SwappedArchive, IsRefusedWithoutBlocking) {
    struct Kind {
        const char *pszKind;
        std::string bytes;
        std::string member; // the text between the parentheses
        const char *pszOpenError;
    };
    const Kind kinds[] = {
        {"ZIP", fixture::ZipBytes({"M.TXT"}), "/M.TXT", nullptr},
        {"LZH", fx::LzhLevel0({"M.TXT", "m"}) + std::string(1, '\0'), "M.TXT", fx::kLzhOpen},
        {"ARC", fx::ArcRecord(2, "M.TXT", "m") + fx::ArcEnd(), "M.TXT", fx::kArcOpen},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.pszKind);
        fixture::TempTree tree;
        std::vector<std::string> paths;
        for (int i = 1; i <= 4; i++) {
            std::string rel = "drive/SUB/K" + std::to_string(i) + "." + k.pszKind;
            tree.File(rel, k.bytes);
            paths.push_back("C:\\SUB\\K" + std::to_string(i) + "." + k.pszKind);
        }
        tree.Dir("spare");
        std::vector<int> fds;
        std::string first;
        std::vector<std::string> lines = Search(
            tree.Path("drive"), "*.TXT", {k.pszKind}, true,
            [&](HWND, const char *pch, size_t cch, ULONG) {
                if (!first.empty())
                    return;
                first = ArchiveOfLine(std::string(pch, cch));
                for (size_t i = 0; i < paths.size(); i++) {
                    if (paths[i] == first)
                        continue;
                    std::string host = tree.Path("drive/SUB/K" + std::to_string(i + 1) + "." + k.pszKind);
                    std::string spare = tree.Path("spare/F" + std::to_string(i + 1));
                    unlink(host.c_str());
                    GetParam().swap(host, spare, fds);
                }
            },
            [&] {
                // A blocked open of a FIFO ends once a writer comes.
                for (const fs::directory_entry &e :
                     fs::recursive_directory_iterator(tree.Root(), fs::directory_options::none))
                    if (e.is_fifo())
                        fds.push_back(open(e.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            });
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
        ASSERT_FALSE(first.empty());
        std::vector<std::string> expected = {first + "--> (" + k.member + ")"};
        if (k.pszOpenError)
            for (const std::string &path : paths)
                if (path != first)
                    expected.push_back(k.pszOpenError + path);
        std::sort(expected.begin(), expected.end());
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SwappedArchive, ::testing::ValuesIn(SwapCases()),
                         [](const ::testing::TestParamInfo<SwapCase> &p) {
                             return std::string(p.param.pszName);
                         });

/* ---- Links that loop ----------------------------------------------------------- */

// Links are never entered, so no loop of links can keep a walk going; a
// link to a regular file counts as that file, a link that loops as nothing.
TEST_F(FaultTest, LinksThatLoopAreNeitherEnteredNorListed) {
    fixture::TempTree tree;
    tree.File("R/A.TXT");
    tree.File("R/DEEP/B.TXT");
    tree.File("REAL.ZIP", fixture::ZipBytes({"M.TXT"}));
    tree.Symlink("..", "R/UP");
    tree.Symlink("../..", "R/DEEP/BACK");
    tree.Symlink(tree.Root(), "R/TOP");
    tree.Symlink("SELF", "R/SELF");
    tree.Symlink("PONG", "R/PING");
    tree.Symlink("PING", "R/PONG");
    tree.Symlink("LOOP.TXT", "R/LOOP.TXT");
    tree.Symlink("LOOP.ZIP", "R/LOOP.ZIP");
    tree.Symlink("PONG.TXT", "R/PING.TXT");
    tree.Symlink("PING.TXT", "R/PONG.TXT");
    tree.Symlink("A.TXT", "R/FILELINK.TXT");
    tree.Symlink("../REAL.ZIP", "R/L.ZIP");
    std::vector<std::string> lines = Search(tree.Root(), "*.TXT", {"ZIP"}, false);
    EXPECT_EQ(lines.size(), AsSet(lines).size());
    EXPECT_EQ(AsSet(lines),
              (std::set<std::string>{"C:\\R\\A.TXT", "C:\\R\\DEEP\\B.TXT", "C:\\R\\FILELINK.TXT",
                                     "C:\\R\\L.ZIP--> (/M.TXT)", "C:\\REAL.ZIP--> (/M.TXT)"}));
}

/* ---- Names of every byte ------------------------------------------------------- */

// Every byte from 1 to 255 but "/" can stand in a name. Names with "\"
// cannot be written in a drive path and are left out; all others come back
// byte for byte, through the results list and on plovik-find's output.
TEST_F(FaultTest, NamesOfEveryByteAreListedByteForByte) {
    fixture::TempTree tree;
    std::set<std::string> plain, members, middle;
    for (int b = 1; b <= 255; b++) {
        if (b == '/')
            continue;
        std::string ch(1, (char)b);
        tree.File("N" + ch + "X");
        tree.File(ch + "Q");
        tree.File("D" + ch + "Y/F");
        tree.File("Z" + ch + ".ZIP", fixture::ZipBytes({"M" + ch + ".TXT"}));
        if (b == '\\')
            continue;
        plain.insert("C:\\N" + ch + "X");
        middle.insert("C:\\N" + ch + "X");
        if (b != '.') // a leading "." makes a hidden file
            plain.insert("C:\\" + ch + "Q");
        plain.insert("C:\\D" + ch + "Y\\F");
        plain.insert("C:\\Z" + ch + ".ZIP");
        members.insert("C:\\Z" + ch + ".ZIP--> (/M" + ch + ".TXT)");
    }
    std::vector<std::string> lines = Search(tree.Root(), "*", {}, false);
    EXPECT_EQ(AsSet(lines), plain);
    // "?" stands for any one byte that is not part of a longer character,
    // and letters match either case.
    EXPECT_EQ(AsSet(Search(tree.Root(), "n?x", {}, false)), middle);
    // Archive paths of every byte reach the lister and its member lines.
    EXPECT_EQ(AsSet(Search(tree.Root(), "M*", {"ZIP"}, true)), members);

    // plovik-find writes the same lines as raw bytes, in the walk's order.
    fixture::ProgramRun run = fixture::RunProgram({PLOVIK_FIND, "--drive", "C=" + tree.Root(), "*"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string expected;
    for (const std::string &line : lines)
        expected += line + "\n";
    EXPECT_TRUE(run.out == expected) << "the output differs from the results list";
}

/* ---- Paths at the length limits --------------------------------------------------- */

// An archive path of up to 259 characters is listed, its lines cut at 259
// characters; one of 260 is never handed to a lister (an LZH or ARC lister
// would report it unopenable).
TEST_F(FaultTest, ArchivePathsAtTheLimitAreListedAndPastItLeftAlone) {
    fixture::TempTree tree;
    const std::string name = "ABCDEF"; // longer than the name pattern *.LZH
    struct Kind {
        const char *pszKind;
        std::string bytes;
        std::string member;
    };
    const Kind kinds[] = {
        {"ZIP", fixture::ZipBytes({"M.TXT"}), "/M.TXT"},
        {"LZH", fx::LzhLevel0({"M.TXT", "m"}) + std::string(1, '\0'), "M.TXT"},
        {"ARC", fx::ArcRecord(2, "M.TXT", "m") + fx::ArcEnd(), "M.TXT"},
    };
    // C:\ + directory + \ + ABCDEF.XYZ: 257, 259 and 260 characters.
    std::vector<std::string> expected;
    for (size_t cchPath : {257u, 259u, 260u}) {
        std::string dir(cchPath - 3 - 1 - name.size() - 4, (char)('A' + cchPath % 26));
        for (const Kind &k : kinds) {
            tree.File(dir + "/" + name + "." + k.pszKind, k.bytes);
            std::string path = "C:\\" + dir + "\\" + name + "." + k.pszKind;
            ASSERT_EQ(path.size(), cchPath);
            if (cchPath <= 259)
                expected.push_back((path + "--> (" + k.member + ")").substr(0, 259));
        }
    }
    std::vector<std::string> lines = Search(tree.Root(), "*.TXT", {"ZIP", "LZH", "ARC"}, true);
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

// A drive whose root is deep in the host's tree: paths that fit the drive
// but not the host's own limit are searched as far as the host allows;
// archives there are opened through their open folder, whose path is not
// spelled out again.
TEST_F(FaultTest, HostPathsPastTheHostLimitEndTheWalkThereQuietly) {
    fixture::TempTree tree;
    std::string root = tree.Root();
    while (root.size() < 3800)
        root += "/" + std::string(200, 'r');
    fs::create_directories(root);
    // A directory whose host path ends just short of PATH_MAX (4096 with the
    // terminator), so its entries' own paths are too long for the host.
    std::string dir(4090 - root.size() - 1, 'D');
    ASSERT_EQ(mkdir((root + "/" + dir).c_str(), 0755), 0);
    int fdDir = open((root + "/" + dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fdDir, 0);
    auto put = [&](const char *pszName, const std::string &bytes) {
        int fd = openat(fdDir, pszName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << pszName;
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        close(fd);
    };
    put("F.TXT", "");
    put("B.LZH", fx::LzhLevel0({"M.TXT", "m"}) + std::string(1, '\0'));
    ASSERT_EQ(mkdirat(fdDir, "SUBDIR", 0755), 0);
    put("SUBDIR/G.TXT", "");
    close(fdDir);

    std::string drivePath = "C:\\" + dir;
    std::vector<std::string> lines = Search(root, "*.*", {"LZH"}, false);
    std::sort(lines.begin(), lines.end());
    // The entries are found (the directory opens), F.TXT is listed by its
    // drive path; B.LZH is opened relative to its folder and its member line
    // cut as every line is; SUBDIR is not entered.
    EXPECT_EQ(lines, (std::vector<std::string>{drivePath + "\\B.LZH",
                                               (drivePath + "\\B.LZH--> (M.TXT)").substr(0, 259),
                                               drivePath + "\\F.TXT"}));
    // The part past PATH_MAX goes by a walk of its own.
    EXPECT_EQ(fixture::RunProgram({"rm", "-rf", tree.Path(std::string(200, 'r'))}).status, 0);
}

/* ---- Archives that change while they are listed --------------------------------------- */

class ChangingArchive : public fx::ListerTest {};

// A thread cuts, rewrites, extends and pads the archive without pause while
// it is listed again and again. Every listing gives only member lines of
// the archive's members or the lister's error lines, and leaves no file
// open; under the address sanitizer, no read goes past a buffer.
TEST_F(ChangingArchive, GivesOnlyItsMembersOrItsErrorLines) {
    struct Kind {
        fx::Kind kind;
        const char *pszName;
        fx::Bytes bytes;
        std::set<std::string> texts; // every text between the parentheses
    };
    std::vector<fx::ZipMember> zipMembers;
    fx::Bytes lzh, arc;
    std::set<std::string> zipTexts, texts;
    // Large enough to take several reads of the stream's buffer.
    for (int i = 0; i < 150; i++) {
        std::string name = "MEMBER" + std::to_string(i) + ".TXT";
        zipMembers.push_back({"D/" + name, std::string((size_t)i, 'z')});
        zipTexts.insert("D//" + name);
        texts.insert(name);
        lzh += i % 2 ? fx::LzhLevel2({name, std::string((size_t)i, 'l')}) : fx::LzhLevel0({name, "l"});
        arc += fx::ArcRecord(i % 2 ? 1 : 2, name, std::string((size_t)i, 'a'));
    }
    std::vector<Kind> kinds = {{fx::Kind::Zip, "CHANGING.ZIP", fx::ZipArchive(zipMembers), zipTexts},
                               {fx::Kind::Lzh, "CHANGING.LZH", lzh + std::string(1, '\0'), texts},
                               {fx::Kind::Arc, "CHANGING.ARC", arc + fx::ArcEnd(), texts}};
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.pszName);
        std::string path = Put(k.pszName, k.bytes);
        int fd = open(HostPath(k.pszName).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::atomic<bool> fStop{false};
        // The archive's own bytes stay where they are; what comes and goes
        // is its end and what lies past it. A read that races a cut may
        // still see zeros where bytes were, so a listing can meet damaged
        // records as well.
        std::thread writer([&] {
            std::mt19937 rng(7);
            const fx::Bytes &b = k.bytes;
            while (!fStop) {
                size_t cb = rng() % (b.size() + 1);
                if (rng() % 2) {
                    (void)!ftruncate(fd, (off_t)cb); // cut short
                    continue;
                }
                (void)!pwrite(fd, b.data(), b.size(), 0);
                switch (rng() % 3) {
                case 0: // whole
                    (void)!ftruncate(fd, (off_t)b.size());
                    break;
                case 1: // grown by a copy of its own start
                    (void)!pwrite(fd, b.data(), cb, (off_t)b.size());
                    break;
                default: // a sparse stretch past the end
                    (void)!ftruncate(fd, (off_t)(b.size() + rng() % (1u << 20)));
                    break;
                }
            }
        });
        std::vector<std::string> errors = fx::ErrorMessages(k.kind);
        size_t cKnown = 0;
        for (int i = 0; i < 1000 && !HasFailure(); i++) {
            for (const std::string &line : List(k.kind, path)) {
                bool fError = false;
                for (const std::string &e : errors)
                    fError = fError || line == e + path;
                if (fError)
                    continue;
                std::string prefix = path + "--> (";
                EXPECT_TRUE(StartsWith(line, prefix) && line.back() == ')' && line.size() <= 259) << line;
                if (k.texts.count(line.substr(prefix.size(), line.size() - prefix.size() - 1)))
                    cKnown++;
            }
        }
        fStop = true;
        writer.join();
        close(fd);
        EXPECT_GT(cKnown, 0u) << "no listing ever showed a member";
    }
}

} // namespace
