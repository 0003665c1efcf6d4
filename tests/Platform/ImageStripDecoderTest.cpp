/*
 * Checks that ImageStripDecoder streams PNG and TIFF rows in bands that are byte for byte what
 * ImageDecoder::imageWithContentsOfFile gives, and that reducedImageFromStripDecoder and
 * ColorProfileStripConverter match their whole-image counterparts. Helpers write files of many
 * layouts: a chunk inserted before IEND, tiles, 16-bit, float, CMYK and BigTIFF. streamedPixels
 * opens a decoder with decoderForFile, then calls readRows band after band into one RGBA buffer.
 * Further tests make sure that files the decoder cannot stream are refused, that cut files stop
 * early, and that an oversized chunk claim is never allocated.
 */
#include "ColorProfileConversion.h"
#include "ColorProfileStripConverter.h"
#include "ImageDecoder.h"
#include "ImageDecoderTestEncoders.h"
#include "ImageDrawing.h"
#include "ImageStripDecoder.h"
#include "AllocationProbe.h"
#include "JPEGTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace platform;
using namespace tavric::test;

namespace {

void writeBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    // Binary mode writes the bytes exactly as given, with no newline translation.
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The PNG with one more chunk put just before IEND, after the image data.
Bytes withChunkBeforeEnd(const Bytes& png, const char type[4], const Bytes& payload)
{
    Bytes chunk;
    // PNG chunk lengths are four bytes, big-endian, with the most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(uint8_t(payload.size() >> shift));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), payload.begin(), payload.end());
    // The CRC covers the type and the payload but not the length, hence the start 4 bytes in.
    const uint32_t crc = crc32Of(chunk.data() + 4, chunk.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(uint8_t(crc >> shift));
    Bytes result = png;
    // IEND is always 12 bytes (a zero length, the type and the CRC), so end() - 12 places the new
    // chunk just before it; png must end with IEND.
    result.insert(result.end() - 12, chunk.begin(), chunk.end());
    return result;
}

// A tiled RGB(A) TIFF: tiles of 16 x 16 over a picture whose sides are not multiples of them.
Bytes tiledTIFF(const TestPicture& picture, bool withAlpha, const std::filesystem::path& folder)
{
    const auto path = folder / "tiled.tiff";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    const uint16_t samples = withAlpha ? 4 : 3;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
    if (withAlpha) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // One tile buffer of 16 * 16 * samples bytes (768 for RGB, 1024 with alpha) is reused for
    // every tile.
    Bytes tile(16 * 16 * samples);
    for (uint32_t ty = 0; ty < picture.height; ty += 16)
        for (uint32_t tx = 0; tx < picture.width; tx += 16) {
            // Edge tiles are padded with zeros: for a width of 37, the tile at x 32 holds 5
            // picture columns and 11 zero ones.
            std::fill(tile.begin(), tile.end(), 0);
            for (uint32_t y = 0; y < 16 && ty + y < picture.height; ++y)
                for (uint32_t x = 0; x < 16 && tx + x < picture.width; ++x)
                    std::memcpy(&tile[(y * 16 + x) * samples], picture.pixel(tx + x, ty + y), samples);
            // With contiguous planes, the tile is addressed by its pixel origin (tx, ty), with
            // depth and sample index 0.
            TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0);
        }
    TIFFClose(tiff);
    return readWholeFile(path);
}

// Grey, grey with alpha or 16-bit RGB rows from the picture's channels.
PNGLayout pngOfKind(const TestPicture& picture, int colorType, int bitDepth)
{
    PNGLayout layout { picture.width, picture.height, colorType, bitDepth };
    for (uint32_t y = 0; y < picture.height; ++y) {
        Bytes row;
        for (uint32_t x = 0; x < picture.width; ++x) {
            const uint8_t* p = picture.pixel(x, y);
            // Grey rows take the red channel alone.
            if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
                row.push_back(p[0]);
            else
                for (int c = 0; c < 3; ++c) {
                    row.push_back(p[c]);
                    // A 16-bit sample is stored big-endian, the picture's byte high and the byte
                    // XOR 0x5A low, the same pattern sixteenBitTIFF writes.
                    if (bitDepth == 16)
                        row.push_back(uint8_t(p[c] ^ 0x5A));
                }
            // Alpha follows grey only for grey-alpha; RGB rows, 8 or 16 bits, carry no alpha.
            if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
                row.push_back(p[3]);
        }
        layout.rows.push_back(row);
    }
    return layout;
}

// A 16-bit RGB TIFF in strips of 3 rows: each sample the picture's byte in the high half and a
// pattern in the low one, so that the reduction to 8 bits has something to round.
Bytes sixteenBitTIFF(const TestPicture& picture, const std::filesystem::path& folder)
{
    const auto path = folder / "sixteen.tiff";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // With 3 rows per strip, a 29-row picture takes 10 strips, the last holding 2 rows.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3);
    std::vector<uint16_t> row(size_t(picture.width) * 3);
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x)
            for (int c = 0; c < 3; ++c)
                row[size_t(x) * 3 + c] = uint16_t(picture.pixel(x, y)[c] << 8 | (picture.pixel(x, y)[c] ^ 0x5A));
        TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    TIFFClose(tiff);
    return readWholeFile(path);
}

