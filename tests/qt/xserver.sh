# shellcheck shell=bash
# What the tests that run the real program on a virtual X server share: a
# server of their own on a display it picks itself, the window manager when
# one is installed, and waits that end when what they wait for has happened,
# within a generous bound. Sourced, never run; the caller has set
# -euo pipefail and defines say().

# How long one wait may last, in seconds: a guard against hanging on a
# loaded machine, not a timing.
X_BOUND="${X_BOUND:-60}"

# Runs the command until it succeeds; false when it still fails after
# X_BOUND seconds.
wait_until() { # command...
    local end=$((SECONDS + X_BOUND))
    until "$@"; do
        if ((SECONDS >= end)); then
            return 1
        fi
        sleep 0.05
    done
}

# Waits until the process, a child of this shell, ends; its status, or 124
# when it still runs after X_BOUND seconds (it is killed then).
wait_for_exit() { # pid
    local pid="$1" guard ended="" status=0
    sleep "$X_BOUND" &
    guard=$!
    wait -n -p ended "$pid" "$guard" || status=$?
    if [[ "$ended" != "$pid" ]]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        return 124
    fi
    kill "$guard" 2>/dev/null || true
    wait "$guard" 2>/dev/null || true
    return "$status"
}

# Waits for the program to end after what was done to it; false, with the
# reason said, unless it ended with status 0.
expect_clean_exit() { # pid what-was-done
    local status=0
    wait_for_exit "$1" || status=$?
    if ((status == 124)); then
        say "the program did not end within $X_BOUND s of $2"
        return 1
    fi
    if ((status != 0)); then
        say "the program ended with status $status after $2"
        return 1
    fi
}

# Starts Xvfb with the given arguments on a free display, which the server
# itself picks and names once it accepts clients, and exports DISPLAY. Sets
# XVFB_PID and XVFB_DIR, where the server's output goes (XVFB_DIR/log).
start_xvfb() { # Xvfb arguments...
    local n=""
    XVFB_DIR="$(mktemp -d /tmp/plovik-x-XXXXXX)"
    mkfifo "$XVFB_DIR/display"
    Xvfb -displayfd 3 -nolisten tcp "$@" 3>"$XVFB_DIR/display" >"$XVFB_DIR/log" 2>&1 &
    XVFB_PID=$!
    # Ends at the number, or at once when the server exits without one.
    read -r -t "$X_BOUND" n <"$XVFB_DIR/display" || true
    if [[ ! "$n" =~ ^[0-9]+$ ]]; then
        say "Xvfb did not start:"
        cat "$XVFB_DIR/log" >&2
        stop_xvfb
        return 1
    fi
    export DISPLAY=":$n"
}

# Ends the server and its window manager, if any, and removes XVFB_DIR.
stop_xvfb() {
    stop_wm
    if [[ -n "${XVFB_PID:-}" ]]; then
        kill "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" 2>/dev/null || true
    fi
    XVFB_PID=""
    if [[ -n "${XVFB_DIR:-}" ]]; then
        rm -rf "$XVFB_DIR"
    fi
    XVFB_DIR=""
}

# Whether the window manager has taken the screen: it names its check
# window on the root (as every EWMH manager does) after it has asked to
# manage the root's children. True as well once it has gone.
wm_ready_or_gone() {
    local prop
    if ! kill -0 "$WM_PID" 2>/dev/null; then
        return 0
    fi
    prop="$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null || true)"
    [[ "$prop" == *"window id #"* ]]
}

# Starts the first window manager installed and waits until it is ready,
# so that it manages every window mapped from then on: a window mapped while
# it starts may be left unmanaged and unmapped. Sets WM ("" with none) and
# WM_PID; false when it did not become ready.
start_wm() {
    local wm
    WM="" WM_PID=""
    for wm in openbox fluxbox icewm; do
        if command -v "$wm" >/dev/null 2>&1; then
            "$wm" >"$XVFB_DIR/wm.log" 2>&1 &
            WM="$wm" WM_PID=$!
            break
        fi
    done
    if [[ -z "$WM" ]]; then
        return 0
    fi
    if ! wait_until wm_ready_or_gone || ! kill -0 "$WM_PID" 2>/dev/null; then
        say "the window manager $WM did not become ready:"
        cat "$XVFB_DIR/wm.log" >&2
        return 1
    fi
}

stop_wm() {
    if [[ -n "${WM_PID:-}" ]]; then
        kill "$WM_PID" 2>/dev/null || true
        wait "$WM_PID" 2>/dev/null || true
    fi
    WM_PID=""
}
