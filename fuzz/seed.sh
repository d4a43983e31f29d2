#!/usr/bin/env bash
# Builds the seed corpora of the fuzz targets, one directory per target
# under DIR: real archives made with zip, lha (header levels 0, 1 and 2),
# arc, 7z, gcab, xorriso, tar and its compressors where they are installed,
# a RAR archive built after the published format, damaged archives built byte by byte,
# names and patterns for the two matchers, and every regression input kept
# in fuzz/regressions/TARGET/.
# Usage: fuzz/seed.sh DIR
set -euo pipefail
# Lengths are counted in bytes.
export LC_ALL=C

FUZZ_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
TARGETS=(fuzz_zip fuzz_lzh fuzz_arc fuzz_newer fuzz_match fuzz_wildcard)

say() {
    printf 'seed.sh: %s\n' "$*" >&2
}

have() {
    command -v "$1" >/dev/null 2>&1
}

# Little-endian fields, written as raw bytes to stdout.
byte() {
    # shellcheck disable=SC2059 # the format is the escape of one byte
    printf "\\x$(printf %02x $(($1 & 0xFF)))"
}
u16() {
    byte "$1"
    byte $(($1 >> 8))
}
u32() {
    u16 $(($1 & 0xFFFF))
    u16 $((($1 >> 16) & 0xFFFF))
}
u64() {
    u32 $(($1 & 0xFFFFFFFF))
    u32 $((($1 >> 32) & 0xFFFFFFFF))
}
zeros() {
    head -c "$1" /dev/zero
}

# The first N bytes of a file, as a new seed.
cut_file() {
    head -c "$2" "$1" >"$3"
}

