#include "ColorProfileConversion.h"

#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <vector>

namespace platform {

namespace {

// lcms2 reports errors through a callback; the caller learns of them from the failed call, so
// the reports themselves are dropped rather than written to standard error.
void ignoreLittleCMSError(cmsContext, cmsUInt32Number, const char*) { }

struct ContextRelease {
    void operator()(cmsContext context) const { cmsDeleteContext(context); }
};
struct ProfileRelease {
    void operator()(void* profile) const { cmsCloseProfile(static_cast<cmsHPROFILE>(profile)); }
};
struct TransformRelease {
    void operator()(void* transform) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform)); }
};
using ContextPointer = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextRelease>;

// The allocator of profile-reading contexts: the largest block it gives is the context's user
// data (a number, not a pointer, so nothing has to outlive the context). What an honest profile
// needs grows with its size: a tag holds what it describes. 4 MB covers every transform lcms2 builds
// between 8-bit pixels (its largest table, 17^4 grid points of CMYK, is half a megabyte).
size_t largestBlockOf(cmsContext context) { return reinterpret_cast<uintptr_t>(cmsGetContextUserData(context)); }
void* boundedMalloc(cmsContext context, cmsUInt32Number size)
{
    return size > largestBlockOf(context) ? nullptr : std::malloc(size);
}
void boundedFree(cmsContext, void* block) { std::free(block); }
void* boundedRealloc(cmsContext context, void* block, cmsUInt32Number size)
{
    return size > largestBlockOf(context) ? nullptr : std::realloc(block, size);
}
cmsPluginMemHandler boundedAllocator = {
    { cmsPluginMagicNumber, LCMS_VERSION, cmsPluginMemHandlerSig, nullptr }, boundedMalloc, boundedFree, boundedRealloc, nullptr,
    nullptr, nullptr,
};
using ProfilePointer = std::unique_ptr<void, ProfileRelease>;
using TransformPointer = std::unique_ptr<void, TransformRelease>;

void setFailure(std::string* failure, const char* text)
{
    if (failure)
        *failure = text;
}

// One transform from the embedded profile to sRGB, with everything it depends on. The members are
// declared so that the transform goes before the profiles and the profiles before the context.
struct TransformToSRGB {
    ContextPointer context;
    ProfilePointer source;
    ProfilePointer destination;
    TransformPointer transform;
    cmsColorSpaceSignature sourceSpace = cmsSigRgbData;
};

// Builds the transform when the profile is readable and describes one of the accepted spaces.
bool makeTransform(TransformToSRGB& result, std::span<const uint8_t> iccProfile,
                   std::span<const cmsColorSpaceSignature> acceptedSpaces, bool invertedCMYK, std::string* failure)
{
    if (iccProfile.empty() || iccProfile.size() > UINT32_MAX) {
        setFailure(failure, "the colour profile is empty or too large");
        return false;
    }
    result.context.reset(static_cast<cmsContext>(ColorProfileConversion::makeContextForProfile(iccProfile.size())));
    if (!result.context) {
        setFailure(failure, "no colour-management context");
        return false;
    }
    cmsContext context = result.context.get();
    cmsSetLogErrorHandlerTHR(context, ignoreLittleCMSError);
    result.source.reset(cmsOpenProfileFromMemTHR(context, iccProfile.data(), static_cast<cmsUInt32Number>(iccProfile.size())));
    if (!result.source) {
        setFailure(failure, "the colour profile cannot be read");
        return false;
    }
    result.sourceSpace = cmsGetColorSpace(result.source.get());
    if (std::find(acceptedSpaces.begin(), acceptedSpaces.end(), result.sourceSpace) == acceptedSpaces.end()) {
        setFailure(failure, "the colour profile does not describe the image's colour space");
        return false;
    }
    result.destination.reset(cmsCreate_sRGBProfileTHR(context));
    if (!result.destination) {
        setFailure(failure, "no sRGB profile");
        return false;
    }
    cmsUInt32Number inputFormat = TYPE_RGB_8;
    if (result.sourceSpace == cmsSigGrayData)
        inputFormat = TYPE_GRAY_8;
    else if (result.sourceSpace == cmsSigCmykData)
        inputFormat = invertedCMYK ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
    result.transform.reset(cmsCreateTransformTHR(context, result.source.get(), inputFormat, result.destination.get(), TYPE_RGB_8,
                                                 INTENT_PERCEPTUAL, 0));
    if (!result.transform) {
        setFailure(failure, "the colour profile gives no transform to sRGB");
        return false;
    }
    return true;
}

} // namespace

bool ColorProfileConversion::convertRGBAToSRGB(std::span<const uint8_t> iccProfile, bool greySource, std::span<uint8_t> rgba,
                                               std::string* failure)
{
    TransformToSRGB conversion;
    static constexpr cmsColorSpaceSignature rgbOrGrey[] = { cmsSigRgbData, cmsSigGrayData };
    const std::span<const cmsColorSpaceSignature> spaces(rgbOrGrey, greySource ? 2 : 1);
    if (!makeTransform(conversion, iccProfile, spaces, false, failure))
        return false;
    const bool grey = conversion.sourceSpace == cmsSigGrayData;
    // A row at a time through small buffers: the colours go through lcms2, alpha stays where it is.
    constexpr size_t chunkPixels = 4096;
    std::vector<uint8_t> input(chunkPixels * 3);
    std::vector<uint8_t> output(chunkPixels * 3);
    const size_t pixelCount = rgba.size() / 4;
    for (size_t start = 0; start < pixelCount; start += chunkPixels) {
        const size_t count = std::min(chunkPixels, pixelCount - start);
        uint8_t* pixels = rgba.data() + start * 4;
        for (size_t i = 0; i < count; ++i) {
            if (grey) {
                input[i] = pixels[i * 4];
            } else {
                input[i * 3] = pixels[i * 4];
                input[i * 3 + 1] = pixels[i * 4 + 1];
                input[i * 3 + 2] = pixels[i * 4 + 2];
            }
        }
        cmsDoTransform(conversion.transform.get(), input.data(), output.data(), static_cast<cmsUInt32Number>(count));
        for (size_t i = 0; i < count; ++i) {
            pixels[i * 4] = output[i * 3];
            pixels[i * 4 + 1] = output[i * 3 + 1];
            pixels[i * 4 + 2] = output[i * 3 + 2];
        }
    }
    return true;
}

