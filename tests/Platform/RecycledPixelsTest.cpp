#include "RecycledPixels.h"

#include "ImageDecoder.h"
#include "ImageDecoderTestEncoders.h"
#include "SystemLog.h"

#include <gtest/gtest.h>

using platform::Image;
using platform::ImageDecoder;
using platform::RecycledPixels;
using namespace tavric::test;

namespace {

// Storage of each capacity given, let go into the pool.
void keep(RecycledPixels& pool, std::initializer_list<size_t> capacities)
{
    for (size_t capacity : capacities) {
        std::vector<uint8_t> pixels;
        pixels.reserve(capacity);
        pool.hold(std::move(pixels)).reset();
    }
}

TEST(RecycledPixelsTest, ARequestTakesTheSmallestKeptStorageThatFitsAndIsAtMostTwiceItsSize)
{
    struct Case {
        const char* what;
        std::initializer_list<size_t> kept;
        uint64_t request;
        size_t taken; // 0: a new, empty vector
    };
    const Case cases[] = {
        { "the same size", { 32400 }, 32400, 32400 },
        { "the smallest of those that fit", { 70000, 40000, 20000 }, 32400, 40000 },
        { "none large enough", { 20000 }, 32400, 0 },
        { "more than twice the request is left for a larger one", { 172800 }, 32400, 0 },
        { "nothing asked for", { 32400 }, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecycledPixels pool(1 << 20);
        keep(pool, c.kept);
        size_t keptBefore = pool.keptBytes();
        std::vector<uint8_t> pixels = pool.take(c.request);
        EXPECT_TRUE(pixels.empty());
        EXPECT_EQ(pixels.capacity(), c.taken);
        EXPECT_EQ(pool.keptBytes(), keptBefore - c.taken);
    }
}

TEST(RecycledPixelsTest, KeepsStorageUpToItsLimitAndOnlyOnceTheLastHolderLetsGo)
{
    RecycledPixels pool(100000);
    std::vector<uint8_t> first(40000, 7);
    auto held = pool.hold(std::move(first));
    auto sharer = held;
    held.reset();
    EXPECT_EQ(pool.keptBytes(), 0u) << "a holder is left";
    sharer.reset();
    EXPECT_EQ(pool.keptBytes(), 40000u);

    keep(pool, { 40000, 40000 }); // the second would pass the limit and is freed
    EXPECT_EQ(pool.keptBytes(), 80000u);
    pool.freeKept();
    EXPECT_EQ(pool.keptBytes(), 0u);

    // Pixels that outlive the pool are freed with their last holder.
    auto late = std::make_unique<RecycledPixels>(100000);
    auto survivor = late->hold(std::vector<uint8_t>(100, 1));
    late.reset();
    EXPECT_EQ(survivor->size(), 100u);
}

// A picture decoded into storage another picture left holds its own pixels alone: the same bytes
// as a plain decode, with the rows a cut-off file never reached zero rather than the last picture's.
TEST(RecycledPixelsTest, AJPEGDecodedIntoStorageLeftByAnotherHoldsOnlyItsOwnPixels)
{
    const Bytes first = encodeJPEG(solidPicture(90, 90, { 250, 250, 250, 255 }));
    const Bytes whole = encodeJPEG(patternPicture(90, 90, false));
    const Bytes cutOff(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2));
    for (const Bytes* second : { &whole, &cutOff }) {
        SCOPED_TRACE(second == &whole ? "whole" : "cut off");
        platform::SystemLogCapture log;
        RecycledPixels pool(1 << 20);
        auto earlier = ImageDecoder::imageWithData(first, pool);
        ASSERT_TRUE(earlier);
        const uint8_t* storage = earlier->pixels().data();
        earlier.reset();
        EXPECT_EQ(pool.keptBytes(), size_t(90 * 90 * 4));

        auto image = ImageDecoder::imageWithData(*second, pool);
        auto plain = ImageDecoder::imageWithData(*second);
        ASSERT_TRUE(image);
        ASSERT_TRUE(plain);
        EXPECT_EQ(image->pixels().data(), storage) << "the storage let go was not taken";
        EXPECT_EQ(pool.keptBytes(), 0u);
        EXPECT_EQ(image->pixels(), plain->pixels());
        image.reset();
        EXPECT_EQ(pool.keptBytes(), size_t(90 * 90 * 4));
    }
}

} // namespace
