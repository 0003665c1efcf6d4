#pragma once

#include "Value.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

// Turns decoded pixels described by an embedded ICC profile into sRGB through lcms2. Each call
// makes its own lcms2 context, so conversions may run on any thread at once; lcms2's error
// reports stay inside that context and never reach the process's standard error.
class ColorProfileConversion {
public:
    // Converts unpremultiplied RGBA pixels (4 bytes each) whose colours are in the profile's space
    // to sRGB in place; alpha is left alone. 'greySource' says the image was stored as grey and
    // arrives expanded to R = G = B: then a grey profile applies (to the red channel) as well as
    // an RGB one. False, with the reason, and the pixels untouched when the profile cannot be
    // read, does not describe the image's colour space, or gives no transform.
    static bool convertRGBAToSRGB(std::span<const uint8_t> iccProfile, bool greySource, std::span<uint8_t> rgba,
                                  std::string* failure = nullptr);

    // Converts CMYK pixels (4 bytes each, ink amounts as stored; 'inverted' when 0 means full ink,
    // as Adobe's applications write them) in place to RGBA with alpha 255. A CMYK profile is used
    // through lcms2; without one, or when it does not fit, the plain conversion without a profile.
    // False, with the reason, when a profile was given but not used.
    static bool convertCMYKToSRGB(std::span<const uint8_t> iccProfile, bool inverted, std::span<uint8_t> pixels,
                                  std::string* failure = nullptr);

    // The profile's description (its English text, as lcms2 reads it for en-US), the name the
    // platform reports as an image's "ProfileName". Nothing when the profile cannot be read or
    // has no description.
    static std::optional<std::string> profileDescription(std::span<const uint8_t> iccProfile);

    // An lcms2 context (a cmsContext, released with cmsDeleteContext) for reading a profile of
    // `profileSize` bytes: lcms2 allocates what a tag claims before it reads the tag (a description
    // claiming 400 MB of records, in a profile of a few hundred bytes, was allocated and cleared in
    // full), so the context's allocator refuses any single block larger than a profile of that
    // size can need, and the read fails instead. Its error reports are dropped. Nothing when lcms2
    // cannot make one.
    static void* makeContextForProfile(size_t profileSize);

    // The description of the sRGB profile: the "ProfileName" by which the platform and the rest
    // of the program recognise sRGB.
    static constexpr const char* sRGBProfileName = "sRGB IEC61966-2.1";

    // An sRGB profile whose description is sRGBProfileName, the name by which the platform
    // and the rest of the program recognise sRGB, ready to embed in a file. Made once.
    static platform::Data sRGBProfileData();
};

} // namespace platform
