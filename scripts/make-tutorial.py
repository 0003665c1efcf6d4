#!/usr/bin/env python3
"""Makes the first-run tutorial's resources in Resources/tutorial from Tavric's own rendering:

1. draws a synthetic photo (a sunset sky, hills, a house with a red door, a field of flowers),
   4:3, as a PNG written with the standard library;
2. runs tavric-tutorial-recorder once per scene on it: the editor, headless on a virtual clock,
   plays the scene with scripted touches and writes its window every 1/30 s as numbered PNGs at
   1024 x 768, a translucent circle at each finger. Scenes: 0 paint colour back, 1 paint grey
   back, 2 zoom and pan, 3 adjustments, 4 save;
3. encodes each scene with ffmpeg (libx264, yuv420p, a key frame a second, no audio, fast start,
   one thread) to tutorialMovie_<i>.mov, raising the CRF until the movie is at most 1.5 MiB;
4. takes each poster, tutorialPosterimage_<i>.jpg, from its encoded movie's first frame, so the
   poster is what the movie shows when it starts;
5. writes slidesText.json (titles and texts for the desktop, mouse mappings included) and
   slidesConfig.json.

The outputs are committed; the build and CI do not run this script.

Usage: scripts/make-tutorial.py [--recorder PATH] [--output FOLDER] [--keep-frames FOLDER]
  --recorder   the recorder program (default: build/release/App/tavric-tutorial-recorder, else
               build/test/App/tavric-tutorial-recorder; build it with
               `ninja -C build/release tavric-tutorial-recorder`)
  --output     where the resources go (default: Resources/tutorial of this tree)
  --keep-frames  keep the PNG frames in this folder (default: a temporary folder, removed)
  --reuse-frames encode the frames kept by an earlier run with --keep-frames again, without
               recording (to try another encoding)
  --scenes     the scenes to make (default: 0,1,2,3,4)
"""

import argparse
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.normpath(os.path.join(HERE, ".."))

PHOTO_W, PHOTO_H = 1200, 900
FPS = 30
MIN_SECONDS, MAX_SECONDS = 6.0, 8.0
MAX_MOVIE_BYTES = 1536 * 1024
FIRST_CRF = 24

SLIDES = [
    {
        "title": "Paint the color back",
        "text": "Your photo shows in grey. Drag over it with the left mouse button (or a finger or a pen) "
                "to paint its color back where you want it.",
    },
    {
        "title": "Paint grey back",
        "text": "Flip the color/grey switch in the toolbar (or press X), then paint to turn color back "
                "to grey. Ctrl+Z takes back the last stroke.",
    },
    {
        "title": "Zoom and move",
        "text": "Roll the mouse wheel over a spot (or pinch) to zoom in on it for fine work. Drag with the "
                "right or middle button, or with Shift and the left button, to move the photo.",
    },
    {
        "title": "Adjust the picture",
        "text": "Adjustments (Ctrl+U) sets brightness, contrast, shadows, saturation, color temperature, "
                "hue and grey tinting. Drag a slider, roll the wheel over it, or click it and use the arrow keys.",
    },
    {
        "title": "Save and share",
        "text": "Save / Share (Ctrl+S) saves the picture at full size in your Pictures folder, saves the "
                "session to go on with later, or copies, prints or opens it in another program.",
    },
]
UNSKIPPABLE_SLIDES = 2


# ---- The photo -----------------------------------------------------------------------------------

def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def smooth(edge0, edge1, x):
    t = min(max((x - edge0) / (edge1 - edge0), 0.0), 1.0)
    return t * t * (3 - 2 * t)


FLOWER_COLOURS = ((235, 50, 120), (250, 205, 40), (150, 70, 225), (250, 120, 30), (245, 245, 245))


