// plovik-find as a program: its options, output, exit status and how it
// stops on a closed pipe and on Ctrl-C.
#include "fixture.h"
#include "archive_fixture.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <pty.h>
#include <termios.h>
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
        {{"*.TXT", "--bogus"}, "unknown option '--bogus'"},
        {{"-x", "*.TXT"}, "unknown option '-x'"},
        {{"-ox", "*.TXT"}, "unknown option '-x'"},
        {{"--only=yes", "*.TXT"}, "option '--only' takes no value"},
        {{"--h", "*.TXT"}, "ambiguous option '--h'"},
        {{"*.TXT", "B.TXT"}, "unexpected argument 'B.TXT' after the pattern"},
        {{"--", "*.TXT", "--only"}, "unexpected argument '--only' after the pattern"},
        {{"*.TXT", "--only"}, "--only needs --archives"},
        {{"-o", "*.TXT"}, "--only needs --archives"},
        {{"--color=blue", "*.TXT"}, "bad colour choice 'blue'"},
        {{"--errors=both", "*.TXT"}, "bad error stream 'both'"},
        {{"*.TXT", "--errors"}, "option '--errors' needs a value"},
        {{"--member-case=upper", "*.TXT"}, "bad member case 'upper': expected insensitive or exact"},
        {{"*.TXT", "--member-case"}, "option '--member-case' needs a value"},
        {{std::string(33, 'A')}, "the pattern has 33 characters; the pattern field holds at most 32"},
        {{"--drive", "C=" + dir, "LONGDIRECTORYNAME\\*NAME12345.TXTX"}, "the pattern has 33 characters"},
        {{"--drive", "1=" + dir, "*.TXT"}, "bad drive"},
        {{"--drive", dir, "*.TXT"}, "bad drive"},
        {{"--drive", "C=" + dir, "--drive", "c=" + dir, "*.TXT"}, "drive C: given twice"},
        {{"--drive", "C=" + dir + "/missing", "*.TXT"}, "no such directory"},
        {{"--drive", "C=" + dir + "/A.TXT", "*.TXT"}, "no such directory"},
        {{"--drive"}, "option '--drive' needs a value"},
        {{"*.TXT", "-d"}, "option '-d' needs a value"},
        {{"*.TXT", "-od"}, "option '-d' needs a value"},
        {{"--archives"}, "option '--archives' needs a value"},
        {{"--archives", "ZIP,ARJ", "*.TXT"}, "bad archive kind 'ARJ'"},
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

