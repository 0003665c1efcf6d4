/*
 * Builds a 32 by 32 photo texture and mask texture from formulas, sets every adjustment slider,
 * the grey blend mode and a contrast offset on one settings object, and then has the precomputed
 * and the realtime compositor each draw with them. A reference built from the same pixel formulas
 * and settings must match every drawn pixel.
 */
#include "CompositorTestSupport.h"
#include "ImageManipSettings.h"
#include "PrecomputedCompositor.h"
#include "RealtimeCompositor.h"
#include "ShaderProgramPipeline.h"

#include <gtest/gtest.h>

using namespace tavric::test;

namespace {

// The edit session hands its adjustment settings to the compositors: every slider must reach the
// shaders as the settings map it.
TEST(CompositorSettingsGLTest, TheSessionSettingsDriveBothAdjustedCompositors)
{
    constexpr int size = 32;
    auto photoPixel = [](int x, int y) {
        // At (3,4) this gives red 24, green 223 and blue 60; blue wraps past 255 through the
        // modulo.
        return std::array<uint8_t, 4> { uint8_t(x * 8), uint8_t(255 - y * 8), uint8_t((x * y * 5) % 256), 255 };
    };
    // At (1,0) this gives 7, which the reference reads as 7/255 coverage.
    auto maskByte = [](int x, int y) { return uint8_t(((y * size + x) * 7) % 256); };
    auto photo = makePhotoTexture(size, size, photoPixel);
    auto mask = makeMaskTexture(size, size, maskByte);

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
    // The reference is built only after every setter has run, so it sees the same values the
    // compositors get.
    ReferenceCase expected { photoPixel, [&](int x, int y) { return maskByte(x, y) / 255.0f; },
                             CompositorReferenceSettings::from(*settings) };

    std::shared_ptr<Compositor> compositors[] = { PrecomputedCompositor::init(),
                                                  RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(false, true) };
    for (const auto& compositor : compositors) {
        // The label names which of the two compositors failed.
        SCOPED_TRACE(compositor->program()->label());
        compositor->setImage(photo);
        compositor->setBlendMask(mask);
        compositor->setManipSettings(settings);
        // The cast is null for the realtime compositor, so only the precomputed one is prepared.
        if (auto precomputed = std::dynamic_pointer_cast<PrecomputedCompositor>(compositor))
            precomputed->prepareForRendering();
        EXPECT_EQ(referenceMismatches(drawCompositeRows(*compositor, 0, 1, size, size), size, size, expected), 0);
    }
}

} // namespace
