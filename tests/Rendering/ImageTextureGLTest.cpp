/*
 * Tests ImageTexture against a live GL context. Pictures become textures whose content is upright
 * and whose allocation, when larger, repeats the content's last row and column. Large pictures are
 * scaled to a maximum side, and mipmap chains stop at a short side of 17 to 33, each level
 * averaging the one above. Levels can be copied from a smaller texture, and clearAlpha zeroes
 * every byte while leaving blending as it found it. Results are read back whole through
 * newRGBAPixelData, or one level at a time through readLevel, which attaches that level to a
 * temporary framebuffer.
 */
#include "ImageDrawing.h"
#include "ImageTexture.h"
#include "NamedException.h"
#include "PixelTestSupport.h"
#include "RenderingGLTestSupport.h"

#include <cstdio>
#include <gtest/gtest.h>

using platform::Image;
using platform::ImageAlphaInfo;
using platform::ImageOrientation;
using tavric::test::pixelAt;
using tavric::test::RGBA;
using tavric::test::solidImage;

namespace {

// Every pixel different, premultiplied-valid.
std::shared_ptr<Image> distinctImage(uint32_t w, uint32_t h, ImageOrientation orientation)
{
    // Pixel (x, y) is (20x + 3, 20y + 3, xy, 240), so colour stays at or under alpha 240 only
    // while x and y are at most 11 and xy at most 240; the 5 x 3 picture used below reaches at
    // most (83, 43, 8).
    std::vector<uint8_t> rgba;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            rgba.insert(rgba.end(), { uint8_t(20 * x + 3), uint8_t(20 * y + 3), uint8_t(x * y), 240 });
    return Image::imageWithPixels(w, h, std::move(rgba), ImageAlphaInfo::PremultipliedLast, orientation);
}

// One mipmap level as stored (row 0 = texture row 0).
std::vector<uint8_t> readLevel(ImageTexture& texture, int level)
{
    // Each level halves the allocation, truncating: a 128 x 68 texture has a 32 x 17 level 2.
    GLsizei w = GLsizei(texture.pixelsWide() >> level), h = GLsizei(texture.pixelsHigh() >> level);
    GLuint frameBuffer = 0;
    glGenFramebuffers(1, &frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    // Attaching the level as the colour buffer is what lets glReadPixels read that single level.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.name(), level);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    // GL reads from the bottom row, which is texture row 0, so rows come back in stored order.
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glDeleteFramebuffers(1, &frameBuffer);
    return rgba;
}

bool allPixelsNear(const std::vector<uint8_t>& rgba, RGBA colour, int tolerance = 1)
{
    // Byte i is compared with channel i % 4 of the colour, so the buffer must hold whole RGBA
    // pixels.
    for (size_t i = 0; i < rgba.size(); ++i)
        if (std::abs(int(rgba[i]) - int(colour[i % 4])) > tolerance)
            return false;
    // An empty read-back never counts as a match.
    return !rgba.empty();
}

TEST(ImageTextureGLTest, PicturesBecomeUprightContentWithARepeatedMargin)
{
    // 5 x 3 stored, turned right: 3 x 5 upright; mipmapped into 4 x 8.
    auto picture = distinctImage(5, 3, ImageOrientation::Right);
    // The platform's own upright drawing, 3 pixels wide with a 12-byte row stride, is the
    // reference the texture must match.
    std::vector<uint8_t> upright(3 * 5 * 4);
    ASSERT_TRUE(platform::drawImageUpright(*picture, upright.data(), 3 * 4, 3, 5));
    for (bool mipmaps : { false, true }) {
        SCOPED_TRACE(mipmaps);
        auto texture = ImageTexture::initWithImage_withMaxTexSize_generateMipMap(picture, 4096, mipmaps);
        ASSERT_TRUE(texture);
        // Without mipmaps the allocation is exactly the content.
        const int aw = mipmaps ? 4 : 3, ah = mipmaps ? 8 : 5;
        EXPECT_EQ(texture->pixelsWide(), uint64_t(aw));
        EXPECT_EQ(texture->pixelsHigh(), uint64_t(ah));
        EXPECT_TRUE(qm_size_equal_to_size(texture->contentSize(), { 3, 5 }));
        auto data = texture->newRGBAPixelData();
        ASSERT_EQ(data.size(), size_t(aw * ah * 4));
        // The stored top-left pixel is the upright top-right one.
        EXPECT_EQ(pixelAt(data, aw, 2, 0), (RGBA { 3, 3, 0, 240 }));
        // Every allocated pixel must equal the upright pixel at its coordinates clamped to the
        // content, so columns past x = 2 and rows past y = 4 repeat the last content column and
        // row.
        for (int y = 0; y < ah; ++y)
            for (int x = 0; x < aw; ++x)
                ASSERT_EQ(pixelAt(data, aw, x, y), pixelAt(upright, 3, std::min(x, 2), std::min(y, 4))) << x << "," << y;
    }
}

TEST(ImageTextureGLTest, LargePicturesAreReducedToTheMaximumSide)
{
    struct Case {
        uint32_t w, h;
        ImageOrientation orientation;
        int32_t maximum;
        bool mipmaps;
        uint64_t cw, ch, aw, ah;
        int32_t maxLevel; // checked with mipmaps
    };
    // Sides swap before scaling: 3264 x 2448 turned right stands 2448 x 3264, its long side
    // becomes 2048 and the other 2448 x 2048 / 3264 = 1536; a 20000 x 3 strip keeps one pixel
    // across, and turned left it stands 1 x 4096.
    const Case cases[] = {
        { 3264, 2448, ImageOrientation::Right, 2048, true, 1536, 2048, 2048, 2048, 6 },
        { 20000, 3, ImageOrientation::Up, 4096, false, 4096, 1, 4096, 1, 0 },
        { 20000, 3, ImageOrientation::Left, 4096, true, 1, 4096, 1, 4096, 0 },
    };
    const RGBA colour { 40, 80, 120, 255 };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " max " << c.maximum);
        auto texture = ImageTexture::initWithImage_withMaxTexSize_generateMipMap(solidImage(c.w, c.h, colour, c.orientation),
                                                                                c.maximum, c.mipmaps);
        ASSERT_TRUE(texture);
        EXPECT_TRUE(qm_size_equal_to_size(texture->contentSize(), { c.cw, c.ch }));
        EXPECT_EQ(texture->pixelsWide(), c.aw);
        EXPECT_EQ(texture->pixelsHigh(), c.ah);
        if (c.mipmaps) {
            EXPECT_EQ(texture->maxMipMapLevel(), c.maxLevel);
        }
        // A single colour survives scaling and margin fill unchanged, hence no tolerance.
        EXPECT_TRUE(allPixelsNear(texture->newRGBAPixelData(), colour, 0));
    }
}

