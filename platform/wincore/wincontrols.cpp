// The headless control classes: static texts, buttons, entry fields, list
// boxes and menus keep their whole state here; a GUI view only shows it.
#include "wincore.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace plat::core {

void StoreText(Window *pw, const char *psz);

/* ---- Item storage --------------------------------------------------------- */

void *MapBlock(size_t cb, bool fPopulate) {
    int flMap = MAP_PRIVATE | MAP_ANONYMOUS | (fPopulate ? MAP_POPULATE : 0);
    void *pv = mmap(nullptr, cb, PROT_READ | PROT_WRITE, flMap, -1, 0);
    return pv == MAP_FAILED ? nullptr : pv;
}

void UnmapBlock(void *pv, size_t cb) {
    munmap(pv, cb);
}

bool ItemStore::Store(const char *psz, size_t cch, uint32_t &ref) {
    size_t cb = cch + 1;
    if (cb > kChunk)
        return false;
    if (chunks_.empty() || used_ + cb > kChunk) {
        if (chunks_.size() == kMaxChunks)
            return false;
        try {
            chunks_.reserve(chunks_.size() + 1);
        } catch (const std::bad_alloc &) {
            return false;
        }
        // A list that has filled a chunk is taking many items: its next
        // chunks are faulted in by one call rather than page by page.
        void *pv = MapBlock(kChunk, !chunks_.empty());
        if (!pv)
            return false;
        chunks_.push_back(Chunk(static_cast<char *>(pv)));
        used_ = 0;
    }
    ref = (uint32_t)(((chunks_.size() - 1) << kOffsetBits) | used_);
    char *pch = chunks_.back().get() + used_;
    std::memcpy(pch, psz, cch);
    pch[cch] = 0;
    used_ += cb;
    return true;
}

bool ItemStore::Append(const char *psz, size_t cch) {
    return Insert(Count(), psz, cch);
}

