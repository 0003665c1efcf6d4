/*
 * Checks the brush-dab renderer in a live GL context: where dab centres fall along a segment, how
 * one dab copies the shipped brush image into a single-channel mask, and how painting adds and
 * erasing subtracts with clamping. It also covers stored flag bytes, repeatability, very long
 * segments, records that must draw nothing, the brush images' radii and a missing brush image. The
 * helpers build records and masks cleared to one value, and drawSegments sets the mask as target
 * and the blend factors before each batch. Expected pixels come from decoding the brush PNGs
 * directly rather than from the renderer.
 */
#include "BrushStrokeRenderer.h"
#include "ImageDecoder.h"
#include "ImageTexture.h"
#include "RenderingGLTestSupport.h"
#include "SingleChannelTexture.h"
#include "SystemLog.h"
#include "ViewTransform.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

using Point = BrushSegmentRecord::Point;

// erase and soft default to false, which these tests treat as painting with the hard brush; dabs
// becomes numberOfPoints, the count of dabs spread along the segment.
BrushSegmentRecord segment(Point start, Point end, float brushSize, float opacity, int32_t dabs, bool erase = false,
                           bool soft = false)
{
    BrushSegmentRecord record;
    record.startPoint = start;
    record.endPoint = end;
    record.brushSize = brushSize;
    record.opacity = opacity;
    record.numberOfPoints = dabs;
    record.eraseFlag = erase;
    record.softBrush = soft;
    return record;
}

// The value is in 0 to 1; tests read the stored byte back rather than assume how a value such as
// 0.5 rounds.
std::shared_ptr<SingleChannelTexture> clearedMask(int width, int height, float value)
{
    auto mask = SingleChannelTexture::initWithContentSize({ uint64_t(width), uint64_t(height) });
    mask->clearToValue(value);
    return mask;
}

// Draws the records into the mask as the edit session does: the mask as render target, its own
// transform, blend factors one and one.
void drawSegments(BrushStrokeRenderer& renderer, SingleChannelTexture& mask, const std::vector<BrushSegmentRecord>& records)
{
    mask.setupRenderToTexture();
    // Only the factors are fixed here; the equation (add for paint, reverse subtract for erase) is
    // left to the renderer, as the rejection test checks.
    glBlendFunc(GL_ONE, GL_ONE);
    auto transform = mask.renderToTextureTransform();
    for (const auto& record : records)
        renderer.drawBrushStrokeSegmentToTopLayer_viewTransform(&record, transform.get());
}

// The alpha plane of a brush image as shipped, top row first.
std::vector<uint8_t> brushAlpha(const std::string& name)
{
    // An empty vector stands for every failure (no resource, no decodable image, or a size other
    // than 32 by 32), so callers assert a size of 1024 instead of indexing into nothing.
    auto path = platform::NSBundle::mainBundle().pathForResource(name, "png");
    if (!path)
        return {};
    auto image = platform::ImageDecoder::imageWithContentsOfFile(*path);
    if (!image || image->pixelWidth() != 32 || image->pixelHeight() != 32)
        return {};
    std::vector<uint8_t> alpha;
    // Row-major with x fastest, so alpha[y * 32 + x] is texel (x, y); index 3 of each pixel is its
    // alpha byte.
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            alpha.push_back(image->pixel(x, y)[3]);
    return alpha;
}

// Measured from the texel's centre: texel (15, 15) sits at (15.5, 15.5), about 0.707 from (16,
// 16), and texel (3, 16) about 12.51 away.
double distanceFromBrushCentre(int x, int y) { return std::hypot(x + 0.5 - 16.0, y + 0.5 - 16.0); }

