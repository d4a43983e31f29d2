// Opening and showing host paths through the desktop, for real: stub
// openers written by the test on PATH record the arguments they were given.
#include "fixture.h"
#include "platform.h"
#include "seams.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Sets an environment variable (or unsets it, with nullptr) for the life of
// the object.
class Env {
  public:
    Env(const char *pszName, const char *pszValue) : name_(pszName) {
        const char *psz = std::getenv(pszName);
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
    void SetUp() override {
        tree_.File("files/a b $(touch PWNED);'x'.txt", "x");
        tree_.Dir("bin");
        // xdg-open and dbus-send, each one writing its arguments a line
        // each (shell built-ins only: PATH holds nothing else); dbus-send
        // ends with the status in the file "answer".
        Stub("xdg-open", "");
        Stub("dbus-send", "read s < '" + tree_.Path("answer") + "'; exit \"$s\"\n");
        Answer(0);
    }

    void Stub(const std::string &name, const std::string &tail) {
        std::string path = tree_.Path("bin/" + name);
        tree_.File("bin/" + name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                      tree_.Path(name + ".log") + "'\n" + tail);
        chmod(path.c_str(), 0755);
    }
    void Answer(int status) { tree_.File("answer", std::to_string(status) + "\n"); }

    // What a stub was called with; every call's arguments, a line each.
    std::string Log(const std::string &name) {
        std::ifstream in(tree_.Path(name + ".log"));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string File() { return tree_.Path("files/a b $(touch PWNED);'x'.txt"); }

    fixture::TempTree tree_;
};

TEST_F(Desktop, OpenHandsThePathAsOneArgumentAndReapsTheOpener) {
    Env path("PATH", tree_.Path("bin").c_str());
    ASSERT_EQ(PlatformOpenHostPath(File().c_str()), NO_ERROR);
    ASSERT_TRUE(plat::WaitDesktopChildren(30000));
    EXPECT_EQ(plat::PendingDesktopChildren(), 0);
    EXPECT_EQ(Log("xdg-open"), File() + "\n");
    // The path was never read by a shell.
    struct stat st;
    EXPECT_NE(stat(tree_.Path("files/PWNED").c_str(), &st), 0);
    EXPECT_NE(stat("PWNED", &st), 0);
}

TEST_F(Desktop, ShowAsksTheFileManagerOnTheSessionBusForTheFileItself) {
    Env path("PATH", tree_.Path("bin").c_str());
    Env bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    ASSERT_EQ(PlatformShowHostPath(File().c_str()), NO_ERROR);
    ASSERT_TRUE(plat::WaitDesktopChildren(30000));
    std::string uri = "file://" + tree_.Path("files/a%20b%20%24%28touch%20PWNED%29%3B%27x%27.txt");
    EXPECT_EQ(Log("dbus-send"), "--session\n--print-reply\n--reply-timeout=5000\n"
                                "--dest=org.freedesktop.FileManager1\n/org/freedesktop/FileManager1\n"
                                "org.freedesktop.FileManager1.ShowItems\narray:string:" +
                                    uri + "\nstring:\n");
    EXPECT_EQ(Log("xdg-open"), "");
}

TEST_F(Desktop, ShowOpensTheFolderWhenNoFileManagerAnswersOrNoBusIsThere) {
    Env path("PATH", tree_.Path("bin").c_str());
    {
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
    EXPECT_EQ(Log("xdg-open"), tree_.Path("files") + "\n" + tree_.Path("files") + "\n");
}

TEST_F(Desktop, RefusesWhatIsNoAbsolutePathOrIsMissingOrHasNoOpener) {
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
    plat::SetDesktopHandler(nullptr);
    EXPECT_EQ(asked, (std::vector<std::pair<plat::DesktopRequest, std::string>>{
                         {plat::DesktopRequest::Open, File()}, {plat::DesktopRequest::Show, File()}}));
    EXPECT_EQ(plat::PendingDesktopChildren(), 0);
    EXPECT_EQ(Log("xdg-open"), "");
}

} // namespace
