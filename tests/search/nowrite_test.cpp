// A full search with every archive kind, traced: it opens no file for
// writing and creates, renames or removes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string RunShell(const std::string &cmd) {
    std::string out;
    FILE *pf = popen(cmd.c_str(), "r");
    if (!pf)
        return out;
    char buf[4096];
    size_t cb;
    while ((cb = fread(buf, 1, sizeof buf, pf)) > 0)
        out.append(buf, cb);
    pclose(pf);
    return out;
}

bool Have(const char *tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(NothingWritten, SearchWithEveryArchiveKindOpensNothingForWriting) {
    if (!Have("strace"))
        GTEST_SKIP() << "strace is not installed";
    char szDir[] = "/tmp/plovik-nowrite-XXXXXX";
    ASSERT_TRUE(mkdtemp(szDir));
    std::string dir = szDir;
    // A small tree with one archive of each kind, made by the real archivers
    // where they are installed.
    std::string setup =
        "cd " + dir + " && mkdir -p sub/deeper && echo hello > NOTES.TXT && cp NOTES.TXT sub/README.TXT";
    if (Have("zip"))
        setup += " && zip -q sub/PACK.ZIP NOTES.TXT";
    if (Have("lha"))
        setup += " && lha aq sub/deeper/TOOLS.LZH NOTES.TXT >/dev/null 2>&1";
    if (Have("arc"))
        setup += " && arc a sub/OLD.ARC NOTES.TXT >/dev/null 2>&1 && cp sub/OLD.ARC sub/deeper/OLD.PAK";
    ASSERT_EQ(std::system(setup.c_str()), 0);

    std::string trace = dir + ".trace";
    // LeakSanitizer cannot run under ptrace: a sanitizer build skips it here.
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " + trace +
                      " -e trace=%file,%desc -e signal=none " PLOVIK_FIND " --drive C=" + dir +
                      " --archives ZIP,LZH,ARC,PAK '*.*' > " + dir + ".out 2>&1; echo $?";
    std::string status = RunShell(cmd);
    EXPECT_EQ(status, "0\n") << RunShell("cat " + dir + ".out");

    std::ifstream in(trace);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string log = ss.str();
    ASSERT_FALSE(log.empty());
    std::istringstream lines(log);
    std::string line;
    // Opening for writing, creating, renaming, removing, linking, changing.
    const char *apszOpens[] = {"open(", "openat(", "openat2("};
    const char *apszWriteFlags[] = {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND"};
    const char *apszChanges[] = {
        "creat(",     "rename(",    "renameat(", "renameat2(", "unlink(",  "unlinkat(",  "rmdir(",
        "mkdir(",     "mkdirat(",   "link(",     "linkat(",    "symlink(", "symlinkat(", "truncate(",
        "ftruncate(", "chmod(",     "fchmod(",   "fchmodat(",  "chown(",   "fchown(",    "fchownat(",
        "lchown(",    "utimensat(", "utimes(",   "mknod(",     "mknodat("};
    // A line is "PID syscall(args) = result": the call's name follows the pid.
    auto calls = [](const std::string &l, const char *pszCall) {
        size_t i = l.find(' ');
        return i != std::string::npos && l.compare(i + 1, std::strlen(pszCall), pszCall) == 0;
    };
    auto writes = [&](const std::string &l) {
        for (const char *pszOpen : apszOpens)
            if (calls(l, pszOpen))
                for (const char *pszFlag : apszWriteFlags)
                    if (l.find(pszFlag) != std::string::npos)
                        return true;
        for (const char *pszChange : apszChanges)
            if (calls(l, pszChange))
                return true;
        return false;
    };
    int cWrites = 0;
    while (std::getline(lines, line)) {
        // The dynamic loader and the search never write; stdout is a pipe
        // inherited from the shell, not opened here.
        // The thread sanitizer's runtime keeps a scratch file of its own.
        if (line.find("/tmp/tsan.rodata.") != std::string::npos)
            continue;
        if (writes(line)) {
            ADD_FAILURE() << line;
            cWrites++;
        }
    }
    EXPECT_EQ(cWrites, 0);
    std::string out = RunShell("cat " + dir + ".out");
    EXPECT_NE(out.find("NOTES.TXT"), std::string::npos);
    EXPECT_EQ(std::system(("rm -rf " + dir + " " + trace + " " + dir + ".out").c_str()), 0);
}

} // namespace
