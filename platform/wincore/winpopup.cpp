// Pop-up menus and the context-menu request, the window under a point, the
// keys and Enter that controls hand to their owners, and the clipboard.
#include "wincore.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace plat::core {
namespace {

std::mutex gmPopup;
plat::PopupMenuHandler gPopupHandler;

// Returns a copy made under gmPopup, so the caller runs the handler with the lock free and the
// handler may install another one.
plat::PopupMenuHandler CurrentPopupHandler() {
    std::lock_guard<std::mutex> lk(gmPopup);
    return gPopupHandler;
}

plat::DragHandler gDragHandler;

plat::DragHandler CurrentDragHandler() {
    std::lock_guard<std::mutex> lk(gmPopup);
    return gDragHandler;
}

// The clipboard: one thread at a time has it open; what it sets is taken
// over when it closes the clipboard.
struct Clipboard {
    std::mutex m;
    std::condition_variable cv;
    bool fOpen = false;
    std::thread::id owner;
    bool fChanged = false; // emptied or set since it was opened
    // Gathers what the opener sets. The query functions read data instead, so other threads keep
    // seeing the old contents until WinCloseClipbrd takes this over.
    ClipboardData pending;
    ClipboardData data;
};
Clipboard gClip;

// The caller must hold gClip.m. The owner alone proves nothing, since closing leaves the last
// thread's id in it, so fOpen is tested too.
bool OpenedHere() {
    return gClip.fOpen && gClip.owner == std::this_thread::get_id();
}

// Whether hwnd is visible and holds the point of its parent's coordinates.
bool Holds(const Window *pw, const POINTL &ptl) {
    // The far edges are outside: with x 10 and cx 5 the window holds 10 to 14, so two windows that
    // merely touch do not both claim a point.
    return pw->fVisible && ptl.x >= pw->x && ptl.x < pw->x + pw->cx && ptl.y >= pw->y &&
           ptl.y < pw->y + pw->cy;
}

} // namespace

bool ContextMenu(HWND hwnd, LONG x, LONG y, bool fKeyboard) {
    if (!Find(hwnd))
        return false;
    // A keyboard request has no position. The flag in mp2 says so, and PassToOwner in the default
    // procedure maps mp1 only when that flag is 0.
    MPARAM mp1 = fKeyboard ? MPVOID : MPFROM2SHORT((SHORT)x, (SHORT)y);
    return WinSendMsg(hwnd, WM_CONTEXTMENU, mp1, MPFROM2SHORT(fKeyboard ? TRUE : FALSE, 0)) != nullptr;
}

bool ListEnter(HWND hwndList) {
    auto pw = Find(hwndList);
    if (!pw || pw->kind != Kind::ListBox || !pw->fEnabled || !pw->hwndOwner)
        return false;
    return WinSendMsg(pw->hwndOwner, WM_CONTROL, MPFROM2SHORT(pw->id, LN_ENTER), MPFROMHWND(hwndList)) !=
           nullptr;
}

bool KeyChar(HWND hwnd, USHORT fsKC, USHORT usChar) {
    if (!Find(hwnd))
        return false;
    return WinSendMsg(hwnd, WM_CHAR, MPFROMSHORT(fsKC), MPFROMSHORT(usChar)) != nullptr;
}

} // namespace plat::core

using namespace plat::core;

