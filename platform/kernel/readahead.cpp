// Listings shared by the walks of a search, and read ahead: the walkers
// offer what they read to one another, and once reads come from the disk a
// pool of readers reads the directories the walks will enter next.
#include "listing.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace plat::kernel {
namespace {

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

} // namespace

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

namespace {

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

} // namespace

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

namespace {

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

} // namespace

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

namespace {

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
    std::vector<LiveListing> &live = LiveListings();
    live.erase(std::remove_if(live.begin(), live.end(), fAway), live.end());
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
    for (const LiveListing &live : LiveListings()) {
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

} // namespace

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
    CachedListing() = pl->fInWalk || !pl->fRacy ? pl : nullptr;
    KeepLiveAncestors(pl->host);
    LiveListings().push_back({pl, pl->host});
    if (fShare) {
        PushAncestors();
    }
    return NO_ERROR;
}

void SetReaders(int cReaders) {
    gcReadersForced = cReaders;
}

} // namespace plat::kernel
