// plovik-find's stand-in for the dialog: the controls StartSearch reads,
// filled as the options say, and the message boxes on stderr.
#include "platform.h"
#include "seams.h"
#include "listers.h"
#include "search.h"
#include "ui.h"
#include "find.h"

#include <cstdio>

namespace cli {

namespace {

const char kClassName[] = "PlovikFind";

// The dialog stand-in: counts the workers' end reports down and ends the
// message loop at the last one.
MRESULT FindWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_SEARCHDONE) {
        cWorkers--;
        if (cWorkers <= 0)
            WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
        return MRFROMSHORT(0);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Creates one control of the stand-in, visible, with no text.
HWND CreateControl(HWND hwndDlg, PCSZ pszClass, USHORT id, ULONG flStyle) {
    return WinCreateWindow(hwndDlg, pszClass, "", WS_VISIBLE | flStyle, 0, 0, 0, 0, hwndDlg, NULLHANDLE, id,
                           nullptr, nullptr);
}

} // namespace

// Builds the dialog stand-in with its controls filled as the options say.
HWND CreateSearchWindow(HAB habMain, const Options &opt) {
    if (!WinRegisterClass(habMain, kClassName, FindWndProc, 0, 0))
        return NULLHANDLE;
    HWND hwndDlg = WinCreateWindow(HWND_DESKTOP, kClassName, "plovik-find", 0, 0, 0, 0, 0, HWND_DESKTOP,
                                   NULLHANDLE, IDD_MAIN, nullptr, nullptr);
    if (!hwndDlg)
        return NULLHANDLE;
    HWND hwndPattern = CreateControl(hwndDlg, WC_ENTRYFIELD, IDE_PATTERN, ES_MARGIN);
    HWND hwndDrives = CreateControl(hwndDlg, WC_LISTBOX, IDL_DRIVES, LS_MULTIPLESEL);
    HWND hwndResults = CreateControl(hwndDlg, WC_LISTBOX, IDL_RESULTS, LS_HORZSCROLL);
    HWND hwndArchives = CreateControl(hwndDlg, WC_BUTTON, IDC_ARCHIVES, BS_AUTOCHECKBOX);
    HWND hwndOnly = CreateControl(hwndDlg, WC_BUTTON, IDR_ONLY, BS_AUTORADIOBUTTON);
    HWND hwndAlso = CreateControl(hwndDlg, WC_BUTTON, IDR_ALSO, BS_AUTORADIOBUTTON);
    HWND hwndKinds = CreateControl(hwndDlg, WC_LISTBOX, IDL_ARCTYPES, LS_MULTIPLESEL);
    HWND hwndStatus = CreateControl(hwndDlg, WC_STATIC, IDT_STATUS, SS_TEXT);
    if (!hwndPattern || !hwndDrives || !hwndResults || !hwndArchives || !hwndOnly || !hwndAlso ||
        !hwndKinds || !hwndStatus) {
        WinDestroyWindow(hwndDlg);
        return NULLHANDLE;
    }

    WinSetWindowText(hwndPattern, opt.pattern.c_str());

    // The drives as the dialog lists them, from the map in force, all selected.
    InsertDriveItems(hwndDrives);
    LONG cDrives = LONGFROMMR(WinSendMsg(hwndDrives, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    for (LONG i = 0; i < cDrives; i++)
        WinSendMsg(hwndDrives, LM_SELECTITEM, MPFROMLONG(i), MPFROMSHORT(TRUE));

    for (ULONG i = 0; i < cArchiveKinds; i++) {
        WinSendMsg(hwndKinds, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(aArchiveKinds[i].pszName));
        if (opt.afKinds[i])
            WinSendMsg(hwndKinds, LM_SELECTITEM, MPFROMLONG(i), MPFROMSHORT(TRUE));
    }

    if (opt.fArchives)
        WinSendMsg(hwndArchives, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
    WinSendMsg(opt.fOnly ? hwndOnly : hwndAlso, BM_SETCHECK, MPFROMSHORT(1), MPVOID);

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
