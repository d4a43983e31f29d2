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

// How an opener a caller waits for ended: its exit status (-1 when it did
// not end normally) and what it wrote on stderr.
struct Outcome {
    bool fDone = false;
    int status = 0;
    std::string err;
};

// A started opener; when it fails and a fallback is named, that path is
// opened with the default application instead. A caller that waits has
// the outcome of the last of them, and their stderr comes through fdErr.
struct Child {
    pid_t pid;
    std::string fallback;
    std::shared_ptr<Outcome> pOutcome;
    int fdErr = -1;
};

// The most of an opener's stderr that is kept for its message.
constexpr size_t kcbMaxErr = 4096;

struct Openers {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Child> children;
    std::thread reaper;
    bool fReaping = false;
    bool fStop = false;
    unsigned long cStops = 0; // callers waiting for an opener since an earlier count give up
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
// stderr too with fQuiet, or into fdErr when that is given), in a process
// group of its own; 0 when it could not be started.
pid_t Spawn(const char *const argv[], bool fQuiet, int fdErr = -1) {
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
    else if (fdErr >= 0)
        posix_spawn_file_actions_adddup2(&fa, fdErr, 2);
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

pid_t SpawnOpener(const std::string &path, int fdErr = -1) {
    const char *argv[] = {"xdg-open", path.c_str(), nullptr};
    return Spawn(argv, false, fdErr);
}

// A pipe for an opener's stderr: the read end (non-blocking, for the
// reaper) in afd[0]; false when none could be made.
bool ErrPipe(int afd[2]) {
    return pipe2(afd, O_CLOEXEC) == 0 && fcntl(afd[0], F_SETFL, O_NONBLOCK) == 0;
}

// Reads what an opener wrote on stderr so far, keeping the first kcbMaxErr
// bytes, so that it never blocks on a full pipe.
void DrainErr(Child &c) {
    char ach[512];
    ssize_t cb;
    while (c.fdErr >= 0 && (cb = read(c.fdErr, ach, sizeof(ach))) > 0)
        if (c.pOutcome && c.pOutcome->err.size() < kcbMaxErr)
            c.pOutcome->err.append(ach, std::min((size_t)cb, kcbMaxErr - c.pOutcome->err.size()));
}

// An opener ended: its waiting caller learns how, unless a fallback now
// runs in its place (which takes over the caller).
void Ended(Child &c, int status, std::vector<Child> &started) {
    DrainErr(c);
    if (c.fdErr >= 0)
        close(c.fdErr);
    c.fdErr = -1;
    bool fFailed = status != 0;
    if (fFailed && !c.fallback.empty()) {
        int afd[2] = {-1, -1};
        bool fPipe = c.pOutcome && ErrPipe(afd);
        if (pid_t pid = SpawnOpener(c.fallback, fPipe ? afd[1] : -1)) {
            if (fPipe)
                close(afd[1]);
            if (c.pOutcome)
                c.pOutcome->err.clear();
            started.push_back(Child{pid, std::string(), c.pOutcome, fPipe ? afd[0] : -1});
            return;
        }
        if (fPipe) {
            close(afd[0]);
            close(afd[1]);
        }
    }
    if (c.pOutcome) {
        c.pOutcome->status = status;
        c.pOutcome->fDone = true;
        gOpeners.cv.notify_all();
    }
}

// Reaps ended openers until none is left; starts the fallback of one that failed.
void Reap() {
    std::unique_lock<std::mutex> lk(gOpeners.m);
    while (!gOpeners.fStop && !gOpeners.children.empty()) {
        std::vector<Child> &v = gOpeners.children;
        std::vector<Child> started;
        for (size_t i = 0; i < v.size();) {
            int status = 0;
            pid_t r = waitpid(v[i].pid, &status, WNOHANG);
            if (r == 0) {
                DrainErr(v[i]);
                i++;
                continue;
            }
            Child c = v[i];
            v.erase(v.begin() + (long)i);
            Ended(c, r < 0 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status), started);
        }
        v.insert(v.end(), started.begin(), started.end());
        if (!v.empty())
            gOpeners.cv.wait_for(lk, kReapEvery, [] { return gOpeners.fStop; });
    }
    gOpeners.fReaping = false;
    gOpeners.cv.notify_all();
}

// Hands a started opener to the reaper, starting the reaper when none runs.
void Watch(pid_t pid, const std::string &fallback, std::shared_ptr<Outcome> pOutcome = nullptr,
           int fdErr = -1) {
    std::lock_guard<std::mutex> lk(gOpeners.m);
    gOpeners.children.push_back(Child{pid, fallback, std::move(pOutcome), fdErr});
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

namespace {

// Starts xdg-open on a path, its stderr into a pipe when a caller waits.
USHORT StartOpener(const std::string &path, const std::shared_ptr<Outcome> &pOutcome) {
    int afd[2] = {-1, -1};
    bool fPipe = pOutcome && ErrPipe(afd);
    pid_t pid = SpawnOpener(path, fPipe ? afd[1] : -1);
    if (fPipe)
        close(afd[1]);
    if (!pid) {
        if (fPipe)
            close(afd[0]);
        return ERROR_FILE_NOT_FOUND;
    }
    Watch(pid, std::string(), pOutcome, fPipe ? afd[0] : -1);
    return NO_ERROR;
}

// Opens a host path, or with fFolder shows it in the file manager; the
// outcome, when given, is filled once the last opener has ended.
USHORT StartDesktop(PCSZ pszHostPath, bool fFolder, const std::shared_ptr<Outcome> &pOutcome) {
    if (!IsAbsolute(pszHostPath))
        return ERROR_INVALID_PARAMETER;
    if (!Exists(pszHostPath))
        return ERROR_FILE_NOT_FOUND;
    if (plat::DesktopHandler handler = Handler()) {
        handler(fFolder ? plat::DesktopRequest::Show : plat::DesktopRequest::Open, pszHostPath);
        if (pOutcome) {
            std::lock_guard<std::mutex> lk(gOpeners.m);
            pOutcome->fDone = true;
        }
        return NO_ERROR;
    }
    std::string path = pszHostPath;
    if (!fFolder)
        return StartOpener(path, pOutcome);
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
            Watch(pid, folder, pOutcome);
            return NO_ERROR;
        }
    }
    return StartOpener(folder, pOutcome);
}

// Words for how xdg-open ended, with its own last line of message when it
// wrote one.
std::string OpenerReason(const Outcome &o) {
    std::string reason;
    switch (o.status) {
    case 2:
        reason = "the file is not there";
        break;
    case 3:
        reason = "no application is there to open it";
        break;
    case 4:
        reason = "the application for it failed to open it";
        break;
    default:
        reason = "the opener failed (" +
                 (o.status < 0 ? std::string("it was killed") : "status " + std::to_string(o.status)) + ")";
        break;
    }
    std::string err = o.err;
    while (!err.empty() && (err.back() == '\n' || err.back() == ' '))
        err.pop_back();
    size_t iLine = err.rfind('\n');
    std::string last = iLine == std::string::npos ? err : err.substr(iLine + 1);
    if (!last.empty())
        reason += ": " + last;
    return reason;
}

void CopyReason(const std::string &reason, PSZ pszReason, USHORT cbReason) {
    if (!pszReason || cbReason == 0)
        return;
    size_t cch = std::min<size_t>(reason.size(), cbReason - 1u);
    memcpy(pszReason, reason.data(), cch);
    pszReason[cch] = 0;
}

} // namespace

