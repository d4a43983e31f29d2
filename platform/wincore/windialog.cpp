// Dialogs from templates, frames and their system menu, geometry and the
// headless presentation space.
#include "wincore.h"

#include <cstring>
#include <map>
#include <shared_mutex>

namespace plat::core {

namespace {

// Guards gTemplates. WinLoadDlg holds it only for the lookup, because window creation runs window
// procedures that may load or register a dialog themselves, and the mutex is not recursive.
std::mutex gmResources;
// Holds the callers' own pointers, not copies, so a registered template must stay valid for as
// long as its dialog can be loaded.
std::map<USHORT, const DLGTEMPLATE *> gTemplates;

// Guards gDrawObserver, which is copied out under this lock and called after its release.
std::mutex gmDraw;
plat::DrawTextObserver gDrawObserver;
// Source of handles for threads the backend does not serve. They are plain numbers counted up from
// a nonzero start, since 0 means no presentation space to the functions that take one.
std::atomic<HPS> gNextHps{0x60000};

// The headless system font: 8 pixels average width, 16 pixels high.
constexpr LONG kHeadlessAveChar = 8;
constexpr LONG kHeadlessCharHeight = 16;

void SystemFont(LONG &lAve, LONG &lHeight) {
    if (Backend *pb = GetBackend()) {
        pb->SystemFontMetrics(lAve, lHeight);
        return;
    }
    lAve = kHeadlessAveChar;
    lHeight = kHeadlessCharHeight;
}

void Screen(LONG &cx, LONG &cy) {
    if (Backend *pb = GetBackend()) {
        pb->ScreenSize(cx, cy);
        return;
    }
    HeadlessScreen(cx, cy);
}

// The position of a window's origin on the screen.
void ScreenOrigin(HWND hwnd, LONG &x, LONG &y) {
    // Sums the offsets of the window and its parents, as each position is relative to the parent.
    // A control at (10, 20) in a dialog at (100, 200) on the desktop gives (110, 220). An unknown
    // handle gives (0, 0), and a parent that cannot be found ends the walk with the sum so far.
    x = y = 0;
    for (auto pw = Find(hwnd); pw; pw = Find(pw->hwndParent)) {
        x += pw->x;
        y += pw->y;
        if (pw->hwndParent == HWND_DESKTOP)
            break;
    }
}

// Adds the frame's system menu: one top-level item whose pull-down holds
// the frame's system commands.
void CreateSystemMenu(Window *pwFrame) {
    // Both menus have the frame as owner, though the pull-down is a child of the top-level menu.
    // The frame's flCreate must be set before this runs, as it decides which commands appear.
    HWND hwndMenu = WinCreateWindow(pwFrame->hwnd, WC_MENU, "", 0, 0, 0, 0, 0, pwFrame->hwnd, 0, FID_SYSMENU,
                                    nullptr, nullptr);
    HWND hwndPull =
        WinCreateWindow(hwndMenu, WC_MENU, "", 0, 0, 0, 0, 0, pwFrame->hwnd, 0, 0, nullptr, nullptr);
    // Rows are in menu order, because each wanted one is appended with MIT_END. The minimise and
    // maximise rows depend on the frame's FCF_ flags, and the separator has no text.
    struct {
        USHORT id;
        PCSZ psz;
        USHORT afStyle;
        bool fWanted;
    } aItems[] = {
        {SC_RESTORE, "~Restore", MIS_TEXT | MIS_SYSCOMMAND, true},
        {SC_MOVE, "~Move", MIS_TEXT | MIS_SYSCOMMAND, true},
        {SC_MINIMIZE, "Mi~nimize", MIS_TEXT | MIS_SYSCOMMAND, (pwFrame->flCreate & FCF_MINBUTTON) != 0},
        {SC_MAXIMIZE, "Ma~ximize", MIS_TEXT | MIS_SYSCOMMAND, (pwFrame->flCreate & FCF_MAXBUTTON) != 0},
        {0, nullptr, MIS_SEPARATOR, true},
        {SC_CLOSE, "~Close\tAlt+F4", MIS_TEXT | MIS_SYSCOMMAND, true},
    };
    for (auto &it : aItems) {
        if (!it.fWanted)
            continue;
        MENUITEM mi{};
        mi.iPosition = MIT_END;
        mi.afStyle = it.afStyle;
        mi.id = it.id;
        WinSendMsg(hwndPull, MM_INSERTITEM, &mi, (MPARAM)it.psz);
    }
    // The filled pull-down is hooked to the menu through this one item, whose hwndSubMenu names
    // it.
    MENUITEM mi{};
    mi.iPosition = MIT_END;
    mi.afStyle = MIS_SUBMENU | MIS_SYSCOMMAND;
    mi.id = 0x800A; // the system menu's own item
    mi.hwndSubMenu = hwndPull;
    WinSendMsg(hwndMenu, MM_INSERTITEM, &mi, nullptr);
}

void IconSize(LONG &cx, LONG &cy) {
    if (Backend *pb = GetBackend()) {
        pb->IconSize(cx, cy);
        return;
    }
    cx = cy = 32;
}

// An icon static is as large as the system icon, centred on the rectangle
// it was given.
void SizeIconStatic(Window *pw) {
    LONG cx, cy;
    IconSize(cx, cy);
    // Half the difference in size moves the origin, so the centre stays put. With x 10, cx 20 and
    // a 32-pixel icon, x moves by -6 to 4, and the centre stays at 20. The old cx and cy are
    // needed here, so they are overwritten only afterwards.
    pw->x += (pw->cx - cx) / 2;
    pw->y += (pw->cy - cy) / 2;
    pw->cx = cx;
    pw->cy = cy;
}

LONG UnitsToX(LONG du, LONG lAve) {
    // Four horizontal units make one average character width. Multiplying first keeps the fraction
    // until the end: 3 units at a width of 7 give 21 / 4 = 5, where dividing first would give 0.
    return du * lAve / 4;
}
LONG UnitsToY(LONG du, LONG lHeight) {
    // Eight vertical units make one character height, so 20 units at a height of 16 give 40
    // pixels.
    return du * lHeight / 8;
}

} // namespace

} // namespace plat::core

