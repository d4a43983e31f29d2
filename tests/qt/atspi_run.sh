#!/usr/bin/env bash
# The real program run on a folder on a virtual X server, under the window
# manager when one is installed, with a session bus and the accessibility
# bus of at-spi2: tests/qt/atspi_check.py reads it as a screen reader does
# and works it with real keys and clicks. Exits 77 (skipped) where a tool
# or the bus is missing.
#
# Usage: atspi_run.sh PLOVIK DROP_TARGET [DOCS_DIR]
# With PLOVIK_UPDATE_DOCS=1 the picture of the dialog on its folder goes to
# DOCS_DIR/folder.png.
set -euo pipefail

SKIP=77

say() {
    printf 'atspi_run.sh: %s\n' "$*" >&2
}

# shellcheck source=tests/qt/xserver.sh
source "$(dirname "${BASH_SOURCE[0]}")/xserver.sh"

PYTHON=/usr/bin/python3
LAUNCHER=/usr/libexec/at-spi-bus-launcher

# Inside the session bus: the accessibility bus, then the check.
inner() { # plovik drop_target
    "$LAUNCHER" --launch-immediately >"$XVFB_DIR/atspi.log" 2>&1 &
    local launcher=$! status=0
    if ! wait_until dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
        >/dev/null 2>&1; then
        say "the accessibility bus did not start: skipped"
        cat "$XVFB_DIR/atspi.log" >&2
        kill "$launcher" 2>/dev/null || true
        return "$SKIP"
    fi
    "$PYTHON" "$(dirname "${BASH_SOURCE[0]}")/atspi_check.py" "$1" "$2" || status=$?
    kill "$launcher" 2>/dev/null || true
    wait "$launcher" 2>/dev/null || true
    return "$status"
}

main() {
    if [[ "${1:-}" == --inner ]]; then
        shift
        inner "$@"
        return
    fi
    if (($# != 2 && $# != 3)); then
        say "usage: atspi_run.sh PLOVIK DROP_TARGET [DOCS_DIR]"
        return 2
    fi
    if [[ "${PLOVIK_UPDATE_DOCS:-}" == 1 && -n "${3:-}" ]]; then
        export PLOVIK_DOCS_DIR="$3"
    fi
    local tool status=0
    for tool in Xvfb xdotool xclip xprop import dbus-run-session dbus-send "$PYTHON" "$LAUNCHER"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            say "$tool is not installed: skipped"
            return "$SKIP"
        fi
    done
    if ! "$PYTHON" -c 'import pyatspi' 2>/dev/null; then
        say "python3-pyatspi is not installed: skipped"
        return "$SKIP"
    fi
    # The program and the drop target on this server, whatever platform
    # plugin the caller's environment names.
    export QT_QPA_PLATFORM=xcb
    unset WAYLAND_DISPLAY
    start_xvfb -screen 0 1024x768x24 || return 1
    if start_wm; then
        XVFB_DIR="$XVFB_DIR" dbus-run-session -- "${BASH_SOURCE[0]}" --inner "$1" "$2" || status=$?
    else
        status=1
    fi
    stop_xvfb
    return "$status"
}

main "$@"
