// Size changes of the editor screen.
//
// BM_RotationSnapshot: the snapshot an animated rotation lays over the canvas, rendered by the
// session for a view of 2048 x 1536 points (its view port the 2048 x 2048 square around it) from
// a 4096 x 3072 photo, glFinish included (aim: at most 50 ms). "first_ms" is the first snapshot of
// a new process (FreshProcess.h), "warm_ms" the median of the next ones in that process; beside
// them, as the reference in the same process, a full frame of the 2048 x 1536 canvas (drawView).
//
// BM_InteractiveResize (needs an X display; run-with-xvfb.sh gives it one): the editor itself in a
// real window, a photo on its canvas, and the window dragged from 1024 x 768 to 768 x 1024 points in
// 60 steps and back. Each step is timed from the window system's new size being handed to the
// program until the frame that shows it is in the window (the transition, the layout, the canvas
// redrawn at the completion, the window composited and put into the window) (aim: no step over
// 33 ms). The resident set before the first drag, after it and after the last (each half a second
// after the last step, the window left at its size) gives the memory (aim: flat).
#include "AppDelegate.h"
#include "BackgroundWarmUp.h"
#include "CanvasBenchScene.h"
#include "DesktopWindowHost.h"
#include "EAGLContext.h"
#include "GLES.h"
#include "IPadMainEditorView.h"
#include "IPadRotationHandler.h"
#include "TavricViewController.h"
#include "MainInterfaceFile.h"
#include "UIApplication.h"
#include "UIScreen.h"
#include "UIViewControllerTransitionCoordinator.h"
#include "UIWindow.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <sys/resource.h>

using namespace platform;

