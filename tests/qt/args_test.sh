#!/usr/bin/env bash
# The dialog's command line, up to where a display is needed: a name that
# is no folder, an option, and too many folders end it with status 2 and
# the reason on stderr, before any window. Usage: args_test.sh PLOVIK
set -euo pipefail

plovik="$1"
scratch="$(mktemp -d /tmp/plovik-args-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/file"
status=0

expect() { # want-status want-stderr args...
    local want="$1" want_err="$2" got=0 err
    shift 2
    err="$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$plovik" "$@" 2>&1 >/dev/null)" || got=$?
    if ((got != want)) || [[ "$err" != *"$want_err"* ]]; then
        printf 'FAIL: plovik %s: status %d, stderr %q\n' "$*" "$got" "$err" >&2
        status=1
    fi
}

expect 2 "plovik: no such directory: $scratch/file" "$scratch" "$scratch/file"
expect 2 "plovik: no such directory: $scratch/gone" "$scratch/gone"
expect 2 "plovik: unknown option '--help'" --help
expect 2 "plovik: unknown option '-x'" "$scratch" -x
# After "--" a name may begin with "-"; it is a folder or nothing.
expect 2 "plovik: no such directory: -x" -- -x
mapfile -t many < <(for i in $(seq 25); do echo "$scratch"; done)
expect 2 "plovik: too many folders: at most 24 (C: to Z:)" "${many[@]}"
# Good folders get as far as the display, which is not there.
expect 1 "no display" "$scratch"
exit "$status"
