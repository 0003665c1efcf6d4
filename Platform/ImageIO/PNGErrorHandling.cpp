#include "PNGErrorHandling.h"

#include <cstdio>

namespace platform {

void pngRecordErrorAndJump(png_structp png, png_const_charp message)
{
    auto* record = static_cast<PNGErrorRecord*>(png_get_error_ptr(png));
    if (!record->firstError[0])
        std::snprintf(record->firstError, sizeof record->firstError, "%s", message ? message : "libpng failed");
    png_longjmp(png, 1);
}

void pngIgnoreWarning(png_structp, png_const_charp) { }

} // namespace platform