// The picture's samples as the layout stores them: floats of its levels (k / 255) for 32 bits,
// the bytes themselves for 8; red alone for grey, the alpha for a fourth sample.
Bytes floatTIFF(const TestPicture& picture, const TIFFSampleLayout& layout, const std::filesystem::path& folder)
{
    std::vector<float> floats;
    Bytes bytes;
    for (size_t i = 0; i < picture.rgba.size(); i += 4)
        for (uint32_t s = 0; s < layout.samplesPerPixel; ++s) {
            // Sample 3, or sample 1 of a two-sample grey-alpha layout, takes the alpha; any other
            // sample s takes channel s, so a single grey sample is red.
            const uint8_t level = picture.rgba[i + (s == 3 || (s == 1 && layout.samplesPerPixel == 2) ? 3 : s)];
            // Both float and byte forms are always built; bitsPerSample decides which one is
            // written.
            floats.push_back(float(level) / 255.0f);
            bytes.push_back(level);
        }
    return encodeTIFFSamples(picture.width, picture.height, layout.bitsPerSample == 32 ? floatSamples(floats) : bytes, layout, folder);
}

// The picture's red, green, blue and alpha taken as cyan, magenta, yellow and black ink.
Bytes cmykTIFF(const TestPicture& picture, const TIFFSampleLayout& layout, const std::filesystem::path& folder)
{
    // The RGBA bytes are written unchanged as the four ink samples.
    return encodeTIFFSamples(picture.width, picture.height, picture.rgba, layout, folder);
}

// Reads the file through the strip decoder in bands of `band` rows; empty when it does not stream.
Bytes streamedPixels(const std::filesystem::path& path, uint32_t band, ImageOrientation* orientation = nullptr)
{
    auto decoder = ImageStripDecoder::decoderForFile(path.string());
    if (!decoder)
        return {};
    if (orientation)
        *orientation = decoder->orientation();
    // The whole picture is held as RGBA, 4 bytes per pixel, in stored row order.
    Bytes pixels(size_t(decoder->width()) * decoder->height() * 4);
    for (uint32_t y = 0; y < decoder->height(); y += band) {
        // The last band may be shorter: 29 rows in bands of 3 end with a band of 2, rows 27 and
        // 28.
        const uint32_t count = std::min(band, decoder->height() - y);
        std::vector<uint8_t*> rows;
        for (uint32_t r = 0; r < count; ++r)
            rows.push_back(pixels.data() + (size_t(y) + r) * decoder->width() * 4);
        // Each call continues from where the previous one stopped, so bands must be asked for top
        // to bottom.
        if (!decoder->readRows(rows.data(), count)) {
            ADD_FAILURE() << "reading rows " << y << " to " << y + count << " failed";
            return {};
        }
    }
    return pixels;
}

