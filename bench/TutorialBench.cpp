// The tutorial's movies, headless (a window of 768 x 1024 points at one pixel per point, the slide
// filling it, its movie at 768 x 576 points, drawn with cairo as the window draws headless).
//
// BM_TutorialPlaybackCPU: a slide playing the movie on the real clock for kPlaybackSeconds after
// its first frame; the process's CPU (getrusage) per second of movie played, against ffmpeg's
// own decode of the whole movie on one thread (`ffmpeg -threads 1 -i <movie> -f null -`) per
// second of movie, measured in the same run. Aim: at most 2 x.
//
// BM_TutorialPosterToMovie: from activateSlide to the end of the window's frame that first draws
// the movie, against a bare
// libavformat open and first-frame decode of the same file (TutorialBenchMovies.h). Each run is
// a process of its own (FreshProcess.h): the first activation of the process, the reference after
// it, then kRounds warm rounds of both; the reference is also timed first in processes of its own
// (cold_reference_ms), for the first activation. Aim: at most 2 x the reference + one display
// frame (16.7 ms).
//
// BM_TutorialPageTurnWhileMovieOpens: the tutorial screen itself, on the real clock; the page
// control turns the page (the scroll's animation, then the next slide's movie opens and shows its
// first frame). The longest gap between two ticks of a display link of the bench's own is the
// longest main-thread frame, told with the main thread's CPU in it, its wait for a core and how
// late the tick that ended it woke after its display frame. Aim: at most one display frame,
// 16.7 ms. Beside it, the display frames the link missed (no tick) in the turns: a tick late by
// a few microseconds makes a gap over 16.7 ms without a frame missed. Aim: none. Beside them, the
// whole process's CPU and page faults a turn (every thread's: the decoding and reading threads
// compete with the main thread for the cores).
//
// BM_TutorialMemory (a process of its own, on a virtual clock stepped a movie frame at a time
// with a short real wait between steps for the decoder, and at real pace for a second before each
// point): the resident set once the first movie
// plays, then after 10 loops of it, halfway through 50 page turns and after them, and after the
// allocator has given back what it can (malloc_trim); and the most players alive and ready at
// once (each holds decoded frames); beside the resident set, the allocator's bytes in use
// (mallinfo2), to tell memory in use from memory the allocator keeps, and the movie frames' pixels
// alive (pages of their own: decoded ahead, shown, kept for a restart or for reuse) and the growth
// of the mapped files' pages (code run for the first time), and of the main heap's and the other
// threads' arenas' resident pages. Aims: within
// 4 MiB; at most 3 players. Then the slide shown last loops on to 100 loops in all, and the
// resident set is taken again (to show it flat).
//
// Every benchmark reports the one-minute load average it started under ("load_avg").
#include "Clock.h"
#include "FreshProcess.h"
#include "RunLoop.h"
#include "TutorialBenchMovies.h"
#include "QMMoviePlayerView.h"
#include "TutorialSlideModel.h"
#include "TutorialSlideWithMovie.h"
#include "TutorialSlidesProvider.h"
#include "TutorialViewController.h"
#include "AVPlayer.h"
#include "AVVideoFrame.h"
#include "CADisplayLink.h"
#include "UIControl.h"
#include "UINavigationController.h"
#include "UIPageControl.h"
#include "UIScreen.h"
#include "UIWindow.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <malloc.h>
#include <sys/resource.h>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace {

using fresh_process::Clock;
using fresh_process::median;
using fresh_process::millisecondsSince;
using fresh_process::setRange;
namespace tb = tutorial_bench;

constexpr double kPlaybackSeconds = 8;
constexpr int kRounds = 8;
constexpr int kProcesses = 3;
constexpr int kPageTurns = 4;
constexpr int kMemoryLoops = 10;
constexpr int kLongLoops = 100;
constexpr int kMemoryPageTurns = 50;

