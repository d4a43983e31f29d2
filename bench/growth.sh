#!/usr/bin/env bash
# Cost growth: the plain walk on trees of 10^3 to 10^6 files and the ZIP
# listing on central directories of 10 to 100,000 members, as time per file
# and per member. The start-up of plovik-find (measured on an empty drive)
# is taken off first, so small sizes are not dominated by it.
# Usage: bench/growth.sh [RUNS]   (default 3)
# Environment: PLOVIK_FIND (default build/plovik-find), BENCH_DIR (default
# /tmp/plovik-bench). Builds nothing of the project.
set -euo pipefail

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$BENCH")"
source "$BENCH/common.sh"

RUNS="${1:-3}"
FINDER="$(finder_path)"
WORK="${BENCH_DIR:-/tmp/plovik-bench}/growth"
mkdir -p "$WORK/empty"

# Median wall time in seconds of a command, output to /dev/null.
median() {
    python3 - "$RUNS" "$@" <<'EOF'
import statistics, subprocess, sys, time
runs, argv = int(sys.argv[1]), sys.argv[2:]
subprocess.run(argv, stdout=subprocess.DEVNULL)  # warm-up
times = []
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL)
    times.append(time.perf_counter() - start)
print(f"{statistics.median(times):.6f}")
EOF
}

# Print "LABEL: T s, X us per UNIT" with the start-up taken off.
per_unit() {
    local label="$1" seconds="$2" count="$3" unit="$4"
    python3 -c "import sys; t=float(sys.argv[2]) - float(sys.argv[3]); \
print(f'{sys.argv[1]}: {float(sys.argv[2]):.3f} s, {max(t, 0) / int(sys.argv[4]) * 1e6:.3f} us per {sys.argv[5]}')" \
        "$label" "$seconds" "$startup" "$count" "$unit"
}

startup="$(median "$FINDER" --drive "C=$WORK/empty" '*.*')"
echo "growth: $(nproc) cores, start-up of plovik-find $startup s, $RUNS rounds"

for files in 1000 10000 100000 1000000; do
    tree="$WORK/tree-$files"
    python3 "$BENCH/gen_tree.py" --seed 7 --dirs $((files / 15)) --files "$files" "$tree" >/dev/null
    per_unit "walk $files files, *.*" "$(median "$FINDER" --drive "C=$tree" '*.*')" "$files" file
    per_unit "walk $files files, *.TXT" "$(median "$FINDER" --drive "C=$tree" '*.TXT')" "$files" file
done

# Each row lists about 100,000 members: 100000 / M archives of M members.
for members in 10 100 1000 10000 100000; do
    corpus="$WORK/zip-$members"
    count=$((100000 / members))
    python3 "$BENCH/gen_archives.py" --seed 7 --zip "$count" --lzh 0 --arc 0 \
        --members "$members" "$members" "$corpus" >/dev/null
    per_unit "list ZIP, $count archives of $members members" \
        "$(median "$FINDER" --drive "C=$corpus/zip" --archives ZIP --only '*.*')" 100000 member
done