TEST(ImageStripDecoderTest, EveryRowIsThePixelTheLoaderGives)
{
    TemporaryFolder folder;
    // 37 x 29 matches neither the 16-pixel tiles nor the band sizes, so partial tiles, strips and
    // bands all occur.
    const TestPicture picture = patternPicture(37, 29, true);
    PNGLayout palette { picture.width, picture.height, PNG_COLOR_TYPE_PALETTE, 8 };
    for (uint32_t i = 0; i < 200; ++i)
        palette.palette.push_back({ uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 13) });
    // Only the first five entries carry transparency values; PNG treats the rest as opaque.
    palette.transparency = { 0, 40, 128, 255, 7 };
    for (uint32_t y = 0; y < picture.height; ++y) {
        Bytes row;
        for (uint32_t x = 0; x < picture.width; ++x)
            row.push_back(uint8_t((x * 5 + y * 3) % 200));
        palette.rows.push_back(row);
    }
    PNGLayout profiled = pngLayout(picture, true);
    profiled.iccProfile = swappedRedBlueProfile();
    PNGLayout greyProfiled = pngOfKind(picture, PNG_COLOR_TYPE_GRAY, 8);
    greyProfiled.iccProfile = linearGreyProfile();
    PNGLayout rotated = pngLayout(picture, false);
    rotated.exif = bareExifWithOrientation(6);
    // Designated initializers leave every other field at its default.
    TIFFSampleLayout floatTiledPlanes { .samplesPerPixel = 4, .bitsPerSample = 32, .sampleFormat = SAMPLEFORMAT_IEEEFP,
                                        .extraSample = EXTRASAMPLE_UNASSALPHA, .tiled = true, .separatePlanes = true };
    TIFFSampleLayout floatGreyProfiled { .photometric = PHOTOMETRIC_MINISBLACK, .samplesPerPixel = 1, .bitsPerSample = 32,
                                         .sampleFormat = SAMPLEFORMAT_IEEEFP, .rowsPerStrip = 5, .iccProfile = linearGreyProfile() };
    TIFFSampleLayout floatProfiled { .bitsPerSample = 32, .sampleFormat = SAMPLEFORMAT_IEEEFP, .iccProfile = swappedRedBlueProfile() };
    TIFFSampleLayout cmykProfiled { .photometric = PHOTOMETRIC_SEPARATED, .samplesPerPixel = 4, .rowsPerStrip = 4,
                                    .iccProfile = swappedRedBlueCMYKProfile() };
    TIFFSampleLayout cmykTiledPlanes = cmykProfiled;
    cmykTiledPlanes.tiled = true;
    cmykTiledPlanes.separatePlanes = true;
    // floatTIFF writes plain bytes for this layout, since only a bitsPerSample of 32 makes it
    // write floats.
    TIFFSampleLayout bigTIFF { .bigTIFF = true };

    struct Case {
        const char* name;
        std::function<Bytes()> file;
        // Most cases expect an upright picture; only the EXIF and TIFF orientation cases name
        // another.
        ImageOrientation orientation = ImageOrientation::Up;
    };
    const Case cases[] = {
        { "PNG, RGB", [&] { return encodePNG(picture, false); } },
        { "PNG, RGBA", [&] { return encodePNG(picture, true); } },
        { "PNG, grey", [&] { return encodePNG(pngOfKind(picture, PNG_COLOR_TYPE_GRAY, 8)); } },
        { "PNG, grey and alpha", [&] { return encodePNG(pngOfKind(picture, PNG_COLOR_TYPE_GRAY_ALPHA, 8)); } },
        { "PNG, 16-bit RGB", [&] { return encodePNG(pngOfKind(picture, PNG_COLOR_TYPE_RGB, 16)); } },
        { "PNG, palette with transparency", [&] { return encodePNG(palette); } },
        { "PNG, RGBA under another RGB profile", [&] { return encodePNG(profiled); } },
        { "PNG, grey under a grey profile", [&] { return encodePNG(greyProfiled); } },
        { "PNG, EXIF orientation before the image data", [&] { return encodePNG(rotated); }, ImageOrientation::Right },
        { "PNG, EXIF orientation after the image data",
          [&] { return withChunkBeforeEnd(encodePNG(picture, false), "eXIf", bareExifWithOrientation(8)); }, ImageOrientation::Left },
        { "TIFF, strips, RGB", [&] { return encodeTIFF(picture, {}, folder.path()); } },
        { "TIFF, strips, unassociated alpha under another profile",
          [&] { return encodeTIFF(picture, { .withAlpha = true, .iccProfile = swappedRedBlueProfile() }, folder.path()); } },
        { "TIFF, strips, associated alpha", [&] { return encodeTIFF(picture, { .withAlpha = true, .associatedAlpha = true }, folder.path()); } },
        { "TIFF, strips, grey under a grey profile",
          [&] { return encodeTIFF(picture, { .grey = true, .iccProfile = linearGreyProfile() }, folder.path()); } },
        { "TIFF, orientation tag", [&] { return encodeTIFF(picture, { .orientation = 6 }, folder.path()); }, ImageOrientation::Right },
        { "TIFF, tiles, RGB", [&] { return tiledTIFF(picture, false, folder.path()); } },
        { "TIFF, tiles, alpha", [&] { return tiledTIFF(picture, true, folder.path()); } },
        { "TIFF, float RGBA in tiles, a plane a sample", [&] { return floatTIFF(picture, floatTiledPlanes, folder.path()); } },
        { "TIFF, float grey under a grey profile, strips", [&] { return floatTIFF(picture, floatGreyProfiled, folder.path()); } },
        { "TIFF, float RGB in strips under another profile", [&] { return floatTIFF(picture, floatProfiled, folder.path()); } },
        { "TIFF, CMYK under a CMYK profile", [&] { return cmykTIFF(picture, cmykProfiled, folder.path()); } },
        { "TIFF, CMYK under a CMYK profile, tiles, a plane an ink", [&] { return cmykTIFF(picture, cmykTiledPlanes, folder.path()); } },
        { "BigTIFF, strips, RGB", [&] { return floatTIFF(picture, bigTIFF, folder.path()); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same path, and the name carries no extension.
        const auto path = folder / "picture";
        writeBytes(path, c.file());
        auto whole = ImageDecoder::imageWithContentsOfFile(path.string());
        ASSERT_TRUE(whole);
        // Bands of 1 row, of 3 rows (which do not divide 29) and of the whole height at once.
        for (uint32_t band : { 1u, 3u, 29u }) {
            ImageOrientation orientation = ImageOrientation::Up;
            const Bytes streamed = streamedPixels(path, band, &orientation);
            // Sizes are asserted first, so the byte comparison below compares like with like.
            ASSERT_EQ(streamed.size(), whole->pixels().size()) << "band " << band;
            EXPECT_TRUE(streamed == whole->pixels()) << "band " << band;
            EXPECT_EQ(orientation, c.orientation);
            // The orientation is reported, not applied: the streamed pixels are compared in stored
            // order, and both decoders must report the same value.
            EXPECT_EQ(orientation, whole->orientation());
        }
    }
}

// The display texture of a PNG or TIFF is reduced from rows as they stream in: the pixels must be
// those of the whole decode drawn at that size, and a 16-bit file must come out in the same 8 bits.
TEST(ImageStripDecoderTest, ReducedWhileStreamingGivesThePixelsOfTheWholeDecodeDrawnSmaller)
{
    TemporaryFolder folder;
    const TestPicture picture = patternPicture(37, 29, true);
    PNGLayout rotated = pngLayout(picture, false);
    rotated.exif = bareExifWithOrientation(6);
    // The 8 bits each 16-bit sample becomes: libpng rounds to nearest, libtiff keeps the high byte.
    auto pngByte = [](uint16_t sample) { return uint8_t((uint32_t(sample) * 255 + 32767) / 65535); };
    auto tiffByte = [](uint16_t sample) { return uint8_t(sample >> 8); };
    struct Case {
        const char* name;
        std::function<Bytes()> file;
        // Left null for 8-bit files, which have no 16-bit samples to check.
        std::function<uint8_t(uint16_t)> sixteenToEight;
    };
    const Case cases[] = {
        { "PNG, 16-bit RGB", [&] { return encodePNG(pngOfKind(picture, PNG_COLOR_TYPE_RGB, 16)); }, pngByte },
        { "TIFF, 16-bit RGB", [&] { return sixteenBitTIFF(picture, folder.path()); }, tiffByte },
        { "PNG, RGBA", [&] { return encodePNG(picture, true); }, nullptr },
        { "PNG, turned by its EXIF orientation", [&] { return encodePNG(rotated); }, nullptr },
        { "TIFF, strips, unassociated alpha", [&] { return encodeTIFF(picture, { .withAlpha = true }, folder.path()); }, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / "picture";
        writeBytes(path, c.file());
        auto whole = ImageDecoder::imageWithContentsOfFile(path.string());
        ASSERT_TRUE(whole);
        if (c.sixteenToEight) {
            for (uint32_t y = 0; y < picture.height; ++y)
                for (uint32_t x = 0; x < picture.width; ++x)
                    for (int channel = 0; channel < 3; ++channel) {
                        const uint8_t high = picture.pixel(x, y)[channel];
                        // The 16-bit sample is rebuilt as the encoders wrote it; 0x80 gives
                        // 0x80DA, which both rules make 128, since (32986 * 255 + 32767) / 65535 =
                        // 128.
                        ASSERT_EQ(whole->pixel(x, y)[channel], c.sixteenToEight(uint16_t(high << 8 | (high ^ 0x5A))))
                            << "at " << x << ", " << y;
                    }
        }
        const UprightSize upright = uprightSizeOfImage(*whole);
        // Target sizes are in upright terms; for an unturned 37 x 29 picture they are 37 x 29, 36
        // x 28, 18 x 9, 5 x 4 and 1 x 1.
        const std::pair<uint32_t, uint32_t> contents[] = { { upright.width, upright.height }, { upright.width - 1, upright.height - 1 },
                                                           { upright.width / 2, upright.height / 3 }, { 5, 4 }, { 1, 1 } };
        for (const auto& [width, height] : contents) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
            Bytes expected(size_t(width) * height * 4), streamed(expected.size());
            // Rows of the expected image are packed tightly, width * 4 bytes apart, just like the
            // streamed ones.
            ASSERT_TRUE(drawImageUpright(*whole, expected.data(), uint64_t(width) * 4, width, height));
            // A new decoder is opened for each size, because reducedImageFromStripDecoder reads
            // rows from the one it is given.
            auto decoder = ImageStripDecoder::decoderForFile(path.string());
            ASSERT_TRUE(decoder);
            auto reduced = reducedImageFromStripDecoder(*decoder, width, height);
            ASSERT_TRUE(reduced);
            // The reduced image keeps the orientation tag instead of applying it, so both images
            // are drawn upright before the bytes are compared.
            EXPECT_EQ(reduced->orientation(), whole->orientation());
            EXPECT_EQ(reduced->alphaInfo(), whole->alphaInfo());
            const UprightSize reducedUpright = uprightSizeOfImage(*reduced);
            ASSERT_EQ(reducedUpright.width, width);
            ASSERT_EQ(reducedUpright.height, height);
            ASSERT_TRUE(drawImageUpright(*reduced, streamed.data(), uint64_t(width) * 4, width, height));
            EXPECT_TRUE(streamed == expected);
        }
        auto decoder = ImageStripDecoder::decoderForFile(path.string());
        ASSERT_TRUE(decoder);
        // Enlarging is refused: one column more than the upright width gives no image.
        EXPECT_FALSE(reducedImageFromStripDecoder(*decoder, upright.width + 1, upright.height)) << "larger than the picture";
    }
}

TEST(ImageStripDecoderTest, FilesThatCannotStreamAreLeftToTheWholeDecode)
{
    TemporaryFolder folder;
    const TestPicture picture = patternPicture(20, 12, false);
    PNGLayout interlaced = pngLayout(picture, false);
    interlaced.interlaced = true;
    // One strip of 4100 x 2100 RGB pixels: a band of 34 MB, the whole picture at once.
    const auto oneStrip = folder / "one-strip.tiff";
    {
        TIFF* tiff = TIFFOpen(oneStrip.c_str(), "w");
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 4100);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2100);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        // Rows per strip equal to the height put every row into a single strip.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2100);
        // Every byte is 90, a flat grey that deflate compresses to little.
        Bytes row(4100 * 3, 90);
        for (uint32_t y = 0; y < 2100; ++y)
            TIFFWriteScanline(tiff, row.data(), y, 0);
        TIFFClose(tiff);
    }
    struct Case {
        const char* name;
        std::filesystem::path path;
    };
    writeBytes(folder / "interlaced.png", encodePNG(interlaced));
    writeBytes(folder / "photo.jpg", encodeJPEG(picture));
    writeBytes(folder / "photo.webp", encodeWebP(picture, true, false));
    // The header states a width of 70000, above what the loader accepts, and no image data
    // follows.
    writeBytes(folder / "header-only.png", pngHeaderOnly(70000, 10));
    const Case cases[] = {
        { "an interlaced PNG", folder / "interlaced.png" },
        { "a JPEG", folder / "photo.jpg" },
        { "a WebP", folder / "photo.webp" },
        { "a PNG wider than the loader takes", folder / "header-only.png" },
        { "a TIFF of one large strip", oneStrip },
        { "no file", folder / "missing.png" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No case may give a decoder, not even the missing file.
        EXPECT_FALSE(ImageStripDecoder::decoderForFile(c.path.string()));
    }
    // The ones that decode at all still decode whole.
    EXPECT_TRUE(ImageDecoder::imageWithContentsOfFile((folder / "interlaced.png").string()));
    // Refusing to stream must not stop the one-strip TIFF from decoding whole.
    EXPECT_TRUE(ImageDecoder::imageWithContentsOfFile(oneStrip.string()));
}

