// "Open image in...": from the tap on the row to the Open-in list shown, on the 24-megapixel
// painted session of ExportBenchSession.h. The tap is the row's action on a Save/Share menu opened
// as the user opens it; the list is shown when the document's menu is visible (the picture
// rendered, the desktop's programs listed). The picture's encode and write as Tavric.jpg go on
// while the list shows; the time until the file is written is reported beside it, and waited for
// before anything else is timed. The reference, in the same process:
// OffscreenRenderer::fullSizeJPEGImageData alone.
//
// Each iteration is a new process (FreshProcess.h) with a desktop of its own that offers one
// program for JPEG files. In it: first_open_in (the process's first export), then kPairs pairs of
// the reference and the export, each after a new stroke so that neither is served from the last.
//
// Reported (milliseconds): first_open_in_ms, first_open_in_file_ms, open_in_ms, open_in_file_ms and
// reference_ms (medians of a process's pairs; _min and _max over the run's processes), and
// open_in_to_reference (aim: at most 1.2) and first_open_in_to_reference.
#include "ExportBenchSession.h"

#include "IPadTavricViewController.h"
#include "MainViewController.h"
#include "MenuItem.h"
#include "MenuSection.h"
#include "MenuTableController.h"
#include "NSFileManager.h"
#include "PopoverMenuManager.h"
#include "UIDocumentInteractionController.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using fresh_process::Clock;
using fresh_process::median;
using fresh_process::millisecondsSince;
using fresh_process::setRange;

constexpr int kPairs = 3;

// One program for JPEG files, found through the desktop's MIME database of this process only.
void useDesktopWithOneViewer(const std::filesystem::path& folder)
{
    const auto applications = folder / "applications";
    std::filesystem::create_directories(applications);
    std::ofstream(applications / "bench-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Bench Viewer\nMimeType=image/jpeg;\nExec=/bin/true %f\n";
    std::ofstream(applications / "mimeinfo.cache") << "[MIME Cache]\nimage/jpeg=bench-viewer.desktop;\n";
    ::setenv("XDG_DATA_DIRS", folder.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "home").c_str(), 1);
}

struct OpenInTimes {
    double list = -1; // from the row's tap to the list shown
    double file = -1; // from the row's tap to the file written, which goes on while the list shows
};

// The times of one Open-in; -1 for what did not happen. The file's write is awaited, so that no
// figure after it shares the processor with it.
OpenInTimes tapToOpenInList(IPadTavricViewController& controller)
{
    controller.saveShareButtonTapped();
    auto menu = controller.saveShareMenuManager();
    auto root = std::dynamic_pointer_cast<MenuTableController>(menu->viewControllers().front());
    std::shared_ptr<MenuItem> row;
    for (const auto& section : root->menuArray()) {
        for (const auto& item : section->menuItems()) {
            if (item->title() == "Open image in...")
                row = item;
        }
    }
    OpenInTimes times;
    if (!row)
        return times;
    const auto start = Clock::now();
    row->actionBlock()(menu);
    const bool shown = headless_editor::runMainLoopUntil([&] {
        const auto& document = controller.documentController();
        return document && document->isMenuVisible();
    });
    if (shown)
        times.list = millisecondsSince(start);
    const auto document = controller.documentController();
    if (document && headless_editor::runMainLoopUntil([&] { return !document->isFilePending(); })
        && std::filesystem::exists(platform::NSTemporaryDirectory() + MainViewController::openInFileName))
        times.file = millisecondsSince(start);
    if (document)
        document->dismissMenuAnimated(false);
    platform::RunLoop::main().runFor(0.3);
    return times;
}

// Arguments: the photo's path.
bool openInFreshProcess(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return false;
    char pattern[] = "/tmp/tavric-openin-desktop-XXXXXX";
    const char* desktop = ::mkdtemp(pattern);
    if (!desktop)
        return false;
    useDesktopWithOneViewer(desktop);
    auto editor = export_bench::openPaintedSession(arguments[0], "tavric-openin-bench");
    auto* controller = editor ? dynamic_cast<IPadTavricViewController*>(editor->controller.get()) : nullptr;
    bool ok = controller != nullptr;
    if (ok) {
        const OpenInTimes first = tapToOpenInList(*controller);
        fresh_process::report("first_open_in_ms", first.list);
        fresh_process::report("first_open_in_file_ms", first.file);
        std::vector<double> exports, files, references;
        for (int i = 0; i < kPairs && ok; ++i) {
            export_bench::paintStroke(*controller->editSession(), 40.0 * (2 * i + 1));
            export_bench::settle();
            references.push_back(export_bench::timeFullSizeJPEGImageData(*controller));
            export_bench::paintStroke(*controller->editSession(), 40.0 * (2 * i + 2));
            export_bench::settle();
            const OpenInTimes times = tapToOpenInList(*controller);
            exports.push_back(times.list);
            files.push_back(times.file);
            ok = first.list >= 0 && first.file >= 0 && references.back() >= 0 && times.list >= 0 && times.file >= 0;
        }
        fresh_process::report("open_in_ms", median(exports));
        fresh_process::report("open_in_file_ms", median(files));
        fresh_process::report("reference_ms", median(references));
    }
    if (editor)
        editor->tearDown();
    std::error_code ignored;
    std::filesystem::remove_all(desktop, ignored);
    return ok;
}

void BM_OpenInExport(benchmark::State& state)
{
    const bench_photos::Photo* photo = export_bench::photo();
    if (!photo) {
        state.SkipWithError("the photo could not be made");
        return;
    }
    std::vector<double> first, firstFiles, exports, files, references;
    for (auto _ : state) {
        const fresh_process::Run run = fresh_process::run({ "open-in", photo->path });
        if (!run.ok || run["open_in_ms"] < 0) {
            state.SkipWithError("the export failed in its process");
            return;
        }
        first.push_back(run["first_open_in_ms"]);
        firstFiles.push_back(run["first_open_in_file_ms"]);
        exports.push_back(run["open_in_ms"]);
        files.push_back(run["open_in_file_ms"]);
        references.push_back(run["reference_ms"]);
    }
    setRange(state, "first_open_in_ms", first);
    setRange(state, "first_open_in_file_ms", firstFiles);
    setRange(state, "open_in_ms", exports);
    setRange(state, "open_in_file_ms", files);
    setRange(state, "reference_ms", references);
    if (median(references) > 0) {
        state.counters["open_in_to_reference"] = median(exports) / median(references);
        state.counters["first_open_in_to_reference"] = median(first) / median(references);
    }
    state.SetLabel(photo->description);
}
BENCHMARK(BM_OpenInExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return fresh_process::benchmarkMain(argc, argv, "open-in", openInFreshProcess, bench_photos::removeAll);
}
