/*
 * Makes RGBA textures from images, raw bytes or bare sizes, and computes and reads back their
 * pixels. A new texture can take over the GL object of a recycled texture with the same size and
 * format. An image is drawn upright into a buffer of the content size, or of power-of-two sides
 * when mipmaps are wanted. The unused margin is then filled with the content's edge pixels before
 * the upload. Mipmap levels are rendered on the GPU: the shared screen-aligned quad draws each
 * level from the levels above it through a temporary framebuffer. Levels can also be copied from a
 * smaller texture's levels. Read-back draws the texture into an offscreen buffer and returns its
 * pixel rows.
 */
#include "ImageTexture.h"

#include "ConstantColorScreenAlignedQuad.h"
#include "ImageDrawing.h"
#include "LargeBuffer.h"
#include "NamedException.h"
#include "OffscreenRenderBuffer.h"
#include "OpenGLUtils.h"
#include "ScreenAlignedQuad.h"
#include "SystemLog.h"
#include "ViewTransform.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

using platform::CGRectMake;
using platform::CGSizeMake;

namespace {

// GL_TEXTURE_MAX_LEVEL_APPLE and ES 3's GL_TEXTURE_MAX_LEVEL are the same parameter (0x813D).
constexpr GLenum kTextureMaxLevel = GL_TEXTURE_MAX_LEVEL_APPLE;

// Mipmapped textures filter trilinearly across levels; others use plain bilinear filtering.
GLenum minificationFilter(bool generateMipMap) { return generateMipMap ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR; }

} // namespace

std::shared_ptr<ImageTexture> ImageTexture::initWithImage_withMaxTexSize_generateMipMap(const std::shared_ptr<platform::Image>& image,
                                                                                       int32_t maxTexSize, bool generateMipMap)
{
    if (!image)
        return nullptr;
    // Orientations outside 0 to 7 raise a NamedException. An image with no upright pixels gives a
    // null texture.
    const int orientation = int(image->orientation());
    if (orientation < 0 || orientation > 7)
        throw platform::NamedException("NSInternalInconsistencyException", "Invalid image orientation");
    const platform::UprightSize upright = platform::uprightSizeOfImage(*image);
    if (upright.width == 0 || upright.height == 0) {
        platform::SystemLog::error("rendering", "ImageTexture: the image has no pixels");
        return nullptr;
    }
    // The content size keeps the upright aspect, with the longer side capped at maxTexSize.
    return initWithImage_contentSize_generateMipMap(image, contentSizeForImageSize_maxSide({ upright.width, upright.height }, maxTexSize),
                                                    generateMipMap);
}

std::shared_ptr<ImageTexture> ImageTexture::initWithImage_contentSize_generateMipMap(const std::shared_ptr<platform::Image>& image,
                                                                                    QMSize content, bool generateMipMap,
                                                                                    std::shared_ptr<ImageTexture> recycled)
{
    if (!image)
        return nullptr;
    const std::optional<UprightPixels> upright = uprightPixelsOfImage_contentSize_generateMipMap(*image, content, generateMipMap);
    return upright ? initWithUprightPixels_generateMipMap(*upright, generateMipMap, std::move(recycled)) : nullptr;
}

std::optional<ImageTexture::UprightPixels> ImageTexture::uprightPixelsOfImage_contentSize_generateMipMap(const platform::Image& image,
                                                                                                        QMSize content,
                                                                                                        bool generateMipMap)
{
    const int orientation = int(image.orientation());
    if (orientation < 0 || orientation > 7)
        throw platform::NamedException("NSInternalInconsistencyException", "Invalid image orientation");
    const platform::UprightSize upright = platform::uprightSizeOfImage(image);
    // The content must be non-empty and no larger than the upright image on either side.
    if (content.width == 0 || content.height == 0 || content.width > upright.width || content.height > upright.height) {
        platform::SystemLog::error("rendering", "ImageTexture: the image does not cover the texture's content");
        return std::nullopt;
    }
    const QMSize allocation = allocationSizeForContentSize_generateMipMap(content, generateMipMap);
    // This also catches the zero size returned when no power of two fits.
    if (allocation.width < content.width || allocation.height < content.height) {
        platform::SystemLog::error("rendering", "ImageTexture: no texture allocation holds the picture");
        return std::nullopt;
    }

    // Every byte is written below (the content by the drawing, the rest by the margin fill), so
    // the buffer is not cleared first. Both sides are below 2^31 here, so the byte count cannot
    // wrap in 64 bits.
    const uint64_t bytesPerRow = allocation.width * 4;
    UprightPixels drawn { LargeBuffer(bytesPerRow * allocation.height), content, allocation,
                          image.alphaInfo() == platform::ImageAlphaInfo::NoneSkipLast };
    // An allocation failure shows as an empty LargeBuffer and gives no pixels.
    if (!drawn.pixels) {
        platform::SystemLog::error("rendering", "ImageTexture: no memory for the picture's pixels");
        return std::nullopt;
    }
    // The upright picture goes into the top-left content area, using the allocation's row stride.
    if (!platform::drawImageUpright(image, drawn.pixels.data(), bytesPerRow, uint32_t(content.width), uint32_t(content.height))) {
        platform::SystemLog::error("rendering", "ImageTexture: the image could not be drawn");
        return std::nullopt;
    }
    extapolateBoundariesForData_originalSize_extapolatedSize(drawn.pixels.data(), content, allocation);
    return drawn;
}