// Dab k of n lands at start + (end - start) * k / n for k from 1 to n, so the start itself gets no
// dab: 4 dabs from (0, 0) to (10, -20) fall at quarter steps, the first at (2.5, -5); a
// zero-length segment stacks every dab on its point, and a single dab goes straight to the end.
TEST(BrushStrokeRendererGLTest, DabsFallEvenlyAfterTheStartWithTheLastOnTheEnd)
{
    struct Case {
        BrushSegmentRecord record;
        std::vector<Point> centres;
    };
    const Case cases[] = {
        { segment({ 0, 0 }, { 10, -20 }, 1, 1, 4), { { 2.5f, -5 }, { 5, -10 }, { 7.5f, -15 }, { 10, -20 } } },
        { segment({ 3.25f, 7 }, { 3.25f, 7 }, 1, 1, 3), { { 3.25f, 7 }, { 3.25f, 7 }, { 3.25f, 7 } } },
        { segment({ 1.5f, 2 }, { 100.3f, 7.7f }, 1, 1, 1), { { 100.3f, 7.7f } } },
    };
    for (const auto& c : cases) {
        for (size_t k = 1; k <= c.centres.size(); ++k) {
            // The index is 1-based, and every expected value here is exact in binary, so exact
            // float equality is required.
            auto centre = BrushStrokeRenderer::dabCentreForSegment_index(c.record, int64_t(k));
            EXPECT_EQ(centre.x, c.centres[k - 1].x) << k;
            EXPECT_EQ(centre.y, c.centres[k - 1].y) << k;
        }
    }

    // A long segment whose step is not exact in binary: every centre stays within a unit in the
    // last place of its exact position (a running sum of the step would wander far off), and the
    // last lands on the end point exactly.
    const auto longSegment = segment({ 0.1f, 3000.3f }, { 4095.7f, 0.2f }, 1, 1, 1'000'000);
    // The reference is computed in long double and then rounded to float, so the error allowed is
    // measured against the float nearest the exact position.
    const long double sx = longSegment.startPoint.x, sy = longSegment.startPoint.y;
    const long double dx = longSegment.endPoint.x - sx, dy = longSegment.endPoint.y - sy;
    int64_t far = 0;
    // One million dabs is the largest count the renderer accepts; the rejection test shows
    // 1,000,001 refused.
    for (int64_t k = 1; k <= longSegment.numberOfPoints; ++k) {
        auto centre = BrushStrokeRenderer::dabCentreForSegment_index(longSegment, k);
        const long double ex = sx + dx * k / longSegment.numberOfPoints, ey = sy + dy * k / longSegment.numberOfPoints;
        const float fx = float(ex), fy = float(ey);
        // The gap from |f| to the next float up is one unit in the last place: just below 4096 it
        // is 2^-12, about 0.000244.
        if (std::abs(centre.x - fx) > std::nextafter(std::abs(fx), INFINITY) - std::abs(fx)
            || std::abs(centre.y - fy) > std::nextafter(std::abs(fy), INFINITY) - std::abs(fy))
            ++far;
    }
    EXPECT_EQ(far, 0);
    auto last = BrushStrokeRenderer::dabCentreForSegment_index(longSegment, longSegment.numberOfPoints);
    EXPECT_EQ(last.x, longSegment.endPoint.x);
    EXPECT_EQ(last.y, longSegment.endPoint.y);
}

// With cx, cy = 21, 13 the 32-pixel dab's top-left lands at (5, -3), so image rows 0 to 2 fall
// above the mask and are clipped; the start point (2, 37) is ignored because a single dab lands on
// the end.
TEST(BrushStrokeRendererGLTest, ASingleDabCopiesItsBrushImageCentredOnTheEndPoint)
{
    auto renderer = BrushStrokeRenderer::init();
    constexpr int width = 48, height = 40, cx = 21, cy = 13;
    for (bool soft : { false, true }) {
        SCOPED_TRACE(soft ? "soft" : "hard");
        const auto alpha = brushAlpha(soft ? "brush_soft" : "brush_hard");
        ASSERT_EQ(alpha.size(), 32u * 32u);
        auto mask = clearedMask(width, height, 0);
        // At brush size 1 the dab is 32 mask pixels a side: each mask pixel samples one texel at
        // its centre, so the mask holds the image's alpha exactly, clipped at the top edge.
        drawSegments(*renderer, *mask, { segment({ 2, 37 }, { cx, cy }, 1, 1, 1, false, soft) });
        auto data = mask->pixelData();
        ASSERT_EQ(data.size(), size_t(width * height));
        int mismatches = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // bx = x - 5 and by = y + 3, so drawing pixel (5, 0) should hold texel (0, 3); the
                // tolerance of 1 absorbs rounding in the byte conversion.
                const int bx = x - (cx - 16), by = y - (cy - 16);
                const int expected = (bx >= 0 && bx < 32 && by >= 0 && by < 32) ? alpha[size_t(by * 32 + bx)] : 0;
                // Drawing row y lands in mask row height - 1 - y.
                if (std::abs(int(data[size_t((height - 1 - y) * width + x)]) - expected) > 1)
                    ++mismatches;
            }
        EXPECT_EQ(mismatches, 0);
    }
}

