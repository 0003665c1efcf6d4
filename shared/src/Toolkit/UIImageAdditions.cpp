/*
 * Builds images the kit needs: a rectangle of one colour drawn into a bitmap context, and blurred
 * copies made by handing an image to the platform's blur effect with one of three fixed presets.
 * The functions keep no state and do not depend on one another.
 */
#include "UIImageAdditions.h"

#include "CGBitmapContext.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UIImageEffects.h"

#include <cmath>

using platform::CGSize;
using platform::UIColor;
using platform::UIImage;
using platform::UIImageEffects;

std::shared_ptr<UIImage> UIImageAdditions::imageWithColor_andSize(const std::shared_ptr<UIColor>& color, CGSize size)
{
    // Rejects NaN, infinite, zero or negative sides before any context is made, so a size like {0,
    // 10} returns null rather than an empty bitmap.
    if (!color || !std::isfinite(size.width) || !std::isfinite(size.height) || size.width <= 0 || size.height <= 0)
        return nullptr;
    auto context = platform::CGBitmapContext::create(size, 1, false);
    if (!context)
        return nullptr;
    double red, green, blue, alpha;
    color->getRed_green_blue_alpha(red, green, blue, alpha);
    context->fillRect_withColor({ { 0, 0 }, size }, red, green, blue, alpha);
    auto image = context->makeImage();
    // Scale 1 keeps one pixel per point, matching the scale the context was made with above.
    return image ? UIImage::imageWithCGImage_scale_orientation(image, 1, platform::ImageOrientation::Up) : nullptr;
}

std::shared_ptr<UIImage> UIImageAdditions::applyQMBlurEffect(const std::shared_ptr<UIImage>& image)
{
    return UIImageEffects::imageByApplyingBlurToImage(image, 25, UIColor::colorWithWhite_alpha(0.2, 0.75), 1.8, nullptr);
}

std::shared_ptr<UIImage> UIImageAdditions::applyQMLighterBlurEffect(const std::shared_ptr<UIImage>& image)
{
    return UIImageEffects::imageByApplyingBlurToImage(image, 25, UIColor::colorWithWhite_alpha(0.21, 0.75), 2.0, nullptr);
}

std::shared_ptr<UIImage> UIImageAdditions::applyQMDarkerBlurEffect(const std::shared_ptr<UIImage>& image)
{
    return UIImageEffects::imageByApplyingBlurToImage(image, 25, UIColor::colorWithWhite_alpha(0.18, 0.8), 1.3, nullptr);
}
