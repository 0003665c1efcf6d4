/*
 * Tests the JPEG writer by copying a source picture through an ImageDestination with a properties
 * dictionary, then reading the output back with the image source and the general decoder. Sources
 * are built in memory (JPEGs whose EXIF block is assembled entry by entry through libexif, PNGs,
 * pictures with ICC profiles) and written into the fixture's temporary folder. Tests then compare
 * metadata by value, pixels by sampled colours within a tolerance, and raw bytes where layout
 * matters. The destination is used in a fixed order: create it for a path, add an image from a
 * source path and index, then finalize, which reports success or an error code.
 */
#include "ImageDestination.h"

#include "AllocationProbe.h"
#include "ColorProfileConversion.h"
#include "ExifSupport.h"
#include "FoundationErrors.h"
#include "ImageDecoder.h"
#include "ImageDecoderTestEncoders.h"
#include "ImageSource.h"
#include "JPEGTestSupport.h"
#include "PixelTestSupport.h"
#include "SystemLog.h"
#include "TestSupport.h"

#include <cstdio>
#include <libexif/exif-utils.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

namespace {

using namespace tavric::test;
using platform::Error;
using platform::ImageDestination;
using platform::ImageSource;
using platform::Value;
using platform::ValueArray;

// The profile name the writer is asked to tag, and that the read-back must report, compared as
// plain text.
constexpr const char* sRGBName = "sRGB IEC61966-2.1";

// ---- A camera's EXIF block, made straight through libexif -------------------------------------

// One entry as the test states it: text for ASCII and UNDEFINED, numbers for the integer formats,
// numerator and denominator pairs for rationals.
struct CameraEntry {
    ExifIfd ifd;
    int tag; // libexif declares the GPS tags as plain numbers
    ExifFormat format;
    std::vector<uint32_t> numbers {};
    // For ASCII the terminating zero is appended by exifBlockOf, so the text holds none; UNDEFINED
    // text is copied byte for byte, including embedded zeros when it is built with an explicit
    // length.
    std::string text {};
};

// Little-endian, where the destination writes big-endian, so every value has to be carried over
// rather than copied.
Bytes exifBlockOf(const std::vector<CameraEntry>& entries)
{
    ExifData* exif = exif_data_new();
    // Unsetting both options keeps libexif from dropping tags it does not recognise and from
    // adjusting entries to its reading of the specification, so the saved block holds just the
    // listed entries.
    exif_data_unset_option(exif, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    // Every value below is packed in this same little-endian order, so the block is
    // self-consistent.
    exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
    ExifMem* memory = exif_mem_new_default();
    for (const CameraEntry& wanted : entries) {
        Bytes payload;
        unsigned long count = 0;
        // For text formats the component count is the byte count: "N" becomes 'N' plus a zero,
        // count 2, while "0231" as UNDEFINED stays four bytes, count 4.
        if (wanted.format == EXIF_FORMAT_ASCII || wanted.format == EXIF_FORMAT_UNDEFINED) {
            payload.assign(wanted.text.begin(), wanted.text.end());
            if (wanted.format == EXIF_FORMAT_ASCII)
                payload.push_back(0);
            count = payload.size();
        } else {
            // exif_format_get_size gives the bytes per component, eight for a rational; the GPS
            // latitude {48, 1, 30, 1, 900, 100} gives count 3 and a 24-byte payload.
            const size_t unit = exif_format_get_size(wanted.format);
            const size_t perValue = wanted.format == EXIF_FORMAT_RATIONAL ? 2 : 1;
            count = wanted.numbers.size() / perValue;
            payload.resize(count * unit);
            // Rational i takes numbers 2i and 2i+1 as numerator and denominator, so {28, 10}
            // becomes the single value 28/10.
            for (size_t i = 0; i < count; ++i) {
                unsigned char* at = payload.data() + i * unit;
                if (wanted.format == EXIF_FORMAT_SHORT)
                    exif_set_short(at, EXIF_BYTE_ORDER_INTEL, ExifShort(wanted.numbers[i]));
                else if (wanted.format == EXIF_FORMAT_BYTE)
                    at[0] = uint8_t(wanted.numbers[i]);
                else
                    exif_set_rational(at, EXIF_BYTE_ORDER_INTEL, { wanted.numbers[2 * i], wanted.numbers[2 * i + 1] });
            }
        }
        // The entry is filled by hand, so its format, size and component count are exactly those
        // worked out above.
        ExifEntry* entry = exif_entry_new_mem(memory);
        entry->data = static_cast<unsigned char*>(exif_mem_alloc(memory, ExifLong(payload.size())));
        std::copy(payload.begin(), payload.end(), entry->data);
        entry->size = unsigned(payload.size());
        entry->components = count;
        entry->format = wanted.format;
        entry->tag = ExifTag(wanted.tag);
        // Adding the entry gives the IFD its own reference, so dropping the test's reference next
        // leaves the IFD as its only owner.
        exif_content_add_entry(exif->ifd[wanted.ifd], entry);
        exif_entry_unref(entry);
    }
    exif_mem_unref(memory);
    return savedExifBlock(exif);
}

// Entries in all three IFDs, covering ASCII, SHORT, BYTE, RATIONAL and UNDEFINED values, a
// multi-value SHORT and a maker note, so the round trip in the metadata test touches each kind of
// conversion.
Bytes cameraBlock()
{
    return exifBlockOf({
        { EXIF_IFD_0, EXIF_TAG_MAKE, EXIF_FORMAT_ASCII, {}, "Tavric" },
        { EXIF_IFD_0, EXIF_TAG_MODEL, EXIF_FORMAT_ASCII, {}, "Test Camera 3" },
        { EXIF_IFD_0, EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT, { 6 } },
        { EXIF_IFD_0, EXIF_TAG_X_RESOLUTION, EXIF_FORMAT_RATIONAL, { 72, 1 } },
        { EXIF_IFD_0, EXIF_TAG_RESOLUTION_UNIT, EXIF_FORMAT_SHORT, { 2 } },
        { EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, EXIF_FORMAT_ASCII, {}, "2019:05:04 13:14:15" },
        { EXIF_IFD_EXIF, EXIF_TAG_COLOR_SPACE, EXIF_FORMAT_SHORT, { 65535 } },
        { EXIF_IFD_EXIF, EXIF_TAG_FNUMBER, EXIF_FORMAT_RATIONAL, { 28, 10 } },
        { EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME, EXIF_FORMAT_RATIONAL, { 1, 8000 } },
        { EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS, EXIF_FORMAT_SHORT, { 200 } },
        { EXIF_IFD_EXIF, EXIF_TAG_SUBJECT_AREA, EXIF_FORMAT_SHORT, { 10, 20, 30, 40 } },
        { EXIF_IFD_EXIF, EXIF_TAG_EXIF_VERSION, EXIF_FORMAT_UNDEFINED, {}, "0231" },
        { EXIF_IFD_EXIF, EXIF_TAG_COMPONENTS_CONFIGURATION, EXIF_FORMAT_UNDEFINED, {}, std::string("\1\2\3\0", 4) },
        { EXIF_IFD_EXIF, EXIF_TAG_SCENE_TYPE, EXIF_FORMAT_UNDEFINED, {}, "\1" },
        { EXIF_IFD_EXIF, EXIF_TAG_USER_COMMENT, EXIF_FORMAT_UNDEFINED, {}, std::string("ASCII\0\0\0at the lake", 19) },
        { EXIF_IFD_EXIF, EXIF_TAG_LENS_MODEL, EXIF_FORMAT_ASCII, {}, "Tavric 35mm" },
        { EXIF_IFD_EXIF, EXIF_TAG_MAKER_NOTE, EXIF_FORMAT_UNDEFINED, {}, std::string(96, '\xAB') },
        { EXIF_IFD_GPS, EXIF_TAG_GPS_VERSION_ID, EXIF_FORMAT_BYTE, { 2, 2, 0, 0 } },
        { EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF, EXIF_FORMAT_ASCII, {}, "N" },
        { EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE, EXIF_FORMAT_RATIONAL, { 48, 1, 30, 1, 900, 100 } },
        { EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF, EXIF_FORMAT_ASCII, {}, "W" },
        { EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE, EXIF_FORMAT_RATIONAL, { 2, 1, 15, 1, 3037, 100 } },
        { EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE_REF, EXIF_FORMAT_BYTE, { 0 } },
        { EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE, EXIF_FORMAT_RATIONAL, { 3512, 100 } },
        { EXIF_IFD_GPS, EXIF_TAG_GPS_TIME_STAMP, EXIF_FORMAT_RATIONAL, { 13, 1, 14, 1, 155, 10 } },
        { EXIF_IFD_GPS, EXIF_TAG_GPS_DATE_STAMP, EXIF_FORMAT_ASCII, {}, "2019:05:04" },
    });
}

// ---- Helpers --------------------------------------------------------------------------------------

// The quantisation-table segments (DQT) of a JPEG, which the quality setting alone decides.
Bytes quantisationTables(const Bytes& jpeg)
{
    Bytes tables;
    // Starts past the two-byte start-of-image marker.
    size_t at = 2;
    // Walks marker segments up to start-of-scan, after which entropy-coded data has no segment
    // lengths; a byte that is not 0xFF, or a header running off the end, also stops the walk.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        // The big-endian length counts its own two bytes but not the marker, so a segment spans 2
        // + length bytes: a DQT of length 67 at offset 2 covers offsets 2 to 70.
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        // Only DQT segments lying wholly inside the buffer are copied, marker included.
        if (jpeg[at + 1] == 0xDB && at + 2 + length <= jpeg.size())
            tables.insert(tables.end(), jpeg.begin() + long(at), jpeg.begin() + long(at + 2 + length));
        at += 2 + length;
    }
    return tables;
}

Bytes sRGBProfile()
{
    // The library's built-in sRGB profile, as bytes to embed in a test JPEG.
    const platform::Data data = platform::ColorProfileConversion::sRGBProfileData();
    return Bytes(data.begin(), data.end());
}

// Numbers compare within a millionth (rationals are rebuilt from reals), everything else exactly.
void expectSameMetadata(const Value& expected, const Value& actual, const std::string& where)
{
    // The tolerance scales with magnitude: 72 may differ by 7.2e-5, while 0.000125 is held to 1e-6
    // because the floor is 1.
    if (expected.isNumber() && actual.isNumber()) {
        EXPECT_NEAR(expected.doubleValue(), actual.doubleValue(), 1e-6 * std::max(1.0, std::fabs(expected.doubleValue())))
            << where;
    } else if (expected.isDictionary() && actual.isDictionary()) {
        // Only the expected dictionary's keys are checked, so keys the writer adds do not fail the
        // comparison.
        for (const auto& [key, value] : *expected.asDictionary()) {
            EXPECT_TRUE(actual.contains(key)) << where << "." << key << " is missing";
            expectSameMetadata(value, actual[key], where + "." + key);
        }
    } else if (expected.isArray() && actual.isArray() && expected.count() == actual.count()) {
        for (size_t i = 0; i < expected.count(); ++i)
            expectSameMetadata(expected.at(i), actual.at(i), where + "[" + std::to_string(i) + "]");
    } else {
        // Strings, data, dates and mismatched kinds must compare exactly equal.
        EXPECT_EQ(expected, actual) << where << ": " << expected.description() << " became " << actual.description();
    }
}

bool writeDestination(const std::filesystem::path& path, const std::filesystem::path& source, const Value& properties,
                      Error* error = nullptr)
{
    // A failed creation returns false without touching error; the image is always taken from index
    // 0 of the source.
    auto destination = ImageDestination::createJPEGWithPath(path.string());
    if (!destination)
        return false;
    destination->addImageFromSourceAtPath_index_properties(source.string(), 0, properties);
    // Success is decided only at finalize; adding the image reports nothing.
    return destination->finalize(error);
}

// "(x, y)" for a failure message (built without string concatenation, which GCC 12's
// optimiser wrongly reports as an overlapping copy).
std::string placeName(uint32_t x, uint32_t y)
{
    char text[32];
    std::snprintf(text, sizeof text, "(%u, %u)", unsigned(x), unsigned(y));
    return text;
}

void expectCloseColour(const RGBA& expected, const RGBA& actual, int tolerance, const std::string& where)
{
    // Only the three colour channels are compared; alpha is ignored, as a JPEG has none.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(int(expected[c]), int(actual[c]), tolerance) << where << " channel " << c;
}

// The source and the written file, decoded by the general loader, agree at the centre of every
// flat block of the picture.
void expectSamePictureAsSource(const std::filesystem::path& source, const std::filesystem::path& written, int tolerance)
{
    auto expected = platform::ImageDecoder::imageWithContentsOfFile(source.string());
    auto actual = platform::ImageDecoder::imageWithContentsOfFile(written.string());
    ASSERT_TRUE(expected && actual);
    ASSERT_EQ(actual->pixelWidth(), expected->pixelWidth());
    ASSERT_EQ(actual->pixelHeight(), expected->pixelHeight());
    const uint32_t w = expected->pixelWidth();
    const uint32_t h = expected->pixelHeight();
    // The quarter points are the centres of the four quadrants: a 48×32 picture is sampled at (12,
    // 8), (36, 8), (12, 24) and (36, 24).
    const std::pair<uint32_t, uint32_t> centres[] = { { w / 4, h / 4 }, { 3 * w / 4, h / 4 }, { w / 4, 3 * h / 4 }, { 3 * w / 4, 3 * h / 4 } };
    for (const auto& [x, y] : centres)
        expectCloseColour(pixelAt(*expected, x, y), pixelAt(*actual, x, y), tolerance,
                          placeName(x, y));
}

class ImageDestinationTest : public ::testing::Test {
protected:
    // Writes the bytes into the fixture's temporary folder and returns the path, so each test's
    // files go away with the fixture.
    std::filesystem::path write(const std::string& name, const Bytes& bytes)
    {
        const std::filesystem::path path = folder / name;
        writeFileBytes(path, bytes);
        return path;
    }

