#!/usr/bin/env python3
"""Writes the kit's bundle images into Resources/Images, each at scales 1 and 2 (name.png, name@2x.png):

toolbar_shadow       1 x 2 points: the soft shadow drawn below a bar, stretched across the bar's
                     width. Black, alpha falling from 0.45 at the bar's edge to 0 over the height
                     as (1 - t / height)^2, averaged over each pixel.
toolbar_shadow_iPad  1 x 3 points, the same falling from 0.40: the iPad's larger bars cast a
                     longer, lighter shadow.
flat_checkmark       20 x 15 points: a check mark in the theme's tint, RGB (110, 225, 255), a stroke
                     of 2.2 points with round ends through (3, 8), (8, 12.5) and (17, 2.5). Its
                     coverage is the share of 8 x 8 sample points of each pixel that lie within the
                     stroke.
flat_arrow           9 x 14 points: the disclosure arrow of menu rows, a chevron in the theme's text
                     grey, RGB (214, 214, 214), a stroke of 2 points with round ends through
                     (2.5, 2.5), (6.5, 7) and (2.5, 11.5), covered as the check mark is.
flat_arrow_disabled  the same in the dimmed text grey, RGB (140, 140, 140), at 60 % coverage, for
                     rows that cannot be chosen.
flat_icon_arrow_left 26 x 27 points: the help screen's back arrow, a chevron pointing left in the
                     tint, a stroke of 3 points with round ends through (16.5, 5.5), (8, 13.5) and
                     (16.5, 21.5), covered as the check mark is.
flickr_logo          30 x 30 points: the photo-sharing row's plain mark, a ring in the tint (centre
                     (15, 15), radii 9.5 to 13) around a disc of radius 5.5 in the text grey.
dropbox-logo         30 x 30 points: the file-hosting row's plain mark, an open box seen from above
                     a corner: its lid, the diamond (15, 4), (26, 9), (15, 14), (4, 9), in the tint,
                     over its two sides in the text grey, each side running from 1.5 points below
                     the lid's lower edges down to the edges 12 points lower (between x = 4 and 26),
                     the two parted by a gap of 1.5 points at x = 15.
user_default_50x50   50 x 50 points: the picture of a user without one, an opaque mid grey, RGB
                     (96, 96, 96), with a light grey, RGB (180, 180, 180), head (a disc of radius 9
                     at (25, 19)) over shoulders (the upper half of an ellipse at (25, 50) with
                     radii 18 by 17).
ios7_gallery_item_missing  75 x 75 points: the tile of a remote photo grid whose thumbnail could
                     not be loaded, an opaque dark grey, RGB (58, 58, 58), holding the outline of a
                     picture frame in the text grey, RGB (140, 140, 140) (the band between the
                     rectangles (22, 25)-(53, 50) and (24, 27)-(51, 48)) crossed by a stroke of 2
                     points from (20, 55) to (55, 20).
ios7_tutorial_lower_bg  4 x 16 points: the tutorial slide's lower text panel, stretched over the
                     panel with a top cap of 15 points: an opaque dark grey, RGB (36, 36, 36), under
                     a lighter top edge, a 1-point line of RGB (92, 92, 92) over a band fading
                     from RGB (58, 58, 58) down to the panel's grey by the 15th point (the mean of
                     a smoothstep over each pixel). The last row is the panel's grey alone, the
                     part that stretches.

The photo library's album tree rows (30 x 30 points, light line glyphs in the menu icons' near-white,
drawn with the shape helpers of make-toolbar-icons.py so that they sit beside flat_icon_folder):
flat_icon_album      All Photos: a photo with hills, a second photo's edges showing behind it.
flat_icon_cameraroll the whole library: a strip of film with its holes along both edges.
flat_icon_clock      Recently Added: a clock face with its two hands.
flat_icon_heart      Favourites: the outline of a heart.
flat_icon_event      synced events: a calendar sheet with its two rings and one marked day.
flat_icon_faces      synced faces: a round face with two eyes and a smile.
flat_icon_cloud      photo streams: the outline of a cloud.

All are worked out with IEEE arithmetic and square roots only, so the bytes are the same on every
machine, and written without timestamps or other ancillary chunks, zlib at a fixed level: running
the script again reproduces every file byte for byte.

Usage: scripts/make-toolkit-images.py [output folder]   (default: Resources/Images of this tree)
"""

import math
import os
import struct
import sys
import zlib

TINT = (110, 225, 255)
CHECK_POINTS = ((3.0, 8.0), (8.0, 12.5), (17.0, 2.5))
CHECK_HALF_WIDTH = 1.1
ARROW_POINTS = ((2.5, 2.5), (6.5, 7.0), (2.5, 11.5))
ARROW_HALF_WIDTH = 1.0
BACK_ARROW_POINTS = ((16.5, 5.5), (8.0, 13.5), (16.5, 21.5))
BACK_ARROW_HALF_WIDTH = 1.5
SAMPLES = 8


def byte(value):
    # Round half up explicitly: Python's round() rounds halves to even.
    return int(math.floor(min(max(value, 0.0), 1.0) * 255.0 + 0.5))


