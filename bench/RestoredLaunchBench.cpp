// Launch to first frame with a restored session, headless, each figure from a fresh process:
// - launch: the application from the interface file, launched over a home whose last run left a
//   painted 24 MP photo, until the canvas has presented its first frame of the restored session,
//   drawn (glFinish at the present). The run loop's turn that presented it goes on with what the
//   first frame lets start (the warm-ups after it), which a window host puts the frame on screen
//   before: the end of that turn is told beside it ("launch_turn_ms");
// - bare_window: an empty window made, shown and drawn once;
// - restore: the same session restored alone, on a store and session made beforehand.
// Each child times itself from the start of its main, so the process start is in none of them.
// The aim: launch at most bare_window + restore + 150 ms (the counter "overhead_ms" is the
// difference, "aim_ms" the allowance).
#include "AppDelegate.h"
#include "BackgroundWarmUp.h"
#include "BenchPhotos.h"
#include "CAEAGLLayer.h"
#include "DataStore.h"
#include "FileURL.h"
#include "FreshProcess.h"
#include "GLES.h"
#include "HeadlessEditor.h"
#include "MainEditorView.h"
#include "MainInterfaceFile.h"
#include "MainViewController.h"
#include "RunLoop.h"
#include "TavricEditSession.h"
#include "TavricSavedSession.h"
#include "UIApplication.h"
#include "UIViewRenderer.h"
#include "UIWindow.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fresh_process::Clock;
using fresh_process::millisecondsSince;

constexpr int kRuns = 5;
constexpr double kAllowanceMs = 150;
// Long enough for a 24 MP photo on a loaded machine; a run that takes longer has failed.
constexpr double kGiveUpSeconds = 120;

Clock::time_point g_processStart;

std::shared_ptr<AppDelegate> makeApplication()
{
    MainInterfaceFile::registerEditorClasses();
    auto delegate = MainInterfaceFile::instantiateFromMainBundle();
    if (delegate)
        platform::UIApplication::sharedApplication().setDelegate(delegate);
    return delegate;
}

using headless_editor::endApplication;

template<typename Condition>
bool runUntil(Condition done)
{
    return headless_editor::runMainLoopUntil(done, kGiveUpSeconds);
}

// The first run of a new user: the photo handed over at launch, a stroke, then the background's
// save, as closing the window does.
bool prepare(const std::string& home, const std::string& photo)
{
    fresh_process::useHome(home);
    auto delegate = makeApplication();
    if (!delegate)
        return false;
    auto& application = platform::UIApplication::sharedApplication();
    TavricViewController::markLaunchedBefore(); // not a first run: no tutorial
    application.finishLaunching();
    application.openURL_options(platform::fileURLWithPath(photo));
    application.enterForeground();
    auto controller = delegate->mainViewController();
    if (!runUntil([&] { return controller->editSession()->isReadyForDrawing(); }))
        return false;
    auto session = controller->editSession();
    session->setDrawingErasesAlpha(true);
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 100, 100 }, { 600, 400 }, platform::CGAffineTransformIdentity);
    session->finishBrushStroke();
    platform::RunLoop::main().runUntilIdle();
    application.enterBackground();
    DataStore::waitForAllAsyncWriteTasksToFinish();
    const bool saved = controller->dataStore()->hasValidLastSession();
    endApplication(delegate);
    return saved;
}

bool launch(const std::string& home)
{
    fresh_process::useHome(home);
    fresh_process::report("launch_context_ms", millisecondsSince(g_processStart));
    auto delegate = makeApplication();
    if (!delegate)
        return false;
    fresh_process::report("launch_made_ms", millisecondsSince(g_processStart));
    auto& application = platform::UIApplication::sharedApplication();
    TavricViewController::markLaunchedBefore(); // not a first run: no tutorial
    application.finishLaunching();
    fresh_process::report("launch_finished_ms", millisecondsSince(g_processStart));
    application.enterForeground();
    fresh_process::report("launch_foreground_ms", millisecondsSince(g_processStart));
    auto controller = delegate->mainViewController();
    auto& canvas = *controller->glView();
    // The canvas's own present handler asks its window for a frame; this one does the same.
    double firstFrameMs = -1;
    canvas.eaglLayer()->setPresentHandler([&] {
        canvas.setExternalContentNeedsDisplay();
        if (firstFrameMs < 0 && controller->editSession()->isReadyForDrawing()) {
            glFinish();
            firstFrameMs = millisecondsSince(g_processStart);
        }
    });
    if (!runUntil([&] { return controller->editSession()->isReadyForDrawing() && canvas.eaglLayer()->presentedFrameCount() > 0; }))
        return false;
    glFinish();
    const double turnMs = millisecondsSince(g_processStart);
    fresh_process::report("launch_turn_ms", turnMs);
    // A photo presented before the handler was set (none is, as the launch goes now) counts at the turn's end.
    fresh_process::report("launch_ms", firstFrameMs >= 0 ? firstFrameMs : turnMs);
    canvas.eaglLayer()->setPresentHandler([view = &canvas] { view->setExternalContentNeedsDisplay(); });
    endApplication(delegate);
    return true;
}

