// The editor's toolbar in the desktop window: from a click on a toolbar button to the first frame
// that shows its popover, read back from the X server, in milliseconds and in frames presented,
// for the Settings, Brush and Save/Share buttons, and to the end of its appearance (a fade); the
// settings page at its largest (six rows: a pen was seen), the brush page with its controls; the
// program's own editor screen (from the main interface file) with a 24 MP photo open, in a window
// of 1024 x 768 points. Aim: on screen within 2 frames (33 ms) on llvmpipe. Reference in the same run: a frame of the whole window, read back alike.
// The first click of each button comes first in the process, as a user meets it. Needs an X
// display; scripts/run-benchmarks.sh gives it a private Xvfb.
//
// Also an adjustment slider dragged with the mouse for two seconds on a canvas of 2048 x 1536
// pixels (the window at 2 pixels a point) through the real-time compositor: the canvas redraws a
// second, the cost of one canvas redraw (drawView to glFinish, same picture), and the longest the
// main loop went without running a 1 ms heartbeat timer. Aims: at most 30 redraws a second, each
// at most 16 ms, the loop never blocked past 33 ms.
#include "AdjustmentSlider.h"
#include "AdjustmentsPanelController.h"
#include "AppDelegate.h"
#include "CAEAGLLayer.h"
#include "BackgroundWarmUp.h"
#include "BenchPhotos.h"
#include "DataStore.h"
#include "DesktopWindowHost.h"
#include "FileURL.h"
#include "FreshProcess.h"
#include "IPadTavricViewController.h"
#include "MainEditorView.h"
#include "MainInterfaceFile.h"
#include "NSUserDefaults.h"
#include "NSTimer.h"
#include "RunLoop.h"
#include "TavricEditSession.h"
#include "UIApplication.h"
#include "UIBarButtonItem.h"
#include "UIPopoverController.h"
#include "UIWindow.h"

#include <GLES2/gl2.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace platform;

namespace {

namespace fs = std::filesystem;
using fresh_process::Clock;
using fresh_process::millisecondsSince;

struct Scene {
    std::string home;
    std::unique_ptr<DesktopWindowHost> host;
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<IPadTavricViewController> controller;

    ~Scene()
    {
        if (delegate) {
            BackgroundWarmUp::shared().waitUntilBackgroundWorkIsDone();
            delegate->tearDown();
            UIApplication::sharedApplication().setDelegate(nullptr);
            RunLoop::main().runUntilIdle();
            DataStore::waitForAllAsyncWriteTasksToFinish();
        }
        controller.reset();
        delegate.reset();
        host.reset();
        std::error_code ignored;
        if (!home.empty())
            fs::remove_all(home, ignored);
    }

    template<typename Condition>
    bool runUntil(Condition done, double seconds)
    {
        const auto start = Clock::now();
        while (!done()) {
            if (millisecondsSince(start) > seconds * 1000)
                return false;
            host->waitForEvents(0.005);
        }
        return true;
    }

    // Window-system units per point.
    double scale = 1;

