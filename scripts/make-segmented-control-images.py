#!/usr/bin/env python3
"""Writes the segmented control's two bundle images into Resources/Images, at scales 1 and 2:

ios7_segmented_control_selected     9 x 5 points: the background of the selected segment, black at
                                    alpha 64 (one quarter), the four corner pixels at a third of
                                    that so the stretched caps read as slightly rounded.
ios7_segmented_control_highlighted  the same at alpha 28: the background while a segment is pressed.

The control stretches them with cap insets of 2 points at top and bottom and 4 at left and right.
Written without timestamps or ancillary chunks, zlib at level 9, so a second run reproduces
every file byte for byte.

Usage: scripts/make-segmented-control-images.py [output folder]   (default: Resources/Images of this tree)
"""

import os
import struct
import sys
import zlib


def write_png(path, width, height, pixel):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y, width, height)) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
                  + chunk(b"IEND", b""))


def segment(alpha):
    def pixel(x, y, width, height):
        corner = x in (0, width - 1) and y in (0, height - 1)
        return (0, 0, 0, alpha // 3 if corner else alpha)
    return pixel


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "Resources", "Images")
    for scale in (1, 2):
        suffix = "" if scale == 1 else "@2x"
        for name, alpha in (("ios7_segmented_control_selected", 64), ("ios7_segmented_control_highlighted", 28)):
            write_png(os.path.join(folder, name + suffix + ".png"), 9 * scale, 5 * scale, segment(alpha))


if __name__ == "__main__":
    main()
