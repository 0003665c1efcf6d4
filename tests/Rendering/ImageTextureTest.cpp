/*
 * Checks ImageTexture's size arithmetic and margin fill without GL. The longer side is scaled down
 * to the maximum, truncating the other side but keeping at least one pixel, and mipmapping rounds
 * each side up to a power of two. The margin fill copies the last content column and row over the
 * rest of the allocation in place. When the content is empty or larger than the allocation, it
 * leaves the buffer alone and logs a line instead.
 */
#include "ImageTexture.h"
#include "SystemLog.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(ImageTextureTest, ContentAndAllocationSizes)
{
    struct Case {
        uint64_t w, h;
        int32_t maximum;
        uint64_t cw, ch;     // content
        uint64_t mipW, mipH; // allocation with mipmaps
    };
    // The short side scales by maximum / long side, truncated: 3000 x 4096 / 5000 = 2457.6 gives
    // 2457, 4000 x 4096 / 6000 gives 2730, and 4097 pulls 3000 down to 2999; with mipmaps 2457
    // rounds up to 4096 and 100 x 60 to 128 x 64.
    const Case cases[] = {
        { 5000, 3000, 4096, 4096, 2457, 4096, 4096 },
        { 4097, 3000, 4096, 4096, 2999, 4096, 4096 },
        { 4096, 3000, 4096, 4096, 3000, 4096, 4096 }, // not scaled
        { 2448, 3264, 2048, 1536, 2048, 2048, 2048 }, // 3264 x 2448 stored, turned right
        { 6000, 4000, 4096, 4096, 2730, 4096, 4096 },
        { 100, 60, 4096, 100, 60, 128, 64 },
        // Thin pictures keep one pixel across instead of truncating to none.
        { 20000, 3, 4096, 4096, 1, 4096, 1 },
        { 3, 20000, 4096, 1, 4096, 1, 4096 },
        // A maximum below one pixel counts as one.
        { 10, 5, 0, 1, 1, 1, 1 },
        { 10, 5, -7, 1, 1, 1, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " max " << c.maximum);
        QMSize content = ImageTexture::contentSizeForImageSize_maxSide({ c.w, c.h }, c.maximum);
        EXPECT_EQ(content.width, c.cw);
        EXPECT_EQ(content.height, c.ch);
        QMSize withMips = ImageTexture::allocationSizeForContentSize_generateMipMap(content, true);
        EXPECT_EQ(withMips.width, c.mipW);
        EXPECT_EQ(withMips.height, c.mipH);
        QMSize without = ImageTexture::allocationSizeForContentSize_generateMipMap(content, false);
        EXPECT_TRUE(qm_size_equal_to_size(without, content));
    }
}

TEST(ImageTextureTest, MarginRepeatsTheNearestContentEdge)
{
    struct Case {
        uint64_t cw, ch, aw, ah;
    };
    // Margins on both sides, only below (2 x 3 in 2 x 5), only to the right (1 x 3 in 4 x 3), and
    // none at all (5 x 4 in 5 x 4).
    const Case cases[] = { { 3, 2, 5, 4 }, { 1, 1, 4, 4 }, { 5, 4, 5, 4 }, { 2, 3, 2, 5 }, { 1, 3, 4, 3 }, { 4, 1, 4, 2 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cw << "x" << c.ch << " in " << c.aw << "x" << c.ah);
        auto contentPixel = [](uint64_t x, uint64_t y) { return std::vector<uint8_t> { uint8_t(x), uint8_t(y), 7, 200 }; };
        // 0xEE marks every margin byte, so any byte left unfilled fails the comparison.
        std::vector<uint8_t> buffer(c.aw * c.ah * 4, 0xEE);
        for (uint64_t y = 0; y < c.ch; ++y)
            for (uint64_t x = 0; x < c.cw; ++x) {
                auto p = contentPixel(x, y);
                std::copy(p.begin(), p.end(), buffer.begin() + long((y * c.aw + x) * 4));
            }
        // The fill works in place and returns the buffer it was given.
        EXPECT_EQ(ImageTexture::extapolateBoundariesForData_originalSize_extapolatedSize(buffer.data(), { c.cw, c.ch },
                                                                                         { c.aw, c.ah }),
                  buffer.data());
        for (uint64_t y = 0; y < c.ah; ++y)
            for (uint64_t x = 0; x < c.aw; ++x) {
                auto expected = contentPixel(std::min(x, c.cw - 1), std::min(y, c.ch - 1));
                std::vector<uint8_t> actual(buffer.begin() + long((y * c.aw + x) * 4), buffer.begin() + long((y * c.aw + x) * 4 + 4));
                ASSERT_EQ(actual, expected) << x << "," << y;
            }
    }
}

TEST(ImageTextureTest, MarginFillRefusesContentThatDoesNotFit)
{
    // Content wider or taller than the 4 x 4 allocation, or with a zero side.
    const QMSize contents[] = { { 5, 2 }, { 2, 5 }, { 0, 2 }, { 2, 0 } };
    for (QMSize content : contents) {
        std::vector<uint8_t> buffer(4 * 4 * 4, 0xEE);
        platform::SystemLogCapture log;
        ImageTexture::extapolateBoundariesForData_originalSize_extapolatedSize(buffer.data(), content, { 4, 4 });
        // A refusal writes nothing: every byte stays 0xEE.
        EXPECT_EQ(buffer, std::vector<uint8_t>(4 * 4 * 4, 0xEE));
        EXPECT_TRUE(log.contains("ImageTexture: no margin to fill around that content"));
    }
}

} // namespace
