// Brush dabs drawn into a 4096 x 3072 blend mask on whatever GL the machine has (llvmpipe here):
// one 20-dab segment at a small and a large brush, and the longest replay an undo can ask for
// (49 strokes of 200 segments of 20 dabs, the most a checkpoint every 50 steps leaves to redraw).
// glFinish is inside the timed region, so the figures include the rasteriser's work.
#include "BrushSegmentRecord.h"
#include "BrushStrokeRenderer.h"
#include "GLBenchmarkMain.h"
#include "SingleChannelTexture.h"
#include "ViewTransform.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kMaskWidth = 4096, kMaskHeight = 3072;
constexpr int kDabsPerSegment = 20;
// The brush image is 32 pixels wide; brush size is mask pixels per brush-image pixel.
constexpr float kBrushImageWidth = 32;

BrushSegmentRecord makeSegment(double x0, double y0, double x1, double y1, float brushSize, bool erase, bool soft)
{
    BrushSegmentRecord record;
    record.startPoint = { float(x0), float(y0) };
    record.endPoint = { float(x1), float(y1) };
    record.brushSize = brushSize;
    record.opacity = 1;
    record.numberOfPoints = kDabsPerSegment;
    record.eraseFlag = erase;
    record.softBrush = soft;
    return record;
}

struct Target {
    std::shared_ptr<BrushStrokeRenderer> renderer = BrushStrokeRenderer::init();
    std::shared_ptr<SingleChannelTexture> mask
        = SingleChannelTexture::initWithContentSize({ uint64_t(kMaskWidth), uint64_t(kMaskHeight) });
    std::shared_ptr<ViewTransform> transform = mask->renderToTextureTransform();

    Target()
    {
        // llvmpipe compiles a shader variant for each blend equation and texture on first use;
        // that happens once per process and is no part of a replay.
        bind();
        for (bool erase : { false, true })
            for (bool soft : { false, true })
                draw(makeSegment(100, 100, 200, 100, 2, erase, soft));
        mask->clearToValue(1);
        bind();
        glFinish();
    }
    // As the edit session draws: into the mask, blend factors one and one.
    void bind()
    {
        mask->setupRenderToTexture();
        glBlendFunc(GL_ONE, GL_ONE);
    }
    void draw(const BrushSegmentRecord& record)
    {
        renderer->drawBrushStrokeSegmentToTopLayer_viewTransform(&record, transform.get());
    }
};

// One stroke as a finger draws it: dabs an eighth of the brush apart (spacing 4 screen points for
// a 32-point brush), so a 20-dab segment is 2.5 brush widths long; the direction wanders and turns
// back at the mask's edges. Even strokes use the soft brush, every third erases. Deterministic,
// different for every stroke.
std::vector<BrushSegmentRecord> strokeSegments(int stroke, int segments, float brushSize)
{
    const double side = kBrushImageWidth * brushSize, length = side / 8 * kDabsPerSegment, margin = side;
    double x = margin + std::fmod(stroke * 977.0, kMaskWidth - 2 * margin);
    double y = margin + std::fmod(stroke * 631.0, kMaskHeight - 2 * margin);
    double heading = stroke * 0.7;
    std::vector<BrushSegmentRecord> records;
    for (int i = 0; i < segments; ++i) {
        heading += 0.3 * std::sin(i * 0.11 + stroke);
        double nx = x + length * std::cos(heading), ny = y + length * std::sin(heading);
        if (nx < margin || nx > kMaskWidth - margin)
            heading = std::numbers::pi - heading;
        if (ny < margin || ny > kMaskHeight - margin)
            heading = -heading;
        nx = std::clamp(x + length * std::cos(heading), margin, kMaskWidth - margin);
        ny = std::clamp(y + length * std::sin(heading), margin, kMaskHeight - margin);
        records.push_back(makeSegment(x, y, nx, ny, brushSize, stroke % 3 == 2, stroke % 2 == 0));
        x = nx;
        y = ny;
    }
    return records;
}

// Argument: the dab's side in mask pixels.
void BM_OneSegmentOf20Dabs(benchmark::State& state)
{
    Target target;
    const float brushSize = float(state.range(0)) / kBrushImageWidth;
    const auto record = strokeSegments(0, 1, brushSize).front();
    for (auto _ : state) {
        target.draw(record);
        glFinish();
    }
    state.SetLabel(std::to_string(state.range(0)) + " px dabs");
}
BENCHMARK(BM_OneSegmentOf20Dabs)->Arg(64)->Arg(320)->Unit(benchmark::kMillisecond)->UseRealTime();

// The mask side of one fast touch event: four segments of ten 136-pixel dabs, 40 points (80 mask
// pixels at the bench scene's scale) each, as a flick delivers them. Argument: 1 for the soft brush.
void BM_FastTouchEventDabs(benchmark::State& state)
{
    Target target;
    const bool soft = state.range(0) != 0;
    std::vector<BrushSegmentRecord> records;
    for (int i = 0; i < 4; ++i) {
        auto record = makeSegment(1000 + 80.0 * i, 1000 + 7.0 * i, 1080 + 80.0 * i, 1000 + 7.0 * (i + 1), 136 / kBrushImageWidth,
                                  false, soft);
        record.numberOfPoints = 10;
        record.opacity = 0.03f;
        records.push_back(record);
    }
    for (auto _ : state) {
        for (const auto& record : records)
            target.draw(record);
        glFinish();
    }
    state.SetLabel(soft ? "soft brush" : "hard brush");
}
BENCHMARK(BM_FastTouchEventDabs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplayWorstUndo(benchmark::State& state)
{
    constexpr int strokes = 49, segmentsPerStroke = 200;
    const float brushSize = 64 / kBrushImageWidth;
    Target target;
    std::vector<BrushSegmentRecord> records;
    for (int stroke = 0; stroke < strokes; ++stroke) {
        auto segments = strokeSegments(stroke, segmentsPerStroke, brushSize);
        records.insert(records.end(), segments.begin(), segments.end());
    }
    for (auto _ : state) {
        // The replay starts from the restored checkpoint; restoring it is not part of this figure.
        state.PauseTiming();
        target.mask->clearToValue(1);
        target.bind();
        glFinish();
        state.ResumeTiming();
        for (const auto& record : records)
            target.draw(record);
        glFinish();
    }
    state.SetLabel(std::to_string(records.size()) + " segments, " + std::to_string(records.size() * kDabsPerSegment)
                   + " dabs of 64 px");
}
BENCHMARK(BM_ReplayWorstUndo)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

} // namespace

int main(int argc, char** argv) { return runBenchmarksWithGLContext(argc, argv); }
