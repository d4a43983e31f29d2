// Directory search: DosFindFirst, DosFindNext and DosFindClose over host
// directories, with the old file systems' name matching and attributes.
//
// A scan's entries come from a listing: one compact copy of a directory's
// entries as the directory gives them (name and type), read a piece at a
// time as scans ask for more, and shared by the scans that answer from it.
// What an entry is comes from its type in the directory wherever that says
// enough; only links and entries of unknown type are stat'd, and only when
// a scan would return them.
#include "kernel_internal.h"
#include "seams.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace plat::kernel {
namespace {

// The attribute bits that decide whether an entry is returned.
constexpr USHORT kAttrSelecting = FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY;
constexpr size_t kMaxScans = 4096;
constexpr HDIR kFirstHandle = 2; // 1 is the old system's default handle
constexpr size_t kcbDents = 64 * 1024;
// The longest record getdents64 gives: its head, a 255-byte name, the
// terminator and the padding to 8 bytes.
constexpr size_t kcbLongestDirent = (offsetof(struct dirent64, d_name) + 256 + 7) & ~size_t(7);
// How long the entries of a directory may answer its second scan.
constexpr auto kCacheLife = std::chrono::seconds(2);
// A directory changed this shortly before it was read may change again
// within the same timestamp tick, unseen: its entries are not reused.
constexpr int64_t knsRacy = 100 * 1000 * 1000;

// A record in a listing's block: type from the directory, state and
// attribute bits once worked out, name length, then the name unterminated.
enum : size_t { kibType, kibState, kibAttr, kibCch, kcbHead };
enum : uint8_t { kUnknown, kKnown, kGone };

struct FreeDeleter {
    void operator()(char *pb) const { free(pb); }
};

// Where a scan stands in its listing: a block and a byte in it.
struct Cursor {
    size_t iBlock = 0;
    size_t off = 0;
};

// One directory's entries as read, with the directory kept open while its
// scans may read more, stat an entry or open a subdirectory relative to it.
struct Listing : std::enable_shared_from_this<Listing> {
    Listing() = default;
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;
    ~Listing() {
        if (fd >= 0) {
            close(fd);
        }
    }

