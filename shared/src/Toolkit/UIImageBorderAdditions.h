#pragma once

#include <memory>

namespace platform {
class UIColor;
class UIImage;
} // namespace platform

// A framed copy of an image, an operation the kit adds to the platform's images. Main thread.
class UIImageBorderAdditions {
public:
    // An opaque image at the screen's scale, the image's size plus twice the border width on both
    // axes (points), filled with the colour, with the image drawn at (b, b) in its own size. Null,
    // logging "could not scale image", when no image results (absent image or colour, a border
    // that is negative or not finite).
    static std::shared_ptr<platform::UIImage> imageWithBorderWidth_borderColor(
        const std::shared_ptr<platform::UIImage>& image, double borderWidth,
        const std::shared_ptr<platform::UIColor>& borderColor);
};
