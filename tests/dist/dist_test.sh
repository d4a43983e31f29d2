#!/usr/bin/env bash
# Checks of what is installed with the programs. Usage:
#   dist_test.sh CHECK SOURCE_DIR BUILD_DIR [WITH_DIALOG]
# CHECK is man, completion, desktop, filemanager, metainfo, icons, package,
# licence or lintian.
# Exits 77 (skipped) where a tool the check needs is not installed.
set -euo pipefail

check="$1"
src="$2"
build="$3"
with_dialog="${4:-1}"

scratch="$(mktemp -d /tmp/plovik-dist-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT

fail() {
    printf 'FAIL: %s\n' "$*" >&2
    exit 1
}

need() { # tool package
    if ! command -v "$1" >/dev/null 2>&1; then
        printf 'SKIP: %s not found (Debian package %s)\n' "$1" "$2" >&2
        exit 77
    fi
}

# The manual pages as built: groff finds no fault in their macros, and each
# page carries the project's version.
check_man() {
    need groff groff-base
    local page warnings
    for page in plovik plovik-find; do
        [[ -f "$build/man/$page.1.gz" ]] || fail "$build/man/$page.1.gz not built"
        warnings="$(zcat "$build/man/$page.1.gz" | groff -man -Tutf8 -ww -z 2>&1)" ||
            fail "groff refused $page.1: $warnings"
        [[ -z "$warnings" ]] || fail "groff warns about $page.1: $warnings"
        grep -q '^\.TH .*"Plovik [0-9]' <<<"$(zcat "$build/man/$page.1.gz")" ||
            fail "$page.1 carries no version"
    done
}

# Runs the bash completion of a command line (cursor at its end); prints the
# answers one a line.
complete_bash() {
    bash -c 'source "$1"; COMP_LINE="$2"; COMP_POINT=${#2}; _plovik_find
             printf "%s\n" "${COMPREPLY[@]}"' _ "$src/dist/plovik-find.bash" "$1"
}

