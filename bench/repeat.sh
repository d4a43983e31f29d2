#!/usr/bin/env bash
# Repeat searches in the dialog's own process (build/bench/repeat_bench: the
# real main dialog on the headless window system, which keeps what its
# searches read as the program does): a first warm search ('*.TXT') and a
# repeat with another pattern on trees of 300,000 and 1,000,000 files, with
# one worker and with five ("Also" ZIP, LZH, ARC, PAK), on every core and
# pinned to two; 500 folders given a file each between two searches of the
# 1,000,000 files; "Also" over 2,000 archives (500 ZIP, LZH, ARC and PAK);
# what is kept, and the resident growth. Every case runs with keeping on and
# then off (a dialog that walks afresh every time), one after the other.
# Usage: bench/repeat.sh [ROUNDS]   (default 5; the archive case 3 x as many)
# Environment: REPEAT_BENCH (default build/bench/repeat_bench), BENCH_DIR
# (default /tmp/plovik-bench), REPEAT_TREES (default "300000 1000000"),
# REPEAT_KEEP (default "on off"), REPEAT_PATTERN (the repeat's, default
# '*.DAT'), REPEAT_MEMBERS (members an archive, default "10 200"). Builds
# nothing. The tree that is changed is one of its own under
# BENCH_DIR/repeat, and the files added go again before the end.
set -euo pipefail

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$BENCH")"
source "$BENCH/common.sh"

ROUNDS="${1:-5}"
REPEATER="$(bench_program "${REPEAT_BENCH:-$ROOT/build/bench/repeat_bench}" REPEAT_BENCH)"
DATA="${BENCH_DIR:-/tmp/plovik-bench}"
OWN="$DATA/repeat"
PATTERN="${REPEAT_PATTERN:-*.DAT}"
MEMBERS="${REPEAT_MEMBERS:-10 200}"
CHANGED_FILES=1000000 # the tree whose folders change between two searches
mkdir -p "$OWN"

# Runs one case with keeping on and off in turn: LABEL, then the command in
# front of the harness (empty, or taskset ...), then the harness's options.
run_case() {
    local label="$1" prefix="$2" keep
    shift 2
    for keep in ${REPEAT_KEEP:-on off}; do
        # shellcheck disable=SC2086 # the prefix is words
        $prefix "$REPEATER" --label "$label" --keep "$keep" --repeat "$PATTERN" "$@"
    done
}

# The files a run that was cut short left in the changed tree.
remove_added() {
    find "$OWN" -name 'NEW_R*.TXT' -type f -delete 2>/dev/null || true
}
trap remove_added EXIT

echo "repeat: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $ROUNDS rounds, commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?')"
for files in ${REPEAT_TREES:-300000 1000000}; do
    if [[ "$files" == "$CHANGED_FILES" ]]; then
        tree="$OWN/tree-$files"
        python3 "$BENCH/gen_tree.py" --dirs $((files / 15)) --files "$files" "$tree" >&2
        remove_added
        goals=(--change 500 --goal-repeat 200 --goal-ratio 0.25 --goal-changed 300 --goal-entry 40)
    else
        tree="$(bench_tree "$files" "$DATA")"
        goals=()
        [[ "$files" == 300000 ]] && goals=(--goal-repeat 60)
    fi
    # Warm the cache: every directory and inode of the tree read twice. A
    # folder changed less than 3 s before a search read it is read again by
    # the next: the tree just made or cleaned up is left to age that long,
    # and the case that changes it comes last.
    find "$tree" >/dev/null
    find "$tree" >/dev/null
    sleep 3
    run_case "repeat $files, 5 workers" "" --dir "$tree" --rounds "$ROUNDS" --kinds ZIP,LZH,ARC,PAK
    if command -v taskset >/dev/null 2>&1; then
        run_case "repeat $files, 1 worker, taskset -c 0,1" "taskset -c 0,1" --dir "$tree" --rounds "$ROUNDS"
    fi
    run_case "repeat $files, 1 worker" "" --dir "$tree" --rounds "$ROUNDS" "${goals[@]}"
done

# 2,000 archives, no other file: 500 ZIP, LZH and ARC, and the ARC ones
# once more as PAK.
read -r MEMBERS_MIN MEMBERS_MAX <<<"$MEMBERS"
ARCH="$OWN/arch-$MEMBERS_MIN-$MEMBERS_MAX"
python3 "$BENCH/gen_archives.py" --zip 500 --lzh 500 --arc 500 --members "$MEMBERS_MIN" "$MEMBERS_MAX" "$ARCH" >&2
mkdir -p "$ARCH/pak"
for arc in "$ARCH"/arc/*.ARC; do
    pak="$ARCH/pak/$(basename "$arc" .ARC).PAK"
    [[ -e "$pak" ]] || cp "$arc" "$pak"
done
cat "$ARCH"/*/* >/dev/null
run_case "repeat 2000 archives, 5 workers" "" --dir "$ARCH" --rounds $((ROUNDS * 3)) --kinds ZIP,LZH,ARC,PAK \
    --goal-ratio 0.1
