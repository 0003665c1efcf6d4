#pragma once

#include "CGGeometry.h"
#include "LargeBuffer.h"
#include "OpenGLTexture.h"
#include "Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class StoredTexture;
namespace platform {
class Image;
}

// The RGBA texture of a picture: made from a platform image upright and scaled down to a maximum
// side, or empty as a render target; builds its mipmap chain on the GPU and reads itself back.
// Pixels are 8-bit red, green, blue, alpha, premultiplied, row 0 the top row of the picture; the
// content sits at the top left and any margin repeats the content's edge pixels. The edit
// session, the canvas, the brush renderer and the compositors make and draw them, on the main
// thread with the GL context current.
class ImageTexture : public OpenGLTexture {
public:
    // nullptr for no image (and, logged, for an image with no pixels). Throws the
    // "NSInternalInconsistencyException" platform::NamedException for an orientation outside 0..7.
    static std::shared_ptr<ImageTexture> initWithImage_withMaxTexSize_generateMipMap(const std::shared_ptr<platform::Image>& image,
                                                                                   int32_t maxTexSize, bool generateMipMap);
    static std::shared_ptr<ImageTexture> initWithImage_generateMipMap(const std::shared_ptr<platform::Image>& image,
                                                                      bool generateMipMap);
    // The image drawn upright and scaled down to exactly `contentSize`, which it must cover: for a
    // picture decoded at a reduced size whose texture must match the one of the whole picture
    // (its content size computed from the whole picture's size). nullptr, logged, when it does
    // not cover the size. A `recycled` texture that nothing else holds and that has the same
    // allocation gives the new one its GL texture object and so its storage (the previous
    // photo's texture, or one made ahead); it is then left empty.
    static std::shared_ptr<ImageTexture> initWithImage_contentSize_generateMipMap(const std::shared_ptr<platform::Image>& image,
                                                                                  QMSize contentSize, bool generateMipMap,
                                                                                  std::shared_ptr<ImageTexture> recycled = nullptr);
    // initWithImage_contentSize_generateMipMap's two halves: the picture drawn upright into
    // memory laid out as the texture's allocation (no GL call, so on any thread), and the
    // texture made of it. Nothing, logged, when the image does not cover the size.
    struct UprightPixels {
        LargeBuffer pixels;
        QMSize content;
        QMSize allocation;
        bool hasNoAlpha = false;
    };
    static std::optional<UprightPixels> uprightPixelsOfImage_contentSize_generateMipMap(const platform::Image& image, QMSize contentSize,
                                                                                       bool generateMipMap);
    static std::shared_ptr<ImageTexture> initWithUprightPixels_generateMipMap(const UprightPixels& upright, bool generateMipMap,
                                                                             std::shared_ptr<ImageTexture> recycled = nullptr);
    // GL_UNSIGNED_BYTE pixels of the format (which doubles as the internal format); the mipmap
    // chain is built at once when pixels are given. A `recycled` texture is taken over as for
    // initWithImage_contentSize_generateMipMap.
    static std::shared_ptr<ImageTexture> initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(
        const void* data, uint64_t pixelsWide, uint64_t pixelsHigh, QMSize contentSize, GLenum pixelFormat, bool generateMipMap,
        std::shared_ptr<ImageTexture> recycled = nullptr);
    // An RGBA render target of exactly that size, cleared to transparent black.
    static std::shared_ptr<ImageTexture> initWithContentSize(QMSize contentSize);
    // A `recycled` texture that nothing else holds and has the same size and format gives the new
    // one its GL texture object and storage, as for initWithImage_contentSize_generateMipMap.
    static std::shared_ptr<ImageTexture> initWithContentSize_pixelFormat_pixelType_generateMipMap_clearAlpha(
        QMSize contentSize, GLenum pixelFormat, GLenum pixelType, bool generateMipMap, bool clearAlpha,
        std::shared_ptr<ImageTexture> recycled = nullptr);
    static std::shared_ptr<ImageTexture> initWithContentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter_clearAlpha(
        QMSize contentSize, GLenum pixelFormat, GLenum pixelType, GLenum minFilter, GLenum magFilter, bool clearAlpha,
        std::shared_ptr<ImageTexture> recycled = nullptr);

    // Builds levels 1.. on the GPU, each drawn from the one before, down to a shorter side of
    // 17 to 33 pixels; nothing when half the allocation is under 17 pixels on a side.
    void computeMipMaps();
    int32_t maxMipMapLevel();
    void setMaxMipMapLevel(int32_t level);
    // Replaces this texture's levels from firstLevel on by the levels of the same size of a
    // smaller texture (the hand-drawn small version of a large picture).
    void copyMipmapContentsFromTexture_startingAtLevel(const std::shared_ptr<ImageTexture>& smaller, int32_t firstLevel);
    // Fills the whole allocation with transparent black, whatever blending the caller has on;
    // the caller's blend enable state is kept.
    void clearAlpha();

