// Threads, RAM semaphores and sleeping: the kernel services that the
// workers and the dialog thread meet through.
#include "kernel_internal.h"
#include "seams.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

/* ---- Threads ---------------------------------------------------------- */

struct ThreadRecord {
    int id;
    pthread_t thread;
    bool fEnded;
    bool fClaimed; // a caller is about to join it
};

std::mutex gmThreads;
std::vector<ThreadRecord> gThreads; // every started thread not yet joined
int gidLast = 0;
std::atomic<int> gcFailStarts{0};

struct ThreadStart {
    void (*pfnStart)(void *);
    void *pArg;
    int id;
    plat::kernel::Enrolment enrolment;
};

void *RunThread(void *pv) {
    std::unique_ptr<ThreadStart> pts(static_cast<ThreadStart *>(pv));
    plat::kernel::JoinSearch(std::move(pts->enrolment));
    pts->pfnStart(pts->pArg);
    plat::kernel::LeaveSearch();
    std::lock_guard<std::mutex> lock(gmThreads);
    for (ThreadRecord &rec : gThreads) {
        if (rec.id == pts->id) {
            rec.fEnded = true;
        }
    }
    return nullptr;
}

// Joins the records chosen by pred (not the calling thread's own) and
// removes them from the registry.
template <class Pred> size_t JoinThreads(Pred pred) {
    std::vector<std::pair<int, pthread_t>> claimed;
    {
        std::lock_guard<std::mutex> lock(gmThreads);
        for (ThreadRecord &rec : gThreads) {
            if (!rec.fClaimed && pred(rec) && !pthread_equal(rec.thread, pthread_self())) {
                rec.fClaimed = true;
                claimed.emplace_back(rec.id, rec.thread);
            }
        }
    }
    for (auto &[id, thread] : claimed) {
        pthread_join(thread, nullptr);
    }
    std::lock_guard<std::mutex> lock(gmThreads);
    for (auto &[id, thread] : claimed) {
        int idJoined = id;
        std::erase_if(gThreads, [idJoined](const ThreadRecord &rec) { return rec.id == idJoined; });
    }
    return claimed.size();
}

// Takes one pending failure of the test seam, if any.
bool TakeFailedStart() {
    int c = gcFailStarts.load();
    while (c > 0) {
        if (gcFailStarts.compare_exchange_weak(c, c - 1)) {
            return true;
        }
    }
    return false;
}

/* ---- Semaphores -------------------------------------------------------- */

uint32_t *SemWord(HSEM hsem) {
    if (!hsem || reinterpret_cast<uintptr_t>(hsem) % std::atomic_ref<uint32_t>::required_alignment != 0) {
        return nullptr;
    }
    return static_cast<uint32_t *>(hsem);
}

long Futex(uint32_t *puWord, int op, uint32_t uVal, const struct timespec *pts) {
    return syscall(SYS_futex, puWord, op, uVal, pts, nullptr, 0);
}

} // namespace

int _beginthread(void (*pfnStart)(void *), void * /*pStack*/, unsigned cbStack, void *pArg) {
    if (!pfnStart || TakeFailedStart()) {
        return -1;
    }
    // Threads that have ended since the last start are joined now, so
    // that a long session does not pile them up.
    JoinThreads([](const ThreadRecord &rec) { return rec.fEnded; });

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return -1;
    }
    if (cbStack != 0) {
        size_t cbPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t cb = (static_cast<size_t>(cbStack) + cbPage - 1) / cbPage * cbPage;
        cb = std::max(cb, static_cast<size_t>(PTHREAD_STACK_MIN));
        pthread_attr_setstacksize(&attr, cb);
    }
    ThreadStart *pts = new (std::nothrow) ThreadStart{pfnStart, pArg, 0, {}};
    if (!pts) {
        pthread_attr_destroy(&attr);
        return -1;
    }
    // The registry lock is held across the start, so the new thread's
    // record exists before the thread can mark it ended.
    std::lock_guard<std::mutex> lock(gmThreads);
    gidLast = gidLast == INT_MAX ? 1 : gidLast + 1;
    pts->id = gidLast;
    pts->enrolment = plat::kernel::EnrolInSearch();
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, RunThread, pts);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        plat::kernel::ForgoEnrolment(std::move(pts->enrolment));
        delete pts;
        errno = rc;
        return -1;
    }
    gThreads.push_back({gidLast, thread, false, false});
    return gidLast;
}

USHORT DosSleep(ULONG ulTime) {
    if (ulTime <= 1) {
        // A pause this short only gives way to other threads, and at most
        // once a millisecond a thread: a walk pauses once a directory, tens
        // of thousands of times a second, and on a busy machine each yield
        // hands the processor's slice to whatever else waits there.
        thread_local std::chrono::steady_clock::time_point tLastYield;
        std::chrono::steady_clock::time_point tNow = std::chrono::steady_clock::now();
        if (tNow - tLastYield >= std::chrono::milliseconds(1)) {
            tLastYield = tNow;
            std::this_thread::yield();
        }
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ulTime));
    }
    return NO_ERROR;
}

USHORT DosSemSet(HSEM hsem) {
    uint32_t *puWord = SemWord(hsem);
    if (!puWord) {
        return ERROR_INVALID_HANDLE;
    }
    std::atomic_ref<uint32_t>(*puWord).store(1);
    return NO_ERROR;
}

USHORT DosSemClear(HSEM hsem) {
    uint32_t *puWord = SemWord(hsem);
    if (!puWord) {
        return ERROR_INVALID_HANDLE;
    }
    std::atomic_ref<uint32_t>(*puWord).store(0);
    Futex(puWord, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
    return NO_ERROR;
}

USHORT DosSemWait(HSEM hsem, LONG lTimeOut) {
    uint32_t *puWord = SemWord(hsem);
    if (!puWord) {
        return ERROR_INVALID_HANDLE;
    }
    std::atomic_ref<uint32_t> word(*puWord);
    bool fForever = lTimeOut < 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(fForever ? 0 : lTimeOut);
    for (;;) {
        uint32_t u = word.load();
        if (u == 0) {
            return NO_ERROR;
        }
        struct timespec ts;
        struct timespec *pts = nullptr;
        if (!fForever) {
            auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::nanoseconds::zero()) {
                return ERROR_SEM_TIMEOUT;
            }
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = static_cast<time_t>(ns / 1000000000);
            ts.tv_nsec = static_cast<long>(ns % 1000000000);
            pts = &ts;
        }
        // Sleeps only while the word still holds u; wakes on a clear, a
        // signal or the timeout, and the loop looks again.
        Futex(puWord, FUTEX_WAIT_PRIVATE, u, pts);
    }
}

namespace plat {

int LiveThreadCount() {
    std::lock_guard<std::mutex> lock(gmThreads);
    return static_cast<int>(
        std::count_if(gThreads.begin(), gThreads.end(), [](const ThreadRecord &rec) { return !rec.fEnded; }));
}

void FailNextThreadStarts(int n) {
    gcFailStarts.store(n > 0 ? n : 0);
}

void JoinAllThreads() {
    // Threads may start threads: go on until a round finds none.
    while (JoinThreads([](const ThreadRecord &) { return true; }) > 0) {
    }
}

} // namespace plat
