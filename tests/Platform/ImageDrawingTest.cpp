/*
 * Checks platform::drawImageUpright, drawImageUprightRows and uprightSizeOfImage against a
 * separate reference. orientationTable maps each stored pixel centre into upright drawing space,
 * uprightByTable builds the expected upright raster from it, and halve gives the exact 2 x 2 mean
 * that scaled drawing must match. draw wraps each drawing call with a tightly packed, zeroed
 * destination. The later tests pin down area-weighted reduction, premultiplying of straight alpha,
 * forced opacity, writes kept inside the content rectangle, and the arguments that are refused
 * with the destination left untouched.
 */
#include "ImageDrawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using platform::Image;
using platform::ImageAlphaInfo;
using platform::ImageOrientation;

namespace {

using RGBA = std::array<uint8_t, 4>;

// Tightly packed RGBA rows, four bytes per pixel and width * 4 bytes per row, in memory order with
// the top row first.
struct Raster {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bytes;
    RGBA at(uint32_t x, uint32_t y) const
    {
        // at() does no bounds check, so x must be below width and y below height. For width 6,
        // pixel (5, 0) starts at byte 20.
        size_t i = (size_t(y) * width + x) * 4;
        return { bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3] };
    }
};

// Every pixel different, premultiplied-valid (colour <= alpha).
std::vector<uint8_t> distinctPixels(uint32_t w, uint32_t h)
{
    // Red grows with x and green with y, so pixels are told apart by position. Both stay at or
    // below alpha 250 only while x and y are at most 24, and blue, 3x + 5y, stays small at the
    // sizes used here.
    std::vector<uint8_t> rgba;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            rgba.insert(rgba.end(), { uint8_t(10 * x + 1), uint8_t(10 * y + 1), uint8_t(3 * x + 5 * y), 250 });
    return rgba;
}

// The picture is premultiplied and stored upright unless told otherwise. A failed creation is
// recorded as a test failure, and the result is returned as it is.
std::shared_ptr<Image> image(uint32_t w, uint32_t h, std::vector<uint8_t> rgba,
                             ImageAlphaInfo alpha = ImageAlphaInfo::PremultipliedLast,
                             ImageOrientation orientation = ImageOrientation::Up)
{
    auto result = Image::imageWithPixels(w, h, std::move(rgba), alpha, orientation);
    EXPECT_TRUE(result);
    return result;
}

Raster draw(const Image& picture, uint32_t contentWidth, uint32_t contentHeight)
{
    // Rows are exactly contentWidth * 4 bytes apart and start zeroed, so any pixel the drawing
    // skips compares as 0, 0, 0, 0.
    Raster out { contentWidth, contentHeight, std::vector<uint8_t>(size_t(contentWidth) * contentHeight * 4, 0) };
    // The row length is computed in 64 bits so that width * 4 cannot overflow 32 bits.
    EXPECT_TRUE(platform::drawImageUpright(picture, out.bytes.data(), uint64_t(contentWidth) * 4, contentWidth, contentHeight));
    return out;
}

// The orientation table in drawing space (origin bottom-left, y up): where a stored position
// (x, y) of a w x h picture is drawn, and the upright size.
struct TableRow {
    ImageOrientation orientation;
    // Maps a position in stored drawing space (x right, y up, a picture w wide and h high) to its
    // upright position.
    std::function<std::pair<double, double>(double x, double y, double w, double h)> place;
    // True for the four quarter-turn orientations, whose upright picture is h wide and w high.
    bool swapsSides;
};

const std::vector<TableRow>& orientationTable()
{
    // A function-local static, built once on first use and shared by every test. The large-picture
    // test picks index 7, the RightMirrored row, out of it.
    static const std::vector<TableRow> table = {
        { ImageOrientation::Up, [](double x, double y, double, double) { return std::pair { x, y }; }, false },
        { ImageOrientation::Down, [](double x, double y, double w, double h) { return std::pair { w - x, h - y }; }, false },
        { ImageOrientation::Left, [](double x, double y, double, double h) { return std::pair { h - y, x }; }, true },
        { ImageOrientation::Right, [](double x, double y, double w, double) { return std::pair { y, w - x }; }, true },
        { ImageOrientation::UpMirrored, [](double x, double y, double w, double) { return std::pair { w - x, y }; }, false },
        { ImageOrientation::DownMirrored, [](double x, double y, double, double h) { return std::pair { x, h - y }; }, false },
        { ImageOrientation::LeftMirrored, [](double x, double y, double w, double h) { return std::pair { h - y, w - x }; }, true },
        { ImageOrientation::RightMirrored, [](double x, double y, double, double) { return std::pair { y, x }; }, true },
    };
    return table;
}

