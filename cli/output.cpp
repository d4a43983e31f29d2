// plovik-find's output: the forms of its two streams, the escaping and the
// colours of a terminal, host paths, the gathered plain lines and the
// flusher that writes them while the search goes on.
#include "platform.h"
#include "seams.h"
#include "listers.h"
#include "search.h"
#include "ui.h"
#include "find.h"

#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <langinfo.h>
#include <unistd.h>

namespace cli {

namespace {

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

// Touched under the results list's lock, and read by the main thread once
// every worker has reported.
long gcLines = 0;
bool gfOutputFailed = false;
int gerrOutput = 0;

// Notes the first write that failed, and stops the search: nothing more
// can be written.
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

} // namespace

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

// Tells the flusher the search is over and waits for it to end.
void EndFlusher(std::thread &flusher) {
    {
        std::lock_guard<std::mutex> lock(gmEnding);
        gfEnding = true;
        gcvEnding.notify_one();
    }
    flusher.join();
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

// How many result lines the list accepted; read once every worker has
// reported.
long ResultLineCount() {
    return gcLines;
}

// Whether the results could not be written for another reason than a reader
// that went away; says so on stderr once the search is over.
bool ReportOutputFailure() {
    if (!gfOutputFailed || gerrOutput == EPIPE)
        return false;
    std::fprintf(stderr, "plovik-find: cannot write the results: %s\n", std::strerror(gerrOutput));
    return true;
}

} // namespace cli
