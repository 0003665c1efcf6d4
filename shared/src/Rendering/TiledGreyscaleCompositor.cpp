#include "TiledGreyscaleCompositor.h"

#include "DiskCachedImage.h"
#include "ExifSupport.h"
#include "GLStateScope.h"
#include "ImageDecompressor.h"
#include "JPEGCompressor.h"
#include "LargeBuffer.h"
#include "NSFileManager.h"
#include "NamedException.h"
#include "OffscreenRenderBuffer.h"
#include "OpenGLTexture.h"
#include "OpenGLUtils.h"
#include "ShaderProgramPipeline.h"
#include "ShaderUniform.h"
#include "SingleChannelTexture.h"
#include "SystemLog.h"
#include "UIDevice.h"
#include "UIImageRotation.h"
#include "ViewTransform.h"


#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

constexpr const char* outputFileName = "tiledComposite.jpg";

// The fragment program counts a tile's pixels, and divides and multiplies those counts by the
// image width, in 32-bit floats, which hold every integer below 2^24 exactly. A tile keeps every
// such value below 2^24: its pixels, plus up to one tile row and one image row of slack.
constexpr uint64_t maximumExactTilePixels = (uint64_t(1) << 24) - (uint64_t(1) << 17);

// Removes the file unless told the file is kept.
class TemporaryFileGuard {
public:
    explicit TemporaryFileGuard(std::string path)
        : m_path(std::move(path))
    {
    }
    ~TemporaryFileGuard()
    {
        if (!m_kept)
            ::unlink(m_path.c_str());
    }
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
    void keep() { m_kept = true; }

private:
    std::string m_path;
    bool m_kept = false;
};

// Finishes the reader however the export ends, and then notes whether the file ended early
// (finishing reads what is left of it).
class ReaderGuard {
public:
    ReaderGuard(std::shared_ptr<ImageDecompressor> reader, bool& dataEndedEarly)
        : m_reader(std::move(reader))
        , m_dataEndedEarly(dataEndedEarly)
    {
    }
    ~ReaderGuard()
    {
        if (!m_reader)
            return;
        m_reader->tearDown();
        m_dataEndedEarly = m_reader->dataEndedEarly();
    }
    ReaderGuard(const ReaderGuard&) = delete;
    ReaderGuard& operator=(const ReaderGuard&) = delete;

private:
    std::shared_ptr<ImageDecompressor> m_reader;
    bool& m_dataEndedEarly;
};

