// One traversal of each drive a search walks, shared by the search's
// walks: a thread reads each directory once, in the walks' pre-order, and
// hands the same frozen listing to every walk of the search, running ahead
// of the slowest of them by at most a capped number of listings. It also
// holds the one per-search object and each thread's scan state.
#include "listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace plat::kernel {

// The most walkers of one search that share its traversals; more walk alone.
constexpr int kcWalkersMost = 64;
constexpr uint64_t kNotJoined = UINT64_MAX;
// The bytes of listings a traversal holds ahead of its slowest walk.
constexpr size_t kcbHeldMost = 64 * 1024 * 1024;
// How long after it began running a thread of the search is waited for to
// begin walking.
constexpr auto kStartToWalkMost = std::chrono::seconds(1);
// How long a wait for a listing or for room sleeps before it looks at the
// run flag again, which wakes no one.
constexpr auto kWaitTick = std::chrono::milliseconds(5);
// Walkers waiting for the traversal are woken this many listings at a time.
constexpr uint64_t kcWakeBatch = 32;
// How long the first walker of a search waits for a second one to start
// before it walks alone.
constexpr auto kOthersStartMost = std::chrono::milliseconds(2);

// The traversal of one drive (or one walk's starting folder) for a search.
struct DriveWalk {
    std::string host;
    uint64_t generation = 0;
    int iDrive = -1;
    size_t cchRoot = 0;
    const std::atomic<SHORT> *pfContinue = nullptr;
    const Search *pSearch = nullptr; // outlives the traversal, which it joins
    Slot root;
    std::mutex m;
    std::mutex mSlots;              // guards the listings in the slots
    std::condition_variable cvSlot; // a walker waits for a listing
    std::condition_variable cvRoom; // the traversal waits for room
    std::atomic<int> cWaiting{0};
    std::atomic<uint64_t> aPos[kcWalkersMost];   // each walker's place in the pre-order
    std::atomic<Slot *> aWaitFor[kcWalkersMost]; // the slot a walker waits for
    std::atomic<uint64_t> seqNext{0};            // the place the next listing takes
    std::atomic<bool> fQuit{false};
    std::atomic<bool> fWantsRoom{false}; // the traversal waits for the walkers to pass what it holds
    // Listings read and not yet passed by every walker, with the listing
    // whose slot each is in (none for the root's).
    struct Held {
        std::shared_ptr<Listing> owner;
        Slot *ps;
    };
    std::deque<Held> held;
    size_t cbHeld = 0;
    std::thread thread;
    std::shared_ptr<Readers> readers; // the traversal's own, ended with it
    // What the last search kept of the walk's folder, used up as the
    // traversal goes, and what this one keeps once it read the whole tree.
    std::unique_ptr<KeptTree> keptOld;
    std::unique_ptr<KeptTree> keptNew;
    std::shared_ptr<KeptCheckers> checkers; // look at keptOld's directories ahead of the traversal

    DriveWalk() {
        for (int i = 0; i < kcWalkersMost; i++) {
            aPos[i] = kNotJoined;
            aWaitFor[i] = nullptr;
        }
    }
    bool Stopped() const {
        return fQuit.load(std::memory_order_relaxed) ||
               (pfContinue && pfContinue->load(std::memory_order_relaxed) == 0);
    }
};

// A search: made when it starts, ended with the last thread that walks for it.
struct Search {
    ~Search() {
        for (std::shared_ptr<DriveWalk> &dw : walks) {
            dw->fQuit = true;
            dw->cvRoom.notify_all();
            if (dw->thread.joinable()) {
                dw->thread.join();
            }
        }
    }
    const std::atomic<SHORT> *pfContinue = nullptr;
    std::mutex m; // guards walks
    std::vector<std::shared_ptr<DriveWalk>> walks;
    std::vector<std::shared_ptr<Readers>> readers;       // ahead of walks that read alone
    std::atomic<int> cWalkers{0};                        // threads started in it
    std::atomic<bool> aAlive[kcWalkersMost] = {};        // walkers started and not ended
    std::atomic<int64_t> ansStarted[kcWalkersMost] = {}; // when each began running (steady clock), 0 before
    std::atomic<bool> aWalking[kcWalkersMost] = {};      // each came to a traversal of the search
    std::atomic<int> cAnnounced{0}; // the walkers the search said it starts (DosSetFindWalkers), 0 unsaid
    std::atomic<int> cLive{0};      // threads started in it and not ended
};

