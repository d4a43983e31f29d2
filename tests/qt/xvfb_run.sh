#!/usr/bin/env bash
# The real program on a virtual X server, as a user runs it: find its window
# by its title, type a pattern, tick "Search Archives", press Enter, wait
# for result lines, stop, take a picture of the window and quit with the
# Quit button; the program must end with status 0 and its window must have
# stood centred on the screen. With a window manager installed it runs
# under it, started and ready first. Every wait ends when what it waits for
# is seen, within a generous bound (X_BOUND seconds).
#
# Usage: xvfb_run.sh PLOVIK DOCS_DIR
# The picture goes to DOCS_DIR/dialog.png when PLOVIK_UPDATE_DOCS=1, else
# to a temporary directory that is removed afterwards. Exits 77 (skipped)
# when Xvfb, xdotool, xprop or ImageMagick is missing.
set -euo pipefail

SKIP=77
# The screen of the virtual server.
SCREEN_CX=1024
SCREEN_CY=768
# Where the push buttons stand in the dialog template (dialog units, from
# the bottom-left corner) and the template's size.
DLG_CX=337
DLG_CY=165
QUIT_X=287 QUIT_Y=108 QUIT_CX=44 QUIT_CY=20
ARCHIVES_X=9 ARCHIVES_Y=124 ARCHIVES_CX=86 ARCHIVES_CY=10
RESULTS_X=4 RESULTS_Y=4 RESULTS_CX=327 RESULTS_CY=92
# The status line.
STATUS_X=6 STATUS_Y=98 STATUS_CX=187 STATUS_CY=8

say() {
    printf 'xvfb_run.sh: %s\n' "$*" >&2
}

# shellcheck source=tests/qt/xserver.sh
source "$(dirname "${BASH_SOURCE[0]}")/xserver.sh"

# Counts the pixels of the window's picture that are dark blue, the colour
# of plain result lines.
dark_blue_pixels() ( # window
    # A picture that could not be taken counts none.
    set +o pipefail
    import -window "$1" png:- 2>/dev/null |
        convert png:- -depth 8 -format %c histogram:info:- 2>/dev/null |
        sed -nE 's/^ *([0-9]+): *\( *([0-9.]+), *([0-9.]+), *([0-9.]+).*/\1 \2 \3 \4/p' |
        awk '$2 < 48 && $3 < 48 && $4 > 96 && $4 < 176 { n += $1 } END { print n + 0 }'
)

# The geometry (WxH+X+Y) of a control given in dialog units, in pixels of
# the window.
control_geometry() { # width height x y cx cy
    local width="$1" height="$2" x="$3" y="$4" cx="$5" cy="$6"
    printf '%dx%d+%d+%d\n' $((cx * width / DLG_CX)) $((cy * height / DLG_CY)) \
        $((x * width / DLG_CX)) $(((DLG_CY - y - cy) * height / DLG_CY))
}

# Clicks the centre of a control given in dialog units.
click_control() { # window width height x y cx cy
    local win="$1" width="$2" height="$3" x="$4" y="$5" cx="$6" cy="$7"
    local px=$(((2 * x + cx) * width / (2 * DLG_CX)))
    local py=$(((2 * DLG_CY - 2 * y - cy) * height / (2 * DLG_CY)))
    xdotool mousemove --window "$win" "$px" "$py" click 1
}

# Windows of the program on the screen now: its dialog, and a menu while one is open.
shown_windows() { # pid
    xdotool search --onlyvisible --pid "$1" 2>/dev/null | wc -l
}

# Whether the program shows more windows than count, or at most count.
windows_more_than() { # pid count
    (($(shown_windows "$1") > $2))
}
windows_at_most() { # pid count
    (($(shown_windows "$1") <= $2))
}

# The colour of one pixel of the window, as "r,g,b".
pixel_at() ( # window x y
    set +o pipefail
    import -window "$1" -crop "1x1+$2+$3" -depth 8 txt:- 2>/dev/null |
        sed -nE 's/^0,0: *\( *([0-9]+), *([0-9]+), *([0-9]+).*/\1,\2,\3/p'
)

# A click of button 2 on the first result line selects it (the free right
# end of its row leaves white) and opens the line's menu (a window more of
# the program's, above the dialog); Escape closes the menu.
check_line_menu() { # window width height pid
    local win="$1" width="$2" height="$3" pid="$4" before
    local px=$(((2 * RESULTS_X + RESULTS_CX / 4) * width / (2 * DLG_CX)))
    local py=$(((DLG_CY - RESULTS_Y - RESULTS_CY) * height / DLG_CY + 8))
    local pxEnd=$(((RESULTS_X + RESULTS_CX) * width / DLG_CX - 30))
    if [[ "$(pixel_at "$win" "$pxEnd" "$py")" != 255,255,255 ]]; then
        say "the first result line is already drawn selected"
        return 1
    fi
    before="$(shown_windows "$pid")"
    xdotool mousemove --window "$win" "$px" "$py" click 3
    if ! wait_until windows_more_than "$pid" "$before"; then
        say "a click of button 2 on a result line opened no menu"
        return 1
    fi
    if [[ "$(pixel_at "$win" "$pxEnd" "$py")" == 255,255,255 ]]; then
        say "button 2 on a result line did not select it"
        return 1
    fi
    say "button 2 on a result line selected it and opened its menu"
    xdotool key Escape
    if ! wait_until windows_at_most "$pid" "$before"; then
        say "the line's menu did not close on Escape"
        return 1
    fi
}

# Sets STATUS to the number of colours and a signature of the pixels of the
# status line as shown now (empty when no picture could be taken).
read_status() { # window geometry
    # A picture that could not be taken reads as nothing.
    STATUS="$(
        set +o pipefail
        import -window "$1" png:- 2>/dev/null |
            convert png:- -crop "$2" +repage -format '%k %#' info:- 2>/dev/null
    )"
}