    // The whole allocation, margin included, pixelsWide x pixelsHigh x 4 bytes, row 0 first.
    platform::Data newRGBAPixelData();
    // The whole allocation drawn at the integer parts of the size; empty when that size is empty
    // or no framebuffer of it can be made.
    platform::Data newRGBAPixelDataWithSize(platform::CGSize size);
    // The fourth byte of each pixel of newRGBAPixelData.
    platform::Data newAlphaPixelData();

    // Fills the margin of an RGBA buffer of allocation size from its top-left content, so every
    // margin pixel repeats the nearest edge pixel of the content. Returns the buffer. Does nothing
    // (logged) when the content is empty or does not fit the allocation.
    static uint8_t* extapolateBoundariesForData_originalSize_extapolatedSize(uint8_t* data, QMSize originalSize,
                                                                             QMSize extapolatedSize);

    // The content size of a picture whose upright size is given, reduced to the maximum side
    // (single-precision arithmetic, truncated, never below 1 pixel a side), and the allocation
    // around it (powers of two for mipmapping). Pure size arithmetic, shared with tests.
    static QMSize contentSizeForImageSize_maxSide(QMSize uprightSize, int32_t maxSide);
    static QMSize allocationSizeForContentSize_generateMipMap(QMSize contentSize, bool generateMipMap);

    std::string description() const;

    // ---- Texture files (ImageTextureFile.cpp) ----
    //
    // A texture is stored under a base path P as a set of files: the header P (a keyed archive of
    // the allocation and content sizes, "hasNoAlpha" and the pixel format) and one picture side
    // file: P_image (the whole allocation as a JPEG when opaque, else a PNG), P_pixelData (raw
    // pixels, when saved uncompressed) or, with the alpha plane split off, a JPEG P_image plus the
    // run-length alpha bytes P_imageAlpha. Older sets keep raw pixels inline under "pixels" or in
    // a P_pixelData whose fourth byte is not alpha ("usesPixelFile").
    //
    // A save replaces the set as a whole (TextureFileSet): killed at any moment, it leaves the
    // old set or the new one, and a header written now names the side files it owns, so files of
    // another save are never loaded with it. Sets of earlier versions load as before.
    //
    // Loading and saving run on the main thread: they make or read back GL textures. A save may
    // leave the compressing and writing of P_image to a write task (DataStore), which holds only
    // the pixels and plain values; until it has run, the set is incomplete. Saves to one path
    // take effect in the order they were started: a write task that finds a newer save (or a
    // clear) of its path drops its picture.

    // The texture of the set at P, mipmapped; nullptr when the header is missing or damaged, a
    // size or format in it is out of range, its side files are not its own, or no pixel source of
    // exactly the stored size exists. Every size a file claims is checked before memory for it is
    // taken. A `recycled` texture that nothing else holds and has the stored allocation gives the
    // new one its GL texture object and storage, as for initWithImage_contentSize_generateMipMap;
    // only once the set has been read whole, so its storage never holds part of a picture.
    static std::shared_ptr<ImageTexture> initFromFile(const std::string& path, std::shared_ptr<ImageTexture> recycled = nullptr);
    // The same for a set already read (StoredTexture::read, which needs no GL and may run on a
    // worker thread while this thread does other work): only the upload is left.
    static std::shared_ptr<ImageTexture> initFromStoredTexture(const StoredTexture& stored, std::shared_ptr<ImageTexture> recycled = nullptr);

    // Reads the texture back and saves it as a set. Throws the "Exception while saving image
    // texture" platform::NamedException when the set cannot be written (the old set then stays)
    // or the texture cannot be read back. A write task's failure is not reported.
    void saveGLTextureToFile_shouldCompressPixelData_shouldSplitAlphaChannel_allowAsyncWriting(const std::string& path, bool compress,
                                                                                               bool splitAlpha, bool allowAsync);
    // Replaces the set at P by a header and the pixels: raw in P_pixelData without compression,
    // else encoded into P_image, by a write task when allowed. The pixels are this texture's
    // whole allocation, pixelsWide x pixelsHigh x 4 bytes. Throws as above.
    void saveToFile_withPixelData_shouldCompressPixelData_allowAsyncWriting(const std::string& path, platform::Data pixels,
                                                                           bool compress, bool allowAsync);
    // Replaces the set at P by a header, a JPEG P_image of the colours and, when the texture has
    // alpha, the alpha plane P_imageAlpha. Synchronous. Throws as above.
    void splitAlphaAndSaveToFile_withPixelData(const std::string& path, const platform::Data& pixels);
    // Encodes the pixels (the whole allocation) into P_image now, as this texture's alpha and
    // lossless setting ask, and puts it in place with a header owning it; failures are not
    // reported.
    void compressAndSaveToFile_rgbaData(const std::string& path, const platform::Data& rgba);
    // Writes width x height premultiplied RGBA pixels (exactly that many bytes) to the file
    // atomically: a PNG when alpha or lossless compression is asked for, else a JPEG at quality
    // 0.95. False, writing nothing, when the sizes do not match or encoding or writing fails.
    static bool saveRGBAPixelData_withAlphaChannel_width_height_toPath_forceLosslessCompression(const platform::Data& rgba,
                                                                                               bool alphaChannel, uint64_t width,
                                                                                               uint64_t height,
                                                                                               const std::string& filePath,
                                                                                               bool lossless);