using namespace plat::core;

/* ---- Resources --------------------------------------------------------------- */

BOOL PlatformAddDlgTemplate(const DLGTEMPLATE *pdt) {
    // A template without rows is refused because WinLoadDlg reads row 0, the frame, without
    // checking the count.
    if (!pdt || !pdt->paItems || pdt->cItems == 0)
        return FALSE;
    std::lock_guard<std::mutex> lk(gmResources);
    // A second template with the same id replaces the first for later loads.
    gTemplates[pdt->idDlg] = pdt;
    return TRUE;
}

namespace plat {

void SetDrawTextObserver(DrawTextObserver observer) {
    // An empty observer turns the reports off. A WinDrawText that has already copied the previous
    // observer may still call it after this returns.
    std::lock_guard<std::mutex> lk(gmDraw);
    gDrawObserver = std::move(observer);
}
} // namespace plat

/* ---- Dialogs ------------------------------------------------------------------- */

HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE, USHORT idDlg,
                PVOID pCreateParams) {
    // Builds the frame hidden from row 0, then its controls from the other rows, and only then
    // hands it to the dialog procedure. NULLHANDLE comes back for an unknown id, a frame that
    // could not be created, or a dialog destroyed during WM_INITDLG.
    const DLGTEMPLATE *pdt;
    {
        std::lock_guard<std::mutex> lk(gmResources);
        auto it = gTemplates.find(idDlg);
        if (it == gTemplates.end())
            return NULLHANDLE;
        pdt = it->second;
    }
    LONG lAve, lHeight;
    SystemFont(lAve, lHeight);
    // Row 0 describes the frame itself, and its font also serves the controls that name none.
    const DLGTITEM &rowFrame = pdt->paItems[0];
    // The frame shows itself once its dialog procedure has set it up.
    HWND hwndDlg = WinCreateWindow(hwndParent, WC_FRAME, rowFrame.pszText, rowFrame.flStyle & ~WS_VISIBLE,
                                   (SHORT)UnitsToX(rowFrame.x, lAve), (SHORT)UnitsToY(rowFrame.y, lHeight),
                                   (SHORT)UnitsToX(rowFrame.cx, lAve), (SHORT)UnitsToY(rowFrame.cy, lHeight),
                                   hwndOwner, 0, rowFrame.id, nullptr, (PVOID)rowFrame.pszPresFont);
    // This shared pointer keeps the Window object readable even if the dialog procedure destroys
    // the window during WM_INITDLG.
    auto pwDlg = Find(hwndDlg);
    if (!pwDlg)
        return NULLHANDLE;
    pwDlg->fDialog = true;
    pwDlg->flCreate = rowFrame.flCreate;
    if (pwDlg->flCreate & FCF_SYSMENU)
        CreateSystemMenu(pwDlg.get());
    for (USHORT i = 1; i < pdt->cItems; i++) {
        const DLGTITEM &row = pdt->paItems[i];
        PCSZ pszText = row.pszText;
        // The kind of static sits in the low seven bits of the style, so other flags are masked
        // off before the comparison. An icon's text names a pointer, and is therefore not passed
        // on as text to show.
        bool fIcon = std::strcmp(row.pszClass, WC_STATIC) == 0 && (row.flStyle & 0x7F) == SS_ICON;
        if (fIcon)
            pszText = "";
        HWND hwnd = WinCreateWindow(hwndDlg, row.pszClass, pszText, row.flStyle, (SHORT)UnitsToX(row.x, lAve),
                                    (SHORT)UnitsToY(row.y, lHeight), (SHORT)UnitsToX(row.cx, lAve),
                                    (SHORT)UnitsToY(row.cy, lHeight), hwndDlg, 0, row.id, nullptr,
                                    (PVOID)(row.pszPresFont ? row.pszPresFont : rowFrame.pszPresFont));
        if (fIcon && hwnd && row.pszText && row.pszText[0] == '#') {
            // An icon static shows the named pointer and sizes itself to it.
            auto pw = Find(hwnd);
            // The number after the '#' is the pointer's id: "#12" loads pointer 12. The static
            // owns what it loaded, so fOwnIcon is set only when loading succeeded.
            pw->hptrIcon = WinLoadPointer(HWND_DESKTOP, 0, (USHORT)std::atoi(row.pszText + 1));
            pw->fOwnIcon = pw->hptrIcon != 0;
            if (pw->hptrIcon)
                SizeIconStatic(pw.get());
            Changed(pw.get(), WindowNotice::Icon);
        }
    }
    // From here on the dialog procedure is the frame's window procedure.
    pwDlg->pfnDlg = pfnDlgProc;
    // The controls are owned by the frame, so this must precede MeasureListItems, which asks the
    // owners for item heights. Measuring in turn comes before WM_INITDLG, where the procedure may
    // already fill its lists.
    pwDlg->pfn = pfnDlgProc;
    MeasureListItems(hwndDlg);
    MRESULT mr = CallProc(pwDlg.get(), WM_INITDLG, nullptr, pCreateParams);
    // The procedure may have destroyed its own dialog, so the handle is looked up again before
    // anything more is done with it.
    if (!Find(hwndDlg))
        return NULLHANDLE;
    // A zero reply leaves the focus to the dialog manager, which gives it to the first child in
    // creation order that is a tab stop, enabled and visible. A nonzero reply means the procedure
    // has placed the focus itself.
    if (!mr) {
        for (HWND h : pwDlg->children) {
            auto pw = Find(h);
            if (pw && (pw->flStyle & WS_TABSTOP) && pw->fEnabled && pw->fVisible) {
                DialogFocus(h);
                break;
            }
        }
    }
    // WS_VISIBLE was held back at creation and is honoured here. A dialog without it stays hidden
    // until WinProcessDlg shows it.
    if (rowFrame.flStyle & WS_VISIBLE)
        WinShowWindow(hwndDlg, TRUE);
    return hwndDlg;
}