TEST(CliTest, HelpAndVersionPrintAndExitWithZero) {
    const std::string version = std::string("plovik-find ") + PLOVIK_VERSION;
    struct Case {
        std::vector<std::string> args;
        const char *pszFirstLine;
    };
    const Case cases[] = {
        {{"--help"}, "usage: plovik-find [OPTION]... PATTERN"},
        {{"-h"}, "usage: plovik-find [OPTION]... PATTERN"},
        {{"*.TXT", "--help"}, "usage: plovik-find [OPTION]... PATTERN"},
        {{"--version"}, version.c_str()},
        {{"-V"}, version.c_str()},
        {{"--vers", "*.TXT"}, version.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        FindResult run = RunFind(c.args);
        EXPECT_EQ(run.status, 0);
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines[0], c.pszFirstLine);
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(RunFind({"--version"}).lines.size(), 1u);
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

TEST(CliTest, SearchesEveryDriveGivenAlsoBelowCWithThePatternGiven) {
    // The stand-in is the dialog's template filled from the command line,
    // not by the dialog's own set-up (which selects the drives from C: on
    // and types its own pattern).
    fixture::TempTree tree;
    for (const char *psz : {"A/X.TXT", "A/X.DAT", "C/Y.TXT"})
        tree.File(psz);
    FindResult run = RunFind({"--drive", "A=" + tree.Path("A"), "--drive", "C=" + tree.Path("C"), "*.TXT"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"A:\\X.TXT", "C:\\Y.TXT"}));
}

TEST(CliTest, ExitStatusTellsWhatTheSearchGave) {
    fixture::TempTree tree;
    for (const char *psz : {"A.TXT", "B.TXT", "SUB/C.TXT", "SUB/D.TXT"})
        tree.File(psz);
    tree.File("PACK.ZIP", fixture::ZipBytes({"NOTES.TXT", "SRC/MAIN.C", "DOS/AUTOEXEC.BAT"}));
    tree.File("-A.DAT");
    tree.File("AUTOEXEC.BAT");
    tree.File("AUTOEXEC.BA");
    tree.File("LONGDIRECTORYNAME/ANAME12345.TXT");
    tree.File("LONGDIRECTORYNAME/ANAME12345.TX");
    const std::string dir = tree.Root();
    const std::string drive = "C=" + dir;
    struct Case {
        std::vector<std::string> args;
        int status;
        size_t cLines;
        const char *pszLine; // one line that must be among them, or NULL
        const char *pszErr;  // expected on stderr, or NULL for nothing
    };
    const Case cases[] = {
        {{"--drive", drive, "*.TXT"}, 0, 5, "C:\\SUB\\C.TXT", nullptr},
        {{"--drive", drive, "*.NONE"}, 1, 0, nullptr, nullptr},
        {{"--drive", drive, "--limit", "2", "*.TXT"},
         3,
         2,
         nullptr,
         "Too many files!  Narrow the search criteria!"},
        {{"--drive", drive, "--limit", "0", "*.TXT"},
         3,
         0,
         nullptr,
         "Too many files!  Narrow the search criteria!"},
        {{"--drive", drive, "--only", "*.TXT"}, 2, 0, nullptr, "--only needs --archives"},
        {{"--drive", drive, "--archives", "zip", "--only", "*.txt"},
         0,
         1,
         "C:\\PACK.ZIP--> (/NOTES.TXT)",
         nullptr},
        {{"--drive", drive, "--archives", "Zip,LZH", "*.TXT"}, 0, 6, "C:\\PACK.ZIP--> (/NOTES.TXT)", nullptr},
        {{"--drive", drive, "--", "SUB\\*.TXT"}, 0, 2, "C:\\SUB\\D.TXT", nullptr},
        // Options after the pattern, short forms, values joined or apart.
        {{"*.TXT", "-d", drive}, 0, 5, "C:\\A.TXT", nullptr},
        {{"-d" + drive, "*.txt", "-a", "zip", "-o"}, 0, 1, "C:\\PACK.ZIP--> (/NOTES.TXT)", nullptr},
        {{"--drive=" + drive, "--archives=ZIP", "*.TXT", "--only"},
         0,
         1,
         "C:\\PACK.ZIP--> (/NOTES.TXT)",
         nullptr},
        {{"-oaZIP", "*.TXT", "--drive", drive}, 0, 1, "C:\\PACK.ZIP--> (/NOTES.TXT)", nullptr},
        {{"-d", drive, "--limit=1", "*.TXT"}, 3, 1, nullptr, "Too many files!"},
        {{"-d", drive, "--color=never", "--", "-A.DAT"}, 0, 1, "C:\\-A.DAT", nullptr},
        // The whole pattern: an 8.3 name of 12 characters, and 32 characters.
        {{"-d", drive, "AUTOEXEC.BAT"}, 0, 1, "C:\\AUTOEXEC.BAT", nullptr},
        {{"-d", drive, "-a", "ZIP", "-o", "autoexec.bat"},
         0,
         1,
         "C:\\PACK.ZIP--> (DOS//AUTOEXEC.BAT)",
         nullptr},
        {{"-d", drive, "LONGDIRECTORYNAME\\*NAME12345.TXT"},
         0,
         1,
         "C:\\LONGDIRECTORYNAME\\ANAME12345.TXT",
         nullptr},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &a : c.args)
            joined += "[" + a + "] ";
        SCOPED_TRACE(joined);
        FindResult run = RunFind(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.lines.size(), c.cLines);
        if (c.pszLine) {
            EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), c.pszLine), run.lines.end());
        }
        if (c.pszErr)
            EXPECT_NE(run.err.find(c.pszErr), std::string::npos) << run.err;
        else
            EXPECT_EQ(run.err, "");
    }
    FindResult run = RunFind({"--drive", drive, "--archives", "ZIP", "--only", "*.TXT"});
    EXPECT_EQ(run.lines, std::vector<std::string>{"C:\\PACK.ZIP--> (/NOTES.TXT)"});
}

// Runs a shell command line and collects what it wrote.
fixture::ProgramRun RunShell(const std::string &command) {
    return fixture::RunProgram({"/bin/sh", "-c", command});
}

// The texts between the NULs that end each of the output's lines.
std::multiset<std::string> NulEndedLines(const std::string &out) {
    std::multiset<std::string> lines;
    size_t i = 0;
    for (size_t j; (j = out.find('\0', i)) != std::string::npos; i = j + 1)
        lines.insert(out.substr(i, j - i));
    EXPECT_EQ(i, out.size()) << "the last line has no NUL";
    return lines;
}