    // Holds both sources and outputs for one test; the failure test counts its entries.
    TemporaryFolder folder;
};

// ---- Metadata -------------------------------------------------------------------------------------

TEST_F(ImageDestinationTest, EditedCameraMetadataIsWrittenBackAroundTheStoredPixels)
{
    // A 48×32 JPEG source that carries the camera block.
    const auto source = write("camera.jpg", encodeJPEG(blocksPicture(48, 32), { .exifBlock = cameraBlock() }));
    Value properties = ImageSource::propertiesOfFirstImageAtPath(source.string());
    // The source's colour space reads back as given before the edit, so reading 1 later proves the
    // edit was written.
    ASSERT_EQ(properties["{Exif}"]["ColorSpace"], Value(65535));
    // The maker note is present in the source, so its absence in the written file below shows the
    // writer drops it.
    ASSERT_TRUE(exif_content_get_entry(platform::exifDataFromFile(source.string())->ifd[EXIF_IFD_EXIF], EXIF_TAG_MAKER_NOTE));
    // What the offscreen renderer does to the original's metadata before it saves.
    Value exif = properties["{Exif}"];
    exif.set("ColorSpace", Value(1));
    // A signed rational, as a camera's exposure compensation is.
    exif.set("ExposureBiasValue", Value(-0.7));
    properties.set("{Exif}", exif);
    properties.set("ProfileName", Value(sRGBName));
    properties.set("ColorModel", Value("RGB"));
    // Quality 0.95 keeps pixel loss within the tolerance of 8 used at the end.
    properties.set(ImageDestination::lossyCompressionQualityKey, Value(0.95));

    const auto written = folder / "metadataImage.jpg";
    Error error;
    ASSERT_TRUE(writeDestination(written, source, properties, &error)) << error.description;

    const Value readBack = ImageSource::propertiesOfFirstImageAtPath(written.string());
    ASSERT_TRUE(readBack.isDictionary());
    EXPECT_EQ(readBack["PixelWidth"], Value(48));
    EXPECT_EQ(readBack["PixelHeight"], Value(32));
    // Orientation 6 came from the source's TIFF IFD and was carried through the properties.
    EXPECT_EQ(readBack["Orientation"], Value(6));
    EXPECT_EQ(readBack["ProfileName"], Value(sRGBName));
    EXPECT_EQ(readBack["{Exif}"]["ColorSpace"], Value(1));
    // The pixel dimensions are present and match the stored image.
    EXPECT_EQ(readBack["{Exif}"]["PixelXDimension"], Value(48));
    EXPECT_EQ(readBack["{Exif}"]["PixelYDimension"], Value(32));
    EXPECT_EQ(readBack["{Exif}"]["ExposureTime"].asReal(), 0.000125); // 1/8000 comes back exactly
    // The time stamp rationals 13/1, 14/1 and 155/10 read back as text, 155/10 giving the seconds
    // 15.50.
    EXPECT_EQ(readBack["{GPS}"]["TimeStamp"], Value("13:14:15.50"));
    // Each group the test wrote is compared entry by entry with what was read back, including the
    // edited ColorSpace and the signed exposure bias.
    for (const char* group : { "{TIFF}", "{Exif}", "{GPS}" })
        expectSameMetadata(properties[group], readBack[group], group);
    // 48 + 30/60 + (900/100)/3600 = 48.5 + 0.0025 = 48.5025 degrees, from the three latitude
    // rationals.
    EXPECT_NEAR(readBack["{GPS}"]["Latitude"].doubleValue(), 48.5025, 1e-7);
    // The same sum over the longitude rationals 2/1, 15/1 and 3037/100.
    EXPECT_NEAR(readBack["{GPS}"]["Longitude"].doubleValue(), 2 + 15 / 60.0 + 30.37 / 3600, 1e-7);

    const Bytes bytes = readFileBytes(written);
    ASSERT_GT(bytes.size(), 12u);
    // The EXIF block is the first marker after the start of the image.
    EXPECT_EQ(bytes[2], 0xFF);
    EXPECT_EQ(bytes[3], 0xE1);
    EXPECT_EQ(std::memcmp(bytes.data() + 6, "Exif\0\0", 6), 0);
    platform::ExifDataPointer block = platform::exifDataFromFile(written.string());
    ASSERT_TRUE(block);
    EXPECT_FALSE(exif_content_get_entry(block->ifd[EXIF_IFD_EXIF], EXIF_TAG_MAKER_NOTE));

    // The pixels keep their stored layout; the orientation still tells how to turn them.
    auto decoded = platform::ImageDecoder::imageWithContentsOfFile(written.string());
    ASSERT_TRUE(decoded);
    // The decoder reports orientation 6 as Right, yet the pixels still match the unrotated source,
    // so the writer did not turn them.
    EXPECT_EQ(decoded->orientation(), platform::ImageOrientation::Right);
    expectSamePictureAsSource(source, written, 8);
}

TEST_F(ImageDestinationTest, OrientationComesFromThePropertiesElseTheirTIFFEntryElseTheSource)
{
    // The source carries orientation 3 in its own EXIF, the fallback for the last two cases.
    const auto source = write("turned.jpg", encodeJPEG(blocksPicture(16, 16), { .exifBlock = exifBlockWithOrientation(3) }));
    struct Case {
        const char* name;
        Value properties;
        int64_t expected;
    };
    // A top-level Orientation beats the one in {TIFF}, which beats the source's; 9 is ignored as
    // if absent, so the source's 3 survives.
    const Case cases[] = {
        { "top-level wins", Value::dictionary({ { "Orientation", 8 }, { "{TIFF}", Value::dictionary({ { "Orientation", 5 } }) } }), 8 },
        { "TIFF entry", Value::dictionary({ { "{TIFF}", Value::dictionary({ { "Orientation", 5 } }) } }), 5 },
        { "out-of-range value ignored", Value::dictionary({ { "Orientation", 9 } }), 3 },
        { "no properties", Value(), 3 },
    };
    for (const Case& test : cases) {
        const auto written = folder / (std::string(test.name) + ".jpg");
        ASSERT_TRUE(writeDestination(written, source, test.properties)) << test.name;
        EXPECT_EQ(ImageSource::propertiesOfFirstImageAtPath(written.string())["Orientation"], Value(test.expected)) << test.name;
    }
}

TEST_F(ImageDestinationTest, QualityDecidesTheSizeAndDefaultsToThreeQuarters)
{
    // A PNG source, so the JPEG's tables come from the quality setting alone and not from any
    // source tables.
    const auto source = write("pattern.png", encodePNG(patternPicture(96, 64, false), false));
    // Writes with the given quality, or with no quality key when the value is null, and returns
    // the file's bytes.
    auto sizeAt = [&](const Value& quality) {
        Value properties = Value::dictionary();
        if (!quality.isNull())
            properties.set(ImageDestination::lossyCompressionQualityKey, quality);
        // The file name comes from the quality's description, so each setting gets its own file.
        const auto written = folder / std::string("q").append(quality.description()).append(".jpg");
        EXPECT_TRUE(writeDestination(written, source, properties));
        return readFileBytes(written);
    };
    const Bytes low = sizeAt(Value(0.2));
    const Bytes high = sizeAt(Value(0.95));
    EXPECT_LT(low.size(), high.size());
    // The quality is libjpeg's in hundredths.
    const TestPicture pattern = patternPicture(96, 64, false);
    // Comparing tables rather than whole files ties the check to the quality alone, independent of
    // the other encoder choices.
    EXPECT_EQ(quantisationTables(low), quantisationTables(encodeJPEG(pattern, { .quality = 20 })));
    EXPECT_EQ(quantisationTables(high), quantisationTables(encodeJPEG(pattern, { .quality = 95 })));
    // Guards against both sides being empty, which would compare equal and prove nothing.
    EXPECT_FALSE(quantisationTables(high).empty());
    // Whole files compare equal, so leaving the key out matches 0.75 byte for byte and the output
    // is deterministic.
    EXPECT_EQ(sizeAt(Value()), sizeAt(Value(0.75)));
    // Out of range is clamped, not refused.
    EXPECT_EQ(sizeAt(Value(7.0)), sizeAt(Value(1.0)));
}

TEST_F(ImageDestinationTest, PNGSourceIsDecodedWholeAndKeepsItsOrientation)
{
    // The top-left 16×12 quarter is cleared below; alpha sits at byte 3 of each four-byte pixel,
    // index (y·32 + x)·4 + 3.
    TestPicture picture = blocksPicture(32, 24);
    // The top-left block fully transparent: a JPEG has no alpha, so it comes out black.
    for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            picture.rgba[(size_t(y) * 32 + x) * 4 + 3] = 0;
    PNGLayout layout = pngLayout(picture, true);
    // The orientation travels in the PNG's EXIF, and the output must carry it.
    layout.exif = bareExifWithOrientation(3);
    const auto source = write("source.png", encodePNG(layout));
    const auto written = folder / "fromPNG.jpg";
    ASSERT_TRUE(writeDestination(written, source, Value::dictionary()));

    const Value readBack = ImageSource::propertiesOfFirstImageAtPath(written.string());
    EXPECT_EQ(readBack["PixelWidth"], Value(32));
    EXPECT_EQ(readBack["PixelHeight"], Value(24));
    EXPECT_EQ(readBack["Orientation"], Value(3));
    // Neither the PNG nor the properties name a profile, and none is reported for the output.
    EXPECT_FALSE(readBack.contains("ProfileName"));
    auto decoded = platform::ImageDecoder::imageWithContentsOfFile(written.string());
    ASSERT_TRUE(decoded);
    // (8, 6) and (24, 6) are the centres of the top-left and top-right quarters.
    expectCloseColour({ 0, 0, 0, 255 }, pixelAt(*decoded, 8, 6), 6, "transparent block");
    expectCloseColour({ 30, 200, 40, 255 }, pixelAt(*decoded, 24, 6), 8, "opaque block");
}

// ---- Streaming ----------------------------------------------------------------------------------

TEST_F(ImageDestinationTest, EveryKindOfJPEGComesOutAsTheLoaderShowsIt)
{
    const TestPicture blocks = blocksPicture(48, 32);
    TestPicture inks = blocks; // C, M, Y, K amounts
    // i steps by four bytes, so the fourth channel cycles 0, 4, …, 60 every 16 pixels, giving K a
    // repeating pattern.
    for (size_t i = 0; i < inks.rgba.size(); i += 4)
        inks.rgba[i + 3] = uint8_t(i % 64);
    struct Case {
        const char* name;
        Bytes jpeg;
    };
    // Covers colour handling (no profile, sRGB, swapped primaries, grey with a linear profile),
    // CMYK input and progressive coding; each must decode from the output as it does from the
    // source.
    const Case cases[] = {
        { "no profile", encodeJPEG(blocks) },
        { "sRGB profile", encodeJPEG(blocks, { .iccProfile = sRGBProfile() }) },
        { "swapped primaries", encodeJPEG(blocks, { .iccProfile = swappedRedBlueProfile() }) },
        { "grey with a linear profile", encodeJPEG(blocks, { .inputSpace = JCS_GRAYSCALE, .iccProfile = linearGreyProfile() }) },
        { "Adobe CMYK", encodeJPEG(inks, { .inputSpace = JCS_CMYK }) },
        { "progressive", encodeJPEG(blocks, { .progressive = true }) },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto source = write(std::string(test.name) + ".source.jpg", test.jpeg);
        const auto written = folder / (std::string(test.name) + ".jpg");
        // Top quality keeps the re-encoding within a tolerance of 6.
        ASSERT_TRUE(writeDestination(written, source, Value::dictionary({ { ImageDestination::lossyCompressionQualityKey, 1.0 } })));
        expectSamePictureAsSource(source, written, 6);
    }
}

TEST_F(ImageDestinationTest, LargeJPEGIsConvertedStripByStripWithoutBeingHeldWhole)
{
    // Wide enough that a strip holds a few hundred rows: the picture spans three strips. Green
    // runs down the picture, so a strip written in the wrong place shows; the swapped primaries
    // show a strip left unconverted.
    constexpr uint32_t width = 4096;
    constexpr uint32_t height = 600;
    TestPicture picture { width, height, Bytes(size_t(width) * height * 4) };
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* pixel = picture.rgba.data() + (size_t(y) * width + x) * 4;
            pixel[0] = uint8_t(200);
            // Green rises from 0 at row 0 to 255 at row 599; row 300 gets 300·255/599 = 127.
            pixel[1] = uint8_t(y * 255 / (height - 1));
            pixel[2] = uint8_t(40);
            pixel[3] = 255;
        }
    }
    // The swapped-primaries profile means the pixels need converting, which the ProfileName of
    // sRGB below asks for.
    const auto source = write("large.jpg", encodeJPEG(picture, { .quality = 90, .iccProfile = swappedRedBlueProfile() }));
    const auto written = folder / "large.out.jpg";
    {
        // The probe covers only the write, so the decoding done for the check is not counted.
        AllocationProbe probe;
        ASSERT_TRUE(writeDestination(written, source, Value::dictionary({ { "ProfileName", sRGBName } })));
        if (AllocationProbe::available()) {
            // Half a whole RGBA frame, 4096·600·4/2 = 4,915,200 bytes, so no single buffer can
            // hold the full picture; where the probe is unavailable the check is skipped.
            EXPECT_LT(probe.largestAllocation(), uint64_t(width) * height * 4 / 2);
        }
    }
    auto expected = platform::ImageDecoder::imageWithContentsOfFile(source.string());
    auto actual = platform::ImageDecoder::imageWithContentsOfFile(written.string());
    ASSERT_TRUE(expected && actual);
    // Rows include the first and last and pairs either side of 256 and 512, and columns the edges
    // and middle, so a strip placed or converted wrong shows at its edges.
    for (uint32_t y : { 0u, 200u, 255u, 256u, 300u, 511u, 512u, 599u })
        for (uint32_t x : { 0u, 2000u, 4095u })
            expectCloseColour(pixelAt(*expected, x, y), pixelAt(*actual, x, y), 6,
                              placeName(x, y));
}

