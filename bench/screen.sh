#!/usr/bin/env bash
# Results on screen: a search of about 1,000,000 lines with five workers
# (plain files and ZIP, LZH, ARC and PAK members) into the real dialog on
# Qt's offscreen platform, against plovik-find on the same search; how soon
# the dialog thread answers a posted message meanwhile; resident memory.
# Usage: bench/screen.sh [RUNS]   (RUNS 3 to 5, default 3)
# Environment: SCREEN_BENCH (default build/bench/screen_bench, which a build
# with the Qt dialog makes), PLOVIK_FIND (default build/plovik-find),
# BENCH_DIR (default /tmp/plovik-bench). Builds nothing itself.
set -euo pipefail

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$BENCH")"
source "$BENCH/common.sh"

RUNS="${1:-3}"
FINDER="$(finder_path)"
SCREEN="$(bench_program "${SCREEN_BENCH:-$ROOT/build/bench/screen_bench}" SCREEN_BENCH \
    "build with the Qt dialog")"
DATA="${BENCH_DIR:-/tmp/plovik-bench}/screen"

# 200,000 files in 10,000 directories, and 1,000 archives of each kind with
# 180 to 220 members; the ARC archives once more as PAK for the fifth worker.
python3 "$BENCH/gen_tree.py" --seed 11 --dirs 10000 --files 200000 "$DATA/tree" >/dev/null
python3 "$BENCH/gen_archives.py" --seed 11 --zip 1000 --lzh 1000 --arc 1000 --members 180 220 \
    "$DATA/arch" >/dev/null
mkdir -p "$DATA/arch/pak"
for arc in "$DATA"/arch/arc/*.ARC; do
    pak="$DATA/arch/pak/$(basename "$arc" .ARC).PAK"
    [[ -e "$pak" ]] || cp "$arc" "$pak"
done

# Warm the cache.
"$FINDER" --drive "C=$DATA" --archives ZIP,LZH,ARC,PAK '*.*' >/dev/null || true

"$SCREEN" --find "$FINDER" --dir "$DATA" --archives ZIP,LZH,ARC,PAK --pattern '*.*' --rounds "$RUNS" \
    2> >(grep -v -e 'XDG_RUNTIME_DIR' -e 'does not support' >&2)
