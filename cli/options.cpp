// plovik-find: the search without its dialog. It builds the controls that
// StartSearch reads, runs the search on the headless window system and
// prints every line the results list accepts.
#include "platform.h"
#include "seams.h"
#include "listers.h"
#include "search.h"
#include "ui.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <getopt.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kUsage[] = "usage: plovik-find [OPTION]... PATTERN\n"
                      "\n"
                      "Searches every drive for files matching PATTERN (as typed into the dialog's\n"
                      "pattern field, at most 32 characters) and prints the path of each, one a\n"
                      "line. Options and the pattern may come in any order; -- ends the options.\n"
                      "\n"
                      "  -d, --drive=L=DIR     search directory DIR as drive L:; repeatable. When\n"
                      "                        given, these are the only drives; otherwise the\n"
                      "                        machine's own.\n"
                      "  -a, --archives=KINDS  also look inside archives; KINDS is a comma list of\n"
                      "                        %s\n"
                      "                        (either case; TAR also takes the compressed tars)\n"
                      "  -o, --only            search the archives only, not the plain files\n"
                      "                        (needs --archives)\n"
                      "      --limit=N         the results list takes at most N lines\n"
                      "  -0, --print0          end each line with a NUL instead of a newline\n"
                      "      --host-paths      write the host path a line's drive path stands for\n"
                      "      --raw-names       write archive member names as their archives store\n"
                      "                        them, not in UTF-8 as the dialog shows them\n"
                      "      --member-case=RULE\n"
                      "                        how archive members meet PATTERN: insensitive\n"
                      "                        (the default) as files do, letters of ASCII in\n"
                      "                        either case, in the name as it is shown; exact:\n"
                      "                        the stored bytes, PATTERN's a to z as capitals\n"
                      "      --errors=WHERE    where the lines of archives that cannot be read go:\n"
                      "                        stderr (the default) or stdout, among the results\n"
                      "                        in the dialog's order; they never count as found\n"
                      "      --color[=WHEN]    colour the lines as the dialog does: WHEN is auto\n"
                      "                        (the default: on a terminal, unless NO_COLOR is\n"
                      "                        set or TERM is dumb), always (also without WHEN)\n"
                      "                        or never\n"
                      "  -h, --help            print this text and exit\n"
                      "  -V, --version         print the version and exit\n"
                      "\n"
                      "Lines are written as they are found. On a terminal, control characters\n"
                      "and bytes that are not valid text in the locale's encoding (in a UTF-8\n"
                      "locale, bytes of no valid UTF-8 character; otherwise every byte from\n"
                      "0x80) are shown as '?'; a pipe or a file gets the bytes as they are.\n"
                      "\n"
                      "Exit status: 0 lines found, 1 none found, 2 usage error, 3 the results\n"
                      "list refused a line, 4 the output could not be written, 5 the window\n"
                      "system could not be started, 130 interrupted.\n";

// Exit statuses, one meaning each.
enum {
    kExitFound = 0,          // at least one result line
    kExitNoneFound = 1,      // the search gave no result line
    kExitUsage = 2,          // the command line is wrong
    kExitListFull = 3,       // the results list refused a line
    kExitOutputFailed = 4,   // the results could not be written
    kExitNoWindowSystem = 5, // the headless window system could not be started
    kExitInterrupted = 130,  // Ctrl-C
};

// Room for a flag of every kind of the table: a line kind has four bits.
constexpr int kcKindsMax = 16;

const char kClassName[] = "PlovikFind";

enum class Colour { Auto, Always, Never };

struct Options {
    std::vector<plat::DriveMapping> drives;
    bool afKinds[kcKindsMax] = {};
    bool fArchives = false;
    bool fOnly = false;
    long cLimit = -1;
    bool fPrint0 = false;
    bool fHostPaths = false;
    bool fRawNames = false;
    bool fErrorsToStdout = false;
    bool fMemberCaseExact = false;
    Colour colour = Colour::Auto;
    std::string pattern;
};

