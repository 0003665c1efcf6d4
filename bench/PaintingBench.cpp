// Painting on the tablet's canvas (1024 x 768 points at scale 2, a 2048 x 1536 retained buffer)
// with an edit session holding a 4096 x 3072 photo, so a 4096 x 3072 mask: one touch event
// carrying four coalesced samples and one predicted sample, as the gesture handler delivers it
// (a path of five samples, four segments; a predicted path of two). Timed: the four segments drawn
// into the mask, the predicted brush placed, and the partial redraw of the dirty rectangle, with
// glFinish inside the timed region so the rasteriser's work counts. Aim on llvmpipe: 4 ms.
//
// The parts are timed alone as well, to say what bounds the figure: the segments into the mask
// (the brush dabs, with the GPU finishing them), and the partial redraw of a rectangle of the same
// size (the compositor over the dirty area). The first event is also measured in a fresh process,
// after the session and the canvas are made, the photo loaded and shown and the run loop has
// turned once (which runs their idle warm-ups), as a user's first touch finds it, and split into
// the same two parts. A driver that builds its code per GL state (llvmpipe does, per blend, depth,
// scissor and bound textures) would otherwise build it in the first event: the warm-ups draw those
// states once in idle time, so the first event should cost about what a warm one does.
#include "FreshProcess.h"
#include "GLBenchmarkMain.h"
#include "IPadMainEditorView.h"
#include "Image.h"
#include "NSFileManager.h"
#include "NSUserDefaults.h"
#include "OpenGLUtils.h"
#include "PhotoLikePixels.h"
#include "RunLoop.h"
#include "SingleChannelTexture.h"
#include "TavricEditSession.h"
#include "UIDevice.h"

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
// A brush of a usual size: about 20 points across on this canvas.
constexpr float kBrushSize = 1.5f;
// Points between two coalesced samples: a quick stroke at 240 samples a second.
constexpr double kSampleSpacing = 4;
constexpr int kWarmEvents = 30;

