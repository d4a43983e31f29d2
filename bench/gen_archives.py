#!/usr/bin/env python3
"""Generate a reproducible corpus of ZIP, LZH and ARC archives for the
archive-listing benchmark.

Usage: gen_archives.py [--seed N] [--zip N] [--lzh N] [--arc N]
                       [--members MIN MAX] DIR

Writes DIR/zip/*.ZIP (made with zipfile, stored members), DIR/lzh/*.LZH
(level-0, level-1 and level-2 headers, method -lh0-, written byte by byte)
and DIR/arc/*.ARC (method-2 stored records, written byte by byte). Every
archive has 10 to 200 members (--members) with tiny contents; member names are upper
case and hold a dot. A stamp DIR.stamp records seed and counts; a corpus
whose stamp matches is left as it is.
"""

import argparse
import os
import random
import shutil
import struct
import sys
import zipfile

EXTENSIONS = ["TXT", "DOC", "C", "H", "EXE", "DAT", "BAS", "PAS", "ASM", "BAT"]
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
DIRS = ["SRC", "DOC", "LIB", "BIN", "SRC\\SUB", "TOOLS"]
DOS_DATE = ((1993 - 1980) << 9) | (5 << 5) | 17
DOS_TIME = (14 << 11) | (30 << 5) | 0
UNIX_TIME = 737649000


