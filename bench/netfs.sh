#!/usr/bin/env bash
# Slow network drive benchmark: the generated tree (45,000 empty files in
# about 3,000 directories unless told) shown through bench/netfs_passthrough.c,
# a read-only FUSE file system that waits 1 ms in every operation it serves.
# Before each run the file system is mounted afresh (a new daemon, nothing of
# the last run in the kernel's caches) and unmounted after it.
#
# Measured side by side, one command after the other in each round, the
# figure the median of the rounds: with the daemon's default threads,
# plovik-find against fdfind with its default threads (find and plovik-find
# without readers for scale); with a daemon serving one request at a time
# (-s), plovik-find with its readers against without them
# (PLOVIK_READERS=0); both again pinned to two cores (taskset -c 0,1; the
# daemon is not pinned).
#
# Usage: bench/netfs.sh [RUNS]   (default 3)
# Environment: PLOVIK_FIND (default build/plovik-find), BENCH_DIR (default
# /tmp/plovik-bench), NETFS_FILES (default 45000), NETFS_DELAY_US (default
# 1000). Needs root (or fusermount3), cc and libfuse3's headers; says why
# and exits 0 without figures where they are missing.
set -euo pipefail

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$BENCH")"
source "$BENCH/common.sh"

RUNS="${1:-3}"
skip() {
    echo "netfs: skipped: $*"
    exit 0
}
[[ -e /dev/fuse ]] || skip "no /dev/fuse"
for tool in cc pkg-config taskset mountpoint; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing"
done
if ! pkg-config --exists fuse3; then
    ensure_tool fusermount3 fuse3 || true
    if [[ "$(id -u)" == 0 ]]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y libfuse3-dev >/dev/null 2>&1 || true
    fi
    pkg-config --exists fuse3 || skip "libfuse3's headers are missing (libfuse3-dev)"
fi
if [[ "$(id -u)" != 0 ]]; then
    command -v fusermount3 >/dev/null 2>&1 || skip "needs root or fusermount3 to mount"
fi
FINDER="$(finder_path)"
ensure_tool fdfind fd-find || true

DATA="${BENCH_DIR:-/tmp/plovik-bench}"
FILES="${NETFS_FILES:-45000}"
DELAY="${NETFS_DELAY_US:-1000}"
mkdir -p "$DATA"
TREE="$(bench_tree "$FILES" "$DATA")"
DIRS="$(find "$TREE" -type d | wc -l)"

WORK="$(mktemp -d /tmp/plovik-netfs-XXXXXX)"
MNT="$WORK/mnt"
mkdir "$MNT"
DAEMON=""
# shellcheck disable=SC2046 # pkg-config's words are separate arguments
cc -O2 -Wall -Wextra -o "$WORK/netfs_passthrough" "$BENCH/netfs_passthrough.c" $(pkg-config --cflags --libs fuse3)

