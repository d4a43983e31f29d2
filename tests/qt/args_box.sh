#!/usr/bin/env bash
# The real program with a wrong argument on a virtual X server: started as
# a launcher starts it (stderr a pipe, a session of its own, no terminal)
# it says why in a box as well, and ends with status 2 once the box is
# answered; started in a terminal it ends at once, with stderr alone.
# Exits 77 (skipped) where Xvfb, xdotool or script is missing.
# Usage: args_box.sh PLOVIK
set -euo pipefail

say() {
    printf 'args_box.sh: %s\n' "$*" >&2
}

# shellcheck source=tests/qt/xserver.sh
source "$(dirname "${BASH_SOURCE[0]}")/xserver.sh"

plovik="$1"
for tool in Xvfb xdotool xprop setsid script; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        say "$tool is not installed: skipped"
        exit 77
    fi
done

box_shown() {
    xdotool search --onlyvisible --name '^Plovik$' >/dev/null 2>&1
}

# Presses Return in the box; true once the program has ended.
answer_box() { # pid
    local window
    window="$(xdotool search --onlyvisible --name '^Plovik$' 2>/dev/null | head -1)" || true
    if [[ -n "$window" ]]; then
        xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
        xdotool key Return >/dev/null 2>&1 || true
    fi
    sleep 0.2
    ! kill -0 "$1" 2>/dev/null
}

# From a launcher: the box, then status 2 and the reason on stderr too.
from_launcher() {
    local err="$XVFB_DIR/err" pid status=0
    env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY setsid "$plovik" -x </dev/null >/dev/null 2>"$err" &
    pid=$!
    if ! wait_until box_shown; then
        say "no box within $X_BOUND s"
        kill "$pid" 2>/dev/null || true
        return 1
    fi
    # Return answers the box once it has the focus: again until it has.
    if ! wait_until answer_box "$pid"; then
        say "the box did not go within $X_BOUND s"
    fi
    wait_for_exit "$pid" || status=$?
    if ((status != 2)); then
        say "after the box: status $status, not 2"
        return 1
    fi
    grep -q "^plovik: unknown option '-x'$" "$err" || { say "stderr lacks the reason:"; cat "$err" >&2; return 1; }
}

# In a terminal: no box; the program ends by itself.
in_terminal() {
    local status=0
    env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY X_PLOVIK="$plovik" \
        timeout "$X_BOUND" script -qec '"$X_PLOVIK" -x' /dev/null >"$XVFB_DIR/term" 2>&1 || status=$?
    if ((status != 2)); then
        say "in a terminal: status $status, not 2 (a box waiting?)"
        return 1
    fi
    grep -q "unknown option '-x'" "$XVFB_DIR/term" || { say "the terminal lacks the reason"; return 1; }
}

status=0
start_xvfb -screen 0 800x600x24 || exit 1
if start_wm; then
    from_launcher || status=1
    in_terminal || status=1
else
    status=1
fi
stop_xvfb
exit "$status"