def crc16(data):
    """CRC-16 as LZH and ARC store it (polynomial 0xA001, reflected, start 0)."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def member_name(rng):
    base = "".join(rng.choice(LETTERS) for _ in range(rng.randint(1, 8)))
    return f"{base}.{rng.choice(EXTENSIONS)}"


MEMBERS = (10, 200)


def members(rng):
    """A list of (name, contents): MEMBERS[0] to MEMBERS[1] members, unique names."""
    count = rng.randint(*MEMBERS)
    seen = set()
    result = []
    while len(result) < count:
        name = member_name(rng)
        if name in seen:
            continue
        seen.add(name)
        contents = bytes(rng.randrange(32, 127) for _ in range(rng.randint(0, 24)))
        result.append((name, contents))
    return result


def write_zip(path, rng):
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_STORED) as archive:
        for name, contents in members(rng):
            if rng.randrange(4) == 0:
                name = rng.choice(DIRS).replace("\\", "/") + "/" + name
            info = zipfile.ZipInfo(name, date_time=(1993, 5, 17, 14, 30, 0))
            info.compress_type = zipfile.ZIP_STORED
            archive.writestr(info, contents)


def lzh_level0(name, contents):
    raw = name.encode("ascii")
    body = (
        b"-lh0-"
        + struct.pack("<IIHHBBB", len(contents), len(contents), DOS_TIME, DOS_DATE, 0x20, 0, len(raw))
        + raw
        + struct.pack("<H", crc16(contents))
    )
    return bytes([len(body), sum(body) & 0xFF]) + body + contents


def lzh_level1(name, contents, with_extension):
    raw = name.encode("ascii")
    extension = b""
    if with_extension:
        # Extended header 0x54, a Unix time stamp: type, 4 bytes, next size 0.
        extension = b"\x54" + struct.pack("<IH", UNIX_TIME, 0)
    first_ext_size = len(extension)
    body = (
        b"-lh0-"
        + struct.pack(
            "<IIHHBBB", len(contents) + len(extension), len(contents), DOS_TIME, DOS_DATE, 0x20, 1, len(raw)
        )
        + raw
        + struct.pack("<H", crc16(contents))
        + b"M"
        + struct.pack("<H", first_ext_size)
    )
    return bytes([len(body), sum(body) & 0xFF]) + body + extension + contents


def lzh_level2(name, directory, contents):
    def build(name_bytes):
        extensions = [(0x01, name_bytes)]
        if directory:
            extensions.append((0x02, directory.replace("\\", "\xff").encode("latin-1") + b"\xff"))
        # The common header (0x00) holds the header CRC; filled in below.
        extensions.insert(0, (0x00, b"\x00\x00"))
        ext_bytes = b""
        sizes = [1 + len(data) + 2 for _, data in extensions]
        for i, (kind, data) in enumerate(extensions):
            following = sizes[i + 1] if i + 1 < len(extensions) else 0
            ext_bytes += bytes([kind]) + data + struct.pack("<H", following)
        total = 26 + len(ext_bytes)
        fixed = (
            struct.pack("<H", total)
            + b"-lh0-"
            + struct.pack("<IIIBB", len(contents), len(contents), UNIX_TIME, 0x20, 2)
            + struct.pack("<H", crc16(contents))
            + b"U"
            + struct.pack("<H", sizes[0])
        )
        return bytearray(fixed + ext_bytes)

    raw = name.encode("ascii")
    header = build(raw)
    # A header whose low size byte is 0 would read as the end mark.
    while header[0] == 0:
        raw += b"_"
        header = build(raw)
    header_crc = crc16(bytes(header))
    # The CRC field is the 2 data bytes of the first extended header, at 27.
    header[27:29] = struct.pack("<H", header_crc)
    return bytes(header) + contents


def write_lzh(path, rng, level):
    with open(path, "wb") as out:
        for name, contents in members(rng):
            directory = rng.choice(DIRS) if rng.randrange(4) == 0 else ""
            if level == 0:
                out.write(lzh_level0((directory + "\\" + name) if directory else name, contents))
            elif level == 1:
                out.write(lzh_level1(name, contents, rng.randrange(2) == 0))
            else:
                out.write(lzh_level2(name, directory, contents))
        out.write(b"\x00")


def write_arc(path, rng):
    with open(path, "wb") as out:
        for name, contents in members(rng):
            raw = name.encode("ascii")[:12].ljust(13, b"\x00")
            out.write(
                b"\x1a\x02"
                + raw
                + struct.pack("<IHHHI", len(contents), DOS_DATE, DOS_TIME, crc16(contents), len(contents))
                + contents
            )
        out.write(b"\x1a\x00")


def stamp_text(args):
    return (
        f"plovik-bench archives v1 seed={args.seed} zip={args.zip} lzh={args.lzh} arc={args.arc}"
        f" members={args.members[0]}-{args.members[1]}\n"
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=1989)
    parser.add_argument("--zip", type=int, default=2000)
    parser.add_argument("--lzh", type=int, default=300)
    parser.add_argument("--arc", type=int, default=300)
    parser.add_argument("--members", type=int, nargs=2, default=[10, 200], metavar=("MIN", "MAX"))
    parser.add_argument("dir")
    args = parser.parse_args()

    root = os.path.abspath(args.dir)
    stamp_path = root + ".stamp"
    wanted = stamp_text(args)
    if os.path.isdir(root) and os.path.isfile(stamp_path):
        with open(stamp_path) as f:
            if f.read() == wanted:
                print(f"gen_archives: {root} is up to date ({wanted.strip()})")
                return 0
        os.unlink(stamp_path)
        shutil.rmtree(root)
    elif os.path.isdir(root) and os.listdir(root):
        sys.exit(f"gen_archives: {root} exists, is not empty and has no stamp; not touching it")

    global MEMBERS
    MEMBERS = tuple(args.members)
    rng = random.Random(args.seed)
    for kind in ("zip", "lzh", "arc"):
        os.makedirs(os.path.join(root, kind), exist_ok=True)
    for i in range(args.zip):
        write_zip(os.path.join(root, "zip", f"Z{i:05d}.ZIP"), rng)
    for i in range(args.lzh):
        write_lzh(os.path.join(root, "lzh", f"L{i:05d}.LZH"), rng, i % 3)
    for i in range(args.arc):
        write_arc(os.path.join(root, "arc", f"A{i:05d}.ARC"), rng)
    with open(stamp_path, "w") as f:
        f.write(wanted)
    print(f"gen_archives: {root}: {args.zip} ZIP, {args.lzh} LZH, {args.arc} ARC archives")
    return 0


if __name__ == "__main__":
    sys.exit(main())
