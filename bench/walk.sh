#!/usr/bin/env bash
# Plain-walk benchmark: plovik-find against find(1) and fdfind (one thread
# and its default threads) on two generated trees, warm cache, one run of
# side-by-side rounds, medians: about 20,000 directories and 300,000 empty
# files, and about 66,666 directories and 1,000,000 files.
# Usage: bench/walk.sh [RUNS]   (RUNS 3 to 9, default 5)
# Environment: PLOVIK_FIND (default build/plovik-find), BENCH_DIR (default
# /tmp/plovik-bench), WALK_TREES (default "300000 1000000"). Builds nothing.
set -euo pipefail

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$BENCH")"
source "$BENCH/common.sh"

RUNS="${1:-5}"
FINDER="$(finder_path)"
DATA="${BENCH_DIR:-/tmp/plovik-bench}"
ensure_tool fdfind fd-find || true
ensure_tool bfs bfs || true
q() { printf '%q' "$1"; }

# The finder must report what its peers report, or the figures compare
# unlike work.
check_count() {
    local tree="$1" pattern="$2" ours theirs
    shift 2
    ours="$("$FINDER" --drive "C=$tree" "$pattern" | wc -l || true)"
    theirs="$(find "$tree" -type f "$@" | wc -l)"
    if [[ "$ours" != "$theirs" ]]; then
        echo "walk: warning: plovik-find lists $ours lines for $pattern, find $theirs files" >&2
    fi
}

# Times the two patterns on one tree against every peer at hand.
walk_tree() {
    local tree="$1" label="$2"
    # Warm the cache: every directory and inode of the tree read at least twice.
    find "$tree" >/dev/null
    find "$tree" >/dev/null
    "$FINDER" --drive "C=$tree" '*.*' >/dev/null || true
    check_count "$tree" '*.TXT' -iname '*.TXT'
    check_count "$tree" '*.*'
    echo "walk $label: $(nproc) cores, tree $tree ($(find "$tree" -mindepth 1 -type d | wc -l) directories, $(find "$tree" -type f | wc -l) files), $RUNS rounds"
    local txt_peers=(--cmd find "find $(q "$tree") -type f -iname '*.TXT'")
    local all_peers=(--cmd find "find $(q "$tree") -type f")
    if command -v fdfind >/dev/null 2>&1; then
        # -u: hidden and ignored files too; -i: the pattern ignores case, as ours does.
        txt_peers+=(--cmd "fdfind -j1" "fdfind -j1 -u -i -t f -g '*.TXT' $(q "$tree")"
            --cmd "fdfind" "fdfind -u -i -t f -g '*.TXT' $(q "$tree")")
        all_peers+=(--cmd "fdfind -j1" "fdfind -j1 -u -t f . $(q "$tree")"
            --cmd "fdfind" "fdfind -u -t f . $(q "$tree")")
    fi
    if command -v bfs >/dev/null 2>&1; then
        txt_peers+=(--cmd bfs "bfs $(q "$tree") -type f -iname '*.TXT'")
        all_peers+=(--cmd bfs "bfs $(q "$tree") -type f")
    fi
    python3 "$BENCH/timing.py" --runs "$RUNS" --name "walk $label *.TXT" \
        --cmd plovik "$(q "$FINDER") --drive $(q "C=$tree") '*.TXT'" "${txt_peers[@]}"
    python3 "$BENCH/timing.py" --runs "$RUNS" --name "walk $label *.*" \
        --cmd plovik "$(q "$FINDER") --drive $(q "C=$tree") '*.*'" "${all_peers[@]}"
    # The walk alone: a pattern that matches nothing, against listing every file.
    python3 "$BENCH/timing.py" --runs "$RUNS" --name "walk $label *.QQQ (no line)" \
        --cmd plovik "$(q "$FINDER") --drive $(q "C=$tree") '*.QQQ'" "${all_peers[@]:0:3}"
}

for files in ${WALK_TREES:-300000 1000000}; do
    tree="$(bench_tree "$files" "$DATA")"
    walk_tree "$tree" "$files"
done
