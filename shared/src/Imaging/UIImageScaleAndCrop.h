#pragma once

#include "CGGeometry.h"
#include "Image.h"

#include <memory>

// Scaling and cropping of images through a bitmap context, for thumbnails, previews and
// resized exports. Sizes are in points; results are at the main screen's scale. Main thread.
class UIImageScaleAndCrop {
public:
    // Fills `size` with the image scaled by s = max(width / image width, height / image height)
    // (image sizes in points, upright) and centred, the overflow cut off. When |s - 1| < 0.001 the
    // interpolation is none; otherwise high with the high-quality flag, else the context's
    // default. Null, after "could not scale image" in the log, when no image comes of it.
    static std::shared_ptr<platform::Image> centerCroppedImageWithSize_usingHighQualityInterpolation_opaque(
        const std::shared_ptr<platform::Image>& image, platform::CGSize size, bool highQuality, bool opaque);
    // The same, high quality off, opaque on.
    static std::shared_ptr<platform::Image> centerCroppedImageWithSize(const std::shared_ptr<platform::Image>& image,
                                                                     platform::CGSize size);
    // Without allowUpsizing an image that fits (both sides not above the maximum) is returned
    // itself; otherwise redrawn at s = min(max width / width, max height / height) into a
    // transparent context at the screen's scale. Null, logged as above, when that fails.
    static std::shared_ptr<platform::Image> resizeImageWithMaximumSize_allowUpsizing(
        const std::shared_ptr<platform::Image>& image, platform::CGSize maximumSize, bool allowUpsizing);
    // The same pixels and orientation at the main screen's scale.
    static std::shared_ptr<platform::Image> imageAtDisplayScale(const std::shared_ptr<platform::Image>& image);
    // The image's upright size in points (pixels / scale, width and height swapped for the
    // rotated orientations).
    static platform::CGSize sizeInPoints(const platform::Image& image);
};
