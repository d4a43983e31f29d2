// Listings: how a directory is opened and read for the directory search.
//
// A scan's entries come from a listing: one compact copy of a directory's
// entries as the directory gives them (name and type), read a piece at a
// time as scans ask for more, and shared by the scans that answer from it.
// What an entry is comes from its type in the directory wherever that says
// enough; only links and entries of unknown type are stat'd, and only when
// a scan would return them.
#include "listing.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace plat::kernel {

std::atomic<long> gcDirReads{0};
std::atomic<long> gcDirOpens{0};
std::atomic<const std::atomic<SHORT> *> gpfContinue{nullptr};

namespace {

constexpr size_t kcbDents = 64 * 1024;
// The longest record getdents64 gives: its head, a 255-byte name, the
// terminator and the padding to 8 bytes.
constexpr size_t kcbLongestDirent = (offsetof(struct dirent64, d_name) + 256 + 7) & ~size_t(7);
// How long the entries of a directory may answer its second scan.
constexpr auto kCacheLife = std::chrono::seconds(2);
// A directory changed this shortly before it was read may change again
// within the same timestamp tick, unseen: its entries are not reused.
constexpr int64_t knsRacy = 100 * 1000 * 1000;

std::atomic<long> gcEntryStats{0};
std::atomic<bool> gfHideTypes{false};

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

} // namespace

// Reads the next piece of the directory into the listing; false when the
// read failed (what was read before it is kept, and the listing ends).
bool ReadMore(Listing &l) {
    std::unique_ptr<char[]> &dents = ThisScanThread().dents;
    if (!dents) {
        dents.reset(new char[kcbDents]);
    }
    ssize_t cb = getdents64(l.fd, dents.get(), kcbDents);
    if (cb <= 0) {
        l.fComplete = true;
        return cb == 0;
    }
    AppendEntries(l, dents.get(), static_cast<size_t>(cb));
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
        if (l.blocks.size() > cBlocks && cur.iBlock < cBlocks) {
            cur.iBlock = cBlocks; // the cursor stood at the end of the last block
            cur.off = 0;
        }
    }
}

// Whether an entry is the root of another file system, from the mount
// table alone: its root is never touched, so a dead one cannot hang.
bool IsMountPointEntry(const Listing &l, std::string_view name) {
    if (!l.fHoldsMounts) {
        return false;
    }
    std::string &path = ThisScanThread().path;
    path = l.canonical;
    if (path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    return l.mounts->IsMountPoint(path);
}

namespace {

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

} // namespace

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

bool LearnAllAttributes(Listing &l) {
    size_t cLearned = 0;
    for (size_t iBlock = 0; iBlock < l.blocks.size(); iBlock++) {
        char *pb = l.blocks[iBlock].get();
        for (size_t off = 0; off < l.acbUsed[iBlock];
             off += kcbHead + static_cast<uint8_t>(pb[off + kibCch])) {
            if (pb[off + kibState] != kUnknown) {
                continue;
            }
            if (++cLearned % 1024 == 0 && StopRequested()) {
                return false; // a stat each: a large folder of links takes long
            }
            LearnAttributes(l, pb + off);
        }
    }
    return true;
}

int RetryForDescriptor(int (*pfnOpen)(void *), void *pv) {
    constexpr auto kWaitMost = std::chrono::seconds(2);
    auto tEnd = std::chrono::steady_clock::now() + kWaitMost;
    for (;;) {
        int fd = pfnOpen(pv);
        if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || StopRequested() ||
            std::chrono::steady_clock::now() >= tEnd) {
            return fd;
        }
        struct timespec ts = {0, 1000 * 1000}; // a listing let go gives one back
        nanosleep(&ts, nullptr);
        errno = EMFILE;
    }
}