namespace {

std::mutex gmCurrent;
std::shared_ptr<Search> gCurrent; // the search threads started now join
thread_local ScanThread tlsScan;

// The place of the slowest walker in the pre-order. A walker waiting for
// a listing not yet read has passed all that was read before it, and is
// at that listing's place once it is read. Run by the traversal, which
// alone fills slots.
uint64_t SlowestPlace(DriveWalk &dw) {
    uint64_t least = kNotJoined;
    for (int i = 0; i < kcWalkersMost; i++) {
        const Slot *ps = dw.aWaitFor[i].load();
        uint64_t pos = dw.aPos[i].load();
        if (ps) {
            pos = ps->state.load() == kSlotPending ? kNotJoined : std::min(pos, ps->seq);
        }
        least = std::min(least, pos);
    }
    return least;
}

// Whether a walker that has not come to a traversal yet will come: it is
// still starting, walks another drive of the search, or began running so
// lately that it may not have begun walking (a thread started in the
// search that walks nothing is given up on after that).
bool WalkerComing(const Search &search, int i) {
    if (!search.aAlive[i].load()) {
        return false;
    }
    int64_t nsStarted = search.ansStarted[i].load();
    return nsStarted == 0 || search.aWalking[i].load() ||
           std::chrono::steady_clock::now().time_since_epoch().count() - nsStarted <
               std::chrono::nanoseconds(kStartToWalkMost).count();
}

// Whether every walker of the search that will come to the traversal has
// come: one not come yet holds every listing.
bool AllWalkersIn(const DriveWalk &dw) {
    int cEnrolled = dw.pSearch->cWalkers.load();
    if (cEnrolled < dw.pSearch->cAnnounced.load()) {
        return false; // the search is still starting those it said it starts
    }
    int c = std::min(cEnrolled, kcWalkersMost);
    for (int i = 0; i < c; i++) {
        if (dw.aPos[i].load() == kNotJoined && !dw.aWaitFor[i].load() && WalkerComing(*dw.pSearch, i)) {
            return false;
        }
    }
    return true;
}

// Lets go of the listings every walker has passed: those before the
// slowest walker's place once every walker of the search came. Run by
// the traversal.
void ReleasePassed(DriveWalk &dw) {
    if (dw.held.empty() || !AllWalkersIn(dw)) {
        return;
    }
    uint64_t least = SlowestPlace(dw);
    std::vector<std::shared_ptr<Listing>> gone; // let go of outside the lock
    std::lock_guard<std::mutex> lock(dw.mSlots);
    while (!dw.held.empty() && dw.held.front().ps->seq < least) {
        Slot *ps = dw.held.front().ps;
        if (ps->listing) {
            dw.cbHeld -= ps->listing->cbHeld;
            gone.push_back(std::move(ps->listing));
        }
        dw.held.pop_front();
    }
}

// Wakes the walkers waiting for a listing.
void WakeWalkers(DriveWalk &dw) {
    if (dw.cWaiting.load() > 0) {
        { std::lock_guard<std::mutex> lock(dw.m); }
        dw.cvSlot.notify_all();
    }
}

// Waits while the traversal holds as much as it may; false on a stop.
bool WaitForRoom(DriveWalk &dw) {
    for (;;) {
        ReleasePassed(dw);
        if (dw.Stopped()) {
            return false;
        }
        if (dw.held.size() < HeldListingsMax() && dw.cbHeld < kcbHeldMost) {
            return true;
        }
        WakeWalkers(dw);
        std::unique_lock<std::mutex> lock(dw.m);
        dw.fWantsRoom = true;
        dw.cvRoom.wait_for(lock, std::chrono::milliseconds(1));
        dw.fWantsRoom = false;
    }
}

// Wakes the traversal waiting for room once a walker has passed a batch of
// listings: it would otherwise look again only a millisecond later.
void PassedListing(DriveWalk &dw, uint64_t seq) {
    if ((seq + 1) % kcWakeBatch == 0 && dw.fWantsRoom.load(std::memory_order_relaxed)) {
        { std::lock_guard<std::mutex> lock(dw.m); }
        dw.cvRoom.notify_one();
    }
}

// Hands a listing (null for a failure) to the walks in its slot.
void Publish(DriveWalk &dw, const std::shared_ptr<Listing> &owner, Slot &slot, std::shared_ptr<Listing> pl) {
    slot.seq = dw.seqNext.load(std::memory_order_relaxed);
    if (pl) {
        dw.cbHeld += pl->cbHeld;
        std::lock_guard<std::mutex> lock(dw.mSlots);
        slot.listing = pl;
        dw.held.push_back({owner, &slot});
    }
    slot.state.store(pl ? kSlotReady : kSlotFailed);
    dw.seqNext.store(slot.seq + 1);
    // Waiting walkers are woken a batch of listings at a time: woken for
    // each, they would wait for the wake-up as long as for the read.
    if ((slot.seq + 1) % kcWakeBatch == 0) {
        WakeWalkers(dw);
    }
}

// Whether the walk may enter a subdirectory of this host path: its drive
// path and the shortest pattern fit.
bool WalkMayEnter(const std::string &host, size_t cchRoot) {
    size_t cchDrivePath = 2 + host.size() - cchRoot + (cchRoot == 1 ? 1 : 0);
    return cchDrivePath + 2 <= CCHMAXPATH - 1;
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

// Whether the walk enters the entry of a record of a directory: a plain
// subdirectory, as the walk tests it.
bool EntersChild(const DriveWalk &dw, const std::string &host, const char *pr) {
    return pr[kibState] == kKnown && static_cast<uint8_t>(pr[kibAttr]) == FILE_DIRECTORY &&
           pr[kcbHead] != '.' && WalkMayEnter(ChildHost(host, NameOf(pr)), dw.cchRoot);
}

// Makes the slots of the subdirectories a walk enters, in the listing's
// order. Stops early, and gives none, on a stop.
bool MakeChildSlots(DriveWalk &dw, Listing &l) {
    std::vector<std::pair<std::string_view, uint32_t>> names;
    size_t cSeen = 0;
    size_t offBlock = 0;
    for (size_t iBlock = 0; iBlock < l.blocks.size(); offBlock += l.acbUsed[iBlock++]) {
        const char *pb = l.blocks[iBlock].get();
        for (size_t off = 0; off < l.acbUsed[iBlock];
             off += kcbHead + static_cast<uint8_t>(pb[off + kibCch])) {
            if ((++cSeen & 4095) == 0 && dw.Stopped()) {
                return false;
            }
            if (EntersChild(dw, l.host, pb + off)) {
                names.emplace_back(NameOf(pb + off), static_cast<uint32_t>(offBlock + off));
            }
        }
    }
    l.aChildren.reset(new Slot[names.size()]);
    l.cChildren = names.size();
    for (size_t i = 0; i < names.size(); i++) {
        l.aChildren[i].name.assign(names[i].first);
        l.aChildren[i].offRecord = names[i].second;
    }
    return true;
}

// Freezes a listing read whole for the walks: every record's attributes
// known, its subdirectories' slots made. False on a stop.
bool Freeze(DriveWalk &dw, const std::shared_ptr<DriveWalk> &self, Listing &l) {
    if (!LearnAllAttributes(l) || !MakeChildSlots(dw, l)) {
        return false;
    }
    l.walk = self;
    l.fFrozen = true;
    return true;
}

// Fills a listing from the records kept of its directory, unchanged since:
// what a link leads to is looked at again, since it may have changed
// without its folder.
bool FreezeKept(DriveWalk &dw, const std::shared_ptr<DriveWalk> &self, Listing &l, const KeptFolder &kept) {
    std::unique_ptr<char, FreeDeleter> block(
        static_cast<char *>(malloc(kept.cbRecords > 0 ? kept.cbRecords : 1)));
    if (!block) {
        return false;
    }
    memcpy(block.get(), kept.records.get(), kept.cbRecords);
    char *pb = block.get();
    for (size_t off = 0; off < kept.cbRecords; off += kcbHead + static_cast<uint8_t>(pb[off + kibCch])) {
        uint8_t type = static_cast<uint8_t>(pb[off + kibType]);
        if (type == DT_LNK || type == DT_UNKNOWN) {
            pb[off + kibState] = kUnknown;
        }
    }
    if (kept.cbRecords > 0) {
        l.blocks.push_back(std::move(block));
        l.acbUsed.push_back(kept.cbRecords);
        l.cbHeld = kept.cbRecords;
    }
    l.fComplete = true;
    l.fRacy = false;
    l.fReused = true;
    return Freeze(dw, self, l);
}

// Reads an opened directory's entries whole for the walks and freezes it;
// false on a failed read or a stop, and for a directory changed too
// lately to be trusted by another walk than the one reading it.
bool ReadRest(DriveWalk &dw, const std::shared_ptr<DriveWalk> &self, Listing &l) {
    while (!l.fComplete) {
        if (dw.Stopped()) {
            l.fCut = true;
            return false;
        }
        if (!ReadMore(l)) {
            return false;
        }
    }
    // One changed lately is handed on all the same: the walks read its
    // entries again themselves, and take its subdirectories from it.
    return Freeze(dw, self, l);
}

// Opens a subdirectory of a listing the traversal holds, as a walk would
// open it; null when it cannot be opened.
std::shared_ptr<Listing> OpenChild(const Listing &parent, const std::string &name, int flags) {
    auto pl = std::make_shared<Listing>();
    if (!OpenChildOf(parent, name, *pl, flags)) {
        return nullptr;
    }
    gcDirOpens++;
    pl->host = ChildHost(parent.host, name);
    pl->generation = parent.generation;
    pl->iDrive = parent.iDrive;
    return InitListing(*pl) ? pl : nullptr;
}

// Makes the listing of an unchanged subdirectory from what was kept of it,
// without opening it: it holds no descriptor, and what is opened relative
// to it opens it by its path and checks it is the same directory.
std::shared_ptr<Listing> ReuseUnopened(DriveWalk &dw, const std::shared_ptr<DriveWalk> &self,
                                       const Listing &parent, const std::string &name,
                                       const KeptFolder &kept) {
    auto pl = std::make_shared<Listing>();
    Listing &l = *pl;
    l.host = ChildHost(parent.host, name);
    l.generation = parent.generation;
    l.iDrive = parent.iDrive;
    l.canonical = ChildHost(parent.canonical, name);
    l.mounts = parent.mounts;
    l.fInWalk = true;
    l.st.st_dev = kept.dev;
    l.st.st_ino = kept.ino;
    l.st.st_mode = S_IFDIR;
    l.st.st_mtim = {static_cast<time_t>(kept.nsMtime / 1000000000),
                    static_cast<long>(kept.nsMtime % 1000000000)};
    l.st.st_ctim = {static_cast<time_t>(kept.nsCtime / 1000000000),
                    static_cast<long>(kept.nsCtime % 1000000000)};
    l.nsRead = NowRealNs();
    l.tRead = std::chrono::steady_clock::now();
    l.fHoldsMounts = l.mounts->HoldsMountPoint(l.canonical);
    l.fFillsReads = parent.fFillsReads;
    return FreezeKept(dw, self, l, kept) ? pl : nullptr;
}

// Reads a subdirectory of a listing the traversal holds, or takes what was
// kept of it when it is unchanged; null when it cannot be opened or read
// whole.
std::shared_ptr<Listing> ReadChild(DriveWalk &dw, const std::shared_ptr<DriveWalk> &self,
                                   const Listing &parent, const std::string &name, KeptFolder *pOld) {
    if (pOld && pOld->records && KeptHoldsAt(*pOld, ChildHost(parent.host, name), dw.checkers.get())) {
        if (!pOld->fHasLinks) {
            return ReuseUnopened(dw, self, parent, name, *pOld);
        }
        // Opened, to look at what its links lead to; read only when it changed.
        std::shared_ptr<Listing> pl = OpenChild(parent, name, O_PATH);
        if (pl && KeptStillHolds(*pOld, pl->st)) {
            return FreezeKept(dw, self, *pl, *pOld) ? pl : nullptr;
        }
    }
    std::shared_ptr<Listing> pl = OpenChild(parent, name, O_RDONLY);
    return pl && ReadRest(dw, self, *pl) ? pl : nullptr;
}

// Reads the directory the traversal starts from, or takes what was kept of
// it; null when it cannot.
std::shared_ptr<Listing> ReadRoot(DriveWalk &dw, const std::shared_ptr<DriveWalk> &self,
                                  const KeptFolder *pOld) {
    auto pl = std::make_shared<Listing>();
    if (!OpenRootListing(dw.host, *pl)) {
        return nullptr;
    }
    gcDirOpens++;
    pl->host = dw.host;
    pl->generation = dw.generation;
    pl->iDrive = dw.iDrive;
    if (!InitListing(*pl)) {
        return nullptr;
    }
    if (pOld && pOld->records && KeptStillHolds(*pOld, pl->st)) {
        return FreezeKept(dw, self, *pl, *pOld) ? pl : nullptr;
    }
    return ReadRest(dw, self, *pl) ? pl : nullptr;
}

// A directory on the traversal's path: its listing, the next of its
// subdirectories, what the last search kept of it (its subdirectories'
// nodes in the order of its slots when its records were taken from it,
// else found by name) and what this search keeps of it.
struct Frame {
    std::shared_ptr<Listing> listing;
    size_t iChild = 0;
    KeptFolder *pOld = nullptr;
    KeptFolder *pNew = nullptr;
    std::unique_ptr<std::unordered_map<std::string_view, size_t>> oldByName;
};

// What the last search kept of a subdirectory of a frame's directory.
KeptFolder *OldChild(const DriveWalk &dw, Frame &f, size_t i) {
    KeptFolder *pOld = f.pOld;
    if (!pOld) {
        return nullptr;
    }
    if (f.listing->fReused) {
        return i < pOld->children.size() ? pOld->children[i].get() : nullptr;
    }
    if (!f.oldByName) {
        // The directory changed: its old subdirectories are found by name.
        f.oldByName = std::make_unique<std::unordered_map<std::string_view, size_t>>();
        size_t iOld = 0;
        const char *pb = pOld->records.get();
        for (size_t off = 0; pb && off < pOld->cbRecords;
             off += kcbHead + static_cast<uint8_t>(pb[off + kibCch])) {
            if (EntersChild(dw, f.listing->host, pb + off)) {
                f.oldByName->emplace(NameOf(pb + off), iOld++);
            }
        }
    }
    auto it = f.oldByName->find(f.listing->aChildren[i].name);
    return it != f.oldByName->end() && it->second < pOld->children.size() ? pOld->children[it->second].get()
                                                                          : nullptr;
}

// Keeps what the traversal read of a directory in its node of the new
// tree: the records taken from the old node when they answered, else a
// copy of what was read.
void KeepListing(DriveWalk &dw, KeptFolder &node, const Listing &l, KeptFolder *pOld) {
    KeptTree &tree = *dw.keptNew;
    if (l.fReused && pOld) {
        node.dev = pOld->dev;
        node.ino = pOld->ino;
        node.nsMtime = pOld->nsMtime;
        node.nsCtime = pOld->nsCtime;
        node.nsRead = pOld->nsRead;
        node.fTrusted = pOld->fTrusted;
        node.records = std::move(pOld->records);
        node.cbRecords = pOld->cbRecords;
        node.cEntries = pOld->cEntries;
        node.cbNames = pOld->cbNames;
        node.fHasLinks = pOld->fHasLinks;
        CountKept(tree, node);
    } else {
        KeepRecords(tree, node, l, l.nsRead);
    }
    node.children.resize(l.cChildren);
}

// Makes the node of a subdirectory in the new tree, when the search keeps.
KeptFolder *NewChild(DriveWalk &dw, Frame &f, size_t i) {
    if (!dw.keptNew || !f.pNew) {
        return nullptr;
    }
    f.pNew->children[i] = std::make_unique<KeptFolder>();
    f.pNew->children[i]->offName = f.listing->aChildren[i].offRecord;
    return f.pNew->children[i].get();
}

// Lets go of what the search keeps when it has grown past the store's cap.
void KeepWithinCap(DriveWalk &dw) {
    if (dw.keptNew && dw.keptNew->cb > KeptCapBytes()) {
        dw.keptNew.reset();
    }
}

// Starts the traversal's path at its root, taking what the last search kept
// of it; the new tree is kept only of a file system whose changes show at once.
void BeginPath(DriveWalk &dw, const std::shared_ptr<DriveWalk> &self, std::vector<Frame> &path) {
    dw.keptOld = TakeKeptTree(dw.host);
    if (dw.keptOld) {
        dw.checkers = StartKeptCheckers(*dw.keptOld, dw.pfContinue);
    }
    KeptFolder *pOldRoot = dw.keptOld ? dw.keptOld->root.get() : nullptr;
    std::shared_ptr<Listing> root = ReadRoot(dw, self, pOldRoot);
    if (root && KeepingFinds() && OnKeepableFileSystem(root->fd)) {
        dw.keptNew = std::make_unique<KeptTree>();
        dw.keptNew->host = dw.host;
        dw.keptNew->mounts = root->mounts;
        dw.keptNew->root = std::make_unique<KeptFolder>();
        KeepListing(dw, *dw.keptNew->root, *root, pOldRoot);
    }
    if (root) {
        path.push_back({root, 0, pOldRoot, dw.keptNew ? dw.keptNew->root.get() : nullptr, nullptr});
        dw.readers = MakeReaders(*root, dw.pfContinue);
    }
    Publish(dw, nullptr, dw.root, std::move(root));
}

// Ends the traversal's path: what was never read is failed, so that no walk
// waits for it, and what it kept of a whole tree is stored.
void EndPath(DriveWalk &dw, std::vector<Frame> &path) {
    bool fWhole = path.empty() && !dw.Stopped();
    for (Frame &frame : path) {
        for (size_t i = frame.iChild; i < frame.listing->cChildren; i++) {
            Publish(dw, frame.listing, frame.listing->aChildren[i], nullptr);
        }
    }
    WakeWalkers(dw);
    dw.readers.reset();           // its threads joined before the traversal ends
    EndKeptCheckers(dw.checkers); // before what they look at goes
    dw.keptOld.reset();
    if (fWhole && dw.keptNew) {
        StoreKeptTree(std::move(dw.keptNew));
    }
    dw.keptNew.reset();
}

// The traversal's thread: the pre-order of the walks, depth first, each
// directory's subdirectories in its order, within the cap of what is held.
// What it read whole is kept for the next search.
void Traverse(std::shared_ptr<DriveWalk> self) {
    DriveWalk &dw = *self;
    std::vector<Frame> path;
    BeginPath(dw, self, path);
    while (!path.empty() && WaitForRoom(dw)) {
        Frame &top = path.back();
        if (top.iChild == top.listing->cChildren) {
            path.pop_back();
            continue;
        }
        size_t i = top.iChild++;
        std::shared_ptr<Listing> parent = top.listing;
        Slot &slot = parent->aChildren[i];
        KeptFolder *pOld = OldChild(dw, top, i);
        ReadTime t = StartRead(dw.readers.get());
        std::shared_ptr<Listing> pl = ReadChild(dw, self, *parent, slot.name, pOld);
        if (pl && dw.readers && !pl->fReused) {
            NoteRead(*dw.readers, t, pl->host);
        }
        KeptFolder *pNew = pl ? NewChild(dw, top, i) : nullptr;
        if (pNew) {
            KeepListing(dw, *pNew, *pl, pOld);
            KeepWithinCap(dw);
        }
        if (pl && pl->cChildren > 0) {
            path.push_back({pl, 0, pOld, dw.keptNew ? pNew : nullptr, nullptr});
        }
        Publish(dw, parent, slot, std::move(pl));
    }
    EndPath(dw, path);
}

// The traversal of a walk's starting folder for the calling thread's
// search, started by its first walker.
std::shared_ptr<DriveWalk> WalkOf(Search &search, const ResolvedPath &resolved) {
    std::lock_guard<std::mutex> lock(search.m);
    for (std::shared_ptr<DriveWalk> &dw : search.walks) {
        if (dw->host == resolved.host && dw->generation == resolved.table->generation &&
            dw->iDrive == resolved.iDrive) {
            return dw;
        }
    }
    auto dw = std::make_shared<DriveWalk>();
    dw->host = resolved.host;
    dw->generation = resolved.table->generation;
    dw->iDrive = resolved.iDrive;
    dw->cchRoot = resolved.table->drives[static_cast<size_t>(resolved.iDrive)].root.size();
    dw->pfContinue = search.pfContinue;
    dw->pSearch = &search;
    HeldListingsMax();
    try {
        dw->thread = std::thread(Traverse, dw);
    } catch (const std::system_error &) {
        return nullptr; // no thread to be had: the walks read for themselves
    }
    search.walks.push_back(dw);
    return dw;
}

// Whether a listing read for the walks still answers for the directory
// under its name: the same directory, unchanged since it was read. One
// taken from what an earlier search kept was checked as it was taken. The
// name is looked at relative to the walk's open parent, without asking a
// file system mounted there since, which may never answer.
bool StillCurrent(const Listing &l, const Listing *pParent) {
    if (l.st.st_ino == 0 || l.fRacy) {
        return false;
    }
    // A parent kept by an earlier search holds no descriptor: the path serves.
    bool fRelative = pParent && pParent->fd >= 0;
    std::string name(fRelative ? std::string(LastName(l.host)) : l.host);
    struct statx stx;
    if (statx(fRelative ? pParent->fd : AT_FDCWD, name.c_str(),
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

// The slot of a subdirectory in its parent's traversal listing, found
// from the walker's place among the parent's subdirectories: a walk
// enters them in order, so the look-up costs nothing however many there
// are. Null when the walk goes elsewhere.
Slot *ChildSlot(ScanThread &st, const Listing &parent, std::string_view name) {
    for (LiveListing &live : st.live) {
        if (live.host.size() != parent.host.size() || live.host != parent.host) {
            continue;
        }
        for (size_t i = live.iChild; i < parent.cChildren; i++) {
            if (parent.aChildren[i].name == name) {
                live.iChild = i + 1;
                return &parent.aChildren[i];
            }
        }
        return nullptr;
    }
    return nullptr;
}

enum class Taken { kNone, kTaken, kStopped };

// Whether a search has more walkers than one, the others being started
// right after the first: a search of one walks alone, which costs nothing.
bool SharesWalks(const Search &search) {
    if (KeepingFinds()) {
        return true; // the traversal keeps what it reads for the next search
    }
    int cAnnounced = search.cAnnounced.load();
    if (cAnnounced > 0) {
        return cAnnounced > 1; // the search said how many it starts
    }
    auto tEnd = std::chrono::steady_clock::now() + kOthersStartMost;
    while (search.cWalkers.load() < 2 && std::chrono::steady_clock::now() < tEnd) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return search.cWalkers.load() > 1;
}

// Waits for the traversal to fill a slot; the walker has passed all it
// read before, which may then go. False on a stop.
bool WaitForSlot(DriveWalk &dw, Slot &slot, int iWalker) {
    if (slot.state.load() != kSlotPending) {
        return true;
    }
    BeforeFindWait();
    dw.aWaitFor[iWalker].store(&slot);
    std::unique_lock<std::mutex> lock(dw.m);
    dw.cWaiting++;
    while (slot.state.load() == kSlotPending && !dw.Stopped()) {
        dw.cvSlot.wait_for(lock, kWaitTick);
    }
    dw.cWaiting--;
    return slot.state.load() != kSlotPending;
}

// Takes the listing the search's traversal read for a scan's directory.
Taken TakeFromWalk(ScanThread &st, const ResolvedPath &resolved, Listing *pParent,
                   std::shared_ptr<Listing> &pl, std::shared_ptr<Listing> &nav) {
    if (!st.search || st.iWalker < 0) {
        return Taken::kNone;
    }
    std::shared_ptr<DriveWalk> dw;
    Slot *ps = nullptr;
    if (pParent) {
        // A folder the walk read again itself finds its subdirectories in
        // the traversal's listing of it.
        const Listing *pNav = pParent->navigator ? pParent->navigator.get() : pParent;
        dw = pNav->walk.lock();
        ps = dw ? ChildSlot(st, *pNav, LastName(resolved.host)) : nullptr;
    } else if (SharesWalks(*st.search) && (dw = WalkOf(*st.search, resolved))) {
        ps = &dw->root;
        st.search->aWalking[st.iWalker] = true;
    }
    if (!ps) {
        return Taken::kNone;
    }
    if (!WaitForSlot(*dw, *ps, st.iWalker)) {
        dw->aWaitFor[st.iWalker].store(nullptr);
        return Taken::kStopped;
    }
    uint64_t pos = dw->aPos[st.iWalker].load(std::memory_order_relaxed);
    if (pos != kNotJoined && ps->seq < pos) {
        dw->aWaitFor[st.iWalker].store(nullptr);
        return Taken::kNone; // passed already: perhaps let go of
    }
    std::shared_ptr<Listing> got;
    if (pos != kNotJoined) {
        // Not let go of: the traversal lets go only of what lies before
        // every joined walker's place, and this walker's is before it.
        got = ps->listing;
    } else {
        std::lock_guard<std::mutex> lock(dw->mSlots);
        got = ps->listing; // null once every walker that joined passed it
    }
    dw->aPos[st.iWalker].store(ps->seq);
    dw->aWaitFor[st.iWalker].store(nullptr);
    PassedListing(*dw, ps->seq);
    if (!got || got->generation != resolved.table->generation) {
        return Taken::kNone;
    }
    if (got->fRacy || (!got->fReused && !StillCurrent(*got, pParent))) {
        nav = std::move(got); // its entries may have changed since; its place has not
        return Taken::kNone;
    }
    pl = std::move(got);
    return Taken::kTaken;
}

// Whether a host path is a folder's or lies below it.
bool Holds(const std::string &dir, const std::string &host) {
    return host.compare(0, dir.size(), dir) == 0 &&
           (dir.size() == host.size() || dir == "/" || host[dir.size()] == '/');
}

// The outermost folder the thread's scans still hold that a listing's
// directory lies in, the listing itself when none: where readers ahead of
// the walk begin their paths.
std::shared_ptr<Listing> OutermostLive(const ScanThread &st, const std::shared_ptr<Listing> &pl) {
    for (const LiveListing &live : st.live) {
        std::shared_ptr<Listing> pLive = live.listing.lock();
        if (pLive && pLive->iDrive == pl->iDrive && pLive->generation == pl->generation &&
            Holds(live.host, pl->host)) {
            return pLive;
        }
    }
    return pl;
}

// The readers of the search that read ahead of a listing's directory,
// made for the first directory of a drive its walks read for themselves.
std::shared_ptr<Readers> ReadersOf(ScanThread &st, const std::shared_ptr<Listing> &pl) {
    Search &search = *st.search;
    std::lock_guard<std::mutex> lock(search.m);
    for (std::shared_ptr<Readers> &pr : search.readers) {
        if (ReadersCover(*pr, *pl)) {
            return pr;
        }
    }
    std::shared_ptr<Readers> pr = MakeReaders(*OutermostLive(st, pl), search.pfContinue);
    if (pr) {
        search.readers.push_back(pr);
    }
    return pr;
}

// Tells the readers ahead of a walk that reads for itself of its read; a
// walk outside any search has readers of its own, while its scans are open.
void NoteOwnRead(ScanThread &st, const std::shared_ptr<Listing> &pl, const ReadTime &t) {
    if (!st.readers || !ReadersCover(*st.readers, *pl)) {
        st.readers = st.search ? ReadersOf(st, pl) : MakeReaders(*OutermostLive(st, pl), gpfContinue.load());
    }
    if (st.readers) {
        NoteRead(*st.readers, t, pl->host);
    }
}

// Forgets the thread's open listings that do not hold a host path: a walk
// looks up only the folders it is in.
void KeepLiveAncestors(ScanThread &st, const std::string &host) {
    auto fAway = [&](const LiveListing &live) { return !Holds(live.host, host) || live.listing.expired(); };
    st.live.erase(std::remove_if(st.live.begin(), st.live.end(), fAway), st.live.end());
}

} // namespace

ScanThread::ScanThread() = default;

void EndOwnWalk(ScanThread &st) {
    if (!st.search) {
        st.readers.reset(); // a walk outside a search ends with its last scan
    }
}
ScanThread::~ScanThread() {
    ReturnScanSlots(freeSlots);
}

ScanThread &ThisScanThread() {
    return tlsScan;
}

void BeforeFindWait() {
    if (void (*pfn)() = tlsScan.pfnBeforeWait) {
        pfn();
    }
}

void AnnounceWalkers(int cWalkers) {
    std::lock_guard<std::mutex> lock(gmCurrent);
    if (gCurrent) {
        gCurrent->cAnnounced = cWalkers;
    }
}

void BeginSearch(const std::atomic<SHORT> *pfContinue) {
    HeldListingsMax(); // the descriptor table sized before any walk runs
    std::shared_ptr<Search> old;
    std::lock_guard<std::mutex> lock(gmCurrent);
    old = std::move(gCurrent);
    if (pfContinue) {
        gCurrent = std::make_shared<Search>();
        gCurrent->pfContinue = pfContinue;
    }
}

Enrolment EnrolInSearch() {
    Enrolment e;
    std::lock_guard<std::mutex> lock(gmCurrent);
    e.search = gCurrent;
    if (e.search) {
        e.search->cLive++;
        int i = e.search->cWalkers++;
        e.iWalker = i < kcWalkersMost ? i : -1;
        if (e.iWalker >= 0) {
            e.search->aAlive[i] = true;
        }
    }
    return e;
}

void JoinSearch(Enrolment e) {
    ScanThread &st = tlsScan;
    st.search = std::move(e.search);
    st.iWalker = e.iWalker;
    if (st.search && st.iWalker >= 0) {
        st.search->ansStarted[st.iWalker] = std::chrono::steady_clock::now().time_since_epoch().count();
    }
}

// Gives a walker's place in a search back; the search ends with the last.
void LeaveWalkers(std::shared_ptr<Search> search, int iWalker) {
    if (!search) {
        return;
    }
    if (iWalker >= 0) {
        std::lock_guard<std::mutex> lock(search->m);
        for (std::shared_ptr<DriveWalk> &dw : search->walks) {
            dw->aPos[iWalker].store(kNotJoined, std::memory_order_release);
        }
        search->aAlive[iWalker] = false;
    }
    std::lock_guard<std::mutex> lock(gmCurrent);
    if (--search->cLive == 0 && gCurrent == search) {
        gCurrent.reset(); // the search ends with its last walker
    }
}

void LeaveSearch() {
    ScanThread &st = tlsScan;
    st.readers.reset();
    st.cached.reset();
    st.live.clear();
    int iWalker = st.iWalker;
    st.iWalker = -1;
    LeaveWalkers(std::move(st.search), iWalker);
}

void ForgoEnrolment(Enrolment e) {
    LeaveWalkers(std::move(e.search), e.iWalker);
}

// Opens and starts reading a spec's directory afresh, or takes the listing
// the search's traversal read.
USHORT ReadListing(PCSZ pszSpec, size_t cchDir, ResolvedPath &resolved, Listing *pParent,
                   std::shared_ptr<Listing> &pl) {
    ScanThread &st = tlsScan;
    std::shared_ptr<Listing> nav;
    Taken got = TakeFromWalk(st, resolved, pParent, pl, nav);
    if (got == Taken::kStopped) {
        return ERROR_INTERRUPT;
    }
    if (got != Taken::kTaken) {
        BeforeFindWait();
        ReadTime t = StartRead(st.readers.get());
        USHORT rc = ReadOwnListing(pszSpec, cchDir, resolved, pParent, pl);
        if (rc != NO_ERROR) {
            return rc;
        }
        NoteOwnRead(st, pl, t);
        pl->navigator = std::move(nav);
    }
    gcDirReads++;
    st.cached = pl->fInWalk || !pl->fRacy ? pl : nullptr;
    KeepLiveAncestors(st, pl->host);
    st.live.push_back({pl, pl->host, 0});
    return NO_ERROR;
}

} // namespace plat::kernel