    std::string setUp(double extraScale = 1)
    {
        scale = extraScale;
        std::string pattern = (fs::temp_directory_path() / "toolbar-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return "no scratch folder";
        home = pattern;
        fresh_process::useHome(home);
        const auto* photo = bench_photos::photo(bench_photos::Kind::Camera24MPSmallFile);
        if (!photo)
            return "cannot make the photo";

        DesktopWindowHost::Options options;
        options.sizeInPoints = { 1024, 768 };
        options.extraScale = extraScale;
        host = DesktopWindowHost::create(options);
        if (!host)
            return "no window (is DISPLAY set?)";
        MainInterfaceFile::registerEditorClasses();
        delegate = MainInterfaceFile::instantiateFromMainBundle();
        if (!delegate)
            return "the interface file made no application";
        controller = std::dynamic_pointer_cast<IPadTavricViewController>(delegate->mainViewController());
        if (!controller)
            return "the editor screen is not the tablet's";
        auto& application = UIApplication::sharedApplication();
        // A second scene in the process launches afresh.
        application.resetLifeCycleForTesting();
        application.setDelegate(delegate);
        // The settings page at its largest: with the pen pressure row.
        NSUserDefaults::standardUserDefaults().setBool_forKey(true, "ApplePencilDetectedKey");
        TavricViewController::markLaunchedBefore(); // not a first run: no tutorial
        application.finishLaunching();
        application.openURL_options(fileURLWithPath(photo->path));
        host->show();
        if (!runUntil([&] { return controller->editSession() && controller->editSession()->isReadyForDrawing(); }, 120))
            return "the photo did not open";
        // The fade to grey and the first idle turns, as a user's first click finds them.
        runUntil([] { return false; }, 3);
        controller->dismissPopovers();
        runUntil([] { return false; }, 0.2);
        return {};
    }

    SDL_Event click(uint32_t type, CGPoint point) const
    {
        SDL_Event e {};
        e.type = type;
        e.button.windowID = host->sdlWindowID();
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = int(std::lround(point.x * scale));
        e.button.y = int(std::lround(point.y * scale));
        return e;
    }
    SDL_Event motion(CGPoint point) const
    {
        SDL_Event e {};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = host->sdlWindowID();
        e.motion.x = int(std::lround(point.x * scale));
        e.motion.y = int(std::lround(point.y * scale));
        e.motion.state = SDL_BUTTON_LMASK;
        return e;
    }
};

struct Round {
    // To the first frame that shows the popover, and the frames presented until then.
    double milliseconds = -1;
    double frames = -1;
    // To the first frame after its appearance has ended.
    double settledMilliseconds = -1;
};

Round clickAndWaitForPopover(Scene& scene, const std::shared_ptr<UIBarButtonItem>& item)
{
    Round round;
    auto view = UIPopoverController::viewForBarButtonItem(item);
    if (!view)
        return round;
    const CGRect frame = view->convertRect_toView(view->bounds(), nullptr);
    const CGPoint centre = CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame));
    SDL_Event down = scene.click(SDL_MOUSEBUTTONDOWN, centre), up = scene.click(SDL_MOUSEBUTTONUP, centre);
    // Press and release come apart, as a person's click does; the time runs from the release,
    // where the button acts.
    SDL_Event move = scene.motion(centre);
    SDL_PushEvent(&move);
    SDL_PushEvent(&down);
    scene.host->processEvents();
    const uint64_t framesBeforeRelease = scene.host->presentedFrameCount();
    const auto start = Clock::now();
    SDL_PushEvent(&up);
    // A frame is presented at the end of a run-loop task, and the popover's appearance runs as
    // timed frames within one pass of the loop; a fine timer, run between those tasks, notes the
    // first frame presented with the popover in the window and the end of its appearance.
    uint64_t framesAtFirst = 0;
    auto watch = NSTimer::scheduledTimerWithTimeInterval(0.0005, true, [&](NSTimer& timer) {
        const auto content = scene.controller->presentedViewController();
        if (!content || scene.host->presentedFrameCount() <= framesBeforeRelease)
            return;
        if (round.milliseconds < 0) {
            // Until the X server has the frame.
            scene.host->readWindowPixels(CGRectMake(0, 0, 2, 2));
            round.milliseconds = millisecondsSince(start);
            framesAtFirst = scene.host->presentedFrameCount();
            round.frames = double(framesAtFirst - framesBeforeRelease);
        }
        if (!content->isBeingPresented() && scene.host->presentedFrameCount() > framesAtFirst) {
            round.settledMilliseconds = millisecondsSince(start);
            timer.invalidate();
        }
    });
    while (round.settledMilliseconds < 0 && millisecondsSince(start) < 5000)
        scene.host->waitForEvents(0.001);
    watch->invalidate();
    scene.controller->dismissPopovers();
    scene.runUntil([] { return false; }, 0.2);
    return round;
}

