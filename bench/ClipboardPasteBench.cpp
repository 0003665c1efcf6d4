// Clipboard paste to ready: the 24-megapixel PNG of BenchPhotos.h put on the X display's
// clipboard by xclip (another program, as a user's image viewer would), read through the desktop's
// clipboard source (X11PasteboardSource: TARGETS already known, the image/png conversion and its
// incremental transfer) and loaded as a new edit session, until its first colour frame has been
// drawn (glFinish included). The reference is the edit session's own load of the same bytes,
// already in memory, with the frame that follows it, in the same process.
//
// Each iteration is a new process of this program (FreshProcess.h) running the editor headless
// with its documents, defaults and temporary files in a folder of its own. In it: first_paste (the
// process's first), then kPairs pairs of a session load and a paste, alternating.
//
// The editor's own "Use clipboard image" takes the clipboard's image, decoded (UIPasteboard, which
// decodes a PNG as its pieces come), and loads it as a decoded photo: that road is timed too, in
// pairs of its own, against the same load of the same bytes decoded whole in memory.
//
// Needs an X display (scripts/run-with-xvfb.sh); xclip for the first owner. Reported (milliseconds):
// first_paste_ms, paste_ms, transfer_ms (the clipboard read alone) and session_load_ms (medians of
// a process's pairs; _min and _max over the processes), and paste_to_session_load, the ratio of
// the medians (aim: at most 1.25); for the editor's road, paste_image_ms, image_ms (until the
// image is in hand), image_load_ms (decode of the bytes in memory and the same load) with
// decode_ms (its decode alone), and paste_image_to_image_load.
#include "AppDelegate.h"
#include "BenchPhotos.h"
#include "FreshProcess.h"
#include "HeadlessEditor.h"
#include "GLES.h"
#include "Image.h"
#include "ImageDecoder.h"
#include "MainEditorView.h"
#include "MainInterfaceFile.h"
#include "NSFileManager.h"
#include "NSUserDefaults.h"
#include "RunLoop.h"
#include "TavricEditSession.h"
#include "TavricViewController.h"
#include "TestClipboardOwner.h"
#include "UIApplication.h"
#include "UIPasteboard.h"
#include "X11PasteboardSource.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

bool pasteInFreshProcess(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return false;
    const std::string& path = arguments[0];
    auto editor = headless_editor::launchInPrivateFolder("tavric-paste-bench");
    if (!editor)
        return false;
    const auto& controller = editor->controller;
    auto& loop = platform::RunLoop::main();
    auto session = controller->editSession();
    const auto bytes = platform::NSFileManager::defaultManager().contentsAtPath(path);
    if (!bytes)
        return false;

    auto clipboard = platform::X11PasteboardSource::create();
    if (!clipboard)
        return false;
    // The menu knows the types before anyone pastes.
    for (int i = 0; i < 200; ++i) {
        const auto types = clipboard->availableTypes();
        if (std::find(types.begin(), types.end(), "image/png") != types.end())
            break;
        loop.runOnce(0.05);
    }

    std::vector<double> transfers;
    bool failed = false;
    auto paste = [&] {
        const auto start = Clock::now();
        std::optional<std::vector<uint8_t>> pasted;
        bool done = false;
        clipboard->requestDataForType("image/png", [&](std::optional<std::vector<uint8_t>> data) {
            pasted = std::move(data);
            done = true;
        });
        while (!done)
            loop.runOnce(0.001);
        transfers.push_back(millisecondsSince(start));
        if (!pasted || pasted->size() != bytes->size()) {
            failed = true;
            return -1.0;
        }
        session->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(*pasted, 0, "png",
                                                                                                 nullptr);
        controller->glView()->drawView();
        glFinish();
        return millisecondsSince(start);
    };
    auto load = [&] {
        const auto start = Clock::now();
        session->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(*bytes, 0, "png", nullptr);
        controller->glView()->drawView();
        glFinish();
        return millisecondsSince(start);
    };
    auto settle = [&] { loop.runFor(1.0); };
    std::vector<double> images;
    auto drawImage = [&](const std::shared_ptr<platform::Image>& image) {
        session->loadNewImage_withMetadata_onCompletion(image, platform::Value(), nullptr);
        controller->glView()->drawView();
        glFinish();
    };
    auto pasteImage = [&] {
        const auto start = Clock::now();
        std::shared_ptr<platform::Image> image;
        bool done = false;
        platform::UIPasteboard(clipboard).requestImage([&](std::shared_ptr<platform::Image> pasted) {
            image = std::move(pasted);
            done = true;
        });
        while (!done)
            loop.runOnce(0.001);
        images.push_back(millisecondsSince(start));
        if (!image) {
            failed = true;
            return -1.0;
        }
        drawImage(image);
        return millisecondsSince(start);
    };
    std::vector<double> decodes;
    auto loadImage = [&] {
        const auto start = Clock::now();
        auto image = platform::ImageDecoder::imageWithData(*bytes);
        decodes.push_back(millisecondsSince(start));
        drawImage(image);
        return millisecondsSince(start);
    };

    fresh_process::report("first_paste_ms", paste());
    if (failed || !session->isReadyForDrawing())
        return false;
    settle();
    std::vector<double> pastes, loads;
    for (int i = 0; i < kPairs; ++i) {
        loads.push_back(load());
        settle();
        pastes.push_back(paste());
        settle();
    }
    fresh_process::report("paste_ms", median(pastes));
    fresh_process::report("transfer_ms", median(std::vector<double>(transfers.begin() + 1, transfers.end())));
    fresh_process::report("session_load_ms", median(loads));
    std::vector<double> imagePastes, imageLoads;
    for (int i = 0; i < kPairs && !failed; ++i) {
        imageLoads.push_back(loadImage());
        settle();
        imagePastes.push_back(pasteImage());
        settle();
    }
    fresh_process::report("paste_image_ms", median(imagePastes));
    fresh_process::report("image_ms", median(images));
    fresh_process::report("image_load_ms", median(imageLoads));
    fresh_process::report("decode_ms", median(decodes));
    clipboard.reset();
    editor->tearDown();
    return !failed;
}

