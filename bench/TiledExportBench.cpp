// The full-resolution export as a user meets it, on whatever GL the machine has (llvmpipe here).
//
// BM_Export/photo:N. The photo (BenchPhotos.h): 0 the camera-style 24-megapixel JPEG without a
// colour profile, EXIF orientation 6 (the default road); 1 the same with the sRGB profile; 2 the
// same picture as a PNG (the general reader's road); 3 a 200-megapixel camera-style JPEG (memory
// only: one process, no libvips); 4 a 24-megapixel camera JPEG of about 4 MB, whose file alone
// would let the photo be decoded whole (its mask at the photo's size, resident through every
// export): the load's road counts the mask too, so it takes the reduced road as the 9 MB file does. Each iteration is a new process of this program
// (FreshProcess.h) that starts as the application does (an edit session made, the run loop's
// idle turn), loads the photo from its bytes, paints a mask with colour and grey areas, adjusts
// the settings and exports through the session: the first export of the process, then
// kWarmExports more, each followed by the floor, `djpeg <photo> | cjpeg -quality 95`, from the same
// process (a JPEG only: djpeg cannot read the PNG, whose reference is libvips alone), so every
// figure has its reference from the same moment. After each process the parent runs libvips
// compositing the photo through a full-size mask into a quality-95 JPEG.
//
// Reported (milliseconds): first_export, warm_export (median of the warm ones) and floor
// (median), each with _min and _max over all processes of the run; vips; the ratios of the
// medians; load (the photo's load before the first export) and startup (the session made and the
// start-up's idle turn, where the shader programs are readied: time the user does not wait for
// an export or a load, shown so that nothing is hidden there). Memory (MiB): export_peak, the highest rise of the resident set during an export above
// the resident set before it (llvmpipe keeps textures and render buffers in process memory, so
// they count, as they would in a tablet's shared memory); export_resident_peak, the highest
// resident set of the whole process during any export (the driver and the canvas's textures
// included); process_peak, the highest resident set of a whole process, the load included; floor_peak (djpeg and cjpeg together) and vips_peak.
//
// The aims: first export at most 2 x the floor, warm at most 1.3 x, faster than libvips in both;
// export_peak at most 150 MiB, and at most 250 MiB at 200 MP.
//
// BM_ExportStages/mask:N times the stages of the export on their own, one after the other, in the
// export's tiles (a draw each, of one or more strips): decoding, uploading the tile, drawing, reading back, encoding, with the mask the
// session makes for the 24-megapixel photo (mask:0, at the display texture's size, filtered
// linearly) or for a photo decoded whole (mask:1, at the photo's size); draw_cpu_ms is
// the CPU the whole process spent in the draws (the software rasteriser's threads), which a busy
// machine moves less than the draw's wall time.
#include "BenchPhotos.h"
#include "ExternalTools.h"
#include "FreshProcess.h"
#include "GLBenchmarkMain.h"
#include "ImageManipSettings.h"
#include "JPEGCompressor.h"
#include "JPEGDecompressor.h"
#include "NSFileManager.h"
#include "OffscreenRenderBuffer.h"
#include "OpenGLTexture.h"
#include "OpenGLUtils.h"
#include "RunLoop.h"
#include "SingleChannelTexture.h"
#include "TavricEditSession.h"
#include "TiledGreyscaleCompositor.h"
#include "UIDevice.h"
#include "ViewTransform.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <time.h>
#include <vector>