// The upright picture by the table alone: each stored pixel's centre is carried through the
// table, and drawing-space rows (y up) are turned into memory rows (top first).
Raster uprightByTable(const TableRow& row, uint32_t w, uint32_t h, const std::vector<uint8_t>& stored)
{
    // Upright width and height, swapped for quarter turns: a 4 x 6 picture stored as Right gives 6
    // x 4.
    const uint32_t uw = row.swapsSides ? h : w, uh = row.swapsSides ? w : h;
    Raster out { uw, uh, std::vector<uint8_t>(size_t(uw) * uh * 4, 0) };
    for (uint32_t my = 0; my < h; ++my) {
        for (uint32_t x = 0; x < w; ++x) {
            // Using pixel centres, half a pixel in, keeps floor() away from the edge between two
            // upright pixels. Memory row my becomes drawing height h - my - 0.5 because drawing y
            // runs upward. For Right at 4 x 6, stored (0, 0) has centre (0.5, 5.5) and is placed
            // at (5.5, 3.5).
            auto [px, py] = row.place(x + 0.5, double(h) - my - 0.5, w, h);
            // Turns drawing rows back into top-first memory rows. With upright height 4, the
            // placed (5.5, 3.5) lands in column 5, row 4 - 1 - 3 = 0, which is the top right that
            // the Right test checks.
            uint32_t ux = uint32_t(std::floor(px)), uy = uh - 1 - uint32_t(std::floor(py));
            // The four stored bytes are copied unchanged, so an unscaled drawing is expected to
            // keep premultiplied values exactly.
            std::copy_n(stored.begin() + (size_t(my) * w + x) * 4, 4, out.bytes.begin() + (size_t(uy) * uw + ux) * 4);
        }
    }
    return out;
}

// Exact 2 x 2 means, rounded half up.
Raster halve(const Raster& in)
{
    // Integer halving drops an odd last row or column. The callers here only halve even sizes.
    Raster out { in.width / 2, in.height / 2, {} };
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x)
            for (int c = 0; c < 4; ++c) {
                unsigned sum = in.at(2 * x, 2 * y)[c] + in.at(2 * x + 1, 2 * y)[c] + in.at(2 * x, 2 * y + 1)[c]
                    + in.at(2 * x + 1, 2 * y + 1)[c];
                // Adding 2 before dividing rounds half up: a sum of 510 gives 128, which is what
                // the checker test below expects.
                out.bytes.push_back(uint8_t((sum + 2) / 4));
            }
    return out;
}

TEST(ImageDrawingTest, EveryOrientationMatchesTheTableUnscaledAndHalved)
{
    // At 4 x 6 both upright shapes (4 x 6 and 6 x 4) halve exactly, to 2 x 3 or 3 x 2.
    const uint32_t w = 4, h = 6; // asymmetric: a transpose and a rotation of it differ
    const auto stored = distinctPixels(w, h);
    for (const auto& row : orientationTable()) {
        // Traces the orientation number so that a failure names the table row.
        SCOPED_TRACE(int(row.orientation));
        auto picture = image(w, h, stored, ImageAlphaInfo::PremultipliedLast, row.orientation);
        const Raster expected = uprightByTable(row, w, h, stored);
        // The reported upright size must match the table's swapped or unswapped size before any
        // pixel is compared.
        auto size = platform::uprightSizeOfImage(*picture);
        ASSERT_EQ(size.width, expected.width);
        ASSERT_EQ(size.height, expected.height);
        EXPECT_EQ(draw(*picture, size.width, size.height).bytes, expected.bytes);
        // The scaled path orients through its own placement: it must agree with the table too.
        EXPECT_EQ(draw(*picture, size.width / 2, size.height / 2).bytes, halve(expected).bytes);
    }
}

