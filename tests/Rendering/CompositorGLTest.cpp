/*
 * Checks every compositor kind against a CPU reference by drawing into offscreen GL buffers. Each
 * test builds photo and mask textures, hands them and the settings to a fresh compositor through
 * prepare(), draws, and compares the bytes with referenceMismatches or with another draw. Other
 * tests pin down the bake of PrecomputedCompositor: its texture size and level count, when it is
 * dropped, and the small-photo fallback. The rest cover the GL state left behind, the brush
 * preview, program labels and defaults, and the refused plain init.
 */
#include "CompositorSettings.h"
#include "CompositorTestSupport.h"
#include "ImageManipLUT.h"
#include "ImageTexture.h"
#include "NamedException.h"
#include "OffscreenRenderBuffer.h"
#include "OpenGLUtils.h"
#include "PrecomputedCompositor.h"
#include "RealtimeCompositor.h"
#include "RenderingGLTestSupport.h"
#include "ShaderProgramPipeline.h"
#include "SingleChannelTexture.h"
#include "ViewTransform.h"

#include <functional>
#include <gtest/gtest.h>

using namespace platform;
using namespace tavric::test;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 32;

using TestSettings = TestCompositorSettings;

// At the default 64 x 32 size the casts never wrap: red reaches 63*4 = 252 and green 31*8 = 248.
// Blue mixes both coordinates modulo 256, so neighbouring pixels differ in all three channels, and
// alpha is always opaque.
std::array<uint8_t, 4> photoPixel(int x, int y)
{
    return { uint8_t(x * 4), uint8_t(y * 8), uint8_t(((x + y) * 37) % 256), 255 };
}

// 0 in the first 8 columns, 255 in the next 8, a spread of values elsewhere.
uint8_t maskByte(int x, int y)
{
    if (x < 8)
        return 0;
    if (x < 16)
        return 255;
    // Example: (16, 0) gives 0, and (63, 31) gives (47*5 + 93) % 256 = 328 % 256 = 72.
    return uint8_t(((x - 16) * 5 + y * 3) % 256);
}

// Forwards to the shared helper, with the default size filled in so most tests draw the whole 64 x
// 32 photo 1:1.
std::vector<uint8_t> drawComposite(Compositor& compositor, float minAlpha, float maxAlpha, int width = kWidth, int height = kHeight)
{
    return drawCompositeRows(compositor, minAlpha, maxAlpha, width, height);
}

// One compositor kind: a name for failure traces, a factory that builds a fresh instance, the
// reference variant its output must match, and whether the reference adds the red overlay.
struct Kind {
    const char* name;
    std::function<std::shared_ptr<Compositor>()> make;
    CompositorVariant variant;
    bool overlay;
};

const std::vector<Kind>& kinds()
{
    // Built once on first call. The two flags passed to initWithRubylithMode_usingImageAdjustments
    // are (rubylith, adjustments). Each row's variant follows the second flag and its overlay the
    // first, so the reference models the same program.
    static const std::vector<Kind> table {
        { "precomputed", [] { return std::shared_ptr<Compositor>(PrecomputedCompositor::init()); }, CompositorVariant::Adjusted, false },
        { "realtime", [] { return std::shared_ptr<Compositor>(RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(false, true)); },
          CompositorVariant::Adjusted, false },
        { "realtime no adjustments",
          [] { return std::shared_ptr<Compositor>(RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(false, false)); },
          CompositorVariant::Plain, false },
        { "rubylith", [] { return std::shared_ptr<Compositor>(RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(true, true)); },
          CompositorVariant::Adjusted, true },
        { "rubylith no adjustments",
          [] { return std::shared_ptr<Compositor>(RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(true, false)); },
          CompositorVariant::Plain, true },
    };
    return table;
}

