#!/usr/bin/env bash
# A drive that never answers hangs nothing but the worker that searches it.
#
# Makes a small machine of its own: a mount namespace with a root holding
# the programs under test and their libraries (drive C:), a memory file
# system with files (drive D:) and, mounted last, a FUSE file system of type
# fuse.sshfs whose root never answers (drive E:, and a mount point below
# C:). There, with the drive map of the mount table:
#   - plovik-find, searching for one file of D:, writes its line to a pipe
#     while its worker waits on E: (a reader notes when each line comes);
#   - plovik-find starts, searches C: and D: and prints their lines while
#     its worker waits on E:; once E: goes away it ends with every line;
#   - plovik-find with the dead file system given as a folder (--drive)
#     searches the other folder all the same;
#   - the dialog (on the headless window system) opens with all three
#     drives, from the mount table and given as folders, searches C: and D:, answers Stop and Quit while the worker
#     waits, and closes when E: goes away;
#   - an archive search of D:, where a dead FUSE file system is mounted
#     over one of its archives, lists the others and never asks the dead
#     one anything.
# Every wait is bounded; the FUSE process and the programs are killed at the
# end whatever happened.
# Usage: dead_mount.sh PLOVIK_FIND DEAD_DRIVE_TEST FUSE_SCRIPT
# Exit 77 (skipped) where the machine cannot be made: not root, no
# /dev/fuse, no python3-fusepy, no mount namespace or FUSE mount.
set -euo pipefail

skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

