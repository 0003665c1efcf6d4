// Print and Copy to Clipboard of a 24 MP painted session (ExportBenchSession.h), headless, each
// against the reference in the same process: the offscreen renderer's fullSizeJPEGImageData alone.
// Every figure comes from a fresh process (first) and again in it (warm):
// - reference: fullSizeJPEGImageData alone;
// - print: from the "Print image" tap (the Save/Share menu open) until the print options page
//   shows (its destination refuses connections, so no print server's answer is timed);
// - clipboard: from the "Copy to Clipboard" tap until the pasteboard holds the JPEG (owned on the
//   X display when there is one, else the in-memory board);
// - png_serve: with the JPEG on the X clipboard, from a program's request for image/png until it
//   has the bytes (the conversion, once, and the transfer), against png_encode: the PNG encoder
//   alone on the same decoded pixels. Needs an X display (scripts/run-with-xvfb.sh).
// The aims: print and clipboard at most 1.2 x the reference ("print_ratio", "clipboard_ratio");
// png_serve at most 1.2 x png_encode ("png_ratio").
#include "ExportBenchSession.h"

#include "ExportActionSeam.h"
#include "ExportManager.h"
#include "Image.h"
#include "ImageDecoder.h"
#include "ImageDrawing.h"
#include "ImageEncoder.h"
#include "IPadTavricViewController.h"
#include "PasteboardSource.h"
#include "PopoverMenuManager.h"
#include "UIPrintInteractionController.h"
#include "X11ClipboardOwner.h"
#include "X11PasteboardSource.h"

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

constexpr double kAim = 1.2;

bool exportsInFreshProcess(const std::string& photoPath)
{
    std::shared_ptr<platform::X11PasteboardSource> display;
    if (std::getenv("DISPLAY") && (display = platform::X11PasteboardSource::create()))
        platform::PasteboardSource::setGeneral(display);
    platform::UIPrintInteractionController::setDestinationLister([] {
        return std::vector<platform::UIPrintInteractionController::Destination> { { "Bench", "ipp://127.0.0.1:9/ipp/print" } };
    });
    auto editor = export_bench::openPaintedSession(photoPath, "tavric-export-actions-bench");
    if (!editor)
        return false;
    auto controller = std::dynamic_pointer_cast<IPadTavricViewController>(editor->controller);
    if (!controller)
        return false;
    auto print = platform::UIPrintInteractionController::sharedPrintController();
    const char* rounds[] = { "first", "warm" };
    for (const char* round : rounds) {
        const std::string suffix = std::string("_") + round + "_ms";
        const double reference = export_bench::timeFullSizeJPEGImageData(*controller);
        if (reference < 0)
            return false;
        fresh_process::report("reference" + suffix, reference);
        export_bench::paintStroke(*controller->editSession(), 30);
        export_bench::settle();

        controller->saveShareButtonTapped();
        auto start = Clock::now();
        controller->exportSeam(ExportActionSeam::Print)->actionBlock()(controller->saveShareMenuManager());
        if (!headless_editor::runMainLoopUntil([&] { return print->isPresented(); }))
            return false;
        fresh_process::report("print" + suffix, millisecondsSince(start));
        print->cancel();
        export_bench::paintStroke(*controller->editSession(), 60);
        export_bench::settle();

        controller->saveShareButtonTapped();
        const auto board = platform::PasteboardSource::general();
        start = Clock::now();
        controller->exportSeam(ExportActionSeam::Clipboard)->actionBlock()(controller->saveShareMenuManager());
        if (board->availableTypes().empty() && !display)
            return false;
        fresh_process::report("clipboard" + suffix, millisecondsSince(start));
        export_bench::settle();
    }

    if (display && display->clipboardOwner()) {
        const auto jpeg = export_bench::fullSizeJPEGImageData(*controller);
        if (!jpeg)
            return false;
        for (const char* round : rounds) {
            const std::string suffix = std::string("_") + round + "_ms";
            // A new offer drops the kept PNG, so each round converts once.
            if (!display->writeDataForType("image/jpeg", *jpeg))
                return false;
            // Asked by another program, as a paste is: the owner answers on its own thread, so
            // this one may wait. (The editor's own reader gives up after 2 s of silence, which a
            // 24-megapixel conversion can take.)
            const std::string pasted = (std::filesystem::path(editor->folder) / "pasted.png").string();
            auto start = Clock::now();
            const std::string command = "xclip -selection clipboard -t image/png -o > '" + pasted + "'";
            if (std::system(command.c_str()) != 0 || std::filesystem::file_size(pasted) == 0)
                return false;
            fresh_process::report("png_serve" + suffix, millisecondsSince(start));

            auto image = platform::ImageDecoder::imageWithData(*jpeg);
            const auto upright = image ? platform::uprightSizeOfImage(*image) : platform::UprightSize {};
            image = image ? platform::uprightImageAtSize(image, upright.width, upright.height) : nullptr;
            if (!image)
                return false;
            start = Clock::now();
            const auto png = platform::ImageEncoder::PNGRepresentation(image->pixels().data(), image->pixelWidth(), image->pixelHeight(),
                                                                      image->bytesPerRow(), platform::EncoderPixelLayout::RGBXSkipLast, 3);
            fresh_process::report("png_encode" + suffix, millisecondsSince(start));
            if (!png)
                return false;
        }
    }
    platform::UIPrintInteractionController::setDestinationLister(nullptr);
    editor->tearDown();
    platform::PasteboardSource::setGeneral(nullptr);
    return true;
}

void BM_ExportActions(benchmark::State& state)
{
    const bench_photos::Photo* photo = export_bench::photo();
    if (!photo) {
        state.SkipWithError("the photo could not be made");
        return;
    }
    std::map<std::string, std::vector<double>> figures;
    const char* names[] = { "reference", "print", "clipboard", "png_serve", "png_encode" };
    for (auto _ : state) {
        const fresh_process::Run run = fresh_process::run({ "exports", photo->path });
        if (!run.ok || run["reference_warm_ms"] < 0) {
            state.SkipWithError("the exports failed in their process");
            return;
        }
        for (const char* name : names) {
            for (const char* round : { "first", "warm" }) {
                const std::string key = std::string(name) + "_" + round + "_ms";
                if (run[key] >= 0)
                    figures[key].push_back(run[key]);
            }
        }
    }
    for (const auto& [name, values] : figures)
        setRange(state, name, values);
    for (const char* round : { "first", "warm" }) {
        const std::string r = round;
        const double reference = median(figures["reference_" + r + "_ms"]);
        if (reference > 0) {
            state.counters["print_ratio_" + r] = median(figures["print_" + r + "_ms"]) / reference;
            state.counters["clipboard_ratio_" + r] = median(figures["clipboard_" + r + "_ms"]) / reference;
        }
        const double encode = median(figures["png_encode_" + r + "_ms"]);
        if (encode > 0)
            state.counters["png_ratio_" + r] = median(figures["png_serve_" + r + "_ms"]) / encode;
    }
    state.counters["aim"] = kAim;
    state.SetLabel(photo->description);
}
BENCHMARK(BM_ExportActions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return fresh_process::benchmarkMain(
        argc, argv, "exports", [](const std::vector<std::string>& arguments) { return arguments.size() == 1 && exportsInFreshProcess(arguments[0]); },
        bench_photos::removeAll);
}
