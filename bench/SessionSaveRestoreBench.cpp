// Saving the edit session of a 24-megapixel photo into the current-session folder and restoring it,
// against loading the same photo from its file in the same run, on whatever GL the machine has.
//
// Each iteration runs three new processes of this program (FreshProcess.h), each as the
// application starts (a store and an edit session made, the run loop's idle turn):
//   load     the photo's file bytes handed to the session until it is ready to draw: the first
//            load of the process, then kWarm more;
//   save     the photo loaded and edited (a stroke, adjusted settings), then saved: the synchronous
//            save (as before the Save command's copy; through the store's staging copy), first and
//            warm; then the save on entering the background, its main-thread part and its total
//            with the write task that owes the colour picture;
//   restore  the folder the save left restored until ready to draw (glFinish), first and warm;
//            then a stroke and its undo, the first of the process: the base checkpoint a restore
//            writes in the background is first needed there.
//
// Reported (milliseconds, median with _min and _max over the processes): first_load, warm_load,
// save_sync_first, save_sync_warm, save_async_main, save_async_total, first_restore,
// warm_restore, first_undo_after_restore; and restore_to_load (first restore / first load, and
// warm to warm).
//
// The aim: a restore at most as long as a fresh load of the photo, first and warm.
#include "BenchPhotos.h"
#include "DataStore.h"
#include "FreshProcess.h"
#include "GLES.h"
#include "ImageManipSettings.h"
#include "NSFileManager.h"
#include "RunLoop.h"
#include "TavricEditSession.h"
#include "TavricSavedSession.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using fresh_process::Clock;
using fresh_process::median;
using fresh_process::millisecondsSince;
using fresh_process::setRange;

constexpr int kWarm = 3;

// The parent's: every process has a temporary directory of its own, so the children are told it.
std::string documentsFolder() { return platform::NSTemporaryDirectory() + "bench-session-store"; }
std::string& documentsArgument()
{
    static std::string path;
    return path;
}

// The store on the bench's documents folder and a session on it, as the editor screen makes them.
std::shared_ptr<TavricEditSession> startedSession(std::shared_ptr<DataStore>& store)
{
    store = DataStore::initWithSessionClass(DataStore::sessionClass<TavricSavedSession>(), documentsArgument());
    auto session = TavricEditSession::initWithDataStore(store);
    platform::RunLoop::main().runUntilIdle();
    glFinish();
    return session;
}

bool load(TavricEditSession& session, const std::string& path, const std::string& extension)
{
    const auto bytes = platform::NSFileManager::defaultManager().contentsAtPath(path);
    if (!bytes)
        return false;
    session.loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(*bytes, 0, extension, nullptr);
    glFinish();
    return session.isReadyForDrawing();
}

bool loadInFreshProcess(const std::string& path, const std::string& extension)
{
    std::shared_ptr<DataStore> store;
    auto session = startedSession(store);
    for (int i = 0; i <= kWarm; ++i) {
        const auto bytes = platform::NSFileManager::defaultManager().contentsAtPath(path);
        if (!bytes)
            return false;
        // The bytes are read before the user's wait begins, as the photo intake hands them over.
        const auto start = Clock::now();
        session->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(*bytes, 0, extension, nullptr);
        glFinish();
        const double milliseconds = millisecondsSince(start);
        if (!session->isReadyForDrawing())
            return false;
        fresh_process::report(i == 0 ? std::string("first_load_ms") : std::string("warm_load_ms_").append(std::to_string(i)), milliseconds);
        platform::RunLoop::main().runUntilIdle();
    }
    return true;
}

bool saveInFreshProcess(const std::string& path, const std::string& extension)
{
    platform::NSFileManager::defaultManager().removeItemAtPath(documentsArgument());
    std::shared_ptr<DataStore> store;
    auto session = startedSession(store);
    if (!load(*session, path, extension))
        return false;
    session->setDrawingErasesAlpha(true);
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 100, 100 }, { 600, 400 }, platform::CGAffineTransformIdentity);
    session->finishBrushStroke();
    session->manipSettings()->setContrastGainSliderValue(0.3f);
    session->sliderValuesDidChange();
    platform::RunLoop::main().runUntilIdle();

    for (int i = 0; i <= kWarm; ++i) {
        const auto start = Clock::now();
        if (!session->saveSessionToDataStoreAllowingAsyncWriting(false))
            return false;
        fresh_process::report(i == 0 ? std::string("save_sync_first_ms") : std::string("save_sync_warm_ms_").append(std::to_string(i)),
                              millisecondsSince(start));
    }
    for (int i = 0; i < kWarm; ++i) {
        const auto start = Clock::now();
        if (!session->saveSessionToDataStoreAllowingAsyncWriting(true))
            return false;
        const double main = millisecondsSince(start);
        DataStore::waitForAllAsyncWriteTasksToFinish();
        fresh_process::report(std::string("save_async_main_ms_").append(std::to_string(i)), main);
        fresh_process::report(std::string("save_async_total_ms_").append(std::to_string(i)), millisecondsSince(start));
    }
    return store->hasValidLastSession();
}