std::shared_ptr<ImageTexture> ImageTexture::initWithUprightPixels_generateMipMap(const UprightPixels& upright, bool generateMipMap,
                                                                                std::shared_ptr<ImageTexture> recycled)
{
    if (!upright.pixels)
        return nullptr;
    auto texture = std::shared_ptr<ImageTexture>(new ImageTexture);
    texture->m_hasNoAlpha = upright.hasNoAlpha;
    const QMSize allocation = upright.allocation;
    // A matching recycled texture hands over its GL object before initWithData runs. If it does
    // not match, nothing is taken.
    texture->takeStorageOf(std::move(recycled), allocation.width, allocation.height, GL_RGBA, GL_UNSIGNED_BYTE);
    texture->initWithData(upright.pixels.data(), allocation.width, allocation.height, upright.content, GL_RGBA, GL_UNSIGNED_BYTE,
                          minificationFilter(generateMipMap), GL_LINEAR);
    // Mipmaps are computed after the upload because every level is rendered from level 0.
    if (generateMipMap)
        texture->computeMipMaps();
    return texture;
}

std::shared_ptr<ImageTexture> ImageTexture::initWithImage_generateMipMap(const std::shared_ptr<platform::Image>& image,
                                                                         bool generateMipMap)
{
    return initWithImage_withMaxTexSize_generateMipMap(image, OpenGLUtils::maxTextureSize(), generateMipMap);
}

std::shared_ptr<ImageTexture> ImageTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(
    const void* data, uint64_t pixelsWide, uint64_t pixelsHigh, QMSize contentSize, GLenum pixelFormat, bool generateMipMap,
    std::shared_ptr<ImageTexture> recycled)
{
    auto texture = std::shared_ptr<ImageTexture>(new ImageTexture);
    texture->takeStorageOf(std::move(recycled), pixelsWide, pixelsHigh, pixelFormat, GL_UNSIGNED_BYTE);
    texture->initWithData(data, pixelsWide, pixelsHigh, contentSize, pixelFormat, GL_UNSIGNED_BYTE,
                          minificationFilter(generateMipMap), GL_LINEAR);
    // With no data there is nothing to downsample, so no mipmaps are computed.
    if (data && generateMipMap)
        texture->computeMipMaps();
    return texture;
}

std::shared_ptr<ImageTexture> ImageTexture::initWithContentSize(QMSize contentSize)
{
    return initWithContentSize_pixelFormat_pixelType_generateMipMap_clearAlpha(contentSize, GL_RGBA, GL_UNSIGNED_BYTE, false, true);
}

std::shared_ptr<ImageTexture> ImageTexture::initWithContentSize_pixelFormat_pixelType_generateMipMap_clearAlpha(
    QMSize contentSize, GLenum pixelFormat, GLenum pixelType, bool generateMipMap, bool clearAlpha, std::shared_ptr<ImageTexture> recycled)
{
    return initWithContentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter_clearAlpha(
        contentSize, pixelFormat, pixelType, minificationFilter(generateMipMap), GL_LINEAR, clearAlpha, std::move(recycled));
}

