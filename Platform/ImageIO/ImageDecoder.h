#pragma once

#include "Image.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

class RecycledPixels;

// The platform's general image loader: decodes a whole JPEG, PNG, HEIC, TIFF or WebP file into an
// Image in sRGB (an embedded ICC profile is converted through lcms2). The stored orientation is
// reported, not applied, except for HEIC, whose decoder applies it and so reports up. Images with
// transparency come back premultiplied (ImageAlphaInfo::PremultipliedLast); opaque ones as
// NoneSkipLast with the fourth byte 255. Anything it cannot decode, or whose size exceeds the
// limits below, gives nullptr and a line in the system log; it never crashes on bad input.
class ImageDecoder {
public:
    // Larger pictures are refused before any pixel memory is allocated.
    static constexpr uint32_t maximumSide = 65535;
    static constexpr uint64_t maximumPixelCount = 200'000'000;

    static std::shared_ptr<Image> imageWithContentsOfFile(const std::string& path);
    static std::shared_ptr<Image> imageWithData(std::span<const uint8_t> data);
    // The same, a JPEG's pixels decoded into storage of `storage`'s and going back to it once the
    // image's last holder lets them go (other formats decode as above).
    static std::shared_ptr<Image> imageWithData(std::span<const uint8_t> data, RecycledPixels& storage);
    // The same, but null also for damaged or cut-off data that imageWithData decodes as far as it
    // reads: for callers that would rather fetch again than keep a half-grey picture.
    static std::shared_ptr<Image> intactImageWithData(std::span<const uint8_t> data);

private:
    static std::shared_ptr<Image> decodeData(std::span<const uint8_t> data, bool acceptDamaged, RecycledPixels* storage = nullptr);
};

} // namespace platform
