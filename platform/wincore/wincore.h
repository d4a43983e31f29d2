// Internals of the window-system core, shared by the core's sources and
// by a GUI backend (platform/qt) that shows the core's windows.
#ifndef PLOVIK_WINCORE_H
#define PLOVIK_WINCORE_H

#include "platform.h"
#include "seams.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace plat::core {

struct Window;
struct Queue;

// A message sent across threads, living on the sender's stack until the
// reply is in.
struct SentMsg {
    HWND hwnd;
    USHORT msg;
    MPARAM mp1;
    MPARAM mp2;
    MRESULT result = nullptr;
    std::atomic<bool> done{false};
    // Where the sender waits: its own queue, or a private waiter when the
    // sending thread has none.
    std::mutex *pmWait;
    std::condition_variable *pcvWait;
};

// A reply promised for later by a procedure that called DeferReply.
struct DeferredReply {
    SentMsg *psm = nullptr;
};

// The message queue of one thread.
struct Queue {
    std::thread::id tid;
    HAB hab = 0;
    HMQ hmq = 0;
    std::mutex m;
    std::condition_variable cv;
    std::deque<SentMsg *> sent;
    std::deque<QMSG> posted;
    size_t cMaxPosted = 1024;
    unsigned cWakeups = 0; // loop-exit requests (dialog dismissed)
    bool fGui = false;     // the backend runs this thread's loops
    std::atomic<bool> fWakePending{false};
    std::atomic<size_t> cSentPending{0}; // sent.size(), readable without the lock
};

// Blocks for a list's item storage mapped from the system: given back to
// it whole when freed, whichever thread frees them. From the heap, the
// blocks freed as a list grows and when it is emptied would stay resident
// with the arenas of the workers that grew it.
// With fPopulate the pages are faulted in at once. Null when the system
// refuses.
void *MapBlock(size_t cb, bool fPopulate = false);
void UnmapBlock(void *pv, size_t cb);

// An allocator for the index arrays of a list: small ones from the heap,
// large ones mapped.
template <class T> struct MapAllocator {
    using value_type = T;
    static constexpr size_t kcbMapped = 256 * 1024;
    MapAllocator() = default;
    template <class U> MapAllocator(const MapAllocator<U> &) {}
    T *allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        void *pv = n * sizeof(T) >= kcbMapped ? MapBlock(n * sizeof(T)) : std::malloc(n * sizeof(T));
        if (!pv)
            throw std::bad_alloc();
        return static_cast<T *>(pv);
    }
    void deallocate(T *p, size_t n) {
        if (n * sizeof(T) >= kcbMapped)
            UnmapBlock(p, n * sizeof(T));
        else
            std::free(p);
    }
    template <class U> bool operator==(const MapAllocator<U> &) const { return true; }
};

// Text storage of a list box, front-coded in small blocks: each item keeps
// the length it shares with the item before it in its block and the rest
// of its text, and a block is read from its start. Consecutive result
// lines share long directory prefixes, so millions of them take a fraction
// of their text. Blocks live in chunks mapped from the system and go back
// to it when the list is emptied. Callers serialise every call.
class ItemStore {
  public:
    static constexpr size_t kcchMaxText = 0xFFFF; // longer texts are cut

    long Count() const { return count_; }
    // Makes an empty store keep its items' texts or only count them (every
    // text then reads as empty); false when it holds items.
    bool KeepTexts(bool fKeep);
    bool KeepsTexts() const { return fTexts_; }
    // Appends a zero-terminated text; *pcch gets the length kept.
    bool Append(const char *psz, size_t *pcch);
    bool Insert(long index, const char *pch, size_t cch);
    bool Set(long index, const char *pch, size_t cch);
    void Erase(long index);
    void Clear();
    size_t Length(long index) const;
    // Copies an item's text into pch, cut to cchBuf - 1 characters and
    // terminated; the number of characters copied.
    size_t CopyText(long index, char *pch, size_t cchBuf) const;
    std::string Text(long index) const;
    size_t Bytes() const;

  private:
    // A block's place: its chunk in the high bits, its offset in the low.
    static constexpr unsigned kOffsetBits = 20;
    static constexpr size_t kChunk = size_t(1) << kOffsetBits;
    static constexpr size_t kMaxChunks = size_t(1) << (32 - kOffsetBits);
    static constexpr unsigned kBlockItems = 32;
    static constexpr size_t kBlockBytes = 8192; // a block this full takes no more items
    struct Block {
        uint32_t ref;
        uint32_t cb;
        uint32_t iFirst; // list index of its first item
        uint32_t c;
    };
    // One item of a block as read: where its header starts, the length it
    // shares with the item before it, and its own characters.
    struct Entry {
        char *pchHead;
        size_t cchShared;
        size_t cchOwn;
        const char *pchOwn;
    };
    struct ChunkUnmap {
        void operator()(char *p) const { UnmapBlock(p, kChunk); }
    };
    using Chunk = std::unique_ptr<char[], ChunkUnmap>;

