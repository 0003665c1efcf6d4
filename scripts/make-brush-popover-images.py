#!/usr/bin/env python3
"""Writes the brush popover's and the settings sliders' bundle images into Resources/Images, each
at scales 1 and 2:

smallSlider_track_left   11 x 4 points: the filled part of a settings slider's track, light grey,
                         its left end rounded. Stretched with a 5-point left cap.
smallSlider_track_right  11 x 4 points: the empty part, dark grey, its right end rounded.
                         Stretched with a 5-point right cap.
smallSlider_thumb        23 x 23 points: a light disc with a darker rim.
icon_hard_brush          31 x 31 points: a white disc with a crisp edge (position 0 of feathering).
icon_soft_brush          31 x 31 points: a white disc fading out towards its edge.
icon_opaque_brush        31 x 31 points: a full white disc over a small checkerboard, which it hides.
icon_transparent_brush   31 x 31 points: the same disc at 35 % with a rim, the checkerboard
                         showing through.
preview_brush_hard       64 x 64 points: the hard brush's preview, a white disc of radius 30.
preview_brush_soft       64 x 64 points: the soft brush's preview, white with alpha falling from
                         1 at the centre to 0 at radius 31 as (1 - (r / 31)^2)^2, the brush tip's
                         own falloff.

The icons are layered with make-slider-switch-images.py's sampler, whose PNG writer (that of
make-toolkit-images.py) this script uses as well: running it again reproduces every file byte for
byte.

Usage: scripts/make-brush-popover-images.py [output folder]   (default: Resources/Images of this tree)
"""

import importlib.util
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def _load(name, file_name):
    found = importlib.util.spec_from_file_location(name, os.path.join(HERE, file_name))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


toolkit_images = _load("toolkit_images", "make-toolkit-images.py")
switch_images = _load("switch_images", "make-slider-switch-images.py")
layered_rows = switch_images.layered_rows

WHITE = (255, 255, 255)
LIGHT = (225, 225, 225)
DARK = (70, 70, 70)
GREY = (150, 150, 150)


def disc(cx, cy, radius):
    return lambda px, py: (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius


def ring(cx, cy, inner, outer):
    return lambda px, py: inner * inner <= (px - cx) ** 2 + (py - cy) ** 2 <= outer * outer


def rounded_bar(width, height, round_left):
    # A bar of the given height whose left (or right) end is a half circle.
    radius = height / 2.0

    def inside(px, py):
        if round_left and px < radius:
            return (px - radius) ** 2 + (py - radius) ** 2 <= radius * radius
        if not round_left and px > width - radius:
            return (px - (width - radius)) ** 2 + (py - radius) ** 2 <= radius * radius
        return 0 <= py <= height
    return inside


def checkerboard(px, py):
    # 4-point squares under the middle of a 31-point icon.
    if not (7.5 <= px <= 23.5 and 7.5 <= py <= 23.5):
        return False
    return (int((px - 7.5) // 4) + int((py - 7.5) // 4)) % 2 == 0


def soft_icon_layers():
    # Concentric discs whose opacities add up to a falloff from the centre outwards.
    return [(WHITE, 0.22, disc(15.5, 15.5, radius)) for radius in (11.5, 10, 8.5, 7, 5.5, 4)]


def preview_rows(scale, soft):
    size = 64 * scale
    centre = 32.0 * scale
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            r = math.sqrt((x + 0.5 - centre) ** 2 + (y + 0.5 - centre) ** 2) / scale
            if soft:
                t = r / 31.0
                alpha = (1 - t * t) ** 2 if t < 1 else 0.0
            else:
                alpha = min(max(30.5 - r, 0.0), 1.0)
            row.append((255, 255, 255, toolkit_images.byte(alpha)))
        rows.append(row)
    return rows


IMAGES = (
    ("smallSlider_track_left", lambda s: layered_rows(11, 4, s, [(LIGHT, 1.0, rounded_bar(11, 4, True))])),
    ("smallSlider_track_right", lambda s: layered_rows(11, 4, s, [(DARK, 0.9, rounded_bar(11, 4, False))])),
    ("smallSlider_thumb", lambda s: layered_rows(23, 23, s, [(LIGHT, 1.0, disc(11.5, 11.5, 10.5)),
                                                             (GREY, 1.0, ring(11.5, 11.5, 9.5, 10.5))])),
    ("icon_hard_brush", lambda s: layered_rows(31, 31, s, [(WHITE, 1.0, disc(15.5, 15.5, 9.5))])),
    ("icon_soft_brush", lambda s: layered_rows(31, 31, s, soft_icon_layers())),
    ("icon_opaque_brush", lambda s: layered_rows(31, 31, s, [(GREY, 1.0, checkerboard),
                                                             (WHITE, 1.0, disc(15.5, 15.5, 10.5))])),
    ("icon_transparent_brush", lambda s: layered_rows(31, 31, s, [(GREY, 1.0, checkerboard),
                                                                  (WHITE, 0.35, disc(15.5, 15.5, 10.5)),
                                                                  (WHITE, 1.0, ring(15.5, 15.5, 9.5, 10.5))])),
    ("preview_brush_hard", lambda s: preview_rows(s, False)),
    ("preview_brush_soft", lambda s: preview_rows(s, True)),
)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "Resources", "Images")
    os.makedirs(folder, exist_ok=True)
    for name, rows in IMAGES:
        for scale, suffix in ((1, ""), (2, "@2x")):
            path = os.path.join(folder, name + suffix + ".png")
            with open(path, "wb") as f:
                f.write(toolkit_images.png_bytes(rows(scale)))
            print("wrote", os.path.normpath(path))


if __name__ == "__main__":
    main()
