// The full-resolution export of a 24-megapixel photo (6000 x 4000, a quality-95 JPEG in sRGB, the
// JPEG reader's road) through a mask with colour and grey areas and adjusted settings, on
// whatever GL the machine has (llvmpipe here), with the device's 100 MiB save allocation: three
// strips. Reported: the wall time of an export, glFinish included (median and mean of ten, after
// one untimed export that lets llvmpipe compile the shader); `djpeg <file> | cjpeg -quality 95 >
// /dev/null` of the same file, timed after each export; the ratio of the medians; and memory.
// The aim is a ratio of at most 1.5: the tools' recompression is the floor of any export, which
// must decode and re-encode the whole photo too.
//
// Memory: before each export the kernel's high-water mark of the process's resident set is reset
// (writing 5 to /proc/self/clear_refs); afterwards VmHWM is read from /proc/self/status. Both
// figures are that mark less the resident set before the first export: first_peak_MiB for the
// first export of the process, peak_MiB the highest of all. llvmpipe keeps textures and render
// buffers in process memory, so they count, as they would in a tablet's shared memory. Between
// exports glibc may keep the driver's freed textures in its heap, so peak_MiB can exceed the
// first; run one argument per process for figures that do not depend on the one before.
//
// BM_ExportStages times the stages of one export on their own, with the same strips and program
// and buffers that are already in memory: decoding, uploading the tile, drawing, reading back,
// encoding, and putting the EXIF block in.
#include "ColorProfileConversion.h"
#include "DiskCachedImage.h"
#include "ExifSupport.h"
#include "ExternalTools.h"
#include "GLBenchmarkMain.h"
#include "ImageEncoder.h"
#include "ImageManipSettings.h"
#include "JPEGCompressor.h"
#include "JPEGDecompressor.h"
#include "JpegSections.h"
#include "NSFileManager.h"
#include "OffscreenRenderBuffer.h"
#include "OpenGLTexture.h"
#include "OpenGLUtils.h"
#include "PhotoLikePixels.h"
#include "ShaderProgramPipeline.h"
#include "ShaderUniform.h"
#include "SingleChannelTexture.h"
#include "TiledGreyscaleCompositor.h"
#include "UIDevice.h"
#include "ViewTransform.h"


#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWidth = 6000, kHeight = 4000;
// The mask has the display texture's size, as in the edit session.
constexpr uint32_t kMaskWidth = 3000, kMaskHeight = 2000;

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The photo's JPEG bytes, quality 95 with the sRGB profile, made once.
const platform::Data& photoJPEG()
{
    static const platform::Data bytes = [] {
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        fillPhotoLikePixels(pixels.data(), kWidth, kHeight);
        return *platform::ImageEncoder::JPEGRepresentation(pixels.data(), kWidth, kHeight, size_t(kWidth) * 4,
                                                           platform::EncoderPixelLayout::RGBAPremultipliedLast, 0.95f, nullptr,
                                                           platform::ColorProfileConversion::sRGBProfileData());
    }();
    return bytes;
}

// The photo with its EXIF Orientation set to the value (1 leaves the bytes as they are).
platform::Data photoWithOrientation(int exifValue)
{
    if (exifValue == 1)
        return photoJPEG();
    auto exif = platform::exifDataWithOrientation(exifValue);
    JpegSections* sections = jpeg_sections_new();
    jpeg_sections_load_data(sections, photoJPEG().data(), photoJPEG().size());
    jpeg_sections_set_exif_data(sections, exif.get());
    auto bytes = jpeg_sections_save_data(sections);
    jpeg_sections_unref(sections);
    return bytes.value();
}

// Colour in the left third and a band at the bottom, grey elsewhere, with soft edges between.
std::shared_ptr<SingleChannelTexture> paintedMask()
{
    std::vector<uint8_t> bytes(size_t(kMaskWidth) * kMaskHeight);
    for (uint32_t y = 0; y < kMaskHeight; ++y)
        for (uint32_t x = 0; x < kMaskWidth; ++x) {
            const int fromColour = std::min(int(x) - int(kMaskWidth / 3), int(kMaskHeight * 4 / 5) - int(y));
            bytes[size_t(y) * kMaskWidth + x] = uint8_t(std::clamp(fromColour * 8 + 128, 0, 255));
        }
    auto mask = SingleChannelTexture::initWithContentSize({ kMaskWidth, kMaskHeight });
    mask->setPixelsWithPointer_length_pixelFormat_pixelType(bytes.data(), int64_t(bytes.size()), GL_RED_EXT, GL_UNSIGNED_BYTE);
    return mask;
}

std::shared_ptr<ImageManipSettings> adjustedSettings()
{
    auto settings = ImageManipSettings::init();
    settings->setExpoBrightSliderValue(0.6f);
    settings->setContrastGainSliderValue(0.7f);
    settings->setSaturationSliderValue(0.65f);
    settings->setWhiteBalanceSliderValue(0.4f);
    settings->setGreyTintSliderValue(0.3f);
    return settings;
}

