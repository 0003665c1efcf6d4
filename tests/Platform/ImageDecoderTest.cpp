/*
 * Exercises ImageDecoder's byte and file entry points with pictures produced by the encoder
 * helpers. Each test builds encoded input, decodes it through decode(), and checks size,
 * alphaInfo, orientation and pixels with pixelsNear or pixelNear. Expected pixels are RGBA bytes,
 * premultiplied wherever the decoded image reports an alpha channel. Refusals are checked through
 * a SystemLogCapture that counts the lines a decode writes, and each TIFF encoder and the file
 * test write to the fixture's temporary folder.
 */
#include "ImageDecoder.h"

#include "ImageDecoderTestEncoders.h"
#include "SystemLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using platform::Image;
using platform::ImageAlphaInfo;
using platform::ImageDecoder;
using platform::ImageOrientation;
using platform::SystemLogCapture;
using namespace tavric::test;

namespace {

// Every test goes through this one wrapper, so a null result stands for any refusal, whatever the
// format.
std::shared_ptr<Image> decode(const Bytes& data) { return ImageDecoder::imageWithData(data); }

// Every pixel within the tolerance of the expected RGBA bytes; reports the first that is not.
::testing::AssertionResult pixelsNear(const Image& image, const Bytes& expected, int tolerance)
{
    // A size mismatch fails before any byte is compared, so a wrong width or height shows up as a
    // size error. Otherwise byte i belongs to pixel i / 4, at column pixel % width and row pixel /
    // width, channel i % 4; with width 5, byte 27 is channel 3 of pixel (1, 1).
    const Bytes& actual = image.pixels();
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << actual.size() << " instead of " << expected.size();
    for (size_t i = 0; i < actual.size(); ++i) {
        if (std::abs(int(actual[i]) - int(expected[i])) > tolerance) {
            const size_t pixel = i / 4;
            return ::testing::AssertionFailure() << "pixel (" << pixel % image.pixelWidth() << ", " << pixel / image.pixelWidth()
                                                 << ") channel " << i % 4 << " is " << int(actual[i]) << ", expected "
                                                 << int(expected[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult pixelNear(const Image& image, uint32_t x, uint32_t y, std::array<int, 4> expected, int tolerance)
{
    // Reads four consecutive bytes at (x, y), so x and y must lie inside the image; it stops at
    // the first channel out of tolerance and prints all four values of that pixel.
    const uint8_t* pixel = image.pixel(x, y);
    for (int c = 0; c < 4; ++c) {
        if (std::abs(int(pixel[c]) - expected[c]) > tolerance)
            return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << int(pixel[0]) << ", " << int(pixel[1])
                                                 << ", " << int(pixel[2]) << ", " << int(pixel[3]);
    }
    return ::testing::AssertionSuccess();
}

Bytes opaque(Bytes rgba)
{
    // Starts at byte 3 and steps by 4, so only alpha is forced to 255 and the colour bytes stay as
    // stored. That is what a decoder that drops alpha returns for straight colours.
    for (size_t i = 3; i < rgba.size(); i += 4)
        rgba[i] = 255;
    return rgba;
}

// The red channel spread to grey, with the given alpha handling.
Bytes greyFromRed(const Bytes& rgba, bool keepAlpha)
{
    Bytes result = rgba;
    for (size_t i = 0; i < result.size(); i += 4) {
        // Green and blue take the red value, matching greyLayout, which writes the red byte as the
        // grey sample.
        result[i + 1] = result[i + 2] = result[i];
        if (!keepAlpha)
            result[i + 3] = 255;
    }
    return result;
}

PNGLayout greyLayout(const TestPicture& picture, bool withAlpha, int bitDepth)
{
    // The grey sample is the picture's red byte, and with alpha a second sample carries its alpha
    // byte, so greyFromRed on the same picture predicts the decoded pixels.
    PNGLayout layout { picture.width, picture.height, withAlpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY, bitDepth };
    for (uint32_t y = 0; y < picture.height; ++y) {
        Bytes row;
        for (uint32_t x = 0; x < picture.width; ++x) {
            for (int sample = 0; sample < (withAlpha ? 2 : 1); ++sample) {
                const uint8_t value = picture.pixel(x, y)[sample == 0 ? 0 : 3];
                row.push_back(value);
                // For v = 128 the two bytes make 0x8080 = 32896, and 32896 / 257 = 128, so an
                // exact 8-bit reduction gets back the stored value.
                if (bitDepth == 16)
                    row.push_back(value); // v * 257: scales back to v exactly
            }
        }
        layout.rows.push_back(row);
    }
    return layout;
}

PNGLayout rgba16Layout(const TestPicture& picture)
{
    // Each channel becomes two equal bytes, the same v * 257 scheme, so the 16-bit case expects
    // exactly the premultiplied bytes of the 8-bit picture.
    PNGLayout layout { picture.width, picture.height, PNG_COLOR_TYPE_RGBA, 16 };
    for (uint32_t y = 0; y < picture.height; ++y) {
        Bytes row;
        for (uint32_t x = 0; x < picture.width; ++x)
            for (int c = 0; c < 4; ++c)
                row.insert(row.end(), 2, picture.pixel(x, y)[c]);
        layout.rows.push_back(row);
    }
    return layout;
}

class ImageDecoderTest : public ::testing::Test {
protected:
    // Gives encodeTIFF, encodeTIFFSamples and the file test a place on disk for the length of one
    // test.
    TemporaryFolder folder;
};

// ---- Pixels ------------------------------------------------------------------------------------

TEST_F(ImageDecoderTest, LosslessFormatsDeliverTheStoredPixelsExactly)
{
    // Two 5 x 3 pattern pictures, with and without alpha, plus a 9 x 9 one, large enough to go
    // through interlaced passes.
    const TestPicture plain = patternPicture(5, 3, false);
    const TestPicture translucent = patternPicture(5, 3, true);
    const TestPicture interlaced = patternPicture(9, 9, true);

    // A 2 x 2 palette image with transparency per entry, and a 1-bit grey row.
    PNGLayout palette { 2, 2, PNG_COLOR_TYPE_PALETTE, 8 };
    // Entry 3 has no transparency value, since the list holds three, so it is expected opaque.
    palette.palette = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 10, 20, 30 } };
    palette.transparency = { 255, 128, 0 };
    palette.rows = { { 0, 1 }, { 2, 3 } };
    // Traced per entry: red at 255 stays 255, 0, 0, 255; green at 128 premultiplies to 0, 128, 0,
    // 128 (255 * 128 / 255); blue at 0 becomes all zero; entry 3 is 10, 20, 30, 255.
    const Bytes paletteExpected = { 255, 0, 0, 255, 0, 128, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255 };
    PNGLayout oneBit { 10, 1, PNG_COLOR_TYPE_GRAY, 1 };
    // Ten 1-bit pixels read most significant bit first: 1, 0, 1, 1, 0, 0, 0, 0 from the first
    // byte, then 0, 1 from the top of the second. The last six bits are row padding.
    oneBit.rows = { { 0b10110000, 0b01000000 } };
    Bytes oneBitExpected;
    for (int bit : { 1, 0, 1, 1, 0, 0, 0, 0, 0, 1 })
        oneBitExpected.insert(oneBitExpected.end(), { uint8_t(bit * 255), uint8_t(bit * 255), uint8_t(bit * 255), 255 });
    // RGB with a colour key: that colour becomes transparent, the rest stays opaque.
    PNGLayout keyed = pngLayout(plain, false);
    keyed.greyTransparency = true;
    // The key is the RGB of pixel (0, 0), so that pixel must decode as transparent.
    keyed.transparentColour = { 0, plain.pixel(0, 0)[0], plain.pixel(0, 0)[1], plain.pixel(0, 0)[2], 0 };
    Bytes keyedExpected = opaque(plain.rgba);
    // Only the first pixel is cleared. A fully transparent pixel premultiplies to four zero bytes,
    // and every other pixel keeps its colour at alpha 255.
    std::fill(keyedExpected.begin(), keyedExpected.begin() + 4, 0);
    PNGLayout interlacedLayout = pngLayout(interlaced, true);
    interlacedLayout.interlaced = true;

    struct Case {
        const char* name;
        Bytes data;
        Bytes expected;
        ImageAlphaInfo alphaInfo;
    };
    // Sources without alpha expect NoneSkipLast. Anything with an alpha channel, palette
    // transparency or a colour key expects PremultipliedLast with premultiplied bytes.
    const Case cases[] = {
        { "PNG RGB", encodePNG(plain, false), opaque(plain.rgba), ImageAlphaInfo::NoneSkipLast },
        { "PNG RGBA", encodePNG(translucent, true), premultiplied(translucent.rgba), ImageAlphaInfo::PremultipliedLast },
        { "PNG RGBA interlaced", encodePNG(interlacedLayout), premultiplied(interlaced.rgba), ImageAlphaInfo::PremultipliedLast },
        { "PNG RGBA 16-bit", encodePNG(rgba16Layout(translucent)), premultiplied(translucent.rgba), ImageAlphaInfo::PremultipliedLast },
        { "PNG grey", encodePNG(greyLayout(plain, false, 8)), greyFromRed(plain.rgba, false), ImageAlphaInfo::NoneSkipLast },
        { "PNG grey 16-bit", encodePNG(greyLayout(plain, false, 16)), greyFromRed(plain.rgba, false), ImageAlphaInfo::NoneSkipLast },
        { "PNG grey and alpha", encodePNG(greyLayout(translucent, true, 8)), premultiplied(greyFromRed(translucent.rgba, true)),
          ImageAlphaInfo::PremultipliedLast },
        { "PNG grey 1-bit", encodePNG(oneBit), oneBitExpected, ImageAlphaInfo::NoneSkipLast },
        { "PNG palette with transparency", encodePNG(palette), paletteExpected, ImageAlphaInfo::PremultipliedLast },
        { "PNG RGB colour key", encodePNG(keyed), keyedExpected, ImageAlphaInfo::PremultipliedLast },
        { "TIFF RGB", encodeTIFF(plain, {}, folder.path()), opaque(plain.rgba), ImageAlphaInfo::NoneSkipLast },
        { "TIFF grey", encodeTIFF(plain, { .grey = true }, folder.path()), greyFromRed(plain.rgba, false), ImageAlphaInfo::NoneSkipLast },
        { "TIFF RGBA unassociated", encodeTIFF(translucent, { .withAlpha = true }, folder.path()), premultiplied(translucent.rgba),
          ImageAlphaInfo::PremultipliedLast },
        { "TIFF RGBA associated", encodeTIFF(translucent, { .withAlpha = true, .associatedAlpha = true }, folder.path()),
          premultiplied(translucent.rgba), ImageAlphaInfo::PremultipliedLast },
        { "WebP lossless RGB", encodeWebP(plain, true, false), opaque(plain.rgba), ImageAlphaInfo::NoneSkipLast },
        { "WebP lossless RGBA", encodeWebP(translucent, true, true), premultiplied(translucent.rgba), ImageAlphaInfo::PremultipliedLast },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode(c.data);
        ASSERT_NE(image, nullptr);
        // Checked apart from the pixels so that a wrong size reads plainly before pixelsNear's own
        // size report.
        EXPECT_EQ(image->pixelWidth() * image->pixelHeight() * 4, c.expected.size());
        EXPECT_EQ(image->alphaInfo(), c.alphaInfo);
        EXPECT_EQ(image->orientation(), ImageOrientation::Up);
        // Tolerance 0: for these lossless sources any difference of even one level fails.
        EXPECT_TRUE(pixelsNear(*image, c.expected, 0));
    }
}

TEST_F(ImageDecoderTest, LossyFormatsDeliverPixelsCloseToTheOriginal)
{
    // Flat quarters, sampled away from their edges, where the codecs keep the colours.
    const TestPicture blocks = blocksPicture(32, 32);
    // A grey JPEG built from red 90, so the decoded pixel is expected as 90, 90, 90.
    const TestPicture grey = solidPicture(16, 16, { 90, 0, 0, 255 });
    struct Case {
        const char* name;
        Bytes data;
        const TestPicture& expected;
        bool greyFromRed;
    };
    const Case cases[] = {
        { "JPEG baseline", encodeJPEG(blocks), blocks, false },
        { "JPEG progressive", encodeJPEG(blocks, { .progressive = true }), blocks, false },
        { "JPEG grey", encodeJPEG(grey, { .inputSpace = JCS_GRAYSCALE }), grey, true },
        { "WebP lossy", encodeWebP(blocks, false, false), blocks, false },
        { "HEIC", encodeHEIC(blocks), blocks, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode(c.data);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->pixelWidth(), c.expected.width);
        ASSERT_EQ(image->pixelHeight(), c.expected.height);
        EXPECT_EQ(image->alphaInfo(), ImageAlphaInfo::NoneSkipLast);
        // Samples at one and three quarters of each side, the centres of the four quarters; for 32
        // x 32 that is 8 and 24, away from the block edges the codecs blur.
        for (uint32_t y : { c.expected.height / 4, c.expected.height * 3 / 4 }) {
            for (uint32_t x : { c.expected.width / 4, c.expected.width * 3 / 4 }) {
                const uint8_t* source = c.expected.pixel(x, y);
                const int red = source[0];
                // Lossy output is only checked to within 8 levels per channel, and alpha is always
                // expected opaque here.
                EXPECT_TRUE(pixelNear(*image, x, y,
                                      c.greyFromRed ? std::array<int, 4> { red, red, red, 255 }
                                                    : std::array<int, 4> { source[0], source[1], source[2], 255 },
                                      8));
            }
        }
    }
}

TEST_F(ImageDecoderTest, TranslucentLossyWebPIsPremultiplied)
{
    // Premultiplied by alpha 128: 200 * 128 / 255 is about 100, 100 gives about 50, and 50 about
    // 25. The tolerance of 6 leaves room for lossy coding of both colour and alpha.
    auto image = decode(encodeWebP(solidPicture(16, 16, { 200, 100, 50, 128 }), false, true));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->alphaInfo(), ImageAlphaInfo::PremultipliedLast);
    EXPECT_TRUE(pixelNear(*image, 8, 8, { 100, 50, 25, 128 }, 6));
}

// ---- Orientation -------------------------------------------------------------------------------

const ImageOrientation orientationForExifValue[] = {
    ImageOrientation::Up,           ImageOrientation::Up,           ImageOrientation::UpMirrored, ImageOrientation::Down,
    ImageOrientation::DownMirrored, ImageOrientation::LeftMirrored, ImageOrientation::Right,      ImageOrientation::RightMirrored,
    ImageOrientation::Left,         ImageOrientation::Up,
};

TEST_F(ImageDecoderTest, JPEGReportsItsEXIFOrientationWithoutApplyingIt)
{
    const TestPicture wide = blocksPicture(32, 16);
    // Value 0 writes no EXIF block, and 9 lies outside the 1 to 8 EXIF range; the table expects Up
    // for both.
    for (int value = 0; value <= 9; ++value) {
        SCOPED_TRACE(value);
        JPEGOptions options;
        if (value > 0)
            options.exifBlock = exifBlockWithOrientation(value);
        auto image = decode(encodeJPEG(wide, options));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->orientation(), orientationForExifValue[value]);
        // Width and height stay 32 x 16 for every value, even the ones that turn the picture a
        // quarter, which shows the orientation is reported but not applied.
        ASSERT_EQ(image->pixelWidth(), 32u);
        ASSERT_EQ(image->pixelHeight(), 16u);
        // (4, 4) lies in the top-left quarter, which stays red because no rotation or mirroring
        // touched the pixels.
        EXPECT_TRUE(pixelNear(*image, 4, 4, { 230, 30, 30, 255 }, 8));
    }
}

TEST_F(ImageDecoderTest, TIFFReportsItsOrientationTagAndDeliversTheStoredRows)
{
    const TestPicture picture = patternPicture(5, 3, true);
    for (int value = 1; value <= 8; ++value) {
        SCOPED_TRACE(value);
        auto image = decode(encodeTIFF(picture, { .withAlpha = true, .orientation = value }, folder.path()));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->orientation(), orientationForExifValue[value]);
        // Each of the eight orientation values still yields the stored rows, byte for byte.
        EXPECT_TRUE(pixelsNear(*image, premultiplied(picture.rgba), 0));
    }
}

// libtiff's RGBA reader takes neither floating-point samples nor 64-bit offsets; the sample reader
// reads floats in every layout, clamped to 0...1, and BigTIFF opens like classic TIFF.
TEST_F(ImageDecoderTest, FloatingPointAndBigTIFFsDecodeInEveryLayout)
{
    // A NaN sample, which the expected bytes map to 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Straight RGBA floats, and the 8 bits each one must come out as.
    const std::vector<float> floats = { -0.5f, 0.25f, 1.5f, 1.0f, nan, 0.5f, 1.0f, 1.0f, 0.2f, 0.0f, 0.75f, 0.5f,
                                        1.0f, 1.0f, 1.0f, 0.0f, 0.1f, 0.9f, 0.3f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f };
    // Traced with clamping to 0...1 and rounding half up: -0.5 gives 0, 0.25 gives 63.75 and so
    // 64, 1.5 gives 255, NaN gives 0, 0.5 gives 128, 0.2 gives 51, 0.75 gives 191, 0.1 gives 26,
    // 0.9 gives 230 and 0.3 gives 77.
    const Bytes eightBits = { 0, 64, 255, 255, 0, 128, 255, 255, 51, 0, 191, 128, 255, 255, 255, 0, 26, 230, 77, 255, 0, 0, 0, 255 };
    // Picks the listed channels of each of the six pixels (3 x 2) in order. { 0, 1, 2 } drops
    // alpha, and { 0 } keeps only red for the grey file.
    auto samplesOf = [&](std::initializer_list<int> channels) {
        std::vector<float> chosen;
        for (size_t pixel = 0; pixel < floats.size() / 4; ++pixel)
            for (int channel : channels)
                chosen.push_back(floats[pixel * 4 + size_t(channel)]);
        return floatSamples(chosen);
    };
    // Levels stored as k / 255 come back as k: a picture larger than a band of rows.
    const TestPicture large = patternPicture(300, 300, false);
    // Every non-alpha byte k becomes k / 255, so an exact round trip must give back the picture's
    // bytes, with alpha from opaque storage.
    std::vector<float> levels;
    for (size_t i = 0; i < large.rgba.size(); ++i)
        if (i % 4 != 3)
            levels.push_back(float(large.rgba[i]) / 255.0f);

    const TIFFSampleLayout rgb { .bitsPerSample = 32, .sampleFormat = SAMPLEFORMAT_IEEEFP };
    TIFFSampleLayout rgba = rgb;
    rgba.samplesPerPixel = 4;
    rgba.extraSample = EXTRASAMPLE_UNASSALPHA;
    TIFFSampleLayout tiledPlanes = rgba;
    tiledPlanes.tiled = true;
    tiledPlanes.separatePlanes = true;
    TIFFSampleLayout greyPredicted { .photometric = PHOTOMETRIC_MINISBLACK, .samplesPerPixel = 1, .bitsPerSample = 32,
                                     .sampleFormat = SAMPLEFORMAT_IEEEFP, .bigTIFF = true, .predictor = PREDICTOR_FLOATINGPOINT };
    TIFFSampleLayout bigEightBit { .bigTIFF = true, .tiled = true };
    TIFFSampleLayout largeStrip = rgb;
    // One uncompressed strip holding all 300 rows of 300 x 3 floats, 1,080,000 bytes of samples.
    largeStrip.rowsPerStrip = 300;
    largeStrip.compression = COMPRESSION_NONE;
    Bytes eightBitSamples;
    // The same eight-bit values without their alpha bytes, 18 samples for the 3 x 2 RGB tiles.
    for (size_t i = 0; i < eightBits.size(); ++i)
        if (i % 4 != 3)
            eightBitSamples.push_back(eightBits[i]);

    struct Case {
        const char* name;
        Bytes data;
        uint32_t width;
        Bytes expected;
        ImageAlphaInfo alphaInfo;
    };
    // Cases without alpha expect opaque(eightBits), and the grey case expects the red column
    // spread to grey. The alpha layouts expect the straight values premultiplied, so the fourth
    // pixel, at alpha 0, comes out as all zero.
    const Case cases[] = {
        { "float RGB in strips", encodeTIFFSamples(3, 2, samplesOf({ 0, 1, 2 }), rgb, folder.path()), 3, opaque(eightBits),
          ImageAlphaInfo::NoneSkipLast },
        { "float RGBA in strips", encodeTIFFSamples(3, 2, samplesOf({ 0, 1, 2, 3 }), rgba, folder.path()), 3, premultiplied(eightBits),
          ImageAlphaInfo::PremultipliedLast },
        { "float RGBA in tiles, a plane a sample", encodeTIFFSamples(3, 2, samplesOf({ 0, 1, 2, 3 }), tiledPlanes, folder.path()), 3,
          premultiplied(eightBits), ImageAlphaInfo::PremultipliedLast },
        { "float grey with the floating-point predictor, BigTIFF", encodeTIFFSamples(3, 2, samplesOf({ 0 }), greyPredicted, folder.path()),
          3, greyFromRed(eightBits, false), ImageAlphaInfo::NoneSkipLast },
        { "float RGB levels in one long strip", encodeTIFFSamples(300, 300, floatSamples(levels), largeStrip, folder.path()), 300,
          large.rgba, ImageAlphaInfo::NoneSkipLast },
        { "8-bit RGB in tiles, BigTIFF", encodeTIFFSamples(3, 2, eightBitSamples, bigEightBit, folder.path()), 3, opaque(eightBits),
          ImageAlphaInfo::NoneSkipLast },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode(c.data);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->pixelWidth(), c.width);
        EXPECT_EQ(image->alphaInfo(), c.alphaInfo);
        // Tolerance 0 holds for the floats too, so clamping and rounding must match the traced
        // bytes exactly.
        EXPECT_TRUE(pixelsNear(*image, c.expected, 0));
    }
}