def photo_pixel(x, y):
    """A sunset over green hills, a white house with a red door on the left, flowers in front."""
    u, v = x / PHOTO_W, y / PHOTO_H
    # The house: white walls, a dark red roof, a red door, two blue windows.
    house_l, house_r, wall_top, house_bottom = 0.14, 0.38, 0.50, 0.80
    roof = wall_top - (0.12 - abs(u - 0.26) * 0.9)
    if house_l - 0.02 < u < house_r + 0.02 and roof < v < wall_top:
        return (120, 40, 40)
    if house_l < u < house_r and wall_top <= v < house_bottom:
        if 0.225 < u < 0.295 and 0.60 < v < house_bottom:
            if abs(u - 0.283) < 0.004 and abs(v - 0.70) < 0.006:
                return (240, 200, 60)  # the door knob
            return (215, 30, 35)
        for wx in (0.165, 0.315):
            if wx < u < wx + 0.045 and 0.56 < v < 0.63:
                return (90, 150, 220)
        return (240, 235, 225)
    # Sky: deep blue at the top through pink to orange at the horizon, a low sun.
    far_hill = 0.50 + 0.05 * math.sin(u * 5.0 + 1.0) + 0.03 * math.sin(u * 13.0)
    near_hill = 0.60 + 0.06 * math.sin(u * 3.2 + 2.2)
    if v < far_hill:
        t = v / far_hill
        if t < 0.55:
            colour = mix((40, 60, 150), (200, 90, 150), t / 0.55)
        else:
            colour = mix((200, 90, 150), (255, 170, 70), (t - 0.55) / 0.45)
        sun = math.hypot(u - 0.76, (v - 0.19) * PHOTO_H / PHOTO_W)
        if sun < 0.055:
            return (255, 235, 120)
        glow = 1 - smooth(0.055, 0.16, sun)
        colour = mix(colour, (255, 215, 110), 0.75 * glow)
        # A few clouds lit from below.
        for cx, cy, rx, ry in ((0.18, 0.12, 0.12, 0.025), (0.30, 0.20, 0.09, 0.02), (0.55, 0.08, 0.10, 0.02)):
            d = ((u - cx) / rx) ** 2 + ((v - cy) / ry) ** 2
            if d < 1:
                colour = mix(colour, (255, 190, 170), 0.8 * (1 - d))
        return colour
    if v < near_hill:
        shade = (v - far_hill) / max(near_hill - far_hill, 1e-6)
        return mix((70, 120, 90), (50, 105, 60), shade)
    if v < 0.64 and not (house_l < u < house_r):
        return mix((50, 105, 60), (60, 140, 55), smooth(near_hill, 0.64, v))
    # The field: grass with bands of flowers in many colours.
    grass = mix((60, 140, 55), (30, 95, 40), smooth(0.64, 1.0, v))
    if house_l < u < house_r and v < house_bottom:
        return grass
    band = int((u * 9 + v * 4) % len(FLOWER_COLOURS))
    density = math.sin(x / 11.0) * math.sin(y / 9.0 + x / 37.0)
    if density > 0.7 and v > 0.66:
        return FLOWER_COLOURS[band]
    return grass


def png_chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_photo(path):
    raw = bytearray()
    for y in range(PHOTO_H):
        raw.append(0)
        for x in range(PHOTO_W):
            r, g, b = photo_pixel(x + 0.5, y + 0.5)
            raw += bytes((max(0, min(255, int(r + 0.5))), max(0, min(255, int(g + 0.5))), max(0, min(255, int(b + 0.5)))))
    header = struct.pack(">IIBBBBB", PHOTO_W, PHOTO_H, 8, 2, 0, 0, 0)  # 8-bit RGB
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(bytes(raw), 6))
                + png_chunk(b"IEND", b""))


# ---- Recording and encoding ------------------------------------------------------------------------

def find_recorder(given):
    if given:
        return given
    for build in ("release", "test"):
        path = os.path.join(TREE, "build", build, "App", "tavric-tutorial-recorder")
        if os.access(path, os.X_OK):
            return path
    sys.exit("make-tutorial.py: no tavric-tutorial-recorder; build it (ninja -C build/release tavric-tutorial-recorder) "
             "or name it with --recorder")


