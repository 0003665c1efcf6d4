/*
 * Supplies libpng's error and warning callbacks and the limits each reader sets before reading the
 * header; errors are recorded in the PNGErrorRecord given to libpng as its error pointer.
 */
#include "PNGErrorHandling.h"

#include <cstdio>

namespace platform {

void pngRecordErrorAndJump(png_structp png, png_const_charp message)
{
    auto* record = static_cast<PNGErrorRecord*>(png_get_error_ptr(png));
    // Only the first message is kept; a null message gets the generic text instead.
    if (!record->firstError[0])
        std::snprintf(record->firstError, sizeof record->firstError, "%s", message ? message : "libpng failed");
    png_longjmp(png, 1);
}

void pngIgnoreWarning(png_structp, png_const_charp) { }

void pngSetReadLimits(png_structp png, png_uint_32 longestSide)
{
    static constexpr png_byte unreadChunks[] = "tEXt\0zTXt\0iTXt\0sPLT\0pCAL\0sCAL\0hIST\0bKGD\0tIME\0oFFs\0pHYs";
    png_set_user_limits(png, longestSide, longestSide);
    png_set_chunk_malloc_max(png, pngLargestReadChunk);
    png_set_chunk_cache_max(png, 32);
    // Each name takes five bytes with its nul, so the 55-byte literal counts 11 chunks.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unreadChunks, int(sizeof unreadChunks / 5));
}

} // namespace platform