HWND WinWindowFromPoint(HWND hwnd, PPOINTL pptl, BOOL fChildren, BOOL) {
    auto pw = Find(hwnd);
    if (!pw || !pptl)
        return NULLHANDLE;
    RECTL rcl;
    WinQueryWindowRect(hwnd, &rcl);
    if (pptl->x < rcl.xLeft || pptl->x >= rcl.xRight || pptl->y < rcl.yBottom || pptl->y >= rcl.yTop)
        return NULLHANDLE;
    POINTL ptl = *pptl;
    for (;;) {
        std::vector<HWND> kids = pw->children;
        std::shared_ptr<Window> pwHit;
        // Searched from the back of the list, so where siblings overlap, the one nearest the end
        // wins. Hidden windows and handles no longer registered are skipped.
        for (auto it = kids.rbegin(); it != kids.rend() && !pwHit; ++it)
            if (auto pwKid = Find(*it); pwKid && Holds(pwKid.get(), ptl))
                pwHit = pwKid;
        if (!pwHit)
            return pw->hwnd;
        if (!fChildren)
            return pwHit->hwnd;
        // A child's position counts from its parent's origin, so the point is shifted before the
        // next level: (50, 40) over a child at (30, 10) becomes (20, 30).
        ptl.x -= pwHit->x;
        ptl.y -= pwHit->y;
        pw = pwHit;
    }
}

