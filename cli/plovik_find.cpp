// plovik-find: the search without its dialog. It builds the controls that
// StartSearch reads, runs the search on the headless window system and
// prints every line the results list accepts.
#include "platform.h"
#include "seams.h"
#include "search.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

const char kUsage[] =
    "usage: plovik-find [--drive L=DIR]... [--archives KINDS] [--only] [--limit N] PATTERN\n"
    "\n"
    "Searches every drive for files matching PATTERN (as typed into the dialog's\n"
    "pattern field) and prints the path of each, one a line.\n"
    "\n"
    "  --drive L=DIR     search directory DIR as drive L:; repeatable. When given,\n"
    "                    these are the only drives; otherwise the machine's own.\n"
    "  --archives KINDS  also look inside archives; KINDS is a comma list of\n"
    "                    ZIP, LZH, ARC and PAK (either case)\n"
    "  --only            search the archives only, not the plain files\n"
    "  --limit N         the results list takes at most N lines\n"
    "  --help            print this text\n"
    "  --                end of the options\n"
    "\n"
    "Exit status: 0 lines found, 1 none, 2 usage error, 3 the results list\n"
    "refused a line, 4 the output could not be written, 130 interrupted.\n";

// The order counts: ParseKinds turns a name into its index here, afKinds is indexed the same way,
// and CreateSearchWindow inserts the list items in this order. kcKinds must stay the number of
// names.
const char *const kKinds[] = {"ZIP", "LZH", "ARC", "PAK"};
constexpr int kcKinds = 4;

// The texts AddResultLine shows when the results list refuses a line.
const char kTooMany[] = "Too many files!  Narrow the search criteria!";
const char kCannotAdd[] = "Unable to Add Item to List Box!";

const char kClassName[] = "PlovikFind";

// ParseArgs fills it once; main and CreateSearchWindow then only read it.
struct Options {
    // Empty leaves the drive map alone: main calls SetDriveMap only when there is an entry.
    std::vector<plat::DriveMapping> drives;
    bool afKinds[kcKinds] = {};
    bool fArchives = false;
    bool fOnly = false;
    // -1 means no --limit was given; 0 is a real limit, and ParseLimit never yields a negative
    // one.
    long cLimit = -1;
    std::string pattern;
};

// Set from the signal handler and the message-box handler (worker threads).
std::atomic<bool> gfInterrupted{false};
std::atomic<bool> gfRefused{false};
static_assert(std::atomic<bool>::is_always_lock_free, "stored from a signal handler");

// Touched only on the main thread, which owns the results list.
long gcLines = 0;
bool gfOutputFailed = false;
// The errno of the first failed write, meaningful only once gfOutputFailed is set.
int gerrOutput = 0;

// Returns the usage status itself, so that a caller can report and return in one statement.
int UsageError(const std::string &message) {
    std::fprintf(stderr, "plovik-find: %s\nTry 'plovik-find --help'.\n", message.c_str());
    return 2;
}

// Checks the form, then a repeated letter, then the directory, and adds to opt.drives only when
// all three pass. "c=/srv" becomes drive C with directory "/srv"; "C=" is too short, as its
// directory would be empty.
bool ParseDrive(const std::string &value, Options &opt, std::string &error) {
    if (value.size() < 3 || value[1] != '=' || !std::isalpha((unsigned char)value[0]) ||
        (unsigned char)value[0] > 0x7F) {
        error = "bad drive '" + value + "': expected L=DIR with L a letter";
        return false;
    }
    // Upper case before the comparison below, so that "c=/a" and "C=/b" count as the same drive.
    char letter = (char)std::toupper((unsigned char)value[0]);
    std::string dir = value.substr(2);
    for (const plat::DriveMapping &dm : opt.drives)
        if (dm.letter == letter) {
            error = std::string("drive ") + letter + ": given twice";
            return false;
        }
    struct stat st;
    // stat follows symbolic links, so a link to a directory is accepted.
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "no such directory: " + dir;
        return false;
    }
    opt.drives.push_back({letter, dir});
    return true;
}

