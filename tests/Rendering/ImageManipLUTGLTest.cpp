/*
 * Tests ImageManipLUT, a 256-entry byte table built from exposure, contrast gain and offset, and
 * shadows, and kept in a 256 x 1 luminance texture. isIdentity checks that each entry equals its
 * index. sampledTexture draws the texture 1:1 into a 256 x 1 buffer and reads it back, so tests
 * can compare what a shader sees with table(). The tests cover the default table and texture
 * settings, upload after each change, exact entries at known levels, rebuilding only on a changed
 * value, and continuity of the contrast curve near 0 and 1.
 */
#include "ImageManipLUT.h"
#include "OffscreenRenderBuffer.h"
#include "OpenGLTexture.h"
#include "RenderingGLTestSupport.h"
#include "ScreenAlignedQuad.h"
#include "ViewTransform.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using tavric::test::pixelAt;
using tavric::test::RGBA;

namespace {

bool isIdentity(const std::array<uint8_t, 256>& table)
{
    // An entry compared with its own index, for example table[200] == 200.
    for (int i = 0; i < 256; ++i)
        if (table[size_t(i)] != i)
            return false;
    return true;
}

// What a shader sampling the texture sees: the texture drawn 1:1 into a 256 x 1 buffer (a
// luminance texel samples as (L, L, L, 1)).
std::vector<RGBA> sampledTexture(const std::shared_ptr<OpenGLTexture>& texture)
{
    // A fresh quad rather than the shared one, so no cached image is disturbed.
    auto quad = ScreenAlignedQuad::init();
    quad->setImage(texture);
    auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(256, 1, false);
    // Reported without stopping here; the empty result then fails the caller's size assertion.
    EXPECT_NE(buffer, nullptr);
    if (!buffer)
        return {};
    // The viewport matches the buffer, so each texel lands on one pixel; blending off keeps the
    // value exact.
    glViewport(0, 0, 256, 1);
    glDisable(GL_BLEND);
    auto projection = buffer->pixelProjection();
    // The coords rect (0, 0, 1, 1) spans the whole texture.
    quad->drawInRect_viewTransform_coordsRect(platform::CGRectMake(0, 0, 256, 1), projection.get(),
                                              platform::CGRectMake(0, 0, 1, 1));
    auto data = buffer->newRGBAPixelData();
    std::vector<RGBA> texels;
    for (int x = 0; x < 256; ++x)
        texels.push_back(pixelAt(data, 256, x, 0));
    return texels;
}

TEST(ImageManipLUTGLTest, ANewTableIsTheIdentityInALuminanceTextureWithNearestFiltering)
{
    auto lut = ImageManipLUT::init();
    EXPECT_TRUE(isIdentity(lut->table()));
    // Building the initial table counts as the first update.
    EXPECT_EQ(lut->updateCount(), 1u);
    EXPECT_EQ(lut->expoBright(), 0.0f);
    EXPECT_EQ(lut->contrastGain(), 0.0f);
    EXPECT_EQ(lut->contrastOffset(), 0.0f);
    EXPECT_EQ(lut->shadows(), 0.0f);

    const auto& texture = lut->lookupTable();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->pixelsWide(), 256u);
    EXPECT_EQ(texture->pixelsHigh(), 1u);
    EXPECT_EQ(texture->contentSize().width, 256u);
    EXPECT_EQ(texture->contentSize().height, 1u);
    // One byte per entry, sampled as (L, L, L, 1).
    EXPECT_EQ(texture->pixelFormat(), GLenum(GL_LUMINANCE));
    EXPECT_EQ(texture->pixelType(), GLenum(GL_UNSIGNED_BYTE));
    EXPECT_EQ(texture->label(), "LUT texture");
    texture->bindTexture();
    GLint minFilter = 0, magFilter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    // Nearest filtering makes each level sample its own entry rather than a blend with its
    // neighbours.
    EXPECT_EQ(minFilter, GL_NEAREST);
    EXPECT_EQ(magFilter, GL_NEAREST);
}

TEST(ImageManipLUTGLTest, EveryChangeIsUploadedAtOnce)
{
    auto lut = ImageManipLUT::init();
    // The changes accumulate on one table; after each, the read-back texels must equal the current
    // entries with alpha 255.
    for (auto change : std::vector<std::function<void()>> { [&] { lut->setContrastGain(5); }, [&] { lut->setShadows(-0.25f); } }) {
        change();
        auto texels = sampledTexture(lut->lookupTable());
        ASSERT_EQ(texels.size(), 256u);
        for (int i = 0; i < 256; ++i) {
            uint8_t entry = lut->table()[size_t(i)];
            ASSERT_EQ(texels[size_t(i)], (RGBA { entry, entry, entry, 255 })) << "level " << i;
        }
    }
    // After both changes the table is no longer the identity, so the comparison above was not
    // trivially passing.
    EXPECT_FALSE(isIdentity(lut->table()));
}

