// The loupe while the finger moves, on the tablet's canvas (1024 x 768 points at scale 2, a
// 2048 x 1536 retained buffer) with an edit session holding a 4096 x 3072 photo, so a 4096 x 3072
// mask. A loupe frame is what every touch event's redraw adds for the loupe: the last loupe erased
// by a scissored redraw of its framed area, the frame, the picture around the finger composited by
// the session into the loupe's viewport, and the brush outline. The finger moves between frames
// (a painting touch event, not timed), so the loupe shows a new part of the picture each time.
// glFinish is inside the timed region. Aim on llvmpipe: 3 ms.
//
// The parts are timed alone as well, to say what bounds the figure: the erase, and the loupe's
// own drawing (frame, picture, outline). The first loupe frame is also measured in a fresh
// process, after the session and the canvas are made, the photo loaded and shown and the run loop
// has turned once (the canvas's idle warm-up draws the loupe's states once), as the user's first
// stroke finds it.
#include "CanvasBenchScene.h"
#include "FreshProcess.h"
#include "GLBenchmarkMain.h"
#include "IPadMainEditorView.h"
#include "Loupe.h"
#include "ViewTransform.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

using namespace platform;
using canvas_bench::millisecondsUntilFinished;

namespace {

using canvas_bench::CanvasScene;

// Loupe frames timed after the first, for the warm figure.
constexpr int kWarmFrames = 30;

// The finger goes back and forth along a line across the photo, clear of the loupe.
struct LoupeScene : CanvasScene {
    bool setUp() { return CanvasScene::setUp(true); }
    bool setUp(benchmark::State& state) { return CanvasScene::setUp(true, state); }

    // A painting touch event moves the finger (and draws its own redraw with a loupe).
    void moveFinger()
    {
        turnAtTheEnds();
        const CGPoint from = CGPointMake(x, 400 + 10 * std::sin(x * 0.05));
        x += direction * 16;
        const CGPoint to = CGPointMake(x, 400 + 10 * std::sin(x * 0.05));
        canvas->paintStrokeAddPath_withPredictedPath_andTouchEventDelay({ { from, 0 }, { to, 0 } }, {}, 0);
        glFinish();
    }

