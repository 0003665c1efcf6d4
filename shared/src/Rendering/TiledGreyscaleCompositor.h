#pragma once

#include "CGGeometry.h"
#include "Compositor.h"
#include "QMSize.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class DiskCachedImage;
class OpenGLTexture;

// Composites the kept original photo at its own pixel size, which can be far larger than any
// texture and than the memory a save may take: the file is read in strips of rows, uploaded into a
// tile (a few strips' rows one under the other, or one strip wrapped into a nearly square tile),
// drawn with the same adjustments as the screen and the blend mask, read back and appended to a
// JPEG file. The original streams on every road it can: the
// JPEG reader for any JPEG it decodes (a colour profile other than sRGB applied strip by strip),
// PNG and TIFF strip by strip through the general reader; only HEIC and WebP are decoded whole.
// Reading and writing run on two threads of the export's own while the main thread draws, each
// strip's buffer handed from one to the next, so the export takes about as long as its slowest
// stage and holds a few small strips whatever the photo's size. The edit session makes one per
// full-size export. Main thread, with the GL context current and GL calls allowed; it blocks for
// the whole export.
class TiledGreyscaleCompositor : public Compositor {
public:
    // How an image is cut: strips of whole rows, each laid out row after row in one nearly square
    // tile of at most M x M pixels.
    struct StripLayout {
        QMSize tileSize;
        uint64_t numStrips = 0;
        uint64_t numTilePixels = 0;
        uint64_t stripHeight = 0;
        uint64_t pixelPitch = 0;
    };

    static std::shared_ptr<TiledGreyscaleCompositor> init();
    // Builds the export's program and draws one small tile through it with the export's state
    // (texture kinds, filters, blending, target), so the driver compiles what it compiles on first
    // use now rather than in the user's first export. The GL state is given back as it was.
    // Called in idle time after start-up; nothing when GL calls are not allowed.
    static void warmUpProgram(const std::shared_ptr<CompositorSettings>& settings);

    // Writes "tiledComposite.jpg" in the temporary directory: the original composited through
    // `mask` with the held settings, in the original's stored orientation, with an EXIF block
    // holding only the Orientation when that is not up. The file takes that name only once it is
    // complete. Nothing, and no file at the path (an older one is removed first), when GL calls
    // are not allowed, the original cannot be read (no pixels, a failed read), the file cannot be
    // written (the writer raised or could not be made, the EXIF block could not be put in) or the
    // GL objects cannot be made.
    std::optional<std::string> processImage_blendMaskTexture(const std::shared_ptr<DiskCachedImage>& original,
                                                             const std::shared_ptr<SingleChannelTexture>& mask);
    // Whether the original's file ended before its picture did in the last processImage call (a
    // file cut short): the export is still written, at the full size, and the rows the file no
    // longer holds come out grey. The user's work in the part that was read is kept that way, but
    // the caller should say what happened.
    bool originalEndedEarly() const { return m_originalEndedEarly; }
    // The strip and tile layout for an image of this stored size, with the device's save
    // allocation limit (or the one set for testing) and the GL size limit.
    void tileSizeForImage(QMSize imageSize);
    // The layout the export works in: tileSizeForImage's, with strips small enough that the
    // buffers the export holds at once stay within the third of the allocation the single tile
    // buffer would take, and small whatever the photo's size. Wherever the rows fit the GL limit
    // the tile is the rows of stripsPerTile() strips one under the other, drawn at once; otherwise
    // one strip wrapped into a tile.
    void tileSizeForExportOfImage(QMSize imageSize);
    // The layout's arithmetic: a tile buffer of at most a third of `allocation` bytes, tiles of at
    // most maxSide x maxSide pixels, and few enough pixels per tile that the shader's 32-bit
    // floats count them exactly. All zero for an empty image.
    static StripLayout stripLayoutFor(uint64_t width, uint64_t height, uint64_t allocation, uint64_t maxSide);
    // Replaces the device's save allocation limit in tileSizeForImage (0: the device's again), so
    // a small photo can be cut into several strips.
    void setSaveAllocationSizeForTesting(uint64_t bytes) { m_saveAllocationSizeForTesting = bytes; }
    // One tile through the pixel projection of the tile render buffer.
    void drawTile_viewTransform(const OpenGLTexture& tile, const ViewTransform* transform);
    // Everything the tiles of one export share: the mask, the held settings, the stored image's
    // size and orientation and the tile's size. The strip's first row is set per strip. A tile
    // laid row under row (as wide as the image) is drawn by a program of its own, which takes the
    // draw's settings from its vertex stage and finds a pixel's place without undoing a wrap; one
    // whose mask is sampled at its nearest texel (`maskSampledNearest`, NearestMaskSampling) by a
    // program that interpolates the mask's place from the tile's corners. Each gives the wrapped
    // tile's bytes at a fraction of the work.
    void setUpTilePass(const std::shared_ptr<SingleChannelTexture>& mask, QMSize imageSize, int64_t orientation, QMSize tileSize,
                       bool maskSampledNearest = false);
    void setStripRowStart(uint64_t row);
    // Whether the tiles set up last are drawn by a row-under-row program, and whether it takes the
    // mask's place from the vertices.
    bool drawsRowUnderRow() const { return bool(m_tileProgram); }
    bool takesMaskPlaceFromVertices() const { return m_maskPlaceFromVertices; }

