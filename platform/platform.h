/* The one header through which search/, archive/ and ui/ reach the kernel
 * and window-system services: the old API's names and types, as a C-style
 * surface. Everything behind it lives in platform/. */
#ifndef PLOVIK_PLATFORM_H
#define PLOVIK_PLATFORM_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

/* ---- Basic types ------------------------------------------------------ */

typedef void VOID;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef unsigned char BYTE;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef USHORT BOOL;
typedef CHAR *PSZ;
typedef const CHAR *PCSZ;
typedef CHAR *PCH;
typedef VOID *PVOID;
typedef USHORT *PUSHORT;
typedef ULONG *PULONG;
typedef SHORT *PSHORT;
typedef LONG *PLONG;
typedef BYTE *PBYTE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Handles are 32-bit values; 0 is never a valid handle. */
typedef ULONG LHANDLE;
typedef LHANDLE HWND;
typedef LHANDLE HAB;
typedef LHANDLE HMQ;
typedef LHANDLE HPS;
typedef LHANDLE HPOINTER;
typedef LHANDLE HMODULE;
typedef HWND *PHWND;
#define NULLHANDLE ((LHANDLE)0)

#define HWND_DESKTOP ((HWND)1)

/* Message parameters are pointer-sized so that they can carry addresses;
 * their low and high halves are their low and high 16 bits. */
typedef void *MPARAM;
typedef void *MRESULT;
typedef MRESULT (*PFNWP)(HWND, USHORT, MPARAM, MPARAM);

#define MPVOID ((MPARAM)0)
#define MPFROMP(p) ((MPARAM)(p))
#define MPFROMHWND(h) ((MPARAM)(uintptr_t)(ULONG)(h))
/* The low 32 bits of an MPARAM are those of the old 32-bit one. MPFROMSHORT
 * of a negative value also sets the high 32 bits, which no MPARAM of the old
 * form has: a list index of the old SHORT form, MPFROMSHORT(LIT_END), is
 * then told apart from index 65,535 passed as MPFROMLONG(65535). */
#define MPFROMSHORT(s)                                                                                       \
    ((MPARAM)(uintptr_t)((uint64_t)(USHORT)(s) | ((uint64_t)(int64_t)(SHORT)(s)&0xFFFFFFFF00000000ull)))
#define MPFROM2SHORT(s1, s2) ((MPARAM)(uintptr_t)(((ULONG)(USHORT)(s2) << 16) | (ULONG)(USHORT)(s1)))
#define MPFROMLONG(l) ((MPARAM)(uintptr_t)(ULONG)(l))
#define PVOIDFROMMP(mp) ((PVOID)(mp))
#define HWNDFROMMP(mp) ((HWND)(ULONG)(uintptr_t)(mp))
#define SHORT1FROMMP(mp) ((SHORT)(USHORT)((uintptr_t)(mp)&0xFFFF))
#define SHORT2FROMMP(mp) ((SHORT)(USHORT)(((uintptr_t)(mp) >> 16) & 0xFFFF))
#define USHORT1FROMMP(mp) ((USHORT)((uintptr_t)(mp)&0xFFFF))
#define LONGFROMMP(mp) ((LONG)(ULONG)(uintptr_t)(mp))
#define MRFROMSHORT(s) ((MRESULT)(uintptr_t)(USHORT)(s))
#define MRFROM2SHORT(s1, s2) ((MRESULT)(uintptr_t)(((ULONG)(USHORT)(s2) << 16) | (ULONG)(USHORT)(s1)))
#define MRFROMLONG(l) ((MRESULT)(uintptr_t)(ULONG)(l))
#define MRFROMP(p) ((MRESULT)(p))
#define SHORT1FROMMR(mr) ((SHORT)(USHORT)((uintptr_t)(mr)&0xFFFF))
#define SHORT2FROMMR(mr) ((SHORT)(USHORT)(((uintptr_t)(mr) >> 16) & 0xFFFF))
#define LONGFROMMR(mr) ((LONG)(ULONG)(uintptr_t)(mr))

/* ---- Kernel: directory search ----------------------------------------- */

#define CCHMAXPATH 260
#define CCHMAXPATHCOMP 256

typedef USHORT HDIR;
typedef HDIR *PHDIR;
#define HDIR_CREATE ((HDIR)0xFFFF)

#define FILE_NORMAL 0x0000
#define FILE_READONLY 0x0001
#define FILE_HIDDEN 0x0002
#define FILE_SYSTEM 0x0004
#define FILE_DIRECTORY 0x0010
#define FILE_ARCHIVED 0x0020

#pragma pack(push, 1)
typedef struct _FDATE {
    USHORT usDate; /* day 0-4, month 5-8, years since 1980 9-15 */
} FDATE;
typedef struct _FTIME {
    USHORT usTime; /* two-second units 0-4, minutes 5-10, hours 11-15 */
} FTIME;
typedef struct _FILEFINDBUF {
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    ULONG cbFile;
    ULONG cbFileAlloc;
    USHORT attrFile;
    UCHAR cchName;
    CHAR achName[CCHMAXPATHCOMP];
} FILEFINDBUF;
#pragma pack(pop)
typedef FILEFINDBUF *PFILEFINDBUF;
static_assert(sizeof(FILEFINDBUF) == 279, "FILEFINDBUF layout");

/* Result codes of the kernel calls. */
#define NO_ERROR 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_NO_MORE_SEARCH_HANDLES 4
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_DRIVE 15
#define ERROR_NO_MORE_FILES 18
#define ERROR_NOT_READY 21
#define ERROR_INVALID_PARAMETER 87
#define ERROR_OPEN_FAILED 110
#define ERROR_BUFFER_OVERFLOW 111
#define ERROR_INTERRUPT 95
#define ERROR_SEM_TIMEOUT 121
#define ERROR_FILENAME_EXCED_RANGE 206