TEST(CliTest, Print0AndHostPathsFeedXargs) {
    fixture::TempTree tree;
    const char *const apszNames[] = {"my dir/A B.TXT", "my dir/new\nline.TXT", "TOP.TXT",
                                     "tab\tdir/x y\n.TXT"};
    std::vector<std::string> hostPaths;
    std::multiset<std::string> drivePaths;
    for (const char *psz : apszNames) {
        tree.File(psz);
        hostPaths.push_back(tree.Path(psz));
        drivePaths.insert(DrivePath('C', psz));
    }
    std::sort(hostPaths.begin(), hostPaths.end());
    std::string listed;
    for (const std::string &path : hostPaths)
        listed += path + "\n";
    const std::string find = std::string("'") + PLOVIK_FIND + "' -d 'C=" + tree.Root() + "' ";

    // ls is given each host file once, whatever its name holds.
    for (const char *pszArgs : {"-0 --host-paths '*.TXT'", "'*.TXT' --host-paths --print0"}) {
        SCOPED_TRACE(pszArgs);
        fixture::ProgramRun run = RunShell(find + pszArgs + " | LC_ALL=C xargs -0 ls -d --");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, listed);
    }
    // Cut at newlines, the same output names files that do not exist.
    fixture::ProgramRun run = RunShell(find + "--host-paths '*.TXT' | LC_ALL=C xargs -d '\\n' ls -d -- 2>&1");
    EXPECT_NE(run.status, 0);
    // Without --host-paths: the drive paths, each ended by a NUL.
    Child child({"-d", "C=" + tree.Root(), "-0", "*.TXT"});
    int ws = child.Finish();
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
    EXPECT_EQ(NulEndedLines(child.out), drivePaths);
}

TEST(CliTest, HostPathsNameTheHostFilesOfPathsAndArchives) {
    fixture::TempTree tree;
    tree.File("C/DOC/A.TXT");
    tree.File("C/A-->B.TXT");
    tree.File("C/my dir/PACK.ZIP", fixture::ZipBytes({"SRC/NOTES.TXT"}));
    tree.File("C/DIR-->/IN.ZIP", fixture::ZipBytes({"X.TXT"}));
    tree.File("C/BAD.ZIP", "not an archive");
    // A file P beside the folder P-->Q: a path cut at its "-->" names it.
    tree.File("C/P");
    tree.File("C/P-->Q/X.TXT");
    tree.File("D/E.TXT");
    const std::string c = tree.Path("C"), d = tree.Path("D");
    const std::string error = "ZipFile Error -  No \"End-of-Central-Directory\" record!C:\\BAD.ZIP";
    struct Case {
        std::vector<std::string> args;
        std::set<std::string> lines;
        std::string err;
    };
    const Case cases[] = {
        {{"--host-paths", "*.TXT"},
         {c + "/DOC/A.TXT", c + "/A-->B.TXT", c + "/P-->Q/X.TXT", d + "/E.TXT"},
         ""},
        {{"--host-paths", "-a", "zip", "--errors=stdout", "*.TXT"},
         {c + "/DOC/A.TXT", c + "/A-->B.TXT", c + "/P-->Q/X.TXT", d + "/E.TXT",
          c + "/my dir/PACK.ZIP--> (SRC//NOTES.TXT)", c + "/DIR-->/IN.ZIP--> (/X.TXT)", error},
         ""},
        {{"--host-paths", "-a", "zip", "*.TXT"},
         {c + "/DOC/A.TXT", c + "/A-->B.TXT", c + "/P-->Q/X.TXT", d + "/E.TXT",
          c + "/my dir/PACK.ZIP--> (SRC//NOTES.TXT)", c + "/DIR-->/IN.ZIP--> (/X.TXT)"},
         error + "\n"},
        {{"-a", "zip", "*.TXT"},
         {"C:\\DOC\\A.TXT", "C:\\A-->B.TXT", "C:\\P-->Q\\X.TXT", "D:\\E.TXT",
          "C:\\my dir\\PACK.ZIP--> (SRC//NOTES.TXT)", "C:\\DIR-->\\IN.ZIP--> (/X.TXT)"},
         error + "\n"},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.args[0]);
        std::vector<std::string> args = cs.args;
        args.insert(args.end(), {"-d", "C=" + c, "-d", "D=" + d});
        FindResult run = RunFind(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(std::set<std::string>(run.lines.begin(), run.lines.end()), cs.lines);
        EXPECT_EQ(run.lines.size(), cs.lines.size());
        EXPECT_EQ(run.err, cs.err);
    }
}

// Members meet the pattern as files do unless --member-case=exact asks
// for the stored bytes and the pattern in capitals.
TEST(CliTest, MemberCaseChoosesHowMembersMeetThePattern) {
    fixture::TempTree tree;
    tree.File("notes.txt");
    tree.File("PACK.ZIP", fixture::ZipBytes({"NOTES.TXT", "Notes.txt", "SRC/notes.txt", "CAF\x90.TXT"}));
    const std::string dir = tree.Root();
    const std::set<std::string> all = {"C:\\notes.txt", "C:\\PACK.ZIP--> (/NOTES.TXT)",
                                       "C:\\PACK.ZIP--> (/Notes.txt)", "C:\\PACK.ZIP--> (SRC//notes.txt)"};
    struct Case {
        std::vector<std::string> args;
        int status;
        std::set<std::string> lines;
    };
    const Case cases[] = {
        {{"notes.txt"}, 0, all},
        {{"--member-case=insensitive", "notes.txt"}, 0, all},
        {{"--member-case", "exact", "notes.txt"}, 0, {"C:\\notes.txt", "C:\\PACK.ZIP--> (/NOTES.TXT)"}},
        {{"--member-case=exact", "-o", "*.txt"},
         0,
         {"C:\\PACK.ZIP--> (/NOTES.TXT)", "C:\\PACK.ZIP--> (/CAF\xC3\x89.TXT)"}},
        {{"-o", "--raw-names", "caf\xC3\xA9.TXT"}, 1, {}},
        {{"-o", "--raw-names", "CAF\xC3\x89.txt"}, 0, {"C:\\PACK.ZIP--> (/CAF\x90.TXT)"}},
        {{"-o", "--raw-names", "--member-case=exact", "CAF\xC3\x89.txt"}, 1, {}},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &a : c.args)
            joined += "[" + a + "] ";
        SCOPED_TRACE(joined);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"-d", "C=" + dir, "-a", "zip"});
        FindResult run = RunFind(args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(std::set<std::string>(run.lines.begin(), run.lines.end()), c.lines);
        EXPECT_EQ(run.lines.size(), c.lines.size());
    }
}