// ---- Failures ---------------------------------------------------------------------------------

TEST_F(ImageDestinationTest, FailuresLeaveWhateverWasAtThePath)
{
    const auto good = write("good.jpg", encodeJPEG(blocksPicture(8, 8)));
    const auto text = write("text.jpg", bytesOf("not a picture at all"));
    struct Case {
        const char* name;
        std::filesystem::path source;
        size_t index;
        std::filesystem::path path;
        int64_t code;
    };
    // Read failures (a missing file, bytes that are not a picture) carry read codes; an index past
    // the single image and a path whose folder does not exist carry the write-unknown code.
    const Case cases[] = {
        { "missing source", folder / "missing.jpg", 0, folder / "out1.jpg", platform::NSFileReadNoSuchFileError },
        { "not an image", text, 0, folder / "out2.jpg", platform::NSFileReadUnknownError },
        { "no image 1 in a file", good, 1, folder / "out3.jpg", platform::NSFileWriteUnknownError },
        { "folder that does not exist", good, 0, folder / "no" / "out4.jpg", platform::NSFileWriteUnknownError },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The "no" folder does not exist, so only the first three cases can put an old file in
        // place.
        const bool canHaveOldFile = std::filesystem::exists(test.path.parent_path());
        if (canHaveOldFile)
            writeTextFile(test.path, "old");
        // Creation succeeds even where the folder is missing; the failure surfaces only at
        // finalize.
        auto destination = ImageDestination::createJPEGWithPath(test.path.string());
        ASSERT_TRUE(destination);
        destination->addImageFromSourceAtPath_index_properties(test.source.string(), test.index, Value());
        Error error;
        EXPECT_FALSE(destination->finalize(&error));
        EXPECT_EQ(error.code, test.code);
        EXPECT_FALSE(error.description.empty());
        // A failed write leaves an earlier file untouched and creates none where there was none.
        if (canHaveOldFile)
            EXPECT_EQ(textOf(readFileBytes(test.path)), "old");
        else
            EXPECT_FALSE(std::filesystem::exists(test.path));
    }
    // Nothing but the files the test made: no temporary file is left behind.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
        ++entries;
    // Five: good.jpg, text.jpg and the three "old" files out1 to out3.
    EXPECT_EQ(entries, 5u);
    // An empty path is refused at creation.
    EXPECT_FALSE(ImageDestination::createJPEGWithPath(""));
}