// Takes the list piece by piece: in "zip,LZH" the first comma is at 3, giving "zip", and the next
// piece starts at 4 and runs to the end. An empty piece, as after the comma in "ZIP,", matches no
// kind and is refused. Flags are only ever set, so a repeated kind does no harm and a second
// --archives adds to the first.
bool ParseKinds(const std::string &value, Options &opt, std::string &error) {
    size_t iStart = 0;
    for (;;) {
        size_t iComma = value.find(',', iStart);
        std::string kind =
            value.substr(iStart, iComma == std::string::npos ? std::string::npos : iComma - iStart);
        int iKind = -1;
        for (int i = 0; i < kcKinds; i++)
            if (strcasecmp(kind.c_str(), kKinds[i]) == 0)
                iKind = i;
        if (iKind < 0) {
            error = "bad archive kind '" + kind + "': expected ZIP, LZH, ARC or PAK";
            return false;
        }
        opt.afKinds[iKind] = true;
        // Tested after the piece is handled, since the last piece has no comma behind it.
        if (iComma == std::string::npos)
            break;
        iStart = iComma + 1;
    }
    opt.fArchives = true;
    return true;
}

bool ParseLimit(const std::string &value, Options &opt, std::string &error) {
    // strtol sets errno on overflow but does not clear it on success, so an older value would look
    // like a failure.
    errno = 0;
    char *pszEnd = nullptr;
    long c = std::strtol(value.c_str(), &pszEnd, 10);
    // The first character must be a digit because strtol itself would take leading blanks and a
    // sign. "12x" stops at the x and is refused, as is a number too large for a long.
    if (value.empty() || !std::isdigit((unsigned char)value[0]) || *pszEnd != 0 || errno != 0) {
        error = "bad limit '" + value + "': expected a number of lines";
        return false;
    }
    opt.cLimit = c;
    return true;
}

// Parses the command line. Returns -1 to go on, else the exit status.
int ParseArgs(int argc, char **argv, Options &opt) {
    bool fOptions = true;
    bool fPattern = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (fOptions && arg == "--") {
            fOptions = false;
            continue;
        }
        // A lone "-" is too short to be an option and is taken as the pattern, as is an empty
        // argument, which gets its own message below.
        if (fOptions && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--help") {
                std::fputs(kUsage, stdout);
                return 0;
            }
            if (arg == "--only") {
                opt.fOnly = true;
                continue;
            }
            // Options with a value: "--name VALUE" or "--name=VALUE".
            std::string name = arg, value;
            bool fValue = false;
            // Only the first '=' splits: "--drive=C=/srv" gives the name "--drive" and the value
            // "C=/srv". "--limit=" counts as having a value, an empty one, so the next argument is
            // not taken in its place.
            if (size_t iEq = arg.find('='); iEq != std::string::npos && arg.compare(0, 2, "--") == 0) {
                name = arg.substr(0, iEq);
                value = arg.substr(iEq + 1);
                fValue = true;
            }
            if (name != "--drive" && name != "--archives" && name != "--limit")
                return UsageError("unknown option '" + arg + "'");
            if (!fValue) {
                if (i + 1 >= argc)
                    return UsageError("option " + name + " needs a value");
                // The next argument is the value whatever it looks like, even with a leading '-';
                // the increment keeps the loop from reading it again.
                value = argv[++i];
            }
            std::string error;
            bool fOk = name == "--drive"      ? ParseDrive(value, opt, error)
                       : name == "--archives" ? ParseKinds(value, opt, error)
                                              : ParseLimit(value, opt, error);
            if (!fOk)
                return UsageError(error);
            continue;
        }
        // Options are off once the pattern is taken, so an option or a "--" behind it ends here
        // too.
        if (fPattern)
            return UsageError("unexpected argument '" + arg + "' after the pattern");
        opt.pattern = arg;
        fPattern = true;
        // Options come before the pattern only.
        fOptions = false;
    }
    if (!fPattern)
        return UsageError("no pattern given");
    if (opt.pattern.empty())
        return UsageError("the pattern is empty");
    // Exit statuses are never negative, which is how main tells going on from stopping.
    return -1;
}