namespace {

using fresh_process::Clock;
using fresh_process::median;
using fresh_process::setRange;
using fresh_process::millisecondsSince;

constexpr int kWarmExports = 4;

double processCPUMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

// Colour in the left third and a band at the bottom, grey elsewhere, with soft edges between.
uint8_t paintedMaskValue(double u, double v)
{
    const double fromColour = std::min(u - 1.0 / 3, 0.8 - v);
    return uint8_t(std::clamp(fromColour * 8 * 1000 + 128, 0.0, 255.0));
}

std::vector<uint8_t> paintedMaskBytes(uint64_t width, uint64_t height)
{
    std::vector<uint8_t> bytes(width * height);
    for (uint64_t y = 0; y < height; ++y)
        for (uint64_t x = 0; x < width; ++x)
            bytes[y * width + x] = paintedMaskValue((double(x) + 0.5) / double(width), (double(y) + 0.5) / double(height));
    return bytes;
}

void adjust(ImageManipSettings& settings)
{
    settings.setExpoBrightSliderValue(0.6f);
    settings.setContrastGainSliderValue(0.7f);
    settings.setSaturationSliderValue(0.65f);
    settings.setWhiteBalanceSliderValue(0.4f);
    settings.setGreyTintSliderValue(0.3f);
}

// What the canvas draws after an export: the photo into a small frame. The driver lets go of the
// export's deleted textures only when a later draw replaces them in its state, as the canvas's
// next frame does in the application.
void canvasFrame(TavricEditSession& session)
{
    auto frame = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(64, 64, false);
    glViewport(0, 0, 64, 64);
    session.drawWithViewTransform_viewScale_withFrameEffects(frame->pixelProjection().get(), 1, false);
    glFinish();
}

// ---- The fresh process ----

// Arguments: the photo's path and extension, the number of warm exports, and "floor" to run the
// floor after each warm export.
bool exportInFreshProcess(const std::vector<std::string>& arguments)
{
    if (arguments.size() < 4)
        return false;
    const std::string& path = arguments[0];
    const std::string& extension = arguments[1];
    const int warm = std::stoi(arguments[2]);
    // djpeg reads JPEG files only: on anything else the floor would fail, not measure.
    const bool withFloor = arguments[3] == "floor" && extension == "jpg";

    auto start = Clock::now();
    auto session = TavricEditSession::initWithDataStore(nullptr);
    platform::RunLoop::main().runUntilIdle();
    glFinish();
    fresh_process::report("startup_ms", millisecondsSince(start));

    auto bytes = platform::NSFileManager::defaultManager().contentsAtPath(path);
    if (!bytes)
        return false;
    start = Clock::now();
    session->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(*bytes, 0, extension, nullptr);
    glFinish();
    fresh_process::report("load_ms", millisecondsSince(start));
    bytes.reset();
    if (!session->isReadyForDrawing())
        return false;

    // The user paints and adjusts.
    const auto& mask = session->blendMaskTexture();
    const auto maskBytes = paintedMaskBytes(mask->pixelsWide(), mask->pixelsHigh());
    mask->setPixelsWithPointer_length_pixelFormat_pixelType(maskBytes.data(), int64_t(maskBytes.size()), GL_RED_EXT, GL_UNSIGNED_BYTE);
    adjust(*session->manipSettings());
    session->sliderValuesDidChange();
    canvasFrame(*session);
    platform::RunLoop::main().runUntilIdle();

    const QMSize full = session->fullResolutionOutputSize();
    double residentPeak = -1;
    int exports = 0;
    auto exportOnce = [&](const char* name) {
        canvasFrame(*session);
        const int64_t before = fresh_process::statusKiB("VmRSS");
        const bool reset = fresh_process::resetPeakResidentSet();
        const auto began = Clock::now();
        const double cpuBefore = processCPUMilliseconds();
        auto output = session->compositeImageURLForSize(full);
        glFinish();
        const double milliseconds = millisecondsSince(began);
        fresh_process::report("export_cpu_ms_" + std::to_string(exports), processCPUMilliseconds() - cpuBefore);
        const int64_t highWater = reset ? fresh_process::statusKiB("VmHWM") : -1;
        const double peak = reset ? double(highWater - before) / 1024 : -1;
        // The whole process at its highest during the export: the GL driver, the canvas's textures
        // and the mask included, as the system sees the application while it exports.
        residentPeak = std::max(residentPeak, reset ? double(highWater) / 1024 : -1);
        // What stays after the export, once the canvas has drawn again as it does in the application.
        canvasFrame(*session);
        fresh_process::report("resident_after_export_MiB_" + std::to_string(exports++), double(fresh_process::statusKiB("VmRSS")) / 1024);
        if (name) {
            fresh_process::report(std::string(name) + "_ms", milliseconds);
            fresh_process::report(std::string(name) + "_peak_MiB", peak);
        }
        return output ? std::optional<std::pair<double, double>>({ milliseconds, peak }) : std::nullopt;
    };
    if (!exportOnce("first_export"))
        return false;
    const std::string reference = platform::NSTemporaryDirectory() + "floor.jpg";
    for (int i = 0; i < warm; ++i) {
        auto run = exportOnce(nullptr);
        if (!run)
            return false;
        fresh_process::report("warm_export_ms_" + std::to_string(i), run->first);
        fresh_process::report("warm_export_peak_MiB_" + std::to_string(i), run->second);
        const ToolRun floor = withFloor ? recompressWithTheToolsMeasured(path, reference) : ToolRun {};
        if (floor.ok) {
            fresh_process::report("floor_ms_" + std::to_string(i), floor.seconds * 1000);
            if (floor.peakKiB >= 0)
                fresh_process::report("floor_peak_MiB", double(floor.peakKiB) / 1024);
        }
    }
    platform::NSFileManager::defaultManager().removeItemAtPath(reference);
    fresh_process::report("export_resident_peak_MiB", residentPeak);
    return true;
}

// ---- The benchmarks ----

struct Figures {
    std::vector<double> first, warm, floor, vips, exportPeak, residentPeak, processPeak, floorPeak, vipsPeak, load, startup;
};

void BM_Export(benchmark::State& state)
{
    const auto kind = bench_photos::Kind(state.range(0));
    const bench_photos::Photo* photo = bench_photos::photo(kind);
    if (!photo) {
        state.SkipWithError("the photo could not be made");
        return;
    }
    const bool large = kind == bench_photos::Kind::Camera200MP;
    const std::string scratch = platform::NSTemporaryDirectory();
    std::string vipsMask;
    if (!large) {
        vipsMask = bench_photos::fullSizeVipsMask(*photo, paintedMaskBytes);
        if (vipsMask.empty()) {
            state.SkipWithError("vips could not make the mask");
            return;
        }
    }
    Figures figures;
    for (auto _ : state) {
        const fresh_process::Run run = fresh_process::run({ "export", photo->path, photo->extension, std::to_string(large ? 0 : kWarmExports), "floor" });
        if (!run.ok || run["first_export_ms"] < 0) {
            state.SkipWithError("the export failed in its process");
            return;
        }
        figures.first.push_back(run["first_export_ms"]);
        figures.exportPeak.push_back(run["first_export_peak_MiB"]);
        figures.load.push_back(run["load_ms"]);
        figures.startup.push_back(run["startup_ms"]);
        figures.processPeak.push_back(run["process_peak_MiB"]);
        figures.residentPeak.push_back(run["export_resident_peak_MiB"]);
        std::vector<double> warm;
        for (int i = 0; i < kWarmExports; ++i) {
            const std::string n = std::to_string(i);
            if (run["warm_export_ms_" + n] > 0)
                warm.push_back(run["warm_export_ms_" + n]);
            if (run["warm_export_peak_MiB_" + n] > 0)
                figures.exportPeak.push_back(run["warm_export_peak_MiB_" + n]);
            if (run["floor_ms_" + n] > 0)
                figures.floor.push_back(run["floor_ms_" + n]);
        }
        if (!warm.empty())
            figures.warm.push_back(median(warm));
        if (run["floor_peak_MiB"] > 0)
            figures.floorPeak.push_back(run["floor_peak_MiB"]);
        if (!large) {
            const ToolRun vips = compositeThroughMaskWithVips(photo->path, vipsMask, scratch + "vips-grey.v", scratch + "vips-out.jpg");
            if (vips.ok) {
                figures.vips.push_back(vips.seconds * 1000);
                if (vips.peakKiB >= 0)
                    figures.vipsPeak.push_back(double(vips.peakKiB) / 1024);
            }
        }
    }
    platform::NSFileManager::defaultManager().removeItemAtPath(scratch + "vips-out.jpg");
    setRange(state, "first_export_ms", figures.first);
    setRange(state, "warm_export_ms", figures.warm);
    setRange(state, "floor_ms", figures.floor);
    setRange(state, "vips_ms", figures.vips);
    setRange(state, "load_ms", figures.load);
    setRange(state, "startup_ms", figures.startup);
    const double floor = median(figures.floor), vips = median(figures.vips);
    if (floor > 0) {
        state.counters["first_to_floor"] = median(figures.first) / floor;
        if (!figures.warm.empty())
            state.counters["warm_to_floor"] = median(figures.warm) / floor;
    }
    if (vips > 0) {
        state.counters["first_to_vips"] = median(figures.first) / vips;
        if (!figures.warm.empty())
            state.counters["warm_to_vips"] = median(figures.warm) / vips;
    }
    auto highest = [](const std::vector<double>& values) { return values.empty() ? -1.0 : *std::max_element(values.begin(), values.end()); };
    state.counters["export_peak_MiB"] = highest(figures.exportPeak);
    state.counters["export_resident_peak_MiB"] = highest(figures.residentPeak);
    state.counters["process_peak_MiB"] = highest(figures.processPeak);
    if (!figures.floorPeak.empty())
        state.counters["floor_peak_MiB"] = highest(figures.floorPeak);
    if (!figures.vipsPeak.empty())
        state.counters["vips_peak_MiB"] = highest(figures.vipsPeak);
    state.SetLabel(photo->description);
}
BENCHMARK(BM_Export)
    ->ArgName("photo")
    ->Arg(int(bench_photos::Kind::Camera24MP))
    ->Arg(int(bench_photos::Kind::Camera24MPWithSRGBProfile))
    ->Arg(int(bench_photos::Kind::Camera24MPPNG))
    ->Arg(int(bench_photos::Kind::Camera24MPSmallFile))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Export)->ArgName("photo")->Arg(int(bench_photos::Kind::Camera200MP))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Sixteen exports of the 24-megapixel JPEG one after the other in one new process, as a user
