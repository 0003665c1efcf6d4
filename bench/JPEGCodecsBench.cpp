// Re-encoding a full-resolution photo the way the tiled export does (read in strips, write at
// quality 95), against the library's own command-line tools doing the same through a pipe. Both
// use the same libjpeg-turbo, so the ratio shows what our strip plumbing costs.
#include "ExternalTools.h"
#include "JPEGCompressor.h"
#include "JPEGDecompressor.h"
#include "NSFileManager.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// 4000 rows in strips of 256 make 16 strips, the last one only 4000 − 15 × 256 = 160 rows.
constexpr uint32_t photoWidth = 6000;
constexpr uint32_t photoHeight = 4000;
constexpr uint32_t stripRows = 256;

struct Paths {
    std::string folder, photo, ours, reference;
};

const Paths& paths()
{
    // The static lambda runs on the first call only, so the benchmarks and main share one folder
    // and one set of paths.
    static const Paths made = [] {
        Paths p;
        // mkdtemp rewrites the trailing XXXXXX in place, so it is given the string's writable
        // buffer; with no folder nothing can run, hence the abort.
        p.folder = platform::NSTemporaryDirectory() + "JPEGCodecsBench-XXXXXX";
        if (!::mkdtemp(p.folder.data()))
            std::abort();
        p.photo = p.folder + "/photo.jpg";
        p.ours = p.folder + "/ours.jpg";
        p.reference = p.folder + "/reference.jpg";
        return p;
    }();
    return made;
}

// A photo-like picture: broad smooth gradients, a fine texture and some sensor-like noise, so it
// compresses as a camera picture does rather than to almost nothing.
void makePhoto(const std::string& path)
{
    auto writer = JPEGCompressor::initWithFilename_width_height_components(path, photoWidth, photoHeight, 4);
    if (!writer)
        std::abort();
    // One strip buffer is reused for every strip; rows[i] is pointed at its i-th row as that row
    // is filled.
    std::vector<uint8_t> strip(uint64_t(photoWidth) * stripRows * 4);
    std::vector<uint8_t*> rows(stripRows);
    // Xorshift state for the noise; it must start nonzero, since a zero state stays zero forever.
    uint32_t random = 0x9E3779B9u;
    for (uint32_t top = 0; top < photoHeight; top += stripRows) {
        // The min shortens the last strip, 160 rows here, so no row past the picture is written.
        const uint32_t count = std::min(stripRows, photoHeight - top);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t y = top + i;
            uint8_t* p = strip.data() + uint64_t(i) * photoWidth * 4;
            rows[i] = p;
            for (uint32_t x = 0; x < photoWidth; ++x, p += 4) {
                random ^= random << 13;
                random ^= random >> 17;
                random ^= random << 5;
                // The low four bits give 0 to 15, centred to −7.5 … 7.5.
                const double noise = double(random & 15) - 7.5;
                const double texture = 10 * std::sin(x * 0.05 + std::sin(y * 0.013) * 3) * std::cos(y * 0.041);
                const double base = 128 + 90 * std::sin(x * 0.0007 + y * 0.0004) * std::cos(y * 0.0009);
                // Values are clamped to 0 … 255 before the conversion, which would otherwise wrap
                // or be undefined for out-of-range doubles.
                auto clamp = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
                p[0] = clamp(base + texture + noise + 20 * std::sin(y * 0.002));
                p[1] = clamp(base * 0.9 + texture * 0.8 + noise);
                p[2] = clamp(255 - base * 0.8 + texture * 0.5 + noise);
                p[3] = 255;
            }
        }
        writer->writeScanlines_fromArray(count, rows.data());
    }
    // The file is only complete after tearDown; the benchmarks read it afterwards.
    writer->tearDown();
}

void recompressWithOurCodecs(const std::string& from, const std::string& to)
{
    auto reader = JPEGDecompressor::initWithFilename(from);
    if (!reader)
        std::abort();
    // The writer takes the reader's size, so the plumbing works for any input, not only the made
    // photo.
    auto writer = JPEGCompressor::initWithFilename_width_height_components(to, reader->width(), reader->height(), 4);
    if (!writer)
        std::abort();
    const uint32_t width = uint32_t(reader->width()), height = uint32_t(reader->height());
    std::vector<uint8_t> strip(uint64_t(width) * stripRows * 4);
    std::vector<uint8_t*> rows(stripRows);
    // The row pointers are set once, since the width never changes; each read fills the first
    // count of them.
    for (uint32_t i = 0; i < stripRows; ++i)
        rows[i] = strip.data() + uint64_t(i) * width * 4;
    for (uint32_t top = 0; top < height; top += stripRows) {
        const uint32_t count = std::min(stripRows, height - top);
        // A failed read aborts rather than timing a partial file.
        if (!reader->readScanlines_intoArray(count, rows.data()))
            std::abort();
        writer->writeScanlines_fromArray(count, rows.data());
    }
    // The writer is finished first so the output is complete before the reader is released.
    writer->tearDown();
    reader->tearDown();
}

// These carry each benchmark's mean to main for the ratio; they stay 0 when a benchmark is not
// run, and main then prints no ratio.
double meanSecondsOurs = 0, meanSecondsReference = 0;

void BM_RecompressOurs(benchmark::State& state)
{
    // Timed with steady_clock alongside the framework, so the mean is at hand for main.
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        recompressWithOurCodecs(paths().photo, paths().ours);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    meanSecondsOurs = total / double(state.iterations());
    // The size of the file written by the last iteration, in megabytes.
    state.counters["MB_out"] = double(std::filesystem::file_size(paths().ours)) / 1e6;
}
// MinTime(3) keeps repeating for at least three seconds, so a run of only a few slow iterations
// still gives a mean.
BENCHMARK(BM_RecompressOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_RecompressDjpegCjpeg(benchmark::State& state)
{
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A failing tool run aborts, so the reference time never comes from a run that did not
        // finish.
        if (!recompressWithTheTools(paths().photo, paths().reference))
            std::abort();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    meanSecondsReference = total / double(state.iterations());
    state.counters["MB_out"] = double(std::filesystem::file_size(paths().reference)) / 1e6;
}
BENCHMARK(BM_RecompressDjpegCjpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The source photo is made once, after the flags are parsed and before any benchmark, since
    // both read it.
    makePhoto(paths().photo);
    std::printf("source photo: %u x %u, %.2f MB at quality 95\n", photoWidth, photoHeight,
                double(std::filesystem::file_size(paths().photo)) / 1e6);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed only when both benchmarks ran and set their means.
    if (meanSecondsOurs > 0 && meanSecondsReference > 0)
        std::printf("JPEG recompression: ours %.1f ms, djpeg | cjpeg %.1f ms, ratio ours/reference %.3f\n",
                    meanSecondsOurs * 1e3, meanSecondsReference * 1e3, meanSecondsOurs / meanSecondsReference);
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing at exit.
    std::filesystem::remove_all(paths().folder, ignored);
    return 0;
}
