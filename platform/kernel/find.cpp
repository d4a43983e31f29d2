// Directory search: DosFindFirst, DosFindNext and DosFindClose over host
// directories, with the old file systems' name matching and attributes.
#include "kernel_internal.h"
#include "seams.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plat::kernel {
namespace {

// The attribute bits that decide whether an entry is returned.
constexpr USHORT kAttrSelecting = FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY;
constexpr size_t kMaxScans = 4096;
constexpr HDIR kFirstHandle = 2; // 1 is the old system's default handle
// Beyond these sizes a buffer is given back instead of kept for reuse.
constexpr size_t kMaxKeptEntries = 16384;
constexpr size_t kMaxKeptNames = 1 << 20;
constexpr size_t kcbDents = 64 * 1024;
// How long the entries of a directory may answer its second scan.
constexpr auto kCacheLife = std::chrono::seconds(2);
// A directory changed this shortly before it was read may change again
// within the same timestamp tick, unseen: its entries are not reused.
constexpr int64_t knsRacy = 100 * 1000 * 1000;

// What a directory entry is, as far as it is known.
enum : uint8_t { kUnstated, kStated, kGone };

// One entry of a directory as read, with its attributes once stat'd.
struct DirEntry {
    uint32_t offName;
    uint8_t cchName;
    uint8_t dtype;
    uint8_t state;
    USHORT attr;
    uint64_t cb;
    uint64_t cbAlloc;
    int64_t tCreation;
    int64_t tAccess;
    int64_t tWrite;
};

// The entries of the directory last read on this thread, with what that
// directory was when it was read. While they may answer its next scan the
// directory stays open, so that scan needs no open of its own.
struct DirCache {
    DirCache() = default;
    DirCache(const DirCache &) = delete;
    DirCache &operator=(const DirCache &) = delete;
    ~DirCache() { CloseKept(); }
    void CloseKept() {
        if (fdKept >= 0) {
            close(fdKept);
            fdKept = -1;
        }
    }

    bool fValid = false;
    int fdKept = -1;
    uint64_t generation = 0;
    int iDrive = -1;
    std::string host;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec tsModified = {};
    struct timespec tsChanged = {};
    std::chrono::steady_clock::time_point tRead;
    std::vector<DirEntry> entries;
    std::vector<char> names;
};

// One entry as a scan returns it.
struct ScanEntry {
    uint32_t offName;
    uint8_t cchName;
    USHORT attr;
    ULONG cbFile;
    ULONG cbFileAlloc;
    FDATE afdate[3]; // creation, last access, last write
    FTIME aftime[3];
};

struct Scan {
    bool fOpen = false;
    size_t iNext = 0;
    std::vector<ScanEntry> entries;
    std::vector<char> names;
};

std::mutex gmScans;
std::vector<Scan> gScans;  // slot i is handle kFirstHandle + i
std::vector<size_t> gFree; // free slots, the last freed on top
std::atomic<int> gcOpenScans{0};
std::atomic<long> gcDirReads{0};

thread_local DirCache tlsDir;
thread_local Scan tlsStaging; // filled outside the lock, swapped into a slot
thread_local std::unique_ptr<char[]> tlsDents;

// Local date and time of a moment in the old packed form, with moments
// before 1980 or after 2107 clamped to the ends of that range. Conversions
// are remembered per quarter hour, within which no zone changes its offset.
class TimePacker {
  public:
    TimePacker() {
        for (Slot &s : aslot_) {
            s.key = INT64_MIN;
        }
    }

    void Pack(int64_t t, FDATE &fdate, FTIME &ftime) {
        int64_t key = t >= 0 ? t / 900 : -((-t + 899) / 900);
        Slot &s = aslot_[static_cast<uint64_t>(key) % kcSlots];
        if (s.key != key) {
            s.key = key;
            struct tm tm;
            time_t t0 = static_cast<time_t>(key * 900);
            if (!localtime_r(&t0, &tm)) {
                s.fDirect = true;
            } else {
                s.fDirect = tm.tm_sec != 0 || tm.tm_min % 15 != 0;
                s.year = tm.tm_year + 1900;
                s.month = static_cast<uint8_t>(tm.tm_mon + 1);
                s.day = static_cast<uint8_t>(tm.tm_mday);
                s.hour = static_cast<uint8_t>(tm.tm_hour);
                s.minute = static_cast<uint8_t>(tm.tm_min);
            }
        }
        if (s.fDirect) {
            PackDirect(t, fdate, ftime);
            return;
        }
        int sec = static_cast<int>(t - key * 900);
        Store(s.year, s.month, s.day, s.hour, s.minute + sec / 60, sec % 60, fdate, ftime);
    }

