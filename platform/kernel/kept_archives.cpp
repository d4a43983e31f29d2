// The archive listings the searches of a process keep for the next: the
// lines each lister made of one archive, with the names of the members
// they show, under the archive's path, its lister and the identity the
// open file had before it was read. A listing answers again only while
// that identity is the file's; the least recently used go past a cap.
#include "kernel_internal.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace plat::kernel {
namespace {

// What tells one file from another and a changed file from itself.
struct ArchiveIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t cb = 0;
    timespec mtime = {};
    timespec ctime = {};
};

// Whether two times are the same to the nanosecond.
bool SameTime(const timespec &a, const timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether two identities are of the same file unchanged.
bool SameIdentity(const ArchiveIdentity &a, const ArchiveIdentity &b) {
    return a.dev == b.dev && a.ino == b.ino && a.cb == b.cb && SameTime(a.mtime, b.mtime) &&
           SameTime(a.ctime, b.ctime);
}

// The identity of a file from its attributes.
ArchiveIdentity IdentityOf(const struct stat &st) {
    ArchiveIdentity id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.cb = st.st_size;
    id.mtime = st.st_mtim;
    id.ctime = st.st_ctim;
    return id;
}

// One kept line. Its bytes stand in the listing's text from ib on: the
// member's stored name (unless it ends the line), its declared name, then
// the line, without the archive's path in front when fPathHead.
constexpr uint8_t kfMember = 1;
constexpr uint8_t kfPathHead = 2;
constexpr uint8_t kfNameInLine = 4; // the stored name stands before the line's closing ")"
constexpr uint8_t kfDeclared = 8;
struct KeptLineRecord {
    uint32_t ib = 0;
    uint32_t ulInfo = 0;
    uint16_t cchLine = 0; // a line has CCHMAXITEM bytes at most
    uint16_t cchStored = 0;
    uint16_t cchDeclared = 0;
    uint8_t lcp = 0;
    uint8_t fl = 0;
};
static_assert(sizeof(KeptLineRecord) == 16, "a kept line's record takes 16 bytes");

// The lines one listing of one archive made.
struct KeptArchive {
    std::string key; // the path, a NUL and the lister's kind
    size_t cchPath = 0;
    ArchiveIdentity id;
    std::string text;
    std::vector<KeptLineRecord> lines;
    size_t cb = 0; // what it takes, counted when it is kept
};

// What a kept listing takes beyond its strings and lines: itself, its
// place in the list and the index, the shared pointer's count.
constexpr size_t kcbPerArchive = sizeof(KeptArchive) + 128;

// What a listing is kept under: its archive's path and its lister's kind.
std::string KeyOf(std::string_view path, ULONG ulKind) {
    std::string key(path);
    key += '\0';
    key.append(reinterpret_cast<const char *>(&ulKind), sizeof ulKind);
    return key;
}

// The bytes a kept listing takes, counted as the cap counts them.
size_t BytesOf(const KeptArchive &ka) {
    return kcbPerArchive + ka.key.capacity() + ka.text.capacity() +
           ka.lines.capacity() * sizeof(KeptLineRecord);
}

// The kept listings, the most recently used first.
using KeptPointer = std::shared_ptr<const KeptArchive>;
struct ArchiveStore {
    std::mutex mutex;
    std::list<KeptPointer> lru;
    std::unordered_map<std::string_view, std::list<KeptPointer>::iterator> index; // views of the keys
    size_t cb = 0;
    size_t cLines = 0;
};
ArchiveStore gstore;
std::atomic<uint64_t> gGeneration{0}; // moves on at every drop: a listing begun before is not kept
std::atomic<size_t> gcbCap{0};
std::atomic<long long> gnsMargin{3'000'000'000LL};

// An eighth of the machine's memory, 256 MiB at most.
size_t DefaultCap() {
    long cPages = sysconf(_SC_PHYS_PAGES);
    long cbPage = sysconf(_SC_PAGESIZE);
    size_t cbMachine =
        cPages > 0 && cbPage > 0 ? static_cast<size_t>(cPages) * static_cast<size_t>(cbPage) : 0;
    return std::min<size_t>(cbMachine / 8, size_t{256} << 20);
}

// The most the kept listings may take in bytes.
size_t Cap() {
    // The machine's memory is asked once: each call costs a system call.
    static const size_t cbDefault = DefaultCap();
    size_t cb = gcbCap.load(std::memory_order_relaxed);
    return cb != 0 ? cb : cbDefault;
}

// Takes one listing out of the store; the store's lock is held.
void EraseLocked(std::list<KeptPointer>::iterator it) {
    gstore.cb -= (*it)->cb;
    gstore.cLines -= (*it)->lines.size();
    gstore.index.erase((*it)->key);
    gstore.lru.erase(it);
}

// Whether a file changed long enough before now for a later change to show
// in its times.
bool ChangedLongAgo(const ArchiveIdentity &id) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    auto ns = [](const timespec &t) {
        return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
    };
    long long nsNewest = std::max(ns(id.mtime), ns(id.ctime));
    return ns(now) - nsNewest >= gnsMargin.load(std::memory_order_relaxed);
}

} // namespace
} // namespace plat::kernel

