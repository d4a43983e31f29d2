// Listings of directories, shared by the sources of the directory search:
// how a directory is opened and read (listing.cpp), read ahead and shared
// by a search's walks (readahead.cpp), and scanned (find.cpp).
#ifndef PLOVIK_KERNEL_LISTING_H
#define PLOVIK_KERNEL_LISTING_H

#include "kernel_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace plat::kernel {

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

struct Listing;
struct DriveWalk;
struct Search;
struct Readers;

// A subdirectory a search's traversal enters, in the order of its parent's
// entries: its listing once read, or its failure.
enum : uint8_t { kSlotPending, kSlotReady, kSlotFailed };
struct Slot {
    std::string name;
    std::atomic<uint8_t> state{kSlotPending};
    std::shared_ptr<Listing> listing; // set before the state says ready, under its walk's lock
    uint64_t seq = 0;                 // its place in the traversal's pre-order
    uint32_t offRecord = 0;           // where its record lies in its parent's records, end to end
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

    std::mutex m; // guards the blocks and the records' states, unless frozen
    int fd = -1;
    bool fComplete = false;
    std::string host;      // as the drive path resolved
    std::string canonical; // the directory's own path, as the mount table writes it
    std::shared_ptr<const MountPoints> mounts;
    bool fHoldsMounts = false;     // whether some mount point lies directly inside
    bool fInWalk = false;          // opened relative to its parent's listing
    bool fFillsReads = false;      // on a file system that fills every read it can
    std::atomic<bool> fCut{false}; // a stop ended its reading
    bool fRacy = true;             // changed so shortly before it was read that a later change may hide
    bool fFrozen = false;          // read whole, every record's attributes known: scans take no lock
    bool fReused = false;          // its records were kept by an earlier search
    int64_t nsRead = 0;            // the wall clock when it was opened
    size_t cbHeld = 0;             // bytes of its blocks
    uint64_t generation = 0;
    int iDrive = -1;
    struct stat st = {}; // the directory when it was opened
    std::chrono::steady_clock::time_point tRead;
    std::vector<std::unique_ptr<char, FreeDeleter>> blocks;
    std::vector<size_t> acbUsed;
    // The subdirectories the traversal that read it enters, in order.
    std::unique_ptr<Slot[]> aChildren;
    size_t cChildren = 0;
    std::weak_ptr<DriveWalk> walk;
    // For a walk's own read of a folder the traversal read too lately to
    // be trusted: the traversal's listing, whose slots lead on.
    std::shared_ptr<Listing> navigator;
};

enum : uint8_t { kUnchecked, kClaimed, kHolds, kChanged };
struct KeptCheckers;

// A directory as a search read it, kept for the next search: the
// directory's identity and times when it was opened, the wall clock then,
// its records (attributes known; none when it changed too lately to be
// trusted), and what was kept of its subdirectories, in the order of its
// subdirectory records (null where none is kept).
struct KeptFolder {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t nsMtime = 0;
    int64_t nsCtime = 0;
    int64_t nsRead = 0;
    std::unique_ptr<char, FreeDeleter> records;
    uint32_t cbRecords = 0;
    uint32_t cEntries = 0;
    uint32_t cbNames = 0;
    uint32_t offName = 0;   // where its record lies in its parent's records
    bool fTrusted = false;  // its records answer for the directory while it is unchanged
    bool fHasLinks = false; // some record's attributes come from what it leads to
    // Whether it was looked at by this search: by a checker thread ahead of
    // the traversal, or by the traversal itself; the one that claims it
    // looks.
    std::atomic<uint8_t> check{kUnchecked};
    std::vector<std::unique_ptr<KeptFolder>> children;
};

// What a search kept of one drive (or starting folder): the tree of its
// directories, the mount table it was read under, and its size in bytes.
struct KeptTree {
    std::string host;
    std::shared_ptr<const MountPoints> mounts;
    std::unique_ptr<KeptFolder> root;
    size_t cb = 0;
    size_t cFolders = 0;
    size_t cEntries = 0;
    size_t cbNames = 0;
};