USHORT DosFindFirst(PCSZ pszSpec, PHDIR phdir, USHORT usAttribute, PFILEFINDBUF pfindbuf, USHORT cbBuf,
                    PUSHORT pcSearch, ULONG ulReserved);
USHORT DosFindNext(HDIR hdir, PFILEFINDBUF pfindbuf, USHORT cbBuf, PUSHORT pcSearch);
USHORT DosFindClose(HDIR hdir);

/* How DosFindFirst compares a name with its pattern, for names that come
 * from elsewhere (archive members) and are to match as file names do.
 * PlatformNameCharLength: the length of the character at pch, cch bytes
 * left (cch > 0): a byte and the UTF-8 continuation bytes after it, 1 to 4,
 * what "?" stands for. PlatformFoldNameChar: a byte as it is compared, the
 * letters a to z as their capitals and every other byte as it is, so that
 * case counts for no letter beyond ASCII. */
size_t PlatformNameCharLength(PCSZ pch, size_t cch);
CHAR PlatformFoldNameChar(CHAR ch);

/* Names the run flag the directory search watches: once it holds 0, a
 * DosFindFirst or DosFindNext that is still reading a large directory for
 * its next entry gives up with ERROR_INTERRUPT instead of reading the rest.
 * NULL watches nothing. */
VOID DosSetFindStopFlag(const std::atomic<SHORT> *pfContinue);

/* Tells the directory search begun by DosSetFindStopFlag how many threads
 * it is about to start to walk, and once they are started how many could
 * be: more than one share one traversal of each drive from the first
 * directory on, holding what they read for those still starting; one
 * walks alone. Unsaid, the first walker waits a moment for a second. */
VOID DosSetFindWalkers(USHORT cWalkers);

/* Names a function the calling thread's directory scans call before they
 * may wait (for the disk, or for another thread's read), holding nothing,
 * so that what the thread holds back for later (result lines gathered in
 * a batch) goes out first; NULL calls none. */
VOID DosSetFindWaitHook(VOID (*pfnBeforeWait)(VOID));

/* Keeps, in memory and for as long as the process runs, the directories
 * and archive member lists its searches read, so that the next search
 * answers from them what has not changed since and reads only the rest.
 * FALSE lets go of all that was kept and keeps nothing more. Off at start. */
VOID DosSetFindKeep(BOOL fKeep);

/* The current drive (1 = A:) and the map of existing drives, bit 0 = A:. */
USHORT DosQCurDisk(PUSHORT pusDisk, PULONG pulLogicalDrives);

/* Sleeps; a pause of 1 ms or less only yields the processor. */
USHORT DosSleep(ULONG ulTime);

/* The code page of the user's language, from the locale the program was
 * started in: CP_932 for Japanese, CP_866 for Russian, Ukrainian and
 * Belarusian, CP_437 for every other. */
ULONG DosQueryUserCp(VOID);

/* ---- Kernel: RAM semaphores and threads ------------------------------- */

/* A RAM semaphore is a 32-bit word of the program's; HSEM is its address. */
typedef VOID *HSEM;
#define SEM_INDEFINITE_WAIT (-1L)
#define SEM_IMMEDIATE_RETURN 0L

USHORT DosSemSet(HSEM hsem);
USHORT DosSemClear(HSEM hsem);
USHORT DosSemWait(HSEM hsem, LONG lTimeOut);

/* Starts a thread running pfnStart(pArg) with a stack of cbStack bytes
 * (pStack is ignored: the platform provides the stack). Returns the thread
 * id, or -1 when no thread was started. */
int _beginthread(void (*pfnStart)(void *), void *pStack, unsigned cbStack, void *pArg);

/* ---- Kernel: buffered raw reading ------------------------------------- */

/* fopen's contract for a drive path such as C:\DL\PACK.ZIP: resolves it
 * through the drive map and opens only regular files, never blocking on a
 * FIFO or device and never locking the file. Only read modes are allowed.
 * Returns NULL with errno set on failure. */
FILE *PlatformOpenFile(PCSZ pszPath, PCSZ pszMode);

/* ---- Kernel: archive listings kept for the next search --------------- */

/* The lines a lister made of one archive, kept while DosSetFindKeep keeps
 * what searches read: a listing being kept, or one kept that answers. */
typedef struct _KEPTLISTING *HKEPT;

/* One kept line as PlatformNextKeptLine hands it out, valid while the
 * handle is: what the line is and, for a member's line, the member's name
 * as its lister matched it with MatchMemberName. */
typedef struct _KEPTLINE {
    ULONG ulLineInfo;
    BOOL fMember; /* shown when the name matches; any other line always */
    PCSZ pchStored;
    size_t cchStored;
    ULONG lcp;
    PCSZ pchDeclared; /* NULL for none */
    size_t cchDeclared;
} KEPTLINE;

/* Opens an archive for its lister as PlatformOpenFile opens it, and looks
 * for the lines kept of that very file (its device, inode, size and
 * modification and change times, taken of the open file before anything
 * is read) as listed at pszPath by the lister of ulKind. Found: NULL,
 * nothing left open, and in *phkept the lines for PlatformNextKeptLine.
 * Else the open stream, and in *phkept a listing to keep through
 * PlatformKeepName and PlatformKeepLine, or NULL when it is not to be kept
 * (nothing is kept, the file system's attributes may lag behind its
 * changes, or the file changed too lately for its times to tell a change
 * to come). NULL with *phkept NULL: the file cannot be opened (errno).
 * PlatformCloseKept ends every handle. */
FILE *PlatformOpenKeptFile(PCSZ pszPath, ULONG ulKind, HKEPT *phkept);
/* Keeps the name of the member whose line comes next, as it is matched. */
VOID PlatformKeepName(HKEPT hkept, PCSZ pchStored, size_t cchStored, ULONG lcp, PCSZ pchDeclared,
                      size_t cchDeclared);
/* Keeps a line: with fMember that of the member whose name was kept last,
 * else one that every pattern shows (an error line). */