TEST(CliTest, ErrorLinesGoApartAndNeverCountAsFound) {
    fixture::TempTree tree;
    tree.File("A.TXT");
    tree.File("GOOD.ZIP", fixture::ZipBytes({"NOTES.TXT"}));
    tree.File("BAD.ZIP", "not an archive");
    // Files whose names hold an error text and an arrow are files.
    const std::string lookalike = "ZipFile Error -  No \"End-of-Central-Directory\" record!X.TXT";
    tree.File(lookalike);
    tree.File("Q-->R.TXT");
    const std::string error = "ZipFile Error -  No \"End-of-Central-Directory\" record!C:\\BAD.ZIP";
    const std::set<std::string> results{"C:\\A.TXT", "C:\\GOOD.ZIP--> (/NOTES.TXT)", "C:\\" + lookalike,
                                        "C:\\Q-->R.TXT"};
    std::set<std::string> all = results;
    all.insert(error);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::set<std::string> lines;
        std::string err;
    };
    const Case cases[] = {
        {{"*.TXT"}, 0, results, error + "\n"},
        {{"--errors=stderr", "*.TXT"}, 0, results, error + "\n"},
        {{"-o", "NONE.TXT"}, 1, {}, error + "\n"},
        {{"--errors=stdout", "*.TXT"}, 0, all, ""},
        {{"--errors", "stdout", "-o", "NONE.TXT"}, 1, {error}, ""},
        // An error line the results list refuses is not shown, as in the dialog.
        {{"--limit=0", "-o", "NONE.TXT"}, 3, {}, "Plovik: Too many files!  Narrow the search criteria!\n"},
        {{"--limit=1", "-o", "NONE.TXT"}, 1, {}, error + "\n"},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &a : c.args)
            joined += "[" + a + "] ";
        SCOPED_TRACE(joined);
        std::vector<std::string> args{"-d", "C=" + tree.Root(), "-a", "zip"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        FindResult run = RunFind(args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(std::set<std::string>(run.lines.begin(), run.lines.end()), c.lines);
        EXPECT_EQ(run.lines.size(), c.lines.size());
        EXPECT_EQ(run.err, c.err);
    }
}

// What a run on a terminal or a pipe gave.
struct OutputRun {
    int status = -1;
    std::string out;
    std::string err; // when stderr was not the terminal
};

// The test's environment with each of settings applied in turn: "NAME=VALUE"
// sets NAME, "NAME" removes it.
std::vector<std::string> Environment(const std::vector<std::string> &settings) {
    std::vector<std::string> env;
    for (char **ppsz = environ; *ppsz; ppsz++)
        env.push_back(*ppsz);
    for (const std::string &setting : settings) {
        std::string name = setting.substr(0, setting.find('=')) + "=";
        std::erase_if(env, [&](const std::string &e) { return e.rfind(name, 0) == 0; });
        if (setting.find('=') != std::string::npos)
            env.push_back(setting);
    }
    return env;
}

