#!/usr/bin/env bash
# The real program on a virtual X server, as a user runs it: find its window
# by its title, type a pattern, tick "Search Archives", press Enter, wait
# for result lines, stop, take a picture of the window and quit with the
# Quit button; the program must end with status 0 and its window must have
# stood centred on the screen.
#
# Usage: xvfb_run.sh PLOVIK DOCS_DIR
# The picture goes to DOCS_DIR/dialog.png when PLOVIK_UPDATE_DOCS=1, else
# to a temporary directory that is removed afterwards. Exits 77 (skipped)
# when xvfb-run, xdotool or ImageMagick is missing.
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

say() {
    printf 'xvfb_run.sh: %s\n' "$*" >&2
}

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
    local win="$1" width="$2" height="$3" pid="$4" before i
    local px=$(((2 * RESULTS_X + RESULTS_CX / 4) * width / (2 * DLG_CX)))
    local py=$(((DLG_CY - RESULTS_Y - RESULTS_CY) * height / DLG_CY + 8))
    local pxEnd=$(((RESULTS_X + RESULTS_CX) * width / DLG_CX - 30))
    if [[ "$(pixel_at "$win" "$pxEnd" "$py")" != 255,255,255 ]]; then
        say "the first result line is already drawn selected"
        return 1
    fi
    before="$(shown_windows "$pid")"
    xdotool mousemove --window "$win" "$px" "$py" click 3
    for ((i = 0; i < 50; i++)); do
        if (($(shown_windows "$pid") > before)); then
            break
        fi
        sleep 0.1
    done
    if ((i == 50)); then
        say "a click of button 2 on a result line opened no menu"
        return 1
    fi
    if [[ "$(pixel_at "$win" "$pxEnd" "$py")" == 255,255,255 ]]; then
        say "button 2 on a result line did not select it"
        return 1
    fi
    say "button 2 on a result line selected it and opened its menu"
    xdotool key Escape
    for ((i = 0; i < 50; i++)); do
        if (($(shown_windows "$pid") <= before)); then
            return 0
        fi
        sleep 0.1
    done
    say "the line's menu did not close on Escape"
    return 1
}

# Runs on the virtual server: the whole user session.
inside() { # plovik picture
    local plovik="$1" picture="$2" log wm="" wmpid="" win pid status=0
    log="$(mktemp)"
    # A window manager when one is installed; none is needed.
    for wm in openbox fluxbox icewm twm; do
        if command -v "$wm" >/dev/null 2>&1; then
            "$wm" >/dev/null 2>&1 &
            wmpid=$!
            break
        fi
        wm=""
    done
    session "$plovik" "$picture" "$log" "$wm" || status=$?
    if [[ -n "$wmpid" ]]; then
        kill "$wmpid" 2>/dev/null || true
    fi
    if ((status != 0)); then
        cat "$log" >&2
    fi
    rm -f "$log"
    return "$status"
}

# Starts the program and acts as its user; the program's output goes to log.
session() { # plovik picture log wm
    local plovik="$1" picture="$2" log="$3" wm="$4" win pid status i

    QT_QPA_PLATFORM=xcb "$plovik" >"$log" 2>&1 &
    pid=$!
    if ! win="$(timeout 20 xdotool search --sync --onlyvisible --name '^ - A PM Plovik$' | head -n 1)" ||
        [[ -z "$win" ]]; then
        say "no window titled ' - A PM Plovik' appeared"
        kill "$pid" 2>/dev/null || true
        return 1
    fi
    # shellcheck disable=SC2034 # SCREEN and WINDOW are set by the eval
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$win")"
    say "window $win: ${WIDTH}x${HEIGHT} at $X,$Y"
    # Centred on the screen (a window manager may move it).
    if [[ -z "$wm" ]] && ((X < 0 || Y < 0 ||
        (2 * X + WIDTH - SCREEN_CX) * (2 * X + WIDTH - SCREEN_CX) > 4 ||
        (2 * Y + HEIGHT - SCREEN_CY) * (2 * Y + HEIGHT - SCREEN_CY) > 4)); then
        say "the dialog is not centred on the ${SCREEN_CX}x${SCREEN_CY} screen"
        kill "$pid" 2>/dev/null || true
        return 1
    fi

    # The pattern field has the focus: replace "*.*" and press Enter.
    xdotool windowfocus --sync "$win"
    sleep 0.5
    local before
    before="$(dark_blue_pixels "$win")"
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 40 '*.CONF'
    # Archives too: a click on "Search Archives" ticks "Also" with it.
    click_control "$win" "$WIDTH" "$HEIGHT" "$ARCHIVES_X" "$ARCHIVES_Y" "$ARCHIVES_CX" "$ARCHIVES_CY"
    xdotool key Return
    # Result lines: dark blue text in the list.
    for ((i = 0; i < 120; i++)); do
        if (($(dark_blue_pixels "$win") > before + 40)); then
            break
        fi
        sleep 0.5
    done
    if ((i == 120)); then
        say "no result line was shown within a minute"
        kill "$pid" 2>/dev/null || true
        return 1
    fi
    # A few more lines, then stop: Escape stops a running search and does
    # nothing once it has ended.
    sleep 2
    xdotool key Escape
    sleep 2
    if xdotool search --onlyvisible --name '^Plovik$' >/dev/null 2>&1; then
        say "a message box is open"
        kill "$pid" 2>/dev/null || true
        return 1
    fi
    import -window "$win" "$picture"
    say "picture: $picture"

    if ! check_line_menu "$win" "$WIDTH" "$HEIGHT" "$pid"; then
        kill "$pid" 2>/dev/null || true
        return 1
    fi

    click_control "$win" "$WIDTH" "$HEIGHT" "$QUIT_X" "$QUIT_Y" "$QUIT_CX" "$QUIT_CY"
    for ((i = 0; i < 100; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        say "the program did not end within 10 s of Quit"
        kill "$pid" 2>/dev/null || true
        return 1
    fi
    status=0
    wait "$pid" || status=$?
    if ((status != 0)); then
        say "the program ended with status $status"
        return 1
    fi
}

main() {
    if [[ "${1:-}" == --inside ]]; then
        inside "$2" "$3"
        return
    fi
    if (($# != 2)); then
        say "usage: xvfb_run.sh PLOVIK DOCS_DIR"
        return 2
    fi
    local plovik="$1" docs="$2" tool outdir picture status=0
    for tool in xvfb-run Xvfb xdotool import convert; do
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
    xvfb-run -a -s "-screen 0 ${SCREEN_CX}x${SCREEN_CY}x24 -nolisten tcp" \
        "${BASH_SOURCE[0]}" --inside "$plovik" "$picture" || status=$?
    if [[ "$outdir" != "$docs" ]]; then
        rm -rf "$outdir"
    fi
    return "$status"
}

main "$@"