VOID PlatformKeepLine(HKEPT hkept, PCSZ pchLine, ULONG cchLine, ULONG ulLineInfo, BOOL fMember);
/* The next line kept, in the order the lister made them; FALSE after the
 * last. */
BOOL PlatformNextKeptLine(HKEPT hkept, KEPTLINE *pkl);
/* The text of the line PlatformNextKeptLine handed out last, valid until
 * the next call: *pcchLine counts a declared member text after its
 * terminator. Built only when asked for: most lines a pattern does not
 * take. */
PCSZ PlatformKeptLineText(HKEPT hkept, ULONG *pcchLine);
/* Ends a handle. A listing being kept is kept when fWhole says the lister
 * read its archive to the end undisturbed and it fits what may be kept. */
VOID PlatformCloseKept(HKEPT hkept, BOOL fWhole);

/* ---- Kernel: member names of the newer archive kinds ------------------ */

/* A reader of one archive's member names through the host's archive
 * library: names only, nothing extracted. The caller delivers the bytes. */
typedef struct _ARCREADER *HARCHIVE;

/* The format a reader takes. */
#define ARCFMT_7Z 1
#define ARCFMT_RAR 2
#define ARCFMT_CAB 3
#define ARCFMT_ISO 4
#define ARCFMT_TAR 5 /* plain, or compressed by gzip, bzip2, xz, lzma, lzip or zstd */

/* Hands the reader the next block of the archive's bytes in *ppvBlock and
 * returns its length: 0 at the end, -1 to end the reading (a failed read
 * or a stop). */
typedef LONG (*PFNARCREAD)(PVOID pvUser, const VOID **ppvBlock);
/* Moves the reading as fseeko does; the new position, or -1. */
typedef int64_t (*PFNARCSEEK)(PVOID pvUser, int64_t off, int iWhence);

/* Results of PlatformOpenArchive and PlatformNextArchiveName. */
#define ARCR_OK 0
#define ARCR_END 1       /* no member is left */
#define ARCR_NOFORMAT 2  /* the bytes are not of the format */
#define ARCR_BADHEADER 3 /* a header cannot be read: damaged, cut short, or the reading ended */
#define ARCR_ENCRYPTED 4 /* the headers are encrypted: nothing is asked, nothing listed */
#define ARCR_NOMEMORY 5
#define ARCR_TOOLARGE 6 /* decompressing gives far more than such a file may hold */
#define ARCR_PENDING 7  /* a step of member data was passed over: call again for the name */

/* Opens a reader of usFormat over the caller's reading. ARCR_OK with the
 * reader in *phar, which PlatformCloseArchive ends; otherwise *phar is
 * NULL and nothing is left open. */
USHORT PlatformOpenArchive(USHORT usFormat, PFNARCREAD pfnRead, PFNARCSEEK pfnSeek, PVOID pvUser,
                           HARCHIVE *phar);
/* The next member's stored path, valid until the next call: UTF-8 where
 * the format declares its names' encoding, else the bytes as stored. A
 * member whose name cannot be had is passed over. Member data that must be
 * decompressed to be passed over goes by in bounded steps, each ending in
 * ARCR_PENDING, so that the caller may look at its run flag between them;
 * data cut short ends the reading with ARCR_BADHEADER. */
USHORT PlatformNextArchiveName(HARCHIVE har, PCSZ *ppchName, size_t *pcchName);
VOID PlatformCloseArchive(HARCHIVE har);

/* ---- Kernel: the host behind the drives -------------------------------- */

/* Longest host path the platform hands out, terminator included. */
#define CCHMAXHOSTPATH 4096

/* The host file a drive path such as C:\DOC\A.TXT names, through the drive
 * map and the same name resolution that DosFindFirst and PlatformOpenFile
 * use. NO_ERROR, ERROR_INVALID_DRIVE, ERROR_PATH_NOT_FOUND, or
 * ERROR_FILENAME_EXCED_RANGE (also when cbHostPath cannot hold it). */
USHORT PlatformQueryHostPath(PCSZ pszDrivePath, PSZ pszHostPath, USHORT cbHostPath);
/* The host path a drive path stands for from the drive map alone, every
 * part as written: nothing on the host is looked at, so a drive that does
 * not answer cannot hold the caller. For paths the walk wrote, whose parts
 * are the host's names. Its result codes are PlatformQueryHostPath's. */
USHORT PlatformMapHostPath(PCSZ pszDrivePath, PSZ pszHostPath, USHORT cbHostPath);

/* The host folder drive chDrive stands for and the type of the file system
 * it lies on ("ext4"; empty when the mount table does not say), for showing.
 * NO_ERROR, ERROR_INVALID_DRIVE, ERROR_FILENAME_EXCED_RANGE. */
USHORT PlatformQueryDriveHost(CHAR chDrive, PSZ pszRoot, USHORT cbRoot, PSZ pszFsType, USHORT cbFsType);

/* Makes the cFolders host folders drives C:, D:, ... in order, the only
 * ones, as plovik-find's --drive makes its folders drives. On failure the
 * map stays as it was and pszError says why. NO_ERROR or
 * ERROR_INVALID_PARAMETER. */
USHORT PlatformUseFolderDrives(int cFolders, const PCSZ *apszFolders, PSZ pszError, USHORT cbError);

/* Opens an absolute host path with the desktop's default application.
 * Returns at once; the opener runs on its own. NO_ERROR,
 * ERROR_INVALID_PARAMETER (not an absolute path), or ERROR_FILE_NOT_FOUND
 * when nothing is there or no opener could be started. */
USHORT PlatformOpenHostPath(PCSZ pszHostPath);

/* Shows an absolute host path selected in the desktop's file manager, or,
 * where no file manager answers for that, opens the folder it lies in.
 * Returns at once, with the results of PlatformOpenHostPath. */
USHORT PlatformShowHostPath(PCSZ pszHostPath);

