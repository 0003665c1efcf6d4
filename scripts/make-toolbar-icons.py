#!/usr/bin/env python3
"""Writes the editor toolbar's and the Load and Save/Share menus' icons into Resources/Images, each at
scales 1 and 2 (name.png, name@2x.png). Light line glyphs, drawn in near-white RGB (240, 240, 240) on
transparent so that they read on the dark translucent toolbar and on the popovers' dark rows. Lines
are 2 points wide with round ends unless said otherwise; coordinates below are points from the
top-left corner.

Toolbar buttons (44 x 44 points; the images are 30 x 30 with the glyph spanning 26 to 28 points):
flat_icon_folder          Load: a folder, a closed outline with a tab on the upper left and a line
                          across under the tab where the flap opens.
flat_icon_other           Save/Share: an open-topped box with an arrow rising out of its middle.
flat_icon_settings        Settings: a solid gear of eight teeth with a round hole.
flat_icon_help_larger     Help: a question mark inside a circle of radius 12.
icon_cs_rubylith          Red mask, off: a circle outline holding a disc at 50 %. Drawn as an alpha
                          mask in white; the button shows it as a template, tinted by the kit.
icon_cs_rubylith_selected_strong
                          Red mask, on: the disc filled solid out to the outline, with a thin ring
                          cut in it so the shape stays the same glyph. Also a template.
flat_icon_swap            Invert: two arrows, the upper pointing right, the lower pointing left.
flat_icon_sliders         Adjustments: three slider lines with a round knob each, at different
                          places. A template; its selected state shows it untinted.
flat_icon_brush           Brush: a slanted handle and ferrule ending in a filled brush tip at the
                          lower left.
flat_icon_undo            Undo: a hooked arrow, pointing left along the top and bending back round
                          a half circle on the right.

Mode switch (in the 80 x 31 slider switch, centred on its 31-point thumb whose disc has radius 14.5;
the images are 23 x 23 points so the glyph sits inside the thumb's ring):
icon_color_mode           Colour: three overlapping discs of radius 5, soft red, green and blue.
icon_bw_mode              Grey: the same three discs in three greys.

Menu rows (30 x 30 points, the glyph spanning about 24):
flat_icon_photo           a picture frame with two hills and a sun.
flat_icon_camera          a camera body with the viewfinder hump and a round lens.
flat_icon_session         a saved session: three stacked layers (a diamond and two chevrons).
flat_icon_load_session    loading a session: two stacked layers above an open tray.
flat_icon_clipboard       a clipboard: a board with its clip and three lines of text.
flat_icon_email           an envelope with its flap drawn as a V.
flat_icon_message         a rounded speech bubble with a tail at the lower left.
flat_icon_print           a printer: the body, the paper feeding in at the top and a sheet coming out.
flat_icon_other2          open in: a box with an arrow leaving it towards the upper right.
flat_icon_flickr          the photo-sharing service: two dots side by side, one solid, one grey.
flat_icon_dropbox         the file-hosting service: an open box seen from above at an angle.
flat_icon_twitter         the short-message service: a round speech bubble holding a small bird.
These three are plain generic glyphs, not any company's mark.
flat_popover_header_dropbox
                          the file-hosting service's login header picture: the same open box.

Coverage is the share of 4 x 4 sample points of each pixel inside a glyph, worked out with IEEE
arithmetic and square roots only (diagonals use sqrt(0.5)), and the PNG writer of
make-toolkit-images.py is used, so running the script again reproduces every file byte for byte.

Usage: scripts/make-toolbar-icons.py [output folder] [--sheet contact-sheet.png]
       (default folder: Resources/Images of this tree; the contact sheet shows every icon at scale 2
       on the toolbar's dark colour, on a lighter grey as under a translucent bar, and on a menu row)
"""

import importlib.util
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("toolkit_images", os.path.join(HERE, "make-toolkit-images.py"))
toolkit_images = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(toolkit_images)
_spec = importlib.util.spec_from_file_location("slider_images", os.path.join(HERE, "make-slider-switch-images.py"))
slider_images = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(slider_images)

SAMPLES = 4
LIGHT = (240, 240, 240)
WHITE = (255, 255, 255)
HALF = 1.0  # half the width of a line
S = math.sqrt(0.5)


# Shapes are functions (px, py) -> bool, combined below.

def union(*shapes):
    return lambda px, py: any(shape(px, py) for shape in shapes)


