// Helpers shared by the core tests: temporary directory trees, the drive
// map, small archives, a check of the walk's pre-order, and a headless
// stand-in of the main dialog holding the controls StartSearch reads.
#ifndef PLOVIK_TESTS_FIXTURE_H
#define PLOVIK_TESTS_FIXTURE_H

#include "platform.h"
#include "seams.h"
#include "search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fixture {

namespace fs = std::filesystem;

// A directory under /tmp, removed with everything below it when the object
// goes. Paths passed to its members are relative to the root, with "/".
class TempTree {
  public:
    TempTree() {
        char szTemplate[] = "/tmp/plovik-test-XXXXXX";
        if (!mkdtemp(szTemplate))
            throw std::runtime_error("mkdtemp failed");
        root_ = szTemplate;
    }
    ~TempTree() {
        std::error_code ec;
        // Directories made read-only by a test must be writable to go.
        for (auto it = fs::recursive_directory_iterator(root_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    TempTree(const TempTree &) = delete;
    TempTree &operator=(const TempTree &) = delete;

    const std::string &Root() const { return root_; }
    std::string Path(const std::string &rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

    // Creates a directory and its parents.
    void Dir(const std::string &rel) const { fs::create_directories(Path(rel)); }

    // Creates a file holding the bytes, and its directories.
    void File(const std::string &rel, const std::string &bytes = "") const {
        fs::path p = Path(rel);
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        out.write(bytes.data(), (std::streamsize)bytes.size());
        if (!out)
            throw std::runtime_error("cannot write " + p.string());
    }

    // Creates a symbolic link at rel pointing to target (as written).
    void Symlink(const std::string &target, const std::string &rel) const {
        fs::create_directories(fs::path(Path(rel)).parent_path());
        fs::create_symlink(target, Path(rel));
    }

  private:
    std::string root_;
};

// Puts a drive map in force for the life of the object, then goes back to
// the machine's own.
class DriveMap {
  public:
    explicit DriveMap(const std::vector<plat::DriveMapping> &map) : fOk_(plat::SetDriveMap(map)) {}
    ~DriveMap() { plat::ResetDriveMap(); }
    bool Ok() const { return fOk_; }

  private:
    bool fOk_;
};

// The drive path (C:\A\B.TXT) of a path relative to a drive's root ("A/B.TXT").
inline std::string DrivePath(char letter, const std::string &rel) {
    std::string s = std::string(1, letter) + ":\\" + rel;
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// The drive paths of the regular files below root whose name passes the
// filter, as a recursive listing gives them: symbolic links are not
// followed, and names beginning with "." (hidden files and directories)
// are left out with everything below them.
inline std::set<std::string> ListFiles(const std::string &root, char letter,
                                       const std::function<bool(const std::string &)> &fnName) {
    std::set<std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = it->path().filename().string();
        if (name[0] == '.') {
            if (it->is_directory() && !it->is_symlink())
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && !it->is_symlink() && fnName(name))
            files.insert(DrivePath(letter, fs::relative(it->path(), root).string()));
    }
    return files;
}

inline bool EndsWith(const std::string &s, const std::string &suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Empty when the paths are in the walk's pre-order: the files of a
// directory come before anything from below it, and everything below one
// subdirectory comes together. Otherwise a description of the first fault.
inline std::string PreOrderError(const std::vector<std::string> &paths) {
    auto dirOf = [](const std::string &s) { return s.substr(0, s.rfind('\\')); };
    auto within = [](const std::string &d, const std::string &a) {
        return d == a || (d.size() > a.size() && d.compare(0, a.size(), a) == 0 && d[a.size()] == '\\');
    };
    std::set<std::string> filesDone;   // directories already left for a subdirectory
    std::set<std::string> subtreeDone; // directories whose whole tree was left
    std::string prev;
    for (const std::string &path : paths) {
        std::string dir = dirOf(path);
        if (!prev.empty() && dir != prev) {
            for (std::string a = prev; !within(dir, a); a = dirOf(a)) {
                subtreeDone.insert(a);
                if (a.find('\\') == std::string::npos)
                    break;
            }
        }
        for (std::string a = dir;; a = dirOf(a)) {
            if (subtreeDone.count(a))
                return path + " comes after its directory " + a + " was left";
            if (a.find('\\') == std::string::npos)
                break;
        }
        if (filesDone.count(dir))
            return path + " comes after a subdirectory of " + dir;
        for (std::string a = dir; a.find('\\') != std::string::npos;) {
            a = dirOf(a);
            filesDone.insert(a);
        }
        prev = dir;
    }
    return "";
}

// A ZIP archive whose members are empty files stored under the given names.
inline std::string ZipBytes(const std::vector<std::string> &names) {
    std::string local, central;
    auto u16 = [](std::string &s, unsigned v) {
        s += (char)(v & 0xFF);
        s += (char)((v >> 8) & 0xFF);
    };
    auto u32 = [&](std::string &s, uint32_t v) {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    };
    for (const std::string &name : names) {
        uint32_t offset = (uint32_t)local.size();
        u32(local, 0x04034B50);
        u16(local, 10); // version needed
        u16(local, 0);  // flags
        u16(local, 0);  // stored
        u16(local, 0);  // time
        u16(local, 0);  // date
        u32(local, 0);  // crc of no bytes
        u32(local, 0);  // sizes
        u32(local, 0);
        u16(local, (unsigned)name.size());
        u16(local, 0);
        local += name;

        u32(central, 0x02014B50);
        u16(central, 20);
        u16(central, 10);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u32(central, 0);
        u32(central, 0);
        u32(central, 0);
        u16(central, (unsigned)name.size());
        u16(central, 0); // extra
        u16(central, 0); // comment
        u16(central, 0); // disk
        u16(central, 0); // internal attributes
        u32(central, 0); // external attributes
        u32(central, offset);
        central += name;
    }
    std::string end;
    u32(end, 0x06054B50);
    u16(end, 0);
    u16(end, 0);
    u16(end, (unsigned)names.size());
    u16(end, (unsigned)names.size());
    u32(end, (uint32_t)central.size());
    u32(end, (uint32_t)local.size());
    u16(end, 0);
    return local + central + end;
}

// What a program run by RunProgram gave.
struct ProgramRun {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
    long kbMaxRss = 0; // the peak resident size of the program
};

// Runs argv[0] with its arguments (and extra "NAME=VALUE" settings added to
// the environment), collects its stdout and stderr and waits for it.
inline ProgramRun RunProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}) {
    ProgramRun run;
    int afdOut[2], afdErr[2];
    if (argv.empty() || pipe2(afdOut, O_CLOEXEC) != 0)
        return run;
    if (pipe2(afdErr, O_CLOEXEC) != 0) {
        close(afdOut[0]);
        close(afdOut[1]);
        return run;
    }
    std::vector<char *> apsz;
    for (const std::string &a : argv)
        apsz.push_back(const_cast<char *>(a.c_str()));
    apsz.push_back(nullptr);
    // The environment is built before the fork: the child only execs.
    // The settings go first: a name looked up finds its first entry.
    std::vector<char *> apszEnv;
    for (const std::string &e : env)
        apszEnv.push_back(const_cast<char *>(e.c_str()));
    for (char **ppsz = environ; *ppsz; ppsz++)
        apszEnv.push_back(*ppsz);
    apszEnv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(afdOut[1], 1);
        dup2(afdErr[1], 2);
        execvpe(apsz[0], apsz.data(), apszEnv.data());
        _exit(127);
    }
    close(afdOut[1]);
    close(afdErr[1]);
    int afd[2] = {afdOut[0], afdErr[0]};
    std::string *aps[2] = {&run.out, &run.err};
    while (afd[0] >= 0 || afd[1] >= 0) {
        pollfd apfd[2];
        nfds_t c = 0;
        int ai[2];
        for (int i = 0; i < 2; i++)
            if (afd[i] >= 0) {
                apfd[c] = {afd[i], POLLIN, 0};
                ai[c++] = i;
            }
        if (poll(apfd, c, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (nfds_t k = 0; k < c; k++) {
            if (!(apfd[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char ach[65536];
            ssize_t cb = read(apfd[k].fd, ach, sizeof ach);
            if (cb <= 0) {
                close(apfd[k].fd);
                afd[ai[k]] = -1;
            } else {
                aps[ai[k]]->append(ach, (size_t)cb);
            }
        }
    }
    for (int fd : afd)
        if (fd >= 0)
            close(fd);
    if (pid < 0)
        return run;
    int ws = 0;
    struct rusage ru = {};
    if (wait4(pid, &ws, 0, &ru) == pid) {
        run.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
        run.kbMaxRss = ru.ru_maxrss;
    }
    return run;
}

// Splits a program's output into its lines.
inline std::vector<std::string> OutputLines(const std::string &out) {
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < out.size()) {
        size_t j = out.find('\n', i);
        if (j == std::string::npos)
            j = out.size();
        lines.push_back(out.substr(i, j - i));
        i = j + 1;
    }
    return lines;
}

// End reports the stand-in dialog has received.
inline int gcSearchDone = 0;

// Counts WM_SEARCHDONE down as the main dialog does.
inline MRESULT SearchWindowProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_SEARCHDONE) {
        gcSearchDone++;
        cWorkers--;
        return MRFROMSHORT(0);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The calling thread's anchor block and queue, and a window of a class of
// its own with the controls of the main dialog that StartSearch reads. The
// drives list holds the drives of the map in force, none selected; the
// kinds list ZIP, LZH, ARC and PAK, none selected.
class SearchWindow {
  public:
    SearchWindow() {
        hab_ = WinInitialize(0);
        hmq_ = WinCreateMsgQueue(hab_, 0);
        WinRegisterClass(hab_, "PlovikTestDialog", SearchWindowProc, 0, 0);
        hwndDlg_ = WinCreateWindow(HWND_DESKTOP, "PlovikTestDialog", "", 0, 0, 0, 0, 0, HWND_DESKTOP,
                                   NULLHANDLE, IDD_MAIN, nullptr, nullptr);
        Control(WC_ENTRYFIELD, IDE_PATTERN, 0);
        Control(WC_LISTBOX, IDL_DRIVES, LS_MULTIPLESEL);
        Control(WC_LISTBOX, IDL_RESULTS, 0);
        Control(WC_BUTTON, IDC_ARCHIVES, BS_AUTOCHECKBOX);
        Control(WC_BUTTON, IDR_ONLY, BS_AUTORADIOBUTTON);
        Control(WC_BUTTON, IDR_ALSO, BS_AUTORADIOBUTTON);
        Control(WC_LISTBOX, IDL_ARCTYPES, LS_MULTIPLESEL);
        Control(WC_STATIC, IDT_STATUS, SS_TEXT);
        USHORT usDisk = 0;
        ULONG ulMap = 0;
        DosQCurDisk(&usDisk, &ulMap);
        for (char letter = 'A'; letter <= 'Z'; letter++, ulMap >>= 1)
            if (ulMap & 1) {
                char szItem[6] = {'[', '-', letter, '-', ']', 0};
                WinSendMsg(Item(IDL_DRIVES), LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(szItem));
            }
        for (const char *psz : {"ZIP", "LZH", "ARC", "PAK"})
            WinSendMsg(Item(IDL_ARCTYPES), LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(psz));
        gcSearchDone = 0;
    }
    ~SearchWindow() {
        plat::SetListInsertObserver(Results(), nullptr);
        plat::SetMessageBoxHandler(nullptr);
        plat::SetAlarmHandler(nullptr);
        WinDestroyWindow(hwndDlg_);
        WinDestroyMsgQueue(hmq_);
        WinTerminate(hab_);
    }
    SearchWindow(const SearchWindow &) = delete;
    SearchWindow &operator=(const SearchWindow &) = delete;

    bool Ok() const { return hab_ && hmq_ && hwndDlg_ && Item(IDT_STATUS); }
    HWND Dlg() const { return hwndDlg_; }
    HWND Item(USHORT id) const { return WinWindowFromID(hwndDlg_, id); }
    HWND Results() const { return Item(IDL_RESULTS); }

    void SetPattern(const std::string &pattern) const {
        WinSetWindowText(Item(IDE_PATTERN), pattern.c_str());
    }

    // Selects the drives with these letters (and only those).
    void SelectDrives(const std::string &letters) const {
        SelectWhere(IDL_DRIVES, [&](const std::string &s) {
            return s.size() > 2 && letters.find(s[2]) != std::string::npos;
        });
    }
    // Selects these archive kinds (and only those), such as {"ZIP", "PAK"}.
    void SelectKinds(const std::vector<std::string> &kinds) const {
        SelectWhere(IDL_ARCTYPES, [&](const std::string &s) {
            return std::find(kinds.begin(), kinds.end(), s) != kinds.end();
        });
    }
    void SetCheck(USHORT id, bool fChecked) const {
        WinSendMsg(Item(id), BM_SETCHECK, MPFROMSHORT(fChecked ? 1 : 0), MPVOID);
    }

    // The texts of the results list, in order.
    std::vector<std::string> Lines() const { return Texts(IDL_RESULTS); }

    // Serves the queue until every counted worker has reported, then joins
    // the workers' threads. The time limit only keeps a broken search from
    // hanging the test program.
    bool WaitForWorkers() const {
        bool fDone = plat::PumpUntil([] { return cWorkers <= 0; }, 60000);
        if (fDone)
            plat::JoinAllThreads();
        return fDone;
    }

    // StartSearch, then waits for the workers. Returns the number counted.
    int Search() const {
        StartSearch(hwndDlg_);
        int cStarted = cWorkers;
        EXPECT_TRUE(WaitForWorkers());
        return cStarted;
    }

  private:
    void Control(PCSZ pszClass, USHORT id, ULONG flStyle) const {
        WinCreateWindow(hwndDlg_, pszClass, "", WS_VISIBLE | flStyle, 0, 0, 0, 0, hwndDlg_, NULLHANDLE, id,
                        nullptr, nullptr);
    }
    std::vector<std::string> Texts(USHORT id) const {
        HWND hwnd = Item(id);
        std::vector<std::string> texts;
        LONG c = LONGFROMMR(WinSendMsg(hwnd, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
        for (LONG i = 0; i < c; i++) {
            char ach[CCHMAXRESULT + 1] = {};
            WinSendMsg(hwnd, LM_QUERYITEMTEXT, MPFROMITEMCCH(i, sizeof(ach)), MPFROMP(ach));
            texts.push_back(ach);
        }
        return texts;
    }
    void SelectWhere(USHORT id, const std::function<bool(const std::string &)> &fn) const {
        std::vector<std::string> texts = Texts(id);
        for (size_t i = 0; i < texts.size(); i++)
            WinSendMsg(Item(id), LM_SELECTITEM, MPFROMLONG((LONG)i),
                       MPFROMSHORT(fn(texts[i]) ? TRUE : FALSE));
    }

    HAB hab_ = NULLHANDLE;
    HMQ hmq_ = NULLHANDLE;
    HWND hwndDlg_ = NULLHANDLE;
};

} // namespace fixture

#endif