// The clipboard's owner: xclip (state.range(0) == 0), whose own pace of sending bounds the
// transfer, or an owner of this program's that answers in chunks of 4 MiB, which shows what the
// reading side costs.
void BM_ClipboardPaste(benchmark::State& state)
{
    const bool byXclip = state.range(0) == 0;
    if (!std::getenv("DISPLAY") || (byXclip && std::system("command -v xclip >/dev/null 2>&1") != 0)) {
        state.SkipWithError("needs an X display and xclip");
        return;
    }
    const bench_photos::Photo* photo = bench_photos::photo(bench_photos::Kind::Camera24MPPNG);
    if (!photo) {
        state.SkipWithError("the photo could not be made");
        return;
    }
    std::unique_ptr<tavric::test::TestClipboardOwner> owner;
    if (byXclip) {
        // xclip serves every request from the background until another owner takes the clipboard.
        const std::string command = "xclip -selection clipboard -t image/png -i '" + photo->path + "'";
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("xclip could not take the clipboard");
            return;
        }
    } else {
        const auto bytes = platform::NSFileManager::defaultManager().contentsAtPath(photo->path);
        if (!bytes) {
            state.SkipWithError("the photo could not be read");
            return;
        }
        owner = std::make_unique<tavric::test::TestClipboardOwner>(
            tavric::test::TestClipboardOwner::Behaviour::Answer,
            std::map<std::string, std::vector<uint8_t>> { { "image/png", std::vector<uint8_t>(bytes->begin(), bytes->end()) } },
            size_t(4) << 20);
    }
    std::vector<double> first, pastes, transfers, loads, imagePastes, images, imageLoads, decodes;
    for (auto _ : state) {
        const fresh_process::Run run = fresh_process::run({ "paste", photo->path });
        if (!run.ok || run["paste_ms"] < 0) {
            state.SkipWithError("the paste failed in its process");
            break;
        }
        first.push_back(run["first_paste_ms"]);
        pastes.push_back(run["paste_ms"]);
        transfers.push_back(run["transfer_ms"]);
        loads.push_back(run["session_load_ms"]);
        imagePastes.push_back(run["paste_image_ms"]);
        images.push_back(run["image_ms"]);
        imageLoads.push_back(run["image_load_ms"]);
        decodes.push_back(run["decode_ms"]);
    }
    setRange(state, "first_paste_ms", first);
    setRange(state, "paste_ms", pastes);
    setRange(state, "transfer_ms", transfers);
    setRange(state, "session_load_ms", loads);
    setRange(state, "paste_image_ms", imagePastes);
    setRange(state, "image_ms", images);
    setRange(state, "image_load_ms", imageLoads);
    setRange(state, "decode_ms", decodes);
    if (median(imageLoads) > 0)
        state.counters["paste_image_to_image_load"] = median(imagePastes) / median(imageLoads);
    if (median(loads) > 0) {
        state.counters["paste_to_session_load"] = median(pastes) / median(loads);
        state.counters["first_paste_to_session_load"] = median(first) / median(loads);
    }
    state.SetLabel(std::string(byXclip ? "xclip, " : "own owner, ") + photo->description);
}
BENCHMARK(BM_ClipboardPaste)->ArgName("own_owner")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return fresh_process::benchmarkMain(argc, argv, "paste", pasteInFreshProcess, bench_photos::removeAll);
}