TEST(ImageTextureGLTest, MipmapLevelsAreMadeDownToAShortSideOf17To33)
{
    struct Case {
        uint64_t w, h;
        int32_t maxLevel;
    };
    // The chain halves while the short side stays at least 17: 68 goes to 34 then 17 (level 2), 34
    // to 17 (level 1), 2048 x 1024 reaches 64 x 32 at level 5, and a short side of 32 stays at
    // level 0.
    const Case cases[] = { { 2048, 1024, 5 }, { 4096, 4096, 7 }, { 64, 32, 0 }, { 32, 64, 0 }, { 34, 34, 1 }, { 68, 68, 2 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        auto texture = ImageTexture::initWithContentSize_pixelFormat_pixelType_generateMipMap_clearAlpha({ c.w, c.h }, GL_RGBA,
                                                                                                        GL_UNSIGNED_BYTE, true, false);
        // Asking for mipmaps at creation builds no levels; only computeMipMaps makes the chain.
        EXPECT_EQ(texture->maxMipMapLevel(), 0);
        texture->computeMipMaps();
        EXPECT_EQ(texture->maxMipMapLevel(), c.maxLevel);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
    }
}

TEST(ImageTextureGLTest, EachLevelAveragesTheOneAbove)
{
    // A 1-pixel checker mipmaps to its mean; a corner colour stays in its corner.
    const int w = 128, h = 68;
    std::vector<uint8_t> rgba;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each 2 x 2 block holds two 0s and two 255s, so every lower level averages 127.5,
            // which the default tolerance of 1 accepts as 127 or 128.
            uint8_t v = ((x + y) % 2) ? 255 : 0;
            rgba.insert(rgba.end(), { v, v, v, 255 });
        }
    auto texture = ImageTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(
        rgba.data(), w, h, { uint64_t(w), uint64_t(h) }, GL_RGBA, true);
    ASSERT_EQ(texture->maxMipMapLevel(), 2); // 64 x 34, then 32 x 17
    EXPECT_TRUE(allPixelsNear(readLevel(*texture, 1), { 128, 128, 128, 255 }));
    EXPECT_TRUE(allPixelsNear(readLevel(*texture, 2), { 128, 128, 128, 255 }));
    // Level 0 is untouched by the chain.
    EXPECT_EQ(texture->newRGBAPixelData(), rgba);

    auto unmipped = ImageTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(
        rgba.data(), w, h, { uint64_t(w), uint64_t(h) }, GL_RGBA, false);
    EXPECT_EQ(unmipped->maxMipMapLevel(), 1000); // GL's default: never touched
}

