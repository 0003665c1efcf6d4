// The cost of one adjustment slider step on the tone lookup table: the whole setter (256 curve
// evaluations and the texture upload), and the curve alone, so the upload's share shows as the
// difference. Runs on whatever GL the machine has (llvmpipe here).
#include "GLBenchmarkMain.h"
#include "GLES.h"
#include "ImageManipLUT.h"
#include "ImageManipSettings.h"

#include <benchmark/benchmark.h>

namespace {

// Contrast is the dearest stage (logistic curves); exposure the cheapest.
void BM_LUTSetterRebuildAndUpload(benchmark::State& state)
{
    const bool contrast = state.range(0) == 0;
    auto lut = ImageManipLUT::init();
    lut->setContrastOffset(0.5276411f);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        if (contrast)
            lut->setContrastGain(flip ? 5.0f : -5.0f);
        else
            lut->setExpoBright(flip ? 1.0f : -1.0f);
    }
    glFinish();
    state.SetLabel(contrast ? "contrast gain" : "exposure");
}
BENCHMARK(BM_LUTSetterRebuildAndUpload)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What the adjustments panel calls while a slider moves.
void BM_SettingsSliderSetter(benchmark::State& state)
{
    auto settings = ImageManipSettings::init();
    settings->setContrastOffset(0.5276411f);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        settings->setContrastGainSliderValue(flip ? 0.5f : -0.5f);
    }
    glFinish();
}
BENCHMARK(BM_SettingsSliderSetter)->Unit(benchmark::kMicrosecond);

// The same rebuild waited for to the end of the driver's work, for a bound on the upload.
void BM_LUTSetterWithFinish(benchmark::State& state)
{
    auto lut = ImageManipLUT::init();
    lut->setContrastOffset(0.5276411f);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        lut->setContrastGain(flip ? 5.0f : -5.0f);
        glFinish();
    }
}
BENCHMARK(BM_LUTSetterWithFinish)->Unit(benchmark::kMicrosecond);

// The 256 curve evaluations of one rebuild, without the upload.
void BM_CurveOnly(benchmark::State& state)
{
    const bool contrast = state.range(0) == 0;
    auto lut = ImageManipLUT::init();
    lut->setContrastOffset(0.5276411f);
    if (contrast)
        lut->setContrastGain(-5.0f);
    else
        lut->setExpoBright(-1.0f);
    for (auto _ : state) {
        float sum = 0;
        for (int i = 0; i < 256; ++i)
            sum += lut->lutValueforValue(float(i) / 255.0f);
        benchmark::DoNotOptimize(sum);
    }
    state.SetLabel(contrast ? "contrast gain" : "exposure");
}
BENCHMARK(BM_CurveOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return runBenchmarksWithGLContext(argc, argv); }