    char *Data(const Block &blk) const {
        return chunks_[blk.ref >> kOffsetBits].get() + (blk.ref & (kChunk - 1));
    }
    char *Allot(size_t cb, uint32_t *pref);
    size_t FindBlock(long index) const;
    void Parse(const Block &blk, size_t cEntries, Entry *ae) const;
    void Decode(size_t iBlock, std::vector<std::string> &texts) const;
    bool Rewrite(size_t iBlock, const std::vector<std::string> &texts);
    bool EndsStorage(const Block &blk) const;
    bool TailTakesMore();
    size_t CutItem(const Block &blk, size_t i);
    bool AppendText(const char *pch, size_t cch);
    void Compact();

    std::vector<Chunk> chunks_;
    size_t used_ = kChunk; // bytes used in the last chunk
    std::vector<Block, MapAllocator<Block>> blocks_;
    long count_ = 0;
    size_t cbLive_ = 0;    // bytes of the blocks
    size_t cbGarbage_ = 0; // bytes left behind by rewritten blocks
    std::string last_;     // the last item's text, for the next append's shared part
    bool fLastValid_ = false;
    bool fTexts_ = true;
    mutable std::atomic<size_t> iHint_{0}; // the block found last
};

struct ListState {
    ItemStore items;
    std::vector<ULONG> handles;    // one an item; empty while every handle is 0
    std::vector<uint8_t> selected; // multiple selection: one byte an item
    long iSelected = LIT_NONE;     // single selection
    long iTop = 0;
    long iCursor = 0;   // the cursored item (LIT_CURSOR)
    LONG cyItem = 0;    // from WM_MEASUREITEM (owner-drawn lists)
    LONG cyLine = 0;    // a row of a plain list: its font's line and 2 pixels
    LONG cyChrome = 0;  // border and scroll bar around the rows, from the view
    LONG yTopAsked = 0; // the top edge and height asked for, before whole
    LONG cyAsked = -1;  // rows were made of it (-1: not yet adjusted)
    LONG cxExtent = 0;  // horizontal extent from WM_MEASUREITEM
    long cSynced = 0;   // items measured and shown by the list's own thread
    std::atomic<bool> fSyncPosted{false};
    long cMaxItems = -1;
    bool fFailAll = false;
    plat::ListInsertObserver observer;
    std::mutex m; // guards items for readers on other threads (views)
};

struct MenuItemData {
    MENUITEM mi;
    std::string text;
};
struct MenuState {
    std::vector<MenuItemData> items;
};

struct PointerData {
    LONG cx = 0;
    LONG cy = 0;
    std::vector<uint32_t> argb; // top row first
};

enum class Kind { User, Frame, Button, Menu, Static, Entry, ListBox };

struct Window {
    HWND hwnd = 0;
    Kind kind = Kind::User;
    std::string className;
    PFNWP pfn = nullptr;    // the window procedure
    PFNWP pfnDlg = nullptr; // a dialog's procedure (frames loaded as dialogs)
    Queue *queue = nullptr; // of the thread that created it
    std::thread::id tid;
    HWND hwndParent = 0;
    HWND hwndOwner = 0;
    USHORT id = 0;
    ULONG flStyle = 0;
    ULONG flCreate = 0; // FCF_ flags of a frame
    std::string presFont;
    std::string text;
    LONG x = 0, y = 0, cx = 0, cy = 0; // in the parent's coordinates, y up
    bool fEnabled = true;
    bool fVisible = false;
    bool fMinimized = false;
    std::vector<HWND> children; // in creation order
    // dialogs
    bool fDialog = false;
    std::string accName; // the name assistive technologies give it, when set
    bool fDismissed = false;
    USHORT usResult = 0;
    HWND hwndFocus = 0;
    // controls
    USHORT usCheck = 0;
    SHORT cchTextLimit = 32;
    SHORT ichMinSel = 0; // an entry field's selection in bytes of its text: its
                         // anchor and (ichMaxSel) its cursor
    SHORT ichMaxSel = 0;
    HPOINTER hptrIcon = 0;
    bool fOwnIcon = false; // an icon static's own pointer, freed with it
    std::unique_ptr<ListState> list;
    std::unique_ptr<MenuState> menu;
    std::vector<char> windowData;
    void *pView = nullptr; // the backend's view of this window
};

// What the clipboard holds, or a drag carries: UTF-8 text and a URI list.
struct ClipboardData {
    bool fHasText = false;
    std::string text;
    bool fHasUris = false;
    std::string uris;
};