void drainGLErrors()
{
    // A bounded loop: a lost context may report errors for ever.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

uint64_t ceilDivide(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Replaces `count` whole RGBA rows of the tile from `firstRow` on with the rows packed at `pixels`.
void setTileRows(OpenGLTexture& tile, const uint8_t* pixels, uint64_t firstRow, uint64_t count)
{
    tile.bindTexture();
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, GLint(firstRow), GLsizei(tile.contentSize().width), GLsizei(count), GL_RGBA,
                    GL_UNSIGNED_BYTE, pixels);
}

// The smallest s with s x s >= n.
uint64_t ceilSquareRoot(uint64_t n)
{
    auto s = uint64_t(std::sqrt(double(n)));
    while (s * s < n)
        ++s;
    while (s > 0 && (s - 1) * (s - 1) >= n)
        --s;
    return s;
}

// The export reads, composites and writes at once: one thread decodes strip s + 1 while the main
// thread has the GPU composite strip s and another thread encodes strip s - 1, so the export takes
// about as long as its slowest stage rather than the sum of all. Each strip's pixels stay in one
// buffer from decoding to encoding (the composite is read back over them); the buffers circle
// between the three stages, each stage taking them in strip order.
constexpr size_t kStripBuffers = 4;

// The most bytes one strip buffer (and so the tile texture and the render buffer) takes. Small
// strips keep the export's memory flat whatever the photo's size (four buffers, a texture and a
// render buffer of this size: 1.5 MiB on top of an editor that already holds the photo's textures),
// cost little to touch for the first time, and fill and drain the pipeline fast. Strips of 4 MiB
// took the editor 24 MiB past what it held, with no faster export; at this size each draw still
// keeps a software rasteriser's threads busy.
constexpr uint64_t kExportStripBytes = 256 << 10;

// Where a strip lies row under row, one tile holds this many strips, drawn at once. A software
// rasteriser takes every thread it has through a start and an end for each draw that is read
// back, and on a busy machine each of those waits for the slowest thread to get a core: fewer,
// taller draws spend less of the export there. The strips shrink so that the buffers stay
// within the single-strip layout's: kStripBuffers strips, and a tile texture and a render buffer
// of this many strips each, within kExportBufferBytes.
constexpr uint64_t kStripsPerTile = 2;
constexpr uint64_t kExportBufferBytes = (kStripBuffers + 2) * kExportStripBytes;
constexpr uint64_t kRowUnderRowStripBytes = kExportBufferBytes / (kStripBuffers + 2 * kStripsPerTile);
// The drawing holds a tile's strips while the reader fills one more and the writer drains another.
static_assert(kStripBuffers >= kStripsPerTile + 2);

// The strip buffers and the stage each has reached; the stages wait on each other here.
class StripRing {
public:
    enum class Stage { Free, Read, Composited };

    // False when the memory cannot be had.
    bool allocate(size_t count, uint64_t bytes, uint64_t rowBytes, uint64_t rowsPerStrip)
    {
        try {
            m_slots.resize(count);
            for (size_t i = 0; i < count; ++i) {
                Slot& slot = m_slots[i];
                slot.bytes = LargeBuffer(bytes);
                if (!slot.bytes)
                    throw std::bad_alloc();
                // The reader fills the strip's rows only; the tile's pixels after them are drawn
                // and ignored, but should not be indeterminate.
                const uint64_t filled = std::min(bytes, rowBytes * rowsPerStrip);
                std::memset(slot.bytes.data() + filled, 0, bytes - filled);
                slot.rows.resize(rowsPerStrip);
                for (uint64_t r = 0; r < rowsPerStrip; ++r)
                    slot.rows[r] = slot.bytes.data() + r * rowBytes;
                slot.strip = i;
            }
        } catch (const std::bad_alloc&) {
            m_slots.clear();
            return false;
        }
        return true;
    }

    // Waits until the buffer of `strip` has reached `stage` (Free: the strip it held before has
    // been written) and answers its row pointers; nullptr once the ring is closed.
    uint8_t* const* await(uint64_t strip, Stage stage)
    {
        Slot& slot = m_slots[strip % m_slots.size()];
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed || (slot.strip == strip && slot.stage == stage); });
        return m_closed ? nullptr : slot.rows.data();
    }
    // Hands the strip's buffer to the next stage; Free makes it the buffer of the strip as many
    // places on as there are buffers.
    void pass(uint64_t strip, Stage next)
    {
        Slot& slot = m_slots[strip % m_slots.size()];
        {
            std::lock_guard lock(m_mutex);
            slot.stage = next;
            if (next == Stage::Free)
                slot.strip = strip + m_slots.size();
        }
        m_changed.notify_all();
    }
    // Ends every wait, now and later: the export has failed.
    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_all();
    }
    bool isClosed()
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

private:
    struct Slot {
        LargeBuffer bytes;
        std::vector<uint8_t*> rows;
        uint64_t strip = 0;
        Stage stage = Stage::Free;
    };
    std::vector<Slot> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
};

// Closes the ring and joins the threads however the export ends.
class StageThreads {
public:
    explicit StageThreads(StripRing& ring)
        : m_ring(ring)
    {
    }
    ~StageThreads() { join(true); }
    StageThreads(const StageThreads&) = delete;
    StageThreads& operator=(const StageThreads&) = delete;

    template<typename Body>
    void start(Body&& body)
    {
        m_threads.emplace_back(std::forward<Body>(body));
    }
    // Waits for the threads; `abandon` first closes the ring so that they stop.
    void join(bool abandon)
    {
        if (abandon && !m_threads.empty())
            m_ring.close();
        for (auto& thread : m_threads)
            if (thread.joinable())
                thread.join();
        m_threads.clear();
    }

private:
    StripRing& m_ring;
    std::vector<std::thread> m_threads;
};

} // namespace

