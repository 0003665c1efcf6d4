/*
 * Tests texture and offscreen-buffer behaviour against a live GL context by uploading known bytes
 * and reading them back. RGBA textures are read by binding each one's framebuffer through
 * setupRenderToTexture and calling glReadPixels. The tests cover content extents, mipmap setup,
 * refused short uploads, uploads limited to the content area and unpack alignment. Single-channel
 * masks are checked for clearing, readback and the bounding box of bytes above a threshold. Render
 * buffers are checked for readback as data and as images padded with transparent pixels.
 */
#include "OffscreenRenderBuffer.h"
#include "OpenGLTexture.h"
#include "OpenGLUtils.h"
#include "RenderingGLTestSupport.h"
#include "SingleChannelTexture.h"
#include "SystemLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

using tavric::test::makeTexture;

namespace {

// Allocates with no initial data and linear filters, so pixel contents start undefined until an
// upload.
std::shared_ptr<OpenGLTexture> rgbaTexture(uint64_t wide, uint64_t high, QMSize content)
{
    return OpenGLTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter(
        nullptr, wide, high, content, GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR, GL_LINEAR);
}

std::vector<uint8_t> readRGBA(OpenGLTexture& texture)
{
    // Binds the texture's framebuffer and sets the viewport, so the glReadPixels below reads this
    // texture rather than whatever was bound before.
    texture.setupRenderToTexture();
    // Covers the whole allocation, not just the content size, at four bytes per RGBA pixel.
    std::vector<uint8_t> rgba(texture.pixelsWide() * texture.pixelsHigh() * 4);
    glReadPixels(0, 0, GLsizei(texture.pixelsWide()), GLsizei(texture.pixelsHigh()), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

TEST(TextureGLTest, ContentExtentsInTextureCoordinates)
{
    auto texture = rgbaTexture(1024, 512, qm_size_make(1000, 500));
    // maxS and maxT are content over allocated size: 1000/1024 and 500/512 both give 0.9765625.
    EXPECT_FLOAT_EQ(texture->maxS(), 0.9765625f);
    EXPECT_FLOAT_EQ(texture->maxT(), 0.9765625f);
    EXPECT_EQ(texture->pixelFormat(), GLenum(GL_RGBA));
    EXPECT_NE(texture->name(), 0u);
    // The framebuffer is made lazily; it is zero until the first setupRenderToTexture call.
    EXPECT_EQ(texture->frameBufferObj(), 0u);
    texture->setupRenderToTexture();
    EXPECT_NE(texture->frameBufferObj(), 0u);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The viewport spans the allocated 1024 x 512, not the 1000 x 500 content.
    EXPECT_EQ(viewport[2], 1024);
    EXPECT_EQ(viewport[3], 512);
}

TEST(TextureGLTest, MipmappedTexturesStartCompleteWithLevelZero)
{
    auto texture = OpenGLTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter(
        nullptr, 64, 64, qm_size_make(64, 64), GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR);
    GLint maxLevel = -1;
    // Queries the texture bound by creation; a max level of 0 lets a mipmapping min filter sample
    // level zero alone.
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL_APPLE, &maxLevel);
    EXPECT_EQ(maxLevel, 0);
    GLint unit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    // Creation leaves the work texture unit active.
    EXPECT_EQ(GLenum(unit), OpenGLUtils::textureUnit(uint32_t(OpenGLUtils::workTextureUnit())));
}

TEST(TextureGLTest, AShortUploadIsRefusedAndChangesNothing)
{
    std::vector<uint8_t> red;
    for (int i = 0; i < 100 * 100; ++i)
        red.insert(red.end(), { 255, 0, 0, 255 });
    auto texture = makeTexture(100, 100, red);
    std::vector<uint8_t> blue(40000, 0);
    platform::SystemLogCapture log;
    // 100 x 100 RGBA needs 40000 bytes; 39999 is one short, so the upload is refused and logged.
    texture->setPixelsWithPointer_length_pixelFormat_pixelType(blue.data(), 39999, GL_RGBA, GL_UNSIGNED_BYTE);
    EXPECT_TRUE(log.contains("Insufficient elements in data to fill texture"));
    // The red contents survive the refused upload, and the next line shows the full length is
    // accepted.
    EXPECT_EQ(readRGBA(*texture), red);
    texture->setPixelsWithPointer_length_pixelFormat_pixelType(blue.data(), 40000, GL_RGBA, GL_UNSIGNED_BYTE);
    EXPECT_EQ(readRGBA(*texture), blue);
}

TEST(TextureGLTest, UploadsTouchOnlyTheContentArea)
{
    // The 16 bytes of each upload are exactly the 2 x 2 content area in RGBA.
    auto texture = makeTexture(2, 2, std::vector<uint8_t>(16, 0), 4, 4);
    std::vector<uint8_t> white(16, 255);
    texture->setPixelsWithPointer_length_pixelFormat_pixelType(white.data(), 16, GL_RGBA, GL_UNSIGNED_BYTE);
    auto rows = readRGBA(*texture);
    EXPECT_EQ(tavric::test::pixelAt(rows, 4, 1, 1), (tavric::test::RGBA { 255, 255, 255, 255 }));
    // Pixels past the content area keep their zeros after the white upload.
    EXPECT_EQ(tavric::test::pixelAt(rows, 4, 2, 1)[0], 0u);
    EXPECT_EQ(tavric::test::pixelAt(rows, 4, 1, 2)[0], 0u);
}

TEST(TextureGLTest, SingleByteUploadsSetUnpackAlignmentToOne)
{
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    auto texture = OpenGLTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter(
        nullptr, 256, 1, qm_size_make(256, 1), GL_LUMINANCE, GL_UNSIGNED_BYTE, GL_NEAREST, GL_NEAREST);
    // Alignment is reset to 4 after creation, so the 1 read below can only come from setPixels.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    std::vector<uint8_t> ramp(256);
    for (int i = 0; i < 256; ++i)
        ramp[size_t(i)] = uint8_t(i);
    texture->setPixelsWithPointer_length_pixelFormat_pixelType(ramp.data(), 256, GL_LUMINANCE, GL_UNSIGNED_BYTE);
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 1);
}

// Odd widths exercise the row alignment of one-byte pixels.
TEST(MaskTextureGLTest, ClearsAndReadsBackEveryByte)
{
    // A width of 13 gives one-byte rows that are not a multiple of four.
    auto mask = SingleChannelTexture::initWithContentSize(qm_size_make(13, 7));
    EXPECT_EQ(mask->pixelsWide(), 13u);
    EXPECT_EQ(mask->pixelFormat(), GLenum(GL_RED_EXT));
    // A clear value of 1 reads back as bytes of 255.
    mask->clearToValue(1);
    EXPECT_EQ(mask->pixelData(), platform::Data(13 * 7, 255));
    mask->clearToValue(0);
    EXPECT_EQ(mask->pixelData(), platform::Data(13 * 7, 0));

    platform::Data pattern(13 * 7);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t(i * 3);
    mask->setPixelsWithPointer_length_pixelFormat_pixelType(pattern.data(), int64_t(pattern.size()), GL_RED_EXT, GL_UNSIGNED_BYTE);
    EXPECT_EQ(mask->pixelData(), pattern); // row 0 of the data is texture row 0
}

struct BoxCase {
    const char* name;
    std::vector<std::tuple<int, int, uint8_t>> pixels; // x, y, value
    QMRect expected;
};

TEST(MaskTextureGLTest, BoundingBoxOfOpaqueRegion)
{
    std::vector<std::tuple<int, int, uint8_t>> block;
    for (int y = 10; y <= 12; ++y)
        for (int x = 3; x <= 7; ++x)
            block.emplace_back(x, y, 200);
    // Only bytes above 50 count. The box spans from the minimum to the maximum coordinate, so the
    // 3..7 by 10..12 block gives 3, 10, 4, 2. A single pixel gives size 0, and no opaque pixel
    // gives all zeros.
    const BoxCase cases[] = {
        { "block", block, qm_rect_make(3, 10, 4, 2) },
        { "exactly 50 does not count", { { 4, 4, 50 }, { 9, 9, 50 } }, qm_rect_make(0, 0, 0, 0) },
        { "51 counts", { { 4, 4, 51 } }, qm_rect_make(4, 4, 0, 0) },
        { "empty", {}, qm_rect_make(0, 0, 0, 0) },
        { "corners", { { 0, 0, 255 }, { 19, 15, 255 } }, qm_rect_make(0, 0, 19, 15) },
    };
    // One mask serves every case; each case uploads all 320 bytes, so no case inherits another's
    // pixels.
    auto mask = SingleChannelTexture::initWithContentSize(qm_size_make(20, 16));
    for (const auto& c : cases) {
        platform::Data data(20 * 16, 0);
        for (auto [x, y, v] : c.pixels)
            data[size_t(y * 20 + x)] = v;
        mask->setPixelsWithPointer_length_pixelFormat_pixelType(data.data(), int64_t(data.size()), GL_RED_EXT, GL_UNSIGNED_BYTE);
        QMRect box = mask->boundingBoxOfOpaqueRegion();
        EXPECT_EQ(box.origin.x, c.expected.origin.x) << c.name;
        EXPECT_EQ(box.origin.y, c.expected.origin.y) << c.name;
        EXPECT_EQ(box.size.width, c.expected.size.width) << c.name;
        EXPECT_EQ(box.size.height, c.expected.size.height) << c.name;
    }
}

TEST(OffscreenRenderBufferGLTest, AnIncompleteBufferIsRefused)
{
    platform::SystemLogCapture log;
    // A 0 x 0 buffer cannot be completed, so creation gives null and logs the GL error.
    EXPECT_EQ(OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(0, 0, false), nullptr);
    EXPECT_TRUE(log.contains("Failed to create OffscreenRenderBuffer: OpenGL error code"));
}

TEST(OffscreenRenderBufferGLTest, ReadsBackAsDataAndImage)
{
    auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(3, 2, true);
    ASSERT_NE(buffer, nullptr);
    EXPECT_NE(buffer->depthRenderbuffer(), 0u);
    glViewport(0, 0, 3, 2);
    // Blue at alpha 0.5 gives byte 2 as 255 and an alpha of 127 or 128, hence the tolerance of 1
    // below.
    glClearColor(0, 0, 1, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    auto data = buffer->newRGBAPixelData();
    // 3 x 2 pixels at 4 bytes each.
    ASSERT_EQ(data.size(), 24u);
    EXPECT_EQ(data[2], 255);
    EXPECT_NEAR(data[3], 128, 1);

    // Without alpha the image reports NoneSkipLast; with alpha it reports PremultipliedLast.
    auto opaque = buffer->imageWithAlpha(false);
    ASSERT_NE(opaque, nullptr);
    EXPECT_EQ(opaque->pixelWidth(), 3u);
    EXPECT_EQ(opaque->pixelHeight(), 2u);
    EXPECT_EQ(opaque->alphaInfo(), platform::ImageAlphaInfo::NoneSkipLast);
    EXPECT_EQ(buffer->imageWithAlpha(true)->alphaInfo(), platform::ImageAlphaInfo::PremultipliedLast);
}

// A buffer holding only the part of a picture from its origin: its rows land at the start of the
// picture's rows, the last one included, and everything else is zero.
TEST(OffscreenRenderBufferGLTest, ReadsBackIntoTheCornerOfALargerTransparentPicture)
{
    constexpr int32_t kWidth = 3, kHeight = 2;
    auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(kWidth, kHeight, false);
    ASSERT_NE(buffer, nullptr);
    // Every pixel its own opaque colour: red from the column, green from the row.
    auto colourAt = [](int32_t x, int32_t y) { return std::array<uint8_t, 4> { uint8_t(40 + 50 * x), uint8_t(100 + 60 * y), 7, 255 }; };
    // The scissor limits each glClear to a single pixel, so every pixel gets its own colour.
    glEnable(GL_SCISSOR_TEST);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const auto colour = colourAt(x, y);
            glScissor(x, y, 1, 1);
            glClearColor(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
    glDisable(GL_SCISSOR_TEST);

    struct Case {
        int32_t width, height;
    };
    // Equal, wider, taller and larger sizes pad the picture; 1 x 1 is smaller than the buffer and
    // clamps up to 3 x 2.
    for (const Case c : { Case { 3, 2 }, Case { 5, 2 }, Case { 3, 4 }, Case { 6, 5 }, Case { 1, 1 } }) {
        auto image = buffer->imageWithAlpha_paddedToWidth_height(true, c.width, c.height);
        ASSERT_NE(image, nullptr);
        // Never smaller than what the buffer holds.
        const int32_t width = std::max(c.width, kWidth), height = std::max(c.height, kHeight);
        ASSERT_EQ(image->pixelWidth(), uint32_t(width)) << c.width << " x " << c.height;
        ASSERT_EQ(image->pixelHeight(), uint32_t(height)) << c.width << " x " << c.height;
        EXPECT_EQ(image->alphaInfo(), platform::ImageAlphaInfo::PremultipliedLast);
        int wrong = 0;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                // Image rows are packed tightly at width * 4 bytes.
                const uint8_t* p = image->pixels().data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
                // Pixels outside the buffer's 3 x 2 corner must be all zero, that is, transparent
                // black.
                const std::array<uint8_t, 4> expected = x < kWidth && y < kHeight ? colourAt(x, y) : std::array<uint8_t, 4> {};
                wrong += !std::equal(expected.begin(), expected.end(), p);
            }
        EXPECT_EQ(wrong, 0) << c.width << " x " << c.height;
    }
}

} // namespace
