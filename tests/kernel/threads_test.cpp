// Semaphores and threads.
#include "kernel_fixture.h"

#include <pthread.h>

#include <atomic>

namespace {

using namespace kernel_test;

/* ---- Semaphores and threads ------------------------------------------- */

struct HandOff {
    ULONG sem = 0;
    int value = 0; // plain data, published by the clear
    // Read by the waiter only after its wait has returned.
    int copy = 0;
};

// The clear comes last because it releases the waiter, which then reads both fields without a
// lock; a write after it would race with those reads.
void TakeAndClear(void *pv) {
    HandOff *p = static_cast<HandOff *>(pv);
    p->copy = p->value;
    p->value = -1;
    DosSemClear(&p->sem);
}

TEST(Semaphores, AClearHandsWhatWasWrittenBeforeItToTheWaiter) {
    for (int i = 1; i <= 50; i++) {
        HandOff h;
        h.value = i;
        // Set before the thread starts: a later set could undo the thread's clear and leave the
        // wait below without end.
        ASSERT_EQ(DosSemSet(&h.sem), NO_ERROR);
        ASSERT_GT(_beginthread(TakeAndClear, nullptr, 64 * 1024, &h), 0);
        ASSERT_EQ(DosSemWait(&h.sem, SEM_INDEFINITE_WAIT), NO_ERROR);
        EXPECT_EQ(h.copy, i);
        EXPECT_EQ(h.value, -1);
        // The thread holds a pointer into h, so it must have ended before h goes out of scope with
        // this round.
        plat::JoinAllThreads();
    }
    EXPECT_EQ(plat::LiveThreadCount(), 0);
}

TEST(Semaphores, AWaitReturnsAtOnceWhenClearAndTimesOutWhenSet) {
    ULONG sem = 0;
    EXPECT_EQ(DosSemWait(&sem, SEM_IMMEDIATE_RETURN), NO_ERROR);
    EXPECT_EQ(DosSemWait(&sem, SEM_INDEFINITE_WAIT), NO_ERROR);
    DosSemSet(&sem);
    EXPECT_EQ(sem, 1u);
    EXPECT_EQ(DosSemWait(&sem, SEM_IMMEDIATE_RETURN), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(DosSemWait(&sem, 5), ERROR_SEM_TIMEOUT);
    DosSemClear(&sem);
    EXPECT_EQ(sem, 0u);
    EXPECT_EQ(DosSemWait(nullptr, 0), ERROR_INVALID_HANDLE);
}

// Stores the stack size the running thread really has. If the query fails, cb stays 0 and the
// caller's lower bound fails.
void CheckStack(void *pv) {
    pthread_attr_t attr;
    size_t cb = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &cb);
        pthread_attr_destroy(&attr);
    }
    static_cast<std::atomic<size_t> *>(pv)->store(cb);
}

TEST(Threads, FailedStartsReturnMinusOneAndStartedThreadsAreCountedTillJoined) {
    std::atomic<size_t> cbStack{0};
    plat::FailNextThreadStarts(2);
    EXPECT_EQ(_beginthread(CheckStack, nullptr, 1 << 20, &cbStack), -1);
    EXPECT_EQ(_beginthread(CheckStack, nullptr, 1 << 20, &cbStack), -1);
    EXPECT_EQ(plat::LiveThreadCount(), 0);
    // One byte above 1 MiB forces rounding: with 4096-byte pages, 1048577 becomes at least
    // 1052672.
    int id = _beginthread(CheckStack, nullptr, (1 << 20) + 1, &cbStack);
    EXPECT_GT(id, 0);
    plat::JoinAllThreads();
    EXPECT_EQ(plat::LiveThreadCount(), 0);
    EXPECT_GE(cbStack.load(), (1u << 20) + 1) << "the stack size is rounded up, never down";
    EXPECT_EQ(cbStack.load() % static_cast<size_t>(sysconf(_SC_PAGESIZE)), 0u);
    EXPECT_EQ(_beginthread(nullptr, nullptr, 0, nullptr), -1);

    // Threads still running are counted, then waited for.
    ULONG semGo = 0;
    // Set first, so both threads block and the count of 2 does not depend on timing.
    DosSemSet(&semGo);
    auto wait = [](void *pv) { DosSemWait(pv, SEM_INDEFINITE_WAIT); };
    int id1 = _beginthread(wait, nullptr, 0, &semGo);
    int id2 = _beginthread(wait, nullptr, 0, &semGo);
    EXPECT_GT(id1, 0);
    EXPECT_NE(id1, id2);
    EXPECT_EQ(plat::LiveThreadCount(), 2);
    // One clear frees both waiters; joining before it would never return.
    DosSemClear(&semGo);
    plat::JoinAllThreads();
    EXPECT_EQ(plat::LiveThreadCount(), 0);
}

} // namespace