TEST_F(ImageDestinationTest, OneImageOneFinalize)
{
    const auto first = write("first.png", encodePNG(solidPicture(4, 4, { 250, 0, 0, 255 }), false));
    const auto second = write("second.png", encodePNG(solidPicture(4, 4, { 0, 0, 250, 255 }), false));
    const auto written = folder / "once.jpg";
    auto destination = ImageDestination::createJPEGWithPath(written.string());
    destination->addImageFromSourceAtPath_index_properties(first.string(), 0, Value());
    // The second add is ignored: the written file shows the first image's red.
    destination->addImageFromSourceAtPath_index_properties(second.string(), 0, Value());
    ASSERT_TRUE(destination->finalize());
    // A destination finalizes once; the second call returns false, and the file from the first
    // stays readable.
    EXPECT_FALSE(destination->finalize());
    auto decoded = platform::ImageDecoder::imageWithContentsOfFile(written.string());
    ASSERT_TRUE(decoded);
    expectCloseColour({ 250, 0, 0, 255 }, pixelAt(*decoded, 2, 2), 6, "the first image");
}

TEST_F(ImageDestinationTest, MetadataTooLargeForOneMarkerIsLeftOutWithALogLine)
{
    const auto source = write("plain.jpg", encodeJPEG(blocksPicture(8, 8)));
    // 40000 and 30000 characters together exceed one APP1 marker, whose 16-bit length caps its
    // payload below 65536 bytes.
    const Value properties = Value::dictionary({
        { "Orientation", 6 },
        { "{TIFF}", Value::dictionary({ { "ImageDescription", std::string(40000, 'd') }, { "Artist", std::string(30000, 'a') } }) },
    });
    platform::SystemLogCapture log;
    const auto written = folder / "big.jpg";
    ASSERT_TRUE(writeDestination(written, source, properties));
    EXPECT_TRUE(log.contains("does not fit in one APP1 marker"));
    const Value readBack = ImageSource::propertiesOfFirstImageAtPath(written.string());
    EXPECT_EQ(readBack["PixelWidth"], Value(8));
    // The whole EXIF block is left out rather than trimmed: even the small Orientation is gone,
    // while the picture itself is written.
    EXPECT_FALSE(readBack.contains("{TIFF}"));
    EXPECT_FALSE(readBack.contains("Orientation"));
}