def shadow_rows(width_points, height_points, top_alpha, scale):
    rows = []
    for y in range(height_points * scale):
        # The mean of alpha(t) over the pixel, by the midpoint rule on 16 steps.
        total = 0.0
        for k in range(16):
            t = (y + (k + 0.5) / 16.0) / scale
            q = 1.0 - t / height_points
            total += top_alpha * q * q
        alpha = byte(total / 16.0)
        rows.append([(0, 0, 0, alpha)] * (width_points * scale))
    return rows


def distance_to_segment(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    cx, cy = ax + t * dx - px, ay + t * dy - py
    return math.sqrt(cx * cx + cy * cy)


def stroke_rows(width, height, points, half_width, colour, opacity, scale):
    rows = []
    for y in range(height * scale):
        row = []
        for x in range(width * scale):
            inside = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    px = (x + (sx + 0.5) / SAMPLES) / scale
                    py = (y + (sy + 0.5) / SAMPLES) / scale
                    d = min(distance_to_segment(px, py, points[i], points[i + 1])
                            for i in range(len(points) - 1))
                    if d <= half_width:
                        inside += 1
            alpha = byte(opacity * inside / float(SAMPLES * SAMPLES))
            row.append(colour + (alpha,) if alpha else (0, 0, 0, 0))
        rows.append(row)
    return rows


def shape_rows(width, height, background, layers, scale):
    """Each pixel: the background, then every (colour, inside(x, y)) layer over it by coverage."""
    rows = []
    for y in range(height * scale):
        row = []
        for x in range(width * scale):
            pixel = list(background)
            for colour, inside in layers:
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        if inside((x + (sx + 0.5) / SAMPLES) / scale, (y + (sy + 0.5) / SAMPLES) / scale):
                            hits += 1
                cover = hits / float(SAMPLES * SAMPLES)
                if cover:
                    alpha = pixel[3] / 255.0
                    out = cover + alpha * (1 - cover)
                    for i in range(3):
                        pixel[i] = byte((colour[i] * cover + pixel[i] * alpha * (1 - cover)) / out / 255.0)
                    pixel[3] = byte(out)
            row.append(tuple(pixel) if pixel[3] else (0, 0, 0, 0))
        rows.append(row)
    return rows


def logo_rows(scale):
    def ring(x, y):
        d = math.sqrt((x - 15) ** 2 + (y - 15) ** 2)
        return 9.5 <= d <= 13

    def dot(x, y):
        return math.sqrt((x - 15) ** 2 + (y - 15) ** 2) <= 5.5
    return shape_rows(30, 30, (0, 0, 0, 0), ((TINT, ring), ((214, 214, 214), dot)), scale)


def box_logo_rows(scale):
    def lid(x, y):
        return abs(x - 15) / 11.0 + abs(y - 9) / 5.0 <= 1

    def sides(x, y):
        lower_edge = 14 - 5 * abs(x - 15) / 11.0
        return 4 <= x <= 26 and abs(x - 15) >= 0.75 and lower_edge + 1.5 <= y <= lower_edge + 12
    return shape_rows(30, 30, (0, 0, 0, 0), ((TINT, lid), ((214, 214, 214), sides)), scale)


def default_user_rows(scale):
    def head(x, y):
        return (x - 25) ** 2 + (y - 19) ** 2 <= 81

    def shoulders(x, y):
        return y <= 50 and ((x - 25) / 18.0) ** 2 + ((y - 50) / 17.0) ** 2 <= 1
    grey = (180, 180, 180)
    return shape_rows(50, 50, (96, 96, 96, 255), ((grey, head), (grey, shoulders)), scale)


def gallery_item_missing_rows(scale):
    def frame(x, y):
        outer = 22 <= x <= 53 and 25 <= y <= 50
        inner = 24 < x < 51 and 27 < y < 48
        return outer and not inner

    def slash(x, y):
        return distance_to_segment(x, y, (20.0, 55.0), (55.0, 20.0)) <= 1.0
    grey = (140, 140, 140)
    return shape_rows(75, 75, (58, 58, 58, 255), ((grey, frame), (grey, slash)), scale)


def tutorial_lower_bg_rows(scale):
    panel, line, band_top = 36.0, 92.0, 58.0
    rows = []
    for y in range(16 * scale):
        total = 0.0
        for k in range(16):
            t = (y + (k + 0.5) / 16.0) / scale
            if t < 1.0:
                total += line
            else:
                f = min((t - 1.0) / 14.0, 1.0)
                total += band_top + (panel - band_top) * f * f * (3.0 - 2.0 * f)
        grey = int(math.floor(total / 16.0 + 0.5))
        rows.append([(grey, grey, grey, 255)] * (4 * scale))
    return rows


def checkmark_rows(scale):
    return stroke_rows(20, 15, CHECK_POINTS, CHECK_HALF_WIDTH, TINT, 1.0, scale)


def album_tree_icons():
    """(name, rows(scale)) for the album tree's row icons. The shape helpers live with the other
    menu icons; that script loads this one for its PNG writer, so it is loaded here only when these
    icons are drawn."""
    import importlib.util
    spec = importlib.util.spec_from_file_location(
        "toolbar_icons", os.path.join(os.path.dirname(os.path.abspath(__file__)), "make-toolbar-icons.py"))
    icons = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(icons)
    line_icon, polyline, ring, disc = icons.line_icon, icons.polyline, icons.ring, icons.disc
    union, minus, intersect, halfplane = icons.union, icons.minus, icons.intersect, icons.halfplane
    rect, rounded_outline, polygon = icons.rect, icons.rounded_outline, icons.polygon

    def album():
        return line_icon(30,
                         rounded_outline(3, 9, 22, 26, 2.0),
                         polyline(((7.5, 5), (26, 5), (26, 21.5))),
                         polyline(((5, 23.5), (10, 17.5), (13.5, 21), (16, 18.5), (20, 23.5))),
                         disc(16, 13.5, 1.8))

    def film():
        holes = [disc(x, y, 1.1) for x in (7.5, 12.5, 17.5, 22.5) for y in (8.5, 21.5)]
        return line_icon(30,
                         rounded_outline(3, 5, 27, 25, 1.5),
                         polyline(((4, 11.5), (26, 11.5))), polyline(((4, 18.5), (26, 18.5))),
                         *holes)

    def clock():
        return line_icon(30, ring(15, 15, 11.5), polyline(((15, 8), (15, 15), (20.5, 18.5))))

    def heart_shape(grow):
        # Two lobes over a point, grown (or shrunk) by `grow` all round.
        r = 5.6 + grow
        lobes = union(disc(10.2, 11.5, r), disc(19.8, 11.5, r))
        point = polygon(((4.8 - grow * 1.2, 13.5), (15, 25 + grow * 1.4), (25.2 + grow * 1.2, 13.5), (15, 9.5)))
        return union(lobes, point)

    def heart():
        return (30, [(icons.LIGHT, 1.0, minus(heart_shape(1.0), heart_shape(-1.0)))])

    def calendar():
        return line_icon(30,
                         rounded_outline(4, 7, 26, 26, 2.0),
                         polyline(((4, 12.5), (26, 12.5))),
                         polyline(((10, 4), (10, 9))), polyline(((20, 4), (20, 9))),
                         rect(16.5, 17.5, 21.5, 22))

    def face():
        smile = intersect(ring(15, 14.5, 6.0), halfplane(30, 16.5, 0, 16.5))
        return line_icon(30, ring(15, 15, 11.5), disc(11, 12, 1.6), disc(19, 12, 1.6), smile)

    def cloud_shape(grow):
        return union(disc(9.5, 18, 4.5 + grow), disc(15.5, 13.5, 6.5 + grow), disc(21.5, 17.5, 5.0 + grow),
                     rect(9.5, 17.5 - grow, 21.5, 22.5 + grow))

    def cloud():
        return (30, [(icons.LIGHT, 1.0, minus(cloud_shape(1.0), cloud_shape(-1.0)))])

    def rows_of(make):
        size, layers = make()
        return lambda scale: icons.glyph_rows(size, size, scale, layers)

    return (("flat_icon_album", rows_of(album)), ("flat_icon_cameraroll", rows_of(film)), ("flat_icon_clock", rows_of(clock)),
            ("flat_icon_heart", rows_of(heart)), ("flat_icon_event", rows_of(calendar)), ("flat_icon_faces", rows_of(face)),
            ("flat_icon_cloud", rows_of(cloud)))


def png_chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(rows):
    height, width = len(rows), len(rows[0])
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter type 0 (none) for every row
        for pixel in row:
            raw += bytes(pixel)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + png_chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "Resources", "Images")
    os.makedirs(folder, exist_ok=True)
    images = (
        ("toolbar_shadow", lambda scale: shadow_rows(1, 2, 0.45, scale)),
        ("toolbar_shadow_iPad", lambda scale: shadow_rows(1, 3, 0.40, scale)),
        ("flat_checkmark", checkmark_rows),
        ("flat_arrow", lambda scale: stroke_rows(9, 14, ARROW_POINTS, ARROW_HALF_WIDTH, (214, 214, 214), 1.0, scale)),
        ("flat_arrow_disabled",
         lambda scale: stroke_rows(9, 14, ARROW_POINTS, ARROW_HALF_WIDTH, (140, 140, 140), 0.6, scale)),
        ("flat_icon_arrow_left",
         lambda scale: stroke_rows(26, 27, BACK_ARROW_POINTS, BACK_ARROW_HALF_WIDTH, TINT, 1.0, scale)),
        ("flickr_logo", logo_rows),
        ("dropbox-logo", box_logo_rows),
        ("user_default_50x50", default_user_rows),
        ("ios7_gallery_item_missing", gallery_item_missing_rows),
        ("ios7_tutorial_lower_bg", tutorial_lower_bg_rows),
    ) + album_tree_icons()
    for name, rows in images:
        for scale, suffix in ((1, ""), (2, "@2x")):
            path = os.path.join(folder, name + suffix + ".png")
            with open(path, "wb") as f:
                f.write(png_bytes(rows(scale)))
            print("wrote", os.path.normpath(path))


if __name__ == "__main__":
    main()
