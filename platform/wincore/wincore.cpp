// The window-system core's queues: anchor blocks, per-thread message
// queues, synchronous sends across threads, posts and loops.
#include "wincore.h"

#include <chrono>
#include <cstring>
#include <unordered_map>

namespace plat::core {
namespace {

std::mutex gmQueues;
std::unordered_map<HMQ, Queue *> gQueues;
HMQ gNextHmq = 1;
std::atomic<int> gcHabs{0};
std::atomic<int> gNextHab{1};

Backend *gpBackendRegistered = nullptr;
std::atomic<Backend *> gpBackend{nullptr};
std::thread::id gGuiThread;

thread_local Queue *tlsQueue = nullptr;
thread_local HAB tlsHab = 0;
thread_local SentMsg *tlsCurrentSent = nullptr;
thread_local bool tlsDeferred = false;

// The list this thread last appended to across threads.
struct InsertTarget {
    HWND hwnd = 0;
    uint64_t cGone = 0;
    std::shared_ptr<Window> pw;
};
thread_local InsertTarget tlsInsertTarget;

// Whether pq is still a live queue; the caller holds gmQueues.
bool IsLiveQueue(const Queue *pq) {
    for (auto &kv : gQueues)
        if (kv.second == pq)
            return true;
    return false;
}

// Polls cond for a short while; true as soon as it holds.
template <class F> bool SpinUntil(F cond) {
    constexpr auto kSpin = std::chrono::microseconds(50);
    auto tEnd = std::chrono::steady_clock::now() + kSpin;
    for (int i = 0;; i++) {
        if (cond())
            return true;
        if ((i & 63) == 63) {
            if (std::chrono::steady_clock::now() >= tEnd)
                return false;
            std::this_thread::yield();
        }
    }
}

// Hands the result to a waiting sender.
void Complete(SentMsg *psm, MRESULT mr) {
    std::lock_guard<std::mutex> lk(*psm->pmWait);
    psm->result = mr;
    psm->done.store(true, std::memory_order_release);
    psm->pcvWait->notify_all();
}

// Runs one sent message on this thread and replies unless deferred.
void ServeOne(SentMsg *psm) {
    SentMsg *psmOuter = tlsCurrentSent;
    bool fOuterDeferred = tlsDeferred;
    tlsCurrentSent = psm;
    tlsDeferred = false;
    MRESULT mr = nullptr;
    if (auto pw = Find(psm->hwnd))
        mr = CallProc(pw.get(), psm->msg, psm->mp1, psm->mp2);
    bool fDeferred = tlsDeferred;
    tlsCurrentSent = psmOuter;
    tlsDeferred = fOuterDeferred;
    if (!fDeferred)
        Complete(psm, mr);
}

// Queues something for another thread and wakes its loop.
void Notify(Queue *pq) {
    pq->cv.notify_all();
    if (pq->fGui) {
        if (Backend *pb = gpBackend.load()) {
            if (!pq->fWakePending.exchange(true))
                pb->Wake();
        }
    }
}

// Takes the first message sent to pq; the caller holds pq->m and has seen
// one there.
SentMsg *PopSent(Queue *pq) {
    SentMsg *psm = pq->sent.front();
    pq->sent.pop_front();
    pq->cSentPending.store(pq->sent.size(), std::memory_order_relaxed);
    return psm;
}

// Puts a message in the target's queue and wakes its thread; false when
// the queue has gone since the window was looked up.
bool PutMessageInQueue(Queue *pqTarget, SentMsg *psm) {
    std::lock_guard<std::mutex> lkQueues(gmQueues);
    if (!IsLiveQueue(pqTarget))
        return false;
    std::lock_guard<std::mutex> lk(pqTarget->m);
    pqTarget->sent.push_back(psm);
    pqTarget->cSentPending.store(pqTarget->sent.size(), std::memory_order_release);
    Notify(pqTarget);
    return true;
}

// Waits until the reply is in, serving the messages sent to this thread
// meanwhile, so that two threads sending to each other both go on.
void WaitForReply(SentMsg *psm, Queue *pqSelf) {
    // Most replies come within microseconds: look for a while before
    // going to sleep, which costs far more than the insert itself.
    SpinUntil(
        [&] { return psm->done.load(std::memory_order_acquire) || (pqSelf && pqSelf->cSentPending.load()); });
    while (!psm->done.load(std::memory_order_acquire)) {
        if (!pqSelf) {
            std::unique_lock<std::mutex> lk(*psm->pmWait);
            psm->pcvWait->wait(lk, [psm] { return psm->done.load(); });
            return;
        }
        SentMsg *psmIn;
        {
            std::unique_lock<std::mutex> lk(pqSelf->m);
            pqSelf->cv.wait(lk, [&] { return psm->done.load() || !pqSelf->sent.empty(); });
            if (psm->done.load())
                return;
            psmIn = PopSent(pqSelf);
        }
        ServeOne(psmIn);
    }
}

// The reply of a send whose done flag is set.
MRESULT TakeReply(SentMsg *psm) {
    // The replier sets the flag under the waiting mutex: taking it once
    // makes sure the replier has let go of this record.
    std::lock_guard<std::mutex> lk(*psm->pmWait);
    return psm->result;
}

// Sends to a window of another thread: put the message in its queue, wait
// for the reply while serving sends to this thread, take the reply.
MRESULT SendInterThread(Queue *pqTarget, HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    Queue *pqSelf = tlsQueue;
    // A thread without a queue waits on a private waiter.
    std::mutex mPrivate;
    std::condition_variable cvPrivate;
    SentMsg sm;
    sm.hwnd = hwnd;
    sm.msg = msg;
    sm.mp1 = mp1;
    sm.mp2 = mp2;
    sm.pmWait = pqSelf ? &pqSelf->m : &mPrivate;
    sm.pcvWait = pqSelf ? &pqSelf->cv : &cvPrivate;
    if (!PutMessageInQueue(pqTarget, &sm))
        return nullptr;
    WaitForReply(&sm, pqSelf);
    return TakeReply(&sm);
}

} // namespace

void SetBackend(Backend *pb) {
    gpBackendRegistered = pb;
}
Backend *GetBackend() {
    return gpBackend.load();
}
bool IsGuiThread() {
    return gpBackend.load() != nullptr && std::this_thread::get_id() == gGuiThread;
}
Queue *CurrentQueue() {
    return tlsQueue;
}

void ServeSent() {
    Queue *pq = tlsQueue;
    if (!pq)
        return;
    bool fServed = false;
    // A loop that serves sends for too long would keep posted messages and
    // painting waiting: hand back after a few milliseconds.
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
    for (unsigned c = 0;; c++) {
        if ((c & 31) == 31 && std::chrono::steady_clock::now() >= tEnd)
            return;
        // After serving, wait a moment for the next send: a worker that is
        // streaming lines sends again within microseconds.
        if (fServed && pq->cSentPending.load(std::memory_order_acquire) == 0 &&
            !SpinUntil([pq] { return pq->cSentPending.load(std::memory_order_acquire) != 0; }))
            return;
        fServed = true;
        SentMsg *psm;
        {
            std::lock_guard<std::mutex> lk(pq->m);
            if (pq->sent.empty())
                return;
            psm = PopSent(pq);
        }
        ServeOne(psm);
    }
}

bool Drain() {
    Queue *pq = tlsQueue;
    if (!pq)
        return true;
    pq->fWakePending.store(false);
    // Only what is queued now: a message posted by a handler waits for the
    // next wake-up, so a procedure that re-posts itself cannot starve the loop.
    size_t cPosted;
    {
        std::lock_guard<std::mutex> lk(pq->m);
        cPosted = pq->posted.size();
    }
    ServeSent();
    while (cPosted-- > 0) {
        QMSG qmsg;
        {
            std::lock_guard<std::mutex> lk(pq->m);
            if (pq->posted.empty())
                break;
            qmsg = pq->posted.front();
            pq->posted.pop_front();
        }
        if (qmsg.msg == WM_QUIT)
            return false;
        WinDispatchMsg(pq->hab, &qmsg);
        ServeSent();
    }
    // Whatever is still queued needs another round of the GUI loop.
    if (pq->fGui) {
        std::lock_guard<std::mutex> lk(pq->m);
        if (pq->cSentPending.load() || !pq->posted.empty())
            Notify(pq);
    }
    return true;
}

DeferredReply DeferReply() {
    DeferredReply dr;
    if (tlsCurrentSent) {
        dr.psm = tlsCurrentSent;
        tlsDeferred = true;
    }
    return dr;
}

void Reply(DeferredReply dr, MRESULT mr) {
    if (dr.psm)
        Complete(dr.psm, mr);
}

HAB HabOfLiveQueue(const Queue *pq) {
    std::lock_guard<std::mutex> lk(gmQueues);
    return IsLiveQueue(pq) ? pq->hab : NULLHANDLE;
}

} // namespace plat::core