// A listing being kept, or a kept one answering.
struct _KEPTLISTING {
    // Answering: the listing, the next line and the line as built.
    plat::kernel::KeptPointer kept;
    size_t iLine = 0;
    std::string line;
    // Being kept: what the lister made so far.
    std::unique_ptr<plat::kernel::KeptArchive> building;
    uint64_t generation = 0;
    bool fForgone = false;
    bool fNamePending = false;
    plat::kernel::KeptLineRecord pending; // the name kept last, for the line to come
};

namespace plat::kernel {
namespace {

// The kept listing of the key when it answers for a file of identity id;
// one kept of another file is let go.
KeptPointer FindKept(const std::string &key, const ArchiveIdentity &id) {
    std::lock_guard<std::mutex> lock(gstore.mutex);
    auto itIndex = gstore.index.find(key);
    if (itIndex == gstore.index.end())
        return nullptr;
    auto it = itIndex->second;
    if (KeptValidation() && !SameIdentity((*it)->id, id)) {
        EraseLocked(it);
        return nullptr;
    }
    gstore.lru.splice(gstore.lru.begin(), gstore.lru, it);
    return *it;
}

// A handle for the lines kept of the file open as fd, or a new listing of
// it to keep; NULL when neither.
HKEPT LookUpArchive(int fd, const struct stat &st, PCSZ pszPath, ULONG ulKind) {
    ArchiveIdentity id = IdentityOf(st);
    std::string key = KeyOf(pszPath, ulKind);
    KeptPointer kept = FindKept(key, id);
    if (kept) {
        HKEPT hkept = new (std::nothrow) _KEPTLISTING;
        if (hkept)
            hkept->kept = std::move(kept);
        return hkept;
    }
    if ((KeptValidation() && !ChangedLongAgo(id)) || !OnKeepableFileSystem(fd))
        return nullptr;
    HKEPT hkept = new (std::nothrow) _KEPTLISTING;
    if (!hkept)
        return nullptr;
    hkept->building.reset(new (std::nothrow) KeptArchive);
    if (!hkept->building) {
        delete hkept;
        return nullptr;
    }
    hkept->generation = gGeneration.load();
    hkept->building->key = std::move(key);
    hkept->building->cchPath = std::strlen(pszPath);
    hkept->building->id = id;
    return hkept;
}

// Whether a listing being kept may still grow by cb bytes: none may take
// more than all kept listings may.
bool MayGrow(HKEPT hkept, size_t cb) {
    const KeptArchive &ka = *hkept->building;
    if (kcbPerArchive + ka.key.size() + ka.text.size() + cb + (ka.lines.size() + 1) * sizeof(KeptLineRecord) >
            Cap() ||
        ka.text.size() + cb > UINT32_MAX) {
        hkept->fForgone = true;
        return false;
    }
    return true;
}

// Appends bytes to the text of a listing being kept; false when it cannot
// grow, and it is not kept then.
bool AppendText(HKEPT hkept, const char *pch, size_t cch) {
    if (!MayGrow(hkept, cch))
        return false;
    try {
        hkept->building->text.append(pch, cch);
    } catch (const std::bad_alloc &) {
        hkept->fForgone = true;
        return false;
    }
    return true;
}

// Puts a listing read to its end in the store, the oldest going as far as
// the cap needs.
void Commit(std::unique_ptr<KeptArchive> building, uint64_t generation) {
    building->text.shrink_to_fit();
    building->lines.shrink_to_fit();
    building->cb = BytesOf(*building);
    size_t cbCap = Cap();
    if (building->cb > cbCap)
        return;
    KeptPointer kept(building.release());
    std::lock_guard<std::mutex> lock(gstore.mutex);
    // A drop since the listing began, or keeping turned off, keeps nothing.
    if (generation != gGeneration.load() || !KeepingFinds())
        return;
    auto itOld = gstore.index.find(kept->key);
    if (itOld != gstore.index.end())
        EraseLocked(itOld->second);
    gstore.lru.push_front(kept);
    gstore.index.emplace(kept->key, gstore.lru.begin());
    gstore.cb += kept->cb;
    gstore.cLines += kept->lines.size();
    while (gstore.cb > cbCap && !gstore.lru.empty())
        EraseLocked(std::prev(gstore.lru.end()));
}

} // namespace

void DropKeptArchives() {
    std::list<KeptPointer> lru;
    {
        std::lock_guard<std::mutex> lock(gstore.mutex);
        gGeneration++;
        gstore.index.clear();
        lru.swap(gstore.lru);
        gstore.cb = 0;
        gstore.cLines = 0;
    }
    // Freed outside the lock: a million lines take a while.
}

void AddKeptArchiveSizes(KeptSize &size) {
    std::lock_guard<std::mutex> lock(gstore.mutex);
    size.cb += gstore.cb;
    size.cArchives += gstore.lru.size();
    size.cLines += gstore.cLines;
}

void SetKeptArchiveCap(size_t cb) {
    gcbCap = cb;
}

void SetKeptArchiveMargin(long long nsMargin) {
    gnsMargin = nsMargin;
}

} // namespace plat::kernel

