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

} // namespace platform
