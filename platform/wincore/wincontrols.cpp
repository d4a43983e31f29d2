// The headless control classes: static texts, buttons, entry fields,
// menus and frames keep their whole state here; a GUI view only shows it.
// List boxes are in winlist.cpp, their text storage in itemstore.cpp.
#include "wincore.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace plat::core {
namespace {

/* ---- Static ----------------------------------------------------------------- */

// The window procedure of static texts: they take no messages of their own.
MRESULT StaticProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* ---- Buttons ---------------------------------------------------------------- */

// A button's kind: push button, check box or radio button.
ULONG ButtonType(const Window *pw) {
    return pw->flStyle & BS_PRIMARYSTYLES;
}

// Checks or clears a check box or radio button, and lets the view know.
void SetCheck(Window *pw, USHORT us) {
    if (pw->usCheck != us) {
        pw->usCheck = us;
        Changed(pw, WindowNotice::Check);
    }
}

// The window procedure of buttons: their check, their click and the default mark.
MRESULT ButtonProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    auto pw = Find(hwnd);
    if (!pw)
        return nullptr;
    switch (msg) {
    case BM_QUERYCHECK:
        return (MRESULT)(uintptr_t)pw->usCheck;
    case BM_SETCHECK: {
        // Read before SetCheck overwrites it, because the message answers with the previous state.
        USHORT usOld = pw->usCheck;
        SetCheck(pw.get(), (USHORT)SHORT1FROMMP(mp1));
        return (MRESULT)(uintptr_t)usOld;
    }
    case BM_CLICK:
        // Takes the same path as a click by the user, so a disabled button ignores this message
        // too.
        ClickButton(hwnd);
        return nullptr;
    case BM_SETDEFAULT:
        if (SHORT1FROMMP(mp1))
            pw->flStyle |= BS_DEFAULT;
        else
            pw->flStyle &= ~BS_DEFAULT;
        // The default flag has no notice of its own and shares the Enabled one. It is sent even if
        // the flag was already as asked.
        Changed(pw.get(), WindowNotice::Enabled);
        return (MRESULT)1;
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

/* ---- Entry field ------------------------------------------------------------ */

// Selects from ichMin to ichMax (the cursor's end), both within the text.
void SelectEntryText(Window *pw, SHORT ichMin, SHORT ichMax) {
    // Offsets are SHORTs, so the length is capped at 0x7FFF before the cast; a longer text could
    // otherwise give a negative end. With a text of 5 characters, a request for 0 to 0x7FFF
    // becomes 0 to 5. The two ends are not sorted here: ichMin may be the larger, and the code
    // that reads them puts them in order.
    SHORT cch = (SHORT)std::min<size_t>(pw->text.size(), 0x7FFF);
    ichMin = std::clamp<SHORT>(ichMin, 0, cch);
    ichMax = std::clamp<SHORT>(ichMax, 0, cch);
    if (ichMin == pw->ichMinSel && ichMax == pw->ichMaxSel)
        return;
    pw->ichMinSel = ichMin;
    pw->ichMaxSel = ichMax;
    Changed(pw, WindowNotice::Selection);
}

// The window procedure of entry fields: the text limit and the selection.
MRESULT EntryProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    auto pw = Find(hwnd);
    if (!pw)
        return nullptr;
    switch (msg) {
    case EM_SETTEXTLIMIT:
        pw->cchTextLimit = SHORT1FROMMP(mp1);
        // A negative limit counts as 0. Text that is too long is cut at once: "abcdef" with a
        // limit of 4 becomes "abcd".
        if ((int)pw->text.size() > std::max<int>(pw->cchTextLimit, 0))
            StoreText(pw.get(), pw->text.substr(0, (size_t)std::max<int>(pw->cchTextLimit, 0)).c_str());
        else
            Changed(pw.get(), WindowNotice::Text); // the view takes the new limit
        return (MRESULT)1;
    case EM_SETSEL:
        SelectEntryText(pw.get(), SHORT1FROMMP(mp1), SHORT2FROMMP(mp1));
        return (MRESULT)1;
    case EM_QUERYSEL: {
        // The text may have changed since: the selection stays within it.
        SHORT cch = (SHORT)std::min<size_t>(pw->text.size(), 0x7FFF);
        // Only local copies are clamped and sorted; the stored ends stay as they are. Stored ends
        // 8 and 2 over a text of 5 characters are reported as 2 and 5.
        SHORT ichA = std::min(pw->ichMinSel, cch), ichB = std::min(pw->ichMaxSel, cch);
        return MRFROM2SHORT(std::min(ichA, ichB), std::max(ichA, ichB));
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

/* ---- Menus ------------------------------------------------------------------ */

// Finds an item by id in a menu and, when asked, in its submenus.
bool FindMenuItem(HWND hwndMenu, USHORT id, bool fSubmenus, MenuItemData *&pItem, HWND &hwndIn) {
    auto pw = Find(hwndMenu);
    if (!pw || !pw->menu)
        return false;
    for (auto &it : pw->menu->items) {
        // A separator never matches, even if its id is the one asked for. The pointer handed back
        // points into the menu's own item list, so it must not be kept across an insertion or
        // deletion there.
        if (it.mi.id == id && !(it.mi.afStyle & MIS_SEPARATOR)) {
            pItem = &it;
            hwndIn = hwndMenu;
            return true;
        }
    }
    // The whole level is searched before any submenu, so an item here wins over one with the same
    // id further down. hwndIn then names the menu that really holds the item, which may be several
    // levels below hwndMenu.
    if (fSubmenus)
        for (auto &it : pw->menu->items)
            if (it.mi.hwndSubMenu && FindMenuItem(it.mi.hwndSubMenu, id, true, pItem, hwndIn))
                return true;
    return false;
}

// Numbers a menu's items by their places again after one came or went,
// and lets the view know.
void MenuItemsMoved(Window *pw) {
    MenuState &ms = *pw->menu;
    for (size_t i = 0; i < ms.items.size(); i++)
        ms.items[i].mi.iPosition = (SHORT)i;
    Changed(pw, WindowNotice::Menu);
}

// Inserts the item mp1 describes, with the text mp2 unless it is a
// separator, at its place or at the end; the place, or MIT_ERROR.
MRESULT OnMenuInsertItem(Window *pw, MPARAM mp1, MPARAM mp2) {
    auto *pmi = (const MENUITEM *)mp1;
    if (!pmi)
        return MRFROMSHORT(MIT_ERROR);
    MenuState &ms = *pw->menu;
    MenuItemData d;
    d.mi = *pmi;
    if (mp2 && !(pmi->afStyle & MIS_SEPARATOR))
        d.text = (const char *)mp2;
    size_t pos = pmi->iPosition == MIT_END || pmi->iPosition < 0 || (size_t)pmi->iPosition > ms.items.size()
                     ? ms.items.size()
                     : (size_t)pmi->iPosition;
    ms.items.insert(ms.items.begin() + (long)pos, d);
    MenuItemsMoved(pw);
    return MRFROMSHORT(pos);
}

// Removes the first item of the id in mp1, if any; the count left.
MRESULT OnMenuDeleteItem(Window *pw, MPARAM mp1) {
    MenuState &ms = *pw->menu;
    USHORT id = USHORT1FROMMP(mp1);
    auto it =
        std::find_if(ms.items.begin(), ms.items.end(), [id](const MenuItemData &d) { return d.mi.id == id; });
    if (it != ms.items.end())
        ms.items.erase(it);
    MenuItemsMoved(pw);
    return MRFROMSHORT(ms.items.size());
}

// The id of the item at the place in mp1, or MIT_ERROR.
MRESULT OnMenuItemIdFromPosition(const MenuState &ms, MPARAM mp1) {
    SHORT pos = SHORT1FROMMP(mp1);
    if (pos < 0 || (size_t)pos >= ms.items.size())
        return MRFROMSHORT(MIT_ERROR);
    return MRFROMSHORT(ms.items[(size_t)pos].mi.id);
}

// The place of the first item of the id in mp1, or MIT_NONE.
MRESULT OnMenuItemPositionFromId(const MenuState &ms, MPARAM mp1) {
    USHORT id = USHORT1FROMMP(mp1);
    for (size_t i = 0; i < ms.items.size(); i++)
        if (ms.items[i].mi.id == id)
            return MRFROMSHORT(i);
    return MRFROMSHORT(MIT_NONE);
}

// Copies the item of the id in mp1, searched in the submenus too when mp1
// asks, into the MENUITEM at mp2; TRUE when it was found.
MRESULT OnMenuQueryItem(HWND hwnd, MPARAM mp1, MPARAM mp2) {
    MenuItemData *pItem;
    HWND hwndIn;
    if (!mp2 || !FindMenuItem(hwnd, USHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0, pItem, hwndIn))
        return (MRESULT)0;
    *(MENUITEM *)mp2 = pItem->mi;
    return (MRESULT)1;
}

// Copies the text of the item of the id in mp1, in this menu or its
// submenus, into mp2, cut to the length in mp1; the length copied.
MRESULT OnMenuQueryItemText(HWND hwnd, MPARAM mp1, MPARAM mp2) {
    MenuItemData *pItem;
    HWND hwndIn;
    SHORT cchMax = SHORT2FROMMP(mp1);
    char *pch = (char *)mp2;
    if (!pch || cchMax <= 0 || !FindMenuItem(hwnd, USHORT1FROMMP(mp1), true, pItem, hwndIn))
        return MRFROMSHORT(0);
    size_t cch = std::min(pItem->text.size(), (size_t)cchMax - 1);
    std::memcpy(pch, pItem->text.data(), cch);
    pch[cch] = 0;
    return MRFROMSHORT(cch);
}

// The window procedure of menus: the items, their places and texts.
MRESULT MenuProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    auto pw = Find(hwnd);
    if (!pw)
        return nullptr;
    const MenuState &ms = *pw->menu;
    switch (msg) {
    case MM_INSERTITEM:
        return OnMenuInsertItem(pw.get(), mp1, mp2);
    case MM_DELETEITEM:
        return OnMenuDeleteItem(pw.get(), mp1);
    case MM_QUERYITEMCOUNT:
        return MRFROMSHORT(ms.items.size());
    case MM_ITEMIDFROMPOSITION:
        return OnMenuItemIdFromPosition(ms, mp1);
    case MM_ITEMPOSITIONFROMID:
        return OnMenuItemPositionFromId(ms, mp1);
    case MM_QUERYITEM:
        return OnMenuQueryItem(hwnd, mp1, mp2);
    case MM_QUERYITEMTEXT:
        return OnMenuQueryItemText(hwnd, mp1, mp2);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// The window procedure of frames: a dialog's.
MRESULT FrameProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The controls of one radio group around a button, in creation order.
std::vector<HWND> GroupOf(Window *pw) {
    std::vector<HWND> group;
    // Without a parent the group is empty, so a radio button then changes no check marks and the
    // arrow keys find nowhere to go.
    auto pwParent = Find(pw->hwndParent);
    if (!pwParent)
        return group;
    std::vector<HWND> sib = pwParent->children;
    size_t iSelf = 0;
    for (size_t i = 0; i < sib.size(); i++)
        if (sib[i] == pw->hwnd)
            iSelf = i;
    size_t iFirst = iSelf;
    // Walks back to the nearest control with WS_GROUP, starting with the button itself, or to the
    // first child if none has it. For children A (group), B, C (group), D, starting from B gives A
    // and B, and starting from C gives C and D.
    while (iFirst > 0) {
        auto p = Find(sib[iFirst]);
        if (p && (p->flStyle & WS_GROUP))
            break;
        iFirst--;
    }
    for (size_t i = iFirst; i < sib.size(); i++) {
        auto p = Find(sib[i]);
        if (!p)
            continue;
        // The first member usually carries WS_GROUP itself, so only a later one with the flag ends
        // the group.
        if (i > iFirst && (p->flStyle & WS_GROUP))
            break;
        group.push_back(sib[i]);
    }
    return group;
}

} // namespace

PFNWP BuiltinProc(Kind kind) {
    switch (kind) {
    case Kind::Frame:
        return FrameProc;
    case Kind::Button:
        return ButtonProc;
    case Kind::Menu:
        return MenuProc;
    case Kind::Static:
        return StaticProc;
    case Kind::Entry:
        return EntryProc;
    case Kind::ListBox:
        return ListProc;
    // Kind::User ends up here: it has no built-in procedure, and the caller must be ready for
    // null.
    default:
        return nullptr;
    }
}

Kind KindOfClass(PCSZ pszClass) {
    static const struct {
        PCSZ psz;
        Kind kind;
    } aClasses[] = {{WC_FRAME, Kind::Frame},   {WC_BUTTON, Kind::Button},    {WC_MENU, Kind::Menu},
                    {WC_STATIC, Kind::Static}, {WC_ENTRYFIELD, Kind::Entry}, {WC_LISTBOX, Kind::ListBox}};
    // Names are compared by content and case. pszClass must not be null, and a name outside the
    // table counts as a user class rather than an error.
    for (auto &c : aClasses)
        if (std::strcmp(c.psz, pszClass) == 0)
            return c.kind;
    return Kind::User;
}

/* ---- User input --------------------------------------------------------------- */

void ClickButton(HWND hwnd) {
    auto pw = Find(hwnd);
    if (!pw || pw->kind != Kind::Button || !pw->fEnabled)
        return;
    HWND hwndOwner = pw->hwndOwner;
    switch (ButtonType(pw.get())) {
    case BS_PUSHBUTTON:
        // A push button reports only WM_COMMAND and skips the WM_CONTROL below. The TRUE sets a
        // click apart from Enter, for which PressEnter sends FALSE.
        WinSendMsg(hwndOwner, WM_COMMAND, MPFROMSHORT(pw->id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
        return;
    case BS_AUTOCHECKBOX:
        SetCheck(pw.get(), pw->usCheck ? 0 : 1);
        break;
    case BS_AUTORADIOBUTTON:
        // Checks the clicked button and clears the other auto radio buttons of its group; other
        // kinds of control in between are left alone. SetCheck stays silent for buttons that were
        // already clear.
        for (HWND h : GroupOf(pw.get())) {
            auto p = Find(h);
            if (p && p->kind == Kind::Button && ButtonType(p.get()) == BS_AUTORADIOBUTTON)
                SetCheck(p.get(), h == hwnd ? 1 : 0);
        }
        break;
    default:
        break;
    }
    // Sent after the check marks have changed, so an owner that queries the button from its
    // handler sees the new state. Button types that do not check themselves get here with their
    // state untouched.
    WinSendMsg(hwndOwner, WM_CONTROL, MPFROM2SHORT(pw->id, BN_CLICKED), MPFROMHWND(hwnd));
}

// The push button Enter presses in a dialog: the focused one, else the default one.
static HWND DefaultButton(HWND hwndDlg) {
    auto pwDlg = Find(hwndDlg);
    if (!pwDlg)
        return 0;
    if (auto pf = Find(pwDlg->hwndFocus);
        pf && pf->kind == Kind::Button && ButtonType(pf.get()) == BS_PUSHBUTTON && pf->hwndParent == hwndDlg)
        return pf->hwnd;
    for (HWND h : pwDlg->children) {
        auto p = Find(h);
        if (p && p->kind == Kind::Button && ButtonType(p.get()) == BS_PUSHBUTTON && (p->flStyle & BS_DEFAULT))
            return h;
    }
    return 0;
}

void PressEnter(HWND hwndDlg) {
    HWND hwndButton = DefaultButton(hwndDlg);
    if (!hwndButton) {
        // Enter still means OK in a dialog without a suitable push button.
        WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        return;
    }
    auto pw = Find(hwndButton);
    // A disabled button swallows Enter; there is no falling back to DID_OK. The command goes to
    // the dialog itself, not to the button's owner.
    if (pw && pw->fEnabled)
        WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(pw->id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

void PressEscape(HWND hwndDlg) {
    WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

void SelectMenuItem(HWND hwndMenu, USHORT id) {
    MenuItemData *pItem;
    HWND hwndIn;
    if (!FindMenuItem(hwndMenu, id, true, pItem, hwndIn))
        return;
    if (pItem->mi.afAttribute & MIA_DISABLED)
        return;
    USHORT afStyle = pItem->mi.afStyle;
    // The command goes to the frame that owns the menu.
    HWND hwndFrame = 0;
    // Climbs from the menu that holds the item, by owner where there is one and otherwise by
    // parent, until it meets a frame. It gives up at a window directly on the desktop without an
    // owner, or at a handle that no longer resolves, and the choice is then dropped.
    for (auto pw = Find(hwndIn); pw; pw = Find(pw->hwndOwner ? pw->hwndOwner : pw->hwndParent)) {
        if (pw->kind == Kind::Frame) {
            hwndFrame = pw->hwnd;
            break;
        }
        if (pw->hwndParent == HWND_DESKTOP && !pw->hwndOwner)
            break;
    }
    if (!hwndFrame)
        return;
    if (afStyle & MIS_SYSCOMMAND)
        WinSendMsg(hwndFrame, WM_SYSCOMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, TRUE));
    else
        WinSendMsg(hwndFrame, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, TRUE));
}

void SetEntryText(HWND hwnd, const std::string &text) {
    auto pw = Find(hwnd);
    // A disabled field ignores the new text, as it would ignore typing.
    if (pw && pw->kind == Kind::Entry && pw->fEnabled)
        StoreText(pw.get(), text.c_str());
}

void DialogFocus(HWND hwnd) {
    auto pw = Find(hwnd);
    if (!pw || !WinSetFocus(HWND_DESKTOP, hwnd))
        return;
    // Selects the whole text, since SelectEntryText clamps 0x7FFF to the real length. It is
    // skipped when the focus could not be set.
    if (pw->kind == Kind::Entry)
        WinSendMsg(hwnd, EM_SETSEL, MPFROM2SHORT(0, 0x7FFF), nullptr);
}

void MoveTabFocus(HWND hwndDlg, bool fForward) {
    auto pwDlg = Find(hwndDlg);
    if (!pwDlg)
        return;
    std::vector<HWND> stops;
    for (HWND h : pwDlg->children)
        if (auto p = Find(h); p && (p->flStyle & WS_TABSTOP) && p->fEnabled && p->fVisible)
            stops.push_back(h);
    if (stops.empty())
        return;
    auto it = std::find(stops.begin(), stops.end(), pwDlg->hwndFocus);
    // If the focus is on none of the stops, the start is chosen so that the step below lands on
    // the first stop going forward and on the last going back. With 3 stops, forward starts at 2
    // and (2 + 1) % 3 is 0; backward starts at 0 and (0 + 2) % 3 is 2. Adding c - 1 steps back by
    // one without the unsigned index going below zero.
    size_t i = it == stops.end() ? (fForward ? stops.size() - 1 : 0) : (size_t)(it - stops.begin());
    size_t c = stops.size();
    DialogFocus(stops[(i + (fForward ? 1 : c - 1)) % c]);
}

// Whether the arrow keys may take the focus to a control: one the user can
// reach, of a kind that takes the focus (a static does not).
static bool TakesArrowFocus(const Window *pw) {
    bool fFocusable = pw->kind == Kind::Button || pw->kind == Kind::Entry || pw->kind == Kind::ListBox;
    return fFocusable && pw->fEnabled && pw->fVisible;
}

HWND MoveGroupFocus(HWND hwndFrom, bool fForward, void (*pfnFocus)(HWND)) {
    auto pwFrom = Find(hwndFrom);
    if (!pwFrom)
        return 0;
    std::vector<HWND> group = GroupOf(pwFrom.get());
    auto it = std::find(group.begin(), group.end(), hwndFrom);
    if (it == group.end())
        return 0;
    size_t i = (size_t)(it - group.begin());
    size_t c = group.size();
    // Tries each other member once, wrapping around, and never comes back to the start. From index
    // 1 of 4 the order is 2, 3, 0 forward and 0, 3, 2 backward.
    for (size_t k = 1; k < c; k++) {
        HWND hwnd = group[(i + (fForward ? k : c - k)) % c];
        auto pw = Find(hwnd);
        if (!pw || !TakesArrowFocus(pw.get()))
            continue;
        pfnFocus(hwnd);
        // Arrowing onto a radio button also chooses it. One that is already checked is not clicked
        // again, so its owner gets no needless BN_CLICKED.
        if (pw->kind == Kind::Button && ButtonType(pw.get()) == BS_AUTORADIOBUTTON && !pw->usCheck)
            ClickButton(hwnd);
        return hwnd;
    }
    return 0;
}

void TypeIntoEntry(HWND hwnd, const std::string &text) {
    auto pw = Find(hwnd);
    if (!pw || pw->kind != Kind::Entry || !pw->fEnabled)
        return;
    size_t cch = pw->text.size();
    // The text may have become shorter since the selection was made, so both ends are brought back
    // into it before they are used to cut the string.
    size_t ichMin = std::min<size_t>((size_t)std::max<SHORT>(pw->ichMinSel, 0), cch);
    size_t ichMax = std::min<size_t>((size_t)std::max<SHORT>(pw->ichMaxSel, 0), cch);
    if (ichMin > ichMax)
        std::swap(ichMin, ichMax);
    // What does not fit in the limit is not typed.
    size_t cchLimit = (size_t)std::max<SHORT>(pw->cchTextLimit, 0);
    // The selected part is replaced, so its length counts as free room. With "abcdef", selection 2
    // to 4 and a limit of 7, 4 characters are kept and 3 fit: typing "WXYZ" gives "abWXYef" with
    // the cursor at 5.
    size_t cchKept = cch - (ichMax - ichMin);
    size_t cbRoom = cchKept < cchLimit ? cchLimit - cchKept : 0;
    std::string typed = text.substr(0, std::min(text.size(), cbRoom));
    std::string next = pw->text.substr(0, ichMin) + typed + pw->text.substr(ichMax);
    SHORT ichCursor = (SHORT)(ichMin + typed.size());
    // Set directly, because SelectEntryText would clamp to the old text: after typing "c" behind
    // "ab", the cursor 3 would be pulled back to 2.
    pw->ichMinSel = pw->ichMaxSel = ichCursor;
    StoreText(pw.get(), next.c_str());
    Changed(pw.get(), WindowNotice::Selection);
}

void SetEntrySelection(HWND hwnd, SHORT ichMin, SHORT ichMax) {
    // Unlike typing, selecting also works in a disabled field.
    if (auto pw = Find(hwnd); pw && pw->kind == Kind::Entry)
        SelectEntryText(pw.get(), ichMin, ichMax);
}

void ToggleListSelection(HWND hwnd, long index, bool fSelect) {
    auto pw = Find(hwnd);
    if (!pw || pw->kind != Kind::ListBox || !pw->fEnabled)
        return;
    // Goes out as a message, so a call from another thread is carried out by the list's own
    // thread.
    WinSendMsg(hwnd, LM_SELECTITEM, MPFROMLONG(index), MPFROMSHORT(fSelect ? TRUE : FALSE));
}

void SystemCommand(HWND hwndFrame, USHORT sc) {
    WinSendMsg(hwndFrame, WM_SYSCOMMAND, MPFROMSHORT(sc), MPFROM2SHORT(CMDSRC_MENU, TRUE));
}

} // namespace plat::core

namespace plat {

void SetListBoxLimit(HWND hwndList, long cMaxItems) {
    if (auto pw = core::Find(hwndList); pw && pw->list) {
        // Workers may append to a list from their own threads, so its settings change only under
        // the list's own mutex. A window without a list is silently ignored.
        std::lock_guard<std::mutex> lk(pw->list->m);
        pw->list->cMaxItems = cMaxItems;
    }
}

void SetListBoxFailAll(HWND hwndList, bool fFailAll) {
    if (auto pw = core::Find(hwndList); pw && pw->list) {
        std::lock_guard<std::mutex> lk(pw->list->m);
        pw->list->fFailAll = fFailAll;
    }
}

void SetListInsertObserver(HWND hwndList, ListInsertObserver observer) {
    if (auto pw = core::Find(hwndList); pw && pw->list) {
        std::lock_guard<std::mutex> lk(pw->list->m);
        pw->list->observer = std::move(observer);
    }
}

void CallUnderListLock(HWND hwndList, const std::function<void()> &fn) {
    if (auto pw = core::Find(hwndList); pw && pw->list) {
        // The mutex is not recursive: fn must not call the other list functions here on the same
        // list, or it would lock itself out. If the window has no list, fn does not run at all.
        std::lock_guard<std::mutex> lk(pw->list->m);
        fn();
    }
}

bool SetListKeepsTexts(HWND hwndList, bool fKeep) {
    auto pw = core::Find(hwndList);
    // False can therefore mean that there is no such list as well as being the answer of
    // KeepTexts.
    if (!pw || !pw->list)
        return false;
    std::lock_guard<std::mutex> lk(pw->list->m);
    return pw->list->items.KeepTexts(fKeep);
}

void Click(HWND hwndButton) {
    core::ClickButton(hwndButton);
}
void PressEnter(HWND hwndDlg) {
    // The core qualifier matters: the bare name would call this very function again without end.
    core::PressEnter(hwndDlg);
}
void PressEscape(HWND hwndDlg) {
    core::PressEscape(hwndDlg);
}
void ChooseMenuItem(HWND hwndMenu, USHORT id) {
    core::SelectMenuItem(hwndMenu, id);
}
// Replaces the whole text in one go, whereas TypeKeys inserts at the selection and respects the
// limit.
void TypeText(HWND hwndEntry, const std::string &text) {
    core::SetEntryText(hwndEntry, text);
}
void ClickListItem(HWND hwndList, long index, bool fSelect) {
    core::ToggleListSelection(hwndList, index, fSelect);
}
void SystemCommand(HWND hwndFrame, USHORT sc) {
    core::SystemCommand(hwndFrame, sc);
}
void PressTab(HWND hwndDlg, bool fBackward) {
    core::MoveTabFocus(hwndDlg, !fBackward);
}
void TypeKeys(HWND hwndEntry, const std::string &text) {
    core::TypeIntoEntry(hwndEntry, text);
}

} // namespace plat