# The bash completion answers options, kinds and directories; the zsh one
# is valid zsh.
check_completion() {
    need zsh zsh
    mkdir -p "$scratch/tree/alpha dir" "$scratch/tree/beta"
    touch "$scratch/tree/afile"
    # A command line, "|", and the answers, separated by ";".
    local -a cases=(
        "plovik-find --arch|--archives="
        "plovik-find --pr|--print0"
        "plovik-find *.TXT --host|--host-paths"
        "plovik-find --archives |ZIP;LZH;ARC;PAK;7Z;RAR;CAB;ISO;TAR"
        "plovik-find -a zip,l|zip,LZH"
        "plovik-find --archives=ZIP,LZH,|ZIP,LZH,ARC;ZIP,LZH,PAK;ZIP,LZH,7Z;ZIP,LZH,RAR;ZIP,LZH,CAB;ZIP,LZH,ISO;ZIP,LZH,TAR"
        "plovik-find -a 7z,t|7z,TAR"
        "plovik-find --color=a|auto;always"
        "plovik-find --err|--errors="
        "plovik-find --errors=|stderr;stdout"
        "plovik-find -o --errors stdo|stdout"
        "plovik-find --mem|--member-case="
        "plovik-find --member-case=|insensitive;exact"
        "plovik-find --member-case e|exact"
        "plovik-find -d c|C="
        "plovik-find -d C=$scratch/tree/a|$scratch/tree/alpha dir"
        "plovik-find --drive=C=$scratch/tree/b|$scratch/tree/beta"
        "plovik-find *.TXT |"
    )
    local c line want got
    for c in "${cases[@]}"; do
        line="${c%%|*}"
        want="$(tr ';' '\n' <<<"${c#*|}" | sed '/^$/d' | sort | paste -sd ';')"
        got="$(complete_bash "$line" | sort | paste -sd ';')"
        [[ "$got" == "$want" ]] || fail "bash completion of [$line]: [$got], expected [$want]"
    done
    # Every option --help lists is offered.
    local opt
    for opt in $("$build/plovik-find" --help | grep -o -- '--[a-z0-9-]*' | sort -u); do
        [[ "$opt" == "--" ]] && continue
        # Whole, then searched: grep -q would end the pipe early.
        got="$(complete_bash "plovik-find ${opt:0:4}")"
        grep -q -- "^$opt" <<<"$got" || fail "bash completion does not offer $opt"
    done
    zsh -n "$src/dist/_plovik-find" || fail "_plovik-find is not valid zsh"
    head -1 "$src/dist/_plovik-find" | grep -q '^#compdef plovik-find$' || fail "_plovik-find lacks #compdef"
}

check_desktop() {
    need desktop-file-validate desktop-file-utils
    desktop-file-validate "$src/ui/plovik.desktop" || fail "desktop-file-validate refused plovik.desktop"
    # Folders are passed on, but the entry claims no type: it never becomes
    # the application that opens folders.
    grep -qx 'Exec=plovik -- %F' "$src/ui/plovik.desktop" || fail "plovik.desktop does not pass folders (-- %F)"
    local kind kinds comment
    kinds="$(archive_kinds)"
    comment="$(sed -n 's/^Comment=//p' "$src/ui/plovik.desktop")"
    for kind in $kinds; do
        [[ "$comment" =~ (^|[ ,])$kind([ ,]|$) ]] || fail "plovik.desktop's Comment does not name $kind"
    done
    if grep -q '^MimeType=' "$src/ui/plovik.desktop"; then
        fail "plovik.desktop claims a type"
    fi
    # The file managers' actions on a folder: each is named, runs plovik on
    # the folders chosen, and is for folders alone.
    local f
    for f in plovik-search.desktop plovik-search.nemo_action plovik-search-action.desktop; do
        f="$src/dist/filemanager/$f"
        grep -qx 'Name=Search with Plovik' "$f" || fail "$f names no 'Search with Plovik'"
        grep -qx 'Exec=plovik -- %F' "$f" || fail "$f does not run plovik on the folders"
        grep -Eq '^(MimeType=inode/directory;|MimeTypes=inode/directory;|Extensions=dir;)$' "$f" ||
            fail "$f is not for folders alone"
    done
}

# The actions' Exec lines, expanded and split by each file manager's own
# rules (tests/dist/exec_lines.py): folders with blanks, quotes and a leading
# dash reach plovik one argument each, and plovik takes them all.
check_filemanager() {
    local python=python3
    local -a args=("$src")
    # Debian's own, which has GLib's binding where it is installed.
    if [[ -x /usr/bin/python3 ]]; then
        python=/usr/bin/python3
    fi
    need "$python" python3
    if [[ "$with_dialog" == 1 ]]; then
        args+=("$build/plovik")
    fi
    "$python" "$src/tests/dist/exec_lines.py" "${args[@]}" || fail "a file manager's action splits or loses a folder"
}

check_metainfo() {
    need appstreamcli appstream
    appstreamcli validate --no-net --pedantic "$src/dist/org.plovik.plovik.metainfo.xml" >"$scratch/as.log" 2>&1 ||
        { cat "$scratch/as.log" >&2; fail "appstreamcli refused the metainfo"; }
    # Pedantic notes are lines "P: id:...: tag".
    if grep -E '^[A-Z]: ' "$scratch/as.log" >&2; then
        fail "appstreamcli notes something in the metainfo"
    fi
    # The description names every kind of archive searched.
    local kind kinds description
    kinds="$(archive_kinds)"
    description="$(tr -s ' \n' ' ' <"$src/dist/org.plovik.plovik.metainfo.xml" | sed -n 's:.*<description>\(.*\)</description>.*:\1:p')"
    for kind in $kinds; do
        [[ "$description" =~ [\ \(]$kind[\ ,] ]] || fail "the metainfo's description does not name $kind"
    done
    # The newest release entry and the package's changelog are this version.
    local version
    version="$(project_version)"
    grep -m1 '<release ' "$src/dist/org.plovik.plovik.metainfo.xml" | grep -q "version=\"$version\"" ||
        fail "the metainfo's first release entry is not version $version"
    [[ "$(head -1 "$src/dist/changelog")" == "plovik ($version) "* ]] ||
        fail "dist/changelog does not begin with version $version"
}

# The licence is MIT, said alike in LICENSE, in the package's copyright file
# (machine-readable, every file under it, its text that of LICENSE) and in
# the metainfo; nothing says "all rights reserved" any more.
check_licence() {
    local licence="$src/LICENSE" copyright="$src/dist/copyright" meta="$src/dist/org.plovik.plovik.metainfo.xml"
    local holder text
    [[ -f "$licence" ]] || fail "there is no LICENSE"
    [[ "$(head -1 "$licence")" == "MIT License" ]] || fail "LICENSE is not the MIT licence"
    holder="$(sed -n 's/^Copyright (c) //p' "$licence")"
    [[ "$holder" =~ ^(2026-)?2027\ The\ Plovik\ developers$ ]] || fail "LICENSE names the holder [$holder]"
    head -1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
        fail "dist/copyright is not in the machine-readable format"
    [[ "$(sed -n 's/^Copyright: //p' "$copyright")" == "$holder" ]] || fail "dist/copyright names another holder than LICENSE"
    [[ "$(grep '^License:' "$copyright" | sort -u)" == "License: MIT" ]] ||
        fail "dist/copyright gives another licence than MIT: $(grep '^License:' "$copyright" | sort -u | paste -sd ' ')"
    if grep -qi 'all.rights.reserved' "$copyright" "$licence" "$meta"; then
        fail "a file still says all rights reserved"
    fi
    # The licence's own paragraph: its text indented by one blank, "." for
    # an empty line.
    text="$(awk '/^License: MIT$/ && prev == "" { on = 1; next } on && /^ / { sub(/^ /, ""); if ($0 == ".") $0 = ""; print; next } { on = 0; prev = $0 }' "$copyright")"
    [[ "$text" == "$(tail -n +5 "$licence")" ]] || fail "the licence text of dist/copyright is not that of LICENSE"
    [[ "$(sed -n 's:.*<project_license>\(.*\)</project_license>.*:\1:p' "$meta")" == MIT ]] ||
        fail "the metainfo's project_license is not MIT"
}

# The archive kinds plovik-find's --help names, one a line: all nine.
archive_kinds() {
    local kinds
    kinds="$("$build/plovik-find" --help | grep -A1 -- '--archives=KINDS' | tail -1 | sed 's/ and /, /; s/,/ /g')"
    # shellcheck disable=SC2086 # one word a kind
    set -- $kinds
    (($# == 9)) || fail "plovik-find --help names $# archive kinds, not nine: $kinds"
    printf '%s\n' "$@"
}

# The icons in the tree are what ui/make_icon.py draws, at their sizes.
check_icons() {
    need python3 python3
    python3 "$src/ui/make_icon.py" "$scratch"
    local f size
    for f in plovik.ico icon_data.cpp plovik.png; do
        cmp "$scratch/$f" "$src/ui/$f" || fail "ui/$f is not what make_icon.py draws"
    done
    for size in 16 24 32 48 128 256; do
        f="icons/plovik-$size.png"
        cmp "$scratch/$f" "$src/ui/$f" || fail "ui/$f is not what make_icon.py draws"
        [[ "$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' \
            "$src/ui/$f")" == "${size}x$size" ]] || fail "ui/$f is not $size pixels"
    done
}

# The project's version, as the build was configured.
project_version() {
    sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt"
}

# Makes the Debian package with CPack from the build, in the scratch
# directory; prints its path.
make_package() {
    need dpkg-shlibdeps dpkg-dev
    need cpack cmake
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
        { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
    local -a debs=("$scratch"/out/plovik_*.deb)
    [[ -f "${debs[0]}" ]] || fail "no .deb made"
    printf '%s\n' "${debs[0]}"
}

# The Debian package, unpacked into a scratch root: the programs there run,
# and everything installed is in it.
check_package() {
    local deb root="$scratch/root"
    deb="$(make_package)"
    dpkg -x "$deb" "$root"

    local version
    version="$(project_version)"
    [[ "$("$root/usr/bin/plovik-find" --version)" == "plovik-find $version" ]] ||
        fail "installed plovik-find --version: $("$root/usr/bin/plovik-find" --version)"
    mkdir -p "$scratch/tree/DOC"
    touch "$scratch/tree/DOC/A.TXT" "$scratch/tree/B.DAT"
    [[ "$("$root/usr/bin/plovik-find" -d "C=$scratch/tree" '*.TXT')" == 'C:\DOC\A.TXT' ]] ||
        fail "installed plovik-find did not find C:\\DOC\\A.TXT"

    local -a files=(
        usr/bin/plovik-find
        usr/share/man/man1/plovik-find.1.gz
        usr/share/bash-completion/completions/plovik-find
        usr/share/zsh/vendor-completions/_plovik-find
    )
    if [[ "$with_dialog" == 1 ]]; then
        files+=(usr/bin/plovik usr/share/man/man1/plovik.1.gz usr/share/applications/plovik.desktop
            usr/share/metainfo/org.plovik.plovik.metainfo.xml usr/share/kio/servicemenus/plovik-search.desktop
            usr/share/nemo/actions/plovik-search.nemo_action usr/share/file-manager/actions/plovik-search.desktop)
        local size
        for size in 16 24 32 48 64 128 256; do
            files+=("usr/share/icons/hicolor/${size}x$size/apps/plovik.png")
        done
    fi
    local f
    for f in "${files[@]}"; do
        [[ -f "$root/$f" ]] || fail "$f is not in the package"
    done

    local depends
    depends="$(dpkg-deb -f "$deb" Depends)"
    [[ "$depends" == *libc6* && "$depends" == *libstdc++6* ]] || fail "Depends lacks the C and C++ libraries: $depends"
    if [[ "$with_dialog" == 1 ]]; then
        [[ "$depends" == *libqt6widgets6* ]] || fail "Depends lacks Qt's widgets: $depends"
    fi
    [[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "package version is not $version"
    [[ "$(dpkg-deb -f "$deb" Recommends)" == *xdg-utils* ]] || fail "the package does not recommend xdg-utils"
}

# Debian's own checks find nothing in the package: no error, no warning and
# no note (the pedantic and experimental ones are shown, not failed on).
check_lintian() {
    need lintian lintian
    local deb tags
    deb="$(make_package)"
    # Tags are lines "X: package: tag ..."; lintian's own notes are not.
    lintian --pedantic --display-info --display-experimental --fail-on none "$deb" >"$scratch/lintian.log" 2>&1 ||
        { cat "$scratch/lintian.log" >&2; fail "lintian did not run"; }
    tags="$(grep -E '^[A-Z]: ' "$scratch/lintian.log" || true)"
    [[ -z "$tags" ]] && return 0
    printf '%s\n' "$tags" >&2
    if grep -qE '^[EWI]: ' <<<"$tags"; then
        fail "lintian found faults in the package"
    fi
}

case "$check" in
man | completion | desktop | filemanager | metainfo | icons | package | licence | lintian) "check_$check" ;;
*) fail "unknown check $check" ;;
esac
echo "ok: $check"
