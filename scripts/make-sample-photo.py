#!/usr/bin/env python3
"""Draws the sample photo the editor opens when none is named (Resources/Photos/sample.jpg): a
colourful landscape (sky, sun, hills, a field of flowers, a red house), so that the fade to grey
and the colour painted back are plain to see. Writes a binary PPM and encodes it with cjpeg.
Usage: make-sample-photo.py OUTPUT.jpg"""
import math
import subprocess
import sys

W, H = 1200, 800


def pixel(x, y):
    horizon = 0.55 * H + 40 * math.sin(x / 170.0)
    if y < horizon:
        t = y / horizon
        r, g, b = 70 + 90 * t, 130 + 80 * t, 230 - 20 * t
        sun = math.hypot(x - 930, y - 150)
        if sun < 70:
            r, g, b = 255, 220, 60
        elif sun < 110:
            k = (sun - 70) / 40
            r, g, b = r * k + 255 * (1 - k), g * k + 200 * (1 - k), b * k + 80 * (1 - k)
        return r, g, b
    # The house: red walls, a dark roof.
    if 220 < x < 420 and horizon - 10 < y < horizon + 150:
        return (200, 40, 35) if y > horizon + 30 else (70, 45, 40)
    # The field: green with stripes of flowers in many colours.
    stripe = int((x + 0.6 * y) / 60) % 4
    flower = (math.sin(x / 9.0) * math.sin(y / 7.0)) > 0.6
    if flower:
        return [(230, 60, 140), (250, 200, 40), (150, 70, 220), (250, 120, 30)][stripe]
    shade = (y - horizon) / (H - horizon)
    return 40 + 40 * shade, 150 - 50 * shade, 50


def main():
    out = sys.argv[1]
    rows = bytearray()
    for y in range(H):
        for x in range(W):
            r, g, b = pixel(x, y)
            rows += bytes((max(0, min(255, int(r))), max(0, min(255, int(g))), max(0, min(255, int(b)))))
    ppm = b"P6\n%d %d\n255\n" % (W, H) + bytes(rows)
    with open(out, "wb") as f:
        f.write(subprocess.run(["cjpeg", "-quality", "90"], input=ppm, stdout=subprocess.PIPE, check=True).stdout)


if __name__ == "__main__":
    main()