// Seconds `djpeg <file> | cjpeg -quality 95 > /dev/null` takes; negative when it cannot run.
double referenceSeconds(const std::string& path)
{
    const auto start = Clock::now();
    return recompressWithTheTools(path, "/dev/null") ? secondsSince(start) : -1;
}

// The kernel's counts of the process's resident set, in KiB: "VmRSS" now, "VmHWM" its peak since
// the last reset.
int64_t statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stoll(line.substr(prefix.size()));
    return -1;
}
bool resetPeakResidentSet()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear.flush());
}

struct Original {
    std::shared_ptr<DiskCachedImage> image;
    explicit Original(int exifValue)
        : image(DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension(photoWithOrientation(exifValue), 0, "jpg"))
    {
    }
};

// What the canvas draws after an export, in miniature. The driver lets go of the export's deleted
// tile texture and render buffer only when the next draw replaces them in its state, as the
// canvas's next frame does in the application; without it they would count in the next export.
void canvasFrame()
{
    auto frame = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(16, 16, false);
    glViewport(0, 0, 16, 16);
    std::vector<uint8_t> pixels(16 * 16 * 4, 128);
    auto texture = OpenGLTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter(
        pixels.data(), 16, 16, { 16, 16 }, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_NEAREST);
    TiledGreyscaleCompositor::init()->drawTile_viewTransform(*texture, frame->pixelProjection().get());
    glFinish();
}