    std::mutex m; // guards the blocks and the records' states
    int fd = -1;
    bool fComplete = false;
    std::string host;      // as the drive path resolved
    std::string canonical; // the directory's own path, as the mount table writes it
    std::shared_ptr<const MountPoints> mounts;
    bool fHoldsMounts = false;     // whether some mount point lies directly inside
    bool fInWalk = false;          // opened relative to its parent's listing
    bool fFillsReads = false;      // on a file system that fills every read it can
    std::atomic<bool> fCut{false}; // a stop ended its reading
    bool fTasksPushed = false;     // its subdirectories are on the readers' stack
    bool fWantsTasks = false;      // they go there once it is read whole
    bool fRacy = true;             // changed so shortly before it was read that a later change may hide
    bool fKeyed = false;           // key says where it lies in the walks' order
    std::string key;
    size_t cbHeld = 0; // bytes of its blocks
    uint64_t generation = 0;
    int iDrive = -1;
    struct stat st = {}; // the directory when it was opened
    std::chrono::steady_clock::time_point tRead;
    std::vector<std::unique_ptr<char, FreeDeleter>> blocks;
    std::vector<size_t> acbUsed;
};

// What a scan asked for and how far it got.
struct ScanState {
    std::shared_ptr<Listing> listing; // null: yields nothing
    Cursor cur;
    USHORT attrAsked = 0;
    NamePattern pattern;
    // Entries selected ahead, whose attributes were known, handed out
    // without the listing's lock.
    static constexpr size_t kcQueue = 16;
    const char *apr[kcQueue] = {};
    size_t iQueued = 0;
    size_t cQueued = 0;
};

// A scan handle's slot; slots are never freed, only emptied.
struct Scan {
    std::mutex m; // taken before its listing's
    bool fOpen = false;
    ScanState s;
};

std::mutex gmScans;                      // taken to give out or free a slot
std::atomic<Scan *> gapScans[kMaxScans]; // slot i is handle kFirstHandle + i
size_t gcSlots = 0;                      // slots made so far
std::vector<size_t> gFree;               // free slots, the last freed on top
std::atomic<int> gcOpenScans{0};
std::atomic<long> gcDirReads{0};
std::atomic<long> gcDirOpens{0};
std::atomic<long> gcEntryStats{0};
std::atomic<bool> gfHideTypes{false};
std::atomic<const std::atomic<SHORT> *> gpfContinue{nullptr}; // the run flag scans watch

// The listing that may answer this thread's next scan of the same
// directory, and the listings this thread's scans still use (a walk's open
// directories, one a level), whose descriptors open their subdirectories.
thread_local std::shared_ptr<Listing> tlsCached;
struct LiveListing {
    std::weak_ptr<Listing> listing;
    std::string host; // its host path, to be compared without taking it
};
thread_local std::vector<LiveListing> tlsLive;
thread_local std::unique_ptr<char[]> tlsDents;
thread_local std::string tlsPath;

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

bool Selected(USHORT attrEntry, USHORT attrAsked) {
    return (attrEntry & kAttrSelecting & ~attrAsked) == 0;
}

// Whether a directory entry's name can stand in a listing: not "." or
// "..", within the old name length, and without "\", which no drive path
// can hold.
bool Listable(const char *pszName, size_t cchName) {
    if (cchName == 0 || cchName > 255 ||
        (pszName[0] == '.' && (cchName == 1 || (cchName == 2 && pszName[1] == '.')))) {
        return false;
    }
    return memchr(pszName, '\\', cchName) == nullptr;
}

// Copies the listable entries of one read of the directory into a block
// of their own; the records are never longer than the entries they copy.
void AppendEntries(Listing &l, const char *pb, size_t cbRead) {
    std::unique_ptr<char, FreeDeleter> block(static_cast<char *>(malloc(cbRead)));
    if (!block) {
        l.fComplete = true; // the entries so far are all it will have
        return;
    }
    char *pbOut = block.get();
    size_t cbUsed = 0;
    bool fHide = gfHideTypes.load(std::memory_order_relaxed);
    constexpr size_t cbHead = offsetof(struct dirent64, d_name);
    for (size_t off = 0; off + cbHead < cbRead;) {
        const struct dirent64 *pde = reinterpret_cast<const struct dirent64 *>(pb + off);
        size_t cbRec = pde->d_reclen;
        if (cbRec <= cbHead || cbRec > cbRead - off) {
            break; // a record the read did not deliver whole
        }
        const char *pszName = pb + off + cbHead;
        size_t cchName = strnlen(pszName, cbRec - cbHead);
        off += cbRec;
        if (!Listable(pszName, cchName)) {
            continue;
        }
        char *pr = pbOut + cbUsed;
        pr[kibType] = static_cast<char>(fHide ? static_cast<unsigned char>(DT_UNKNOWN) : pde->d_type);
        pr[kibState] = kUnknown;
        pr[kibAttr] = 0;
        pr[kibCch] = static_cast<char>(cchName);
        memcpy(pr + kcbHead, pszName, cchName);
        cbUsed += kcbHead + cchName;
    }
    if (cbUsed == 0) {
        return;
    }
    if (char *pbShort = static_cast<char *>(realloc(block.get(), cbUsed))) {
        block.release();
        block.reset(pbShort);
    }
    l.blocks.push_back(std::move(block));
    l.acbUsed.push_back(cbUsed);
    l.cbHeld += cbUsed;
}

// Reads the next piece of the directory into the listing; false when the
// read failed (what was read before it is kept, and the listing ends).
bool ReadMore(Listing &l) {
    if (!tlsDents) {
        tlsDents.reset(new char[kcbDents]);
    }
    ssize_t cb = getdents64(l.fd, tlsDents.get(), kcbDents);
    if (cb <= 0) {
        l.fComplete = true;
        return cb == 0;
    }
    AppendEntries(l, tlsDents.get(), static_cast<size_t>(cb));
    // A local file system fills the buffer while it has entries: a read
    // that left room for the longest one was the last.
    if (l.fFillsReads && static_cast<size_t>(cb) + kcbLongestDirent <= kcbDents) {
        l.fComplete = true;
    }
    return true;
}

// Puts a walked listing's subdirectories on the readers' stack (below),
// those after the one named when the walk is already in it.
void PushSubdirectories(Listing &l, std::string_view after = {});

bool StopRequested() {
    const std::atomic<SHORT> *pf = gpfContinue.load(std::memory_order_relaxed);
    return pf && pf->load(std::memory_order_relaxed) == 0;
}

// The record at a cursor within what the listing holds, moving the cursor
// past it; null where more of the directory would have to be read.
char *HeldRecord(Listing &l, Cursor &cur) {
    while (cur.iBlock < l.blocks.size()) {
        if (cur.off < l.acbUsed[cur.iBlock]) {
            char *pr = l.blocks[cur.iBlock].get() + cur.off;
            cur.off += kcbHead + static_cast<uint8_t>(pr[kibCch]);
            return pr;
        }
        if (cur.iBlock + 1 >= l.blocks.size()) {
            break;
        }
        cur.iBlock++;
        cur.off = 0;
    }
    return nullptr;
}

// The record at a cursor, moving the cursor past it; reads more of the
// directory when the listing holds no more. Null at the end.
char *NextRecord(Listing &l, Cursor &cur) {
    for (;;) {
        if (char *pr = HeldRecord(l, cur)) {
            return pr;
        }
        if (l.fComplete) {
            return nullptr;
        }
        if (StopRequested()) {
            l.fCut = true; // what the listing holds is not the whole directory
            return nullptr;
        }
        size_t cBlocks = l.blocks.size();
        ReadMore(l);
        if (l.fComplete && l.fWantsTasks) {
            PushSubdirectories(l);
        }
        if (l.blocks.size() > cBlocks && cur.iBlock < cBlocks) {
            cur.iBlock = cBlocks; // the cursor stood at the end of the last block
            cur.off = 0;
        }
    }
}

std::string_view NameOf(const char *pr) {
    return std::string_view(pr + kcbHead, static_cast<uint8_t>(pr[kibCch]));
}

// The attribute bits an entry has for certain from its name and its type
// in the directory.
USHORT KnownAttributes(const char *pr) {
    USHORT attr = pr[kcbHead] == '.' ? FILE_HIDDEN : 0;
    switch (static_cast<uint8_t>(pr[kibType])) {
    case DT_REG:
    case DT_LNK:
    case DT_UNKNOWN:
        break;
    case DT_DIR:
        attr |= FILE_DIRECTORY;
        break;
    default:
        attr |= FILE_SYSTEM; // FIFOs, sockets, devices
        break;
    }
    return attr;
}

// Whether an entry is the root of another file system, from the mount
// table alone: its root is never touched, so a dead one cannot hang.
bool IsMountPointEntry(const Listing &l, std::string_view name) {
    if (!l.fHoldsMounts) {
        return false;
    }
    std::string &path = tlsPath;
    path = l.canonical;
    if (path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    return l.mounts->IsMountPoint(path);
}

// One stat relative to the open directory.
bool StatAt(const Listing &l, const char *pszName, int flags, struct statx &stx) {
    return statx(l.fd, pszName, flags | AT_NO_AUTOMOUNT, STATX_TYPE, &stx) == 0;
}

// The attributes of a link or of an entry of unknown type, by stat: a link
// to a file is a file, anything else a link leads to (a directory too, so
// it is never entered) or a broken link is a system file. kGone when the
// entry has vanished since the directory was read.
uint8_t StatAttributes(const Listing &l, const char *pr, USHORT &attr) {
    gcEntryStats++;
    char szName[CCHMAXPATHCOMP];
    std::string_view name = NameOf(pr);
    memcpy(szName, name.data(), name.size());
    szName[name.size()] = '\0';
    struct statx stx;
    if (static_cast<uint8_t>(pr[kibType]) != DT_LNK) {
        if (IsMountPointEntry(l, name)) {
            attr |= FILE_DIRECTORY | FILE_SYSTEM;
            return kKnown;
        }
        if (!StatAt(l, szName, AT_SYMLINK_NOFOLLOW, stx)) {
            return kGone;
        }
        if (!S_ISLNK(stx.stx_mode)) {
            attr |= S_ISDIR(stx.stx_mode) ? FILE_DIRECTORY : S_ISREG(stx.stx_mode) ? 0 : FILE_SYSTEM;
            return kKnown;
        }
    }
    if (StatAt(l, szName, 0, stx)) {
        attr |= S_ISREG(stx.stx_mode) ? 0 : FILE_SYSTEM;
        return kKnown;
    }
    if (!StatAt(l, szName, AT_SYMLINK_NOFOLLOW, stx)) {
        return kGone;
    }
    attr |= FILE_SYSTEM;
    return kKnown;
}

// Works out an entry's attributes, the first time a scan would return it.
void LearnAttributes(const Listing &l, char *pr) {
    USHORT attr = KnownAttributes(pr);
    uint8_t state = kKnown;
    switch (static_cast<uint8_t>(pr[kibType])) {
    case DT_DIR:
        if (IsMountPointEntry(l, NameOf(pr))) {
            attr |= FILE_SYSTEM; // another drive, or no drive at all
        }
        break;
    case DT_LNK:
    case DT_UNKNOWN:
        state = StatAttributes(l, pr, attr);
        break;
    default:
        break;
    }
    pr[kibAttr] = static_cast<char>(attr);
    pr[kibState] = static_cast<char>(state);
}

// The next entry a scan returns: its name matches the pattern and its
// attributes are among those asked for. Null at the end of the listing.
const char *NextSelected(ScanState &s) {
    Listing &l = *s.listing;
    while (char *pr = NextRecord(l, s.cur)) {
        if (!MatchPattern(s.pattern, NameOf(pr))) {
            continue;
        }
        if (pr[kibState] == kUnknown) {
            if (!Selected(KnownAttributes(pr), s.attrAsked)) {
                continue; // will not be returned: nothing more to learn
            }
            LearnAttributes(l, pr);
        }
        if (pr[kibState] == kKnown && Selected(static_cast<uint8_t>(pr[kibAttr]), s.attrAsked)) {
            return pr;
        }
    }
    return nullptr;
}

// Selects the entries after the one returned into the scan's queue, as far
// as the listing holds them and each one's attributes are known without
// asking the disk, so that one lock of the listing serves several entries.
// An entry to be stat'd waits for its own turn, as it would without it.
void QueueSelected(ScanState &s) {
    Listing &l = *s.listing;
    s.iQueued = s.cQueued = 0;
    while (s.cQueued < ScanState::kcQueue) {
        Cursor cur = s.cur;
        char *pr = HeldRecord(l, cur);
        if (!pr) {
            return;
        }
        if (MatchPattern(s.pattern, NameOf(pr)) && pr[kibState] == kUnknown &&
            Selected(KnownAttributes(pr), s.attrAsked)) {
            uint8_t type = static_cast<uint8_t>(pr[kibType]);
            if (type == DT_LNK || type == DT_UNKNOWN) {
                return;
            }
            LearnAttributes(l, pr);
        }
        s.cur = cur;
        if (pr[kibState] == kKnown && MatchPattern(s.pattern, NameOf(pr)) &&
            Selected(static_cast<uint8_t>(pr[kibAttr]), s.attrAsked)) {
            s.apr[s.cQueued++] = pr;
        }
    }
}

// Copies one entry into the caller's buffer, writing no byte past cbBuf.
// Sizes and dates are left zero: nothing the search reads needs them.
USHORT CopyEntry(const char *pr, PFILEFINDBUF pbuf, USHORT cbBuf) {
    std::string_view name = NameOf(pr);
    size_t cbNeed = offsetof(FILEFINDBUF, achName) + name.size() + 1;
    if (cbBuf < cbNeed) {
        return ERROR_BUFFER_OVERFLOW;
    }
    memset(pbuf, 0, offsetof(FILEFINDBUF, attrFile));
    pbuf->attrFile = static_cast<uint8_t>(pr[kibAttr]);
    pbuf->cchName = static_cast<UCHAR>(name.size());
    memcpy(pbuf->achName, name.data(), name.size());
    pbuf->achName[name.size()] = '\0';
    return NO_ERROR;
}

bool SameTime(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether a directory is still what it was when its listing opened it.
bool SameDirectory(const Listing &l, const struct stat &st) {
    return l.st.st_dev == st.st_dev && l.st.st_ino == st.st_ino && SameTime(l.st.st_mtim, st.st_mtim) &&
           SameTime(l.st.st_ctim, st.st_ctim);
}

bool RecentlyChanged(const struct stat &st) {
    struct timespec tsNow;
    clock_gettime(CLOCK_REALTIME, &tsNow);
    auto ns = [](const struct timespec &ts) {
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    };
    return ns(tsNow) - ns(st.st_mtim) < knsRacy;
}

std::string_view LastName(const std::string &host) {
    return std::string_view(host).substr(host.rfind('/') + 1);
}

// The listing of a host path's folder that this thread's scans still use,
// if any; forgets the listings no scan uses any more.
std::shared_ptr<Listing> LiveParent(const std::string &host) {
    std::string_view parent = ParentFolder(host);
    std::shared_ptr<Listing> found;
    size_t cKept = 0;
    for (size_t i = 0; i < tlsLive.size(); i++) {
        LiveListing &live = tlsLive[i];
        if (live.listing.expired()) {
            continue;
        }
        if (!found && host.size() > 1 && live.host == parent) {
            found = live.listing.lock();
        }
        if (cKept != i) {
            tlsLive[cKept] = std::move(live);
        }
        cKept++;
    }
    tlsLive.resize(cKept);
    return found;
}

// Takes the thread's cached listing when it may answer a scan of this
// directory: read for the same name within its life, and the name still
// leads to that directory, unchanged. It answers one scan more, no more.
bool TakeCachedListing(const ResolvedPath &resolved, const Listing *pParent, std::shared_ptr<Listing> &pl) {
    Listing *pc = tlsCached.get();
    if (!pc || pc->fCut || pc->generation != resolved.table->generation || pc->iDrive != resolved.iDrive ||
        pc->host != resolved.host || std::chrono::steady_clock::now() - pc->tRead >= kCacheLife) {
        return false;
    }
    // A directory a walk opened relative to its parent answers the second
    // scan of its visit as read: its subdirectories are opened relative to
    // it, whatever the name leads to meanwhile. Any other is checked by its
    // name.
    if (!(pc->fInWalk && pParent)) {
        struct stat st;
        if (stat(resolved.host.c_str(), &st) != 0 || !SameDirectory(*pc, st)) {
            tlsCached.reset();
            return false;
        }
    }
    pl = std::move(tlsCached);
    return true;
}

// The directory's own path as the kernel names an open descriptor, which
// is how the mount table writes mount points; the host path where it
// cannot say.
std::string CanonicalPath(int fd, const std::string &host) {
    char szLink[32];
    char achPath[PATH_MAX];
    snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", fd);
    ssize_t cch = readlink(szLink, achPath, sizeof achPath);
    if (cch <= 0 || static_cast<size_t>(cch) >= sizeof achPath || achPath[0] != '/') {
        return host;
    }
    return std::string(achPath, static_cast<size_t>(cch));
}

// Opens a spec's directory by its host path; when the name written is not
// there, looks it up in another case and tries once more.
int OpenByPath(PCSZ pszSpec, size_t cchDir, ResolvedPath &resolved) {
    int fd = open(resolved.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR) &&
        ResolvePath(pszSpec, cchDir, resolved, false) == NO_ERROR) {
        fd = open(resolved.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return fd;
}

std::atomic<bool> gfNoOpenat2{false}; // the kernel has no openat2, or may not use it

// Opens a name of an open directory without leaving the directory's mount:
// openat2 refuses a mount crossing before the other file system is asked
// anything. Where it is missing, an open that follows no link of the name
// itself and a comparison of devices stand in. fFollow lets links within
// the mount be followed (with openat2 only).
int OpenOnSameMount(int fdDir, dev_t devDir, const char *pszName, int flags, bool fFollow) {
    if (!gfNoOpenat2.load(std::memory_order_relaxed)) {
        struct open_how how = {};
        how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC;
        how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS | (fFollow ? 0 : RESOLVE_NO_SYMLINKS);
        int fd;
        do {
            fd = static_cast<int>(syscall(SYS_openat2, fdDir, pszName, &how, sizeof how));
        } while (fd < 0 && errno == EAGAIN);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG)) {
            return fd;
        }
        if (errno == ENOSYS) {
            gfNoOpenat2 = true;
        }
    }
    int fd = openat(fdDir, pszName, flags | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != devDir)) {
        close(fd);
        errno = EXDEV;
        return -1;
    }
    return fd;
}

// Opens the subdirectory name of a listing relative to it: one name looked
// up, no link followed, no other file system entered.
bool OpenChildOf(const Listing &parent, const std::string &name, Listing &l) {
    l.fd = OpenOnSameMount(parent.fd, parent.st.st_dev, name.c_str(), O_RDONLY | O_DIRECTORY, false);
    if (l.fd < 0) {
        return false; // a link, a file, another file system or nothing now
    }
    l.canonical = parent.canonical;
    if (l.canonical.back() != '/') {
        l.canonical.push_back('/');
    }
    l.canonical += name;
    l.mounts = parent.mounts;
    l.fInWalk = true;
    return true;
}

// Opens a subdirectory relative to its parent's listing. When the name is
// not there, it is looked up in another case and tried once more, still
// relative to the parent.
bool OpenSubdirectory(PCSZ pszSpec, size_t cchDir, ResolvedPath &resolved, const Listing &parent,
                      Listing &l) {
    std::string name(LastName(resolved.host));
    if (OpenChildOf(parent, name, l)) {
        return true;
    }
    if (errno != ENOENT || ResolvePath(pszSpec, cchDir, resolved, false) != NO_ERROR ||
        ParentFolder(resolved.host) != parent.host || LastName(resolved.host) == name) {
        return false;
    }
    return OpenChildOf(parent, std::string(LastName(resolved.host)), l);
}

// Opens the directory of a fresh listing: relative to its parent's open
// descriptor when this thread still has it, else by its path.
bool OpenListingDirectory(PCSZ pszSpec, size_t cchDir, ResolvedPath &resolved, const Listing *pParent,
                          Listing &l) {
    if (pParent) {
        return OpenSubdirectory(pszSpec, cchDir, resolved, *pParent, l);
    }
    l.fd = OpenByPath(pszSpec, cchDir, resolved);
    if (l.fd < 0) {
        return false;
    }
    l.canonical = CanonicalPath(l.fd, resolved.host);
    l.mounts = CurrentMountPoints();
    return true;
}

// The credentials the mode of a directory is checked against, once a thread.
struct Credentials {
    Credentials() {
        uid = geteuid();
        gid = getegid();
        int c = getgroups(0, nullptr);
        groups.resize(c > 0 ? static_cast<size_t>(c) : 0);
        c = getgroups(static_cast<int>(groups.size()), groups.data());
        groups.resize(c > 0 ? static_cast<size_t>(c) : 0);
    }
    bool InGroup(gid_t g) const {
        return g == gid || std::find(groups.begin(), groups.end(), g) != groups.end();
    }
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

// Whether the names a directory lists lead anywhere: without search
// permission none of its entries can be reached, so none is returned. The
// mode answers nearly always; only a refusal is checked with the kernel,
// which knows the access lists too.
bool MaySearch(int fd, const struct stat &st) {
    static thread_local const Credentials cred;
    mode_t bit = cred.uid == st.st_uid ? S_IXUSR : cred.InGroup(st.st_gid) ? S_IXGRP : S_IXOTH;
    if (cred.uid == 0 || (st.st_mode & bit) != 0) {
        return true;
    }
    return faccessat(fd, ".", X_OK, AT_EACCESS) == 0;
}

// Whether the file system of a directory fills each directory read as far
// as its entries go (the local disk and memory file systems do; network
// and user-space ones may answer in pieces). Asked once a device a thread.
bool FillsReads(int fd, dev_t dev) {
    struct Known {
        dev_t dev;
        bool fFills;
    };
    static thread_local std::vector<Known> known;
    for (const Known &k : known) {
        if (k.dev == dev) {
            return k.fFills;
        }
    }
    struct statfs sfs;
    bool fFills = false;
    if (fstatfs(fd, &sfs) == 0) {
        switch (static_cast<unsigned long>(sfs.f_type)) {
        case EXT4_SUPER_MAGIC: // ext2 and ext3 too
        case TMPFS_MAGIC:
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
            fFills = true;
            break;
        default:
            break;
        }
    }
    if (known.size() < 64) {
        known.push_back({dev, fFills});
    }
    return fFills;
}

// Learns what a freshly opened directory is: its device and times, by
// which it can answer for another walk, whether its entries can be
// reached, how its file system reads.
bool InitListing(Listing &l) {
    if (fstat(l.fd, &l.st) != 0) {
        return false;
    }
    l.fRacy = RecentlyChanged(l.st);
    l.tRead = std::chrono::steady_clock::now();
    l.fHoldsMounts = l.mounts->HoldsMountPoint(l.canonical);
    l.fFillsReads = FillsReads(l.fd, l.st.st_dev);
    if (!MaySearch(l.fd, l.st)) {
        l.fComplete = true; // its entries are listed, but none can be reached
    }
    return true;
}

/* ---- Listings shared by the walks of a search, and read ahead ------------- */

// What is held for walks that have not yet passed it, at most (each
// listing holds its directory open: fewer where descriptors are few).
constexpr size_t kcSharedMost = 512;
constexpr size_t kcbSharedMax = 64 * 1024 * 1024;
// A reader reads no more of one directory ahead; the walks read the rest.
constexpr size_t kcbReadAheadMax = 16 * 1024 * 1024;
// Reads slower than this on average come from the disk, not from memory;
// the average is taken over this many of a walker's own reads.
constexpr int64_t knsSlowRead = 100 * 1000;
constexpr int kcTimedReads = 32;
// Listings every walker has passed, kept for walkers that joined late, as
// a part of what is held.
// How many of the stack's top tasks a walk looks at for its own directory,
// and the most tasks the stack holds.
constexpr size_t kcClaimDepth = 1024;
constexpr size_t kcTasksMax = 64 * 1024;

// A directory a walk is expected to enter, for a reader to read first.
struct ReadTask {
    std::shared_ptr<Listing> parent; // opened relative to it
    std::string host;
    std::string key; // its place in the walks' order (see ChildKey)
};

// A listing held for the walks; null while a reader reads it.
struct SharedListing {
    std::shared_ptr<Listing> listing;
    uint32_t taken = 0;   // the walkers that took it
    size_t cbCounted = 0; // its bytes in the share's total
};

// The listings the search's walkers are in or will enter next, keyed by
// host path and shared by them, and the readers that read ahead, taking
// the directory the walks will need first from the top of a stack on which
// each directory's subdirectories are pushed in reverse.
struct Share {
    ~Share() {
        std::vector<std::thread> running;
        {
            std::lock_guard<std::mutex> lock(m);
            fQuit = true;
            running.swap(threads);
        }
        cvTasks.notify_all();
        for (std::thread &t : running) {
            t.join();
        }
    }
    std::mutex m;                    // taken after any listing's, never before
    std::condition_variable cvTasks; // readers wait for work
    std::condition_variable cvRead;  // walkers wait for a listing being read
    std::vector<ReadTask> stack;
    std::unordered_map<std::string, SharedListing, TextHash, std::equal_to<>> listings;
    std::deque<std::string> passed; // listings every walker took, the oldest first
    size_t cbHeld = 0;
    std::atomic<uint32_t> walkers{0}; // a bit for each walking thread, changed under m
    int cReaders = 0;                 // reader threads running
    int cIdle = 0;                    // readers waiting for work
    int cWaiting = 0;                 // walkers waiting for a listing being read
    std::vector<std::thread> threads;
    std::atomic<bool> fFromDisk{false}; // reads came slow: read ahead until the walks end
    int cTimed = 0;                     // a walker's own reads timed in the current run
    int cSlow = 0;                      // and how many of them were slow
    bool fQuit = false;
};

Share gShare;

// The readers a search may have: -1 as the machine and its reads decide.
int ForcedReaders() {
    const char *psz = getenv("PLOVIK_READERS");
    return psz && *psz ? atoi(psz) : -1;
}
std::atomic<int> gcReadersForced{ForcedReaders()};

thread_local int tlsWalkerBit = -1;
thread_local int tlsOpenScans = 0; // scans this thread opened and has not closed

void LeaveWalkers();

// Takes the thread out of the walkers when it ends.
struct WalkerGuard {
    ~WalkerGuard() { LeaveWalkers(); }
};
thread_local WalkerGuard tlsWalkerGuard;

// The readers to have: none while directories come from memory, where the
// hand-over costs more than the read; many once each read waits for the
// disk, whatever the number of cores, since readers mostly wait.
int ReaderTarget(const Share &sh) {
    int cForced = gcReadersForced.load(std::memory_order_relaxed);
    if (cForced >= 0) {
        return std::min(cForced, 64);
    }
    static const int cCores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    return sh.fFromDisk.load(std::memory_order_relaxed) ? std::clamp(2 * cCores, 8, 16) : 0;
}

// Tells from a walker's own reads whether directories come from the disk:
// when an eighth of a run of them were slow. A read from memory is slow
// only when the machine held it up; on a disk, what the device read ahead
// answers the others fast. Under m.
void NoteReadTime(Share &sh, int64_t ns) {
    sh.cSlow += ns > knsSlowRead ? 1 : 0;
    if (sh.cSlow >= kcTimedReads / 8) {
        sh.fFromDisk.store(true, std::memory_order_relaxed); // what the readers fetch reads fast after
    }
    if (++sh.cTimed == kcTimedReads) {
        sh.cSlow = 0;
        sh.cTimed = 0;
    }
}

// The most listings held: a quarter of the descriptors the process may
// have, whose limit is raised as far as it may go, once.
size_t SharedMax() {
    static const size_t cMax = [] {
        struct rlimit rl;
        if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
            return size_t(64);
        }
        if (rl.rlim_cur < rl.rlim_max) {
            rl.rlim_cur = rl.rlim_max;
            setrlimit(RLIMIT_NOFILE, &rl);
            getrlimit(RLIMIT_NOFILE, &rl);
        }
        return std::clamp(static_cast<size_t>(rl.rlim_cur / 4), size_t(16), kcSharedMost);
    }();
    return cMax;
}

bool OverCap(const Share &sh) {
    return sh.listings.size() >= SharedMax() || sh.cbHeld >= kcbSharedMax;
}

void ReaderLoop();

// Starts readers up to the number called for; threads of readers that
// have all ended are handed back to be joined outside the lock. Under m.
void StartReaders(Share &sh, std::vector<std::thread> &ended) {
    if (sh.cReaders == 0) {
        ended.swap(sh.threads);
    }
    int cTarget = ReaderTarget(sh);
    while (sh.cReaders < cTarget && static_cast<size_t>(sh.cReaders) < sh.stack.size() && !sh.fQuit) {
        try {
            sh.threads.emplace_back(ReaderLoop);
        } catch (const std::system_error &) {
            break; // no thread to be had: the walks read for themselves
        }
        sh.cReaders++;
    }
}

// The calling thread's walker bit, taken on its first walk. Under m.
uint32_t JoinWalkers(Share &sh) {
    if (tlsWalkerBit < 0) {
        static_cast<void>(&tlsWalkerGuard); // made now, so that it runs at the thread's end
        for (int i = 0; i < 32; i++) {
            if ((sh.walkers & (1u << i)) == 0) {
                tlsWalkerBit = i;
                sh.walkers |= 1u << i;
                break;
            }
        }
    }
    return tlsWalkerBit < 0 ? 0 : 1u << tlsWalkerBit;
}

void Forget(Share &sh, decltype(Share::listings)::iterator it,
            std::vector<std::shared_ptr<Listing>> &dropped) {
    sh.cbHeld -= it->second.cbCounted;
    dropped.push_back(std::move(it->second.listing));
    sh.listings.erase(it);
}

bool PassedByAll(const Share &sh, const SharedListing &shared) {
    return shared.listing && (shared.taken & sh.walkers) == sh.walkers;
}

// Drops the oldest listings every walker has passed once there are more
// than a few; what no walker took stays. Under m.
void TrimPassed(Share &sh, std::vector<std::shared_ptr<Listing>> &dropped) {
    while (sh.passed.size() > SharedMax() / 2) {
        auto it = sh.listings.find(sh.passed.front());
        sh.passed.pop_front();
        if (it != sh.listings.end() && PassedByAll(sh, it->second)) {
            Forget(sh, it, dropped);
        }
    }
    sh.cvTasks.notify_one(); // perhaps room under the cap
}

// Takes the calling thread out of the walkers; what every walker left has
// passed is dropped, and all of it once none is left. The listings go
// outside the lock.
void LeaveWalkers() {
    if (tlsWalkerBit < 0) {
        return;
    }
    Share &sh = gShare;
    std::vector<std::shared_ptr<Listing>> dropped;
    std::vector<ReadTask> tasks;
    {
        std::lock_guard<std::mutex> lock(sh.m);
        sh.walkers &= ~(1u << tlsWalkerBit);
        tlsWalkerBit = -1;
        if (sh.walkers == 0) {
            for (auto &[host, shared] : sh.listings) {
                dropped.push_back(std::move(shared.listing));
            }
            sh.listings.clear();
            sh.passed.clear();
            sh.cbHeld = 0;
            sh.fFromDisk = false;
            sh.cSlow = 0;
            sh.cTimed = 0;
            tasks.swap(sh.stack);
        } else {
            for (auto &[host, shared] : sh.listings) {
                if (PassedByAll(sh, shared)) {
                    sh.passed.push_back(host);
                }
            }
            TrimPassed(sh, dropped);
        }
    }
    sh.cvTasks.notify_all();
}

// Removes a walker's own directory from the stack, with every task above
// it: the stack is kept in the walks' order, so those come before it and
// the walkers have passed them. Gives the directory's key. Under m.
bool ClaimTask(Share &sh, std::string_view host, std::string &key) {
    size_t cLook = std::min(sh.stack.size(), kcClaimDepth);
    for (size_t i = 0; i < cLook; i++) {
        auto it = sh.stack.end() - 1 - static_cast<ptrdiff_t>(i);
        if (it->host.size() == host.size() && it->host == host) {
            key = std::move(it->key);
            sh.stack.erase(it, sh.stack.end());
            return true;
        }
    }
    return false;
}

enum class Shared { kNone, kClaimed, kTaken, kStopped };

// Takes the listing of a directory another walker or a reader read for
// this search, waiting for one being read; kNone when there is none and
// the caller reads the directory itself.
Shared TakeShared(const ResolvedPath &resolved, std::shared_ptr<Listing> &pl, std::string &key,
                  bool &fKeyed) {
    Share &sh = gShare;
    std::vector<std::shared_ptr<Listing>> dropped; // released after the lock
    std::unique_lock<std::mutex> lock(sh.m);
    uint32_t bit = JoinWalkers(sh);
    fKeyed = ClaimTask(sh, resolved.host, key);
    for (;;) {
        auto it = sh.listings.find(resolved.host);
        if (it == sh.listings.end()) {
            // The others that come meanwhile wait for this walker's read.
            if ((sh.walkers & ~bit) == 0 || OverCap(sh)) {
                return Shared::kNone;
            }
            sh.listings.try_emplace(resolved.host);
            return Shared::kClaimed;
        }
        if (!it->second.listing) {
            if (StopRequested()) {
                return Shared::kStopped;
            }
            // Reads from memory take microseconds: the walker reads for
            // itself rather than sleep and be woken.
            if (!sh.fFromDisk.load(std::memory_order_relaxed) &&
                gcReadersForced.load(std::memory_order_relaxed) < 0) {
                return Shared::kNone;
            }
            sh.cWaiting++;
            sh.cvRead.wait_for(lock, std::chrono::milliseconds(5)); // the run flag wakes no one
            sh.cWaiting--;
            continue;
        }
        const Listing &l = *it->second.listing;
        if (l.fCut || l.generation != resolved.table->generation || l.iDrive != resolved.iDrive) {
            return Shared::kNone;
        }
        pl = it->second.listing;
        bool fPassed = PassedByAll(sh, it->second);
        it->second.taken |= bit;
        if (!fPassed && PassedByAll(sh, it->second)) {
            sh.passed.push_back(it->first);
            TrimPassed(sh, dropped);
        }
        return Shared::kTaken;
    }
}

// Whether a listing read for the walks still answers for the directory
// under its name: the same directory, unchanged since it was read. The
// name is looked at relative to the walk's open parent, without asking a
// file system mounted there since, which may never answer.
bool StillCurrent(const Listing &l, const Listing *pParent) {
    if (l.st.st_ino == 0 || l.fRacy) {
        return false;
    }
    std::string name(pParent ? std::string(LastName(l.host)) : l.host);
    struct statx stx;
    if (statx(pParent ? pParent->fd : AT_FDCWD, name.c_str(),
              AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
              STATX_TYPE | STATX_INO | STATX_MTIME | STATX_CTIME, &stx) != 0) {
        return false;
    }
    auto same = [](const struct statx_timestamp &a, const struct timespec &b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == static_cast<uint32_t>(b.tv_nsec);
    };
    return S_ISDIR(stx.stx_mode) && makedev(stx.stx_dev_major, stx.stx_dev_minor) == l.st.st_dev &&
           stx.stx_ino == l.st.st_ino && same(stx.stx_mtime, l.st.st_mtim) &&
           same(stx.stx_ctime, l.st.st_ctim);
}

// Offers a listing the calling walker read itself to the other walkers:
// in the place it claimed (dropping the place when the listing cannot
// answer for another walk), or in place of a stale one.
void PublishListing(const std::shared_ptr<Listing> &pl, const std::string &host, bool fClaimed, int64_t ns) {
    Share &sh = gShare;
    std::vector<std::shared_ptr<Listing>> dropped; // released after the lock
    {
        std::lock_guard<std::mutex> lock(sh.m);
        uint32_t bit = JoinWalkers(sh);
        NoteReadTime(sh, ns);
        auto it = sh.listings.find(host);
        bool fUsable = pl && !pl->fRacy && !pl->fCut;
        if (it == sh.listings.end()) {
            if (!fUsable || OverCap(sh)) {
                return;
            }
            it = sh.listings.try_emplace(host).first;
        } else if (!it->second.listing && !fClaimed) {
            return; // a reader is at it
        }
        if (!fUsable) {
            if (fClaimed && !it->second.listing) {
                sh.listings.erase(it);
            }
        } else {
            sh.cbHeld = sh.cbHeld - it->second.cbCounted + pl->cbHeld;
            dropped.push_back(std::move(it->second.listing));
            it->second = {pl, bit, pl->cbHeld};
            if (PassedByAll(sh, it->second)) {
                sh.passed.push_back(it->first);
                TrimPassed(sh, dropped);
            }
        }
    }
    gShare.cvRead.notify_all();
}

// The host path of an entry of a directory.
std::string ChildHost(const std::string &host, std::string_view name) {
    std::string child;
    child.reserve(host.size() + 1 + name.size());
    child = host;
    if (child.back() != '/') {
        child.push_back('/');
    }
    child.append(name);
    return child;
}

// Whether the walk may enter a subdirectory of this host path: its drive
// path and the shortest pattern fit.
bool WalkMayEnter(const std::string &host, size_t cchRoot) {
    size_t cchDrivePath = 2 + host.size() - cchRoot + (cchRoot == 1 ? 1 : 0);
    return cchDrivePath + 2 <= CCHMAXPATH - 1;
}

// Calls fn(name, i) for each subdirectory a walk enters, in the
// directory's order (plain names, no mount point), i counting them, until
// fn returns false. The caller holds the listing or is alone with it.
template <class Fn> void ForEachSubdirectory(Listing &l, Fn fn) {
    size_t i = 0;
    for (size_t iBlock = 0; iBlock < l.blocks.size(); iBlock++) {
        const char *pb = l.blocks[iBlock].get();
        for (size_t off = 0; off < l.acbUsed[iBlock];
             off += kcbHead + static_cast<uint8_t>(pb[off + kibCch])) {
            const char *pr = pb + off;
            std::string_view name = NameOf(pr);
            if (static_cast<uint8_t>(pr[kibType]) == DT_DIR && name[0] != '.' &&
                !IsMountPointEntry(l, name) && !fn(name, i++)) {
                return;
            }
        }
    }
}

// The key of a directory's i-th subdirectory: its parent's and i in three
// bytes, so that keys compare as the walks' pre-order goes.
std::string ChildKey(const std::string &key, size_t i) {
    std::string child = key;
    child.push_back(static_cast<char>((i >> 16) & 0xFF));
    child.push_back(static_cast<char>((i >> 8) & 0xFF));
    child.push_back(static_cast<char>(i & 0xFF));
    return child;
}

// The key of a subdirectory a walker opened for itself, from its parent's.
void KeyChild(Listing &parent, Listing &l) {
    std::lock_guard<std::mutex> lock(parent.m);
    if (!parent.fKeyed) {
        return;
    }
    std::string_view name = LastName(l.host);
    ForEachSubdirectory(parent, [&](std::string_view sub, size_t i) {
        if (sub != name) {
            return true;
        }
        l.key = ChildKey(parent.key, i);
        l.fKeyed = true;
        return false;
    });
}

// The subdirectories a walk enters, as tasks for the readers; after names
// one the walk is in, whose predecessors it has passed.
std::vector<ReadTask> SubdirectoryTasks(Listing &l, std::string_view after) {
    std::vector<ReadTask> tasks;
    std::shared_ptr<const DriveTable> table = CurrentDrives();
    if (l.iDrive < 0 || table->generation != l.generation) {
        return tasks;
    }
    size_t cchRoot = table->drives[static_cast<size_t>(l.iDrive)].root.size();
    std::shared_ptr<Listing> self = l.shared_from_this();
    bool fAfter = after.empty();
    ForEachSubdirectory(l, [&](std::string_view name, size_t i) {
        if (!fAfter) {
            fAfter = name == after;
            return true;
        }
        std::string host = ChildHost(l.host, name);
        if (WalkMayEnter(host, cchRoot)) {
            tasks.push_back({self, std::move(host), ChildKey(l.key, i)});
        }
        return true;
    });
    return tasks;
}

// Puts a task on the stack in the walks' order: the smallest key on top.
// Under m.
void PushTask(Share &sh, ReadTask &&task) {
    auto it = std::lower_bound(sh.stack.begin(), sh.stack.end(), task.key,
                               [](const ReadTask &t, const std::string &key) { return t.key > key; });
    sh.stack.insert(it, std::move(task));
}

void PushSubdirectories(Listing &l, std::string_view after) {
    if (l.fTasksPushed || !l.fKeyed || gcReadersForced.load(std::memory_order_relaxed) == 0) {
        return;
    }
    if (gcReadersForced.load(std::memory_order_relaxed) < 0 &&
        !gShare.fFromDisk.load(std::memory_order_relaxed)) {
        return; // no reader: directories come from memory
    }
    if (!l.fComplete) {
        l.fWantsTasks = true;
        return;
    }
    l.fTasksPushed = true;
    std::vector<ReadTask> tasks = SubdirectoryTasks(l, after);
    if (tasks.empty()) {
        return;
    }
    Share &sh = gShare;
    std::vector<std::thread> ended;
    int cIdle = 0;
    {
        std::lock_guard<std::mutex> lock(sh.m);
        if (sh.walkers == 0 || StopRequested()) {
            return;
        }
        if (sh.stack.size() + tasks.size() > kcTasksMax) {
            return; // the walks read these for themselves
        }
        for (ReadTask &task : tasks) {
            PushTask(sh, std::move(task));
        }
        StartReaders(sh, ended);
        cIdle = sh.cIdle;
    }
    for (size_t i = 0; i < tasks.size() && static_cast<int>(i) < cIdle; i++) {
        sh.cvTasks.notify_one(); // one idle reader a directory, not the whole pool
    }
    for (std::thread &t : ended) {
        t.join();
    }
}

// Pushes the subdirectories of a walk's directory once the walk has shown
// it walks there by entering one of them, those after it.
void PushSubdirectoriesOf(Listing &parent, std::string_view child) {
    std::lock_guard<std::mutex> lock(parent.m);
    PushSubdirectories(parent, child);
}

// Reads a task's directory ahead, as a walk would open it, as far as the
// run flag and the limit for one directory allow; null when it cannot be
// opened.
std::shared_ptr<Listing> ReadAhead(const ReadTask &task) {
    auto pl = std::make_shared<Listing>();
    Listing &l = *pl;
    const Listing &parent = *task.parent;
    if (!OpenChildOf(parent, std::string(LastName(task.host)), l)) {
        return nullptr;
    }
    gcDirOpens++;
    l.host = task.host;
    l.key = task.key;
    l.fKeyed = true;
    l.generation = parent.generation;
    l.iDrive = parent.iDrive;
    if (!InitListing(l)) {
        return nullptr;
    }
    while (!l.fComplete && l.cbHeld < kcbReadAheadMax) {
        if (StopRequested()) {
            l.fCut = true;
            break;
        }
        if (!ReadMore(l)) {
            return nullptr;
        }
    }
    PushSubdirectories(l);
    return l.fRacy || l.fCut ? nullptr : pl;
}

// Puts what a reader read in the place kept for it; drops it when the
// place went meanwhile. Under m.
void PlaceReadAhead(Share &sh, const std::string &host, std::shared_ptr<Listing> &pl) {
    auto it = sh.listings.find(host);
    if (it == sh.listings.end() || it->second.listing) {
        return;
    }
    if (!pl) {
        sh.listings.erase(it);
        return;
    }
    it->second.cbCounted = pl->cbHeld;
    sh.cbHeld += pl->cbHeld;
    it->second.listing = std::move(pl);
}

// A reader thread: reads the directory on top of the stack while there
// are walkers, the search runs and what is held stays under the cap.
void ReaderLoop() {
    Share &sh = gShare;
    std::unique_lock<std::mutex> lock(sh.m);
    while (!sh.fQuit && sh.walkers != 0 && !StopRequested()) {
        if (sh.stack.empty() || OverCap(sh)) {
            sh.cIdle++;
            sh.cvTasks.wait_for(lock, std::chrono::milliseconds(10)); // the run flag wakes no one
            sh.cIdle--;
            continue;
        }
        ReadTask task = std::move(sh.stack.back());
        sh.stack.pop_back();
        if (!sh.listings.try_emplace(task.host).second) {
            continue; // read already, or being read
        }
        lock.unlock();
        std::shared_ptr<Listing> pl = ReadAhead(task);
        task.parent.reset();
        std::vector<std::thread> ended;
        lock.lock();
        PlaceReadAhead(sh, task.host, pl);
        StartReaders(sh, ended); // more, if reads turned out slow
        if (sh.cWaiting > 0) {
            sh.cvRead.notify_all();
        }
        if (!ended.empty()) {
            lock.unlock();
            for (std::thread &t : ended) {
                t.join();
            }
            lock.lock();
        }
    }
    sh.cReaders--;
    sh.cvRead.notify_all();
}

/* ---- Reading a listing ------------------------------------------------------ */

// Opens and reads a directory for a scan itself.
// pKey is the directory's place in the walks' order where a task told it.
USHORT ReadOwnListing(PCSZ pszSpec, size_t cchDir, ResolvedPath &resolved, Listing *pParent,
                      const std::string *pKey, std::shared_ptr<Listing> &pl) {
    auto pNew = std::make_shared<Listing>();
    Listing &l = *pNew;
    if (!OpenListingDirectory(pszSpec, cchDir, resolved, pParent, l)) {
        return ERROR_PATH_NOT_FOUND;
    }
    gcDirOpens++;
    l.host = resolved.host;
    l.generation = resolved.table->generation;
    l.iDrive = resolved.iDrive;
    if (!InitListing(l) || (!l.fComplete && !ReadMore(l))) {
        return ERROR_PATH_NOT_FOUND;
    }
    if (pKey) {
        l.key = *pKey;
        l.fKeyed = true;
    } else if (pParent) {
        KeyChild(*pParent, l);
    } else {
        l.fKeyed = true; // the root of a walk
    }
    if (l.fInWalk) {
        PushSubdirectories(l);
    }
    pl = std::move(pNew);
    return NO_ERROR;
}

// Forgets the thread's open listings that do not hold a host path: a walk
// looks up only the folders it is in, and listings held for other walks
// would otherwise make every look-up longer.
void KeepLiveAncestors(const std::string &host) {
    auto fAway = [&](const LiveListing &live) {
        const std::string &dir = live.host;
        bool fHolds = host.compare(0, dir.size(), dir) == 0 &&
                      (dir.size() == host.size() || dir == "/" || host[dir.size()] == '/');
        return !fHolds || live.listing.expired();
    };
    tlsLive.erase(std::remove_if(tlsLive.begin(), tlsLive.end(), fAway), tlsLive.end());
}

// Once reads turn out to come from the disk, pushes what the walk has
// still to enter of the directories it is in: each one's subdirectories
// after the one on the walk's path.
void PushAncestors() {
    thread_local bool tlsPushed = false;
    bool fFromDisk = gShare.fFromDisk.load(std::memory_order_relaxed);
    if (tlsPushed == fFromDisk) {
        return;
    }
    tlsPushed = fFromDisk;
    if (!fFromDisk) {
        return;
    }
    std::vector<std::shared_ptr<Listing>> path;
    for (const LiveListing &live : tlsLive) {
        if (std::shared_ptr<Listing> pl = live.listing.lock()) {
            path.push_back(std::move(pl));
        }
    }
    for (size_t i = 0; i + 1 < path.size(); i++) {
        if (ParentFolder(path[i + 1]->host) == path[i]->host) {
            PushSubdirectoriesOf(*path[i], LastName(path[i + 1]->host));
        }
    }
}

// Opens and starts reading a spec's directory afresh, or takes the listing
// another walk of the search read.
USHORT ReadListing(PCSZ pszSpec, size_t cchDir, ResolvedPath &resolved, Listing *pParent,
                   std::shared_ptr<Listing> &pl) {
    bool fShare = pParent || gShare.walkers != 0;
    if (pParent) {
        PushSubdirectoriesOf(*pParent, LastName(resolved.host));
    }
    std::string key;
    bool fKeyed = false;
    Shared got = fShare ? TakeShared(resolved, pl, key, fKeyed) : Shared::kNone;
    if (got == Shared::kStopped) {
        return ERROR_INTERRUPT;
    }
    if (got == Shared::kTaken && !StillCurrent(*pl, pParent)) {
        pl.reset();
        got = Shared::kNone;
    }
    if (got != Shared::kTaken) {
        std::string host(fShare ? resolved.host : std::string()); // the name may be looked up afresh
        auto t0 = std::chrono::steady_clock::now();
        USHORT rc = ReadOwnListing(pszSpec, cchDir, resolved, pParent, fKeyed ? &key : nullptr, pl);
        if (fShare) {
            auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
            PublishListing(rc == NO_ERROR ? pl : nullptr, host, got == Shared::kClaimed, ns.count());
        }
        if (rc != NO_ERROR) {
            return rc;
        }
    }
    gcDirReads++;
    tlsCached = pl->fInWalk || !pl->fRacy ? pl : nullptr;
    KeepLiveAncestors(pl->host);
    tlsLive.push_back({pl, pl->host});
    if (fShare) {
        PushAncestors();
    }
    return NO_ERROR;
}

// Splits a spec at its last component, the pattern: after the last "\",
// or after the drive's colon when there is no "\".
std::string_view SplitSpec(PCSZ pszSpec, size_t cchSpec, size_t &cchDir) {
    const char *pchSlash = strrchr(pszSpec, '\\');
    if (pchSlash) {
        cchDir = static_cast<size_t>(pchSlash - pszSpec);
        return std::string_view(pchSlash + 1);
    }
    cchDir = (cchSpec >= 2 && pszSpec[1] == ':') ? 2 : 0;
    return std::string_view(pszSpec + cchDir);
}

// Starts a scan of a spec and copies its first entry into the buffer;
// NO_ERROR when there is one.
USHORT StartScan(PCSZ pszSpec, USHORT attrAsked, PFILEFINDBUF pbuf, USHORT cbBuf, ScanState &s) {
    size_t cchSpec = strlen(pszSpec);
    if (cchSpec > CCHMAXPATH - 1) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    size_t cchDir = 0;
    std::string_view pattern = SplitSpec(pszSpec, cchSpec, cchDir);
    // The directory's own name is proved by opening it; only when that
    // fails is it looked up (perhaps in another case).
    ResolvedPath resolved;
    USHORT rc = ResolvePath(pszSpec, cchDir, resolved, true);
    if (rc != NO_ERROR) {
        return rc;
    }
    std::shared_ptr<Listing> pParent = LiveParent(resolved.host);
    if (!TakeCachedListing(resolved, pParent.get(), s.listing)) {
        rc = ReadListing(pszSpec, cchDir, resolved, pParent.get(), s.listing);
        if (rc != NO_ERROR) {
            return rc;
        }
    }
    s.attrAsked = attrAsked;
    s.pattern = CompilePattern(pattern);
    std::lock_guard<std::mutex> lock(s.listing->m);
    const char *pr = NextSelected(s);
    if (!pr) {
        return s.listing->fCut         ? ERROR_INTERRUPT
               : HasWildcards(pattern) ? ERROR_NO_MORE_FILES
                                       : ERROR_FILE_NOT_FOUND;
    }
    rc = CopyEntry(pr, pbuf, cbBuf);
    if (rc == NO_ERROR) {
        QueueSelected(s);
    }
    return rc;
}

// The slot of a handle, open or not; null for a handle never given out.
// Slots are made once and never freed, so the look-up takes no lock.
Scan *SlotOf(HDIR hdir) {
    if (hdir < kFirstHandle || hdir == HDIR_CREATE || static_cast<size_t>(hdir - kFirstHandle) >= kMaxScans) {
        return nullptr;
    }
    return gapScans[hdir - kFirstHandle].load(std::memory_order_acquire);
}

// Takes a free slot for a new scan; false when every handle is in use.
bool TakeSlot(HDIR &hdir) {
    std::lock_guard<std::mutex> lock(gmScans);
    size_t iSlot;
    if (!gFree.empty()) {
        iSlot = gFree.back();
        gFree.pop_back();
    } else if (gcSlots < kMaxScans) {
        iSlot = gcSlots++;
        gapScans[iSlot].store(new Scan, std::memory_order_release);
    } else {
        return false;
    }
    hdir = static_cast<HDIR>(kFirstHandle + iSlot);
    return true;
}

// Installs a started scan in an open slot, or in a new one when hdir is
// HDIR_CREATE or was closed meanwhile.
USHORT InstallScan(HDIR &hdir, ScanState &s) {
    if (Scan *ps = SlotOf(hdir)) {
        std::lock_guard<std::mutex> lock(ps->m);
        if (ps->fOpen) {
            ps->s = std::move(s);
            return NO_ERROR;
        }
    }
    HDIR hdirNew;
    if (!TakeSlot(hdirNew)) {
        return ERROR_NO_MORE_SEARCH_HANDLES;
    }
    Scan &scan = *SlotOf(hdirNew);
    std::lock_guard<std::mutex> lock(scan.m);
    scan.s = std::move(s);
    scan.fOpen = true;
    gcOpenScans++;
    tlsOpenScans++;
    hdir = hdirNew;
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

NamePattern CompilePattern(std::string_view pattern) {
    NamePattern np;
    np.text.assign(pattern);
    if (pattern == "*" || pattern == "*.*") {
        np.kind = NamePattern::kAny; // with or without a dot, every name
        return np;
    }
    // "*" and a plain tail: the tail ends the name, at a character's start.
    std::string_view tail = pattern.substr(pattern.empty() ? 0 : 1);
    if (!pattern.empty() && pattern[0] == '*' && !tail.empty() && !HasWildcards(tail) && tail.back() != '.' &&
        (static_cast<unsigned char>(tail[0]) & 0xC0) != 0x80) {
        np.kind = NamePattern::kSuffix;
        np.text.assign(tail);
    }
    return np;
}

bool MatchPattern(const NamePattern &pattern, std::string_view name) {
    switch (pattern.kind) {
    case NamePattern::kAny:
        return !name.empty();
    case NamePattern::kSuffix: {
        const std::string &tail = pattern.text;
        if (name.size() < tail.size()) {
            return false;
        }
        const char *pch = name.data() + name.size() - tail.size();
        for (size_t i = 0; i < tail.size(); i++) {
            if (Fold(pch[i]) != Fold(tail[i])) {
                return false;
            }
        }
        return true;
    }
    default:
        return MatchOldName(pattern.text, name);
    }
}

int OpenFileOfWalk(const std::string &host, int flags) {
    std::shared_ptr<Listing> pParent = LiveParent(host);
    if (!pParent) {
        return kNotInWalk;
    }
    std::string name(LastName(host));
    // A mount point the listing knows of is refused untouched: what is
    // mounted there may never answer.
    if (IsMountPointEntry(*pParent, name)) {
        errno = EXDEV;
        return -1;
    }
    return OpenOnSameMount(pParent->fd, pParent->st.st_dev, name.c_str(), flags, true);
}

long DirectoryReadCount() {
    return gcDirReads.load();
}

long DirectoryOpenCount() {
    return gcDirOpens.load();
}

long EntryStatCount() {
    return gcEntryStats.load();
}

void SetReaders(int cReaders) {
    gcReadersForced = cReaders;
}

void HideEntryTypes(bool fHide) {
    gfHideTypes = fHide;
}

} // namespace plat::kernel

using namespace plat::kernel;

VOID DosSetFindStopFlag(const std::atomic<SHORT> *pfContinue) {
    gpfContinue = pfContinue;
}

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
    if (hdir != HDIR_CREATE) {
        // Searching again on an open handle replaces its scan; the handle
        // stays taken meanwhile but yields nothing.
        Scan *ps = SlotOf(hdir);
        std::shared_ptr<Listing> plOld;
        if (!ps) {
            return ERROR_INVALID_HANDLE;
        }
        std::lock_guard<std::mutex> lock(ps->m);
        if (!ps->fOpen) {
            return ERROR_INVALID_HANDLE;
        }
        plOld = std::move(ps->s.listing);
    }
    ScanState s;
    USHORT rc = StartScan(pszSpec, usAttribute, pfindbuf, cbBuf, s);
    if (rc == NO_ERROR) {
        rc = InstallScan(hdir, s);
    }
    if (rc != NO_ERROR) {
        // A failed search leaves no handle open, the caller's included.
        if (hdir != HDIR_CREATE) {
            DosFindClose(hdir);
        } else if (tlsOpenScans == 0) {
            LeaveWalkers();
        }
        return rc;
    }
    *phdir = hdir;
    *pcSearch = 1;
    return NO_ERROR;
}