// Takes the tree kept for a traversal's starting folder out of the store,
// for the traversal alone to use; null when none is kept, keeping is off,
// or the mount table changed since (a mount may hide any kept folder).
std::unique_ptr<KeptTree> TakeKeptTree(const std::string &host);

// Stores what a traversal kept, in place of what was kept of the same
// folder, and lets go of the trees kept longest while the store is over
// its cap.
void StoreKeptTree(std::unique_ptr<KeptTree> tree);

// Keeps a listing read whole (attributes known) in a node of a tree,
// counting its bytes: its records are copied, and trusted only when the
// directory last changed well before it was read.
void KeepRecords(KeptTree &tree, KeptFolder &node, const Listing &l, int64_t nsRead);

// Counts a node whose records were kept before into a tree.
void CountKept(KeptTree &tree, const KeptFolder &node);

// The most bytes the store keeps.
size_t KeptCapBytes();

// Claims a kept directory for the traversal and looks at it by its path,
// unless a checker did or does: whether its records still hold. Claimed
// by the traversal, its subdirectories go to the checkers (if any).
bool KeptHoldsAt(KeptFolder &node, const std::string &host, KeptCheckers *pkc);

// Threads that look at the directories of a kept tree ahead of the
// traversal, so that it finds most of them looked at already.
struct KeptCheckers;
std::shared_ptr<KeptCheckers> StartKeptCheckers(KeptTree &tree, const std::atomic<SHORT> *pfContinue);
void EndKeptCheckers(std::shared_ptr<KeptCheckers> &checkers);

// Whether a kept directory is the one now open, unchanged since its read
// was trusted.
bool KeptStillHolds(const KeptFolder &node, const struct stat &st);

// The wall clock in nanoseconds.
int64_t NowRealNs();

// A listing this thread's scans still use, with its host path, to be
// compared without taking it, and the next of its subdirectory slots.
struct LiveListing {
    std::weak_ptr<Listing> listing;
    std::string host;
    size_t iChild = 0;
};

// What a thread's scans keep between calls: the listing that may answer
// the thread's next scan of the same directory, the listings its scans
// still use (a walk's open directories, one a level), whose descriptors
// open their subdirectories, its buffers, and the search it walks for.
struct ScanThread {
    ScanThread();
    ~ScanThread();
    std::shared_ptr<Listing> cached;
    std::vector<LiveListing> live;
    std::unique_ptr<char[]> dents;
    std::string path;
    int cOpenScans = 0;
    std::shared_ptr<Search> search;
    std::shared_ptr<Readers> readers;  // those of the search that read ahead of its own reads
    int iWalker = -1;                  // its place among the search's walkers; -1 walks alone
    std::vector<size_t> freeSlots;     // scan slots it freed, which it takes again first
    void (*pfnBeforeWait)() = nullptr; // called before its scans may wait (DosSetFindWaitHook)
};

// Gives the scan slots a thread kept back to every thread (find.cpp).
void ReturnScanSlots(std::vector<size_t> &slots);

// The calling thread's scan state (readahead.cpp holds it).
ScanThread &ThisScanThread();

// Ends what a thread's walk outside any search kept once its last scan closed.
void EndOwnWalk(ScanThread &st);

extern std::atomic<long> gcDirReads;
extern std::atomic<long> gcDirOpens;
extern std::atomic<const std::atomic<SHORT> *> gpfContinue; // the run flag scans watch

inline std::string_view NameOf(const char *pr) {
    return std::string_view(pr + kcbHead, static_cast<uint8_t>(pr[kibCch]));
}

