#include "UIImageEffects.h"

#include "UIColor.h"
#include "UIImage.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace platform {

namespace {

// The image's stored pixels as premultiplied RGBA.
std::vector<uint8_t> premultipliedPixels(const Image& image)
{
    std::vector<uint8_t> pixels = image.pixels();
    switch (image.alphaInfo()) {
    case ImageAlphaInfo::PremultipliedLast:
        break;
    case ImageAlphaInfo::NoneSkipLast:
        for (size_t i = 3; i < pixels.size(); i += 4)
            pixels[i] = 255;
        break;
    case ImageAlphaInfo::Last:
        for (size_t i = 0; i < pixels.size(); i += 4) {
            const unsigned alpha = pixels[i + 3];
            for (size_t c = 0; c < 3; ++c)
                pixels[i + c] = uint8_t((pixels[i + c] * alpha + 127) / 255);
        }
        break;
    }
    return pixels;
}

// One pass of a box blur of odd width `box` along rows, then along columns; pixels beyond the
// edges repeat the edge pixel, as the platform's blur does.
void boxBlurPass(std::vector<uint8_t>& pixels, std::vector<uint8_t>& scratch, uint32_t width, uint32_t height,
                 uint32_t box)
{
    const int64_t reach = box / 2;
    const uint32_t half = box / 2;
    auto clampIndex = [](int64_t index, uint32_t size) { return uint32_t(std::clamp<int64_t>(index, 0, int64_t(size) - 1)); };

    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels.data() + uint64_t(y) * width * 4;
        uint8_t* out = scratch.data() + uint64_t(y) * width * 4;
        uint32_t sum[4] = {};
        for (int64_t i = -reach; i <= reach; ++i) {
            const uint8_t* p = row + uint64_t(clampIndex(i, width)) * 4;
            for (int c = 0; c < 4; ++c)
                sum[c] += p[c];
        }
        for (uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c)
                out[uint64_t(x) * 4 + c] = uint8_t((sum[c] + half) / box);
            const uint8_t* entering = row + uint64_t(clampIndex(int64_t(x) + reach + 1, width)) * 4;
            const uint8_t* leaving = row + uint64_t(clampIndex(int64_t(x) - reach, width)) * 4;
            for (int c = 0; c < 4; ++c)
                sum[c] += uint32_t(entering[c]) - leaving[c];
        }
    }

    // Columns, a whole row of running sums at a time, so memory is read in order.
    const uint64_t rowLength = uint64_t(width) * 4;
    std::vector<uint32_t> sums(rowLength, 0);
    for (int64_t i = -reach; i <= reach; ++i) {
        const uint8_t* row = scratch.data() + uint64_t(clampIndex(i, height)) * rowLength;
        for (uint64_t k = 0; k < rowLength; ++k)
            sums[k] += row[k];
    }
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* out = pixels.data() + uint64_t(y) * rowLength;
        for (uint64_t k = 0; k < rowLength; ++k)
            out[k] = uint8_t((sums[k] + half) / box);
        const uint8_t* entering = scratch.data() + uint64_t(clampIndex(int64_t(y) + reach + 1, height)) * rowLength;
        const uint8_t* leaving = scratch.data() + uint64_t(clampIndex(int64_t(y) - reach, height)) * rowLength;
        for (uint64_t k = 0; k < rowLength; ++k)
            sums[k] += uint32_t(entering[k]) - leaving[k];
    }
}

// Saturation about Rec. 709 luminance, on premultiplied pixels (the operation is linear, so it
// commutes with the premultiplication); results stay within 0..alpha.
void saturate(std::vector<uint8_t>& pixels, double s)
{
    const double lr = 0.2126, lg = 0.7152, lb = 0.0722;
    const double m[3][3] = {
        { lr + (1 - lr) * s, lg - lg * s, lb - lb * s },
        { lr - lr * s, lg + (1 - lg) * s, lb - lb * s },
        { lr - lr * s, lg - lg * s, lb + (1 - lb) * s },
    };
    for (size_t i = 0; i < pixels.size(); i += 4) {
        const double r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
        const double alpha = pixels[i + 3];
        for (int c = 0; c < 3; ++c) {
            const double value = m[c][0] * r + m[c][1] * g + m[c][2] * b;
            pixels[i + c] = uint8_t(std::lround(std::clamp(value, 0.0, alpha)));
        }
    }
}

// The mask's coverage at each of the image's pixels: its alpha, nearest sample when the sizes differ.
std::vector<uint8_t> maskCoverage(const Image& mask, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> coverage(uint64_t(width) * height, 0);
    if (mask.pixelWidth() == 0 || mask.pixelHeight() == 0)
        return coverage;
    const bool opaque = mask.alphaInfo() == ImageAlphaInfo::NoneSkipLast;
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t my = uint32_t(uint64_t(y) * mask.pixelHeight() / height);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t mx = uint32_t(uint64_t(x) * mask.pixelWidth() / width);
            coverage[uint64_t(y) * width + x] = opaque ? 255 : mask.pixel(mx, my)[3];
        }
    }
    return coverage;
}

} // namespace

