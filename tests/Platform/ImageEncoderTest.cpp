/*
 * Encodes pixel buffers to PNG and JPEG through ImageEncoder and checks the results by decoding
 * them with ImageDecoder. inputFrom lays a test picture out in one EncoderPixelLayout, with
 * optional row padding and a varying fourth byte, and png and jpeg wrap the whole-buffer encoders.
 * The row-by-row encoders must produce the same bytes as the whole-buffer ones. Other tests pin
 * down IHDR fields and JPEG markers, unpremultiplying and saturation, clamping of quality and
 * refusal of bad levels, and the Error domain, code and text for refused input, library failures,
 * missing rows and an output sink that stops.
 */
#include "ImageEncoder.h"

#include "FoundationErrors.h"
#include "ImageDecoder.h"
#include "ImageDecoderTestEncoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

using platform::Data;
using platform::EncoderPixelLayout;
using platform::Error;
using platform::Image;
using platform::ImageAlphaInfo;
using platform::ImageDecoder;
using platform::ImageEncoder;
using namespace tavric::test;

namespace {

const char* layoutName(EncoderPixelLayout layout)
{
    // Gives SCOPED_TRACE a readable name for the layout.
    switch (layout) {
    case EncoderPixelLayout::RGBAPremultipliedLast:
        return "RGBAPremultipliedLast";
    case EncoderPixelLayout::RGBXSkipLast:
        return "RGBXSkipLast";
    case EncoderPixelLayout::Grey:
        return "Grey";
    }
    // Reached only by a value outside the three enumerators.
    return "?";
}

// Pixels as an encoder is handed them: rows of `stride` bytes, the bytes past each row filled with
// a value the output must not depend on.
struct EncoderInput {
    uint32_t width = 0;
    uint32_t height = 0;
    // Bytes from the start of one row to the next: width * 1 for Grey, or width * 4, plus padding.
    // The excess holds filler.
    size_t stride = 0;
    EncoderPixelLayout layout = EncoderPixelLayout::RGBXSkipLast;
    Bytes bytes;

    const uint8_t* pixel(uint32_t x, uint32_t y) const
    {
        // A pointer into bytes with no bounds check. Grey pixels are 1 byte and the other layouts
        // 4.
        return bytes.data() + y * stride + x * (layout == EncoderPixelLayout::Grey ? 1 : 4);
    }
};

// The picture in the layout: premultiplied RGBA; RGB with a noisy fourth byte; or the red channel as grey.
EncoderInput inputFrom(const TestPicture& picture, EncoderPixelLayout layout, size_t padding = 0)
{
    // Grey keeps one byte per pixel, and the other layouts four.
    const size_t pixelBytes = layout == EncoderPixelLayout::Grey ? 1 : 4;
    EncoderInput input { picture.width, picture.height, picture.width * pixelBytes + padding, layout, {} };
    // Padding, and any byte not overwritten below, keeps 0xA5, the value that no output may depend
    // on.
    input.bytes.assign(input.stride * picture.height, 0xA5);
    // Only the premultiplied layout gets premultiplied colour. RGBX and Grey take the picture's
    // colour as stored.
    const Bytes source = layout == EncoderPixelLayout::RGBAPremultipliedLast ? premultiplied(picture.rgba) : picture.rgba;
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            const uint8_t* from = source.data() + (size_t(y) * picture.width + x) * 4;
            uint8_t* to = input.bytes.data() + y * input.stride + x * pixelBytes;
            if (layout == EncoderPixelLayout::Grey) {
                // Grey takes only red. The round-trip test compares every decoded channel against
                // this one byte.
                to[0] = from[0];
            } else {
                std::memcpy(to, from, 4);
                // The fourth byte becomes a value that depends on position and wraps: (4, 0) gives
                // 284 mod 256 = 28. An encoder that read it as alpha would show in the output.
                if (layout == EncoderPixelLayout::RGBXSkipLast)
                    to[3] = uint8_t(x * 71 + y * 13);
            }
        }
    }
    return input;
}

std::optional<Data> png(const EncoderInput& input, int level = 6, Error* error = nullptr)
{
    // Passes level and error straight through. error may be null, and tests then check only
    // success or failure.
    return ImageEncoder::PNGRepresentation(input.bytes.data(), input.width, input.height, input.stride, input.layout, level,
                                           error);
}

