// What the searches of a process keep of the directories they read, for
// the next search to answer from once it has checked each directory: the
// trees kept of each drive, their cap, and the rule by which a kept
// directory is trusted.
#include "listing.h"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <system_error>
#include <thread>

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
        const char *pr = node.records.get() + off;
        node.cEntries++;
        node.cbNames += static_cast<uint8_t>(pr[kibCch]);
        uint8_t type = static_cast<uint8_t>(pr[kibType]);
        node.fHasLinks = node.fHasLinks || type == DT_LNK || type == DT_UNKNOWN;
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

bool OnKeepableFileSystem(int fd) {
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

namespace {

// Whether a kept directory still holds, from a look at its path: the same
// directory, its times unchanged, trusted when read.
bool HoldsByPath(const KeptFolder &node, const char *pszHost) {
    struct statx stx;
    if (statx(AT_FDCWD, pszHost, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
              STATX_TYPE | STATX_INO | STATX_MTIME | STATX_CTIME, &stx) != 0 ||
        !S_ISDIR(stx.stx_mode)) {
        return !gfValidate.load(std::memory_order_relaxed) && node.records;
    }
    struct stat st = {};
    st.st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    st.st_ino = stx.stx_ino;
    st.st_mtim = {stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec};
    st.st_ctim = {stx.stx_ctime.tv_sec, stx.stx_ctime.tv_nsec};
    return KeptStillHolds(node, st);
}

// Looks at a claimed kept directory and says what it found.
bool SettleCheck(KeptFolder &node, const char *pszHost) {
    bool fHolds = HoldsByPath(node, pszHost);
    node.check.store(fHolds ? kHolds : kChanged, std::memory_order_release);
    return fHolds;
}

} // namespace

// The checkers of a kept tree: a stack of directories to look at, each with
// its path, that they share, deepest first, so that they go in the
// traversal's order.
struct KeptCheckers {
    struct Item {
        KeptFolder *pNode;
        std::string host;
    };
    std::mutex m;
    std::vector<Item> stack;
    std::atomic<size_t> cShared{0}; // items on the stack, as last counted
    size_t cThreads = 0;
    std::atomic<bool> fQuit{false};
    const std::atomic<SHORT> *pfContinue = nullptr;
    std::vector<std::thread> threads;
};

namespace {

// Gives the kept subdirectories of a kept directory with their paths,
// named from its records, the last first.
void ChildItems(const KeptFolder &node, const std::string &host, std::vector<KeptCheckers::Item> &children) {
    const char *pb = node.records.get();
    for (size_t i = node.children.size(); i-- > 0;) {
        KeptFolder *pChild = node.children[i].get();
        if (pChild && pb && pChild->offName < node.cbRecords) {
            std::string childHost = host;
            if (childHost.back() != '/') {
                childHost.push_back('/');
            }
            childHost.append(NameOf(pb + pChild->offName));
            children.push_back({pChild, std::move(childHost)});
        }
    }
}

// Looks at one claimed directory and gives its subdirectories, named
// before the traversal may take its records, the last first.
void CheckOne(KeptCheckers::Item &item, std::vector<KeptCheckers::Item> &children) {
    ChildItems(*item.pNode, item.host, children);
    SettleCheck(*item.pNode, item.host.c_str());
}

// Puts directories on the checkers' shared stack, the last given on top.
void ShareItems(KeptCheckers &kc, std::vector<KeptCheckers::Item> &items) {
    std::lock_guard<std::mutex> lock(kc.m);
    for (KeptCheckers::Item &item : items) {
        kc.stack.push_back(std::move(item));
    }
    kc.cShared.store(kc.stack.size(), std::memory_order_relaxed);
}

// A checker's thread: looks at the subtrees it takes from the shared stack
// depth first, on a stack of its own, and shares what it finds while the
// shared stack runs short, so that the checkers seldom meet at its lock.
void RunChecker(KeptCheckers *pkc) {
    KeptCheckers &kc = *pkc;
    const size_t cShareBelow = 2 * kc.cThreads;
    std::vector<KeptCheckers::Item> local;
    std::vector<KeptCheckers::Item> children;
    for (;;) {
        if (kc.fQuit.load(std::memory_order_relaxed) || (kc.pfContinue && kc.pfContinue->load() == 0)) {
            return;
        }
        if (local.empty()) {
            std::lock_guard<std::mutex> lock(kc.m);
            if (kc.stack.empty()) {
                return; // what is left was queued by no one: the traversal looks itself
            }
            local.push_back(std::move(kc.stack.back()));
            kc.stack.pop_back();
            kc.cShared.store(kc.stack.size(), std::memory_order_relaxed);
        }
        KeptCheckers::Item item = std::move(local.back());
        local.pop_back();
        uint8_t state = kUnchecked;
        if (!item.pNode->check.compare_exchange_strong(state, kClaimed)) {
            continue;
        }
        children.clear();
        CheckOne(item, children);
        if (kc.cShared.load(std::memory_order_relaxed) < cShareBelow && children.size() > 1) {
            // The first subdirectory stays: it comes next in the traversal's order.
            KeptCheckers::Item first = std::move(children.back());
            children.pop_back();
            ShareItems(kc, children);
            local.push_back(std::move(first));
        } else {
            for (KeptCheckers::Item &child : children) {
                local.push_back(std::move(child));
            }
        }
    }
}

} // namespace

bool KeptHoldsAt(KeptFolder &node, const std::string &host, KeptCheckers *pkc) {
    uint8_t state = kUnchecked;
    if (node.check.compare_exchange_strong(state, kClaimed)) {
        if (!pkc) {
            return SettleCheck(node, host.c_str());
        }
        // The traversal got here before the checkers: they go on from its
        // subdirectories, ahead of it again.
        KeptCheckers::Item item{&node, host};
        std::vector<KeptCheckers::Item> children;
        CheckOne(item, children);
        ShareItems(*pkc, children);
        return node.check.load(std::memory_order_acquire) == kHolds;
    }
    while ((state = node.check.load(std::memory_order_acquire)) == kClaimed) {
        std::this_thread::yield(); // a checker is at it: one call
    }
    return state == kHolds;
}

std::shared_ptr<KeptCheckers> StartKeptCheckers(KeptTree &tree, const std::atomic<SHORT> *pfContinue) {
    constexpr size_t kcFoldersForCheckers = 256;
    if (!tree.root || tree.cFolders < kcFoldersForCheckers) {
        return nullptr;
    }
    auto kc = std::make_shared<KeptCheckers>();
    kc->pfContinue = pfContinue;
    // The root is the traversal's own; the checkers begin below it.
    ChildItems(*tree.root, tree.host, kc->stack);
    cpu_set_t set;
    int cCores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
    int cThreads = std::clamp(cCores - 1, 1, 8);
    kc->cShared = kc->stack.size();
    kc->cThreads = static_cast<size_t>(cThreads);
    for (int i = 0; i < cThreads; i++) {
        try {
            kc->threads.emplace_back(RunChecker, kc.get());
        } catch (const std::system_error &) {
            break; // fewer checkers: the traversal looks at the rest itself
        }
    }
    return kc;
}

void EndKeptCheckers(std::shared_ptr<KeptCheckers> &checkers) {
    if (!checkers) {
        return;
    }
    checkers->fQuit = true;
    for (std::thread &t : checkers->threads) {
        t.join();
    }
    checkers.reset();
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

bool KeptValidation() {
    return gfValidate.load(std::memory_order_relaxed);
}

void SetKeptStampGrain(long nsGrain) {
    gnsGrain = nsGrain > 0 ? nsGrain : 1;
}

KeptSize QueryKept() {
    KeptSize size;
    {
        std::lock_guard<std::mutex> lock(gmKept);
        for (const std::unique_ptr<KeptTree> &t : gTrees) {
            size.cb += t->cb;
            size.cFolders += t->cFolders;
            size.cEntries += t->cEntries;
            size.cbNames += t->cbNames;
        }
    }
    AddKeptArchiveSizes(size);
    return size;
}

} // namespace plat::kernel

VOID DosSetFindKeep(BOOL fKeep) {
    std::list<std::unique_ptr<plat::kernel::KeptTree>> gone;
    std::lock_guard<std::mutex> lock(plat::kernel::gmKept);
    plat::kernel::gfKeep = fKeep != FALSE;
    if (!fKeep) {
        gone.swap(plat::kernel::gTrees);
        plat::kernel::DropKeptArchives();
    }
}