TEST(ImageStripDecoderTest, AFileCutShortFailsWhereTheDataEnds)
{
    TemporaryFolder folder;
    const TestPicture picture = patternPicture(64, 64, false);
    struct Case {
        const char* name;
        Bytes file;
    };
    const Bytes png = encodePNG(picture, false);
    const Bytes tiff = encodeTIFF(picture, {}, folder.path());
    // A TIFF's strips come before its directory, so only the first half of its strips is kept
    // under an intact directory: the strip offsets point past the end.
    Bytes cutTIFF = tiff;
    // The first directory offset is read from bytes 4 to 7 as little-endian, the byte order the
    // test takes encodeTIFF to write.
    const size_t directory = size_t(cutTIFF[4]) | size_t(cutTIFF[5]) << 8 | size_t(cutTIFF[6]) << 16 | size_t(cutTIFF[7]) << 24;
    // The zeroed span runs from halfway through the bytes between the header and the directory up
    // to the directory; with the directory at 8008, bytes 4008 to 8007 are cleared.
    std::fill(cutTIFF.begin() + 8 + ptrdiff_t(directory - 8) / 2, cutTIFF.begin() + ptrdiff_t(directory), 0);
    const Case cases[] = {
        { "a PNG cut in its image data", Bytes(png.begin(), png.begin() + ptrdiff_t(png.size() / 2)) },
        { "a TIFF with half its strips zeroed", cutTIFF },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / "cut";
        writeBytes(path, c.file);
        auto decoder = ImageStripDecoder::decoderForFile(path.string());
        ASSERT_TRUE(decoder);
        // A single row buffer is reused, since only the number of rows delivered matters.
        Bytes row(size_t(decoder->width()) * 4);
        uint8_t* rows[1] = { row.data() };
        uint32_t delivered = 0;
        // Rows are read one at a time until a call fails or every row is in.
        while (delivered < decoder->height() && decoder->readRows(rows, 1))
            ++delivered;
        EXPECT_LT(delivered, decoder->height());
        // Nothing more after a failure.
        EXPECT_FALSE(decoder->readRows(rows, 1));
    }
}

