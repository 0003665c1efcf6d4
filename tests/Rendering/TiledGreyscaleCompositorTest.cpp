#include "NSBundle.h"
#include "TiledGreyscaleCompositor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace {

constexpr uint64_t MiB = 1 << 20;

using Layout = TiledGreyscaleCompositor::StripLayout;

TEST(TiledGreyscaleCompositorTest, TheLayoutCutsStripsAsEvenlyAsPossibleIntoNearlySquareTiles)
{
    struct Case {
        uint64_t width, height, allocation, maxSide;
        uint64_t strips, stripHeight, tileWidth, tileHeight;
    };
    const Case cases[] = {
        // Bound by memory.
        { 4032, 3024, 100 * MiB, 4096, 2, 1512, 2470, 2469 },
        { 6000, 4000, 100 * MiB, 4096, 3, 1334, 2830, 2829 },
        { 4032, 3024, 64 * MiB, 4096, 3, 1008, 2016, 2016 },
        { 4032, 3024, 20 * MiB, 4096, 7, 432, 1320, 1320 },
        // Bound by the GPU: 2048 x 2048 / 4032 = 1040 rows.
        { 4032, 3024, 100 * MiB, 2048, 3, 1008, 2016, 2016 },
        // Bound by what 32-bit floats count exactly: 8323 rows of 2000 pixels.
        { 2000, 20000, 1024 * MiB, 16384, 3, 6667, 3652, 3652 },
        // One strip, one row, one pixel.
        { 96, 64, 20 * MiB, 4096, 1, 64, 79, 78 },
        { 5000, 1, 20 * MiB, 4096, 1, 1, 71, 71 },
        { 1, 1, 20 * MiB, 4096, 1, 1, 1, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + std::to_string(c.allocation / MiB) + " MiB, "
                     + std::to_string(c.maxSide));
        Layout layout = TiledGreyscaleCompositor::stripLayoutFor(c.width, c.height, c.allocation, c.maxSide);
        EXPECT_EQ(layout.numStrips, c.strips);
        EXPECT_EQ(layout.stripHeight, c.stripHeight);
        EXPECT_EQ(layout.pixelPitch, c.width * c.stripHeight);
        EXPECT_EQ(layout.tileSize.width, c.tileWidth);
        EXPECT_EQ(layout.tileSize.height, c.tileHeight);
        EXPECT_EQ(layout.numTilePixels, c.tileWidth * c.tileHeight);
    }
    Layout empty = TiledGreyscaleCompositor::stripLayoutFor(0, 3000, 100 * MiB, 4096);
    EXPECT_EQ(empty.numStrips, 0u);
    EXPECT_EQ(empty.numTilePixels, 0u);
}

TEST(TiledGreyscaleCompositorTest, EveryLayoutKeepsItsLimits)
{
    for (uint64_t allocation : { 20 * MiB, 64 * MiB, 100 * MiB })
        for (uint64_t maxSide : { uint64_t(2048), uint64_t(4096), uint64_t(16384) })
            for (uint64_t width = 1; width <= 65535; width = width * 3 + 7)
                for (uint64_t height = 1; height <= 65535; height = height * 5 + 3) {
                    Layout layout = TiledGreyscaleCompositor::stripLayoutFor(width, height, allocation, maxSide);
                    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
                    // The strips cover the image, and no strip is empty.
                    ASSERT_GE(layout.numStrips * layout.stripHeight, height);
                    ASSERT_LT((layout.numStrips - 1) * layout.stripHeight, height);
                    ASSERT_GE(layout.numTilePixels, layout.pixelPitch);
                    ASSERT_LE(layout.tileSize.width, maxSide);
                    ASSERT_LE(layout.tileSize.height, maxSide);
                    // The tile buffer takes a third of the allocation, give or take one tile row.
                    ASSERT_LE(layout.numTilePixels * 4, allocation / 3 + layout.tileSize.width * 4);
                    // Every count of the fragment program stays exact in 32-bit floats.
                    ASSERT_LT(layout.numTilePixels + width, uint64_t(1) << 24);
                }
}

// Every tile pixel of a strip against the integer arithmetic it stands for.
void expectExactMapping(uint64_t width, uint64_t height, uint64_t allocation, uint64_t maxSide, uint64_t strip)
{
    Layout layout = TiledGreyscaleCompositor::stripLayoutFor(width, height, allocation, maxSide);
    ASSERT_LT(strip, layout.numStrips);
    const uint64_t rowStart = strip * layout.stripHeight;
    const uint64_t rows = std::min(layout.stripHeight, height - rowStart);
    int failures = 0;
    for (uint64_t index = 0; index < width * rows; ++index) {
        const auto x = uint32_t(index % layout.tileSize.width), y = uint32_t(index / layout.tileSize.width);
        QMPoint pixel = TiledGreyscaleCompositor::imagePixelForTilePixel(x, y, layout.tileSize.width, width, float(rowStart));
        if ((pixel.x != index % width || pixel.y != rowStart + index / width) && ++failures <= 3)
            ADD_FAILURE() << "tile pixel (" << x << ", " << y << ") gave (" << pixel.x << ", " << pixel.y << ")";
    }
}

