/*
 * Scales and crops images by redrawing them into a new context through one helper. The helper
 * takes a target size and draw rectangle in points and renders at the main screen's scale.
 * Centre-cropping and bounded resizing differ only in how they work out the scale factor and the
 * rectangle. Both start from sizeInPoints, the upright pixel size divided by the image's scale.
 * imageAtDisplayScale wraps the image again instead of redrawing it.
 */
#include "UIImageScaleAndCrop.h"

#include "ImageDrawing.h"
#include "ImageRedrawing.h"
#include "ScreenScaleSource.h"
#include "SystemLog.h"

#include <algorithm>
#include <cmath>
#include <optional>

using platform::CGInterpolationQuality;
using platform::CGRect;
using platform::CGSize;
using platform::Image;

namespace {

// Draws the image over `drawRect` (points) in a new context of `contextSize` at the screen's
// scale; null, logged, when the context or its image cannot be made.
std::shared_ptr<Image> redraw(const Image& image, CGSize contextSize, CGRect drawRect, bool opaque,
                              std::optional<CGInterpolationQuality> quality)
{
    // Context size, screen scale, opacity, rectangle and the optional interpolation all go
    // straight to the platform redrawer; an empty quality leaves the context's default in place.
    std::shared_ptr<Image> result = platform::ImageRedrawing::current().imageByDrawing(
        image, contextSize, platform::ScreenScaleSource::current().mainScreenScale(), opaque, drawRect, quality);
    if (!result)
        platform::SystemLog::error("imaging", "could not scale image");
    return result;
}

} // namespace

std::shared_ptr<Image> UIImageScaleAndCrop::centerCroppedImageWithSize_usingHighQualityInterpolation_opaque(
    const std::shared_ptr<Image>& image, CGSize size, bool highQuality, bool opaque)
{
    if (!image)
        return nullptr;
    const CGSize imageSize = sizeInPoints(*image);
    // The larger ratio makes the scaled image cover the target on both axes. For example, a 400 ×
    // 200 point image into 100 × 100 gives s = max(0.25, 0.5) = 0.5, a scaled size of 200 × 100
    // and origin (-50, 0), so 50 points are cut from each side.
    const double s = std::max(size.width / imageSize.width, size.height / imageSize.height);
    const CGSize scaled { imageSize.width * s, imageSize.height * s };
    const CGRect drawRect { { (size.width - scaled.width) * 0.5, (size.height - scaled.height) * 0.5 }, scaled };
    std::optional<CGInterpolationQuality> quality;
    // Near 1 the image is drawn at its own size, so no interpolation is asked for; the 0.001
    // tolerance absorbs rounding left by the division.
    if (std::fabs(s - 1) < 0.001)
        quality = CGInterpolationQuality::None;
    else if (highQuality)
        quality = CGInterpolationQuality::High;
    return redraw(*image, size, drawRect, opaque, quality);
}

std::shared_ptr<Image> UIImageScaleAndCrop::centerCroppedImageWithSize(const std::shared_ptr<Image>& image, CGSize size)
{
    return centerCroppedImageWithSize_usingHighQualityInterpolation_opaque(image, size, false, true);
}

std::shared_ptr<Image> UIImageScaleAndCrop::resizeImageWithMaximumSize_allowUpsizing(const std::shared_ptr<Image>& image,
                                                                                   CGSize maximumSize,
                                                                                   bool allowUpsizing)
{
    if (!image)
        return nullptr;
    const CGSize imageSize = sizeInPoints(*image);
    // A fitting image is returned as the same pointer. With allowUpsizing, s can exceed 1: a 50 ×
    // 50 image with maximum 200 × 100 gives s = min(4, 2) = 2 and a result of 100 × 100.
    if (!allowUpsizing && imageSize.width <= maximumSize.width && imageSize.height <= maximumSize.height)
        return image;
    const double s = std::min(maximumSize.width / imageSize.width, maximumSize.height / imageSize.height);
    const CGSize scaled { imageSize.width * s, imageSize.height * s };
    // The context is exactly the scaled size and the image is drawn from the origin, so nothing is
    // cropped; non-opaque keeps any transparency.
    return redraw(*image, scaled, CGRect { {}, scaled }, false, std::nullopt);
}

std::shared_ptr<Image> UIImageScaleAndCrop::imageAtDisplayScale(const std::shared_ptr<Image>& image)
{
    if (!image)
        return nullptr;
    const double scale = platform::ScreenScaleSource::current().mainScreenScale();
    // Images are immutable, so one already at the screen's scale is its own answer.
    if (image->scale() == scale)
        return image;
    return Image::imageWithImage_orientation_scale(*image, image->orientation(), scale);
}

CGSize UIImageScaleAndCrop::sizeInPoints(const Image& image)
{
    const platform::UprightSize upright = platform::uprightSizeOfImage(image);
    // Pixels become points by division: an upright image of 600 × 400 pixels at scale 2 measures
    // 300 × 200 points.
    return { upright.width / image.scale(), upright.height / image.scale() };
}