// exporting again and again: resident_after_first and resident_after_last, the resident set of
// the whole process once an export is done (and the canvas has drawn again), and
// growth_per_export, what each export after the first left behind on average. The aim: flat
// after the first.
void BM_SixteenExportsInOneProcess(benchmark::State& state)
{
    constexpr int kExports = 16;
    const bench_photos::Photo* photo = bench_photos::photo(bench_photos::Kind::Camera24MP);
    if (!photo) {
        state.SkipWithError("the photo could not be made");
        return;
    }
    std::vector<double> first, last, growth;
    for (auto _ : state) {
        const fresh_process::Run run = fresh_process::run({ "export", photo->path, photo->extension, std::to_string(kExports - 1), "none" });
        const double afterFirst = run["resident_after_export_MiB_0"];
        const double afterLast = run["resident_after_export_MiB_" + std::to_string(kExports - 1)];
        if (!run.ok || afterFirst <= 0 || afterLast <= 0) {
            state.SkipWithError("the exports failed in their process");
            return;
        }
        first.push_back(afterFirst);
        last.push_back(afterLast);
        growth.push_back((afterLast - afterFirst) / (kExports - 1));
    }
    setRange(state, "resident_after_first_MiB", first);
    setRange(state, "resident_after_last_MiB", last);
    setRange(state, "growth_per_export_MiB", growth);
    state.SetLabel(photo->description);
}
BENCHMARK(BM_SixteenExportsInOneProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The stages of the export, each timed on its own over the export's strips of the 24-megapixel
// photo, one after the other (the export itself overlaps them).
void BM_ExportStages(benchmark::State& state)
{
    const bench_photos::Photo* photo = bench_photos::photo(bench_photos::Kind::Camera24MP);
    if (!photo) {
        state.SkipWithError("the photo could not be made");
        return;
    }
    auto probe = JPEGDecompressor::initWithFilename(photo->path);
    if (!probe) {
        state.SkipWithError("the photo cannot be read");
        return;
    }
    const uint64_t width = uint64_t(probe->width()), height = uint64_t(probe->height());
    probe.reset();
    const std::string output = platform::NSTemporaryDirectory() + "TiledExportBench-stages.jpg";
    auto compositor = TiledGreyscaleCompositor::init();
    compositor->tileSizeForExportOfImage({ width, height });
    const QMSize tileSize = compositor->tileSize();
    const uint64_t stripHeight = compositor->stripHeight();
    // The rows of one draw: a tile's strips, one under the other.
    const uint64_t tileRows = stripHeight * compositor->stripsPerTile();
    std::vector<uint8_t> buffer(compositor->numTilePixels() * 4);
    std::vector<uint8_t*> rows(tileRows);
    for (uint64_t r = 0; r < tileRows; ++r)
        rows[r] = buffer.data() + r * 4 * width;

    auto settings = ImageManipSettings::init();
    adjust(*settings);
    compositor->setManipSettings(settings);
    // The mask the session makes for the photo, upright (it is turned a quarter), sampled as the
    // export samples it: mask:0 at the display texture's size, as for this photo, which is too
    // large to be decoded whole and so is shown from its reduced decode; mask:1 at the photo's
    // size, as for a photo decoded whole.
    const uint64_t longer = std::max(width, height), shorter = std::min(width, height);
    const uint64_t maskLonger = state.range(0) == 0 ? std::min<uint64_t>(longer, 2048) : longer;
    const uint64_t maskShorter = std::max<uint64_t>(1, (shorter * maskLonger + longer / 2) / longer);
    const QMSize maskSize = width >= height ? QMSize { maskShorter, maskLonger } : QMSize { maskLonger, maskShorter };
    const auto maskBytes = paintedMaskBytes(maskSize.width, maskSize.height);
    auto mask = SingleChannelTexture::initWithContentSize(maskSize);
    mask->setPixelsWithPointer_length_pixelFormat_pixelType(maskBytes.data(), int64_t(maskBytes.size()), GL_RED_EXT, GL_UNSIGNED_BYTE);
    TiledGreyscaleCompositor::NearestMaskSampling maskSampling(mask, { width, height }, 3);
    compositor->setUpTilePass(mask, { width, height }, 3, tileSize, maskSampling.isNearest());

    double decode = 0, upload = 0, draw = 0, drawCPU = 0, readBack = 0, encode = 0;
    for (auto _ : state) {
        auto reader = JPEGDecompressor::initWithFilename(photo->path);
        auto writer = JPEGCompressor::initWithFilename_width_height_components(output, int32_t(width), int32_t(height), 4);
        auto renderBuffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(int32_t(tileSize.width), int32_t(tileSize.height), false);
        auto projection = renderBuffer->pixelProjection();
        glViewport(0, 0, GLsizei(tileSize.width), GLsizei(tileSize.height));
        glDisable(GL_BLEND);
        std::shared_ptr<OpenGLTexture> tile;
        for (uint64_t done = 0; done < height;) {
            const uint64_t k = std::min<uint64_t>(tileRows, height - done);
            auto began = Clock::now();
            reader->readScanlines_intoArray(uint32_t(k), rows.data());
            decode += millisecondsSince(began);

            began = Clock::now();
            if (!tile)
                tile = OpenGLTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter(
                    buffer.data(), tileSize.width, tileSize.height, tileSize, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_NEAREST);
            else
                tile->setPixelsWithPointer_length_pixelFormat_pixelType(buffer.data(), int64_t(buffer.size()), GL_RGBA, GL_UNSIGNED_BYTE);
            glFinish();
            upload += millisecondsSince(began);

            began = Clock::now();
            const double cpuBefore = processCPUMilliseconds();
            compositor->setStripRowStart(done);
            renderBuffer->bind();
            glClear(GL_COLOR_BUFFER_BIT);
            compositor->drawTile_viewTransform(*tile, projection.get());
            glFinish();
            draw += millisecondsSince(began);
            drawCPU += processCPUMilliseconds() - cpuBefore;

            began = Clock::now();
            renderBuffer->getRGBAPixelDataRaw(buffer.data());
            readBack += millisecondsSince(began);

            began = Clock::now();
            writer->writeScanlines_fromArray(uint32_t(k), rows.data());
            encode += millisecondsSince(began);
            done += k;
        }
        auto began = Clock::now();
        writer->tearDown();
        encode += millisecondsSince(began);
        reader->tearDown();
    }
    glEnable(GL_BLEND);
    platform::NSFileManager::defaultManager().removeItemAtPath(output);
    const double n = double(state.iterations());
    state.counters["decode_ms"] = decode / n;
    state.counters["upload_ms"] = upload / n;
    state.counters["draw_ms"] = draw / n;
    state.counters["draw_cpu_ms"] = drawCPU / n;
    state.counters["read_back_ms"] = readBack / n;
    state.counters["encode_ms"] = encode / n;
    state.SetLabel(std::to_string(compositor->numStrips()) + " strips of " + std::to_string(stripHeight) + " rows, "
                   + std::to_string(compositor->stripsPerTile()) + " a tile, tiles "
                   + std::to_string(tileSize.width) + " x " + std::to_string(tileSize.height) + ", mask " + std::to_string(maskSize.width)
                   + " x " + std::to_string(maskSize.height));
}
BENCHMARK(BM_ExportStages)->ArgName("mask")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (fresh_process::isChild(argc, argv))
        return fresh_process::childMain(argc, argv, [](const std::vector<std::string>& arguments) {
            return !arguments.empty() && arguments[0] == "export"
                && exportInFreshProcess(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
        });
    const int status = runBenchmarksWithGLContext(argc, argv);
    bench_photos::removeAll();
    return status;
}
