#!/usr/bin/env python3
"""Makes a pictures folder for the photo library's benchmark: COUNT small JPEGs (about 10 KB each,
noisy pixels encoded with cjpeg) spread over FOLDERS folders, each with an EXIF DateTimeOriginal,
the dates spread over a few years so that they make many days.
Usage: make-pictures-library.py OUTPUT_FOLDER [COUNT [FOLDERS]]"""
import os
import random
import struct
import subprocess
import sys
import tempfile


def base_jpeg(seed, workdir):
    rng = random.Random(seed)
    width, height = 144, 108
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            pixels += bytes((min(255, x * 2 + rng.randrange(60)), min(255, y * 3 + rng.randrange(60)), rng.randrange(256)))
    ppm = os.path.join(workdir, "base%d.ppm" % seed)
    with open(ppm, "wb") as out:
        out.write(b"P6 %d %d 255\n" % (width, height) + bytes(pixels))
    return subprocess.run(["cjpeg", "-quality", "90", ppm], check=True, capture_output=True).stdout


def exif_segment(taken):
    # Little-endian TIFF: IFD0 holding only the pointer to the EXIF IFD, which holds the date.
    date = taken.encode() + b"\0"
    ifd0 = struct.pack("<H", 1) + struct.pack("<HHII", 0x8769, 4, 1, 26) + struct.pack("<I", 0)
    exif_ifd = struct.pack("<H", 1) + struct.pack("<HHII", 0x9003, 2, len(date), 44) + struct.pack("<I", 0)
    tiff = b"II*\0" + struct.pack("<I", 8) + ifd0 + exif_ifd + date
    body = b"Exif\0\0" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    folders = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    with tempfile.TemporaryDirectory() as workdir:
        bases = [base_jpeg(seed, workdir) for seed in range(8)]
    rng = random.Random(1)
    for index in range(count):
        folder = os.path.join(root, "Folder %03d" % (index % folders))
        os.makedirs(folder, exist_ok=True)
        day = index % 2000
        taken = "%04d:%02d:%02d %02d:%02d:%02d" % (2015 + day // 336, 1 + (day // 28) % 12, 1 + day % 28, rng.randrange(24),
                                                   rng.randrange(60), rng.randrange(60))
        jpeg = bases[index % len(bases)]
        with open(os.path.join(folder, "IMG_%05d.jpg" % index), "wb") as out:
            out.write(jpeg[:2] + exif_segment(taken) + jpeg[2:])


if __name__ == "__main__":
    main()
