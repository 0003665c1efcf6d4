#!/usr/bin/env python3
"""Writes the slider switch's bundle images into Resources/Images, each at scales 1 and 2:

slider_switch_track        35 x 31 points: the rounded track, a capsule whose ends are half circles
                           of radius 15.5 (the switch is 31 points high), filled black at 35 %
                           with a 1-point rim of grey 0.55 at 60 %. Drawn resizable with 17-point
                           caps, so only the middle point column stretches.
slider_switch_circle       31 x 31 points: the thumb, drawn as a template in the tint colour: a disc
                           of radius 14.5 at 40 % inside a full 1.5-point ring, so the icon over it
                           stays readable.
slider_switch_circle_slim  31 x 31 points: the slim thumb, the ring alone (1 point wide).

Coverage is the share of 8 x 8 sample points of each pixel inside a shape, as in
make-toolkit-images.py, whose PNG writer this script uses: running it again reproduces every file
byte for byte.

Usage: scripts/make-slider-switch-images.py [output folder]   (default: Resources/Images of this tree)
"""

import importlib.util
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("toolkit_images", os.path.join(HERE, "make-toolkit-images.py"))
toolkit_images = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(toolkit_images)

SAMPLES = 8
RADIUS = 15.5


def layered_rows(width, height, scale, layers, samples=SAMPLES):
    """layers: (colour, opacity, inside(px, py) -> bool), back to front, composited with "over";
    each pixel's coverage is the share of samples x samples points inside."""
    rows = []
    for y in range(height * scale):
        row = []
        for x in range(width * scale):
            r = g = b = a = 0.0  # premultiplied
            for colour, opacity, inside in layers:
                hits = 0
                for sy in range(samples):
                    for sx in range(samples):
                        if inside((x + (sx + 0.5) / samples) / scale, (y + (sy + 0.5) / samples) / scale):
                            hits += 1
                if not hits:
                    continue
                alpha = opacity * hits / float(samples * samples)
                r = colour[0] / 255.0 * alpha + r * (1 - alpha)
                g = colour[1] / 255.0 * alpha + g * (1 - alpha)
                b = colour[2] / 255.0 * alpha + b * (1 - alpha)
                a = alpha + a * (1 - alpha)
            if a <= 0:
                row.append((0, 0, 0, 0))
            else:
                byte = toolkit_images.byte
                row.append((byte(r / a), byte(g / a), byte(b / a), byte(a)))
        rows.append(row)
    return rows


def capsule_distance(px, py, width):
    # Distance from the capsule's spine, the segment between the centres of its two end circles.
    cx = min(max(px, RADIUS), width - RADIUS)
    return math.sqrt((px - cx) ** 2 + (py - RADIUS) ** 2)


def track_rows(scale):
    width = 35
    return layered_rows(width, 31, scale, (
        ((0, 0, 0), 0.35, lambda px, py: capsule_distance(px, py, width) <= RADIUS),
        ((140, 140, 140), 0.6, lambda px, py: RADIUS - 1 <= capsule_distance(px, py, width) <= RADIUS),
    ))


def circle_distance(px, py):
    return math.sqrt((px - RADIUS) ** 2 + (py - RADIUS) ** 2)


def circle_rows(scale):
    return layered_rows(31, 31, scale, (
        ((255, 255, 255), 0.4, lambda px, py: circle_distance(px, py) <= 14.5),
        ((255, 255, 255), 1.0, lambda px, py: 13.5 <= circle_distance(px, py) <= 15.0),
    ))


def slim_circle_rows(scale):
    return layered_rows(31, 31, scale, (
        ((255, 255, 255), 1.0, lambda px, py: 14.0 <= circle_distance(px, py) <= 15.0),
    ))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "Resources", "Images")
    os.makedirs(folder, exist_ok=True)
    images = (
        ("slider_switch_track", track_rows),
        ("slider_switch_circle", circle_rows),
        ("slider_switch_circle_slim", slim_circle_rows),
    )
    for name, rows in images:
        for scale, suffix in ((1, ""), (2, "@2x")):
            path = os.path.join(folder, name + suffix + ".png")
            with open(path, "wb") as f:
                f.write(toolkit_images.png_bytes(rows(scale)))
            print("wrote", os.path.normpath(path))


if __name__ == "__main__":
    main()