# Unmounts the tree, if mounted, and waits for its daemon to end.
unmount() {
    if mountpoint -q "$MNT"; then
        fusermount3 -u "$MNT" 2>/dev/null || umount "$MNT" 2>/dev/null || umount -l "$MNT"
    fi
    if [[ -n "$DAEMON" ]]; then
        # A daemon whose mount could not go does not end by itself.
        mountpoint -q "$MNT" && kill "$DAEMON" 2>/dev/null
        wait "$DAEMON" 2>/dev/null || true
        DAEMON=""
    fi
}
cleanup() {
    set +e
    unmount
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Mounts the tree afresh; "-s" for a daemon serving one request at a time.
mount_tree() {
    unmount
    "$WORK/netfs_passthrough" --delay-us="$DELAY" "$TREE" "$MNT" -f "$@" 2>>"$WORK/daemon.log" &
    DAEMON=$!
    local i
    for ((i = 0; i < 500; i++)); do
        mountpoint -q "$MNT" && return 0
        kill -0 "$DAEMON" 2>/dev/null || break
        sleep 0.01
    done
    cat "$WORK/daemon.log" >&2
    skip "the passthrough could not be mounted on $MNT"
}

RESULTS="$WORK/results"
: >"$RESULTS"
# One run on a fresh mount: appends "FIGURE|LABEL wall user sys" to the results.
netfs_run() {
    local figure="$1" daemon="$2" label="$3" times
    shift 3
    # shellcheck disable=SC2086 # no option, or the one option
    mount_tree $daemon
    times="$({ TIMEFORMAT='%R %U %S' && time "$@" >/dev/null 2>&1; } 2>&1 || true)"
    unmount
    echo "$figure|$label $times" >>"$RESULTS"
}

# Rounds of a figure: each command once per round, in turn.
# Usage: figure NAME DAEMON-OPTION LABEL 'COMMAND' LABEL 'COMMAND' ...
figure() {
    local name="$1" daemon="$2" round i
    shift 2
    for ((round = 0; round < RUNS; round++)); do
        for ((i = 1; i < $#; i += 2)); do
            local label="${!i}" j=$((i + 1))
            # shellcheck disable=SC2086 # the command line is split as written
            eval "netfs_run \"\$name\" \"\$daemon\" \"\$label\" ${!j}"
        done
    done
}

q() { printf '%q' "$1"; }
P="$(q "$FINDER") --drive $(q "C=$MNT")"
M="$(q "$MNT")"

# The finder must report what its peers report through the mount, or the
# figures compare unlike work.
mount_tree
ours="$("$FINDER" --drive "C=$MNT" '*.TXT' | wc -l || true)"
theirs="$(find "$MNT" -type f -iname '*.TXT' | wc -l)"
unmount
[[ "$ours" == "$theirs" ]] || echo "netfs: warning: plovik-find lists $ours lines for *.TXT, find $theirs files" >&2

echo "netfs: $(nproc) cores, $FILES files in $DIRS directories, $DELAY us per operation, $RUNS rounds; $(uptime | sed 's/.*load/load/')"

threaded=(plovik "$P '*.TXT'" "plovik, no readers" "env PLOVIK_READERS=0 $P '*.TXT'" find "find $M -type f -iname '*.TXT'")
pinned=(plovik "taskset -c 0,1 $P '*.TXT'")
if command -v fdfind >/dev/null 2>&1; then
    # -u: hidden and ignored files too; -i: the pattern ignores case, as ours does.
    threaded+=(fdfind "fdfind -u -i -t f -g '*.TXT' $M")
    pinned+=(fdfind "taskset -c 0,1 fdfind -u -i -t f -g '*.TXT' $M")
fi
single=(plovik "$P '*.TXT'" "plovik, no readers" "env PLOVIK_READERS=0 $P '*.TXT'")
single_pinned=(plovik "taskset -c 0,1 $P '*.TXT'" "plovik, no readers" "taskset -c 0,1 env PLOVIK_READERS=0 $P '*.TXT'")
figure "*.TXT, threaded daemon" "" "${threaded[@]}"
figure "*.TXT, threaded daemon, 2 cores" "" "${pinned[@]}"
figure "*.TXT, one request at a time" "-s" "${single[@]}"
figure "*.TXT, one request at a time, 2 cores" "-s" "${single_pinned[@]}"
echo "netfs: done; $(uptime | sed 's/.*load/load/')"

# Medians and the first command's time over each peer's.
python3 - "$RESULTS" <<'EOF'
import statistics
import sys
from collections import OrderedDict

figures = OrderedDict()
for line in open(sys.argv[1]):
    key, rest = line.rstrip("\n").split("|", 1)
    label, wall, user, system = rest.rsplit(" ", 3)
    figures.setdefault(key, OrderedDict()).setdefault(label, []).append((float(wall), float(user) + float(system)))
for name, labels in figures.items():
    first = None
    parts = []
    for label, runs in labels.items():
        wall = statistics.median(r[0] for r in runs)
        cpu = statistics.median(r[1] for r in runs)
        first = first or wall
        ratio = "" if wall == first else f", plovik / it {first / wall:.2f}"
        parts.append(f"{label} {wall:.3f} s (cpu {cpu:.2f} s{ratio})")
    print(f"netfs {name}: " + ", ".join(parts))
EOF