TEST_F(ImageDecoderTest, PNGAndWebPReadTheOrientationFromTheirEXIFChunks)
{
    const TestPicture picture = patternPicture(4, 2, false);
    PNGLayout png = pngLayout(picture, false);
    // EXIF value 6 maps to Right in the table used by the JPEG test, so PNG must follow the same
    // mapping.
    png.exif = bareExifWithOrientation(6);
    const Bytes lossless = encodeWebP(picture, true, false);
    struct Case {
        const char* name;
        Bytes data;
        ImageOrientation expected;
    };
    const Case cases[] = {
        { "PNG eXIf", encodePNG(png), ImageOrientation::Right },
        { "PNG without eXIf", encodePNG(picture, false), ImageOrientation::Up },
        { "WebP bare EXIF", webPWithMetadata(lossless, 4, 2, false, {}, bareExifWithOrientation(8)), ImageOrientation::Left },
        { "WebP EXIF with header", webPWithMetadata(lossless, 4, 2, false, {}, exifBlockWithOrientation(3)), ImageOrientation::Down },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode(c.data);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->orientation(), c.expected);
        // Every case reads back the stored pixels unchanged, so the orientation is only reported,
        // never applied, for PNG and WebP.
        EXPECT_TRUE(pixelsNear(*image, opaque(picture.rgba), 0));
    }
}

