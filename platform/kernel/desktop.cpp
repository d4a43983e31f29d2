// The desktop behind the host paths: opening a file with its default
// application and showing it in the file manager. The openers are started
// as programs with an argument vector (never through a shell: a path is
// data) and reaped by a thread of their own, so that no caller waits for
// an application that may run for hours.
#include "kernel_internal.h"
#include "seams.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

// How long the file manager may take to answer before its folder is opened instead.
constexpr int kmsShowReply = 5000;
// How often the reaper looks for ended openers.
constexpr auto kReapEvery = std::chrono::milliseconds(50);

// A started opener; when it fails and a fallback is named, that path is
// opened with the default application instead.
struct Child {
    pid_t pid;
    std::string fallback;
};

struct Openers {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Child> children;
    std::thread reaper;
    bool fReaping = false;
    bool fStop = false;
    plat::DesktopHandler handler;

    ~Openers() {
        {
            std::lock_guard<std::mutex> lk(m);
            fStop = true;
        }
        cv.notify_all();
        if (reaper.joinable())
            reaper.join();
    }
};

Openers gOpeners;

// Starts argv[0] found on PATH with stdin and stdout on /dev/null (and
// stderr too with fQuiet), in a process group of its own; 0 when it could
// not be started.
pid_t Spawn(const char *const argv[], bool fQuiet) {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&fa) != 0)
        return 0;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return 0;
    }
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (fQuiet)
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // The caller's blocked signals and ignored SIGPIPE are not the opener's.
    sigset_t sigs;
    sigemptyset(&sigs);
    posix_spawnattr_setsigmask(&attr, &sigs);
    sigaddset(&sigs, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &sigs);
    // A Ctrl+C in the terminal the program runs in does not reach it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &fa, &attr, const_cast<char *const *>(argv), environ) != 0)
        pid = 0;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

pid_t SpawnOpener(const std::string &path) {
    const char *argv[] = {"xdg-open", path.c_str(), nullptr};
    return Spawn(argv, false);
}

// Reaps ended openers until none is left; starts the fallback of one that failed.
void Reap() {
    std::unique_lock<std::mutex> lk(gOpeners.m);
    while (!gOpeners.fStop && !gOpeners.children.empty()) {
        std::vector<Child> &v = gOpeners.children;
        for (size_t i = 0; i < v.size();) {
            int status = 0;
            pid_t r = waitpid(v[i].pid, &status, WNOHANG);
            if (r == 0) {
                i++;
                continue;
            }
            bool fFailed = r < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
            std::string fallback = fFailed ? v[i].fallback : std::string();
            v.erase(v.begin() + (long)i);
            if (!fallback.empty())
                if (pid_t pid = SpawnOpener(fallback))
                    v.push_back(Child{pid, std::string()});
        }
        if (!v.empty())
            gOpeners.cv.wait_for(lk, kReapEvery, [] { return gOpeners.fStop; });
    }
    gOpeners.fReaping = false;
    gOpeners.cv.notify_all();
}

// Hands a started opener to the reaper, starting the reaper when none runs.
void Watch(pid_t pid, const std::string &fallback) {
    std::lock_guard<std::mutex> lk(gOpeners.m);
    gOpeners.children.push_back(Child{pid, fallback});
    if (gOpeners.fReaping)
        return;
    if (gOpeners.reaper.joinable())
        gOpeners.reaper.join(); // it has ended: fReaping is false
    gOpeners.fReaping = true;
    gOpeners.reaper = std::thread(Reap);
}

plat::DesktopHandler Handler() {
    std::lock_guard<std::mutex> lk(gOpeners.m);
    return gOpeners.handler;
}

bool IsAbsolute(PCSZ psz) {
    return psz != nullptr && psz[0] == '/';
}

bool Exists(PCSZ psz) {
    struct stat st;
    return stat(psz, &st) == 0;
}

// The file: URI of an absolute path, every byte but the unreserved ones and
// "/" percent-encoded (so that it also holds no comma).
std::string FileUri(const std::string &path) {
    static const char szHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~' || c == '/') {
            uri += (char)c;
        } else {
            uri += '%';
            uri += szHex[c >> 4];
            uri += szHex[c & 15];
        }
    }
    return uri;
}

// Whether a session bus is there to ask: named in the environment, or at
// its usual place. Without one nothing is asked, so that no bus is started.
bool HaveSessionBus() {
    const char *pszAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (pszAddress && *pszAddress)
        return true;
    const char *pszRuntime = std::getenv("XDG_RUNTIME_DIR");
    if (!pszRuntime || !*pszRuntime)
        return false;
    struct stat st;
    std::string bus = std::string(pszRuntime) + "/bus";
    return stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace

USHORT PlatformOpenHostPath(PCSZ pszHostPath) {
    if (!IsAbsolute(pszHostPath))
        return ERROR_INVALID_PARAMETER;
    if (!Exists(pszHostPath))
        return ERROR_FILE_NOT_FOUND;
    if (plat::DesktopHandler handler = Handler()) {
        handler(plat::DesktopRequest::Open, pszHostPath);
        return NO_ERROR;
    }
    pid_t pid = SpawnOpener(pszHostPath);
    if (!pid)
        return ERROR_FILE_NOT_FOUND;
    Watch(pid, std::string());
    return NO_ERROR;
}

USHORT PlatformShowHostPath(PCSZ pszHostPath) {
    if (!IsAbsolute(pszHostPath))
        return ERROR_INVALID_PARAMETER;
    if (!Exists(pszHostPath))
        return ERROR_FILE_NOT_FOUND;
    if (plat::DesktopHandler handler = Handler()) {
        handler(plat::DesktopRequest::Show, pszHostPath);
        return NO_ERROR;
    }
    std::string path = pszHostPath;
    std::string folder(plat::kernel::ParentFolder(path));
    if (HaveSessionBus()) {
        std::string timeout = "--reply-timeout=" + std::to_string(kmsShowReply);
        std::string items = "array:string:" + FileUri(path);
        const char *argv[] = {"dbus-send",
                              "--session",
                              "--print-reply",
                              timeout.c_str(),
                              "--dest=org.freedesktop.FileManager1",
                              "/org/freedesktop/FileManager1",
                              "org.freedesktop.FileManager1.ShowItems",
                              items.c_str(),
                              "string:",
                              nullptr};
        // The folder is opened when no file manager answers.
        if (pid_t pid = Spawn(argv, true)) {
            Watch(pid, folder);
            return NO_ERROR;
        }
    }
    return PlatformOpenHostPath(folder.c_str());
}

namespace plat {

void SetDesktopHandler(DesktopHandler handler) {
    std::lock_guard<std::mutex> lk(gOpeners.m);
    gOpeners.handler = std::move(handler);
}

int PendingDesktopChildren() {
    std::lock_guard<std::mutex> lk(gOpeners.m);
    return (int)gOpeners.children.size();
}

bool WaitDesktopChildren(int msTimeout) {
    std::unique_lock<std::mutex> lk(gOpeners.m);
    return gOpeners.cv.wait_for(lk, std::chrono::milliseconds(msTimeout),
                                [] { return gOpeners.children.empty() && !gOpeners.fReaping; });
}

} // namespace plat
