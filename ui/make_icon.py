#!/usr/bin/env python3
"""Draws the program icon, an open eye on a transparent ground, and writes it
as the 3192-byte bitmap-array file plovik.ico, as icon_data.cpp (its bytes for
the program's resources), as plovik.png (64 pixels, for the desktop entry) and
as icons/plovik-N.png at the other sizes of the desktop's icon theme, each
resampled from the same 64-pixel drawing.

Usage: ui/make_icon.py [DIR]   (writes the files next to this script, or in DIR)
"""
import os
import struct
import sys
import zlib

SIZE = 64
# The sizes of the icon theme besides SIZE itself.
THEME_SIZES = (16, 24, 32, 48, 128, 256)

# The 16-colour table, as red, green, blue.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARKRED, GREEN, WHITE = 0, 1, 10, 15
CLEAR = None  # the ground: the screen shows through

CX, CY = 31.5, 32.0  # centre of the eye
HALF_WIDTH = 27.5    # from the centre to each corner of the eye
UPPER, LOWER = 18.0, 15.0  # height of the upper and lower lid above and below the centre


def lid_height(x, a, h):
    """Height of a lid, a parabola from corner to corner, at column x."""
    t = (x - CX) / a
    return h * (1.0 - t * t) if abs(t) < 1.0 else None


def in_lens(x, y, grow):
    """True when (x, y) lies between the lids, widened by grow pixels."""
    a = HALF_WIDTH + grow
    hu = lid_height(x, a, UPPER + grow)
    hl = lid_height(x, a, LOWER + grow)
    if hu is None:
        return False
    return CY - hu <= y <= CY + hl


def draw():
    """The icon's pixels, top row first: a palette index or CLEAR each."""
    px = [[CLEAR] * SIZE for _ in range(SIZE)]
    for row in range(SIZE):
        for col in range(SIZE):
            x, y = col + 0.5, row + 0.5
            if not in_lens(x, y, 1.2):
                continue
            if not in_lens(x, y, -1.2):
                px[row][col] = BLACK  # outline
                continue
            r = ((x - CX) ** 2 + (y - CY) ** 2) ** 0.5
            if r < 6.5:
                px[row][col] = BLACK  # pupil
            elif r < 12.0:
                px[row][col] = GREEN  # iris ring
            else:
                px[row][col] = WHITE  # eyeball
    # A glint in the pupil.
    for row, col in ((28, 28), (28, 29), (29, 28), (29, 29)):
        px[row][col] = WHITE
    # Lashes: short strokes outward from the upper lid.
    for x0 in (10.5, 17.5, 24.5, 31.5, 38.5, 45.5, 52.5):
        hu = lid_height(x0, HALF_WIDTH, UPPER)
        slope = 2.0 * UPPER * (x0 - CX) / (HALF_WIDTH * HALF_WIDTH)
        norm = (slope * slope + 1.0) ** 0.5
        dx, dy = slope / norm, -1.0 / norm
        for step in range(0, 14):
            s = step / 2.0
            x, y = x0 + dx * s, CY - hu - 1.0 + dy * s
            for ox, oy in ((0, 0), (1, 0)):
                col, row = int(x) + ox, int(y) + oy
                if 0 <= col < SIZE and 0 <= row < SIZE and px[row][col] is CLEAR:
                    px[row][col] = DARKRED
    # A dotted line below the lower lid.
    for col in range(12, 52, 4):
        hl = lid_height(col + 1.0, HALF_WIDTH, LOWER)
        row = int(CY + hl + 5.0)
        for oc, orow in ((0, 0), (1, 0), (0, 1), (1, 1)):
            if row + orow < SIZE:
                px[row + orow][col + oc] = DARKRED
    return px