std::shared_ptr<TiledGreyscaleCompositor> TiledGreyscaleCompositor::init()
{
    auto compositor = std::shared_ptr<TiledGreyscaleCompositor>(new TiledGreyscaleCompositor);
    compositor->setProgram(compileShaderWithFilenames_defines_label({ "ImageTexCoords.vsh", "tiledGreyscale.fsh", "imageManipOptim.fsh" },
                                                                    {}, "tiled greyscale composite program"));
    return compositor;
}

void TiledGreyscaleCompositor::warmUpProgram(const std::shared_ptr<CompositorSettings>& settings)
{
    if (!OpenGLUtils::canWeMakeOpenGLCalls())
        return;
    auto compositor = init();
    if (!compositor->program())
        return;
    compositor->setManipSettings(settings);
    // Sides that are no powers of two, as the export's tile and mask usually have: a driver may
    // specialise its code for either (the smaller mask's sides too).
    constexpr uint64_t side = 5;
    const QMSize size { side, side };
    GLStateScope glState;
    drainGLErrors();
    std::vector<uint8_t> pixels(side * side * 4, 128);
    auto tile = OpenGLTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter(
        pixels.data(), side, side, size, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_NEAREST);
    auto renderBuffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(int32_t(side), int32_t(side), false);
    if (!renderBuffer || tile->name() == 0)
        return;
    renderBuffer->bind();
    glState.setViewport(0, 0, GLsizei(side), GLsizei(side));
    glState.setDepthTest(false);
    glState.setBlending(GLBlending::Off);
    glState.keepTextureBinding();
    // The mask at the image's size, as a photo decoded whole has it, and a smaller one, as a photo
    // shown from its reduced decode has: each sampled as the export samples it, by the program the
    // export of such a photo draws with.
    for (const QMSize maskSize : { size, QMSize { side - 2, side - 2 } }) {
        auto mask = SingleChannelTexture::initWithContentSize(maskSize);
        if (!mask)
            return;
        NearestMaskSampling maskSampling(mask, size, 0);
        compositor->setUpTilePass(mask, size, 0, size, maskSampling.isNearest());
        compositor->setStripRowStart(0);
        glState.clear(0, 0, 0, 0);
        compositor->drawTile_viewTransform(*tile, renderBuffer->pixelProjection().get());
        renderBuffer->getRGBAPixelDataRaw(pixels.data());
    }
    drainGLErrors();
}

TiledGreyscaleCompositor::StripLayout TiledGreyscaleCompositor::stripLayoutFor(uint64_t width, uint64_t height, uint64_t allocation,
                                                                              uint64_t maxSide)
{
    StripLayout layout;
    if (width == 0 || height == 0 || maxSide == 0)
        return layout;
    // Whole-number arithmetic throughout: it agrees with single-precision divisions wherever those
    // are exact, and never lets a rounded-up quotient make a tile wider than the GPU takes.
    const uint64_t rowsByMemory = (allocation / 3) / (4 * width);
    const uint64_t rowsByGPU = (maxSide * maxSide) / width;
    const uint64_t rowsExact = maximumExactTilePixels / width;
    // At least one row, so any image gets a layout; a row wider than the limits leaves the
    // tile's sides to tell the caller it cannot be drawn.
    const uint64_t rows = std::max<uint64_t>(1, std::min({ rowsByMemory, rowsByGPU, rowsExact }));

    layout.numStrips = ceilDivide(height, rows);
    layout.stripHeight = ceilDivide(height, layout.numStrips);
    layout.pixelPitch = width * layout.stripHeight;
    layout.tileSize.width = ceilSquareRoot(layout.pixelPitch);
    layout.tileSize.height = ceilDivide(layout.pixelPitch, layout.tileSize.width);
    layout.numTilePixels = layout.tileSize.width * layout.tileSize.height;
    return layout;
}

