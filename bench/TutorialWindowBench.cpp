// The tutorial in a real window (needs an X display; scripts/run-with-xvfb.sh gives it a private
// Xvfb, where GL is Mesa's llvmpipe): the screen in a window of 768 x 1024 points at one pixel per
// point (a tablet held upright; twice that would not fit Xvfb's screen), the first slide's movie
// at 768 x 576 points, played for kSeconds on the real clock.
//
// BM_TutorialFramesOnTimeInTheWindow: each movie frame's lateness when it reached the window: the
// clock at its display frame less the time the frame was due (what the movie view tells; below 0
// when the view drew it ahead, for the display frame that shows it), plus the time from that draw
// until the host had presented the window's frame. Reported: the share of
// the movie's frames (shown and dropped) shown within one display frame, 16.7 ms, of their time
// (aim >= 95 %), the count later than two display frames (aim 0), the frames dropped, the loop
// seam (the first frame of a loop after the last of the one before: the larger of its lateness and
// its gap after that last frame beyond one movie frame; aim <= 16.7 ms); and the process's CPU per second of movie
// against `ffmpeg -threads 1 -i <movie> -f null -` per second of movie, measured in the same run
// (aim 3 x). The run loop is the host's own, waiting on SDL's events; the bench looks at the
// host's presented-frame count after each turn of it. Beside them, to read a miss by: the mean
// lateness at the draw and from the draw to the present, and the window frames presented. One-minute load average beside it.
#include "DesktopWindowHost.h"
#include "EAGLContext.h"
#include "FreshProcess.h"
#include "QMMoviePlayerView.h"
#include "RunLoop.h"
#include "TutorialBenchMovies.h"
#include "AVVideoFrame.h"
#include "TutorialSlideWithMovie.h"
#include "TutorialSlidesProvider.h"
#include "TutorialViewController.h"
#include "UINavigationController.h"
#include "UIScreen.h"
#include "UIWindow.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace platform;

