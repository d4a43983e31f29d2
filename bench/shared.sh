#!/usr/bin/env bash
# One walk for every worker: the archive search against the plain search
# on the 300,000-file tree (no archive in it, so that the extra cost is the
# walk's), warm, wall and CPU; plain '*.TXT' against find -iname and bfs;
# one folder of 100,000 subfolders against find, and Stop inside it.
# Usage: bench/shared.sh [RUNS]   (default 5)
# Environment: PLOVIK_FIND (default build/plovik-find), STOP_BENCH (default
# build/bench/stop_bench), BENCH_DIR (default /tmp/plovik-bench),
# WIDE (subfolders of the wide folder, default 100000). Builds nothing.
set -euo pipefail

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$BENCH")"
source "$BENCH/common.sh"

RUNS="${1:-5}"
FINDER="$(finder_path)"
STOPPER="${STOP_BENCH:-$ROOT/build/bench/stop_bench}"
DATA="${BENCH_DIR:-/tmp/plovik-bench}"
ensure_tool bfs bfs || true
q() { printf '%q' "$1"; }

tree="$(bench_tree 300000 "$DATA")"
find "$tree" >/dev/null
find "$tree" >/dev/null
P="$(q "$FINDER") --drive $(q "C=$tree")"
echo "shared: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), tree $tree, $RUNS rounds"
python3 "$BENCH/timing.py" --cpu --runs "$RUNS" --name "Also, 4 kinds *.TXT vs plain" \
    --cmd also "$P --archives ZIP,LZH,ARC,PAK '*.TXT'" --cmd plain "$P '*.TXT'"
python3 "$BENCH/timing.py" --cpu --runs "$RUNS" --name "Also, 9 kinds *.TXT vs plain" \
    --cmd nine "$P --archives zip,lzh,arc,pak,7z,rar,cab,iso,tar '*.TXT'" --cmd plain "$P '*.TXT'"
txt=(--cmd plovik "$P '*.TXT'" --cmd find "find $(q "$tree") -type f -iname '*.TXT'")
command -v bfs >/dev/null 2>&1 && txt+=(--cmd bfs "bfs $(q "$tree") -type f -iname '*.TXT'")
python3 "$BENCH/timing.py" --cpu --runs "$RUNS" --name "plain *.TXT" "${txt[@]}"
python3 "$BENCH/timing.py" --cpu --runs "$RUNS" --name "plain *.TXT on 2 cores" \
    --cmd plovik "taskset -c 0,1 $P '*.TXT'" --cmd find "taskset -c 0,1 find $(q "$tree") -type f -iname '*.TXT'"
python3 "$BENCH/timing.py" --cpu --runs "$RUNS" --name "Also, 4 kinds on 2 cores vs plain" \
    --cmd also "taskset -c 0,1 $P --archives ZIP,LZH,ARC,PAK '*.TXT'" --cmd plain "taskset -c 0,1 $P '*.TXT'"

# One folder of WIDE empty subfolders.
count="${WIDE:-100000}"
wide="$DATA/wide-$count"
if [[ ! -f "$wide/.done" ]]; then
    rm -rf "$wide"
    mkdir -p "$wide/top"
    (cd "$wide/top" && seq -f 'D%06g' 1 "$count" | xargs mkdir)
    touch "$wide/.done"
fi
find "$wide" >/dev/null
W="$(q "$FINDER") --drive $(q "C=$wide")"
python3 "$BENCH/timing.py" --cpu --runs "$RUNS" --name "$count subfolders *.TXT" \
    --cmd plovik "$W '*.TXT'" --cmd find "find $(q "$wide") -iname '*.TXT'"
python3 "$BENCH/timing.py" --cpu --runs "$RUNS" --name "$count subfolders, Also 4 kinds" \
    --cmd also "$W --archives ZIP,LZH,ARC,PAK '*.TXT'" --cmd find "find $(q "$wide") -iname '*.TXT'"
if [[ -x "$STOPPER" ]]; then
    "$STOPPER" --dir "$wide/top" --rounds 20 --after 100
fi