// For each case, n stacked dabs must equal the start byte plus or minus n times one dab drawn on
// an empty mask, clamped to 0 to 255: at opacity 0.04 a full-strength texel adds about 10, so 6
// dabs reach about 61, while opacity 1 from half-full must clip.
TEST(BrushStrokeRendererGLTest, PaintingAddsAndErasingSubtractsEachDabClampedToTheMask)
{
    auto renderer = BrushStrokeRenderer::init();
    constexpr int size = 40;
    const Point centre { 20, 20 };
    struct Case {
        const char* name;
        bool erase;
        float startValue;
        float opacity;
        int dabs;
    };
    const Case cases[] = {
        { "paint, small opacity", false, 0, 0.04f, 6 },
        { "erase, small opacity", true, 1, 0.04f, 6 },
        { "paint past full", false, 0.5f, 1, 3 },
        { "erase past empty", true, 0.5f, 1, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What one dab of this opacity adds to an empty mask.
        auto single = clearedMask(size, size, 0);
        drawSegments(*renderer, *single, { segment(centre, centre, 1, c.opacity, 1) });
        auto one = single->pixelData();

        auto mask = clearedMask(size, size, c.startValue);
        // The whole mask was cleared to one value, so pixel 0 gives the starting byte for every
        // pixel.
        const int base = mask->pixelData()[0];
        drawSegments(*renderer, *mask, { segment(centre, centre, 1, c.opacity, c.dabs, c.erase) });
        auto data = mask->pixelData();
        ASSERT_EQ(data.size(), one.size());
        int mismatches = 0, clamped = 0;
        for (size_t i = 0; i < data.size(); ++i) {
            const int sum = base + (c.erase ? -1 : 1) * c.dabs * int(one[i]);
            const int expected = std::clamp(sum, 0, 255);
            clamped += sum != expected;
            if (std::abs(int(data[i]) - expected) > 1)
                ++mismatches;
        }
        EXPECT_EQ(mismatches, 0);
        // The small opacities stay inside the range; the full ones must reach its ends.
        EXPECT_EQ(clamped > 0, c.opacity == 1);
    }
}

TEST(BrushStrokeRendererGLTest, AnyNonZeroFlagByteOfAStoredRecordCountsAsSet)
{
    // Stored undo stacks hold records as raw bytes; flag bytes other than 0 and 1 must read as set.
    auto renderer = BrushStrokeRenderer::init();
    const auto reference = segment({ 20, 20 }, { 24, 21 }, 1, 0.5f, 3, true, true);
    uint8_t bytes[sizeof(BrushSegmentRecord)];
    std::memcpy(bytes, &reference, sizeof bytes);
    // Only the two flag bytes change; the copy through a byte buffer yields flags holding 2 and
    // 0xFF, as a record read back from stored bytes would.
    bytes[offsetof(BrushSegmentRecord, eraseFlag)] = 2;
    bytes[offsetof(BrushSegmentRecord, softBrush)] = 0xFF;
    BrushSegmentRecord stored;
    std::memcpy(&stored, bytes, sizeof bytes);

    // Both masks start full, so the erase in the reference record has something to remove.
    auto expected = clearedMask(48, 48, 1), actual = clearedMask(48, 48, 1);
    drawSegments(*renderer, *expected, { reference });
    drawSegments(*renderer, *actual, { stored });
    EXPECT_EQ(actual->pixelData(), expected->pixelData());
    // Guards against both draws doing nothing, which would make the equality above pass trivially.
    EXPECT_NE(actual->pixelData(), clearedMask(48, 48, 1)->pixelData());
}

TEST(BrushStrokeRendererGLTest, TheSameSegmentsGiveTheSameBytesEveryTime)
{
    auto renderer = BrushStrokeRenderer::init();
    // Each record needs more vertex storage than the one before, so the first pass moves the
    // vertex block between draws and the second does not.
    const std::vector<BrushSegmentRecord> records = {
        segment({ 5.3f, 7.1f }, { 6.2f, 9.9f }, 0.5f, 1, 1),
        segment({ 10.7f, 60.2f }, { 90.1f, 12.4f }, 0.8f, 0.03f, 9, false, true),
        segment({ 100.5f, 100.25f }, { 3.9f, 40.6f }, 0.3f, 0.5f, 70, true),
        segment({ 0.2f, 0.9f }, { 127.6f, 127.1f }, 0.6f, 0.02f, 600, false, true),
        segment({ 127.1f, 0.3f }, { 0.4f, 127.9f }, 0.4f, 0.2f, 1500, true, false),
    };
    // Both masks start at 0.25 so that the painting and the erasing records both change bytes.
    auto first = clearedMask(128, 128, 0.25f);
    drawSegments(*renderer, *first, records);
    auto second = clearedMask(128, 128, 0.25f);
    drawSegments(*renderer, *second, records);
    auto a = first->pixelData(), b = second->pixelData();
    EXPECT_EQ(a, b);
    // Checks that the records changed the mask, so equal output is not just two untouched masks.
    EXPECT_NE(a, clearedMask(128, 128, 0.25f)->pixelData());
}

TEST(BrushStrokeRendererGLTest, ASegmentLongerThanOneDrawDrawsEveryDabOnce)
{
    auto renderer = BrushStrokeRenderer::init();
    // 20,000 dabs 0.125 pixels apart, every centre exact in binary whether the line is one segment
    // or two halves, so both must give the same bytes; a run drawn twice, drawn from the wrong
    // vertices or dropped changes the values along the part of the line it covers.
    constexpr int width = 2512, height = 16;
    const Point start { 4, 8 }, middle { 1254, 8 }, end { 2504, 8 };
    // Size 0.25 makes each dab 8 pixels a side, so about 64 dabs overlap a pixel along the line;
    // at up to 2 per dab that stays near 128, under the 200 limit.
    const float opacity = 2.0f / 255.0f, size = 0.25f;
    auto whole = clearedMask(width, height, 0);
    drawSegments(*renderer, *whole, { segment(start, end, size, opacity, 20'000) });
    auto halves = clearedMask(width, height, 0);
    drawSegments(*renderer, *halves,
                 { segment(start, middle, size, opacity, 10'000), segment(middle, end, size, opacity, 10'000) });
    auto a = whole->pixelData(), b = halves->pixelData();
    EXPECT_EQ(a, b);
    // The line is painted from its first dab to its last, and nowhere near full.
    const uint8_t* row = a.data() + size_t(height - 1 - 8) * width;
    EXPECT_GT(row[8], 0);
    EXPECT_GT(row[1254], 0);
    EXPECT_GT(row[2502], 0);
    EXPECT_EQ(row[width - 1], 0);
    EXPECT_LT(*std::max_element(a.begin(), a.end()), 200);
}

TEST(BrushStrokeRendererGLTest, RecordsThatCannotBeDrawnLeaveTheMaskAndTheBlendStateAlone)
{
    auto renderer = BrushStrokeRenderer::init();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Point p { 10, 10 }, q { 20, 12 };
    struct Case {
        const char* name;
        BrushSegmentRecord record;
    };
    // Each case spoils one field: a count outside 1 to 1,000,000, a non-finite coordinate, size or
    // opacity, or a size whose dab side overflows float, since 3e37 times 32 pixels is 9.6e38,
    // past the float maximum of about 3.4e38.
    const Case cases[] = {
        { "no dabs", segment(p, q, 1, 1, 0) },
        { "negative dabs", segment(p, q, 1, 1, -1) },
        { "too many dabs", segment(p, q, 1, 1, 1'000'001) },
        { "most negative dabs", segment(p, q, 1, 1, std::numeric_limits<int32_t>::min()) },
        { "start not a number", segment({ nan, 10 }, q, 1, 1, 3) },
        { "start infinite", segment({ 10, -inf }, q, 1, 1, 3) },
        { "end not a number", segment(p, { 20, nan }, 1, 1, 3) },
        { "end infinite", segment(p, { inf, 12 }, 1, 1, 3, true) },
        { "size not a number", segment(p, q, nan, 1, 3) },
        { "size infinite", segment(p, q, inf, 1, 3) },
        { "dab side beyond float", segment(p, q, 3e37f, 1, 3) },
        { "opacity not a number", segment(p, q, 1, nan, 3) },
        { "opacity infinite", segment(p, q, 1, -inf, 3, true) },
    };
    auto mask = clearedMask(32, 32, 0.5f);
    const auto before = mask->pixelData();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Blending is switched off with the subtract equation set before every case, so a renderer
        // that touched either before rejecting the record would show it.
        glDisable(GL_BLEND);
        glBlendEquation(GL_FUNC_SUBTRACT);
        drawSegments(*renderer, *mask, { c.record });
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        GLint equation = 0;
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &equation);
        EXPECT_EQ(equation, GL_FUNC_SUBTRACT);
    }
    EXPECT_EQ(mask->pixelData(), before);

    // A drawable record sets both, and leaves them set.
    drawSegments(*renderer, *mask, { segment(p, q, 1, 1, 3, true) });
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint equation = 0;
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &equation);
    EXPECT_EQ(equation, GL_FUNC_REVERSE_SUBTRACT);
    EXPECT_NE(mask->pixelData(), before);
}

TEST(BrushStrokeRendererGLTest, TheBrushImagesAreDiscsOfTheReportedRadii)
{
    // Exact float equality; the pixel checks below tie these numbers to the images.
    EXPECT_EQ(BrushStrokeRenderer::brushRadiusForBrushWithFeathering(true), 15.8f);
    EXPECT_EQ(BrushStrokeRenderer::brushRadiusForBrushWithFeathering(false), 14.0f);

    auto renderer = BrushStrokeRenderer::init();
    EXPECT_TRUE(qm_size_equal_to_size(renderer->brushTextureSize(), { 32, 32 }));
    ASSERT_TRUE(renderer->hardBrushTexture());
    ASSERT_TRUE(renderer->softBrushTexture());
    EXPECT_EQ(renderer->hardBrushTexture()->label(), "hard brush texture");
    EXPECT_EQ(renderer->softBrushTexture()->label(), "soft brush texture");
    EXPECT_TRUE(qm_size_equal_to_size(renderer->softBrushTexture()->contentSize(), { 32, 32 }));

    const auto hard = brushAlpha("brush_hard"), soft = brushAlpha("brush_soft");
    ASSERT_EQ(hard.size(), 32u * 32u);
    ASSERT_EQ(soft.size(), 32u * 32u);
    // Strength against distance from the centre, nearest first.
    std::vector<std::pair<double, int>> softByDistance;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const double r = distanceFromBrushCentre(x, y);
            const int h = hard[size_t(y * 32 + x)], s = soft[size_t(y * 32 + x)];
            // Hard image: 0 from 14.5 out and 255 within 13.5, leaving only the ring between for
            // the edge. Soft image: 0 from 15.8 out.
            EXPECT_TRUE(r < 14.5 || h == 0) << x << "," << y << ": " << h;
            EXPECT_TRUE(r > 13.5 || h == 255) << x << "," << y << ": " << h;
            EXPECT_TRUE(r < 15.8 || s == 0) << x << "," << y << ": " << s;
            softByDistance.emplace_back(r, s);
        }
    // Sorted by distance, so the loop below demands strength that never rises going outward from
    // the centre.
    std::sort(softByDistance.begin(), softByDistance.end());
    EXPECT_GE(softByDistance.front().second, 250);
    for (size_t i = 1; i < softByDistance.size(); ++i)
        EXPECT_LE(softByDistance[i].second, softByDistance[i - 1].second) << softByDistance[i].first;
    // Feathered all the way out: still visible just inside the hard disc's edge.
    EXPECT_GT(soft[size_t(16 * 32 + 3)], 0);
}