if [[ "${1:-}" != --inside ]]; then
    [[ $# -eq 3 ]] || fail "usage: $0 PLOVIK_FIND DEAD_DRIVE_TEST FUSE_SCRIPT"
    [[ "$(id -u)" == 0 ]] || skip "needs root to make a mount namespace and mount FUSE"
    [[ -c /dev/fuse ]] || skip "/dev/fuse is missing"
    /usr/bin/python3 -c 'import fusepy' 2>/dev/null || skip "python3-fusepy is not installed"
    command -v unshare >/dev/null && command -v chroot >/dev/null || skip "unshare or chroot is missing"
    unshare --mount --propagation private true 2>/dev/null || skip "cannot make a mount namespace here"
    exec unshare --mount --propagation private bash "$0" --inside "$@"
fi
shift
FINDER="$1" DIALOG_TEST="$2" FUSE_SCRIPT="$3"

WORK="$(mktemp -d /tmp/plovik-dead-XXXXXX)"
ROOT="$WORK/root"
FUSE_PID=""
FINDER_PID=""
READER_PID=""
cleanup() {
    local status=$?
    set +e
    [[ -n "$FINDER_PID" ]] && kill -9 "$FINDER_PID" 2>/dev/null
    [[ -n "$READER_PID" ]] && kill -9 "$READER_PID" 2>/dev/null
    [[ -n "$FUSE_PID" ]] && kill -9 "$FUSE_PID" 2>/dev/null
    wait 2>/dev/null
    umount -l "$ROOT/dead" "$ROOT/other/X.ZIP" "$ROOT/other" "$ROOT/proc" "$ROOT" 2>/dev/null
    rm -rf "$WORK"
    exit "$status"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# Copies programs with every library they load, each at its own path.
install_programs() {
    local program lib
    for program in "$@"; do
        mkdir -p "$ROOT/bin"
        cp "$program" "$ROOT/bin/"
        for lib in $(ldd "$program" | grep -o '/[^ ]*'); do
            mkdir -p "$ROOT$(dirname "$lib")"
            cp -L "$lib" "$ROOT$lib"
        done
    done
}

mkdir -p "$ROOT"
mount -t tmpfs plovik-root "$ROOT"
install_programs "$FINDER" "$DIALOG_TEST"
mkdir "$ROOT/proc" "$ROOT/other" "$ROOT/dead" "$ROOT/tmp"
mount -t proc proc "$ROOT/proc"
touch "$ROOT/CROOT.TXT"
mount -t tmpfs plovik-other "$ROOT/other"
# More than the 64 KiB plovik-find holds before it writes.
COUNT=1500
for ((i = 0; i < COUNT; i++)); do
    : >"$ROOT/other/FILE$i-ON-THE-DRIVE-THAT-ANSWERS-AS-EVERY-DRIVE-SHOULD.TXT"
done

ASKED="$ROOT/tmp/asked" # where the dialog test, inside the root, sees it too
mounted() { grep -q " $ROOT/dead fuse.sshfs " /proc/self/mounts; }
asked() { [[ -s "$ASKED" ]]; }
ended() { ! kill -0 "$FINDER_PID" 2>/dev/null; }

# Mounts the dead drive afresh, with nothing asked of it yet; runs the
# command given when it cannot.
mount_dead() {
    if mounted; then umount -l "$ROOT/dead"; fi
    : >"$ASKED"
    /usr/bin/python3 "$FUSE_SCRIPT" "$ROOT/dead" "$ASKED" >"$WORK/fuse.log" 2>&1 &
    FUSE_PID=$!
    wait_for 15 mounted || "$@" "the FUSE file system could not be mounted: $(head -c 300 "$WORK/fuse.log")"
}

# The dead drive goes away: the call that waits on it fails and the search
# ends. Sets status to the finder's exit status.
end_dead_drive() {
    kill -9 "$FUSE_PID"
    wait "$FUSE_PID" 2>/dev/null || true # killed, as meant
    FUSE_PID=""
    wait_for 30 ended || fail "plovik-find did not end once the dead drive was gone"
    status=0
    wait "$FINDER_PID" || status=$?
    FINDER_PID=""
}

mount_dead skip

# ---- plovik-find through a pipe: one line of D: ---------------------------
# The reader notes the time each line comes at; the search cannot end
# while E: does not answer, so the line must come before the end.
mkfifo "$WORK/pipe"
while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done <"$WORK/pipe" >"$WORK/arrivals" &
READER_PID=$!
started=$EPOCHREALTIME
chroot "$ROOT" /bin/plovik-find 'FILE7-*.TXT' >"$WORK/pipe" 2>"$WORK/err" &
FINDER_PID=$!
arrived() { grep -q ' D:\\FILE7-ON-' "$WORK/arrivals"; }
wait_for 30 arrived || fail "D:'s line did not reach the pipe within 30 s while E: did not answer"
wait_for 30 asked || fail "plovik-find never reached the dead drive"
kill -0 "$FINDER_PID" 2>/dev/null || fail "plovik-find ended while the dead drive had not answered"
echo "plovik-find | reader: D:'s line came $(awk -v s="$started" '{ printf "%.0f", ($1 - s) * 1000; exit }' \
    "$WORK/arrivals") ms after the start, while the search waited on E:"
end_dead_drive
((status == 0)) || fail "plovik-find exited $status: $(head -c 300 "$WORK/err")"
wait "$READER_PID" || true
READER_PID=""
(($(wc -l <"$WORK/arrivals") == 1)) || fail "the pipe got more than D:'s line: $(head -c 300 "$WORK/arrivals")"

# ---- plovik-find ----------------------------------------------------------
mount_dead fail
chroot "$ROOT" /bin/plovik-find '*.TXT' >"$WORK/out" 2>"$WORK/err" &
FINDER_PID=$!
printed() { (($(stat -c %s "$WORK/out") > 0)); }
wait_for 30 printed || fail "plovik-find printed nothing within 30 s: it hangs on the dead drive"
wait_for 30 asked || fail "plovik-find never reached the dead drive"
kill -0 "$FINDER_PID" 2>/dev/null || fail "plovik-find ended while the dead drive had not answered"
grep -q '^D:\\FILE' "$WORK/out" || fail "no line of drive D: came while E: did not answer"
end_dead_drive
((status == 0)) || fail "plovik-find exited $status: $(head -c 300 "$WORK/err")"
lines="$(wc -l <"$WORK/out")"
((lines == COUNT + 1)) || fail "plovik-find printed $lines lines, not $((COUNT + 1))"
grep -qx 'C:\\CROOT.TXT' "$WORK/out" || fail "C:'s file is missing"
if grep -q '^E:' "$WORK/out"; then fail "lines of the dead drive"; fi
echo "plovik-find: $lines lines, C: and D: searched while E: did not answer"

# ---- plovik-find with the dead drive given as a folder --------------------
# The folder is looked at before the search starts; it must not hold it.
mount_dead fail
chroot "$ROOT" /bin/plovik-find --drive C=/other --drive D=/dead '*.TXT' >"$WORK/out" 2>"$WORK/err" &
FINDER_PID=$!
wait_for 30 printed || fail "plovik-find --drive D=DEAD printed nothing within 30 s: the dead folder holds it"
wait_for 30 asked || fail "plovik-find never reached the dead folder"
kill -0 "$FINDER_PID" 2>/dev/null || fail "plovik-find ended while the dead folder had not answered"
end_dead_drive
((status == 0)) || fail "plovik-find exited $status: $(head -c 300 "$WORK/err")"
lines="$(wc -l <"$WORK/out")"
((lines == COUNT)) || fail "plovik-find --drive printed $lines lines, not $COUNT"
if grep -qv '^C:\\FILE' "$WORK/out"; then fail "lines not of C:'s folder: $(grep -v '^C:' "$WORK/out" | head -3)"; fi
echo "plovik-find --drive: $lines lines of C: while the dead folder D: did not answer"

# ---- the dialog, with the drives of the mount table and as folders ---------
for as_folders in "" 1; do
    mount_dead fail
    # The test kills the FUSE process itself once it has seen the worker wait.
    env PLOVIK_DEAD_ASKED="${ASKED#"$ROOT"}" PLOVIK_DEAD_FS_PID="$FUSE_PID" PLOVIK_DRIVE_FILES="$COUNT" \
        ${as_folders:+PLOVIK_DEAD_AS_FOLDERS=1} \
        chroot "$ROOT" /bin/"$(basename "$DIALOG_TEST")" --gtest_filter='DeadDrive.*' >"$WORK/dialog" 2>&1 &
    FINDER_PID=$!
    wait_for 120 ended || fail "the dialog test${as_folders:+ (folders)} did not end: $(tail -20 "$WORK/dialog")"
    status=0
    wait "$FINDER_PID" || status=$?
    FINDER_PID=""
    grep -q '\[  PASSED  \] 1 test' "$WORK/dialog" ||
        fail "the dialog test${as_folders:+ (folders)} failed ($status): $(tail -30 "$WORK/dialog")"
    echo "dialog${as_folders:+ (folders)}: opened with C:, D:, E:, searched C: and D:, closed once E: was gone"
done

# ---- an archive under a dead mount --------------------------------------------
/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").writestr("INSIDE.TXT", "x")' \
    "$ROOT/other/REAL.ZIP"
: >"$ROOT/other/X.ZIP"
: >"$ASKED"
/usr/bin/python3 "$FUSE_SCRIPT" "$ROOT/other/X.ZIP" "$ASKED" deadzip >"$WORK/fuse.log" 2>&1 &
FUSE_PID=$!
zip_mounted() { grep -q " $ROOT/other/X.ZIP fuse.deadzip " /proc/self/mounts; }
wait_for 15 zip_mounted || fail "the FUSE file system could not be mounted over a file: $(head -c 300 "$WORK/fuse.log")"
chroot "$ROOT" /bin/plovik-find --drive D=/other --archives ZIP --only '*.TXT' >"$WORK/out" 2>"$WORK/err" &
FINDER_PID=$!
wait_for 30 ended || fail "the archive search hangs on the archive under the dead mount"
status=0
wait "$FINDER_PID" || status=$?
FINDER_PID=""
((status == 0)) || fail "plovik-find exited $status: $(head -c 300 "$WORK/err")"
[[ "$(cat "$WORK/out")" == 'D:\REAL.ZIP--> (/INSIDE.TXT)' ]] || fail "archive search printed: $(head -c 300 "$WORK/out")"
[[ ! -s "$ASKED" ]] || fail "the dead file system over X.ZIP was asked: $(head -c 300 "$ASKED")"
echo "archives: D:'s archive listed, the one under the dead mount left untouched"