// The movie and the bundle around it, made once by the parent process and handed to children.
struct Setup {
    tb::ScratchFolder scratch;
    std::optional<tb::Movie> movie;
    double movieSeconds = 0;
    bool bundleReady = false;
};

std::unique_ptr<Setup> g_setup;

Setup& setup()
{
    if (g_setup)
        return *g_setup;
    g_setup = std::make_unique<Setup>();
    if (g_setup->scratch.path.empty())
        return *g_setup;
    g_setup->movie = tb::benchmarkMovie(g_setup->scratch.path);
    if (g_setup->movie) {
        if (tb::bareOpenAndFirstFrameMs(g_setup->movie->path, &g_setup->movieSeconds) < 0)
            g_setup->movie.reset();
        else
            g_setup->bundleReady = tb::useBundleWithTutorial(g_setup->scratch.path, *g_setup->movie);
        std::printf("movie: %s (%s, %.2f s)\n", g_setup->movie ? g_setup->movie->path.c_str() : "none",
                    g_setup->movie && g_setup->movie->fromBundle ? "the bundle's" : "stand-in from ffmpeg's testsrc", g_setup->movieSeconds);
    }
    return *g_setup;
}

// The headless window's frames drawn, and when the last one was done.
uint64_t g_windowFrames = 0;
Clock::time_point g_lastWindowFrame;

// A headless window of the tablet held upright, one pixel per point; the host's part (a frame
// whenever the window asks for one) is a post on the run loop.
std::shared_ptr<UIWindow> makeWindow()
{
    UIScreen::mainScreen().setScale(1);
    UIScreen::mainScreen().setBounds(CGRectMake(0, 0, 768, 1024));
    auto window = UIWindow::init();
    std::weak_ptr<UIWindow> weak = window;
    window->setDisplayRequestHandler([weak] {
        RunLoop::main().post([weak] {
            if (auto shown = weak.lock(); shown && shown->displayIfNeeded()) {
                ++g_windowFrames;
                g_lastWindowFrame = Clock::now();
            }
        });
    });
    window->makeKeyAndVisible();
    window->displayIfNeeded();
    return window;
}

std::shared_ptr<TutorialSlideModel> modelFor(const std::string& moviePath)
{
    auto model = TutorialSlideModel::init();
    model->movieURL = tb::fileURL(moviePath);
    model->moviePlaybackLoops = true;
    model->slideTitle = "Paint colour back";
    model->slideText = "Drag over the photo to paint its colour back.";
    return model;
}

bool playerFailed(const QMMoviePlayerView& view)
{
    return view.player() && view.player()->status() == AVPlayerStatus::Failed;
}

// Runs the real-clock loop until `done` holds or `seconds` pass; whether it held.
template<typename Done>
bool runUntil(Done&& done, double seconds)
{
    const auto start = Clock::now();
    while (!done()) {
        if (millisecondsSince(start) > seconds * 1000)
            return false;
        RunLoop::main().runOnce(0.005);
    }
    return true;
}

