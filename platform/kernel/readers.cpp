// The readers of a search: threads that read a drive's directories ahead of
// the thread that reads them for the walks, in its pre-order, so that its
// own reads find them in the kernel's caches. They run only while that
// thread's reads wait for the disk, and only while they make it faster.
#include "listing.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>
#include <queue>
#include <unordered_map>

namespace plat::kernel {

namespace {

// Reads timed: one in this many, since the thread's clock costs a call.
constexpr unsigned kTimeEvery = 4;
// Timed reads a decision looks at.
constexpr int kcTimedReads = 32;
// The average wait off the CPU of a directory read that comes from the disk
// (a fast device takes some 50 us; from memory it takes a few).
constexpr int64_t knsSlowWait = 25 * 1000;
// Directories read ahead and not yet reached by the walks' reads.
constexpr size_t kcAheadMost = 2048;
// Directories waiting to be read ahead; the oldest half goes beyond it.
constexpr size_t kcQueuedMost = 256 * 1024;
constexpr size_t kcbReaderDents = 32 * 1024;
// The fewest listings a traversal may hold (an eighth of the descriptor
// limit) for readers to run: below, they are left out.
constexpr size_t kcHeldForReaders = 32;
constexpr auto kIdleTick = std::chrono::milliseconds(5); // the run flag wakes no one

int ReadersFromEnvironment() {
    const char *psz = getenv("PLOVIK_READERS");
    return psz && *psz ? atoi(psz) : -1;
}
std::atomic<int> gcReadersForced{ReadersFromEnvironment()};

int64_t Nanoseconds(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The readers to start: enough to keep the device busy, since they mostly
// wait (on two cores as many as on more); fewer on one core.
int ReadersWanted() {
    int cForced = gcReadersForced.load(std::memory_order_relaxed);
    if (cForced >= 0) {
        return std::min(cForced, 64);
    }
    // Their descriptors would be the walks' own under a tight limit, where
    // a walk that waits for one is what they would cost.
    if (HeldListingsMax() < kcHeldForReaders) {
        return 0;
    }
    cpu_set_t set;
    int cCores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 4;
    return std::clamp(4 * cCores, 4, 8);
}

} // namespace

// A directory the readers know of: waiting to be read ahead, read ahead
// and not yet reached by the walks, or reached while it waited (then only
// its subdirectories are wanted).
enum : uint8_t { kQueued, kAhead, kPassed };

struct Readers {
    ~Readers() {
        std::vector<std::thread> ending;
        {
            std::lock_guard<std::mutex> lock(m);
            fQuit = true;
            ending.swap(threads);
        }
        cv.notify_all();
        for (std::thread &t : ending) {
            t.join();
        }
        if (fdAnchor >= 0) {
            close(fdAnchor);
        }
    }
    bool Stopped() const { return fQuit || (pfContinue && pfContinue->load(std::memory_order_relaxed) == 0); }

