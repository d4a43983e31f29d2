#!/usr/bin/env bash
# Stop latency: from fContinueSearch = 0 to the last worker's end report,
# while one worker (plain) or five (plain and one a kind) are inside one
# directory of 300,000 empty files (build/bench/stop_bench).
# Usage: bench/stop.sh [ROUNDS [AFTER_MS]]   (default 9 rounds, stop 20 ms in)
# Environment: BENCH_DIR (default /tmp/plovik-bench), STOP_BENCH (default
# build/bench/stop_bench). Builds nothing.
set -euo pipefail

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$BENCH")"

STOPPER="${STOP_BENCH:-$ROOT/build/bench/stop_bench}"
if [[ ! -x "$STOPPER" ]]; then
    echo "bench: $STOPPER is not built; build the project first or set STOP_BENCH" >&2
    exit 1
fi
DIR="${BENCH_DIR:-/tmp/plovik-bench}/flat-300000"
python3 "$BENCH/gen_tree.py" --dirs 0 --files 300000 "$DIR"
find "$DIR" >/dev/null # warm
"$STOPPER" --dir "$DIR" --rounds "${1:-9}" --after "${2:-20}"
