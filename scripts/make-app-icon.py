#!/usr/bin/env python3
"""Writes the program's icon into Resources/Icons: tavric.svg and tavric-48.png, tavric-128.png,
tavric-256.png, the sizes the desktop's icon theme looks for.

On a 256-unit square: a rounded tile (16 to 240, corners of radius 48) in dark grey
RGB (46, 46, 51); on it a photo disc (centre 128, 128, radius 84) in grey RGB (160, 160, 160);
across the disc a brush stroke (round ends, half width 26, from (70, 182) to (184, 78)) that
brings its colour back, RGB (232, 100, 58), only inside the disc; and the brush's ring at the
stroke's end (centre 184, 78, radius 30, 6 wide) in white. Each pixel's colour is the mean of
8 x 8 sample points, so the bytes are the same on every machine and a run reproduces them.

The PNG writer and helpers are the toolkit image script's.

Usage: scripts/make-app-icon.py [output folder]   (default: Resources/Icons of this tree)
"""

import importlib.util
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("toolkit_images", os.path.join(HERE, "make-toolkit-images.py"))
toolkit = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(toolkit)

TILE = (16.0, 240.0, 48.0)
TILE_COLOUR = (46, 46, 51)
DISC = (128.0, 128.0, 84.0)
DISC_COLOUR = (160, 160, 160)
STROKE = ((70.0, 182.0), (184.0, 78.0), 26.0)
STROKE_COLOUR = (232, 100, 58)
RING = (184.0, 78.0, 30.0, 3.0)
RING_COLOUR = (255, 255, 255)
SAMPLES = 8
SIZES = (48, 128, 256)


def in_tile(x, y):
    low, high, r = TILE
    if not (low <= x <= high and low <= y <= high):
        return False
    cx = min(max(x, low + r), high - r)
    cy = min(max(y, low + r), high - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y):
    """The icon's colour at a point (None: transparent)."""
    cx, cy, r = RING[0], RING[1], RING[2]
    if abs(math.sqrt((x - cx) ** 2 + (y - cy) ** 2) - r) <= RING[3]:
        return RING_COLOUR
    if not in_tile(x, y):
        return None
    dx, dy, dr = DISC
    if (x - dx) ** 2 + (y - dy) ** 2 <= dr * dr:
        if toolkit.distance_to_segment(x, y, STROKE[0], STROKE[1]) <= STROKE[2]:
            return STROKE_COLOUR
        return DISC_COLOUR
    return TILE_COLOUR


def icon_rows(size):
    unit = 256.0 / size
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            total = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = colour_at((x + (sx + 0.5) / SAMPLES) * unit, (y + (sy + 0.5) / SAMPLES) * unit)
                    if colour is None:
                        continue
                    covered += 1
                    for c in range(3):
                        total[c] += colour[c]
            if covered == 0:
                row.append((0, 0, 0, 0))
                continue
            # Straight (not premultiplied) alpha, as PNG stores it.
            rgb = tuple(toolkit.byte(total[c] / covered / 255.0) for c in range(3))
            row.append(rgb + (toolkit.byte(covered / float(SAMPLES * SAMPLES)),))
        rows.append(row)
    return rows


def svg_text():
    low, high, r = TILE
    (ax, ay), (bx, by), half = STROKE
    hexcolour = lambda c: "#%02x%02x%02x" % c
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <defs>
    <clipPath id="disc"><circle cx="{DISC[0]:g}" cy="{DISC[1]:g}" r="{DISC[2]:g}"/></clipPath>
  </defs>
  <rect x="{low:g}" y="{low:g}" width="{high - low:g}" height="{high - low:g}" rx="{r:g}" fill="{hexcolour(TILE_COLOUR)}"/>
  <circle cx="{DISC[0]:g}" cy="{DISC[1]:g}" r="{DISC[2]:g}" fill="{hexcolour(DISC_COLOUR)}"/>
  <line x1="{ax:g}" y1="{ay:g}" x2="{bx:g}" y2="{by:g}" stroke="{hexcolour(STROKE_COLOUR)}" stroke-width="{2 * half:g}"
        stroke-linecap="round" clip-path="url(#disc)"/>
  <circle cx="{RING[0]:g}" cy="{RING[1]:g}" r="{RING[2]:g}" fill="none" stroke="{hexcolour(RING_COLOUR)}" stroke-width="{2 * RING[3]:g}"/>
</svg>
"""


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "Resources", "Icons")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "tavric.svg")
    with open(path, "w") as f:
        f.write(svg_text())
    print("wrote", os.path.normpath(path))
    for size in SIZES:
        path = os.path.join(folder, "tavric-%d.png" % size)
        with open(path, "wb") as f:
            f.write(toolkit.png_bytes(icon_rows(size)))
        print("wrote", os.path.normpath(path))


if __name__ == "__main__":
    main()