std::optional<Data> jpeg(const EncoderInput& input, float quality = 0.95f, Error* error = nullptr)
{
    return ImageEncoder::JPEGRepresentation(input.bytes.data(), input.width, input.height, input.stride, input.layout,
                                            quality, error);
}

// Smooth gradients, as a lossy codec keeps them well.
TestPicture smoothPicture(uint32_t width, uint32_t height)
{
    // Red runs from 40 to below 200, green from 200 down to above 50, and blue from 90 to below
    // 150. No channel reaches 0 or 255 before noise is added.
    TestPicture picture { width, height, Bytes(size_t(width) * height * 4) };
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* pixel = picture.rgba.data() + (size_t(y) * width + x) * 4;
            pixel[0] = uint8_t(40 + x * 160 / width);
            pixel[1] = uint8_t(200 - y * 150 / height);
            pixel[2] = uint8_t(90 + (x + y) * 60 / (width + height));
            pixel[3] = 255;
        }
    }
    return picture;
}

// Gradients, edges and sensor-like noise, so that how hard zlib works shows in the size.
TestPicture photoLikePicture(uint32_t width, uint32_t height)
{
    TestPicture picture = smoothPicture(width, height);
    // A fixed seed makes every call produce the same picture, so encodings can be compared byte
    // for byte.
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* pixel = picture.rgba.data() + (size_t(y) * width + x) * 4;
            // A centred disc whose squared radius is width * height / 10. Inside it 50 is added to
            // each colour, which gives sharp edges for the codecs.
            const bool inDisc = (x - width / 2.0) * (x - width / 2.0) + (y - height / 2.0) * (y - height / 2.0)
                                < width * height / 10.0;
            for (int c = 0; c < 3; ++c) {
                // One linear congruential step. The top three bits give 0 to 7, so noise runs from
                // -4 to 3.
                seed = seed * 1664525 + 1013904223;
                const int noise = int(seed >> 29) - 4;
                // Clamping to 0..255 makes bright colours in the disc saturate instead of
                // wrapping.
                pixel[c] = uint8_t(std::clamp(int(pixel[c]) + noise + (inDisc ? 50 : 0), 0, 255));
            }
        }
    }
    return picture;
}

// The IHDR fields of a PNG: bit depth, colour type, interlace method.
struct PNGHeader {
    // -1 marks a field that was not read.
    int bitDepth = -1;
    int colorType = -1;
    int interlace = -1;
};

PNGHeader pngHeader(const Data& data)
{
    // Fewer than 29 bytes cannot reach the interlace byte, so all three fields stay -1.
    if (data.size() < 29)
        return {};
    // A PNG begins with the 8-byte signature, then the IHDR chunk's 4-byte length, 4-byte type,
    // 4-byte width and 4-byte height. So bit depth is byte 24 and colour type 25, compression and
    // filter are 26 and 27, and interlace is 28.
    return { data[24], data[25], data[28] };
}

} // namespace

