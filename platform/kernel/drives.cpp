// Drive letters: the map from letters to host directories, the default map
// from the mount table, and the resolution of drive paths to host paths.
#include "kernel_internal.h"
#include "seams.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace plat::kernel {
namespace {

std::mutex gmDrives;
std::shared_ptr<const DriveTable> gpDrives; // null until first use
std::atomic<uint64_t> gcDriveInstalls{0};   // maps installed so far
std::atomic<uint64_t> gGeneration{0};

constexpr size_t kCchMaxDrivePath = CCHMAXPATH - 1;
// A drive path of 259 characters has at most this many components.
constexpr size_t kMaxComponents = CCHMAXPATH / 2 + 1;

// File-system types that never make a drive, whatever their device.
const char *const kapszPseudoTypes[] = {
    "proc",       "sysfs",       "devtmpfs",        "devpts",    "cgroup",      "cgroup2",       "squashfs",
    "overlay",    "mqueue",      "debugfs",         "tracefs",   "securityfs",  "pstore",        "bpf",
    "autofs",     "hugetlbfs",   "configfs",        "fusectl",   "binfmt_misc", "efivarfs",      "ramfs",
    "nsfs",       "rootfs",      "rpc_pipefs",      "selinuxfs", "nfsd",        "devfs",         "usbfs",
    "fuse.lxcfs", "fuse.portal", "fuse.gvfsd-fuse", "cpuset",    "zonefs",      "fuse.snapfuse",
};

// Network file systems, which have no device under /dev/.
const char *const kapszNetworkTypes[] = {
    "nfs",  "nfs4",      "cifs",           "smb3", "smbfs",    "sshfs", "fuse.sshfs",
    "ceph", "glusterfs", "fuse.glusterfs", "9p",   "virtiofs", "afs",
};

// Folders of the system itself: a memory file system there holds no user
// files. Configuration files bound over files (as containers do for
// /etc/hosts) are no drives either, whatever they are mounted from.
const char *const kapszSystemFolders[] = {"/dev", "/run", "/proc", "/sys"};

bool IsOneOf(const std::string &s, const char *const *apsz, size_t c) {
    for (size_t i = 0; i < c; i++) {
        if (s == apsz[i]) {
            return true;
        }
    }
    return false;
}

// Whether path is folder or lies below it.
bool IsAtOrBelow(const std::string &path, std::string_view folder) {
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

bool InSystemFolder(const std::string &dir) {
    for (const char *psz : kapszSystemFolders) {
        if (IsAtOrBelow(dir, psz)) {
            return true;
        }
    }
    return false;
}

// Undoes the octal escapes (\040 for a blank and so on) of a mounts field.
std::string DecodeMountField(const char *pch, size_t cch) {
    std::string s;
    s.reserve(cch);
    for (size_t i = 0; i < cch; i++) {
        if (pch[i] == '\\' && cch - i >= 4 && pch[i + 1] >= '0' && pch[i + 1] <= '3' && pch[i + 2] >= '0' &&
            pch[i + 2] <= '7' && pch[i + 3] >= '0' && pch[i + 3] <= '7') {
            s.push_back(
                static_cast<char>((pch[i + 1] - '0') * 64 + (pch[i + 2] - '0') * 8 + (pch[i + 3] - '0')));
            i += 3;
        } else {
            s.push_back(pch[i]);
        }
    }
    return s;
}

// Collapses repeated "/", drops "." components and a trailing "/", and
// makes a relative directory absolute against the current directory.
bool NormaliseRoot(const std::string &in, std::string &out) {
    if (in.empty() || in.find('\0') != std::string::npos) {
        return false;
    }
    std::string s;
    if (in[0] != '/') {
        char achCwd[4096];
        if (!getcwd(achCwd, sizeof achCwd)) {
            return false;
        }
        s = achCwd;
        s.push_back('/');
    }
    s += in;
    out.clear();
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == '/') {
            i++;
        }
        size_t j = i;
        while (j < s.size() && s[j] != '/') {
            j++;
        }
        if (j > i && !(j - i == 1 && s[i] == '.')) {
            out.push_back('/');
            out.append(s, i, j - i);
        }
        i = j;
    }
    if (out.empty()) {
        out = "/";
    }
    return true;
}

