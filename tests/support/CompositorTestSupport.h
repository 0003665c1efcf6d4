#pragma once

// Photos, masks and read-backs for the compositor tests, and the pixel-by-pixel comparison with
// the C++ reference. Header-only and GL: include it only from GL test programs that link the
// rendering engine.

#include "Compositor.h"
#include "CompositorReference.h"
#include "CompositorSettings.h"
#include "GLES.h"
#include "ImageManipLUT.h"
#include "ImageTexture.h"
#include "OffscreenRenderBuffer.h"
#include "SingleChannelTexture.h"
#include "ViewTransform.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tavric::test {

// Settings whose values the tests set directly, with the reference the C++ model computes from.
class TestCompositorSettings : public CompositorSettings {
public:
    TestCompositorSettings() { m_lut = ImageManipLUT::init(); }
    const std::shared_ptr<ImageManipLUT>& manipLut() const override { return m_lut; }
    float saturation() const override { return values.saturation; }
    RGBColor whiteBalanceColorSrgb() const override { return values.whiteBalance; }
    std::array<float, 9> hueShiftRotationMatrix() const override { return values.rotation; }
    RGBColor greyBlendColor() const override { return values.blend; }
    RGBColor greyTintColor() const override { return values.tint; }

    // Every adjustment away from neutral: a steep tone curve, a colour filter, a channel mix that
    // stands in for a hue rotation, more saturation, equal grey weights and a sepia tint.
    static std::shared_ptr<TestCompositorSettings> strong()
    {
        auto settings = std::make_shared<TestCompositorSettings>();
        settings->m_lut->setContrastOffset(0.5f);
        settings->m_lut->setContrastGain(5);
        settings->m_lut->setExpoBright(0.5f);
        settings->values.saturation = 1.8f;
        settings->values.whiteBalance = { 1.0f, 0.9f, 0.75f };
        settings->values.rotation = { 0.8f, 0.1f, 0.1f, 0.2f, 0.7f, 0.1f, 0.05f, 0.15f, 0.8f };
        settings->values.blend = { 1.0f / 3, 1.0f / 3, 1.0f / 3 };
        settings->values.tint = { 0.92f, 0.68f, 0.4f };
        settings->refresh();
        return settings;
    }
    void refresh() { values.lut = m_lut->table(); }
    // The values with the table as the tone curve now stands.
    CompositorReferenceSettings reference() const
    {
        CompositorReferenceSettings copy = values;
        copy.lut = m_lut->table();
        return copy;
    }

    CompositorReferenceSettings values;

private:
    std::shared_ptr<ImageManipLUT> m_lut;
};

using PhotoPixel = std::function<std::array<uint8_t, 4>(int x, int y)>;
using MaskByte = std::function<uint8_t(int x, int y)>;

// A mipmapped photo texture of the given content at the top left of its allocation (the content
// size when none is given), the margin repeating the content's edge pixels as photo textures do.
inline std::shared_ptr<ImageTexture> makePhotoTexture(int width, int height, const PhotoPixel& pixel, int allocatedWidth = 0,
                                                      int allocatedHeight = 0)
{
    QMSize content { uint64_t(width), uint64_t(height) };
    QMSize allocation { uint64_t(allocatedWidth ? allocatedWidth : width), uint64_t(allocatedHeight ? allocatedHeight : height) };
    std::vector<uint8_t> rgba(allocation.width * allocation.height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto p = pixel(x, y);
            std::copy(p.begin(), p.end(), rgba.begin() + ptrdiff_t((uint64_t(y) * allocation.width + uint64_t(x)) * 4));
        }
    ImageTexture::extapolateBoundariesForData_originalSize_extapolatedSize(rgba.data(), content, allocation);
    return ImageTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(
        rgba.data(), allocation.width, allocation.height, content, GL_RGBA, true);
}

inline std::shared_ptr<SingleChannelTexture> makeMaskTexture(int width, int height, const MaskByte& value)
{
    std::vector<uint8_t> bytes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bytes.push_back(value(x, y));
    auto mask = SingleChannelTexture::initWithContentSize({ uint64_t(width), uint64_t(height) });
    mask->setPixelsWithPointer_length_pixelFormat_pixelType(bytes.data(), int64_t(bytes.size()), GL_RED_EXT, GL_UNSIGNED_BYTE);
    return mask;
}

// The composite drawn 1:1 into a framebuffer of the photo's content size, top row first. The
// framebuffer starts mid-grey with additive blending on, so a compositor that failed to switch
// blending off would show; blending must be on again afterwards.
inline std::vector<uint8_t> drawCompositeRows(Compositor& compositor, float minAlpha, float maxAlpha, int width, int height)
{
    auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(width, height, false);
    glViewport(0, 0, width, height);
    glClearColor(0.3f, 0.3f, 0.3f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE);
    compositor.drawCompositeWithViewTransform_minAlphaValue_maxAlphaValue(buffer->pixelProjection().get(), minAlpha, maxAlpha);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    glBlendFunc(GL_ONE, GL_ZERO);
    auto bottomFirst = buffer->newRGBAPixelData();
    std::vector<uint8_t> rows(bottomFirst.size());
    size_t rowBytes = size_t(width) * 4;
    for (int row = 0; row < height; ++row)
        std::copy_n(bottomFirst.begin() + ptrdiff_t(size_t(height - 1 - row) * rowBytes), rowBytes,
                    rows.begin() + ptrdiff_t(size_t(row) * rowBytes));
    return rows;
}

// The reference's view of one composite.
struct ReferenceCase {
    PhotoPixel photo;
    // 0..1, any brush preview included; a negative value leaves the pixel unchecked.
    std::function<float(int x, int y)> mask;
    CompositorReferenceSettings settings;
    CompositorVariant variant = CompositorVariant::Adjusted;
    bool overlay = false;
    float minAlpha = 0;
    float maxAlpha = 1;
};

// Every pixel of the rows within the reference's range; reports the first few that are not and
// returns how many were off.
inline int referenceMismatches(const std::vector<uint8_t>& rows, int width, int height, const ReferenceCase& c)
{
    int failures = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float mask = c.mask(x, y);
            if (mask < 0)
                continue;
            auto pixel = referenceAdjustedPixel(c.photo(x, y), c.settings, c.variant);
            auto expected = referenceComposite(pixel, c.settings, c.variant, mask, c.minAlpha, c.maxAlpha, c.overlay);
            size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
            std::array<uint8_t, 4> actual { rows[i], rows[i + 1], rows[i + 2], rows[i + 3] };
            if (!expected.admits(actual) && ++failures <= 3)
                ADD_FAILURE() << "at (" << x << ", " << y << "): got " << int(actual[0]) << " " << int(actual[1]) << " "
                              << int(actual[2]) << " " << int(actual[3]) << ", expected " << expected.lo[0] << "-" << expected.hi[0]
                              << " " << expected.lo[1] << "-" << expected.hi[1] << " " << expected.lo[2] << "-" << expected.hi[2];
        }
    return failures;
}

} // namespace tavric::test
