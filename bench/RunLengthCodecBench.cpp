// Encoding and decoding a full-size blend mask (4096 x 3072), as every undo checkpoint, undo and
// session save does: a typical mask (grey with a few painted blobs and strokes, soft edges) and
// the worst case (alternating 7B 61). Throughput is counted in decoded bytes. The reference,
// measured in the same run, is a plain copy of the typical mask's bytes: the memory traffic of
// touching every decoded byte once, read and written.
#include "RunLengthCodec.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kWidth = 4096, kHeight = 3072;

// Grey (255) with painted (0) discs and strokes whose edges fall off over a few pixels.
std::vector<uint8_t> typicalMask()
{
    std::vector<uint8_t> mask(kWidth * kHeight, 255);
    auto paintDisc = [&](double cx, double cy, double radius) {
        const double edge = 6;
        const int64_t x0 = std::max<int64_t>(0, int64_t(cx - radius - edge)), x1 = std::min<int64_t>(kWidth, int64_t(cx + radius + edge));
        const int64_t y0 = std::max<int64_t>(0, int64_t(cy - radius - edge)), y1 = std::min<int64_t>(kHeight, int64_t(cy + radius + edge));
        for (int64_t y = y0; y < y1; ++y) {
            for (int64_t x = x0; x < x1; ++x) {
                const double d = std::hypot(double(x) - cx, double(y) - cy) - radius;
                const double coverage = std::clamp(0.5 - d / edge, 0.0, 1.0);
                uint8_t& pixel = mask[uint64_t(y) * kWidth + uint64_t(x)];
                pixel = std::min<uint8_t>(pixel, uint8_t(std::lround(255 * (1 - coverage))));
            }
        }
    };
    paintDisc(1200, 900, 500);
    paintDisc(2900, 1800, 700);
    paintDisc(800, 2400, 250);
    // Brush strokes: chains of overlapping dabs.
    for (int i = 0; i <= 200; ++i) {
        const double t = i / 200.0;
        paintDisc(300 + 3400 * t, 2800 - 600 * std::sin(t * 3.1), 40);
        paintDisc(3800 - 1500 * t, 300 + 900 * t * t, 25);
    }
    return mask;
}

std::vector<uint8_t> alternatingMask()
{
    std::vector<uint8_t> mask(kWidth * kHeight);
    for (uint64_t i = 0; i < mask.size(); ++i)
        mask[i] = i % 2 ? 0x61 : 0x7B;
    return mask;
}

const std::vector<uint8_t>& maskFor(int64_t which)
{
    static const std::vector<uint8_t> typical = typicalMask(), worst = alternatingMask();
    return which == 0 ? typical : worst;
}

void BM_Encode(benchmark::State& state)
{
    const auto& mask = maskFor(state.range(0));
    std::vector<uint8_t> encoded(rle_max_encoded_length(mask.size()));
    uint32_t length = 0;
    for (auto _ : state) {
        length = rle_encode(mask.data(), encoded.data(), mask.size(), 1);
        benchmark::DoNotOptimize(encoded.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mask.size()));
    state.counters["encodedBytes"] = double(length);
}
BENCHMARK(BM_Encode)->ArgName("worst")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state)
{
    const auto& mask = maskFor(state.range(0));
    std::vector<uint8_t> encoded(rle_max_encoded_length(mask.size()));
    encoded.resize(rle_encode(mask.data(), encoded.data(), mask.size(), 1));
    std::vector<uint8_t> decoded(mask.size());
    for (auto _ : state) {
        if (!rle_decode(encoded.data(), encoded.size(), decoded.data(), decoded.size()))
            state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(decoded.data());
    }
    if (decoded != mask)
        state.SkipWithError("decoded bytes differ");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mask.size()));
}
BENCHMARK(BM_Decode)->ArgName("worst")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The alpha plane of an RGBA texture (stride 4), as the texture file writer encodes it.
void BM_EncodeAlphaOfRGBA(benchmark::State& state)
{
    const auto& mask = maskFor(0);
    std::vector<uint8_t> rgba(mask.size() * 4);
    for (uint64_t i = 0; i < mask.size(); ++i)
        rgba[i * 4 + 3] = mask[i];
    std::vector<uint8_t> encoded(rle_max_encoded_length(mask.size()));
    for (auto _ : state) {
        rle_encode(rgba.data() + 3, encoded.data(), mask.size(), 4);
        benchmark::DoNotOptimize(encoded.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mask.size()));
}
BENCHMARK(BM_EncodeAlphaOfRGBA)->Unit(benchmark::kMillisecond);

void BM_CopyReference(benchmark::State& state)
{
    const auto& mask = maskFor(0);
    std::vector<uint8_t> copy(mask.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), mask.data(), mask.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mask.size()));
}
BENCHMARK(BM_CopyReference)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
