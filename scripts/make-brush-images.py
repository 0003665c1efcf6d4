#!/usr/bin/env python3
"""Writes the two brush tips, Resources/Images/brush_hard.png and brush_soft.png.

Each is 32 x 32 RGBA, white, with the dab's strength in alpha, centred on (16, 16); a pixel's
strength depends on the distance r of its centre (x + 0.5, y + 0.5) from there. The radii are the
ones the brush renderer reports for the preview circle (14.0 hard, 15.8 soft), so what the circle
shows is what the dab paints.

Hard: an anti-aliased disc of radius 14, alpha = clamp(14.5 - r, 0, 1), one pixel of edge.

Soft: alpha = (1 - (r / 15.8)^2)^2 inside r < 15.8, 0 beyond. This falloff reaches zero exactly
at the preview radius, so nothing is painted outside the circle, and its slope is zero there, so
overlapping dabs along a stroke blend into a smooth edge with no visible rim. It also stays
near full strength over the middle, which keeps a stroke of spaced dabs even along its centre line.
Both are worked out with IEEE arithmetic and a square root only (no pow, exp or hypot, whose last
bits vary between C libraries), so their bytes are the same on every machine.

Output is deterministic: the same pixels, no timestamps or other ancillary chunks, and zlib at a
fixed level, so running the script again reproduces both files byte for byte.

Usage: scripts/make-brush-images.py [output folder]   (default: Resources/Images of this tree)
"""

import math
import os
import struct
import sys
import zlib

SIZE = 32
CENTRE = 16.0
HARD_RADIUS = 14.0
SOFT_RADIUS = 15.8


def hard_strength(r):
    return min(max(HARD_RADIUS + 0.5 - r, 0.0), 1.0)


def soft_strength(r):
    if r >= SOFT_RADIUS:
        return 0.0
    t = r / SOFT_RADIUS
    q = 1.0 - t * t
    return q * q


def alpha_bytes(strength):
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            dx, dy = x + 0.5 - CENTRE, y + 0.5 - CENTRE
            r = math.sqrt(dx * dx + dy * dy)
            # Round half up explicitly: Python's round() rounds halves to even.
            row.append(int(math.floor(strength(r) * 255.0 + 0.5)))
        rows.append(row)
    return rows


def png_chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(alpha_rows):
    raw = bytearray()
    for row in alpha_rows:
        raw.append(0)  # filter type 0 (none) for every row
        for a in row:
            raw += bytes((255, 255, 255, a))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + png_chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "Resources", "Images")
    os.makedirs(folder, exist_ok=True)
    for name, strength in (("brush_hard.png", hard_strength), ("brush_soft.png", soft_strength)):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(png_bytes(alpha_bytes(strength)))
        print("wrote", os.path.normpath(path))


if __name__ == "__main__":
    main()