std::shared_ptr<ImageTexture> ImageTexture::initWithContentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter_clearAlpha(
    QMSize contentSize, GLenum pixelFormat, GLenum pixelType, GLenum minFilter, GLenum magFilter, bool clearAlpha,
    std::shared_ptr<ImageTexture> recycled)
{
    auto texture = std::shared_ptr<ImageTexture>(new ImageTexture);
    // Storage for a bare size is exactly the content size, with no power-of-two rounding.
    texture->takeStorageOf(std::move(recycled), contentSize.width, contentSize.height, pixelFormat, pixelType);
    texture->initWithData(nullptr, contentSize.width, contentSize.height, contentSize, pixelFormat, pixelType, minFilter,
                          magFilter);
    if (clearAlpha)
        texture->clearAlpha();
    return texture;
}

void ImageTexture::computeMipMaps()
{
    bindTexture();
    computeMipMapsUsingGPU();
}

void ImageTexture::computeMipMapsUsingGPU()
{
    gl_push_group_marker("ImageTexture::computeMipMaps");
    bindTexture();
    // The maximum level is set to 0 first, so drawing level 1 samples only level 0.
    glTexParameterf(GL_TEXTURE_2D, kTextureMaxLevel, 0.0f);
    glDisable(GL_BLEND);
    GLuint frameBuffer = 0;
    glGenFramebuffers(1, &frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    auto quad = ScreenAlignedQuad::sharedScreenAlignedQuad();
    quad->setImage(unownedSelf());

    // The maximum level keeps sampling on the levels already made, away from the one being
    // drawn; at half size the trilinear filter averages the level just above.
    uint64_t w = pixelsWide() / 2, h = pixelsHigh() / 2;
    // Example: 1024x512 gives levels 1 to 4, from 512x256 down to 64x32. A texture whose halves
    // fall below 17 on either side gets no levels, and its maximum level stays 0.
    if (h >= 17 && w >= 17) {
        for (int32_t level = 1;;) {
            glTexImage2D(GL_TEXTURE_2D, level, GLint(pixelFormat()), GLsizei(w), GLsizei(h), 0, pixelFormat(),
                         GL_UNSIGNED_BYTE, nullptr);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name(), level);
            glViewport(0, 0, GLsizei(w), GLsizei(h));
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            auto transform = ViewTransform::init();
            transform->setOrthoProjectionMatrixForScreenSize(CGSizeMake(double(w), double(h)));
            // The full level above is drawn with flipped texture coordinates into this level's
            // whole viewport.
            quad->drawInRect_viewTransform_coordsRect(CGRectMake(0, 0, double(w), double(h)), transform.get(),
                                                      CGRectMake(0, 1, 1, -1));
            // Raising the maximum level after each draw lets the next level sample the level just
            // made.
            setMaxMipMapLevel(level);
            if (h < 34)
                break;
            h /= 2;
            ++level;
            if (w <= 33)
                break;
            w /= 2;
        }
    }

    glDeleteFramebuffers(1, &frameBuffer);
    // The shared quad gets a null image back, because unownedSelf does not keep this texture
    // alive.
    quad->setImage(nullptr);
    gl_pop_group_marker();
}

int32_t ImageTexture::maxMipMapLevel()
{
    // This also leaves the texture bound.
    bindTexture();
    GLint level = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, kTextureMaxLevel, &level);
    return level;
}

void ImageTexture::setMaxMipMapLevel(int32_t level)
{
    bindTexture();
    glTexParameterf(GL_TEXTURE_2D, kTextureMaxLevel, float(level));
}

void ImageTexture::copyMipmapContentsFromTexture_startingAtLevel(const std::shared_ptr<ImageTexture>& smaller, int32_t firstLevel)
{
    // The source must be a non-empty texture that is no wider than this one.
    if (!smaller || smaller->pixelsWide() == 0 || smaller->pixelsWide() > pixelsWide()) {
        platform::SystemLog::fault("rendering", "ImageTexture: mipmap levels can only come from a smaller texture");
        return;
    }
    // How many levels the smaller texture is below this one: log2 of the ratio of widths.
    int32_t levelsSmaller = 0;
    // Example: a 2048-wide texture and a 512-wide one give a ratio of 4, so levelsSmaller is 2. A
    // ratio that is not a power of two is truncated by the halving.
    for (uint64_t ratio = pixelsWide() / smaller->pixelsWide(); ratio > 1; ratio /= 2)
        ++levelsSmaller;

    gl_push_group_marker("ImageTexture::copyMipmapContents");
    GLuint frameBuffer = 0;
    glGenFramebuffers(1, &frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    // Copying stops at whichever is lower: this texture's last level, or the smaller texture's
    // last level shifted by levelsSmaller.
    const int32_t lastLevel = std::min(maxMipMapLevel(), smaller->maxMipMapLevel() + levelsSmaller);
    // The loop starts no higher than levelsSmaller. With levelsSmaller 2 and firstLevel 0, this
    // texture's level 2 comes from the smaller texture's level 0.
    for (int32_t level = std::max(firstLevel, levelsSmaller); level <= lastLevel; ++level) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, smaller->name(), level - levelsSmaller);
        bindTexture();
        // The level is copied from the framebuffer, which holds the smaller texture's matching
        // level, at this level's own size.
        glCopyTexImage2D(GL_TEXTURE_2D, level, pixelFormat(), 0, 0, GLsizei(pixelsWide() >> level),
                         GLsizei(pixelsHigh() >> level), 0);
    }
    glDeleteFramebuffers(1, &frameBuffer);
    gl_pop_group_marker();
}

