/*
 * Converts pixels to sRGB strip by strip with one lcms2 transform built up front. The factories
 * read the profile in a size-bounded context, let a format callback accept or reject its colour
 * space, and wrap the resulting Transform in a converter. convertRGBA and convertCMYK then run
 * each strip through that transform in chunks of kChunkPixels, reusing the scratch buffers held in
 * Transform, so calls on one converter share those buffers. The input format fixed at creation
 * decides how bytes are read, so a converter from converterForProfile goes with convertRGBA and
 * one from converterForCMYKProfile with convertCMYK.
 */
#include "ColorProfileStripConverter.h"

#include "ColorProfileConversion.h"

#include <lcms2.h>

#include <algorithm>
#include <vector>

namespace platform {

namespace {

// lcms2 reports errors through a callback; the caller learns of them from the failed call.
void ignoreLittleCMSError(cmsContext, cmsUInt32Number, const char*) { }

void setFailure(std::string* failure, const char* text)
{
    if (failure)
        *failure = text;
}

// Pixels go through lcms2 in chunks of this many, packed as 3 colour bytes (or 1 grey byte).
constexpr size_t kChunkPixels = 4096;

} // namespace

// Released in the reverse order of making: the transform, the profiles, the context.
struct ColorProfileStripConverter::Transform {
    cmsContext context = nullptr;
    cmsHPROFILE source = nullptr;
    cmsHPROFILE destination = nullptr;
    cmsHTRANSFORM transform = nullptr;
    bool grey = false;
    bool cmyk = false;
    // input holds 4096 pixels of 4 bytes and output 4096 pixels of 3 bytes; convertRGBA packs at
    // most 3 bytes per pixel into input, and convertCMYK does not use it.
    std::vector<uint8_t> input = std::vector<uint8_t>(kChunkPixels * 4);
    std::vector<uint8_t> output = std::vector<uint8_t>(kChunkPixels * 3);

