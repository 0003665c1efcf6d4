#include "ImageDecoderSupport.h"

#include "ColorProfileConversion.h"
#include "ExifSupport.h"
#include "ImageDecoder.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace platform::image_decoding {

std::string sizeRefusal(uint64_t width, uint64_t height)
{
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width == 0 || height == 0)
        return "the image is empty (" + size + ")";
    if (width > ImageDecoder::maximumSide || height > ImageDecoder::maximumSide || width * height > ImageDecoder::maximumPixelCount)
        return "the image is too large (" + size + ")";
    return {};
}

ImageOrientation orientationFromExifValue(int value)
{
    switch (value) {
    case 3: return ImageOrientation::Down;
    case 8: return ImageOrientation::Left;
    case 6: return ImageOrientation::Right;
    case 2: return ImageOrientation::UpMirrored;
    case 4: return ImageOrientation::DownMirrored;
    case 5: return ImageOrientation::LeftMirrored;
    case 7: return ImageOrientation::RightMirrored;
    default: return ImageOrientation::Up;
    }
}

ImageOrientation orientationFromExifBlock(std::span<const uint8_t> block)
{
    return orientationFromExifValue(exifOrientationValue(exifDataFromBytes(block).get()));
}

DecodeResult finishImage(uint32_t width, uint32_t height, std::vector<uint8_t> rgba, DecodedAlpha alpha,
                         std::span<const uint8_t> iccProfile, bool greySource, ImageOrientation orientation)
{
    DecodeResult result;
    if (uint64_t(width) * height * 4 != rgba.size())
        return DecodeResult::failed("the decoded pixels do not match the image's size");
    const size_t pixelCount = rgba.size() / 4;
    uint8_t* pixels = rgba.data();
    if (alpha == DecodedAlpha::None) {
        for (size_t i = 0; i < pixelCount; ++i)
            pixels[i * 4 + 3] = 255;
    }
    if (!iccProfile.empty()) {
        // Colour conversion works on unpremultiplied values; premultiplied input is undone first.
        if (alpha == DecodedAlpha::Premultiplied) {
            for (size_t i = 0; i < pixelCount; ++i) {
                uint8_t* pixel = pixels + i * 4;
                const unsigned a = pixel[3];
                for (int channel = 0; channel < 3; ++channel)
                    pixel[channel] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (pixel[channel] * 255u + a / 2) / a));
            }
            alpha = DecodedAlpha::Straight;
        }
        std::string failure;
        if (!ColorProfileConversion::convertRGBAToSRGB(iccProfile, greySource, rgba, &failure))
            result.warning = "colour profile ignored: " + failure;
    }
    if (alpha == DecodedAlpha::Straight) {
        for (size_t i = 0; i < pixelCount; ++i) {
            uint8_t* pixel = pixels + i * 4;
            const unsigned a = pixel[3];
            for (int channel = 0; channel < 3; ++channel)
                pixel[channel] = static_cast<uint8_t>((pixel[channel] * a + 127) / 255);
        }
    }
    const ImageAlphaInfo alphaInfo = alpha == DecodedAlpha::None ? ImageAlphaInfo::NoneSkipLast : ImageAlphaInfo::PremultipliedLast;
    result.image = Image::imageWithPixels(width, height, std::move(rgba), alphaInfo, orientation);
    if (!result.image)
        result.failure = "the decoded pixels do not match the image's size";
    return result;
}

} // namespace platform::image_decoding