namespace {

using fresh_process::Clock;
using fresh_process::millisecondsSince;
namespace tb = tutorial_bench;

constexpr double kSeconds = 20;

void BM_TutorialFramesOnTimeInTheWindow(benchmark::State& state)
{
    state.counters["load_avg"] = tb::loadAverage();
    const std::string resources = NSBundle::mainBundle().resourceDirectory();
    tb::ScratchFolder scratch;
    const auto movie = scratch.path.empty() ? std::nullopt : tb::benchmarkMovie(scratch.path);
    double movieSeconds = 0;
    if (!movie || tb::bareOpenAndFirstFrameMs(movie->path, &movieSeconds) < 0 || movieSeconds <= 0
        || !tb::useBundleWithTutorial(scratch.path, *movie)) {
        state.SkipWithError("no movie (is ffmpeg installed?)");
        return;
    }
    std::printf("movie: %s (%s, %.2f s)\n", movie->path.c_str(), movie->fromBundle ? "the bundle's" : "stand-in from ffmpeg's testsrc",
                movieSeconds);

    DesktopWindowHost::Options options;
    options.title = "Tavric tutorial bench";
    options.sizeInPoints = { 768, 1024 };
    options.extraScale = 1;
    auto host = DesktopWindowHost::create(options);
    if (!host) {
        state.SkipWithError("no window (is DISPLAY set?)");
        return;
    }
    std::printf("GL renderer: %s\n", host->context()->renderer().c_str());
    auto provider = TutorialSlidesProvider::initWithBaseDirectory("tutorial");
    if (!provider || provider->numSlides() < 1) {
        state.SkipWithError("the tutorial has no slides");
        return;
    }
    auto window = UIWindow::init();
    auto tutorial = TutorialViewController::initWithNibName_bundle();
    tutorial->setDataSource(provider);
    tutorial->setAlwaysShowDoneButton(true);
    window->setRootViewController(UINavigationController::initWithRootViewController(tutorial));
    window->makeKeyAndVisible();
    host->show();

    // Each frame drawn, with its lateness at the draw and the time of the draw; settled when the
    // host presents.
    struct Drawn {
        int64_t index = 0;
        double lateness = 0;
        Clock::time_point drawnAt;
    };
    std::vector<Drawn> waiting;
    std::vector<Drawn> presented;
    std::vector<double> presentedLateness;
    auto slide = [&]() -> std::shared_ptr<TutorialSlideWithMovie> {
        auto found = tutorial->slides().find(0);
        return found == tutorial->slides().end() ? nullptr : found->second;
    };
    auto runUntil = [&](auto&& done, double seconds) {
        const auto start = Clock::now();
        while (!done() && millisecondsSince(start) < seconds * 1000)
            RunLoop::main().runOnce(0.02);
        return done();
    };
    if (!runUntil([&] { return slide() && slide()->movieView()->framesShown() > 0; }, 10)) {
        state.SkipWithError("the first slide's movie showed no frame (the player failed?)");
        window->setRootViewController(nullptr);
        return;
    }
    auto movieView = slide()->movieView();

    for (auto _ : state) {
        waiting.clear();
        presented.clear();
        // The two parts of the lateness: at the movie view's draw, and from there until presented.
        double drawLateness = 0, presentDelay = 0;
        const uint64_t framesBefore = host->presentedFrameCount();
        uint64_t frames = framesBefore;
        // Stamps the frames drawn so far once the host has presented since.
        auto settle = [&] {
            if (host->presentedFrameCount() == frames || waiting.empty())
                return;
            frames = host->presentedFrameCount();
            const auto now = Clock::now();
            for (Drawn& drawn : waiting) {
                drawLateness += drawn.lateness;
                const double untilPresented = std::chrono::duration<double>(now - drawn.drawnAt).count();
                presentDelay += untilPresented;
                drawn.lateness += untilPresented;
                drawn.drawnAt = now;
                presented.push_back(drawn);
            }
            waiting.clear();
        };
        // The view asks the window for a frame before it tells the observer, so the host's frame
        // is posted before the post made here, which runs right after that frame was presented.
        movieView->setFramePresentationObserver([&](const AVVideoFrame& frame, double lateness) {
            waiting.push_back({ frame.index, lateness, Clock::now() });
            RunLoop::main().post(settle);
        });
        const int64_t droppedBefore = movieView->framesDropped();
        const double cpuBefore = tb::processCPUSeconds();
        const auto start = Clock::now();
        while (millisecondsSince(start) < kSeconds * 1000) {
            RunLoop::main().runOnce(0.05);
            settle();
        }
        const double played = millisecondsSince(start) / 1000;
        const double cpu = tb::processCPUSeconds() - cpuBefore;
        const int64_t dropped = movieView->framesDropped() - droppedBefore;
        movieView->setFramePresentationObserver(nullptr);
        RunLoop::main().runUntilIdle();

        const double frameSeconds = tb::kDisplayFrameMs / 1000;
        int64_t onTime = 0, laterThanTwo = 0;
        double worst = 0;
        for (const Drawn& drawn : presented) {
            onTime += drawn.lateness <= frameSeconds;
            laterThanTwo += drawn.lateness > 2 * frameSeconds;
            worst = std::max(worst, drawn.lateness);
        }
        // The seams: the first frame of a loop (frame 0, or a later one when 0 was dropped) after
        // the last of the one before.
        double seam = 0;
        int seams = 0;
        const double movieFrame = 1.0 / 30;
        for (size_t i = 1; i < presented.size(); ++i) {
            if (presented[i].index < presented[i - 1].index) {
                const double gap = std::chrono::duration<double>(presented[i].drawnAt - presented[i - 1].drawnAt).count() - movieFrame;
                seam = std::max({ seam, presented[i].lateness, gap });
                ++seams;
            }
        }
        const double due = double(presented.size()) + double(dropped);
        const double ffmpeg = tb::ffmpegCPUSeconds(movie->path);
        state.counters["on_time_percent"] = due > 0 ? 100 * double(onTime) / due : 0;
        state.counters["on_time_aim_percent"] = 95;
        state.counters["later_than_two_frames"] = double(laterThanTwo);
        state.counters["later_than_two_aim"] = 0;
        state.counters["worst_lateness_ms"] = worst * 1000;
        state.counters["frames_shown"] = double(presented.size());
        state.counters["frames_dropped"] = double(dropped);
        if (seams > 0)
            state.counters["loop_seam_ms"] = seam * 1000;
        state.counters["loop_seams"] = seams;
        state.counters["window_frames_presented"] = double(host->presentedFrameCount() - framesBefore);
        if (!presented.empty()) {
            state.counters["draw_lateness_mean_ms"] = 1000 * drawLateness / double(presented.size());
            state.counters["present_delay_mean_ms"] = 1000 * presentDelay / double(presented.size());
        }
        state.counters["loop_seam_aim_ms"] = tb::kDisplayFrameMs;
        state.counters["cpu_s_per_movie_s"] = cpu / played;
        if (ffmpeg > 0) {
            state.counters["ffmpeg_cpu_s_per_movie_s"] = ffmpeg / movieSeconds;
            state.counters["ratio_to_ffmpeg"] = (cpu / played) / (ffmpeg / movieSeconds);
        }
        state.counters["ratio_aim"] = 3;
    }
    state.SetLabel("llvmpipe under Xvfb, 768 x 1024 points at 1 px/pt; aims: >= 95 % on time, 0 later than 2 frames, "
                   "seam <= 16.7 ms, CPU <= 3 x ffmpeg");
    if (auto shown = slide())
        shown->setVisible(false);
    window->setRootViewController(nullptr);
    RunLoop::main().runUntilIdle();
    // The views go before the host, whose context they drew with.
    movieView.reset();
    tutorial.reset();
    window.reset();
    host.reset();
    NSBundle::mainBundle().setResourceDirectory(resources);
}
BENCHMARK(BM_TutorialFramesOnTimeInTheWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    RunLoop::main();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