TEST(ImageEncoderTest, PNGRoundTripsEveryLayoutThroughTheDecoder)
{
    struct Case {
        EncoderPixelLayout layout;
        bool withAlpha;
        int colorType;
    };
    // The premultiplied layout gives an RGBA PNG even when every pixel is opaque: the colour type
    // follows the layout, not the content.
    for (const Case& test : { Case { EncoderPixelLayout::RGBAPremultipliedLast, true, PNG_COLOR_TYPE_RGB_ALPHA },
                              Case { EncoderPixelLayout::RGBAPremultipliedLast, false, PNG_COLOR_TYPE_RGB_ALPHA },
                              Case { EncoderPixelLayout::RGBXSkipLast, false, PNG_COLOR_TYPE_RGB },
                              Case { EncoderPixelLayout::Grey, false, PNG_COLOR_TYPE_GRAY } }) {
        SCOPED_TRACE(std::string(layoutName(test.layout)) + (test.withAlpha ? " with alpha" : " opaque"));
        // 13 x 7 is odd both ways, and alpha varies only when withAlpha is set.
        const TestPicture picture = patternPicture(13, 7, test.withAlpha);
        const EncoderInput input = inputFrom(picture, test.layout);
        Error error;
        const std::optional<Data> encoded = png(input, 6, &error);
        ASSERT_TRUE(encoded) << error.description;
        const PNGHeader header = pngHeader(*encoded);
        EXPECT_EQ(header.bitDepth, 8);
        EXPECT_EQ(header.colorType, test.colorType);
        EXPECT_EQ(header.interlace, PNG_INTERLACE_NONE);

        const std::shared_ptr<Image> decoded = ImageDecoder::imageWithData(*encoded);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->pixelWidth(), picture.width);
        ASSERT_EQ(decoded->pixelHeight(), picture.height);
        // An RGBA file decodes to premultiplied last, and RGB and grey files to a skipped fourth
        // byte.
        EXPECT_EQ(decoded->alphaInfo(), test.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? ImageAlphaInfo::PremultipliedLast
                                                                                    : ImageAlphaInfo::NoneSkipLast);
        // Opaque pixels come back exactly; translucent ones, premultiplied again by the decoder,
        // within one level of what was encoded; alpha always exactly.
        int failures = 0;
        // Stops after three bad pixels so that a systematic error does not flood the log.
        for (uint32_t y = 0; y < picture.height && failures < 3; ++y) {
            for (uint32_t x = 0; x < picture.width && failures < 3; ++x) {
                const uint8_t* in = input.pixel(x, y);
                const uint8_t* out = decoded->pixel(x, y);
                const bool grey = test.layout == EncoderPixelLayout::Grey;
                // Only the premultiplied layout carries alpha, and any other layout must come back
                // at 255.
                const int alpha = test.layout == EncoderPixelLayout::RGBAPremultipliedLast ? in[3] : 255;
                const int tolerance = alpha == 255 ? 0 : 1;
                bool matches = out[3] == alpha;
                // A grey pixel must come back with all three colour channels equal to its single
                // byte.
                for (int c = 0; c < 3; ++c)
                    matches = matches && std::abs(int(out[c]) - int(grey ? in[0] : in[c])) <= tolerance;
                // A fully transparent pixel must come back with zero colour even though the
                // tolerance is one.
                if (alpha == 0)
                    matches = matches && out[0] == 0 && out[1] == 0 && out[2] == 0;
                if (!matches) {
                    ++failures;
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") came back " << int(out[0]) << ", " << int(out[1])
                                  << ", " << int(out[2]) << ", " << int(out[3]);
                }
            }
        }
    }
}

// Premultiplied values that do not survive a naive division: small alphas, where one level of
// colour is a large step of straight colour, and colours above their alpha, which are not valid
// premultiplied values and must saturate instead of wrapping.
TEST(ImageEncoderTest, PNGUnpremultipliesSmallAlphasAndSaturatesInvalidColours)
{
    const Bytes pixels = { 1, 0, 2, 3, /**/ 1, 1, 1, 1, /**/ 200, 10, 0, 100, /**/ 255, 9, 0, 0, /**/ 30, 60, 90, 20 };
    // The stride is the whole 20-byte buffer, holding one row of five pixels.
    const std::optional<Data> encoded
        = ImageEncoder::PNGRepresentation(pixels.data(), 5, 1, pixels.size(), EncoderPixelLayout::RGBAPremultipliedLast, 6);
    ASSERT_TRUE(encoded);
    const std::shared_ptr<Image> decoded = ImageDecoder::imageWithData(*encoded);
    ASSERT_TRUE(decoded);
    // (1, 0, 2, 3) unpremultiplies to 85, 0, 170 and premultiplies back exactly. (200, 10, 0, 100)
    // has red above alpha, which saturates at 255 and returns as 100. (255, 9, 0, 0) has alpha 0
    // and returns all zero. (30, 60, 90, 20) saturates every channel and returns as 20s.
    const Bytes expected = { 1, 0, 2, 3, /**/ 1, 1, 1, 1, /**/ 100, 10, 0, 100, /**/ 0, 0, 0, 0, /**/ 20, 20, 20, 20 };
    EXPECT_EQ(decoded->pixels(), expected);
}

TEST(ImageEncoderTest, OutputDoesNotDependOnTheBytesPastEachRow)
{
    const TestPicture picture = patternPicture(9, 5, true);
    for (EncoderPixelLayout layout :
         { EncoderPixelLayout::RGBAPremultipliedLast, EncoderPixelLayout::RGBXSkipLast, EncoderPixelLayout::Grey }) {
        SCOPED_TRACE(layoutName(layout));
        const EncoderInput tight = inputFrom(picture, layout);
        // 11 padding bytes, filled with 0xA5, make the stride unlike the tight one and, for the
        // 4-byte layouts, not a multiple of 4.
        const EncoderInput padded = inputFrom(picture, layout, 11);
        const std::optional<Data> tightPNG = png(tight);
        const std::optional<Data> tightJPEG = jpeg(tight);
        ASSERT_TRUE(tightPNG && tightJPEG);
        // Optionals compared byte for byte: the same picture must give identical PNG and JPEG
        // files whatever lies between the rows.
        EXPECT_EQ(png(padded), tightPNG);
        EXPECT_EQ(jpeg(padded), tightJPEG);
    }
}