// Does no more than store two flags, as little else is allowed in a signal handler. gfInterrupted
// outlasts the run flag, and main reads it again for the exit status.
extern "C" void OnInterrupt(int) {
    gfInterrupted = true;
    fContinueSearch = 0;
}

// Keeps the first error only; a later failure must not replace the errno that is reported.
void OnOutputFailed(int err) {
    if (!gfOutputFailed) {
        gfOutputFailed = true;
        gerrOutput = err;
    }
    fContinueSearch = 0;
}

// Prints one accepted line; a failed write stops the search. The list calls
// it under its own lock, on whichever thread appends, so stdout needs no
// lock of its own here.
void PrintLine(HWND, const char *pch, size_t cch) {
    // Counted before the write is tried, so that a run whose reader closed the pipe still ends
    // with 0 when lines were found.
    gcLines++;
    if (gfOutputFailed)
        return;
    // stdout is fully buffered, so a failure shows only when the buffer is written out, which may
    // be many lines after the first one lost.
    if (fwrite_unlocked(pch, 1, cch, stdout) != cch || putc_unlocked('\n', stdout) == EOF)
        OnOutputFailed(errno);
}

// Shows a message box on stderr; called on the worker whose line was refused.
USHORT ShowBox(const plat::MessageBoxCall &call) {
    // The texts must match exactly for the run to end with status 3; any other message is printed
    // without changing the status.
    if (call.text == kTooMany || call.text == kCannotAdd)
        gfRefused = true;
    std::fprintf(stderr, "%s: %s\n", call.caption.c_str(), call.text.c_str());
    return MBID_OK;
}