// Order matters for the precomputed kind. Its bake runs in prepareForRendering and reads the
// image, mask and settings set just before. With null settings it yields no baked texture, as a
// later test checks. For every other kind the dynamic_cast gives null and nothing more happens.
void prepare(Compositor& compositor, std::shared_ptr<ImageTexture> photo, std::shared_ptr<SingleChannelTexture> mask,
             std::shared_ptr<CompositorSettings> settings)
{
    compositor.setImage(std::move(photo));
    compositor.setBlendMask(std::move(mask));
    compositor.setManipSettings(std::move(settings));
    if (auto precomputed = dynamic_cast<PrecomputedCompositor*>(&compositor))
        precomputed->prepareForRendering();
}

// The kind's composite of the test photo against the reference.
void expectMatchesReference(const std::vector<uint8_t>& out, const Kind& kind, const CompositorReferenceSettings& settings,
                            float minAlpha, float maxAlpha, const std::function<float(int, int)>& maskValue)
{
    // The mask and settings the compositor was prepared with, and the same alpha range, so that
    // any mismatch points at the GPU side.
    ReferenceCase c { photoPixel, maskValue, settings, kind.variant, kind.overlay, minAlpha, maxAlpha };
    EXPECT_EQ(referenceMismatches(out, kWidth, kHeight, c), 0) << kind.name;
}

TEST(CompositorGLTest, EveryKindDrawsWhatItsReferenceComputes)
{
    auto photo = makePhotoTexture(kWidth, kHeight, photoPixel);
    auto mask = makeMaskTexture(kWidth, kHeight, maskByte);
    auto neutral = std::make_shared<TestSettings>();
    neutral->refresh();
    auto strong = TestSettings::strong();
    // The full range, a raised floor and a lowered ceiling, so that both ends of the alpha mapping
    // are exercised.
    const std::pair<float, float> ranges[] = { { 0.0f, 1.0f }, { 0.4f, 1.0f }, { 0.0f, 0.7f } };
    for (const auto& kind : kinds())
        for (const auto& settings : { neutral, strong })
            for (auto [minAlpha, maxAlpha] : ranges) {
                // settings == strong compares the shared pointers, which is enough because only
                // these two objects exist.
                SCOPED_TRACE(std::string(kind.name) + (settings == strong ? ", strong" : ", neutral") + ", alpha " +
                             std::to_string(minAlpha) + ".." + std::to_string(maxAlpha));
                // A new compositor for each combination, so no bake or uniform from an earlier
                // iteration can hide a fault.
                auto compositor = kind.make();
                prepare(*compositor, photo, mask, settings);
                auto out = drawComposite(*compositor, minAlpha, maxAlpha);
                expectMatchesReference(out, kind, settings->values, minAlpha, maxAlpha,
                                       [](int x, int y) { return maskByte(x, y) / 255.0f; });
            }
}

TEST(CompositorGLTest, APaddedPhotoAndItsMaskAreEachSampledWithTheirOwnCoordinates)
{
    // Photo textures sit at the top left of a power-of-two allocation; the mask has exactly the
    // content size. Drawn 1:1, every output pixel must pair a photo pixel with its mask pixel.
    constexpr int width = 48, height = 20;
    // Content 48 x 20 inside a 64 x 32 allocation. Photo coordinates must then be scaled by
    // content over allocation, while the mask, with no padding, must not be.
    auto photo = makePhotoTexture(width, height, photoPixel, 64, 32);
    auto mask = makeMaskTexture(width, height, maskByte);
    auto settings = TestSettings::strong();
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        auto compositor = kind.make();
        prepare(*compositor, photo, mask, settings);
        // Drawn at content size, so each output pixel lines up with one photo pixel and one mask
        // pixel.
        auto out = drawComposite(*compositor, 0, 1, width, height);
        ReferenceCase c { photoPixel, [](int x, int y) { return maskByte(x, y) / 255.0f; }, settings->values, kind.variant,
                          kind.overlay, 0, 1 };
        EXPECT_EQ(referenceMismatches(out, width, height, c), 0);
    }
}

