#pragma once

#include "CGGeometry.h"
#include "OpenGLTexture.h"
#include "Value.h"

#include <cstdint>
#include <memory>
#include <string>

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
    // GL_UNSIGNED_BYTE pixels of the format (which doubles as the internal format); the mipmap
    // chain is built at once when pixels are given.
    static std::shared_ptr<ImageTexture> initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(
        const void* data, uint64_t pixelsWide, uint64_t pixelsHigh, QMSize contentSize, GLenum pixelFormat, bool generateMipMap);
    // An RGBA render target of exactly that size, cleared to transparent black.
    static std::shared_ptr<ImageTexture> initWithContentSize(QMSize contentSize);
    static std::shared_ptr<ImageTexture> initWithContentSize_pixelFormat_pixelType_generateMipMap_clearAlpha(
        QMSize contentSize, GLenum pixelFormat, GLenum pixelType, bool generateMipMap, bool clearAlpha);
    static std::shared_ptr<ImageTexture> initWithContentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter_clearAlpha(
        QMSize contentSize, GLenum pixelFormat, GLenum pixelType, GLenum minFilter, GLenum magFilter, bool clearAlpha);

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

    bool hasNoAlpha() const { return m_hasNoAlpha; }
    void setHasNoAlpha(bool hasNoAlpha) { m_hasNoAlpha = hasNoAlpha; }
    bool shouldUseLosslessCompressionWhenSaving() const { return m_shouldUseLosslessCompressionWhenSaving; }
    void setShouldUseLosslessCompressionWhenSaving(bool lossless) { m_shouldUseLosslessCompressionWhenSaving = lossless; }

private:
    ImageTexture() = default;
    void computeMipMapsUsingGPU();
    // This texture for the shared quad, which holds a shared_ptr: a non-owning alias, valid while
    // the operation that sets it runs (construction included, before any owner exists).
    std::shared_ptr<OpenGLTexture> unownedSelf();

    bool m_hasNoAlpha = false;
    bool m_shouldUseLosslessCompressionWhenSaving = false;
};
