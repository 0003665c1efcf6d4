#include "TiledGreyscaleCompositor.h"

#include "DiskCachedImage.h"
#include "ExifSupport.h"
#include "GLStateScope.h"
#include "ImageDecompressor.h"
#include "JPEGCompressor.h"
#include "JPEGDecompressor.h"
#include "JpegSections.h"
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
#include <cstdio>
#include <cstdlib>
#include <new>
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

// Finishes the reader however the export ends.
class ReaderGuard {
public:
    explicit ReaderGuard(std::shared_ptr<ImageDecompressor> reader)
        : m_reader(std::move(reader))
    {
    }
    ~ReaderGuard()
    {
        if (m_reader)
            m_reader->tearDown();
    }
    ReaderGuard(const ReaderGuard&) = delete;
    ReaderGuard& operator=(const ReaderGuard&) = delete;

private:
    std::shared_ptr<ImageDecompressor> m_reader;
};

void drainGLErrors()
{
    // A bounded loop: a lost context may report errors for ever.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

uint64_t ceilDivide(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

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

// Puts the Orientation into the finished file as its EXIF block; the file is rewritten beside
// itself and renamed over, so a failure leaves it as it was.
bool insertOrientation(const std::string& path, int64_t orientation)
{
    platform::ExifDataPointer exif =
        platform::exifDataWithOrientation(UIImageRotation::exifOrientationFlagForImageOrientation(orientation));
    if (!exif)
        return false;

    JpegSections* sections = jpeg_sections_new();
    if (!sections)
        return false;
    jpeg_sections_load_file(sections, path);
    jpeg_sections_set_exif_data(sections, exif.get());
    const bool saved = jpeg_sections_save_file(sections, path) == 1;
    jpeg_sections_unref(sections);
    return saved;
}

} // namespace

std::shared_ptr<TiledGreyscaleCompositor> TiledGreyscaleCompositor::init()
{
    auto compositor = std::shared_ptr<TiledGreyscaleCompositor>(new TiledGreyscaleCompositor);
    compositor->setProgram(compileShaderWithFilenames_defines_label({ "ImageTexCoords.vsh", "tiledGreyscale.fsh", "imageManipOptim.fsh" },
                                                                    {}, "tiled greyscale composite program"));
    return compositor;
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

void TiledGreyscaleCompositor::drawTile_viewTransform(const OpenGLTexture& tile, const ViewTransform* transform)
{
    if (!program())
        return;
    gl_push_group_marker("TiledGreyscaleCompositor::drawTile");
    setQuadOnProgram(*program(), CGRectMake(0, 0, double(tile.pixelsWide()), double(tile.pixelsHigh())), CGRectMake(0, 1, 1, -1),
                     transform, tile);
    program()->enable();
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl_pop_group_marker();
}

std::optional<std::string> TiledGreyscaleCompositor::processImage_blendMaskTexture(const std::shared_ptr<DiskCachedImage>& original,
                                                                                   const std::shared_ptr<SingleChannelTexture>& mask)
{
    std::string directory;
    try {
        directory = NSTemporaryDirectory();
    } catch (const NamedException& exception) {
        SystemLog::write("TiledGreyscaleCompositor: no temporary directory: " + exception.reason());
        return std::nullopt;
    }
    // An older export must never pass for this one's result.
    const std::string outputPath = directory + outputFileName;
    ::unlink(outputPath.c_str());
    if (!original || !mask || !program() || !OpenGLUtils::canWeMakeOpenGLCalls())
        return std::nullopt;

    // The JPEG is written under a name of its own and takes the output's name only once complete.
    std::string temporaryPath = directory + "." + outputFileName + ".tmp-XXXXXX";
    const int descriptor = ::mkstemp(temporaryPath.data());
    if (descriptor < 0) {
        SystemLog::write("TiledGreyscaleCompositor: cannot make a file in " + directory);
        return std::nullopt;
    }
    ::close(descriptor);
    TemporaryFileGuard temporaryFile(temporaryPath);

    gl_push_group_marker("TiledGreyscaleCompositor:processImage");
    int64_t orientation = 0;
    bool written = writeComposite(original, mask, temporaryPath, &orientation);
    gl_pop_group_marker();
    if (!written)
        return std::nullopt;
    if (orientation != 0 && !insertOrientation(temporaryPath, orientation)) {
        SystemLog::write("TiledGreyscaleCompositor: cannot put the orientation into the export");
        return std::nullopt;
    }
    if (::rename(temporaryPath.c_str(), outputPath.c_str()) != 0) {
        SystemLog::write("TiledGreyscaleCompositor: cannot name the export " + outputPath);
        return std::nullopt;
    }
    temporaryFile.keep();
    return outputPath;
}

bool TiledGreyscaleCompositor::writeComposite(const std::shared_ptr<DiskCachedImage>& original,
                                              const std::shared_ptr<SingleChannelTexture>& mask, const std::string& path,
                                              int64_t* orientation)
{
    const std::string& originalPath = original->imageFilePath();
    std::shared_ptr<ImageDecompressor> reader;
    if (original->imageFileIsDecodableSRGBJPEG())
        reader = JPEGDecompressor::initWithFilename(originalPath);
    else
        reader = ImageDecompressor::initWithFilename(originalPath);
    if (!reader)
        return false;
    ReaderGuard readerGuard(reader);
    if (reader->width() <= 0 || reader->height() <= 0) {
        SystemLog::write("TiledGreyscaleCompositor: the original has no pixels: " + originalPath);
        return false;
    }
    const uint64_t width = uint64_t(reader->width()), height = uint64_t(reader->height());
    *orientation = reader->orientation();

    tileSizeForImage({ width, height });
    const uint64_t maxSide = uint64_t(std::max(0, std::min(OpenGLUtils::maxTextureSize(), OpenGLUtils::maxRenderbufferSize())));
    if (m_numTilePixels == 0 || m_tileSize.width > maxSide || m_tileSize.height > maxSide) {
        SystemLog::write("TiledGreyscaleCompositor: no tile fits a row of " + std::to_string(width) + " pixels");
        return false;
    }

    // One buffer serves the strip's rows, the tile texture's pixels and the read-back; the strip's
    // rows lie back to back at its start, where the read-back puts their composite.
    const uint64_t bufferBytes = m_numTilePixels * 4;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bufferBytes]());
    std::vector<uint8_t*> rows;
    try {
        rows.resize(m_stripHeight);
    } catch (const std::bad_alloc&) {
        buffer.reset();
    }
    if (!buffer) {
        SystemLog::write("TiledGreyscaleCompositor: cannot allocate the tile buffer");
        return false;
    }
    for (uint64_t r = 0; r < m_stripHeight; ++r)
        rows[r] = buffer.get() + r * 4 * width;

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

    setBlendMask(mask);
    ShaderProgramPipeline& pipeline = *program();
    auto uniform = [&](const char* name) { return pipeline.uniformForName(name); };
    if (auto u = uniform("u_maxAlphaCoord"))
        u->setVector2(mask->maxS(), mask->maxT());
    setUniforms();
    if (auto u = uniform("u_dimsImage"))
        u->setVector2(float(width), float(height));
    if (auto u = uniform("u_orientFlag"))
        u->setInt(int32_t(*orientation));
    if (auto u = uniform("u_minAlpha"))
        u->setFloat(0);
    if (auto u = uniform("u_maxAlpha"))
        u->setFloat(1);
    if (auto u = uniform("u_dimsTile"))
        u->setVector2(float(m_tileSize.width), float(m_tileSize.height));
    auto rowStart = uniform("u_rowStart");

    std::shared_ptr<JPEGCompressor> writer;
    try {
        writer = JPEGCompressor::initWithFilename_width_height_components(path, int32_t(width), int32_t(height), 4);
        if (!writer)
            return false;

        std::shared_ptr<OpenGLTexture> tile;
        for (uint64_t rowsDone = 0; rowsDone < height;) {
            const uint64_t k = std::min(m_stripHeight, height - rowsDone);
            if (rowStart)
                rowStart->setFloat(float(rowsDone));
            if (!reader->readScanlines_intoArray(uint32_t(k), rows.data())) {
                SystemLog::write("TiledGreyscaleCompositor: reading the original failed at row " + std::to_string(rowsDone));
                return false;
            }
            if (!tile) {
                tile = OpenGLTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter(
                    buffer.get(), m_tileSize.width, m_tileSize.height, m_tileSize, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_NEAREST);
                if (tile->name() == 0 || glGetError() != GL_NO_ERROR) {
                    SystemLog::write("TiledGreyscaleCompositor: cannot make the tile texture");
                    return false;
                }
            } else {
                tile->setPixelsWithPointer_length_pixelFormat_pixelType(buffer.get(), int64_t(bufferBytes), GL_RGBA, GL_UNSIGNED_BYTE);
            }
            renderBuffer->bind();
            glState.clear(0, 0, 0, 0);
            drawTile_viewTransform(*tile, projection.get());
            renderBuffer->getRGBAPixelDataRaw(buffer.get());
            writer->writeScanlines_fromArray(uint32_t(k), rows.data());
            rowsDone += k;
        }
        if (glGetError() != GL_NO_ERROR) {
            SystemLog::write("TiledGreyscaleCompositor: GL failed while drawing the tiles");
            return false;
        }
        writer->tearDown();
    } catch (const NamedException& exception) {
        SystemLog::write("TiledGreyscaleCompositor: " + exception.name() + ": " + exception.reason());
        return false;
    }
    return writer->currentScanline() == int32_t(height);
}