TEST_F(ImageDecoderTest, HEICIsRotatedByTheDecoderAndReportedUp)
{
    // Quarters red, green / blue, white; turned a quarter clockwise they read blue, red / white, green.
    auto image = decode(encodeHEIC(blocksPicture(64, 32), { .orientation = heif_orientation_rotate_90_cw }));
    // Unlike the other formats, the 64 x 32 source comes back 32 x 64, so the turn was done while
    // decoding and no orientation is left to report.
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->orientation(), ImageOrientation::Up);
    ASSERT_EQ(image->pixelWidth(), 32u);
    ASSERT_EQ(image->pixelHeight(), 64u);
    // Centres of the four quarters of the turned picture, each checked against the colours listed
    // above to within 10.
    EXPECT_TRUE(pixelNear(*image, 8, 16, { 40, 50, 220, 255 }, 10));
    EXPECT_TRUE(pixelNear(*image, 24, 16, { 230, 30, 30, 255 }, 10));
    EXPECT_TRUE(pixelNear(*image, 8, 48, { 240, 240, 240, 255 }, 10));
    EXPECT_TRUE(pixelNear(*image, 24, 48, { 30, 200, 40, 255 }, 10));
}

// ---- Colour ------------------------------------------------------------------------------------

TEST_F(ImageDecoderTest, EmbeddedProfilesAreConvertedToSRGB)
{
    // A profile under which stored red means blue, so a decoder that applies it turns the red
    // picture blue and one that ignores it leaves it red.
    const Bytes swapped = swappedRedBlueProfile();
    const TestPicture red = solidPicture(16, 16, { 255, 0, 0, 255 });
    PNGLayout png = pngLayout(red, false);
    png.iccProfile = swapped;
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        { "PNG iCCP", encodePNG(png) },
        { "JPEG APP2", encodeJPEG(red, { .iccProfile = swapped }) },
        { "TIFF", encodeTIFF(red, { .iccProfile = swapped }, folder.path()) },
        { "WebP ICCP", webPWithMetadata(encodeWebP(red, true, false), 16, 16, false, swapped, {}) },
        { "HEIC prof", encodeHEIC(red, { .iccProfile = swapped }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode(c.data);
        ASSERT_NE(image, nullptr);
        // Every container carries the same profile in its own chunk or box, and all of them must
        // reach the same sRGB blue to within 12.
        EXPECT_TRUE(pixelNear(*image, 8, 8, { 0, 0, 255, 255 }, 12));
    }
}

TEST_F(ImageDecoderTest, ColourIsConvertedBeforePremultiplying)
{
    // Half-transparent red under the swapped profile: blue at full strength, then halved. Converting
    // premultiplied values would darken it through the tone curves instead.
    PNGLayout png = pngLayout(solidPicture(4, 4, { 255, 0, 0, 128 }), true);
    png.iccProfile = swappedRedBlueProfile();
    auto image = decode(encodePNG(png));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->alphaInfo(), ImageAlphaInfo::PremultipliedLast);
    // Blue at 255 scaled by 128 / 255 gives 128, next to alpha 128.
    EXPECT_TRUE(pixelNear(*image, 1, 1, { 0, 0, 128, 128 }, 2));
}