/* As PlatformOpenHostPath, or with fFolder PlatformShowHostPath, but waits
 * until the opener has ended, for a thread of the caller's that may wait:
 * NO_ERROR when the file was handed over. Otherwise the error
 * (ERROR_OPEN_FAILED when the opener failed), with the reason in words in
 * pszReason (the opener's own message where it gave one); ERROR_INTERRUPT
 * when PlatformStopOpenerWaits was called meanwhile. */
USHORT PlatformOpenHostPathWait(PCSZ pszHostPath, BOOL fFolder, PSZ pszReason, USHORT cbReason);

/* Every PlatformOpenHostPathWait waiting now returns ERROR_INTERRUPT at
 * once; the openers themselves go on. */
VOID PlatformStopOpenerWaits(VOID);

/* Whether a person can read the program's standard error at a terminal:
 * FALSE when it is no terminal, or the program has no controlling
 * terminal, as when a launcher or a file manager started it. */
BOOL PlatformHasTerminal(VOID);

/* ---- Window system: anchor blocks, queues, windows -------------------- */

#pragma pack(push, 4)
typedef struct _POINTL {
    LONG x;
    LONG y;
} POINTL;
typedef POINTL *PPOINTL;
typedef struct _RECTL {
    LONG xLeft;
    LONG yBottom;
    LONG xRight;
    LONG yTop;
} RECTL;
typedef RECTL *PRECTL;
typedef struct _QMSG {
    HWND hwnd;
    USHORT msg;
    MPARAM mp1;
    MPARAM mp2;
    ULONG time;
    POINTL ptl;
} QMSG;
typedef QMSG *PQMSG;
typedef struct _SWP {
    USHORT fs;
    SHORT cy;
    SHORT cx;
    SHORT y;
    SHORT x;
    HWND hwndInsertBehind;
    HWND hwnd;
} SWP;
typedef SWP *PSWP;
#pragma pack(pop)

HAB WinInitialize(USHORT fsOptions);
BOOL WinTerminate(HAB hab);
/* Milliseconds since an arbitrary start; only differences mean anything. */
ULONG WinGetCurrentTime(HAB hab);
HMQ WinCreateMsgQueue(HAB hab, SHORT cmsg);
BOOL WinDestroyMsgQueue(HMQ hmq);

MRESULT WinSendMsg(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);
BOOL WinPostMsg(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);
BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, USHORT msgFilterFirst, USHORT msgFilterLast);
BOOL WinPeekMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, USHORT msgFilterFirst, USHORT msgFilterLast,
                USHORT fs);
MRESULT WinDispatchMsg(HAB hab, PQMSG pqmsg);
#define PM_REMOVE 0x0001
#define PM_NOREMOVE 0x0000

/* Window classes: the predefined controls and the program's own. */
#define WC_FRAME ((PCSZ) "#1")
#define WC_BUTTON ((PCSZ) "#3")
#define WC_MENU ((PCSZ) "#4")
#define WC_STATIC ((PCSZ) "#5")
#define WC_ENTRYFIELD ((PCSZ) "#6")
#define WC_LISTBOX ((PCSZ) "#7")
BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, USHORT cbWindowData);
HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, SHORT x, SHORT y, SHORT cx,
                     SHORT cy, HWND hwndOwner, HWND hwndInsertBehind, USHORT id, PVOID pCtlData,
                     PVOID pPresParams);
BOOL WinDestroyWindow(HWND hwnd);
BOOL WinIsWindow(HAB hab, HWND hwnd);
/* The anchor block of the thread that created the window. */
HAB WinQueryAnchorBlock(HWND hwnd);
MRESULT WinDefWindowProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);

#define QW_NEXT 0
#define QW_PREV 1
#define QW_TOP 2
#define QW_BOTTOM 3
#define QW_OWNER 4
#define QW_PARENT 5
HWND WinQueryWindow(HWND hwnd, SHORT cmd, BOOL fLock);
HWND WinWindowFromID(HWND hwndParent, USHORT id);
USHORT WinQueryWindowUShort(HWND hwnd, SHORT index);
#define QWS_ID (-1)

BOOL WinSetWindowText(HWND hwnd, PCSZ psz);
SHORT WinQueryWindowText(HWND hwnd, SHORT cchBufferMax, PCH pchBuffer);
SHORT WinQueryWindowTextLength(HWND hwnd);
BOOL WinSetDlgItemText(HWND hwndDlg, USHORT idItem, PCSZ pszText);
USHORT WinQueryDlgItemText(HWND hwndDlg, USHORT idItem, SHORT cchBufferMax, PSZ pchBuffer);
MRESULT WinSendDlgItemMsg(HWND hwndDlg, USHORT idItem, USHORT msg, MPARAM mp1, MPARAM mp2);
BOOL WinEnableWindow(HWND hwnd, BOOL fEnable);
BOOL WinIsWindowEnabled(HWND hwnd);
BOOL WinShowWindow(HWND hwnd, BOOL fShow);
BOOL WinIsWindowVisible(HWND hwnd);
BOOL WinSetFocus(HWND hwndDesktop, HWND hwndFocus);
HWND WinQueryFocus(HWND hwndDesktop, BOOL fLock);

/* The visible child of hwnd that holds the point (hwnd's coordinates), the
 * most recently created first, and with fChildren its innermost child; hwnd
 * itself when no child holds it, NULLHANDLE when hwnd does not. */
HWND WinWindowFromPoint(HWND hwnd, PPOINTL pptl, BOOL fChildren, BOOL fLock);

/* ---- Messages ---------------------------------------------------------- */

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_ENABLE 0x0004
#define WM_SHOW 0x0005
#define WM_SETWINDOWPARAMS 0x000B
#define WM_QUERYWINDOWPARAMS 0x000C
#define WM_CLOSE 0x0029
#define WM_QUIT 0x002A
#define WM_COMMAND 0x0020
#define WM_SYSCOMMAND 0x0021
#define WM_HELP 0x0022
#define WM_CONTROL 0x0030
#define WM_DRAWITEM 0x0036
#define WM_MEASUREITEM 0x0037
#define WM_INITDLG 0x003B
#define WM_MINMAXFRAME 0x0046
#define WM_SETICON 0x0047
#define WM_QUERYICON 0x0048
#define WM_CONTEXTMENU 0x0079
#define WM_CHAR 0x007A
#define WM_USER 0x1000

