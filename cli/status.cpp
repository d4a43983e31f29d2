// plovik-find's exit statuses: what ends the run early (a Ctrl-C, a line
// the results list refused) and the status the run ends with.
#include "platform.h"
#include "search.h"
#include "find.h"

#include <csignal>
#include <cstring>

namespace cli {

// Set from the signal handler and the message-box handler (worker threads).
std::atomic<bool> gfInterrupted{false};
std::atomic<bool> gfRefused{false};
static_assert(std::atomic<bool>::is_always_lock_free, "stored from a signal handler");

namespace {

// Stops the search at a Ctrl-C.
extern "C" void OnInterrupt(int) {
    gfInterrupted = true;
    fContinueSearch = 0;
}

} // namespace

// Ignores a closed pipe (the write fails instead) and stops the search at
// a Ctrl-C.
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

// The status the run ends with, the gravest reason first.
int ExitStatus(bool fWriteFailed) {
    if (gfInterrupted)
        return kExitInterrupted;
    if (gfRefused)
        return kExitListFull;
    if (fWriteFailed)
        return kExitOutputFailed;
    return ResultLineCount() > 0 ? kExitFound : kExitNoneFound;
}

} // namespace cli