void ImageTexture::clearAlpha()
{
    forgetStoredSet();
    gl_push_group_marker("ImageTexture::clearAlpha");
    auto quad = ConstantColorScreenAlignedQuad::initWithFragFilename("clearAlpha.fsh");
    // Drawn under the caller's blending, transparent black would leave the texture as it was:
    // blending is off for this draw and restored as the caller had it.
    const bool blending = glIsEnabled(GL_BLEND);
    glDisable(GL_BLEND);
    setupRenderToTexture();
    // The quad covers every texel of the texture, margin included.
    quad->drawInRect_viewTransform_coords(CGRectMake(0, 0, double(pixelsWide()), double(pixelsHigh())),
                                          renderToTextureTransform().get(), CGSizeMake(1, 1));
    if (blending)
        glEnable(GL_BLEND);
    gl_pop_group_marker();
}

platform::Data ImageTexture::newRGBAPixelData()
{
    return newRGBAPixelDataWithSize(CGSizeMake(double(pixelsWide()), double(pixelsHigh())));
}

platform::Data ImageTexture::newRGBAPixelDataWithSize(platform::CGSize size)
{
    // The negated test also rejects NaN, and any rejected size gives empty Data.
    constexpr double largest = double(std::numeric_limits<int32_t>::max());
    if (!(size.width >= 1 && size.height >= 1 && size.width <= largest && size.height <= largest))
        return {};
    auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(int32_t(size.width), int32_t(size.height), false);
    if (!buffer)
        return {};
    gl_push_group_marker("ImageTexture::newRGBAPixelData");
    buffer->bind();
    auto projection = buffer->pixelProjection();
    glViewport(0, 0, buffer->width(), buffer->height());
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // Blending is off so the texture's pixels, alpha included, replace the cleared buffer.
    glDisable(GL_BLEND);
    auto quad = ScreenAlignedQuad::sharedScreenAlignedQuad();
    quad->setImage(unownedSelf());
    // Drawn upside down and read bottom row first: the two flips cancel, row 0 is texture row 0.
    quad->drawInRect_viewTransform_coordsRect(CGRectMake(0, 0, size.width, size.height), projection.get(),
                                              CGRectMake(0, 1, 1, -1));
    platform::Data data = buffer->newRGBAPixelData();
    // The shared quad gets a null image back, because it must not keep the unowned pointer.
    quad->setImage(nullptr);
    gl_pop_group_marker();
    return data;
}

platform::Data ImageTexture::newAlphaPixelData()
{
    const platform::Data rgba = newRGBAPixelData();
    // One byte per pixel: the fourth byte of each RGBA group, in row order.
    platform::Data alpha(rgba.size() / 4);
    for (size_t i = 0; i < alpha.size(); ++i)
        alpha[i] = rgba[i * 4 + 3];
    return alpha;
}