// The dialog stand-in: counts the workers' end reports down and ends the
// message loop at the last one.
MRESULT FindWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_SEARCHDONE) {
        // The count goes down as the message loop dispatches the reports, so the quit message is
        // posted only after the last one has been handled.
        cWorkers--;
        if (cWorkers <= 0)
            WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
        return MRFROMSHORT(0);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Position and size stay zero, as nothing is drawn; a control is found again by its id, as main
// does with the results list.
HWND CreateControl(HWND hwndDlg, PCSZ pszClass, USHORT id, ULONG flStyle) {
    return WinCreateWindow(hwndDlg, pszClass, "", WS_VISIBLE | flStyle, 0, 0, 0, 0, hwndDlg, NULLHANDLE, id,
                           nullptr, nullptr);
}

// Builds the dialog stand-in with its controls filled as the options say.
HWND CreateSearchWindow(const Options &opt) {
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
    // One check serves for all eight: destroying the parent also destroys the children that were
    // made.
    if (!hwndPattern || !hwndDrives || !hwndResults || !hwndArchives || !hwndOnly || !hwndAlso ||
        !hwndKinds || !hwndStatus) {
        WinDestroyWindow(hwndDlg);
        return NULLHANDLE;
    }

    WinSetWindowText(hwndPattern, opt.pattern.c_str());

    // The drives as the dialog lists them, from the map in force, all selected.
    USHORT usDisk = 0;
    // Bit 0 stands for A, and the map shifts right once per letter: 0x14 has bits 2 and 4 set and
    // lists "[-C-]" and "[-E-]". main must have set the drive map before this is read.
    ULONG ulMap = 0;
    DosQCurDisk(&usDisk, &ulMap);
    for (char letter = 'A'; letter <= 'Z'; letter++, ulMap >>= 1)
        if (ulMap & 1) {
            char szItem[6] = {'[', '-', letter, '-', ']', 0};
            WinSendMsg(hwndDrives, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(szItem));
        }
    LONG cDrives = LONGFROMMR(WinSendMsg(hwndDrives, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    for (LONG i = 0; i < cDrives; i++)
        WinSendMsg(hwndDrives, LM_SELECTITEM, MPFROMLONG(i), MPFROMSHORT(TRUE));

    // Every kind is inserted, chosen or not, so that an item's index equals its index in kKinds.
    for (int i = 0; i < kcKinds; i++) {
        WinSendMsg(hwndKinds, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(kKinds[i]));
        if (opt.afKinds[i])
            WinSendMsg(hwndKinds, LM_SELECTITEM, MPFROMLONG(i), MPFROMSHORT(TRUE));
    }

    if (opt.fArchives)
        WinSendMsg(hwndArchives, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
    WinSendMsg(opt.fOnly ? hwndOnly : hwndAlso, BM_SETCHECK, MPFROMSHORT(1), MPVOID);

    // Observer and limit are in place before main calls StartSearch, so no line can be added
    // without being printed and counted.
    plat::SetListInsertObserver(hwndResults, PrintLine);
    if (opt.cLimit >= 0)
        plat::SetListBoxLimit(hwndResults, opt.cLimit);
    return hwndDlg;
}

void InstallSignals() {
    // With the signal ignored, writing to a closed pipe fails with EPIPE, and main can still clean
    // up and choose its status.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    // A blocked write goes on after the handler; a second Ctrl-C ends the
    // program at once.
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
}

} // namespace

int main(int argc, char **argv) {
    Options opt;
    int status = ParseArgs(argc, argv, opt);
    if (status >= 0)
        return status;
    // Only a warning, with the part that remains shown; one place of CCHMAXPATTERN is kept for the
    // terminator.
    if (opt.pattern.size() > CCHMAXPATTERN - 1)
        std::fprintf(stderr, "plovik-find: warning: the pattern is cut to %d characters: %.*s\n",
                     CCHMAXPATTERN - 1, CCHMAXPATTERN - 1, opt.pattern.c_str());
    if (!opt.drives.empty() && !plat::SetDriveMap(opt.drives))
        return UsageError("the drives cannot be used");

    InstallSignals();
    // Static because stdio goes on using the buffer until the program ends; setvbuf must come
    // before anything is written to stdout.
    static char achOut[1 << 16];
    std::setvbuf(stdout, achOut, _IOFBF, sizeof(achOut));

    HAB hab = WinInitialize(0);
    HMQ hmq = hab ? WinCreateMsgQueue(hab, 0) : NULLHANDLE;
    HWND hwndDlg = NULLHANDLE;
    if (hmq && WinRegisterClass(hab, kClassName, FindWndProc, 0, 0))
        hwndDlg = CreateSearchWindow(opt);
    // Covers a failure at any step above, as each runs only if the one before succeeded. What was
    // made is released in reverse order.
    if (!hwndDlg) {
        std::fprintf(stderr, "plovik-find: the window system cannot be started\n");
        if (hmq)
            WinDestroyMsgQueue(hmq);
        if (hab)
            WinTerminate(hab);
        return 4;
    }
    plat::SetMessageBoxHandler(ShowBox);

    StartSearch(hwndDlg);
    // StartSearch arms the run flag: a Ctrl-C that came before must still count.
    if (gfInterrupted)
        fContinueSearch = 0;
    // With no worker started, no end report would arrive and the loop would wait for ever.
    if (cWorkers > 0) {
        QMSG qmsg;
        while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0))
            WinDispatchMsg(hab, &qmsg);
    }
    // The end reports alone do not prove that the threads are gone. After this no thread can add a
    // line, so the counters and stdout are read without the list's lock and the windows can be
    // destroyed.
    plat::JoinAllThreads();

    // The last lines may still be in the buffer, so a full disk, for one, may only show here.
    if (!gfOutputFailed && std::fflush(stdout) != 0)
        OnOutputFailed(errno);
    if (gfOutputFailed && gerrOutput != EPIPE)
        std::fprintf(stderr, "plovik-find: cannot write the results: %s\n", std::strerror(gerrOutput));

    plat::SetMessageBoxHandler(nullptr);
    // Detached while the list still exists, since it is looked up through the dialog destroyed
    // next.
    plat::SetListInsertObserver(WinWindowFromID(hwndDlg, IDL_RESULTS), nullptr);
    WinDestroyWindow(hwndDlg);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);

    // The first reason that holds wins: a Ctrl-C after five printed lines gives 130, not 0. A
    // closed pipe is no failure and falls through to the line count.
    if (gfInterrupted)
        return 130;
    if (gfRefused)
        return 3;
    if (gfOutputFailed && gerrOutput != EPIPE)
        return 4;
    return gcLines > 0 ? 0 : 1;
}
