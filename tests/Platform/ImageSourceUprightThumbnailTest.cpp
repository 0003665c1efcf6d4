/*
 * Checks the upright thumbnails that ImageSource::uprightThumbnailAtPath_maxPixelSize and
 * RawImageConversion::uprightPreviewOfRawFile produce from files written into a temporary folder.
 * For WebP, the result is compared with a whole decode reduced by platform::uprightReducedImage.
 * For HEIC, a blue stored thumbnail tells whether it or the photo was the source. For DNG, a
 * turned picture must come back upright, and cut bytes must fail with a message.
 */
#include "ImageDecoder.h"
#include "ImageDecoderTestEncoders.h"
#include "ImageDrawing.h"
#include "ImageSource.h"
#include "JPEGTestSupport.h"
#include "LibraryAssetFixtures.h"
#include "RawImageConversion.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace tavric::test;
using platform::Image;
using platform::ImageSource;

// The mean difference of two images of one size, over every colour sample.
double meanDifference(const Image& a, const Image& b)
{
    EXPECT_EQ(a.pixelWidth(), b.pixelWidth());
    EXPECT_EQ(a.pixelHeight(), b.pixelHeight());
    // Buffers of different sizes cannot be compared sample by sample, so the largest possible
    // per-sample difference is returned and any threshold check fails.
    if (a.pixels().size() != b.pixels().size())
        return 255;
    double sum = 0;
    for (size_t i = 0; i < a.pixels().size(); ++i) {
        if (i % 4 != 3)
            sum += std::abs(int(a.pixels()[i]) - int(b.pixels()[i]));
    }
    // Alpha is skipped, so the divisor counts colour samples only: a 100 x 75 image holds 30000
    // bytes and 22500 colour samples.
    return sum / (a.pixels().size() * 3 / 4);
}

std::array<int, 3> centre(const Image& image)
{
    // The middle pixel is (width / 2, height / 2); for 128 x 96 that is (64, 48).
    const uint8_t* p = image.pixel(image.pixelWidth() / 2, image.pixelHeight() / 2);
    return { p[0], p[1], p[2] };
}

TEST(ImageSourceUprightThumbnailTest, WebPIsDecodedStraightAtTheReducedSizeLikeAWholeDecodeReduced)
{
    TemporaryFolder folder;
    // Each pass writes its own file, so the lossy and lossless results never share a path.
    for (const bool lossless : { false, true }) {
        SCOPED_TRACE(lossless ? "lossless" : "lossy");
        const auto path = folder / (lossless ? "lossless.webp" : "lossy.webp");
        writeFileBytes(path, encodeWebP(blocksPicture(400, 300), lossless, false));
        // A 400 x 300 picture limited to 100 keeps its 4:3 ratio, giving 100 x 75 as checked
        // below.
        const auto thumbnail = ImageSource::uprightThumbnailAtPath_maxPixelSize(path, 100);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->pixelWidth(), 100u);
        EXPECT_EQ(thumbnail->pixelHeight(), 75u);
        const auto whole = platform::uprightReducedImage(platform::ImageDecoder::imageWithContentsOfFile(path), 100);
        ASSERT_TRUE(whole);
        // The two paths need not agree byte for byte; a mean under 6 levels per colour sample is
        // accepted.
        EXPECT_LT(meanDifference(*thumbnail, *whole), 6);
    }
}

TEST(ImageSourceUprightThumbnailTest, AHEICsStoredThumbnailIsUsedOnlyWhenItCoversTheSize)
{
    TemporaryFolder folder;
    const TestPicture blue = solidPicture(512, 384, { 0, 0, 255, 255 });
    HEICOptions options;
    // options keeps only a pointer to blue, so blue must outlive the encodeHEIC call below.
    options.thumbnail = &blue;
    options.thumbnailSide = 160;
    const auto path = folder / "photo.heic";
    writeFileBytes(path, encodeHEIC(blocksPicture(512, 384), options));

    // The stored thumbnail (160 x 120) is drawn blue; the photo's centre is where its blocks meet.
    const auto small = ImageSource::uprightThumbnailAtPath_maxPixelSize(path, 128);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->pixelWidth(), 128u);
    EXPECT_EQ(small->pixelHeight(), 96u);
    const auto colour = centre(*small);
    EXPECT_LT(colour[0], 40);
    EXPECT_GT(colour[2], 200);

    // At 256 the 160-pixel stored thumbnail no longer covers the size, so the pixels come from the
    // photo itself.
    const auto large = ImageSource::uprightThumbnailAtPath_maxPixelSize(path, 256);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->pixelWidth(), 256u);
    EXPECT_GT(large->pixel(10, 10)[0], 180) << "the top left block of the photo is red";
}

TEST(ImageSourceUprightThumbnailTest, ARawFileWithoutAPreviewThatCoversTheSizeIsDevelopedAndTurnedUpright)
{
    TemporaryFolder folder;
    const Bytes dng = libraryDNG(folder, 64, 48, 6);
    ASSERT_FALSE(dng.empty());
    const auto path = folder / "turned.dng";
    writeFileBytes(path, dng);
    std::string failure;
    const auto thumbnail = platform::RawImageConversion::uprightPreviewOfRawFile(path, 32, &failure);
    ASSERT_TRUE(thumbnail) << failure;
    EXPECT_EQ(thumbnail->orientation(), platform::ImageOrientation::Up);
    // The stored 64 x 48 picture comes out 24 x 32: it is turned upright into portrait, then its
    // long side is brought to 32.
    EXPECT_EQ(thumbnail->pixelWidth(), 24u);
    EXPECT_EQ(thumbnail->pixelHeight(), 32u);

    // Only the first 200 bytes are kept, so the conversion must fail and fill failure with a
    // reason.
    writeFileBytes(folder / "damaged.dng", Bytes(dng.begin(), dng.begin() + 200));
    EXPECT_FALSE(platform::RawImageConversion::uprightPreviewOfRawFile(folder / "damaged.dng", 32, &failure));
    EXPECT_FALSE(failure.empty());
}

} // namespace