TEST(ImageEncoderTest, JPEGRoundTripsASmoothPictureCloselyAtHighQuality)
{
    const TestPicture picture = smoothPicture(64, 48);
    for (EncoderPixelLayout layout :
         { EncoderPixelLayout::RGBXSkipLast, EncoderPixelLayout::RGBAPremultipliedLast, EncoderPixelLayout::Grey }) {
        SCOPED_TRACE(layoutName(layout));
        const EncoderInput input = inputFrom(picture, layout);
        Error error;
        const std::optional<Data> encoded = jpeg(input, 0.95f, &error);
        ASSERT_TRUE(encoded) << error.description;
        ASSERT_GE(encoded->size(), 4u);
        // 0xFF 0xD8 is the JPEG start-of-image marker and 0xFF 0xD9 the end-of-image marker, so
        // the stream was written to its end.
        EXPECT_EQ((*encoded)[0], 0xFF);
        EXPECT_EQ((*encoded)[1], 0xD8);
        EXPECT_EQ((*encoded)[encoded->size() - 2], 0xFF);
        EXPECT_EQ((*encoded)[encoded->size() - 1], 0xD9);

        const std::shared_ptr<Image> decoded = ImageDecoder::imageWithData(*encoded);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->pixelWidth(), picture.width);
        ASSERT_EQ(decoded->pixelHeight(), picture.height);
        // JPEG carries no alpha, so even the premultiplied input decodes without it.
        // smoothPicture's alpha is 255 everywhere, so premultiplying left the colour unchanged.
        EXPECT_EQ(decoded->alphaInfo(), ImageAlphaInfo::NoneSkipLast);
        const bool grey = layout == EncoderPixelLayout::Grey;
        double totalError = 0;
        int maximumError = 0;
        for (uint32_t y = 0; y < picture.height; ++y) {
            for (uint32_t x = 0; x < picture.width; ++x) {
                const uint8_t* in = input.pixel(x, y);
                const uint8_t* out = decoded->pixel(x, y);
                for (int c = 0; c < 3; ++c) {
                    const int difference = std::abs(int(out[c]) - int(grey ? in[0] : in[c]));
                    totalError += difference;
                    maximumError = std::max(maximumError, difference);
                }
                EXPECT_EQ(out[3], 255);
            }
        }
        // Mean absolute error per channel must stay under 1.5, and no channel may be off by more
        // than 8.
        EXPECT_LT(totalError / (picture.width * picture.height * 3.0), 1.5);
        EXPECT_LE(maximumError, 8);
    }
}

// Noise at full quality compresses poorly, so the output outgrows its first buffer several times;
// every byte written before a growth must survive it.
TEST(ImageEncoderTest, JPEGLargerThanItsFirstBufferDecodesWhole)
{
    const TestPicture picture = photoLikePicture(1024, 512);
    const EncoderInput input = inputFrom(picture, EncoderPixelLayout::RGBXSkipLast);
    // Quality 1.0 is the top of the scale, where noise compresses worst.
    const std::optional<Data> encoded = jpeg(input, 1.0f);
    ASSERT_TRUE(encoded);
    // Over 256 KiB, so the output must have outgrown a small first buffer.
    EXPECT_GT(encoded->size(), 256u * 1024);
    const std::shared_ptr<Image> decoded = ImageDecoder::imageWithData(*encoded);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->pixelWidth(), picture.width);
    ASSERT_EQ(decoded->pixelHeight(), picture.height);
    double totalError = 0;
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            // RGBX input holds the picture's colour unchanged, so decoded pixels are compared
            // against the picture itself.
            for (int c = 0; c < 3; ++c)
                totalError += std::abs(int(decoded->pixel(x, y)[c]) - int(picture.pixel(x, y)[c]));
        }
    }
    EXPECT_LT(totalError / (picture.width * picture.height * 3.0), 2.0);
}