FILE *PlatformOpenKeptFile(PCSZ pszPath, ULONG ulKind, HKEPT *phkept) {
    *phkept = nullptr;
    if (!pszPath) {
        errno = EINVAL;
        return nullptr;
    }
    struct stat st;
    int fd = plat::kernel::OpenDriveFile(pszPath, st);
    if (fd < 0)
        return nullptr;
    if (plat::kernel::KeepingFinds()) {
        *phkept = plat::kernel::LookUpArchive(fd, st, pszPath, ulKind);
        // Answered from what was kept: nothing is read.
        if (*phkept && (*phkept)->kept) {
            close(fd);
            return nullptr;
        }
    }
    FILE *pfile = plat::kernel::OpenFileStream(fd, st.st_size);
    if (!pfile && *phkept) {
        int err = errno;
        PlatformCloseKept(*phkept, FALSE);
        *phkept = nullptr;
        errno = err;
    }
    return pfile;
}

VOID PlatformKeepName(HKEPT hkept, PCSZ pchStored, size_t cchStored, ULONG lcp, PCSZ pchDeclared,
                      size_t cchDeclared) {
    if (!hkept || !hkept->building || hkept->fForgone)
        return;
    plat::kernel::KeptLineRecord &rec = hkept->pending;
    rec = plat::kernel::KeptLineRecord();
    rec.ib = static_cast<uint32_t>(hkept->building->text.size());
    rec.cchStored = static_cast<uint16_t>(cchStored);
    rec.lcp = static_cast<uint8_t>(lcp);
    rec.fl = plat::kernel::kfMember;
    hkept->fNamePending = false;
    // A name too long for its record leaves its line without one: the
    // listing is not kept.
    if (cchStored > UINT16_MAX || cchDeclared > UINT16_MAX ||
        !plat::kernel::AppendText(hkept, pchStored, cchStored))
        return;
    if (pchDeclared) {
        rec.fl |= plat::kernel::kfDeclared;
        rec.cchDeclared = static_cast<uint16_t>(cchDeclared);
        if (!plat::kernel::AppendText(hkept, pchDeclared, cchDeclared))
            return;
    }
    hkept->fNamePending = true;
}