TEST_F(ImageDecoderTest, GreyProfilesAndUnusableProfiles)
{
    // Mid grey in linear light is much lighter in sRGB.
    PNGLayout grey = greyLayout(solidPicture(4, 4, { 128, 0, 0, 255 }), false, 8);
    grey.iccProfile = linearGreyProfile();
    auto image = decode(encodePNG(grey));
    ASSERT_NE(image, nullptr);
    // Linear 128 / 255 is about 0.502; the sRGB curve 1.055 * 0.502^(1 / 2.4) - 0.055 gives about
    // 0.737, and times 255 about 188.
    EXPECT_TRUE(pixelNear(*image, 0, 0, { 188, 188, 188, 255 }, 3));

    // A profile that cannot be read, or one for another colour space than the image's, leaves the
    // colours alone and says so once.
    const TestPicture picture = patternPicture(5, 3, false);
    // The first profile cannot be parsed; the second is a valid grey profile on an RGB TIFF, the
    // mismatched colour space case.
    for (const Bytes& profile : { bytesOf("not a profile at all, though long enough to look like one"), linearGreyProfile() }) {
        SystemLogCapture log;
        auto decoded = decode(encodeTIFF(picture, { .iccProfile = profile }, folder.path()));
        ASSERT_NE(decoded, nullptr);
        EXPECT_TRUE(pixelsNear(*decoded, opaque(picture.rgba), 0));
        // Exactly one log line per decode, not one per row or pixel, and the pixels must match the
        // source exactly.
        EXPECT_EQ(log.count("colour profile ignored"), 1u);
    }
}

