#!/usr/bin/env bash
# A repeat archive search answered from the kept listings: the ZIP worker's
# walk over the 2,000 ZIP archives of bench/archives.sh's corpus, in one
# process (build/bench/kept_archives_bench), first and repeat.
# Usage: bench/kept_archives.sh [ROUNDS]   (default 5)
# Environment: BENCH_DIR (default /tmp/plovik-bench), KEPT_BENCH (default
# build/bench/kept_archives_bench). Builds nothing.
set -euo pipefail

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$BENCH")"

KEPT="${KEPT_BENCH:-$ROOT/build/bench/kept_archives_bench}"
if [[ ! -x "$KEPT" ]]; then
    echo "bench: $KEPT is not built; build the project first or set KEPT_BENCH" >&2
    exit 1
fi
CORPUS="${BENCH_DIR:-/tmp/plovik-bench}/archives"
python3 "$BENCH/gen_archives.py" "$CORPUS"
# A listing is kept only of an archive whose times are 3 s old or more.
sleep 3
cat "$CORPUS"/zip/*.ZIP >/dev/null # warm
"$KEPT" --dir "$CORPUS/zip" --rounds "${1:-5}"
