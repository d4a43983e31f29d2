/* The program's resources: the main dialog and About box templates and the
 * program icon. */
#include "platform.h"
#include "search.h"
#include "ui.h"

/* The id of a control that has none. */
#define IDNONE ((USHORT)-1)

// The first item is the frame and the rest are its controls; the four numbers are x, y, width and
// height in dialog units, with y counted up from the bottom edge. So the results list at y 4, 92
// high, ends at 96, just below the status text at 98. LS_OWNERDRAW on that list is what brings
// WM_MEASUREITEM and WM_DRAWITEM to MainDlgProc. The list boxes start empty: InitMainDialog fills
// the drives and archive kinds.
static const DLGTITEM aMainDlg[] = {
    {WC_FRAME, IDD_MAIN, " - A PM Plovik",
     WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER | FS_TASKLIST | FS_NOBYTEALIGN, 22, 16, 337,
     165, NULL, FCF_TITLEBAR | FCF_SYSMENU | FCF_MINBUTTON},
    {WC_STATIC, IDNONE, "Pattern:", WS_VISIBLE | SS_TEXT, 6, 151, 34, 8, NULL, 0},
    {WC_ENTRYFIELD, IDE_PATTERN, "", WS_VISIBLE | WS_GROUP | WS_TABSTOP | ES_MARGIN, 44, 151, 178, 8, NULL,
     0},
    {WC_STATIC, IDNONE, "", WS_VISIBLE | SS_FGNDRECT, 229, 103, 2, 59, NULL, 0},
    {WC_BUTTON, IDB_SEARCH, "~Search", WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, 286,
     136, 44, 21, NULL, 0},
    {WC_BUTTON, IDB_QUIT, "~Quit", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 287, 108, 44, 20, NULL, 0},
    {WC_LISTBOX, IDL_DRIVES, "", WS_VISIBLE | WS_GROUP | WS_TABSTOP | LS_MULTIPLESEL, 237, 105, 42, 54, NULL,
     0},
    {WC_LISTBOX, IDL_RESULTS, "", WS_VISIBLE | WS_TABSTOP | LS_OWNERDRAW | LS_HORZSCROLL, 4, 4, 327, 92,
     "8.Courier", 0},
    {WC_STATIC, 256, "", WS_VISIBLE | SS_GROUPBOX, 4, 106, 194, 41, NULL, 0},
    {WC_BUTTON, IDC_ARCHIVES, "Search Archives", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 9, 124, 86, 10,
     NULL, 0},
    {WC_BUTTON, IDR_ONLY, "Only", WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON, 47, 112, 32, 10, NULL, 0},
    {WC_BUTTON, IDR_ALSO, "Also", WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON, 10, 112, 32, 10, NULL, 0},
    {WC_LISTBOX, IDL_ARCTYPES, "", WS_VISIBLE | WS_TABSTOP | LS_MULTIPLESEL, 124, 108, 67, 32, NULL, 0},
    {WC_STATIC, IDT_STATUS, "Press Search to start", WS_VISIBLE | WS_GROUP | SS_TEXT, 6, 98, 187, 8, NULL, 0},
};

// The text lines left of the bar at x 142 are 8 high and step down by 9, from 95 to 50. One more
// at 41 would reach 49 and overlap the rule at 45 to 47.
static const DLGTITEM aAboutDlg[] = {
    {WC_FRAME, IDD_ABOUT, "About PM Plovik...",
     WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER | FS_NOBYTEALIGN, 31, 9, 190, 107, "10.Helv",
     FCF_TITLEBAR},
    {WC_BUTTON, DID_OK, "~OK", WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, 147, 48, 40,
     53, NULL, 0},
    {WC_STATIC, IDNONE, "", WS_VISIBLE | SS_FGNDRECT, 142, 0, 2, 104, NULL, 0},
    {WC_STATIC, IDNONE, "PM Plovik v1.2", WS_VISIBLE | SS_TEXT | DT_VCENTER, 5, 95, 134, 8, NULL, 0},
    {WC_STATIC, IDNONE, "Designed & Developed by:", WS_VISIBLE | SS_TEXT, 5, 86, 134, 8, NULL, 0},
    {WC_STATIC, IDNONE, "The Plovik project", WS_VISIBLE | SS_TEXT | DT_VCENTER, 5, 77, 134, 8, NULL, 0},
    {WC_STATIC, IDNONE, "A desktop file finder", WS_VISIBLE | SS_TEXT | DT_VCENTER, 5, 68, 134, 8, NULL, 0},
    {WC_STATIC, IDNONE, "plovik.example.org", WS_VISIBLE | SS_TEXT | DT_VCENTER, 5, 59, 134, 8, NULL, 0},
    {WC_STATIC, IDNONE, "Linux desktop edition", WS_VISIBLE | SS_TEXT | DT_VCENTER, 5, 50, 134, 8, NULL, 0},
    {WC_STATIC, IDNONE, "#1", WS_VISIBLE | WS_GROUP | SS_ICON, 161, 18, 2, 2, NULL, 0},
    {WC_STATIC, 120, "Multi-threading and ", WS_VISIBLE | WS_GROUP | SS_TEXT, 5, 34, 110, 8, NULL, 0},
    {WC_STATIC, 121, "Archive file search by", WS_VISIBLE | WS_GROUP | SS_TEXT, 5, 25, 113, 8, NULL, 0},
    {WC_STATIC, 122, "the Plovik project", WS_VISIBLE | WS_GROUP | SS_TEXT, 5, 15, 108, 8, NULL, 0},
    {WC_STATIC, 123, "Text", WS_VISIBLE | WS_GROUP | SS_FGNDRECT, 5, 45, 128, 2, NULL, 0},
    {WC_STATIC, IDNONE, "@plovik", WS_VISIBLE | WS_GROUP | SS_TEXT, 5, 5, 100, 8, NULL, 0},
};

// The count takes in the frame item too, 14 here, and follows the array when a control is added or
// removed. WinLoadDlg in main asks for this template by IDD_MAIN.
static const DLGTEMPLATE dtMain = {IDD_MAIN, sizeof(aMainDlg) / sizeof(aMainDlg[0]), aMainDlg};
// MainDlgCommand opens this one by IDD_ABOUT, with AboutDlgProc as its procedure.
static const DLGTEMPLATE dtAbout = {IDD_ABOUT, sizeof(aAboutDlg) / sizeof(aAboutDlg[0]), aAboutDlg};
// CBAPPICON has to agree with the size of abAppIcon, since the pointer alone carries no length.
static const PTRRESOURCE prAppIcon = {ID_APPICON, CBAPPICON, abAppIcon};

/* Makes the templates and the icon known to the window system. */
BOOL RegisterResources(VOID) {
    // main calls this before WinInitialize and ends with 1 on FALSE, so no window exists yet when
    // a registration fails.
    if (!PlatformAddDlgTemplate(&dtMain))
        return FALSE;
    // A failure here stops the program at start, although the About box is only opened later from
    // the system menu.
    if (!PlatformAddDlgTemplate(&dtAbout))
        return FALSE;
    // Failing to register the icon also ends the start, while main carries on without an icon when
    // WinLoadPointer later returns NULLHANDLE.
    return PlatformAddPointer(&prAppIcon);
}
