#pragma once

#include "CGGeometry.h"

#include <memory>

namespace platform {
class UIColor;
class UIImage;
} // namespace platform

// Operations the kit adds to the platform's images: a plain-colour image and three presets of
// the platform's blur for frosted backgrounds. Main thread.
class UIImageAdditions {
public:
    // An image of the size (points) at scale 1, not opaque, filled with the colour; null for an
    // absent colour or a size that gives no pixel.
    static std::shared_ptr<platform::UIImage> imageWithColor_andSize(const std::shared_ptr<platform::UIColor>& color,
                                                                     platform::CGSize size);

    // Blur radius 25 points, tint white 0.2 at alpha 0.75, saturation 1.8. Null for an absent image.
    static std::shared_ptr<platform::UIImage> applyQMBlurEffect(const std::shared_ptr<platform::UIImage>& image);
    // Radius 25, tint white 0.21 at alpha 0.75, saturation 2.0.
    static std::shared_ptr<platform::UIImage> applyQMLighterBlurEffect(const std::shared_ptr<platform::UIImage>& image);
    // Radius 25, tint white 0.18 at alpha 0.8, saturation 1.3.
    static std::shared_ptr<platform::UIImage> applyQMDarkerBlurEffect(const std::shared_ptr<platform::UIImage>& image);
};
