// The edit session on a 24-megapixel photo (6000 x 4000), on whatever GL the machine has
// (llvmpipe here): loading the JPEG from its file bytes until the session can draw, beside
// `djpeg -scale 1/2` of the same file timed in the same run; the worst undo (a checkpoint
// restored and 49 strokes of 200 segments replayed); and one checkpoint (the mask read back,
// run-length encoded and written). glFinish is inside the timed regions.
#include "ExternalTools.h"
#include "GLBenchmarkMain.h"
#include "ImageEncoder.h"
#include "MaskSnapshot.h"
#include "NSFileManager.h"
#include "PhotoLikePixels.h"
#include "SingleChannelTexture.h"
#include "TavricEditSession.h"
#include "UIDevice.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWidth = 6000, kHeight = 4000;

// The photo's JPEG bytes (quality 0.9), made once.
const platform::Data& photoJPEG()
{
    static const platform::Data bytes = [] {
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        fillPhotoLikePixels(pixels.data(), kWidth, kHeight);
        return *platform::ImageEncoder::JPEGRepresentation(pixels.data(), kWidth, kHeight, size_t(kWidth) * 4,
                                                           platform::EncoderPixelLayout::RGBAPremultipliedLast, 0.9f);
    }();
    return bytes;
}

// Seconds `djpeg -scale 1/2` takes to decode the file to nothing; negative when it cannot run.
double djpegHalfScaleSeconds(const std::string& path)
{
    const char* const argv[] = { "djpeg", "-scale", "1/2", "-outfile", "/dev/null", path.c_str(), nullptr };
    const auto start = std::chrono::steady_clock::now();
    if (!runProgram(argv))
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Argument: the device's memory report in MiB, 0 for this machine's. With this machine's memory
// the photo (5.6 MB + 96 MB decoded + its 24 MB mask) is over the 100 MiB save-allocation limit,
// and with 512 MiB over the 64 MiB one: both are decoded at display size through the DCT, their
// masks at the display texture's size.
void BM_LoadPhotoFromFileBytes(benchmark::State& state)
{
    platform::UIDevice& device = platform::UIDevice::currentDevice();
    if (state.range(0) > 0)
        device.setPhysicalMemoryReportForTesting(int32_t(state.range(0) << 20));
    const platform::Data& bytes = photoJPEG();
    const std::string path = platform::NSTemporaryDirectory() + "bench-photo.jpg";
    platform::NSFileManager::defaultManager().writeDataAtomically(bytes, path);
    auto session = TavricEditSession::initWithDataStore(nullptr);
    double djpegTotal = 0, sessionTotal = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        session->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(bytes, 0, "jpg", nullptr);
        glFinish();
        sessionTotal += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        if (!session->isReadyForDrawing())
            state.SkipWithError("the photo did not load");
        djpegTotal += djpegHalfScaleSeconds(path);
        state.ResumeTiming();
    }
    platform::NSFileManager::defaultManager().removeItemAtPath(path);
    device.resetForTesting();
    const double djpegMs = djpegTotal / double(state.iterations()) * 1000;
    state.counters["djpeg_half_ms"] = djpegMs;
    state.counters["ratio_to_djpeg"] = djpegTotal > 0 ? sessionTotal / djpegTotal : 0;
    state.counters["MB"] = double(bytes.size()) / 1e6;
    state.SetLabel(djpegTotal > 0 ? "ratio: session load / djpeg -scale 1/2 of the same file" : "djpeg did not run");
}
BENCHMARK(BM_LoadPhotoFromFileBytes)->ArgName("memory_MiB")->Arg(0)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A session on the photo, shown fitted on a 1024-point canvas, with 49 strokes of 200 segments
// painted as a finger paints them: segments about 10 points long, wandering across the canvas.
struct PaintedSession {
    std::shared_ptr<TavricEditSession> session = TavricEditSession::initWithDataStore(nullptr);
    platform::CGAffineTransform view;

    PaintedSession()
    {
        session->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(photoJPEG(), 0, "jpg", nullptr);
        const double scale = 1024.0 / double(session->bottomTextureContentSize().width);
        view = platform::CGAffineTransformMakeScale(scale, scale);
        for (int stroke = 0; stroke < 49; ++stroke)
            paintStroke(stroke);
        glFinish();
    }
    void paintStroke(int stroke)
    {
        session->setDrawingErasesAlpha(stroke % 3 != 2);
        session->setUseSmoothBrush(stroke % 2 == 0);
        platform::CGPoint point { 100 + std::fmod(stroke * 97.0, 800), 100 + std::fmod(stroke * 61.0, 480) };
        double heading = stroke * 0.7;
        for (int i = 0; i < 200; ++i) {
            heading += 0.3 * std::sin(i * 0.11 + stroke);
            platform::CGPoint next { point.x + 10 * std::cos(heading), point.y + 10 * std::sin(heading) };
            if (next.x < 20 || next.x > 1004 || next.y < 20 || next.y > 660)
                heading += 3.14159;
            session->addBrushStrokeSegmentFrom_To_withViewTransform(point, next, view);
            point = next;
        }
        session->finishBrushStroke();
    }
};

void BM_WorstUndo(benchmark::State& state)
{
    PaintedSession painted;
    for (auto _ : state) {
        // The 50th step takes a checkpoint; undoing it restores the one at 0 and replays 49 strokes.
        state.PauseTiming();
        painted.paintStroke(49);
        glFinish();
        state.ResumeTiming();
        painted.session->undo();
        glFinish();
    }
    state.SetLabel("checkpoint restored + 49 strokes x 200 segments replayed, 6000 x 4000 mask");
}
BENCHMARK(BM_WorstUndo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OneCheckpoint(benchmark::State& state)
{
    PaintedSession painted;
    for (auto _ : state) {
        auto snapshot = MaskSnapshot::initWithUndoStackSize_mask(49, *painted.session->blendMaskTexture());
        if (!snapshot)
            state.SkipWithError("the checkpoint could not be written");
    }
    state.SetLabel("read back, encode and write a 6000 x 4000 mask");
}
BENCHMARK(BM_OneCheckpoint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv) { return runBenchmarksWithGLContext(argc, argv); }
