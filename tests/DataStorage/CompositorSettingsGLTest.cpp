#include "CompositorReference.h"
#include "ImageManipLUT.h"
#include "ImageManipSettings.h"
#include "ImageTexture.h"
#include "OffscreenRenderBuffer.h"
#include "PrecomputedCompositor.h"
#include "RealtimeCompositor.h"
#include "ShaderProgramPipeline.h"
#include "SingleChannelTexture.h"
#include "ViewTransform.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace tavric::test;

namespace {

// The edit session hands its adjustment settings to the compositors: every slider must reach the
// shaders as the settings map it.
TEST(CompositorSettingsGLTest, TheSessionSettingsDriveBothAdjustedCompositors)
{
    constexpr int size = 32;
    std::vector<uint8_t> rgba;
    auto photoPixel = [](int x, int y) {
        return std::array<uint8_t, 4> { uint8_t(x * 8), uint8_t(255 - y * 8), uint8_t((x * y * 5) % 256), 255 };
    };
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            auto p = photoPixel(x, y);
            rgba.insert(rgba.end(), p.begin(), p.end());
        }
    auto photo = ImageTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(rgba.data(), size, size,
                                                                                                        QMSize { size, size }, GL_RGBA, true);
    std::vector<uint8_t> maskBytes(size * size);
    for (size_t i = 0; i < maskBytes.size(); ++i)
        maskBytes[i] = uint8_t((i * 7) % 256);
    auto mask = SingleChannelTexture::initWithContentSize({ size, size });
    mask->setPixelsWithPointer_length_pixelFormat_pixelType(maskBytes.data(), int64_t(maskBytes.size()), GL_RED_EXT, GL_UNSIGNED_BYTE);

    auto settings = ImageManipSettings::init();
    SliderValues sliders;
    sliders.expoBrightSliderValue = 0.3f;
    sliders.contrastGainSliderValue = 0.4f;
    sliders.shadowsSliderValue = 0.2f;
    sliders.saturationSliderValue = -0.5f;
    sliders.whiteBalanceSliderValue = -0.6f;
    sliders.greyTintSliderValue = 0.7f;
    sliders.hueShiftSliderValue = 0.3f;
    sliders.greyBlendMode = 2;
    settings->setSliderValues(sliders);
    settings->setContrastOffset(0.52f);
    auto reference = CompositorReferenceSettings::from(*settings);

    std::shared_ptr<Compositor> compositors[] = { PrecomputedCompositor::init(),
                                                  RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(false, true) };
    for (const auto& compositor : compositors) {
        compositor->setImage(photo);
        compositor->setBlendMask(mask);
        compositor->setManipSettings(settings);
        if (auto precomputed = std::dynamic_pointer_cast<PrecomputedCompositor>(compositor))
            precomputed->prepareForRendering();
        auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(size, size, false);
        glViewport(0, 0, size, size);
        compositor->drawCompositeWithViewTransform_minAlphaValue_maxAlphaValue(buffer->pixelProjection().get(), 0, 1);
        auto out = buffer->newRGBAPixelData();
        int failures = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                auto pixel = referenceAdjustedPixel(photoPixel(x, y), reference, CompositorVariant::Adjusted);
                auto expected = referenceComposite(pixel, reference, CompositorVariant::Adjusted,
                                                   maskBytes[size_t(y * size + x)] / 255.0f, 0, 1, false);
                size_t i = (size_t(size - 1 - y) * size + size_t(x)) * 4;
                if (!expected.admits({ out[i], out[i + 1], out[i + 2], out[i + 3] }))
                    ++failures;
            }
        EXPECT_EQ(failures, 0) << compositor->program()->label();
    }
}

} // namespace
