// The user's "Save session" and "Load saved session" of a 24 MP session on the editor screen,
// headless, each against the storage work alone in the same run, every figure from a fresh
// process (first) and again in it (warm):
// - save_flow: the photo opened and painted, then from the tap (MainViewController::saveSession)
//   until "Session saved" shows;
// - save_alone: the same photo and stroke, then the edit session's synchronous save and the
//   store's copy into the saved sessions, nothing else;
// - load_flow: the editor launched without a current session, then from the chosen session
//   (MainViewController::requestLoadSession) until the canvas has presented the restored photo
//   (glFinish);
// - restore_alone: the saved session copied in as the current one beforehand, then the edit
//   session's restore until ready to draw (glFinish).
// Before each figure the editor is left alone until the drawing it readies in the background after
// its first frame is done (it would otherwise land inside whichever figure comes next, and make a
// warm save look three times as long). Each child times itself. The aims: save_flow at most 1.5 x save_alone, load_flow at most
// 1.25 x restore_alone ("save_ratio", "load_ratio", first and warm).
#include "AppDelegate.h"
#include "BackgroundWarmUp.h"
#include "BenchPhotos.h"
#include "CAEAGLLayer.h"
#include "DataStore.h"
#include "FileURL.h"
#include "FreshProcess.h"
#include "GLES.h"
#include "HeadlessEditor.h"
#include "HUDManager.h"
#include "MainEditorView.h"
#include "MainInterfaceFile.h"
#include "MainViewController.h"
#include "ProgressOverlayView.h"
#include "RunLoop.h"
#include "SavedSession.h"
#include "TavricEditSession.h"
#include "TavricSavedSession.h"
#include "UIApplication.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fresh_process::Clock;
using fresh_process::millisecondsSince;

constexpr int kRuns = 5;
constexpr double kSaveAim = 1.5;
constexpr double kLoadAim = 1.25;
// Long enough for a 24 MP photo on a loaded machine; a run that takes longer has failed.
constexpr double kGiveUpSeconds = 120;

std::shared_ptr<AppDelegate> launchApplication(const std::optional<std::string>& photo)
{
    MainInterfaceFile::registerEditorClasses();
    auto delegate = MainInterfaceFile::instantiateFromMainBundle();
    if (!delegate)
        return nullptr;
    auto& application = platform::UIApplication::sharedApplication();
    application.setDelegate(delegate);
    TavricViewController::markLaunchedBefore(); // not a first run: no tutorial
    application.finishLaunching();
    if (photo)
        application.openURL_options(platform::fileURLWithPath(*photo));
    application.enterForeground();
    return delegate;
}

using headless_editor::endApplication;

template<typename Condition>
bool runUntil(Condition done)
{
    return headless_editor::runMainLoopUntil(done, kGiveUpSeconds);
}

// The editor left alone for a moment: the drawing it readies in the background after its first
// frame (BackgroundWarmUp) has finished, so that it competes with no figure; a user's tap
// comes later than that.
void settle()
{
    const auto start = Clock::now();
    runUntil([&] { return millisecondsSince(start) > 300; });
    BackgroundWarmUp::shared().waitUntilBackgroundWorkIsDone();
    platform::RunLoop::main().runUntilIdle();
}

void paint(TavricEditSession& session, double offset)
{
    session.setDrawingErasesAlpha(true);
    session.addBrushStrokeSegmentFrom_To_withViewTransform({ 100 + offset, 100 }, { 600 + offset, 400 }, platform::CGAffineTransformIdentity);
    session.finishBrushStroke();
}

// The success overlay is on its way out from the start (it goes by itself), so it is looked for
// among the views rather than as the overlay in charge.
bool overlayShows(MainViewController& controller, const std::string& text)
{
    for (const auto& view : controller.hudManager()->displayView()->subviews())
        if (auto overlay = std::dynamic_pointer_cast<platform::ProgressOverlayView>(view); overlay && overlay->labelText() == text)
            return true;
    return false;
}

// The photo opened at launch and painted; the editor ready for the save.
std::shared_ptr<AppDelegate> paintedEditor(const std::string& home, const std::string& photo)
{
    fresh_process::useHome(home);
    auto delegate = launchApplication(photo);
    if (!delegate)
        return nullptr;
    auto controller = delegate->mainViewController();
    if (!runUntil([&] { return controller->editSession()->isReadyForDrawing(); }))
        return nullptr;
    paint(*controller->editSession(), 0);
    platform::RunLoop::main().runUntilIdle();
    glFinish();
    return delegate;
}

