#!/usr/bin/env bash
# Plain-walk benchmark: plovik-find against find(1) and fdfind -j1 on a
# generated tree of about 20,000 directories and 300,000 empty files, warm
# cache, one run of side-by-side rounds, medians.
# Usage: bench/walk.sh [RUNS]   (RUNS 3 to 5, default 5)
# Environment: PLOVIK_FIND (default build/plovik-find), BENCH_DIR (default
# /tmp/plovik-bench). Builds nothing itself.
set -euo pipefail

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$BENCH")"
source "$BENCH/common.sh"

RUNS="${1:-5}"
FINDER="$(finder_path)"
TREE="${BENCH_DIR:-/tmp/plovik-bench}/tree"

python3 "$BENCH/gen_tree.py" "$TREE"
ensure_tool fdfind fd-find || true

# Warm the cache: every directory and inode of the tree read at least twice.
find "$TREE" >/dev/null
find "$TREE" >/dev/null
"$FINDER" --drive "C=$TREE" '*.*' >/dev/null || true

# The finder must report what find reports, or the figures compare unlike work.
check_count() {
    local pattern="$1" ours theirs
    shift
    ours="$("$FINDER" --drive "C=$TREE" "$pattern" | wc -l || true)"
    theirs="$(find "$TREE" -type f "$@" | wc -l)"
    if [[ "$ours" != "$theirs" ]]; then
        echo "walk: warning: plovik-find lists $ours lines for $pattern, find $theirs files" >&2
    fi
}
check_count '*.TXT' -iname '*.TXT'
check_count '*.*'

echo "walk: $(nproc) cores, tree $TREE ($(find "$TREE" -mindepth 1 -type d | wc -l) directories, $(find "$TREE" -type f | wc -l) files), $RUNS rounds"
q() { printf '%q' "$1"; }
txt_peers=(--cmd find "find $(q "$TREE") -type f -iname '*.TXT'")
if command -v fdfind >/dev/null 2>&1; then
    txt_peers+=(--cmd "fdfind -j1" "fdfind -j1 -u -t f -g '*.TXT' $(q "$TREE")")
fi
python3 "$BENCH/timing.py" --runs "$RUNS" --name 'walk *.TXT' \
    --cmd plovik "$(q "$FINDER") --drive $(q "C=$TREE") '*.TXT'" "${txt_peers[@]}"
python3 "$BENCH/timing.py" --runs "$RUNS" --name 'walk *.*' \
    --cmd plovik "$(q "$FINDER") --drive $(q "C=$TREE") '*.*'" \
    --cmd find "find $(q "$TREE") -type f"