TEST_F(ImageDecoderTest, CMYKJPEGsDecode)
{
    struct Case {
        const char* name;
        JPEGOptions options;
        std::array<uint8_t, 4> stored;
        std::array<int, 4> expected;
    };
    // With the Adobe marker the stored values are inverted (0 is full ink), as Adobe's programs write them.
    const Case cases[] = {
        { "Adobe CMYK red", { .inputSpace = JCS_CMYK }, { 255, 0, 0, 255 }, { 255, 0, 0, 255 } },
        { "Adobe CMYK half black", { .inputSpace = JCS_CMYK }, { 255, 255, 255, 127 }, { 127, 127, 127, 255 } },
        { "Adobe YCCK blue", { .inputSpace = JCS_CMYK, .storedSpace = JCS_YCCK }, { 0, 0, 255, 255 }, { 0, 0, 255, 255 } },
        { "plain CMYK green", { .inputSpace = JCS_CMYK, .adobeMarker = false }, { 255, 0, 255, 0 }, { 0, 255, 0, 255 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes a solid picture whose four channels are the stored CMYK values, and the
        // centre pixel of the 16 x 16 result is checked to within 4.
        auto image = decode(encodeJPEG(solidPicture(16, 16, c.stored), c.options));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->alphaInfo(), ImageAlphaInfo::NoneSkipLast);
        // With the Adobe marker, stored 255, 0, 0, 255 inverts to no cyan, full magenta and
        // yellow, no black, which is red. Without it, 255, 0, 255, 0 is full cyan and yellow,
        // which is green.
        EXPECT_TRUE(pixelNear(*image, 8, 8, c.expected, 4));
    }
}

// A CMYK TIFF under a CMYK profile is converted through it, as the same inks in a JPEG are; without
// one, the plain conversion stays.
TEST_F(ImageDecoderTest, CMYKTIFFsFollowTheirProfileAsCMYKJPEGsDo)
{
    const Bytes profile = swappedRedBlueCMYKProfile();
    struct Colour {
        const char* name;
        std::array<uint8_t, 4> inks;
        std::array<int, 4> plain;
        std::array<int, 4> profiled;
    };
    const Colour colours[] = {
        { "cyan ink", { 255, 0, 0, 0 }, { 0, 255, 255, 255 }, { 255, 255, 0, 255 } },
        { "magenta and yellow ink", { 0, 255, 255, 0 }, { 255, 0, 0, 255 }, { 0, 0, 255, 255 } },
        { "half black", { 0, 0, 0, 128 }, { 127, 127, 127, 255 }, { 127, 127, 127, 255 } },
        { "no ink", { 0, 0, 0, 0 }, { 255, 255, 255, 255 }, { 255, 255, 255, 255 } },
    };
    const TIFFSampleLayout cmyk { .photometric = PHOTOMETRIC_SEPARATED, .samplesPerPixel = 4 };
    TIFFSampleLayout profiled = cmyk;
    profiled.iccProfile = profile;
    TIFFSampleLayout sixteenBitTiledPlanes = profiled;
    sixteenBitTiledPlanes.bitsPerSample = 16;
    sixteenBitTiledPlanes.tiled = true;
    sixteenBitTiledPlanes.separatePlanes = true;
    // For each colour a JPEG and three 20 x 20 TIFFs of the same inks are decoded: plain, profiled
    // in strips, and profiled 16-bit in tiles.
    for (const Colour& colour : colours) {
        SCOPED_TRACE(colour.name);
        Bytes eight, sixteen;
        for (int i = 0; i < 20 * 20; ++i)
            for (uint8_t ink : colour.inks) {
                eight.push_back(ink);
                // The high byte holds the ink and the low byte differs from it, so the 16-bit
                // samples are not simply ink * 257. The bytes follow the machine's byte order.
                const uint16_t wide = uint16_t(ink << 8 | (ink ^ 0x3C));
                sixteen.insert(sixteen.end(), reinterpret_cast<const uint8_t*>(&wide), reinterpret_cast<const uint8_t*>(&wide) + 2);
            }
        // The JPEG is written without the Adobe marker, so its inks are stored as they are, and
        // its decoded pixel becomes the reference for the TIFFs.
        auto jpeg = decode(encodeJPEG(solidPicture(16, 16, colour.inks), { .inputSpace = JCS_CMYK, .adobeMarker = false, .iccProfile = profile }));
        ASSERT_NE(jpeg, nullptr);
        EXPECT_TRUE(pixelNear(*jpeg, 8, 8, colour.profiled, 4));
        const uint8_t* jpegPixel = jpeg->pixel(8, 8);
        const std::array<int, 4> asJPEG = { jpegPixel[0], jpegPixel[1], jpegPixel[2], jpegPixel[3] };

        // Declared after the JPEG decode, so the final check only covers the TIFF decodes.
        SystemLogCapture log;
        auto plain = decode(encodeTIFFSamples(20, 20, eight, cmyk, folder.path()));
        ASSERT_NE(plain, nullptr);
        // Without a profile the plain conversion gives 255 minus the ink, with black subtracted as
        // well: cyan ink 255 gives 0, 255, 255, and black 128 gives 127 in each channel.
        EXPECT_TRUE(pixelNear(*plain, 10, 10, colour.plain, 1));
        for (const auto& [name, file] : { std::pair { "8 bits in strips", encodeTIFFSamples(20, 20, eight, profiled, folder.path()) },
                                          std::pair { "16 bits in tiles, a plane an ink",
                                                      encodeTIFFSamples(20, 20, sixteen, sixteenBitTiledPlanes, folder.path()) } }) {
            SCOPED_TRACE(name);
            auto image = decode(file);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->alphaInfo(), ImageAlphaInfo::NoneSkipLast);
            EXPECT_TRUE(pixelNear(*image, 10, 10, colour.profiled, 4));
            // The far corner (19, 19) must match the JPEG's centre pixel within 3, so both formats
            // go through the profile the same way.
            EXPECT_TRUE(pixelNear(*image, 19, 19, asJPEG, 3));
        }
        // None of the three TIFF decodes may give up on the CMYK profile.
        EXPECT_FALSE(log.contains("colour profile ignored"));
    }
}

