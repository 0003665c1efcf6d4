/*
 * Draws the screen-aligned quad classes into offscreen buffers and render-to-texture targets, then
 * reads the pixels back with GL to check placement, orientation, colour and sizing. Read-backs
 * start at the framebuffer's bottom row, so tests that reason top-down convert a row to y = height
 * - 1 - row. Every drawing test turns blending off so the drawn RGBA values land unchanged.
 * Several end by validating the quad's program pipeline as GL sees it after the draw.
 */
#include "ConstantColorScreenAlignedQuad.h"
#include "OffscreenRenderBuffer.h"
#include "OpenGLTexture.h"
#include "RenderingGLTestSupport.h"
#include "ResizableScreenAlignedQuad.h"
#include "ScreenAlignedQuad.h"
#include "ViewTransform.h"

#include <gtest/gtest.h>

using namespace platform;
using tavric::test::makeTexture;
using tavric::test::pixelAt;
using tavric::test::RGBA;

namespace {

// A 4 x 4 picture whose every pixel is distinct: (x * 60, y * 60, 7 + x + 4y, 255).
std::vector<uint8_t> distinctPixels()
{
    // Channels stay within a byte: red and green reach at most 180 and blue at most 22.
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            rgba.insert(rgba.end(), { uint8_t(x * 60), uint8_t(y * 60), uint8_t(7 + x + 4 * y), 255 });
    return rgba;
}

// Rows of the uploaded picture, top row first.
RGBA sourcePixel(const std::vector<uint8_t>& rgba, int x, int row) { return pixelAt(rgba, 4, x, row); }

std::shared_ptr<OffscreenRenderBuffer> clearedBuffer(int width, int height)
{
    // The viewport matches the buffer, and the clear is transparent black with blending off, so an
    // untouched pixel reads 0 0 0 0 and a drawn one can be found by its alpha alone.
    auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(width, height, false);
    glViewport(0, 0, width, height);
    glDisable(GL_BLEND);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    return buffer;
}

// The texture's rows in upload order, read through its own framebuffer.
std::vector<uint8_t> textureRows(OpenGLTexture& texture)
{
    // Makes the texture's own framebuffer current, so the read below returns the texture, sized by
    // its allocation.
    texture.setupRenderToTexture();
    std::vector<uint8_t> rgba(texture.pixelsWide() * texture.pixelsHigh() * 4);
    glReadPixels(0, 0, GLsizei(texture.pixelsWide()), GLsizei(texture.pixelsHigh()), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

TEST(ScreenAlignedQuadGLTest, CopiesTheTextureExactlyAndReadsBackBottomRowFirst)
{
    auto pixels = distinctPixels();
    auto quad = ScreenAlignedQuad::init();
    quad->setImage(makeTexture(4, 4, pixels));
    auto buffer = clearedBuffer(4, 4);
    ASSERT_NE(buffer, nullptr);
    auto projection = buffer->pixelProjection();
    // A coordinate rect of (0, 0, 1, 1) maps the whole texture onto the 4 x 4 rectangle.
    quad->drawInRect_viewTransform_coordsRect(CGRectMake(0, 0, 4, 4), projection.get(), CGRectMake(0, 0, 1, 1));
    auto data = buffer->newRGBAPixelData();
    // 4 x 4 pixels at 4 bytes each.
    ASSERT_EQ(data.size(), 64u);
    // Texture row 0 was drawn at y = 0, the top, which the read-back returns last.
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixelAt(data, 4, x, 3 - row), sourcePixel(pixels, x, row)) << x << "," << row;
    EXPECT_TRUE(tavric::test::pipelineValidates(*quad->program()));
}

TEST(ScreenAlignedQuadGLTest, DrawingAtTheTopOfATextureLandsInItsLastRow)
{
    auto target = makeTexture(4, 4, std::vector<uint8_t>(64, 0));
    target->setupRenderToTexture();
    glDisable(GL_BLEND);
    auto flat = ConstantColorScreenAlignedQuad::init();
    flat->setConstantColor(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1));
    auto transform = target->renderToTextureTransform();
    // A one-pixel strip across the top (y = 0); with the texture's own transform it must land in
    // row 3 of the read-back, the last row uploaded.
    flat->drawInRect_viewTransform_coordsRect_zDepth(CGRectMake(0, 0, 4, 1), transform.get(), {}, 0);
    auto rows = textureRows(*target);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(pixelAt(rows, 4, 1, row), row == 3 ? (RGBA { 255, 0, 0, 255 }) : (RGBA { 0, 0, 0, 0 })) << row;
}

TEST(ScreenAlignedQuadGLTest, ACopyDrawnWithFlippedCoordinatesKeepsItsOrientation)
{
    auto pixels = distinctPixels();
    auto source = makeTexture(4, 4, pixels);
    auto target = makeTexture(4, 4, std::vector<uint8_t>(64, 0));
    target->setupRenderToTexture();
    glDisable(GL_BLEND);
    auto quad = ScreenAlignedQuad::init();
    quad->setImage(source);
    auto transform = target->renderToTextureTransform();
    // The texture coordinates run from v = 1 down to 0, flipping the source, and the target's rows
    // must then match the source's upload order exactly.
    quad->drawInRect_viewTransform_coordsRect(CGRectMake(0, 0, 4, 4), transform.get(), CGRectMake(0, 1, 1, -1));
    EXPECT_EQ(textureRows(*target), pixels);
}

TEST(ScreenAlignedQuadGLTest, NoImageOrNoTransformDrawsNothing)
{
    auto quad = ScreenAlignedQuad::init();
    auto buffer = clearedBuffer(8, 8);
    auto projection = buffer->pixelProjection();
    // No image has been set yet.
    quad->drawInRect_viewTransform_zDepth(CGRectMake(0, 0, 8, 8), projection.get(), 0);
    quad->setImage(makeTexture(1, 1, { 255, 255, 255, 255 }));
    // An image is set now, but the transform is null.
    quad->drawInRect_viewTransform_zDepth(CGRectMake(0, 0, 8, 8), nullptr, 0);
    EXPECT_EQ(buffer->newRGBAPixelData(), std::vector<uint8_t>(8 * 8 * 4, 0));
}

// Finds the rectangle of non-clear pixels in a read-back, in top-down coordinates.
CGRect coveredRect(const std::vector<uint8_t>& data, int width, int height)
{
    // Starts from an inverted box: if no pixel has alpha, the result has size -width by -height.
    int minX = width, minY = height, maxX = -1, maxY = -1;
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            if (pixelAt(data, width, x, row)[3]) {
                // Turns the bottom-up row into top-down y, so in a 400-high read-back row 0 is y =
                // 399.
                int y = height - 1 - row;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    return CGRectMake(minX, minY, maxX - minX + 1, maxY - minY + 1);
}

TEST(ScreenAlignedQuadGLTest, ContentSizedDrawsUseTheContentNotTheAllocation)
{
    // Content 100 x 50 inside a 128 x 64 allocation: the margin is transparent.
    std::vector<uint8_t> green;
    for (int i = 0; i < 100 * 50; ++i)
        green.insert(green.end(), { 0, 255, 0, 255 });
    auto image = makeTexture(100, 50, green, 128, 64);
    auto quad = ScreenAlignedQuad::init();
    quad->setImage(image);

    auto buffer = clearedBuffer(400, 400);
    auto projection = buffer->pixelProjection();
    // Centred at (300, 300) at scale 2, the 100 x 50 content covers 200 x 100 pixels from (200,
    // 250); sizing by the allocation would give 256 x 128.
    quad->drawCenteredAtPoint_viewTransform_scale(CGPointMake(300, 300), projection.get(), 2);
    EXPECT_EQ(coveredRect(buffer->newRGBAPixelData(), 400, 400), CGRectMake(200, 250, 200, 100));

    // A fresh clear, so the second draw is measured alone.
    buffer = clearedBuffer(400, 400);
    // Puts the content's top-left at the point, at its own size.
    quad->drawAtPoint_viewTransform(CGPointMake(10, 20), projection.get());
    EXPECT_EQ(coveredRect(buffer->newRGBAPixelData(), 400, 400), CGRectMake(10, 20, 100, 50));
}

TEST(ScreenAlignedQuadGLTest, ConstantColourFillsTheRectWithGreyWidened)
{
    auto flat = ConstantColorScreenAlignedQuad::init();
    flat->setConstantColor(UIColor::colorWithWhite_alpha(0.5, 1));
    auto buffer = clearedBuffer(10, 10);
    auto projection = buffer->pixelProjection();
    flat->drawInRect_viewTransform_coordsRect_zDepth(CGRectMake(2, 3, 4, 5), projection.get(), {}, 0);
    auto data = buffer->newRGBAPixelData();
    EXPECT_EQ(coveredRect(data, 10, 10), CGRectMake(2, 3, 4, 5));
    // Top-down (3, 4) lies inside the 2..5 by 3..7 rectangle; in the read-back it is row 10 - 1 -
    // 4 = 5.
    RGBA inside = pixelAt(data, 10, 3, 10 - 1 - 4);
    // 0.5 of 255 is 127.5, so either rounding passes.
    EXPECT_NEAR(inside[0], 128, 1);
    EXPECT_EQ(inside[0], inside[1]);
    EXPECT_EQ(inside[1], inside[2]);
    EXPECT_EQ(inside[3], 255);
    EXPECT_TRUE(tavric::test::pipelineValidates(*flat->program()));
}

// The stretchable frame keeps its border bands at their own pixel width and stretches the middle.
TEST(ScreenAlignedQuadGLTest, StretchableQuadKeepsBordersAtTheirPixelSize)
{
    std::vector<uint8_t> frame;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            if (x < 4)
                frame.insert(frame.end(), { 255, 0, 0, 255 });
            else if (x >= 12)
                frame.insert(frame.end(), { 0, 0, 255, 255 });
            else
                frame.insert(frame.end(), { 0, 255, 0, 255 });
        }
    auto quad = ResizableScreenAlignedQuad::init();
    // The inset arithmetic below relies on a view scale of 2.
    ASSERT_EQ(quad->viewScale(), 2.0);
    quad->setImage(makeTexture(16, 16, frame));
    quad->setInsets({ 0, 2, 0, 2 }); // points: 4 pixels at scale 2

    auto buffer = clearedBuffer(64, 16);
    ViewTransform transform;
    // 32 x 8 points at scale 2 fill the 64 x 16 pixel buffer.
    transform.setOrthoProjectionMatrixForScreenSize({ 32, 8 }); // points
    quad->drawInRect_viewTransform_coordsRect(CGRectMake(0, 0, 32, 8), &transform, CGRectMake(0, 0, 1, 1));
    auto data = buffer->newRGBAPixelData();
    // Row 8 lies mid-height. With the 4-pixel borders kept, red fills columns 0 to 3 and blue 60
    // to 63, while the 8 green source columns stretch to 56.
    for (int x = 0; x < 64; ++x) {
        RGBA expected = x < 4 ? RGBA { 255, 0, 0, 255 } : x >= 60 ? RGBA { 0, 0, 255, 255 } : RGBA { 0, 255, 0, 255 };
        EXPECT_EQ(pixelAt(data, 64, x, 8), expected) << "column " << x;
    }
    EXPECT_TRUE(tavric::test::pipelineValidates(*quad->program()));
}

TEST(ScreenAlignedQuadGLTest, SharedQuadsAreMadeOnce)
{
    // Repeated calls must return the same pointer.
    EXPECT_EQ(ScreenAlignedQuad::sharedScreenAlignedQuad(), ScreenAlignedQuad::sharedScreenAlignedQuad());
    EXPECT_EQ(ResizableScreenAlignedQuad::sharedResizableScreenAlignedQuad(),
              ResizableScreenAlignedQuad::sharedResizableScreenAlignedQuad());
    EXPECT_EQ(ConstantColorScreenAlignedQuad::sharedConstantColorScreenAlignedQuad(),
              ConstantColorScreenAlignedQuad::sharedConstantColorScreenAlignedQuad());
}

} // namespace