void BM_TutorialPlaybackCPU(benchmark::State& state)
{
    Setup& s = setup();
    state.counters["load_avg"] = tb::loadAverage();
    if (!s.movie) {
        state.SkipWithError("no movie (is ffmpeg installed?)");
        return;
    }
    auto window = makeWindow();
    for (auto _ : state) {
        auto slide = TutorialSlideWithMovie::initWithFrame(window->bounds());
        window->addSubview(slide);
        slide->setModel(modelFor(s.movie->path));
        slide->setVisible(true);
        slide->activateSlide();
        auto movieView = slide->movieView();
        if (!runUntil([&] { return movieView->framesShown() > 0 || playerFailed(*movieView); }, 10) || playerFailed(*movieView)) {
            state.SkipWithError("the movie showed no frame (the player failed?)");
            return;
        }
        const int64_t shownBefore = movieView->framesShown();
        const int64_t droppedBefore = movieView->framesDropped();
        const double cpuBefore = tb::processCPUSeconds();
        const auto start = Clock::now();
        RunLoop::main().runFor(kPlaybackSeconds);
        const double played = millisecondsSince(start) / 1000;
        const double cpu = tb::processCPUSeconds() - cpuBefore;
        const double shown = double(movieView->framesShown() - shownBefore);
        const double dropped = double(movieView->framesDropped() - droppedBefore);
        slide->setVisible(false);
        slide->removeFromSuperview();
        RunLoop::main().runUntilIdle();

        const double ffmpeg = tb::ffmpegCPUSeconds(s.movie->path);
        if (ffmpeg <= 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.counters["cpu_s_per_movie_s"] = cpu / played;
        state.counters["ffmpeg_cpu_s_per_movie_s"] = ffmpeg / s.movieSeconds;
        state.counters["ratio_to_ffmpeg"] = (cpu / played) / (ffmpeg / s.movieSeconds);
        state.counters["ratio_aim"] = 2;
        state.counters["frames_shown"] = shown;
        state.counters["frames_dropped"] = dropped;
    }
    state.SetLabel("aim: ratio_to_ffmpeg <= 2");
}
BENCHMARK(BM_TutorialPlaybackCPU)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// In the child: activateSlide until the first movie frame is drawn, on a new slide each time.
double posterToMovie(UIWindow& window, const std::string& moviePath)
{
    auto slide = TutorialSlideWithMovie::initWithFrame(window.bounds());
    window.addSubview(slide);
    slide->setModel(modelFor(moviePath));
    slide->setVisible(true);
    window.displayIfNeeded();
    // The movie view takes its first frame on a display-link tick; the window's frame after that
    // shows it.
    std::optional<uint64_t> framesAtFirst;
    slide->movieView()->setFramePresentationObserver([&](const AVVideoFrame&, double) {
        if (!framesAtFirst)
            framesAtFirst = g_windowFrames;
    });
    const auto start = Clock::now();
    slide->activateSlide();
    const auto& movieView = *slide->movieView();
    const bool came = runUntil([&] { return (framesAtFirst && g_windowFrames > *framesAtFirst) || playerFailed(movieView); }, 10)
        && framesAtFirst;
    slide->movieView()->setFramePresentationObserver(nullptr);
    slide->setVisible(false);
    slide->removeFromSuperview();
    RunLoop::main().runUntilIdle();
    return came ? std::chrono::duration<double, std::milli>(g_lastWindowFrame - start).count() : -1;
}

bool posterToMovieInFreshProcess(const std::vector<std::string>& arguments)
{
    if (arguments.size() < 2)
        return false;
    const std::string& movie = arguments[1];
    if (arguments[0] == "reference-first") {
        const double cold = tb::bareOpenAndFirstFrameMs(movie);
        fresh_process::report("cold_reference_ms", cold);
        return cold >= 0;
    }
    auto window = makeWindow();
    const double first = posterToMovie(*window, movie);
    const double firstReference = tb::bareOpenAndFirstFrameMs(movie);
    if (first < 0 || firstReference < 0)
        return false;
    std::vector<double> warm, references;
    for (int round = 0; round < kRounds; ++round) {
        references.push_back(tb::bareOpenAndFirstFrameMs(movie));
        warm.push_back(posterToMovie(*window, movie));
        if (warm.back() < 0 || references.back() < 0)
            return false;
    }
    fresh_process::report("first_poster_to_movie_ms", first);
    fresh_process::report("first_reference_ms", firstReference);
    fresh_process::report("poster_to_movie_ms", median(warm));
    fresh_process::report("reference_ms", median(references));
    return true;
}

void BM_TutorialPosterToMovie(benchmark::State& state)
{
    Setup& s = setup();
    state.counters["load_avg"] = tb::loadAverage();
    if (!s.movie) {
        state.SkipWithError("no movie (is ffmpeg installed?)");
        return;
    }
    std::map<std::string, std::vector<double>> figures;
    for (auto _ : state) {
        for (int process = 0; process < kProcesses; ++process) {
            const fresh_process::Run run = fresh_process::run({ "tutorial", "poster", s.movie->path });
            if (!run.ok) {
                state.SkipWithError("the movie did not show in its process (the player failed?)");
                return;
            }
            for (const auto& [name, value] : run.figures)
                figures[name].push_back(value);
            const fresh_process::Run cold = fresh_process::run({ "tutorial", "reference-first", s.movie->path });
            if (!cold.ok) {
                state.SkipWithError("the bare reference failed");
                return;
            }
            figures["cold_reference_ms"].push_back(cold["cold_reference_ms"]);
        }
    }
    for (const auto& [name, values] : figures)
        setRange(state, name, values);
    // The aims in milliseconds: twice the reference and one display frame.
    state.counters["first_aim_ms"] = 2 * median(figures["cold_reference_ms"]) + tb::kDisplayFrameMs;
    state.counters["warm_aim_ms"] = 2 * median(figures["reference_ms"]) + tb::kDisplayFrameMs;
    state.SetLabel("aim: <= 2 x bare libavformat open + first frame, + 16.7 ms");
}
BENCHMARK(BM_TutorialPosterToMovie)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tutorial screen as the help screen presents it, in a headless window.
struct TutorialScreen {
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<TutorialViewController> tutorial;

    bool show()
    {
        auto provider = TutorialSlidesProvider::initWithBaseDirectory("tutorial");
        if (!provider || provider->numSlides() < 2)
            return false;
        window = makeWindow();
        tutorial = TutorialViewController::initWithNibName_bundle();
        tutorial->setDataSource(provider);
        tutorial->setAlwaysShowDoneButton(true);
        window->setRootViewController(UINavigationController::initWithRootViewController(tutorial));
        window->displayIfNeeded();
        return true;
    }
    int64_t slides() const { return tutorial->dataSource()->numSlides(); }
    std::shared_ptr<TutorialSlideWithMovie> currentSlide() const
    {
        auto found = tutorial->slides().find(tutorial->currentSlideIndex());
        return found == tutorial->slides().end() ? nullptr : found->second;
    }
    // Whether the current slide is `index` and its own movie has drawn a frame since the turn
    // began (a view from the pool has drawn its earlier slide's movie before; a new player starts
    // the view's count again).
    bool shows(int64_t index) const
    {
        auto slide = currentSlide();
        if (tutorial->currentSlideIndex() != index || !slide || !slide->movieIsReadyToPlay() || !slide->model())
            return false;
        const auto& player = slide->movieView()->player();
        if (!player || player->url() != slide->model()->movieURL)
            return false;
        auto before = atTurn.find(slide.get());
        const bool samePlayer = before != atTurn.end() && before->second.player.lock() == player;
        return slide->movieView()->framesShown() > (samePlayer ? before->second.frames : 0);
    }
    // Whether the current slide's player has failed.
    bool failed() const
    {
        auto slide = currentSlide();
        return slide && slide->movieView()->player() && slide->movieView()->player()->status() == AVPlayerStatus::Failed;
    }
    // For a run that stops: what the current slide's player was doing.
    void tellWhyNotShown(int turn, int64_t page) const
    {
        auto slide = currentSlide();
        const auto player = slide ? slide->movieView()->player() : nullptr;
        std::fprintf(stderr, "turn %d to page %lld: current %d, %s, status %d%s%s, frames shown %lld\n", turn + 1,
                     (long long)page, int(tutorial->currentSlideIndex()), slide ? "a slide" : "no slide",
                     player ? int(player->status()) : -1, player && player->error() ? ": " : "",
                     player && player->error() ? player->error()->description.c_str() : "",
                     slide ? (long long)slide->movieView()->framesShown() : -1LL);
    }
    // Notes what each slide view has drawn so far, and with which player.
    void beginTurn()
    {
        atTurn.clear();
        auto note = [&](const std::shared_ptr<TutorialSlideWithMovie>& slide) {
            atTurn[slide.get()] = { slide->movieView()->player(), slide->movieView()->framesShown() };
        };
        for (const auto& [index, slide] : tutorial->slides())
            note(slide);
        for (const auto& slide : tutorial->unusedSlides())
            note(slide);
    }
    struct Drawn {
        std::weak_ptr<AVPlayer> player;
        int64_t frames = 0;
    };
    std::map<const TutorialSlideWithMovie*, Drawn> atTurn;
    // The page control's turn to the page, as a click on its dots (or the arrow keys) makes it.
    void turnTo(int64_t page)
    {
        beginTurn();
        tutorial->pageControl()->setCurrentPage(page);
        tutorial->pageControl()->sendActionsForControlEvents(UIControlEventValueChanged);
    }
    // Back and forth through the pages: the page after `page`.
    int64_t nextPage(int64_t page, int& direction) const
    {
        if (page + direction < 0 || page + direction >= slides())
            direction = -direction;
        return page + direction;
    }
    void close()
    {
        if (auto slide = currentSlide())
            slide->setVisible(false);
        window->setRootViewController(nullptr);
        RunLoop::main().runUntilIdle();
        tutorial.reset();
        window.reset();
    }
};

void BM_TutorialPageTurnWhileMovieOpens(benchmark::State& state)
{
    Setup& s = setup();
    state.counters["load_avg"] = tb::loadAverage();
    if (!s.movie || !s.bundleReady) {
        state.SkipWithError("no movie or no bundle (is ffmpeg installed?)");
        return;
    }
    TutorialScreen screen;
    if (!screen.show()) {
        state.SkipWithError("the tutorial has no slides");
        return;
    }
    if (!runUntil([&] { return screen.shows(0) || screen.failed(); }, 10) || !screen.shows(0)) {
        state.SkipWithError("the first slide's movie showed no frame (the player failed?)");
        screen.close();
        return;
    }
    std::vector<double> longest;
    // Where each turn's longest frame went on the main thread: its own CPU, the time it was ready
    // but waited for a core, and the times it gave the core up (waited for work, a lock, a join) or
    // had it taken.
    std::vector<double> longestCPU, longestRunDelay, longestWaits, longestPreemptions;
    std::vector<double> longestTickLate, ticksMissed;
    std::optional<Clock::time_point> lastTick;
    double lastFrame = 0; // the display frame of the last tick (the link's timestamp)
    tb::ThreadUsage lastUsage;
    double longestGap = 0;
    double longestLate = 0;
    int64_t missed = 0;
    tb::ThreadUsage longestUsage;
    auto link = CADisplayLink::displayLinkWithBlock([&](CADisplayLink& self) {
        const auto now = Clock::now();
        const double late = (platform::Clock::current()->uptime() - self.timestamp()) * 1000;
        const tb::ThreadUsage usage = tb::ThreadUsage::now();
        if (lastTick) {
            const double gap = std::chrono::duration<double, std::milli>(now - *lastTick).count();
            if (gap > longestGap) {
                longestGap = gap;
                longestLate = late;
                longestUsage = usage - lastUsage;
            }
            missed += std::max<int64_t>(0, std::llround((self.timestamp() - lastFrame) / CADisplayLink::frameInterval) - 1);
        }
        lastTick = now;
        lastFrame = self.timestamp();
        lastUsage = usage;
    });
    link->addToRunLoop(RunLoop::main());
    int64_t page = 0;
    int direction = 1;
    double turnsCPU = 0;
    double turnsFaults = 0;
    const auto pageFaults = [] {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_minflt + usage.ru_majflt);
    };
    for (auto _ : state) {
        for (int turn = 0; turn < kPageTurns; ++turn) {
            page = screen.nextPage(page, direction);
            runUntil([] { return false; }, 0.1);
            longestGap = 0;
            longestLate = 0;
            missed = 0;
            longestUsage = {};
            lastTick.reset();
            const double cpuBefore = tb::processCPUSeconds();
            const double faultsBefore = pageFaults();
            screen.turnTo(page);
            const bool shown = runUntil([&] { return screen.shows(page) || screen.failed(); }, 10) && screen.shows(page);
            // A little more: the first frames after the opening.
            runUntil([] { return false; }, 0.1);
            turnsCPU += tb::processCPUSeconds() - cpuBefore;
            turnsFaults += pageFaults() - faultsBefore;
            if (!shown) {
                state.SkipWithError("the next slide's movie showed no frame");
                break;
            }
            longest.push_back(longestGap);
            longestTickLate.push_back(longestLate);
            ticksMissed.push_back(double(missed));
            longestCPU.push_back(longestUsage.cpuMs);
            longestRunDelay.push_back(longestUsage.runDelayMs);
            longestWaits.push_back(double(longestUsage.waits));
            longestPreemptions.push_back(double(longestUsage.preemptions));
        }
    }
    link->invalidate();
    screen.close();
    if (longest.empty())
        return;
    setRange(state, "longest_frame_ms", longest);
    setRange(state, "longest_frame_main_cpu_ms", longestCPU);
    setRange(state, "longest_frame_main_waiting_for_a_core_ms", longestRunDelay);
    setRange(state, "longest_frame_main_waits", longestWaits);
    setRange(state, "longest_frame_main_preemptions", longestPreemptions);
    setRange(state, "longest_frame_tick_late_ms", longestTickLate);
    state.counters["process_cpu_ms_per_turn"] = turnsCPU * 1000 / double(longest.size());
    state.counters["process_page_faults_per_turn"] = turnsFaults / double(longest.size());
    state.counters["longest_frame_worst_ms"] = *std::max_element(longest.begin(), longest.end());
    state.counters["display_frames_missed"] = std::accumulate(ticksMissed.begin(), ticksMissed.end(), 0.0);
    state.counters["display_frames_missed_aim"] = 0;
    state.counters["aim_ms"] = tb::kDisplayFrameMs;
    state.SetLabel("aim: every frame <= 16.7 ms while the next movie opens, no display frame missed");
}
BENCHMARK(BM_TutorialPageTurnWhileMovieOpens)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// In the child, on a virtual clock: one movie frame of time (two display-link ticks), then a short
// real wait in which the decoder's and the opening's posts come in. The clock runs faster than
// the decoder may keep up with, so frames are dropped here: the figures are memory, not pace.
constexpr double kStep = 1.0 / 30;
void step(double realWait = 0.002)
{
    RunLoop::main().advance(kStep);
    RunLoop::main().runOnce(realWait);
}

