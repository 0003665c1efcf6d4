// The GL kit's hot paths: uniform writes through the value cache, and a full-screen textured quad
// drawn into an offscreen buffer and read back, on whatever GL the machine has (llvmpipe here).
#include "GLBenchmarkMain.h"
#include "OffscreenRenderBuffer.h"
#include "OpenGLTexture.h"
#include "ScreenAlignedQuad.h"
#include "ShaderProgramPipeline.h"
#include "ShaderUniform.h"
#include "ViewTransform.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

// Each iteration writes the same identity matrix; set it against BM_UniformSetChanging, where
// every write carries a new value.
void BM_UniformSetUnchanged(benchmark::State& state)
{
    auto quad = ScreenAlignedQuad::sharedScreenAlignedQuad();
    auto mvp = quad->program()->uniformForName("u_mvpMatrix");
    platform::GLKMatrix4 matrix = platform::GLKMatrix4Identity();
    for (auto _ : state)
        mvp->setMatrix4(matrix);
}
BENCHMARK(BM_UniformSetUnchanged);

void BM_UniformSetChanging(benchmark::State& state)
{
    auto quad = ScreenAlignedQuad::sharedScreenAlignedQuad();
    auto mvp = quad->program()->uniformForName("u_mvpMatrix");
    platform::GLKMatrix4 matrix = platform::GLKMatrix4Identity();
    for (auto _ : state) {
        // Bumping one element makes each write differ from the one before it.
        matrix.m[0] += 1;
        mvp->setMatrix4(matrix);
    }
}
BENCHMARK(BM_UniformSetChanging);

void BM_TexturedQuadDrawAndReadBack(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    // One RGBA byte group per pixel, all 128 grey; at 2048 x 1536 that is 2048 * 1536 * 4 =
    // 12,582,912 bytes, multiplied as size_t so large sizes cannot overflow int.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4, 128);
    auto texture = OpenGLTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter(
        pixels.data(), uint64_t(width), uint64_t(height), QMSize { uint64_t(width), uint64_t(height) }, GL_RGBA,
        GL_UNSIGNED_BYTE, GL_LINEAR, GL_LINEAR);
    auto quad = ScreenAlignedQuad::sharedScreenAlignedQuad();
    // The quad is shared by the whole process, so the texture set here is cleared again after the
    // loop.
    quad->setImage(texture);
    auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(width, height, false);
    auto projection = buffer->pixelProjection();
    std::vector<uint8_t> readBack(pixels.size());
    for (auto _ : state) {
        buffer->bind();
        // The viewport must match the offscreen buffer each time so that the quad covers every
        // pixel that is read back.
        glViewport(0, 0, width, height);
        quad->drawInRect_viewTransform_zDepth(platform::CGRectMake(0, 0, width, height), projection.get(), 0);
        buffer->getRGBAPixelDataRaw(readBack.data());
        benchmark::DoNotOptimize(readBack.data());
    }
    // Counts the texture's bytes per iteration, the same count as the read-back buffer.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
    quad->setImage(nullptr);
}
BENCHMARK(BM_TexturedQuadDrawAndReadBack)->Args({ 2048, 1536 })->Unit(benchmark::kMillisecond);

} // namespace

// The GL context is made current before any benchmark runs, since every one of them issues GL
// calls.
int main(int argc, char** argv) { return runBenchmarksWithGLContext(argc, argv); }
