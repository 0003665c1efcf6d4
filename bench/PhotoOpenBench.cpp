// Photo open to ready: the camera-style 24-megapixel JPEG (BenchPhotos.h) handed to the editor as
// a file, as a second launch hands it (TavricViewController::openImageFileAtPath: the file read
// and its header checked on a background queue, then loaded as a new session), until its first
// colour frame has been drawn (glFinish included). The reference is the edit session's own load of
// the same bytes, already in memory, with the frame that follows it, in the same process.
//
// Each iteration is a new process of this program (FreshProcess.h) running the editor headless as
// the program does (interface file, launch, first activation), with its documents, defaults and
// temporary files in a folder of its own. In it: first_open (the process's first photo), then
// kPairs pairs of a session load and an open, alternating, so that both meet the same warm state.
//
// Reported (milliseconds): first_open_ms, open_ms and session_load_ms (medians of a process's
// pairs; _min and _max over the run's processes), and open_to_session_load, the ratio of the
// medians (aim: at most 1.25).
#include "AppDelegate.h"
#include "BenchPhotos.h"
#include "FreshProcess.h"
#include "HeadlessEditor.h"
#include "GLES.h"
#include "MainEditorView.h"
#include "MainInterfaceFile.h"
#include "NSFileManager.h"
#include "NSUserDefaults.h"
#include "RunLoop.h"
#include "TavricEditSession.h"
#include "TavricViewController.h"
#include "UIApplication.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using fresh_process::Clock;
using fresh_process::median;
using fresh_process::millisecondsSince;
using fresh_process::setRange;

constexpr int kPairs = 4;

// Arguments: the photo's path and extension.
bool openInFreshProcess(const std::vector<std::string>& arguments)
{
    if (arguments.size() < 2)
        return false;
    const std::string& path = arguments[0];
    const std::string& extension = arguments[1];

    auto editor = headless_editor::launchInPrivateFolder("tavric-open-bench");
    if (!editor)
        return false;
    const auto& controller = editor->controller;
    auto& loop = platform::RunLoop::main();
    auto session = controller->editSession();
    const auto bytes = platform::NSFileManager::defaultManager().contentsAtPath(path);
    if (!bytes)
        return false;

    auto open = [&] {
        const auto start = Clock::now();
        controller->openImageFileAtPath(path);
        while (controller->isOpeningHandedPhoto())
            loop.runOnce(0.001);
        glFinish();
        return millisecondsSince(start);
    };
    auto load = [&] {
        const auto start = Clock::now();
        session->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(*bytes, 0, extension, nullptr);
        controller->glView()->drawView();
        glFinish();
        return millisecondsSince(start);
    };
    // What the program does between photos: the run loop turns, the fade plays out.
    auto settle = [&] { loop.runFor(1.0); };

    fresh_process::report("first_open_ms", open());
    if (!session->isReadyForDrawing())
        return false;
    settle();
    std::vector<double> opens, loads;
    for (int i = 0; i < kPairs; ++i) {
        loads.push_back(load());
        settle();
        opens.push_back(open());
        settle();
    }
    fresh_process::report("open_ms", median(opens));
    fresh_process::report("session_load_ms", median(loads));
    editor->tearDown();
    return true;
}

void BM_PhotoOpen(benchmark::State& state)
{
    const bench_photos::Photo* photo = bench_photos::photo(bench_photos::Kind::Camera24MP);
    if (!photo) {
        state.SkipWithError("the photo could not be made");
        return;
    }
    std::vector<double> first, opens, loads;
    for (auto _ : state) {
        const fresh_process::Run run = fresh_process::run({ "open", photo->path, photo->extension });
        if (!run.ok || run["open_ms"] < 0) {
            state.SkipWithError("the open failed in its process");
            return;
        }
        first.push_back(run["first_open_ms"]);
        opens.push_back(run["open_ms"]);
        loads.push_back(run["session_load_ms"]);
    }
    setRange(state, "first_open_ms", first);
    setRange(state, "open_ms", opens);
    setRange(state, "session_load_ms", loads);
    if (median(loads) > 0) {
        state.counters["open_to_session_load"] = median(opens) / median(loads);
        state.counters["first_open_to_session_load"] = median(first) / median(loads);
    }
    state.SetLabel(photo->description);
}
BENCHMARK(BM_PhotoOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return fresh_process::benchmarkMain(argc, argv, "open", openInFreshProcess, bench_photos::removeAll);
}
