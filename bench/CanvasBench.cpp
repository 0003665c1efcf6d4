// The canvas's two kinds of frame on the tablet's screen (1024 x 768 points at scale 2, a
// 2048 x 1536 retained buffer): a full frame (drawView) and a partial one redrawing a
// 200 x 200-point rectangle (drawViewWithinBounds), as painting does. The session draws a
// 2048 x 1536 photo, fitted, through the realtime compositor with adjustments (the one used while
// the sliders move); its mask is half grey, half colour. A full frame of the same adjusted photo
// through the precomputed compositor (what a still picture with adjustments is drawn with once
// the slider is released) is measured beside it. glFinish is inside the timed region, so
// the GPU's work is counted, not just its submission. Aims on llvmpipe: 16 ms for the full frame,
// 3 ms for the partial one. The references say how fast this machine draws the photo alone: the
// plain textured quad at the canvas's fit (the full frames' aims, 1.6 times realtime and 1.3 times
// precomputed, are on it) and drawn 1:1.
#include "CompositorFixtures.h"
#include "DrawingOnlySession.h"
#include "GLBenchmarkMain.h"
#include "IPadMainEditorView.h"
#include "ImageEditingSession.h"
#include "ImageManipSettings.h"
#include "PrecomputedCompositor.h"
#include "RealtimeCompositor.h"
#include "ScreenAlignedQuad.h"
#include "ViewTransform.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace platform;

namespace {

constexpr uint64_t kPhotoWidth = 2048, kPhotoHeight = 1536;

// What the canvas needs of an edit session to draw a photo.
class BenchSession : public tavric::test::DrawingOnlySession {
public:
    explicit BenchSession(bool precomputed = false)
    {
        auto photo = photoTexture(kPhotoWidth, kPhotoHeight);
        auto mask = halfMask(kPhotoWidth, kPhotoHeight);

        auto settings = ImageManipSettings::init();
        SliderValues sliders;
        sliders.expoBrightSliderValue = 0.2f;
        sliders.contrastGainSliderValue = 0.3f;
        sliders.saturationSliderValue = 0.4f;
        sliders.hueShiftSliderValue = 0.2f;
        settings->setSliderValues(sliders);

        if (precomputed)
            m_compositor = PrecomputedCompositor::init();
        else
            m_compositor = RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(false, true);
        m_compositor->setImage(photo);
        m_compositor->setBlendMask(mask);
        m_compositor->setManipSettings(settings);
        if (auto baked = std::dynamic_pointer_cast<PrecomputedCompositor>(m_compositor))
            baked->prepareForRendering();
    }

