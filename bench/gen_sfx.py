#!/usr/bin/env python3
"""Write crafted LZH self-extractors for the stub-search benchmark.

Usage: gen_sfx.py [--mib N] [--links K] DIR

Each file is N MiB (default 32), in a folder of its own: an executable's
signature, then 256 places that look like headers, each leading the search
into a chain of extended headers that runs to the end of the file, and no
real header anywhere:

  chain1/CHAIN1.LZH  level-1 headers whose checksums are wrong and whose
                     packed size reaches to the end of the file
  sums1/SUMS1.LZH    the same with every checksum right
  chain3/CHAIN3.LZH  level-3 headers whose total size reaches to the end of
                     the file and whose chain never ends
  sfx/SFX.LZH        a real self-extractor of the same size: a stub, then an
                     archive of one member whose data fills the rest

many/ holds K (default 0) hard links of SUMS1.LZH, for a search that a stop
must end among many such files. A stamp DIR.stamp records the
parameters; a directory whose stamp matches is left as it is.
"""

import argparse
import os
import shutil
import struct
import sys

PLACES = 256
# The extended headers of the chain: type 3, then the next one's size, so
# that every byte of one is read and none is skipped (2-byte sizes for
# level 1, 4-byte ones for level 3).
LINKS = {2: b"\x03\x03\x00", 4: b"\x03\x05\x00\x00\x00"}


def level1_place(region, offset, checksum_right):
    """A level-1 base header at offset whose first extended header jumps to
    region, where the endless chain begins."""
    name = b"X.TXT"
    base_size = 20 + len(name) + 5  # what follows the size and checksum bytes
    base_end = offset + 2 + base_size
    first = region - base_end
    body = b"-lh0-" + struct.pack("<IIIBBB", 0, 0, 0, 0x20, 1, len(name)) + name
    body += struct.pack("<H", 0) + b"U" + struct.pack("<H", first)
    assert len(body) == base_size
    total_sum = sum(body) & 0xFF
    if not checksum_right:
        total_sum = (total_sum + 1) & 0xFF
    return bytearray([base_size, total_sum]) + body


def level3_place(region, offset, total):
    """A level-3 header at offset whose total size is total and whose first
    extended header jumps to region."""
    first = region - (offset + 32)
    fields = struct.pack("<IIIBBHBII", 0, 0, 0, 0x20, 3, 0, ord("U"), total, first)
    return bytearray(struct.pack("<H", 4) + b"-lh0-" + fields)


def crafted(size, kind):
    """The bytes of one crafted file of size bytes."""
    out = bytearray(b"MZ" + b"\x90" * 62)
    field = 4 if kind == "level3" else 2
    region = 64 + PLACES * 40 + 64
    places = []
    for _ in range(PLACES):
        offset = len(out)
        if kind == "level3":
            header = level3_place(region, offset, size - offset)
        else:
            header = level1_place(region, offset, kind == "sums")
        places.append((offset, header))
        out += header
    for offset, header in places:
        if kind != "level3":
            # The packed size covers the chain: from the base header's end
            # to the end of the file.
            struct.pack_into("<I", header, 7, size - (offset + len(header)))
            header[1] = sum(header[2:]) & 0xFF if kind == "sums" else (sum(header[2:]) + 1) & 0xFF
            out[offset : offset + len(header)] = header
    link = LINKS[field]
    out += b"\x90" * (region - field - len(out))
    out += link[1:]
    chain_bytes = size - len(out)
    out += link * (chain_bytes // len(link)) + b"\x90" * (chain_bytes % len(link))
    return bytes(out)


def real_sfx(size):
    """A stub of 20 KiB, then a level-2 header whose data fills the file."""
    stub = b"MZ" + b"\x90" * (20 * 1024 - 2)
    name = b"PAYLOAD.DAT"
    exts = b"\x01" + name + struct.pack("<H", 0)
    total = 26 + len(exts)
    data = size - len(stub) - total - 1
    header = struct.pack("<H", total) + b"-lh0-" + struct.pack("<IIIBBHB", data, data, 0, 0x20, 2, 0, ord("U"))
    header += struct.pack("<H", len(exts)) + exts
    return stub + header + b"\x00" * data + b"\x00"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mib", type=int, default=32)
    parser.add_argument("--links", type=int, default=0)
    parser.add_argument("dir")
    args = parser.parse_args()
    root = os.path.abspath(args.dir)
    stamp_path = root + ".stamp"
    wanted = f"plovik-bench sfx v2 mib={args.mib} links={args.links}\n"
    if os.path.isdir(root) and os.path.isfile(stamp_path):
        with open(stamp_path) as f:
            if f.read() == wanted:
                print(f"gen_sfx: {root} is up to date ({wanted.strip()})")
                return 0
        os.unlink(stamp_path)
        shutil.rmtree(root)
    elif os.path.isdir(root) and os.listdir(root):
        sys.exit(f"gen_sfx: {root} exists, is not empty and has no stamp; not touching it")
    size = args.mib * 1024 * 1024
    for name, kind in (("CHAIN1", "chain"), ("SUMS1", "sums"), ("CHAIN3", "level3"), ("SFX", "real")):
        os.makedirs(os.path.join(root, name.lower()), exist_ok=True)
        with open(os.path.join(root, name.lower(), name + ".LZH"), "wb") as out:
            out.write(real_sfx(size) if kind == "real" else crafted(size, kind))
    os.makedirs(os.path.join(root, "many"), exist_ok=True)
    for i in range(args.links):
        os.link(os.path.join(root, "sums1", "SUMS1.LZH"), os.path.join(root, "many", f"LINK{i:04d}.LZH"))
    with open(stamp_path, "w") as f:
        f.write(wanted)
    print(f"gen_sfx: {root}: 4 files of {args.mib} MiB, {args.links} links")
    return 0


if __name__ == "__main__":
    sys.exit(main())