// The attribute bits an entry has for certain from its name and its type
// in the directory.
inline USHORT KnownAttributes(const char *pr) {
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

// Whether the search has been asked to stop (the run flag holds 0).
bool StopRequested();

// Reads the next piece of the directory into the listing; false when the
// read failed (what was read before it is kept, and the listing ends).
bool ReadMore(Listing &l);

// The record at a cursor within what the listing holds, moving the cursor
// past it; null where more of the directory would have to be read.
char *HeldRecord(Listing &l, Cursor &cur);

// The record at a cursor, moving the cursor past it; reads more of the
// directory when the listing holds no more. Null at the end.
char *NextRecord(Listing &l, Cursor &cur);

// Whether an entry is the root of another file system, from the mount
// table alone: its root is never touched, so a dead one cannot hang.
bool IsMountPointEntry(const Listing &l, std::string_view name);

// Works out an entry's attributes, the first time a scan would return it.
void LearnAttributes(const Listing &l, char *pr);

// The last component of a host path.
std::string_view LastName(const std::string &host);

// The listing of a host path's folder that this thread's scans still use,
// if any; forgets the listings no scan uses any more.
std::shared_ptr<Listing> LiveParent(const std::string &host);

// Takes the thread's cached listing when it may answer a scan of this
// directory: read for the same name within its life, and the name still
// leads to that directory, unchanged. It answers one scan more, no more.
bool TakeCachedListing(const ResolvedPath &resolved, const Listing *pParent, std::shared_ptr<Listing> &pl);

// Opens the subdirectory name of a listing relative to it: one name looked
// up, no link followed, no other file system entered.
// O_PATH opens it only to be looked at and opened relative to. A parent
// taken from what an earlier search kept holds no descriptor: it is
// opened by its path for the while, and checked to be the same directory.
bool OpenChildOf(const Listing &parent, const std::string &name, Listing &l, int flags = O_RDONLY);

// The descriptor a listing's directory is opened relative to: its own, or
// for one that holds none, the directory opened by its path and checked
// to be the same one, which the caller closes (fdOwned); -1 when it is gone.
int DirectoryFd(const Listing &l, int &fdOwned);

// Learns what a freshly opened directory is: its device and times, by
// which it can answer for another walk, whether its entries can be
// reached, how its file system reads.
bool InitListing(Listing &l);

// Opens and reads a directory for a scan itself.
USHORT ReadOwnListing(PCSZ pszSpec, size_t cchDir, ResolvedPath &resolved, Listing *pParent,
                      std::shared_ptr<Listing> &pl);

// Opens the directory of a host path for a traversal (no name looked up
// in another case), with its path as the mount table writes it.
bool OpenRootListing(const std::string &host, Listing &l);

// Learns every record's attributes, so that the listing can be frozen;
// false when a stop came first.
bool LearnAllAttributes(Listing &l);

// Runs an open again, a while, as long as it fails for lack of descriptors:
// the search's threads give theirs back as they finish with listings.
int RetryForDescriptor(int (*pfnOpen)(void *), void *pv);

// Raises the descriptor limit as far as it may go and grows the table to
// what a search holds, once; the most listings a traversal holds ahead.
size_t HeldListingsMax();

// Opens and starts reading a spec's directory afresh, or takes the listing
// the search's traversal read.
USHORT ReadListing(PCSZ pszSpec, size_t cchDir, ResolvedPath &resolved, Listing *pParent,
                   std::shared_ptr<Listing> &pl);

// When a read of a directory for the walks began: wall and thread time,
// both 0 for a read not timed.
struct ReadTime {
    int64_t nsWall = 0;
    int64_t nsCpu = 0;
};

// Readers of a search that read ahead of the reads of the directories
// below a root listing; null where none may run (readers.cpp holds them).
std::shared_ptr<Readers> MakeReaders(const Listing &root, const std::atomic<SHORT> *pfContinue);

// Whether readers read ahead of the reads of a listing's directory.
bool ReadersCover(const Readers &r, const Listing &l);

// Begins a read for the walks that the readers ahead of them (if any) may time.
ReadTime StartRead(const Readers *pr);

// Tells the readers that the walks read a directory: it decides whether
// they run, and where they go on.
void NoteRead(Readers &r, const ReadTime &t, const std::string &host);

} // namespace plat::kernel

#endif