// Rows drawn a band at a time, in bands of any height (one that does not divide the picture, and
// one row), put together, are the whole upright picture of the table; rows beyond it are refused.
TEST(ImageDrawingTest, UprightRowsInBandsMakeTheWholePicture)
{
    // At 5 x 7 both sides are odd, so a band of 3 leaves a short last band: 3, 3, 1 for 7 rows and
    // 3, 2 for 5 rows.
    const uint32_t w = 5, h = 7;
    const auto stored = distinctPixels(w, h);
    for (const auto& row : orientationTable()) {
        SCOPED_TRACE(int(row.orientation));
        auto picture = image(w, h, stored, ImageAlphaInfo::PremultipliedLast, row.orientation);
        const Raster expected = uprightByTable(row, w, h, stored);
        const uint64_t stride = uint64_t(expected.width) * 4 + 8; // rows wider than the picture
        // Band heights of 1 and of the full height compare single-row drawing and single-call
        // drawing against the same expectation.
        for (uint32_t band : { 1u, 3u, expected.height }) {
            SCOPED_TRACE(band);
            Raster drawn { expected.width, expected.height, {} };
            for (uint32_t first = 0; first < expected.height; first += band) {
                const uint32_t count = std::min(band, expected.height - first);
                // A fresh zeroed buffer is used for each band, so nothing carries over from the
                // band before.
                std::vector<uint8_t> rows(stride * count, 0);
                ASSERT_TRUE(platform::drawImageUprightRows(*picture, first, count, rows.data(), stride));
                // Only the first width * 4 bytes of each stride-long row are kept, and the 8
                // padding bytes are dropped.
                for (uint32_t y = 0; y < count; ++y)
                    drawn.bytes.insert(drawn.bytes.end(), rows.begin() + ptrdiff_t(y * stride),
                                       rows.begin() + ptrdiff_t(y * stride + expected.width * 4));
            }
            EXPECT_EQ(drawn.bytes, expected.bytes);
        }
        std::vector<uint8_t> rows(size_t(expected.width) * 4 * 2);
        // The second of the two rows would lie past the last upright row, so the whole call is
        // refused.
        EXPECT_FALSE(platform::drawImageUprightRows(*picture, expected.height - 1, 2, rows.data(), expected.width * 4));
        // A stride one byte short of a full row is refused even for a single row.
        EXPECT_FALSE(platform::drawImageUprightRows(*picture, 0, 1, rows.data(), expected.width * 4 - 1));
    }
    // Without alpha the rows come opaque, as the whole drawing does.
    auto opaque = image(w, h, stored, ImageAlphaInfo::NoneSkipLast, ImageOrientation::Right);
    // Right turns 5 x 7 into 7 x 5 upright. Drawing every row in one call must give exactly the
    // whole drawing, alpha included.
    auto size = platform::uprightSizeOfImage(*opaque);
    std::vector<uint8_t> rows(size_t(size.width) * 4 * size.height);
    ASSERT_TRUE(platform::drawImageUprightRows(*opaque, 0, size.height, rows.data(), uint64_t(size.width) * 4));
    EXPECT_EQ(rows, draw(*opaque, size.width, size.height).bytes);
}

TEST(ImageDrawingTest, LargePicturesDrawnInBandsAgreeWithTheTable)
{
    // Over a megapixel the rows are reduced in bands on several threads; their seams must not show.
    const uint32_t w = 2048, h = 1030;
    std::vector<uint8_t> stored;
    stored.reserve(size_t(w) * h * 4);
    // The channel values wrap in uint8_t, which gives a varied pattern. Alpha 255 keeps every
    // colour a valid premultiplied value.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            stored.insert(stored.end(), { uint8_t(x * 7 + y), uint8_t(y * 3), uint8_t(x ^ y), 255 });
    // Index 7 is RightMirrored, which swaps sides, so the upright picture is 1030 x 2048 and is
    // drawn halved at 515 x 1024.
    const TableRow& row = orientationTable()[7];
    auto picture = image(w, h, stored, ImageAlphaInfo::PremultipliedLast, row.orientation);
    EXPECT_EQ(draw(*picture, h / 2, w / 2).bytes, halve(uprightByTable(row, w, h, stored)).bytes);
}

TEST(ImageDrawingTest, RightPutsTheStoredTopLeftAtTheUprightTopRight)
{
    const auto stored = distinctPixels(4, 6);
    auto picture = image(4, 6, stored, ImageAlphaInfo::PremultipliedLast, ImageOrientation::Right);
    Raster upright = draw(*picture, 6, 4);
    // The stored top-left pixel is the first four bytes. Traced through the table, it lands at
    // upright column 5 of row 0.
    EXPECT_EQ(upright.at(5, 0), (RGBA { stored[0], stored[1], stored[2], stored[3] }));
}