using namespace plat::core;

namespace plat {

int LiveQueueCount() {
    std::lock_guard<std::mutex> lk(gmQueues);
    return (int)gQueues.size();
}

bool PumpUntil(const std::function<bool()> &pred, int msTimeout) {
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout);
    Queue *pq = tlsQueue;
    for (;;) {
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() >= tEnd)
            return false;
        if (!pq) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        Drain();
        if (pred())
            return true;
        std::unique_lock<std::mutex> lk(pq->m);
        pq->cv.wait_for(lk, std::chrono::milliseconds(5),
                        [pq] { return !pq->sent.empty() || !pq->posted.empty(); });
    }
}

} // namespace plat

/* ---- Anchor blocks and queues ------------------------------------------ */

// Milliseconds of the steady clock: what waits how long, never the date.
ULONG WinGetCurrentTime(HAB) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return (ULONG)ms.count();
}

HAB WinInitialize(USHORT) {
    if (tlsHab)
        return tlsHab;
    if (gcHabs.fetch_add(1) == 0 && gpBackendRegistered && !gpBackend.load()) {
        // The first thread into the window system becomes the GUI thread;
        // a program built with a GUI gets no anchor block without one.
        if (!gpBackendRegistered->Start()) {
            gcHabs.fetch_sub(1);
            return NULLHANDLE;
        }
        gGuiThread = std::this_thread::get_id();
        gpBackend.store(gpBackendRegistered);
    }
    tlsHab = (HAB)gNextHab.fetch_add(1);
    return tlsHab;
}

