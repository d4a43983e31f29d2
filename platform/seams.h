/* Set-up and observation points of the platform for plovik-find, tests and
 * benchmarks. The system's own code (search/, archive/, ui/) never uses
 * this header. */
#ifndef PLOVIK_PLATFORM_SEAMS_H
#define PLOVIK_PLATFORM_SEAMS_H

#include "platform.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace plat {

/* ---- Drives ----------------------------------------------------------- */

struct DriveMapping {
    char letter;      // 'A'..'Z'
    std::string root; // absolute directory the letter stands for
};

// Replaces the drive map (letters must be distinct, directories absolute
// or relative to the current directory). Returns false on a bad entry.
bool SetDriveMap(const std::vector<DriveMapping> &map);
// Goes back to the map read from the machine's mount table.
void ResetDriveMap();
// The map in force.
std::vector<DriveMapping> GetDriveMap();
// The map the mount table gives (C: the root file system, D: onward the
// other disk and network file systems, in mount order).
std::vector<DriveMapping> ReadMountTableDrives(const char *pszMountsFile = "/proc/self/mounts");

// Appends drive letter: for the directory dir to a map being built, as
// plovik-find's --drive and the dialog's folder arguments both do; false
// with the reason in error when the letter is taken or dir is no directory.
// A folder that does not answer within half a second is taken as it is.
bool AddDriveFolder(std::vector<DriveMapping> &map, char letter, const std::string &dir, std::string &error);
// The type of the file system a host folder lies on ("ext4"), from the mount
// table; empty when the table says nothing about it.
std::string FileSystemTypeOf(const std::string &root, const char *pszMountsFile = "/proc/self/mounts");

// Turns a drive path (C:\A\B) into a host path; false when the drive is
// not mapped or the path cannot be written on the host.
bool ResolveDrivePath(const char *pszDrivePath, std::string &hostPath);

/* ---- The desktop behind the host paths --------------------------------- */

enum class DesktopRequest { Open, Show };
// Replaces what PlatformOpenHostPath and PlatformShowHostPath do: the
// handler gets the host path asked for and nothing is started. An empty
// function goes back to starting the desktop's openers.
using DesktopHandler = std::function<void(DesktopRequest request, const std::string &hostPath)>;
void SetDesktopHandler(DesktopHandler handler);
// Openers started and not yet ended (and reaped).
int PendingDesktopChildren();
// Waits until every opener has ended; false when some still run after msTimeout.
bool WaitDesktopChildren(int msTimeout);

/* ---- Scans, files, threads --------------------------------------------- */

int OpenScanCount();              // DosFindFirst scans not yet closed
int LiveThreadCount();            // _beginthread threads still running
void FailNextThreadStarts(int n); // the next n _beginthread calls return -1
// Waits until every _beginthread thread has ended and joins them.
void JoinAllThreads();

/* ---- Message boxes and alarms ----------------------------------------- */

struct MessageBoxCall {
    HWND hwndParent;
    HWND hwndOwner;
    std::string text;
    std::string caption;
    USHORT idWindow;
    USHORT flStyle;
};
// Replaces what WinMessageBox does (called on the calling thread). Pass
// an empty function to go back to the default: the Qt box when a dialog
// thread runs Qt, otherwise the text on stderr and MBID_OK.
using MessageBoxHandler = std::function<USHORT(const MessageBoxCall &)>;
void SetMessageBoxHandler(MessageBoxHandler handler);

// Replaces what WinAlarm does (called on the calling thread). Pass an
// empty function to go back to the default: the GUI's alarm, sounded on
// its own thread, when a dialog thread runs the GUI, otherwise nothing.
using AlarmHandler = std::function<void(USHORT rgfType)>;
void SetAlarmHandler(AlarmHandler handler);

/* ---- List boxes -------------------------------------------------------- */

// Makes a list box refuse inserts: with LIT_MEMERROR once it holds
// cMaxItems items (-1 = no limit), or with LIT_ERROR from the next insert
// on when fFailAll is set.
void SetListBoxLimit(HWND hwndList, long cMaxItems);
void SetListBoxFailAll(HWND hwndList, bool fFailAll);

// Called on the list's own thread after each accepted insert, with the
// new item's text and handle; for plovik-find, which prints every accepted
// line.
using ListInsertObserver =
    std::function<void(HWND hwndList, const char *pszText, size_t cch, ULONG ulHandle)>;
void SetListInsertObserver(HWND hwndList, ListInsertObserver observer);
// Runs fn under the lock the list calls its insert observer under, so that
// another thread may empty what the observer fills.
void CallUnderListLock(HWND hwndList, const std::function<void()> &fn);