// The saved sessions a child made go again, so that runs do not fill the disk.
void removeSavedSessions(DataStore& store)
{
    for (const auto& session : store.allSavedSessions())
        store.deleteSession(*session);
}

bool saveFlow(const std::string& home, const std::string& photo)
{
    auto delegate = paintedEditor(home, photo);
    if (!delegate)
        return false;
    auto controller = delegate->mainViewController();
    for (const char* figure : { "save_flow_first_ms", "save_flow_warm_ms" }) {
        settle();
        const auto start = Clock::now();
        controller->saveSession();
        if (!runUntil([&] { return overlayShows(*controller, "Session saved"); }))
            return false;
        fresh_process::report(figure, millisecondsSince(start));
        // The overlay and the review prompt's turn pass before the next edit.
        const auto settle = Clock::now();
        runUntil([&] { return millisecondsSince(settle) > 1100 && !overlayShows(*controller, "Session saved"); });
        paint(*controller->editSession(), 50);
    }
    removeSavedSessions(*controller->dataStore());
    endApplication(delegate);
    return true;
}

bool saveAlone(const std::string& home, const std::string& photo)
{
    auto delegate = paintedEditor(home, photo);
    if (!delegate)
        return false;
    auto controller = delegate->mainViewController();
    for (const char* figure : { "save_alone_first_ms", "save_alone_warm_ms" }) {
        settle();
        const auto start = Clock::now();
        if (!controller->editSession()->saveSessionToDataStoreAllowingAsyncWriting(false) || !controller->dataStore()->saveCurrentSession())
            return false;
        fresh_process::report(figure, millisecondsSince(start));
        paint(*controller->editSession(), 50);
    }
    removeSavedSessions(*controller->dataStore());
    endApplication(delegate);
    return true;
}

// One saved session of the painted photo, and no current session, so that a launch restores nothing.
bool prepareSavedSession(const std::string& home, const std::string& photo)
{
    auto delegate = paintedEditor(home, photo);
    if (!delegate)
        return false;
    auto controller = delegate->mainViewController();
    const bool saved = controller->saveSessionNoHUD();
    controller->dataStore()->deleteCurrentSession();
    endApplication(delegate);
    return saved;
}

bool loadFlow(const std::string& home)
{
    fresh_process::useHome(home);
    auto delegate = launchApplication(std::nullopt);
    if (!delegate)
        return false;
    auto controller = delegate->mainViewController();
    platform::RunLoop::main().runUntilIdle();
    const auto sessions = controller->dataStore()->allSavedSessions();
    if (sessions.empty() || controller->editSession()->isReadyForDrawing())
        return false;
    auto& canvas = *controller->glView();
    for (const char* figure : { "load_flow_first_ms", "load_flow_warm_ms" }) {
        const auto current = controller->dataStore()->currentSession();
        const uint64_t frames = canvas.eaglLayer()->presentedFrameCount();
        controller->editSession()->setHasUnsavedChanges(false);
        settle();
        const auto start = Clock::now();
        controller->requestLoadSession(sessions.front());
        if (!runUntil([&] {
                return controller->dataStore()->currentSession() != current && controller->editSession()->isReadyForDrawing()
                    && canvas.eaglLayer()->presentedFrameCount() > frames;
            }))
            return false;
        glFinish();
        fresh_process::report(figure, millisecondsSince(start));
        const auto settle = Clock::now();
        runUntil([&] { return millisecondsSince(settle) > 200; });
    }
    controller->dataStore()->deleteCurrentSession();
    endApplication(delegate);
    return true;
}

bool restoreAlone(const std::string& home)
{
    fresh_process::useHome(home);
    auto store = DataStore::initWithSessionClass(DataStore::sessionClass<TavricSavedSession>());
    const auto sessions = store->allSavedSessions();
    const auto copyStart = Clock::now();
    if (sessions.empty() || !store->makeSessionCurrent(*sessions.front()))
        return false;
    // Not part of the restore: shown beside it, as the part of a load the restore does not do.
    fresh_process::report("make_current_ms", millisecondsSince(copyStart));
    auto session = TavricEditSession::initWithDataStore(store);
    platform::RunLoop::main().runUntilIdle();
    glFinish();
    for (const char* figure : { "restore_alone_first_ms", "restore_alone_warm_ms" }) {
        const auto start = Clock::now();
        platform::Error error;
        if (!session->restorePreviousSavedSessionFromDataStoreWithError(&error) || !session->isReadyForDrawing()) {
            std::fprintf(stderr, "restore failed: %s\n", error.description.c_str());
            return false;
        }
        glFinish();
        fresh_process::report(figure, millisecondsSince(start));
    }
    store->deleteCurrentSession();
    DataStore::waitForAllAsyncWriteTasksToFinish();
    return true;
}

