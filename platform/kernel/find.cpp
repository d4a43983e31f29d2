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
#include <sys/statfs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdlib>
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
struct Listing {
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
    bool fHoldsMounts = false; // whether some mount point lies directly inside
    bool fInWalk = false;      // opened relative to its parent's listing
    bool fFillsReads = false;  // on a file system that fills every read it can
    bool fCut = false;         // a stop ended its reading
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

bool StopRequested() {
    const std::atomic<SHORT> *pf = gpfContinue.load(std::memory_order_relaxed);
    return pf && pf->load(std::memory_order_relaxed) == 0;
}

// The record at a cursor, moving the cursor past it; reads more of the
// directory when the listing holds no more. Null at the end.
char *NextRecord(Listing &l, Cursor &cur) {
    for (;;) {
        if (cur.iBlock < l.blocks.size()) {
            if (cur.off < l.acbUsed[cur.iBlock]) {
                char *pr = l.blocks[cur.iBlock].get() + cur.off;
                cur.off += kcbHead + static_cast<uint8_t>(pr[kibCch]);
                return pr;
            }
            if (cur.iBlock + 1 < l.blocks.size()) {
                cur.iBlock++;
                cur.off = 0;
                continue;
            }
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

// Opens a subdirectory relative to its parent's listing: one name looked
// up, no link followed, no other file system entered. When the name is not
// there, it is looked up in another case and tried once more, still
// relative to the parent.
bool OpenSubdirectory(PCSZ pszSpec, size_t cchDir, ResolvedPath &resolved, const Listing &parent,
                      Listing &l) {
    std::string name(LastName(resolved.host));
    l.fd = OpenOnSameMount(parent.fd, parent.st.st_dev, name.c_str(), O_RDONLY | O_DIRECTORY, false);
    if (l.fd < 0 && errno == ENOENT && ResolvePath(pszSpec, cchDir, resolved, false) == NO_ERROR &&
        ParentFolder(resolved.host) == parent.host && LastName(resolved.host) != name) {
        name.assign(LastName(resolved.host));
        l.fd = OpenOnSameMount(parent.fd, parent.st.st_dev, name.c_str(), O_RDONLY | O_DIRECTORY, false);
    }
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

// Opens and starts reading a spec's directory afresh.
USHORT ReadListing(PCSZ pszSpec, size_t cchDir, ResolvedPath &resolved, const Listing *pParent,
                   std::shared_ptr<Listing> &pl) {
    auto pNew = std::make_shared<Listing>();
    Listing &l = *pNew;
    if (!OpenListingDirectory(pszSpec, cchDir, resolved, pParent, l) || fstat(l.fd, &l.st) != 0) {
        return ERROR_PATH_NOT_FOUND;
    }
    gcDirReads++;
    l.host = resolved.host;
    l.generation = resolved.table->generation;
    l.iDrive = resolved.iDrive;
    l.tRead = std::chrono::steady_clock::now();
    l.fHoldsMounts = l.mounts->HoldsMountPoint(l.canonical);
    l.fFillsReads = FillsReads(l.fd, l.st.st_dev);
    if (!MaySearch(l.fd, l.st)) {
        l.fComplete = true; // its entries are listed, but none can be reached
    } else if (!ReadMore(l)) {
        return ERROR_PATH_NOT_FOUND;
    }
    tlsCached = l.fInWalk || !RecentlyChanged(l.st) ? pNew : nullptr;
    tlsLive.push_back({pNew, l.host});
    pl = std::move(pNew);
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
    return CopyEntry(pr, pbuf, cbBuf);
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

long EntryStatCount() {
    return gcEntryStats.load();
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
    std::lock_guard<std::mutex> lock(gmScans);
    gFree.push_back(hdir - kFirstHandle);
    gcOpenScans--;
    return NO_ERROR;
}