void TiledGreyscaleCompositor::tileSizeForImage(QMSize imageSize)
{
    const uint64_t allocation
        = m_saveAllocationSizeForTesting ? m_saveAllocationSizeForTesting : UIDevice::currentDevice().maxSaveAllocationSize();
    const int32_t maxSide = std::min(OpenGLUtils::maxTextureSize(), OpenGLUtils::maxRenderbufferSize());
    StripLayout layout = stripLayoutFor(imageSize.width, imageSize.height, allocation, uint64_t(std::max(maxSide, 0)));
    m_stripsPerTile = 1;
    m_tileSize = layout.tileSize;
    m_numStrips = layout.numStrips;
    m_numTilePixels = layout.numTilePixels;
    m_stripHeight = layout.stripHeight;
    m_pixelPitch = layout.pixelPitch;
}

void TiledGreyscaleCompositor::tileSizeForExportOfImage(QMSize imageSize)
{
    // The layout gives its tile buffer a third of the allocation it is handed. The export holds
    // kStripBuffers of them at once, which together stay within that third of the device's
    // allocation; an allocation set for testing is the tile buffer's budget as it stands, so a
    // test can choose its strips.
    const uint64_t budget = m_saveAllocationSizeForTesting ? m_saveAllocationSizeForTesting
                                                           : UIDevice::currentDevice().maxSaveAllocationSize() / kStripBuffers;
    const int32_t maxSide = std::min(OpenGLUtils::maxTextureSize(), OpenGLUtils::maxRenderbufferSize());
    const uint64_t side = uint64_t(std::max(maxSide, 0));
    StripLayout layout = stripLayoutFor(imageSize.width, imageSize.height, std::min(budget, 3 * kExportStripBytes), side);
    // Where a row fits the GL limit the tile is the strip as it lies, a row of the image a row of
    // the tile, rather than its pixels wrapped into a nearly square tile. A software rasteriser
    // shades the tile in small square blocks: wrapped, a block's pixels lie a tile's width apart in
    // the image, and a photo stored on its side then reads its upright mask one page apart for
    // every pixel; unwrapped, a block's pixels are image neighbours, whose mask texels share a few
    // pages and cache lines. The pixels and their composites are the same either way.
    // Several strips go into one tile the same way, one under the other, in strips small enough
    // that the tile texture and the render buffer hold no more than the single strip's would.
    m_stripsPerTile = 1;
    if (layout.numTilePixels > 0 && imageSize.width <= side) {
        const StripLayout strips = m_saveAllocationSizeForTesting
            ? layout
            : stripLayoutFor(imageSize.width, imageSize.height, std::min(budget, 3 * kRowUnderRowStripBytes), side);
        if (strips.numTilePixels > 0 && kStripsPerTile * strips.stripHeight <= side
            && kStripsPerTile * strips.pixelPitch <= maximumExactTilePixels) {
            layout = strips;
            layout.tileSize = { imageSize.width, kStripsPerTile * layout.stripHeight };
            layout.numTilePixels = kStripsPerTile * layout.pixelPitch;
            m_stripsPerTile = kStripsPerTile;
        } else if (layout.stripHeight <= side) {
            layout.tileSize = { imageSize.width, layout.stripHeight };
            layout.numTilePixels = layout.pixelPitch;
        }
    }
    m_tileSize = layout.tileSize;
    m_numStrips = layout.numStrips;
    m_numTilePixels = layout.numTilePixels;
    m_stripHeight = layout.stripHeight;
    m_pixelPitch = layout.pixelPitch;
}