def minus(shape, *holes):
    return lambda px, py: shape(px, py) and not any(hole(px, py) for hole in holes)


def intersect(*shapes):
    return lambda px, py: all(shape(px, py) for shape in shapes)


def polyline(points, half=HALF, closed=False):
    pts = list(points) + ([points[0]] if closed else [])
    segments = [(pts[i], pts[i + 1]) for i in range(len(pts) - 1)]
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    box = (min(xs) - half, min(ys) - half, max(xs) + half, max(ys) + half)

    def inside(px, py):
        if px < box[0] or py < box[1] or px > box[2] or py > box[3]:
            return False
        return any(toolkit_images.distance_to_segment(px, py, a, b) <= half for a, b in segments)
    return inside


def disc(cx, cy, r):
    return lambda px, py: (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r


def ring(cx, cy, r, half=HALF):
    def inside(px, py):
        d = math.sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy))
        return r - half <= d <= r + half
    return inside


def halfplane(ax, ay, bx, by):
    """The side to the left of the directed line a -> b (y grows downwards, so "left" is
    counter-clockwise on screen)."""
    return lambda px, py: (bx - ax) * (py - ay) - (by - ay) * (px - ax) <= 0


def rect(x0, y0, x1, y1):
    return lambda px, py: x0 <= px <= x1 and y0 <= py <= y1


def rounded_rect(x0, y0, x1, y1, r):
    def inside(px, py):
        cx = min(max(px, x0 + r), x1 - r)
        cy = min(max(py, y0 + r), y1 - r)
        return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r
    return inside


def rounded_outline(x0, y0, x1, y1, r, half=HALF):
    return minus(rounded_rect(x0 - half, y0 - half, x1 + half, y1 + half, r + half),
                 rounded_rect(x0 + half, y0 + half, x1 - half, y1 - half, max(r - half, 0.0)))