TEST(ImageStripDecoderTest, ConvertingInStripsGivesTheColoursOfTheWholeConversion)
{
    const TestPicture picture = patternPicture(61, 17, true);
    struct Case {
        const char* name;
        Bytes profile;
        bool greySource;
    };
    const Case cases[] = {
        { "an RGB profile", swappedRedBlueProfile(), false },
        { "a grey profile for grey pixels", linearGreyProfile(), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole-buffer conversion is the reference the strips must match.
        Bytes whole = picture.rgba;
        ASSERT_TRUE(ColorProfileConversion::convertRGBAToSRGB(c.profile, c.greySource, whole));
        // The profile must actually change the pixels, or the equality below would prove nothing.
        ASSERT_NE(whole, picture.rgba);
        auto converter = ColorProfileStripConverter::converterForProfile(c.profile, c.greySource);
        ASSERT_TRUE(converter);
        Bytes strips = picture.rgba;
        // Strips of 5 rows, the last shorter.
        const size_t rowBytes = size_t(picture.width) * 4;
        // 17 rows of 244 bytes (61 * 4) go through in strips of 5, 5, 5 and 2 rows.
        for (size_t offset = 0; offset < strips.size(); offset += 5 * rowBytes)
            converter->convertRGBA({ strips.data() + offset, std::min(5 * rowBytes, strips.size() - offset) });
        EXPECT_EQ(strips, whole);
    }

    std::string failure;
    // A grey profile with an RGB source is refused, and the reason is written to failure.
    EXPECT_FALSE(ColorProfileStripConverter::converterForProfile(linearGreyProfile(), false, &failure));
    EXPECT_FALSE(failure.empty());
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // A Lab profile made by lcms2 is refused as well, and so are 300 bytes that form no profile.
    EXPECT_FALSE(ColorProfileStripConverter::converterForProfile(saveProfile(lab), false));
    const Bytes garbage(300, 0x42);
    EXPECT_FALSE(ColorProfileStripConverter::converterForProfile(garbage, false));
}

} // namespace