void BM_ToolbarClickToPopover(benchmark::State& state)
{
    Scene scene;
    if (const std::string failure = scene.setUp(); !failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    const std::vector<std::pair<const char*, std::shared_ptr<UIBarButtonItem>>> buttons {
        { "settings", scene.controller->settingsButton() },
        { "brush", scene.controller->brushButton() },
        { "save_share", scene.controller->menuButton() },
        { "adjustments", scene.controller->adjustmentsToggleButton() },
    };
    std::vector<double> whole;
    for (auto _ : state) {
        for (const auto& [name, item] : buttons) {
            std::vector<double> milliseconds, frames, settled;
            for (int i = 0; i < 8; ++i) {
                const Round round = clickAndWaitForPopover(scene, item);
                if (round.milliseconds < 0) {
                    state.SkipWithError((std::string("no popover for ") + name).c_str());
                    return;
                }
                if (i == 0)
                    state.counters[std::string(name) + "_first_ms"] = round.milliseconds;
                milliseconds.push_back(round.milliseconds);
                settled.push_back(round.settledMilliseconds);
                frames.push_back(round.frames);
            }
            fresh_process::setRange(state, std::string(name) + "_ms", milliseconds);
            fresh_process::setRange(state, std::string(name) + "_frames", frames);
            fresh_process::setRange(state, std::string(name) + "_appeared_ms", settled);
        }
        for (int i = 0; i < 8; ++i) {
            scene.delegate->window()->setNeedsDisplayAll();
            const auto start = Clock::now();
            scene.host->displayFrameIfNeeded();
            scene.host->readWindowPixels(CGRectMake(0, 0, 2, 2));
            whole.push_back(millisecondsSince(start));
        }
    }
    fresh_process::setRange(state, "whole_window_frame_ms", whole);
    state.SetLabel("24 MP photo open, 1024 x 768 points; aim 2 frames, 33 ms");
}
BENCHMARK(BM_ToolbarClickToPopover)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// In a process of its own (the toolbar's clicks come first in theirs): the drag, three times,
// its figures printed for the parent.
bool dragAdjustmentSliderInChild()
{
    Scene scene;
    if (const std::string failure = scene.setUp(2); !failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return false;
    }
    auto& canvas = *scene.controller->glView();
    scene.controller->toggleImageAdjustmentsDrawer();
    // The popover's appearance and the switch to the real-time compositor.
    scene.runUntil([] { return false; }, 0.5);
    const auto panel = scene.controller->adjustmentsPanelController();
    if (!panel || scene.controller->editSession()->currentManipTask() != 1) {
        std::fprintf(stderr, "the adjustments popover did not open\n");
        return false;
    }
    const auto& slider = *panel->allSliders().at(AdjustmentsPanelController::Brightness);
    const CGRect track = slider.convertRect_toView(slider.bounds(), nullptr);

    std::vector<double> redrawsPerSecond, blocked, redraw;
    for (int round = 0; round < 3; ++round) {
        const CGRect thumb = slider.convertRect_toView(
            slider.thumbRectForBounds_trackRect_value(slider.bounds(), slider.trackRectForBounds(slider.bounds()), slider.value()),
            nullptr);
        const CGPoint grab = CGPointMake(CGRectGetMidX(thumb), CGRectGetMidY(thumb));
        // The heartbeat: the longest gap between its runs is the longest the loop was held.
        double longestGap = 0;
        auto last = Clock::now();
        auto heartbeat = NSTimer::scheduledTimerWithTimeInterval(0.001, true, [&](NSTimer&) {
            longestGap = std::max(longestGap, millisecondsSince(last));
            last = Clock::now();
        });
        SDL_Event down = scene.click(SDL_MOUSEBUTTONDOWN, grab);
        SDL_PushEvent(&down);
        scene.host->processEvents();
        const uint64_t framesBefore = canvas.eaglLayer()->presentedFrameCount();
        const auto start = Clock::now();
        // Back and forth across the track, a move every 8 ms (a 125 Hz mouse).
        double nextMove = 0;
        while (millisecondsSince(start) < 2000) {
            const double now = millisecondsSince(start);
            if (now >= nextMove) {
                const double phase = std::fmod(now / 1000, 1.0);
                const double span = track.width() - 40;
                const double x = grab.x + span * (phase < 0.5 ? phase : 1 - phase) * (grab.x < CGRectGetMidX(track) ? 1 : -1);
                SDL_Event move = scene.motion(CGPointMake(x, grab.y));
                SDL_PushEvent(&move);
                nextMove += 8;
            }
            scene.host->waitForEvents(0.001);
        }
        const double seconds = millisecondsSince(start) / 1000;
        SDL_Event up = scene.click(SDL_MOUSEBUTTONUP, grab);
        SDL_PushEvent(&up);
        scene.runUntil([] { return false; }, 0.2);
        heartbeat->invalidate();
        redrawsPerSecond.push_back(double(canvas.eaglLayer()->presentedFrameCount() - framesBefore) / seconds);
        blocked.push_back(longestGap);
    }
    // One redraw of the adjusted picture, to the end of the GPU's work.
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        canvas.drawView();
        glFinish();
        redraw.push_back(millisecondsSince(start));
    }
    const auto report = [](const std::string& name, const std::vector<double>& values) {
        fresh_process::report(name, fresh_process::median(values));
        fresh_process::report(name + "_max", *std::max_element(values.begin(), values.end()));
    };
    report("redraws_per_second", redrawsPerSecond);
    report("loop_blocked_ms", blocked);
    report("redraw_ms", redraw);
    fresh_process::report("canvas_pixels_wide", canvas.eaglLayer()->pixelsWide());
    return true;
}

void BM_AdjustmentSliderDrag(benchmark::State& state)
{
    for (auto _ : state) {
        const fresh_process::Run run = fresh_process::run({ "slider-drag" });
        if (!run.ok) {
            state.SkipWithError("the slider drag did not run");
            return;
        }
        for (const auto& [name, value] : run.figures) {
            if (name != "process_peak_MiB")
                state.counters[name] = value;
        }
    }
    state.SetLabel("24 MP photo, canvas 2048 x 1536, real-time compositor; aims 30/s, 16 ms, 33 ms");
}
BENCHMARK(BM_AdjustmentSliderDrag)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (fresh_process::isChild(argc, argv)) {
        RunLoop::main();
        return dragAdjustmentSliderInChild() ? 0 : 1;
    }
    RunLoop::main();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