// The settings reach the fragment stage as flat varyings: they must arrive
// exactly, with no slope, however the quad lies. A flat photo under a flat mask, turned, scaled
// and moved by fractions of a pixel, is then one colour in every pixel it covers, the colour of
// the same photo drawn 1:1 (which the reference tests hold to the reference).
TEST(CompositorGLTest, EveryKindDrawsAFlatPhotoAsOneColourWhereverTheQuadLies)
{
    constexpr int side = 96;
    // One colour and one mask value everywhere, so any variation in the output can only come from
    // the varyings or from rasterisation.
    auto photo = makePhotoTexture(kWidth, kHeight, [](int, int) { return std::array<uint8_t, 4> { 91, 163, 202, 255 }; });
    auto mask = makeMaskTexture(kWidth, kHeight, [](int, int) { return uint8_t(107); });
    auto settings = TestSettings::strong();
    // The first placement is a pure shift by fractional pixels. The other two combine a rotation
    // with a uniform scale and a fractional shift, with one quad enlarged and one shrunk and
    // turned past a right angle.
    const CGAffineTransform placements[] = {
        CGAffineTransformMake(1, 0, 0, 1, 13.25, 40.5),
        CGAffineTransformConcat(CGAffineTransformMakeRotation(0.52), CGAffineTransformMake(1.37, 0, 0, 1.37, 38.6, 3.3)),
        CGAffineTransformConcat(CGAffineTransformMakeRotation(-2.2), CGAffineTransformMake(0.61, 0, 0, 0.61, 70.2, 81.9)),
    };
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        auto compositor = kind.make();
        prepare(*compositor, photo, mask, settings);
        // The reference colour is the centre of a 1:1 draw with the same alpha range.
        const auto oneToOne = drawComposite(*compositor, 0.15f, 0.85f);
        const RGBA expected = pixelAt(oneToOne, kWidth, kWidth / 2, kHeight / 2);
        for (size_t p = 0; p < std::size(placements); ++p) {
            SCOPED_TRACE("placement " + std::to_string(p));
            auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(side, side, false);
            glViewport(0, 0, side, side);
            // Alpha 0 marks what the quad left alone: every compositor writes an opaque colour.
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            // Drawn in pixel units of the 96 x 96 buffer, with the placement as the model-view
            // matrix.
            auto transform = buffer->pixelProjection();
            transform->setModelViewMatrix(ViewTransform::matrixFromAffineTransform(placements[p]));
            compositor->drawCompositeWithViewTransform_minAlphaValue_maxAlphaValue(transform.get(), 0.15f, 0.85f);
            glEnable(GL_BLEND);
            auto out = buffer->newRGBAPixelData();
            // Only the first three differing pixels are reported, to keep a failure readable. The
            // count still covers them all.
            int covered = 0, differing = 0;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    const RGBA pixel = pixelAt(out, side, x, y);
                    if (pixel[3] == 0)
                        continue;
                    ++covered;
                    if (pixel != expected && ++differing <= 3)
                        ADD_FAILURE() << "at (" << x << ", " << y << "): " << int(pixel[0]) << " " << int(pixel[1]) << " "
                                      << int(pixel[2]) << ", 1:1 " << int(expected[0]) << " " << int(expected[1]) << " "
                                      << int(expected[2]);
                }
            // Even the smallest placement covers about 0.61*64 by 0.61*32, that is 39 x 19.5 or
            // roughly 760 pixels, so fewer than 400 means the quad missed the buffer.
            EXPECT_GT(covered, 400);
            EXPECT_EQ(differing, 0);
        }
    }
}

