// The window-system core's windows: classes, window handles and their
// tree, texts, the default procedure, enabling, showing and focus.
#include "wincore.h"

#include <cstring>
#include <shared_mutex>
#include <unordered_map>

namespace plat::core {
namespace {

// Guards the handle map and, once a window is registered, the changes made here to its child list,
// text, accessible name and queue. It must not be taken twice on one thread, so code holding it
// cannot call Find or send a message that leads back to Find.
std::shared_mutex gmWindows;
std::unordered_map<HWND, std::shared_ptr<Window>> gWindows;
// Counts up and is never set back, so a handle kept after its window is gone finds nothing rather
// than some newer window.
HWND gNextHwnd = 0x10000;

struct ClassInfo {
    PFNWP pfn;
    ULONG flStyle;
    USHORT cbWindowData;
};
std::mutex gmClasses;
std::unordered_map<std::string, ClassInfo> gClasses;

// Counts the removals of windows and queues: a thread's remembered list
// (tlsInsertTarget) holds only while nothing has gone since it was found.
std::atomic<uint64_t> gcWindowsGone{0};

std::mutex gmScreen;
LONG gcxScreen = 1024, gcyScreen = 768;

} // namespace

// The returned pointer keeps the object alive after the lock is dropped, even if another thread
// then removes the window. Holding it does not mean that the handle is still registered.
std::shared_ptr<Window> Find(HWND hwnd) {
    std::shared_lock<std::shared_mutex> lk(gmWindows);
    auto it = gWindows.find(hwnd);
    return it == gWindows.end() ? nullptr : it->second;
}

MRESULT CallProc(Window *pw, USHORT msg, MPARAM mp1, MPARAM mp2) {
    // A class can be registered without a procedure; its windows then get the default one. The
    // call is direct, on the calling thread and not through a queue.
    PFNWP pfn = pw->pfn;
    return pfn ? pfn(pw->hwnd, msg, mp1, mp2) : WinDefWindowProc(pw->hwnd, msg, mp1, mp2);
}

// Registers a new window and returns its handle.
HWND AddWindow(std::shared_ptr<Window> pw) {
    std::unique_lock<std::shared_mutex> lk(gmWindows);
    HWND hwnd = gNextHwnd++;
    // Set before the window enters the map, so nobody can find it there without its handle.
    pw->hwnd = hwnd;
    gWindows.emplace(hwnd, std::move(pw));
    return hwnd;
}

void RemoveWindow(HWND hwnd) {
    // Declared outside the locked block: if this turns out to be the last reference, the window is
    // destructed after gmWindows is released.
    std::shared_ptr<Window> pw;
    {
        std::unique_lock<std::shared_mutex> lk(gmWindows);
        auto it = gWindows.find(hwnd);
        if (it == gWindows.end())
            return;
        pw = it->second;
        gWindows.erase(it);
        // The release pairs with the acquire in WindowsGone, so a thread that sees the new count
        // also sees what was done before it.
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
    std::lock_guard<std::mutex> lk(gmScreen);
    cx = gcxScreen;
    cy = gcyScreen;
}

Queue *QueueOf(Window *pw) {
    std::shared_lock<std::shared_mutex> lk(gmWindows);
    return pw->queue;
}

std::vector<HWND> TopWindowsOf(const Queue *pq) {
    std::vector<HWND> own;
    std::shared_lock<std::shared_mutex> lk(gmWindows);
    for (auto &kv : gWindows)
        if (kv.second->queue == pq && kv.second->hwndParent == HWND_DESKTOP)
            own.push_back(kv.first);
    return own;
}

void DetachWindowsOf(const Queue *pq) {
    std::unique_lock<std::shared_mutex> lk(gmWindows);
    // The windows stay registered, but without a queue. The count rises even if none matched,
    // since it covers the removal of queues as well.
    for (auto &kv : gWindows)
        if (kv.second->queue == pq)
            kv.second->queue = nullptr;
    gcWindowsGone.fetch_add(1, std::memory_order_release);
}

uint64_t WindowsGone() {
    return gcWindowsGone.load(std::memory_order_acquire);
}

} // namespace plat::core

using namespace plat::core;

namespace plat {

void SetScreenSize(LONG cx, LONG cy) {
    std::lock_guard<std::mutex> lk(gmScreen);
    gcxScreen = cx;
    gcyScreen = cy;
}

int LiveWindowCount() {
    std::shared_lock<std::shared_mutex> lk(gmWindows);
    return (int)gWindows.size();
}

} // namespace plat

/* ---- Classes and windows ------------------------------------------------ */

BOOL WinRegisterClass(HAB, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, USHORT cbWindowData) {
    if (!pszClassName || !*pszClassName)
        return FALSE;
    std::lock_guard<std::mutex> lk(gmClasses);
    // Registering a name again replaces its entry. Existing windows keep their old procedure,
    // which WinCreateWindow stored in each of them.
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
    // A user class must be registered first, and its window data starts as zeros. The other kinds
    // take their procedure from BuiltinProc and are not looked up.
    if (pw->kind == Kind::User) {
        ULONG flClass = 0;
        USHORT cb = 0;
        if (!LookupClass(pszClass, pw->pfn, flClass, cb))
            return NULLHANDLE;
        pw->windowData.assign(cb, 0);
    } else {
        pw->pfn = BuiltinProc(pw->kind);
    }
    pw->queue = CurrentQueue();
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
    // The child joins its parent's list before WM_CREATE, so that it can already be found by its
    // id while its procedure handles that message.
    if (pwParent) {
        std::unique_lock<std::shared_mutex> lk(gmWindows);
        pwParent->children.push_back(hwnd);
    }
    // The answer is not looked at, so a procedure cannot refuse creation. The backend hears of the
    // window only afterwards; children made during WM_CREATE are therefore announced to it before
    // their parent.
    CallProc(pwRaw, WM_CREATE, nullptr, nullptr);
    if (Backend *pb = GuiBackend())
        pb->WindowCreated(pwRaw);
    return hwnd;
}

BOOL WinDestroyWindow(HWND hwnd) {
    std::shared_ptr<Window> pw = Find(hwnd);
    if (!pw)
        return FALSE;
    // A copy, because each child takes itself out of the parent's list as it is destroyed, and
    // because the lock cannot be held across the recursion. Windows that are only owned by this
    // one are not destroyed with it.
    std::vector<HWND> children;
    {
        std::shared_lock<std::shared_mutex> lk(gmWindows);
        children = pw->children;
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        WinDestroyWindow(*it);
    // The children are gone by now, but this window can still be found by its handle, which the
    // procedure and the backend may need. RemoveWindow therefore comes last.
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
    return HabOfLiveQueue(QueueOf(pw.get()));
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
        // The desktop is not in the handle map, so top-level windows get no siblings here. For
        // children A, B, C the next of A is B, while the next of C and the previous of A are
        // NULLHANDLE.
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
        // Looked up in the map directly, since Find would take gmWindows a second time. Only
        // direct children are searched, and with equal ids the first in the list wins.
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
    // Both bytes must lie inside the window data: with 4 bytes, index 2 is the last that works, as
    // 3 + 2 exceeds 4. The offset may be odd, hence memcpy rather than a cast.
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
    // Each message uses one of the pointers and leaves the other null. They point at the sender's
    // data, which lasts long enough because WinSendMsg returns only after the message was handled.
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
    // One byte is kept for the terminating null: "search" into a buffer of 4 gives "sea" and
    // returns 3.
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
    // Capped so that a long text does not turn negative in a SHORT: 40000 characters give 32767.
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
    // A negative limit counts as 0; converted straight to size_t it would ask for a huge string.
    if (pw->kind == Kind::Entry && (int)text.size() > pw->cchTextLimit)
        text.resize((size_t)std::max<SHORT>(pw->cchTextLimit, 0));
    // Compared before the move below takes text away. The view is told every time, but the owner
    // gets EN_CHANGE only for a real change in an entry field.
    bool fChanged = text != pw->text;
    {
        std::unique_lock<std::shared_mutex> lk(gmWindows);
        pw->text = std::move(text);
    }
    Changed(pw, WindowNotice::Text);
    // Sent with the lock free, because an owner that reads the text back takes gmWindows again.
    if (fChanged && pw->kind == Kind::Entry && pw->hwndOwner)
        WinSendMsg(pw->hwndOwner, WM_CONTROL, MPFROM2SHORT(pw->id, EN_CHANGE), MPFROMHWND(pw->hwnd));
}
} // namespace plat::core

namespace {
// What a control does not use of the pointer and keyboard goes to its
// owner; a frame keeps it. A pointer position is handed on in the owner's
// coordinates.
MRESULT PassToOwner(Window *pw, USHORT msg, MPARAM mp1, MPARAM mp2) {
    // This ends the climb: an owner that leaves the message to the default procedure passes it on
    // in turn, until a frame or a window without an owner is reached. A pointer position is mapped
    // again at each step.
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
    // The style bit is kept in step with fVisible. Showing a window already shown does nothing, so
    // the view hears only of real changes.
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
        // Only the nearest frame above is told. The walk starts at the parent, so a frame that is
        // given the focus does not record itself.
        if (pwUp->kind == Kind::Frame) {
            pwUp->hwndFocus = hwndFocus;
            break;
        }
    }
    Changed(pw.get(), WindowNotice::Focus);
    return TRUE;
}

HWND WinQueryFocus(HWND, BOOL) {
    // Destroying a window does not clear tlsFocus, so the handle is checked here; a window that is
    // gone counts as no focus.
    return Find(tlsFocus) ? tlsFocus : NULLHANDLE;
}