TEST(ImageEncoderTest, JPEGQualityMapsOntoTheLibraryScale)
{
    const EncoderInput input = inputFrom(photoLikePicture(64, 64), EncoderPixelLayout::RGBXSkipLast);
    // Out-of-range and NaN qualities are clamped, not refused: they give the ends of the scale.
    EXPECT_EQ(jpeg(input, -3.0f), jpeg(input, 0.0f));
    EXPECT_EQ(jpeg(input, NAN), jpeg(input, 0.0f));
    EXPECT_EQ(jpeg(input, 7.0f), jpeg(input, 1.0f));
    const std::optional<Data> low = jpeg(input, 0.3f);
    const std::optional<Data> high = jpeg(input, 0.95f);
    ASSERT_TRUE(low && high);
    // On this noisy picture, lower quality must give a strictly smaller file.
    EXPECT_LT(low->size(), high->size());
}

TEST(ImageEncoderTest, HigherPNGCompressionLevelIsNeverLarger)
{
    const EncoderInput input = inputFrom(photoLikePicture(256, 192), EncoderPixelLayout::RGBXSkipLast);
    const std::optional<Data> fastest = png(input, 1);
    const std::optional<Data> smallest = png(input, 9);
    // Level 0 stores the data without compressing it.
    const std::optional<Data> stored = png(input, 0);
    ASSERT_TRUE(fastest && smallest && stored);
    // Level 9 may equal level 1 but must not exceed it, while level 1 must beat storing.
    EXPECT_LE(smallest->size(), fastest->size());
    EXPECT_LT(fastest->size(), stored->size());
    // Every level decodes to the same pixels.
    const std::shared_ptr<Image> fromStored = ImageDecoder::imageWithData(*stored);
    const std::shared_ptr<Image> fromSmallest = ImageDecoder::imageWithData(*smallest);
    ASSERT_TRUE(fromStored && fromSmallest);
    // PNG is lossless at every level, so stored and level-9 files decode to identical bytes.
    EXPECT_EQ(fromStored->pixels(), fromSmallest->pixels());
}

TEST(ImageEncoderTest, RefusesInvalidInputWithAnError)
{
    // 280000 bytes cover both the 65536-pixel row and the 65536-pixel column at 4 bytes each, so
    // only the size limit can refuse them.
    const Bytes pixels(70000 * 4, 0x80);
    struct Case {
        const char* name;
        const uint8_t* pixels;
        uint32_t width;
        uint32_t height;
        size_t stride;
        EncoderPixelLayout layout;
    };
    constexpr auto rgba = EncoderPixelLayout::RGBAPremultipliedLast;
    constexpr auto grey = EncoderPixelLayout::Grey;
    // In the last case, with height 3, the last row would start 2 * (SIZE_MAX / 2 + 1) bytes in,
    // which overflows size_t. The stride is not short, so only a wraparound check can refuse it.
    const Case cases[] = {
        { "no pixels", nullptr, 4, 4, 16, rgba },
        { "zero width", pixels.data(), 0, 4, 16, rgba },
        { "zero height", pixels.data(), 4, 0, 16, rgba },
        { "width over 65535", pixels.data(), 65536, 1, 65536 * 4, rgba },
        { "height over 65535", pixels.data(), 1, 65536, 4, rgba },
        { "stride shorter than an RGBA row", pixels.data(), 4, 4, 15, rgba },
        { "stride shorter than a grey row", pixels.data(), 4, 4, 3, grey },
        { "stride that wraps the address space", pixels.data(), 4, 3, SIZE_MAX / 2 + 1, rgba },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Error pngError;
        EXPECT_FALSE(ImageEncoder::PNGRepresentation(test.pixels, test.width, test.height, test.stride, test.layout, 6, &pngError));
        // Every refusal, PNG or JPEG, reports NSCocoaErrorDomain and NSFileWriteUnknownError with
        // a non-empty description.
        EXPECT_EQ(pngError.domain, platform::NSCocoaErrorDomain);
        EXPECT_EQ(pngError.code, platform::NSFileWriteUnknownError);
        EXPECT_FALSE(pngError.description.empty());
        Error jpegError;
        EXPECT_FALSE(ImageEncoder::JPEGRepresentation(test.pixels, test.width, test.height, test.stride, test.layout, 0.9f, &jpegError));
        EXPECT_EQ(jpegError.domain, platform::NSCocoaErrorDomain);
        EXPECT_EQ(jpegError.code, platform::NSFileWriteUnknownError);
        EXPECT_FALSE(jpegError.description.empty());
        // Without an error to fill, the refusal is the same.
        EXPECT_FALSE(ImageEncoder::PNGRepresentation(test.pixels, test.width, test.height, test.stride, test.layout, 6));
    }
    // PNG levels outside 0..9 are refused, unlike out-of-range JPEG qualities, which are clamped.
    for (int level : { -1, 10 }) {
        SCOPED_TRACE(level);
        Error error;
        EXPECT_FALSE(ImageEncoder::PNGRepresentation(pixels.data(), 4, 4, 16, rgba, level, &error));
        EXPECT_EQ(error.code, platform::NSFileWriteUnknownError);
    }
}