TEST(TiledGreyscaleCompositorTest, TilePixelsMapToTheirImagePixelsExactlyBeyondSixteenMillionPixels)
{
    // The last strip of a 24-megapixel photo starts at pixel 16,008,000, where a float of the
    // strip's first pixel number would already be off.
    expectExactMapping(6000, 4000, 100 * MiB, 4096, 2);
    // The largest tiles the layout allows, with widths whose reciprocal is inexact.
    expectExactMapping(4099, 12000, 1024 * MiB, 16384, 2);
    expectExactMapping(65535, 700, 1024 * MiB, 16384, 2);
    // Widths where a division by the reciprocal falls short of whole quotients, so only the
    // correction gets the row right; the second is narrow, many image rows in one tile row.
    expectExactMapping(2765, 5000, 100 * MiB, 4096, 1);
    expectExactMapping(41, 300000, 100 * MiB, 4096, 1);
}

TEST(TiledGreyscaleCompositorTest, TheMaskIsSampledWhereTheStoredPixelLandsInTheUprightPhoto)
{
    // A 3 x 2 stored image. For each platform orientation, the upright pixel of each stored
    // corner, read off the EXIF definitions of where row 0 and column 0 go.
    struct Case {
        int64_t orientation;
        const char* name;
        // Upright pixel of stored (0, 0), (2, 0) and (0, 1).
        std::array<std::array<int, 2>, 3> corners;
    };
    const Case cases[] = {
        { 0, "up", { { { 0, 0 }, { 2, 0 }, { 0, 1 } } } },
        { 1, "down", { { { 2, 1 }, { 0, 1 }, { 2, 0 } } } },
        // Row 0 is the upright left side, column 0 the upright bottom.
        { 2, "left", { { { 0, 2 }, { 0, 0 }, { 1, 2 } } } },
        // Row 0 is the upright right side, column 0 the upright top.
        { 3, "right", { { { 1, 0 }, { 1, 2 }, { 0, 0 } } } },
        { 4, "up mirrored", { { { 2, 0 }, { 0, 0 }, { 2, 1 } } } },
        { 5, "down mirrored", { { { 0, 1 }, { 2, 1 }, { 0, 0 } } } },
        // Row 0 is the upright left side, column 0 the upright top.
        { 6, "left mirrored", { { { 0, 0 }, { 0, 2 }, { 1, 0 } } } },
        // Row 0 is the upright right side, column 0 the upright bottom.
        { 7, "right mirrored", { { { 1, 2 }, { 1, 0 }, { 0, 2 } } } },
    };
    const QMSize stored { 3, 2 };
    const QMPoint corners[] = { { 0, 0 }, { 2, 0 }, { 0, 1 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool turned = c.orientation == 2 || c.orientation == 3 || c.orientation == 6 || c.orientation == 7;
        const double uprightWidth = turned ? 2 : 3, uprightHeight = turned ? 3 : 2;
        for (size_t i = 0; i < 3; ++i) {
            auto place = TiledGreyscaleCompositor::uprightPlaceForImagePixel(corners[i], stored, c.orientation);
            // The centre of the upright pixel.
            EXPECT_NEAR(place.x * uprightWidth, c.corners[i][0] + 0.5, 1e-5) << i;
            EXPECT_NEAR(place.y * uprightHeight, c.corners[i][1] + 0.5, 1e-5) << i;
        }
    }
}

// GLSL has no includes, so the export's fragment stage carries its own copy of the adjustments.
// It must stay word for word the screen's, or the export would not look like the edit.
TEST(TiledGreyscaleCompositorTest, TheExportAdjustsWithTheScreensFunctions)
{
    auto functionText = [](const std::string& source, const std::string& signature) {
        auto start = source.find(signature);
        auto end = start == std::string::npos ? start : source.find("\n}\n", start);
        return end == std::string::npos ? std::string() : source.substr(start, end + 3 - start);
    };
    auto screen = platform::NSBundle::mainBundle().contentsOfResource("opt_realtime.fsh");
    auto exported = platform::NSBundle::mainBundle().contentsOfResource("imageManipOptim.fsh");
    ASSERT_TRUE(screen && exported);
    for (const char* signature : { "float toneLevel(float level)", "vec4 adjusted(vec3 photo)" }) {
        auto text = functionText(*exported, signature);
        EXPECT_FALSE(text.empty()) << signature;
        EXPECT_EQ(text, functionText(*screen, signature)) << signature;
    }
    auto tile = platform::NSBundle::mainBundle().contentsOfResource("tiledGreyscale.fsh");
    ASSERT_TRUE(tile);
    EXPECT_NE(tile->find("vec4 adjusted(vec3 photo);"), std::string::npos);
}

} // namespace
