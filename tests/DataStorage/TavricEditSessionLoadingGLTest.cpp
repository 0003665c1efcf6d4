#include "EditSessionTestSupport.h"

#include "DNGTestSupport.h"
#include "DiskCachedImage.h"
#include "ImageDecoderTestEncoders.h"
#include "ImageTexture.h"
#include "JPEGTestSupport.h"
#include "NSDataImageDataConversion.h"
#include "SystemLog.h"
#include "UIDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace platform;
using namespace tavric::test;

namespace {

using Colour = std::array<int, 3>;
const Colour kRed { 230, 30, 30 }, kGreen { 30, 200, 40 }, kBlue { 40, 50, 220 }, kWhite { 240, 240, 240 };

// Photos arrive as their files' bytes; whatever the format and however the pixels are stored,
// the session shows them upright, with a grey mask of the upright size.
class TavricEditSessionLoadingGLTest : public EditSessionFixture {
protected:
    void TearDown() override
    {
        UIDevice::currentDevice().resetForTesting();
        EditSessionFixture::TearDown();
    }

    void load(const Bytes& bytes, const std::string& extension, int64_t orientation = 0)
    {
        session = TavricEditSession::initWithDataStore(nullptr);
        bool completed = false;
        session->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(bytes, orientation, extension,
                                                                                                [&] { completed = true; });
        EXPECT_TRUE(completed);
    }

    // The colour at a fraction of the colour texture's content, within lossy-codec tolerance.
    void expectColourAt(double fx, double fy, Colour expected, int tolerance = 40)
    {
        auto texture = session->colorImageTexture();
        ASSERT_NE(texture, nullptr);
        const Data pixels = texture->newRGBAPixelData();
        const uint64_t x = uint64_t(fx * double(texture->contentSize().width));
        const uint64_t y = uint64_t(fy * double(texture->contentSize().height));
        const uint8_t* p = pixels.data() + (y * texture->pixelsWide() + x) * 4;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(int(p[c]), expected[size_t(c)], tolerance) << "channel " << c << " at " << fx << ", " << fy;
    }

    // Quarters red, green / blue, white stored turned a quarter clockwise read blue, red / white, green.
    void expectTurnedBlocksUpright()
    {
        expectColourAt(0.25, 0.25, kBlue);
        expectColourAt(0.75, 0.25, kRed);
        expectColourAt(0.25, 0.75, kWhite);
        expectColourAt(0.75, 0.75, kGreen);
    }

