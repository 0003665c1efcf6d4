/*
 * Checks a captured frame and dispatches on its format. YUYV is converted by hand into opaque RGBA
 * row by row, honouring the row stride. Motion-JPEG and JPEG go to ImageDecoder and are redrawn
 * only when the decoded orientation is not Up. Every failed check returns null, so the caller
 * drops the frame.
 */
#include "V4L2FrameConverter.h"

#include "Image.h"
#include "ImageDecoder.h"
#include "ImageDrawing.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <vector>

namespace platform {

namespace {

uint8_t clamp(int value)
{
    // Clamping before narrowing keeps a negative or over-255 sum from wrapping around.
    return uint8_t(std::clamp(value, 0, 255));
}

} // namespace

std::shared_ptr<Image> V4L2FrameConverter::imageFromFrame(uint32_t pixelFormat, const uint8_t* data, size_t bytesUsed,
                                                          uint32_t width, uint32_t height, uint32_t bytesPerLine)
{
    if (!data || bytesUsed == 0)
        return nullptr;
    switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV:
        return imageFromYUYV(data, bytesUsed, width, height, bytesPerLine);
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        return imageFromMJPEG(data, bytesUsed);
    default:
        return nullptr;
    }
}

std::shared_ptr<Image> V4L2FrameConverter::imageFromYUYV(const uint8_t* data, size_t bytesUsed, uint32_t width,
                                                         uint32_t height, uint32_t bytesPerLine)
{
    // Two pixels share one U and one V, so the width is even.
    if (!data || width == 0 || height == 0 || width % 2 || width > maximumSide || height > maximumSide
        || bytesPerLine < uint64_t(width) * 2)
        return nullptr;
    // The last row needs only width×2 bytes, not a full stride: 640×480 at stride 1536 needs
    // 1536×479 + 1280 = 737024 bytes.
    if (bytesUsed < uint64_t(bytesPerLine) * (height - 1) + uint64_t(width) * 2)
        return nullptr;
    // Multiplying in 64 bits means even 8192×8192×4 = 268435456 cannot overflow.
    std::vector<uint8_t> rgba(uint64_t(width) * height * 4);
    uint8_t* out = rgba.data();
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = data + uint64_t(y) * bytesPerLine;
        for (uint32_t x = 0; x < width; x += 2, in += 4) {
            // Each four bytes hold Y0 U Y1 V; d and e are U and V centred on zero.
            const int d = in[1] - 128;
            const int e = in[3] - 128;
            for (int i = 0; i < 2; ++i) {
                // This is integer BT.601 in 8-bit fixed point, with 128 rounding the >>8. For
                // example, Y=235 with U=V=128 gives c=65390, which shifts down to 255 (white), and
                // Y=16 gives 0 (black).
                const int c = 298 * (in[i * 2] - 16) + 128;
                *out++ = clamp((c + 409 * e) >> 8);
                *out++ = clamp((c - 100 * d - 208 * e) >> 8);
                *out++ = clamp((c + 516 * d) >> 8);
                *out++ = 255;
            }
        }
    }
    return Image::imageWithPixels(width, height, std::move(rgba), ImageAlphaInfo::NoneSkipLast);
}

std::shared_ptr<Image> V4L2FrameConverter::imageFromMJPEG(const uint8_t* data, size_t bytesUsed)
{
    if (!data || bytesUsed == 0)
        return nullptr;
    auto image = ImageDecoder::imageWithData({ data, bytesUsed });
    if (!image || image->pixelWidth() > maximumSide || image->pixelHeight() > maximumSide)
        return nullptr;
    // An upright image is returned as decoded, without a copy.
    if (image->orientation() == ImageOrientation::Up)
        return image;
    const UprightSize size = uprightSizeOfImage(*image);
    // The pixels are redrawn into tightly packed rows (stride width×4) at the size
    // uprightSizeOfImage gives.
    std::vector<uint8_t> rgba(uint64_t(size.width) * size.height * 4);
    if (!drawImageUpright(*image, rgba.data(), uint64_t(size.width) * 4, size.width, size.height))
        return nullptr;
    return Image::imageWithPixels(size.width, size.height, std::move(rgba), ImageAlphaInfo::NoneSkipLast);
}

} // namespace platform