// Outside the allocator's figures.
double framePixelsAliveMiB() { return double(FramePixelAllocator<uint8_t>::bytesAlive().load()) / (1024 * 1024); }

// Of the resident set, the pages of mapped files (the libraries' code and data as it is first
// run, fonts): a first pass through code not run before grows it once, and it is not memory the
// tutorial holds.
double fileBackedMiB() { return double(fresh_process::statusKiB("RssFile")) / 1024; }

// Of the resident set, the allocator's heaps: the main thread's (the program break) and the other
// threads' arenas (anonymous mappings of their own, each at a 64 MiB boundary), whose freed
// memory stays resident until the arena's top is trimmed.
struct HeapsResident {
    double mainMiB = 0;
    double threadArenasMiB = 0;
};
HeapsResident heapsResident()
{
    // An arena's heap is a 64 MiB reservation at a 64 MiB boundary: its part in use read-write,
    // the rest without access.
    constexpr unsigned long long arenaSize = 64ull << 20;
    struct Mapping {
        unsigned long long start = 0, end = 0;
        std::string perms, path;
        bool anonymous = false;
        double rssMiB = 0;
    };
    std::vector<Mapping> mappings;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    while (std::getline(smaps, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            if (!mappings.empty())
                mappings.back().rssMiB = double(std::stoll(line.substr(4))) / 1024;
            continue;
        }
        char perms[5] = {};
        unsigned long long start = 0, end = 0, offset = 0, inode = 0;
        char path[256] = {};
        const int fields = std::sscanf(line.c_str(), "%llx-%llx %4s %llx %*s %llu %255s", &start, &end, perms, &offset, &inode, path);
        if (fields >= 5 && end > start)
            mappings.push_back({ start, end, perms, path, fields == 5 && inode == 0 });
    }
    HeapsResident heaps;
    for (size_t i = 0; i < mappings.size(); ++i) {
        const Mapping& mapping = mappings[i];
        if (mapping.path == "[heap]") {
            heaps.mainMiB += mapping.rssMiB;
            continue;
        }
        if (!mapping.anonymous || mapping.perms != "rw-p" || mapping.start % arenaSize != 0)
            continue;
        const bool whole = mapping.end - mapping.start == arenaSize;
        const bool reserved = i + 1 < mappings.size() && mappings[i + 1].start == mapping.end && mappings[i + 1].perms == "---p"
            && mappings[i + 1].end - mapping.start == arenaSize;
        if (whole || reserved)
            heaps.threadArenasMiB += mapping.rssMiB;
    }
    return heaps;
}