USHORT DosFindNext(HDIR hdir, PFILEFINDBUF pfindbuf, USHORT cbBuf, PUSHORT pcSearch) {
    if (!pfindbuf || !pcSearch) {
        return ERROR_INVALID_PARAMETER;
    }
    *pcSearch = 0;
    Scan *ps = SlotOf(hdir);
    if (!ps) {
        return ERROR_INVALID_HANDLE;
    }
    std::lock_guard<std::mutex> lock(ps->m);
    if (!ps->fOpen) {
        return ERROR_INVALID_HANDLE;
    }
    ScanState &s = ps->s;
    if (!s.listing) {
        return ERROR_NO_MORE_FILES;
    }
    if (s.iQueued < s.cQueued) {
        USHORT rc = CopyEntry(s.apr[s.iQueued], pfindbuf, cbBuf);
        if (rc != NO_ERROR) {
            return rc; // the entry is still the next one
        }
        s.iQueued++;
        *pcSearch = 1;
        return NO_ERROR;
    }
    std::lock_guard<std::mutex> lockListing(s.listing->m);
    Cursor curBefore = s.cur;
    const char *pr = NextSelected(s);
    if (!pr) {
        return s.listing->fCut ? ERROR_INTERRUPT : ERROR_NO_MORE_FILES;
    }
    USHORT rc = CopyEntry(pr, pfindbuf, cbBuf);
    if (rc != NO_ERROR) {
        s.cur = curBefore; // the entry is still the next one
        return rc;
    }
    QueueSelected(s);
    *pcSearch = 1;
    return NO_ERROR;
}

USHORT DosFindClose(HDIR hdir) {
    Scan *ps = SlotOf(hdir);
    if (!ps) {
        return ERROR_INVALID_HANDLE;
    }
    ScanState sOld; // released once the slot is free again
    {
        std::lock_guard<std::mutex> lock(ps->m);
        if (!ps->fOpen) {
            return ERROR_INVALID_HANDLE;
        }
        ps->fOpen = false;
        sOld = std::move(ps->s);
        ps->s = ScanState();
    }
    {
        std::lock_guard<std::mutex> lock(gmScans);
        gFree.push_back(hdir - kFirstHandle);
        gcOpenScans--;
    }
    sOld = ScanState();
    // A thread whose last scan ends has ended its walk.
    if (tlsOpenScans > 0 && --tlsOpenScans == 0) {
        LeaveWalkers();
    }
    return NO_ERROR;
}