TEST(ImageDrawingTest, UniformColourStaysExactAtAnyReduction)
{
    struct Case {
        uint32_t w, h, cw, ch;
        ImageOrientation orientation;
    };
    // Sizes for quarter turns are given in upright terms. 9 x 17 Right is 17 x 9 upright and is
    // drawn at 16 x 8. 1000 x 3 LeftMirrored is 3 x 1000 upright and is drawn at 2 x 7.
    const Case cases[] = {
        { 7, 5, 3, 2, ImageOrientation::Up },   { 13, 11, 5, 4, ImageOrientation::Down },
        { 10, 3, 9, 1, ImageOrientation::Up },  { 9, 17, 16, 8, ImageOrientation::Right },
        { 1000, 3, 2, 7, ImageOrientation::LeftMirrored }, { 6, 6, 1, 1, ImageOrientation::Up },
    };
    // Any area average of a single colour is that colour, so the output must match it exactly at
    // every ratio. This includes ratios that split source pixels, such as 7 to 3, and sides
    // reduced to one pixel.
    const RGBA colour { 100, 50, 25, 200 };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.cw << "x" << c.ch);
        std::vector<uint8_t> rgba;
        for (uint32_t i = 0; i < c.w * c.h; ++i)
            rgba.insert(rgba.end(), colour.begin(), colour.end());
        Raster out = draw(*image(c.w, c.h, rgba, ImageAlphaInfo::PremultipliedLast, c.orientation), c.cw, c.ch);
        for (uint32_t y = 0; y < c.ch; ++y)
            for (uint32_t x = 0; x < c.cw; ++x)
                ASSERT_EQ(out.at(x, y), colour) << x << "," << y;
    }
}

TEST(ImageDrawingTest, ReductionsAverageByCoveredArea)
{
    // A 2 x 2 checker halves to its mean everywhere.
    std::vector<uint8_t> checker;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            // Alternating black and white: each 2 x 2 block holds two 255s and two 0s, a sum of
            // 510, and 127.5 rounds half up to 128.
            uint8_t v = ((x + y) % 2) ? 255 : 0;
            checker.insert(checker.end(), { v, v, v, 255 });
        }
    // Premultiplied and upright by default, reduced from 8 x 8 to 4 x 4.
    Raster halved = draw(*image(8, 8, checker), 4, 4);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(halved.at(i % 4, i / 4), (RGBA { 128, 128, 128, 255 }));

    // 3 -> 2: each output spans 1.5 stored pixels, the middle one split between them:
    // (0 + 90 / 2) / 1.5 = 30 and (90 / 2 + 180) / 1.5 = 150. Columns and rows alike.
    const std::vector<uint8_t> ramp = { 0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255 };
    Raster across = draw(*image(3, 1, ramp), 2, 1);
    EXPECT_EQ(across.at(0, 0), (RGBA { 30, 30, 30, 255 }));
    EXPECT_EQ(across.at(1, 0), (RGBA { 150, 150, 150, 255 }));
    // The same three pixels as a 1 x 3 column check the vertical pass with the same numbers.
    Raster down = draw(*image(1, 3, ramp), 1, 2);
    EXPECT_EQ(down.at(0, 0), (RGBA { 30, 30, 30, 255 }));
    EXPECT_EQ(down.at(0, 1), (RGBA { 150, 150, 150, 255 }));
}