// libpng allocates a chunk's stated length before it reads it: a chunk that claims more than the
// file holds never reaches it, so such a file fails as a cut one does instead of costing the claim.
// The first file is one the fuzzer found: an eXIf chunk claiming 1.5 GB in 205 bytes.
TEST(ImageStripDecoderTest, AChunkClaimingMoreThanTheFileHoldsIsNeverAllocated)
{
    TemporaryFolder folder;
    const Bytes found = readFileBytes(testDataDirectory() / "Platform" / "fixtures" / "fuzz-finds" / "ImageStripDecoder"
                                      / "png-exif-chunk-claiming-1500MB-before-the-image-data.png");
    ASSERT_FALSE(found.empty());
    Bytes made = encodePNG(patternPicture(64, 48, false), false);
    // 33 bytes keep the 8-byte signature and the 25-byte IHDR chunk (length, type, 13 bytes of
    // data, CRC).
    made.resize(33); // the signature and the header
    // The length 0x4D000000 claims 1291845632 bytes for an eXIf chunk, yet only four payload bytes
    // follow, with no CRC and nothing after.
    for (uint8_t byte : std::initializer_list<uint8_t> { 0x4D, 0x00, 0x00, 0x00, 'e', 'X', 'I', 'f', 'M', 'M', 0, 42 })
        made.push_back(byte);
    for (const Bytes& file : { found, made }) {
        writeBytes(folder / "claim.png", file);
        AllocationProbe probe;
        auto decoder = ImageStripDecoder::decoderForFile((folder / "claim.png").string());
        // The file may be refused outright; if it is opened, the first row must fail.
        if (decoder) {
            Bytes row(size_t(decoder->width()) * 4);
            uint8_t* rows[1] = { row.data() };
            EXPECT_FALSE(decoder->readRows(rows, 1));
        }
        if (AllocationProbe::available()) {
            // Where the probe can observe allocations, none may reach 1 MiB, far below the claimed
            // length.
            EXPECT_LT(probe.largestAllocation(), size_t(1) << 20);
        }
    }
}
