#!/usr/bin/env bash
# Archive-listing benchmark: every member of a generated corpus (2,000 ZIP,
# 300 LZH, 300 ARC archives) listed by plovik-find, by our minimal reference
# listers making the same lines and by the usual peers, in one run of
# side-by-side rounds, medians; then one archive of 100,000 members a kind
# (LZH: one a header level, 0 to 2) against the references.
# Usage: bench/archives.sh [RUNS]   (RUNS 3 to 5, default 5)
# Environment: PLOVIK_FIND (default build/plovik-find), BENCH_DIR (default
# /tmp/plovik-bench). Builds nothing of the project; compiles the reference
# listers with cc -O2.
set -euo pipefail

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$BENCH")"
source "$BENCH/common.sh"

RUNS="${1:-5}"
FINDER="$(finder_path)"
WORK="${BENCH_DIR:-/tmp/plovik-bench}"
CORPUS="$WORK/archives"
BIN="$WORK/bin"

python3 "$BENCH/gen_archives.py" "$CORPUS"
mkdir -p "$BIN"
for kind in zip lzh arc; do
    cc -O2 -Wall -Wextra -o "$BIN/${kind}list_ref" "$BENCH/${kind}list_ref.c"
done
ensure_tool lhasa lhasa || true

q() { printf '%q' "$1"; }

# Time one kind of a corpus: plovik-find, the reference, then every peer
# given as LABEL COMMAND pairs.
bench_kind() {
    local corpus="$1" kind="$2" upper="$3"
    shift 3
    local dir="$corpus/$kind" count ours ref
    count="$(find "$dir" -maxdepth 1 -name "*.$upper" | wc -l)"
    # Warm the cache and check that both make the same lines (the walk's
    # order of the archives is the directory's, the reference's the glob's).
    "$FINDER" --drive "C=$dir" --archives "$upper" --only '*.*' | LC_ALL=C sort >"$WORK/$kind.ours" || true
    "$BIN/${kind}list_ref" 'C:\' "$dir"/*."$upper" | LC_ALL=C sort >"$WORK/$kind.ref" || true
    ref="$(wc -l <"$WORK/$kind.ref")"
    if ! cmp -s "$WORK/$kind.ours" "$WORK/$kind.ref"; then
        echo "archives: warning: plovik-find and the reference make different $upper lines" \
            "($(wc -l <"$WORK/$kind.ours") and $ref)" >&2
    fi
    rm -f "$WORK/$kind.ours" "$WORK/$kind.ref"
    echo "archives: $upper: $count archives, $ref members"
    python3 "$BENCH/timing.py" --runs "$RUNS" --name "list $upper ($(basename "$corpus"))" --units "$count" --unit-name archives \
        --cmd plovik "$(q "$FINDER") --drive $(q "C=$dir") --archives $upper --only '*.*'" \
        --cmd reference "sh -c $(q "exec $(q "$BIN/${kind}list_ref") 'C:\\' $(q "$dir")/*.$upper")" \
        "$@"
}

# Run a one-archive-per-process lister over every archive of a directory.
each() {
    local dir="$1" ext="$2"
    shift 2
    printf 'sh -c %q' "for f in $(q "$dir")/*.$ext; do $* \"\$f\"; done"
}

echo "archives: $(nproc) cores, corpus $CORPUS, $RUNS rounds"
bench_kind "$CORPUS" zip ZIP --cmd "zipinfo -1" "zipinfo -1 $(q "$CORPUS/zip")/'*.ZIP'"
lzh_peers=()
if command -v lhasa >/dev/null 2>&1; then
    lzh_peers=(--cmd "lhasa l" "$(each "$CORPUS/lzh" LZH lhasa l)")
fi
bench_kind "$CORPUS" lzh LZH "${lzh_peers[@]}"
arc_peers=()
if command -v nomarch >/dev/null 2>&1; then
    arc_peers+=(--cmd "nomarch -l" "$(each "$CORPUS/arc" ARC nomarch -l)")
fi
if command -v arc >/dev/null 2>&1; then
    arc_peers+=(--cmd "arc l" "$(each "$CORPUS/arc" ARC arc l)")
fi
bench_kind "$CORPUS" arc ARC "${arc_peers[@]}"

BIG="$WORK/archives-100000"
python3 "$BENCH/gen_archives.py" --seed 7 --zip 1 --lzh 3 --arc 1 --members 100000 100000 "$BIG"
for kind in zip:ZIP lzh:LZH arc:ARC; do
    bench_kind "$BIG" "${kind%:*}" "${kind#*:}"
done