// One setting of all four parameters with the entries expected at a few input levels.
struct CurveCase {
    std::string name;
    float expoBright, contrastGain, contrastOffset, shadows;
    std::vector<std::pair<int, int>> levels; // input level, expected entry
};

TEST(ImageManipLUTGLTest, TheCurveMapsKnownLevelsExactly)
{
    const std::vector<CurveCase> cases = {
        { "contrast gain 5", 0, 5, 0.5f, 0, { { 0, 0 }, { 32, 18 }, { 64, 42 }, { 128, 105 }, { 192, 194 }, { 255, 255 } } },
        { "contrast gain -5", 0, -5, 0.5f, 0, { { 0, 68 }, { 32, 75 }, { 64, 90 }, { 128, 132 }, { 192, 179 }, { 255, 228 } } },
        { "exposure 1", 1, 0, 0, 0, { { 0, 0 }, { 32, 58 }, { 64, 107 }, { 128, 190 }, { 192, 243 }, { 255, 255 } } },
        { "exposure -1", -1, 0, 0, 0, { { 0, 0 }, { 32, 11 }, { 64, 35 }, { 128, 90 }, { 192, 152 }, { 255, 218 } } },
        { "shadows 0.5", 0, 0, 0, 0.5f, { { 32, 64 }, { 64, 79 } } },
        { "shadows -0.25", 0, 0, 0, -0.25f, { { 32, 11 }, { 64, 51 } } },
    };
    for (const auto& c : cases) {
        auto lut = ImageManipLUT::init();
        // The offset is set first and every setter rebuilds, so the final table reflects all four
        // values.
        lut->setContrastOffset(c.contrastOffset);
        lut->setExpoBright(c.expoBright);
        lut->setContrastGain(c.contrastGain);
        lut->setShadows(c.shadows);
        // With gain 5 and offset 0.5, 128 maps to 105 and 192 to 194 while 0 and 255 stay fixed;
        // with gain -5, 0 rises to 68 and 255 falls to 228.
        for (auto [level, expected] : c.levels)
            EXPECT_EQ(int(lut->table()[size_t(level)]), expected) << c.name << ", level " << level;
        // Shadows act on the dark levels only.
        if (c.shadows != 0) {
            // Levels 128 to 255 must come through unchanged whenever shadows is set.
            for (int i = 128; i < 256; ++i)
                EXPECT_EQ(int(lut->table()[size_t(i)]), i) << c.name << ", level " << i;
        }
    }
}

TEST(ImageManipLUTGLTest, OnlyADifferentValueRebuilds)
{
    auto lut = ImageManipLUT::init();
    const std::vector<std::pair<std::string, std::function<void(float)>>> setters = {
        { "expoBright", [&](float v) { lut->setExpoBright(v); } },
        { "contrastGain", [&](float v) { lut->setContrastGain(v); } },
        { "contrastOffset", [&](float v) { lut->setContrastOffset(v); } },
        { "shadows", [&](float v) { lut->setShadows(v); } },
    };
    for (const auto& [name, set] : setters) {
        // The setters run in turn on the same table, so the count is read fresh for each one.
        uint64_t before = lut->updateCount();
        set(0);
        // 0 equals the default, so setting it causes no rebuild.
        EXPECT_EQ(lut->updateCount(), before) << name;
        set(0.25f);
        // A new value rebuilds exactly once; repeating it rebuilds nothing.
        EXPECT_EQ(lut->updateCount(), before + 1) << name;
        set(0.25f);
        EXPECT_EQ(lut->updateCount(), before + 1) << name;
    }
    // Every parameter ends at the last value set, 0.25.
    EXPECT_EQ(lut->expoBright(), 0.25f);
    EXPECT_EQ(lut->contrastGain(), 0.25f);
    EXPECT_EQ(lut->contrastOffset(), 0.25f);
    EXPECT_EQ(lut->shadows(), 0.25f);
}

TEST(ImageManipLUTGLTest, ContrastFadesInFromTheIdentityWithoutAJump)
{
    auto lut = ImageManipLUT::init();
    lut->setContrastOffset(0.5f);
    // A gain just off zero in either direction still gives the exact identity, so fading contrast
    // in from 0 starts with no jump.
    for (float gain : { 0.000001f, -0.000001f }) {
        lut->setContrastGain(gain);
        EXPECT_TRUE(isIdentity(lut->table())) << gain;
    }
    // Across |gain| = 1, where the blend with the identity ends.
    for (auto [below, at] : { std::pair { -0.99f, -1.0f }, std::pair { 0.99f, 1.0f } }) {
        lut->setContrastGain(below);
        auto nearlyOne = lut->table();
        // Going from 0.99 to 1.0 in magnitude, no entry moves by more than 1, yet at 1.0 the table
        // is clearly not the identity.
        lut->setContrastGain(at);
        EXPECT_FALSE(isIdentity(lut->table())) << at;
        for (int i = 0; i < 256; ++i)
            EXPECT_LE(std::abs(int(nearlyOne[size_t(i)]) - int(lut->table()[size_t(i)])), 1) << at << ", level " << i;
    }
}

} // namespace
