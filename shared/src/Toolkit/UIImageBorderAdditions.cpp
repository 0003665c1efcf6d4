/*
 * Draws an image onto a larger bitmap filled with a border colour, giving a framed copy at the
 * main screen's scale. Every failure along the way ends in the same logged null result.
 */
#include "UIImageBorderAdditions.h"

#include "CGBitmapContext.h"
#include "SystemLog.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UIScreen.h"

#include <cmath>

using platform::UIImage;

std::shared_ptr<UIImage> UIImageBorderAdditions::imageWithBorderWidth_borderColor(
    const std::shared_ptr<UIImage>& image, double borderWidth, const std::shared_ptr<platform::UIColor>& borderColor)
{
    std::shared_ptr<UIImage> result;
    if (image && image->CGImage() && borderColor && std::isfinite(borderWidth) && borderWidth >= 0) {
        platform::CGSize size = image->size();
        // The border is added on both sides: a 100 by 50 point image with border 2 becomes 104 by
        // 54 points, or 208 by 108 pixels at screen scale 2.
        platform::CGSize framed { size.width + 2 * borderWidth, size.height + 2 * borderWidth };
        double scale = platform::UIScreen::mainScreen().scale();
        if (auto context = platform::CGBitmapContext::create(framed, scale, true)) {
            double red, green, blue, alpha;
            borderColor->getRed_green_blue_alpha(red, green, blue, alpha);
            context->fillRect_withColor({ { 0, 0 }, framed }, red, green, blue, alpha);
            // The raw pixels are rebuilt with the image's orientation and scale, so they are drawn
            // upright and at their point size rather than as stored.
            auto oriented = platform::Image::imageWithImage_orientation_scale(*image->CGImage(), image->imageOrientation(),
                                                                               image->scale());
            context->drawImage_inRect(*oriented, { { borderWidth, borderWidth }, size });
            if (auto pixels = context->makeImage())
                result = UIImage::imageWithCGImage_scale_orientation(pixels, scale, platform::ImageOrientation::Up);
        }
    }
    if (!result)
        platform::SystemLog::error("toolkit", "could not scale image");
    return result;
}