/* WM_CONTEXTMENU: a click of mouse button 2 sends it to the window under the
 * pointer, mp1 the pointer's position in that window (x low half, y high
 * half); Shift+F10 and the menu key send it to the focus window with mp1 0
 * and TRUE in the low half of mp2. A control that does not handle it
 * passes it to its owner, with the position in the owner's coordinates.
 * Result: TRUE when a menu was shown. */

/* WM_CHAR: mp1 low half the KC_ flags; mp2 low half the character (with
 * KC_CHAR). A control passes the keys it does not use to its owner. */
#define KC_CHAR 0x0001
#define KC_VIRTUALKEY 0x0002
#define KC_SHIFT 0x0008
#define KC_CTRL 0x0010
#define KC_ALT 0x0020
#define KC_KEYUP 0x0040

/* Where a WM_COMMAND came from: the low half of mp2. */
#define CMDSRC_PUSHBUTTON 1
#define CMDSRC_MENU 2
#define CMDSRC_ACCELERATOR 3
#define CMDSRC_OTHER 0

#define DID_OK 1
#define DID_CANCEL 2

/* System commands (WM_SYSCOMMAND). */
#define SC_SIZE 0x8000
#define SC_MOVE 0x8001
#define SC_MINIMIZE 0x8002
#define SC_MAXIMIZE 0x8003
#define SC_CLOSE 0x8004
#define SC_RESTORE 0x8008

/* ---- Styles ------------------------------------------------------------ */

#define WS_VISIBLE 0x80000000UL
#define WS_DISABLED 0x40000000UL
#define WS_CLIPCHILDREN 0x20000000UL
#define WS_CLIPSIBLINGS 0x10000000UL
#define WS_PARENTCLIP 0x08000000UL
#define WS_SAVEBITS 0x04000000UL
#define WS_SYNCPAINT 0x02000000UL
#define WS_GROUP 0x00010000UL
#define WS_TABSTOP 0x00020000UL

#define FS_ICON 0x00000001UL
#define FS_ACCELTABLE 0x00000002UL
#define FS_SHELLPOSITION 0x00000004UL
#define FS_TASKLIST 0x00000008UL
#define FS_NOBYTEALIGN 0x00000010UL
#define FS_NOMOVEWITHOWNER 0x00000020UL
#define FS_SYSMODAL 0x00000040UL
#define FS_DLGBORDER 0x00000080UL
#define FS_BORDER 0x00000100UL
#define FS_SCREENALIGN 0x00000200UL
#define FS_MOUSEALIGN 0x00000400UL
#define FS_SIZEBORDER 0x00000800UL

#define FCF_TITLEBAR 0x00000001UL
#define FCF_SYSMENU 0x00000002UL
#define FCF_MENU 0x00000004UL
#define FCF_SIZEBORDER 0x00000008UL
#define FCF_MINBUTTON 0x00000010UL
#define FCF_MAXBUTTON 0x00000020UL
#define FCF_MINMAX (FCF_MINBUTTON | FCF_MAXBUTTON)

#define SS_TEXT 0x0001UL
#define SS_GROUPBOX 0x0002UL
#define SS_ICON 0x0003UL
#define SS_BITMAP 0x0004UL
#define SS_FGNDRECT 0x0005UL
#define SS_HALFTONERECT 0x0006UL
#define SS_BKGNDRECT 0x0007UL
#define SS_FGNDFRAME 0x0008UL
#define SS_HALFTONEFRAME 0x0009UL
#define SS_BKGNDFRAME 0x000AUL
#define SS_SYSICON 0x000BUL

#define BS_PUSHBUTTON 0UL
#define BS_CHECKBOX 1UL
#define BS_AUTOCHECKBOX 2UL
#define BS_RADIOBUTTON 3UL
#define BS_AUTORADIOBUTTON 4UL
#define BS_3STATE 5UL
#define BS_AUTO3STATE 6UL
#define BS_USERBUTTON 7UL
#define BS_PRIMARYSTYLES 0x000FUL
#define BS_HELP 0x0100UL
#define BS_SYSCOMMAND 0x0200UL
#define BS_DEFAULT 0x0400UL
#define BS_NOPOINTERFOCUS 0x0800UL

#define ES_LEFT 0x00000000UL
#define ES_CENTER 0x00000001UL
#define ES_RIGHT 0x00000002UL
#define ES_AUTOSCROLL 0x00000004UL
#define ES_MARGIN 0x00000008UL
#define ES_AUTOTAB 0x00000010UL
#define ES_READONLY 0x00000020UL
#define ES_COMMAND 0x00000040UL
#define ES_UNREADABLE 0x00000080UL

#define LS_MULTIPLESEL 0x00000001UL
#define LS_OWNERDRAW 0x00000002UL
#define LS_NOADJUSTPOS 0x00000004UL
#define LS_HORZSCROLL 0x00000008UL

/* Text drawing and static-text flags (also used in static styles). */
#define DT_LEFT 0x0000
#define DT_QUERYEXTENT 0x0002
#define DT_UNDERSCORE 0x0010
#define DT_STRIKEOUT 0x0020
#define DT_TEXTATTRS 0x0040
#define DT_EXTERNALLEADING 0x0080
#define DT_CENTER 0x0100
#define DT_RIGHT 0x0200
#define DT_TOP 0x0000
#define DT_VCENTER 0x0400
#define DT_BOTTOM 0x0800
#define DT_HALFTONE 0x1000
#define DT_MNEMONIC 0x2000
#define DT_WORDBREAK 0x4000
#define DT_ERASERECT 0x8000

/* ---- Control messages and notifications ------------------------------- */

