#pragma once

#include "Image.h"
#include "Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform {

// Camera raw files (DNG and the makers' formats libraw reads) developed and re-encoded as JPEG,
// as the platform's raw filter and image context do for the photo intake: libraw's default
// development (camera white balance when the file has one), 8 bits a sample, sRGB, the file's
// orientation applied to the pixels, written as a baseline JPEG at the given quality (0..1) with
// an embedded sRGB ICC profile whose description is "sRGB IEC61966-2.1" and no EXIF orientation.
// Any thread.
class RawImageConversion {
public:
    // Largest raw picture accepted, refused before it is developed.
    static constexpr uint64_t maximumPixelCount = 200'000'000;

    // Nothing, with the reason in `failure`, when libraw cannot open or develop the bytes.
    static std::optional<platform::Data> JPEGDataFromRawData(std::span<const uint8_t> raw, float quality,
                                                             std::string* failure = nullptr);

    // A thumbnail of the raw file, upright, its longer side at most maxPixelSize: the camera's
    // embedded preview (a JPEG decoded with DCT scaling, or a bitmap) when it covers that size,
    // otherwise the photo developed as above. Null, with the reason, when neither can be had.
    static std::shared_ptr<Image> uprightPreviewOfRawFile(const std::string& path, uint32_t maxPixelSize,
                                                          std::string* failure = nullptr);
};

} // namespace platform
