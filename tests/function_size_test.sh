#!/usr/bin/env bash
# scripts/function_size.sh never passes without having checked: with its
# tool missing, or the build's compile commands, it fails and says so.
# Usage: function_size_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src="${1:?usage: function_size_test.sh SOURCE_DIR BUILD_DIR}"
build="${2:?usage: function_size_test.sh SOURCE_DIR BUILD_DIR}"
scratch="$(mktemp -d /tmp/plovik-size-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
status=0

expect_refusal() { # what build-dir [env...]
    local what="$1" dir="$2" got=0 err
    shift 2
    err="$(env "$@" "$src/scripts/function_size.sh" "$dir" 2>&1 >/dev/null)" || got=$?
    if ((got != 1)) || [[ "$err" != *"were not checked"* ]]; then
        printf 'FAIL: %s: status %d, %q\n' "$what" "$got" "$err" >&2
        status=1
    fi
}

expect_refusal "no clang-tidy" "$build" CLANG_TIDY="$scratch/clang-tidy"
expect_refusal "no compile_commands.json" "$scratch"
exit "$status"