bool memoryInFreshProcess(const std::vector<std::string>& arguments)
{
    if (arguments.size() < 3)
        return false;
    const double movieSeconds = std::stod(arguments[1]);
    if (!arguments[2].empty())
        NSBundle::mainBundle().setResourceDirectory(arguments[2]);
    const auto system = platform::Clock::current();
    auto clock = std::make_shared<VirtualClock>(system->now(), system->uptime());
    platform::Clock::setCurrent(clock);
    bool ok = false;
    {
        tb::PlayerCensus census;
        TutorialScreen screen;
        if (!screen.show())
            return false;
        int mostReady = 0;
        auto stepAndCount = [&](int frames, double realWait = 0.002) {
            for (int i = 0; i < frames; ++i) {
                step(realWait);
                mostReady = std::max(mostReady, census.readyPlayersAlive());
            }
        };
        // Waiting for a movie to show, the clock goes at about real speed: at the loops' pace a
        // movie that restarts behind the clock (its decoder made anew) would never catch up.
        auto stepUntil = [&](auto&& done, int limit) {
            for (int i = 0; i < limit && !done(); ++i)
                stepAndCount(1, kStep);
            return done();
        };
        // Each point is taken after a second at real pace, in which the decoder catches up with the
        // clock: stepped faster, it falls behind by a varying amount, and the frames it holds
        // ahead (1.7 MiB each) differed by up to four between two points.
        const auto settle = [&] { stepAndCount(30, kStep); };
        if (stepUntil([&] { return screen.shows(0) || screen.failed(); }, 300) && screen.shows(0)) {
            settle();
            const double start = tb::residentMiB();
            const double startFiles = fileBackedMiB();
            const double startInUse = tb::heapInUseMiB();
            const HeapsResident startHeaps = heapsResident();
            fresh_process::report("frames_alive_start_MiB", framePixelsAliveMiB());
            stepAndCount(int(std::lround(kMemoryLoops * movieSeconds / kStep)));
            const double afterLoops = tb::residentMiB();
            fresh_process::report("file_backed_growth_after_loops_MiB", fileBackedMiB() - startFiles);
            int64_t page = 0;
            int direction = 1;
            ok = true;
            for (int turn = 0; turn < kMemoryPageTurns && ok; ++turn) {
                page = screen.nextPage(page, direction);
                screen.turnTo(page);
                ok = stepUntil([&] { return screen.shows(page) || screen.failed(); }, 300) && screen.shows(page);
                if (!ok)
                    screen.tellWhyNotShown(turn, page);
                stepAndCount(5);
                // Halfway: whether the growth goes on with the turns or levels off.
                if (turn + 1 == kMemoryPageTurns / 2)
                    fresh_process::report("resident_after_half_the_turns_MiB", tb::residentMiB());
            }
            settle();
            const double end = tb::residentMiB();
            const double endInUse = tb::heapInUseMiB();
            const HeapsResident endHeaps = heapsResident();
            fresh_process::report("main_heap_growth_MiB", endHeaps.mainMiB - startHeaps.mainMiB);
            fresh_process::report("thread_arenas_growth_MiB", endHeaps.threadArenasMiB - startHeaps.threadArenasMiB);
            fresh_process::report("file_backed_growth_MiB", fileBackedMiB() - startFiles);
            fresh_process::report("frames_alive_end_MiB", framePixelsAliveMiB());
            // What of the growth is freed memory the allocator keeps (the decoding threads' arenas
            // among it) rather than memory still in use.
            malloc_trim(0);
            const double endTrimmed = tb::residentMiB();
            fresh_process::report("resident_start_MiB", start);
            fresh_process::report("resident_after_loops_MiB", afterLoops);
            fresh_process::report("resident_end_MiB", end);
            fresh_process::report("resident_growth_MiB", end - start);
            fresh_process::report("heap_in_use_growth_MiB", endInUse - startInUse);
            fresh_process::report("resident_end_after_malloc_trim_MiB", endTrimmed);
            fresh_process::report("ready_players_most", mostReady);
            fresh_process::report("players_made", census.playersMade());
            // Then the current slide loops on: the resident set after 100 loops in all shows
            // whether looping holds anything.
            if (ok) {
                stepAndCount(int(std::lround((kLongLoops - kMemoryLoops) * movieSeconds / kStep)));
                settle();
                const double afterLongLoops = tb::residentMiB();
                fresh_process::report("resident_after_100_loops_MiB", afterLongLoops);
                fresh_process::report("resident_growth_100_loops_MiB", afterLongLoops - start);
                fresh_process::report("heap_in_use_growth_100_loops_MiB", tb::heapInUseMiB() - startInUse);
                fresh_process::report("frames_alive_100_loops_MiB", framePixelsAliveMiB());
                fresh_process::report("thread_arenas_growth_100_loops_MiB", heapsResident().threadArenasMiB - startHeaps.threadArenasMiB);
            }
        }
        screen.close();
    }
    platform::Clock::setCurrent(nullptr);
    return ok;
}

