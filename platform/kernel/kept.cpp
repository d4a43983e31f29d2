// What the searches of a process keep of the directories they read, for
// the next search to answer from once it has checked each directory: the
// trees kept of each drive, their cap, and the rule by which a kept
// directory is trusted.
#include "listing.h"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>

namespace plat::kernel {
namespace {

// A directory whose times are this close to its read may have changed
// again within the same tick of a coarse file-system clock, unseen.
constexpr int64_t knsTrustAfterUsual = 3LL * 1000 * 1000 * 1000;
// The most the store keeps: a quarter of the memory, at most 1 GiB.
constexpr size_t kcbKeptMost = size_t(1) << 30;
// Bytes a kept directory costs beyond its records: its node, its place
// among its parent's subdirectories and the allocator's headers.
constexpr size_t kcbPerFolder = sizeof(KeptFolder) + sizeof(std::unique_ptr<KeptFolder>) + 32;

std::atomic<bool> gfKeep{false};
std::atomic<bool> gfValidate{true};
std::atomic<long> gnsGrain{1};
std::atomic<int64_t> gnsTrustAfter{knsTrustAfterUsual};

std::mutex gmKept;
std::list<std::unique_ptr<KeptTree>> gTrees; // the most lately stored last

int64_t Ns(const struct timespec &ts) {
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A time as a file system whose clock ticks at the grain would give it.
int64_t Grained(int64_t ns) {
    long nsGrain = gnsGrain.load(std::memory_order_relaxed);
    return nsGrain > 1 ? ns - ns % nsGrain : ns;
}

// The bytes the store may keep.
size_t KeptCap() {
    long cPages = sysconf(_SC_PHYS_PAGES);
    long cbPage = sysconf(_SC_PAGESIZE);
    if (cPages <= 0 || cbPage <= 0) {
        return kcbKeptMost / 4;
    }
    return std::min(kcbKeptMost, static_cast<size_t>(cPages) / 4 * static_cast<size_t>(cbPage));
}

} // namespace

int64_t NowRealNs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return Ns(ts);
}

bool KeepingFinds() {
    return gfKeep.load(std::memory_order_relaxed);
}

bool KeepableFileSystem(long fType) {
    constexpr long kFuse = 0x65735546;
    constexpr long kCifs = 0xFF534D42;
    constexpr long kSmb2 = 0xFE534D42;
    constexpr long kCeph = 0x00C36400;
    constexpr long kAfs = 0x5346414F;
    constexpr long k9p = 0x01021997;
    switch (fType) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case kFuse:
    case kCifs:
    case kSmb2:
    case kCeph:
    case kAfs:
    case k9p:
        return false;
    default:
        return true;
    }
}

void KeepRecords(KeptTree &tree, KeptFolder &node, const Listing &l, int64_t nsRead) {
    node.dev = l.st.st_dev;
    node.ino = l.st.st_ino;
    node.nsMtime = Ns(l.st.st_mtim);
    node.nsCtime = Ns(l.st.st_ctim);
    node.nsRead = nsRead;
    node.fTrusted = std::max(Grained(node.nsMtime), Grained(node.nsCtime)) <= nsRead - gnsTrustAfter.load();
    tree.cb += kcbPerFolder;
    tree.cFolders++;
    size_t cb = 0;
    for (size_t cbBlock : l.acbUsed) {
        cb += cbBlock;
    }
    node.records.reset(static_cast<char *>(malloc(cb > 0 ? cb : 1)));
    if (!node.records) {
        return;
    }
    char *pb = node.records.get();
    for (size_t i = 0; i < l.blocks.size(); i++) {
        memcpy(pb, l.blocks[i].get(), l.acbUsed[i]);
        pb += l.acbUsed[i];
    }
    node.cbRecords = static_cast<uint32_t>(cb);
    for (size_t off = 0; off < cb; off += kcbHead + static_cast<uint8_t>(node.records.get()[off + kibCch])) {
        node.cEntries++;
        node.cbNames += static_cast<uint8_t>(node.records.get()[off + kibCch]);
    }
    tree.cb += cb;
    tree.cEntries += node.cEntries;
    tree.cbNames += node.cbNames;
}