// Runs plovik-find on a pseudo-terminal that passes bytes unchanged, in the
// test's environment changed by settings (as Environment takes them); with
// fErrPipe, its stderr is a pipe instead.
OutputRun RunOnTerminal(const std::vector<std::string> &args, const std::vector<std::string> &settings,
                        bool fErrPipe = false) {
    std::vector<std::string> env = Environment(settings);
    std::vector<char *> argv{const_cast<char *>(PLOVIK_FIND)}, envp;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    OutputRun run;
    int afdErr[2] = {-1, -1};
    if (fErrPipe && pipe(afdErr) != 0)
        return run;
    int fdMaster = -1;
    pid_t pid = forkpty(&fdMaster, nullptr, nullptr, nullptr);
    if (pid < 0)
        return run;
    if (pid == 0) {
        // Raw: no newline becomes CR LF on the way to the reader.
        struct termios tio;
        if (tcgetattr(0, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(0, TCSANOW, &tio);
        }
        if (fErrPipe)
            dup2(afdErr[1], 2);
        execve(PLOVIK_FIND, argv.data(), envp.data());
        _exit(127);
    }
    char ach[4096];
    for (;;) {
        ssize_t cb = read(fdMaster, ach, sizeof(ach));
        if (cb > 0)
            run.out.append(ach, (size_t)cb);
        else if (cb < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the program has closed the terminal
    }
    close(fdMaster);
    if (fErrPipe) {
        // What the program wrote there is far less than the pipe holds.
        close(afdErr[1]);
        for (ssize_t cb; (cb = read(afdErr[0], ach, sizeof(ach))) > 0;)
            run.err.append(ach, (size_t)cb);
        close(afdErr[0]);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    run.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return run;
}

TEST(CliTest, TerminalShowsControlCharactersAsQuestionMarksAndColoursByKind) {
    unsetenv("NO_COLOR");
    fixture::TempTree tree;
    tree.File("A\x01"
              "B\x7f"
              "C\x1b[31mD.TXT");
    tree.File("NEW\nLINE.TXT");
    tree.File("PACK.ZIP", fixture::ZipBytes({"NOTES.TXT"}));
    tree.File("TOOLS.LZH", fx::LzhLevel0({"NOTES.TXT", "x", ""}) + std::string(1, '\0'));
    tree.File("OLD.ARC", fx::ArcRecord(2, "NOTES.TXT", "x") + fx::ArcEnd());
    tree.File("OLD.PAK", fx::ArcRecord(2, "NOTES.TXT", "x") + fx::ArcEnd());
    tree.File("BAD.ZIP", "not an archive");
    tree.File("DATA.TAR", fx::TarMember("DOC/NOTES.TXT", "x") + fx::TarEnd());
    struct Line {
        std::string raw;
        std::string escaped;
        const char *pszColour;
        bool fError = false;
    };
    const Line lines[] = {
        {"C:\\A\x01"
         "B\x7f"
         "C\x1b[31mD.TXT",
         "C:\\A?B?C?[31mD.TXT", "\x1b[34m"},
        {"C:\\NEW\nLINE.TXT", "C:\\NEW?LINE.TXT", "\x1b[34m"},
        {"C:\\PACK.ZIP--> (/NOTES.TXT)", "C:\\PACK.ZIP--> (/NOTES.TXT)", "\x1b[31m"},
        {"C:\\TOOLS.LZH--> (NOTES.TXT)", "C:\\TOOLS.LZH--> (NOTES.TXT)", ""},
        {"C:\\OLD.ARC--> (NOTES.TXT)", "C:\\OLD.ARC--> (NOTES.TXT)", "\x1b[32m"},
        {"C:\\OLD.PAK--> (NOTES.TXT)", "C:\\OLD.PAK--> (NOTES.TXT)", "\x1b[32m"},
        {"ZipFile Error -  No \"End-of-Central-Directory\" record!C:\\BAD.ZIP",
         "ZipFile Error -  No \"End-of-Central-Directory\" record!C:\\BAD.ZIP", "\x1b[7m", true},
        {"C:\\DATA.TAR--> (DOC/NOTES.TXT)", "C:\\DATA.TAR--> (DOC/NOTES.TXT)", "\x1b[94m"},
    };
    // Where stdout is a terminal, stderr is that terminal too unless
    // fErrPipe; error lines go to stderr unless --errors=stdout.
    struct Case {
        const char *pszName;
        std::vector<std::string> args;
        bool fTerminal, fErrPipe;
        std::vector<std::string> settings;
        bool fEscaped, fColoured;
        bool fErrApart, fErrColoured; // error lines on a pipe of their own
    };
    const Case cases[] = {
        {"terminal", {}, true, false, {}, true, true, false, false},
        {"terminal, NO_COLOR", {}, true, false, {"NO_COLOR=1"}, true, false, false, false},
        {"terminal, NO_COLOR empty", {}, true, false, {"NO_COLOR="}, true, true, false, false},
        {"terminal, NO_COLOR, --color=always",
         {"--color=always"},
         true,
         false,
         {"NO_COLOR=1"},
         true,
         true,
         false,
         false},
        {"terminal, --color", {"--color"}, true, false, {"NO_COLOR=1"}, true, true, false, false},
        {"terminal, --color=never", {"--color=never"}, true, false, {}, true, false, false, false},
        {"terminal, TERM=dumb", {}, true, false, {"TERM=dumb"}, true, false, false, false},
        {"terminal, TERM=dumb, --color=auto",
         {"--color=auto"},
         true,
         false,
         {"TERM=dumb"},
         true,
         false,
         false,
         false},
        {"terminal, TERM=dumb, --color=always",
         {"--color=always"},
         true,
         false,
         {"TERM=dumb"},
         true,
         true,
         false,
         false},
        {"terminal, TERM unset", {}, true, false, {"TERM"}, true, true, false, false},
        {"terminal, stderr a pipe", {}, true, true, {}, true, true, true, false},
        {"terminal, stderr a pipe, --color=always",
         {"--color=always"},
         true,
         true,
         {},
         true,
         true,
         true,
         true},
        {"terminal, stderr a pipe, --errors=stdout",
         {"--errors=stdout"},
         true,
         true,
         {},
         true,
         true,
         false,
         false},
        {"pipe", {}, false, false, {}, false, false, true, false},
        {"pipe, --color=auto", {"--color=auto"}, false, false, {}, false, false, true, false},
        {"pipe, --color=always", {"--color=always"}, false, false, {}, false, true, true, true},
        {"pipe, --errors=stdout", {"--errors=stdout"}, false, false, {}, false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-d", "C=" + tree.Root(), "-a", "zip,lzh,arc,pak,tar", "*.TXT"});
        OutputRun run;
        if (c.fTerminal) {
            std::vector<std::string> settings{"NO_COLOR", "TERM=xterm"};
            settings.insert(settings.end(), c.settings.begin(), c.settings.end());
            run = RunOnTerminal(args, settings, c.fErrPipe);
        } else {
            args.insert(args.begin(), PLOVIK_FIND);
            fixture::ProgramRun piped = fixture::RunProgram(args);
            run = {piped.status, piped.out, piped.err};
        }
        EXPECT_EQ(run.status, 0);
        // Lines of different workers interleave: each is taken out where it is.
        std::string rest = run.out, restErr = run.err;
        for (const Line &line : lines) {
            bool fApart = line.fError && c.fErrApart;
            bool fColour = (fApart ? c.fErrColoured : c.fColoured) && *line.pszColour;
            std::string expected = (fColour ? line.pszColour : "") +
                                   (c.fEscaped && !fApart ? line.escaped : line.raw) +
                                   (fColour ? "\x1b[0m" : "") + "\n";
            std::string &in = fApart ? restErr : rest;
            size_t i = in.find(expected);
            EXPECT_NE(i, std::string::npos) << expected;
            if (i != std::string::npos)
                in.erase(i, expected.size());
        }
        EXPECT_EQ(rest, "");
        EXPECT_EQ(restErr, "");
    }
}

TEST(CliTest, TerminalGetsOnlyPrintableTextOfTheLocale) {
    // Names as they may come from a disk or an archive: bytes of the C1
    // controls (0x9D starts a terminal command that 0x9C ends), the same
    // controls in UTF-8, UTF-8 text, and bytes of no UTF-8 character
    // (an overlong '/', a surrogate, past U+10FFFF, 0xFF, a cut sequence).
    struct Name {
        std::string name;
        std::string inC;    // as a terminal in the C locale gets it
        std::string inUtf8; // as a terminal in a UTF-8 locale gets it
    };
    const Name names[] = {
        {"T\x9D"
         "0;EVIL\x9C.TXT",
         "T?0;EVIL?.TXT", "T?0;EVIL?.TXT"},
        {"U\xC2\x9D"
         "0;EVIL\xC2\x9C.TXT",
         "U??0;EVIL??.TXT", "U?0;EVIL?.TXT"},
        {"\xC3\xA9T\xE2\x82\xAC.TXT", "??T???.TXT", "\xC3\xA9T\xE2\x82\xAC.TXT"},
        {"\xF0\x9F\x98\x80.TXT", "????.TXT", "\xF0\x9F\x98\x80.TXT"},
        {"BAD\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xFF\xE2\x82.TXT", "BAD????????????.TXT",
         "BAD????????????.TXT"},
        {"E\x1B]0;T\x07.TXT", "E?]0;T?.TXT", "E?]0;T?.TXT"},
        // U+202E turns the rest of the line right to left: "INVOICETXT.EXE"
        // would read as if it ended in ".TXE" and a terminal showed the
        // name reversed. Every direction control and mark, one '?' each;
        // the joiner U+200D and U+202F, next to them, are text.
        {"INVOICE\xE2\x80\xAE"
         "EXE.TXT",
         "INVOICE???EXE.TXT", "INVOICE?EXE.TXT"},
        {"D\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9"
         "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C.TXT",
         "D" + std::string(32, '?') + ".TXT", "D" + std::string(11, '?') + ".TXT"},
        {"N\n\xE2\x80\xAE"
         "L.TXT",
         "N????L.TXT", "N??L.TXT"},
        {"J\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xD8\x9B.TXT", "J" + std::string(11, '?') + ".TXT",
         "J\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xD8\x9B.TXT"},
    };
    fixture::TempTree tree;
    for (const Name &n : names)
        tree.File(n.name);
    const std::vector<std::string> args{"-d", "C=" + tree.Root(), "--color=never", "*.TXT"};
    struct Case {
        const char *pszLocale;
        bool fTerminal;
        std::string Name::*pmExpected; // NULL: the name as it is
    };
    const Case cases[] = {
        {"LC_ALL=C", true, &Name::inC},
        {"LC_ALL=POSIX", true, &Name::inC},
        {"LC_ALL=C.UTF-8", true, &Name::inUtf8},
        {"LC_ALL=no_SUCH.UTF-8", true, &Name::inC}, // a locale that is not there is C
        {"LC_ALL=C", false, nullptr},
        {"LC_ALL=C.UTF-8", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pszLocale) + (c.fTerminal ? ", terminal" : ", pipe"));
        OutputRun run;
        if (c.fTerminal) {
            run = RunOnTerminal(args, {"LANG", c.pszLocale});
        } else {
            std::vector<std::string> command{"/usr/bin/env", c.pszLocale, PLOVIK_FIND};
            command.insert(command.end(), args.begin(), args.end());
            fixture::ProgramRun piped = fixture::RunProgram(command);
            run = {piped.status, piped.out};
        }
        EXPECT_EQ(run.status, 0);
        // Lines in any order; a pipe gets a name's newline as it is.
        std::multiset<std::string> expected, got;
        for (const Name &n : names)
            expected.insert("C:\\" + (c.pmExpected ? n.*c.pmExpected : n.name));
        std::string rest = "\n" + run.out;
        for (const std::string &line : expected) {
            size_t i = rest.find("\n" + line + "\n");
            if (i != std::string::npos) {
                got.insert(line);
                rest.erase(i, line.size() + 1);
            }
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(rest, "\n");
    }
}

// The option names in an option line's tag, such as "-d, --drive=L=DIR".
std::set<std::string> OptionNames(const std::string &tag) {
    std::set<std::string> names;
    size_t i = 0;
    while ((i = tag.find('-', i)) != std::string::npos) {
        size_t j = i;
        while (j < tag.size() && (std::isalnum((unsigned char)tag[j]) || tag[j] == '-'))
            j++;
        // Only a word that begins with the dash: not the "-" inside a value.
        if ((i == 0 || tag[i - 1] == ' ' || tag[i - 1] == ',') && j - i > 1)
            names.insert(tag.substr(i, j - i));
        i = j;
    }
    return names;
}

TEST(CliTest, HelpAndManualPageListTheSameOptions) {
    FindResult help = RunFind({"--help"});
    std::set<std::string> inHelp;
    for (const std::string &line : help.lines)
        if (line.rfind("  -", 0) == 0 || line.rfind("      --", 0) == 0) {
            size_t iStart = line.find('-');
            std::string tag = line.substr(iStart, line.find("  ", iStart) - iStart);
            std::set<std::string> names = OptionNames(tag);
            inHelp.insert(names.begin(), names.end());
        }

    std::ifstream in(std::string(SOURCE_DIR) + "/dist/plovik-find.1.in");
    ASSERT_TRUE(in) << "no manual page";
    std::set<std::string> inManual;
    bool fOptions = false, fTag = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH", 0) == 0)
            fOptions = line == ".SH OPTIONS";
        else if (fOptions && line == ".TP")
            fTag = true;
        else if (fTag) {
            // The tag without its font changes and with its dashes plain.
            std::string tag;
            for (size_t i = 0; i < line.size(); i++) {
                if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'f')
                    i += 2;
                else if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-')
                    tag += line[++i];
                else
                    tag += line[i];
            }
            std::set<std::string> names = OptionNames(tag);
            inManual.insert(names.begin(), names.end());
            fTag = false;
        }
    }
    EXPECT_GE(inHelp.size(), 15u);
    EXPECT_EQ(inHelp, inManual);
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

// The value of a "Name:\t..." field of a /proc status file, or "".
std::string StatusField(const std::string &path, const std::string &name) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return "";
}

// Waits until a process has handled a signal sent to it: the signal is no
// longer pending and none of its threads is running or ready to run, so the
// thread that took it has been through its handler. False after msTimeout.
bool WaitUntilSignalHandled(pid_t pid, int sig, int msTimeout) {
    std::string dir = "/proc/" + std::to_string(pid);
    auto fnPending = [&](const std::string &status, const char *pszField) {
        return (std::stoull("0" + StatusField(status, pszField), nullptr, 16) >> (sig - 1)) & 1;
    };
    for (int ms = 0; ms < msTimeout; ms++) {
        bool fSettled = !fnPending(dir + "/status", "ShdPnd");
        for (const auto &task : std::filesystem::directory_iterator(dir + "/task")) {
            std::string status = task.path().string() + "/status";
            fSettled =
                fSettled && !fnPending(status, "SigPnd") && StatusField(status, "State").rfind("R", 0) != 0;
        }
        if (fSettled)
            return true;
        usleep(1000);
    }
    return false;
}

TEST(CliTest, InterruptStopsTheSearchWith130) {
    fixture::TempTree tree;
    MakeBigTree(tree);
    Child child({"--drive", "C=" + tree.Root(), "--archives", "ZIP", "*.TXT"}, 4096);
    // Output has come, so the search runs; the full pipe holds it there.
    pollfd pfd{child.FdOut(), POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, -1), 1);
    ASSERT_EQ(kill(child.Pid(), SIGINT), 0);
    // Only once the run flag is down may the pipe drain: a handler that a
    // loaded machine runs late would otherwise let every line out first.
    ASSERT_TRUE(WaitUntilSignalHandled(child.Pid(), SIGINT, 30000));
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

// Member names are written in UTF-8 as the dialog shows them, on a pipe and
// on a terminal alike, the paths as the host's bytes; --raw-names writes the
// stored bytes.
TEST(CliTest, MemberNamesAreWrittenAsTheDialogShowsThem) {
    unsetenv("NO_COLOR");
    fixture::TempTree tree;
    std::string zip = fx::ZipArchive({{"CAF\x90.TXT", "x"}});
    std::string lzh = fx::LzhLevel0({"DIR\\\x83\x5C\x95\x5C.TXT", "x"}) + std::string(1, '\0');
    tree.File("D\xE9/PACK.ZIP", zip);
    tree.File("D\xE9/TOOLS.LZH", lzh);
    std::string drive = tree.Path("");
    std::vector<std::string> args = {"--drive", "C=" + drive, "--archives", "ZIP,LZH", "--only", "*.TXT"};
    const std::string zipShown = "C:\\D\xE9\\PACK.ZIP--> (/CAF\xC3\x89.TXT)";
    const std::string lzhShown = "C:\\D\xE9\\TOOLS.LZH--> (\xE3\x82\xBD\xE8\xA1\xA8.TXT)";
    FindResult run = RunFind(args);
    std::sort(run.lines.begin(), run.lines.end());
    EXPECT_EQ(run.lines, (std::vector<std::string>{zipShown, lzhShown}));
    args.insert(args.begin(), "--raw-names");
    run = RunFind(args);
    std::sort(run.lines.begin(), run.lines.end());
    EXPECT_EQ(run.lines, (std::vector<std::string>{"C:\\D\xE9\\PACK.ZIP--> (/CAF\x90.TXT)",
                                                   "C:\\D\xE9\\TOOLS.LZH--> (\x83\x5C\x95\x5C.TXT)"}));
    args.erase(args.begin());
    args.insert(args.begin(), "--host-paths");
    run = RunFind(args);
    std::sort(run.lines.begin(), run.lines.end());
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{drive + "/D\xE9/PACK.ZIP--> (/CAF\xC3\x89.TXT)",
                                        drive + "/D\xE9/TOOLS.LZH--> (\xE3\x82\xBD\xE8\xA1\xA8.TXT)"}));
    args.erase(args.begin());
    args.insert(args.begin(), "--color=never");
    // A UTF-8 terminal gets the names' characters; the path's byte that is
    // no UTF-8 is shown as '?'.
    OutputRun term = RunOnTerminal(args, {"NO_COLOR=1", "LC_ALL=C.UTF-8"});
    EXPECT_NE(term.out.find("C:\\D?\\PACK.ZIP--> (/CAF\xC3\x89.TXT)\n"), std::string::npos) << term.out;
    EXPECT_NE(term.out.find("C:\\D?\\TOOLS.LZH--> (\xE3\x82\xBD\xE8\xA1\xA8.TXT)\n"), std::string::npos)
        << term.out;
}

