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
#include "FreshProcess.h"
#include "GLBenchmarkMain.h"
#include "IPadMainEditorView.h"
#include "Image.h"
#include "Loupe.h"
#include "NSFileManager.h"
#include "NSUserDefaults.h"
#include "PhotoLikePixels.h"
#include "RunLoop.h"
#include "SingleChannelTexture.h"
#include "TavricEditSession.h"
#include "UIDevice.h"
#include "ViewTransform.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace platform;
using fresh_process::Clock;
using fresh_process::millisecondsSince;

namespace {

constexpr uint32_t kPhotoWidth = 4096, kPhotoHeight = 3072;
// A brush of a usual size: about 20 points across on this canvas, a loupe of 72 points.
constexpr float kBrushSize = 1.5f;
constexpr int kWarmFrames = 30;

// The settings, the kept original and the checkpoint files of a process go to a folder of its
// own, never the user's, removed when the process ends.
class ScratchFolders {
public:
    ScratchFolders()
    {
        char pattern[] = "/tmp/tavric-loupe-bench-XXXXXX";
        if (const char* made = mkdtemp(pattern))
            m_folder = made;
        setTemporaryDirectoryForTesting(m_folder);
        NSUserDefaults::setStandardUserDefaultsPathForTesting(m_folder + "/Preferences.plist");
    }
    ~ScratchFolders()
    {
        NSUserDefaults::setStandardUserDefaultsPathForTesting({});
        setTemporaryDirectoryForTesting("");
        std::error_code ignored;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
    }

private:
    std::string m_folder;
};

struct LoupeScene {
    std::shared_ptr<TavricEditSession> session;
    std::shared_ptr<IPadMainEditorView> canvas;
    // The finger goes back and forth along a line across the photo, clear of the loupe.
    double x = 300, direction = 1;

    bool setUp()
    {
        std::vector<uint8_t> rgba(size_t(kPhotoWidth) * kPhotoHeight * 4);
        fillPhotoLikePixels(rgba.data(), kPhotoWidth, kPhotoHeight);
        auto photo = Image::imageWithPixels(kPhotoWidth, kPhotoHeight, std::move(rgba), ImageAlphaInfo::NoneSkipLast);
        session = TavricEditSession::initWithDataStore(nullptr);
        session->loadNewImage_withMetadata_onCompletion(photo, Value(), nullptr);
        if (!session->isReadyForDrawing())
            return false;
        const QMSize mask = session->blendMaskTexture()->contentSize();
        if (mask.width != kPhotoWidth || mask.height != kPhotoHeight)
            return false;
        session->setDrawingErasesAlpha(true);
        session->setBrushScale(kBrushSize * UIDevice::currentDevice().pointSizeRelativeToiPhone());

        canvas = IPadMainEditorView::initWithFrame(CGRectMake(0, 0, 1024, 768));
        canvas->setEditSession(session);
        canvas->setStatusBarAndToolbarHeight(64);
        canvas->setShowLoupe(true);
        canvas->setShowBrushTip(true);
        canvas->layoutIfNeeded();
        canvas->fitViewWithDuration_timingFunction(0, nullptr);
        canvas->drawView();
        glFinish();
        // What the application does before the user's first touch: the run loop turns.
        RunLoop::main().runUntilIdle();
        canvas->paintStrokeBeganAtPoint(CGPointMake(x, 400));
        return canvas->currentlyDrawingLoupe();
    }

    // A painting touch event moves the finger (and draws its own redraw with a loupe).
    void moveFinger()
    {
        if (x > 700 || x < 300)
            direction = -direction;
        const CGPoint from = CGPointMake(x, 400 + 10 * std::sin(x * 0.05));
        x += direction * 16;
        const CGPoint to = CGPointMake(x, 400 + 10 * std::sin(x * 0.05));
        canvas->paintStrokeAddPath_withPredictedPath_andTouchEventDelay({ { from, 0 }, { to, 0 } }, {}, 0);
        glFinish();
    }