    void expectReadyWithSizes(uint64_t textureWidth, uint64_t textureHeight, uint64_t maskWidth, uint64_t maskHeight)
    {
        ASSERT_TRUE(session->isReadyForDrawing());
        EXPECT_EQ(session->bottomTextureContentSize().width, textureWidth);
        EXPECT_EQ(session->bottomTextureContentSize().height, textureHeight);
        EXPECT_EQ(session->blendMaskTexture()->contentSize().width, maskWidth);
        EXPECT_EQ(session->blendMaskTexture()->contentSize().height, maskHeight);
        const Data mask = session->blendMaskTexture()->pixelData();
        EXPECT_EQ(size_t(std::count(mask.begin(), mask.end(), 255)), mask.size());
        ASSERT_NE(session->diskCachedImage(), nullptr);
    }
};

TEST_F(TavricEditSessionLoadingGLTest, AJPEGWithAnOrientationIsShownUpright)
{
    // Stored 64 x 32 with EXIF orientation 6: shown 32 x 64.
    load(encodeJPEG(blocksPicture(64, 32), { .exifBlock = exifBlockWithOrientation(6) }), "jpg", 3);
    expectReadyWithSizes(32, 64, 32, 64);
    expectTurnedBlocksUpright();
}

TEST_F(TavricEditSessionLoadingGLTest, APNGIsKeptWholeAndShown)
{
    load(encodePNG(blocksPicture(60, 40), false), "png");
    expectReadyWithSizes(60, 40, 60, 40);
    expectColourAt(0.25, 0.25, kRed, 2);
    expectColourAt(0.75, 0.75, kWhite, 2);
    EXPECT_EQ(session->diskCachedImage()->imageFileExtension(), std::optional<std::string>("png"));
}

TEST_F(TavricEditSessionLoadingGLTest, AHEICIsShownUpright)
{
    load(encodeHEIC(blocksPicture(64, 32), { .orientation = heif_orientation_rotate_90_cw }), "heic");
    expectReadyWithSizes(32, 64, 32, 64);
    expectTurnedBlocksUpright();
}

TEST_F(TavricEditSessionLoadingGLTest, ARawFileConvertedToJPEGIsShownUpright)
{
    // Quarters stored as linear light; developed to sRGB they come out near the block colours.
    const uint32_t width = 64, height = 32;
    std::vector<uint16_t> linear(size_t(width) * height * 3);
    auto toLinear = [](int value) {
        const double v = value / 255.0;
        return uint16_t(65535.0 * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4)));
    };
    const TestPicture blocks = blocksPicture(width, height);
    for (size_t i = 0; i < size_t(width) * height; ++i)
        for (size_t c = 0; c < 3; ++c)
            linear[i * 3 + c] = toLinear(blocks.rgba[i * 4 + c]);
    const auto dng = folder / "photo.dng";
    ASSERT_TRUE(writeTestDNG(dng, width, height, linear, 6));
    auto jpeg = NSDataImageDataConversion::convertToJPEGDataFromUTI(readFileBytes(dng), "com.adobe.raw-image");
    ASSERT_TRUE(jpeg.has_value());

    load(*jpeg, "jpg");
    expectReadyWithSizes(32, 64, 32, 64);
    expectTurnedBlocksUpright();
    // The converted JPEG carries an sRGB profile, so the tiled export can read it directly.
    EXPECT_TRUE(session->diskCachedImage()->imageFileIsDecodableSRGBJPEG());
}

TEST_F(TavricEditSessionLoadingGLTest, AFileTooLargeToDecodeWholeIsDecodedAtDisplaySize)
{
    // 200 MiB of memory allows 20 MiB for one decode: a 3000 x 2000 photo (24 MB) is decoded at
    // display size, which the mask then follows; the original is kept whole.
    UIDevice::currentDevice().setPhysicalMemoryReportForTesting(200 << 20);
    const std::vector<uint8_t> pixels = quadrantTestPicture(3000, 2000);
    const auto path = folder / "large.jpg";
    ASSERT_TRUE(writeTestJPEG(path, 3000, 2000, pixels));
    const Bytes bytes = readFileBytes(path);
    load(bytes, "jpg");
    expectReadyWithSizes(2048, 1365, 2048, 1365);
    EXPECT_EQ(session->diskCachedImage()->encodedSize(), int64_t(bytes.size()));
    EXPECT_EQ(readFileBytes(session->diskCachedImage()->imageFilePath()), bytes);
}

TEST_F(TavricEditSessionLoadingGLTest, AFileDecodedAtDisplaySizeIsStillShownUpright)
{
    // As above, but stored 3000 x 2000 with EXIF orientation 6: the reduced decode must take the
    // file's orientation, so the photo shows 1365 x 2048.
    UIDevice::currentDevice().setPhysicalMemoryReportForTesting(200 << 20);
    load(encodeJPEG(blocksPicture(3000, 2000), { .exifBlock = exifBlockWithOrientation(6) }), "jpg");
    expectReadyWithSizes(1365, 2048, 1365, 2048);
    expectTurnedBlocksUpright();
}

TEST_F(TavricEditSessionLoadingGLTest, BytesThatAreNoImageLeaveTheSessionNotReady)
{
    SystemLogCapture log;
    load(bytesOf("not an image at all"), "jpg");
    EXPECT_FALSE(session->isReadyForDrawing());
}

} // namespace