/* Buttons */
#define BM_CLICK 0x0120
#define BM_QUERYCHECKINDEX 0x0121
#define BM_QUERYHILITE 0x0122
#define BM_SETHILITE 0x0123
#define BM_QUERYCHECK 0x0124
#define BM_SETCHECK 0x0125
#define BM_SETDEFAULT 0x0126
#define BN_CLICKED 1
#define BN_DBLCLICKED 2
#define BN_PAINT 3

/* Entry fields */
#define EM_QUERYCHANGED 0x0140
#define EM_QUERYSEL 0x0141
#define EM_SETSEL 0x0142
#define EM_SETTEXTLIMIT 0x0143
#define EN_SETFOCUS 0x0001
#define EN_KILLFOCUS 0x0002
#define EN_CHANGE 0x0004
#define EN_SCROLL 0x0008
#define EN_MEMERROR 0x0010
#define EN_OVERFLOW 0x0020

/* List boxes */
#define LM_QUERYITEMCOUNT 0x0160
#define LM_INSERTITEM 0x0161
#define LM_SETTOPINDEX 0x0162
#define LM_DELETEITEM 0x0163
#define LM_SELECTITEM 0x0164
#define LM_QUERYSELECTION 0x0165
#define LM_SETITEMTEXT 0x0166
#define LM_QUERYITEMTEXTLENGTH 0x0167
#define LM_QUERYITEMTEXT 0x0168
#define LM_SETITEMHANDLE 0x0169
#define LM_QUERYITEMHANDLE 0x016A
#define LM_SEARCHSTRING 0x016B
#define LM_SETITEMHEIGHT 0x016C
#define LM_QUERYTOPINDEX 0x016D
#define LM_DELETEALL 0x016E
/* Appends or inserts an item and sets its handle in one call: mp1 is the
 * index as for LM_INSERTITEM, mp2 a PLBOXITEM. Beside the old messages, for
 * lines whose producer knows their length and what they are. */
#define LM_INSERTITEMHANDLE 0x01A0

typedef struct _LBOXITEM {
    PCSZ pszText;   /* the text, terminated */
    ULONG cchText;  /* its length without the terminator */
    ULONG ulHandle; /* the new item's handle (LM_QUERYITEMHANDLE) */
} LBOXITEM;
typedef LBOXITEM *PLBOXITEM;
/* Appends several items with their handles in one call, in their order: mp1
 * is LIT_END, mp2 a PLBOXITEMS. Each item is taken as LM_INSERTITEMHANDLE
 * takes one; the first that is refused ends the call, and the items after
 * it are not inserted. Nor is any item once *pfContinue (when not NULL) is
 * 0. The result is that of the last item taken: its index, LIT_MEMERROR or
 * LIT_ERROR; LIT_NONE when none was taken. */
#define LM_INSERTITEMSHANDLE 0x01A1

typedef struct _LBOXITEMS {
    ULONG cItems;
    const LBOXITEM *pitem;                /* cItems items, inserted in this order */
    const std::atomic<SHORT> *pfContinue; /* a run flag, or NULL */
    ULONG cInserted;                      /* set by the list: how many went in */
} LBOXITEMS;
typedef LBOXITEMS *PLBOXITEMS;
#define LN_SELECT 1
#define LN_SETFOCUS 2
#define LN_KILLFOCUS 3
#define LN_SCROLL 4
#define LN_ENTER 5

/* List-box item indexes are 32-bit: results such as the index from
 * LM_INSERTITEM are read with LONGFROMMR, and index arguments (LM_SELECTITEM,
 * LM_QUERYITEMTEXTLENGTH, LM_QUERYSELECTION, LM_DELETEITEM, LM_SETTOPINDEX,
 * LM_SETITEMHANDLE, LM_QUERYITEMHANDLE) are passed with MPFROMLONG; the LIT_
 * values may also come in the old form, MPFROMSHORT(LIT_END). LM_QUERYITEMTEXT
 * and LM_SETITEMTEXT take the index and buffer size as MPFROM2SHORT(index,
 * cch) for small indexes or MPFROMITEMCCH for any. */
#define MPFROMITEMCCH(i, cch)                                                                                \
    ((MPARAM)(uintptr_t)((((uint64_t)(ULONG)(i) >> 16) << 32) | ((uint64_t)(USHORT)(cch) << 16) |            \
                         (uint64_t)(USHORT)((ULONG)(i)&0xFFFF)))
#define LIT_CURSOR (-4)
#define LIT_ERROR (-3)
#define LIT_MEMERROR (-2)
#define LIT_NONE (-1)
#define LIT_FIRST (-1)
#define LIT_END (-1)
#define LIT_SORTASCENDING (-2)
#define LIT_SORTDESCENDING (-3)

/* Menus */
#define MM_INSERTITEM 0x0180
#define MM_DELETEITEM 0x0181
#define MM_QUERYITEM 0x0182
#define MM_SETITEM 0x0183
#define MM_QUERYITEMCOUNT 0x0184
#define MM_STARTMENUMODE 0x0185
#define MM_ENDMENUMODE 0x0186
#define MM_QUERYITEMTEXT 0x018B
#define MM_ITEMIDFROMPOSITION 0x0190
#define MM_ITEMPOSITIONFROMID 0x0191

#define MIT_END (-1)
#define MIT_NONE (-1)
#define MIT_ERROR (-1)
#define MIS_TEXT 0x0001
#define MIS_BITMAP 0x0002
#define MIS_SEPARATOR 0x0004
#define MIS_OWNERDRAW 0x0008
#define MIS_SUBMENU 0x0010
#define MIS_SYSCOMMAND 0x0040
#define MIS_HELP 0x0080
#define MIA_DISABLED 0x4000
#define MIA_CHECKED 0x2000

/* Shows hwndMenu as a pop-up menu with its top-left corner at (x, y) of
 * hwndParent and tracks it until the user chooses or leaves; a chosen item
 * sends WM_COMMAND (CMDSRC_MENU) to hwndOwner before the call returns.
 * idItem is the item to highlight first with PU_KEYBOARD. */