// Makes an empty list box keep its items' texts (the default) or only count
// them: inserts, refusals, indexes, counts and the insert observer stay as
// they are, and every item's text reads as empty and its handle as 0 (the
// observer still gets it). For plovik-find, which never reads its lines
// back. False when hwndList is no list box or holds items.
bool SetListKeepsTexts(HWND hwndList, bool fKeep);

/* ---- Headless window system ------------------------------------------ */

// Screen size the headless core reports (default 1024 x 768).
void SetScreenSize(LONG cx, LONG cy);

// User input, as the window system turns it into messages: a click on a
// button (push, check box or radio button), Enter and Escape in a dialog,
// choosing a menu item, typing into an entry field, clicking a list item,
// and the frame's system commands (SC_MINIMIZE, SC_RESTORE, SC_CLOSE).
void Click(HWND hwndButton);
void PressEnter(HWND hwndDlg);
void PressEscape(HWND hwndDlg);
void ChooseMenuItem(HWND hwndMenu, USHORT id);
void TypeText(HWND hwndEntry, const std::string &text);
void ClickListItem(HWND hwndList, long index, bool fSelect);
void SystemCommand(HWND hwndFrame, USHORT sc);
// Tab (Shift+Tab with fBackward) in a dialog: the focus goes to the next
// tab stop, and an entry field that gets it selects its whole text. Keys
// typed into an entry field replace its selection (EM_QUERYSEL).
void PressTab(HWND hwndDlg, bool fBackward = false);
void TypeKeys(HWND hwndEntry, const std::string &text);

// Mouse button 2 at (x, y) of hwnd (its own coordinates), and Shift+F10 on
// the focus window, as WM_CONTEXTMENU; a key typed on hwnd as WM_CHAR; Enter
// or a double-click on a list as LN_ENTER to its owner. True when the
// window (or whoever it passed the message to) used it.
bool ContextMenuAt(HWND hwnd, LONG x, LONG y);
bool ContextMenuKey();
bool KeyChar(HWND hwnd, USHORT fsKC, USHORT usChar);
bool ListEnter(HWND hwndList);

// A pop-up menu as WinPopupMenu shows it: where (screen coordinates) and
// its items' ids and texts. The handler answers for the user, on the
// calling thread, with the id chosen or 0 for none. Without one, the GUI
// shows the menu, and the headless core closes it with no choice.
struct PopupMenuCall {
    HWND hwndMenu;
    HWND hwndOwner;
    LONG x;
    LONG y;
    ULONG fs;
    std::vector<std::pair<USHORT, std::string>> items; // separators as id 0, ""
};
using PopupMenuHandler = std::function<USHORT(const PopupMenuCall &)>;
void SetPopupMenuHandler(PopupMenuHandler handler);

// A drag out of a window, as PlatformDragOut starts it. The handler
// answers for the drop target, on the calling thread, with what it did
// (DO_COPY, DO_LINK, DO_MOVE or 0). Without one, the GUI runs the drag and
// the headless core drops nothing.
struct DragCall {
    HWND hwndSource;
    std::string text;
    bool fHasText;
    std::string uris;
    bool fHasUris;
};
using DragHandler = std::function<USHORT(const DragCall &)>;
void SetDragHandler(DragHandler handler);
// The user starts dragging item index of a list with button 1: the cursor
// moves there and the owner gets WM_BEGINDRAG. False when hwndList is no
// list with an owner.
bool BeginDrag(HWND hwndList, long index);

// The text the clipboard holds (CF_TEXT), as it was set; false when it
// holds none.
bool QueryClipboardText(std::string &text);
// The URI list (CF_URILIST) the clipboard holds; false when it holds none.
bool QueryClipboardUriList(std::string &uris);

// Runs the calling thread's queue until pred() holds or the time is up;
// serves sent messages and dispatches posted ones meanwhile.
bool PumpUntil(const std::function<bool()> &pred, int msTimeout);

// What the headless WinDrawText was asked to draw.
struct DrawTextCall {
    HPS hps;
    std::string text;
    RECTL rcl;
    LONG clrFore;
    LONG clrBack;
    USHORT fl;
};
using DrawTextObserver = std::function<void(const DrawTextCall &)>;
void SetDrawTextObserver(DrawTextObserver observer);

// The pixels of a loaded pointer, 0xAARRGGBB, top row first.
bool QueryPointerImage(HPOINTER hptr, LONG &cx, LONG &cy, std::vector<uint32_t> &argb);

// Windows alive (created and not yet destroyed) and queues not destroyed.
int LiveWindowCount();
int LiveQueueCount();

} // namespace plat

#endif