namespace {

// Under a limit of 64 descriptors, five workers sharing a tree 10 levels
// deep and 6 wide lose no line: a folder that cannot be opened for lack of a
// descriptor waits for one.
TEST(FindCli, FewDescriptorsLoseNoLine) {
    fixture::TempTree tree;
    const std::string zip = fixture::ZipBytes({"M.TXT"});
    std::string rel;
    for (int i = 0; i < 10; i++) {
        rel += "L" + std::to_string(i) + "/";
        for (int j = 0; j < 6; j++) {
            tree.File(rel + "S" + std::to_string(j) + "/F.TXT");
            tree.File(rel + "S" + std::to_string(j) + "/T/A.ZIP", zip);
        }
    }
    for (const auto &e : std::filesystem::recursive_directory_iterator(tree.Root())) {
        struct timespec ats[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        utimensat(AT_FDCWD, e.path().c_str(), ats, 0);
    }
    const std::string find = std::string("'") + PLOVIK_FIND + "' -d 'C=" + tree.Root() +
                             "' --archives ZIP,LZH,ARC,PAK '*.TXT' | LC_ALL=C sort";
    fixture::ProgramRun free = RunShell(find);
    fixture::ProgramRun few = RunShell("ulimit -n 64 && " + find);
    EXPECT_EQ(std::count(free.out.begin(), free.out.end(), '\n'), 10 * 6 * 2);
    EXPECT_TRUE(few.out == free.out) << "lost: "
                                     << std::count(free.out.begin(), free.out.end(), '\n') -
                                            std::count(few.out.begin(), few.out.end(), '\n')
                                     << "\nwith 64 descriptors:\n"
                                     << few.out.substr(0, 3000);
    EXPECT_EQ(few.err, "");
}

} // namespace