    std::string anchor; // the host path the paths below are relative to
    int fdAnchor = -1;
    uint64_t generation = 0;
    int iDrive = -1;
    const std::atomic<SHORT> *pfContinue = nullptr;
    std::mutex m;
    std::condition_variable cv;
    // A directory to read ahead, the subdirectory within it the walks are
    // in (only those after it are wanted), if any, and its place in the
    // walks' pre-order from where they were when the queue was begun: the
    // places of its folders among their parents' subdirectories.
    struct Task {
        std::string rel;
        std::string after;
        std::vector<uint32_t> place;
        bool operator<(const Task &other) const { return place > other.place; } // nearest on top
    };
    std::priority_queue<Task> queue;
    std::unordered_map<std::string, uint8_t> known;
    size_t cAhead = 0;
    std::vector<std::thread> threads;
    int cRunning = 0;
    bool fOn = false;
    std::atomic<bool> fQuit{false}; // also read by the readers between reads, without the lock
    bool fBarred = false;           // reading ahead did not make the walks faster
    // The walks' reads: their number, the timed ones of the last window and
    // their waits, and when the window began.
    long cReads = 0;
    int cTimed = 0;
    int64_t nsWaited = 0;
    long cReadsAtWindow = 0;
    int64_t nsWindow = 0;
    double rateWithout = 0; // the walks' reads a second before the readers first started
    long cReadsAtOn = -1;   // the walks' reads when they first started, until their trial ended
    bool fTried = false;
    int64_t nsOn = 0;
    // The readers' own reads in the window.
    int cReaderTimed = 0;
    int cReaderSlow = 0;
};

namespace {

// The path of a host path relative to the readers' anchor; empty when it
// lies outside.
std::string RelativeTo(const Readers &r, const std::string &host) {
    if (host == r.anchor) {
        return ".";
    }
    size_t cch = r.anchor == "/" ? 0 : r.anchor.size();
    if (host.size() <= cch + 1 || host.compare(0, cch, r.anchor) != 0 || host[cch] != '/') {
        return std::string();
    }
    return host.substr(cch + 1);
}

// Opens a directory below the anchor: no link followed, no other file
// system entered or asked anything, nothing outside the anchor reached.
int OpenBelowAnchor(const Readers &r, const std::string &rel) {
    struct open_how how = {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd;
    do {
        fd = static_cast<int>(syscall(SYS_openat2, r.fdAnchor, rel.c_str(), &how, sizeof how));
    } while (fd < 0 && errno == EAGAIN);
    return fd;
}

// Reads a directory whole, as the walks will, and gives the names of the
// subdirectories they enter; false on a stop or a failure.
bool ReadAhead(const Readers &r, const std::string &rel, char *pbDents, std::vector<std::string> &names) {
    int fd = OpenBelowAnchor(r, rel);
    if (fd < 0) {
        return false;
    }
    gcDirOpens++;
    ssize_t cb;
    while ((cb = getdents64(fd, pbDents, kcbReaderDents)) > 0 && !r.Stopped()) {
        for (ssize_t off = 0; off < cb;) {
            const struct dirent64 *pde = reinterpret_cast<const struct dirent64 *>(pbDents + off);
            off += pde->d_reclen;
            if (pde->d_type == DT_DIR && pde->d_name[0] != '.') {
                names.emplace_back(pde->d_name);
            }
        }
    }
    close(fd);
    return cb == 0;
}

// Queues the subdirectories of a directory read ahead in their places;
// those read ahead already again, for theirs. Under m.
void QueueSubdirectories(Readers &r, const Readers::Task &task, const std::vector<std::string> &names) {
    size_t iFirst = 0;
    if (!task.after.empty()) {
        auto it = std::find(names.begin(), names.end(), task.after);
        iFirst = it == names.end() ? 0 : static_cast<size_t>(it - names.begin()) + 1;
    }
    for (size_t i = iFirst; i < names.size() && r.queue.size() < kcQueuedMost; i++) {
        std::string child = task.rel == "." ? names[i] : task.rel + '/' + names[i];
        auto [it, fNew] = r.known.try_emplace(child, kQueued);
        if (fNew || it->second == kAhead) {
            std::vector<uint32_t> place(task.place);
            place.push_back(static_cast<uint32_t>(i + 1));
            r.queue.push({std::move(child), std::string(), std::move(place)});
        }
    }
}

// Takes the next directory to read ahead, counting it ahead of the walks
// unless they reached it already or it was read ahead before. Under m.
Readers::Task TakeNext(Readers &r) {
    Readers::Task task = r.queue.top();
    r.queue.pop();
    auto it = r.known.find(task.rel);
    if (it != r.known.end() && it->second == kQueued) {
        it->second = kAhead;
        r.cAhead++;
    } else if (it != r.known.end() && it->second == kPassed) {
        r.known.erase(it);
    }
    return task;
}

// A reader's thread: reads the queued directories, nearest the walks
// first, while the readers are on and not too far ahead.
void ReaderLoop(Readers *pr) {
    Readers &r = *pr;
    std::unique_ptr<char[]> dents(new char[kcbReaderDents]);
    std::vector<std::string> names;
    std::unique_lock<std::mutex> lock(r.m);
    while (r.fOn && !r.Stopped()) {
        if (r.queue.empty() || r.cAhead >= kcAheadMost) {
            r.cv.wait_for(lock, kIdleTick);
            continue;
        }
        Readers::Task task = TakeNext(r);
        lock.unlock();
        names.clear();
        int64_t nsWall = Nanoseconds(CLOCK_MONOTONIC);
        int64_t nsCpu = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
        bool fRead = ReadAhead(r, task.rel, dents.get(), names);
        int64_t nsWait =
            (Nanoseconds(CLOCK_MONOTONIC) - nsWall) - (Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - nsCpu);
        lock.lock();
        r.cReaderTimed++;
        r.cReaderSlow += nsWait > knsSlowWait ? 1 : 0;
        if (fRead) {
            QueueSubdirectories(r, task, names);
        }
    }
    r.cRunning--;
}

// Begins the queue afresh from a folder the walks reached: the folder,
// then what comes after it in each of the folders it lies in, nearest
// first. What was read ahead is still known. Under m.
void QueueFrom(Readers &r, const std::string &rel) {
    std::erase_if(r.known, [](const auto &kv) { return kv.second != kAhead; });
    r.queue = {};
    std::vector<uint32_t> place;
    std::string parent = ".";
    for (size_t off = 0; rel != ".";) {
        size_t offEnd = rel.find('/', off);
        std::string name = rel.substr(off, offEnd == std::string::npos ? std::string::npos : offEnd - off);
        r.known.try_emplace(parent, kPassed);
        r.queue.push({parent, name, place});
        place.push_back(0);
        if (offEnd == std::string::npos) {
            break;
        }
        parent = rel.substr(0, offEnd);
        off = offEnd + 1;
    }
    r.known.try_emplace(rel, kPassed);
    r.queue.push({rel, std::string(), place});
}

// Starts the readers, after those of an earlier turn ended. Under m, which
// it lets go while it joins them.
void StartReaders(Readers &r, std::unique_lock<std::mutex> &lock) {
    while (r.cRunning > 0 && !r.threads.empty()) {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
    if (r.fQuit) {
        return;
    }
    std::vector<std::thread> ended;
    ended.swap(r.threads);
    lock.unlock();
    for (std::thread &t : ended) {
        t.join();
    }
    lock.lock();
    r.fOn = true;
    for (int i = ReadersWanted(); i > 0 && !r.fQuit; i--) {
        try {
            r.threads.emplace_back(ReaderLoop, &r);
        } catch (const std::system_error &) {
            break; // no thread to be had: the walks read for themselves
        }
        r.cRunning++;
    }
}

// Turns the readers off and forgets what they knew. Under m.
void StopReaders(Readers &r) {
    r.fOn = false;
    r.queue = {};
    r.known.clear();
    r.cAhead = 0;
    r.cv.notify_all();
}

// Notes that the walks reached a directory: it is no longer ahead, and
// when it was not read ahead, its subdirectories are wanted. Under m.
void NoteReached(Readers &r, const std::string &host) {
    std::string rel = RelativeTo(r, host);
    if (rel.empty()) {
        return;
    }
    auto it = r.known.find(rel);
    if (it == r.known.end()) {
        if (r.cAhead >= kcAheadMost) {
            // What was read ahead lies where the walks do not go.
            std::erase_if(r.known, [](const auto &kv) { return kv.second == kAhead; });
            r.cAhead = 0;
        }
        QueueFrom(r, rel); // the readers lost the walks, or have just begun
    } else if (it->second == kQueued) {
        it->second = kPassed;
    } else if (it->second == kAhead) {
        r.known.erase(it);
        r.cAhead--;
    }
    r.cv.notify_one();
}

// At the end of a window of timed reads: starts the readers when the walks'
// reads waited for the disk; stops them when the readers' own reads turn
// fast, or when with them the walks read no faster than without. Under m.
void Decide(Readers &r, std::unique_lock<std::mutex> &lock) {
    int64_t nsNow = Nanoseconds(CLOCK_MONOTONIC);
    double rate =
        static_cast<double>(r.cReads - r.cReadsAtWindow) * 1e9 / static_cast<double>(nsNow - r.nsWindow + 1);
    bool fForced = gcReadersForced.load(std::memory_order_relaxed) >= 0;
    if (!r.fOn && !fForced && !r.fBarred && r.nsWaited / kcTimedReads > knsSlowWait) {
        if (!r.fTried) {
            // Judged once: later the walks may come out of folders in memory.
            r.fTried = true;
            r.rateWithout = rate;
            r.cReadsAtOn = r.cReads;
            r.nsOn = nsNow;
        }
        StartReaders(r, lock);
    } else if (r.fOn && !fForced) {
        if (r.cReadsAtOn >= 0 && r.cReads - r.cReadsAtOn >= kcTimedReads * kTimeEvery) {
            double rateWith =
                static_cast<double>(r.cReads - r.cReadsAtOn) * 1e9 / static_cast<double>(nsNow - r.nsOn);
            // A file system that serves one request at a time gives the walks
            // less with the readers than without.
            r.fBarred = rateWith <= r.rateWithout;
            r.cReadsAtOn = -1;
        }
        // What lies ahead comes from memory when hardly any of the readers'
        // reads waited for the disk (some that do come fast by the device's
        // own read-ahead).
        bool fFast = r.cReaderTimed >= kcTimedReads && r.cReaderSlow * 32 < r.cReaderTimed;
        if (r.fBarred || (fFast && r.nsWaited / kcTimedReads < knsSlowWait)) {
            StopReaders(r);
        }
    }
    r.cTimed = 0;
    r.nsWaited = 0;
    r.cReaderTimed = 0;
    r.cReaderSlow = 0;
    r.cReadsAtWindow = r.cReads;
    r.nsWindow = Nanoseconds(CLOCK_MONOTONIC);
}

thread_local unsigned tlsReadsSeen = 0;

} // namespace

std::shared_ptr<Readers> MakeReaders(const Listing &root, const std::atomic<SHORT> *pfContinue) {
    if (gcReadersForced.load(std::memory_order_relaxed) == 0 || Openat2Forgone()) {
        return nullptr;
    }
    auto pr = std::make_shared<Readers>();
    pr->fdAnchor = fcntl(root.fd, F_DUPFD_CLOEXEC, 0);
    if (pr->fdAnchor < 0) {
        return nullptr;
    }
    pr->anchor = root.host;
    pr->generation = root.generation;
    pr->iDrive = root.iDrive;
    pr->pfContinue = pfContinue;
    pr->nsWindow = Nanoseconds(CLOCK_MONOTONIC);
    return pr;
}

bool ReadersCover(const Readers &r, const Listing &l) {
    return r.generation == l.generation && r.iDrive == l.iDrive && !RelativeTo(r, l.host).empty();
}

ReadTime StartRead(const Readers *pr) {
    ReadTime t;
    if (pr && tlsReadsSeen++ % kTimeEvery == 0) {
        t.nsWall = Nanoseconds(CLOCK_MONOTONIC);
        t.nsCpu = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    }
    return t;
}

void NoteRead(Readers &r, const ReadTime &t, const std::string &host) {
    int64_t nsWait = 0;
    if (t.nsWall != 0) {
        nsWait = (Nanoseconds(CLOCK_MONOTONIC) - t.nsWall) - (Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - t.nsCpu);
    }
    std::unique_lock<std::mutex> lock(r.m);
    r.cReads++;
    if (t.nsWall != 0) {
        r.nsWaited += std::max<int64_t>(nsWait, 0);
        if (++r.cTimed == kcTimedReads) {
            Decide(r, lock);
        }
    }
    if (!r.fOn && gcReadersForced.load(std::memory_order_relaxed) > 0) {
        StartReaders(r, lock);
    }
    if (r.fOn) {
        NoteReached(r, host);
    }
}

void SetReaders(int cReaders) {
    gcReadersForced = cReaders;
}

} // namespace plat::kernel