    double timedLoupeFrame()
    {
        const auto start = Clock::now();
        canvas->loupe().renderLoupe();
        glFinish();
        return millisecondsSince(start);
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

    auto start = Clock::now();
    glViewport(GLint(frame.origin.x * double(scale)), GLint(frame.origin.y * double(scale)),
               GLsizei(frame.size.width * double(scale)), GLsizei(frame.size.height * double(scale)));
    loupe.drawLoupeFrame(frame.size);
    glFinish();
    fresh_process::report("first_frame_part_ms", millisecondsSince(start));

    glViewport(GLint(rect.origin.x * double(scale)), GLint(rect.origin.y * double(scale)),
               GLsizei(rect.size.width * double(scale)), GLsizei(rect.size.height * double(scale)));
    ViewTransform picture;
    picture.setOrthoProjectionMatrixForScreenSize(rect.size);
    const CGPoint touch = canvas.positionToDrawBrushTipAndLoupeAt();
    picture.setModelViewMatrix(ViewTransform::matrixFromAffineTransform(CGAffineTransformConcat(
        canvas.totalViewTransform(), CGAffineTransformMakeTranslation(rect.size.width / 2 - touch.x, rect.size.height / 2 - touch.y))));
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    start = Clock::now();
    scene.session->drawForLoupeWithViewTransform(&picture);
    glFinish();
    fresh_process::report("first_picture_ms", millisecondsSince(start));

    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    start = Clock::now();
    loupe.drawCircleInRectSize(rect.size);
    glFinish();
    fresh_process::report("first_outline_ms", millisecondsSince(start));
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
    std::vector<double> first, warm, firstFrame, firstPicture, firstOutline;
    for (auto _ : state) {
        const fresh_process::Run run = fresh_process::run({ "loupe" });
        const fresh_process::Run parts = fresh_process::run({ "loupe-split" });
        if (!run.ok || run["first_loupe_frame_ms"] < 0 || !parts.ok) {
            state.SkipWithError("the loupe failed in its process");
            return;
        }
        first.push_back(run["first_loupe_frame_ms"]);
        warm.push_back(run["warm_loupe_frame_ms"]);
        firstFrame.push_back(parts["first_frame_part_ms"]);
        firstPicture.push_back(parts["first_picture_ms"]);
        firstOutline.push_back(parts["first_outline_ms"]);
        state.counters["loupe_side_points"] = run["loupe_side_points"];
        state.counters["brush_radius_points"] = run["brush_radius_points"];
        state.counters["process_peak_MiB"] = run["process_peak_MiB"];
    }
    fresh_process::setRange(state, "first_loupe_frame_ms", first);
    fresh_process::setRange(state, "warm_loupe_frame_ms", warm);
    fresh_process::setRange(state, "first_frame_part_ms", firstFrame);
    fresh_process::setRange(state, "first_picture_ms", firstPicture);
    fresh_process::setRange(state, "first_outline_ms", firstOutline);
    state.SetLabel("erase + frame + picture + outline, 4096 x 3072 mask, 2048 x 1536 canvas");
}
BENCHMARK(BM_LoupeFirstFrameInAFreshProcess)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoupeFrameWhileTheFingerMoves(benchmark::State& state)
{
    LoupeScene scene;
    if (!scene.setUp()) {
        state.SkipWithError("no session with a 4096 x 3072 mask");
        return;
    }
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
    if (!scene.setUp()) {
        state.SkipWithError("no session with a 4096 x 3072 mask");
        return;
    }
    IPadMainEditorView& canvas = *scene.canvas;
    const CGRect framed = canvas.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(true, false, true);
    const float scale = canvas.viewScale();
    for (auto _ : state) {
        const auto start = Clock::now();
        glBindFramebuffer(GL_FRAMEBUFFER, canvas.viewFramebuffer());
        glViewport(0, 0, canvas.backingWidth(), canvas.backingHeight());
        glScissor(GLint(framed.origin.x * double(scale)), GLint(framed.origin.y * double(scale)),
                  GLsizei(framed.size.width * double(scale)), GLsizei(framed.size.height * double(scale)));
        glEnable(GL_SCISSOR_TEST);
        canvas.drawScreenContent();
        glDisable(GL_SCISSOR_TEST);
        glFinish();
        state.SetIterationTime(millisecondsSince(start) / 1000);
    }
    state.SetLabel("scissored drawScreenContent over the framed loupe");
}
BENCHMARK(BM_LoupeEraseOnly)->Unit(benchmark::kMillisecond)->UseManualTime();

// The loupe's own drawing alone: frame, the session's picture in the loupe, the outline.
void BM_LoupeDrawingOnly(benchmark::State& state)
{
    LoupeScene scene;
    if (!scene.setUp()) {
        state.SkipWithError("no session with a 4096 x 3072 mask");
        return;
    }
    Loupe& loupe = scene.canvas->loupe();
    const CGRect frame = loupe.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(true, false, true);
    const CGRect rect = loupe.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(true, false, false);
    for (auto _ : state) {
        scene.moveFinger();
        const auto start = Clock::now();
        loupe.renderLoupeRect_frameRect(rect, frame);
        glFinish();
        state.SetIterationTime(millisecondsSince(start) / 1000);
    }
    state.SetLabel("renderLoupeRect_frameRect: frame + picture + outline");
}
BENCHMARK(BM_LoupeDrawingOnly)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    ScratchFolders folders;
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