// The whole text of a file, as one read after another gives it.
bool ReadText(const char *pszFile, std::string &text) {
    int fd = open(pszFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    text.clear();
    char ach[16384];
    ssize_t cb;
    while ((cb = read(fd, ach, sizeof ach)) > 0) {
        text.append(ach, static_cast<size_t>(cb));
    }
    close(fd);
    return cb == 0;
}

// One line of the mount table, its fields decoded.
struct MountLine {
    std::string device;
    std::string dir;
    std::string type;
};

bool IsFieldBreak(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n';
}

// Splits a line of the mount table into its first three fields (device,
// mount point, type); false when it has fewer.
bool ParseMountLine(const char *pch, size_t cch, MountLine &m) {
    std::string_view afield[3];
    size_t cField = 0;
    size_t i = 0;
    while (cField < 3 && i < cch) {
        while (i < cch && IsFieldBreak(pch[i])) {
            i++;
        }
        size_t j = i;
        while (j < cch && !IsFieldBreak(pch[j])) {
            j++;
        }
        if (j == i) {
            break;
        }
        afield[cField++] = std::string_view(pch + i, j - i);
        i = j;
    }
    if (cField < 3) {
        return false;
    }
    m.device = DecodeMountField(afield[0].data(), afield[0].size());
    m.dir = DecodeMountField(afield[1].data(), afield[1].size());
    m.type.assign(afield[2]);
    return true;
}

// Calls fn for each line of a mount table's text.
void ForEachMountLine(std::string_view text, const std::function<void(const MountLine &)> &fn) {
    MountLine m;
    while (!text.empty()) {
        size_t cchLine = std::min(text.find('\n'), text.size());
        if (ParseMountLine(text.data(), cchLine, m)) {
            fn(m);
        }
        text.remove_prefix(std::min(cchLine + 1, text.size()));
    }
}

// Calls fn for each line of a mount table file; false when it cannot be
// read. Only the table is read: nothing mounted is touched.
bool ForEachMount(const char *pszMountsFile, const std::function<void(const MountLine &)> &fn) {
    std::string text;
    if (!pszMountsFile || !ReadText(pszMountsFile, text)) {
        return false;
    }
    ForEachMountLine(text, fn);
    return true;
}

// The mount points a mount table's text lists.
MountPoints MountPointsOf(std::string_view text) {
    MountPoints mounts;
    ForEachMountLine(text, [&mounts](const MountLine &m) {
        if (m.dir.size() > 1 && m.dir[0] == '/') {
            mounts.parents.emplace(ParentFolder(m.dir));
            mounts.dirs.insert(m.dir);
        }
    });
    return mounts;
}

// Whether a mount holds user files that make a drive of their own: a disk,
// a network share, or a memory file system outside the system's folders.
bool IsDriveMount(const MountLine &m) {
    if (m.dir.empty() || m.dir[0] != '/' || m.dir == "/" || IsAtOrBelow(m.dir, "/etc")) {
        return false; // the root is always C:
    }
    if (m.type == "tmpfs") {
        return !InSystemFolder(m.dir);
    }
    if (IsOneOf(m.type, kapszNetworkTypes, std::size(kapszNetworkTypes))) {
        return true;
    }
    return !IsOneOf(m.type, kapszPseudoTypes, std::size(kapszPseudoTypes)) &&
           m.device.compare(0, 5, "/dev/") == 0;
}

const char kMountsFile[] = "/proc/self/mounts";

std::mutex gmMounts;
std::shared_ptr<const MountPoints> gpMounts; // null until first use
std::string gMountsText;                     // the table gpMounts was read from

std::shared_ptr<const DriveTable> BuildTable(const std::vector<DriveMapping> &map) {
    auto pTable = std::make_shared<DriveTable>();
    pTable->generation = ++gGeneration;
    for (const DriveMapping &dm : map) {
        DriveRoot &d = pTable->drives[dm.letter - 'A'];
        d.fMapped = true;
        d.root = dm.root;
    }
    return pTable;
}

// Checks and normalises a map; false on a bad letter, root or duplicate.
bool CheckMap(const std::vector<DriveMapping> &in, std::vector<DriveMapping> &out) {
    bool afSeen[26] = {};
    out.clear();
    for (const DriveMapping &dm : in) {
        char ch = dm.letter;
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
        if (ch < 'A' || ch > 'Z' || afSeen[ch - 'A']) {
            return false;
        }
        afSeen[ch - 'A'] = true;
        DriveMapping norm{ch, {}};
        if (!NormaliseRoot(dm.root, norm.root)) {
            return false;
        }
        out.push_back(std::move(norm));
    }
    return true;
}

void InstallLocked(const std::vector<DriveMapping> &map) {
    gpDrives = BuildTable(map);
    gcDriveInstalls.fetch_add(1, std::memory_order_release);
}

// Whether a name exists in a directory (a broken link exists too).
bool NameExists(const std::string &path) {
    BeforeFindWait();
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Finds the entry of a host directory whose name equals comp but for the
// case of a to z; the smallest such name, so the choice is stable.
bool FindFoldedName(const std::string &dir, std::string_view comp, std::string &found) {
    BeforeFindWait();
    DIR *pdir = opendir(dir.c_str());
    if (!pdir) {
        return false;
    }
    bool fFound = false;
    while (struct dirent *pde = readdir(pdir)) {
        size_t cch = strlen(pde->d_name);
        if (cch != comp.size() || strncasecmp(pde->d_name, comp.data(), cch) != 0) {
            continue;
        }
        if (!fFound || found.compare(pde->d_name) > 0) {
            found.assign(pde->d_name, cch);
            fFound = true;
        }
    }
    closedir(pdir);
    return fFound;
}

// The components of the drive path last resolved on this thread and their
// host names, so that a walk resolves only the components it adds.
struct PrefixCache {
    uint64_t generation = 0;
    int iDrive = -1;
    std::vector<std::string> drive; // components as written in the drive path
    std::vector<size_t> cchHost;    // host path length after each component
    std::string host;
    size_t cTrusted = 0; // last components cached without a check (0 or 1)
};
thread_local PrefixCache tlsPrefix;

// The current disk of a map (1 = A:): C: when mapped, else the first
// mapped letter, 0 when there is none.
int CurrentDisk(const DriveTable &table) {
    if (table.drives[2].fMapped) {
        return 3;
    }
    for (int i = 0; i < 26; i++) {
        if (table.drives[i].fMapped) {
            return i + 1;
        }
    }
    return 0;
}

// The drive a drive path names (its letter, or the current disk when it has
// none) and where its components begin.
USHORT FindDrive(const char *pch, size_t cch, const DriveTable &table, int &iDrive, size_t &iStart) {
    iStart = 0;
    if (cch >= 2 && pch[1] == ':') {
        char ch = pch[0];
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
        if (ch < 'A' || ch > 'Z') {
            return ERROR_INVALID_DRIVE;
        }
        iDrive = ch - 'A';
        iStart = 2;
    } else {
        iDrive = CurrentDisk(table) - 1;
        if (iDrive < 0) {
            return ERROR_INVALID_DRIVE;
        }
    }
    return table.drives[iDrive].fMapped ? NO_ERROR : ERROR_INVALID_DRIVE;
}

// Splits the components at "\", dropping "." and empty ones and letting
// ".." remove the one before it, never climbing above the root.
USHORT SplitComponents(const char *pch, size_t cch, size_t i, std::string_view *aComp, size_t &cComp) {
    cComp = 0;
    while (i < cch) {
        size_t j = i;
        while (j < cch && pch[j] != '\\') {
            j++;
        }
        std::string_view comp(pch + i, j - i);
        i = j + 1;
        if (comp.empty() || comp == ".") {
            continue;
        }
        if (comp == "..") {
            if (cComp > 0) {
                cComp--;
            }
            continue;
        }
        if (comp.find('/') != std::string_view::npos || comp.find('\0') != std::string_view::npos) {
            return ERROR_PATH_NOT_FOUND;
        }
        if (cComp == kMaxComponents) {
            return ERROR_FILENAME_EXCED_RANGE;
        }
        aComp[cComp++] = comp;
    }
    return NO_ERROR;
}

// Starts the host path with as many leading components as the thread's
// cache holds for this drive; returns their number.
size_t ReuseCachedPrefix(PrefixCache &cache, const DriveTable &table, int iDrive,
                         const std::string_view *aComp, size_t cComp, bool fTrustLast, std::string &host) {
    if (!fTrustLast && cache.cTrusted > 0) {
        // A component taken unchecked last time may be wrong: check it now.
        cache.drive.resize(cache.drive.size() - cache.cTrusted);
        cache.cchHost.resize(cache.drive.size());
    }
    cache.cTrusted = 0;
    size_t cSame = 0;
    if (cache.generation == table.generation && cache.iDrive == iDrive) {
        while (cSame < cComp && cSame < cache.drive.size() && cache.drive[cSame] == aComp[cSame]) {
            cSame++;
        }
    } else {
        cache.generation = table.generation;
        cache.iDrive = iDrive;
        cache.drive.clear();
        cache.cchHost.clear();
    }
    if (cSame > 0) {
        host.assign(cache.host, 0, cache.cchHost[cSame - 1]);
    } else {
        host = table.drives[iDrive].root;
    }
    cache.drive.resize(cSame);
    cache.cchHost.resize(cSame);
    return cSame;
}

// Appends the components from kFirst on to the host path, each under its
// host name (looked up in another case when needed), and caches them.
void ResolveComponents(PrefixCache &cache, const std::string_view *aComp, size_t kFirst, size_t cComp,
                       bool fTrustLast, std::string &host) {
    bool fExists = true; // below a missing component nothing is looked up
    for (size_t k = kFirst; k < cComp; k++) {
        size_t cchParent = host.size();
        if (host.back() != '/') {
            host.push_back('/');
        }
        host.append(aComp[k]);
        if (!fExists) {
            continue;
        }
        if (fTrustLast && k + 1 == cComp) {
            cache.cTrusted = 1;
        } else if (!NameExists(host)) {
            std::string folded;
            std::string parent = host.substr(0, cchParent);
            if (!FindFoldedName(parent.empty() ? std::string("/") : parent, aComp[k], folded)) {
                fExists = false;
                continue;
            }
            host.resize(host.size() - aComp[k].size());
            host += folded;
        }
        cache.drive.emplace_back(aComp[k]);
        cache.cchHost.push_back(host.size());
    }
    cache.host = host;
}

// How long a folder given as a drive may take to say what it is before it
// is taken as a drive that does not answer now.
constexpr auto kFolderDeadline = std::chrono::milliseconds(500);

// What a look at a folder given as a drive found.
enum class FolderLook { kDirectory, kNoDirectory, kNoAnswer };

// Looks at a folder without waiting on it for more than the deadline: the
// look goes on in a thread of its own, which ends whenever the file system
// answers (a network share whose server has gone may never), and which the
// folder's walk does not wait for.
FolderLook LookAtFolder(const std::string &dir) {
    struct Look {
        std::mutex m;
        std::condition_variable cv;
        bool fDone = false;
        bool fDirectory = false;
    };
    auto pLook = std::make_shared<Look>();
    auto fnLook = [pLook, dir] {
        struct stat st;
        bool fDirectory = stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        std::lock_guard<std::mutex> lock(pLook->m);
        pLook->fDone = true;
        pLook->fDirectory = fDirectory;
        pLook->cv.notify_all();
    };
    try {
        std::thread(fnLook).detach();
    } catch (const std::system_error &) {
        fnLook(); // no thread to be had: the look waits as it must
    }
    std::unique_lock<std::mutex> lock(pLook->m);
    if (!pLook->cv.wait_for(lock, kFolderDeadline, [&] { return pLook->fDone; })) {
        return FolderLook::kNoAnswer;
    }
    return pLook->fDirectory ? FolderLook::kDirectory : FolderLook::kNoDirectory;
}

} // namespace

std::shared_ptr<const DriveTable> CurrentDrives() {
    // Asked at every scan: each thread keeps the map it last saw until
    // another is installed, so that the walks do not meet at the lock.
    thread_local std::shared_ptr<const DriveTable> seen;
    thread_local uint64_t cSeenInstalls = 0;
    uint64_t cInstalls = gcDriveInstalls.load(std::memory_order_acquire);
    if (seen && cSeenInstalls == cInstalls) {
        return seen;
    }
    std::lock_guard<std::mutex> lock(gmDrives);
    if (!gpDrives) {
        InstallLocked(plat::ReadMountTableDrives());
    }
    seen = gpDrives;
    cSeenInstalls = gcDriveInstalls.load(std::memory_order_relaxed);
    return gpDrives;
}

bool MountPoints::IsMountPoint(std::string_view path) const {
    return dirs.find(path) != dirs.end();
}

bool MountPoints::HoldsMountPoint(std::string_view dir) const {
    return parents.find(dir) != parents.end();
}

MountPoints ReadMountPoints(const char *pszMountsFile) {
    std::string text;
    if (!pszMountsFile || !ReadText(pszMountsFile, text)) {
        text.clear();
    }
    return MountPointsOf(text);
}

std::shared_ptr<const MountPoints> CurrentMountPoints() {
    std::string text;
    bool fRead = ReadText(kMountsFile, text);
    std::lock_guard<std::mutex> lock(gmMounts);
    if (!gpMounts || (fRead && text != gMountsText)) {
        gpMounts = std::make_shared<const MountPoints>(MountPointsOf(text));
        gMountsText = std::move(text);
    }
    return gpMounts;
}

// Finds the drive of pch[0..cch) in the table and splits the rest into its
// components; the result codes of ResolvePath.
static USHORT SplitDrivePath(const char *pch, size_t cch, const DriveTable &table, int &iDrive,
                             std::string_view *aComp, size_t &cComp) {
    if (cch > kCchMaxDrivePath) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    size_t iStart = 0;
    USHORT rc = FindDrive(pch, cch, table, iDrive, iStart);
    if (rc != NO_ERROR) {
        return rc;
    }
    return SplitComponents(pch, cch, iStart, aComp, cComp);
}

USHORT ResolvePath(const char *pch, size_t cch, ResolvedPath &resolved, bool fTrustLast) {
    resolved.table = CurrentDrives();
    const DriveTable &table = *resolved.table;
    int iDrive = -1;
    std::string_view aComp[kMaxComponents];
    size_t cComp = 0;
    USHORT rc = SplitDrivePath(pch, cch, table, iDrive, aComp, cComp);
    if (rc != NO_ERROR) {
        return rc;
    }
    resolved.iDrive = iDrive;
    PrefixCache &cache = tlsPrefix;
    size_t cSame = ReuseCachedPrefix(cache, table, iDrive, aComp, cComp, fTrustLast, resolved.host);
    ResolveComponents(cache, aComp, cSame, cComp, fTrustLast, resolved.host);
    return NO_ERROR;
}

// The host path pch[0..cch) stands for, from the drive map alone: every
// component as written, nothing on the host looked at, so that a drive
// that does not answer cannot hold the caller.
static USHORT MapPath(const char *pch, size_t cch, std::string &host) {
    std::shared_ptr<const DriveTable> pTable = CurrentDrives();
    int iDrive = -1;
    std::string_view aComp[kMaxComponents];
    size_t cComp = 0;
    USHORT rc = SplitDrivePath(pch, cch, *pTable, iDrive, aComp, cComp);
    if (rc != NO_ERROR) {
        return rc;
    }
    host = pTable->drives[iDrive].root;
    for (size_t k = 0; k < cComp; k++) {
        if (host.empty() || host.back() != '/') {
            host.push_back('/');
        }
        host.append(aComp[k]);
    }
    return NO_ERROR;
}

} // namespace plat::kernel

