// Listings of directories, shared by the sources of the directory search:
// how a directory is opened and read (listing.cpp), read ahead and shared
// by a search's walks (readahead.cpp), and scanned (find.cpp).
#ifndef PLOVIK_KERNEL_LISTING_H
#define PLOVIK_KERNEL_LISTING_H

#include "kernel_internal.h"

#include <dirent.h>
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

// A listing this thread's scans still use, with its host path, to be
// compared without taking it.
struct LiveListing {
    std::weak_ptr<Listing> listing;
    std::string host; // its host path, to be compared without taking it
};

extern std::atomic<long> gcDirReads;
extern std::atomic<long> gcDirOpens;
extern std::atomic<const std::atomic<SHORT> *> gpfContinue; // the run flag scans watch

// The listing that may answer this thread's next scan of the same
// directory, and the listings this thread's scans still use (a walk's open
// directories, one a level), whose descriptors open their subdirectories.
// Reached through functions of the file that defines them: a thread-local
// of another file is not always set up before its first use there.
std::shared_ptr<Listing> &CachedListing();
std::vector<LiveListing> &LiveListings();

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
bool OpenChildOf(const Listing &parent, const std::string &name, Listing &l);

// Learns what a freshly opened directory is: its device and times, by
// which it can answer for another walk, whether its entries can be
// reached, how its file system reads.
bool InitListing(Listing &l);

// Opens and reads a directory for a scan itself.
// pKey is the directory's place in the walks' order where a task told it.
USHORT ReadOwnListing(PCSZ pszSpec, size_t cchDir, ResolvedPath &resolved, Listing *pParent,
                      const std::string *pKey, std::shared_ptr<Listing> &pl);

// Puts a walked listing's subdirectories on the readers' stack, those
// after the one named when the walk is already in it.
void PushSubdirectories(Listing &l, std::string_view after = {});

// The key of a subdirectory a walker opened for itself, from its parent's.
void KeyChild(Listing &parent, Listing &l);

// Opens and starts reading a spec's directory afresh, or takes the listing
// another walk of the search read.
USHORT ReadListing(PCSZ pszSpec, size_t cchDir, ResolvedPath &resolved, Listing *pParent,
                   std::shared_ptr<Listing> &pl);

// Takes the calling thread out of the walkers; what every walker left has
// passed is dropped, and all of it once none is left.
void LeaveWalkers();

} // namespace plat::kernel

#endif