// What changed in a window, as the core tells its view.
enum class WindowNotice {
    Text,           // its text; for an entry field also its limit
    Enabled,        // fEnabled
    Visible,        // fVisible
    Check,          // a button's check state (usCheck)
    Geometry,       // its position or size
    Icon,           // its pointer (hptrIcon); an icon static is sized to it
    Focus,          // it took the focus
    Menu,           // an item was inserted into a menu or deleted from it
    Minimized,      // a frame's fMinimized
    MoveBegins,     // the user begins to move a frame (the system menu's Move)
    Selection,      // an entry field's selection (ichMinSel, ichMaxSel)
    AccessibleName, // accName, the name assistive technologies give it
};

// What changed in a list box; each comes with an item index.
enum class ListNotice {
    Inserted,    // the item at index was inserted (measured, to be shown)
    DeletedAll,  // every item was deleted (index 0)
    Selection,   // the item at index was selected or deselected
    ItemChanged, // the item at index was removed, or its text replaced
    Cursor,      // the cursor moved to the item at index
    Top,         // the item at index became the top one (LM_SETTOPINDEX)
};

// What a GUI backend provides. Every call comes on the GUI thread, except
// Wake, which any thread may call.
class Backend {
  public:
    virtual ~Backend() = default;
    // First WinInitialize of the process: set up the GUI; false = no GUI.
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    // Something was queued for the GUI thread: have its loop drain it.
    virtual void Wake() = 0;
    virtual void RunModalLoop(Window *pwDlg) = 0; // until fDismissed
    virtual void LoopExitRequested() = 0;         // a dialog was dismissed
    virtual void WindowCreated(Window *pw) = 0;
    virtual void WindowDestroyed(Window *pw) = 0;
    // The state of a window changed (see WindowNotice).
    virtual void WindowChanged(Window *pw, WindowNotice what) = 0;
    // The items, selection, cursor or top of a list changed (see ListNotice).
    virtual void ListChanged(Window *pw, ListNotice what, long index) = 0;
    virtual USHORT MessageBoxModal(const plat::MessageBoxCall &call) = 0;
    virtual void MessageBoxAsync(const plat::MessageBoxCall &call, std::function<void(USHORT)> done) = 0;
    virtual void Alarm(USHORT type) = 0;
    virtual void SystemFontMetrics(LONG &lAveCharWidth, LONG &lCharHeight) = 0;
    virtual void ScreenSize(LONG &cx, LONG &cy) = 0;
    // The system icon size (SV_CXICON, SV_CYICON): 32 pixels at 96 dpi.
    virtual void IconSize(LONG &cx, LONG &cy) { cx = cy = 32; }
    virtual HPS GetPS(Window *pw) = 0;
    virtual BOOL ReleasePS(HPS hps) = 0;
    virtual BOOL QueryFontMetrics(HPS hps, FONTMETRICS *pfm) = 0;
    virtual SHORT DrawText(HPS hps, const char *pch, SHORT cch, const RECTL *prcl, LONG clrFore, LONG clrBack,
                           USHORT fl) = 0;
    // Shows a pop-up menu with its top-left corner at (x, y) of the screen
    // (the core's coordinates, y up) until the user leaves it; the id of
    // the item chosen, 0 for none.
    virtual USHORT PopupMenu(Window *pwMenu, LONG x, LONG y, LONG idItem, ULONG fs) = 0;
    // Hands what the clipboard holds to the desktop.
    virtual void SetClipboardData(const ClipboardData &data) = 0;
    // Drags data out of pwSource until it is dropped or the drag is given
    // up; what the drop target did (DO_COPY, DO_LINK, DO_MOVE) or 0.
    virtual USHORT DragOut(Window *pwSource, const ClipboardData &data) = 0;
};

// Installs the GUI backend; called by the backend's self-registration
// before main runs.
void SetBackend(Backend *pb);
Backend *GetBackend(); // the backend, when it started
bool IsGuiThread();
// The backend when the calling thread is the GUI thread, else null: every
// call but Wake is made there.
inline Backend *GuiBackend() {
    Backend *pb = GetBackend();
    return pb && IsGuiThread() ? pb : nullptr;
}

// Shared ownership keeps a window alive while another thread reads it.
std::shared_ptr<Window> Find(HWND hwnd);
Queue *CurrentQueue();
// What the queues ask of the window table: a window's queue, a queue's top
// windows (they go with it), its windows left with no queue once it has
// gone, and how many windows and queues have gone so far.
Queue *QueueOf(Window *pw);
std::vector<HWND> TopWindowsOf(const Queue *pq);
void DetachWindowsOf(const Queue *pq);
uint64_t WindowsGone();
// The anchor block of a queue still alive, NULLHANDLE once it has gone.
HAB HabOfLiveQueue(const Queue *pq);

// Serves every pending sent message of the calling thread's queue and
// dispatches posted ones (the GUI backend's loops call it when woken).
// Returns false when a WM_QUIT was taken.
bool Drain();
// Serves only the pending sent messages.
void ServeSent();