// ---- Properties of the wrong shape ----------------------------------------------------------------

TEST_F(ImageDestinationTest, ValuesOfTheWrongTypeAreSkippedAndTheirNeighboursKept)
{
    const auto source = write("plain.jpg", encodeJPEG(blocksPicture(8, 8)));
    // Every entry is of the wrong type or range except Model, LatitudeRef and Flash, which must
    // come through beside the rejected ones.
    const Value properties = Value::dictionary({
        { "Orientation", "6" },
        { ImageDestination::lossyCompressionQualityKey, "high" },
        { "{TIFF}", Value::dictionary({ { "Make", Value::array({ "Tavric" }) }, { "Model", "kept" }, { "XResolution", -72.0 },
                                        { "StripOffsets", 8 }, { "NotATag", 1 } }) },
        { "{Exif}", Value::dictionary({ { "ColorSpace", "one" },
                                        { "DateTimeOriginal", 5 },
                                        { "FNumber", Value::array({ "x" }) },
                                        { "ExposureTime", Value::dictionary({ { "a", 1 } }) },
                                        { "ISOSpeedRatings", Value::array({ 1.5 }) },
                                        { "FocalLengthIn35mmFilm", 65536 },
                                        { "FocalLength", std::nan("") },
                                        { "ExifVersion", "0232" },
                                        { "ComponentsConfiguration", Value::array({ 1, 300 }) },
                                        { "MakerNote", platform::Data(8, 1) },
                                        { "Flash", 16 } }) },
        { "{GPS}", Value::dictionary({ { "Latitude", "north" }, { "Longitude", -2.5 }, { "TimeStamp", 12 },
                                       { "GPSVersion", Value::array({ 300 }) }, { "LatitudeRef", "N" } }) },
    });
    const auto written = folder / "junk.jpg";
    ASSERT_TRUE(writeDestination(written, source, properties));
    const Value readBack = ImageSource::propertiesOfFirstImageAtPath(written.string());
    // Make given as an array, a negative XResolution, StripOffsets and an unknown tag are all
    // dropped from {TIFF}.
    EXPECT_EQ(readBack["{TIFF}"], Value::dictionary({ { "Model", "kept" } }));
    // Text latitude, negative longitude, a numeric time stamp and a version byte of 300 are
    // dropped, leaving only LatitudeRef.
    EXPECT_EQ(readBack["{GPS}"], Value::dictionary({ { "LatitudeRef", "N" } }));
    const Value exif = readBack["{Exif}"];
    EXPECT_EQ(exif["Flash"], Value(16));
    // Among these, 65536 exceeds a SHORT, NaN has no rational, and 300 exceeds a byte in
    // ComponentsConfiguration.
    for (const char* skipped : { "ColorSpace", "DateTimeOriginal", "FNumber", "ExposureTime", "ISOSpeedRatings",
                                 "FocalLengthIn35mmFilm", "FocalLength", "ComponentsConfiguration" })
        EXPECT_FALSE(exif.contains(skipped)) << skipped;
    // The version given as text is skipped; the one every EXIF IFD needs is added.
    EXPECT_EQ(exif["ExifVersion"], Value::array({ 2, 3, 2 }));
    // Orientation given as the text "6" is skipped, and the plain source has none of its own.
    EXPECT_FALSE(readBack.contains("Orientation"));
    // MakerNote given as data is not written either.
    EXPECT_FALSE(exif_content_get_entry(platform::exifDataFromFile(written.string())->ifd[EXIF_IFD_EXIF], EXIF_TAG_MAKER_NOTE));
}

