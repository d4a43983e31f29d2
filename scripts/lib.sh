# shellcheck shell=bash
# Shared helpers for scripts/run and scripts/test: package set-up, configure
# and build. Sourced, never run; the caller has set -euo pipefail.

# The repository root, whatever the caller's current directory.
PLOVIK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PLOVIK_BUILD="$PLOVIK_ROOT/build"

# Debian packages the programs and their package are built with.
PLOVIK_BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev libgl-dev libarchive-dev dpkg-dev)
# What the test suite and its fixtures need beside them.
PLOVIK_TEST_PACKAGES=(
    libgtest-dev
    zip unzip jlha-utils arc nomarch libarchive-tools
    p7zip-full gcab xorriso zstd xz-utils bzip2
    xvfb xauth xdotool x11-utils openbox imagemagick strace fonts-dejavu-core
    clang clang-tidy libclang-rt-14-dev python3 fuse3 python3-fusepy
    appstream desktop-file-utils groff-base zsh lintian
    python3-pyatspi gir1.2-atspi-2.0 at-spi2-core dbus-daemon xclip
)
PLOVIK_PACKAGES=("${PLOVIK_BUILD_PACKAGES[@]}" "${PLOVIK_TEST_PACKAGES[@]}")

# Print a message on stderr prefixed by the calling script's name.
say() {
    printf '%s: %s\n' "$(basename "$0")" "$*" >&2
}

# Print the names of the given packages that are not installed.
missing_packages() {
    local pkg status
    for pkg in "$@"; do
        status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
        if [[ "$status" != "install ok installed" ]]; then
            printf '%s\n' "$pkg"
        fi
    done
}

# Install whatever of the given packages is missing: as root directly, else
# through sudo without a password prompt, else explain and fail.
ensure_packages() {
    local -a missing runner
    if ! command -v dpkg-query >/dev/null 2>&1; then
        say "dpkg-query not found: these scripts expect Debian 12 (bookworm)."
        return 1
    fi
    mapfile -t missing < <(missing_packages "$@")
    if ((${#missing[@]} == 0)); then
        return 0
    fi
    if [[ "$(id -u)" == 0 ]]; then
        runner=()
    elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
        runner=(sudo -n)
    else
        say "these Debian packages are missing: ${missing[*]}"
        say "install them as root (apt-get install ${missing[*]}), or run this script as root"
        say "or as a user who may use sudo without a password."
        return 1
    fi
    say "installing ${missing[*]}"
    # One update per run: the package lists of a fresh machine may be empty.
    "${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update >&2
    "${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" >&2
    mapfile -t missing < <(missing_packages "$@")
    if ((${#missing[@]} != 0)); then
        say "still missing after apt-get install: ${missing[*]}"
        return 1
    fi
}

# Configure the build tree DIR (RelWithDebInfo, Ninja) with the given cache
# options and build everything in it. Configuring every time is cheap and
# picks up options a cache from an earlier run may have switched off.
configure_and_build_in() { # dir option...
    local dir="$1" generator
    shift
    if [[ -f "$dir/CMakeCache.txt" ]]; then
        generator="$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt")"
        if [[ -n "$generator" && "$generator" != Ninja ]]; then
            say "$dir was configured for '$generator', not Ninja: remove it and run again."
            return 1
        fi
    fi
    mkdir -p "$dir"
    # The configure log is shown only when configuring fails.
    if ! cmake -S "$PLOVIK_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" \
        >"$dir/configure.log" 2>&1; then
        cat "$dir/configure.log" >&2
        say "configuring $dir failed"
        return 1
    fi
    # Build output goes to stderr, so that stdout carries only the results.
    cmake --build "$dir" >&2
}

# Configure and build build/ at the repository root: the dialog and the
# tests on, no sanitizer.
configure_and_build() {
    configure_and_build_in "$PLOVIK_BUILD" -DPLOVIK_QT=ON -DPLOVIK_TESTS=ON -DPLOVIK_SANITIZE=
}

# Number of processors for parallel jobs.
job_count() {
    nproc 2>/dev/null || echo 2
}
