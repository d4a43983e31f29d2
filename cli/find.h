// plovik-find's parts and what they share: the options, the output, the
// stand-in for the dialog, the exit statuses and main.
#ifndef PLOVIK_CLI_FIND_H
#define PLOVIK_CLI_FIND_H

#include "platform.h"
#include "seams.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace cli {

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

enum class Colour { Auto, Always, Never };

// What the command line asks for.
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

// The options (options.cpp).
int UsageError(const std::string &message);
int ParseArgs(int argc, char **argv, Options &opt);

// The output (output.cpp).
void ChooseOutputForm(const Options &opt);
void PrintLine(HWND, const char *pszLine, size_t cch, ULONG ulInfo);
void FlushPending();
void RunFlusher(HWND hwndResults);
void EndFlusher(std::thread &flusher);
long ResultLineCount();
bool ReportOutputFailure();

// The stand-in for the dialog (dialog.cpp).
HWND CreateSearchWindow(const Options &opt);
USHORT ShowBox(const plat::MessageBoxCall &call);

// The exit statuses (status.cpp). The flags are set from the signal handler
// and the message-box handler (worker threads).
extern std::atomic<bool> gfInterrupted;
extern std::atomic<bool> gfRefused;
void InstallSignals();
int ExitStatus(bool fWriteFailed);

} // namespace cli

#endif