QMPoint TiledGreyscaleCompositor::imagePixelForTilePixel(uint32_t x, uint32_t y, uint64_t tileWidth, uint64_t imageWidth,
                                                         float rowStart)
{
    // The same steps as the fragment program, in floats. GPUs divide by multiplying with the
    // reciprocal, which can land a hair below a whole quotient; so does this, and the quotient is
    // then put right by whole rows until the column lies within the row.
    const float index = float(y) * float(tileWidth) + float(x);
    const float width = float(imageWidth);
    float stripRow = std::floor(index * (1.0f / width));
    float column = index - stripRow * width;
    for (int i = 0; i < 2; ++i) {
        if (column < 0.0f) {
            stripRow -= 1.0f;
            column += width;
        } else if (column >= width) {
            stripRow += 1.0f;
            column -= width;
        }
    }
    return QMPoint { uint64_t(column), uint64_t(rowStart + stripRow) };
}

CGPoint TiledGreyscaleCompositor::uprightPlaceForImagePixel(QMPoint pixel, QMSize imageSize, int64_t orientation)
{
    const float s = (float(pixel.x) + 0.5f) / float(imageSize.width);
    const float t = (float(pixel.y) + 0.5f) / float(imageSize.height);
    switch (orientation) {
    case 1: // down
        return { 1.0f - s, 1.0f - t };
    case 2: // left: the stored top row is the upright left column, read upward
        return { t, 1.0f - s };
    case 3: // right: the stored top row is the upright right column, read downward
        return { 1.0f - t, s };
    case 4: // up, mirrored
        return { 1.0f - s, t };
    case 5: // down, mirrored
        return { s, 1.0f - t };
    case 6: // left, mirrored
        return { t, s };
    case 7: // right, mirrored
        return { 1.0f - t, 1.0f - s };
    default:
        return { s, t };
    }
}

bool TiledGreyscaleCompositor::maskLinesUpWithImage(const SingleChannelTexture& mask, QMSize imageSize, int64_t orientation)
{
    const bool sideways = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
    const QMSize upright = sideways ? QMSize { imageSize.height, imageSize.width } : imageSize;
    return upright.width > 0 && upright.height > 0 && mask.contentSize().width == upright.width
        && mask.contentSize().height == upright.height && mask.pixelsWide() == upright.width && mask.pixelsHigh() == upright.height;
}

TiledGreyscaleCompositor::NearestMaskSampling::NearestMaskSampling(std::shared_ptr<SingleChannelTexture> mask, QMSize imageSize,
                                                                   int64_t orientation)
{
    if (!mask || !maskLinesUpWithImage(*mask, imageSize, orientation))
        return;
    m_mask = std::move(mask);
    m_mask->setFilters(GL_NEAREST, GL_NEAREST);
}

TiledGreyscaleCompositor::NearestMaskSampling::~NearestMaskSampling()
{
    // A mask is always filtered linearly elsewhere (SingleChannelTexture).
    if (m_mask)
        m_mask->setFilters(GL_LINEAR, GL_LINEAR);
}

void TiledGreyscaleCompositor::drawTile_viewTransform(const OpenGLTexture& tile, const ViewTransform* transform)
{
    ShaderProgramPipeline* drawing = tileProgram();
    if (!drawing)
        return;
    gl_push_group_marker("TiledGreyscaleCompositor::drawTile");
    setQuadOnProgram(*drawing, CGRectMake(0, 0, double(tile.pixelsWide()), double(tile.pixelsHigh())), CGRectMake(0, 1, 1, -1),
                     transform, tile);
    drawing->enable();
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl_pop_group_marker();
}