# ZIP records: a local header with its name, a central header, the end record.
zip_local() { # name
    printf 'PK\x03\x04'
    u16 10; u16 0; u16 0; u32 0; u32 0; u32 0; u32 0
    u16 ${#1}; u16 0
    printf '%s' "$1"
}
zip_central() { # name offset [extra-length comment-length]
    printf 'PK\x01\x02'
    u16 0x031E; u16 10; u16 0; u16 0; u32 0; u32 0; u32 0; u32 0
    u16 ${#1}; u16 "${3:-0}"; u16 "${4:-0}"; u16 0; u16 0; u32 0; u32 "$2"
    printf '%s' "$1"
}
zip_end() { # entries directory-size directory-offset [comment-length]
    printf 'PK\x05\x06'
    u16 0; u16 0; u16 "$1"; u16 "$1"; u32 "$2"; u32 "$3"; u16 "${4:-0}"
}

# LZH headers: level 0 with its name, level 2 with a name extension.
lzh_level0() { # name data [checksum-error]
    local cb=$((22 + ${#1})) body
    body="$({ printf -- '-lh0-'; u32 ${#2}; u32 ${#2}; u32 0x5A215A21
        byte 0x20; byte 0; byte ${#1}; printf '%s' "$1"; u16 0x1234; } | od -An -tx1 -v)"
    # The header checksum: the sum of the bytes after the first two.
    byte $cb; byte "$(for b in $body; do printf '%d\n' "0x$b"; done | awk '{ s += $1 } END { print (s + e) % 256 }' e="${3:-0}")"
    for b in $body; do byte "0x$b"; done
    printf '%s' "$2"
}
lzh_level2() { # name data [os-id: K stores the size 2 bytes short]
    local cbName=$((${#1} + 3)) os="${3:-U}" cbShort=0
    [[ "$os" == K ]] && cbShort=2
    u16 $((26 + 5 + cbName - cbShort))
    printf -- '-lh0-'; u32 ${#2}; u32 ${#2}; u32 0x5A215A21
    byte 0x20; byte 2; u16 0x1234; printf '%s' "$os"
    u16 5; byte 0; u16 0x1234
    u16 $cbName; byte 1; printf '%s' "$1"
    u16 0
    printf '%s' "$2"
}

# A DOS executable's stub of 1,024 bytes that names a method, as a
# self-extractor's does.
stub() {
    printf 'MZ'; zeros 60; printf 'SFX -lh5- decoder'; zeros $((1024 - 79))
}

# An ARC record: method 1 has the short header without the original size.
arc_record() { # method name data [packed-size]
    byte 0x1A; byte "$1"
    printf '%s' "${2:0:13}"; zeros $((13 - ${#2} < 0 ? 0 : 13 - ${#2}))
    u32 "${4:-${#3}}"; u16 0x5A21; u16 0x5A21; u16 0x1234
    if [[ "$1" != 1 ]]; then u32 ${#3}; fi
    printf '%s' "$3"
}
arc_end() {
    byte 0x1A; byte 0
}

# Real archives whose names are in the old character sets: lha's Shift-JIS
# paths at levels 0 to 2, bsdtar's ZIP names in CP932 and CP866.
name_archives() { # work-dir out-dir
    local work="$1/names" out="$2" l jp ru
    jp="DIR/$(printf '\xe3\x82\xbd\xe8\xa1\xa8').txt"
    ru="$(printf '\xd0\x9f\xd1\x80\xd0\xb8').txt"
    mkdir -p "$work/DIR"
    echo x >"$work/$jp"
    echo y >"$work/$ru"
    # The archivers translate the names from the locale's UTF-8.
    if have lha; then
        for l in 0 1 2; do
            (cd "$work" && LC_ALL=C.UTF-8 lha "a${l}yq" "$out/fuzz_lzh/sjis$l.lzh" "$jp") >/dev/null 2>&1 ||
                say "lha could not make a level-$l archive of Shift-JIS names"
        done
    fi
    if have bsdtar; then
        (cd "$work" && LC_ALL=C.UTF-8 bsdtar --format zip --options zip:hdrcharset=CP932 \
            -cf "$out/fuzz_zip/cp932.zip" "$jp") || say "bsdtar could not make a CP932 ZIP"
        (cd "$work" && LC_ALL=C.UTF-8 bsdtar --format zip --options zip:hdrcharset=CP866 \
            -cf "$out/fuzz_zip/cp866.zip" "$ru") || say "bsdtar could not make a CP866 ZIP"
    fi
}

# Real archives of a small tree, with enough text that the archivers
# compress it.
real_archives() { # work-dir out-dir
    local work="$1" out="$2" l
    mkdir -p "$work/SRC/DEEP"
    for l in $(seq 1 200); do echo "line $l of some notes to be packed"; done >"$work/NOTES.TXT"
    echo hello >"$work/README.TXT"
    cp "$work/NOTES.TXT" "$work/SRC/MAIN.C"
    : >"$work/SRC/DEEP/EMPTY"
    stub >"$work/stub"
    if have zip; then
        (cd "$work" && zip -q -r "$out/fuzz_zip/real.zip" NOTES.TXT README.TXT SRC)
        (cd "$work" && zip -q -0 "$out/fuzz_zip/stored.zip" README.TXT SRC/MAIN.C)
        (cd "$work" && echo "an archive comment" | zip -q -z "$out/fuzz_zip/comment.zip" README.TXT)
        (cd "$work" && head -c 3000 NOTES.TXT | zip -q -z "$out/fuzz_zip/long-comment.zip" README.TXT)
        (cd "$work" && zip -q -fz "$out/fuzz_zip/zip64.zip" README.TXT SRC/MAIN.C)
        cat "$work/stub" "$out/fuzz_zip/real.zip" >"$out/fuzz_zip/stub.zip"
        cat "$work/stub" "$out/fuzz_zip/real.zip" >"$out/fuzz_zip/stub-adjusted.zip"
        zip -q -A "$out/fuzz_zip/stub-adjusted.zip"
        cat "$work/stub" "$out/fuzz_zip/zip64.zip" >"$out/fuzz_zip/stub-zip64.zip"
    else
        say "zip is not installed: no real ZIP seeds"
    fi
    if have lha; then
        for l in 0 1 2; do
            (cd "$work" && lha "a${l}q" "$out/fuzz_lzh/level$l.lzh" NOTES.TXT README.TXT SRC/MAIN.C) \
                >/dev/null 2>&1 || say "lha could not make a level-$l archive"
            [[ -f "$out/fuzz_lzh/level$l.lzh" ]] &&
                cat "$work/stub" "$out/fuzz_lzh/level$l.lzh" >"$out/fuzz_lzh/sfx-level$l.lzh"
        done
    else
        say "lha is not installed: no real LZH seeds"
    fi
    if have arc; then
        (cd "$work" && arc a "$out/fuzz_arc/crunched.arc" NOTES.TXT README.TXT) >/dev/null 2>&1 ||
            say "arc could not make an archive"
        (cd "$work" && arc aq "$out/fuzz_arc/squashed.pak" NOTES.TXT) >/dev/null 2>&1 || true
        (cd "$work" && arc as "$out/fuzz_arc/stored.arc" README.TXT) >/dev/null 2>&1 || true
    else
        say "arc is not installed: no real ARC seeds"
    fi
}

# A RAR archive (the version-4 block format, which no Debian writer makes)
# of stored members, built after the published format.
rar_archive() {
    python3 - <<'PY'
import sys, zlib, struct
def block(kind, flags, rest):
    body = struct.pack("<BHH", kind, flags, 7 + len(rest)) + rest
    return struct.pack("<H", zlib.crc32(body) & 0xFFFF) + body
def member(name, data, directory=False):
    rest = struct.pack("<IIBIIBBHI", len(data), len(data), 2, zlib.crc32(data), 0x5A215A21, 29, 0x30,
                       len(name), 0x10 if directory else 0x20) + name
    return block(0x74, 0x8000 | (0xE0 if directory else 0), rest) + data
out = b"Rar!\x1a\x07\x00" + block(0x73, 0, bytes(6))
out += member(b"SRC", b"", True) + member(b"SRC\\MAIN.C", b"int main;\n" * 20) + member(b"README.TXT", b"hello\n")
out += block(0x7B, 0x4000, b"")
sys.stdout.buffer.write(out)
PY
}

# Archives of the newer kinds, as Debian's writers make them, and a RAR
# archive built byte by byte.
newer_archives() { # work-dir out-dir
    local work="$1" dir="$2/fuzz_newer"
    if have 7z; then
        (cd "$work" && 7z a -bd "$dir/solid.7z" NOTES.TXT README.TXT SRC) >/dev/null
        (cd "$work" && 7z a -bd -ms=off -mhc=off "$dir/plain-header.7z" NOTES.TXT SRC) >/dev/null
        (cd "$work" && 7z a -bd -psecret -mhe=on "$dir/encrypted-header.7z" README.TXT) >/dev/null
    else
        say "7z is not installed: no 7Z seeds"
    fi
    if have gcab; then
        (cd "$work" && gcab -c -z "$dir/packed.cab" NOTES.TXT README.TXT SRC/MAIN.C)
    else
        say "gcab is not installed: no CAB seeds"
    fi
    if have xorriso; then
        xorriso -as mkisofs -quiet -R -J -o "$dir/rock.iso" "$work/SRC" >/dev/null 2>&1 ||
            say "xorriso could not make an image"
    else
        say "xorriso is not installed: no ISO seeds"
    fi
    (cd "$work" && tar cf "$dir/plain.tar" NOTES.TXT README.TXT SRC)
    (cd "$work" && tar --format=pax -cf "$dir/pax.tar" README.TXT SRC)
    have gzip && gzip -c "$dir/plain.tar" >"$dir/plain.tar.gz"
    have bzip2 && bzip2 -c "$dir/plain.tar" >"$dir/plain.tar.bz2"
    have xz && xz -c "$dir/plain.tar" >"$dir/plain.tar.xz"
    have zstd && zstd -q -c "$dir/plain.tar" >"$dir/plain.tar.zst"
    if have python3; then
        rar_archive >"$dir/stored.rar"
    else
        say "python3 is not installed: no RAR seed"
    fi
}

# Archives built byte by byte: whole ones, and ones with counts, sizes and
# offsets that the bytes cannot hold.
built_archives() { # out-dir
    local out="$1" dir
    dir="$out/fuzz_zip"
    { zip_local A.TXT; zip_local SRC/B.TXT; zip_central A.TXT 0; zip_central SRC/B.TXT 35
      zip_end 2 $((46 * 2 + 5 + 9)) 74; } >"$dir/built.zip"
    zip_end 0 0 0 >"$dir/empty.zip"
    zip_end 0xFFFF 0 0 >"$dir/count-of-every-entry.zip"
    { zip_local A.TXT; zip_central A.TXT 0 0xFFFF 0xFFFF; zip_end 1 51 35; } >"$dir/long-fields.zip"
    { zip_local A.TXT; zip_central A.TXT 0; zip_end 1 51 0xFFFFFFF0; } >"$dir/far-directory.zip"
    { zip_local A.TXT; zip_central A.TXT 0; zip_end 1 51 35 40; printf 'a comment cut short'; } \
        >"$dir/short-comment.zip"
    # The ZIP64 form: saturated end record, the locator, the ZIP64 record.
    { zip_local A.TXT; zip_central A.TXT 0
      printf 'PK\x06\x06'; u64 44; u16 45; u16 45; u32 0; u32 0; u64 1; u64 1; u64 51; u64 35
      printf 'PK\x06\x07'; u32 0; u64 86; u32 1
      zip_end 0xFFFF 0xFFFFFFFF 0xFFFFFFFF; } >"$dir/zip64-built.zip"
    # Long comments, padding, a signature in the comment, bytes in front.
    { zip_local A.TXT; zip_central A.TXT 0; zip_end 1 51 35 3000; head -c 3000 /dev/zero | tr '\0' c; } \
        >"$dir/comment-3000.zip"
    { zip_local A.TXT; zip_central A.TXT 0; zip_end 1 51 35 65535; head -c 65535 /dev/zero | tr '\0' c; } \
        >"$dir/comment-65535.zip"
    { zip_local A.TXT; zip_central A.TXT 0; zip_end 1 51 35; zeros 20480; } >"$dir/zero-padding.zip"
    { zip_local A.TXT; zip_central A.TXT 0; zip_end 1 51 35 13; printf 'see PK\x05\x06 here'; } \
        >"$dir/signature-in-comment.zip"
    { printf '#!/bin/sh\nexec unzip "$0"\n'; cat "$dir/built.zip"; } >"$dir/script-prefix.zip"
    { stub; cat "$dir/built.zip"; } >"$dir/stub-prefix.zip"
    { stub; cat "$dir/zip64-built.zip"; } >"$dir/stub-prefix-zip64.zip"

    dir="$out/fuzz_lzh"
    { lzh_level0 'SRC\A.TXT' aaa; lzh_level2 B.TXT bb; byte 0; } >"$dir/built.lzh"
    byte 0 >"$dir/end-mark-only.lzh"
    # A name length that reaches past the header and the file.
    { byte 27; byte 0; printf -- '-lh0-'; u32 1; u32 1; u32 0; byte 0x20; byte 0; byte 255
      printf 'A.TXT'; u16 0; } >"$dir/name-past-header.lzh"
    { u16 0xFFFF; printf -- '-lh0-'; u32 1; u32 1; u32 0; byte 0x20; byte 2; u16 0; printf 'U'; u16 0; } \
        >"$dir/level2-size-of-64KiB.lzh"
    { u16 4; printf -- '-lh5-'; u32 0; u32 0; u32 0; byte 0x20; byte 3; u16 0; printf 'U'
      u32 40; u32 0xFFFFFFFF; zeros 8; } >"$dir/level3-ext-of-4GiB.lzh"
    { printf 'MZ'; zeros 98; } >"$dir/mz-100-bytes.lzh"
    # A stub with a decoy header (its checksum wrong), then a real one.
    { stub; lzh_level0 DECOY.TXT d 1; lzh_level0 REAL.TXT rrr; byte 0; } >"$dir/sfx-decoy.lzh"
    # OS-9/68k: a level-2 size 2 bytes short; beside it the same from Unix.
    { lzh_level2 NINE.TXT 9 K; lzh_level2 NINE.TXT 9; byte 0; } >"$dir/os9-level2.lzh"
    # A Shift-JIS name whose second byte is 0x5C, in the name extension.
    { lzh_level2 $'\x95\x5c.txt' s; byte 0; } >"$dir/shift-jis-name.lzh"

    dir="$out/fuzz_arc"
    { arc_record 2 README.DOC stored; arc_record 1 OLD.TXT "method one"; arc_record 8 ABCDEFGH.IJKLM x
      arc_end; } >"$dir/built.arc"
    arc_end >"$dir/end-only.arc"
    printf 'PK\x03\x04not an arc' >"$dir/bad-mark.arc"
    { arc_record 2 A.TXT a 0xFFFFFFFF; arc_end; } >"$dir/packed-size-of-4GiB.arc"
    arc_record 2 A.TXT a >"$dir/whole.arc"
    head -c 20 "$dir/whole.arc" >"$dir/header-cut-short.arc"
    rm "$dir/whole.arc"
}

# Cut copies of every archive seed: the damage that truncation does.
cut_archives() { # out-dir
    local f cb
    for f in "$1"/fuzz_zip/* "$1"/fuzz_lzh/* "$1"/fuzz_arc/* "$1"/fuzz_newer/*; do
        [[ -f "$f" && "$f" != *.cut* ]] || continue
        cb=$(stat -c %s "$f")
        ((cb > 4)) || continue
        cut_file "$f" $((cb / 2)) "$f.cut-half"
        cut_file "$f" $((cb - 3)) "$f.cut-end"
    done
}

# Name and pattern pairs, split at a zero byte: the member matcher takes
# the name first, the platform's matcher the pattern first.
matcher_pairs() { # out-dir
    local i=0 name pattern pair
    local -a pairs=(
        'README.TXT|*.TXT' 'README|README.*' 'README.|README.' 'X.TAR.Z|*.Z' 'X.TAR.Z|X.TAR'
        'A|A*A' 'A|A*A*' 'ABA|*A*A*' 'NOTES.TXT|?OTES.*' 'READ1.ME|READ?.ME' 'A.B|A.B.C'
        'abc.txt|ABC.TXT' '.HIDDEN|*' '|*' '|?' 'LONGERNAME12.TEXT|*.TEX' 'Q|**?*' 'X.|*.'
    )
    for pair in "${pairs[@]}"; do
        name="${pair%%|*}"
        pattern="${pair#*|}"
        { printf '%s' "$name"; byte 0; printf '%s' "$pattern"; } >"$1/fuzz_match/pair$i"
        { printf '%s' "$pattern"; byte 0; printf '%s' "$name"; } >"$1/fuzz_wildcard/pair$i"
        i=$((i + 1))
    done
    # Characters of more than one byte for the platform's "?".
    { printf '?.TXT'; byte 0; printf '\xc3\xa9.txt'; } >"$1/fuzz_wildcard/utf8"
    { printf '*\xc3*'; byte 0; printf 'a\xc3\xa9\xe2\x82\xacb'; } >"$1/fuzz_wildcard/utf8-star"
}

main() {
    if (($# != 1)); then
        echo "usage: fuzz/seed.sh DIR" >&2
        return 2
    fi
    local out work t f
    mkdir -p "$1"
    out="$(cd "$1" && pwd)"
    for t in "${TARGETS[@]}"; do
        rm -rf "${out:?}/$t"
        mkdir -p "$out/$t"
    done
    work="$(mktemp -d /tmp/plovik-seed-XXXXXX)"
    # shellcheck disable=SC2064 # the directory is known now
    trap "rm -rf '$work'" EXIT
    real_archives "$work" "$out"
    name_archives "$work" "$out"
    newer_archives "$work" "$out"
    built_archives "$out"
    cut_archives "$out"
    matcher_pairs "$out"
    for t in "${TARGETS[@]}"; do
        if [[ -d "$FUZZ_DIR/regressions/$t" ]]; then
            for f in "$FUZZ_DIR/regressions/$t"/*; do
                [[ -f "$f" ]] && cp "$f" "$out/$t/regression-$(basename "$f")"
            done
        fi
        say "$t: $(find "$out/$t" -type f | wc -l) seeds"
    done
}

main "$@"
