#!/usr/bin/env bash
# The real program started 20 times, each time on a bare X server started
# fresh for it: no window manager and no other client, and a server that
# resets whenever its last client leaves (Xvfb without -noreset). Each start
# must come up with its window, and quit with status 0 when Alt+Q presses
# Quit; none may abort.
#
# The server, the program and a busy loop share one processor, as on a busy
# one-processor machine: the server then gets the processor late, and a
# start-up that leaves the server without a client for a moment meets the
# server's reset.
#
# Usage: xvfb_bare_start.sh PLOVIK
# Exits 77 (skipped) when Xvfb or xdotool is missing.
set -euo pipefail

SKIP=77
STARTS=20
TITLE='^ - A PM Plovik$'

say() {
    printf 'xvfb_bare_start.sh: %s\n' "$*" >&2
}

# shellcheck source=tests/qt/xserver.sh
source "$(dirname "${BASH_SOURCE[0]}")/xserver.sh"

BUSY_PID=""
PLOVIK_LOG=""

cleanup() {
    if [[ -n "$BUSY_PID" ]]; then
        kill "$BUSY_PID" 2>/dev/null || true
        wait "$BUSY_PID" 2>/dev/null || true
    fi
    stop_xvfb
    rm -f "$PLOVIK_LOG"
}

# The first processor this test may run on; empty when it cannot pin.
first_cpu() {
    if command -v taskset >/dev/null 2>&1; then
        sed -nE 's/^Cpus_allowed_list:[[:space:]]*([0-9]+).*/\1/p' /proc/self/status
    fi
}

# Whether Qt's own connection to the display is up (its event reader runs)
# or the program has ended: seen from outside, so that no other client
# joins the server before the program's start-up is over.
connected_or_gone() { # pid
    if ! kill -0 "$1" 2>/dev/null; then
        return 0
    fi
    grep -qx QXcbEventQueue /proc/"$1"/task/*/comm 2>/dev/null
}

# One start on a fresh server; false, with the reason said, when it failed.
start_once() { # plovik
    local plovik="$1" pid win status=0
    start_xvfb -screen 0 1024x768x24 || return 1
    # As a user starts it: the display is named by DISPLAY alone.
    env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY "$plovik" >"$PLOVIK_LOG" 2>&1 &
    pid=$!
    if ! wait_until connected_or_gone "$pid"; then
        say "the program did not connect to $DISPLAY within $X_BOUND s"
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        return 1
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid" || status=$?
        if ((status > 128)); then
            say "the program was ended at start-up by signal $((status - 128))"
        else
            say "the program ended at start-up with status $status"
        fi
        return 1
    fi
    if ! win="$(timeout "$X_BOUND" xdotool search --sync --onlyvisible --name "$TITLE" | head -n 1)" ||
        [[ -z "$win" ]]; then
        say "no window titled ' - A PM Plovik' appeared"
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        return 1
    fi
    # With no window manager the window gets the keyboard only when asked.
    if ! xdotool windowfocus --sync "$win" || ! xdotool key --clearmodifiers alt+q; then
        say "the window could not be given Alt+Q"
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        return 1
    fi
    expect_clean_exit "$pid" Alt+Q || return 1
    stop_xvfb
}

main() {
    if (($# != 1)); then
        say "usage: xvfb_bare_start.sh PLOVIK"
        return 2
    fi
    local plovik="$1" tool cpu i
    for tool in Xvfb xdotool; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            say "$tool is not installed: skipped"
            return "$SKIP"
        fi
    done
    PLOVIK_LOG="$(mktemp)"
    trap cleanup EXIT
    cpu="$(first_cpu)"
    if [[ -n "$cpu" ]]; then
        # This shell, and with it all it starts, on that one processor.
        taskset -pc "$cpu" $$ >/dev/null
        bash -c 'while :; do :; done' &
        BUSY_PID=$!
    fi
    for ((i = 1; i <= STARTS; i++)); do
        if ! start_once "$plovik"; then
            say "start $i of $STARTS failed; the program said:"
            cat "$PLOVIK_LOG" >&2
            return 1
        fi
    done
    say "$STARTS starts, none failed"
}

main "$@"
