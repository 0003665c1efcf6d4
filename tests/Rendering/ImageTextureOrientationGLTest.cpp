// End to end: a JPEG tagged with any of the eight EXIF orientations becomes an upright image
// texture with the pixels of the untagged original, whether it is loaded whole by the image
// loader or row by row by the JPEG reader.
#include "ImageDecoder.h"
#include "ImageTexture.h"
#include "JPEGDecompressor.h"
#include "JPEGTestSupport.h"
#include "RenderingGLTestSupport.h"

#include <gtest/gtest.h>

namespace {

using tavric::test::TemporaryFolder;

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgbx;
};

// The stored picture whose EXIF orientation `value` shows the upright picture: written from the
// meaning of the eight values (1 as stored, 2 mirrored left-right, 3 half turn, 4 mirrored
// top-bottom, 5 transposed, 6 turned a quarter clockwise, 7 transversed, 8 a quarter
// anticlockwise), independently of the code under test.
Picture storedPictureFor(const Picture& upright, int value)
{
    const bool turned = value >= 5;
    Picture stored { turned ? upright.height : upright.width, turned ? upright.width : upright.height, {} };
    stored.rgbx.resize(upright.rgbx.size());
    const uint32_t sw = stored.width, sh = stored.height;
    for (uint32_t y = 0; y < upright.height; ++y) {
        for (uint32_t x = 0; x < upright.width; ++x) {
            uint32_t sx = x, sy = y;
            switch (value) {
            case 2: sx = sw - 1 - x; break;
            case 3: sx = sw - 1 - x; sy = sh - 1 - y; break;
            case 4: sy = sh - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = sh - 1 - x; break;
            case 7: sx = sw - 1 - y; sy = sh - 1 - x; break;
            case 8: sx = sw - 1 - y; sy = x; break;
            default: break;
            }
            std::copy_n(&upright.rgbx[(uint64_t(y) * upright.width + x) * 4], 4, &stored.rgbx[(uint64_t(sy) * sw + sx) * 4]);
        }
    }
    return stored;
}

std::shared_ptr<platform::Image> loadWithImageLoader(const std::string& path)
{
    return platform::ImageDecoder::imageWithContentsOfFile(path);
}

std::shared_ptr<platform::Image> loadWithJPEGReader(const std::string& path)
{
    auto reader = JPEGDecompressor::initWithFilename(path);
    if (!reader)
        return nullptr;
    std::vector<uint8_t> pixels(uint64_t(reader->width()) * uint64_t(reader->height()) * 4);
    if (!reader->readDecodedRGBXPixelsIntoBuffer(pixels.data()))
        return nullptr;
    reader->tearDown();
    return platform::Image::imageWithPixels(uint32_t(reader->width()), uint32_t(reader->height()), std::move(pixels),
                                            platform::ImageAlphaInfo::NoneSkipLast,
                                            platform::ImageOrientation(reader->orientation()));
}

// The texture's content, top row first, without its margin.
std::vector<uint8_t> uprightContent(const std::shared_ptr<platform::Image>& image, bool mipmaps)
{
    auto texture = ImageTexture::initWithImage_withMaxTexSize_generateMipMap(image, 4096, mipmaps);
    if (!texture)
        return {};
    const QMSize content = texture->contentSize();
    const platform::Data all = texture->newRGBAPixelData();
    std::vector<uint8_t> pixels;
    for (uint64_t row = 0; row < content.height; ++row) {
        auto begin = all.begin() + int64_t(row * texture->pixelsWide() * 4);
        pixels.insert(pixels.end(), begin, begin + int64_t(content.width * 4));
    }
    return pixels;
}

int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int largest = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

class ImageTextureOrientationGLTest : public testing::TestWithParam<int> {};

TEST_P(ImageTextureOrientationGLTest, TaggedJPEGLoadsUprightWithTheOriginalsPixels)
{
    const int value = GetParam();
    TemporaryFolder folder;
    // Quadrant edges on 16-pixel block edges and flat quadrants, so turning the stored picture does not
    // change what JPEG does to it; the quadrants tell every turn and mirror apart.
    const Picture upright { 64, 32, tavric::test::quadrantTestPicture(64, 32) };
    const Picture stored = storedPictureFor(upright, value);
    const std::string original = (folder.path() / "original.jpg").string();
    const std::string tagged = (folder.path() / "tagged.jpg").string();
    ASSERT_TRUE(tavric::test::writeTestJPEG(original, upright.width, upright.height, upright.rgbx));
    tavric::test::TestJPEGOptions options;
    options.exifOrientation = value;
    ASSERT_TRUE(tavric::test::writeTestJPEG(tagged, stored.width, stored.height, stored.rgbx, options));

    for (auto load : { loadWithImageLoader, loadWithJPEGReader }) {
        for (bool mipmaps : { false, true }) {
            SCOPED_TRACE(testing::Message() << (load == loadWithImageLoader ? "image loader" : "JPEG reader")
                                            << (mipmaps ? ", mipmapped" : ""));
            auto expected = uprightContent(load(original), mipmaps);
            auto image = load(tagged);
            ASSERT_TRUE(image);
            // EXIF 1..8 as the platform numbers orientations.
            constexpr int platformOrientation[] = { 0, 4, 1, 5, 6, 3, 7, 2 };
            EXPECT_EQ(int(image->orientation()), platformOrientation[value - 1]);
            auto actual = uprightContent(image, mipmaps);
            ASSERT_EQ(actual.size(), size_t(upright.width) * upright.height * 4);
            ASSERT_EQ(actual.size(), expected.size());
            EXPECT_LE(largestDifference(actual, expected), 2);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ExifOrientations, ImageTextureOrientationGLTest, testing::Range(1, 9),
                         [](const testing::TestParamInfo<int>& info) { return "Orientation" + std::to_string(info.param); });

} // namespace
