#pragma once

#include "Image.h"

#include <cstdint>
#include <memory>

// The conversions between a photo's EXIF Orientation value (tag 274, 1 to 8) and the platform
// image's own orientation (0 up ... 7 right-mirrored), and the upright redraw of an image. The JPEG
// reader, the tiled export, the disk-cached originals and the session folders use them.
class UIImageRotation {
public:
    // Platform orientation to EXIF value; anything outside 0..7 maps to 1 (up).
    static int exifOrientationFlagForImageOrientation(int64_t orientation);
    // EXIF value to platform orientation; 1 and anything outside 2..8 map to up (0).
    static int64_t imageOrientationForExifOrientationFlag(int64_t flag);
    // The EXIF value of the image's own orientation.
    static int exifOrientationFlag(const platform::Image& image);
    // The image itself when it is up; otherwise a copy drawn upright (premultiplied alpha, same
    // scale, orientation up). Null when the image is null or cannot be drawn.
    static std::shared_ptr<platform::Image> normalizedImage(const std::shared_ptr<platform::Image>& image);
};
