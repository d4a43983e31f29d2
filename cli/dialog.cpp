// plovik-find's stand-in for the dialog: the dialog's own template, its
// controls filled as the options say, and the message boxes on stderr.
#include "platform.h"
#include "seams.h"
#include "listers.h"
#include "search.h"
#include "ui.h"
#include "find.h"

#include <cstdio>

namespace cli {

namespace {

// The stand-in's dialog procedure: counts the workers' end reports down and
// ends the message loop at the last one. The rest is the default dialog
// procedure's: the dialog's own set-up never runs, the controls are filled
// from the options instead.
MRESULT FindDlgProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_SEARCHDONE) {
        cWorkers--;
        if (cWorkers <= 0)
            WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
        return MRFROMSHORT(0);
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Fills the controls StartSearch reads as the options say.
VOID FillControls(HWND hwndDlg, const Options &opt) {
    WinSetDlgItemText(hwndDlg, IDE_PATTERN, opt.pattern.c_str());

    // The drives as the dialog lists them, from the map in force, all selected.
    HWND hwndDrives = WinWindowFromID(hwndDlg, IDL_DRIVES);
    InsertDriveItems(hwndDrives);
    LONG cDrives = LONGFROMMR(WinSendMsg(hwndDrives, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    for (LONG i = 0; i < cDrives; i++)
        WinSendMsg(hwndDrives, LM_SELECTITEM, MPFROMLONG(i), MPFROMSHORT(TRUE));

    HWND hwndKinds = WinWindowFromID(hwndDlg, IDL_ARCTYPES);
    for (ULONG i = 0; i < cArchiveKinds; i++) {
        WinSendMsg(hwndKinds, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(aArchiveKinds[i].pszName));
        if (opt.afKinds[i])
            WinSendMsg(hwndKinds, LM_SELECTITEM, MPFROMLONG(i), MPFROMSHORT(TRUE));
    }

    if (opt.fArchives)
        WinSendDlgItemMsg(hwndDlg, IDC_ARCHIVES, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
    WinSendDlgItemMsg(hwndDlg, opt.fOnly ? IDR_ONLY : IDR_ALSO, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
}

} // namespace

// Builds the dialog stand-in from the dialog's own template, on the headless
// window system, with its controls filled as the options say.
HWND CreateSearchWindow(const Options &opt) {
    if (!RegisterResources())
        return NULLHANDLE;
    HWND hwndDlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, FindDlgProc, NULLHANDLE, IDD_MAIN, nullptr);
    if (!hwndDlg)
        return NULLHANDLE;
    HWND hwndResults = WinWindowFromID(hwndDlg, IDL_RESULTS);
    if (!hwndResults) {
        WinDestroyWindow(hwndDlg);
        return NULLHANDLE;
    }
    FillControls(hwndDlg, opt);

    // The lines go out as the list takes them and are never read back.
    plat::SetListKeepsTexts(hwndResults, false);
    plat::SetListInsertObserver(hwndResults, PrintLine);
    if (opt.cLimit >= 0)
        plat::SetListBoxLimit(hwndResults, opt.cLimit);
    return hwndDlg;
}

// Shows a message box on stderr; called on the worker whose line was refused.
USHORT ShowBox(const plat::MessageBoxCall &call) {
    if (call.text == SZ_TOOMANYFILES || call.text == SZ_CANNOTADDLINE)
        gfRefused = true;
    std::fprintf(stderr, "%s: %s\n", call.caption.c_str(), call.text.c_str());
    return MBID_OK;
}

} // namespace cli
