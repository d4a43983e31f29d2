#!/usr/bin/env bash
# Checks that no function of the program's own sources is longer than the
# 80 lines .clang-tidy allows. Usage: scripts/function_size.sh BUILD_DIR
# (a configured build tree, whose compile_commands.json names the flags).
# Fails, saying why, where it cannot check: no clang-tidy (CLANG_TIDY
# names another), no compile_commands.json, or a file clang-tidy could not
# read.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?usage: function_size.sh BUILD_DIR}"
tidy="${CLANG_TIDY:-clang-tidy}"
cd "$root"

cannot_check() {
    echo "function_size.sh: $*: the sizes of the functions were not checked" >&2
    exit 1
}

command -v "$tidy" >/dev/null 2>&1 || cannot_check "$tidy not found (Debian package clang-tidy)"
[[ -f "$build/compile_commands.json" ]] || cannot_check "$build/compile_commands.json is missing"
mapfile -t files < <(git ls-files 'search/*.cpp' 'archive/*.cpp' 'ui/*.cpp' 'cli/*.cpp' 'platform/*.cpp' \
    'platform/**/*.cpp')
((${#files[@]} > 0)) || cannot_check "no sources found under $root"
output="$(mktemp)"
trap 'rm -f "$output"' EXIT
# One clang-tidy a file, as many at once as there are cores. A function too
# long is an error (.clang-tidy), so a clean run ends with status 0.
status=0
printf '%s\0' "${files[@]}" |
    xargs -0 -n 1 -P "$(nproc 2>/dev/null || echo 2)" "$tidy" -p "$build" --quiet >"$output" 2>&1 || status=$?
if grep -E 'readability-function-size' "$output" >&2; then
    echo "function_size.sh: functions longer than 80 lines (see above)" >&2
    exit 1
fi
if ((status != 0)); then
    grep -E -i 'error' "$output" >&2 || cat "$output" >&2
    cannot_check "clang-tidy failed (status $status)"
fi