// The red mask marks what the user coloured: with the left half painted (mask 0) and the right
// half left grey, the left half is the photo under half-strength red and the right half the plain
// grey, with and without adjustments; without the overlay the left half is the bare photo.
TEST(CompositorGLTest, TheRedMaskCoversExactlyThePaintedHalf)
{
    auto photo = makePhotoTexture(kWidth, kHeight, photoPixel);
    // Columns 0..31 are painted and take mask 0. The right half takes mask 255.
    auto painted = [](int x, int) { return x < kWidth / 2; };
    auto mask = makeMaskTexture(kWidth, kHeight, [&](int x, int y) { return uint8_t(painted(x, y) ? 0 : 255); });
    auto neutral = std::make_shared<TestSettings>();
    neutral->refresh();
    for (bool adjustments : { false, true })
        for (bool overlay : { false, true }) {
            SCOPED_TRACE(std::string(overlay ? "overlay" : "plain") + (adjustments ? ", adjustments" : ""));
            // All four pairs of overlay and adjustment flags, drawn with neutral settings.
            auto compositor = RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(overlay, adjustments);
            prepare(*compositor, photo, mask, neutral);
            auto out = drawComposite(*compositor, 0, 1);
            ReferenceCase c { photoPixel, [&](int x, int y) { return painted(x, y) ? 0.0f : 1.0f; }, neutral->values,
                              adjustments ? CompositorVariant::Adjusted : CompositorVariant::Plain, overlay, 0, 1 };
            EXPECT_EQ(referenceMismatches(out, kWidth, kHeight, c), 0);
            int reddened = 0, greyWithRed = 0;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    auto p = photoPixel(x, y);
                    auto actual = pixelAt(out, kWidth, x, y);
                    if (painted(x, y)) {
                        // Half the photo plus half of pure red.
                        const double red = overlay ? p[0] / 2.0 + 127.5 : p[0], green = overlay ? p[1] / 2.0 : p[1];
                        // The sum counts a pixel only when both red and green are within one
                        // level.
                        reddened += std::abs(actual[0] - red) <= 1.0 && std::abs(actual[1] - green) <= 1.0;
                    } else {
                        // Any unpainted pixel whose three channels are not all equal counts as a
                        // failure.
                        greyWithRed += actual[0] != actual[1] || actual[1] != actual[2];
                    }
                }
            // All 32 * 32 = 1024 painted pixels must match.
            EXPECT_EQ(reddened, kWidth / 2 * kHeight);
            EXPECT_EQ(greyWithRed, 0);
        }
}

TEST(CompositorGLTest, PrecomputedAndRealtimeAgreeWithinOneLevel)
{
    auto photo = makePhotoTexture(kWidth, kHeight, photoPixel);
    auto mask = makeMaskTexture(kWidth, kHeight, maskByte);
    auto settings = TestSettings::strong();
    auto precomputed = PrecomputedCompositor::init();
    auto realtime = RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(false, true);
    prepare(*precomputed, photo, mask, settings);
    prepare(*realtime, photo, mask, settings);
    // One baked level means the precomputed side really draws from its bake. That makes this a
    // comparison between the two routes, unlike a too-small photo, which gets zero levels.
    ASSERT_EQ(precomputed->bakedLevelCount(), 1);
    auto a = drawComposite(*precomputed, 0.1f, 0.9f), b = drawComposite(*realtime, 0.1f, 0.9f);
    ASSERT_EQ(a.size(), b.size());
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    EXPECT_LE(worst, 1);
}

// The pixels of one level of a texture, bottom row first.
std::vector<uint8_t> levelPixels(const OpenGLTexture& texture, int level, int width, int height)
{
    // A temporary framebuffer with the given level as its colour attachment lets glReadPixels read
    // that level. width and height must be the level's own size. Deleting a bound framebuffer
    // reverts the binding to 0.
    GLuint frameBuffer = 0;
    glGenFramebuffers(1, &frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.name(), level);
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glDeleteFramebuffers(1, &frameBuffer);
    return rgba;
}

