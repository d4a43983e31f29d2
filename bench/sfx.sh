#!/usr/bin/env bash
# Self-extractor search: crafted LZH self-extractors of 32 MiB whose stubs
# are full of places that look like headers (bench/gen_sfx.py), each listed
# by plovik-find, medians; then a search through many such files stopped by
# SIGINT, as the time from the signal to the end of the process.
# Usage: bench/sfx.sh [RUNS [MIB]]   (default 5 rounds, 32 MiB)
# Environment: PLOVIK_FIND (default build/plovik-find), BENCH_DIR (default
# /tmp/plovik-bench). Builds nothing.
set -euo pipefail

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$BENCH")"
source "$BENCH/common.sh"

RUNS="${1:-5}"
MIB="${2:-32}"
FINDER="$(finder_path)"
DIR="${BENCH_DIR:-/tmp/plovik-bench}/sfx-$MIB"
python3 "$BENCH/gen_sfx.py" --mib "$MIB" --links 200 "$DIR"
cat "$DIR"/*/*.LZH >/dev/null # warm

echo "sfx: $(nproc) cores, $MIB MiB files, $RUNS rounds"
for kind in chain1 sums1 chain3 sfx; do
    python3 "$BENCH/timing.py" --runs "$RUNS" --name "list $kind" --units 1 --unit-name files \
        --cmd plovik "$(printf '%q' "$FINDER") --drive C=$DIR/$kind --archives LZH --only '*.*'"
done

# A search through 200 links of the slowest file, interrupted 20 ms in.
python3 - "$FINDER" "$DIR/many" "$RUNS" <<'PY'
import signal, statistics, subprocess, sys, time
finder, drive, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
argv = [finder, "--drive", "C=" + drive, "--archives", "LZH", "--only", "*.*"]
start = time.perf_counter()
subprocess.run(argv, stdout=subprocess.DEVNULL)
whole = time.perf_counter() - start
latencies, codes = [], set()
for _ in range(runs):
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    time.sleep(0.02)
    sent = time.perf_counter()
    proc.send_signal(signal.SIGINT)
    codes.add(proc.wait())
    latencies.append(time.perf_counter() - sent)
print(f"stop: 200 files, whole search {whole:.3f} s; SIGINT 20 ms in: median {statistics.median(latencies) * 1000:.1f} ms,"
      f" max {max(latencies) * 1000:.1f} ms, exit status {sorted(codes)}")
PY
