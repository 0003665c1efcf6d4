#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class Image;

// Turns one captured frame into an upright RGBA image: packed YUYV (4:2:2, BT.601 studio range,
// as webcams send it) or Motion-JPEG, decoded by ImageIO's JPEG decoder (which supplies the
// standard Huffman tables that many cameras leave out). Null for frames to drop: empty, shorter
// than the format says, or undecodable.
class V4L2FrameConverter {
public:
    // The largest side a frame may claim; larger is a driver's garbage, not a picture.
    static constexpr uint32_t maximumSide = 8192;

    // `pixelFormat` is the V4L2 four-character code (V4L2_PIX_FMT_YUYV or _MJPEG);
    // `bytesUsed` what the driver filled; `bytesPerLine` the YUYV row stride.
    static std::shared_ptr<Image> imageFromFrame(uint32_t pixelFormat, const uint8_t* data, size_t bytesUsed,
                                                 uint32_t width, uint32_t height, uint32_t bytesPerLine);

    static std::shared_ptr<Image> imageFromYUYV(const uint8_t* data, size_t bytesUsed, uint32_t width,
                                                uint32_t height, uint32_t bytesPerLine);
    static std::shared_ptr<Image> imageFromMJPEG(const uint8_t* data, size_t bytesUsed);
};

} // namespace platform