USHORT WinProcessDlg(HWND hwndDlg) {
    // Holding the shared pointer lets the loop test and the final read of usResult work even when
    // the window is destroyed meanwhile.
    auto pw = Find(hwndDlg);
    if (!pw)
        return (USHORT)0xFFFF;
    // A dialog dismissed before its loop began (its procedure ended it on
    // a message sent earlier) is not shown again: the loop has nothing to do.
    if (pw->fDismissed)
        return pw->usResult;
    if (!pw->fVisible)
        WinShowWindow(hwndDlg, TRUE);
    // On the GUI thread the backend runs the loop. Other threads pump their own queue here until a
    // dispatched message leads to WinDismissDlg.
    if (Backend *pb = GuiBackend()) {
        pb->RunModalLoop(pw.get());
    } else {
        QMSG qmsg;
        while (!pw->fDismissed) {
            // The loop can also end here without a dismissal; the result is then usResult as it
            // stands, 0 if nothing has set it.
            if (!WinGetMsg(0, &qmsg, 0, 0, 0))
                break;
            WinDispatchMsg(0, &qmsg);
        }
    }
    return pw->usResult;
}

BOOL WinDismissDlg(HWND hwndDlg, USHORT usResult) {
    auto pw = Find(hwndDlg);
    if (!pw)
        return FALSE;
    // Flag and result are stored before the loops are asked to look, so a woken loop finds both.
    // The window is only hidden; destroying it is left to the caller, as WinDlgBox does.
    pw->fDismissed = true;
    pw->usResult = usResult;
    WinShowWindow(hwndDlg, FALSE);
    RequestLoopExit();
    return TRUE;
}

