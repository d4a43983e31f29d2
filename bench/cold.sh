#!/usr/bin/env bash
# Cold-cache walk benchmark: every run reads the tree's directories from the
# disk. The generated tree (300,000 empty files in about 20,000 directories)
# goes into an ext4 image made with mkfs.ext4 -d, attached to a loop device
# with direct I/O (so the host's cache of the image file never answers) and
# mounted read-only. Before each run the file system is unmounted, the
# device's buffers flushed and the file system mounted again; the device's
# read counter tells how many reads the run made, so that a warm run cannot
# pass for a cold one.
#
# Measured side by side, one command after the other in each round, the
# figure the median of the rounds: plovik-find with its readers and without
# them (PLOVIK_READERS=0), find, fdfind with one thread and with its
# default, bfs; the same pinned to two cores (taskset -c 0,1); and an
# archive search ("Also" with all four kinds) against the plain search,
# wall time and CPU time.
#
# Usage: bench/cold.sh [RUNS]   (default 3)
# Environment: PLOVIK_FIND (default build/plovik-find), BENCH_DIR (default
# /tmp/plovik-bench), COLD_FILES (default 300000). Needs root and a free
# loop device; says why and exits 0 without figures where they are missing.
set -euo pipefail

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$BENCH")"
source "$BENCH/common.sh"

RUNS="${1:-3}"
skip() {
    echo "cold: skipped: $*"
    exit 0
}
[[ "$(id -u)" == 0 ]] || skip "needs root to attach a loop device and mount it"
for tool in losetup mkfs.ext4 blockdev mount umount taskset; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing"
done
losetup -f >/dev/null 2>&1 || skip "no free loop device (losetup -f)"
FINDER="$(finder_path)"
ensure_tool fdfind fd-find || true
ensure_tool bfs bfs || true

DATA="${BENCH_DIR:-/tmp/plovik-bench}"
FILES="${COLD_FILES:-300000}"
mkdir -p "$DATA"
TREE="$(bench_tree "$FILES" "$DATA")"
DIRS="$(find "$TREE" -type d | wc -l)"

# The image is made once per tree (its stamp says which).
IMG="$DATA/cold-$FILES.img"
if [[ ! -f "$IMG" || "$IMG" -ot "$TREE.stamp" ]]; then
    echo "cold: making $IMG from $TREE" >&2
    rm -f "$IMG"
    mkfs.ext4 -q -F -b 4096 -N $((FILES + DIRS + 10000)) -d "$TREE" "$IMG" $((FILES / 100 + DIRS / 64 + 256))M ||
        skip "mkfs.ext4 -d could not make the image"
fi

WORK="$(mktemp -d /tmp/plovik-cold-XXXXXX)"
MNT="$WORK/mnt"
mkdir "$MNT"
DEV=""
cleanup() {
    set +e
    mountpoint -q "$MNT" && umount "$MNT"
    [[ -n "$DEV" ]] && losetup -d "$DEV"
    rm -rf "$WORK"
}
trap cleanup EXIT
DEV="$(losetup --direct-io=on --read-only -f --show "$IMG")" || skip "the image could not be attached"
STAT="/sys/block/$(basename "$DEV")/stat"

remount() {
    mountpoint -q "$MNT" && umount "$MNT"
    blockdev --flushbufs "$DEV"
    mount -t ext4 -o ro,noload "$DEV" "$MNT"
}
reads() { awk '{print $1}' "$STAT"; }

RESULTS="$WORK/results"
: >"$RESULTS"
# One cold run: appends "FIGURE|LABEL wall user sys reads" to the results.
cold_run() {
    local figure="$1" label="$2" before after times
    shift 2
    remount
    before="$(reads)"
    times="$({ TIMEFORMAT='%R %U %S' && time "$@" >/dev/null 2>&1; } 2>&1 || true)"
    after="$(reads)"
    echo "$figure|$label $times $((after - before))" >>"$RESULTS"
}

# Rounds of a figure: each command once per round, in turn.
# Usage: figure NAME LABEL 'COMMAND' LABEL 'COMMAND' ...
figure() {
    local name="$1" round i
    shift
    for ((round = 0; round < RUNS; round++)); do
        for ((i = 1; i < $#; i += 2)); do
            local label="${!i}" j=$((i + 1))
            # shellcheck disable=SC2086 # the command line is split as written
            eval "cold_run \"\$name\" \"\$label\" ${!j}"
        done
    done
}

q() { printf '%q' "$1"; }
P="$(q "$FINDER") --drive $(q "C=$MNT")"
M="$(q "$MNT")"
echo "cold: $(nproc) cores, $FILES files in $DIRS directories, image $IMG on $DEV (direct I/O), $RUNS rounds"

txt=(plovik "$P '*.TXT'" "plovik, no readers" "env PLOVIK_READERS=0 $P '*.TXT'" find "find $M -type f -iname '*.TXT'")
all=(plovik "$P '*.*'" "plovik, no readers" "env PLOVIK_READERS=0 $P '*.*'" find "find $M -type f")
if command -v fdfind >/dev/null 2>&1; then
    txt+=("fdfind -j1" "fdfind -j1 -u -i -t f -g '*.TXT' $M" fdfind "fdfind -u -i -t f -g '*.TXT' $M")
    all+=("fdfind -j1" "fdfind -j1 -u -t f . $M" fdfind "fdfind -u -t f . $M")
fi
if command -v bfs >/dev/null 2>&1; then
    txt+=(bfs "bfs $M -type f -iname '*.TXT'")
    all+=(bfs "bfs $M -type f")
fi
figure "*.TXT" "${txt[@]}"
figure "*.*" "${all[@]}"
pinned=(plovik "taskset -c 0,1 $P '*.TXT'" find "taskset -c 0,1 find $M -type f -iname '*.TXT'")
command -v fdfind >/dev/null 2>&1 && pinned+=(fdfind "taskset -c 0,1 fdfind -u -i -t f -g '*.TXT' $M")
figure "*.TXT on 2 cores" "${pinned[@]}"
figure "archives" plain "$P '*.TXT'" "Also, 4 kinds" "$P --archives ZIP,LZH,ARC,PAK '*.TXT'"

# Medians, the first command's time over each peer's, and a warning for
# any run that read too little to have been cold.
python3 - "$RESULTS" "$((DIRS / 2))" <<'EOF'
import statistics
import sys
from collections import OrderedDict

figures = OrderedDict()
for line in open(sys.argv[1]):
    key, rest = line.rstrip("\n").split("|", 1)
    label, wall, user, system, reads = rest.rsplit(" ", 4)
    figures.setdefault(key, OrderedDict()).setdefault(label, []).append(
        (float(wall), float(user) + float(system), int(reads)))
least = int(sys.argv[2])
for name, labels in figures.items():
    first = None
    parts = []
    for label, runs in labels.items():
        wall = statistics.median(r[0] for r in runs)
        cpu = statistics.median(r[1] for r in runs)
        reads = min(r[2] for r in runs)
        first = first or wall
        ratio = "" if wall == first else f", plovik / it {first / wall:.2f}"
        parts.append(f"{label} {wall:.3f} s (cpu {cpu:.2f} s, reads {reads}{ratio})")
        if reads < least:
            print(f"cold: warning: {name}: {label} made only {reads} reads: not a cold run", file=sys.stderr)
    print(f"cold {name}: " + ", ".join(parts))
EOF