bool bareWindow()
{
    auto window = platform::UIWindow::init();
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    const auto size = window->bounds().size;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(size.width), int(size.height));
    cairo_t* cr = cairo_create(surface);
    platform::UIViewRenderer::renderInContext(cr, *window);
    cairo_surface_flush(surface);
    fresh_process::report("bare_window_ms", millisecondsSince(g_processStart));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    window->setHidden(true);
    return true;
}

bool restoreAlone(const std::string& home)
{
    fresh_process::useHome(home);
    auto store = DataStore::initWithSessionClass(DataStore::sessionClass<TavricSavedSession>());
    auto session = TavricEditSession::initWithDataStore(store);
    platform::RunLoop::main().runUntilIdle();
    glFinish();
    fresh_process::report("restore_setup_ms", millisecondsSince(g_processStart));
    const auto start = Clock::now();
    platform::Error error;
    if (!session->restorePreviousSavedSessionFromDataStoreWithError(&error) || !session->isReadyForDrawing()) {
        std::fprintf(stderr, "restore failed: %s\n", error.description.c_str());
        return false;
    }
    glFinish();
    fresh_process::report("restore_ms", millisecondsSince(start));
    return true;
}

void BM_LaunchToFirstFrameWithRestoredSession(benchmark::State& state)
{
    const auto* photo = bench_photos::photo(bench_photos::Kind::Camera24MP);
    if (!photo) {
        state.SkipWithError("cannot make the photo");
        return;
    }
    std::string pattern = (fs::temp_directory_path() / "tavric-restored-launch-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("no private folder");
        return;
    }
    const std::string home = pattern;
    std::vector<double> launches, turns, bares, restores, made, foreground, restoreSetups;
    for (auto _ : state) {
        if (!fresh_process::run({ "prepare", home, photo->path }).ok) {
            state.SkipWithError("the first run did not leave a session");
            break;
        }
        // Interleaved, so that a busy moment of the machine falls on all three.
        for (int i = 0; i < kRuns; ++i) {
            const auto bare = fresh_process::run({ "bare-window" });
            const auto restore = fresh_process::run({ "restore", home });
            const auto launched = fresh_process::run({ "launch", home });
            if (!bare.ok || !restore.ok || !launched.ok) {
                state.SkipWithError("a run failed");
                break;
            }
            bares.push_back(bare["bare_window_ms"]);
            restores.push_back(restore["restore_ms"]);
            launches.push_back(launched["launch_ms"]);
            turns.push_back(launched["launch_turn_ms"]);
            made.push_back(launched["launch_made_ms"]);
            foreground.push_back(launched["launch_foreground_ms"]);
            restoreSetups.push_back(restore["restore_setup_ms"]);
        }
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
    if (launches.empty())
        return;
    fresh_process::setRange(state, "launch_ms", launches);
    fresh_process::setRange(state, "launch_turn_ms", turns);
    fresh_process::setRange(state, "bare_window_ms", bares);
    fresh_process::setRange(state, "restore_ms", restores);
    // Where the launch's time goes: the screen made from the interface file, the launch and first
    // activation handed over; and what the restore alone spends on its store and session first.
    state.counters["launch_screen_made_ms"] = fresh_process::median(made);
    state.counters["launch_activated_ms"] = fresh_process::median(foreground);
    state.counters["restore_setup_ms"] = fresh_process::median(restoreSetups);
    const double reference = fresh_process::median(bares) + fresh_process::median(restores);
    state.counters["overhead_ms"] = fresh_process::median(launches) - reference;
    state.counters["aim_ms"] = kAllowanceMs;
    state.counters["within_aim"] = fresh_process::median(launches) <= reference + kAllowanceMs ? 1 : 0;
}
BENCHMARK(BM_LaunchToFirstFrameWithRestoredSession)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    g_processStart = Clock::now();
    if (fresh_process::isChild(argc, argv)) {
        return fresh_process::childMain(argc, argv, [](const std::vector<std::string>& arguments) {
            if (arguments.size() == 3 && arguments[0] == "prepare")
                return prepare(arguments[1], arguments[2]);
            if (arguments.size() == 2 && arguments[0] == "launch")
                return launch(arguments[1]);
            if (arguments.size() == 2 && arguments[0] == "restore")
                return restoreAlone(arguments[1]);
            if (arguments.size() == 1 && arguments[0] == "bare-window")
                return bareWindow();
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
