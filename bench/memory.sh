#!/usr/bin/env bash
# Memory of a search of one directory of 1,000,000 empty files: the peak
# resident size of plovik-find with one worker (plain) and with five (plain
# and one a kind: --archives ZIP,LZH,ARC,PAK), each with every file a line
# ('*.*') and with no line at all ('*.QQQ'), against find(1) -type f.
# Usage: bench/memory.sh [FILES]   (default 1000000)
# Environment: PLOVIK_FIND (default build/plovik-find), BENCH_DIR (default
# /tmp/plovik-bench). Builds nothing.
set -euo pipefail

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$BENCH")"
source "$BENCH/common.sh"

FILES="${1:-1000000}"
FINDER="$(finder_path)"
DIR="${BENCH_DIR:-/tmp/plovik-bench}/flat-$FILES"
python3 "$BENCH/gen_tree.py" --dirs 0 --files "$FILES" "$DIR"
find "$DIR" >/dev/null # warm

# Prints "memory LABEL: X MB peak resident, T s" for one command, its
# output to /dev/null.
peak() {
    python3 - "$@" <<'PY'
import os, subprocess, sys, time
label, argv = sys.argv[1], sys.argv[2:]
start = time.perf_counter()
proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
_, status, usage = os.wait4(proc.pid, 0)
elapsed = time.perf_counter() - start
print(f"memory {label}: {usage.ru_maxrss / 1024:.1f} MB peak resident, {elapsed:.2f} s")
PY
}

echo "memory: one directory of $FILES files ($DIR)"
peak "find -type f" find "$DIR" -type f
peak "plovik-find '*.*', 1 worker" "$FINDER" --drive "C=$DIR" '*.*'
peak "plovik-find '*.*', 5 workers" "$FINDER" --drive "C=$DIR" --archives ZIP,LZH,ARC,PAK '*.*'
peak "plovik-find '*.QQQ', 1 worker" "$FINDER" --drive "C=$DIR" '*.QQQ'
peak "plovik-find '*.QQQ', 5 workers" "$FINDER" --drive "C=$DIR" --archives ZIP,LZH,ARC,PAK '*.QQQ'
