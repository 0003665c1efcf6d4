#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// What the image loader and the strip reader learn from a PNG's header.
struct PNGHeaderFacts {
    uint32_t width;
    uint32_t height;
    bool grey; // stored without colour (grey, or grey with alpha)
    bool hasAlpha; // an alpha channel or a tRNS chunk
    bool interlaced;
    int storedBitDepth;
    int storedChannels;
    int passes; // what libpng needs to deliver every row: 1, or 7 for an interlaced picture
};

// Reads the header through the read function the caller set, with the readers' limits
// (pngSetReadLimits), and asks libpng for every picture as 8-bit RGBA rows: palettes and low bit
// depths expanded, tRNS made alpha, 16 bits scaled (rounded) to 8, grey spread to RGB, opaque
// pictures given a filler byte. libpng's errors jump to the caller's setjmp, so this holds no C++
// objects.
// `keepText` reads the text chunks too (tEXt, zTXt, iTXt), and then no chunk may exceed 256 KiB.
PNGHeaderFacts pngReadHeaderAsRGBA(png_structp png, png_infop info, png_uint_32 longestSide, bool keepText = false);

// Copies the colour profile, when the header has one and `*profile` is still null, into memory
// from malloc (the readers' states free it with free); nothing is copied when that fails.
void pngCopyColorProfile(png_structp png, png_infop info, uint8_t** profile, size_t* length);

} // namespace platform