bool ColorProfileConversion::convertCMYKToSRGB(std::span<const uint8_t> iccProfile, bool inverted, std::span<uint8_t> pixels,
                                               std::string* failure)
{
    const size_t pixelCount = pixels.size() / 4;
    bool usedProfile = false;
    if (!iccProfile.empty()) {
        TransformToSRGB conversion;
        static constexpr cmsColorSpaceSignature cmyk[] = { cmsSigCmykData };
        if (makeTransform(conversion, iccProfile, cmyk, inverted, failure)) {
            constexpr size_t chunkPixels = 4096;
            std::vector<uint8_t> input(chunkPixels * 4);
            std::vector<uint8_t> output(chunkPixels * 3);
            for (size_t start = 0; start < pixelCount; start += chunkPixels) {
                const size_t count = std::min(chunkPixels, pixelCount - start);
                uint8_t* block = pixels.data() + start * 4;
                std::copy(block, block + count * 4, input.begin());
                cmsDoTransform(conversion.transform.get(), input.data(), output.data(), static_cast<cmsUInt32Number>(count));
                for (size_t i = 0; i < count; ++i) {
                    block[i * 4] = output[i * 3];
                    block[i * 4 + 1] = output[i * 3 + 1];
                    block[i * 4 + 2] = output[i * 3 + 2];
                    block[i * 4 + 3] = 255;
                }
            }
            usedProfile = true;
        }
    }
    if (!usedProfile) {
        // Without a profile: each colour is what its ink leaves of white, darkened by the black.
        for (size_t i = 0; i < pixelCount; ++i) {
            uint8_t* pixel = pixels.data() + i * 4;
            unsigned remaining[4];
            for (int channel = 0; channel < 4; ++channel)
                remaining[channel] = inverted ? pixel[channel] : 255u - pixel[channel];
            for (int channel = 0; channel < 3; ++channel)
                pixel[channel] = static_cast<uint8_t>((remaining[channel] * remaining[3] + 127) / 255);
            pixel[3] = 255;
        }
    }
    return usedProfile || iccProfile.empty();
}

std::optional<std::string> ColorProfileConversion::profileDescription(std::span<const uint8_t> iccProfile)
{
    if (iccProfile.empty() || iccProfile.size() > UINT32_MAX)
        return std::nullopt;
    ContextPointer context(static_cast<cmsContext>(makeContextForProfile(iccProfile.size())));
    if (!context)
        return std::nullopt;
    ProfilePointer profile(cmsOpenProfileFromMemTHR(context.get(), iccProfile.data(), static_cast<cmsUInt32Number>(iccProfile.size())));
    if (!profile)
        return std::nullopt;
    const cmsUInt32Number length = cmsGetProfileInfoASCII(static_cast<cmsHPROFILE>(profile.get()), cmsInfoDescription, "en", "US", nullptr, 0);
    // A description is a line of text; one longer than this is not one a file deserves to be trusted with.
    if (length <= 1 || length > 4096)
        return std::nullopt;
    std::string description(length, '\0');
    cmsGetProfileInfoASCII(static_cast<cmsHPROFILE>(profile.get()), cmsInfoDescription, "en", "US", description.data(), length);
    description.resize(description.find('\0') == std::string::npos ? description.size() : description.find('\0'));
    if (description.empty())
        return std::nullopt;
    return description;
}

void* ColorProfileConversion::makeContextForProfile(size_t profileSize)
{
    const size_t largestBlock = (size_t(4) << 20) + 64 * std::min<size_t>(profileSize, UINT32_MAX);
    cmsContext context = cmsCreateContext(&boundedAllocator, reinterpret_cast<void*>(uintptr_t(largestBlock)));
    if (context)
        cmsSetLogErrorHandlerTHR(context, ignoreLittleCMSError);
    return context;
}

namespace {

platform::Data makeSRGBProfileData()
{
    ContextPointer context(cmsCreateContext(nullptr, nullptr));
    if (!context)
        return {};
    cmsSetLogErrorHandlerTHR(context.get(), ignoreLittleCMSError);
    ProfilePointer profile(cmsCreate_sRGBProfileTHR(context.get()));
    if (!profile)
        return {};
    cmsHPROFILE handle = static_cast<cmsHPROFILE>(profile.get());
    // lcms2 names its built-in profile "sRGB built-in"; readers recognise sRGB by this name.
    cmsMLU* description = cmsMLUalloc(context.get(), 1);
    const bool named = description && cmsMLUsetASCII(description, "en", "US", "sRGB IEC61966-2.1")
        && cmsWriteTag(handle, cmsSigProfileDescriptionTag, description);
    if (description)
        cmsMLUfree(description);
    if (!named)
        return {};
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(handle, nullptr, &size) || size == 0)
        return {};
    platform::Data data(size);
    if (!cmsSaveProfileToMem(handle, data.data(), &size))
        return {};
    data.resize(size);
    return data;
}

} // namespace

platform::Data ColorProfileConversion::sRGBProfileData()
{
    static const platform::Data data = makeSRGBProfileData();
    return data;
}

} // namespace platform