    QMSize tileSize() const { return m_tileSize; }
    uint64_t numStrips() const { return m_numStrips; }
    uint64_t numTilePixels() const { return m_numTilePixels; }
    uint64_t stripHeight() const { return m_stripHeight; }
    uint64_t pixelPitch() const { return m_pixelPitch; }
    // How many strips one tile of the export holds (1 outside tileSizeForExportOfImage).
    uint64_t stripsPerTile() const { return m_stripsPerTile; }

    // Never draws on screen.
    void drawMaskedImageWithViewTransform_minAlphaValue_maxAlphaValue(const ViewTransform*, float, float) override { }

    // What the fragment program computes for the pixel (x, y) of a tile, in the same 32-bit float
    // steps: the stored image's pixel (column, row) it stands for, the strip starting at image
    // row `rowStart`.
    static QMPoint imagePixelForTilePixel(uint32_t x, uint32_t y, uint64_t tileWidth, uint64_t imageWidth, float rowStart);
    // Where a stored image pixel's centre lies in the upright photo, 0 to 1 from the top left,
    // for the platform orientation (0 up ... 7 right-mirrored); the mask is sampled there, scaled
    // by its maxS and maxT.
    static platform::CGPoint uprightPlaceForImagePixel(QMPoint pixel, QMSize imageSize, int64_t orientation);
    // Whether the mask has a texel for each pixel of the upright image and no more (its content
    // fills its whole allocation at the upright size): every place the export samples is then the
    // centre of one texel.
    static bool maskLinesUpWithImage(const SingleChannelTexture& mask, QMSize imageSize, int64_t orientation);
    // While alive, a mask that lines up with the image is sampled by its nearest texel, which at a
    // texel's centre is the value linear filtering gives there, for a fraction of a software
    // rasteriser's work; the mask's linear filtering is given back at the end. Any other mask is
    // left alone. The active unit's texture binding is the caller's (GLStateScope).
    class NearestMaskSampling {
    public:
        NearestMaskSampling(std::shared_ptr<SingleChannelTexture> mask, QMSize imageSize, int64_t orientation);
        ~NearestMaskSampling();
        NearestMaskSampling(const NearestMaskSampling&) = delete;
        NearestMaskSampling& operator=(const NearestMaskSampling&) = delete;
        bool isNearest() const { return bool(m_mask); }

    private:
        std::shared_ptr<SingleChannelTexture> m_mask;
    };

private:
    TiledGreyscaleCompositor() = default;
    // The export once the output's temporary file is named; false on any failure.
    bool writeComposite(const std::shared_ptr<DiskCachedImage>& original, const std::shared_ptr<SingleChannelTexture>& mask,
                        const std::string& path);

    // The program setUpTilePass chose: the compositor's own, or one of the row-under-row ones
    // (made on first use).
    ShaderProgramPipeline* tileProgram() const { return m_tileProgram ? m_tileProgram.get() : program().get(); }

    uint64_t m_saveAllocationSizeForTesting = 0;
    std::shared_ptr<ShaderProgramPipeline> m_tileProgram;
    bool m_maskPlaceFromVertices = false;
    bool m_originalEndedEarly = false;

    QMSize m_tileSize;
    uint64_t m_numStrips = 0;
    uint64_t m_numTilePixels = 0;
    uint64_t m_stripHeight = 0;
    uint64_t m_pixelPitch = 0;
    uint64_t m_stripsPerTile = 1;
};