// ---- Damaged and refused input -----------------------------------------------------------------

Bytes cut(Bytes data, double fraction)
{
    // Keeps the first size * fraction bytes, rounded down; 0.5 of 1001 bytes keeps 500.
    data.resize(size_t(double(data.size()) * fraction));
    return data;
}

// Changes the size in a JPEG's first SOF marker.
Bytes withJPEGSize(Bytes data, uint16_t width, uint16_t height)
{
    // Starts after the two-byte start marker and matches only baseline (C0) and progressive (C2)
    // frame markers. The bound keeps i + 8 inside the data.
    for (size_t i = 2; i + 9 < data.size(); ++i) {
        if (data[i] == 0xFF && (data[i + 1] == 0xC0 || data[i + 1] == 0xC2)) {
            // After marker, two length bytes and one precision byte come height then width, each
            // two bytes with the high byte first.
            data[i + 5] = uint8_t(height >> 8);
            data[i + 6] = uint8_t(height);
            data[i + 7] = uint8_t(width >> 8);
            data[i + 8] = uint8_t(width);
            return data;
        }
    }
    // A picture with no matching marker fails the running test but is returned unchanged, so the
    // case still runs.
    ADD_FAILURE() << "no SOF marker";
    return data;
}

TEST_F(ImageDecoderTest, DamagedOrRefusedInputGivesNullAndOneLogLine)
{
    const TestPicture picture = patternPicture(40, 40, true);
    const Bytes png = encodePNG(picture, true);
    Bytes badChecksum = png;
    // 8 signature bytes, 4 length bytes, 4 type bytes and 13 header bytes put the first CRC byte
    // at index 29.
    badChecksum[29] ^= 0xFF; // the IHDR's CRC
    const Bytes tiff = encodeTIFF(picture, { .withAlpha = true }, folder.path());
    // One row 70000 pixels wide, the same width the PNG and its header-only case use for the width
    // limit.
    const Bytes wideTIFF = encodeTIFF(solidPicture(70000, 1, { 1, 2, 3, 255 }), { .grey = true }, folder.path());
    // A 24-byte file type box: size, type, major brand, minor version and two compatible brands,
    // with nothing after it.
    Bytes ftypOnly = { 0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c' };
    const Bytes jpeg = encodeJPEG(picture, { .iccProfile = swappedRedBlueProfile() });
    const TIFFSampleLayout floatRGB { .bitsPerSample = 32, .sampleFormat = SAMPLEFORMAT_IEEEFP, .rowsPerStrip = 40 };
    const Bytes floatTIFF = encodeTIFFSamples(40, 40, floatSamples(std::vector<float>(40 * 40 * 3, 0.5f)), floatRGB, folder.path());
    const TIFFSampleLayout floatCMYK { .photometric = PHOTOMETRIC_SEPARATED, .samplesPerPixel = 4, .bitsPerSample = 32,
                                       .sampleFormat = SAMPLEFORMAT_IEEEFP };
    TIFFSampleLayout bigTIFF { .bigTIFF = true };

    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        { "empty", {} },
        { "text", bytesOf("hello, world") },
        { "RIFF that is not WebP", bytesOf("RIFF\x10\0\0\0WAVEfmt ") },
        { "ftyp of a movie", Bytes { 0, 0, 0, 16, 'f', 't', 'y', 'p', 'm', 'p', '4', '2', 0, 0, 0, 0 } },
        { "PNG signature only", Bytes(png.begin(), png.begin() + 8) },
        { "PNG cut in the image data", cut(png, 0.6) },
        { "PNG without image data", pngHeaderOnly(40, 40) },
        { "PNG header checksum wrong", badChecksum },
        { "PNG of zero width", pngHeaderOnly(0, 40) },
        { "PNG wider than the limit", pngHeaderOnly(70000, 1) },
        { "PNG with too many pixels", pngHeaderOnly(60000, 60000) },
        { "JPEG cut in its header", Bytes(jpeg.begin(), jpeg.begin() + 300) },
        { "JPEG with too many pixels", withJPEGSize(encodeJPEG(picture), 65500, 65500) },
        { "JPEG of zero height", withJPEGSize(encodeJPEG(picture), 40, 0) },
        { "JPEG signature then noise", Bytes { 0xFF, 0xD8, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78 } },
        { "TIFF cut in half", cut(tiff, 0.5) },
        { "TIFF header only", Bytes(tiff.begin(), tiff.begin() + 8) },
        { "TIFF wider than the limit", wideTIFF },
        { "float TIFF cut in half", cut(floatTIFF, 0.5) },
        { "float CMYK TIFF", encodeTIFFSamples(2, 2, floatSamples(std::vector<float>(16, 0.5f)), floatCMYK, folder.path()) },
        { "BigTIFF cut in half", cut(encodeTIFFSamples(40, 40, Bytes(40 * 40 * 3, 7), bigTIFF, folder.path()), 0.5) },
        { "WebP cut in half", cut(encodeWebP(picture, false, true), 0.5) },
        { "WebP with too many pixels", webPHeaderOnly(16384, 16384) },
        { "HEIC cut in half", cut(encodeHEIC(blocksPicture(32, 32)), 0.5) },
        { "HEIC file type box only", ftypOnly },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemLogCapture log;
        // The reason that goes to the log is also there for a caller that tells the user.
        ImageDecoder::FailureNote note;
        // The note is created before the call and checked after it; whatever the format or damage,
        // the decode must give null, exactly one ImageDecoder line, and a reason the log also
        // contains.
        EXPECT_EQ(decode(c.data), nullptr);
        EXPECT_EQ(log.count("ImageDecoder"), 1u);
        EXPECT_FALSE(note.reason().empty());
        EXPECT_TRUE(log.contains(note.reason()));
    }
}

