#!/usr/bin/env bash
# Checks that no function of the program's own sources is longer than the
# 80 lines .clang-tidy allows. Usage: scripts/function_size.sh BUILD_DIR
# (a configured build tree, whose compile_commands.json names the flags).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?usage: function_size.sh BUILD_DIR}"
cd "$root"
mapfile -t files < <(git ls-files 'search/*.cpp' 'archive/*.cpp' 'ui/*.cpp' 'cli/*.cpp' 'platform/*.cpp' \
    'platform/**/*.cpp')
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
# One clang-tidy a file, as many at once as there are cores.
printf '%s\0' "${files[@]}" |
    xargs -0 -n 1 -P "$(nproc 2>/dev/null || echo 2)" clang-tidy -p "$build" --quiet 2>/dev/null |
    grep -E 'readability-function-size' >"$report" || true
if [[ -s "$report" ]]; then
    cat "$report" >&2
    echo "function_size.sh: functions longer than 80 lines (see above)" >&2
    exit 1
fi
