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
#include "CanvasBenchScene.h"
#include "FreshProcess.h"
#include "GLBenchmarkMain.h"
#include "IPadMainEditorView.h"
#include "OpenGLUtils.h"
#include "TavricEditSession.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

using namespace platform;
using canvas_bench::millisecondsUntilFinished;

namespace {

using canvas_bench::CanvasScene;

// Points between two coalesced samples: a quick stroke at 240 samples a second, and a fast one
// (a flick across the photo).
constexpr double kSampleSpacing = 4;
constexpr double kFastSampleSpacing = 40;
constexpr int kWarmEvents = 30;

struct Painting : CanvasScene {
    double spacing = kSampleSpacing;

    bool setUp() { return CanvasScene::setUp(false); }
    bool setUp(benchmark::State& state) { return CanvasScene::setUp(false, state); }

    // The next touch event: where the previous one left off, four coalesced samples, and one
    // predicted sample after them.
    void nextEvent(TouchPath& path, TouchPath& predicted)
    {
        turnAtTheEnds();
        path.clear();
        predicted.clear();
        for (int i = 0; i <= 4; ++i)
            path.push_back({ CGPointMake(x + direction * spacing * i, 400 + 10 * std::sin(x * 0.05)), 0 });
        predicted.push_back(path.back());
        predicted.push_back({ CGPointMake(path.back().location.x + direction * spacing, path.back().location.y), 0 });
        x += direction * spacing * 4;
    }

