// Saving and loading a 2048 x 2048 colour texture as a texture file set, by each route: JPEG at
// 0.95 (opaque pictures), PNG at zlib levels 1, 3, 6 and 9 (pictures with alpha, or lossless),
// and raw pixels (compression off). Saves include the encoding and the flushed, atomic write;
// loads are ImageTexture::initFromFile (decode, upload and GPU mipmaps, up to glFinish). The
// "bytes" counter is the size of the picture file. Needs its own GL context.
#include "GLBenchmarkMain.h"
#include "ImageEncoder.h"
#include "ImageTexture.h"
#include "StoredTexture.h"
#include "TextureFileSet.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kSide = 2048;

// A photo-like picture: smooth gradients and shading, fine detail (a ripple pattern) and sensor
// grain, opaque. Nothing an encoder could collapse to runs.
const platform::Data& photoLikePixels()
{
    static const platform::Data pixels = [] {
        platform::Data rgba(kSide * kSide * 4);
        uint32_t grain = 2463534242u;
        uint8_t* p = rgba.data();
        for (uint64_t y = 0; y < kSide; ++y)
            for (uint64_t x = 0; x < kSide; ++x, p += 4) {
                grain ^= grain << 13;
                grain ^= grain >> 17;
                grain ^= grain << 5;
                const int noise = int(grain % 9) - 4;
                const double fx = double(x) / kSide, fy = double(y) / kSide;
                const double shade = 0.6 + 0.4 * std::sin(fx * 3.1 + fy * 1.7);
                const double ripple = 18 * std::sin(x * 0.21) * std::cos(y * 0.17) * (fx > 0.5 ? 1 : 0.2);
                p[0] = uint8_t(std::clamp(int(shade * (90 + 140 * fx) + ripple) + noise, 0, 255));
                p[1] = uint8_t(std::clamp(int(shade * (60 + 150 * fy) + ripple / 2) + noise, 0, 255));
                p[2] = uint8_t(std::clamp(int(shade * (200 - 120 * fx * fy)) + noise, 0, 255));
                p[3] = 255;
            }
        return rgba;
    }();
    return pixels;
}

std::string folder()
{
    static const std::string path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavric-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return pattern + "/";
    }();
    return path;
}

std::shared_ptr<ImageTexture> photoTexture()
{
    auto texture = ImageTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(
        photoLikePixels().data(), kSide, kSide, QMSize { kSide, kSide }, GL_RGBA, false);
    texture->setHasNoAlpha(true);
    return texture;
}

double fileSize(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : double(size);
}

// Route 0: JPEG through the texture writer; 1: raw pixels through the writer; 10 + level: a set
// whose picture is a PNG of that zlib level (the writer's own level is fixed).
enum Route : int64_t { JPEG = 0, Raw = 1, PNG = 10 };

std::string routeName(int64_t route)
{
    if (route == JPEG)
        return "JPEG 0.95";
    if (route == Raw)
        return "raw pixels";
    return "PNG level " + std::to_string(route - PNG);
}

std::string pathFor(int64_t route) { return folder() + "texture-" + std::to_string(route); }

// Writes the set of one route once from the pixels (the writer takes them over, as it takes over
// a read-back); returns the size of its picture file.
double saveOnce(ImageTexture& texture, int64_t route, platform::Data pixels)
{
    const std::string base = pathFor(route);
    if (route == JPEG || route == Raw) {
        texture.saveToFile_withPixelData_shouldCompressPixelData_allowAsyncWriting(base, std::move(pixels), route == JPEG, false);
        return fileSize(base + (route == JPEG ? "_image" : "_pixelData"));
    }
    const auto png = platform::ImageEncoder::PNGRepresentation(pixels.data(), kSide, kSide, kSide * 4,
                                                               platform::EncoderPixelLayout::RGBAPremultipliedLast, int(route - PNG));
    // Put in place as the writer puts its own picture: with a header that owns it.
    TextureFileSet::SideRecords records;
    records[size_t(TextureFileSet::Side::Image)] = TextureFileSet::recordOf(*png);
    const StoredTexture::Fields fields { kSide, kSide, true, { kSide, kSide }, GL_RGBA };
    TextureFileSet::replace(base, StoredTexture::encodeHeader(fields, records), true, { { TextureFileSet::Side::Image, *png } }, {},
                            nullptr);
    return double(png->size());
}

void BM_Save(benchmark::State& state)
{
    const int64_t route = state.range(0);
    auto texture = photoTexture();
    double bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        platform::Data pixels = photoLikePixels();
        state.ResumeTiming();
        bytes = saveOnce(*texture, route, std::move(pixels));
    }
    state.SetLabel(routeName(route));
    state.counters["bytes"] = bytes;
    state.counters["MB/s in"] = benchmark::Counter(double(kSide * kSide * 4) / 1e6 * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Save)
    ->Arg(JPEG)->Arg(PNG + 1)->Arg(PNG + 3)->Arg(PNG + 6)->Arg(PNG + 9)->Arg(Raw)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Load(benchmark::State& state)
{
    const int64_t route = state.range(0);
    auto texture = photoTexture();
    const double bytes = saveOnce(*texture, route, photoLikePixels());
    for (auto _ : state) {
        auto loaded = ImageTexture::initFromFile(pathFor(route));
        if (!loaded) {
            state.SkipWithError("the set does not load");
            break;
        }
        glFinish();
    }
    state.SetLabel(routeName(route));
    state.counters["bytes"] = bytes;
}
BENCHMARK(BM_Load)
    ->Arg(JPEG)->Arg(PNG + 1)->Arg(PNG + 3)->Arg(PNG + 6)->Arg(PNG + 9)->Arg(Raw)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    const int result = runBenchmarksWithGLContext(argc, argv);
    std::error_code error;
    std::filesystem::remove_all(folder(), error);
    return result;
}