// The settings, the kept original and the checkpoint files of a process go to a folder of its
// own, never the user's, removed when the process ends.
class ScratchFolders {
public:
    ScratchFolders()
    {
        char pattern[] = "/tmp/tavric-painting-bench-XXXXXX";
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

struct Painting {
    std::shared_ptr<TavricEditSession> session;
    std::shared_ptr<IPadMainEditorView> canvas;
    // Where the finger is; it goes back and forth along a line across the photo.
    double x = 300, direction = 1;
    double idleTurnMilliseconds = 0;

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
        canvas->layoutIfNeeded();
        canvas->fitViewWithDuration_timingFunction(0, nullptr);
        canvas->drawView();
        glFinish();
        // What the application does before the user's first touch: the run loop turns, and the
        // session's and the canvas's warm-ups run in it.
        const auto idle = Clock::now();
        RunLoop::main().runUntilIdle();
        glFinish();
        idleTurnMilliseconds = millisecondsSince(idle);
        canvas->paintStrokeBeganAtPoint(CGPointMake(x, 400));
        return true;
    }

    // The next touch event: where the previous one left off, four coalesced samples, and one
    // predicted sample after them.
    void nextEvent(TouchPath& path, TouchPath& predicted)
    {
        if (x > 700 || x < 300)
            direction = -direction;
        path.clear();
        predicted.clear();
        for (int i = 0; i <= 4; ++i)
            path.push_back({ CGPointMake(x + direction * kSampleSpacing * i, 400 + 10 * std::sin(x * 0.05)), 0 });
        predicted.push_back(path.back());
        predicted.push_back({ CGPointMake(path.back().location.x + direction * kSampleSpacing, path.back().location.y), 0 });
        x += direction * kSampleSpacing * 4;
    }

    double timedEvent()
    {
        TouchPath path, predicted;
        nextEvent(path, predicted);
        const auto start = Clock::now();
        canvas->paintStrokeAddPath_withPredictedPath_andTouchEventDelay(path, predicted, 0);
        glFinish();
        return millisecondsSince(start);
    }
};

// The first event as a whole, or (split) its two parts timed one after the other: the segments
// and predicted brush into the mask, then the partial redraw of the area they dirtied.
bool paintInFreshProcess(bool split)
{
    Painting painting;
    if (!painting.setUp())
        return false;
    if (split) {
        TouchPath path, predicted;
        painting.nextEvent(path, predicted);
        const CGAffineTransform transform = painting.canvas->totalViewTransform();
        auto start = Clock::now();
        CGRect dirty = CGRectNull;
        for (size_t i = 1; i < path.size(); ++i)
            dirty = CGRectUnion(dirty, painting.session->addBrushStrokeSegmentFrom_To_withViewTransform(
                                           path[i - 1].location, path[i].location, transform));
        dirty = CGRectUnion(dirty, painting.session->setupDrawingPredictedBrushAtPosition_withViewTransform(
                                       predicted.back().location, transform));
        glFinish();
        fresh_process::report("first_segments_ms", millisecondsSince(start));
        start = Clock::now();
        painting.canvas->drawViewWithinBounds(CGRectMake(dirty.origin.x, 768 - (dirty.origin.y + dirty.size.height),
                                                         dirty.size.width, dirty.size.height));
        glFinish();
        fresh_process::report("first_redraw_ms", millisecondsSince(start));
        return true;
    }
    fresh_process::report("idle_turn_ms", painting.idleTurnMilliseconds);
    fresh_process::report("first_event_ms", painting.timedEvent());
    std::vector<double> warm;
    for (int i = 0; i < kWarmEvents; ++i)
        warm.push_back(painting.timedEvent());
    fresh_process::report("warm_event_ms", fresh_process::median(warm));
    fresh_process::report("brush_radius_points", double(painting.session->brushRadius()));
    painting.canvas->paintStrokeEnded();
    return true;
}

void BM_PaintingFirstTouchEventInAFreshProcess(benchmark::State& state)
{
    std::vector<double> first, warm, firstSegments, firstRedraw, idleTurn;
    for (auto _ : state) {
        const fresh_process::Run run = fresh_process::run({ "paint" });
        const fresh_process::Run parts = fresh_process::run({ "paint-split" });
        if (!run.ok || run["first_event_ms"] < 0 || !parts.ok) {
            state.SkipWithError("painting failed in its process");
            return;
        }
        first.push_back(run["first_event_ms"]);
        warm.push_back(run["warm_event_ms"]);
        idleTurn.push_back(run["idle_turn_ms"]);
        firstSegments.push_back(parts["first_segments_ms"]);
        firstRedraw.push_back(parts["first_redraw_ms"]);
        state.counters["brush_radius_points"] = run["brush_radius_points"];
        state.counters["process_peak_MiB"] = run["process_peak_MiB"];
    }
    fresh_process::setRange(state, "first_event_ms", first);
    fresh_process::setRange(state, "warm_event_ms", warm);
    fresh_process::setRange(state, "idle_turn_ms", idleTurn);
    fresh_process::setRange(state, "first_segments_ms", firstSegments);
    fresh_process::setRange(state, "first_redraw_ms", firstRedraw);
    state.SetLabel("4 coalesced + 1 predicted sample, 4096 x 3072 mask, 2048 x 1536 canvas");
}
BENCHMARK(BM_PaintingFirstTouchEventInAFreshProcess)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaintingTouchEvent(benchmark::State& state)
{
    Painting painting;
    if (!painting.setUp()) {
        state.SkipWithError("no session with a 4096 x 3072 mask");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(painting.timedEvent() / 1000);
    state.SetLabel("segments into the mask + predicted brush + partial redraw");
}
BENCHMARK(BM_PaintingTouchEvent)->Unit(benchmark::kMillisecond)->UseManualTime();

// The segments and the predicted brush alone: the mask side of the figure.
void BM_PaintingSegmentsIntoTheMaskOnly(benchmark::State& state)
{
    Painting painting;
    if (!painting.setUp()) {
        state.SkipWithError("no session with a 4096 x 3072 mask");
        return;
    }
    const CGAffineTransform transform = painting.canvas->totalViewTransform();
    for (auto _ : state) {
        TouchPath path, predicted;
        painting.nextEvent(path, predicted);
        const auto start = Clock::now();
        for (size_t i = 1; i < path.size(); ++i)
            painting.session->addBrushStrokeSegmentFrom_To_withViewTransform(path[i - 1].location, path[i].location, transform);
        painting.session->setupDrawingPredictedBrushAtPosition_withViewTransform(predicted.back().location, transform);
        glFinish();
        state.SetIterationTime(millisecondsSince(start) / 1000);
    }
    state.SetLabel("4 segments + predicted brush, no redraw");
}
BENCHMARK(BM_PaintingSegmentsIntoTheMaskOnly)->Unit(benchmark::kMillisecond)->UseManualTime();

// The partial redraw alone, of the rectangle one event dirties (four segments of 4 points, the
// brush around them and the old and new predicted brush), in points with the origin at the bottom.
void BM_PaintingPartialRedrawOnly(benchmark::State& state)
{
    Painting painting;
    if (!painting.setUp()) {
        state.SkipWithError("no session with a 4096 x 3072 mask");
        return;
    }
    const double radius = std::ceil(double(painting.session->brushRadius()) * 1.2);
    const CGRect dirty = CGRectMake(500 - radius, 368 - radius, 4 * kSampleSpacing + kSampleSpacing + 2 * radius, 2 * radius);
    for (auto _ : state) {
        const auto start = Clock::now();
        painting.canvas->drawViewWithinBounds(dirty);
        glFinish();
        state.SetIterationTime(millisecondsSince(start) / 1000);
    }
    state.counters["dirty_width_points"] = dirty.size.width;
    state.counters["dirty_height_points"] = dirty.size.height;
    state.SetLabel("drawViewWithinBounds of one event's dirty rectangle");
}
BENCHMARK(BM_PaintingPartialRedrawOnly)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    ScratchFolders folders;
    if (fresh_process::isChild(argc, argv))
        return fresh_process::childMain(argc, argv, [](const std::vector<std::string>& arguments) {
            return !arguments.empty() && (arguments[0] == "paint" || arguments[0] == "paint-split")
                && paintInFreshProcess(arguments[0] == "paint-split");
        });
    return runBenchmarksWithGLContext(argc, argv);
}
