#pragma once

#include "Image.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform {

// Small PNG files read whole with their text chunks: the thumbnails other programs keep beside
// ours. Any thread.
class PNGThumbnailReader {
public:
    struct Result {
        std::shared_ptr<Image> image; // 8-bit RGBA, premultiplied when it has alpha; no profile applied
        std::map<std::string, std::string> texts; // keyword to text; the first of a repeated keyword
    };

    // Nothing, with the reason, when the bytes are not a PNG libpng reads whole, or the picture is
    // larger than longestSide on either side (refused before its pixels are allocated).
    static std::optional<Result> read(std::span<const uint8_t> data, uint32_t longestSide, std::string* failure);
};

} // namespace platform