// Random trees of values under real keys, including huge numbers, NaN, long and invalid text and
// deep nesting, must never crash the writer or make a file the reader refuses.
Value randomValue(std::mt19937& random, int depth)
{
    // Past depth 2 only the seven leaf kinds are drawn, so arrays and dictionaries nest at most
    // three deep and the recursion ends.
    switch (random() % (depth > 2 ? 7 : 9)) {
    case 0: return Value();
    case 1: return Value(bool(random() % 2));
    // mt19937 yields 32 bits per call, so two draws fill a 64-bit value, which the cast may make
    // negative.
    case 2: return Value(int64_t(uint64_t(random()) << 32 | random()));
    case 3: {
        // Seven specials, matching the modulus below.
        const double specials[] = { std::nan(""), INFINITY, -1e300, 1e-300, 4294967296.0, -0.5, 0.333333333 };
        return random() % 2 ? Value(specials[random() % 7]) : Value(double(random()) / double(random() % 1000 + 1));
    }
    case 4: {
        // Half the time short text under 16 bytes, otherwise up to 69,999 bytes, more than one
        // APP1 marker holds; the bytes are random, so the text need not be valid UTF-8.
        std::string text(random() % 2 ? random() % 16 : random() % 70000, 'x');
        for (char& c : text)
            c = char(random());
        return Value(std::move(text));
    }
    // Data is short three times in four, otherwise up to 69,999 bytes, all of one random byte
    // value.
    case 5: return Value(platform::Data(random() % 4 ? random() % 8 : random() % 70000, uint8_t(random())));
    case 6: return Value(platform::Date { double(random()) });
    case 7: {
        ValueArray items;
        for (size_t i = random() % 6; i > 0; --i)
            items.push_back(randomValue(random, depth + 1));
        return Value(std::move(items));
    }
    // Dictionary keys are "k1" to "k3", none of them a metadata key.
    default: {
        Value dictionary = Value::dictionary();
        for (size_t i = random() % 4; i > 0; --i)
            dictionary.set(std::string("k").append(std::to_string(i)), randomValue(random, depth + 1));
        return dictionary;
    }
    }
}