// How lines are written to one stream.
struct StreamForm {
    bool fEscape = false; // controls and what is not text shown as '?'
    bool fColour = false;
    char chEnd = '\n';
};

// How each accepted line is written; fixed before the search starts.
struct OutputForm {
    bool fPlain = true; // results: the bytes as they are, then out.chEnd
    bool fUtf8 = false; // the locale's text is UTF-8
    bool fHostPaths = false;
    bool fRawNames = false; // member names as stored, not in UTF-8
    bool fErrorsToStdout = false;
    StreamForm out; // the results
    StreamForm err; // error lines, unless they go with the results
};
OutputForm gOutput;

// The workers add lines through the results list, under its lock; the
// flusher, every kFlushDelay, writes under the same lock what waits: a line
// is out that soon after it was found, and a busy search still writes a
// whole buffer at a time.
constexpr auto kFlushDelay = std::chrono::milliseconds(50);
bool gfPending = false; // lines added and not yet written
std::mutex gmEnding;
std::condition_variable gcvEnding;
bool gfEnding = false; // the search is over: the flusher ends

// Set from the signal handler and the message-box handler (worker threads).
std::atomic<bool> gfInterrupted{false};
std::atomic<bool> gfRefused{false};
static_assert(std::atomic<bool>::is_always_lock_free, "stored from a signal handler");

// Touched under the results list's lock, and read by the main thread once
// every worker has reported.
long gcLines = 0;
bool gfOutputFailed = false;
int gerrOutput = 0;

int UsageError(const std::string &message) {
    std::fprintf(stderr, "plovik-find: %s\nTry 'plovik-find --help'.\n", message.c_str());
    return kExitUsage;
}

bool ParseDrive(const std::string &value, Options &opt, std::string &error) {
    if (value.size() < 3 || value[1] != '=' || !std::isalpha((unsigned char)value[0]) ||
        (unsigned char)value[0] > 0x7F) {
        error = "bad drive '" + value + "': expected L=DIR with L a letter";
        return false;
    }
    char letter = (char)std::toupper((unsigned char)value[0]);
    return plat::AddDriveFolder(opt.drives, letter, value.substr(2), error);
}

// The names of the archive kinds, "ZIP, LZH, ... and TAR", the last joined
// by pszLast.
std::string KindNames(const char *pszLast) {
    std::string names;
    for (ULONG i = 0; i < cArchiveKinds; i++) {
        if (i > 0)
            names += i + 1 == cArchiveKinds ? pszLast : ", ";
        names += aArchiveKinds[i].pszName;
    }
    return names;
}

bool ParseKinds(const std::string &value, Options &opt, std::string &error) {
    size_t iStart = 0;
    for (;;) {
        size_t iComma = value.find(',', iStart);
        std::string kind =
            value.substr(iStart, iComma == std::string::npos ? std::string::npos : iComma - iStart);
        const ARCKIND *pkind = FindArchiveKind(kind.c_str());
        if (pkind == nullptr) {
            error = "bad archive kind '" + kind + "': expected " + KindNames(" or ");
            return false;
        }
        opt.afKinds[pkind - aArchiveKinds] = true;
        if (iComma == std::string::npos)
            break;
        iStart = iComma + 1;
    }
    opt.fArchives = true;
    return true;
}

bool ParseLimit(const std::string &value, Options &opt, std::string &error) {
    errno = 0;
    char *pszEnd = nullptr;
    long c = std::strtol(value.c_str(), &pszEnd, 10);
    if (value.empty() || !std::isdigit((unsigned char)value[0]) || *pszEnd != 0 || errno != 0) {
        error = "bad limit '" + value + "': expected a number of lines";
        return false;
    }
    opt.cLimit = c;
    return true;
}