    double timedLoupeFrame()
    {
        return millisecondsUntilFinished([&] { canvas->loupe().renderLoupe(); });
    }
};

// The first loupe frame's three parts, each timed on its own (they are what a first frame draws:
// there is nothing to erase yet): the frame, the session's picture in the loupe, the outline.
bool firstLoupeFramePartsInFreshProcess()
{
    LoupeScene scene;
    if (!scene.setUp())
        return false;
    IPadMainEditorView& canvas = *scene.canvas;
    Loupe& loupe = canvas.loupe();
    const CGRect frame = loupe.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(true, false, true);
    const CGRect rect = loupe.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(true, false, false);
    const float scale = canvas.viewScale();
    glBindFramebuffer(GL_FRAMEBUFFER, canvas.viewFramebuffer());
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

    fresh_process::report("first_frame_part_ms", millisecondsUntilFinished([&] {
                              glViewport(GLint(frame.origin.x * double(scale)), GLint(frame.origin.y * double(scale)),
                                         GLsizei(frame.size.width * double(scale)), GLsizei(frame.size.height * double(scale)));
                              loupe.drawLoupeFrame(frame.size);
                          }));

    glViewport(GLint(rect.origin.x * double(scale)), GLint(rect.origin.y * double(scale)),
               GLsizei(rect.size.width * double(scale)), GLsizei(rect.size.height * double(scale)));
    ViewTransform picture;
    picture.setOrthoProjectionMatrixForScreenSize(rect.size);
    const CGPoint touch = canvas.positionToDrawBrushTipAndLoupeAt();
    picture.setModelViewMatrix(ViewTransform::matrixFromAffineTransform(CGAffineTransformConcat(
        canvas.totalViewTransform(), CGAffineTransformMakeTranslation(rect.size.width / 2 - touch.x, rect.size.height / 2 - touch.y))));
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    fresh_process::report("first_picture_ms",
                          millisecondsUntilFinished([&] { scene.session->drawForLoupeWithViewTransform(&picture); }));

    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    fresh_process::report("first_outline_ms", millisecondsUntilFinished([&] { loupe.drawCircleInRectSize(rect.size); }));
    scene.canvas->paintStrokeEnded();
    return true;
}

bool loupeInFreshProcess()
{
    LoupeScene scene;
    if (!scene.setUp())
        return false;
    // The stroke's first loupe: nothing to erase yet.
    fresh_process::report("first_loupe_frame_ms", scene.timedLoupeFrame());
    std::vector<double> warm;
    for (int i = 0; i < kWarmFrames; ++i) {
        scene.moveFinger();
        warm.push_back(scene.timedLoupeFrame());
    }
    fresh_process::report("warm_loupe_frame_ms", fresh_process::median(warm));
    const CGRect loupe = scene.canvas->rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(true, true, false);
    fresh_process::report("loupe_side_points", loupe.size.width);
    fresh_process::report("brush_radius_points", double(scene.session->brushRadius()));
    scene.canvas->paintStrokeEnded();
    return true;
}

void BM_LoupeFirstFrameInAFreshProcess(benchmark::State& state)
{
    canvas_bench::measureFirstUse(state, { .whole = "loupe",
                                           .split = "loupe-split",
                                           .wholeFigures = { "first_loupe_frame_ms", "warm_loupe_frame_ms" },
                                           .splitFigures = { "first_frame_part_ms", "first_picture_ms", "first_outline_ms" },
                                           .counters = { "loupe_side_points", "brush_radius_points", "process_peak_MiB" },
                                           .failure = "the loupe failed in its process" });
    state.SetLabel("erase + frame + picture + outline, 4096 x 3072 mask, 2048 x 1536 canvas");
}
BENCHMARK(BM_LoupeFirstFrameInAFreshProcess)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoupeFrameWhileTheFingerMoves(benchmark::State& state)
{
    LoupeScene scene;
    if (!scene.setUp(state))
        return;
    for (auto _ : state) {
        scene.moveFinger();
        state.SetIterationTime(scene.timedLoupeFrame() / 1000);
    }
    state.SetLabel("renderLoupe: erase + frame + picture + outline");
}
BENCHMARK(BM_LoupeFrameWhileTheFingerMoves)->Unit(benchmark::kMillisecond)->UseManualTime();

// The erase alone: the screen content redrawn under a scissor box of the framed loupe.
void BM_LoupeEraseOnly(benchmark::State& state)
{
    LoupeScene scene;
    if (!scene.setUp(state))
        return;
    IPadMainEditorView& canvas = *scene.canvas;
    const CGRect framed = canvas.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(true, false, true);
    const float scale = canvas.viewScale();
    for (auto _ : state)
        state.SetIterationTime(millisecondsUntilFinished([&] {
                                   glBindFramebuffer(GL_FRAMEBUFFER, canvas.viewFramebuffer());
                                   glViewport(0, 0, canvas.backingWidth(), canvas.backingHeight());
                                   glScissor(GLint(framed.origin.x * double(scale)), GLint(framed.origin.y * double(scale)),
                                             GLsizei(framed.size.width * double(scale)), GLsizei(framed.size.height * double(scale)));
                                   glEnable(GL_SCISSOR_TEST);
                                   canvas.drawScreenContent();
                                   glDisable(GL_SCISSOR_TEST);
                               })
                               / 1000);
    state.SetLabel("scissored drawScreenContent over the framed loupe");
}
BENCHMARK(BM_LoupeEraseOnly)->Unit(benchmark::kMillisecond)->UseManualTime();

// The loupe's own drawing alone: frame, the session's picture in the loupe, the outline.
void BM_LoupeDrawingOnly(benchmark::State& state)
{
    LoupeScene scene;
    if (!scene.setUp(state))
        return;
    Loupe& loupe = scene.canvas->loupe();
    const CGRect frame = loupe.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(true, false, true);
    const CGRect rect = loupe.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(true, false, false);
    for (auto _ : state) {
        scene.moveFinger();
        state.SetIterationTime(millisecondsUntilFinished([&] { loupe.renderLoupeRect_frameRect(rect, frame); }) / 1000);
    }
    state.SetLabel("renderLoupeRect_frameRect: frame + picture + outline");
}
BENCHMARK(BM_LoupeDrawingOnly)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    canvas_bench::ScratchFolders folders("tavric-loupe-bench");
    if (fresh_process::isChild(argc, argv))
        return fresh_process::childMain(argc, argv, [](const std::vector<std::string>& arguments) {
            if (arguments.empty())
                return false;
            if (arguments[0] == "loupe-split")
                return firstLoupeFramePartsInFreshProcess();
            return arguments[0] == "loupe" && loupeInFreshProcess();
        });
    return runBenchmarksWithGLContext(argc, argv);
}
