/*
 * Converts between EXIF orientation values and the platform's orientation enum in both directions,
 * and redraws a rotated or mirrored image into an upright RGBA buffer. The two switches are
 * inverses for EXIF 1..8 and platform 0..7, so a round trip returns the starting value. Input out
 * of range on either side becomes up.
 */
#include "UIImageRotation.h"

#include "ImageDrawing.h"
#include "SystemLog.h"

#include <string>
#include <vector>

using platform::ImageOrientation;

int UIImageRotation::exifOrientationFlagForImageOrientation(int64_t orientation)
{
    // Cases compare against the enum's integer values, so any int64_t can be passed; one matching
    // no case falls to default and gives 1.
    switch (orientation) {
    case int64_t(ImageOrientation::Up): return 1;
    case int64_t(ImageOrientation::Down): return 3;
    case int64_t(ImageOrientation::Left): return 8;
    case int64_t(ImageOrientation::Right): return 6;
    case int64_t(ImageOrientation::UpMirrored): return 2;
    case int64_t(ImageOrientation::DownMirrored): return 4;
    case int64_t(ImageOrientation::LeftMirrored): return 5;
    case int64_t(ImageOrientation::RightMirrored): return 7;
    default: return 1;
    }
}

int64_t UIImageRotation::imageOrientationForExifOrientationFlag(int64_t flag)
{
    // EXIF 1 has no case of its own and reaches up through default, like 0, 9 or -3.
    switch (flag) {
    case 2: return int64_t(ImageOrientation::UpMirrored);
    case 3: return int64_t(ImageOrientation::Down);
    case 4: return int64_t(ImageOrientation::DownMirrored);
    case 5: return int64_t(ImageOrientation::LeftMirrored);
    case 6: return int64_t(ImageOrientation::Right);
    case 7: return int64_t(ImageOrientation::RightMirrored);
    case 8: return int64_t(ImageOrientation::Left);
    default: return int64_t(ImageOrientation::Up);
    }
}

int UIImageRotation::exifOrientationFlag(const platform::Image& image)
{
    return exifOrientationFlagForImageOrientation(int64_t(image.orientation()));
}

std::shared_ptr<platform::Image> UIImageRotation::normalizedImage(const std::shared_ptr<platform::Image>& image)
{
    // An up image is handed back as the same shared pointer, with no redraw.
    if (!image || image->orientation() == ImageOrientation::Up)
        return image;
    // The buffer takes its dimensions from the upright size, not from pixelWidth and pixelHeight,
    // because those are the dimensions the upright drawing fills.
    const platform::UprightSize size = platform::uprightSizeOfImage(*image);
    // Four bytes per pixel with tightly packed rows, computed in 64 bits: an upright width of 200
    // gives 800 bytes a row and 800 × height bytes in all.
    const uint64_t bytesPerRow = uint64_t(size.width) * 4;
    std::vector<uint8_t> pixels(bytesPerRow * size.height);
    if (!platform::drawImageUpright(*image, pixels.data(), bytesPerRow, size.width, size.height)) {
        platform::SystemLog::error("imaging", "normalizedImage: cannot draw a " + std::to_string(image->pixelWidth()) + " x " +
                                              std::to_string(image->pixelHeight()) + " image upright");
        return nullptr;
    }
    // The buffer is moved into the new image. PremultipliedLast has to match the layout the
    // drawing call writes, and keeping the source's scale keeps the size in points unchanged.
    return platform::Image::imageWithPixels(size.width, size.height, std::move(pixels),
                                            platform::ImageAlphaInfo::PremultipliedLast, ImageOrientation::Up,
                                            image->scale());
}