def record(recorder, photo, scene, frames):
    env = dict(os.environ)
    env.setdefault("TAVRIC_RESOURCE_DIR", os.path.join(TREE, "Resources"))
    # A sanitised build's leak report is not the recorder's business.
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0:intercept_tls_get_addr=0")
    subprocess.run([recorder, photo, str(scene), frames], check=True, env=env)
    count = len([n for n in os.listdir(frames) if n.endswith(".png")])
    seconds = count / FPS
    if not MIN_SECONDS <= seconds <= MAX_SECONDS:
        sys.exit("make-tutorial.py: scene %d lasts %.2f s, not %g to %g s" % (scene, seconds, MIN_SECONDS, MAX_SECONDS))
    return count


def encode(frames, movie):
    crf = FIRST_CRF
    while True:
        subprocess.run(["ffmpeg", "-y", "-loglevel", "error", "-framerate", str(FPS), "-i", os.path.join(frames, "%04d.png"),
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", str(FPS), "-crf", str(crf), "-an",
                        "-movflags", "+faststart", "-threads", "1", "-map_metadata", "-1",
                        "-fflags", "+bitexact", "-flags:v", "+bitexact", movie], check=True)
        size = os.path.getsize(movie)
        if size <= MAX_MOVIE_BYTES:
            return crf, size
        crf += 2
        if crf > 40:
            sys.exit("make-tutorial.py: %s stays above 1.5 MiB" % movie)


def poster(movie, jpeg):
    subprocess.run(["ffmpeg", "-y", "-loglevel", "error", "-i", movie, "-frames:v", "1", "-q:v", "3",
                    "-map_metadata", "-1", "-fflags", "+bitexact", "-flags:v", "+bitexact", jpeg], check=True)


def main():
    parser = argparse.ArgumentParser(description="Makes Resources/tutorial.")
    parser.add_argument("--recorder")
    parser.add_argument("--output", default=os.path.join(TREE, "Resources", "tutorial"))
    parser.add_argument("--keep-frames")
    parser.add_argument("--reuse-frames", action="store_true")
    parser.add_argument("--scenes", default="0,1,2,3,4")
    args = parser.parse_args()
    recorder = None if args.reuse_frames else find_recorder(args.recorder)
    os.makedirs(args.output, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tavric-tutorial-")
    try:
        photo = os.path.join(work, "photo.png")
        write_photo(photo)
        if args.keep_frames:
            os.makedirs(args.keep_frames, exist_ok=True)
            shutil.copy(photo, os.path.join(args.keep_frames, "photo.png"))
        for scene in [int(s) for s in args.scenes.split(",")]:
            frames = os.path.join(args.keep_frames or work, "scene%d" % scene)
            if args.reuse_frames and args.keep_frames:
                count = len([n for n in os.listdir(frames) if n.endswith(".png")])
            else:
                shutil.rmtree(frames, ignore_errors=True)
                os.makedirs(frames)
                count = record(recorder, photo, scene, frames)
            movie = os.path.join(args.output, "tutorialMovie_%d.mov" % scene)
            crf, size = encode(frames, movie)
            poster(movie, os.path.join(args.output, "tutorialPosterimage_%d.jpg" % scene))
            print("scene %d: %d frames (%.2f s), CRF %d, %d bytes" % (scene, count, count / FPS, crf, size))
            if not args.keep_frames:
                shutil.rmtree(frames)
        with open(os.path.join(args.output, "slidesText.json"), "w", encoding="utf-8") as f:
            json.dump({"slides": SLIDES}, f, indent=2, ensure_ascii=False)
            f.write("\n")
        with open(os.path.join(args.output, "slidesConfig.json"), "w", encoding="utf-8") as f:
            json.dump({"numUnskippableSlides": UNSKIPPABLE_SLIDES}, f, indent=2)
            f.write("\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