#define PU_HCONSTRAIN 0x0002
#define PU_VCONSTRAIN 0x0004
#define PU_KEYBOARD 0x0200
BOOL WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG idItem, ULONG fs);

/* ---- Code pages ---------------------------------------------------------- */

#define CP_437 437   /* the PC character set of DOS file names */
#define CP_866 866   /* the Cyrillic PC character set */
#define CP_932 932   /* Japanese: ASCII, half-width katakana and two-byte characters */
#define CP_UTF8 1208 /* UTF-8 */

/* Translates the zero-terminated pszSrc from code page cpSrc into cpDst,
 * writing at most cchDestMax bytes with the terminator and never half a
 * character. CP_437, CP_866 and CP_932 to CP_UTF8 are offered. FALSE when
 * it did not all fit, the pair is not offered or pszSrc is not text of
 * cpSrc (a CP_932 lead byte without its second byte); what was translated
 * before stands in pchDest, terminated. */
BOOL WinCpTranslateString(HAB hab, ULONG cpSrc, PCSZ pszSrc, ULONG cpDst, ULONG cchDestMax, PSZ pchDest);

/* UTF-8 text, as host names and declared member names are: the length of
 * the well-formed sequence at pb (cb bytes left: no overlong forms,
 * surrogates or code points past U+10FFFF), or 0 when none starts there;
 * ReadUtf8Sequence also gives its code point. */
size_t ReadUtf8Sequence(const BYTE *pb, size_t cb, ULONG *pulCode);
size_t Utf8SequenceLength(const BYTE *pb, size_t cb);
BOOL IsUtf8Text(const CHAR *pch, size_t cch);
/* The length of the control character at pb (cb bytes left) that a reader
 * must not be given as it is, or 0: C0, DEL, C1 in UTF-8 and the marks and
 * controls of text direction, which reorder what follows them. */
size_t ControlCharLength(const BYTE *pb, size_t cb);
/* Whether a text has a byte above 0x7F: all but a few names are ASCII. */
BOOL HasHighBytes(const CHAR *pch, size_t cch);

/* ---- Clipboard ---------------------------------------------------------- */

/* Text, as UTF-8. The desktop gets what was set once the clipboard is closed. */
#define CF_TEXT 1
/* Files, as the desktop's text/uri-list: one file: URI a line, each line
 * ended by CR LF (see PlatformHostPathToUri). */
#define CF_URILIST 0x5001
/* The data is the address of a zero-terminated text, which the clipboard copies. */
#define CFI_POINTER 0x0400

/* Opens the clipboard for this thread, waiting while another thread has it. */
BOOL WinOpenClipbrd(HAB hab);
BOOL WinEmptyClipbrd(HAB hab);
BOOL WinSetClipbrdData(HAB hab, PVOID pData, USHORT fmt, USHORT rgfFmtInfo);
BOOL WinCloseClipbrd(HAB hab);

/* Names a control for assistive technologies (a screen reader says it),
 * for a control that no text of the dialog labels. */
BOOL PlatformSetControlName(HWND hwnd, PCSZ pszName);

/* ---- Dragging out ------------------------------------------------------- */

/* What a drop target did with what was dragged to it. */
#define DO_COPY 0x0010
#define DO_LINK 0x0018
#define DO_MOVE 0x0020

/* Sent by a list box to its owner when the user starts dragging one of its
 * items with button 1: mp1 = MPFROM2SHORT(id of the list, 0), mp2 = the
 * item's index as a LONG. The item is the list's cursored item then. */
#define WM_BEGINDRAG 0x0420

/* Drags pszText (UTF-8; NULL for none) and the files of pszUriList (as
 * CF_URILIST; NULL for none) out of hwndSource, on its thread, until they
 * are dropped: what the target did (DO_COPY, DO_LINK, DO_MOVE), or 0 when
 * nothing was dropped. */
USHORT PlatformDragOut(HWND hwndSource, PCSZ pszText, PCSZ pszUriList);

/* The file: URI of an absolute host path, every byte but the unreserved ones
 * and "/" percent-encoded. NO_ERROR, ERROR_INVALID_PARAMETER (not absolute)
 * or ERROR_FILENAME_EXCED_RANGE (cbUri cannot hold it). */
#define CCHMAXHOSTURI (3 * CCHMAXHOSTPATH + 8)
USHORT PlatformHostPathToUri(PCSZ pszHostPath, PSZ pszUri, ULONG cbUri);

typedef struct _MENUITEM {
    SHORT iPosition;
    USHORT afStyle;
    USHORT afAttribute;
    USHORT id;
    HWND hwndSubMenu;
    ULONG hItem;
} MENUITEM;
typedef MENUITEM *PMENUITEM;

/* Frame controls */
#define FID_SYSMENU 0x8002
#define FID_TITLEBAR 0x8003
#define FID_MINMAX 0x8004
#define FID_CLIENT 0x8008

/* Owner drawing. Item indexes are 32-bit here: a list may hold millions
 * of items (WM_MEASUREITEM's mp2 carries the index as a LONG too). */
typedef struct _OWNERITEM {
    HWND hwnd;
    HPS hps;
    USHORT fsState;
    USHORT fsAttribute;
    USHORT fsStateOld;
    USHORT fsAttributeOld;
    RECTL rclItem;
    LONG idItem;
    ULONG hItem;
} OWNERITEM;
typedef OWNERITEM *POWNERITEM;

/* Sent by a list box to its owner for the tip of one of its items, shown
 * while the pointer rests on the item and given to assistive technologies
 * as its description: mp1 = MPFROMSHORT(id of the list), mp2 = PITEMTIP.
 * The owner fills szTip (UTF-8) and returns TRUE; FALSE for no tip. */
#define WM_QUERYITEMTIP 0x0490
#define CCHMAXITEMTIP 512
typedef struct _ITEMTIP {
    HWND hwnd;
    LONG iItem;
    CHAR szTip[CCHMAXITEMTIP];
} ITEMTIP;
typedef ITEMTIP *PITEMTIP;