void TiledGreyscaleCompositor::setUpTilePass(const std::shared_ptr<SingleChannelTexture>& mask, QMSize imageSize, int64_t orientation,
                                             QMSize tileSize, bool maskSampledNearest)
{
    m_tileProgram.reset();
    m_maskPlaceFromVertices = false;
    if (!program() || !mask)
        return;
    if (tileSize.width == imageSize.width) {
        m_maskPlaceFromVertices = maskSampledNearest && maskLinesUpWithImage(*mask, imageSize, orientation);
        m_tileProgram = m_maskPlaceFromVertices
            ? compileShaderWithFilenames_defines_label({ "TiledStripTexCoords.vsh", "tiledGreyscale.fsh", "imageManipOptim.fsh" },
                                                       Value::dictionary({ { "ROW_UNDER_ROW", Value(1) }, { "MASK_PLACE_FROM_VERTICES", Value(1) } }),
                                                       "tiled greyscale composite program, mask place from vertices")
            : compileShaderWithFilenames_defines_label({ "TiledStripTexCoords.vsh", "tiledGreyscale.fsh", "imageManipOptim.fsh" },
                                                       Value::dictionary({ { "ROW_UNDER_ROW", Value(1) } }),
                                                       "tiled greyscale composite program, row under row");
        if (!m_tileProgram)
            m_maskPlaceFromVertices = false;
    }
    setBlendMask(mask);
    ShaderProgramPipeline& pipeline = *tileProgram();
    auto uniform = [&](const char* name) { return pipeline.uniformForName(name); };
    if (auto u = uniform("u_maxAlphaCoord"))
        u->setVector2(mask->maxS(), mask->maxT());
    setUniformsOnProgram(pipeline);
    if (auto u = uniform("u_dimsImage"))
        u->setVector2(float(imageSize.width), float(imageSize.height));
    // The upright place of the stored place (s, t), as uprightPlaceForImagePixel gives it: the
    // weights of s and t and the constant of each coordinate.
    struct Affine {
        float s[3], t[3];
    };
    static constexpr Affine kUpright[8] = {
        { { 1, 0, 0 }, { 0, 1, 0 } }, // up
        { { -1, 0, 1 }, { 0, -1, 1 } }, // down
        { { 0, 1, 0 }, { -1, 0, 1 } }, // left
        { { 0, -1, 1 }, { 1, 0, 0 } }, // right
        { { -1, 0, 1 }, { 0, 1, 0 } }, // up, mirrored
        { { 1, 0, 0 }, { 0, -1, 1 } }, // down, mirrored
        { { 0, 1, 0 }, { 1, 0, 0 } }, // left, mirrored
        { { 0, -1, 1 }, { -1, 0, 1 } }, // right, mirrored
    };
    const Affine& upright = kUpright[orientation >= 0 && orientation < 8 ? orientation : 0];
    if (auto u = uniform("u_uprightS"))
        u->setVector3(upright.s[0], upright.s[1], upright.s[2]);
    if (auto u = uniform("u_uprightT"))
        u->setVector3(upright.t[0], upright.t[1], upright.t[2]);
    if (auto u = uniform("u_minAlpha"))
        u->setFloat(0);
    if (auto u = uniform("u_maxAlpha"))
        u->setFloat(1);
    if (auto u = uniform("u_dimsTile"))
        u->setVector2(float(tileSize.width), float(tileSize.height));
}

void TiledGreyscaleCompositor::setStripRowStart(uint64_t row)
{
    if (!tileProgram())
        return;
    if (auto u = tileProgram()->uniformForName("u_rowStart"))
        u->setFloat(float(row));
}

std::optional<std::string> TiledGreyscaleCompositor::processImage_blendMaskTexture(const std::shared_ptr<DiskCachedImage>& original,
                                                                                   const std::shared_ptr<SingleChannelTexture>& mask)
{
    std::string directory;
    try {
        directory = NSTemporaryDirectory();
    } catch (const NamedException& exception) {
        SystemLog::error("rendering", "TiledGreyscaleCompositor: no temporary directory: " + exception.reason());
        return std::nullopt;
    }
    // An older export must never pass for this one's result.
    const std::string outputPath = directory + outputFileName;
    ::unlink(outputPath.c_str());
    m_originalEndedEarly = false;
    if (!original || !mask || !program() || !OpenGLUtils::canWeMakeOpenGLCalls())
        return std::nullopt;

    // The JPEG is written under a name of its own and takes the output's name only once complete.
    std::string temporaryPath = directory + "." + outputFileName + ".tmp-XXXXXX";
    const int descriptor = ::mkstemp(temporaryPath.data());
    if (descriptor < 0) {
        SystemLog::error("rendering", "TiledGreyscaleCompositor: cannot make a file in " + directory);
        return std::nullopt;
    }
    ::close(descriptor);
    TemporaryFileGuard temporaryFile(temporaryPath);

    gl_push_group_marker("TiledGreyscaleCompositor:processImage");
    bool written = writeComposite(original, mask, temporaryPath);
    gl_pop_group_marker();
    if (!written)
        return std::nullopt;
    if (::rename(temporaryPath.c_str(), outputPath.c_str()) != 0) {
        SystemLog::error("rendering", "TiledGreyscaleCompositor: cannot name the export " + outputPath);
        return std::nullopt;
    }
    temporaryFile.keep();
    return outputPath;
}