USHORT PlatformOpenHostPath(PCSZ pszHostPath) {
    return StartDesktop(pszHostPath, false, nullptr);
}

USHORT PlatformShowHostPath(PCSZ pszHostPath) {
    return StartDesktop(pszHostPath, true, nullptr);
}

USHORT PlatformOpenHostPathWait(PCSZ pszHostPath, BOOL fFolder, PSZ pszReason, USHORT cbReason) {
    CopyReason("", pszReason, cbReason);
    auto pOutcome = std::make_shared<Outcome>();
    USHORT usRc = StartDesktop(pszHostPath, fFolder != FALSE, pOutcome);
    if (usRc != NO_ERROR) {
        CopyReason(usRc == ERROR_INVALID_PARAMETER ? "it is no absolute path"
                   : Exists(pszHostPath)           ? "no opener (xdg-open) could be started"
                                                   : "the file is not there",
                   pszReason, cbReason);
        return usRc;
    }
    std::unique_lock<std::mutex> lk(gOpeners.m);
    unsigned long cStops = gOpeners.cStops;
    gOpeners.cv.wait(lk, [&] { return pOutcome->fDone || gOpeners.cStops != cStops || gOpeners.fStop; });
    if (!pOutcome->fDone)
        return ERROR_INTERRUPT;
    if (pOutcome->status == 0)
        return NO_ERROR;
    CopyReason(OpenerReason(*pOutcome), pszReason, cbReason);
    return ERROR_OPEN_FAILED;
}

VOID PlatformStopOpenerWaits(VOID) {
    std::lock_guard<std::mutex> lk(gOpeners.m);
    gOpeners.cStops++;
    gOpeners.cv.notify_all();
}

USHORT PlatformHostPathToUri(PCSZ pszHostPath, PSZ pszUri, ULONG cbUri) {
    if (!IsAbsolute(pszHostPath) || !pszUri || cbUri == 0)
        return ERROR_INVALID_PARAMETER;
    std::string uri = FileUri(pszHostPath);
    if (uri.size() >= cbUri)
        return ERROR_FILENAME_EXCED_RANGE;
    memcpy(pszUri, uri.c_str(), uri.size() + 1);
    return NO_ERROR;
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

BOOL PlatformHasTerminal(VOID) {
    if (!isatty(STDERR_FILENO))
        return FALSE;
    // Standard error may be a terminal that another session owns, as after
    // setsid: the program's own is /dev/tty, which without one is ENXIO.
    int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return FALSE;
    close(fd);
    return TRUE;
}
