#!/usr/bin/env bash
# Quit at once: how long the real dialog's process lives on after its window
# has gone, when Quit is clicked on an idle dialog. On a virtual X server
# under the window manager, ROUNDS times each: bare, and with a session bus
# and the accessibility bus with a screen reader's client listening (as on
# a desktop with assistive technologies on). Prints, in ms, from the click
# to the window's end and from the window's end to the process's end
# (median and worst). Goal: the process ends within 100 ms of the window.
# Usage: bench/quit.sh [ROUNDS]   (default 10)
# Environment: PLOVIK (default build/plovik). Builds nothing.
set -euo pipefail

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$BENCH")"
PLOVIK="${PLOVIK:-$ROOT/build/plovik}"
ROUNDS="${1:-10}"

say() {
    printf 'quit.sh: %s\n' "$*" >&2
}

# shellcheck source=tests/qt/xserver.sh
source "$ROOT/tests/qt/xserver.sh"

# One round: starts the dialog on a folder, clicks Quit once it is shown
# and prints "CLICK_TO_GONE GONE_TO_END" in ms.
round() {
    local dir pid win t0 t1 t2
    dir="$(mktemp -d /tmp/plovik-quit-XXXXXX)"
    QT_QPA_PLATFORM=xcb "$PLOVIK" "$dir" 2>/dev/null &
    pid=$!
    wait_until xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1
    win="$(xdotool search --onlyvisible --pid "$pid" | head -1)"
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$win")"
    # The Quit button's centre, from the dialog template (337 x 165 units).
    xdotool mousemove --window "$win" $(((2 * 287 + 44) * WIDTH / 674)) $(((330 - 216 - 20) * HEIGHT / 330))
    t0=$(date +%s%N)
    xdotool click 1
    while xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; do :; done
    t1=$(date +%s%N)
    wait "$pid" || true
    t2=$(date +%s%N)
    rm -rf "$dir"
    echo "$(((t1 - t0) / 1000000)) $(((t2 - t1) / 1000000))"
}

# ROUNDS rounds; prints the medians and worst cases.
rounds() { # label
    local i
    for ((i = 0; i < ROUNDS; i++)); do round; done |
        sort -n -k2 | awk -v label="$1" '{ a[NR] = $1; b[NR] = $2; if ($1 > ma) ma = $1; if ($2 > mb) mb = $2 }
            END { printf "%-28s click to window gone: median %d ms, worst %d; window gone to process end: median %d ms, worst %d\n",
                  label, a[int((NR + 1) / 2)], ma, b[int((NR + 1) / 2)], mb }'
}

with_atspi() {
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    local launcher=$! listener
    wait_until dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
        >/dev/null 2>&1
    /usr/bin/python3 -c '
import pyatspi
pyatspi.Registry.registerEventListener(lambda e: None, "object:", "window:", "focus:")
pyatspi.Registry.start()' &
    listener=$!
    sleep 1
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 rounds "accessibility bus, listener"
    kill "$listener" "$launcher" 2>/dev/null || true
}

if [[ "${1:-}" == --atspi ]]; then
    ROUNDS="$2"
    with_atspi
    exit
fi
[[ -x "$PLOVIK" ]] || { say "$PLOVIK is not built"; exit 1; }
start_xvfb -screen 0 1024x768x24
start_wm
rounds "bare (${WM:-no window manager})"
dbus-run-session -- "${BASH_SOURCE[0]}" --atspi "$ROUNDS" 2>/dev/null
stop_xvfb
