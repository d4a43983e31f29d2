# shellcheck shell=bash
# Shared helpers of the benchmark scripts. Sourced; the caller sets ROOT.

# Print the plovik-find to measure: $PLOVIK_FIND, else build/plovik-find.
finder_path() {
    local finder="${PLOVIK_FIND:-$ROOT/build/plovik-find}"
    if [[ ! -x "$finder" ]]; then
        echo "bench: $finder is not built; run scripts/test first or set PLOVIK_FIND" >&2
        exit 1
    fi
    printf '%s\n' "$finder"
}

# Print the benchmark program at PATH, which environment variable VARIABLE
# may name instead; fails, saying HOW to build it, when it is not built.
bench_program() {
    local program="$1" variable="$2" how="${3:-build the project first}"
    if [[ ! -x "$program" ]]; then
        echo "bench: $program is not built; $how or set $variable" >&2
        exit 1
    fi
    printf '%s\n' "$program"
}

# Make COMMAND available by installing Debian package PACKAGE when it is
# missing and we may (root, or sudo without a password). Fails otherwise.
ensure_tool() {
    local command="$1" package="$2" runner=()
    if command -v "$command" >/dev/null 2>&1; then
        return 0
    fi
    if [[ "$(id -u)" != 0 ]]; then
        if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
            runner=(sudo -n)
        else
            echo "bench: $command not found and $package cannot be installed here; skipping it" >&2
            return 1
        fi
    fi
    echo "bench: installing $package for $command" >&2
    # Try with the package lists as they are; update them only when that fails.
    if ! "${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "$package" >/dev/null; then
        if "${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update >/dev/null; then
            "${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "$package" >/dev/null || true
        fi
    fi
    command -v "$command" >/dev/null 2>&1 || {
        echo "bench: could not install $package; skipping $command" >&2
        return 1
    }
}

# Make the generated tree of FILES files under DATA (300,000: the tree of
# the earlier figures) and print its path. The caller sets BENCH.
bench_tree() {
    local files="$1" data="$2" tree
    if [[ "$files" == 300000 ]]; then
        tree="$data/tree"
        python3 "$BENCH/gen_tree.py" "$tree" >&2
    else
        tree="$data/tree-$files"
        python3 "$BENCH/gen_tree.py" --dirs $((files / 15)) --files "$files" "$tree" >&2
    fi
    printf '%s\n' "$tree"
}