bool ParseColour(const char *pszValue, Options &opt, std::string &error) {
    std::string value = pszValue ? pszValue : "always";
    if (value == "auto")
        opt.colour = Colour::Auto;
    else if (value == "always")
        opt.colour = Colour::Always;
    else if (value == "never")
        opt.colour = Colour::Never;
    else {
        error = "bad colour choice '" + value + "': expected auto, always or never";
        return false;
    }
    return true;
}

bool ParseErrors(const std::string &value, Options &opt, std::string &error) {
    if (value != "stderr" && value != "stdout") {
        error = "bad error stream '" + value + "': expected stderr or stdout";
        return false;
    }
    opt.fErrorsToStdout = value == "stdout";
    return true;
}

bool ParseMemberCase(const std::string &value, Options &opt, std::string &error) {
    if (value != "insensitive" && value != "exact") {
        error = "bad member case '" + value + "': expected insensitive or exact";
        return false;
    }
    opt.fMemberCaseExact = value == "exact";
    return true;
}

// Values of the options that have no short form.
enum { kOptLimit = 256, kOptHostPaths, kOptColour, kOptErrors, kOptRawNames, kOptMemberCase };

const char kShortOptions[] = ":d:a:o0hV";
const struct option kLongOptions[] = {
    {"drive", required_argument, nullptr, 'd'},
    {"archives", required_argument, nullptr, 'a'},
    {"only", no_argument, nullptr, 'o'},
    {"limit", required_argument, nullptr, kOptLimit},
    {"print0", no_argument, nullptr, '0'},
    {"host-paths", no_argument, nullptr, kOptHostPaths},
    {"raw-names", no_argument, nullptr, kOptRawNames},
    {"color", optional_argument, nullptr, kOptColour},
    {"errors", required_argument, nullptr, kOptErrors},
    {"member-case", required_argument, nullptr, kOptMemberCase},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// What is wrong with the option getopt_long refused (chResult '?' or ':');
// pszLast is the last element it moved past.
std::string RefusedOption(int chResult, const char *pszLast) {
    // An unknown short option is one no option has as its value; getopt_long
    // may still be inside its cluster, so only optopt names it.
    bool fShort = chResult == ':' ? std::strncmp(pszLast, "--", 2) != 0
                                  : optopt > 0 && optopt < 256 && !std::strchr(kShortOptions, optopt);
    std::string arg = fShort ? std::string("-") + (char)optopt : std::string(pszLast);
    std::string name = arg.substr(0, arg.find('='));
    if (chResult == ':')
        return "option '" + name + "' needs a value";
    int cMatches = 0;
    for (const struct option *po = kLongOptions; !fShort && po->name; po++) {
        std::string full = std::string("--") + po->name;
        if (full == name && po->has_arg == no_argument)
            return "option '" + name + "' takes no value";
        if (full.compare(0, name.size(), name) == 0)
            cMatches++;
    }
    if (cMatches > 1)
        return "ambiguous option '" + name + "'";
    return "unknown option '" + arg + "'";
}

// Checks the pattern and the options together, once all are read.
int CheckOptions(const Options &opt) {
    if (opt.pattern.empty())
        return UsageError("the pattern is empty");
    if (opt.pattern.size() > CCHMAXPATTERN - 1)
        return UsageError("the pattern has " + std::to_string(opt.pattern.size()) +
                          " characters; the pattern field holds at most " +
                          std::to_string(CCHMAXPATTERN - 1));
    if (opt.fOnly && !opt.fArchives)
        return UsageError("--only needs --archives: it searches the archives alone");
    return -1;
}

// Parses the command line. Returns -1 to go on, else the exit status.
int ParseArgs(int argc, char **argv, Options &opt) {
    opterr = 0;
    for (;;) {
        int ch = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (ch == -1)
            break;
        std::string error;
        bool fOk = true;
        switch (ch) {
        case 'h':
            std::printf(kUsage, KindNames(" and ").c_str());
            return kExitFound;
        case 'V':
            std::printf("plovik-find %s\n", PLOVIK_VERSION);
            return kExitFound;
        case 'o':
            opt.fOnly = true;
            break;
        case '0':
            opt.fPrint0 = true;
            break;
        case kOptHostPaths:
            opt.fHostPaths = true;
            break;
        case kOptRawNames:
            opt.fRawNames = true;
            break;
        case 'd':
            fOk = ParseDrive(optarg, opt, error);
            break;
        case 'a':
            fOk = ParseKinds(optarg, opt, error);
            break;
        case kOptLimit:
            fOk = ParseLimit(optarg, opt, error);
            break;
        case kOptColour:
            fOk = ParseColour(optarg, opt, error);
            break;
        case kOptErrors:
            fOk = ParseErrors(optarg, opt, error);
            break;
        case kOptMemberCase:
            fOk = ParseMemberCase(optarg, opt, error);
            break;
        default: // '?' or ':'
            // getopt_long has moved past the element it refused.
            return UsageError(RefusedOption(ch, argv[optind - 1]));
        }
        if (!fOk)
            return UsageError(error);
    }
    if (optind >= argc)
        return UsageError("no pattern given");
    if (optind + 1 < argc)
        return UsageError(std::string("unexpected argument '") + argv[optind + 1] + "' after the pattern");
    opt.pattern = argv[optind];
    return CheckOptions(opt);
}

extern "C" void OnInterrupt(int) {
    gfInterrupted = true;
    fContinueSearch = 0;
}

void OnOutputFailed(int err) {
    if (!gfOutputFailed) {
        gfOutputFailed = true;
        gerrOutput = err;
    }
    fContinueSearch = 0;
}

// The start of a line's colour on a terminal, as the dialog paints it:
// error lines reversed, files blue, members in their kind's colour.
const char *TerminalColour(ULONG ulInfo) {
    const ARCKIND *pkind = ArchiveKindOfLine(LINEKIND(ulInfo));
    if (LINEKIND(ulInfo) == LK_ERROR)
        return "\x1b[7m";
    return pkind != nullptr ? pkind->pszTermColour : "\x1b[34m";
}
const char kColourEnd[] = "\x1b[0m";

// Writes into achHost the line with its drive path replaced by the host path
// it stands for: the whole line for a file, the archive path its producer
// marked for an archive member. Returns the length, or 0 for a line that
// names no path (an error line) or one the drives cannot map.
size_t HostPathLine(const char *pszLine, size_t cchLine, ULONG ulInfo, char *achHost, size_t cbHost) {
    static char achPath[CCHMAXRESULT];
    USHORT usKind = LINEKIND(ulInfo);
    if (usKind == LK_ERROR)
        return 0;
    size_t cchPath = cchLine;
    if (ISMEMBERKIND(usKind) && LINEARCHIVELEN(ulInfo) < cchLine)
        cchPath = LINEARCHIVELEN(ulInfo);
    if (cchPath >= sizeof(achPath))
        return 0;
    std::memcpy(achPath, pszLine, cchPath);
    achPath[cchPath] = 0;
    if (PlatformQueryHostPath(achPath, achHost, (USHORT)cbHost) != NO_ERROR)
        return 0;
    size_t cchHost = std::strlen(achHost);
    size_t cchRest = cchLine - cchPath;
    if (cchHost + cchRest >= cbHost)
        return 0;
    std::memcpy(achHost + cchHost, pszLine + cchPath, cchRest);
    achHost[cchHost + cchRest] = 0;
    return cchHost + cchRest;
}

// How many bytes at pb (cb left) a terminal may be given as they are: a
// printable character of the locale's text; 0 for what to show as '?' (a
// C0 or C1 control, a control of text direction, or a byte of no valid
// character), whose length *pcbSkip then tells.
size_t TextLength(const unsigned char *pb, size_t cb, size_t *pcbSkip) {
    *pcbSkip = 1;
    if (pb[0] < 0x20 || pb[0] == 0x7F)
        return 0;
    if (pb[0] < 0x80)
        return 1;
    if (!gOutput.fUtf8)
        return 0;
    // One '?' for each such character, however many bytes it has: a
    // direction control would reorder the rest of the line.
    if (size_t cbControl = ControlCharLength(pb, cb); cbControl > 0) {
        *pcbSkip = cbControl;
        return 0;
    }
    return Utf8SequenceLength(pb, cb);
}

// Writes cch bytes to pf, what a terminal must not be given as '?'. FALSE
// when a write failed.
bool WriteEscaped(FILE *pf, const char *pch, size_t cch) {
    const unsigned char *pb = (const unsigned char *)pch;
    size_t iRun = 0, i = 0;
    while (i < cch) {
        size_t cbSkip;
        size_t cbText = TextLength(pb + i, cch - i, &cbSkip);
        if (cbText > 0) {
            i += cbText;
            continue;
        }
        if (std::fwrite(pch + iRun, 1, i - iRun, pf) != i - iRun || std::putc('?', pf) == EOF)
            return false;
        i += cbSkip;
        iRun = i;
    }
    return std::fwrite(pch + iRun, 1, cch - iRun, pf) == cch - iRun;
}

// Writes one line to pf in the stream's form, its host path first taken
// where that is asked for.
bool WriteFormedLine(FILE *pf, const StreamForm &form, const char *pszLine, size_t cch, ULONG ulInfo) {
    static char achHost[CCHMAXHOSTPATH + CCHMAXRESULT];
    const char *pch = pszLine;
    if (gOutput.fHostPaths)
        if (size_t cchHost = HostPathLine(pszLine, cch, ulInfo, achHost, sizeof(achHost)); cchHost > 0) {
            pch = achHost;
            cch = cchHost;
        }
    const char *pszColour = form.fColour ? TerminalColour(ulInfo) : "";
    if (*pszColour && std::fputs(pszColour, pf) == EOF)
        return false;
    if (!(form.fEscape ? WriteEscaped(pf, pch, cch) : std::fwrite(pch, 1, cch, pf) == cch))
        return false;
    if (*pszColour && std::fputs(kColourEnd, pf) == EOF)
        return false;
    return std::putc(form.chEnd, pf) != EOF;
}

// The plain form's lines, gathered here and written a buffer at a time
// straight to standard output, which nothing else writes in that form.
char gachLines[1 << 16];
size_t gcbLines = 0;

// Writes cb bytes to standard output; FALSE when a write failed.
bool WriteOut(const char *pch, size_t cb) {
    while (cb > 0) {
        ssize_t cbDone = write(STDOUT_FILENO, pch, cb);
        if (cbDone < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        pch += cbDone;
        cb -= (size_t)cbDone;
    }
    return true;
}

// Writes the plain lines gathered so far; FALSE when a write failed.
bool FlushLines() {
    size_t cb = gcbLines;
    gcbLines = 0;
    return WriteOut(gachLines, cb);
}

// Adds one plain line and its end to the gathered lines; FALSE when a
// write failed.
bool GatherLine(const char *pch, size_t cch) {
    if (cch + 1 > sizeof(gachLines) - gcbLines) {
        if (!FlushLines())
            return false;
        if (cch + 1 > sizeof(gachLines))
            return WriteOut(pch, cch) && WriteOut(&gOutput.out.chEnd, 1);
    }
    std::memcpy(gachLines + gcbLines, pch, cch);
    gachLines[gcbLines + cch] = gOutput.out.chEnd;
    gcbLines += cch + 1;
    return true;
}

// Whether a member line's name is not written as it is stored: one not
// read by the default rule, or one that is not UTF-8.
bool IsDecodedMember(const char *pszLine, size_t cchLine, ULONG ulInfo) {
    if (!ISMEMBERKIND(LINEKIND(ulInfo)) || LINEARCHIVELEN(ulInfo) >= cchLine)
        return false;
    if (LINECODEPAGE(ulInfo) != LCP_DEFAULT)
        return true;
    const char *pchMember = pszLine + LINEARCHIVELEN(ulInfo);
    size_t cchMember = cchLine - LINEARCHIVELEN(ulInfo);
    return HasHighBytes(pchMember, cchMember) && !IsUtf8Text(pchMember, cchMember);
}

// The line as it is written: a member name in UTF-8 as the dialog shows it
// (the paths stay the host's bytes), or with --raw-names as stored. Points
// *ppszLine at it and returns its length.
size_t ShownMemberLine(const char **ppszLine, size_t cchItem, ULONG ulInfo) {
    static char achShown[CCHMAXLINEUTF8];
    // An item holds a declared member text after the line's terminator.
    size_t cchLine = LINECODEPAGE(ulInfo) == LCP_DECLARED ? strnlen(*ppszLine, cchItem) : cchItem;
    if (gOutput.fRawNames || !IsDecodedMember(*ppszLine, cchLine, ulInfo))
        return cchLine;
    cchLine = MemberLineToUtf8(NULLHANDLE, *ppszLine, ulInfo, achShown, sizeof achShown);
    *ppszLine = achShown;
    return cchLine;
}

// Writes what the lines added so far left waiting; called under the
// results list's lock, or once the search is over.
void FlushPending() {
    gfPending = false;
    if (!gfOutputFailed && (!FlushLines() || std::fflush(stdout) != 0))
        OnOutputFailed(errno);
}

// Writes the waiting lines every kFlushDelay until the search is over.
void RunFlusher(HWND hwndResults) {
    std::unique_lock<std::mutex> lock(gmEnding);
    while (!gcvEnding.wait_for(lock, kFlushDelay, [] { return gfEnding; }))
        plat::CallUnderListLock(hwndResults, [] {
            if (gfPending)
                FlushPending();
        });
}

// Prints one accepted line; a failed write stops the search. The list calls
// it under its own lock, on whichever thread appends, so the output needs no
// lock of its own here, and the line forms' buffers are used by one at a time.
void PrintLine(HWND, const char *pszLine, size_t cch, ULONG ulInfo) {
    cch = ShownMemberLine(&pszLine, cch, ulInfo);
    // An error line is no result: unless asked for among them, it goes at
    // once to the messages, each line one write.
    bool fError = LINEKIND(ulInfo) == LK_ERROR;
    if (fError && !gOutput.fErrorsToStdout) {
        WriteFormedLine(stderr, gOutput.err, pszLine, cch, ulInfo);
        return;
    }
    if (!fError)
        gcLines++;
    if (gfOutputFailed)
        return;
    if (!(gOutput.fPlain ? GatherLine(pszLine, cch)
                         : WriteFormedLine(stdout, gOutput.out, pszLine, cch, ulInfo))) {
        OnOutputFailed(errno);
        return;
    }
    gfPending = true;
}

// TRUE when the locale's text is UTF-8. Only the character type is read
// from the environment, and set back: the search compares in the C locale.
bool LocaleTextIsUtf8() {
    bool fUtf8 = std::setlocale(LC_CTYPE, "") && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    std::setlocale(LC_CTYPE, "C");
    return fUtf8;
}

// The form of the stream on file descriptor fd, from the options and what
// the stream is.
StreamForm ChooseStreamForm(const Options &opt, int fd) {
    bool fTerminal = isatty(fd) != 0;
    const char *pszNoColour = std::getenv("NO_COLOR");
    const char *pszTerm = std::getenv("TERM");
    bool fColourTerminal =
        fTerminal && !(pszNoColour && *pszNoColour) && !(pszTerm && std::strcmp(pszTerm, "dumb") == 0);
    StreamForm form;
    form.fEscape = fTerminal;
    form.fColour = opt.colour == Colour::Always || (opt.colour == Colour::Auto && fColourTerminal);
    return form;
}

// Chooses the output form from the options and what the streams are.
void ChooseOutputForm(const Options &opt) {
    gOutput.out = ChooseStreamForm(opt, STDOUT_FILENO);
    gOutput.out.chEnd = opt.fPrint0 ? '\0' : '\n';
    gOutput.err = ChooseStreamForm(opt, STDERR_FILENO);
    gOutput.fUtf8 = LocaleTextIsUtf8();
    gOutput.fHostPaths = opt.fHostPaths;
    gOutput.fRawNames = opt.fRawNames;
    gOutput.fErrorsToStdout = opt.fErrorsToStdout;
    gOutput.fPlain = !gOutput.out.fEscape && !gOutput.out.fColour && !gOutput.fHostPaths;
}

// Shows a message box on stderr; called on the worker whose line was refused.
USHORT ShowBox(const plat::MessageBoxCall &call) {
    if (call.text == SZ_TOOMANYFILES || call.text == SZ_CANNOTADDLINE)
        gfRefused = true;
    std::fprintf(stderr, "%s: %s\n", call.caption.c_str(), call.text.c_str());
    return MBID_OK;
}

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

void InstallSignals() {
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
    // Each message and error line reaches the terminal in one write.
    static char achErr[4096];
    std::setvbuf(stderr, achErr, _IOLBF, sizeof(achErr));
    Options opt;
    int status = ParseArgs(argc, argv, opt);
    if (status >= 0)
        return status;
    if (!opt.drives.empty() && !plat::SetDriveMap(opt.drives))
        return UsageError("the drives cannot be used");

    ChooseOutputForm(opt);
    fMemberCaseExact = opt.fMemberCaseExact ? TRUE : FALSE;
    InstallSignals();
    static char achOut[1 << 16];
    std::setvbuf(stdout, achOut, _IOFBF, sizeof(achOut));

    HAB habMain = WinInitialize(0);
    HMQ hmq = habMain ? WinCreateMsgQueue(habMain, 0) : NULLHANDLE;
    HWND hwndDlg = NULLHANDLE;
    if (hmq && WinRegisterClass(habMain, kClassName, FindWndProc, 0, 0))
        hwndDlg = CreateSearchWindow(opt);
    if (!hwndDlg) {
        std::fprintf(stderr, "plovik-find: the window system cannot be started\n");
        if (hmq)
            WinDestroyMsgQueue(hmq);
        if (habMain)
            WinTerminate(habMain);
        return kExitNoWindowSystem;
    }
    plat::SetMessageBoxHandler(ShowBox);

    std::thread flusher(RunFlusher, WinWindowFromID(hwndDlg, IDL_RESULTS));
    StartSearch(hwndDlg);
    // StartSearch arms the run flag: a Ctrl-C that came before must still count.
    if (gfInterrupted)
        fContinueSearch = 0;
    if (cWorkers > 0) {
        QMSG qmsg;
        while (WinGetMsg(habMain, &qmsg, NULLHANDLE, 0, 0))
            WinDispatchMsg(habMain, &qmsg);
    }
    plat::JoinAllThreads();
    {
        std::lock_guard<std::mutex> lock(gmEnding);
        gfEnding = true;
        gcvEnding.notify_one();
    }
    flusher.join();
    FlushPending();
    if (gfOutputFailed && gerrOutput != EPIPE)
        std::fprintf(stderr, "plovik-find: cannot write the results: %s\n", std::strerror(gerrOutput));

    plat::SetMessageBoxHandler(nullptr);
    plat::SetListInsertObserver(WinWindowFromID(hwndDlg, IDL_RESULTS), nullptr);
    WinDestroyWindow(hwndDlg);
    WinDestroyMsgQueue(hmq);
    WinTerminate(habMain);

    if (gfInterrupted)
        return kExitInterrupted;
    if (gfRefused)
        return kExitListFull;
    if (gfOutputFailed && gerrOutput != EPIPE)
        return kExitOutputFailed;
    return gcLines > 0 ? kExitFound : kExitNoneFound;
}