size_t HeldListingsMax() {
    static const size_t cMax = [] {
        struct rlimit rl;
        if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
            return size_t(16);
        }
        if (rl.rlim_cur < rl.rlim_max) {
            rl.rlim_cur = rl.rlim_max;
            setrlimit(RLIMIT_NOFILE, &rl);
            getrlimit(RLIMIT_NOFILE, &rl);
        }
        // An eighth of the descriptors: the walks' own paths, the archives
        // being read and the rest of the process have the others.
        size_t c = std::clamp(static_cast<size_t>(rl.rlim_cur / 8), size_t(4), size_t(512));
        // The kernel grows its table of descriptors by copying it, waiting
        // for every other thread each time: grown once, to what a search
        // holds, while little else runs.
        int fdTop = static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 4 * c + 64)) - 1;
        int fd = fcntl(0, F_DUPFD_CLOEXEC, fdTop);
        if (fd >= 0) {
            close(fd);
        }
        return c;
    }();
    return cMax;
}

namespace {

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

} // namespace

std::string_view LastName(const std::string &host) {
    return std::string_view(host).substr(host.rfind('/') + 1);
}

// The listing of a host path's folder that this thread's scans still use,
// if any; forgets the listings no scan uses any more.
std::shared_ptr<Listing> LiveParent(const std::string &host) {
    std::string_view parent = ParentFolder(host);
    std::shared_ptr<Listing> found;
    std::vector<LiveListing> &lives = ThisScanThread().live;
    size_t cKept = 0;
    for (size_t i = 0; i < lives.size(); i++) {
        LiveListing &live = lives[i];
        if (live.listing.expired()) {
            continue;
        }
        if (!found && host.size() > 1 && live.host == parent) {
            found = live.listing.lock();
        }
        if (cKept != i) {
            lives[cKept] = std::move(live);
        }
        cKept++;
    }
    lives.resize(cKept);
    return found;
}

// Takes the thread's cached listing when it may answer a scan of this
// directory: read for the same name within its life, and the name still
// leads to that directory, unchanged. It answers one scan more, no more.
bool TakeCachedListing(const ResolvedPath &resolved, const Listing *pParent, std::shared_ptr<Listing> &pl) {
    std::shared_ptr<Listing> &cached = ThisScanThread().cached;
    Listing *pc = cached.get();
    if (!pc || pc->fCut || pc->generation != resolved.table->generation || pc->iDrive != resolved.iDrive ||
        pc->host != resolved.host ||
        (!pc->fFrozen && std::chrono::steady_clock::now() - pc->tRead >= kCacheLife)) {
        return false;
    }
    // A directory a walk opened relative to its parent answers the second
    // scan of its visit as read: its subdirectories are opened relative to
    // it, whatever the name leads to meanwhile. Any other is checked by its
    // name.
    if (!(pc->fInWalk && pParent)) {
        BeforeFindWait();
        struct stat st;
        if (stat(resolved.host.c_str(), &st) != 0 || !SameDirectory(*pc, st)) {
            cached.reset();
            return false;
        }
    }
    pl = std::move(cached);
    return true;
}