BOOL WinTerminate(HAB hab) {
    if (!hab || hab != tlsHab)
        return FALSE;
    tlsHab = 0;
    if (IsGuiThread()) {
        // Every worker has reported by now; let their threads finish.
        plat::JoinAllThreads();
        gpBackend.load()->Stop();
        gpBackend.store(nullptr);
    }
    gcHabs.fetch_sub(1);
    return TRUE;
}

HMQ WinCreateMsgQueue(HAB hab, SHORT cmsg) {
    if (!hab || hab != tlsHab || tlsQueue)
        return NULLHANDLE;
    auto *pq = new Queue;
    pq->tid = std::this_thread::get_id();
    pq->hab = hab;
    if (cmsg > 0)
        pq->cMaxPosted = (size_t)cmsg;
    pq->fGui = IsGuiThread();
    {
        std::lock_guard<std::mutex> lk(gmQueues);
        pq->hmq = gNextHmq++;
        gQueues.emplace(pq->hmq, pq);
    }
    tlsQueue = pq;
    if (pq->fGui)
        EnsureBoxServer();
    return pq->hmq;
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
    Queue *pq = tlsQueue;
    if (!pq || pq->hmq != hmq)
        return FALSE;
    // A thread done with its queue holds on to no list.
    tlsInsertTarget = {};
    // Windows of this thread go with its queue.
    for (HWND hwnd : TopWindowsOf(pq))
        WinDestroyWindow(hwnd);
    {
        std::lock_guard<std::mutex> lk(gmQueues);
        gQueues.erase(hmq);
    }
    // Senders still waiting get 0 rather than waiting for ever.
    std::deque<SentMsg *> pending;
    {
        std::lock_guard<std::mutex> lk(pq->m);
        pending.swap(pq->sent);
        pq->cSentPending.store(0);
        pq->posted.clear();
        tlsQueue = nullptr;
    }
    for (SentMsg *psm : pending)
        Complete(psm, nullptr);
    DetachWindowsOf(pq);
    delete pq;
    return TRUE;
}