bool TiledGreyscaleCompositor::writeComposite(const std::shared_ptr<DiskCachedImage>& original,
                                              const std::shared_ptr<SingleChannelTexture>& mask, const std::string& path)
{
    const std::string& originalPath = original->imageFilePath();
    std::shared_ptr<ImageDecompressor> reader = original->stripReader();
    if (!reader)
        return false;
    ReaderGuard readerGuard(reader, m_originalEndedEarly);
    if (reader->width() <= 0 || reader->height() <= 0) {
        SystemLog::error("rendering", "TiledGreyscaleCompositor: the original has no pixels: " + originalPath);
        return false;
    }
    const uint64_t width = uint64_t(reader->width()), height = uint64_t(reader->height());
    const int64_t orientation = reader->orientation();

    tileSizeForExportOfImage({ width, height });
    const uint64_t maxSide = uint64_t(std::max(0, std::min(OpenGLUtils::maxTextureSize(), OpenGLUtils::maxRenderbufferSize())));
    if (m_numTilePixels == 0 || m_tileSize.width > maxSide || m_tileSize.height > maxSide) {
        SystemLog::error("rendering", "TiledGreyscaleCompositor: no tile fits a row of " + std::to_string(width) + " pixels");
        return false;
    }

    // Each buffer serves a strip's rows, its part of the tile texture's pixels and of the
    // read-back: the strip's rows lie back to back at its start, where the read-back puts their
    // composite. A tile of several strips has a strip's rows for each, one under the other.
    const uint64_t stripsPerTile = m_stripsPerTile;
    const uint64_t tileRowsPerStrip = m_tileSize.height / stripsPerTile;
    const uint64_t bufferBytes = m_tileSize.width * tileRowsPerStrip * 4;
    StripRing ring;
    if (!ring.allocate(kStripBuffers, bufferBytes, 4 * width, m_stripHeight)) {
        SystemLog::error("rendering", "TiledGreyscaleCompositor: cannot allocate the strip buffers");
        return false;
    }

    // The GL state the export changes is given back as it was whatever way the export ends.
    GLStateScope glState;
    drainGLErrors();
    auto renderBuffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(int32_t(m_tileSize.width),
                                                                                    int32_t(m_tileSize.height), false);
    if (!renderBuffer)
        return false;
    renderBuffer->setLabel("gpu tile renderbuffer");
    renderBuffer->bind();
    auto projection = renderBuffer->pixelProjection();
    glState.setViewport(0, 0, GLsizei(m_tileSize.width), GLsizei(m_tileSize.height));
    glState.setDepthTest(false);
    // The output is opaque only if nothing blends it with the cleared buffer, whatever the canvas
    // left set.
    glState.setBlending(GLBlending::Off);
    glState.keepTextureBinding();
    NearestMaskSampling maskSampling(mask, { width, height }, orientation);
    setUpTilePass(mask, { width, height }, orientation, m_tileSize, maskSampling.isNearest());

    std::shared_ptr<JPEGCompressor> writer;
    try {
        platform::ExifDataPointer exif;
        if (orientation != 0) {
            exif = platform::exifDataWithOrientation(UIImageRotation::exifOrientationFlagForImageOrientation(orientation));
            if (!exif) {
                SystemLog::error("rendering", "TiledGreyscaleCompositor: cannot make the EXIF block of the orientation");
                return false;
            }
        }
        writer = JPEGCompressor::initWithFilename_width_height_components_exifData(path, int32_t(width), int32_t(height), 4, exif.get());
    } catch (const NamedException& exception) {
        SystemLog::error("rendering", "TiledGreyscaleCompositor: " + exception.name() + ": " + exception.reason());
        return false;
    }
    if (!writer)
        return false;

    const uint64_t stripHeight = m_stripHeight;
    auto rowsOf = [&](uint64_t strip) { return uint32_t(std::min(stripHeight, height - strip * stripHeight)); };
    const uint64_t strips = (height + stripHeight - 1) / stripHeight;
    using Stage = StripRing::Stage;

    StageThreads threads(ring);
    bool readFailed = false, writeFailed = false;
    std::string writeFailure;
    auto readStrips = [&] {
        for (uint64_t strip = 0; strip < strips; ++strip) {
            uint8_t* const* rows = ring.await(strip, Stage::Free);
            if (!rows)
                return;
            if (!reader->readScanlines_intoArray(rowsOf(strip), rows)) {
                readFailed = true;
                SystemLog::error("rendering", "TiledGreyscaleCompositor: reading the original failed at row " + std::to_string(strip * stripHeight));
                ring.close();
                return;
            }
            ring.pass(strip, Stage::Read);
        }
    };
    auto writeStrips = [&] {
        try {
            for (uint64_t strip = 0; strip < strips; ++strip) {
                uint8_t* const* rows = ring.await(strip, Stage::Composited);
                if (!rows)
                    return;
                writer->writeScanlines_fromArray(rowsOf(strip), rows);
                ring.pass(strip, Stage::Free);
            }
            writer->tearDown();
        } catch (const NamedException& exception) {
            writeFailed = true;
            writeFailure = exception.name() + ": " + exception.reason();
            ring.close();
        }
    };
    try {
        threads.start(readStrips);
        threads.start(writeStrips);
    } catch (const std::system_error&) {
        SystemLog::error("rendering", "TiledGreyscaleCompositor: no thread to read or write the strips");
        return false;
    }

    auto tile = OpenGLTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter(
        nullptr, m_tileSize.width, m_tileSize.height, m_tileSize, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_NEAREST);
    bool drawn = tile->name() != 0 && glGetError() == GL_NO_ERROR;
    if (!drawn)
        SystemLog::error("rendering", "TiledGreyscaleCompositor: cannot make the tile texture");
    // Each tile's strips are uploaded, drawn in one draw and read back, each into its own buffer;
    // the last tile's rows past the image's last strip are drawn and ignored.
    std::vector<uint8_t*> tilePixels(stripsPerTile);
    for (uint64_t first = 0; first < strips && drawn; first += stripsPerTile) {
        const uint64_t count = std::min(stripsPerTile, strips - first);
        for (uint64_t i = 0; i < count && drawn; ++i) {
            uint8_t* const* rows = ring.await(first + i, Stage::Read);
            if (!rows) {
                drawn = false;
                break;
            }
            tilePixels[i] = rows[0];
            setTileRows(*tile, rows[0], i * tileRowsPerStrip, tileRowsPerStrip);
        }
        if (!drawn)
            break;
        setStripRowStart(first * stripHeight);
        renderBuffer->bind();
        glState.clear(0, 0, 0, 0);
        drawTile_viewTransform(*tile, projection.get());
        for (uint64_t i = 0; i < count; ++i)
            renderBuffer->getRGBAPixelsOfRows_count_into(int32_t(i * tileRowsPerStrip), int32_t(tileRowsPerStrip), tilePixels[i]);
        if (glGetError() != GL_NO_ERROR) {
            SystemLog::error("rendering", "TiledGreyscaleCompositor: GL failed while drawing the tiles");
            drawn = false;
            break;
        }
        for (uint64_t i = 0; i < count; ++i)
            ring.pass(first + i, Stage::Composited);
    }
    threads.join(!drawn);
    if (writeFailed)
        SystemLog::error("rendering", "TiledGreyscaleCompositor: " + writeFailure);
    if (!drawn || readFailed || writeFailed || ring.isClosed())
        return false;
    return writer->isTornDown() && writer->currentScanline() == int32_t(height);
}