TEST(CompositorGLTest, TheBakeRendersEveryLevelFromThePhotoDownToASideOf32)
{
    struct Case {
        uint64_t width, height, target;
        int levels;
    };
    // The expected levels halve the target side down to 32. 2048 halves six times, giving 7
    // levels. 1000 x 600 is expected to give a 1024 target, which halves five times, giving 6
    // levels.
    const Case cases[] = { { 2048, 1536, 2048, 7 }, { 1000, 600, 1024, 6 } };
    auto settings = TestSettings::strong();
    const std::array<uint8_t, 4> colour { 200, 120, 40, 255 };
    // The reference gives a lo..hi range for each colour channel and for the grey level. The
    // bake's output is checked against these ranges rather than exact values.
    auto expected = referenceAdjustedPixel(colour, settings->values, CompositorVariant::Adjusted);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // The allocation is what the bake sizes itself by: a photo texture of this content.
        std::vector<uint8_t> rgba(c.width * c.height * 4);
        for (size_t i = 0; i < rgba.size(); i += 4)
            std::copy(colour.begin(), colour.end(), rgba.begin() + ptrdiff_t(i));
        // Allocation equal to content, with mipmaps generated.
        auto photo = ImageTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(
            rgba.data(), c.width, c.height, QMSize { c.width, c.height }, GL_RGBA, true);
        auto compositor = PrecomputedCompositor::init();
        // Blending is switched off first so the following checks show that the bake leaves
        // blending enabled and the default framebuffer bound.
        glDisable(GL_BLEND);
        // A 4 x 4 all-zero mask. Only the photo's size is expected to decide the bake size.
        prepare(*compositor, photo, makeMaskTexture(4, 4, [](int, int) { return 0; }), settings);
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        GLint frameBuffer = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &frameBuffer);
        EXPECT_EQ(frameBuffer, 0);
        auto baked = compositor->bakedTexture();
        ASSERT_NE(baked, nullptr);
        EXPECT_EQ(baked->pixelsWide(), c.target);
        EXPECT_EQ(baked->pixelsHigh(), c.target);
        EXPECT_EQ(compositor->bakedLevelCount(), c.levels);
        EXPECT_EQ(baked->maxMipMapLevel(), c.levels - 1);
        EXPECT_EQ(baked->label(), "precomputed greyscale image");
        // The last level is 32 pixels a side and holds the adjusted colour and grey level.
        auto smallest = levelPixels(*baked, c.levels - 1, 32, 32);
        // The first, middle and last pixels of the 32 x 32 level. Each range is widened by one
        // level past floor and ceil to allow for rounding.
        for (size_t i : { size_t(0), smallest.size() / 2, smallest.size() - 4 }) {
            for (size_t channel = 0; channel < 3; ++channel) {
                EXPECT_GE(smallest[i + channel], std::floor(expected.colour[channel].lo * 255) - 1);
                EXPECT_LE(smallest[i + channel], std::ceil(expected.colour[channel].hi * 255) + 1);
            }
            // The alpha channel of the bake is checked against the reference's grey level.
            EXPECT_GE(smallest[i + 3], std::floor(expected.grey.lo * 255) - 1);
            EXPECT_LE(smallest[i + 3], std::ceil(expected.grey.hi * 255) + 1);
        }
    }
}

TEST(CompositorGLTest, APhotoTooSmallToBakeIsDrawnByTheRealtimeProgram)
{
    // At 16 x 16 the photo is too small for even a 32-pixel level. A baked texture still exists,
    // but with zero levels, and the precomputed compositor must produce exactly the realtime
    // bytes.
    auto photo = makePhotoTexture(16, 16, photoPixel);
    auto mask = makeMaskTexture(16, 16, maskByte);
    auto settings = TestSettings::strong();
    auto precomputed = PrecomputedCompositor::init();
    auto realtime = RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(false, true);
    prepare(*precomputed, photo, mask, settings);
    prepare(*realtime, photo, mask, settings);
    ASSERT_NE(precomputed->bakedTexture(), nullptr);
    EXPECT_EQ(precomputed->bakedLevelCount(), 0);
    auto a = drawComposite(*precomputed, 0, 1, 16, 16);
    EXPECT_EQ(a, drawComposite(*realtime, 0, 1, 16, 16));
    // A non-transparent corner pixel shows that something was drawn, so the equality above is not
    // two empty buffers.
    EXPECT_NE(pixelAt(a, 16, 0, 0), (RGBA { 0, 0, 0, 0 }));
}

