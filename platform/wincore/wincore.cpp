// The window-system core: anchor blocks, per-thread queues, window handles
// and procedures, synchronous sends across threads, posts and loops.
#include "wincore.h"

#include <chrono>
#include <cstring>
#include <shared_mutex>
#include <unordered_map>

namespace plat::core {
namespace {

std::shared_mutex gmWindows;
std::unordered_map<HWND, std::shared_ptr<Window>> gWindows;
HWND gNextHwnd = 0x10000;

std::mutex gmQueues;
std::unordered_map<HMQ, Queue *> gQueues;
HMQ gNextHmq = 1;
std::atomic<int> gcHabs{0};
std::atomic<int> gNextHab{1};

struct ClassInfo {
    PFNWP pfn;
    ULONG flStyle;
    USHORT cbWindowData;
};
std::mutex gmClasses;
std::unordered_map<std::string, ClassInfo> gClasses;

Backend *gpBackendRegistered = nullptr;
std::atomic<Backend *> gpBackend{nullptr};
std::thread::id gGuiThread;

thread_local Queue *tlsQueue = nullptr;
thread_local HAB tlsHab = 0;
thread_local SentMsg *tlsCurrentSent = nullptr;
thread_local bool tlsDeferred = false;

// Counts the removals of windows and queues: a thread's remembered list
// (tlsInsertTarget) holds only while nothing has gone since it was found.
std::atomic<uint64_t> gcWindowsGone{0};

// The list this thread last appended to across threads.
struct InsertTarget {
    HWND hwnd = 0;
    uint64_t cGone = 0;
    std::shared_ptr<Window> pw;
};
thread_local InsertTarget tlsInsertTarget;

std::mutex gmSeams;
plat::MessageBoxHandler gMessageBoxHandler;
LONG gcxScreen = 1024, gcyScreen = 768;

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

std::shared_ptr<Window> Find(HWND hwnd) {
    std::shared_lock<std::shared_mutex> lk(gmWindows);
    auto it = gWindows.find(hwnd);
    return it == gWindows.end() ? nullptr : it->second;
}

MRESULT CallProc(Window *pw, USHORT msg, MPARAM mp1, MPARAM mp2) {
    PFNWP pfn = pw->pfn;
    return pfn ? pfn(pw->hwnd, msg, mp1, mp2) : WinDefWindowProc(pw->hwnd, msg, mp1, mp2);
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
            psm = pq->sent.front();
            pq->sent.pop_front();
            pq->cSentPending.store(pq->sent.size(), std::memory_order_relaxed);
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

// Registers a new window and returns its handle.
HWND AddWindow(std::shared_ptr<Window> pw) {
    std::unique_lock<std::shared_mutex> lk(gmWindows);
    HWND hwnd = gNextHwnd++;
    pw->hwnd = hwnd;
    gWindows.emplace(hwnd, std::move(pw));
    return hwnd;
}

void RemoveWindow(HWND hwnd) {
    std::shared_ptr<Window> pw;
    {
        std::unique_lock<std::shared_mutex> lk(gmWindows);
        auto it = gWindows.find(hwnd);
        if (it == gWindows.end())
            return;
        pw = it->second;
        gWindows.erase(it);
        gcWindowsGone.fetch_add(1, std::memory_order_release);
    }
    // The object itself goes when its last reader lets go of it.
}

bool LookupClass(const std::string &name, PFNWP &pfn, ULONG &flStyle, USHORT &cb) {
    std::lock_guard<std::mutex> lk(gmClasses);
    auto it = gClasses.find(name);
    if (it == gClasses.end())
        return false;
    pfn = it->second.pfn;
    flStyle = it->second.flStyle;
    cb = it->second.cbWindowData;
    return true;
}

void Changed(Window *pw, WindowNotice what) {
    if (Backend *pb = GuiBackend())
        pb->WindowChanged(pw, what);
}

void HeadlessScreen(LONG &cx, LONG &cy) {
    std::lock_guard<std::mutex> lk(gmSeams);
    cx = gcxScreen;
    cy = gcyScreen;
}

USHORT HeadlessMessageBox(const plat::MessageBoxCall &call) {
    std::fprintf(stderr, "%s: %s\n", call.caption.c_str(), call.text.c_str());
    return MBID_OK;
}

plat::MessageBoxHandler CurrentMessageBoxHandler() {
    std::lock_guard<std::mutex> lk(gmSeams);
    return gMessageBoxHandler;
}

} // namespace plat::core

using namespace plat::core;

namespace plat {

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard<std::mutex> lk(gmSeams);
    gMessageBoxHandler = std::move(handler);
}

void SetScreenSize(LONG cx, LONG cy) {
    std::lock_guard<std::mutex> lk(gmSeams);
    gcxScreen = cx;
    gcyScreen = cy;
}

int LiveWindowCount() {
    std::shared_lock<std::shared_mutex> lk(gmWindows);
    return (int)gWindows.size();
}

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

namespace plat::core {
void EnsureBoxServer();
}

/* ---- Anchor blocks and queues ------------------------------------------ */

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
    std::vector<HWND> own;
    {
        std::shared_lock<std::shared_mutex> lk(gmWindows);
        for (auto &kv : gWindows)
            if (kv.second->queue == pq && kv.second->hwndParent == HWND_DESKTOP)
                own.push_back(kv.first);
    }
    for (HWND hwnd : own)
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
    {
        std::unique_lock<std::shared_mutex> lk(gmWindows);
        for (auto &kv : gWindows)
            if (kv.second->queue == pq)
                kv.second->queue = nullptr;
        gcWindowsGone.fetch_add(1, std::memory_order_release);
    }
    delete pq;
    return TRUE;
}

/* ---- Sending and posting ------------------------------------------------ */

MRESULT WinSendMsg(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    // A worker appending line after line to the same list: no look-up, so
    // that the list's own lock is the only one a line takes.
    bool fAppend = (msg == LM_INSERTITEM || msg == LM_INSERTITEMHANDLE) && SHORT1FROMMP(mp1) == LIT_END;
    uint64_t cGone = gcWindowsGone.load(std::memory_order_acquire);
    if (fAppend && hwnd == tlsInsertTarget.hwnd && cGone == tlsInsertTarget.cGone)
        return InsertFromOtherThread(tlsInsertTarget.pw.get(), msg, mp1, mp2);
    std::shared_ptr<Window> pw = Find(hwnd);
    if (!pw)
        return nullptr;
    Queue *pqTarget;
    {
        std::shared_lock<std::shared_mutex> lk(gmWindows);
        pqTarget = pw->queue;
    }
    if (!pqTarget || pqTarget == tlsQueue || pw->tid == std::this_thread::get_id())
        return CallProc(pw.get(), msg, mp1, mp2);
    if (fAppend && TakesInsertsFromAnyThread(pw.get())) {
        tlsInsertTarget = {hwnd, cGone, pw};
        return InsertFromOtherThread(pw.get(), msg, mp1, mp2);
    }

    // Across threads: enqueue, wait while serving sends to ourselves, take
    // the reply.
    Queue *pqSelf = tlsQueue;
    std::mutex mPrivate;
    std::condition_variable cvPrivate;
    SentMsg sm;
    sm.hwnd = hwnd;
    sm.msg = msg;
    sm.mp1 = mp1;
    sm.mp2 = mp2;
    sm.pmWait = pqSelf ? &pqSelf->m : &mPrivate;
    sm.pcvWait = pqSelf ? &pqSelf->cv : &cvPrivate;
    {
        std::lock_guard<std::mutex> lkQueues(gmQueues);
        // The target queue may have gone since the lookup.
        if (!IsLiveQueue(pqTarget))
            return nullptr;
        std::lock_guard<std::mutex> lk(pqTarget->m);
        pqTarget->sent.push_back(&sm);
        pqTarget->cSentPending.store(pqTarget->sent.size(), std::memory_order_release);
        Notify(pqTarget);
    }
    // Most replies come within microseconds: look for a while before
    // going to sleep, which costs far more than the insert itself.
    SpinUntil(
        [&] { return sm.done.load(std::memory_order_acquire) || (pqSelf && pqSelf->cSentPending.load()); });
    for (;;) {
        if (sm.done.load(std::memory_order_acquire)) {
            // The replier sets the flag under the waiting mutex: taking it
            // once makes sure the replier has let go of this record.
            std::lock_guard<std::mutex> lk(*sm.pmWait);
            return sm.result;
        }
        if (pqSelf) {
            SentMsg *psm = nullptr;
            {
                std::unique_lock<std::mutex> lk(pqSelf->m);
                pqSelf->cv.wait(lk, [&] { return sm.done.load() || !pqSelf->sent.empty(); });
                if (sm.done.load())
                    return sm.result;
                psm = pqSelf->sent.front();
                pqSelf->sent.pop_front();
                pqSelf->cSentPending.store(pqSelf->sent.size(), std::memory_order_relaxed);
            }
            ServeOne(psm);
        } else {
            std::unique_lock<std::mutex> lk(mPrivate);
            cvPrivate.wait(lk, [&] { return sm.done.load(); });
        }
    }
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

/* ---- Classes and windows ------------------------------------------------ */

BOOL WinRegisterClass(HAB, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, USHORT cbWindowData) {
    if (!pszClassName || !*pszClassName)
        return FALSE;
    std::lock_guard<std::mutex> lk(gmClasses);
    gClasses[pszClassName] = ClassInfo{pfnWndProc, flStyle, cbWindowData};
    return TRUE;
}

HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, SHORT x, SHORT y, SHORT cx,
                     SHORT cy, HWND hwndOwner, HWND, USHORT id, PVOID, PVOID pPresParams) {
    if (!pszClass)
        return NULLHANDLE;
    std::shared_ptr<Window> pwParent;
    if (hwndParent && hwndParent != HWND_DESKTOP) {
        pwParent = Find(hwndParent);
        if (!pwParent)
            return NULLHANDLE;
    }
    auto pw = std::make_shared<Window>();
    pw->kind = KindOfClass(pszClass);
    pw->className = pszClass;
    if (pw->kind == Kind::User) {
        ULONG flClass = 0;
        USHORT cb = 0;
        if (!LookupClass(pszClass, pw->pfn, flClass, cb))
            return NULLHANDLE;
        pw->windowData.assign(cb, 0);
    } else {
        pw->pfn = BuiltinProc(pw->kind);
    }
    pw->queue = tlsQueue;
    pw->tid = std::this_thread::get_id();
    pw->hwndParent = hwndParent ? hwndParent : HWND_DESKTOP;
    pw->hwndOwner = hwndOwner;
    pw->id = id;
    pw->flStyle = flStyle;
    pw->text = pszName ? pszName : "";
    pw->x = x;
    pw->y = y;
    pw->cx = cx;
    pw->cy = cy;
    pw->fEnabled = !(flStyle & WS_DISABLED);
    pw->fVisible = (flStyle & WS_VISIBLE) != 0;
    if (pPresParams)
        pw->presFont = (const char *)pPresParams;
    if (pw->kind == Kind::ListBox)
        pw->list = std::make_unique<ListState>();
    if (pw->kind == Kind::Menu)
        pw->menu = std::make_unique<MenuState>();
    if (pw->kind == Kind::Entry && (int)pw->text.size() > pw->cchTextLimit)
        pw->text.resize((size_t)pw->cchTextLimit);
    Window *pwRaw = pw.get();
    HWND hwnd = AddWindow(pw);
    if (pwParent) {
        std::unique_lock<std::shared_mutex> lk(gmWindows);
        pwParent->children.push_back(hwnd);
    }
    CallProc(pwRaw, WM_CREATE, nullptr, nullptr);
    if (Backend *pb = GuiBackend())
        pb->WindowCreated(pwRaw);
    return hwnd;
}

BOOL WinDestroyWindow(HWND hwnd) {
    std::shared_ptr<Window> pw = Find(hwnd);
    if (!pw)
        return FALSE;
    std::vector<HWND> children;
    {
        std::shared_lock<std::shared_mutex> lk(gmWindows);
        children = pw->children;
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        WinDestroyWindow(*it);
    CallProc(pw.get(), WM_DESTROY, nullptr, nullptr);
    if (Backend *pb = GuiBackend())
        pb->WindowDestroyed(pw.get());
    DestroyPointerOf(pw.get());
    if (pw->hwndParent != HWND_DESKTOP) {
        if (auto pwParent = Find(pw->hwndParent)) {
            std::unique_lock<std::shared_mutex> lk(gmWindows);
            auto &v = pwParent->children;
            for (auto it = v.begin(); it != v.end(); ++it)
                if (*it == hwnd) {
                    v.erase(it);
                    break;
                }
        }
    }
    RemoveWindow(hwnd);
    return TRUE;
}

BOOL WinIsWindow(HAB, HWND hwnd) {
    return Find(hwnd) != nullptr;
}

HAB WinQueryAnchorBlock(HWND hwnd) {
    std::shared_ptr<Window> pw = Find(hwnd);
    if (!pw)
        return NULLHANDLE;
    Queue *pq;
    {
        std::shared_lock<std::shared_mutex> lk(gmWindows);
        pq = pw->queue;
    }
    std::lock_guard<std::mutex> lk(gmQueues);
    return IsLiveQueue(pq) ? pq->hab : NULLHANDLE;
}

HWND WinQueryWindow(HWND hwnd, SHORT cmd, BOOL) {
    std::shared_ptr<Window> pw = Find(hwnd);
    if (!pw)
        return NULLHANDLE;
    switch (cmd) {
    case QW_PARENT:
        return pw->hwndParent;
    case QW_OWNER:
        return pw->hwndOwner;
    case QW_TOP:
    case QW_BOTTOM: {
        std::shared_lock<std::shared_mutex> lk(gmWindows);
        if (pw->children.empty())
            return NULLHANDLE;
        return cmd == QW_TOP ? pw->children.front() : pw->children.back();
    }
    case QW_NEXT:
    case QW_PREV: {
        auto pwParent = Find(pw->hwndParent);
        if (!pwParent)
            return NULLHANDLE;
        std::shared_lock<std::shared_mutex> lk(gmWindows);
        auto &v = pwParent->children;
        for (size_t i = 0; i < v.size(); i++)
            if (v[i] == hwnd) {
                if (cmd == QW_NEXT)
                    return i + 1 < v.size() ? v[i + 1] : NULLHANDLE;
                return i > 0 ? v[i - 1] : NULLHANDLE;
            }
        return NULLHANDLE;
    }
    default:
        return NULLHANDLE;
    }
}

HWND WinWindowFromID(HWND hwndParent, USHORT id) {
    std::shared_ptr<Window> pw = Find(hwndParent);
    if (!pw)
        return NULLHANDLE;
    std::shared_lock<std::shared_mutex> lk(gmWindows);
    for (HWND h : pw->children) {
        auto it = gWindows.find(h);
        if (it != gWindows.end() && it->second->id == id)
            return h;
    }
    return NULLHANDLE;
}

USHORT WinQueryWindowUShort(HWND hwnd, SHORT index) {
    std::shared_ptr<Window> pw = Find(hwnd);
    if (!pw)
        return 0;
    if (index == QWS_ID)
        return pw->id;
    if (index >= 0 && (size_t)index + 2 <= pw->windowData.size()) {
        USHORT us;
        std::memcpy(&us, pw->windowData.data() + index, 2);
        return us;
    }
    return 0;
}

/* ---- Texts ---------------------------------------------------------------- */

namespace {
// Private parameters of the text messages between threads.
struct TextParams {
    const char *pszSet;
    std::string *pGet;
};
} // namespace

#define WM_PLAT_SETTEXT WM_SETWINDOWPARAMS
#define WM_PLAT_QUERYTEXT WM_QUERYWINDOWPARAMS

BOOL WinSetWindowText(HWND hwnd, PCSZ psz) {
    TextParams tp{psz ? psz : "", nullptr};
    return (BOOL)(uintptr_t)WinSendMsg(hwnd, WM_PLAT_SETTEXT, &tp, nullptr);
}

SHORT WinQueryWindowText(HWND hwnd, SHORT cchBufferMax, PCH pchBuffer) {
    std::string text;
    TextParams tp{nullptr, &text};
    if (!WinSendMsg(hwnd, WM_PLAT_QUERYTEXT, &tp, nullptr)) {
        if (pchBuffer && cchBufferMax > 0)
            pchBuffer[0] = 0;
        return 0;
    }
    if (!pchBuffer || cchBufferMax <= 0)
        return 0;
    size_t cch = std::min(text.size(), (size_t)cchBufferMax - 1);
    std::memcpy(pchBuffer, text.data(), cch);
    pchBuffer[cch] = 0;
    return (SHORT)cch;
}

SHORT WinQueryWindowTextLength(HWND hwnd) {
    std::string text;
    TextParams tp{nullptr, &text};
    if (!WinSendMsg(hwnd, WM_PLAT_QUERYTEXT, &tp, nullptr))
        return 0;
    return (SHORT)std::min<size_t>(text.size(), 0x7FFF);
}

BOOL WinSetDlgItemText(HWND hwndDlg, USHORT idItem, PCSZ pszText) {
    return WinSetWindowText(WinWindowFromID(hwndDlg, idItem), pszText);
}

USHORT WinQueryDlgItemText(HWND hwndDlg, USHORT idItem, SHORT cchBufferMax, PSZ pchBuffer) {
    return (USHORT)WinQueryWindowText(WinWindowFromID(hwndDlg, idItem), cchBufferMax, pchBuffer);
}

BOOL PlatformSetControlName(HWND hwnd, PCSZ pszName) {
    std::shared_ptr<Window> pw = Find(hwnd);
    if (!pw || !pszName)
        return FALSE;
    {
        std::unique_lock<std::shared_mutex> lk(gmWindows);
        pw->accName = pszName;
    }
    Changed(pw.get(), WindowNotice::AccessibleName);
    return TRUE;
}

MRESULT WinSendDlgItemMsg(HWND hwndDlg, USHORT idItem, USHORT msg, MPARAM mp1, MPARAM mp2) {
    return WinSendMsg(WinWindowFromID(hwndDlg, idItem), msg, mp1, mp2);
}

namespace plat::core {
// Stores a window's new text (on its own thread) and tells the view.
void StoreText(Window *pw, const char *psz) {
    std::string text = psz ? psz : "";
    if (pw->kind == Kind::Entry && (int)text.size() > pw->cchTextLimit)
        text.resize((size_t)std::max<SHORT>(pw->cchTextLimit, 0));
    bool fChanged = text != pw->text;
    {
        std::unique_lock<std::shared_mutex> lk(gmWindows);
        pw->text = std::move(text);
    }
    Changed(pw, WindowNotice::Text);
    if (fChanged && pw->kind == Kind::Entry && pw->hwndOwner)
        WinSendMsg(pw->hwndOwner, WM_CONTROL, MPFROM2SHORT(pw->id, EN_CHANGE), MPFROMHWND(pw->hwnd));
}
} // namespace plat::core

namespace {
// What a control does not use of the pointer and keyboard goes to its
// owner; a frame keeps it. A pointer position is handed on in the owner's
// coordinates.
MRESULT PassToOwner(Window *pw, USHORT msg, MPARAM mp1, MPARAM mp2) {
    if (pw->kind == Kind::Frame || !pw->hwndOwner || pw->hwndOwner == HWND_DESKTOP)
        return nullptr;
    if (msg == WM_CONTEXTMENU && !SHORT1FROMMP(mp2)) {
        POINTL ptl{SHORT1FROMMP(mp1), SHORT2FROMMP(mp1)};
        WinMapWindowPoints(pw->hwnd, pw->hwndOwner, &ptl, 1);
        mp1 = MPFROM2SHORT((SHORT)ptl.x, (SHORT)ptl.y);
    }
    return WinSendMsg(pw->hwndOwner, msg, mp1, mp2);
}
} // namespace

MRESULT WinDefWindowProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    std::shared_ptr<Window> pw = Find(hwnd);
    if (!pw)
        return nullptr;
    switch (msg) {
    case WM_PLAT_SETTEXT: {
        auto *ptp = (TextParams *)mp1;
        StoreText(pw.get(), ptp->pszSet);
        return (MRESULT)1;
    }
    case WM_PLAT_QUERYTEXT: {
        auto *ptp = (TextParams *)mp1;
        std::shared_lock<std::shared_mutex> lk(gmWindows);
        *ptp->pGet = pw->text;
        return (MRESULT)1;
    }
    case WM_CLOSE:
        // A plain window passes close on to whoever quits the loop.
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        return nullptr;
    case WM_CONTEXTMENU:
    case WM_CHAR:
        return PassToOwner(pw.get(), msg, mp1, mp2);
    default:
        return nullptr;
    }
}

/* ---- Enabling, showing, focus --------------------------------------------- */

BOOL WinEnableWindow(HWND hwnd, BOOL fEnable) {
    std::shared_ptr<Window> pw = Find(hwnd);
    if (!pw)
        return FALSE;
    bool f = fEnable != 0;
    if (pw->fEnabled != f) {
        pw->fEnabled = f;
        Changed(pw.get(), WindowNotice::Enabled);
    }
    return TRUE;
}

BOOL WinIsWindowEnabled(HWND hwnd) {
    std::shared_ptr<Window> pw = Find(hwnd);
    return pw && pw->fEnabled;
}

BOOL WinShowWindow(HWND hwnd, BOOL fShow) {
    std::shared_ptr<Window> pw = Find(hwnd);
    if (!pw)
        return FALSE;
    bool f = fShow != 0;
    if (pw->fVisible != f) {
        pw->fVisible = f;
        if (f)
            pw->flStyle |= WS_VISIBLE;
        else
            pw->flStyle &= ~WS_VISIBLE;
        Changed(pw.get(), WindowNotice::Visible);
    }
    return TRUE;
}

BOOL WinIsWindowVisible(HWND hwnd) {
    // Visible only when it and every parent up to the desktop are shown.
    for (std::shared_ptr<Window> pw = Find(hwnd); pw; pw = Find(pw->hwndParent)) {
        if (!pw->fVisible || pw->fMinimized)
            return FALSE;
        if (pw->hwndParent == HWND_DESKTOP)
            return TRUE;
    }
    return FALSE;
}

namespace {
thread_local HWND tlsFocus = 0;
}

BOOL WinSetFocus(HWND, HWND hwndFocus) {
    std::shared_ptr<Window> pw = Find(hwndFocus);
    if (!pw)
        return FALSE;
    tlsFocus = hwndFocus;
    // The frame remembers its focused control.
    for (auto pwUp = Find(pw->hwndParent); pwUp; pwUp = Find(pwUp->hwndParent)) {
        if (pwUp->kind == Kind::Frame) {
            pwUp->hwndFocus = hwndFocus;
            break;
        }
    }
    Changed(pw.get(), WindowNotice::Focus);
    return TRUE;
}

HWND WinQueryFocus(HWND, BOOL) {
    return Find(tlsFocus) ? tlsFocus : NULLHANDLE;
}

/* ---- Message boxes and alarms ---------------------------------------------- */

namespace {
// The GUI thread's helper window that shows message boxes for workers.
HWND ghwndBoxServer = 0;
std::mutex gmBoxServer;

#define WM_PLAT_MSGBOX (WM_USER - 1)

MRESULT BoxServerProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_PLAT_MSGBOX) {
        auto *pcall = (const plat::MessageBoxCall *)mp1;
        DeferredReply dr = DeferReply();
        GetBackend()->MessageBoxAsync(*pcall, [dr](USHORT us) { Reply(dr, (MRESULT)(uintptr_t)us); });
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
} // namespace

namespace plat::core {
// Created by the GUI thread once its queue exists.
void EnsureBoxServer() {
    std::lock_guard<std::mutex> lk(gmBoxServer);
    if (ghwndBoxServer && Find(ghwndBoxServer))
        return;
    WinRegisterClass(0, "PlovikBoxServer", BoxServerProc, 0, 0);
    ghwndBoxServer =
        WinCreateWindow(HWND_DESKTOP, "PlovikBoxServer", "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
}
} // namespace plat::core

USHORT WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, USHORT idWindow,
                     USHORT flStyle) {
    plat::MessageBoxCall call{hwndParent, hwndOwner, pszText ? pszText : "", pszCaption ? pszCaption : "",
                              idWindow,   flStyle};
    if (plat::MessageBoxHandler handler = CurrentMessageBoxHandler())
        return handler(call);
    Backend *pb = GetBackend();
    if (!pb)
        return HeadlessMessageBox(call);
    if (IsGuiThread())
        return pb->MessageBoxModal(call);
    HWND hwndServer;
    {
        std::lock_guard<std::mutex> lk(gmBoxServer);
        hwndServer = ghwndBoxServer;
    }
    if (!hwndServer)
        return HeadlessMessageBox(call);
    // The box is shown on the GUI thread; only this thread waits for it.
    MRESULT mr = WinSendMsg(hwndServer, WM_PLAT_MSGBOX, (MPARAM)&call, nullptr);
    return mr ? (USHORT)(uintptr_t)mr : (USHORT)MBID_ERROR;
}