void BM_TutorialMemory(benchmark::State& state)
{
    Setup& s = setup();
    state.counters["load_avg"] = tb::loadAverage();
    if (!s.movie || !s.bundleReady) {
        state.SkipWithError("no movie or no bundle (is ffmpeg installed?)");
        return;
    }
    for (auto _ : state) {
        const fresh_process::Run run = fresh_process::run(
            { "tutorial", "memory", std::to_string(s.movieSeconds), NSBundle::mainBundle().resourceDirectory() });
        if (!run.ok) {
            state.SkipWithError("the loops and page turns did not complete (the player failed?)");
            return;
        }
        for (const auto& [name, value] : run.figures)
            state.counters[name] = value;
    }
    state.counters["growth_aim_MiB"] = 4;
    state.counters["ready_players_aim"] = 3;
    state.SetLabel("10 loops + 50 page turns, then to 100 loops; aims: growth <= 4 MiB, <= 3 players holding frames");
}
BENCHMARK(BM_TutorialMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The child's work: "poster" <movie>, "reference-first" <movie>, "memory" <movie seconds> <resource folder>.
bool childWork(const std::vector<std::string>& arguments)
{
    if (arguments.size() < 2)
        return false;
    if (arguments[0] == "poster")
        return posterToMovieInFreshProcess({ "first", arguments[1] });
    if (arguments[0] == "reference-first")
        return posterToMovieInFreshProcess({ "reference-first", arguments[1] });
    if (arguments[0] == "memory")
        return memoryInFreshProcess(arguments);
    return false;
}

void cleanUp() { g_setup.reset(); }

} // namespace

int main(int argc, char** argv)
{
    RunLoop::main();
    return fresh_process::benchmarkMain(argc, argv, "tutorial", childWork, cleanUp);
}