TEST_F(ImageDecoderTest, JPEGFailuresAreLoggedWithTheLibrarysValuesFilledIn)
{
    SystemLogCapture log;
    // Width 65535 is above the 65500 maximum the message states, so the JPEG library itself
    // refuses the frame.
    EXPECT_EQ(decode(withJPEGSize(encodeJPEG(patternPicture(40, 40, false)), 65535, 8)), nullptr);
    // The count matches the whole sentence with the number in it, so a message left with its
    // placeholder unfilled fails.
    EXPECT_EQ(log.count("Maximum supported image dimension is 65500 pixels"), 1u);
}

TEST_F(ImageDecoderTest, TruncatedJPEGGivesThePartialImage)
{
    // What the stream no longer holds comes out mid grey, as the platform's loader shows it.
    const Bytes jpeg = encodeJPEG(solidPicture(64, 128, { 230, 30, 30, 255 }));
    size_t scan = 0;
    // Keeps the last start-of-scan marker found, so the cut below falls inside the final scan's
    // data.
    for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            scan = i;
    }
    ASSERT_GT(scan, 0u);
    SystemLogCapture log;
    // Cuts halfway through the scan's data: the top rows are in the stream and the bottom ones are
    // not.
    auto image = decode(Bytes(jpeg.begin(), jpeg.begin() + long(scan + (jpeg.size() - scan) / 2)));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->pixelHeight(), 128u);
    EXPECT_TRUE(pixelNear(*image, 16, 2, { 230, 30, 30, 255 }, 8));
    // Row 126, near the bottom of the 128 rows, was never read and must come out as 128 grey
    // within 2, while the full height is kept.
    EXPECT_TRUE(pixelNear(*image, 16, 126, { 128, 128, 128, 255 }, 2));
    // A damaged stream that still yields an image is logged once, not refused.
    EXPECT_EQ(log.count("damaged"), 1u);
}

// ---- Files -------------------------------------------------------------------------------------

TEST_F(ImageDecoderTest, ReadsFilesAndRefusesWhatIsNotOne)
{
    const TestPicture picture = patternPicture(5, 3, true);
    const std::filesystem::path path = folder / "picture.png";
    {
        const Bytes png = encodePNG(picture, true);
        // The stream is a temporary, so it is closed and flushed at the end of the statement,
        // before the file is read back.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    auto image = ImageDecoder::imageWithContentsOfFile(path);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(pixelsNear(*image, premultiplied(picture.rgba), 0));

    // A missing file and a folder in place of a file must each give null.
    for (const std::filesystem::path& bad : { folder / "missing.png", folder.path() }) {
        SCOPED_TRACE(bad);
        SystemLogCapture log;
        EXPECT_EQ(ImageDecoder::imageWithContentsOfFile(bad), nullptr);
        // Each refused path writes exactly one log line of any kind.
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

} // namespace