    double timedEvent()
    {
        TouchPath path, predicted;
        nextEvent(path, predicted);
        return millisecondsUntilFinished([&] { canvas->paintStrokeAddPath_withPredictedPath_andTouchEventDelay(path, predicted, 0); });
    }
};

// The first event as a whole, or (split) its two parts timed one after the other: the segments
// and predicted brush into the mask, then the partial redraw of the area they dirtied.
bool paintInFreshProcess(bool split, double spacing)
{
    Painting painting;
    painting.spacing = spacing;
    if (!painting.setUp())
        return false;
    if (split) {
        TouchPath path, predicted;
        painting.nextEvent(path, predicted);
        const CGAffineTransform transform = painting.canvas->totalViewTransform();
        CGRect dirty = CGRectNull;
        fresh_process::report("first_segments_ms", millisecondsUntilFinished([&] {
                                  for (size_t i = 1; i < path.size(); ++i)
                                      dirty = CGRectUnion(dirty, painting.session->addBrushStrokeSegmentFrom_To_withViewTransform(
                                                                     path[i - 1].location, path[i].location, transform));
                                  dirty = CGRectUnion(dirty, painting.session->setupDrawingPredictedBrushAtPosition_withViewTransform(
                                                                 predicted.back().location, transform));
                              }));
        fresh_process::report("first_redraw_ms", millisecondsUntilFinished([&] {
                                  painting.canvas->drawViewWithinBounds(CGRectMake(
                                      dirty.origin.x, 768 - (dirty.origin.y + dirty.size.height), dirty.size.width, dirty.size.height));
                              }));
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
    canvas_bench::measureFirstUse(state, { .whole = "paint",
                                           .split = "paint-split",
                                           .wholeFigures = { "first_event_ms", "warm_event_ms", "idle_turn_ms" },
                                           .splitFigures = { "first_segments_ms", "first_redraw_ms" },
                                           .counters = { "brush_radius_points", "process_peak_MiB" },
                                           .failure = "painting failed in its process" });
    state.SetLabel("4 coalesced + 1 predicted sample, 4096 x 3072 mask, 2048 x 1536 canvas");
}
BENCHMARK(BM_PaintingFirstTouchEventInAFreshProcess)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same for a fast stroke: samples 40 points apart, so each event paints ten times as far.
void BM_PaintingFastStrokeFirstTouchEventInAFreshProcess(benchmark::State& state)
{
    canvas_bench::measureFirstUse(state, { .whole = "paint-fast",
                                           .split = "paint-fast-split",
                                           .wholeFigures = { "first_event_ms", "warm_event_ms", "idle_turn_ms" },
                                           .splitFigures = { "first_segments_ms", "first_redraw_ms" },
                                           .counters = { "brush_radius_points", "process_peak_MiB" },
                                           .failure = "painting failed in its process" });
    state.SetLabel("4 coalesced samples 40 points apart + 1 predicted, 4096 x 3072 mask, 2048 x 1536 canvas");
}
BENCHMARK(BM_PaintingFastStrokeFirstTouchEventInAFreshProcess)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaintingTouchEvent(benchmark::State& state)
{
    Painting painting;
    if (!painting.setUp(state))
        return;
    for (auto _ : state)
        state.SetIterationTime(painting.timedEvent() / 1000);
    state.SetLabel("segments into the mask + predicted brush + partial redraw");
}
BENCHMARK(BM_PaintingTouchEvent)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_PaintingFastStrokeTouchEvent(benchmark::State& state)
{
    Painting painting;
    painting.spacing = kFastSampleSpacing;
    if (!painting.setUp(state))
        return;
    for (auto _ : state)
        state.SetIterationTime(painting.timedEvent() / 1000);
    state.SetLabel("samples 40 points apart: segments + predicted brush + partial redraw");
}
BENCHMARK(BM_PaintingFastStrokeTouchEvent)->Unit(benchmark::kMillisecond)->UseManualTime();

// The segments and the predicted brush alone: the mask side of the figure.
void BM_PaintingSegmentsIntoTheMaskOnly(benchmark::State& state)
{
    Painting painting;
    painting.spacing = double(state.range(0));
    if (!painting.setUp(state))
        return;
    const CGAffineTransform transform = painting.canvas->totalViewTransform();
    for (auto _ : state) {
        TouchPath path, predicted;
        painting.nextEvent(path, predicted);
        state.SetIterationTime(millisecondsUntilFinished([&] {
                                   for (size_t i = 1; i < path.size(); ++i)
                                       painting.session->addBrushStrokeSegmentFrom_To_withViewTransform(path[i - 1].location,
                                                                                                        path[i].location, transform);
                                   painting.session->setupDrawingPredictedBrushAtPosition_withViewTransform(predicted.back().location,
                                                                                                            transform);
                               })
                               / 1000);
    }
    state.SetLabel("4 segments + predicted brush, no redraw; argument: points between samples");
}
BENCHMARK(BM_PaintingSegmentsIntoTheMaskOnly)->Arg(4)->Arg(40)->Unit(benchmark::kMillisecond)->UseManualTime();

// The partial redraw alone, of the rectangle one event dirties (four segments, the
// brush around them and the old and new predicted brush), in points with the origin at the bottom.
void BM_PaintingPartialRedrawOnly(benchmark::State& state)
{
    Painting painting;
    if (!painting.setUp(state))
        return;
    const double radius = std::ceil(double(painting.session->brushRadius()) * 1.2);
    const double spacing = double(state.range(0));
    const CGRect dirty = CGRectMake(500 - radius, 368 - radius, 4 * spacing + spacing + 2 * radius, 2 * radius);
    for (auto _ : state)
        state.SetIterationTime(millisecondsUntilFinished([&] { painting.canvas->drawViewWithinBounds(dirty); }) / 1000);
    state.counters["dirty_width_points"] = dirty.size.width;
    state.counters["dirty_height_points"] = dirty.size.height;
    state.SetLabel("drawViewWithinBounds of one event's dirty rectangle; argument: points between samples");
}
BENCHMARK(BM_PaintingPartialRedrawOnly)->Arg(4)->Arg(40)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    canvas_bench::ScratchFolders folders("tavric-painting-bench");
    if (fresh_process::isChild(argc, argv))
        return fresh_process::childMain(argc, argv, [](const std::vector<std::string>& arguments) {
            if (arguments.empty())
                return false;
            const std::string& what = arguments[0];
            const bool fast = what == "paint-fast" || what == "paint-fast-split";
            return (fast || what == "paint" || what == "paint-split")
                && paintInFreshProcess(what == "paint-split" || what == "paint-fast-split",
                                       fast ? kFastSampleSpacing : kSampleSpacing);
        });
    return runBenchmarksWithGLContext(argc, argv);
}