// One export, its wall time (glFinish included) and how far the resident set rose above
// `baselineKiB` meanwhile; nothing when it failed.
struct ExportRun {
    bool written = false;
    double seconds = 0;
    double peakMiB = -1;
};
ExportRun exportOnce(const std::shared_ptr<DiskCachedImage>& original, const std::shared_ptr<SingleChannelTexture>& mask,
                     const std::shared_ptr<ImageManipSettings>& settings, int64_t baselineKiB)
{
    auto compositor = TiledGreyscaleCompositor::init();
    compositor->setManipSettings(settings);
    const bool reset = resetPeakResidentSet();
    const auto start = Clock::now();
    auto path = compositor->processImage_blendMaskTexture(original, mask);
    glFinish();
    ExportRun run { bool(path), secondsSince(start) };
    if (reset)
        run.peakMiB = double(statusKiB("VmHWM") - baselineKiB) / 1024;
    canvasFrame();
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Argument: the EXIF Orientation of the photo (1 up: no EXIF block to put in; 6 right).
void BM_TiledExport(benchmark::State& state)
{
    Original original(int(state.range(0)));
    if (!original.image || !original.image->imageFileIsDecodableSRGBJPEG()) {
        state.SkipWithError("the photo is not on the JPEG reader's road");
        return;
    }
    auto mask = paintedMask();
    auto settings = adjustedSettings();
    glFinish();
    const int64_t baseline = statusKiB("VmRSS");
    ExportRun first = exportOnce(original.image, mask, settings, baseline);
    if (!first.written) {
        state.SkipWithError("the export failed");
        return;
    }
    std::vector<double> exports, references;
    double peakMiB = first.peakMiB;
    for (auto _ : state) {
        ExportRun run = exportOnce(original.image, mask, settings, baseline);
        if (!run.written) {
            state.SkipWithError("the export failed");
            return;
        }
        exports.push_back(run.seconds * 1000);
        peakMiB = run.peakMiB < 0 || peakMiB < 0 ? -1 : std::max(peakMiB, run.peakMiB);
        state.PauseTiming();
        references.push_back(referenceSeconds(original.image->imageFilePath()) * 1000);
        state.ResumeTiming();
    }
    const double referenceMedian = median(references);
    state.counters["first_export_ms"] = first.seconds * 1000;
    state.counters["export_median_ms"] = median(exports);
    state.counters["export_mean_ms"] = std::accumulate(exports.begin(), exports.end(), 0.0) / double(exports.size());
    state.counters["djpeg_cjpeg_median_ms"] = referenceMedian;
    state.counters["ratio"] = referenceMedian > 0 ? median(exports) / referenceMedian : 0;
    state.counters["first_peak_MiB"] = first.peakMiB;
    state.counters["peak_MiB"] = peakMiB;
    state.SetLabel("ratio: export / (djpeg | cjpeg -quality 95), medians; peaks: resident set above the start");
}
BENCHMARK(BM_TiledExport)->ArgName("exif_orientation")->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The stages of the export, each timed on its own over the three strips.
void BM_ExportStages(benchmark::State& state)
{
    Original original(6);
    auto mask = paintedMask();
    auto settings = adjustedSettings();
    const std::string output = platform::NSTemporaryDirectory() + "TiledExportBench-stages.jpg";
    const int32_t maxSide = std::min(OpenGLUtils::maxTextureSize(), OpenGLUtils::maxRenderbufferSize());
    auto layout = TiledGreyscaleCompositor::stripLayoutFor(kWidth, kHeight, platform::UIDevice::currentDevice().maxSaveAllocationSize(),
                                                           uint64_t(maxSide));
    const QMSize tileSize = layout.tileSize;
    std::vector<uint8_t> buffer(layout.numTilePixels * 4);
    std::vector<uint8_t*> rows(layout.stripHeight);
    for (uint64_t r = 0; r < layout.stripHeight; ++r)
        rows[r] = buffer.data() + r * 4 * kWidth;

    // The program as the export sets it up.
    auto compositor = TiledGreyscaleCompositor::init();
    compositor->setManipSettings(settings);
    compositor->setBlendMask(mask);
    auto& program = *compositor->program();
    program.uniformForName("u_maxAlphaCoord")->setVector2(mask->maxS(), mask->maxT());
    compositor->setUniforms();
    program.uniformForName("u_dimsImage")->setVector2(float(kWidth), float(kHeight));
    program.uniformForName("u_minAlpha")->setFloat(0);
    program.uniformForName("u_maxAlpha")->setFloat(1);
    program.uniformForName("u_dimsTile")->setVector2(float(tileSize.width), float(tileSize.height));
    program.uniformForName("u_orientFlag")->setInt(3);

    double decode = 0, upload = 0, draw = 0, readBack = 0, encode = 0, exif = 0;
    for (auto _ : state) {
        auto reader = JPEGDecompressor::initWithFilename(original.image->imageFilePath());
        auto writer = JPEGCompressor::initWithFilename_width_height_components(output, int32_t(kWidth), int32_t(kHeight), 4);
        auto renderBuffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(int32_t(tileSize.width), int32_t(tileSize.height), false);
        auto projection = renderBuffer->pixelProjection();
        glViewport(0, 0, GLsizei(tileSize.width), GLsizei(tileSize.height));
        glDisable(GL_BLEND);
        std::shared_ptr<OpenGLTexture> tile;
        for (uint64_t done = 0; done < kHeight;) {
            const uint64_t k = std::min<uint64_t>(layout.stripHeight, kHeight - done);
            auto start = Clock::now();
            reader->readScanlines_intoArray(uint32_t(k), rows.data());
            decode += secondsSince(start);

            start = Clock::now();
            if (!tile)
                tile = OpenGLTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter(
                    buffer.data(), tileSize.width, tileSize.height, tileSize, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_NEAREST);
            else
                tile->setPixelsWithPointer_length_pixelFormat_pixelType(buffer.data(), int64_t(buffer.size()), GL_RGBA, GL_UNSIGNED_BYTE);
            glFinish();
            upload += secondsSince(start);

            start = Clock::now();
            program.uniformForName("u_rowStart")->setFloat(float(done));
            renderBuffer->bind();
            glClear(GL_COLOR_BUFFER_BIT);
            compositor->drawTile_viewTransform(*tile, projection.get());
            glFinish();
            draw += secondsSince(start);

            start = Clock::now();
            renderBuffer->getRGBAPixelDataRaw(buffer.data());
            readBack += secondsSince(start);

            start = Clock::now();
            writer->writeScanlines_fromArray(uint32_t(k), rows.data());
            encode += secondsSince(start);
            done += k;
        }
        auto start = Clock::now();
        writer->tearDown();
        encode += secondsSince(start);
        reader->tearDown();

        start = Clock::now();
        auto block = platform::exifDataWithOrientation(6);
        JpegSections* sections = jpeg_sections_new();
        jpeg_sections_load_file(sections, output);
        jpeg_sections_set_exif_data(sections, block.get());
        jpeg_sections_save_file(sections, output);
        jpeg_sections_unref(sections);
        exif += secondsSince(start);
    }
    glEnable(GL_BLEND);
    platform::NSFileManager::defaultManager().removeItemAtPath(output);
    const double n = double(state.iterations()) / 1000;
    state.counters["decode_ms"] = decode / n;
    state.counters["upload_ms"] = upload / n;
    state.counters["draw_ms"] = draw / n;
    state.counters["read_back_ms"] = readBack / n;
    state.counters["encode_ms"] = encode / n;
    state.counters["exif_ms"] = exif / n;
    state.SetLabel(std::to_string(layout.numStrips) + " strips of " + std::to_string(layout.stripHeight) + " rows, tiles "
                   + std::to_string(tileSize.width) + " x " + std::to_string(tileSize.height));
}
BENCHMARK(BM_ExportStages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char** argv) { return runBenchmarksWithGLContext(argc, argv); }
