// Opening and showing host paths through the desktop, for real: stub
// openers written by the test on PATH record the arguments they were given.
#include "fixture.h"
#include "platform.h"
#include "seams.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sets an environment variable (or unsets it, with nullptr) for the life of
// the object.
class Env {
  public:
    // The old value is saved before the change so that the destructor can put it back. Objects for
    // the same name must nest: each one restores what it found, so the inner one has to go first.
    Env(const char *pszName, const char *pszValue) : name_(pszName) {
        const char *psz = std::getenv(pszName);
        // Kept apart from old_ because a variable set to an empty string differs from an unset
        // one: the first is restored as "", the second is removed again.
        fHad_ = psz != nullptr;
        if (fHad_)
            old_ = psz;
        if (pszValue)
            setenv(pszName, pszValue, 1);
        else
            unsetenv(pszName);
    }
    ~Env() {
        if (fHad_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

  private:
    std::string name_;
    std::string old_;
    bool fHad_;
};

class Desktop : public ::testing::Test {
  protected:
    // The file's name holds spaces, a command substitution, a semicolon and quotes, so a shell
    // that parsed it would split it or run part of it.
    void SetUp() override {
        tree_.File("files/a b $(touch PWNED);'x'.txt", "x");
        tree_.Dir("bin");
        // xdg-open and dbus-send, each one writing its arguments a line
        // each (shell built-ins only: PATH holds nothing else); dbus-send
        // ends with the status in the file "answer".
        Stub("xdg-open", "");
        // The status is read at each run, so a test changes it with Answer alone and need not
        // write the stub again.
        Stub("dbus-send", "read s < '" + tree_.Path("answer") + "'; exit \"$s\"\n");
        Answer(0);
    }

    // The tail runs after the arguments are logged, so a stub that fails or kills itself still
    // leaves its record. Writing a stub again replaces the script but keeps its log, which only
    // grows during a test.
    void Stub(const std::string &name, const std::string &tail) {
        std::string path = tree_.Path("bin/" + name);
        tree_.File("bin/" + name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                      tree_.Path(name + ".log") + "'\n" + tail);
        // A newly written file has no execute permission, and without it the stub could not be run
        // from PATH.
        chmod(path.c_str(), 0755);
    }
    void Answer(int status) { tree_.File("answer", std::to_string(status) + "\n"); }

    // What a stub was called with; every call's arguments, a line each.
    std::string Log(const std::string &name) {
        // A stub that never ran has no log file; the stream then yields nothing and the result is
        // "", which the tests use to show that an opener was not called.
        std::ifstream in(tree_.Path(name + ".log"));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string File() { return tree_.Path("files/a b $(touch PWNED);'x'.txt"); }

    // GoogleTest builds a new fixture object for each test, so every test starts with empty logs.
    fixture::TempTree tree_;
};

TEST_F(Desktop, OpenHandsThePathAsOneArgumentAndReapsTheOpener) {
    Env path("PATH", tree_.Path("bin").c_str());
    ASSERT_EQ(PlatformOpenHostPath(File().c_str()), NO_ERROR);
    // The log is complete only when the stub has ended, so this wait must come before the log is
    // read.
    ASSERT_TRUE(plat::WaitDesktopChildren(30000));
    EXPECT_EQ(plat::PendingDesktopChildren(), 0);
    EXPECT_EQ(Log("xdg-open"), File() + "\n");
    // The path was never read by a shell.
    struct stat st;
    // Had the substitution run, touch would have left PWNED in the opener's working directory; the
    // file's folder and the test's own directory are both checked.
    EXPECT_NE(stat(tree_.Path("files/PWNED").c_str(), &st), 0);
    EXPECT_NE(stat("PWNED", &st), 0);
}

TEST_F(Desktop, ShowAsksTheFileManagerOnTheSessionBusForTheFileItself) {
    Env path("PATH", tree_.Path("bin").c_str());
    Env bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    ASSERT_EQ(PlatformShowHostPath(File().c_str()), NO_ERROR);
    ASSERT_TRUE(plat::WaitDesktopChildren(30000));
    // Space, $, parentheses, semicolon and quote become %20, %24, %28, %29, %3B and %27, while
    // slashes and the dot stay. The tree's root goes in as it is, since it has no character that
    // needs escaping.
    std::string uri = "file://" + tree_.Path("files/a%20b%20%24%28touch%20PWNED%29%3B%27x%27.txt");
    EXPECT_EQ(Log("dbus-send"), "--session\n--print-reply\n--reply-timeout=5000\n"
                                "--dest=org.freedesktop.FileManager1\n/org/freedesktop/FileManager1\n"
                                "org.freedesktop.FileManager1.ShowItems\narray:string:" +
                                    uri + "\nstring:\n");
    // The stub answered with status 0, so the folder was not opened as well.
    EXPECT_EQ(Log("xdg-open"), "");
}

TEST_F(Desktop, ShowOpensTheFolderWhenNoFileManagerAnswersOrNoBusIsThere) {
    Env path("PATH", tree_.Path("bin").c_str());
    {
        // The inner scope restores the variable before the second half of the test unsets it.
        Env bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        Answer(1);
        ASSERT_EQ(PlatformShowHostPath(File().c_str()), NO_ERROR);
        ASSERT_TRUE(plat::WaitDesktopChildren(30000));
        EXPECT_NE(Log("dbus-send"), "");
    }
    Env bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    Env runtime("XDG_RUNTIME_DIR", tree_.Path("").c_str()); // holds no bus
    ASSERT_EQ(PlatformShowHostPath(File().c_str()), NO_ERROR);
    ASSERT_TRUE(plat::WaitDesktopChildren(30000));
    // One line from each half, as the log adds up over both calls: the folder of the file, not the
    // file itself.
    EXPECT_EQ(Log("xdg-open"), tree_.Path("files") + "\n" + tree_.Path("files") + "\n");
}

TEST_F(Desktop, RefusesWhatIsNoAbsolutePathOrIsMissingOrHasNoOpener) {
    // This directory exists but holds only the text file, so the last open below fails for want of
    // an opener although its path is there.
    Env path("PATH", tree_.Path("files").c_str()); // no opener there
    EXPECT_EQ(PlatformOpenHostPath("files/a.txt"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(PlatformShowHostPath(""), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(PlatformOpenHostPath(tree_.Path("gone.txt").c_str()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(PlatformOpenHostPath(File().c_str()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(plat::PendingDesktopChildren(), 0);
}

TEST_F(Desktop, TheHandlerGetsThePathInsteadOfAnyOpener) {
    Env path("PATH", tree_.Path("bin").c_str());
    std::vector<std::pair<plat::DesktopRequest, std::string>> asked;
    plat::SetDesktopHandler([&](plat::DesktopRequest r, const std::string &p) { asked.emplace_back(r, p); });
    EXPECT_EQ(PlatformOpenHostPath(File().c_str()), NO_ERROR);
    EXPECT_EQ(PlatformShowHostPath(File().c_str()), NO_ERROR);
    // The handler refers to the local vector, so it is taken out before the vector goes.
    plat::SetDesktopHandler(nullptr);
    EXPECT_EQ(asked, (std::vector<std::pair<plat::DesktopRequest, std::string>>{
                         {plat::DesktopRequest::Open, File()}, {plat::DesktopRequest::Show, File()}}));
    EXPECT_EQ(plat::PendingDesktopChildren(), 0);
    EXPECT_EQ(Log("xdg-open"), "");
}

TEST_F(Desktop, AWaitedOpenSaysHowTheOpenerFailedInItsOwnWords) {
    Env path("PATH", tree_.Path("bin").c_str());
    Env bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    const struct {
        const char *pszTail; // what xdg-open does after noting its arguments
        BOOL fFolder;
        int iDbus; // dbus-send's status
        USHORT usRc;
        const char *pszReason;
    } aCases[] = {
        {"exit 0\n", FALSE, 0, NO_ERROR, ""},
        {"echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3\n", FALSE, 0, ERROR_OPEN_FAILED,
         "no application is there to open it: xdg-open: no method available for opening '"},
        {"echo 'gio: No application is registered' >&2; echo >&2; exit 4\n", FALSE, 0, ERROR_OPEN_FAILED,
         "the application for it failed to open it: gio: No application is registered"},
        {"kill -9 $$\n", FALSE, 0, ERROR_OPEN_FAILED, "the opener failed (it was killed)"},
        // The file manager answered: nothing else ran.
        {"exit 3\n", TRUE, 0, NO_ERROR, ""},
        // It did not: the folder's opener is the one that counts.
        {"exit 9\n", TRUE, 1, ERROR_OPEN_FAILED, "the opener failed (status 9)"},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszTail);
        Stub("xdg-open", c.pszTail);
        Answer(c.iDbus);
        // Refilled for each row, so text left by an earlier row cannot satisfy a later one.
        char szReason[512] = "untouched";
        EXPECT_EQ(PlatformOpenHostPathWait(File().c_str(), c.fFolder, szReason, sizeof szReason), c.usRc);
        // Only the beginning is compared, because a reason can go on with the path, as in the
        // second row, where the stub's message ends with $1.
        EXPECT_EQ(std::string(szReason).substr(0, std::strlen(c.pszReason)), c.pszReason);
        // No stub may still be running when the next row rewrites its script.
        ASSERT_TRUE(plat::WaitDesktopChildren(30000));
    }
    char szReason[64];
    EXPECT_EQ(PlatformOpenHostPathWait(tree_.Path("gone").c_str(), FALSE, szReason, sizeof szReason),
              ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(szReason, "the file is not there");
}

TEST_F(Desktop, StoppingTheWaitsFreesAWaiterWhileItsOpenerRunsOn) {
    // The stub calls touch and sleep, which are programs and not shell built-ins, so the system
    // directories follow the stubs' own.
    Env path("PATH", (tree_.Path("bin") + ":/usr/bin:/bin").c_str());
    Stub("xdg-open", "touch '" + tree_.Path("started") + "'; while [ ! -e '" + tree_.Path("release") +
                         "' ]; do sleep 0.02; done\n");
    USHORT usRc = 0xFFFF;
    std::thread waiter([&] { usRc = PlatformOpenHostPathWait(File().c_str(), FALSE, nullptr, 0); });
    struct stat st;
    // Waits up to 3000 times 10 ms, or 30 seconds, for the stub to run. A stop sent before the
    // wait began would not end it, and the join would then hang, since the release file is written
    // only afterwards.
    for (int i = 0; i < 3000 && stat(tree_.Path("started").c_str(), &st) != 0; i++)
        usleep(10000);
    PlatformStopOpenerWaits();
    waiter.join();
    EXPECT_EQ(usRc, ERROR_INTERRUPT);
    // The wait ended but the opener did not: it still counts as a child until the release file
    // lets its loop finish.
    EXPECT_EQ(plat::PendingDesktopChildren(), 1);
    tree_.File("release", "");
    ASSERT_TRUE(plat::WaitDesktopChildren(30000));
    // A later wait is not stopped by the earlier stop.
    Stub("xdg-open", "exit 0\n");
    EXPECT_EQ(PlatformOpenHostPathWait(File().c_str(), FALSE, nullptr, 0), NO_ERROR);
}

/* ---- How a drive is shown ------------------------------------------------- */

TEST(DriveShown, TheFileSystemIsTheDeepestMountAboveTheFolderMountedThereLast) {
    fixture::TempTree tree;
    // The \040 is the mount table's octal escape for a space. By these entries /media/usbx falls
    // back to / and gives ext4, because it only shares leading letters with /media/usb, and
    // /srv/data gives xfs, the later of the two mounts on /srv.
    tree.File("mounts", "/dev/sda1 / ext4 rw 0 0\n"
                        "/dev/sdb1 /media/usb vfat rw 0 0\n"
                        "/dev/sdc1 /media/usb\\040stick exfat rw 0 0\n"
                        "tmpfs /srv tmpfs rw 0 0\n"
                        "/dev/sdd1 /srv xfs rw 0 0\n");
    std::string mounts = tree.Path("mounts");
    const std::pair<const char *, const char *> aCases[] = {
        {"/", "ext4"},           {"/home/me", "ext4"},
        {"/media/usb", "vfat"},  {"/media/usb/x", "vfat"},
        {"/media/usbx", "ext4"}, {"/media/usb stick/a", "exfat"},
        {"/srv/data", "xfs"},
    };
    for (const auto &[pszRoot, pszType] : aCases)
        EXPECT_EQ(plat::FileSystemTypeOf(pszRoot, mounts.c_str()), pszType) << pszRoot;
    EXPECT_EQ(plat::FileSystemTypeOf("/x", tree.Path("none").c_str()), "");
}

TEST(DriveShown, FoldersBecomeDrivesFromCAsPlovikFindsDrivesDoAndABadOneChangesNothing) {
    fixture::TempTree tree;
    tree.Dir("one");
    tree.Dir("two");
    tree.File("file", "x");
    std::vector<plat::DriveMapping> before = plat::GetDriveMap();
    std::string one = tree.Path("one"), two = tree.Path("two"), file = tree.Path("file");
    char szError[128];
    // The good folder comes first, so the call meets the bad one after an acceptable one and must
    // still leave the map's size as it was.
    PCSZ apszBad[] = {one.c_str(), file.c_str()};
    EXPECT_EQ(PlatformUseFolderDrives(2, apszBad, szError, sizeof szError), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(std::string(szError), "no such directory: " + file);
    EXPECT_EQ(plat::GetDriveMap().size(), before.size());
    PCSZ apsz[] = {one.c_str(), two.c_str()};
    ASSERT_EQ(PlatformUseFolderDrives(2, apsz, szError, sizeof szError), NO_ERROR);
    std::vector<plat::DriveMapping> map = plat::GetDriveMap();
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[0].letter, 'C');
    EXPECT_EQ(map[0].root, one);
    EXPECT_EQ(map[1].letter, 'D');
    EXPECT_EQ(map[1].root, two);
    char szRoot[CCHMAXHOSTPATH], szType[32];
    // A lower-case letter finds the same drive as D.
    ASSERT_EQ(PlatformQueryDriveHost('d', szRoot, sizeof szRoot, szType, sizeof szType), NO_ERROR);
    EXPECT_EQ(std::string(szRoot), two);
    EXPECT_EQ(std::string(szType), plat::FileSystemTypeOf(two));
    EXPECT_EQ(PlatformQueryDriveHost('E', szRoot, sizeof szRoot, szType, sizeof szType), ERROR_INVALID_DRIVE);
    // C to Z gives 24 letters, so 25 folders are one too many even though each of them exists.
    std::vector<PCSZ> many(25, one.c_str());
    EXPECT_EQ(PlatformUseFolderDrives(25, many.data(), szError, sizeof szError), ERROR_INVALID_PARAMETER);
    EXPECT_STREQ(szError, "too many folders: at most 24 (C: to Z:)");
    // The map outlives this test's objects, so the machine's own is put back for the tests that
    // follow.
    plat::ResetDriveMap();
}

} // namespace