TEST(CompositorGLTest, WithoutImageMaskOrBakeNothingIsDrawnAndNoStateChanges)
{
    auto photo = makePhotoTexture(kWidth, kHeight, photoPixel);
    auto mask = makeMaskTexture(kWidth, kHeight, maskByte);
    auto settings = TestSettings::strong();
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Compositor>()> make;
    };
    // Sets image and mask but never any settings.
    auto realtime = [](std::shared_ptr<ImageTexture> image, std::shared_ptr<SingleChannelTexture> blendMask) {
        auto compositor = RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(false, true);
        compositor->setImage(std::move(image));
        compositor->setBlendMask(std::move(blendMask));
        return std::shared_ptr<Compositor>(compositor);
    };
    // Each case is missing something the draw needs: a plain Compositor, a realtime one without
    // image, mask or both, and a precomputed one without settings, which therefore has no bake.
    const Case cases[] = {
        { "base", [&] {
             auto compositor = Compositor::init();
             prepare(*compositor, photo, mask, settings);
             return compositor;
         } },
        { "no image or mask", [&] { return realtime(nullptr, nullptr); } },
        { "image only", [&] { return realtime(photo, nullptr); } },
        { "mask only", [&] { return realtime(nullptr, mask); } },
        { "precomputed without settings", [&] {
             auto compositor = PrecomputedCompositor::init();
             prepare(*compositor, photo, mask, nullptr);
             EXPECT_EQ(compositor->bakedTexture(), nullptr);
             return std::shared_ptr<Compositor>(compositor);
         } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto compositor = c.make();
        auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(kWidth, kHeight, false);
        glViewport(0, 0, kWidth, kHeight);
        // The clear colour 0.2, 0.4, 0.6, 0.8 reads back as 51, 102, 153, 204, since 0.2 * 255 =
        // 51. A pixel still holding those values means nothing was drawn over it.
        glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_BLEND);
        compositor->drawCompositeWithViewTransform_minAlphaValue_maxAlphaValue(buffer->pixelProjection().get(), 0, 1);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        auto out = buffer->newRGBAPixelData();
        EXPECT_EQ(pixelAt(out, kWidth, 10, 10), (RGBA { 51, 102, 153, 204 }));
    }
    // Blending was switched off in every iteration, so it is switched back on before the next
    // test.
    glEnable(GL_BLEND);
}

TEST(CompositorGLTest, OnlyANewImageDropsTheBake)
{
    auto photo = makePhotoTexture(kWidth, kHeight, photoPixel);
    auto compositor = PrecomputedCompositor::init();
    prepare(*compositor, photo, makeMaskTexture(kWidth, kHeight, maskByte), TestSettings::strong());
    auto baked = compositor->bakedTexture();
    ASSERT_NE(baked, nullptr);
    // Passing the same texture pointer keeps the bake. A different texture drops it even though
    // its content is identical.
    compositor->setImage(photo);
    EXPECT_EQ(compositor->bakedTexture(), baked);
    compositor->setImage(makePhotoTexture(kWidth, kHeight, photoPixel));
    EXPECT_EQ(compositor->bakedTexture(), nullptr);
    // Rebaking needs another prepareForRendering, and releaseInternalResources drops the new bake
    // again.
    compositor->prepareForRendering();
    ASSERT_NE(compositor->bakedTexture(), nullptr);
    compositor->releaseInternalResources();
    EXPECT_EQ(compositor->bakedTexture(), nullptr);
}