# Whether the status line shows text (a single colour is a window not yet
# painted); its look goes to STATUS.
status_painted() { # window geometry
    read_status "$1" "$2"
    [[ -n "$STATUS" && "${STATUS%% *}" -gt 1 ]]
}

# Whether the status line looks as given (the same text), or the program
# has ended.
status_is_or_gone() { # window geometry status pid
    kill -0 "$4" 2>/dev/null || return 0
    read_status "$1" "$2"
    [[ "$STATUS" == "$3" ]]
}

# Whether more than count dark blue pixels are shown, or the program has
# ended.
lines_shown_or_gone() { # window count pid
    kill -0 "$3" 2>/dev/null || return 0
    (($(dark_blue_pixels "$1") > $2))
}

# Ends the program that failed the session; its output is shown by main.
give_up() { # pid message
    say "$2"
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    return 1
}

# Starts the program and acts as its user; the program's output goes to log.
session() { # plovik picture log
    local plovik="$1" picture="$2" log="$3" win pid
    QT_QPA_PLATFORM=xcb "$plovik" >"$log" 2>&1 &
    pid=$!
    if ! win="$(timeout "$X_BOUND" xdotool search --sync --onlyvisible --name '^ - A PM Plovik$' |
        head -n 1)" || [[ -z "$win" ]]; then
        give_up "$pid" "no window titled ' - A PM Plovik' appeared within $X_BOUND s"
        return 1
    fi
    # shellcheck disable=SC2034 # SCREEN and WINDOW are set by the eval
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$win")"
    say "window $win: ${WIDTH}x${HEIGHT} at $X,$Y${WM:+ under $WM}"
    # Centred on the screen (a window manager may move it).
    if [[ -z "$WM" ]] && ((X < 0 || Y < 0 ||
        (2 * X + WIDTH - SCREEN_CX) * (2 * X + WIDTH - SCREEN_CX) > 4 ||
        (2 * Y + HEIGHT - SCREEN_CY) * (2 * Y + HEIGHT - SCREEN_CY) > 4)); then
        give_up "$pid" "the dialog is not centred on the ${SCREEN_CX}x${SCREEN_CY} screen"
        return 1
    fi
    local status_at
    status_at="$(control_geometry "$WIDTH" "$HEIGHT" "$STATUS_X" "$STATUS_Y" "$STATUS_CX" "$STATUS_CY")"

    # The pattern field has the focus once the window has the keyboard;
    # what is typed next comes after that on the program's connection.
    if ! xdotool windowfocus --sync "$win"; then
        give_up "$pid" "the window could not be given the keyboard"
        return 1
    fi
    if ! wait_until status_painted "$win" "$status_at"; then
        give_up "$pid" "the window was not painted within $X_BOUND s"
        return 1
    fi
    local idle="$STATUS" before
    before="$(dark_blue_pixels "$win")"
    # Replace "*.*" and press Enter, with archives too: a click on "Search
    # Archives" ticks "Also" with it.
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 40 '*.CONF'
    click_control "$win" "$WIDTH" "$HEIGHT" "$ARCHIVES_X" "$ARCHIVES_Y" "$ARCHIVES_CX" "$ARCHIVES_CY"
    xdotool key Return
    # Result lines: dark blue text in the list.
    if ! wait_until lines_shown_or_gone "$win" $((before + 40)) "$pid" || ! kill -0 "$pid" 2>/dev/null; then
        give_up "$pid" "no result line was shown within $X_BOUND s"
        return 1
    fi
    # Stop: Escape stops a running search and does nothing once it has
    # ended. The status line reads as at the start once the last worker
    # has reported.
    xdotool key Escape
    if ! wait_until status_is_or_gone "$win" "$status_at" "$idle" "$pid" || ! kill -0 "$pid" 2>/dev/null; then
        give_up "$pid" "the search did not end within $X_BOUND s of Escape"
        return 1
    fi
    if xdotool search --onlyvisible --name '^Plovik$' >/dev/null 2>&1; then
        give_up "$pid" "a message box is open"
        return 1
    fi
    import -window "$win" "$picture"
    say "picture: $picture"

    if ! check_line_menu "$win" "$WIDTH" "$HEIGHT" "$pid"; then
        give_up "$pid" "the result line's menu failed"
        return 1
    fi

    click_control "$win" "$WIDTH" "$HEIGHT" "$QUIT_X" "$QUIT_Y" "$QUIT_CX" "$QUIT_CY"
    expect_clean_exit "$pid" Quit
}

main() {
    if (($# != 2)); then
        say "usage: xvfb_run.sh PLOVIK DOCS_DIR"
        return 2
    fi
    local plovik="$1" docs="$2" tool outdir picture log status=0
    for tool in Xvfb xdotool xprop import convert; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            say "$tool is not installed: skipped"
            return "$SKIP"
        fi
    done
    if [[ "${PLOVIK_UPDATE_DOCS:-}" == 1 ]]; then
        outdir="$docs"
        mkdir -p "$outdir"
    else
        outdir="$(mktemp -d /tmp/plovik-xvfb-XXXXXX)"
    fi
    picture="$outdir/dialog.png"
    log="$(mktemp)"
    if start_xvfb -screen 0 "${SCREEN_CX}x${SCREEN_CY}x24"; then
        if start_wm; then
            session "$plovik" "$picture" "$log" || status=$?
        else
            status=1
        fi
        stop_xvfb
    else
        status=1
    fi
    if ((status != 0)); then
        cat "$log" >&2
    fi
    rm -f "$log"
    if [[ "$outdir" != "$docs" ]]; then
        rm -rf "$outdir"
    fi
    return "$status"
}

main "$@"
