#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) in BUILD_DIR, seeds their corpora and runs every target for
# SECONDS (default 60), all at the same time. Prints the executions and
# findings of each target. Exits 1 when any target found a crash, leak,
# timeout or out-of-memory; the input that caused it is kept in
# BUILD_DIR/fuzz-findings/TARGET/ (copy it to fuzz/regressions/TARGET/ to
# make it a regression case).
# Usage: fuzz/run.sh [BUILD_DIR [SECONDS]]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARGETS=(fuzz_zip fuzz_lzh fuzz_arc fuzz_newer fuzz_match fuzz_wildcard)

say() {
    printf 'fuzz/run.sh: %s\n' "$*" >&2
}

usage() {
    echo "usage: fuzz/run.sh [BUILD_DIR [SECONDS]]" >&2
}

# Configures and builds the targets.
build() { # build-dir
    local cc cxx
    cc="$(command -v clang || true)"
    cxx="$(command -v clang++ || true)"
    if [[ -z "$cc" || -z "$cxx" ]]; then
        say "clang is not installed: it is needed for libFuzzer"
        return 1
    fi
    # A tree configured with another compiler keeps nothing of our options
    # when CMake drops its cache, so it is dropped here first.
    if [[ -f "$1/CMakeCache.txt" ]] && ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$cxx" "$1/CMakeCache.txt"; then
        say "$1 was configured with another compiler: configuring it afresh"
        rm -rf "$1/CMakeCache.txt" "$1/CMakeFiles"
    fi
    cmake -S "$ROOT" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
        -DPLOVIK_FUZZ=ON -DPLOVIK_SANITIZE=fuzzer -DPLOVIK_QT=OFF -DPLOVIK_TESTS=OFF >/dev/null
    cmake --build "$1" --target "${TARGETS[@]}"
}

# The inputs a libFuzzer log says were run: its final statistics, or else
# its last status line.
executions() { # log
    local n
    n="$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$1" | tail -n 1)"
    if [[ -z "$n" ]]; then
        n="$(sed -n 's/^#\([0-9][0-9]*\)[[:space:]].*/\1/p' "$1" | tail -n 1)"
    fi
    printf '%s' "${n:-?}"
}

main() {
    if (($# > 2)) || [[ "${1:-}" == -* ]]; then
        usage
        return 2
    fi
    local build_dir="${1:-$ROOT/build-fuzz}" seconds="${2:-60}"
    if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
        usage
        return 2
    fi
    build "$build_dir"
    build_dir="$(cd "$build_dir" && pwd)"

    local seeds="$build_dir/fuzz-seeds" corpora="$build_dir/fuzz-corpus"
    local findings="$build_dir/fuzz-findings" logs="$build_dir/fuzz-logs"
    "$ROOT/fuzz/seed.sh" "$seeds"
    rm -rf "$findings" "$logs"
    mkdir -p "$findings" "$logs"

    local t marker
    local -A pids
    # The lister targets leave an empty directory each in /tmp.
    marker="$(mktemp /tmp/plovik-fuzz-run-XXXXXX)"
    say "running ${TARGETS[*]} for ${seconds} s each"
    for t in "${TARGETS[@]}"; do
        # The corpus grows from run to run; the seeds are read afresh.
        mkdir -p "$corpora/$t" "$findings/$t"
        # The archive library reserves the read-ahead a damaged ISO directory
        # claims (gigabytes) and touches little of it; the address sanitizer's
        # shadow of that reservation is what grows. -rss_limit_mb holds the
        # memory really used; a single allocation is let through up to 16 GiB.
        "$build_dir/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=16384 \
            -print_final_stats=1 -artifact_prefix="$findings/$t/" \
            "$corpora/$t" "$seeds/$t" >"$logs/$t.log" 2>&1 &
        pids[$t]=$!
    done

    local status=0 rc executions cFound corpus
    printf '%-14s %12s %9s %8s\n' target executions findings corpus
    for t in "${TARGETS[@]}"; do
        rc=0
        wait "${pids[$t]}" || rc=$?
        executions="$(executions "$logs/$t.log")"
        cFound="$(find "$findings/$t" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
            -o -name 'oom-*' \) | wc -l)"
        corpus="$(find "$corpora/$t" -type f | wc -l)"
        printf '%-14s %12s %9s %8s\n' "$t" "$executions" "$cFound" "$corpus"
        if ((rc != 0 || cFound > 0)); then
            status=1
            say "$t stopped with status $rc; its log: $logs/$t.log"
            find "$findings/$t" -type f -printf 'fuzz/run.sh:   kept %p\n' >&2
        fi
    done
    find /tmp -maxdepth 1 -type d -name 'plovik-fuzz-*' -empty -newer "$marker" -delete 2>/dev/null || true
    rm -f "$marker"
    return $status
}

main "$@"
