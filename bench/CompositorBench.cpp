// One frame of each on-screen compositor at 2048 x 1536 (the display texture of a photo on the
// tablet, drawn 1:1), and the bake of a 4096 x 3072 photo with its whole mip chain. glFinish is
// inside the timed region, so the GPU's work is counted, not just its submission. The frames'
// reference, measured in the same run: the same photo drawn 1:1 by the plain textured quad, with
// no mask and no adjustments, the least any frame that samples the photo can cost.
#include "GLBenchmarkMain.h"
#include "ImageManipSettings.h"
#include "ImageTexture.h"
#include "OffscreenRenderBuffer.h"
#include "PhotoLikePixels.h"
#include "PrecomputedCompositor.h"
#include "RealtimeCompositor.h"
#include "ScreenAlignedQuad.h"
#include "SingleChannelTexture.h"
#include "ViewTransform.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// A photo-like picture filling a mipmapped allocation.
std::shared_ptr<ImageTexture> photoTexture(uint64_t width, uint64_t height)
{
    auto allocation = ImageTexture::allocationSizeForContentSize_generateMipMap({ width, height }, true);
    std::vector<uint8_t> rgba(allocation.width * allocation.height * 4);
    fillPhotoLikePixels(rgba.data(), allocation.width, allocation.height);
    return ImageTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(
        rgba.data(), allocation.width, allocation.height, { width, height }, GL_RGBA, true);
}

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

// A mask of the photo's size, half grey and half colour, so both sides of the mix are drawn.
std::shared_ptr<SingleChannelTexture> halfMask(uint64_t width, uint64_t height)
{
    std::vector<uint8_t> bytes(width * height);
    for (uint64_t y = 0; y < height; ++y)
        std::fill_n(bytes.begin() + ptrdiff_t(y * width), width / 2, uint8_t(255));
    auto mask = SingleChannelTexture::initWithContentSize({ width, height });
    mask->setPixelsWithPointer_length_pixelFormat_pixelType(bytes.data(), int64_t(bytes.size()), GL_RED_EXT, GL_UNSIGNED_BYTE);
    return mask;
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

void BM_PlainTextureFrame2048x1536(benchmark::State& state)
{
    auto photo = photoTexture(kFrameWidth, kFrameHeight);
    auto quad = ScreenAlignedQuad::init();
    quad->setImage(photo);
    auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(int32_t(kFrameWidth), int32_t(kFrameHeight), false);
    glViewport(0, 0, GLsizei(kFrameWidth), GLsizei(kFrameHeight));
    auto projection = buffer->pixelProjection();
    const auto rect = platform::CGRectMake(0, 0, double(kFrameWidth), double(kFrameHeight));
    // The compositors draw without blending too.
    glDisable(GL_BLEND);
    quad->drawInRect_viewTransform_zDepth(rect, projection.get(), 0);
    glFinish();
    for (auto _ : state) {
        quad->drawInRect_viewTransform_zDepth(rect, projection.get(), 0);
        glFinish();
    }
    glEnable(GL_BLEND);
    state.SetLabel("plain textured quad");
}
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