uint32_t UIImageEffects::boxSizeForRadius(double radiusInPixels)
{
    if (!(radiusInPixels > FLT_EPSILON))
        return 0;
    // Three box passes of width d approach a gaussian of deviation sigma when
    // d = sigma * 3 * sqrt(2 pi) / 4, rounded to an odd width so the box has a centre.
    const double radius = std::max(radiusInPixels, 2.0);
    const double width = std::floor(radius * 3.0 * std::sqrt(2.0 * M_PI) / 4.0 + 0.5);
    // Wider than any image side it could meet, the blur is flat already; the cap keeps sums in range.
    uint32_t box = uint32_t(std::min(width, 65535.0));
    if (box % 2 == 0)
        box += 1;
    return box;
}

std::shared_ptr<Image> UIImageEffects::blurredImage(const Image& image, double radiusInPixels, Tint tint,
                                                    double saturationDeltaFactor, const Image* mask)
{
    const uint32_t width = image.pixelWidth();
    const uint32_t height = image.pixelHeight();
    if (width == 0 || height == 0)
        return nullptr;

    const std::vector<uint8_t> input = premultipliedPixels(image);
    std::vector<uint8_t> effect = input;
    const uint32_t box = boxSizeForRadius(radiusInPixels);
    const bool hasBlur = box > 1;
    const bool hasSaturation = std::isfinite(saturationDeltaFactor) && std::fabs(saturationDeltaFactor - 1) > FLT_EPSILON;
    if (hasBlur) {
        std::vector<uint8_t> scratch(effect.size());
        for (int pass = 0; pass < 3; ++pass)
            boxBlurPass(effect, scratch, width, height, box);
    }
    if (hasSaturation)
        saturate(effect, saturationDeltaFactor);

    // The effect takes the image's place where the mask lets it through, then the tint goes over
    // all. (Laying the effect over the image instead would double the coverage of translucent
    // pixels; for opaque images the two agree.)
    const std::vector<uint8_t> coverage = mask ? maskCoverage(*mask, width, height) : std::vector<uint8_t>();
    const bool hasEffect = hasBlur || hasSaturation;
    auto clamp01 = [](double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0; };
    const double tintAlpha = clamp01(tint.alpha);
    const double tintPremultiplied[3] = { clamp01(tint.red) * tintAlpha * 255, clamp01(tint.green) * tintAlpha * 255,
                                          clamp01(tint.blue) * tintAlpha * 255 };
    std::vector<uint8_t> output(input.size());
    for (size_t i = 0, p = 0; i < input.size(); i += 4, ++p) {
        double pixel[4] = { double(input[i]), double(input[i + 1]), double(input[i + 2]), double(input[i + 3]) };
        if (hasEffect) {
            const double m = coverage.empty() ? 1.0 : coverage[p] / 255.0;
            for (int c = 0; c < 4; ++c)
                pixel[c] = effect[i + c] * m + pixel[c] * (1 - m);
        }
        for (int c = 0; c < 3; ++c)
            pixel[c] = tintPremultiplied[c] + pixel[c] * (1 - tintAlpha);
        pixel[3] = tintAlpha * 255 + pixel[3] * (1 - tintAlpha);
        for (int c = 0; c < 4; ++c)
            output[i + c] = uint8_t(std::lround(std::clamp(pixel[c], 0.0, 255.0)));
    }
    return Image::imageWithPixels(width, height, std::move(output), ImageAlphaInfo::PremultipliedLast,
                                  image.orientation(), image.scale());
}

std::shared_ptr<UIImage> UIImageEffects::imageByApplyingBlurToImage(const std::shared_ptr<UIImage>& image, CGFloat radius,
                                                                    const std::shared_ptr<UIColor>& tintColor,
                                                                    CGFloat saturationDeltaFactor,
                                                                    const std::shared_ptr<UIImage>& maskImage)
{
    if (!image || !image->CGImage())
        return nullptr;
    Tint tint;
    if (tintColor)
        tintColor->getRed_green_blue_alpha(tint.red, tint.green, tint.blue, tint.alpha);
    const Image* mask = maskImage && maskImage->CGImage() ? maskImage->CGImage().get() : nullptr;
    auto blurred = blurredImage(*image->CGImage(), radius * image->scale(), tint, saturationDeltaFactor, mask);
    if (!blurred)
        return nullptr;
    return UIImage::imageWithCGImage_scale_orientation(blurred, image->scale(), image->imageOrientation());
}

} // namespace platform