using namespace plat::kernel;

namespace plat {

bool SetDriveMap(const std::vector<DriveMapping> &map) {
    std::vector<DriveMapping> norm;
    if (!CheckMap(map, norm)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(gmDrives);
    InstallLocked(norm);
    return true;
}

void ResetDriveMap() {
    std::vector<DriveMapping> map = ReadMountTableDrives();
    std::lock_guard<std::mutex> lock(gmDrives);
    InstallLocked(map);
}

std::vector<DriveMapping> GetDriveMap() {
    std::shared_ptr<const DriveTable> pTable = CurrentDrives();
    std::vector<DriveMapping> map;
    for (int i = 0; i < 26; i++) {
        if (pTable->drives[i].fMapped) {
            map.push_back({static_cast<char>('A' + i), pTable->drives[i].root});
        }
    }
    return map;
}

std::vector<DriveMapping> ReadMountTableDrives(const char *pszMountsFile) {
    struct Mount {
        std::string dir;
        bool fDrive;
    };
    std::vector<Mount> mounts; // one per mount point, in order of first sight
    std::unordered_map<std::string, size_t> iMountOf;
    ForEachMount(pszMountsFile, [&](const MountLine &m) {
        // A mount point seen again keeps its place; what is mounted there
        // last is what a look-up there sees.
        bool fDrive = IsDriveMount(m);
        auto [it, fNew] = iMountOf.emplace(m.dir, mounts.size());
        if (fNew) {
            mounts.push_back({m.dir, fDrive});
        } else {
            mounts[it->second].fDrive = fDrive;
        }
    });
    std::vector<DriveMapping> map;
    map.push_back({'C', "/"});
    char chNext = 'D';
    for (const Mount &m : mounts) {
        if (m.fDrive && chNext <= 'Z') {
            map.push_back({chNext++, m.dir});
        }
    }
    return map;
}
bool AddDriveFolder(std::vector<DriveMapping> &map, char letter, const std::string &dir, std::string &error) {
    for (const DriveMapping &dm : map) {
        if (dm.letter == letter) {
            error = std::string("drive ") + letter + ": given twice";
            return false;
        }
    }
    // A folder that does not answer in time is a drive all the same: its
    // walk waits on it alone.
    if (plat::kernel::LookAtFolder(dir) == plat::kernel::FolderLook::kNoDirectory) {
        error = "no such directory: " + dir;
        return false;
    }
    map.push_back({letter, dir});
    return true;
}

std::string FileSystemTypeOf(const std::string &root, const char *pszMountsFile) {
    std::string type;
    size_t cchBest = 0;
    // The deepest mount at or above the folder, the last one mounted there.
    ForEachMount(pszMountsFile, [&](const MountLine &m) {
        bool fAbove = m.dir == "/" || IsAtOrBelow(root, m.dir);
        if (fAbove && m.dir.size() >= cchBest) {
            cchBest = m.dir.size();
            type = m.type;
        }
    });
    return type;
}

bool ResolveDrivePath(const char *pszDrivePath, std::string &hostPath) {
    if (!pszDrivePath) {
        return false;
    }
    ResolvedPath resolved;
    if (ResolvePath(pszDrivePath, strlen(pszDrivePath), resolved) != NO_ERROR) {
        return false;
    }
    hostPath = std::move(resolved.host);
    return true;
}

} // namespace plat

USHORT PlatformQueryHostPath(PCSZ pszDrivePath, PSZ pszHostPath, USHORT cbHostPath) {
    if (!pszDrivePath || !pszHostPath || cbHostPath == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    pszHostPath[0] = '\0';
    ResolvedPath resolved;
    USHORT rc = ResolvePath(pszDrivePath, strlen(pszDrivePath), resolved);
    if (rc != NO_ERROR) {
        return rc;
    }
    if (resolved.host.size() >= cbHostPath) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    memcpy(pszHostPath, resolved.host.c_str(), resolved.host.size() + 1);
    return NO_ERROR;
}

USHORT PlatformMapHostPath(PCSZ pszDrivePath, PSZ pszHostPath, USHORT cbHostPath) {
    if (!pszDrivePath || !pszHostPath || cbHostPath == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    pszHostPath[0] = '\0';
    std::string host;
    USHORT rc = MapPath(pszDrivePath, strlen(pszDrivePath), host);
    if (rc != NO_ERROR) {
        return rc;
    }
    if (host.size() >= cbHostPath) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    memcpy(pszHostPath, host.c_str(), host.size() + 1);
    return NO_ERROR;
}

USHORT PlatformQueryDriveHost(CHAR chDrive, PSZ pszRoot, USHORT cbRoot, PSZ pszFsType, USHORT cbFsType) {
    if (!pszRoot || cbRoot == 0 || !pszFsType || cbFsType == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    pszRoot[0] = pszFsType[0] = '\0';
    if (chDrive >= 'a' && chDrive <= 'z') {
        chDrive = static_cast<char>(chDrive - 'a' + 'A');
    }
    std::shared_ptr<const DriveTable> pTable = CurrentDrives();
    if (chDrive < 'A' || chDrive > 'Z' || !pTable->drives[chDrive - 'A'].fMapped) {
        return ERROR_INVALID_DRIVE;
    }
    const std::string &root = pTable->drives[chDrive - 'A'].root;
    std::string type = plat::FileSystemTypeOf(root);
    if (root.size() >= cbRoot) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    memcpy(pszRoot, root.c_str(), root.size() + 1);
    // A type too long to hold is left out rather than cut.
    if (type.size() < cbFsType) {
        memcpy(pszFsType, type.c_str(), type.size() + 1);
    }
    return NO_ERROR;
}

USHORT PlatformUseFolderDrives(int cFolders, const PCSZ *apszFolders, PSZ pszError, USHORT cbError) {
    std::vector<plat::DriveMapping> map;
    std::string error;
    bool fOk = cFolders <= 'Z' - 'C' + 1;
    if (!fOk) {
        error = "too many folders: at most " + std::to_string('Z' - 'C' + 1) + " (C: to Z:)";
    }
    for (int i = 0; fOk && i < cFolders; i++) {
        fOk = plat::AddDriveFolder(map, static_cast<char>('C' + i), apszFolders[i], error);
    }
    if (fOk && !plat::SetDriveMap(map)) {
        fOk = false;
        error = "the folders cannot be used as drives";
    }
    if (pszError && cbError > 0) {
        size_t cch = std::min<size_t>(error.size(), cbError - 1u);
        memcpy(pszError, error.data(), cch);
        pszError[cch] = '\0';
    }
    return fOk ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

USHORT DosQCurDisk(PUSHORT pusDisk, PULONG pulLogicalDrives) {
    std::shared_ptr<const DriveTable> pTable = CurrentDrives();
    ULONG ulMap = 0;
    for (int i = 0; i < 26; i++) {
        if (pTable->drives[i].fMapped) {
            ulMap |= 1UL << i;
        }
    }
    if (pusDisk) {
        *pusDisk = static_cast<USHORT>(CurrentDisk(*pTable));
    }
    if (pulLogicalDrives) {
        *pulLogicalDrives = ulMap;
    }
    return NO_ERROR;
}
