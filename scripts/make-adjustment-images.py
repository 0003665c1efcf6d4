#!/usr/bin/env python3
"""Writes the adjustment slider's and the warning bubble's bundle images into Resources/Images, each
at scales 1 and 2:

slider_track_iPad      4 x 32 points: the track, a dark band the whole height (black at 35 %)
                       between 1-point rims of grey 0.6 at 45 %, on which the row's title sits and
                       the thumb slides. Every column is the same, so it stretches to any width;
                       drawn with 2-point caps at top and bottom, so it also backs taller rows.
slider_thumb_iPad      30 x 30 points: the thumb, a light disc of radius 12 with a grey rim over a
                       soft shadow one point lower.
slider_center_marker   2 x 12 points: the mark at the track's middle, white at 70 %.
transparent-50x50      50 x 50 points, fully transparent: the system's own track halves, hidden.
warning_bg             40 x 40 points: the warning bubble, a rounded rectangle of radius 12,
                       dark grey at 92 % inside a 1.5-point rim of grey 0.55; drawn stretched with
                       17-point caps on all four sides, so only its flat middle stretches.

Coverage is the share of 8 x 8 sample points of each pixel inside a shape (the layering of
make-slider-switch-images.py and the PNG writer of make-toolkit-images.py): running it again
reproduces every file byte for byte.

Usage: scripts/make-adjustment-images.py [output folder]   (default: Resources/Images of this tree)
"""

import importlib.util
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def _load(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


toolkit_images = _load("toolkit_images", "make-toolkit-images.py")
slider_switch_images = _load("slider_switch_images", "make-slider-switch-images.py")
layered_rows = slider_switch_images.layered_rows


def track_rows(scale):
    return layered_rows(4, 32, scale, (
        ((0, 0, 0), 0.35, lambda px, py: 0 <= py < 32),
        ((153, 153, 153), 0.45, lambda px, py: py < 1 or 31 <= py),
    ))


def thumb_rows(scale):
    def disc(cx, cy, radius):
        return lambda px, py: math.hypot(px - cx, py - cy) <= radius

    return layered_rows(30, 30, scale, (
        ((0, 0, 0), 0.25, disc(15, 16, 13.5)),
        ((140, 140, 140), 1.0, disc(15, 15, 12.5)),
        ((235, 235, 235), 1.0, disc(15, 15, 11.5)),
    ))


def marker_rows(scale):
    return layered_rows(2, 12, scale, (((255, 255, 255), 0.7, lambda px, py: True),))


def transparent_rows(scale):
    return [[(0, 0, 0, 0)] * (50 * scale) for _ in range(50 * scale)]


def rounded_rect_distance(px, py, size, radius):
    # Signed distance from the edge of a size x size square with corners of the radius (negative inside).
    qx = abs(px - size / 2) - (size / 2 - radius)
    qy = abs(py - size / 2) - (size / 2 - radius)
    outside = math.hypot(max(qx, 0), max(qy, 0))
    return outside + min(max(qx, qy), 0) - radius


def warning_rows(scale):
    size, radius = 40, 12
    return layered_rows(size, size, scale, (
        ((38, 38, 38), 0.92, lambda px, py: rounded_rect_distance(px, py, size, radius) <= 0),
        ((140, 140, 140), 1.0, lambda px, py: -1.5 <= rounded_rect_distance(px, py, size, radius) <= 0),
    ))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "Resources", "Images")
    os.makedirs(folder, exist_ok=True)
    images = (
        ("slider_track_iPad", track_rows),
        ("slider_thumb_iPad", thumb_rows),
        ("slider_center_marker", marker_rows),
        ("transparent-50x50", transparent_rows),
        ("warning_bg", warning_rows),
    )
    for name, rows in images:
        for scale, suffix in ((1, ""), (2, "@2x")):
            path = os.path.join(folder, name + suffix + ".png")
            with open(path, "wb") as f:
                f.write(toolkit_images.png_bytes(rows(scale)))
            print("wrote", os.path.normpath(path))


if __name__ == "__main__":
    main()