USHORT WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, USHORT idDlg,
                 PVOID pCreateParams) {
    HWND hwndDlg = WinLoadDlg(hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pCreateParams);
    if (!hwndDlg)
        return (USHORT)0xFFFF;
    // The dialog is destroyed only after its loop has returned the result. A failed load gives
    // 0xFFFF, the same value WinProcessDlg gives for an unknown window.
    USHORT usResult = WinProcessDlg(hwndDlg);
    WinDestroyWindow(hwndDlg);
    return usResult;
}

MRESULT WinDefDlgProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    auto pw = Find(hwnd);
    if (!pw)
        return nullptr;
    switch (msg) {
    case WM_INITDLG:
        // The null reply tells WinLoadDlg to choose the first focus itself.
        return nullptr;
    case WM_CLOSE:
        WinDismissDlg(hwnd, DID_CANCEL);
        return nullptr;
    case WM_COMMAND:
        // A command nobody handled ends the dialog with its id.
        if (pw->fDialog)
            WinDismissDlg(hwnd, USHORT1FROMMP(mp1));
        return nullptr;
    case WM_SYSCOMMAND:
        switch (USHORT1FROMMP(mp1)) {
        case SC_CLOSE:
            // Closing is sent as WM_CLOSE rather than done directly, so the dialog procedure can
            // handle or refuse it before the default case cancels the dialog.
            WinSendMsg(hwnd, WM_CLOSE, nullptr, nullptr);
            return nullptr;
        case SC_MOVE:
            // The window system lets the user move the frame.
            Changed(pw.get(), WindowNotice::MoveBegins);
            return nullptr;
        case SC_MINIMIZE:
        case SC_RESTORE: {
            bool fMin = USHORT1FROMMP(mp1) == SC_MINIMIZE;
            // Nothing is sent when the frame is already in the state asked for.
            if (fMin == pw->fMinimized)
                return nullptr;
            SWP swp{};
            swp.fs = fMin ? SWP_MINIMIZE : SWP_RESTORE;
            swp.x = (SHORT)pw->x;
            swp.y = (SHORT)pw->y;
            swp.cx = (SHORT)pw->cx;
            swp.cy = (SHORT)pw->cy;
            swp.hwnd = hwnd;
            // Sent before fMinimized changes, so the procedure still sees the old state and learns
            // the coming one from swp.fs. Its reply is not used, so it cannot stop the change.
            WinSendMsg(hwnd, WM_MINMAXFRAME, &swp, nullptr);
            pw->fMinimized = fMin;
            Changed(pw.get(), WindowNotice::Minimized);
            return nullptr;
        }
        default:
            return nullptr;
        }
    case WM_SETICON:
        pw->hptrIcon = (HPOINTER)(uintptr_t)mp1;
        Changed(pw.get(), WindowNotice::Icon);
        return (MRESULT)1;
    case WM_QUERYICON:
        return (MRESULT)(uintptr_t)pw->hptrIcon;
    case WM_MINMAXFRAME:
    case WM_CONTROL:
    case WM_MEASUREITEM:
    case WM_DRAWITEM:
        return nullptr;
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

/* ---- Geometry -------------------------------------------------------------------- */

BOOL WinQueryWindowRect(HWND hwnd, PRECTL prcl) {
    // The rectangle is in the window's own coordinates, so its origin is always (0, 0) and its far
    // corner is the size.
    if (!prcl)
        return FALSE;
    if (hwnd == HWND_DESKTOP) {
        LONG cx, cy;
        Screen(cx, cy);
        *prcl = RECTL{0, 0, cx, cy};
        return TRUE;
    }
    auto pw = Find(hwnd);
    if (!pw)
        return FALSE;
    *prcl = RECTL{0, 0, pw->cx, pw->cy};
    return TRUE;
}

BOOL WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, PPOINTL pptl, SHORT cwpt) {
    if (!pptl || cwpt < 0)
        return FALSE;
    // Points go through screen coordinates, where the desktop or a null handle counts as offset 0.
    // From a window at (100, 50) to one at (30, 20), the point (5, 5) becomes (75, 35). Both
    // handles are checked before the first point is changed in place.
    LONG xFrom = 0, yFrom = 0, xTo = 0, yTo = 0;
    if (hwndFrom && hwndFrom != HWND_DESKTOP) {
        if (!Find(hwndFrom))
            return FALSE;
        ScreenOrigin(hwndFrom, xFrom, yFrom);
    }
    if (hwndTo && hwndTo != HWND_DESKTOP) {
        if (!Find(hwndTo))
            return FALSE;
        ScreenOrigin(hwndTo, xTo, yTo);
    }
    for (SHORT i = 0; i < cwpt; i++) {
        pptl[i].x += xFrom - xTo;
        pptl[i].y += yFrom - yTo;
    }
    return TRUE;
}

