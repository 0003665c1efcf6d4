// One frame of each on-screen compositor at 2048 x 1536 (the display texture of a photo on the
// tablet, drawn 1:1), and the bake of a 4096 x 3072 photo with its whole mip chain. glFinish is
// inside the timed region, so the GPU's work is counted, not just its submission. The frames'
// reference, measured in the same run: the same photo drawn 1:1 by the plain textured quad, with
// no mask and no adjustments, the least any frame that samples the photo can cost.
#include "CompositorFixtures.h"
#include "GLBenchmarkMain.h"
#include "ImageManipSettings.h"
#include "OffscreenRenderBuffer.h"
#include "PrecomputedCompositor.h"
#include "RealtimeCompositor.h"
#include "ViewTransform.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

std::shared_ptr<ImageManipSettings> adjustedSettings()
{
    auto settings = ImageManipSettings::init();
    SliderValues sliders;
    sliders.expoBrightSliderValue = 0.2f;
    sliders.contrastGainSliderValue = 0.3f;
    sliders.saturationSliderValue = 0.4f;
    sliders.whiteBalanceSliderValue = -0.3f;
    sliders.greyTintSliderValue = -0.5f;
    sliders.hueShiftSliderValue = 0.2f;
    settings->setSliderValues(sliders);
    return settings;
}

constexpr uint64_t kFrameWidth = 2048, kFrameHeight = 1536;

// Argument: 0 precomputed, 1..4 realtime (bit 0: adjustments, bit 1: overlay) as the session names them.
void BM_CompositorFrame2048x1536(benchmark::State& state)
{
    auto photo = photoTexture(kFrameWidth, kFrameHeight);
    auto mask = halfMask(kFrameWidth, kFrameHeight);
    auto settings = adjustedSettings();
    std::shared_ptr<Compositor> compositor;
    int64_t kind = state.range(0);
    if (kind == 0) {
        compositor = PrecomputedCompositor::init();
        state.SetLabel("precomputed");
    } else {
        bool adjustments = ((kind - 1) & 1) != 0, overlay = ((kind - 1) & 2) != 0;
        compositor = RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(overlay, adjustments);
        state.SetLabel(RealtimeCompositor::labelForRubylithMode_usingImageAdjustments(overlay, adjustments));
    }
    compositor->setImage(photo);
    compositor->setBlendMask(mask);
    compositor->setManipSettings(settings);
    if (auto precomputed = std::dynamic_pointer_cast<PrecomputedCompositor>(compositor))
        precomputed->prepareForRendering();
    auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(int32_t(kFrameWidth), int32_t(kFrameHeight), false);
    glViewport(0, 0, GLsizei(kFrameWidth), GLsizei(kFrameHeight));
    auto projection = buffer->pixelProjection();
    // One untimed frame lets llvmpipe compile the program's shaders, which it does at the first draw.
    compositor->drawCompositeWithViewTransform_minAlphaValue_maxAlphaValue(projection.get(), 0, 1);
    glFinish();
    for (auto _ : state) {
        compositor->drawCompositeWithViewTransform_minAlphaValue_maxAlphaValue(projection.get(), 0, 1);
        glFinish();
    }
}
BENCHMARK(BM_CompositorFrame2048x1536)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainTextureFrame2048x1536(benchmark::State& state) { measurePlainTexturedQuad(state, kFrameWidth, kFrameHeight); }
BENCHMARK(BM_PlainTextureFrame2048x1536)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BakeWithMipChain4096x3072(benchmark::State& state)
{
    auto photo = photoTexture(4096, 3072);
    auto compositor = PrecomputedCompositor::init();
    compositor->setImage(photo);
    compositor->setBlendMask(halfMask(16, 16));
    compositor->setManipSettings(adjustedSettings());
    compositor->createInternalResources();
    glFinish();
    for (auto _ : state) {
        compositor->prepareForRendering();
        glFinish();
    }
    state.counters["levels"] = compositor->bakedLevelCount();
}
BENCHMARK(BM_BakeWithMipChain4096x3072)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksWithGLContext(argc, argv);
}