TEST(CompositorGLTest, TheBrushPreviewMovesTheMaskUnderTheBrushOnly)
{
    auto photo = makePhotoTexture(kWidth, kHeight, photoPixel);
    // A brush whose left half is transparent, so the preview must read this image's alpha and no
    // other texture's.
    std::vector<uint8_t> halfBrush(8 * 8 * 4, 0);
    // Pixel i/4 sits in column (i/4) % 8. Columns 4..7 become opaque white and columns 0..3 stay
    // all zero.
    for (size_t i = 0; i < halfBrush.size(); i += 4)
        if ((i / 4) % 8 >= 4)
            std::fill_n(halfBrush.begin() + ptrdiff_t(i), 4, uint8_t(255));
    auto brush = ImageTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(halfBrush.data(), 8, 8,
                                                                                                        QMSize { 8, 8 }, GL_RGBA, false);
    // Mask coordinates to brush coordinates: the brush covers columns 16..31 and rows 8..23, its
    // opaque half columns 24..31. Columns 23 and 24 straddle the halves and are left unchecked.
    GLKMatrix3 transform;
    // A column-major matrix, so brush u = 4s - 1 and v = 2t - 0.5 for normalised mask coordinates
    // s, t. u runs 0..1 for s in 0.25..0.5, which is columns 16..31 of 64. v runs 0..1 for t in
    // 0.25..0.75, which is rows 8..23 of 32. u reaches 0.5 at s = 0.375, column 24.
    transform.m = { 4, 0, 0, 0, 2, 0, -1, -0.5f, 1 };
    // Starts at 25, past the straddling columns, and ends at 31, the brush's last column.
    auto under = [](int x, int y) { return x >= 25 && x < 32 && y >= 8 && y < 24; };
    auto straddling = [](int x, int y) { return (x == 23 || x == 24) && y >= 8 && y < 24; };
    auto settings = TestSettings::strong();
    // Both signs of the multiplier are tested. The positive one starts from an all-0 mask and the
    // negative one from an all-255 mask. Under the brush's opaque half, both are expected to reach
    // 0.5.
    for (float multiplier : { 2.0f, -2.0f }) {
        uint8_t base = multiplier > 0 ? 0 : 255;
        auto mask = makeMaskTexture(kWidth, kHeight, [&](int, int) { return base; });
        for (const auto& kind : kinds()) {
            SCOPED_TRACE(std::string(kind.name) + ", multiplier " + std::to_string(multiplier));
            auto compositor = kind.make();
            prepare(*compositor, photo, mask, settings);
            compositor->setPredictedBrushMultiplier(multiplier);
            compositor->setPredictedBrushTexCoordTransform(transform);
            compositor->setPredictedBrushTexture(brush);
            auto out = drawComposite(*compositor, 0, 1);
            expectMatchesReference(out, kind, settings->values, 0, 1, [&](int x, int y) {
                // -1 is how the unchecked straddling columns are passed to the reference.
                return straddling(x, y) ? -1.0f : under(x, y) ? 0.5f : base / 255.0f;
            });
            // The preview gone, the next frame draws the plain mask again (through the program
            // without the preview), the brush image still set.
            compositor->setPredictedBrushMultiplier(0);
            // The same compositor, drawn again after the multiplier returns to 0, must match the
            // unmodified mask everywhere.
            expectMatchesReference(drawComposite(*compositor, 0, 1), kind, settings->values, 0, 1,
                                   [&](int, int) { return base / 255.0f; });
        }
    }
}

TEST(CompositorGLTest, ProgramsAreLabelledAndValidate)
{
    struct Case {
        std::shared_ptr<Compositor> compositor;
        const char* label;
    };
    // Each kind's program label, which reflects its rubylith and adjustment flags.
    const Case cases[] = {
        { PrecomputedCompositor::init(), "precomputed greyscale reassemble program" },
        { RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(false, true), "realtime composite program" },
        { RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(true, true), "realtime composite program + rubylith" },
        { RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(false, false), "realtime composite program + no adjustments" },
        { RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(true, false),
          "realtime composite program + rubylith + no adjustments" },
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.compositor->program(), nullptr);
        EXPECT_EQ(c.compositor->program()->label(), c.label);
        EXPECT_TRUE(pipelineValidates(*c.compositor->program())) << c.label;
        // The defaults every kind starts with: channel weights that sum to 1, no brush multiplier
        // and an identity brush transform.
        EXPECT_EQ(c.compositor->channelWeights(), (RGBColor { 0.25f, 0.625f, 0.125f }));
        EXPECT_EQ(c.compositor->predictedBrushMultiplier(), 0.0f);
        EXPECT_EQ(c.compositor->predictedBrushTexCoordTransform(), GLKMatrix3Identity());
    }
}

TEST(CompositorGLTest, PlainInitOfARealtimeCompositorIsRefused)
{
    try {
        // Plain init must throw a NamedException rather than return. The name and reason strings
        // are checked word for word.
        RealtimeCompositor::init();
        FAIL() << "no exception";
    } catch (const NamedException& exception) {
        EXPECT_EQ(exception.name(), "NSInternalInconsistencyException");
        EXPECT_EQ(exception.reason(), "-init is not a valid initializer for the class RealtimeCompositor.  Use "
                                      "initWithRubylithMode:usingImageAdjustments: instead");
    }
}

} // namespace
