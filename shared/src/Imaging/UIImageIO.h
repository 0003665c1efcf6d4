#pragma once

#include "Image.h"

#include <cstdint>
#include <memory>
#include <string>

// Reduced decodes straight from a file, so a large original is never held whole in memory.
class UIImageIO {
public:
    // The file's first image with its longer side at most maxSize pixels (a JPEG is decoded at
    // reduced size through the DCT), the stored orientation not applied, wrapped at scale 1 with
    // `orientation` (the platform's 0..7; anything else counts as up). Null when the file cannot
    // be read ("Image source is NULL." on standard error) or no image comes of it ("Thumbnail
    // image not created from image source.").
    static std::shared_ptr<platform::Image> imageFromFile_withMaxSize_orientation(const std::string& path, int64_t maxSize,
                                                                                 int64_t orientation);
};
