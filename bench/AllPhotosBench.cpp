// The "All Photos" page over 20 000 small JPEGs taken on 2 000 days, in 200 folders
// (scripts/make-pictures-library.py; TAVRIC_BENCH_PICTURES names a folder made before, else one is
// made in a private temporary folder), in a headless window 320 x 560 points wide as the menu shows
// it. Frames are the window's layout and a render of its views at scale 1. Figures:
// - first load with a cold moment walk, beside its rule (0.2 s plus one day's fetch) and the time
//   to the first frame after it (aim: 2 frames);
// - the full load once the walk has finished (about 2 000 days): the longest main-thread turn,
//   its frame included (aim: 3 frames, 50 ms);
// - a fling through the whole grid and back: the longest frame (aim: none over 33 ms).
// Run it on one core: taskset -c 0 build/release/bench/AllPhotosBench
#include "ImageAcquisitionManager.h"
#include "PHPhotoLibrary.h"
#include "PhotoKitAllMomentVC.h"
#include "PhotoKitMomentPrefetcher.h"
#include "PhotosSystem.h"
#include "PicturesWorkspace.h"
#include "PicturesLibrary.h"
#include "RunLoop.h"
#include "UICollectionView.h"
#include "UILabel.h"
#include "UINavigationController.h"
#include "UIViewRenderer.h"
#include "UIWindow.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using namespace platform;

constexpr double frame = 1000.0 / 60;

double millisecondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}


PicturesWorkspace& workspace()
{
    static PicturesWorkspace made("tavric-allphotos-bench");
    return made;
}

// One frame of the window: layout, then its views drawn.
double drawFrame(UIWindow& window)
{
    const auto start = SteadyClock::now();
    window.layoutIfNeeded();
    auto image = UIViewRenderer::renderToImage(window, 1);
    benchmark::DoNotOptimize(image);
    return millisecondsSince(start);
}

// Runs what is due on the main loop; the longest turn.
double runTurns(int turns)
{
    double longest = 0;
    for (int i = 0; i < turns; ++i) {
        const auto start = SteadyClock::now();
        const bool ran = RunLoop::main().runOnce(0);
        longest = std::max(longest, millisecondsSince(start));
        if (!ran)
            break;
    }
    return longest;
}

void AllPhotos(benchmark::State& state)
{
    const fs::path pictures = workspace().pictures;
    auto library = PicturesLibrary::libraryAtRoot(pictures.string(), PicturesLibrary::FileEventThread::None,
                                                  (workspace().scratch / "Library.sqlite").string());
    library->fetchAssetsWithOptions(nullptr);
    library->waitUntilScanned();
    setSharedPicturesLibraryForTesting(library);
    setPhotosSystemGeneration(PhotosSystemGeneration::BeforeVersion14);
    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAccessLevel::ReadWrite, PHAuthorizationStatus::NotDetermined);

    // The program has drawn its text before the menu opens: fonts are found and loaded once.
    {
        auto warm = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 100));
        auto label = UILabel::initWithFrame(CGRectMake(0, 0, 320, 40));
        label->setText("Photo Library 2019");
        warm->addSubview(label);
        drawFrame(*warm);
    }
    for (auto _ : state) {
        auto manager = ImageAcquisitionManager::initWithHUDManager_modalManager_editSession_mainEditorView_saveSession(nullptr, nullptr,
                                                                                                                 nullptr, nullptr, nullptr);
        auto prefetcher = manager->momentPrefetcher();
        // One day's fetch on the spot, from days the page will not ask for first.
        PHFetchOptions oldestFirst;
        oldestFirst.setSortDescriptors({ { "endDate", true } });
        auto days = library->fetchMomentsWithOptions(&oldestFirst);
        const auto fetchStart = SteadyClock::now();
        constexpr int sampled = 20;
        for (int i = 0; i < sampled; ++i)
            benchmark::DoNotOptimize(library->fetchAssetsInAssetCollection_options(*days.objectAtIndex(size_t(i)), &prefetcher->assetFetchOptions()));
        const double dayFetch = millisecondsSince(fetchStart) / sampled;

        const auto loadStart = SteadyClock::now();
        auto page = PhotoKitAllMomentVC::initWithImageAcquirer(manager);
        page->setStartAtBottom(true);
        const double firstLoad = millisecondsSince(loadStart);
        const size_t firstDays = page->moments().size();
        const auto frameStart = SteadyClock::now();
        auto navigation = UINavigationController::initWithRootViewController(page);
        auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 560));
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        drawFrame(*window);
        const double firstFrame = millisecondsSince(frameStart);

        // The walk in the background; the turn that loads every day, and its frame. A library
        // whose days all fit in the first load has nothing left for it: then the same work (every
        // day's list known from the walk, the grid reloaded) is timed directly.
        prefetcher->startPrefetchingMoments();
        double fullLoad = 0;
        const auto giveUp = SteadyClock::now() + std::chrono::minutes(5);
        while (!page->allMomentsLoaded() && SteadyClock::now() < giveUp) {
            const auto turnStart = SteadyClock::now();
            RunLoop::main().runOnce(0.005);
            if (page->allMomentsLoaded())
                fullLoad = millisecondsSince(turnStart) + drawFrame(*window);
        }
        while (prefetcher->snapshotFetchedMomentsAssetsFetchResults().size() < days.count() && SteadyClock::now() < giveUp)
            RunLoop::main().runOnce(0.005);
        if (fullLoad == 0) {
            const auto start = SteadyClock::now();
            page->fetchMomentsUntilCondition(nullptr);
            page->collectionView()->reloadData();
            drawFrame(*window);
            fullLoad = millisecondsSince(start);
        }

        // A fling from the bottom to the top and back, 400 points a frame (24 000 points a second).
        UICollectionView& grid = *page->collectionView();
        const CGFloat bottom = std::max<CGFloat>(0, grid.collectionViewContentSize().height - grid.bounds().size.height);
        std::vector<double> frames;
        auto flingTo = [&](CGFloat y) {
            const auto start = SteadyClock::now();
            grid.setContentOffset({ 0, y });
            runTurns(50);
            drawFrame(*window);
            frames.push_back(millisecondsSince(start));
        };
        for (CGFloat y = bottom; y > 0; y -= 400)
            flingTo(y);
        for (CGFloat y = 0; y < bottom; y += 400)
            flingTo(y);
        std::sort(frames.begin(), frames.end());
        const double longest = frames.empty() ? 0 : frames.back();
        const size_t over = size_t(std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 2 * frame; }));

        state.SetIterationTime(firstLoad / 1000);
        state.counters["day_fetch_ms"] = dayFetch;
        state.counters["first_load_ms"] = firstLoad;
        state.counters["first_load_rule_ms"] = 200 + dayFetch;
        state.counters["first_load_days"] = double(firstDays);
        state.counters["first_frame_ms"] = firstFrame;
        state.counters["first_frame_in_frames"] = firstFrame / frame;
        state.counters["full_load_ms"] = fullLoad;
        state.counters["all_days"] = double(page->moments().size());
        state.counters["fling_frames"] = double(frames.size());
        state.counters["fling_longest_ms"] = longest;
        state.counters["fling_p99_ms"] = frames.empty() ? 0 : frames[frames.size() * 99 / 100];
        state.counters["fling_over_33ms"] = double(over);
        double load[3] = {};
        if (::getloadavg(load, 3) > 0)
            state.counters["load_average"] = load[0];

        window.reset();
        navigation.reset();
        page.reset();
        manager.reset();
        runTurns(1000);
    }
    setSharedPicturesLibraryForTesting(nullptr);
}

BENCHMARK(AllPhotos)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