def polygon(points):
    """Filled, even-odd."""
    def inside(px, py):
        hit = False
        n = len(points)
        for i in range(n):
            (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
            if (ay > py) != (by > py):
                x = ax + (py - ay) * (bx - ax) / (by - ay)
                if px < x:
                    hit = not hit
        return hit
    return inside


def glyph_rows(width, height, scale, layers):
    """layers: (colour, opacity, shape), back to front, composited with "over"."""
    return slider_images.layered_rows(width, height, scale, layers, samples=SAMPLES)


def line_icon(size, *shapes, colour=LIGHT):
    return (size, [(colour, 1.0, union(*shapes))])


# Toolbar icons, 30 x 30.

def folder():
    return line_icon(30,
                     polyline(((3, 7), (11, 7), (13.5, 9.5), (27, 9.5), (27, 24), (3, 24)), closed=True),
                     polyline(((3, 13), (27, 13))))


def share():
    return line_icon(30,
                     polyline(((10.5, 12), (6, 12), (6, 27), (24, 27), (24, 12), (19.5, 12))),
                     polyline(((15, 3), (15, 19))),
                     polyline(((10, 8), (15, 3), (20, 8))))


def gear():
    cx = cy = 15.0

    def tooth(ux, uy):
        def inside(px, py):
            dx, dy = px - cx, py - cy
            along = dx * ux + dy * uy
            across = -dx * uy + dy * ux
            return 7.0 <= along <= 12.5 and -2.0 <= across <= 2.0
        return inside
    directions = ((1, 0), (S, S), (0, 1), (-S, S), (-1, 0), (-S, -S), (0, -1), (S, -S))
    body = union(disc(cx, cy, 9.5), *(tooth(ux, uy) for ux, uy in directions))
    return (30, [(LIGHT, 1.0, minus(body, disc(cx, cy, 4.0)))])


def help_mark():
    # The hook: the upper half of a circle and its right quarter below, then a short stem.
    hook = intersect(ring(15, 11.5, 4.0), union(halfplane(0, 11.5, 30, 11.5), halfplane(15, 0, 15, 30)))
    # The bottom end of the hook's quarter lies at (15, 15.5); the stem drops from there.
    return line_icon(30,
                     ring(15, 15, 12.0),
                     hook,
                     polyline(((15, 15.5), (15, 18))),
                     disc(15, 21.8, 1.4))


def rubylith():
    return (30, [(WHITE, 1.0, ring(15, 15, 11.5)), (WHITE, 0.5, disc(15, 15, 7.5))])


def rubylith_selected():
    return (30, [(WHITE, 1.0, minus(disc(15, 15, 12.5), ring(15, 15, 9.0, 0.75)))])


def swap():
    return line_icon(30,
                     polyline(((4, 10), (25, 10))), polyline(((20, 5), (25, 10), (20, 15))),
                     polyline(((26, 20), (5, 20))), polyline(((10, 15), (5, 20), (10, 25))))


def sliders():
    shapes = []
    for y, knob in ((7.5, 20.0), (15.0, 10.0), (22.5, 17.0)):
        shapes.append(minus(polyline(((3, y), (27, y))), disc(knob, y, 3.5)))
        shapes.append(ring(knob, y, 2.75, 0.85))
    return (30, [(WHITE, 1.0, union(*shapes))])


def brush():
    return line_icon(30,
                     polyline(((26, 4), (17.5, 12.5)), half=1.3),
                     polyline(((17, 13), (13.5, 16.5)), half=2.3),
                     polygon(((11.0, 15.5), (14.5, 19.0), (13.0, 22.5), (9.0, 25.5), (3.5, 26.5),
                              (4.5, 21.0), (7.5, 17.5))))


def undo():
    arc = intersect(ring(17, 16.5, 7.5), halfplane(17, 0, 17, 30))
    return line_icon(30,
                     arc,
                     polyline(((17, 9), (5, 9))),
                     polyline(((10, 4), (5, 9), (10, 14))),
                     polyline(((17, 24), (12, 24))))


# Mode switch icons, 23 x 23.

def three_discs(colours):
    # Top, lower left, lower right; drawn back to front so the overlaps show.
    centres = ((11.5, 7.5), (8.0, 13.5), (15.0, 13.5))
    return (23, [(colour, 0.9, disc(x, y, 5.0)) for colour, (x, y) in zip(colours, centres)])


def color_mode():
    return three_discs(((255, 120, 120), (120, 225, 130), (120, 170, 255)))


def bw_mode():
    return three_discs(((245, 245, 245), (175, 175, 175), (115, 115, 115)))


# Menu row icons, 30 x 30.

def photo():
    return line_icon(30,
                     rounded_outline(4, 6, 26, 24, 2.0),
                     polyline(((6, 21.5), (11.5, 15.5), (15.5, 19.5), (18.5, 16.5), (24, 21.5))),
                     disc(19.5, 11.5, 2.0))


def camera():
    return line_icon(30,
                     rounded_outline(3, 9, 27, 24, 2.0),
                     polyline(((10, 9), (12, 6), (18, 6), (20, 9))),
                     ring(15, 16.5, 4.5))


def layers(top, count):
    shapes = [polyline(((15, top), (26, top + 5.5), (15, top + 11), (4, top + 5.5)), closed=True)]
    for k in range(1, count):
        y = top + 5.5 + 4.5 * k
        shapes.append(polyline(((4, y), (15, y + 5.5), (26, y))))
    return shapes


def session():
    return line_icon(30, *layers(3.5, 3))


def load_session():
    return line_icon(30, *layers(3, 2), polyline(((4, 21), (4, 27), (26, 27), (26, 21))))


def clipboard():
    return line_icon(30,
                     minus(rounded_outline(6, 6, 24, 27, 2.0), rect(10, 4, 20, 8)),
                     rounded_outline(11, 3.5, 19, 8, 1.5),
                     polyline(((10, 14), (20, 14))), polyline(((10, 18.5), (20, 18.5))),
                     polyline(((10, 23), (16, 23))))


def email():
    return line_icon(30,
                     rounded_outline(3, 7, 27, 23, 1.5),
                     polyline(((4, 8), (15, 16.5), (26, 8))))


def message():
    return line_icon(30,
                     minus(rounded_outline(3, 5, 27, 21, 5.0), rect(8.5, 19, 13, 23)),
                     polyline(((8.5, 21), (7, 26.5), (13, 21))))


def printer():
    return line_icon(30,
                     minus(rounded_outline(3, 11, 27, 22, 2.0), rect(7, 17, 23, 23)),
                     polyline(((8, 11), (8, 4), (22, 4), (22, 11))),
                     polyline(((8, 17), (8, 27), (22, 27), (22, 17)), closed=True),
                     disc(23.5, 14, 1.0))


def open_in():
    return line_icon(30,
                     polyline(((13, 6), (4, 6), (4, 26), (24, 26), (24, 17))),
                     polyline(((12, 18), (26, 4))),
                     polyline(((18, 4), (26, 4), (26, 12))))


def two_dots():
    return (30, [(LIGHT, 1.0, disc(9, 15, 5.5)), ((150, 150, 150), 1.0, disc(21, 15, 5.5))])


def open_box():
    return line_icon(30,
                     polyline(((15, 4), (26, 9), (15, 14), (4, 9)), closed=True),
                     polyline(((4, 9), (4, 21), (15, 26), (26, 21), (26, 9))),
                     polyline(((15, 14), (15, 26))))


def wing_bubble():
    # The bubble with a filled tail at the lower left, and inside it a small bird facing right:
    # round body and head, a pointed beak, a raised wing and a tail.
    bird = union(disc(15, 15.5, 3.3), disc(19, 11.8, 2.1),
                 polygon(((20.6, 10.9), (23.6, 11.9), (20.6, 12.9))),
                 polygon(((9.5, 10.5), (16.5, 13.0), (13.0, 16.5))),
                 polygon(((12.5, 16.0), (8.5, 18.5), (12.0, 14.0))))
    return line_icon(30,
                     ring(15, 14, 10.5),
                     polygon(((7.0, 20.0), (4.5, 26.5), (12.0, 23.5))),
                     bird)


ICONS = (
    ("flat_icon_folder", folder),
    ("flat_icon_other", share),
    ("flat_icon_settings", gear),
    ("flat_icon_help_larger", help_mark),
    ("icon_cs_rubylith", rubylith),
    ("icon_cs_rubylith_selected_strong", rubylith_selected),
    ("icon_color_mode", color_mode),
    ("icon_bw_mode", bw_mode),
    ("flat_icon_swap", swap),
    ("flat_icon_sliders", sliders),
    ("flat_icon_brush", brush),
    ("flat_icon_undo", undo),
    ("flat_icon_photo", photo),
    ("flat_icon_camera", camera),
    ("flat_icon_load_session", load_session),
    ("flat_icon_clipboard", clipboard),
    ("flat_icon_session", session),
    ("flat_icon_email", email),
    ("flat_icon_message", message),
    ("flat_icon_print", printer),
    ("flat_icon_other2", open_in),
    ("flat_icon_flickr", two_dots),
    ("flat_icon_dropbox", open_box),
    ("flat_popover_header_dropbox", open_box),
    ("flat_icon_twitter", wing_bubble),
)


def contact_sheet(images, path):
    """Every @2x image in a cell of 80 x 80 pixels, three bands: the toolbar's own dark grey, the
    lighter grey a translucent bar shows over a mid-grey photo, and a menu row's grey."""
    cell = 80
    backgrounds = ((13, 13, 13), (64, 64, 64), (38, 38, 38))
    columns = len(images)
    rows = [[None] * (columns * cell) for _ in range(len(backgrounds) * cell)]
    for band, bg in enumerate(backgrounds):
        for column, pixels in enumerate(images):
            h, w = len(pixels), len(pixels[0])
            ox, oy = column * cell + (cell - w) // 2, band * cell + (cell - h) // 2
            for y in range(cell):
                for x in range(cell):
                    rows[band * cell + y][column * cell + x] = bg + (255,)
            for y in range(h):
                for x in range(w):
                    r, g, b, a = pixels[y][x]
                    t = a / 255.0
                    rows[oy + y][ox + x] = (toolkit_images.byte((r * t + bg[0] * (1 - t)) / 255.0),
                                            toolkit_images.byte((g * t + bg[1] * (1 - t)) / 255.0),
                                            toolkit_images.byte((b * t + bg[2] * (1 - t)) / 255.0), 255)
    with open(path, "wb") as f:
        f.write(toolkit_images.png_bytes(rows))
    print("wrote", path)


def main():
    args = sys.argv[1:]
    sheet = None
    if "--sheet" in args:
        at = args.index("--sheet")
        sheet = args[at + 1]
        del args[at:at + 2]
    folder = args[0] if args else os.path.join(HERE, "..", "Resources", "Images")
    os.makedirs(folder, exist_ok=True)
    large = []
    for name, make in ICONS:
        size, layers_ = make()
        for scale, suffix in ((1, ""), (2, "@2x")):
            pixels = glyph_rows(size, size, scale, layers_)
            if scale == 2:
                large.append(pixels)
            path = os.path.join(folder, name + suffix + ".png")
            with open(path, "wb") as f:
                f.write(toolkit_images.png_bytes(pixels))
            print("wrote", os.path.normpath(path))
    if sheet:
        contact_sheet(large, sheet)


if __name__ == "__main__":
    main()
