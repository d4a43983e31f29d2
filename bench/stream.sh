#!/usr/bin/env bash
# Streaming: how soon a line reaches a pipe after it was found, while the
# search goes on. Drive C: holds one matching file and is searched first;
# drive D: is a directory of 300,000 files that do not match. A reader
# notes when the line arrives and when the output ends; the goal is the
# line within 100 ms of the start, long before the end.
# Usage: bench/stream.sh [ROUNDS]   (default 9)
# Environment: BENCH_DIR (default /tmp/plovik-bench), PLOVIK_FIND.
set -euo pipefail

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$BENCH")"
source "$BENCH/common.sh"

FINDER="$(finder_path)"
DATA="${BENCH_DIR:-/tmp/plovik-bench}"
BIG="$DATA/flat-300000"
SMALL="$DATA/stream-small"
python3 "$BENCH/gen_tree.py" --dirs 0 --files 300000 "$BIG"
mkdir -p "$SMALL"
: >"$SMALL/MARK0012.TXT"
find "$BIG" >/dev/null # warm

python3 - "$FINDER" "$SMALL" "$BIG" "${1:-9}" <<'EOF'
import os, statistics, subprocess, sys, time

finder, small, big, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
firsts, ends = [], []
for _ in range(rounds):
    start = time.monotonic()
    proc = subprocess.Popen([finder, "--drive", "C=" + small, "--drive", "D=" + big, "MARK0012.TXT"],
                            stdout=subprocess.PIPE)
    first = None
    while True:
        chunk = os.read(proc.stdout.fileno(), 65536)
        if not chunk:
            break
        if first is None:
            first = time.monotonic() - start
    end = time.monotonic() - start
    proc.wait()
    if first is None:
        sys.exit("stream: the line never came")
    firsts.append(first * 1000)
    ends.append(end * 1000)
first, end = statistics.median(firsts), statistics.median(ends)
print(f"stream: C:'s line after {first:.1f} ms (at most {max(firsts):.1f}), the output's end after "
      f"{end:.1f} ms; median of {rounds}; goal: at most 100 ms: {'yes' if max(firsts) <= 100 else 'no'}")
EOF
