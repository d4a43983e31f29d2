#!/usr/bin/env bash
# Newer-kinds benchmark, one run of side-by-side rounds, medians, warm cache:
# 1. one archive of each newer form (7Z, CAB, ISO, RAR, tar plain and with
#    gzip, bzip2, xz and zstd) of the same 2,000-file payload, listed by
#    plovik-find and by `bsdtar -tf` (the library both stand on);
# 2. the walk tree of bench/walk.sh (300,000 files) with a directory of small
#    archives of every kind: all nine kinds selected against the plain search;
# 3. a stop while the bzip2 tar, tars of 64 streams of zeros (bzip2, xz) and
#    a solid RAR 5 archive of zeros are decompressed: the signal to the exit.
# Usage: bench/newer.sh [RUNS]   (RUNS 3 to 9, default 5)
# Environment: PLOVIK_FIND (default build/plovik-find), BENCH_DIR (default
# /tmp/plovik-bench). Needs bsdtar, 7z, gcab, xorriso, gzip, bzip2, xz, zstd
# and python3; builds nothing of the project.
set -euo pipefail

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$BENCH")"
source "$BENCH/common.sh"

RUNS="${1:-5}"
FINDER="$(finder_path)"
DATA="${BENCH_DIR:-/tmp/plovik-bench}"
CORPUS="$DATA/newer"
q() { printf '%q' "$1"; }

# A RAR archive (version-4 blocks, stored members) of every file under a
# directory, written to stdout; no Debian package writes RAR.
rar_of() { # dir
    python3 - "$1" <<'PY'
import os, struct, sys, zlib
def block(kind, flags, rest):
    body = struct.pack("<BHH", kind, flags, 7 + len(rest)) + rest
    return struct.pack("<H", zlib.crc32(body) & 0xFFFF) + body
out = [b"Rar!\x1a\x07\x00", block(0x73, 0, bytes(6))]
root = sys.argv[1]
for dirpath, dirs, files in sorted(os.walk(root)):
    dirs.sort()
    for f in sorted(files):
        path = os.path.join(dirpath, f)
        data = open(path, "rb").read()
        name = os.path.relpath(path, root).replace("/", "\\").encode()
        rest = struct.pack("<IIBIIBBHI", len(data), len(data), 2, zlib.crc32(data), 0x5A215A21, 29, 0x30,
                           len(name), 0x20) + name
        out += [block(0x74, 0x8000, rest), data]
out.append(block(0x7B, 0x4000, b""))
sys.stdout.buffer.write(b"".join(out))
PY
}

# The payload: 2,000 files of text-like bytes, 0 to 32 KiB, in 40 directories.
make_payload() { # dir count
    python3 - "$1" "$2" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(2023)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(500)]