namespace {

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
int OpenDirectoryByPath(const std::string &host) {
    auto open_ = [](void *pv) {
        return open(static_cast<const std::string *>(pv)->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    return RetryForDescriptor(open_, const_cast<std::string *>(&host));
}

int OpenByPath(PCSZ pszSpec, size_t cchDir, ResolvedPath &resolved) {
    int fd = OpenDirectoryByPath(resolved.host);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR) &&
        ResolvePath(pszSpec, cchDir, resolved, false) == NO_ERROR) {
        fd = OpenDirectoryByPath(resolved.host);
    }
    return fd;
}

// An open of a name relative to an open directory, retried while
// descriptors are short.
struct OpenAt {
    int fdDir;
    dev_t devDir;
    const char *pszName;
    int flags;
    bool fFollow;
};
int OpenOnSameMount(int fdDir, dev_t devDir, const char *pszName, int flags, bool fFollow);
int OpenAtRetrying(const OpenAt &at) {
    auto open_ = [](void *pv) {
        const OpenAt &a = *static_cast<const OpenAt *>(pv);
        return OpenOnSameMount(a.fdDir, a.devDir, a.pszName, a.flags, a.fFollow);
    };
    return RetryForDescriptor(open_, const_cast<OpenAt *>(&at));
}

std::atomic<bool> gfNoOpenat2{false}; // the kernel has no openat2, or may not use it

// Opens a name of an open directory without leaving the directory's mount:
// openat2 refuses a mount crossing before the other file system is asked
// anything. Where it is missing, an open that follows no link of the name
// itself and a comparison of mounts stand in. fFollow lets links within
// the mount be followed (with openat2 only).
int OpenOnSameMount(int fdDir, dev_t devDir, const char *pszName, int flags, bool fFollow) {
    if (!gfNoOpenat2.load(std::memory_order_relaxed) && !Openat2Forgone()) {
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
    if (fd >= 0 && !OnSameMount(fd, fdDir, devDir)) {
        close(fd);
        errno = EXDEV;
        return -1;
    }
    return fd;
}

} // namespace

int DirectoryFd(const Listing &l, int &fdOwned) {
    fdOwned = -1;
    if (l.fd >= 0) {
        return l.fd;
    }
    int fd = open(l.host.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != l.st.st_dev || st.st_ino != l.st.st_ino)) {
        close(fd);
        fd = -1;
        errno = ENOENT; // another directory stands under the name now
    }
    return fdOwned = fd;
}

bool OpenChildOf(const Listing &parent, const std::string &name, Listing &l, int flags) {
    int fdOwned = -1;
    int fdParent = DirectoryFd(parent, fdOwned);
    l.fd = fdParent < 0
               ? -1
               : OpenAtRetrying({fdParent, parent.st.st_dev, name.c_str(), flags | O_DIRECTORY, false});
    if (fdOwned >= 0) {
        int err = errno;
        close(fdOwned);
        errno = err;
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

namespace {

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

} // namespace

// Learns what a freshly opened directory is: its device and times, by
// which it can answer for another walk, whether its entries can be
// reached, how its file system reads.
bool InitListing(Listing &l) {
    if (fstat(l.fd, &l.st) != 0) {
        return false;
    }
    l.fRacy = RecentlyChanged(l.st);
    l.nsRead = NowRealNs();
    l.tRead = std::chrono::steady_clock::now();
    l.fHoldsMounts = l.mounts->HoldsMountPoint(l.canonical);
    l.fFillsReads = FillsReads(l.fd, l.st.st_dev);
    if (!MaySearch(l.fd, l.st)) {
        l.fComplete = true; // its entries are listed, but none can be reached
    }
    return true;
}

bool OpenRootListing(const std::string &host, Listing &l) {
    l.fd = OpenDirectoryByPath(host);
    if (l.fd < 0) {
        return false;
    }
    l.canonical = CanonicalPath(l.fd, host);
    l.mounts = CurrentMountPoints();
    return true;
}

// Opens and reads a directory for a scan itself.
USHORT ReadOwnListing(PCSZ pszSpec, size_t cchDir, ResolvedPath &resolved, Listing *pParent,
                      std::shared_ptr<Listing> &pl) {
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
    // Read whole at once: a large directory read in pieces between the
    // reads of its subdirectories costs the file system far more, and the
    // listing keeps every piece anyway.
    while (!l.fComplete && !StopRequested()) {
        ReadMore(l);
    }
    pl = std::move(pNew);
    return NO_ERROR;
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
    int fdOwned = -1;
    int fdParent = DirectoryFd(*pParent, fdOwned);
    if (fdParent < 0) {
        return -1;
    }
    int fd = OpenAtRetrying({fdParent, pParent->st.st_dev, name.c_str(), flags, false});
    if (fd < 0 && errno == ELOOP) {
        fd = OpenLinkOnDrive(*pParent, fdParent, name, flags);
    }
    if (fdOwned >= 0) {
        int err = errno;
        close(fdOwned);
        errno = err;
    }
    return fd;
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

void HideEntryTypes(bool fHide) {
    gfHideTypes = fHide;
}

} // namespace plat::kernel