def bitmap_array(px):
    """The bitmap-array file of the icon: header, mask bitmap, colour bitmap."""
    out = bytearray()
    out += struct.pack("<2sIIHH", b"BA", 40, 0, 0, 0)
    out += struct.pack("<2sIhhI", b"CI", 26, 32, 32, 120)
    out += struct.pack("<IHHHH", 12, SIZE, 2 * SIZE, 1, 1)
    out += bytes((0, 0, 0, 255, 255, 255))
    out += struct.pack("<2sIhhI", b"CI", 26, 32, 32, 1144)
    out += struct.pack("<IHHHH", 12, SIZE, SIZE, 1, 4)
    for r, g, b in PALETTE:
        out += bytes((b, g, r))
    assert len(out) == 120
    # Rows bottom first: the XOR mask (nothing inverted), then the AND mask.
    out += bytes(8 * SIZE)
    for row in reversed(range(SIZE)):
        bits = 0
        for col in range(SIZE):
            bits = (bits << 1) | (1 if px[row][col] is CLEAR else 0)
        out += bits.to_bytes(8, "big")
    assert len(out) == 1144
    for row in reversed(range(SIZE)):
        for col in range(0, SIZE, 2):
            hi = px[row][col] or 0
            lo = px[row][col + 1] or 0
            out += bytes(((hi << 4) | lo,))
    assert len(out) == 3192
    return bytes(out)


def rgba(px):
    """The icon's pixels as red, green, blue, alpha, top row first."""
    return [[(0, 0, 0, 0) if idx is None else PALETTE[idx] + (255,) for idx in row] for row in px]


def resample(pixels, size):
    """The SIZE-pixel image at size pixels: each new pixel is the average of
    the area it covers, colours weighted by their alpha."""
    scale = SIZE / size
    out = []
    for row in range(size):
        y0, y1 = row * scale, (row + 1) * scale
        line = []
        for col in range(size):
            x0, x1 = col * scale, (col + 1) * scale
            sums = [0.0, 0.0, 0.0, 0.0]
            for sy in range(int(y0), min(SIZE, int(-(-y1 // 1)))):
                wy = min(y1, sy + 1) - max(y0, sy)
                for sx in range(int(x0), min(SIZE, int(-(-x1 // 1)))):
                    w = wy * (min(x1, sx + 1) - max(x0, sx))
                    r, g, b, a = pixels[sy][sx]
                    sums[0] += w * a * r
                    sums[1] += w * a * g
                    sums[2] += w * a * b
                    sums[3] += w * a
            area = scale * scale
            alpha = sums[3] / area
            if sums[3] == 0:
                line.append((0, 0, 0, 0))
            else:
                line.append(tuple(int(round(c / sums[3])) for c in sums[:3]) + (int(round(alpha)),))
        out.append(line)
    return out


def png(pixels):
    """A PNG of RGBA pixels, top row first."""
    size = len(pixels)
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for pixel in row:
            raw += bytes(pixel)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def cpp_source(data):
    """icon_data.cpp: the icon's bytes as the program's array."""
    lines = [
        "/* The program icon as its bitmap-array file; written by ui/make_icon.py. */",
        '#include "platform.h"',
        '#include "ui.h"',
        "",
        "// clang-format off",
        "const BYTE abAppIcon[CBAPPICON] = {",
    ]
    for i in range(0, len(data), 16):
        lines.append("    " + " ".join("0x%02x," % b for b in data[i:i + 16]))
    lines.append("};")
    lines.append("// clang-format on")
    return "\n".join(lines) + "\n"


def main():
    here = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    px = draw()
    data = bitmap_array(px)
    with open(os.path.join(here, "plovik.ico"), "wb") as f:
        f.write(data)
    with open(os.path.join(here, "icon_data.cpp"), "w") as f:
        f.write(cpp_source(data))
    pixels = rgba(px)
    with open(os.path.join(here, "plovik.png"), "wb") as f:
        f.write(png(pixels))
    os.makedirs(os.path.join(here, "icons"), exist_ok=True)
    for size in THEME_SIZES:
        with open(os.path.join(here, "icons", "plovik-%d.png" % size), "wb") as f:
            f.write(png(resample(pixels, size)))


if __name__ == "__main__":
    main()