for i in range(count):
    d = os.path.join(root, "DIR%02d" % (i % 40))
    os.makedirs(d, exist_ok=True)
    size = rng.randint(0, 32768)
    text = b" ".join(rng.choice(words) for _ in range(size // 5 + 1))[:size]
    with open(os.path.join(d, "FILE%04d.%s" % (i, rng.choice(["TXT", "C", "DAT", "DOC"]))), "wb") as f:
        f.write(text)
PY
}

# One archive of every newer form of a payload, each in a directory of its own.
make_archives() { # payload out-dir
    local src="$1" out="$2"
    mkdir -p "$out"/{7z,cab,iso,rar,tar,tgz,tbz2,txz,tzst}
    (cd "$src" && 7z a -bd "$out/7z/DATA.7Z" . >/dev/null)
    (cd "$src" && find . -type f | sort | xargs gcab -c -z "$out/cab/DATA.CAB")
    xorriso -as mkisofs -quiet -R -J -o "$out/iso/DATA.ISO" "$src" 2>/dev/null
    rar_of "$src" >"$out/rar/DATA.RAR"
    (cd "$src" && tar cf "$out/tar/DATA.TAR" .)
    gzip -c "$out/tar/DATA.TAR" >"$out/tgz/DATA.TAR.GZ"
    bzip2 -c "$out/tar/DATA.TAR" >"$out/tbz2/DATA.TAR.BZ2"
    xz -T0 -c "$out/tar/DATA.TAR" >"$out/txz/DATA.TAR.XZ"
    zstd -q -T0 -c "$out/tar/DATA.TAR" >"$out/tzst/DATA.TAR.ZST"
}

# The corpus is made once per version of this script's forms.
stamp="payload 2000 v1"
if [[ "$(cat "$CORPUS.stamp" 2>/dev/null)" != "$stamp" ]]; then
    rm -rf "$CORPUS"
    make_payload "$CORPUS/payload" 2000
    make_archives "$CORPUS/payload" "$CORPUS/big"
    make_payload "$CORPUS/small-payload" 20
    make_archives "$CORPUS/small-payload" "$CORPUS/small"
    echo "$stamp" >"$CORPUS.stamp"
fi

echo "newer: $(nproc) cores, corpus $CORPUS, $RUNS rounds"
# dir kind: the archive of one form against bsdtar, after a check that both
# list the same number of members.
list_form() {
    local dir="$CORPUS/big/$1" kind="$2" file ours theirs
    file="$(find "$dir" -type f)"
    ours="$("$FINDER" --drive "C=$dir" --archives "$kind" --only '*.*' | wc -l || true)"
    theirs="$(bsdtar -tf "$file" | grep -cvx '\.\|\./' || true)"
    if [[ "$ours" != "$theirs" ]]; then
        echo "newer: warning: plovik-find lists $ours members of $file, bsdtar $theirs" >&2
    fi
    echo "newer: $(basename "$file"): $(stat -c %s "$file") bytes, $ours members"
    python3 "$BENCH/timing.py" --runs "$RUNS" --name "list $(basename "$file")" \
        --cmd plovik "$(q "$FINDER") --drive $(q "C=$dir") --archives $kind --only '*.*'" \
        --cmd "bsdtar -tf" "bsdtar -tf $(q "$file")"
}
list_form 7z 7Z
list_form cab CAB
list_form iso ISO
list_form rar RAR
for form in tar tgz tbz2 txz tzst; do
    list_form "$form" TAR
done

# All nine kinds against the plain search of the same tree: the walk tree
# with the small archives in a directory of it.
tree="$DATA/tree-newer"
python3 "$BENCH/gen_tree.py" "$tree"
mkdir -p "$tree/ARCHIVES"
cp -r "$CORPUS/small/." "$tree/ARCHIVES/"
find "$tree" >/dev/null
"$FINDER" --drive "C=$tree" '*.*' >/dev/null || true
echo "newer: tree $tree, $(find "$tree" -type f | wc -l) files"
python3 "$BENCH/timing.py" --runs "$RUNS" --name "nine kinds *.* vs plain *.*" \
    --cmd nine "$(q "$FINDER") --drive $(q "C=$tree") --archives zip,lzh,arc,pak,7z,rar,cab,iso,tar '*.*'" \
    --cmd plain "$(q "$FINDER") --drive $(q "C=$tree") '*.*'"
python3 "$BENCH/timing.py" --runs "$RUNS" --name "nine kinds --only *.* vs plain *.*" \
    --cmd nine "$(q "$FINDER") --drive $(q "C=$tree") --archives zip,lzh,arc,pak,7z,rar,cab,iso,tar --only '*.*'" \
    --cmd plain "$(q "$FINDER") --drive $(q "C=$tree") '*.*'"

# Tars of 64 streams of zeros (45 MB each, a few kilobytes in all, 2.9 GB
# decompressed), by bzip2 and by xz: the streams give the reading nothing
# more to read while they are decompressed.
zeros_tar() { # compressor out-file
    python3 - "$1" "$2" <<'PY'
import subprocess, sys
tool, out = sys.argv[1], sys.argv[2]
cb, streams = 45000192, 64
h = bytearray(512)
for off, field in ((0, b"ZEROS.BIN"), (100, b"0000644"), (108, b"0000000"), (116, b"0000000"),
                   (124, b"%011o" % (cb * streams - 512)), (136, b"00000000000"), (148, b"        "),
                   (156, b"0"), (257, b"ustar\x0000")):
    h[off:off + len(field)] = field
h[148:155] = b"%06o\0" % sum(h)
pack = lambda data: subprocess.run(tool.split(), input=data, capture_output=True, check=True).stdout
first, rest = pack(bytes(h) + bytes(cb - 512)), pack(bytes(cb))
open(out, "wb").write(first + rest * (streams - 1))
PY
}
# A solid RAR 5 archive of 62 KB whose first member unpacks to 2 GB of zeros
# (one block: a zero, a copy of 4,097 bytes from one back, then 500,000
# one-bit repeats of that copy); passing over a member of a solid RAR 5
# archive means unpacking it. No Debian package writes RAR.
zeros_rar5() { # out-file
    python3 - "$1" <<'PY'
import struct, sys, zlib
bits = []
put = lambda v, n: bits.extend((v >> i) & 1 for i in range(n - 1, -1, -1))
for i in range(20):
    put(2 if i in (1, 2, 18, 19) else 0, 4)
def zeros(c):
    while c > 0:
        put(3, 2); put(min(c, 138) - 11, 7); c -= 138
put(1, 2); zeros(256); put(0, 2); zeros(47); put(1, 2)
for c in (62, 14, 42):
    put(0, 4); zeros(c)
repeats = 500000
put(2, 2); put(3, 2); put(511, 9); put(0, 1); bits.extend([0] * repeats)
nbits = len(bits); bits.extend([0] * (-nbits % 8))
data = bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
flags = 0xC0 | (2 << 3) | ((nbits + 7) % 8)
size = len(data).to_bytes(3, "little")
block = bytes([flags, 0x5A ^ flags ^ size[0] ^ size[1] ^ size[2]]) + size + data
def num(n):
    out = b""
    while n >= 0x80:
        out += bytes([0x80 | (n & 0x7F)]); n >>= 7
    return out + bytes([n])
def header(fields):
    h = num(len(fields)) + fields
    return struct.pack("<I", zlib.crc32(h)) + h
def member(name, data, cb, method):
    return header(num(2) + num(2) + num(len(data)) + num(0) + num(cb) + num(0x20) + num(method << 7) + num(0)
                  + num(len(name)) + name) + data
out = b"Rar!\x1a\x07\x01\x00" + header(num(1) + num(0) + num(4))
out += member(b"ZEROS.BIN", block, 4097 * (repeats + 1) + 1, 3) + member(b"AFTER.TXT", b"hello\n", 6, 0)
open(sys.argv[1], "wb").write(out + header(num(5) + num(0) + num(0)))
PY
}
mkdir -p "$DATA/zeros/bz2" "$DATA/zeros/xz" "$DATA/zeros/rar5"
[[ -s "$DATA/zeros/bz2/ZEROS.TAR.BZ2" ]] || zeros_tar "bzip2 -9" "$DATA/zeros/bz2/ZEROS.TAR.BZ2"
[[ -s "$DATA/zeros/xz/ZEROS.TXZ" ]] || zeros_tar "xz" "$DATA/zeros/xz/ZEROS.TXZ"
[[ -s "$DATA/zeros/rar5/ZEROS.RAR" ]] || zeros_rar5 "$DATA/zeros/rar5/ZEROS.RAR"

# Stop inside a compressed tar: plovik-find interrupted (SIGINT clears the run
# flag) while it decompresses the bzip2 tar, the slowest form, and the tars
# of zeros; the figure is the time from the signal to the program's exit.
python3 - "$FINDER" "$RUNS" "TAR:DATA.TAR.BZ2=$CORPUS/big/tbz2" "TAR:ZEROS.TAR.BZ2=$DATA/zeros/bz2" \
    "TAR:ZEROS.TXZ=$DATA/zeros/xz" "RAR:ZEROS.RAR=$DATA/zeros/rar5" <<'PY'
import signal, statistics, subprocess, sys, time
finder, runs = sys.argv[1], int(sys.argv[2])
for arg in sys.argv[3:]:
    kind, rest = arg.split(":", 1)
    name, drive = rest.split("=", 1)
    waits = []
    for i in range(max(runs, 5)):
        proc = subprocess.Popen([finder, "--drive", "C=" + drive, "--archives", kind, "--only", "*.QQQ"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.2 + 0.05 * i)
        t0 = time.perf_counter()
        proc.send_signal(signal.SIGINT)
        code = proc.wait()
        waits.append((time.perf_counter() - t0) * 1000)
        if code != 130:
            print(f"newer: warning: plovik-find ended with {code}, not 130, when interrupted", file=sys.stderr)
    print(f"stop inside {name}: median {statistics.median(waits):.1f} ms, max {max(waits):.1f} ms "
          f"over {len(waits)} stops")
PY