// libjpeg stops at 65500 pixels a side, inside the sizes the encoder accepts; its fatal error must
// come back as an Error, not unwind through the library or end the process.
TEST(ImageEncoderTest, JPEGLibraryErrorComesBackAsAnError)
{
    // One pixel past the library's 65500 limit, but within the 65535 that the encoder accepts.
    const uint32_t width = 65501;
    const Bytes row(size_t(width) * 4, 0x40);
    Error error;
    EXPECT_FALSE(ImageEncoder::JPEGRepresentation(row.data(), width, 1, row.size(), EncoderPixelLayout::RGBXSkipLast, 0.9f,
                                                  &error));
    EXPECT_EQ(error.domain, platform::NSCocoaErrorDomain);
    EXPECT_EQ(error.code, platform::NSFileWriteUnknownError);
    // The description names the failed encoding rather than a refusal of the arguments.
    EXPECT_NE(error.description.find("JPEG encoding failed"), std::string::npos) << error.description;
    // The same encoder still works afterwards.
    EXPECT_TRUE(ImageEncoder::JPEGRepresentation(row.data(), 100, 1, row.size(), EncoderPixelLayout::RGBXSkipLast, 0.9f));
}

// A PNG of rows handed over one at a time comes out in pieces as it is made, and the pieces are
// the bytes the whole picture makes; a row that cannot be had, or an output that takes no more,
// fails the encoding with an Error, also after the first bytes went out.
TEST(ImageEncoderTest, PNGOfRowsComesOutInPiecesThatMakeThePNGOfTheWholePicture)
{
    // 300 x 200 gives enough data for the test's demand that the output arrive in more than one
    // piece.
    const TestPicture picture = photoLikePicture(300, 200);
    for (EncoderPixelLayout layout :
         { EncoderPixelLayout::RGBAPremultipliedLast, EncoderPixelLayout::RGBXSkipLast, EncoderPixelLayout::Grey }) {
        SCOPED_TRACE(layoutName(layout));
        // Three padding bytes per row. The whole stride-long row is copied into the callback's
        // buffer.
        const EncoderInput input = inputFrom(picture, layout, 3);
        std::vector<uint32_t> asked;
        Bytes row(input.stride);
        Data streamed;
        size_t pieces = 0, rowsAskedAtFirstPiece = 0;
        ASSERT_TRUE(ImageEncoder::PNGRepresentationOfRows(
            input.width, input.height, layout, 3,
            [&](uint32_t y) -> const uint8_t* {
                asked.push_back(y);
                // One buffer is reused for every row, so the encoder must be done with a row
                // before it asks for the next.
                std::memcpy(row.data(), input.bytes.data() + y * input.stride, input.stride);
                return row.data();
            },
            [&](const uint8_t* bytes, size_t length) {
                // Counts the rows asked for when the first piece arrived. That count must be below
                // the height, so output is streamed rather than held back to the end.
                if (pieces++ == 0)
                    rowsAskedAtFirstPiece = asked.size();
                streamed.insert(streamed.end(), bytes, bytes + length);
                return true;
            }));
        // The whole-buffer encoding at the same level 3 and stride is the reference for the
        // streamed bytes.
        const auto whole = ImageEncoder::PNGRepresentation(input.bytes.data(), input.width, input.height, input.stride, layout, 3);
        ASSERT_TRUE(whole);
        EXPECT_EQ(streamed, *whole);
        EXPECT_GT(pieces, 1u);
        EXPECT_LT(rowsAskedAtFirstPiece, size_t(input.height)) << "nothing came out before the last row";
        std::vector<uint32_t> inOrder(input.height);
        std::iota(inOrder.begin(), inOrder.end(), 0u);
        // Each row is asked for exactly once, in order from 0 to height - 1.
        EXPECT_EQ(asked, inOrder);
    }
    const EncoderInput input = inputFrom(picture, EncoderPixelLayout::RGBXSkipLast);
    auto rows = [&](uint32_t y) -> const uint8_t* { return input.bytes.data() + y * input.stride; };
    // A missing first row, and a missing row in the middle after earlier pieces may already have
    // gone out.
    for (uint32_t missing : { 0u, 150u }) {
        SCOPED_TRACE(missing);
        Error error;
        // The output sink accepts everything, so only the missing row can cause the failure.
        EXPECT_FALSE(ImageEncoder::PNGRepresentationOfRows(
            input.width, input.height, input.layout, 3, [&](uint32_t y) { return y == missing ? nullptr : rows(y); },
            [](const uint8_t*, size_t) { return true; }, &error));
        EXPECT_NE(error.description.find("the rows could not be read"), std::string::npos) << error.description;
    }
    Error error;
    size_t taken = 0;
    // The sink returns false once 1000 bytes in total have been handed over, which stops the
    // encoding partway.
    EXPECT_FALSE(ImageEncoder::PNGRepresentationOfRows(input.width, input.height, input.layout, 3, rows,
                                                       [&](const uint8_t*, size_t length) {
                                                           taken += length;
                                                           return taken < 1000;
                                                       },
                                                       &error));
    EXPECT_EQ(error.code, platform::NSFileWriteUnknownError);
}