TEST(ImageTextureGLTest, LevelsCopiedFromASmallerTexture)
{
    // 256 across halves down to 32 at level 3 and 128 across to 32 at level 2, so large's levels 2
    // and 3 are the sizes of small's levels 1 and 2.
    auto large = ImageTexture::initWithImage_withMaxTexSize_generateMipMap(solidImage(256, 256, { 255, 0, 0, 255 }), 4096, true);
    auto small = ImageTexture::initWithImage_withMaxTexSize_generateMipMap(solidImage(128, 128, { 0, 0, 255, 255 }), 4096, true);
    ASSERT_EQ(large->maxMipMapLevel(), 3);
    ASSERT_EQ(small->maxMipMapLevel(), 2);
    // Only levels from 2 upward take blue; level 1 stays red and the maximum level is unchanged.
    large->copyMipmapContentsFromTexture_startingAtLevel(small, 2);
    EXPECT_TRUE(allPixelsNear(readLevel(*large, 1), { 255, 0, 0, 255 }, 0));
    EXPECT_TRUE(allPixelsNear(readLevel(*large, 2), { 0, 0, 255, 255 }, 0));
    EXPECT_TRUE(allPixelsNear(readLevel(*large, 3), { 0, 0, 255, 255 }, 0));
    EXPECT_EQ(large->maxMipMapLevel(), 3);
}

TEST(ImageTextureGLTest, AlphaInfoDecidesHasNoAlpha)
{
    const std::pair<ImageAlphaInfo, bool> cases[] = {
        { ImageAlphaInfo::NoneSkipLast, true },
        { ImageAlphaInfo::PremultipliedLast, false },
        { ImageAlphaInfo::Last, false },
    };
    // Of the three alpha infos only NoneSkipLast gives hasNoAlpha, and none of them asks for
    // lossless saving.
    for (auto [alpha, noAlpha] : cases) {
        auto texture = ImageTexture::initWithImage_withMaxTexSize_generateMipMap(
            solidImage(4, 4, { 1, 2, 3, 4 }, ImageOrientation::Up, alpha), 4096, false);
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->hasNoAlpha(), noAlpha);
        EXPECT_FALSE(texture->shouldUseLosslessCompressionWhenSaving());
    }
}

TEST(ImageTextureGLTest, ClearAlphaClearsUnderAnyBlendingAndKeepsIt)
{
    // The pipeline is built and validated first, with its log shown when validation fails.
    auto pipeline = ShaderProgramPipeline::initWithShaderFilenames_defines({ "PlainVertexShader.vsh", "clearAlpha.fsh" });
    ASSERT_TRUE(tavric::test::pipelineValidates(*pipeline)) << pipeline->pipelineLog().value_or("");
    for (bool blending : { true, false }) {
        SCOPED_TRACE(blending);
        auto texture = ImageTexture::initWithContentSize_pixelFormat_pixelType_generateMipMap_clearAlpha({ 8, 4 }, GL_RGBA,
                                                                                                        GL_UNSIGNED_BYTE, false, false);
        std::vector<uint8_t> red;
        for (int i = 0; i < 32; ++i)
            red.insert(red.end(), { 255, 0, 0, 255 });
        // 128 bytes: 8 x 4 pixels of opaque red.
        texture->setPixelsWithPointer_length_pixelFormat_pixelType(red.data(), int64_t(red.size()), GL_RGBA, GL_UNSIGNED_BYTE);
        // Premultiplied "over": transparent black drawn with it would change nothing.
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        blending ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        texture->clearAlpha();
        // clearAlpha must hand back blending as it found it, on or off.
        EXPECT_EQ(bool(glIsEnabled(GL_BLEND)), blending);
        // Colour is cleared as well as alpha: every byte reads zero.
        EXPECT_EQ(texture->newRGBAPixelData(), std::vector<uint8_t>(8 * 4 * 4, 0));
    }
    // Blending is left off for whatever runs next in this context.
    glDisable(GL_BLEND);
    // An empty texture starts cleared.
    auto empty = ImageTexture::initWithContentSize({ 5, 3 });
    // 5 x 3 reads back exactly 60 bytes, so a texture made from a content size alone has no
    // margin.
    EXPECT_EQ(empty->newRGBAPixelData(), std::vector<uint8_t>(5 * 3 * 4, 0));
}