    // Whether the set at P holds exactly this texture's pixels: P has, whole and under its own
    // names, the set this texture was loaded from or last saved as (by a write task once its
    // picture was in place). A save of a texture unchanged since then may keep that set instead
    // of encoding the picture again, which for a JPEG loses a little more every time. Drawing
    // into the texture after it was loaded or saved is not noticed: this is for pictures nothing
    // draws into, such as an edit session's photo.
    bool isStoredAsSetAtPath(const std::string& path) const;

    // Whether the header P exists.
    static bool textureExistsAtPath(const std::string& path);
    // Whether the set loads: its side files are its own, and its pixel source (P_pixelData, else
    // P_image with P_imageAlpha when it has one, else inline pixels) has the header's size, a
    // picture's size read from its header; an older set's picture must also decode. False while a
    // write task still owes the picture.
    static bool textureFileIsComplete(const std::string& path);
    // Removes the set's files (P, P_image, P_imageAlpha, P_pixelData and what an interrupted save
    // left), ignoring errors; a write task for P still pending drops its picture.
    static void clearTextureAtPath(const std::string& path);
    // Replaces the set at `to`, as a save does, by a copy of the set at `from` as a load finds
    // it; errors ignored.
    static void copyTextureFrom_to(const std::string& from, const std::string& to);
    // P when the set has a P_image; otherwise a copy of the set in the temporary directory with
    // its raw pixels encoded as a P_image, and its path. Empty when P has no usable pixels.
    static std::string compressCachedImageTexture_forceLosslessCompression(const std::string& path, bool lossless);

    // What a texture write task reports to the observer below.
    enum class TextureWriteEvent {
        Started, // on the task's thread, before it encodes
        Published, // its picture is in place
        Dropped, // a newer save or clear of the path came first (or writing failed): no picture
    };
    using TextureWriteObserver = std::function<void(const std::string& basePath, TextureWriteEvent event)>;
    // Tests only: called by every texture write task (not by synchronous saves) at the events
    // above, on the task's thread. Blocking in it at Started holds the task back, so a test can
    // order tasks against later saves. An empty function removes the observer.
    static void setTextureWriteObserverForTesting(TextureWriteObserver observer);

    bool hasNoAlpha() const { return m_hasNoAlpha; }
    void setHasNoAlpha(bool hasNoAlpha) { m_hasNoAlpha = hasNoAlpha; }
    bool shouldUseLosslessCompressionWhenSaving() const { return m_shouldUseLosslessCompressionWhenSaving; }
    void setShouldUseLosslessCompressionWhenSaving(bool lossless) { m_shouldUseLosslessCompressionWhenSaving = lossless; }

private:
    ImageTexture() = default;
    // Takes the recycled texture's GL object when the new texture's allocation matches it.
    void takeStorageOf(std::shared_ptr<ImageTexture> recycled, uint64_t pixelsWide, uint64_t pixelsHigh, GLenum pixelFormat,
                       GLenum pixelType);
    void computeMipMapsUsingGPU();
    // This texture for the shared quad, which holds a shared_ptr: a non-owning alias, valid while
    // the operation that sets it runs (construction included, before any owner exists).
    std::shared_ptr<OpenGLTexture> unownedSelf();

    // The header of the set that holds exactly this texture's pixels, when one is known. Each save
    // starts a new record, which a write task fills in once its set is in place.
    struct StoredSetRecord {
        std::mutex mutex;
        std::optional<platform::Data> header;
    };
    void forgetStoredSet() { m_storedSet = std::make_shared<StoredSetRecord>(); }

    bool m_hasNoAlpha = false;
    bool m_shouldUseLosslessCompressionWhenSaving = false;
    std::shared_ptr<StoredSetRecord> m_storedSet = std::make_shared<StoredSetRecord>();
};