// Rows handed over one at a time make the bytes the whole picture makes; each row is asked for
// once and in order, and a row that cannot be had fails the encoding with an Error, also past
// the first MCU row (where the library has already written its headers).
TEST(ImageEncoderTest, JPEGOfRowsHandedOneAtATimeIsTheJPEGOfTheWholePicture)
{
    // 45 x 37 is not a multiple of 8 or 16, so the right and bottom blocks are partial.
    const TestPicture picture = photoLikePicture(45, 37);
    for (EncoderPixelLayout layout :
         { EncoderPixelLayout::RGBAPremultipliedLast, EncoderPixelLayout::RGBXSkipLast, EncoderPixelLayout::Grey }) {
        SCOPED_TRACE(layoutName(layout));
        const EncoderInput input = inputFrom(picture, layout, 3);
        std::vector<uint32_t> asked;
        // Each row in a buffer of its own, overwritten on the next call, as a caller reading
        // back bands reuses its memory.
        Bytes row(input.stride);
        // The rows callback copies each row into one reused buffer, as in the PNG test.
        const std::optional<Data> ofRows
            = ImageEncoder::JPEGRepresentationOfRows(input.width, input.height, layout, 0.85f, [&](uint32_t y) -> const uint8_t* {
                  asked.push_back(y);
                  std::memcpy(row.data(), input.bytes.data() + y * input.stride, input.stride);
                  return row.data();
              });
        ASSERT_TRUE(ofRows);
        // Must match the whole-buffer encoding at quality 0.85 byte for byte.
        EXPECT_EQ(ofRows, jpeg(input, 0.85f));
        std::vector<uint32_t> inOrder(input.height);
        std::iota(inOrder.begin(), inOrder.end(), 0u);
        EXPECT_EQ(asked, inOrder);
    }
    const EncoderInput input = inputFrom(picture, EncoderPixelLayout::RGBXSkipLast);
    // A missing first row, middle row and last row (36 of 37).
    for (uint32_t missing : { 0u, 20u, 36u }) {
        SCOPED_TRACE(missing);
        Error error;
        EXPECT_FALSE(ImageEncoder::JPEGRepresentationOfRows(
            input.width, input.height, input.layout, 0.85f,
            [&](uint32_t y) { return y == missing ? nullptr : input.bytes.data() + y * input.stride; }, &error));
        EXPECT_EQ(error.code, platform::NSFileWriteUnknownError);
        EXPECT_NE(error.description.find("the rows could not be read"), std::string::npos) << error.description;
    }
    Error error;
    // Zero width fails with a different message from a missing row, so the two failures can be
    // told apart.
    EXPECT_FALSE(ImageEncoder::JPEGRepresentationOfRows(0, 5, EncoderPixelLayout::Grey, 0.85f,
                                                        [&](uint32_t) { return input.bytes.data(); }, &error));
    EXPECT_NE(error.description.find("JPEG encoding refused"), std::string::npos) << error.description;
}