void CountKept(KeptTree &tree, const KeptFolder &node) {
    tree.cb += kcbPerFolder + node.cbRecords;
    tree.cFolders++;
    tree.cEntries += node.cEntries;
    tree.cbNames += node.cbNames;
}

size_t KeptCapBytes() {
    static const size_t cb = KeptCap();
    return cb;
}

bool KeepableDirectory(int fd) {
    struct statfs sfs;
    return fstatfs(fd, &sfs) == 0 && KeepableFileSystem(static_cast<long>(sfs.f_type));
}

bool KeptStillHolds(const KeptFolder &node, const struct stat &st) {
    if (!node.records) {
        return false;
    }
    if (!gfValidate.load(std::memory_order_relaxed)) {
        return true;
    }
    return node.fTrusted && st.st_dev == node.dev && st.st_ino == node.ino &&
           Grained(Ns(st.st_mtim)) == Grained(node.nsMtime) &&
           Grained(Ns(st.st_ctim)) == Grained(node.nsCtime);
}

std::unique_ptr<KeptTree> TakeKeptTree(const std::string &host) {
    if (!KeepingFinds()) {
        return nullptr;
    }
    std::shared_ptr<const MountPoints> mounts = CurrentMountPoints();
    std::unique_ptr<KeptTree> tree;
    {
        std::lock_guard<std::mutex> lock(gmKept);
        for (auto it = gTrees.begin(); it != gTrees.end(); ++it) {
            if ((*it)->host == host) {
                tree = std::move(*it);
                gTrees.erase(it);
                break;
            }
        }
    }
    if (tree && tree->mounts != mounts && gfValidate.load(std::memory_order_relaxed)) {
        tree.reset(); // let go of outside the lock
    }
    return tree;
}

void StoreKeptTree(std::unique_ptr<KeptTree> tree) {
    std::list<std::unique_ptr<KeptTree>> gone; // let go of outside the lock
    std::lock_guard<std::mutex> lock(gmKept);
    if (!KeepingFinds() || !tree) {
        return;
    }
    for (auto it = gTrees.begin(); it != gTrees.end(); ++it) {
        if ((*it)->host == tree->host) {
            gone.splice(gone.end(), gTrees, it);
            break;
        }
    }
    gTrees.push_back(std::move(tree));
    size_t cb = 0;
    for (const std::unique_ptr<KeptTree> &t : gTrees) {
        cb += t->cb;
    }
    size_t cbCap = KeptCapBytes();
    while (cb > cbCap && !gTrees.empty()) {
        cb -= gTrees.front()->cb;
        gone.splice(gone.end(), gTrees, gTrees.begin());
    }
}

void SetKeptValidation(bool fValidate) {
    gfValidate = fValidate;
}

void SetKeptTrustAfter(int64_t ns) {
    gnsTrustAfter = ns >= 0 ? ns : knsTrustAfterUsual;
}

void SetKeptStampGrain(long nsGrain) {
    gnsGrain = nsGrain > 0 ? nsGrain : 1;
}

KeptSize QueryKept() {
    KeptSize size;
    std::lock_guard<std::mutex> lock(gmKept);
    for (const std::unique_ptr<KeptTree> &t : gTrees) {
        size.cb += t->cb;
        size.cFolders += t->cFolders;
        size.cEntries += t->cEntries;
        size.cbNames += t->cbNames;
    }
    return size;
}

} // namespace plat::kernel

VOID DosSetFindKeep(BOOL fKeep) {
    std::list<std::unique_ptr<plat::kernel::KeptTree>> gone;
    std::lock_guard<std::mutex> lock(plat::kernel::gmKept);
    plat::kernel::gfKeep = fKeep != FALSE;
    if (!fKeep) {
        gone.swap(plat::kernel::gTrees);
    }
}
