#pragma once

#include <png.h>

namespace platform {

// The error record and callbacks of every libpng user (the image loader and the PNG encoder).
// Hand the record to the library as its error pointer. A libpng error must not return into the
// library, so the callback keeps the first message and jumps back to the setjmp of the function
// that made the libpng call; that function then fails in C++ with `reason()`. Trivial, so a
// state holding it may be cleared with memset.
struct PNGErrorRecord {
    char firstError[200];

    const char* reason() const { return firstError[0] ? firstError : "libpng failed"; }
};

void pngRecordErrorAndJump(png_structp png, png_const_charp message);
// Warnings concern data the library worked around; they are not reported.
void pngIgnoreWarning(png_structp png, png_const_charp message);

// The largest ancillary chunk a reader lets libpng allocate, compressed or decompressed: the ones
// read are the ICC profile (a JPEG can carry about 16 MiB of one in its APP2 segments) and the
// EXIF block.
constexpr png_alloc_size_t pngLargestReadChunk = png_alloc_size_t(16) << 20;
// What every reader sets before png_read_info: the loader's longest side, the chunk limit above,
// at most 32 ancillary chunks kept, and the chunks libpng knows but no reader uses (text,
// suggested palettes, ...) skipped unread, so that their number and size cost nothing. libpng
// still allocates a chunk's stated length before it reads it, so a reader also shows it only the
// chunks the file holds whole.
void pngSetReadLimits(png_structp png, png_uint_32 longestSide);

} // namespace platform