// Only the vertex shader, the brush fragment shader and the hard brush image are copied into the
// temporary resource folder, so the soft image cannot load; init logs its name and leaves the soft
// texture empty, soft records then draw nothing without enabling blending, and hard ones still
// draw.
TEST(BrushStrokeRendererGLTest, AMissingBrushImageIsLoggedAndItsSegmentsDrawNothing)
{
    tavric::test::TemporaryFolder folder;
    const auto& bundle = platform::NSBundle::mainBundle();
    const std::pair<const char*, const char*> kept[] = {
        { "ImageTexCoords", "vsh" },
        { "brushStroke", "fsh" },
        { "brush_hard", "png" },
    };
    for (auto [name, type] : kept) {
        auto path = bundle.pathForResource(name, type);
        ASSERT_TRUE(path) << name;
        std::filesystem::copy_file(*path, folder / std::filesystem::path(*path).filename());
    }
    std::shared_ptr<BrushStrokeRenderer> renderer;
    {
        // The resource folder and log capture last only through init; the renderer keeps whatever
        // it loaded then.
        tavric::test::ScopedResourceDirectory resources(folder.path());
        platform::SystemLogCapture log;
        renderer = BrushStrokeRenderer::init();
        EXPECT_TRUE(log.contains("brush_soft"));
    }
    EXPECT_FALSE(renderer->softBrushTexture());
    ASSERT_TRUE(renderer->hardBrushTexture());

    auto mask = clearedMask(32, 32, 0);
    const auto before = mask->pixelData();
    glDisable(GL_BLEND);
    drawSegments(*renderer, *mask, { segment({ 16, 16 }, { 16, 16 }, 0.5f, 1, 1, false, true) });
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(mask->pixelData(), before);
    drawSegments(*renderer, *mask, { segment({ 16, 16 }, { 16, 16 }, 0.5f, 1, 1, false, false) });
    EXPECT_NE(mask->pixelData(), before);
}

} // namespace
