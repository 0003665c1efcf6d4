#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

// What a file is, read from its bytes alone: the uniform type identifier (see UTType) of a JPEG,
// PNG, HEIC, TIFF or WebP file by its signature, and of a camera raw file by its content: a TIFF
// whose first directory carries the DNGVersion tag is a DNG; a maker's raw format is the one
// libraw identifies, named after the camera's maker. Nothing for bytes that are none of these.
// Only headers are read; nothing is decoded. Any thread.
class ImageTypeSniffer {
public:
    static std::optional<std::string> typeIdentifierOfData(std::span<const uint8_t> data);
};

} // namespace platform