bool restoreInFreshProcess()
{
    std::shared_ptr<DataStore> store;
    auto session = startedSession(store);
    for (int i = 0; i <= kWarm; ++i) {
        const auto start = Clock::now();
        platform::Error error;
        const bool restored = session->restorePreviousSavedSessionFromDataStoreWithError(&error);
        glFinish();
        const double milliseconds = millisecondsSince(start);
        if (!restored || !session->isReadyForDrawing()) {
            std::fprintf(stderr, "restore failed: %s\n", error.description.c_str());
            return false;
        }
        fresh_process::report(i == 0 ? std::string("first_restore_ms") : std::string("warm_restore_ms_").append(std::to_string(i)), milliseconds);
        platform::RunLoop::main().runUntilIdle();
    }
    session->setDrawingErasesAlpha(true);
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 100, 100 }, { 600, 400 }, platform::CGAffineTransformIdentity);
    session->finishBrushStroke();
    glFinish();
    const auto start = Clock::now();
    session->undo();
    glFinish();
    fresh_process::report("first_undo_after_restore_ms", millisecondsSince(start));
    return !session->canUndo();
}

// The median of a process's numbered figures name_1 ... name_n (or name_0 ... when `from` is 0).
double medianOf(const fresh_process::Run& run, const std::string& name, int from, int to)
{
    std::vector<double> values;
    for (int i = from; i <= to; ++i)
        if (run[name + std::to_string(i)] >= 0)
            values.push_back(run[name + std::to_string(i)]);
    return median(values);
}

void BM_SaveAndRestore(benchmark::State& state)
{
    const bench_photos::Photo* photo = bench_photos::photo(bench_photos::Kind::Camera24MP);
    if (!photo) {
        state.SkipWithError("the photo could not be made");
        return;
    }
    std::vector<double> firstLoad, warmLoad, syncFirst, syncWarm, asyncMain, asyncTotal, firstRestore, warmRestore, firstUndo;
    for (auto _ : state) {
        const auto loads = fresh_process::run({ documentsFolder(), "load", photo->path, photo->extension });
        const auto saves = fresh_process::run({ documentsFolder(), "save", photo->path, photo->extension });
        const auto restores = fresh_process::run({ documentsFolder(), "restore" });
        if (!loads.ok || !saves.ok || !restores.ok) {
            state.SkipWithError("a process failed");
            return;
        }
        firstLoad.push_back(loads["first_load_ms"]);
        warmLoad.push_back(medianOf(loads, "warm_load_ms_", 1, kWarm));
        syncFirst.push_back(saves["save_sync_first_ms"]);
        syncWarm.push_back(medianOf(saves, "save_sync_warm_ms_", 1, kWarm));
        asyncMain.push_back(medianOf(saves, "save_async_main_ms_", 0, kWarm - 1));
        asyncTotal.push_back(medianOf(saves, "save_async_total_ms_", 0, kWarm - 1));
        firstRestore.push_back(restores["first_restore_ms"]);
        warmRestore.push_back(medianOf(restores, "warm_restore_ms_", 1, kWarm));
        firstUndo.push_back(restores["first_undo_after_restore_ms"]);
    }
    setRange(state, "first_load_ms", firstLoad);
    setRange(state, "warm_load_ms", warmLoad);
    setRange(state, "save_sync_first_ms", syncFirst);
    setRange(state, "save_sync_warm_ms", syncWarm);
    setRange(state, "save_async_main_ms", asyncMain);
    setRange(state, "save_async_total_ms", asyncTotal);
    setRange(state, "first_restore_ms", firstRestore);
    setRange(state, "warm_restore_ms", warmRestore);
    setRange(state, "first_undo_after_restore_ms", firstUndo);
    state.counters["first_restore_to_load"] = median(firstRestore) / median(firstLoad);
    state.counters["warm_restore_to_load"] = median(warmRestore) / median(warmLoad);
    state.SetLabel(photo->description);
}
BENCHMARK(BM_SaveAndRestore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    if (fresh_process::isChild(argc, argv))
        return fresh_process::childMain(argc, argv, [](std::vector<std::string> arguments) {
            if (arguments.size() < 2)
                return false;
            documentsArgument() = arguments[0];
            arguments.erase(arguments.begin());
            if (arguments[0] == "load" && arguments.size() == 3)
                return loadInFreshProcess(arguments[1], arguments[2]);
            if (arguments[0] == "save" && arguments.size() == 3)
                return saveInFreshProcess(arguments[1], arguments[2]);
            if (arguments[0] == "restore")
                return restoreInFreshProcess();
            return false;
        });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::NSFileManager::defaultManager().removeItemAtPath(documentsFolder());
    bench_photos::removeAll();
    return 0;
}