    // Each handle is released only if it was made, so a Transform abandoned partway through
    // construction frees just what exists.
    ~Transform()
    {
        if (transform)
            cmsDeleteTransform(transform);
        if (destination)
            cmsCloseProfile(destination);
        if (source)
            cmsCloseProfile(source);
        if (context)
            cmsDeleteContext(context);
    }
};

std::unique_ptr<ColorProfileStripConverter> ColorProfileStripConverter::converterWithInputFormat(
    std::span<const uint8_t> iccProfile, uint32_t (*inputFormat)(uint32_t space, bool option), bool option, bool cmyk, std::string* failure)
{
    if (iccProfile.empty() || iccProfile.size() > UINT32_MAX) {
        setFailure(failure, "the colour profile is empty or too large");
        return nullptr;
    }
    // The Transform is held by a unique_ptr, so every early return below destroys it and releases
    // the handles set so far.
    auto made = std::make_unique<Transform>();
    made->cmyk = cmyk;
    // The profile comes with the file: read in a context that refuses what its size cannot need,
    // as the whole picture's conversion reads it.
    made->context = static_cast<cmsContext>(ColorProfileConversion::makeContextForProfile(iccProfile.size()));
    if (!made->context) {
        setFailure(failure, "no colour-management context");
        return nullptr;
    }
    cmsSetLogErrorHandlerTHR(made->context, ignoreLittleCMSError);
    made->source = cmsOpenProfileFromMemTHR(made->context, iccProfile.data(), static_cast<cmsUInt32Number>(iccProfile.size()));
    if (!made->source) {
        setFailure(failure, "the colour profile cannot be read");
        return nullptr;
    }
    const cmsColorSpaceSignature space = cmsGetColorSpace(made->source);
    // The callback maps the profile's colour space to an lcms2 input format, and 0 rejects the
    // profile.
    const cmsUInt32Number format = inputFormat(uint32_t(space), option);
    if (!format) {
        setFailure(failure, "the colour profile does not describe the image's colour space");
        return nullptr;
    }
    // The grey flag decides whether convertRGBA packs one byte per pixel or three.
    made->grey = space == cmsSigGrayData;
    made->destination = cmsCreate_sRGBProfileTHR(made->context);
    if (!made->destination) {
        setFailure(failure, "no sRGB profile");
        return nullptr;
    }
    // The output is 3 bytes per pixel, which matches the output buffer and the write-back loops;
    // the transform uses perceptual intent and no flags.
    made->transform = cmsCreateTransformTHR(made->context, made->source, format, made->destination, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    if (!made->transform) {
        setFailure(failure, "the colour profile gives no transform to sRGB");
        return nullptr;
    }
    return std::unique_ptr<ColorProfileStripConverter>(new ColorProfileStripConverter(std::move(made)));
}

std::unique_ptr<ColorProfileStripConverter> ColorProfileStripConverter::converterForProfile(std::span<const uint8_t> iccProfile,
                                                                                           bool greySource, std::string* failure)
{
    return converterWithInputFormat(
        iccProfile,
        [](uint32_t space, bool greySource) -> uint32_t {
            if (space == cmsSigRgbData)
                return TYPE_RGB_8;
            return greySource && space == cmsSigGrayData ? TYPE_GRAY_8 : 0;
        },
        greySource, false, failure);
}

std::unique_ptr<ColorProfileStripConverter> ColorProfileStripConverter::converterForCMYKProfile(std::span<const uint8_t> iccProfile,
                                                                                               bool inverted, std::string* failure)
{
    return converterWithInputFormat(
        iccProfile,
        [](uint32_t space, bool inverted) -> uint32_t {
            if (space != cmsSigCmykData)
                return 0;
            // Inverted CMYK, where 0 means full ink, is read through lcms2's reversed format
            // rather than flipped by hand.
            return inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
        },
        inverted, true, failure);
}

ColorProfileStripConverter::ColorProfileStripConverter(std::unique_ptr<Transform> transform)
    : m_transform(std::move(transform))
{
}

ColorProfileStripConverter::~ColorProfileStripConverter() = default;

void ColorProfileStripConverter::convertRGBA(std::span<uint8_t> rgba)
{
    Transform& t = *m_transform;
    uint8_t* input = t.input.data();
    uint8_t* output = t.output.data();
    // Only whole pixels are converted, so trailing bytes past a multiple of 4 are left alone; 10
    // bytes, for example, is 2 pixels.
    const size_t pixelCount = rgba.size() / 4;
    for (size_t start = 0; start < pixelCount; start += kChunkPixels) {
        // For example, 10000 pixels run as chunks of 4096, 4096 and 1808.
        const size_t count = std::min(kChunkPixels, pixelCount - start);
        uint8_t* pixels = rgba.data() + start * 4;
        for (size_t i = 0; i < count; ++i) {
            if (t.grey) {
                // A grey image arrives expanded to R = G = B, so red alone is fed to a grey
                // transform.
                input[i] = pixels[i * 4];
            } else {
                input[i * 3] = pixels[i * 4];
                input[i * 3 + 1] = pixels[i * 4 + 1];
                input[i * 3 + 2] = pixels[i * 4 + 2];
            }
        }
        cmsDoTransform(t.transform, input, output, static_cast<cmsUInt32Number>(count));
        for (size_t i = 0; i < count; ++i) {
            // Alpha, byte 3, is never written, so it passes through the conversion unchanged.
            pixels[i * 4] = output[i * 3];
            pixels[i * 4 + 1] = output[i * 3 + 1];
            pixels[i * 4 + 2] = output[i * 3 + 2];
        }
    }
}

void ColorProfileStripConverter::convertCMYK(std::span<uint8_t> pixels)
{
    Transform& t = *m_transform;
    uint8_t* output = t.output.data();
    const size_t pixelCount = pixels.size() / 4;
    for (size_t start = 0; start < pixelCount; start += kChunkPixels) {
        const size_t count = std::min(kChunkPixels, pixelCount - start);
        uint8_t* block = pixels.data() + start * 4;
        // The 4-byte CMYK pixels already match the transform's input layout, so the strip is read
        // directly. The results go to the separate output buffer and are copied back only after
        // the whole chunk is transformed.
        cmsDoTransform(t.transform, block, output, static_cast<cmsUInt32Number>(count));
        for (size_t i = 0; i < count; ++i) {
            block[i * 4] = output[i * 3];
            block[i * 4 + 1] = output[i * 3 + 1];
            block[i * 4 + 2] = output[i * 3 + 2];
            // Alpha is set to 255 because CMYK carries none and the fourth byte held black ink.
            block[i * 4 + 3] = 255;
        }
    }
}

} // namespace platform