TEST(ImageTextureGLTest, ReadBacksAtOtherSizesAndOfAlpha)
{
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 4 * 2; ++i)
        rgba.insert(rgba.end(), { 9, 9, 9, uint8_t(10 * i + 9) });
    auto texture = ImageTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(rgba.data(), 4, 2,
                                                                                                          { 4, 2 }, GL_RGBA, false);
    // Alpha comes back one byte per pixel in row order: pixel i has alpha 10i + 9.
    EXPECT_EQ(texture->newAlphaPixelData(), (std::vector<uint8_t> { 9, 19, 29, 39, 49, 59, 69, 79 }));
    auto uniform = ImageTexture::initWithImage_withMaxTexSize_generateMipMap(solidImage(16, 16, { 30, 60, 90, 255 }), 4096, false);
    // Fractional sizes are truncated: 5.7 x 3.2 gives 5 x 3 pixels.
    auto reduced = uniform->newRGBAPixelDataWithSize({ 5.7, 3.2 });
    EXPECT_EQ(reduced.size(), size_t(5 * 3 * 4));
    EXPECT_TRUE(allPixelsNear(reduced, { 30, 60, 90, 255 }, 0));
    // A side below one pixel, or a negative one, gives an empty read-back.
    EXPECT_TRUE(uniform->newRGBAPixelDataWithSize({ 0.5, 10 }).empty());
    EXPECT_TRUE(uniform->newRGBAPixelDataWithSize({ 10, -3 }).empty());
}

TEST(ImageTextureGLTest, DescriptionNamesTheTexture)
{
    auto texture = ImageTexture::initWithImage_withMaxTexSize_generateMipMap(solidImage(3, 5, { 0, 0, 0, 255 }), 4096, true);
    ASSERT_TRUE(texture);
    char expected[160];
    // 3 x 5 mipmapped is allocated 4 x 8, so the coordinates are 3 / 4 = 0.75 and 5 / 8 = 0.625,
    // shown to two places as 0.62.
    std::snprintf(expected, sizeof expected, "<ImageTexture = %p | Name = %u | Dimensions = 4x8 | Coordinates = (0.75, 0.62)>",
                  static_cast<void*>(texture.get()), texture->name());
    EXPECT_EQ(texture->description(), expected);
}

TEST(ImageTextureGLTest, NoImageGivesNoTextureAndABadOrientationThrows)
{
    // A null image and an image with a zero side both give no texture rather than an exception.
    EXPECT_EQ(ImageTexture::initWithImage_withMaxTexSize_generateMipMap(nullptr, 4096, true), nullptr);
    EXPECT_EQ(ImageTexture::initWithImage_generateMipMap(solidImage(0, 7, { 0, 0, 0, 0 }), false), nullptr);
    auto bad = solidImage(4, 4, { 0, 0, 0, 255 }, static_cast<ImageOrientation>(8));
    try {
        ImageTexture::initWithImage_generateMipMap(bad, false);
        FAIL() << "no exception";
    } catch (const platform::NamedException& exception) {
        EXPECT_EQ(exception.name(), "NSInternalInconsistencyException");
        EXPECT_EQ(exception.reason(), "Invalid image orientation");
    }
}

} // namespace
