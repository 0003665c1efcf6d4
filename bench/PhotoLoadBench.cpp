// Loading a photo as a user meets it, on whatever GL the machine has (llvmpipe here): the photo
// file's path handed to the edit session until it is ready to draw (the colour texture, the mask
// and the first mask checkpoint made, glFinish included). The session copies the file without
// reading it and the decoders read the copy through their own buffers, so the file is never held
// whole beside its pixels.
//
// BM_Load/photo:N. The photo (BenchPhotos.h): 0 the camera-style 24-megapixel JPEG of 9 MB (its
// encoded size plus 96 MB of decoded pixels and its 24 MB mask is over this machine's 100 MiB save
// allocation, the reduced road); 4 the same scene as a 4 MB file (the same road since the mask
// counts: before, its file was small enough for the whole road, with a mask of the photo's full
// size); 1 the 9 MB one with the sRGB profile;
// 5 the scene as an 8-bit TIFF and 6 as a 16-bit PNG (read by strips); 3 the 200-megapixel JPEG.
// Each iteration is a new process of this program (FreshProcess.h) that starts as the
// application does (an edit session made, the run loop's idle turn) and loads the photo: the
// first load of the process, then more, each followed, for a JPEG, by the reference
// `djpeg -scale 1/2 <photo>` from the same process. Other formats have no reference here.
//
// Reported (milliseconds): first_load, warm_load (median of the warm ones) and djpeg_half
// (median), each with _min and _max over all processes of the run, and their ratios; startup
// (the session made and the start-up's idle turn); first_with_idle_turn, the first load with the
// idle turn that follows the window's first frame, which a fresh program pays before it can load
// (the shader programs are readied in the background from there, BackgroundWarmUp); memory
// (MiB): load_process_peak, the highest resident set of the whole process during any load (the
// GL driver and the session included); before_load, the resident set before the first load;
// load_peak, the highest rise of the resident set during a
// load above the resident set before it (detail); process_peak, the highest resident set of a
// whole process.
//
// The aims: the load at most 2 x `djpeg -scale 1/2`, first (with the idle turn) and warm; the
// whole process while loading at most 200 MiB for any 24-megapixel photo and 250 MiB at 200
// megapixels.
#include "BackgroundWarmUp.h"
#include "BenchPhotos.h"
#include "ExternalTools.h"
#include "FreshProcess.h"
#include "GLES.h"
#include "RunLoop.h"
#include "SingleChannelTexture.h"
#include "TavricEditSession.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using fresh_process::Clock;
using fresh_process::median;
using fresh_process::setRange;
using fresh_process::millisecondsSince;

constexpr int kWarmLoads = 4;

// Arguments: the photo's path and extension, the number of warm loads.
bool loadInFreshProcess(const std::vector<std::string>& arguments)
{
    if (arguments.size() < 3)
        return false;
    const std::string& path = arguments[0];
    const std::string& extension = arguments[1];
    const int warm = std::stoi(arguments[2]);

    auto start = Clock::now();
    auto session = TavricEditSession::initWithDataStore(nullptr);
    // The window's first frame, after which the program readies its drawing in the background;
    // then the idle turn that follows it, which the first load pays for as the program does.
    // The window posts the first-frame signal to the run loop, so what runs on it (the work
    // readied for the very first input) is part of the idle turn.
    platform::RunLoop::main().post([] { BackgroundWarmUp::shared().firstFramePresented(); });
    const auto idleTurn = Clock::now();
    platform::RunLoop::main().runUntilIdle();
    glFinish();
    const double idleTurnMilliseconds = millisecondsSince(idleTurn);
    fresh_process::report("startup_ms", millisecondsSince(start));
    fresh_process::report("idle_turn_ms", idleTurnMilliseconds);

    fresh_process::report("before_load_MiB", double(fresh_process::statusKiB("VmRSS")) / 1024);
    for (int i = 0; i <= warm; ++i) {
        const int64_t before = fresh_process::statusKiB("VmRSS");
        const bool reset = fresh_process::resetPeakResidentSet();
        start = Clock::now();
        session->loadNewImageFromFileAtPath_withImageOrientation_appropriateFileExtension_onCompletion(path, 0, extension, nullptr);
        glFinish();
        const double milliseconds = millisecondsSince(start);
        if (!session->isReadyForDrawing())
            return false;
        const int64_t highWater = reset ? fresh_process::statusKiB("VmHWM") : -1;
        const double peak = reset ? double(highWater - before) / 1024 : -1;
        const std::string n = std::to_string(i);
        fresh_process::report(i == 0 ? std::string("first_load_ms") : "warm_load_ms_" + n, milliseconds);
        if (i == 0)
            fresh_process::report("first_with_idle_turn_ms", milliseconds + idleTurnMilliseconds);
        fresh_process::report("load_peak_MiB_" + n, peak);
        fresh_process::report("load_process_peak_MiB_" + n, reset ? double(highWater) / 1024 : -1);
        // What the application does between loads: the run loop turns.
        platform::RunLoop::main().runUntilIdle();
        // djpeg reads JPEG files only: on anything else it would fail, not measure.
        if (extension == "jpg") {
            const ToolRun reference = decodeAtHalfScaleWithDjpeg(path);
            if (reference.ok)
                fresh_process::report("djpeg_half_ms_" + n, reference.seconds * 1000);
        }
    }
    const QMSize mask = session->blendMaskTexture()->contentSize();
    fresh_process::report("mask_width", double(mask.width));
    fresh_process::report("mask_height", double(mask.height));
    return true;
}