    void drawWithViewTransform_viewScale_withFrameEffects(const ViewTransform* transform, float, bool) override
    {
        m_compositor->drawCompositeWithViewTransform_minAlphaValue_maxAlphaValue(transform, 0, 1);
        if (transform)
            m_lastTransform = transform->copyWithZone();
    }
    // The canvas's transform of the photo in its last frame: where and how large the photo is drawn.
    std::shared_ptr<ViewTransform> lastTransform() const { return m_lastTransform; }
    bool isReadyForDrawing() const override { return true; }
    QMSize bottomTextureContentSize() const override { return { kPhotoWidth, kPhotoHeight }; }
    QMSize topTextureContentSize() const override { return { kPhotoWidth, kPhotoHeight }; }
    QMSize fitTextureContentSize() const override { return { kPhotoWidth, kPhotoHeight }; }

private:
    std::shared_ptr<Compositor> m_compositor;
    std::shared_ptr<ViewTransform> m_lastTransform;
};

// The tablet's canvas, laid out (which draws its first frame, compiling the shaders) and fitted
// as after loading a photo: the toolbar and status bar above it, as on the editor screen.
std::shared_ptr<IPadMainEditorView> fittedCanvas(const std::shared_ptr<BenchSession>& session, bool precomputed = false)
{
    auto canvas = IPadMainEditorView::initWithFrame(CGRectMake(0, 0, 1024, 768));
    canvas->setEditSession(session);
    canvas->setStatusBarAndToolbarHeight(64);
    canvas->layoutIfNeeded();
    canvas->fitViewWithDuration_timingFunction(0, nullptr);
    canvas->drawView();
    glFinish();
    // The frame measured, to look at: TAVRIC_CANVAS_PNG=path writes the realtime one once.
    static bool written = false;
    if (const char* path = std::getenv("TAVRIC_CANVAS_PNG"); path && *path && !written && !precomputed)
        written = canvas->renderToPNG(path);
    return canvas;
}

std::shared_ptr<IPadMainEditorView> fittedCanvas(bool precomputed = false)
{
    return fittedCanvas(std::make_shared<BenchSession>(precomputed), precomputed);
}

void BM_CanvasFullFrame2048x1536(benchmark::State& state)
{
    auto canvas = fittedCanvas();
    for (auto _ : state) {
        canvas->drawView();
        glFinish();
    }
    state.SetLabel("drawView, realtime compositor with adjustments");
}
BENCHMARK(BM_CanvasFullFrame2048x1536)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CanvasFullFrame2048x1536Precomputed(benchmark::State& state)
{
    auto canvas = fittedCanvas(true);
    for (auto _ : state) {
        canvas->drawView();
        glFinish();
    }
    state.SetLabel("drawView, precomputed compositor, adjustments baked");
}
BENCHMARK(BM_CanvasFullFrame2048x1536Precomputed)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CanvasPartialFrame200x200Points(benchmark::State& state)
{
    auto canvas = fittedCanvas();
    // In the middle of the photo, both halves of the mask under it.
    const CGRect rect = CGRectMake(412.5, 284.25, 200, 200);
    for (auto _ : state) {
        canvas->drawViewWithinBounds(rect);
        glFinish();
    }
    state.SetLabel("drawViewWithinBounds, realtime compositor with adjustments");
}
BENCHMARK(BM_CanvasPartialFrame200x200Points)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference, measured in the same run: the photo drawn 1:1 by the plain textured quad.
void BM_CanvasReferencePlainTexture2048x1536(benchmark::State& state) { measurePlainTexturedQuad(state, kPhotoWidth, kPhotoHeight); }
BENCHMARK(BM_CanvasReferencePlainTexture2048x1536)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fair reference of a full frame: the same photo texture drawn by the plain textured quad where
// and as large as the canvas draws it, into the canvas's buffer. Fitted, the photo is minified, so
// its mipmapped texture is read from two levels as the compositors read it; the 1:1 quad above
// reads one. No blending, as the compositors draw.
void BM_CanvasReferenceFittedTexture2048x1536(benchmark::State& state)
{
    auto session = std::make_shared<BenchSession>();
    auto canvas = fittedCanvas(session);
    const std::shared_ptr<ViewTransform> fit = session->lastTransform();
    if (!fit) {
        state.SkipWithError("the canvas drew no photo");
        return;
    }
    auto quad = ScreenAlignedQuad::init();
    quad->setImage(photoTexture(kPhotoWidth, kPhotoHeight));
    const CGRect photo = CGRectMake(0, 0, double(kPhotoWidth), double(kPhotoHeight));
    auto draw = [&] {
        glBindFramebuffer(GL_FRAMEBUFFER, canvas->viewFramebuffer());
        glViewport(0, 0, canvas->backingWidth(), canvas->backingHeight());
        glDisable(GL_BLEND);
        quad->drawInRect_viewTransform_zDepth(photo, fit.get(), 0);
        glEnable(GL_BLEND);
        glFinish();
    };
    draw();
    for (auto _ : state)
        draw();
    state.SetLabel("plain textured quad at the canvas's fit, mipmapped");
}
BENCHMARK(BM_CanvasReferenceFittedTexture2048x1536)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksWithGLContext(argc, argv);
}
