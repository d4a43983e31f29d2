/* The dialog front end: the main dialog, the results painting, the About
 * box, window centering and the program's resources. */
#ifndef PLOVIK_UI_H
#define PLOVIK_UI_H

#include "ids.h"
#include "platform.h"

/* A result line as UTF-8 text with its terminator: up to three bytes for
 * each of its 259 characters, and room for a declared member text. */
#define CCHMAXLINEUTF8 (780 + CCHMAXDECLARED)

extern HAB hab;            /* anchor block of the dialog thread */
extern SHORT fSearching;   /* 1 from Search until the last worker reported */
extern SHORT cchMaxResult; /* longest result text measured since the dialog was set up */

/* The program icon as its bitmap-array file. */
#define CBAPPICON 3192
extern const BYTE abAppIcon[CBAPPICON];

MRESULT MainDlgProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);
VOID InitMainDialog(HWND hwndDlg);
MRESULT AboutDlgProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);
VOID CenterWindow(HWND hwnd, HWND hwndOver);

MRESULT MeasureResultItem(HWND hwndDlg, MPARAM mp1, MPARAM mp2);
MRESULT DrawResultItem(POWNERITEM poi);
VOID QueryLineColours(ULONG ulLineInfo, LONG *pclrFore, LONG *pclrBack);
ULONG QueryResultLineInfo(HWND hwndResults, LONG iLine);
SHORT ResultItemHeight(HWND hwndDlg);
BOOL QueryResultItemTip(HWND hwndResults, PITEMTIP pit);
ULONG ResultLineToUtf8(HAB habLine, PCSZ pszLine, ULONG ulLineInfo, PCH pchOut, ULONG cbOut);
ULONG MemberLineToUtf8(HAB habLine, PCSZ pszLine, ULONG ulLineInfo, PCH pchOut, ULONG cbOut);
VOID NameForBox(PCSZ pszName, PSZ pszOut, ULONG cbOut);
BOOL UseFolderArguments(int argc, char **argv, BOOL fBox);

BOOL ShowLineMenu(HWND hwndDlg, MPARAM mp1, MPARAM mp2);
VOID LineMenuCommand(HWND hwndDlg, USHORT idCommand);
VOID EnterResultLine(HWND hwndDlg);
BOOL ResultsKey(HWND hwndDlg, MPARAM mp1, MPARAM mp2);
VOID OpenResultLine(HWND hwndDlg, LONG iLine, BOOL fFolder);
VOID CopyResultLines(HWND hwndDlg);
VOID DragResultLine(HWND hwndDlg, LONG iLine);
LONG StopResultOpeners(VOID);
BOOL QueryDriveItemTip(HWND hwndDlg, PITEMTIP pit);

BOOL RegisterResources(VOID);

#endif