  private:
    static constexpr size_t kcSlots = 256;
    struct Slot {
        int64_t key;
        bool fDirect;
        int year;
        uint8_t month, day, hour, minute;
    };
    Slot aslot_[kcSlots];

    static void PackDirect(int64_t t, FDATE &fdate, FTIME &ftime) {
        struct tm tm;
        time_t tt = static_cast<time_t>(t);
        if (!localtime_r(&tt, &tm)) {
            Store(t < 0 ? 1970 : 2200, 1, 1, 0, 0, 0, fdate, ftime);
            return;
        }
        Store(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fdate, ftime);
    }

    static void Store(int year, int month, int day, int hour, int minute, int sec, FDATE &fdate,
                      FTIME &ftime) {
        if (year < 1980) {
            year = 1980, month = 1, day = 1, hour = 0, minute = 0, sec = 0;
        } else if (year > 2107) {
            year = 2107, month = 12, day = 31, hour = 23, minute = 59, sec = 59;
        }
        fdate.usDate = static_cast<USHORT>(((year - 1980) << 9) | (month << 5) | day);
        ftime.usTime = static_cast<USHORT>((hour << 11) | (minute << 5) | (sec / 2));
    }
};

thread_local TimePacker tlsTimes;

// Length of the character at name[i]: a byte and its UTF-8 continuation
// bytes, so that "?" stands for one character of a UTF-8 name.
size_t CharLength(std::string_view name, size_t i) {
    size_t j = i + 1;
    while (j < name.size() && j - i < 4 && (static_cast<unsigned char>(name[j]) & 0xC0) == 0x80) {
        j++;
    }
    return j - i;
}

char Fold(char ch) {
    return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
}

bool MatchWildcards(std::string_view pat, std::string_view name) {
    size_t ip = 0, in = 0;
    size_t ipStar = std::string_view::npos, inStar = 0;
    while (in < name.size()) {
        if (ip < pat.size() && pat[ip] == '*') {
            ipStar = ip++;
            inStar = in;
        } else if (ip < pat.size() && pat[ip] == '?') {
            ip++;
            in += CharLength(name, in);
        } else if (ip < pat.size() && Fold(pat[ip]) == Fold(name[in])) {
            ip++;
            in++;
        } else if (ipStar != std::string_view::npos) {
            // Let the last "*" take one more character and try again.
            ip = ipStar + 1;
            inStar += CharLength(name, inStar);
            in = inStar;
        } else {
            return false;
        }
    }
    while (ip < pat.size() && pat[ip] == '*') {
        ip++;
    }
    return ip == pat.size();
}

bool HasWildcards(std::string_view pat) {
    return pat.find_first_of("*?") != std::string_view::npos;
}

// Reads every entry of an open directory into the cache; false when the
// directory cannot be read at all.
bool ReadEntries(int fd, DirCache &dir) {
    dir.entries.clear();
    dir.names.clear();
    if (!tlsDents) {
        tlsDents.reset(new char[kcbDents]);
    }
    char *pb = tlsDents.get();
    bool fAny = false;
    for (;;) {
        ssize_t cb = getdents64(fd, pb, kcbDents);
        if (cb < 0) {
            return fAny; // what was read before the failure is kept
        }
        fAny = true;
        if (cb == 0) {
            return true;
        }
        size_t off = 0;
        size_t cbRead = static_cast<size_t>(cb);
        constexpr size_t cbHead = offsetof(struct dirent64, d_name);
        while (off + cbHead < cbRead) {
            const struct dirent64 *pde = reinterpret_cast<const struct dirent64 *>(pb + off);
            size_t cbRec = pde->d_reclen;
            if (cbRec <= cbHead || cbRec > cbRead - off) {
                break; // a record the read did not deliver whole
            }
            const char *pszName = pb + off + cbHead;
            size_t cchName = strnlen(pszName, cbRec - cbHead);
            off += cbRec;
            if (cchName == 0 || cchName > 255 ||
                (pszName[0] == '.' && (cchName == 1 || (cchName == 2 && pszName[1] == '.')))) {
                continue;
            }
            if (memchr(pszName, '\\', cchName)) {
                continue; // cannot be written in a drive path
            }
            DirEntry e{};
            e.offName = static_cast<uint32_t>(dir.names.size());
            e.cchName = static_cast<uint8_t>(cchName);
            e.dtype = pde->d_type;
            e.state = kUnstated;
            dir.names.insert(dir.names.end(), pszName, pszName + cchName);
            dir.names.push_back('\0');
            dir.entries.push_back(e);
        }
    }
}

int64_t Seconds(const struct statx_timestamp &ts) {
    return ts.tv_sec;
}

// Stats one entry and works out its attributes.
void StatEntry(int fdDir, const char *pszName, bool fHaveRootDev, dev_t devRoot, DirEntry &e) {
    struct statx stx;
    unsigned mask =
        STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_BLOCKS | STATX_ATIME | STATX_MTIME | STATX_BTIME;
    bool fLink = e.dtype == DT_LNK;
    int flags = AT_NO_AUTOMOUNT | (fLink ? 0 : AT_SYMLINK_NOFOLLOW);
    if (statx(fdDir, pszName, flags, mask, &stx) != 0) {
        if (!fLink || statx(fdDir, pszName, AT_NO_AUTOMOUNT | AT_SYMLINK_NOFOLLOW, mask, &stx) != 0) {
            e.state = kGone; // vanished since the directory was read
            return;
        }
        // A link whose target is missing: only the link itself is known.
    } else if (!fLink && S_ISLNK(stx.stx_mode)) {
        // The directory did not say it was a link (or did not know).
        fLink = true;
        struct statx stxTarget;
        if (statx(fdDir, pszName, AT_NO_AUTOMOUNT, mask, &stxTarget) == 0) {
            stx = stxTarget;
        }
    }
    e.state = kStated;
    USHORT attr;
    if (S_ISREG(stx.stx_mode)) {
        attr = (stx.stx_mode & S_IWUSR) ? 0 : FILE_READONLY;
    } else if (S_ISDIR(stx.stx_mode) && !fLink) {
        attr = FILE_DIRECTORY;
        // A directory on another file system is a drive of its own.
        if (fHaveRootDev && makedev(stx.stx_dev_major, stx.stx_dev_minor) != devRoot) {
            attr |= FILE_SYSTEM;
        }
    } else {
        attr = FILE_SYSTEM; // devices, FIFOs, sockets, broken links, links to directories
    }
    if (pszName[0] == '.') {
        attr |= FILE_HIDDEN;
    }
    e.attr = attr;
    e.cb = S_ISREG(stx.stx_mode) ? stx.stx_size : 0;
    e.cbAlloc = S_ISREG(stx.stx_mode) ? stx.stx_blocks * 512 : 0;
    e.tWrite = Seconds(stx.stx_mtime);
    e.tAccess = (stx.stx_mask & STATX_ATIME) ? Seconds(stx.stx_atime) : e.tWrite;
    e.tCreation = (stx.stx_mask & STATX_BTIME) ? Seconds(stx.stx_btime) : e.tWrite;
}

// The attribute bits an entry has for certain before any stat.
USHORT KnownAttributes(const DirEntry &e, const char *pszName) {
    USHORT attr = pszName[0] == '.' ? FILE_HIDDEN : 0;
    switch (e.dtype) {
    case DT_REG:
    case DT_LNK:
    case DT_UNKNOWN:
        break;
    case DT_DIR:
        attr |= FILE_DIRECTORY;
        break;
    default:
        attr |= FILE_SYSTEM;
        break;
    }
    return attr;
}

bool Selected(USHORT attrEntry, USHORT attrAsked) {
    return (attrEntry & kAttrSelecting & ~attrAsked) == 0;
}

ULONG Clamp32(uint64_t cb) {
    return cb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(cb);
}

// Fills the staging scan with the entries of dir that match.
void SelectEntries(DirCache &dir, std::string_view pattern, USHORT attrAsked, int fdDir, bool fHaveRootDev,
                   dev_t devRoot, Scan &scan) {
    scan.entries.clear();
    scan.names.clear();
    scan.iNext = 0;
    for (DirEntry &e : dir.entries) {
        const char *pszName = dir.names.data() + e.offName;
        std::string_view name(pszName, e.cchName);
        if (!MatchOldName(pattern, name)) {
            continue;
        }
        if (e.state == kUnstated) {
            if (!Selected(KnownAttributes(e, pszName), attrAsked)) {
                continue; // will not be returned: no stat
            }
            StatEntry(fdDir, pszName, fHaveRootDev, devRoot, e);
        }
        if (e.state != kStated || !Selected(e.attr, attrAsked)) {
            continue;
        }
        ScanEntry se;
        se.offName = static_cast<uint32_t>(scan.names.size());
        se.cchName = e.cchName;
        se.attr = e.attr;
        se.cbFile = Clamp32(e.cb);
        se.cbFileAlloc = Clamp32(e.cbAlloc);
        tlsTimes.Pack(e.tCreation, se.afdate[0], se.aftime[0]);
        tlsTimes.Pack(e.tAccess, se.afdate[1], se.aftime[1]);
        tlsTimes.Pack(e.tWrite, se.afdate[2], se.aftime[2]);
        scan.names.insert(scan.names.end(), pszName, pszName + e.cchName);
        scan.entries.push_back(se);
    }
}

// Copies one entry into the caller's buffer, writing no byte past cbBuf.
USHORT CopyEntry(const Scan &scan, const ScanEntry &se, PFILEFINDBUF pbuf, USHORT cbBuf) {
    size_t cbNeed = offsetof(FILEFINDBUF, achName) + se.cchName + 1;
    if (cbBuf < cbNeed) {
        return ERROR_BUFFER_OVERFLOW;
    }
    pbuf->fdateCreation = se.afdate[0];
    pbuf->ftimeCreation = se.aftime[0];
    pbuf->fdateLastAccess = se.afdate[1];
    pbuf->ftimeLastAccess = se.aftime[1];
    pbuf->fdateLastWrite = se.afdate[2];
    pbuf->ftimeLastWrite = se.aftime[2];
    pbuf->cbFile = se.cbFile;
    pbuf->cbFileAlloc = se.cbFileAlloc;
    pbuf->attrFile = se.attr;
    pbuf->cchName = se.cchName;
    memcpy(pbuf->achName, scan.names.data() + se.offName, se.cchName);
    pbuf->achName[se.cchName] = '\0';
    return NO_ERROR;
}

// Empties a slot and marks it free; the lock is held.
void FreeSlotLocked(size_t iSlot) {
    Scan &scan = gScans[iSlot];
    scan.fOpen = false;
    scan.iNext = 0;
    if (scan.entries.capacity() > kMaxKeptEntries || scan.names.capacity() > kMaxKeptNames) {
        std::vector<ScanEntry>().swap(scan.entries);
        std::vector<char>().swap(scan.names);
    } else {
        scan.entries.clear();
        scan.names.clear();
    }
    gFree.push_back(iSlot);
    gcOpenScans--;
}

// The slot of an open handle, or -1; the lock is held.
long SlotOfLocked(HDIR hdir) {
    if (hdir < kFirstHandle || hdir == HDIR_CREATE) {
        return -1;
    }
    size_t iSlot = hdir - kFirstHandle;
    if (iSlot >= gScans.size() || !gScans[iSlot].fOpen) {
        return -1;
    }
    return static_cast<long>(iSlot);
}

bool SameTime(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether a directory is still what it was when the cache read it.
bool SameDirectory(const DirCache &dir, const struct stat &st) {
    return dir.dev == st.st_dev && dir.ino == st.st_ino && SameTime(dir.tsModified, st.st_mtim) &&
           SameTime(dir.tsChanged, st.st_ctim);
}

bool RecentlyChanged(const struct stat &st) {
    struct timespec tsNow;
    clock_gettime(CLOCK_REALTIME, &tsNow);
    auto ns = [](const struct timespec &ts) {
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    };
    int64_t nsNow = ns(tsNow);
    return nsNow - ns(st.st_mtim) < knsRacy;
}

// Fills the staging scan for a spec; NO_ERROR when it holds at least one
// entry.
USHORT FillScan(PCSZ pszSpec, USHORT attrAsked, Scan &scan) {
    size_t cchSpec = strlen(pszSpec);
    if (cchSpec > CCHMAXPATH - 1) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    // The pattern is the last component: after the last "\", or after the
    // drive's colon when there is no "\".
    const char *pchSlash = strrchr(pszSpec, '\\');
    size_t cchDir;
    if (pchSlash) {
        cchDir = static_cast<size_t>(pchSlash - pszSpec);
    } else {
        cchDir = (cchSpec >= 2 && pszSpec[1] == ':') ? 2 : 0;
    }
    std::string_view pattern(pszSpec + cchDir + (pchSlash ? 1 : 0));
    // The directory's own name is proved by opening it; only when that fails
    // is it looked up (perhaps in another case).
    ResolvedPath resolved;
    USHORT rc = ResolvePath(pszSpec, cchDir, resolved, true);
    if (rc != NO_ERROR) {
        return rc;
    }
    DirCache &dir = tlsDir;
    auto fnCacheFits = [&dir, &resolved] {
        return dir.fValid && dir.generation == resolved.table->generation && dir.iDrive == resolved.iDrive &&
               dir.host == resolved.host && std::chrono::steady_clock::now() - dir.tRead < kCacheLife;
    };
    int fdDir = -1;
    bool fCached = false;
    struct stat stDir;
    if (dir.fdKept >= 0 && fnCacheFits() && stat(resolved.host.c_str(), &stDir) == 0 &&
        SameDirectory(dir, stDir)) {
        // The name still leads to the directory kept open since its entries
        // were read, and it has not changed.
        fdDir = dir.fdKept;
        dir.fdKept = -1;
        fCached = true;
    }
    dir.CloseKept();
    if (fdDir < 0) {
        fdDir = open(resolved.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdDir < 0 && (errno == ENOENT || errno == ENOTDIR)) {
            rc = ResolvePath(pszSpec, cchDir, resolved, false);
            if (rc != NO_ERROR) {
                return rc;
            }
            fdDir = open(resolved.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        if (fdDir < 0) {
            return ERROR_PATH_NOT_FOUND;
        }
        fCached = fnCacheFits();
        if (fstat(fdDir, &stDir) != 0) {
            close(fdDir);
            dir.fValid = false;
            return ERROR_PATH_NOT_FOUND;
        }
        if (fCached && !SameDirectory(dir, stDir)) {
            fCached = false; // changed since it was read
        }
    }
    // The cache answers one scan, then the directory is read afresh.
    dir.fValid = false;
    const DriveRoot &drive = resolved.table->drives[resolved.iDrive];
    dev_t devRoot = 0;
    bool fHaveRootDev = DriveRootDevice(drive, devRoot);

    if (!fCached) {
        gcDirReads++;
        dir.host = resolved.host;
        dir.generation = resolved.table->generation;
        dir.iDrive = resolved.iDrive;
        dir.dev = stDir.st_dev;
        dir.ino = stDir.st_ino;
        dir.tsModified = stDir.st_mtim;
        dir.tsChanged = stDir.st_ctim;
        dir.tRead = std::chrono::steady_clock::now();
        if (!ReadEntries(fdDir, dir)) {
            close(fdDir);
            return ERROR_PATH_NOT_FOUND;
        }
    }
    SelectEntries(dir, pattern, attrAsked, fdDir, fHaveRootDev, devRoot, scan);
    if (!fCached && !RecentlyChanged(stDir)) {
        dir.fValid = true;
        dir.fdKept = fdDir;
    } else {
        close(fdDir);
    }
    if (fCached && (dir.entries.capacity() > kMaxKeptEntries || dir.names.capacity() > kMaxKeptNames)) {
        // A huge directory's buffers are not kept once both scans had them.
        std::vector<DirEntry>().swap(dir.entries);
        std::vector<char>().swap(dir.names);
    }
    if (scan.entries.empty()) {
        return HasWildcards(pattern) ? ERROR_NO_MORE_FILES : ERROR_FILE_NOT_FOUND;
    }
    return NO_ERROR;
}

} // namespace

bool MatchOldName(std::string_view pattern, std::string_view name) {
    if (MatchWildcards(pattern, name)) {
        return true;
    }
    // "X.*" and "X." also stand for "X" without any dot.
    if (name.find('.') != std::string_view::npos) {
        return false;
    }
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
        return MatchWildcards(pattern.substr(0, pattern.size() - 2), name);
    }
    if (!pattern.empty() && pattern.back() == '.') {
        return MatchWildcards(pattern.substr(0, pattern.size() - 1), name);
    }
    return false;
}

long DirectoryReadCount() {
    return gcDirReads.load();
}

} // namespace plat::kernel

using namespace plat::kernel;

int plat::OpenScanCount() {
    return gcOpenScans.load();
}

USHORT DosFindFirst(PCSZ pszSpec, PHDIR phdir, USHORT usAttribute, PFILEFINDBUF pfindbuf, USHORT cbBuf,
                    PUSHORT pcSearch, ULONG /*ulReserved*/) {
    if (!pszSpec || !phdir || !pfindbuf || !pcSearch) {
        return ERROR_INVALID_PARAMETER;
    }
    // One entry is returned per call, however many are asked for (a count
    // of 0 is taken as 1).
    *pcSearch = 0;
    HDIR hdir = *phdir;
    long iReuse = -1;
    if (hdir != HDIR_CREATE) {
        // Searching again on an open handle replaces its scan; the handle
        // stays taken meanwhile but yields nothing.
        std::lock_guard<std::mutex> lock(gmScans);
        iReuse = SlotOfLocked(hdir);
        if (iReuse < 0) {
            return ERROR_INVALID_HANDLE;
        }
        Scan &old = gScans[static_cast<size_t>(iReuse)];
        old.iNext = old.entries.size();
    }
    Scan &staging = tlsStaging;
    USHORT rc = FillScan(pszSpec, usAttribute, staging);
    if (rc == NO_ERROR) {
        rc = CopyEntry(staging, staging.entries[0], pfindbuf, cbBuf);
    }
    std::lock_guard<std::mutex> lock(gmScans);
    if (iReuse >= 0 && SlotOfLocked(hdir) != iReuse) {
        iReuse = -1; // closed by someone else meanwhile
    }
    if (rc != NO_ERROR) {
        // A failed search leaves no handle open, the caller's included.
        if (iReuse >= 0) {
            FreeSlotLocked(static_cast<size_t>(iReuse));
        }
        return rc;
    }
    size_t iSlot;
    if (iReuse >= 0) {
        iSlot = static_cast<size_t>(iReuse);
    } else if (!gFree.empty()) {
        iSlot = gFree.back();
        gFree.pop_back();
        gcOpenScans++;
    } else if (gScans.size() < kMaxScans) {
        iSlot = gScans.size();
        gScans.emplace_back();
        gcOpenScans++;
    } else {
        return ERROR_NO_MORE_SEARCH_HANDLES;
    }
    Scan &scan = gScans[iSlot];
    std::swap(scan.entries, staging.entries);
    std::swap(scan.names, staging.names);
    staging.entries.clear();
    staging.names.clear();
    scan.iNext = 1;
    scan.fOpen = true;
    *phdir = static_cast<HDIR>(kFirstHandle + iSlot);
    *pcSearch = 1;
    return NO_ERROR;
}

USHORT DosFindNext(HDIR hdir, PFILEFINDBUF pfindbuf, USHORT cbBuf, PUSHORT pcSearch) {
    if (!pfindbuf || !pcSearch) {
        return ERROR_INVALID_PARAMETER;
    }
    *pcSearch = 0;
    std::lock_guard<std::mutex> lock(gmScans);
    long iSlot = SlotOfLocked(hdir);
    if (iSlot < 0) {
        return ERROR_INVALID_HANDLE;
    }
    Scan &scan = gScans[static_cast<size_t>(iSlot)];
    if (scan.iNext >= scan.entries.size()) {
        return ERROR_NO_MORE_FILES;
    }
    USHORT rc = CopyEntry(scan, scan.entries[scan.iNext], pfindbuf, cbBuf);
    if (rc != NO_ERROR) {
        return rc;
    }
    scan.iNext++;
    *pcSearch = 1;
    return NO_ERROR;
}

USHORT DosFindClose(HDIR hdir) {
    std::lock_guard<std::mutex> lock(gmScans);
    long iSlot = SlotOfLocked(hdir);
    if (iSlot < 0) {
        return ERROR_INVALID_HANDLE;
    }
    FreeSlotLocked(static_cast<size_t>(iSlot));
    return NO_ERROR;
}
