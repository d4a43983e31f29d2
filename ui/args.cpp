/* The dialog's command line: the folders it is to search as its drives, and
 * the reason it cannot start where the arguments are wrong. */
#include "platform.h"
#include "ui.h"

#include <cstdio>
#include <cstring>

/* Shows a reason the program cannot start in a message box of its own,
 * for a user who started it from a launcher and sees no standard error;
 * without a window system only standard error has it. */
static VOID ShowArgumentBox(PCSZ pszReason, PCSZ pszUsage) {
    CHAR szShown[CCHMAXHOSTPATH];
    CHAR szText[CCHMAXHOSTPATH + 64];
    HAB habBox;
    HMQ hmqBox;

    habBox = WinInitialize(0);
    if (habBox == NULLHANDLE)
        return;
    hmqBox = WinCreateMsgQueue(habBox, 0);
    if (hmqBox != NULLHANDLE) {
        /* The reason holds the arguments, which may hold anything. */
        NameForBox(pszReason, szShown, sizeof(szShown));
        snprintf(szText, sizeof(szText), "Plovik cannot start: %s%s%s", szShown, *pszUsage ? "\n" : "",
                 pszUsage);
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, szText, "Plovik", 0, MB_OK | MB_ERROR | MB_MOVEABLE);
        WinDestroyMsgQueue(hmqBox);
    }
    WinTerminate(habBox);
}

/* Says why the arguments are wrong: on stderr, and with fBox in a box too. */
static VOID ReportArgumentError(PCSZ pszReason, PCSZ pszUsage, BOOL fBox) {
    fprintf(stderr, "plovik: %s\n%s%s", pszReason, pszUsage, *pszUsage ? "\n" : "");
    if (fBox)
        ShowArgumentBox(pszReason, pszUsage);
}

/* Makes the folders named on the command line (after an optional "--") the
 * drives, C: first; with none the machine's drives stay. FALSE, with the
 * reason on stderr and with fBox in a message box as well, when an argument
 * is an option or no folder. */
BOOL UseFolderArguments(int argc, char **argv, BOOL fBox) {
    static const CHAR szUsage[] = "Usage: plovik [--] [DIR]...";
    CHAR szError[CCHMAXHOSTPATH + 64];
    int iFirst;
    int i;

    iFirst = 1;
    if (iFirst < argc && strcmp(argv[iFirst], "--") == 0)
        iFirst++;
    else
        for (i = iFirst; i < argc; i++)
            if (argv[i][0] == '-') {
                snprintf(szError, sizeof(szError), "unknown option '%s'", argv[i]);
                ReportArgumentError(szError, szUsage, fBox);
                return FALSE;
            }
    if (iFirst >= argc)
        return TRUE;
    if (PlatformUseFolderDrives(argc - iFirst, (const PCSZ *)(argv + iFirst), szError, sizeof(szError)) !=
        NO_ERROR) {
        ReportArgumentError(szError, "", fBox);
        return FALSE;
    }
    return TRUE;
}