BOOL WinSetWindowPos(HWND hwnd, HWND, SHORT x, SHORT y, SHORT cx, SHORT cy, USHORT fs) {
    auto pw = Find(hwnd);
    if (!pw)
        return FALSE;
    // Only the parts named in fs take effect; x and y are ignored without SWP_MOVE, cx and cy
    // without SWP_SIZE.
    if (fs & SWP_MOVE) {
        pw->x = x;
        pw->y = y;
    }
    if (fs & SWP_SIZE) {
        pw->cx = cx;
        pw->cy = cy;
    }
    if (pw->list && (fs & (SWP_MOVE | SWP_SIZE))) {
        // A list keeps whole rows: of the new height, below the new top.
        pw->list->cyAsked = (fs & SWP_SIZE) ? -1 : pw->list->cyAsked;
        // With y pointing up, the top edge is y plus the height: y 40 and cy 100 give 140. A pure
        // move keeps the height asked for earlier, while a new size resets it to -1, not yet
        // adjusted.
        pw->list->yTopAsked = pw->y + pw->cy;
        AdjustListHeight(pw.get());
    }
    // The notice follows the row adjustment, so the view is told once, with the final geometry.
    if (fs & (SWP_MOVE | SWP_SIZE))
        Changed(pw.get(), WindowNotice::Geometry);
    if (fs & SWP_SHOW)
        WinShowWindow(hwnd, TRUE);
    if (fs & SWP_HIDE)
        WinShowWindow(hwnd, FALSE);
    if (fs & SWP_MINIMIZE)
        plat::core::SystemCommand(hwnd, SC_MINIMIZE);
    if (fs & SWP_RESTORE)
        plat::core::SystemCommand(hwnd, SC_RESTORE);
    return TRUE;
}

BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp) {
    auto pw = Find(hwnd);
    if (!pw || !pswp)
        return FALSE;
    *pswp = SWP{};
    pswp->x = (SHORT)pw->x;
    pswp->y = (SHORT)pw->y;
    pswp->cx = (SHORT)pw->cx;
    pswp->cy = (SHORT)pw->cy;
    pswp->hwnd = hwnd;
    // Being minimised is the one state reported in fs; visibility is not.
    if (pw->fMinimized)
        pswp->fs |= SWP_MINIMIZE;
    return TRUE;
}

LONG WinQuerySysValue(HWND, SHORT iSysValue) {
    LONG cx, cy;
    Screen(cx, cy);
    switch (iSysValue) {
    case SV_CXSCREEN:
        return cx;
    case SV_CYSCREEN:
        return cy;
    case SV_CXICON:
    case SV_CYICON: {
        LONG cxIcon, cyIcon;
        IconSize(cxIcon, cyIcon);
        return iSysValue == SV_CXICON ? cxIcon : cyIcon;
    }
    default:
        return 0;
    }
}

/* ---- Presentation spaces ------------------------------------------------------------ */

HPS WinGetPS(HWND hwnd) {
    auto pw = Find(hwnd);
    if (!pw)
        return NULLHANDLE;
    if (Backend *pb = GuiBackend())
        return pb->GetPS(pw.get());
    // Without the backend a presentation space is just a fresh number with nothing allocated
    // behind it, which is why WinReleasePS has nothing to free.
    return gNextHps.fetch_add(1);
}

BOOL WinReleasePS(HPS hps) {
    if (!hps)
        return FALSE;
    if (Backend *pb = GuiBackend())
        return pb->ReleasePS(hps);
    return TRUE;
}

BOOL GpiQueryFontMetrics(HPS hps, LONG cbMetrics, PFONTMETRICS pfm) {
    if (!hps || !pfm || cbMetrics <= 0)
        return FALSE;
    // Filled locally first, so the caller's buffer stays untouched when the backend fails.
    FONTMETRICS fm{};
    if (Backend *pb = GuiBackend()) {
        if (!pb->QueryFontMetrics(hps, &fm))
            return FALSE;
    } else {
        std::strcpy(fm.szFamilyname, "System");
        std::strcpy(fm.szFacename, "System");
        fm.lAveCharWidth = kHeadlessAveChar;
        fm.lMaxCharInc = kHeadlessAveChar;
        fm.lEmInc = kHeadlessAveChar;
        fm.lMaxBaselineExt = kHeadlessCharHeight;
        fm.lEmHeight = kHeadlessCharHeight - 2;
        // Ascender and descender add up to the 16 pixels of the character height.
        fm.lMaxAscender = 12;
        fm.lMaxDescender = 4;
        fm.lXHeight = 7;
    }
    // Copies no more than the caller's size, so a short buffer gets just the leading fields and
    // bytes beyond the structure are left alone.
    std::memcpy(pfm, &fm, std::min<size_t>((size_t)cbMetrics, sizeof(fm)));
    return TRUE;
}

SHORT WinDrawText(HPS hps, SHORT cchText, PCH lpchText, PRECTL prcl, LONG clrFore, LONG clrBack,
                  USHORT flCmd) {
    if (!hps || !prcl || (!lpchText && cchText != 0))
        return 0;
    // A negative count means zero-terminated text. The check above has already refused a null
    // pointer with any count but 0.
    size_t cch = cchText < 0 ? std::strlen(lpchText) : (size_t)cchText;
    if (Backend *pb = GuiBackend())
        return pb->DrawText(hps, lpchText, (SHORT)cch, prcl, clrFore, clrBack, flCmd);
    plat::DrawTextObserver observer;
    {
        std::lock_guard<std::mutex> lk(gmDraw);
        // The copy lets the observer run without the lock, so it may draw or install another
        // observer without a deadlock.
        observer = gDrawObserver;
    }
    if (observer)
        observer(plat::DrawTextCall{hps, std::string(lpchText ? lpchText : "", cch), *prcl, clrFore, clrBack,
                                    flCmd});
    // Nothing is measured or clipped here: the whole length counts as drawn.
    return (SHORT)cch;
}
