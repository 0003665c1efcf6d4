// The processor side of making a photo's texture: a 24-megapixel picture (6000 x 4000) drawn
// upright and reduced to the 4096 maximum side into its 4096 x 4096 mipmap allocation, and the
// margin fill around the content, timed apart, for an upright and a rotated picture. No GL.
#include "Image.h"
#include "ImageDrawing.h"
#include "ImageTexture.h"
#include "PhotoLikePixels.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// The picture is stored 6000 wide and 4000 high; with orientation 3 its upright size is 4000 wide
// and 6000 high, so the maximum side then limits the height.
constexpr uint32_t kStoredWidth = 6000, kStoredHeight = 4000;
constexpr int32_t kMaximumSide = 4096;

// Smooth gradients with a little grain, like a photo: nothing the filter could skip.
std::shared_ptr<platform::Image> photoLikeImage(platform::ImageOrientation orientation)
{
    // Four bytes a pixel, so 6000 × 4000 × 4 = 96,000,000 bytes; the product is taken in size_t.
    std::vector<uint8_t> rgba(size_t(kStoredWidth) * kStoredHeight * 4);
    fillPhotoLikePixels(rgba.data(), kStoredWidth, kStoredHeight);
    // The pixel vector is moved into the image, so rgba must not be used after this call.
    return platform::Image::imageWithPixels(kStoredWidth, kStoredHeight, std::move(rgba), platform::ImageAlphaInfo::NoneSkipLast,
                                            orientation);
}

// Built once before each benchmark's timed loop, so no timing includes making the picture or the
// buffer.
struct Setup {
    std::shared_ptr<platform::Image> image;
    QMSize content;
    QMSize allocation;
    std::vector<uint8_t> buffer;
};

Setup setUp(platform::ImageOrientation orientation)
{
    Setup setup;
    setup.image = photoLikeImage(orientation);
    auto upright = platform::uprightSizeOfImage(*setup.image);
    // The upright size is used, so a quarter-turned picture has its sides swapped before it is
    // limited to the maximum side.
    setup.content = ImageTexture::contentSizeForImageSize_maxSide({ upright.width, upright.height }, kMaximumSide);
    setup.allocation = ImageTexture::allocationSizeForContentSize_generateMipMap(setup.content, true);
    // The buffer covers the whole allocation, zeroed, with rows allocation.width × 4 bytes long;
    // the content fills only part of it.
    setup.buffer.assign(setup.allocation.width * setup.allocation.height * 4, 0);
    return setup;
}

void BM_ScaleUpright24MP(benchmark::State& state)
{
    auto setup = setUp(platform::ImageOrientation(state.range(0)));
    for (auto _ : state) {
        // The stride is the allocation's row length, not the content's, so the content is drawn
        // into its part of the larger buffer; every iteration redraws the same buffer.
        bool drawn = platform::drawImageUpright(*setup.image, setup.buffer.data(), setup.allocation.width * 4,
                                                uint32_t(setup.content.width), uint32_t(setup.content.height));
        benchmark::DoNotOptimize(drawn);
        // Without this the writes into the buffer could be treated as unused and removed.
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(setup.content.width) + "x" + std::to_string(setup.content.height) + " in "
                   + std::to_string(setup.allocation.width) + "x" + std::to_string(setup.allocation.height));
    // 24 source megapixels for each iteration; kIsRate divides the total by the elapsed time,
    // giving megapixels read per second.
    state.counters["source MP/s"] = benchmark::Counter(double(kStoredWidth) * kStoredHeight / 1e6 * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
// 0: up; 3: right (turned a quarter, 2730 x 4096 content).
BENCHMARK(BM_ScaleUpright24MP)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MarginFill(benchmark::State& state)
{
    auto setup = setUp(platform::ImageOrientation(state.range(0)));
    // Drawn once before the loop so the margin fill works on real content and only the fill is
    // timed.
    platform::drawImageUpright(*setup.image, setup.buffer.data(), setup.allocation.width * 4, uint32_t(setup.content.width),
                               uint32_t(setup.content.height));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ImageTexture::extapolateBoundariesForData_originalSize_extapolatedSize(
            setup.buffer.data(), setup.content, setup.allocation));
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(setup.content.width) + "x" + std::to_string(setup.content.height) + " in "
                   + std::to_string(setup.allocation.width) + "x" + std::to_string(setup.allocation.height));
}
BENCHMARK(BM_MarginFill)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The framework supplies main; no GL context is made.
BENCHMARK_MAIN();
