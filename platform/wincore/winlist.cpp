// The headless list box: items, selection and scrolling state, inserts
// from any thread, and the measuring and showing of new items on the
// list's own thread.
#include "wincore.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace plat::core {
namespace {

// Tells the backend, on the GUI thread, that a list changed; every list
// notice goes through here.
void ListChangedNotify(Window *pw, ListNotice what, long index) {
    if (Backend *pb = GuiBackend())
        pb->ListChanged(pw, what, index);
}

// The index of MPFROMITEMCCH / MPFROM2SHORT(index, cch).
long ItemFromMP(MPARAM mp) {
    uint64_t v = (uint64_t)(uintptr_t)mp;
    return (long)(((v >> 32) << 16) | (v & 0xFFFF));
}

// Takes a new item height; the rows shown follow it.
void SetItemHeight(Window *pw, LONG cy) {
    if (cy == pw->list->cyItem)
        return;
    pw->list->cyItem = cy;
    AdjustListHeight(pw);
}

// Asks the owner of an owner-drawn list for an item's size.
void MeasureItem(Window *pw, long index) {
    if (!(pw->flStyle & LS_OWNERDRAW) || !pw->hwndOwner)
        return;
    MRESULT mr = WinSendMsg(pw->hwndOwner, WM_MEASUREITEM, MPFROMSHORT(pw->id), MPFROMLONG(index));
    SetItemHeight(pw, SHORT1FROMMR(mr));
    LONG cx = SHORT2FROMMR(mr);
    if (cx != pw->list->cxExtent)
        pw->list->cxExtent = cx;
}

// Records the handle of the item just stored at i; false when there is no
// room for it. The handles take memory only once one of them is not 0, and
// none in a list that only counts its items.
bool InsertHandle(ListState &ls, long i, ULONG ulHandle) {
    if (!ls.items.KeepsTexts() || (ls.handles.empty() && ulHandle == 0))
        return true;
    try {
        if (ls.handles.empty())
            ls.handles.resize((size_t)ls.items.Count() - 1, 0);
        if ((size_t)i == ls.handles.size())
            ls.handles.push_back(ulHandle);
        else
            ls.handles.insert(ls.handles.begin() + i, ulHandle);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// Keeps the selection's place for an item stored at i; false when there is
// no room for it.
bool InsertSelection(Window *pw, long i) {
    ListState &ls = *pw->list;
    if (pw->flStyle & LS_MULTIPLESEL) {
        try {
            ls.selected.insert(ls.selected.begin() + i, 0);
        } catch (const std::bad_alloc &) {
            return false;
        }
    } else if (ls.iSelected >= i) {
        ls.iSelected++;
    }
    return true;
}

// Adds one item, the list's lock held: the text at pch, cch characters, or
// up to its terminator when cch is SIZE_MAX; the new index, or LIT_MEMERROR
// or LIT_ERROR. Accepted lines reach the insert observer in list order.
LONG InsertUnderLock(Window *pw, MPARAM mp1, const char *pch, size_t cch, ULONG ulHandle) {
    ListState &ls = *pw->list;
    if (!pch)
        return LIT_ERROR;
    if (ls.fFailAll)
        return LIT_ERROR;
    if (ls.cMaxItems >= 0 && ls.items.Count() >= ls.cMaxItems)
        return LIT_MEMERROR;
    long i = ListIndexFromMP(mp1);
    // LIT_END and the sort requests append; sorting is not offered.
    if (i < 0 || i > ls.items.Count())
        i = ls.items.Count();
    bool fStored;
    if (cch == SIZE_MAX && i == ls.items.Count())
        fStored = ls.items.Append(pch, &cch);
    else
        fStored = ls.items.Insert(
            i, pch, cch = std::min(cch == SIZE_MAX ? std::strlen(pch) : cch, ItemStore::kcchMaxText));
    if (!fStored)
        return LIT_MEMERROR;
    if (!InsertHandle(ls, i, ulHandle)) {
        ls.items.Erase(i);
        return LIT_MEMERROR;
    }
    if (!InsertSelection(pw, i)) {
        ls.items.Erase(i);
        if (!ls.handles.empty())
            ls.handles.erase(ls.handles.begin() + i);
        return LIT_MEMERROR;
    }
    if (ls.observer)
        ls.observer(pw->hwnd, pch, cch, ulHandle);
    return (LONG)i;
}

// Adds one item under the list's lock, as InsertUnderLock does.
LONG InsertLocked(Window *pw, MPARAM mp1, const char *pch, size_t cch, ULONG ulHandle) {
    std::lock_guard<std::mutex> lk(pw->list->m);
    return InsertUnderLock(pw, mp1, pch, cch, ulHandle);
}

// Appends the items of an LM_INSERTITEMSHANDLE in their order under one
// taking of the lock, up to the first refused one or a cleared run flag;
// the result of the last item taken, or LIT_NONE. The insert of one item is
// built into the loop, where the index is known to be the end.
[[gnu::flatten]] LONG InsertItemsLocked(Window *pw, LBOXITEMS *pitems) {
    LONG lResult = LIT_NONE;
    pitems->cInserted = 0;
    std::lock_guard<std::mutex> lk(pw->list->m);
    for (ULONG i = 0; i < pitems->cItems; i++) {
        // The flag is read before each item, as a sender of one line at a
        // time reads it before each send.
        if (pitems->pfContinue && pitems->pfContinue->load() == 0)
            break;
        const LBOXITEM &li = pitems->pitem[i];
        lResult = InsertUnderLock(pw, MPFROMLONG(LIT_END), li.pszText, li.cchText, li.ulHandle);
        if (lResult < 0)
            break;
        pitems->cInserted++;
    }
    return lResult;
}

// The text, its length and the handle an LM_INSERTITEM or
// LM_INSERTITEMHANDLE carries in mp2, or the items of an
// LM_INSERTITEMSHANDLE, and inserts them under the lock.
LONG InsertFromMP(Window *pw, USHORT msg, MPARAM mp1, MPARAM mp2) {
    if (msg == LM_INSERTITEMSHANDLE)
        return mp2 ? InsertItemsLocked(pw, (LBOXITEMS *)mp2) : LIT_ERROR;
    if (msg != LM_INSERTITEMHANDLE)
        return InsertLocked(pw, mp1, (const char *)mp2, SIZE_MAX, 0);
    const LBOXITEM *pli = (const LBOXITEM *)mp2;
    if (!pli)
        return LIT_ERROR;
    return InsertLocked(pw, mp1, pli->pszText, pli->cchText, pli->ulHandle);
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
            ListChangedNotify(pw, ListNotice::Inserted, i);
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

using ListPtr = std::shared_ptr<Window>;

// Appends or inserts one item on the list's own thread.
MRESULT OnInsertItem(const ListPtr &pw, USHORT msg, MPARAM mp1, MPARAM mp2) {
    ListState &ls = *pw->list;
    SyncItems(pw.get());
    LONG lIndex = InsertFromMP(pw.get(), msg, mp1, mp2);
    // Several items: measured and shown as other threads' appends are.
    if (msg == LM_INSERTITEMSHANDLE) {
        SyncItems(pw.get());
        return MRFROMLONG(lIndex);
    }
    if (lIndex >= 0) {
        MeasureItem(pw.get(), lIndex);
        ListChangedNotify(pw.get(), ListNotice::Inserted, lIndex);
        std::lock_guard<std::mutex> lk(ls.m);
        ls.cSynced = ls.items.Count();
    }
    return MRFROMLONG(lIndex);
}

// Measures and shows one slice of the items other threads appended.
MRESULT OnListSync(const ListPtr &pw) {
    ListState &ls = *pw->list;
    ls.fSyncPosted.store(false);
    // More than a slice: the rest after the loop has run once more, or
    // now when the queue takes no reminder.
    if (!SyncItems(pw.get(), true) && !ls.fSyncPosted.exchange(true) &&
        !WinPostMsg(pw->hwnd, WM_PLAT_LISTSYNC, nullptr, nullptr)) {
        ls.fSyncPosted.store(false);
        SyncItems(pw.get());
    }
    return nullptr;
}

// Empties the list; its blocks go back to the system.
MRESULT OnDeleteAll(const ListPtr &pw) {
    ListState &ls = *pw->list;
    {
        std::lock_guard<std::mutex> lk(ls.m);
        ls.items.Clear();
        ls.handles.clear();
        ls.handles.shrink_to_fit();
        ls.selected.clear();
        ls.selected.shrink_to_fit();
        ls.iSelected = LIT_NONE;
        ls.iTop = 0;
        ls.iCursor = 0;
        ls.cSynced = 0;
    }
    ListChangedNotify(pw.get(), ListNotice::DeletedAll, 0);
    return (MRESULT)1;
}

// Removes one item; the count left.
MRESULT OnDeleteItem(const ListPtr &pw, MPARAM mp1) {
    ListState &ls = *pw->list;
    bool fMulti = (pw->flStyle & LS_MULTIPLESEL) != 0;
    long i = ListIndexFromMP(mp1);
    long c;
    {
        std::lock_guard<std::mutex> lk(ls.m);
        if (i < 0 || i >= ls.items.Count())
            return MRFROMLONG(ls.items.Count());
        ls.items.Erase(i);
        if (!ls.handles.empty())
            ls.handles.erase(ls.handles.begin() + i);
        // One item fewer among those measured and shown.
        if (i < ls.cSynced)
            ls.cSynced--;
        if (fMulti)
            ls.selected.erase(ls.selected.begin() + i);
        else if (ls.iSelected == i)
            ls.iSelected = LIT_NONE;
        else if (ls.iSelected > i)
            ls.iSelected--;
        if (ls.iCursor > i)
            ls.iCursor--;
        c = ls.items.Count();
    }
    ListChangedNotify(pw.get(), ListNotice::ItemChanged, i);
    return MRFROMLONG(c);
}

// The length of an item's text, or LIT_ERROR.
MRESULT OnQueryItemTextLength(const ListPtr &pw, MPARAM mp1) {
    ListState &ls = *pw->list;
    long i = ListIndexFromMP(mp1);
    std::lock_guard<std::mutex> lk(ls.m);
    if (i < 0 || i >= ls.items.Count())
        return MRFROMLONG(LIT_ERROR);
    return MRFROMLONG((LONG)ls.items.Length(i));
}

// Copies an item's text, cut to the caller's buffer; the length copied.
MRESULT OnQueryItemText(const ListPtr &pw, MPARAM mp1, MPARAM mp2) {
    ListState &ls = *pw->list;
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
    return MRFROMLONG((LONG)ls.items.CopyText(i, pch, (size_t)cchMax));
}

// Replaces an item's text.
MRESULT OnSetItemText(const ListPtr &pw, MPARAM mp1, MPARAM mp2) {
    ListState &ls = *pw->list;
    long i = ItemFromMP(mp1);
    const char *psz = (const char *)mp2;
    bool fOk;
    {
        std::lock_guard<std::mutex> lk(ls.m);
        fOk = psz && i >= 0 && i < ls.items.Count() && ls.items.Set(i, psz, std::strlen(psz));
    }
    if (fOk)
        ListChangedNotify(pw.get(), ListNotice::ItemChanged, i);
    return (MRESULT)(uintptr_t)fOk;
}

// Selects or deselects an item (LIT_NONE with FALSE: every item) and
// tells the owner.
// Sets an item's handle; TRUE, or FALSE for an index out of range or no
// room for the handles.
MRESULT OnSetItemHandle(const ListPtr &pw, MPARAM mp1, MPARAM mp2) {
    ListState &ls = *pw->list;
    long i = ListIndexFromMP(mp1);
    ULONG ulHandle = (ULONG)(uintptr_t)mp2;
    std::lock_guard<std::mutex> lk(ls.m);
    if (i < 0 || i >= ls.items.Count())
        return (MRESULT)FALSE;
    // A list that only counts its items keeps no handles (see InsertHandle).
    if (!ls.items.KeepsTexts())
        return (MRESULT)TRUE;
    try {
        if (ls.handles.empty() && ulHandle != 0)
            ls.handles.resize((size_t)ls.items.Count(), 0);
    } catch (const std::bad_alloc &) {
        return (MRESULT)FALSE;
    }
    if (!ls.handles.empty())
        ls.handles[i] = ulHandle;
    return (MRESULT)TRUE;
}

// An item's handle; 0 for an index out of range.
MRESULT OnQueryItemHandle(const ListPtr &pw, MPARAM mp1) {
    ListState &ls = *pw->list;
    long i = ListIndexFromMP(mp1);
    std::lock_guard<std::mutex> lk(ls.m);
    if (i < 0 || i >= (long)ls.handles.size())
        return (MRESULT)0;
    return (MRESULT)(uintptr_t)ls.handles[i];
}

MRESULT OnSelectItem(const ListPtr &pw, MPARAM mp1, MPARAM mp2) {
    ListState &ls = *pw->list;
    bool fMulti = (pw->flStyle & LS_MULTIPLESEL) != 0;
    long i = ListIndexFromMP(mp1);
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
            // The cursor of a single-selection list is its selected item.
            ls.iSelected = i;
            ls.iCursor = i;
        } else if (ls.iSelected == i) {
            ls.iSelected = LIT_NONE;
        }
    }
    ListChangedNotify(pw.get(), ListNotice::Selection, i);
    if (pw->hwndOwner)
        WinSendMsg(pw->hwndOwner, WM_CONTROL, MPFROM2SHORT(pw->id, LN_SELECT), MPFROMHWND(pw->hwnd));
    return (MRESULT)1;
}

// The first selected item after iAfter (LIT_FIRST: from the start).
MRESULT OnQuerySelection(const ListPtr &pw, MPARAM mp1) {
    ListState &ls = *pw->list;
    if (ListIndexFromMP(mp1) == LIT_CURSOR)
        return MRFROMLONG(ListCursor(pw.get()));
    long iAfter = ListIndexFromMP(mp1);
    std::lock_guard<std::mutex> lk(ls.m);
    if (!(pw->flStyle & LS_MULTIPLESEL))
        return MRFROMLONG(ls.iSelected > iAfter ? ls.iSelected : LIT_NONE);
    for (long i = iAfter < 0 ? 0 : iAfter + 1; i < ls.items.Count(); i++)
        if (ls.selected[(size_t)i])
            return MRFROMLONG(i);
    return MRFROMLONG(LIT_NONE);
}

// A new list learns the line height of its font: a plain list's rows.
MRESULT OnCreate(const ListPtr &pw) {
    HPS hps = WinGetPS(pw->hwnd);
    FONTMETRICS fm{};
    if (hps && GpiQueryFontMetrics(hps, sizeof fm, &fm))
        pw->list->cyLine = fm.lMaxBaselineExt + 2;
    WinReleasePS(hps);
    AdjustListHeight(pw.get());
    return nullptr;
}

} // namespace

MRESULT ListProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    auto pw = Find(hwnd);
    if (!pw)
        return nullptr;
    ListState &ls = *pw->list;
    switch (msg) {
    case WM_CREATE:
        return OnCreate(pw);
    case LM_QUERYITEMCOUNT: {
        std::lock_guard<std::mutex> lk(ls.m);
        return MRFROMLONG(ls.items.Count());
    }
    case LM_INSERTITEM:
    case LM_INSERTITEMHANDLE:
    case LM_INSERTITEMSHANDLE:
        return OnInsertItem(pw, msg, mp1, mp2);
    case LM_SETITEMHANDLE:
        return OnSetItemHandle(pw, mp1, mp2);
    case LM_QUERYITEMHANDLE:
        return OnQueryItemHandle(pw, mp1);
    case WM_PLAT_LISTSYNC:
        return OnListSync(pw);
    case LM_DELETEALL:
        return OnDeleteAll(pw);
    case LM_DELETEITEM:
        return OnDeleteItem(pw, mp1);
    case LM_QUERYITEMTEXTLENGTH:
        return OnQueryItemTextLength(pw, mp1);
    case LM_QUERYITEMTEXT:
        return OnQueryItemText(pw, mp1, mp2);
    case LM_SETITEMTEXT:
        return OnSetItemText(pw, mp1, mp2);
    case LM_SELECTITEM:
        return OnSelectItem(pw, mp1, mp2);
    case LM_QUERYSELECTION:
        return OnQuerySelection(pw, mp1);
    case LM_QUERYTOPINDEX:
        return MRFROMLONG(ls.items.Count() ? ls.iTop : LIT_NONE);
    case LM_SETTOPINDEX:
        ls.iTop = std::max(0L, ListIndexFromMP(mp1));
        ListChangedNotify(pw.get(), ListNotice::Top, ls.iTop);
        return (MRESULT)1;
    case LM_SETITEMHEIGHT:
        SetItemHeight(pw.get(), SHORT1FROMMP(mp1));
        return (MRESULT)1;
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

long ListIndexFromMP(MPARAM mp) {
    uint64_t v = (uint64_t)(uintptr_t)mp;
    if ((v >> 32) == 0xFFFFFFFFu)
        return (SHORT)(USHORT)(v & 0xFFFF);
    return (LONG)(ULONG)v;
}

MRESULT InsertFromOtherThread(Window *pw, USHORT msg, MPARAM mp1, MPARAM mp2) {
    LONG lIndex = InsertFromMP(pw, msg, mp1, mp2);
    // The list's own thread measures and shows the new items in batches;
    // a plain list without a view has nothing to do for them, nor has one
    // that only counts its items: there is no text to measure.
    // The flag is read before it is taken, so that the appends between two
    // syncs do not contend for its cache line.
    bool fSync = ((pw->flStyle & LS_OWNERDRAW) && pw->list->items.KeepsTexts()) || GetBackend();
    // Items before a refused one of several went in all the same.
    bool fInserted = lIndex >= 0 || (msg == LM_INSERTITEMSHANDLE && mp2 && ((LBOXITEMS *)mp2)->cInserted > 0);
    if (fInserted && fSync && !pw->list->fSyncPosted.load(std::memory_order_relaxed) &&
        !pw->list->fSyncPosted.exchange(true) && !WinPostMsg(pw->hwnd, WM_PLAT_LISTSYNC, nullptr, nullptr))
        pw->list->fSyncPosted.store(false);
    return MRFROMLONG(lIndex);
}

bool TakesInsertsFromAnyThread(const Window *pw) {
    return pw->kind == Kind::ListBox && pw->pfn == ListProc;
}

/* ---- Whole rows and the cursor ------------------------------------------------ */

void AdjustListHeight(Window *pw) {
    ListState &ls = *pw->list;
    if (pw->flStyle & LS_NOADJUSTPOS)
        return;
    if (ls.cyAsked < 0) {
        ls.cyAsked = pw->cy;
        ls.yTopAsked = pw->y + pw->cy;
    }
    LONG cyRow = (pw->flStyle & LS_OWNERDRAW) && ls.cyItem > 0 ? ls.cyItem : ls.cyLine;
    if (cyRow <= 0)
        return;
    // The top edge stays; the bottom edge moves up. Without room for one
    // whole row the list keeps the height it was given.
    LONG cRows = (ls.cyAsked - ls.cyChrome) / cyRow;
    LONG cy = cRows >= 1 ? cRows * cyRow + ls.cyChrome : ls.cyAsked;
    LONG y = ls.yTopAsked - cy;
    if (cy == pw->cy && y == pw->y)
        return;
    pw->cy = cy;
    pw->y = y;
    Changed(pw, WindowNotice::Geometry);
}

void SetListMetrics(HWND hwnd, LONG cyLine, LONG cyChrome) {
    auto pw = Find(hwnd);
    if (!pw || !pw->list)
        return;
    pw->list->cyLine = cyLine;
    pw->list->cyChrome = cyChrome;
    AdjustListHeight(pw.get());
}

void MeasureListItems(HWND hwndDlg) {
    auto pwDlg = Find(hwndDlg);
    if (!pwDlg)
        return;
    std::vector<HWND> kids = pwDlg->children;
    for (HWND h : kids) {
        auto pw = Find(h);
        if (!pw || !pw->list || !(pw->flStyle & LS_OWNERDRAW) || !pw->hwndOwner)
            continue;
        // Only the height: the width is what the items measure later.
        MRESULT mr = WinSendMsg(pw->hwndOwner, WM_MEASUREITEM, MPFROMSHORT(pw->id), MPFROMLONG(0));
        if (SHORT1FROMMR(mr) > 0)
            SetItemHeight(pw.get(), SHORT1FROMMR(mr));
    }
}

long ListCursor(Window *pw) {
    ListState &ls = *pw->list;
    std::lock_guard<std::mutex> lk(ls.m);
    if (ls.items.Count() == 0)
        return LIT_NONE;
    return std::clamp(ls.iCursor, 0L, ls.items.Count() - 1);
}

void MoveListCursor(HWND hwnd, long index) {
    auto pw = Find(hwnd);
    if (!pw || pw->kind != Kind::ListBox || !pw->list)
        return;
    ListState &ls = *pw->list;
    {
        std::lock_guard<std::mutex> lk(ls.m);
        if (index < 0 || index >= ls.items.Count() || index == ls.iCursor)
            return;
        ls.iCursor = index;
    }
    ListChangedNotify(pw.get(), ListNotice::Cursor, index);
}

} // namespace plat::core