TEST_F(ImageDestinationTest, RandomPropertiesNeverBreakTheFile)
{
    const auto source = write("plain.jpg", encodeJPEG(blocksPicture(16, 8)));
    // Real key names from all three groups plus one unknown key, so random values reach the
    // per-tag conversions.
    const char* keys[] = { "Make", "Orientation", "XResolution", "DateTime", "DateTimeOriginal", "ExifVersion",
                           "FlashpixVersion", "ComponentsConfiguration", "UserComment", "ISOSpeedRatings",
                           "SubjectArea", "LensSpecification", "ExposureBiasValue", "SceneType", "Latitude",
                           "Longitude", "TimeStamp", "GPSVersion", "AltitudeRef", "MakerNote", "PixelXDimension",
                           "StripOffsets", "TimeZoneOffset", "PrintImageMatching", "NotATag" };
    // A fixed seed makes every run draw the same 40 rounds, so a failing round can be reproduced
    // by its number.
    std::mt19937 random(20240611);
    for (int round = 0; round < 40; ++round) {
        Value properties = Value::dictionary();
        for (const char* group : { "{TIFF}", "{Exif}", "{GPS}" }) {
            // One group in eight is replaced by a random value of any kind, often not a
            // dictionary; otherwise every key gets a random value.
            Value entries = random() % 8 ? Value::dictionary() : randomValue(random, 0);
            if (entries.isDictionary())
                for (const char* key : keys)
                    entries.set(key, randomValue(random, 0));
            properties.set(group, entries);
        }
        for (const char* key : { "Orientation", "ProfileName", ImageDestination::lossyCompressionQualityKey })
            if (random() % 2)
                properties.set(key, randomValue(random, 0));
        const auto written = folder / ("random" + std::to_string(round) + ".jpg");
        Error error;
        ASSERT_TRUE(writeDestination(written, source, properties, &error)) << "round " << round << ": " << error.description;
        const Value readBack = ImageSource::propertiesOfFirstImageAtPath(written.string());
        // Reading the pixel width back shows the reader accepted the file.
        ASSERT_EQ(readBack["PixelWidth"], Value(16)) << "round " << round;
    }
}

} // namespace
