// plovik-find as a program: its options, output, exit status and how it
// stops on a closed pipe and on Ctrl-C.
#include "fixture.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using fixture::DrivePath;

// A started plovik-find with pipes on its stdout and stderr.
class Child {
  public:
    explicit Child(const std::vector<std::string> &args, int cbPipe = 0) {
        int afdOut[2], afdErr[2];
        if (pipe(afdOut) != 0 || pipe(afdErr) != 0)
            throw std::runtime_error("pipe failed");
        if (cbPipe > 0)
            fcntl(afdOut[1], F_SETPIPE_SZ, cbPipe);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(afdOut[1], 1);
            dup2(afdErr[1], 2);
            close(afdOut[0]);
            close(afdOut[1]);
            close(afdErr[0]);
            close(afdErr[1]);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(PLOVIK_FIND));
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(PLOVIK_FIND, argv.data());
            _exit(127);
        }
        close(afdOut[1]);
        close(afdErr[1]);
        fdOut_ = afdOut[0];
        fdErr_ = afdErr[0];
    }
    ~Child() {
        CloseOut();
        if (fdErr_ >= 0)
            close(fdErr_);
        if (pid_ > 0 && !fWaited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t Pid() const { return pid_; }
    int FdOut() const { return fdOut_; }
    void CloseOut() {
        if (fdOut_ >= 0)
            close(fdOut_);
        fdOut_ = -1;
    }

    // Reads both pipes to their end, then waits for the program; returns
    // its wait status.
    int Finish() {
        std::vector<pollfd> fds;
        while (fdOut_ >= 0 || fdErr_ >= 0) {
            fds.clear();
            if (fdOut_ >= 0)
                fds.push_back({fdOut_, POLLIN, 0});
            if (fdErr_ >= 0)
                fds.push_back({fdErr_, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                break;
            for (const pollfd &p : fds) {
                if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char ach[65536];
                ssize_t cb = read(p.fd, ach, sizeof(ach));
                bool fOut = p.fd == fdOut_;
                if (cb <= 0) {
                    close(p.fd);
                    (fOut ? fdOut_ : fdErr_) = -1;
                } else {
                    (fOut ? out : err).append(ach, (size_t)cb);
                }
            }
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        fWaited_ = true;
        return status;
    }

    std::string out;
    std::string err;

  private:
    pid_t pid_ = -1;
    int fdOut_ = -1;
    int fdErr_ = -1;
    bool fWaited_ = false;
};

struct FindResult {
    int status = -1; // exit status, or -1 when killed by a signal
    std::vector<std::string> lines;
    std::string err;
};

FindResult RunFind(const std::vector<std::string> &args) {
    Child child(args);
    int ws = child.Finish();
    FindResult run;
    run.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    std::istringstream in(child.out);
    for (std::string line; std::getline(in, line);)
        run.lines.push_back(line);
    run.err = child.err;
    return run;
}

TEST(CliTest, UsageErrorsExitWithTwo) {
    fixture::TempTree tree;
    tree.File("A.TXT");
    const std::string dir = tree.Root();
    struct Case {
        std::vector<std::string> args;
        const char *pszMessage;
    };
    const Case cases[] = {
        {{}, "no pattern"},
        {{""}, "pattern is empty"},
        {{"--drive", "C=" + dir}, "no pattern"},
        {{"--bogus", "*.TXT"}, "unknown option '--bogus'"},
        {{"*.TXT", "--only"}, "unexpected argument '--only'"},
        {{"--drive", "1=" + dir, "*.TXT"}, "bad drive"},
        {{"--drive", dir, "*.TXT"}, "bad drive"},
        {{"--drive", "C=" + dir, "--drive", "c=" + dir, "*.TXT"}, "drive C: given twice"},
        {{"--drive", "C=" + dir + "/missing", "*.TXT"}, "no such directory"},
        {{"--drive", "C=" + dir + "/A.TXT", "*.TXT"}, "no such directory"},
        {{"--drive"}, "needs a value"},
        {{"--archives", "ZIP,RAR", "*.TXT"}, "bad archive kind 'RAR'"},
        {{"--archives", "", "*.TXT"}, "bad archive kind"},
        {{"--limit", "ten", "*.TXT"}, "bad limit"},
        {{"--limit", "-1", "*.TXT"}, "bad limit"},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &a : c.args)
            joined += "[" + a + "] ";
        SCOPED_TRACE(joined);
        FindResult run = RunFind(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.lines.empty());
        EXPECT_NE(run.err.find(c.pszMessage), std::string::npos) << run.err;
    }
}

TEST(CliTest, HelpPrintsUsage) {
    FindResult run = RunFind({"--help"});
    EXPECT_EQ(run.status, 0);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines[0].rfind("usage: plovik-find", 0), 0u);
    EXPECT_EQ(run.err, "");
}

TEST(CliTest, PrintsEveryFileOfEveryDriveInPreOrder) {
    fixture::TempTree tree;
    for (const char *psz :
         {"C/A.TXT", "C/B.DAT", "C/DOC/README.TXT", "C/DOC/OLD/X.TXT", "C/DOC/OLD/Y.LOG", "C/DOC/NEW/Z.TXT",
          "C/SRC/MAIN.C", "C/SRC/LIB/DEEP/W.H", "D/E.TXT", "D/SUB/F.TXT"})
        tree.File(psz);
    // Given out of order and in lower case: drives are searched by letter.
    FindResult run = RunFind({"--drive", "d=" + tree.Path("D"), "--drive", "C=" + tree.Path("C"), "*.*"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");

    std::set<std::string> expected = fixture::ListFiles(tree.Path("C"), 'C', [](auto &) { return true; });
    std::set<std::string> onD = fixture::ListFiles(tree.Path("D"), 'D', [](auto &) { return true; });
    expected.insert(onD.begin(), onD.end());
    EXPECT_EQ(std::set<std::string>(run.lines.begin(), run.lines.end()), expected);
    EXPECT_EQ(run.lines.size(), expected.size());
    EXPECT_EQ(fixture::PreOrderError(run.lines), "");
}

TEST(CliTest, ExitStatusTellsWhatTheSearchGave) {
    fixture::TempTree tree;
    for (const char *psz : {"A.TXT", "B.TXT", "SUB/C.TXT", "SUB/D.TXT"})
        tree.File(psz);
    tree.File("PACK.ZIP", fixture::ZipBytes({"NOTES.TXT", "SRC/MAIN.C"}));
    const std::string drive = "C=" + tree.Root();
    struct Case {
        std::vector<std::string> args;
        int status;
        size_t cLines;
        const char *pszErr; // expected on stderr, or NULL for nothing
    };
    const Case cases[] = {
        {{"--drive", drive, "*.TXT"}, 0, 4, nullptr},
        {{"--drive", drive, "*.NONE"}, 1, 0, nullptr},
        {{"--drive", drive, "--limit", "2", "*.TXT"}, 3, 2, "Too many files!  Narrow the search criteria!"},
        {{"--drive", drive, "--limit", "0", "*.TXT"}, 3, 0, "Too many files!  Narrow the search criteria!"},
        {{"--drive", drive, "--only", "*.TXT"}, 1, 0, nullptr},
        {{"--drive", drive, "--archives", "zip", "--only", "*.txt"}, 0, 1, nullptr},
        {{"--drive", drive, "--archives", "Zip,LZH", "*.TXT"}, 0, 5, nullptr},
        {{"--drive", drive, "--", "SUB\\*.TXT"}, 0, 2, nullptr},
        {{"--drive", drive, "SUB\\C*.TXT*XXXX"}, 0, 1, "cut to 11 characters: SUB\\C*.TXT*\n"},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &a : c.args)
            joined += "[" + a + "] ";
        SCOPED_TRACE(joined);
        FindResult run = RunFind(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.lines.size(), c.cLines);
        if (c.pszErr)
            EXPECT_NE(run.err.find(c.pszErr), std::string::npos) << run.err;
        else
            EXPECT_EQ(run.err, "");
    }
    FindResult run = RunFind({"--drive", drive, "--archives", "ZIP", "--only", "*.TXT"});
    EXPECT_EQ(run.lines, std::vector<std::string>{"C:\\PACK.ZIP--> (/NOTES.TXT)"});
}

// A tree whose listing is far more than the program's output buffer and a
// small pipe together: the program cannot finish before its reader reads.
constexpr int kBigTreeFiles = 4000;

void MakeBigTree(const fixture::TempTree &tree) {
    std::string dir = std::string(200, 'D') + "/";
    // Far more output than the pipe and the output buffer hold together,
    // whatever size the pipe gets.
    for (int i = 0; i < kBigTreeFiles; i++)
        tree.File(dir + "F" + std::to_string(i) + ".TXT");
}

TEST(CliTest, ClosedPipeStopsTheSearch) {
    fixture::TempTree tree;
    MakeBigTree(tree);
    // Two workers, so that the end waits for both reports.
    Child child({"--drive", "C=" + tree.Root(), "--archives", "ZIP", "*.TXT"}, 4096);
    // Read the first line, then go away, as head -1 does.
    std::string first;
    char ch;
    while (read(child.FdOut(), &ch, 1) == 1 && ch != '\n')
        first += ch;
    EXPECT_EQ(first.rfind("C:\\DDD", 0), 0u) << first;
    child.CloseOut();
    int ws = child.Finish();
    ASSERT_TRUE(WIFEXITED(ws)) << "ended by signal " << WTERMSIG(ws);
    EXPECT_EQ(WEXITSTATUS(ws), 0);
    EXPECT_EQ(child.err, "");
}

TEST(CliTest, InterruptStopsTheSearchWith130) {
    fixture::TempTree tree;
    MakeBigTree(tree);
    Child child({"--drive", "C=" + tree.Root(), "--archives", "ZIP", "*.TXT"}, 4096);
    // Output has come, so the search runs; the full pipe holds it there.
    pollfd pfd{child.FdOut(), POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, -1), 1);
    ASSERT_EQ(kill(child.Pid(), SIGINT), 0);
    int ws = child.Finish();
    ASSERT_TRUE(WIFEXITED(ws)) << "ended by signal " << WTERMSIG(ws);
    EXPECT_EQ(WEXITSTATUS(ws), 130);
    // Every line that came out is whole and names a file of the tree.
    std::istringstream in(child.out);
    size_t cLines = 0;
    for (std::string line; std::getline(in, line); cLines++)
        EXPECT_EQ(line.rfind("C:\\" + std::string(200, 'D') + "\\F", 0), 0u) << line;
    EXPECT_LT(cLines, (size_t)kBigTreeFiles);
}

} // namespace