TEST(ImageDrawingTest, AlphaIsPremultipliedOrForcedOpaque)
{
    // Unpremultiplied colour is premultiplied on the fly, unscaled and scaled; a transparent
    // pixel's colour must not bleed into the average.
    std::vector<uint8_t> straight = { 200, 100, 50, 128, 0, 0, 255, 0 };
    // Straight colour with alpha in the last byte.
    Raster copied = draw(*image(2, 1, straight, ImageAlphaInfo::Last), 2, 1);
    // Straight colour times alpha over 255: 200 * 128 / 255 is about 100.4 and 100 * 128 / 255
    // about 50.2, giving 100, 50, 25.
    EXPECT_EQ(copied.at(0, 0), (RGBA { 100, 50, 25, 128 }));
    EXPECT_EQ(copied.at(1, 0), (RGBA { 0, 0, 0, 0 }));
    Raster reduced = draw(*image(2, 1, straight, ImageAlphaInfo::Last), 1, 1);
    // The mean of premultiplied (100, 50, 25, 128) and (0, 0, 0, 0) is 50, 25, 12.5 (rounded to
    // 13) and alpha 64. The transparent pixel's blue of 255 adds nothing.
    EXPECT_EQ(reduced.at(0, 0), (RGBA { 50, 25, 13, 64 }));

    // An ignored fourth byte draws opaque, colour unchanged.
    std::vector<uint8_t> skipped = { 10, 20, 30, 7, 50, 60, 70, 0 };
    // A fourth byte of 0 would mean fully transparent if it were alpha. Under NoneSkipLast it is
    // ignored and the pixel comes out with alpha 255.
    EXPECT_EQ(draw(*image(2, 1, skipped, ImageAlphaInfo::NoneSkipLast), 2, 1).at(1, 0), (RGBA { 50, 60, 70, 255 }));
    // The mean of (10, 20, 30) and (50, 60, 70) is (30, 40, 50). The ignored bytes 7 and 0 play no
    // part.
    EXPECT_EQ(draw(*image(2, 1, skipped, ImageAlphaInfo::NoneSkipLast), 1, 1).at(0, 0), (RGBA { 30, 40, 50, 255 }));
}

TEST(ImageDrawingTest, OnlyTheContentIsWritten)
{
    auto picture = image(4, 6, distinctPixels(4, 6), ImageAlphaInfo::PremultipliedLast, ImageOrientation::Left);
    // The canvas is 9 pixels by 5 rows and prefilled with 0xEE, larger than either content size.
    const uint64_t bytesPerRow = 9 * 4;
    // Left turns 4 x 6 into 6 x 4 upright, drawn first at full size and then reduced to 3 x 2.
    for (auto [cw, ch] : { std::pair { 6u, 4u }, std::pair { 3u, 2u } }) {
        std::vector<uint8_t> canvas(bytesPerRow * 5, 0xEE);
        ASSERT_TRUE(platform::drawImageUpright(*picture, canvas.data(), bytesPerRow, cw, ch));
        for (uint64_t y = 0; y < 5; ++y)
            for (uint64_t x = 0; x < 9; ++x) {
                bool inside = x < cw && y < ch;
                // Only alpha bytes are checked. Drawn pixels carry alpha 250 from distinctPixels,
                // or averages of it, and never 0xEE, so an unchanged byte marks a pixel that was
                // not written.
                EXPECT_EQ(canvas[y * bytesPerRow + x * 4 + 3] == 0xEE, !inside) << x << "," << y;
            }
    }
}

TEST(ImageDrawingTest, RefusesWhatItCannotDraw)
{
    // Right makes 4 x 6 into 6 x 4 upright, the bounds that the size cases go past.
    auto picture = image(4, 6, distinctPixels(4, 6), ImageAlphaInfo::PremultipliedLast, ImageOrientation::Right);
    // An orientation value outside the eight that the table lists.
    auto unknown = image(4, 6, distinctPixels(4, 6), ImageAlphaInfo::PremultipliedLast, static_cast<ImageOrientation>(8));
    struct Case {
        const char* what;
        const Image* picture;
        uint64_t bytesPerRow;
        uint32_t cw, ch;
    };
    // Each case would be drawable except for its stated flaw. For "rows too short", 23 bytes is
    // one less than six pixels of 4 bytes.
    const Case cases[] = {
        { "no width", picture.get(), 64, 0, 4 },
        { "no height", picture.get(), 64, 6, 0 },
        { "wider than upright", picture.get(), 64, 7, 4 },
        { "taller than upright", picture.get(), 64, 6, 5 },
        { "rows too short", picture.get(), 23, 6, 4 },
        { "unknown orientation", unknown.get(), 64, 4, 6 },
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> canvas(64 * 8, 0xEE);
        EXPECT_FALSE(platform::drawImageUpright(*c.picture, canvas.data(), c.bytesPerRow, c.cw, c.ch)) << c.what;
        // A refused call must leave the canvas exactly as it was, with no partial drawing.
        EXPECT_EQ(canvas, std::vector<uint8_t>(64 * 8, 0xEE)) << c.what;
    }
    // A null destination with otherwise valid arguments is also refused.
    EXPECT_FALSE(platform::drawImageUpright(*picture, nullptr, 64, 6, 4));
}

} // namespace
