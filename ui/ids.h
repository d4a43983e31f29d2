/* Identifiers of the program's windows: the main dialog and its controls,
 * the About box, the menus and their commands, the program icon. The
 * controls StartSearch reads have theirs from search.h, below the dialog. */
#ifndef PLOVIK_IDS_H
#define PLOVIK_IDS_H

#include "search.h"

/* The main dialog and the controls of its own. */
#define IDD_MAIN 1
#define IDB_SEARCH 103
#define IDB_QUIT 105
#define IDR_ALSO 109

/* The About box, the system menu's item that opens it, the program icon. */
#define IDD_ABOUT 200
#define IDM_ABOUT 101
#define ID_APPICON 1

/* The menu of a result line, and its commands. */
#define IDM_LINEMENU 130
#define IDM_OPEN 131
#define IDM_OPENFOLDER 132
#define IDM_COPY 133
#define IDM_COPYPATH 134
#define IDM_COPYALL 135

#endif
