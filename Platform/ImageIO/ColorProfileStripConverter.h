#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

// Turns pixels described by an embedded ICC profile into sRGB a strip at a time, with one lcms2
// transform made up front: what ColorProfileConversion::convertRGBAToSRGB does to a whole decoded
// image, for the readers that never hold one (the strip readers of the full-size export). The
// transform is the same (perceptual intent, lcms2's sRGB), so a picture converted in strips has
// exactly the colours of the one converted whole. One thread at a time; each converter has its
// own lcms2 context.
class ColorProfileStripConverter {
public:
    // Null, with the reason, when the profile cannot be read, does not describe the image's colour
    // space (RGB, or grey too when 'greySource': the image was stored as grey and arrives expanded
    // to R = G = B) or gives no transform; the loader then leaves the colours as they are.
    static std::unique_ptr<ColorProfileStripConverter> converterForProfile(std::span<const uint8_t> iccProfile, bool greySource,
                                                                           std::string* failure = nullptr);
    // The same for CMYK pixels under a CMYK profile (ink amounts as stored, 0 no ink, unless
    // 'inverted'): what ColorProfileConversion::convertCMYKToSRGB does with a profile, with one
    // transform for every strip. Null, with the reason, when the profile cannot be read, is not a
    // CMYK profile or gives no transform.
    static std::unique_ptr<ColorProfileStripConverter> converterForCMYKProfile(std::span<const uint8_t> iccProfile, bool inverted,
                                                                               std::string* failure = nullptr);
    ~ColorProfileStripConverter();
    ColorProfileStripConverter(const ColorProfileStripConverter&) = delete;
    ColorProfileStripConverter& operator=(const ColorProfileStripConverter&) = delete;

    // Converts unpremultiplied RGBA pixels (4 bytes each) in place; the fourth byte is left alone.
    // Not for a CMYK converter.
    void convertRGBA(std::span<uint8_t> rgba);
    // A CMYK converter's: CMYK pixels (4 bytes each) in place to RGB with the fourth byte 255.
    void convertCMYK(std::span<uint8_t> pixels);

private:
    struct Transform;
    explicit ColorProfileStripConverter(std::unique_ptr<Transform> transform);
    // The converter from the profile's colour space to sRGB, the source's pixels in the lcms2
    // format `inputFormat` gives for the profile's space (0: not a space the image can be in).
    static std::unique_ptr<ColorProfileStripConverter> converterWithInputFormat(std::span<const uint8_t> iccProfile,
                                                                                uint32_t (*inputFormat)(uint32_t space, bool option),
                                                                                bool option, bool cmyk, std::string* failure);

    std::unique_ptr<Transform> m_transform;
};

} // namespace platform