/* ---- Dialogs ------------------------------------------------------------ */

/* One row of a dialog template: row 0 is the frame, the others its
 * controls, in creation (and tab) order. Positions in dialog units from
 * the bottom-left corner. pszPresFont is a presentation font such as
 * "8.Courier", or NULL. For a frame, flCreate holds its FCF_ flags; for an
 * SS_ICON static, pszText names the pointer resource as "#1". */
typedef struct _DLGTITEM {
    PCSZ pszClass;
    USHORT id;
    PCSZ pszText;
    ULONG flStyle;
    SHORT x;
    SHORT y;
    SHORT cx;
    SHORT cy;
    PCSZ pszPresFont;
    ULONG flCreate;
} DLGTITEM;
typedef const DLGTITEM *PCDLGTITEM;

typedef struct _DLGTEMPLATE {
    USHORT idDlg;
    USHORT cItems;
    PCDLGTITEM paItems;
} DLGTEMPLATE;

/* A pointer (icon) resource: the bytes of its bitmap-array file. */
typedef struct _PTRRESOURCE {
    USHORT idPtr;
    ULONG cb;
    const BYTE *pb;
} PTRRESOURCE;

/* The program's resources, registered once before WinLoadDlg needs them. */
BOOL PlatformAddDlgTemplate(const DLGTEMPLATE *pdt);
BOOL PlatformAddPointer(const PTRRESOURCE *ppr);

HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, USHORT idDlg,
                PVOID pCreateParams);
USHORT WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, USHORT idDlg,
                 PVOID pCreateParams);
USHORT WinProcessDlg(HWND hwndDlg);
BOOL WinDismissDlg(HWND hwndDlg, USHORT usResult);
MRESULT WinDefDlgProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);

/* ---- Geometry ------------------------------------------------------------ */

#define SWP_SIZE 0x0001
#define SWP_MOVE 0x0002
#define SWP_ZORDER 0x0004
#define SWP_SHOW 0x0008
#define SWP_HIDE 0x0010
#define SWP_NOREDRAW 0x0020
#define SWP_NOADJUST 0x0040
#define SWP_ACTIVATE 0x0080
#define SWP_DEACTIVATE 0x0100
#define SWP_MINIMIZE 0x0400
#define SWP_MAXIMIZE 0x0800
#define SWP_RESTORE 0x1000

#define SV_CXSCREEN 20
#define SV_CYSCREEN 21
#define SV_CXICON 38
#define SV_CYICON 39

BOOL WinQueryWindowRect(HWND hwnd, PRECTL prcl);
BOOL WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, PPOINTL pptl, SHORT cwpt);
BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, SHORT x, SHORT y, SHORT cx, SHORT cy, USHORT fs);
BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp);
LONG WinQuerySysValue(HWND hwndDesktop, SHORT iSysValue);

/* ---- Message boxes and alarms -------------------------------------------- */

#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_RETRYCANCEL 0x0002
#define MB_ABORTRETRYIGNORE 0x0003
#define MB_YESNO 0x0004
#define MB_YESNOCANCEL 0x0005
#define MB_CANCEL 0x0006
#define MB_ENTER 0x0007
#define MB_ICONQUESTION 0x0010
#define MB_ICONEXCLAMATION 0x0020
#define MB_ICONASTERISK 0x0030
#define MB_ICONHAND 0x0040
#define MB_ERROR MB_ICONHAND
#define MB_MOVEABLE 0x4000
#define MBID_OK 1
#define MBID_CANCEL 2
#define MBID_ERROR 0xFFFF

/* Shows a modal box; callable from any thread with a queue, and blocks
 * only the calling thread until the box is closed. */
USHORT WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, USHORT idWindow,
                     USHORT flStyle);

#define WA_WARNING 0
#define WA_NOTE 1
#define WA_ERROR 2
BOOL WinAlarm(HWND hwndDesktop, USHORT rgfType);

/* ---- Presentation spaces, fonts, text, pointers -------------------------- */

#define FACESIZE 32
typedef struct _FONTMETRICS {
    CHAR szFamilyname[FACESIZE];
    CHAR szFacename[FACESIZE];
    LONG lEmHeight;
    LONG lXHeight;
    LONG lMaxAscender;
    LONG lMaxDescender;
    LONG lInternalLeading;
    LONG lExternalLeading;
    LONG lAveCharWidth;
    LONG lMaxCharInc;
    LONG lEmInc;
    LONG lMaxBaselineExt;
} FONTMETRICS;
typedef FONTMETRICS *PFONTMETRICS;

/* Default colour table indices. */
#define CLR_DEFAULT (-3L)
#define CLR_WHITE (-2L)
#define CLR_BLACK (-1L)
#define CLR_BACKGROUND 0L
#define CLR_BLUE 1L
#define CLR_RED 2L
#define CLR_PINK 3L
#define CLR_GREEN 4L
#define CLR_CYAN 5L
#define CLR_YELLOW 6L
#define CLR_NEUTRAL 7L
#define CLR_DARKGRAY 8L
#define CLR_DARKBLUE 9L
#define CLR_DARKRED 10L
#define CLR_DARKPINK 11L
#define CLR_DARKGREEN 12L
#define CLR_DARKCYAN 13L
#define CLR_BROWN 14L
#define CLR_PALEGRAY 15L

HPS WinGetPS(HWND hwnd);
BOOL WinReleasePS(HPS hps);
BOOL GpiQueryFontMetrics(HPS hps, LONG cbMetrics, PFONTMETRICS pfm);
SHORT WinDrawText(HPS hps, SHORT cchText, PCH lpchText, PRECTL prcl, LONG clrFore, LONG clrBack,
                  USHORT flCmd);

HPOINTER WinLoadPointer(HWND hwndDesktop, HMODULE hmod, USHORT idres);
BOOL WinDestroyPointer(HPOINTER hptr);

#endif /* PLOVIK_PLATFORM_H */