uint8_t* ImageTexture::extapolateBoundariesForData_originalSize_extapolatedSize(uint8_t* data, QMSize originalSize,
                                                                                QMSize extapolatedSize)
{
    const uint64_t cw = originalSize.width, ch = originalSize.height;
    const uint64_t aw = extapolatedSize.width, ah = extapolatedSize.height;
    // Null data, an empty content area or content larger than the allocation is logged, and the
    // data is returned untouched.
    if (!data || cw == 0 || ch == 0 || cw > aw || ch > ah) {
        platform::SystemLog::fault("rendering", "ImageTexture: no margin to fill around that content");
        return data;
    }
    const uint64_t bytesPerRow = aw * 4;
    auto pixel = [&](uint64_t x, uint64_t y) { return data + y * bytesPerRow + x * 4; };
    auto fill = [](uint8_t* to, const uint8_t* value, uint64_t count) {
        for (uint64_t i = 0; i < count; ++i, to += 4)
            std::memcpy(to, value, 4);
    };

    // Rows above the last content row: their last content pixel across the right margin.
    if (cw < aw)
        for (uint64_t y = 0; y + 1 < ch; ++y)
            fill(pixel(cw, y), pixel(cw - 1, y), aw - cw);
    // Columns left of the last content column: the last content row down the bottom margin.
    if (ch < ah)
        for (uint64_t y = ch; y < ah; ++y)
            std::memcpy(pixel(0, y), pixel(0, ch - 1), (cw - 1) * 4);
    // The corner pixel over the rest: the bottom-right block from the last content row and column.
    uint8_t corner[4];
    std::memcpy(corner, pixel(cw - 1, ch - 1), 4);
    // The loop starts at the last content row, so that row's own right margin is filled here too.
    for (uint64_t y = ch - 1; y < ah; ++y)
        fill(pixel(cw - 1, y), corner, aw - cw + 1);
    return data;
}

// Example: 4000x3000 with a maximum of 2048 gives k = 3999.99 / 2048, and the result is 2048x1536.
// A 2048x1000 picture is returned unchanged.
QMSize ImageTexture::contentSizeForImageSize_maxSide(QMSize uprightSize, int32_t maxSide)
{
    // A maximum below one pixel would scale to nothing (or by a negative factor).
    const float maximum = float(std::max(maxSide, int32_t(1)));
    // 0.01 under the longer side keeps that side at the maximum after truncation, where the
    // single-precision quotient could otherwise land just below it.
    const float longer = float(double(std::max(uprightSize.width, uprightSize.height)) - 0.01);
    if (!(longer > maximum))
        return uprightSize;
    const float k = longer / maximum;
    // A very thin picture keeps one pixel on its short side rather than none.
    auto scaled = [k](uint64_t side) { return side ? std::max<uint64_t>(uint64_t(float(side) / k), 1) : 0; };
    return { scaled(uprightSize.width), scaled(uprightSize.height) };
}

QMSize ImageTexture::allocationSizeForContentSize_generateMipMap(QMSize contentSize, bool generateMipMap)
{
    // Without mipmaps the allocation equals the content size.
    if (!generateMipMap)
        return contentSize;
    constexpr uint64_t largest = uint64_t(std::numeric_limits<int32_t>::max());
    // Sides that do not fit in an int32 give the zero size, which the caller at
    // uprightPixelsOfImage refuses.
    if (contentSize.width > largest || contentSize.height > largest)
        return {};
    // powerOfTwo answers 0 where no power of two fits in 32 bits: the caller refuses that.
    return { uint64_t(OpenGLUtils::powerOfTwo(int32_t(contentSize.width))),
             uint64_t(OpenGLUtils::powerOfTwo(int32_t(contentSize.height))) };
}

std::string ImageTexture::description() const
{
    char text[192];
    std::snprintf(text, sizeof text, "<ImageTexture = %p | Name = %i | Dimensions = %" PRIu64 "x%" PRIu64 " | Coordinates = (%.2f, %.2f)>",
                  static_cast<const void*>(this), int(name()), pixelsWide(), pixelsHigh(), double(maxS()), double(maxT()));
    return text;
}

void ImageTexture::takeStorageOf(std::shared_ptr<ImageTexture> recycled, uint64_t pixelsWide, uint64_t pixelsHigh, GLenum pixelFormat,
                                 GLenum pixelType)
{
    // Nothing else may draw with or from it any more: only a texture no one else holds is taken.
    if (recycled && recycled.use_count() == 1 && recycled->name() && recycled->pixelsWide() == pixelsWide
        && recycled->pixelsHigh() == pixelsHigh && recycled->pixelFormat() == pixelFormat && recycled->pixelType() == pixelType) {
        takeTextureObjectOf(*recycled);
        recycled->forgetStoredSet();
    }
}

std::shared_ptr<OpenGLTexture> ImageTexture::unownedSelf()
{
    // The aliasing constructor with an empty owner gives a pointer to this texture that owns
    // nothing. Whoever holds it neither keeps the texture alive nor deletes it, so it must be
    // dropped before the texture goes.
    return std::shared_ptr<OpenGLTexture>(std::shared_ptr<void>(), this);
}