std::optional<std::string> privateHome(benchmark::State& state)
{
    std::string pattern = (fs::temp_directory_path() / "tavric-session-flow-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("no private folder");
        return std::nullopt;
    }
    return pattern;
}

// `flow` and `alone` interleaved, so that a busy moment of the machine falls on both.
void compare(benchmark::State& state, const std::vector<std::string>& flowRun, const std::vector<std::string>& aloneRun,
             const std::string& flow, const std::string& alone, const std::string& ratio, double aim)
{
    std::vector<double> flowFirst, flowWarm, aloneFirst, aloneWarm, copies;
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            const auto a = fresh_process::run(aloneRun);
            const auto f = fresh_process::run(flowRun);
            if (!a.ok || !f.ok) {
                state.SkipWithError("a run failed");
                return;
            }
            if (a.figures.count("make_current_ms"))
                copies.push_back(a["make_current_ms"]);
            aloneFirst.push_back(a[alone + "_first_ms"]);
            aloneWarm.push_back(a[alone + "_warm_ms"]);
            flowFirst.push_back(f[flow + "_first_ms"]);
            flowWarm.push_back(f[flow + "_warm_ms"]);
        }
    }
    fresh_process::setRange(state, flow + "_first_ms", flowFirst);
    fresh_process::setRange(state, flow + "_warm_ms", flowWarm);
    fresh_process::setRange(state, alone + "_first_ms", aloneFirst);
    fresh_process::setRange(state, alone + "_warm_ms", aloneWarm);
    if (!copies.empty())
        fresh_process::setRange(state, "make_current_ms", copies);
    const double first = fresh_process::median(flowFirst) / fresh_process::median(aloneFirst);
    const double warm = fresh_process::median(flowWarm) / fresh_process::median(aloneWarm);
    state.counters[ratio + "_first"] = first;
    state.counters[ratio + "_warm"] = warm;
    state.counters["aim"] = aim;
    state.counters["within_aim"] = first <= aim && warm <= aim ? 1 : 0;
}

void BM_SaveSessionFromTapToSessionSaved(benchmark::State& state)
{
    const auto* photo = bench_photos::photo(bench_photos::Kind::Camera24MP);
    if (!photo) {
        state.SkipWithError("cannot make the photo");
        return;
    }
    auto home = privateHome(state);
    if (!home)
        return;
    compare(state, { "save-flow", *home, photo->path }, { "save-alone", *home, photo->path }, "save_flow", "save_alone", "save_ratio",
            kSaveAim);
    std::error_code ignored;
    fs::remove_all(*home, ignored);
}
BENCHMARK(BM_SaveSessionFromTapToSessionSaved)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadSavedSessionToFirstFrame(benchmark::State& state)
{
    const auto* photo = bench_photos::photo(bench_photos::Kind::Camera24MP);
    if (!photo) {
        state.SkipWithError("cannot make the photo");
        return;
    }
    auto home = privateHome(state);
    if (!home)
        return;
    if (fresh_process::run({ "prepare", *home, photo->path }).ok)
        compare(state, { "load-flow", *home }, { "restore-alone", *home }, "load_flow", "restore_alone", "load_ratio", kLoadAim);
    else
        state.SkipWithError("no saved session was made");
    std::error_code ignored;
    fs::remove_all(*home, ignored);
}
BENCHMARK(BM_LoadSavedSessionToFirstFrame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (fresh_process::isChild(argc, argv)) {
        return fresh_process::childMain(argc, argv, [](const std::vector<std::string>& arguments) {
            if (arguments.size() == 3 && arguments[0] == "save-flow")
                return saveFlow(arguments[1], arguments[2]);
            if (arguments.size() == 3 && arguments[0] == "save-alone")
                return saveAlone(arguments[1], arguments[2]);
            if (arguments.size() == 3 && arguments[0] == "prepare")
                return prepareSavedSession(arguments[1], arguments[2]);
            if (arguments.size() == 2 && arguments[0] == "load-flow")
                return loadFlow(arguments[1]);
            if (arguments.size() == 2 && arguments[0] == "restore-alone")
                return restoreAlone(arguments[1]);
            return false;
        });
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench_photos::removeAll();
    return 0;
}