void BM_Load(benchmark::State& state)
{
    const bench_photos::Photo* photo = bench_photos::photo(bench_photos::Kind(state.range(0)));
    if (!photo) {
        state.SkipWithError("the photo could not be made");
        return;
    }
    const bool large = bench_photos::Kind(state.range(0)) == bench_photos::Kind::Camera200MP;
    std::vector<double> first, firstWithIdleTurn, warm, reference, peaks, loadProcessPeaks, beforeLoad, processPeaks, startup;
    double maskWidth = 0, maskHeight = 0;
    for (auto _ : state) {
        const fresh_process::Run run = fresh_process::run({ "load", photo->path, photo->extension, std::to_string(large ? 1 : kWarmLoads) });
        if (!run.ok || run["first_load_ms"] < 0) {
            state.SkipWithError("the load failed in its process");
            return;
        }
        first.push_back(run["first_load_ms"]);
        firstWithIdleTurn.push_back(run["first_with_idle_turn_ms"]);
        startup.push_back(run["startup_ms"]);
        peaks.push_back(run["load_peak_MiB_0"]);
        loadProcessPeaks.push_back(run["load_process_peak_MiB_0"]);
        beforeLoad.push_back(run["before_load_MiB"]);
        processPeaks.push_back(run["process_peak_MiB"]);
        std::vector<double> warmHere;
        for (int i = 0; i <= kWarmLoads; ++i) {
            const std::string n = std::to_string(i);
            if (i > 0 && run["warm_load_ms_" + n] > 0) {
                warmHere.push_back(run["warm_load_ms_" + n]);
                peaks.push_back(run["load_peak_MiB_" + n]);
                loadProcessPeaks.push_back(run["load_process_peak_MiB_" + n]);
            }
            if (run["djpeg_half_ms_" + n] > 0)
                reference.push_back(run["djpeg_half_ms_" + n]);
        }
        if (!warmHere.empty())
            warm.push_back(median(warmHere));
        maskWidth = run["mask_width"];
        maskHeight = run["mask_height"];
    }
    setRange(state, "first_load_ms", first);
    setRange(state, "first_with_idle_turn_ms", firstWithIdleTurn);
    setRange(state, "warm_load_ms", warm);
    setRange(state, "djpeg_half_ms", reference);
    setRange(state, "startup_ms", startup);
    const double floor = median(reference);
    if (floor > 0) {
        state.counters["first_to_djpeg"] = median(first) / floor;
        state.counters["first_with_idle_turn_to_djpeg"] = median(firstWithIdleTurn) / floor;
        if (!warm.empty())
            state.counters["warm_to_djpeg"] = median(warm) / floor;
    }
    auto highest = [](const std::vector<double>& values) { return values.empty() ? -1.0 : *std::max_element(values.begin(), values.end()); };
    state.counters["load_peak_MiB"] = highest(peaks);
    state.counters["load_process_peak_MiB"] = highest(loadProcessPeaks);
    state.counters["before_load_MiB"] = highest(beforeLoad);
    state.counters["process_peak_MiB"] = highest(processPeaks);
    state.SetLabel(photo->description + ", mask " + std::to_string(int(maskWidth)) + " x " + std::to_string(int(maskHeight)));
}
BENCHMARK(BM_Load)
    ->ArgName("photo")
    ->Arg(int(bench_photos::Kind::Camera24MP))
    ->Arg(int(bench_photos::Kind::Camera24MPSmallFile))
    ->Arg(int(bench_photos::Kind::Camera24MPWithSRGBProfile))
    ->Arg(int(bench_photos::Kind::Camera24MPTIFF))
    ->Arg(int(bench_photos::Kind::Camera24MP16BitPNG))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Load)->ArgName("photo")->Arg(int(bench_photos::Kind::Camera200MP))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    return fresh_process::benchmarkMain(argc, argv, "load", loadInFreshProcess, bench_photos::removeAll);
}