/* ---- Sending and posting ------------------------------------------------ */

MRESULT WinSendMsg(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    // A worker appending line after line to the same list: no look-up, so
    // that the list's own lock is the only one a line takes.
    bool fAppend = (msg == LM_INSERTITEM || msg == LM_INSERTITEMHANDLE || msg == LM_INSERTITEMSHANDLE) &&
                   ListIndexFromMP(mp1) == LIT_END;
    uint64_t cGone = WindowsGone();
    if (fAppend && hwnd == tlsInsertTarget.hwnd && cGone == tlsInsertTarget.cGone)
        return InsertFromOtherThread(tlsInsertTarget.pw.get(), msg, mp1, mp2);
    std::shared_ptr<Window> pw = Find(hwnd);
    if (!pw)
        return nullptr;
    Queue *pqTarget = QueueOf(pw.get());
    if (!pqTarget || pqTarget == tlsQueue || pw->tid == std::this_thread::get_id())
        return CallProc(pw.get(), msg, mp1, mp2);
    if (fAppend && TakesInsertsFromAnyThread(pw.get())) {
        tlsInsertTarget = {hwnd, cGone, pw};
        return InsertFromOtherThread(pw.get(), msg, mp1, mp2);
    }
    return SendInterThread(pqTarget, hwnd, msg, mp1, mp2);
}

BOOL WinPostMsg(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    std::shared_ptr<Window> pw = Find(hwnd);
    if (!pw)
        return FALSE;
    std::lock_guard<std::mutex> lkQueues(gmQueues);
    Queue *pq = pw->queue;
    if (!IsLiveQueue(pq))
        return FALSE;
    std::lock_guard<std::mutex> lk(pq->m);
    if (pq->posted.size() >= pq->cMaxPosted)
        return FALSE;
    QMSG q{};
    q.hwnd = hwnd;
    q.msg = msg;
    q.mp1 = mp1;
    q.mp2 = mp2;
    pq->posted.push_back(q);
    Notify(pq);
    return TRUE;
}

BOOL WinGetMsg(HAB, PQMSG pqmsg, HWND, USHORT, USHORT) {
    Queue *pq = tlsQueue;
    if (!pq)
        return FALSE;
    unsigned cWakeups = pq->cWakeups;
    for (;;) {
        ServeSent();
        std::unique_lock<std::mutex> lk(pq->m);
        if (!pq->posted.empty()) {
            *pqmsg = pq->posted.front();
            pq->posted.pop_front();
            return pqmsg->msg != WM_QUIT;
        }
        if (pq->cWakeups != cWakeups) {
            // A dialog was dismissed inside a sent message: let its loop look.
            std::memset(pqmsg, 0, sizeof(*pqmsg));
            return TRUE;
        }
        if (pq->sent.empty())
            pq->cv.wait(lk,
                        [&] { return !pq->sent.empty() || !pq->posted.empty() || pq->cWakeups != cWakeups; });
    }
}

BOOL WinPeekMsg(HAB, PQMSG pqmsg, HWND, USHORT, USHORT, USHORT fs) {
    Queue *pq = tlsQueue;
    if (!pq)
        return FALSE;
    ServeSent();
    std::lock_guard<std::mutex> lk(pq->m);
    if (pq->posted.empty())
        return FALSE;
    *pqmsg = pq->posted.front();
    if (fs & PM_REMOVE)
        pq->posted.pop_front();
    return TRUE;
}

MRESULT WinDispatchMsg(HAB, PQMSG pqmsg) {
    if (!pqmsg->hwnd)
        return nullptr;
    std::shared_ptr<Window> pw = Find(pqmsg->hwnd);
    if (!pw)
        return nullptr;
    return CallProc(pw.get(), pqmsg->msg, pqmsg->mp1, pqmsg->mp2);
}

namespace plat::core {
// Wakes the calling thread's loops so that a dismissed dialog's loop ends.
void RequestLoopExit() {
    if (Queue *pq = tlsQueue) {
        std::lock_guard<std::mutex> lk(pq->m);
        pq->cWakeups++;
        pq->cv.notify_all();
    }
    if (Backend *pb = GuiBackend())
        pb->LoopExitRequested();
}
} // namespace plat::core
