// Directory search: DosFindFirst, DosFindNext and DosFindClose over host
// directories, the scans' handles and what each scan selects: the names
// the old-name matcher (oldname.cpp) takes and the attributes asked for.
// A scan answers from a listing (listing.cpp), perhaps one another walk of
// the search read (readahead.cpp).
#include "listing.h"
#include "seams.h"

#include <cstddef>
#include <cstring>

namespace plat::kernel {
namespace {

// The attribute bits that decide whether an entry is returned.
constexpr USHORT kAttrSelecting = FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY;
constexpr size_t kMaxScans = 4096;
constexpr HDIR kFirstHandle = 2; // 1 is the old system's default handle
// Free slots a thread keeps for its next scans.
constexpr size_t kcOwnSlotsMost = 16;

// How many records a scan looks at between two looks at the run flag.
constexpr size_t kcRecordsPerStopTest = 4096;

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
    bool fInterrupted = false; // a stop came while it looked through the listing
    size_t cLooked = 0;        // records looked at
    size_t cNextStopTest = kcRecordsPerStopTest;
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

// The lock of a listing a scan reads, none for a frozen one.
std::unique_lock<std::mutex> LockUnlessFrozen(Listing &l) {
    return l.fFrozen ? std::unique_lock<std::mutex>() : std::unique_lock<std::mutex>(l.m);
}

bool Selected(USHORT attrEntry, USHORT attrAsked) {
    return (attrEntry & kAttrSelecting & ~attrAsked) == 0;
}

// The next entry a scan returns: its name matches the pattern and its
// attributes are among those asked for. Null at the end of the listing.
const char *NextSelected(ScanState &s) {
    Listing &l = *s.listing;
    for (;;) {
        if (++s.cLooked >= s.cNextStopTest) {
            s.cNextStopTest = s.cLooked + kcRecordsPerStopTest;
            if (StopRequested()) {
                s.fInterrupted = true; // the cursor stays: the scan goes on from here
                return nullptr;
            }
        }
        char *pr = NextRecord(l, s.cur);
        if (!pr) {
            break;
        }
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
        s.cLooked++;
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
    // A drive's root is never opened relative to a folder of another
    // drive, whose file system it would leave: it holds its own mount.
    if (pParent &&
        (pParent->iDrive != resolved.iDrive || pParent->generation != resolved.table->generation)) {
        pParent.reset();
    }
    if (!TakeCachedListing(resolved, pParent.get(), s.listing)) {
        rc = ReadListing(pszSpec, cchDir, resolved, pParent.get(), s.listing);
        if (rc != NO_ERROR) {
            return rc;
        }
    }
    s.attrAsked = attrAsked;
    s.pattern = CompilePattern(pattern);
    std::unique_lock<std::mutex> lock = LockUnlessFrozen(*s.listing);
    const char *pr = NextSelected(s);
    if (!pr) {
        return s.listing->fCut || s.fInterrupted ? ERROR_INTERRUPT
               : HasWildcards(pattern)           ? ERROR_NO_MORE_FILES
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
    // A thread's walk opens and closes a scan or two a folder: it takes
    // back a slot of its own first, without the lock all threads meet at.
    std::vector<size_t> &own = ThisScanThread().freeSlots;
    if (!own.empty()) {
        hdir = static_cast<HDIR>(kFirstHandle + own.back());
        own.pop_back();
        return true;
    }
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
    ThisScanThread().cOpenScans++;
    hdir = hdirNew;
    return NO_ERROR;
}

} // namespace

} // namespace plat::kernel

void plat::kernel::ReturnScanSlots(std::vector<size_t> &slots) {
    if (slots.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(gmScans);
    gFree.insert(gFree.end(), slots.begin(), slots.end());
    slots.clear();
}

using namespace plat::kernel;

VOID DosSetFindWalkers(USHORT cWalkers) {
    AnnounceWalkers(cWalkers);
}

VOID DosSetFindWaitHook(VOID (*pfnBeforeWait)(VOID)) {
    ThisScanThread().pfnBeforeWait = pfnBeforeWait;
}

VOID DosSetFindStopFlag(const std::atomic<SHORT> *pfContinue) {
    gpfContinue = pfContinue;
    BeginSearch(pfContinue);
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
    if (s.iQueued < s.cQueued) {
        USHORT rc = CopyEntry(s.apr[s.iQueued], pfindbuf, cbBuf);
        if (rc != NO_ERROR) {
            return rc; // the entry is still the next one
        }
        s.iQueued++;
        *pcSearch = 1;
        return NO_ERROR;
    }
    std::unique_lock<std::mutex> lockListing = LockUnlessFrozen(*s.listing);
    Cursor curBefore = s.cur;
    const char *pr = NextSelected(s);
    if (!pr) {
        bool fInterrupted = s.fInterrupted;
        s.fInterrupted = false;
        return s.listing->fCut || fInterrupted ? ERROR_INTERRUPT : ERROR_NO_MORE_FILES;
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
    ScanThread &st = ThisScanThread();
    gcOpenScans--;
    if (st.freeSlots.size() < kcOwnSlotsMost) {
        st.freeSlots.push_back(static_cast<size_t>(hdir - kFirstHandle));
    } else {
        std::lock_guard<std::mutex> lock(gmScans);
        gFree.push_back(static_cast<size_t>(hdir - kFirstHandle));
    }
    sOld = ScanState();
    if (st.cOpenScans > 0 && --st.cOpenScans == 0) {
        EndOwnWalk(st);
    }
    return NO_ERROR;
}