bool ItemStore::Insert(long index, const char *psz, size_t cch) {
    cch = std::min<size_t>(cch, 0xFFFF);
    uint32_t ref;
    if (!Store(psz, cch, ref))
        return false;
    try {
        refs_.insert(refs_.begin() + index, ref);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool ItemStore::Set(long index, const char *psz, size_t cch) {
    cch = std::min<size_t>(cch, 0xFFFF);
    uint32_t ref;
    if (!Store(psz, cch, ref))
        return false;
    refs_[(size_t)index] = ref;
    return true;
}

void ItemStore::Erase(long index) {
    refs_.erase(refs_.begin() + index);
}

void ItemStore::Clear() {
    chunks_.clear();
    refs_.clear();
    refs_.shrink_to_fit();
    used_ = kChunk;
}

const char *ItemStore::Text(long index) const {
    uint32_t ref = refs_[(size_t)index];
    return chunks_[ref >> kOffsetBits].get() + (ref & (kChunk - 1));
}

size_t ItemStore::Bytes() const {
    return chunks_.size() * kChunk + refs_.capacity() * sizeof(uint32_t);
}

namespace {

void Changed(Window *pw, char what) {
    if (Backend *pb = GetBackend(); pb && IsGuiThread())
        pb->WindowChanged(pw, what);
}

void ListChangedNotify(Window *pw, char what, long index) {
    if (Backend *pb = GetBackend(); pb && IsGuiThread())
        pb->ListChanged(pw, what, index);
}

// A list-box index argument: MPFROMSHORT(-1) and MPFROMLONG(-1) both mean -1.
long IndexFromMP(MPARAM mp) {
    uint64_t v = (uint64_t)(uintptr_t)mp;
    if ((v & 0xFFFFFFFFu) == 0xFFFFu || (v & 0xFFFFFFFFu) == 0xFFFFFFFFu)
        return -1;
    return (long)(LONG)(ULONG)v;
}

// The index of MPFROMITEMCCH / MPFROM2SHORT(index, cch).
long ItemFromMP(MPARAM mp) {
    uint64_t v = (uint64_t)(uintptr_t)mp;
    return (long)(((v >> 32) << 16) | (v & 0xFFFF));
}

/* ---- Static ----------------------------------------------------------------- */

MRESULT StaticProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* ---- Buttons ---------------------------------------------------------------- */

ULONG ButtonType(const Window *pw) {
    return pw->flStyle & BS_PRIMARYSTYLES;
}

void SetCheck(Window *pw, USHORT us) {
    if (pw->usCheck != us) {
        pw->usCheck = us;
        Changed(pw, 'c');
    }
}

MRESULT ButtonProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    auto pw = Find(hwnd);
    if (!pw)
        return nullptr;
    switch (msg) {
    case BM_QUERYCHECK:
        return (MRESULT)(uintptr_t)pw->usCheck;
    case BM_SETCHECK: {
        USHORT usOld = pw->usCheck;
        SetCheck(pw.get(), (USHORT)SHORT1FROMMP(mp1));
        return (MRESULT)(uintptr_t)usOld;
    }
    case BM_CLICK:
        ClickButton(hwnd);
        return nullptr;
    case BM_SETDEFAULT:
        if (SHORT1FROMMP(mp1))
            pw->flStyle |= BS_DEFAULT;
        else
            pw->flStyle &= ~BS_DEFAULT;
        Changed(pw.get(), 'e');
        return (MRESULT)1;
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

/* ---- Entry field ------------------------------------------------------------ */

MRESULT EntryProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    auto pw = Find(hwnd);
    if (!pw)
        return nullptr;
    switch (msg) {
    case EM_SETTEXTLIMIT:
        pw->cchTextLimit = SHORT1FROMMP(mp1);
        if ((int)pw->text.size() > std::max<int>(pw->cchTextLimit, 0))
            StoreText(pw.get(), pw->text.substr(0, (size_t)std::max<int>(pw->cchTextLimit, 0)).c_str());
        else
            Changed(pw.get(), 't'); // the view takes the new limit
        return (MRESULT)1;
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

/* ---- List box --------------------------------------------------------------- */

// Asks the owner of an owner-drawn list for an item's size.
void MeasureItem(Window *pw, long index) {
    if (!(pw->flStyle & LS_OWNERDRAW) || !pw->hwndOwner)
        return;
    MRESULT mr = WinSendMsg(pw->hwndOwner, WM_MEASUREITEM, MPFROMSHORT(pw->id), MPFROMLONG(index));
    pw->list->cyItem = SHORT1FROMMR(mr);
    LONG cx = SHORT2FROMMR(mr);
    if (cx != pw->list->cxExtent)
        pw->list->cxExtent = cx;
}

// Adds one item under the list's lock; the new index, or LIT_MEMERROR or
// LIT_ERROR. Accepted lines reach the insert observer in list order.
LONG InsertLocked(Window *pw, MPARAM mp1, const char *psz) {
    ListState &ls = *pw->list;
    if (!psz)
        return LIT_ERROR;
    std::lock_guard<std::mutex> lk(ls.m);
    if (ls.fFailAll)
        return LIT_ERROR;
    if (ls.cMaxItems >= 0 && ls.items.Count() >= ls.cMaxItems)
        return LIT_MEMERROR;
    long i = IndexFromMP(mp1);
    SHORT s = SHORT1FROMMP(mp1);
    // LIT_END and the sort requests append; sorting is not offered.
    if (i < 0 || s == LIT_SORTASCENDING || s == LIT_SORTDESCENDING || i > ls.items.Count())
        i = ls.items.Count();
    size_t cch = std::strlen(psz);
    if (!ls.items.Insert(i, psz, cch))
        return LIT_MEMERROR;
    if (pw->flStyle & LS_MULTIPLESEL) {
        try {
            ls.selected.insert(ls.selected.begin() + i, 0);
        } catch (const std::bad_alloc &) {
            ls.items.Erase(i);
            return LIT_MEMERROR;
        }
    } else if (ls.iSelected >= i) {
        ls.iSelected++;
    }
    if (ls.observer)
        ls.observer(pw->hwnd, psz, cch);
    return (LONG)i;
}

// Items one WM_PLAT_LISTSYNC measures at most, and for how long: the
// thread's loop runs between slices while workers append millions.
constexpr long kSyncSlice = 4096;
constexpr auto kSyncTime = std::chrono::milliseconds(5);

// On the list's own thread: measures and shows the items other threads
// appended since the last time, all of them or (fSlice) one slice of them.
// True when none is left.
bool SyncItems(Window *pw, bool fSlice = false) {
    ListState &ls = *pw->list;
    auto tEnd = std::chrono::steady_clock::now() + kSyncTime;
    long cDone = 0;
    for (;;) {
        long iFirst, iEnd;
        {
            std::lock_guard<std::mutex> lk(ls.m);
            iFirst = ls.cSynced;
            iEnd = ls.items.Count();
            if (fSlice)
                iEnd = std::min(iEnd, iFirst + (kSyncSlice - cDone));
            ls.cSynced = iEnd;
        }
        if (iFirst >= iEnd)
            return true;
        for (long i = iFirst; i < iEnd; i++) {
            MeasureItem(pw, i);
            ListChangedNotify(pw, 'i', i);
            cDone++;
            if (fSlice && (cDone & 63) == 0 && std::chrono::steady_clock::now() >= tEnd && i + 1 < iEnd) {
                std::lock_guard<std::mutex> lk(ls.m);
                ls.cSynced = i + 1;
                return false;
            }
        }
        if (fSlice && cDone >= kSyncSlice) {
            std::lock_guard<std::mutex> lk(ls.m);
            return ls.cSynced >= ls.items.Count();
        }
    }
}

MRESULT ListProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    auto pw = Find(hwnd);
    if (!pw)
        return nullptr;
    ListState &ls = *pw->list;
    bool fMulti = (pw->flStyle & LS_MULTIPLESEL) != 0;
    switch (msg) {
    case LM_QUERYITEMCOUNT: {
        std::lock_guard<std::mutex> lk(ls.m);
        return MRFROMLONG(ls.items.Count());
    }

    case LM_INSERTITEM: {
        SyncItems(pw.get());
        LONG lIndex = InsertLocked(pw.get(), mp1, (const char *)mp2);
        if (lIndex >= 0) {
            MeasureItem(pw.get(), lIndex);
            ListChangedNotify(pw.get(), 'i', lIndex);
            std::lock_guard<std::mutex> lk(ls.m);
            ls.cSynced = ls.items.Count();
        }
        return MRFROMLONG(lIndex);
    }

    case WM_PLAT_LISTSYNC:
        ls.fSyncPosted.store(false);
        // More than a slice: the rest after the loop has run once more, or
        // now when the queue takes no reminder.
        if (!SyncItems(pw.get(), true) && !ls.fSyncPosted.exchange(true) &&
            !WinPostMsg(hwnd, WM_PLAT_LISTSYNC, nullptr, nullptr)) {
            ls.fSyncPosted.store(false);
            SyncItems(pw.get());
        }
        return nullptr;

    case LM_DELETEALL: {
        {
            std::lock_guard<std::mutex> lk(ls.m);
            ls.items.Clear();
            ls.selected.clear();
            ls.selected.shrink_to_fit();
            ls.iSelected = LIT_NONE;
            ls.iTop = 0;
            ls.cSynced = 0;
        }
        ListChangedNotify(pw.get(), 'd', 0);
        return (MRESULT)1;
    }

    case LM_DELETEITEM: {
        long i = IndexFromMP(mp1);
        long c;
        {
            std::lock_guard<std::mutex> lk(ls.m);
            if (i < 0 || i >= ls.items.Count())
                return MRFROMLONG(ls.items.Count());
            ls.items.Erase(i);
            // One item fewer among those measured and shown.
            if (i < ls.cSynced)
                ls.cSynced--;
            if (fMulti)
                ls.selected.erase(ls.selected.begin() + i);
            else if (ls.iSelected == i)
                ls.iSelected = LIT_NONE;
            else if (ls.iSelected > i)
                ls.iSelected--;
            c = ls.items.Count();
        }
        ListChangedNotify(pw.get(), 'x', i);
        return MRFROMLONG(c);
    }

    case LM_QUERYITEMTEXTLENGTH: {
        long i = IndexFromMP(mp1);
        std::lock_guard<std::mutex> lk(ls.m);
        if (i < 0 || i >= ls.items.Count())
            return MRFROMLONG(LIT_ERROR);
        return MRFROMLONG((LONG)ls.items.Length(i));
    }

    case LM_QUERYITEMTEXT: {
        long i = ItemFromMP(mp1);
        long cchMax = (USHORT)SHORT2FROMMP(mp1);
        char *pch = (char *)mp2;
        if (!pch || cchMax <= 0)
            return MRFROMLONG(0);
        std::lock_guard<std::mutex> lk(ls.m);
        if (i < 0 || i >= ls.items.Count()) {
            pch[0] = 0;
            return MRFROMLONG(0);
        }
        size_t cch = std::min<size_t>(ls.items.Length(i), (size_t)cchMax - 1);
        std::memcpy(pch, ls.items.Text(i), cch);
        pch[cch] = 0;
        return MRFROMLONG((LONG)cch);
    }

    case LM_SETITEMTEXT: {
        long i = ItemFromMP(mp1);
        const char *psz = (const char *)mp2;
        bool fOk;
        {
            std::lock_guard<std::mutex> lk(ls.m);
            fOk = psz && i >= 0 && i < ls.items.Count() && ls.items.Set(i, psz, std::strlen(psz));
        }
        if (fOk)
            ListChangedNotify(pw.get(), 'x', i);
        return (MRESULT)(uintptr_t)fOk;
    }

    case LM_SELECTITEM: {
        long i = IndexFromMP(mp1);
        bool fSelect = SHORT1FROMMP(mp2) != 0;
        {
            std::lock_guard<std::mutex> lk(ls.m);
            if (i == LIT_NONE && !fSelect) {
                std::fill(ls.selected.begin(), ls.selected.end(), 0);
                ls.iSelected = LIT_NONE;
            } else if (i < 0 || i >= ls.items.Count()) {
                return (MRESULT)0;
            } else if (fMulti) {
                ls.selected[(size_t)i] = fSelect ? 1 : 0;
            } else if (fSelect) {
                ls.iSelected = i;
            } else if (ls.iSelected == i) {
                ls.iSelected = LIT_NONE;
            }
        }
        ListChangedNotify(pw.get(), 's', i);
        if (pw->hwndOwner)
            WinSendMsg(pw->hwndOwner, WM_CONTROL, MPFROM2SHORT(pw->id, LN_SELECT), MPFROMHWND(hwnd));
        return (MRESULT)1;
    }

    case LM_QUERYSELECTION: {
        long iAfter = IndexFromMP(mp1);
        std::lock_guard<std::mutex> lk(ls.m);
        if (!fMulti)
            return MRFROMLONG(ls.iSelected > iAfter ? ls.iSelected : LIT_NONE);
        for (long i = iAfter < 0 ? 0 : iAfter + 1; i < ls.items.Count(); i++)
            if (ls.selected[(size_t)i])
                return MRFROMLONG(i);
        return MRFROMLONG(LIT_NONE);
    }

    case LM_QUERYTOPINDEX:
        return MRFROMLONG(ls.items.Count() ? ls.iTop : LIT_NONE);

    case LM_SETTOPINDEX:
        ls.iTop = std::max(0L, IndexFromMP(mp1));
        ListChangedNotify(pw.get(), 't', ls.iTop);
        return (MRESULT)1;

    case LM_SETITEMHEIGHT:
        ls.cyItem = SHORT1FROMMP(mp1);
        return (MRESULT)1;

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
        if (it.mi.id == id && !(it.mi.afStyle & MIS_SEPARATOR)) {
            pItem = &it;
            hwndIn = hwndMenu;
            return true;
        }
    }
    if (fSubmenus)
        for (auto &it : pw->menu->items)
            if (it.mi.hwndSubMenu && FindMenuItem(it.mi.hwndSubMenu, id, true, pItem, hwndIn))
                return true;
    return false;
}

MRESULT MenuProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    auto pw = Find(hwnd);
    if (!pw)
        return nullptr;
    MenuState &ms = *pw->menu;
    switch (msg) {
    case MM_INSERTITEM: {
        auto *pmi = (const MENUITEM *)mp1;
        if (!pmi)
            return MRFROMSHORT(MIT_ERROR);
        MenuItemData d;
        d.mi = *pmi;
        if (mp2 && !(pmi->afStyle & MIS_SEPARATOR))
            d.text = (const char *)mp2;
        size_t pos =
            pmi->iPosition == MIT_END || pmi->iPosition < 0 || (size_t)pmi->iPosition > ms.items.size()
                ? ms.items.size()
                : (size_t)pmi->iPosition;
        d.mi.iPosition = (SHORT)pos;
        ms.items.insert(ms.items.begin() + (long)pos, d);
        for (size_t i = 0; i < ms.items.size(); i++)
            ms.items[i].mi.iPosition = (SHORT)i;
        Changed(pw.get(), 'm');
        return MRFROMSHORT(pos);
    }
    case MM_DELETEITEM: {
        USHORT id = USHORT1FROMMP(mp1);
        for (auto it = ms.items.begin(); it != ms.items.end(); ++it)
            if (it->mi.id == id) {
                ms.items.erase(it);
                break;
            }
        for (size_t i = 0; i < ms.items.size(); i++)
            ms.items[i].mi.iPosition = (SHORT)i;
        Changed(pw.get(), 'm');
        return MRFROMSHORT(ms.items.size());
    }
    case MM_QUERYITEMCOUNT:
        return MRFROMSHORT(ms.items.size());
    case MM_ITEMIDFROMPOSITION: {
        SHORT pos = SHORT1FROMMP(mp1);
        if (pos < 0 || (size_t)pos >= ms.items.size())
            return MRFROMSHORT(MIT_ERROR);
        return MRFROMSHORT(ms.items[(size_t)pos].mi.id);
    }
    case MM_ITEMPOSITIONFROMID: {
        USHORT id = USHORT1FROMMP(mp1);
        for (size_t i = 0; i < ms.items.size(); i++)
            if (ms.items[i].mi.id == id)
                return MRFROMSHORT(i);
        return MRFROMSHORT(MIT_NONE);
    }
    case MM_QUERYITEM: {
        MenuItemData *pItem;
        HWND hwndIn;
        if (!mp2 || !FindMenuItem(hwnd, USHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0, pItem, hwndIn))
            return (MRESULT)0;
        *(MENUITEM *)mp2 = pItem->mi;
        return (MRESULT)1;
    }
    case MM_QUERYITEMTEXT: {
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
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

MRESULT FrameProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The controls of one radio group around a button, in creation order.
std::vector<HWND> GroupOf(Window *pw) {
    std::vector<HWND> group;
    auto pwParent = Find(pw->hwndParent);
    if (!pwParent)
        return group;
    std::vector<HWND> sib = pwParent->children;
    size_t iSelf = 0;
    for (size_t i = 0; i < sib.size(); i++)
        if (sib[i] == pw->hwnd)
            iSelf = i;
    size_t iFirst = iSelf;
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
        if (i > iFirst && (p->flStyle & WS_GROUP))
            break;
        group.push_back(sib[i]);
    }
    return group;
}

} // namespace

MRESULT InsertFromOtherThread(Window *pw, MPARAM mp1, MPARAM mp2) {
    LONG lIndex = InsertLocked(pw, mp1, (const char *)mp2);
    // The list's own thread measures and shows the new items in batches;
    // a plain list without a view has nothing to do for them.
    bool fSync = (pw->flStyle & LS_OWNERDRAW) || GetBackend();
    if (lIndex >= 0 && fSync && !pw->list->fSyncPosted.exchange(true) &&
        !WinPostMsg(pw->hwnd, WM_PLAT_LISTSYNC, nullptr, nullptr))
        pw->list->fSyncPosted.store(false);
    return MRFROMLONG(lIndex);
}

bool TakesInsertsFromAnyThread(const Window *pw) {
    return pw->kind == Kind::ListBox && pw->pfn == ListProc;
}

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
        WinSendMsg(hwndOwner, WM_COMMAND, MPFROMSHORT(pw->id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
        return;
    case BS_AUTOCHECKBOX:
        SetCheck(pw.get(), pw->usCheck ? 0 : 1);
        break;
    case BS_AUTORADIOBUTTON:
        for (HWND h : GroupOf(pw.get())) {
            auto p = Find(h);
            if (p && p->kind == Kind::Button && ButtonType(p.get()) == BS_AUTORADIOBUTTON)
                SetCheck(p.get(), h == hwnd ? 1 : 0);
        }
        break;
    default:
        break;
    }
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
        WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        return;
    }
    auto pw = Find(hwndButton);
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
    if (pw && pw->kind == Kind::Entry && pw->fEnabled)
        StoreText(pw.get(), text.c_str());
}

void ToggleListSelection(HWND hwnd, long index, bool fSelect) {
    auto pw = Find(hwnd);
    if (!pw || pw->kind != Kind::ListBox || !pw->fEnabled)
        return;
    WinSendMsg(hwnd, LM_SELECTITEM, MPFROMLONG(index), MPFROMSHORT(fSelect ? TRUE : FALSE));
}

void SystemCommand(HWND hwndFrame, USHORT sc) {
    WinSendMsg(hwndFrame, WM_SYSCOMMAND, MPFROMSHORT(sc), MPFROM2SHORT(CMDSRC_MENU, TRUE));
}

} // namespace plat::core

namespace plat {

void SetListBoxLimit(HWND hwndList, long cMaxItems) {
    if (auto pw = core::Find(hwndList); pw && pw->list) {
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

void Click(HWND hwndButton) {
    core::ClickButton(hwndButton);
}
void PressEnter(HWND hwndDlg) {
    core::PressEnter(hwndDlg);
}
void PressEscape(HWND hwndDlg) {
    core::PressEscape(hwndDlg);
}
void ChooseMenuItem(HWND hwndMenu, USHORT id) {
    core::SelectMenuItem(hwndMenu, id);
}
void TypeText(HWND hwndEntry, const std::string &text) {
    core::SetEntryText(hwndEntry, text);
}
void ClickListItem(HWND hwndList, long index, bool fSelect) {
    core::ToggleListSelection(hwndList, index, fSelect);
}
void SystemCommand(HWND hwndFrame, USHORT sc) {
    core::SystemCommand(hwndFrame, sc);
}

} // namespace plat
