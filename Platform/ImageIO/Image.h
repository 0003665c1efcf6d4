#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// How the platform numbers an image's orientation: the transform that turns the stored pixels upright.
enum class ImageOrientation : int {
    Up = 0,
    Down = 1,
    Left = 2,
    Right = 3,
    UpMirrored = 4,
    DownMirrored = 5,
    LeftMirrored = 6,
    RightMirrored = 7,
};

// What the fourth byte of each pixel holds.
enum class ImageAlphaInfo {
    NoneSkipLast,      // ignored
    PremultipliedLast, // alpha, colour premultiplied by it
    Last,              // alpha, colour not premultiplied
};

// A decoded image: 8-bit RGBA pixels, top row first, in sRGB unless the colour-space name says
// otherwise, with its size in pixels, scale and orientation. The pixels are shared and immutable.
class Image {
public:
    static std::shared_ptr<Image> imageWithPixels(uint32_t width, uint32_t height, std::vector<uint8_t> rgba,
                                                  ImageAlphaInfo alphaInfo,
                                                  ImageOrientation orientation = ImageOrientation::Up, double scale = 1.0)
    {
        if (uint64_t(width) * height * 4 != rgba.size())
            return nullptr;
        return imageWithSharedPixels(width, height, std::make_shared<const std::vector<uint8_t>>(std::move(rgba)), alphaInfo,
                                     orientation, scale);
    }

    // The same over pixels already shared, whose holder decides what becomes of them when the
    // last image lets them go.
    static std::shared_ptr<Image> imageWithSharedPixels(uint32_t width, uint32_t height,
                                                        std::shared_ptr<const std::vector<uint8_t>> rgba, ImageAlphaInfo alphaInfo,
                                                        ImageOrientation orientation = ImageOrientation::Up, double scale = 1.0)
    {
        if (!rgba || uint64_t(width) * height * 4 != rgba->size())
            return nullptr;
        auto image = std::shared_ptr<Image>(new Image);
        image->m_width = width;
        image->m_height = height;
        image->m_pixels = std::move(rgba);
        image->m_alphaInfo = alphaInfo;
        image->m_orientation = orientation;
        image->m_scale = scale;
        return image;
    }

    // The same pixels (shared, not copied: they never change) under another orientation and scale.
    static std::shared_ptr<Image> imageWithImage_orientation_scale(const Image& image, ImageOrientation orientation,
                                                                   double scale)
    {
        auto wrapped = std::shared_ptr<Image>(new Image(image));
        wrapped->m_orientation = orientation;
        wrapped->m_scale = scale;
        return wrapped;
    }

    uint32_t pixelWidth() const { return m_width; }
    uint32_t pixelHeight() const { return m_height; }
    uint64_t bytesPerRow() const { return uint64_t(m_width) * 4; }
    const std::vector<uint8_t>& pixels() const { return *m_pixels; }
    const uint8_t* pixel(uint32_t x, uint32_t y) const { return m_pixels->data() + (uint64_t(y) * m_width + x) * 4; }
    ImageAlphaInfo alphaInfo() const { return m_alphaInfo; }
    ImageOrientation orientation() const { return m_orientation; }
    double scale() const { return m_scale; }
    const std::string& colorSpaceName() const { return m_colorSpaceName; }

private:
    Image() = default;
    Image(const Image&) = default;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    std::shared_ptr<const std::vector<uint8_t>> m_pixels;
    ImageAlphaInfo m_alphaInfo = ImageAlphaInfo::NoneSkipLast;
    ImageOrientation m_orientation = ImageOrientation::Up;
    double m_scale = 1.0;
    std::string m_colorSpaceName = "sRGB IEC61966-2.1";
};

} // namespace platform
