// The JPEG reader with the file's colour profile applied strip by strip, and the JPEG writer that
// puts an EXIF block in as it starts the file: the two ends of the full-size export of any JPEG.
#include "ExifSupport.h"
#include "ImageDecoder.h"
#include "ImageDecoderTestEncoders.h"
#include "JPEGCompressor.h"
#include "JPEGDecompressor.h"
#include "JpegSections.h"
#include "JPEGTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavric::test;

namespace {

// Every row of the reader, in strips of 7 rows through one pointer per row.
Bytes readAllRows(ImageDecompressor& reader)
{
    const uint32_t width = uint32_t(reader.width()), height = uint32_t(reader.height());
    Bytes pixels(uint64_t(width) * height * 4);
    for (uint32_t y = 0; y < height; y += 7) {
        const uint32_t count = std::min(7u, height - y);
        std::vector<uint8_t*> rows;
        for (uint32_t r = 0; r < count; ++r)
            rows.push_back(pixels.data() + (uint64_t(y) + r) * width * 4);
        EXPECT_TRUE(reader.readScanlines_intoArray(count, rows.data())) << "row " << y;
    }
    return pixels;
}

TEST(JPEGStripColourAndExifTest, TheConvertingReaderDeliversTheColoursTheLoaderGives)
{
    TemporaryFolder folder;
    const TestPicture picture = patternPicture(43, 21, false);
    JPEGOptions grey;
    grey.inputSpace = JCS_GRAYSCALE;
    grey.iccProfile = linearGreyProfile();
    struct Case {
        const char* name;
        JPEGOptions options;
        // Whether the profile changes the colours, so the plain reader must differ.
        bool converts;
    };
    const Case cases[] = {
        { "no profile", {}, false },
        { "an RGB profile", { .iccProfile = swappedRedBlueProfile() }, true },
        { "a grey picture under a grey profile", grey, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / "photo.jpg";
        writeFileBytes(path, encodeJPEG(picture, c.options));
        auto whole = platform::ImageDecoder::imageWithContentsOfFile(path.string());
        ASSERT_TRUE(whole);
        auto converting = JPEGDecompressor::initWithFilename_convertingToSRGB(path.string());
        ASSERT_TRUE(converting);
        EXPECT_EQ(converting->convertsColors(), c.converts);
        EXPECT_EQ(readAllRows(*converting), whole->pixels());
        auto plain = JPEGDecompressor::initWithFilename(path.string());
        ASSERT_TRUE(plain);
        EXPECT_EQ(readAllRows(*plain) != whole->pixels(), c.converts);
    }
}

TEST(JPEGStripColourAndExifTest, TheWriterPutsTheExifBlockWhereTheSectionWriterWould)
{
    TemporaryFolder folder;
    const uint32_t width = 40, height = 24;
    Bytes pixels = smoothTestPicture(width, height);
    auto write = [&](const std::string& path, ExifData* exif) {
        auto writer = JPEGCompressor::initWithFilename_width_height_components_exifData(path, int32_t(width), int32_t(height), 4, exif);
        ASSERT_TRUE(writer);
        std::vector<uint8_t*> rows;
        for (uint32_t y = 0; y < height; ++y)
            rows.push_back(pixels.data() + uint64_t(y) * width * 4);
        writer->writeScanlines_fromArray(height, rows.data());
        writer->tearDown();
    };
    const auto plainPath = folder / "plain.jpg", exifPath = folder / "exif.jpg";
    write(plainPath.string(), nullptr);
    platform::ExifDataPointer exif = platform::exifDataWithOrientation(6);
    write(exifPath.string(), exif.get());

    // The plain file with the block put in by the section writer, as the export used to do it.
    const Bytes plain = readFileBytes(plainPath);
    JpegSections* sections = jpeg_sections_new();
    jpeg_sections_load_data(sections, plain.data(), plain.size());
    jpeg_sections_set_exif_data(sections, exif.get());
    auto rewritten = jpeg_sections_save_data(sections);
    jpeg_sections_unref(sections);
    ASSERT_TRUE(rewritten);

    const Bytes written = readFileBytes(exifPath);
    EXPECT_EQ(written, *rewritten);
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(written[3], 0xE1) << "the EXIF block follows the start of image";
    EXPECT_EQ(platform::exifOrientationValue(platform::exifDataFromFile(exifPath.string()).get()), 6);
    auto reader = JPEGDecompressor::initWithFilename(exifPath.string());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->orientation(), 3);
}

} // namespace