namespace {

// Keeps a line after its name, if any: without the archive's path in
// front, which every line of the archive but its error lines begins with,
// and without the stored name where the line ends with it.
bool KeepLineText(HKEPT hkept, plat::kernel::KeptLineRecord &rec, PCSZ pchLine, ULONG cchLine) {
    plat::kernel::KeptArchive &ka = *hkept->building;
    if (cchLine >= ka.cchPath && std::memcmp(pchLine, ka.key.data(), ka.cchPath) == 0) {
        rec.fl |= plat::kernel::kfPathHead;
        pchLine += ka.cchPath;
        cchLine -= static_cast<ULONG>(ka.cchPath);
    }
    if ((rec.fl & plat::kernel::kfMember) && !(rec.fl & plat::kernel::kfDeclared) &&
        cchLine > rec.cchStored && pchLine[cchLine - 1] == ')' &&
        std::memcmp(pchLine + cchLine - 1 - rec.cchStored, ka.text.data() + rec.ib, rec.cchStored) == 0) {
        rec.fl |= plat::kernel::kfNameInLine;
        ka.text.resize(rec.ib);
    }
    if (cchLine > UINT16_MAX) {
        hkept->fForgone = true;
        return false;
    }
    rec.cchLine = static_cast<uint16_t>(cchLine);
    return plat::kernel::AppendText(hkept, pchLine, cchLine);
}

} // namespace

VOID PlatformKeepLine(HKEPT hkept, PCSZ pchLine, ULONG cchLine, ULONG ulLineInfo, BOOL fMember) {
    if (!hkept || !hkept->building || hkept->fForgone)
        return;
    plat::kernel::KeptLineRecord rec;
    if (fMember) {
        // Every member's line comes after its name: one without is not
        // kept, as a later pattern could not tell whether to show it.
        if (!hkept->fNamePending) {
            hkept->fForgone = true;
            return;
        }
        rec = hkept->pending;
        hkept->fNamePending = false;
    } else {
        rec.ib = static_cast<uint32_t>(hkept->building->text.size());
    }
    rec.ulInfo = ulLineInfo;
    if (!KeepLineText(hkept, rec, pchLine, cchLine))
        return;
    try {
        hkept->building->lines.push_back(rec);
    } catch (const std::bad_alloc &) {
        hkept->fForgone = true;
    }
}

namespace {

// Where the kept bytes of a line's own text begin in its listing's text.
size_t LineTextStart(const plat::kernel::KeptLineRecord &rec) {
    bool fNameInLine = (rec.fl & plat::kernel::kfNameInLine) != 0;
    return rec.ib + (fNameInLine ? 0 : rec.cchStored + rec.cchDeclared);
}

} // namespace

BOOL PlatformNextKeptLine(HKEPT hkept, KEPTLINE *pkl) {
    if (!hkept || !hkept->kept || hkept->iLine >= hkept->kept->lines.size())
        return FALSE;
    const plat::kernel::KeptArchive &ka = *hkept->kept;
    const plat::kernel::KeptLineRecord &rec = ka.lines[hkept->iLine++];
    pkl->ulLineInfo = rec.ulInfo;
    pkl->fMember = (rec.fl & plat::kernel::kfMember) != 0;
    // A name that ends its line stands before the line's closing ")".
    pkl->pchStored = (rec.fl & plat::kernel::kfNameInLine)
                         ? ka.text.data() + LineTextStart(rec) + rec.cchLine - 1 - rec.cchStored
                         : ka.text.data() + rec.ib;
    pkl->cchStored = rec.cchStored;
    pkl->lcp = rec.lcp;
    pkl->pchDeclared =
        (rec.fl & plat::kernel::kfDeclared) ? ka.text.data() + rec.ib + rec.cchStored : nullptr;
    pkl->cchDeclared = rec.cchDeclared;
    return TRUE;
}

PCSZ PlatformKeptLineText(HKEPT hkept, ULONG *pcchLine) {
    *pcchLine = 0;
    if (!hkept || !hkept->kept || hkept->iLine == 0)
        return "";
    const plat::kernel::KeptArchive &ka = *hkept->kept;
    const plat::kernel::KeptLineRecord &rec = ka.lines[hkept->iLine - 1];
    bool fPathHead = (rec.fl & plat::kernel::kfPathHead) != 0;
    hkept->line.assign(ka.key.data(), fPathHead ? ka.cchPath : 0);
    hkept->line.append(ka.text, LineTextStart(rec), rec.cchLine);
    *pcchLine = static_cast<ULONG>(hkept->line.size());
    return hkept->line.c_str();
}

VOID PlatformCloseKept(HKEPT hkept, BOOL fWhole) {
    if (!hkept)
        return;
    if (hkept->building && fWhole && !hkept->fForgone && !hkept->fNamePending)
        plat::kernel::Commit(std::move(hkept->building), hkept->generation);
    delete hkept;
}