BOOL WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG idItem, ULONG fs) {
    auto pwMenu = Find(hwndMenu);
    if (!pwMenu || !pwMenu->menu || !Find(hwndOwner))
        return FALSE;
    POINTL ptl{x, y};
    if (!WinMapWindowPoints(hwndParent, HWND_DESKTOP, &ptl, 1))
        return FALSE;
    USHORT id = 0;
    // An installed handler takes the place of the backend's menu. With neither, id stays 0 and no
    // command is sent.
    if (plat::PopupMenuHandler handler = CurrentPopupHandler()) {
        plat::PopupMenuCall call{hwndMenu, hwndOwner, ptl.x, ptl.y, fs, {}};
        for (const MenuItemData &it : pwMenu->menu->items)
            call.items.emplace_back((it.mi.afStyle & MIS_SEPARATOR) ? 0 : it.mi.id, it.text);
        id = handler(call);
    } else if (Backend *pb = GuiBackend()) {
        id = pb->PopupMenu(pwMenu.get(), ptl.x, ptl.y, idItem, fs);
    }
    // The menu may have been destroyed while it was up. pwMenu keeps the object alive but not its
    // handle, so the handle is looked up again.
    if (id == 0 || !Find(hwndMenu))
        return TRUE;
    // Only an item the menu holds, and that is enabled, sends its command.
    MENUITEM mi{};
    if (!WinSendMsg(hwndMenu, MM_QUERYITEM, MPFROM2SHORT(id, FALSE), &mi) || (mi.afStyle & MIS_SEPARATOR) ||
        (mi.afAttribute & MIA_DISABLED))
        return TRUE;
    WinSendMsg(hwndOwner, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    return TRUE;
}

/* ---- Clipboard ------------------------------------------------------------- */

BOOL WinOpenClipbrd(HAB hab) {
    if (!hab)
        return FALSE;
    std::unique_lock<std::mutex> lk(gClip.m);
    // Opening again on the same thread neither nests nor waits for itself: what was set so far
    // stays pending, and a single close releases the clipboard.
    if (OpenedHere())
        return TRUE;
    // Waiting gives up gClip.m, so the owner can go on setting data and close. The condition is
    // tested again after a wake-up, because another waiting thread may have got in first.
    gClip.cv.wait(lk, [] { return !gClip.fOpen; });
    gClip.fOpen = true;
    gClip.owner = std::this_thread::get_id();
    gClip.fChanged = false;
    return TRUE;
}

BOOL WinEmptyClipbrd(HAB hab) {
    std::lock_guard<std::mutex> lk(gClip.m);
    if (!hab || !OpenedHere())
        return FALSE;
    // Marks a change even if nothing is set afterwards, so that open, empty, close clears the
    // shared contents.
    gClip.fChanged = true;
    gClip.pending = ClipboardData();
    return TRUE;
}

BOOL WinSetClipbrdData(HAB hab, PVOID pData, USHORT fmt, USHORT rgfFmtInfo) {
    std::lock_guard<std::mutex> lk(gClip.m);
    if (!hab || !OpenedHere() || (fmt != CF_TEXT && fmt != CF_URILIST) || !(rgfFmtInfo & CFI_POINTER) ||
        !pData)
        return FALSE;
    gClip.fChanged = true;
    if (fmt == CF_TEXT) {
        gClip.pending.fHasText = true;
        gClip.pending.text = (const char *)pData;
    } else {
        gClip.pending.fHasUris = true;
        gClip.pending.uris = (const char *)pData;
    }
    return TRUE;
}

BOOL WinCloseClipbrd(HAB hab) {
    ClipboardData data;
    {
        std::lock_guard<std::mutex> lk(gClip.m);
        if (!hab || !OpenedHere())
            return FALSE;
        gClip.fOpen = false;
        bool fChanged = gClip.fChanged;
        // An opening that changed nothing must leave the old contents alone. After a change,
        // pending replaces them whole: setting only text also drops an earlier URI list.
        if (fChanged)
            gClip.data = gClip.pending;
        gClip.pending = ClipboardData();
        gClip.cv.notify_all();
        if (!fChanged)
            return TRUE;
        // Taken out under the lock so that the backend is called without it and may use the
        // clipboard functions itself.
        data = gClip.data;
    }
    // The desktop's clipboard belongs to the GUI thread.
    if (Backend *pb = GuiBackend())
        pb->SetClipboardData(data);
    return TRUE;
}

USHORT PlatformDragOut(HWND hwndSource, PCSZ pszText, PCSZ pszUriList) {
    ClipboardData data;
    // The flags keep a null pointer, a format that is not offered, apart from an empty string,
    // which is.
    data.fHasText = pszText != nullptr;
    data.text = pszText ? pszText : "";
    data.fHasUris = pszUriList != nullptr;
    data.uris = pszUriList ? pszUriList : "";
    std::shared_ptr<Window> pw = Find(hwndSource);
    if (!pw)
        return 0;
    if (plat::DragHandler handler = CurrentDragHandler())
        return handler(plat::DragCall{hwndSource, data.text, data.fHasText, data.uris, data.fHasUris});
    if (Backend *pb = GuiBackend())
        return pb->DragOut(pw.get(), data);
    return 0;
}

namespace plat {

void SetDragHandler(DragHandler handler) {
    std::lock_guard<std::mutex> lk(core::gmPopup);
    core::gDragHandler = std::move(handler);
}

bool BeginDrag(HWND hwndList, long index) {
    std::shared_ptr<core::Window> pw = core::Find(hwndList);
    if (!pw || !pw->list || !pw->hwndOwner)
        return false;
    core::MoveListCursor(hwndList, index);
    // The owner's answer is dropped; true means only that it was asked.
    WinSendMsg(pw->hwndOwner, WM_BEGINDRAG, MPFROM2SHORT(pw->id, 0), MPFROMLONG(index));
    return true;
}

bool ContextMenuAt(HWND hwnd, LONG x, LONG y) {
    return core::ContextMenu(hwnd, x, y, false);
}

bool ContextMenuKey() {
    // The focus is kept per thread, so this finds only a focus that was set on the calling thread.
    HWND hwnd = WinQueryFocus(HWND_DESKTOP, FALSE);
    return hwnd && core::ContextMenu(hwnd, 0, 0, true);
}

bool KeyChar(HWND hwnd, USHORT fsKC, USHORT usChar) {
    return core::KeyChar(hwnd, fsKC, usChar);
}

bool ListEnter(HWND hwndList) {
    return core::ListEnter(hwndList);
}

void SetPopupMenuHandler(PopupMenuHandler handler) {
    std::lock_guard<std::mutex> lk(core::gmPopup);
    core::gPopupHandler = std::move(handler);
}

bool QueryClipboardText(std::string &text) {
    std::lock_guard<std::mutex> lk(core::gClip.m);
    text = core::gClip.data.text;
    return core::gClip.data.fHasText;
}

bool QueryClipboardUriList(std::string &uris) {
    std::lock_guard<std::mutex> lk(core::gClip.m);
    uris = core::gClip.data.uris;
    return core::gClip.data.fHasUris;
}

} // namespace plat