// Lets the procedure handling a sent message reply later (with Reply),
// so that its sender stays blocked while this thread goes on.
DeferredReply DeferReply();
void Reply(DeferredReply dr, MRESULT mr);

MRESULT CallProc(Window *pw, USHORT msg, MPARAM mp1, MPARAM mp2);

// List boxes take appends from any thread under their own lock, so a
// worker's line costs no thread switch; the list's own thread measures and
// shows them afterwards (WM_PLAT_LISTSYNC).
#define WM_PLAT_LISTSYNC (WM_USER - 3)
bool TakesInsertsFromAnyThread(const Window *pw);
// A list-box index argument: a LONG (MPFROMLONG), or a negative SHORT of
// the old form (MPFROMSHORT(LIT_END)), which MPFROMSHORT marks in the high
// half of the MPARAM; index 65,535 is 65,535, never LIT_END.
long ListIndexFromMP(MPARAM mp);
MRESULT InsertFromOtherThread(Window *pw, USHORT msg, MPARAM mp1, MPARAM mp2);

// Tells the backend, on the GUI thread, that a window's state changed;
// every window notice goes through here.
void Changed(Window *pw, WindowNotice what);
// Stores a window's text and tells its view.
void StoreText(Window *pw, const char *psz);
// Asks the GUI thread's running loops to look at their dismissed dialogs.
void RequestLoopExit();
// The screen size when no GUI backend runs.
void HeadlessScreen(LONG &cx, LONG &cy);
// Frees an icon static's own pointer with it.
void DestroyPointerOf(Window *pw);
// The procedures and kinds of the built-in control classes.
MRESULT ListProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);
PFNWP BuiltinProc(Kind kind);
Kind KindOfClass(PCSZ pszClass);
// Starts the thread that shows message boxes for threads without a GUI.
void EnsureBoxServer();

// User input as the window system turns it into messages.
void ClickButton(HWND hwnd);
void PressEnter(HWND hwndDlg);
void PressEscape(HWND hwndDlg);
void SelectMenuItem(HWND hwndMenu, USHORT id);
void SetEntryText(HWND hwnd, const std::string &text);         // typed by the user
void ToggleListSelection(HWND hwnd, long index, bool fSelect); // clicked by the user
void SystemCommand(HWND hwndFrame, USHORT sc);                 // minimise, restore, close
const PointerData *Pointer(HPOINTER hptr);
// Code page 437, bytes 0x80 to 0xFF, as Unicode code points.
extern const uint16_t kCp437High[128];
// Mouse button 2 at (x, y) of hwnd, or the keyboard's menu request, as
// WM_CONTEXTMENU; true when it was used.
bool ContextMenu(HWND hwnd, LONG x, LONG y, bool fKeyboard);
// Enter or a double-click in a list: LN_ENTER to its owner; true when used.
bool ListEnter(HWND hwndList);
// A key the view does not use, as WM_CHAR; true when used.
bool KeyChar(HWND hwnd, USHORT fsKC, USHORT usChar);

// The dialog manager moves the focus to a control (first focus, Tab, a
// mnemonic): an entry field then selects its whole text.
void DialogFocus(HWND hwnd);
// Tab and Shift+Tab: the next or previous WS_TABSTOP control of the dialog.
void MoveTabFocus(HWND hwndDlg, bool fForward);
// The arrow keys on a control of a dialog: the focus goes to the next or
// previous control of its group (from a WS_GROUP control to the next one),
// round within the group, that is enabled, visible and takes the focus,
// through pfnFocus; an auto radio button reached so is clicked, as the old
// system did. The control reached, 0 for none.
HWND MoveGroupFocus(HWND hwndFrom, bool fForward, void (*pfnFocus)(HWND) = DialogFocus);
// Keys typed into an entry field: they replace its selection.
void TypeIntoEntry(HWND hwnd, const std::string &text);
// The user selected in an entry field (the cursor at ichMax).
void SetEntrySelection(HWND hwnd, SHORT ichMin, SHORT ichMax);

// The cursored item of a list, LIT_NONE when the list is empty.
long ListCursor(Window *pw);
// The user moved a list's cursor (arrow keys, a click).
void MoveListCursor(HWND hwnd, long index);
// Makes a list without LS_NOADJUSTPOS as high as a whole number of rows.
void AdjustListHeight(Window *pw);
// How the view draws a plain list's rows and what it puts around them;
// the list then shows whole rows only.
void SetListMetrics(HWND hwnd, LONG cyLine, LONG cyChrome);
// Asks the owners of a dialog's owner-drawn lists for their item height,
// so that they show whole rows before their first item comes.
void MeasureListItems(HWND hwndDlg);

} // namespace plat::core

#endif
