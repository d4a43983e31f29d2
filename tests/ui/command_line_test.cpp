// The dialog's command line on the headless window system: what a wrong
// argument says on stderr and, for a user who sees no stderr, in a box;
// and whether the program has a terminal at all.
#include "fixture.h"
#include "search.h"
#include "ui.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct ArgCase {
    const char *name;
    std::vector<std::string> args; // after the program's name; "@" is a folder that is no directory
    const char *pszStderr;
    const char *pszBox;
};

class WrongArguments : public ::testing::TestWithParam<ArgCase> {};

TEST_P(WrongArguments, SayWhyOnStderrAndInABoxWhereNoOneReadsStderr) {
    const ArgCase &c = GetParam();
    fixture::TempTree tree;
    tree.File("file");
    std::vector<std::string> args{"plovik"};
    for (const std::string &a : c.args)
        args.push_back(a == "@" ? tree.Path("file") : a);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    std::vector<plat::MessageBoxCall> boxes;
    plat::SetMessageBoxHandler([&](const plat::MessageBoxCall &call) {
        boxes.push_back(call);
        return (USHORT)MBID_OK;
    });
    for (BOOL fBox : {FALSE, TRUE}) {
        SCOPED_TRACE(fBox ? "no terminal" : "terminal");
        boxes.clear();
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(UseFolderArguments((int)argv.size(), argv.data(), fBox));
        std::string err = ::testing::internal::GetCapturedStderr();
        std::string want = c.pszStderr;
        if (want.find('@') != std::string::npos)
            want.replace(want.find('@'), 1, tree.Path("file"));
        EXPECT_EQ(err, want);
        if (!fBox) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        std::string box = c.pszBox;
        if (box.find('@') != std::string::npos)
            box.replace(box.find('@'), 1, tree.Path("file"));
        EXPECT_EQ(boxes[0].text, box);
        EXPECT_EQ(boxes[0].caption, "Plovik");
        EXPECT_EQ(boxes[0].flStyle & 0x00F0, MB_ERROR);
        EXPECT_EQ(boxes[0].hwndOwner, HWND_DESKTOP);
    }
    plat::SetMessageBoxHandler(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongArguments,
    ::testing::Values(ArgCase{"Option",
                              {"-x"},
                              "plovik: unknown option '-x'\nUsage: plovik [--] [DIR]...\n",
                              "Plovik cannot start: unknown option '-x'\nUsage: plovik [--] [DIR]..."},
                      ArgCase{"NoDirectory",
                              {"@"},
                              "plovik: no such directory: @\n",
                              "Plovik cannot start: no such directory: @"},
                      // After "--" a leading dash is a name; its newline and U+202E are
                      // the user's bytes on stderr, and '?' in the box.
                      ArgCase{"ControlsInAName",
                              {"--", "-my\ndocs\xE2\x80\xAE"},
                              "plovik: no such directory: -my\ndocs\xE2\x80\xAE\n",
                              "Plovik cannot start: no such directory: -my?docs?"}),
    [](const ::testing::TestParamInfo<ArgCase> &p) { return std::string(p.param.name); });

// PlatformHasTerminal in a child whose stderr and session setUp makes;
// -1 when the child could not be run.
int HasTerminalIn(void (*setUp)(int fdPipe)) {
    int afd[2];
    if (pipe(afd) != 0)
        return -1;
    int fdMaster = -1;
    pid_t pid = forkpty(&fdMaster, nullptr, nullptr, nullptr);
    if (pid < 0)
        return -1;
    if (pid == 0) {
        setUp(afd[1]);
        _exit(PlatformHasTerminal() ? 1 : 0);
    }
    close(afd[0]);
    close(afd[1]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    close(fdMaster);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

TEST(Terminal, OnlyAControllingTerminalOnStderrCounts) {
    // Started in a terminal, as from a shell.
    EXPECT_EQ(HasTerminalIn([](int) {}), 1);
    // Stderr a pipe, as a launcher or a session log has it.
    EXPECT_EQ(HasTerminalIn([](int fdPipe) { dup2(fdPipe, 2); }), 0);
    // Stderr still the terminal, but the program in a session of its own,
    // as a desktop starts it: no one is at that terminal for it.
    // (A child of the terminal's session leader, which setsid refuses.)
    EXPECT_EQ(HasTerminalIn([](int) {
                  if (pid_t pid = fork(); pid != 0) {
                      int ws = 0;
                      waitpid(pid, &ws, 0);
                      _exit(pid > 0 && WIFEXITED(ws) ? WEXITSTATUS(ws) : 2);
                  }
                  if (setsid() < 0)
                      _exit(2);
              }),
              0);
}

} // namespace
