#pragma once

#include "CGGeometry.h"
#include "Image.h"

#include <memory>

namespace platform {

class UIColor;
class UIImage;

// The platform's image blur effect, as frosted panels behind menus use it: the image blurred
// (three box-blur passes, which approach a gaussian), its colours saturated or desaturated about
// their luminance, then a tint colour laid over the whole, optionally only where a mask lets the
// blur through. Pure pixel work on the CPU; any thread.
class UIImageEffects {
public:
    // The effect on a view-level image: the radius is in points (times the image's scale in
    // pixels), the result has the image's size, scale and orientation. Null for an absent or
    // empty image.
    static std::shared_ptr<UIImage> imageByApplyingBlurToImage(const std::shared_ptr<UIImage>& image, CGFloat radius,
                                                               const std::shared_ptr<UIColor>& tintColor,
                                                               CGFloat saturationDeltaFactor,
                                                               const std::shared_ptr<UIImage>& maskImage);

    // The same on pixels, the radius in pixels. The mask's alpha says how much of the effect
    // replaces the image at each pixel (scaled to the image when the sizes differ); the tint
    // covers everything. The
    // result is premultiplied RGBA with the image's orientation and scale. Null for an empty
    // image.
    struct Tint {
        double red = 0, green = 0, blue = 0, alpha = 0;
    };
    static std::shared_ptr<Image> blurredImage(const Image& image, double radiusInPixels, Tint tint,
                                               double saturationDeltaFactor, const Image* mask = nullptr);

    // The box width the three passes use for a radius in pixels: odd, about 1.88 x the radius
    // (a radius below 2 counts as 2); 0 when there is no blur.
    static uint32_t boxSizeForRadius(double radiusInPixels);
};

} // namespace platform