namespace {

using fresh_process::Clock;
using fresh_process::median;
using fresh_process::millisecondsSince;

constexpr CGSize kSnapshotView { 2048, 1536 };

bool snapshotInFreshProcess(const std::vector<std::string>&)
{
    canvas_bench::ScratchFolders folders("tavric-rotation-bench");
    canvas_bench::CanvasScene scene;
    if (!scene.setUp(false))
        return false;
    auto& canvas = *scene.canvas;
    const CGRect viewPort = IPadRotationHandler::rotationViewPortForCurrentViewSize(kSnapshotView);
    auto snapshot = [&] {
        return canvas_bench::millisecondsUntilFinished([&] {
            auto image = scene.session->imageUsingOpenGLCompositingWithViewTransform_viewPort_withFrameEffects(
                canvas.totalViewTransform(), viewPort, canvas.drawImageFrameEffectsUserSetting());
            if (!image)
                std::fprintf(stderr, "no snapshot\n");
        });
    };
    rusage before {}, after {};
    getrusage(RUSAGE_SELF, &before);
    fresh_process::report("first_ms", snapshot());
    getrusage(RUSAGE_SELF, &after);
    // Fresh memory is most of what a first snapshot costs beyond a warm one.
    fresh_process::report("first_page_faults", double(after.ru_minflt - before.ru_minflt));
    std::vector<double> warm, frames;
    for (int i = 0; i < 7; ++i) {
        warm.push_back(snapshot());
        frames.push_back(canvas_bench::millisecondsUntilFinished([&] { canvas.drawView(); }));
    }
    fresh_process::report("warm_ms", median(warm));
    fresh_process::report("canvas_frame_ms", median(frames));
    // The warm-up thread may still be building programs: it ends before the process does.
    BackgroundWarmUp::shared().waitUntilBackgroundWorkIsDone();
    return true;
}

void BM_RotationSnapshot(benchmark::State& state)
{
    std::vector<double> first, warm, frames;
    for (auto _ : state) {
        const fresh_process::Run run = fresh_process::run({ "snapshot" });
        if (!run.ok || run["warm_ms"] < 0) {
            state.SkipWithError("the snapshot failed in its process");
            return;
        }
        first.push_back(run["first_ms"]);
        warm.push_back(run["warm_ms"]);
        frames.push_back(run["canvas_frame_ms"]);
    }
    fresh_process::setRange(state, "first_ms", first);
    fresh_process::setRange(state, "warm_ms", warm);
    fresh_process::setRange(state, "canvas_frame_ms", frames);
    state.SetLabel("2048 x 2048 view port of a 2048 x 1536 view, 4096 x 3072 photo; aim 50 ms");
}
BENCHMARK(BM_RotationSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_InteractiveResize(benchmark::State& state)
{
    canvas_bench::ScratchFolders folders("tavric-resize-bench");
    ::setenv("XDG_DATA_HOME", "/nonexistent-tavric-bench", 0);
    DesktopWindowHost::Options options;
    options.sizeInPoints = { 1024, 768 };
    auto host = DesktopWindowHost::create(options);
    if (!host) {
        state.SkipWithError("no window (is DISPLAY set?)");
        return;
    }
    MainInterfaceFile::registerEditorClasses();
    auto delegate = MainInterfaceFile::instantiateFromMainBundle();
    auto controller = delegate ? std::dynamic_pointer_cast<TavricViewController>(delegate->mainViewController()) : nullptr;
    auto canvas = controller ? std::dynamic_pointer_cast<IPadMainEditorView>(controller->glView()) : nullptr;
    if (!canvas) {
        state.SkipWithError("no editor screen");
        return;
    }
    auto& application = UIApplication::sharedApplication();
    application.setDelegate(delegate);
    TavricViewController::markLaunchedBefore(); // not a first run: no tutorial
    application.finishLaunching();
    host->show();
    auto& loop = RunLoop::main();
    for (int i = 0; i < 100 && !host->readWindowPixels(); ++i)
        host->waitForEvents(0.05);
    std::vector<uint8_t> rgba(size_t(canvas_bench::kPhotoWidth) * canvas_bench::kPhotoHeight * 4);
    fillPhotoLikePixels(rgba.data(), canvas_bench::kPhotoWidth, canvas_bench::kPhotoHeight);
    controller->acquisitionManagerDidAcquireImage_withMetadata(
        Image::imageWithPixels(canvas_bench::kPhotoWidth, canvas_bench::kPhotoHeight, std::move(rgba),
                               ImageAlphaInfo::NoneSkipLast),
        Value());
    loop.runFor(2.5);
    host->processEvents();
    if (!controller->editSession()->isReadyForDrawing()) {
        state.SkipWithError("no photo on the canvas");
        return;
    }

    std::vector<double> steps;
    double rssBefore = 0, rssAfterFirst = 0, rssAfter = 0;
    int missed = 0;
    for (auto _ : state) {
        if (rssBefore == 0)
            rssBefore = double(fresh_process::statusKiB("VmRSS")) / 1024;
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 1; i <= 60; ++i) {
                const double t = double(pass == 0 ? i : 60 - i) / 60;
                const CGSize size { std::round(1024 - 256 * t), std::round(768 + 256 * t) };
                host->setSizeInPoints(size);
                // The window system's answer is not the program's work: wait until SDL has it.
                for (int k = 0; k < 200 && !(host->windowSize() == size); ++k)
                    SDL_WaitEventTimeout(nullptr, 20);
                const uint64_t frames = host->presentedFrameCount();
                const auto start = Clock::now();
                host->processEvents();
                // The canvas is redrawn at the transition's completion, on a later turn, ahead of
                // the window's frame, which is put into the window once the driver has drawn it.
                for (int k = 0; k < 10 && host->presentedFrameCount() < frames + 1; ++k)
                    host->processEvents();
                glFinish();
                host->readWindowPixels(CGRectMake(0, 0, 2, 2));
                steps.push_back(millisecondsSince(start));
                if (!(UIScreen::mainScreen().bounds().size == size))
                    ++missed;
            }
        }
        // The resident set once the window has kept its size for a moment, as a user who stops
        // dragging leaves it (what the drag freed goes back then, not at every step).
        loop.runFor(0.5);
        host->processEvents();
        rssAfter = double(fresh_process::statusKiB("VmRSS")) / 1024;
        if (rssAfterFirst == 0)
            rssAfterFirst = rssAfter;
    }
    state.counters["max_step_ms"] = *std::max_element(steps.begin(), steps.end());
    state.counters["median_step_ms"] = median(steps);
    std::vector<double> sorted = steps;
    std::sort(sorted.begin(), sorted.end());
    state.counters["p90_step_ms"] = sorted[sorted.size() * 9 / 10];
    state.counters["first_step_ms"] = steps.front();
    state.counters["rss_after_first_drag_MiB"] = rssAfterFirst;
    state.counters["steps_over_33ms"] = double(std::count_if(steps.begin(), steps.end(), [](double s) { return s > 33; }));
    state.counters["rss_before_MiB"] = rssBefore;
    state.counters["rss_after_MiB"] = rssAfter;
    state.counters["sizes_missed"] = missed;
    state.SetLabel("60 steps 1024x768 <-> 768x1024 points, 4096 x 3072 photo; aim: no step over 33 ms");
    delegate->tearDown();
    application.setDelegate(nullptr);
    loop.runUntilIdle();
}
BENCHMARK(BM_InteractiveResize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    if (fresh_process::isChild(argc, argv))
        return fresh_process::childMain(argc, argv, [](const std::vector<std::string>& arguments) {
            return !arguments.empty() && arguments[0] == "snapshot" && snapshotInFreshProcess(arguments);
        });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
