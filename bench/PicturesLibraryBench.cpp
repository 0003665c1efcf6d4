// The pictures folder as a photo library, over 20 000 small JPEGs with EXIF dates in 200 folders
// (scripts/make-pictures-library.py; TAVRIC_BENCH_PICTURES names a folder made before, else one is
// made in a private temporary folder). The reference, in the same run: a plain walk reading each
// file's properties through ImageSource. Each figure is taken twice: the first run in this
// process, then warm. Run it on one core: taskset -c 0 build/release/bench/PicturesLibraryBench
#include "ImageSource.h"
#include "PicturesLibrary.h"
#include "PicturesWorkspace.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using namespace platform;

double millisecondsSince(SteadyClock::time_point start)
{
    // The difference is taken on the steady clock and given in milliseconds as a fraction, so
    // times under one millisecond are kept.
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// Resident set of this process in MiB: the second field of /proc/self/statm is resident pages,
// multiplied by the page size and divided by 2^20; if the file cannot be read both fields stay 0
// and the result is 0.
double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

struct Workspace : PicturesWorkspace {
    Workspace() : PicturesWorkspace("tavric-pictures-bench") { }
    // Each run number gets its own index under the scratch folder, for example run 2 gives
    // scratch/index-2/Library.sqlite, so a repetition's first index does not reuse the previous
    // repetition's file.
    std::string indexPath(int run) const { return (scratch / ("index-" + std::to_string(run)) / "Library.sqlite").string(); }
};

Workspace& workspace()
{
    // Made on the first call only, so the pictures folder is made once and shared by both
    // repetitions; its destructor removes the scratch folder when the process ends.
    static Workspace made;
    return made;
}

double referenceWalk()
{
    const auto start = SteadyClock::now();
    size_t read = 0;
    for (const auto& entry : fs::recursive_directory_iterator(workspace().pictures)) {
        // Counts only regular files whose properties could be read; the count goes to
        // DoNotOptimize so the walk is not dropped.
        if (entry.is_regular_file() && !ImageSource::propertiesOfFirstImageAtPath(entry.path().string()).isNull())
            ++read;
    }
    benchmark::DoNotOptimize(read);
    return millisecondsSince(start);
}

std::shared_ptr<PicturesLibrary> scanned(const std::string& indexPath)
{
    // No file-event thread, so changes reach the library only through an explicit rescan, as after
    // the copy below.
    auto library = PicturesLibrary::libraryAtRoot(workspace().pictures.string(), PicturesLibrary::FileEventThread::None, indexPath);
    library->fetchAssetsWithOptions(nullptr);
    library->waitUntilScanned();
    return library;
}

class RecordingObserver : public PHPhotoLibraryChangeObserver {
public:
    // Only the latest change is kept, copied into its own object; last stays null until a change
    // arrives.
    void photoLibraryDidChange(const PHChange& change) override { last = std::make_shared<PHChange>(change); }
    std::shared_ptr<PHChange> last;
};

void BM_PicturesIndex(benchmark::State& state)
{
    // Static, so it keeps counting across the two repetitions and each repetition indexes into a
    // new path.
    static int run = 0;
    for (auto _ : state) {
        ++run;
        const double reference = referenceWalk();
        const double residentBefore = residentMiB();
        auto start = SteadyClock::now();
        auto library = scanned(workspace().indexPath(run));
        const double firstIndex = millisecondsSince(start);
        // Taken while the freshly scanned library is still alive, as the rise over the resident
        // set before it.
        const double resident = residentMiB() - residentBefore;
        library.reset();
        start = SteadyClock::now();
        // Same index path as the first scan, so this reopens an index that already exists.
        library = scanned(workspace().indexPath(run));
        const double restart = millisecondsSince(start);

        // One photo copied into the first folder: details for the whole library, and for every day.
        auto observer = std::make_shared<RecordingObserver>();
        library->registerChangeObserver(observer);
        auto all = library->fetchAssetsWithOptions(nullptr);
        auto moments = library->fetchMomentsWithOptions(nullptr);
        std::vector<PHFetchResult<PHAsset>> days;
        // At most 2000 day lists are fetched, whatever the number of moments.
        for (size_t i = 0; i < moments.count() && days.size() < 2000; ++i)
            days.push_back(library->fetchAssetsInAssetCollection_options(*moments.objectAtIndex(i), nullptr));
        const fs::path folder = workspace().pictures / "Folder 000";
        const fs::path copied = folder / ("copy-" + std::to_string(run) + ".jpg");
        // copy_file fails if the target exists, hence the run number in the name; the copy is
        // removed again after the timings.
        fs::copy_file(folder / "IMG_00000.jpg", copied);
        start = SteadyClock::now();
        library->rescan();
        library->waitUntilScanned();
        const double rescan = millisecondsSince(start);
        if (!observer->last)
            state.SkipWithError("the copied photo reached no observer");
        start = SteadyClock::now();
        auto details = observer->last->changeDetailsForFetchResult(all);
        const double allDetails = millisecondsSince(start);
        start = SteadyClock::now();
        auto fresh = library->fetchAssetsWithOptions(nullptr);
        const double freshFetch = millisecondsSince(start);
        start = SteadyClock::now();
        size_t changedDays = 0;
        for (const auto& day : days)
            changedDays += observer->last->changeDetailsForFetchResult(day).has_value();
        const double dayDetails = millisecondsSince(start);
        benchmark::DoNotOptimize(details);
        benchmark::DoNotOptimize(fresh);
        fs::remove(copied);
        library->unregisterChangeObserver(observer.get());
        library.reset();

        state.counters["assets"] = double(all.count());
        state.counters["reference_ms"] = reference;
        state.counters["first_index_ms"] = firstIndex;
        // Ratios against the plain walk: for example a 3000 ms first index over a 1000 ms walk
        // gives 3.
        state.counters["first_index_x"] = firstIndex / reference;
        state.counters["restart_ms"] = restart;
        state.counters["restart_x"] = restart / reference;
        state.counters["copy_rescan_ms"] = rescan;
        state.counters["details_all_ms"] = allDetails;
        state.counters["fresh_fetch_ms"] = freshFetch;
        // Change details for the whole library compared with fetching it again from scratch.
        state.counters["details_all_x"] = allDetails / freshFetch;
        state.counters["day_lists"] = double(days.size());
        state.counters["days_changed"] = double(changedDays);
        state.counters["details_days_ms"] = dayDetails;
        state.counters["details_days_x"] = dayDetails / allDetails;
        state.counters["index_resident_MiB"] = resident;
    }
}
// The first run is the process's first; the second is warm.
BENCHMARK(BM_PicturesIndex)->Iterations(1)->Repetitions(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
