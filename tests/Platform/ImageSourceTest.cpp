/*
 * Checks what ImageSource reads from image files: the properties dictionary of the first image in
 * each of JPEG, PNG, TIFF, WebP and HEIC, EXIF entries grouped under "{TIFF}", "{Exif}" and
 * "{GPS}", null for data that is no readable image, the sRGB profile as the encoder embeds and the
 * decoder reads it, and thumbnail sizes, layout, colours and failures. ExifBuilder makes EXIF
 * blocks with libexif holding exactly the entries a test needs, and cameraExifBlock fills one
 * across all three directories. Each test makes its own TemporaryFolder and files, so no test
 * depends on another or on the order they run in.
 */
#include "ImageSource.h"

#include "AllocationProbe.h"
#include "ColorProfileConversion.h"
#include "ImageDecoder.h"
#include "ImageDecoderTestEncoders.h"
#include "ImageEncoder.h"
#include "JPEGTestSupport.h"
#include "SystemLog.h"
#include "TestSupport.h"

#include <libexif/exif-utils.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using namespace tavric::test;
using platform::ImageSource;
using platform::Value;

// The description the platform's sRGB profile carries; several tests compare the reported
// "ProfileName" against it.
constexpr const char* sRGBName = "sRGB IEC61966-2.1";

Bytes sRGBProfile()
{
    // The profile is copied into Bytes so the test encoders and the EXIF-free encoder path can
    // embed it like any other profile.
    const platform::Data data = platform::ColorProfileConversion::sRGBProfileData();
    return Bytes(data.begin(), data.end());
}

// The red/blue-swapped profile under a name of its own, so the test knows what to expect.
Bytes namedWideProfile()
{
    const Bytes plain = swappedRedBlueProfile();
    // The profile is reopened from its saved bytes so a description tag can be written into it
    // before it is saved again.
    cmsHPROFILE profile = cmsOpenProfileFromMem(plain.data(), cmsUInt32Number(plain.size()));
    // A multi-localized text with a single en-US entry; the tag write takes its own copy, so the
    // text is freed right after.
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Tavric Swapped Primaries");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    return saveProfile(profile);
}

// ---- EXIF blocks with chosen entries ------------------------------------------------------------

class ExifBuilder {
public:
    ExifBuilder()
    {
        m_exif = exif_data_new();
        // Intel (little-endian) order; every setter below also writes with EXIF_BYTE_ORDER_INTEL,
        // and the two must agree or the saved numbers come out byte-swapped.
        exif_data_set_byte_order(m_exif, EXIF_BYTE_ORDER_INTEL);
    }
    ~ExifBuilder() { exif_data_unref(m_exif); }

    void ascii(ExifIfd ifd, int tag, const std::string& text)
    {
        // The component count includes the terminating NUL, and the copy below writes it too, so
        // "N" becomes two bytes.
        unsigned char* data = add(ifd, tag, EXIF_FORMAT_ASCII, text.size() + 1);
        std::memcpy(data, text.c_str(), text.size() + 1);
    }
    void shorts(ExifIfd ifd, int tag, std::vector<uint16_t> values)
    {
        unsigned char* data = add(ifd, tag, EXIF_FORMAT_SHORT, values.size());
        // Each SHORT takes 2 bytes, so value i starts at byte i * 2.
        for (size_t i = 0; i < values.size(); ++i)
            exif_set_short(data + i * 2, EXIF_BYTE_ORDER_INTEL, values[i]);
    }
    void rationals(ExifIfd ifd, int tag, std::vector<std::pair<uint32_t, uint32_t>> values)
    {
        unsigned char* data = add(ifd, tag, EXIF_FORMAT_RATIONAL, values.size());
        // Each RATIONAL is two 32-bit numbers, 8 bytes, so value i starts at byte i * 8.
        for (size_t i = 0; i < values.size(); ++i)
            exif_set_rational(data + i * 8, EXIF_BYTE_ORDER_INTEL, ExifRational { values[i].first, values[i].second });
    }
    void undefined(ExifIfd ifd, int tag, const Bytes& bytes)
    {
        unsigned char* data = add(ifd, tag, EXIF_FORMAT_UNDEFINED, bytes.size());
        std::memcpy(data, bytes.data(), bytes.size());
    }

    Bytes block() const
    {
        unsigned char* buffer = nullptr;
        unsigned int size = 0;
        // libexif allocates the buffer; the bytes are copied out and the buffer released with
        // std::free, matching the default allocator noted in add().
        exif_data_save_data(m_exif, &buffer, &size);
        Bytes result(buffer, buffer + size);
        std::free(buffer);
        return result;
    }

private:
    // libexif declares the GPS tags as plain numbers, the others as ExifTag.
    unsigned char* add(ExifIfd ifd, int tag, ExifFormat format, size_t components)
    {
        ExifEntry* entry = exif_entry_new();
        entry->tag = ExifTag(tag);
        entry->format = format;
        entry->components = components;
        // The byte size is components times the format's size, e.g. three GPS rationals take 3 × 8
        // = 24 bytes.
        entry->size = unsigned(components * exif_format_get_size(format));
        // libexif frees entry data with free() through its default allocator.
        entry->data = static_cast<unsigned char*>(std::calloc(1, entry->size));
        exif_content_add_entry(m_exif->ifd[ifd], entry);
        // The directory keeps its own reference, so dropping ours leaves the entry alive and the
        // returned data pointer valid until m_exif is freed.
        exif_entry_unref(entry);
        return entry->data;
    }

    // Owned by the builder: created in the constructor and released once in the destructor.
    ExifData* m_exif = nullptr;
};

Bytes cameraExifBlock()
{
    ExifBuilder exif;
    exif.ascii(EXIF_IFD_0, EXIF_TAG_MAKE, "Tavric");
    exif.ascii(EXIF_IFD_0, EXIF_TAG_MODEL, "Test Camera 2");
    // Orientation 6 here is what the grouping test expects back both at the top level and under
    // "{TIFF}".
    exif.shorts(EXIF_IFD_0, EXIF_TAG_ORIENTATION, { 6 });
    exif.rationals(EXIF_IFD_0, EXIF_TAG_X_RESOLUTION, { { 72, 1 } });
    exif.ascii(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2019:05:04 13:14:15");
    exif.rationals(EXIF_IFD_EXIF, EXIF_TAG_FNUMBER, { { 28, 10 } });
    exif.rationals(EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME, { { 1, 250 } });
    exif.shorts(EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS, { 200 });
    exif.undefined(EXIF_IFD_EXIF, EXIF_TAG_EXIF_VERSION, bytesOf("0232"));
    // A 64-byte maker note, which the grouping test expects to be left out of "{Exif}".
    exif.undefined(EXIF_IFD_EXIF, EXIF_TAG_MAKER_NOTE, Bytes(64, 0xAB));
    exif.ascii(EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF, "N");
    // 48° 30′ and 900/100 = 9″, i.e. 48 + 30/60 + 9/3600 = 48.5025 degrees once converted.
    exif.rationals(EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE, { { 48, 1 }, { 30, 1 }, { 900, 100 } });
    exif.ascii(EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF, "W");
    // 2° 15′ 0″, i.e. 2 + 15/60 = 2.25; the "W" reference is kept apart, so the number stays
    // positive.
    exif.rationals(EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE, { { 2, 1 }, { 15, 1 }, { 0, 1 } });
    exif.rationals(EXIF_IFD_GPS, EXIF_TAG_GPS_TIME_STAMP, { { 13, 1 }, { 14, 1 }, { 15, 1 } });
    return exif.block();
}

// ---- Properties ---------------------------------------------------------------------------------

struct FormatCase {
    const char* name;
    // Receives the temporary folder, which only the TIFF encoder uses.
    std::function<Bytes(const std::filesystem::path& folder)> make;
    int64_t width;
    int64_t height;
    // No value means the properties must report no orientation at all.
    std::optional<int64_t> orientation;
    // No value means the "ProfileName" key must be absent, not merely empty.
    std::optional<std::string> profileName;
    const char* colorModel;
    bool hasAlpha;
};

TEST(ImageSourceTest, PropertiesOfEachFormatComeFromTheHeader)
{
    // A 6 × 4 picture without alpha and one with it; most cases below expect exactly these
    // dimensions.
    const TestPicture picture = patternPicture(6, 4, false);
    const TestPicture withAlpha = patternPicture(6, 4, true);
    const FormatCase cases[] = {
        { "JPEG with EXIF orientation and sRGB profile",
          [&](auto&) { return encodeJPEG(picture, { .exifBlock = exifBlockWithOrientation(6), .iccProfile = sRGBProfile() }); },
          6, 4, 6, sRGBName, "RGB", false },
        { "grey JPEG without metadata", [&](auto&) { return encodeJPEG(picture, { .inputSpace = JCS_GRAYSCALE }); }, 6, 4,
          std::nullopt, std::nullopt, "Gray", false },
        { "CMYK JPEG", [&](auto&) { return encodeJPEG(picture, { .inputSpace = JCS_CMYK }); }, 6, 4, std::nullopt,
          std::nullopt, "CMYK", false },
        { "PNG with alpha, eXIf and a profile of its own name",
          [&](auto&) {
              PNGLayout layout = pngLayout(withAlpha, true);
              layout.exif = bareExifWithOrientation(3);
              layout.iccProfile = namedWideProfile();
              return encodePNG(layout);
          },
          6, 4, 3, "Tavric Swapped Primaries", "RGB", true },
        { "TIFF grey with orientation tag and profile",
          [&](auto& folder) {
              return encodeTIFF(picture, { .grey = true, .orientation = 8, .iccProfile = namedWideProfile() }, folder);
          },
          6, 4, 8, "Tavric Swapped Primaries", "Gray", false },
        { "WebP with ICCP and EXIF chunks",
          [&](auto&) {
              return webPWithMetadata(encodeWebP(withAlpha, true, true), 6, 4, true, sRGBProfile(), bareExifWithOrientation(2));
          },
          6, 4, 2, sRGBName, "RGB", true },
        // The decoder turns HEIC upright, so its upright size is the one reported, with no orientation.
        { "HEIC rotated, with profile",
          [&](auto&) {
              // Stored as 64 × 32 and turned 90° clockwise, so the expected upright size is 32 ×
              // 64.
              return encodeHEIC(patternPicture(64, 32, false),
                                { .orientation = heif_orientation_rotate_90_cw, .iccProfile = sRGBProfile() });
          },
          32, 64, std::nullopt, sRGBName, "RGB", false },
        // A camera's HEIC also states the turn in its EXIF block; the decoder has applied it already.
        { "HEIC rotated, with EXIF orientation",
          [&](auto&) {
              // The EXIF block also says 6, yet no orientation is expected, since the decoder has
              // already turned the picture.
              return encodeHEIC(patternPicture(64, 32, false),
                                { .orientation = heif_orientation_rotate_90_cw, .exif = bareExifWithOrientation(6) });
          },
          32, 64, std::nullopt, std::nullopt, "RGB", false },
    };
    TemporaryFolder folder;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = c.make(folder.path());
        ASSERT_FALSE(file.empty());
        const Value properties = ImageSource::propertiesOfFirstImageInData(file);
        ASSERT_TRUE(properties.isDictionary());
        EXPECT_EQ(properties["PixelWidth"].asInteger(), c.width);
        EXPECT_EQ(properties["PixelHeight"].asInteger(), c.height);
        // Compares optionals, so a case with no orientation passes only if the key reads as empty.
        EXPECT_EQ(properties["Orientation"].asInteger(), c.orientation);
        // The "{TIFF}" group is checked only where a format produces one; when present, its
        // orientation must match the top-level one.
        if (properties.contains("{TIFF}")) {
            EXPECT_EQ(properties["{TIFF}"]["Orientation"].asInteger(), c.orientation);
        }
        if (c.profileName)
            EXPECT_EQ(properties["ProfileName"].stringValue(), *c.profileName);
        else
            EXPECT_FALSE(properties.contains("ProfileName"));
        EXPECT_EQ(properties["ColorModel"].stringValue(), c.colorModel);
        EXPECT_EQ(properties["HasAlpha"].asBoolean(), c.hasAlpha);
        // Every case encodes 8 bits per channel, so the depth is the same for all.
        EXPECT_EQ(properties["Depth"].asInteger(), 8);

        // The file variant reads the same.
        const auto path = folder / "picture";
        writeFileBytes(path, file);
        EXPECT_EQ(ImageSource::propertiesOfFirstImageAtPath(path), properties);
    }
}

TEST(ImageSourceTest, ExifEntriesAreGroupedUnderThePlatformsKeys)
{
    // An 8 × 8 JPEG carrying every entry of cameraExifBlock, so one read covers all three EXIF
    // groups.
    const Bytes jpeg = encodeJPEG(patternPicture(8, 8, false), { .exifBlock = cameraExifBlock() });
    const Value properties = ImageSource::propertiesOfFirstImageInData(jpeg);
    ASSERT_TRUE(properties.isDictionary());
    EXPECT_EQ(properties["Orientation"].asInteger(), 6);

    const Value& tiff = properties["{TIFF}"];
    EXPECT_EQ(tiff["Make"].stringValue(), "Tavric");
    EXPECT_EQ(tiff["Model"].stringValue(), "Test Camera 2");
    EXPECT_EQ(tiff["Orientation"].asInteger(), 6);
    // 72/1 comes back as a real, not as a rational pair.
    EXPECT_EQ(tiff["XResolution"].asReal(), 72.0);

    const Value& exif = properties["{Exif}"];
    EXPECT_EQ(exif["DateTimeOriginal"].stringValue(), "2019:05:04 13:14:15");
    // 28/10 and 1/250 are compared exactly as 2.8 and 0.004.
    EXPECT_EQ(exif["FNumber"].asReal(), 2.8);
    EXPECT_EQ(exif["ExposureTime"].asReal(), 0.004);
    // A SHORT entry comes back as an array even with a single component.
    EXPECT_EQ(exif["ISOSpeedRatings"], Value::array({ 200 }));
    // The UNDEFINED bytes "0232" are expected as the array of digits 2, 3, 2.
    EXPECT_EQ(exif["ExifVersion"], Value::array({ 2, 3, 2 }));
    EXPECT_FALSE(exif.contains("MakerNote"));

    const Value& gps = properties["{GPS}"];
    EXPECT_EQ(gps["LatitudeRef"].stringValue(), "N");
    // Degrees, minutes and seconds are folded into one number: 48 + 0.5 + 0.0025.
    EXPECT_NEAR(gps["Latitude"].doubleValue(), 48.5025, 1e-9);
    EXPECT_EQ(gps["LongitudeRef"].stringValue(), "W");
    EXPECT_NEAR(gps["Longitude"].doubleValue(), 2.25, 1e-9);
    // The three time rationals 13/1, 14/1, 15/1 come back joined as text.
    EXPECT_EQ(gps["TimeStamp"].stringValue(), "13:14:15");
}

TEST(ImageSourceTest, ExifTextThatIsNotUTF8IsMadeSafe)
{
    ExifBuilder builder;
    // "Caf" plus a valid two-byte UTF-8 é is kept; the two trailing bytes are no valid UTF-8 and
    // each becomes "?".
    builder.ascii(EXIF_IFD_0, EXIF_TAG_MAKE, "Caf\xC3\xA9 \xFF\xFE");
    const Bytes jpeg = encodeJPEG(patternPicture(4, 4, false), { .exifBlock = builder.block() });
    EXPECT_EQ(ImageSource::propertiesOfFirstImageInData(jpeg)["{TIFF}"]["Make"].stringValue(), "Caf\xC3\xA9 ??");
}

TEST(ImageSourceTest, WhatIsNotAReadableImageGivesNull)
{
    const Bytes jpeg = encodeJPEG(patternPicture(16, 16, false));
    const Bytes png = encodePNG(patternPicture(16, 16, false), false);
    TemporaryFolder folder;
    const Bytes tiff = encodeTIFF(patternPicture(16, 16, false), {}, folder.path());
    const Bytes heic = encodeHEIC(patternPicture(16, 16, false));
    // Each case is cut or built so that a header begins but cannot be read to the end; the TIFF
    // header's first-directory offset is 0x0000FFF0 (65520), far beyond its 8 bytes, and the WebP
    // RIFF size of 4 covers only the "WEBP" tag with no chunk after it.
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        { "empty", {} },
        { "text", bytesOf("hello, this is not a picture") },
        { "JPEG cut inside the header", Bytes(jpeg.begin(), jpeg.begin() + 40) },
        { "PNG signature only", Bytes(png.begin(), png.begin() + 8) },
        { "PNG cut inside IHDR", Bytes(png.begin(), png.begin() + 20) },
        { "TIFF header pointing past the end", { 'I', 'I', 42, 0, 0xF0, 0xFF, 0, 0 } },
        { "TIFF cut after its header", Bytes(tiff.begin(), tiff.begin() + 8) },
        { "WebP RIFF header only", bytesOf(std::string("RIFF\x04\0\0\0WEBP", 12)) },
        { "HEIC cut after ftyp", Bytes(heic.begin(), heic.begin() + 32) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(ImageSource::propertiesOfFirstImageInData(c.data).isNull());
    }
    // A path with no file behind it also gives null rather than an empty dictionary.
    EXPECT_TRUE(ImageSource::propertiesOfFirstImageAtPath(folder / "missing.jpg").isNull());
}

// ---- The sRGB profile and the encoder's embedding of it -----------------------------------------

TEST(ImageSourceTest, EmbeddedSRGBProfileIsNamedAndLeavesColoursAlone)
{
    EXPECT_EQ(platform::ColorProfileConversion::profileDescription(sRGBProfile()), sRGBName);
    // Bytes that are no profile give no description rather than an empty one.
    EXPECT_EQ(platform::ColorProfileConversion::profileDescription(bytesOf("not a profile at all, just text")), std::nullopt);

    // Flat quadrants, so JPEG keeps the colours nearly exact away from the edges.
    const TestPicture picture = blocksPicture(32, 32);
    // 32 × 32 pixels with rows of 32 × 4 = 128 bytes, the fourth byte of each pixel skipped, at
    // quality 0.95, embedding the sRGB profile.
    const auto jpeg = platform::ImageEncoder::JPEGRepresentation(picture.rgba.data(), 32, 32, 32 * 4,
                                                                 platform::EncoderPixelLayout::RGBXSkipLast, 0.95f, nullptr,
                                                                 sRGBProfile());
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(ImageSource::propertiesOfFirstImageInData(*jpeg)["ProfileName"].stringValue(), sRGBName);
    // The decoder converts through the embedded profile; sRGB to sRGB must change nothing.
    const auto decoded = platform::ImageDecoder::imageWithData(*jpeg);
    ASSERT_TRUE(decoded);
    // Points 4 and 27 lie well inside each 16-pixel quadrant, away from the edges at 16 where JPEG
    // smears colours; a difference of 4 per channel is allowed.
    for (auto [x, y] : { std::pair { 4u, 4u }, { 27u, 4u }, { 4u, 27u }, { 27u, 27u } }) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(decoded->pixel(x, y)[c], picture.pixel(x, y)[c], 4) << x << "," << y << " channel " << c;
    }
}

// ---- Thumbnails ---------------------------------------------------------------------------------

TEST(ImageSourceTest, LargeJPEGThumbnailIsReducedWithoutAWholeDecode)
{
    TemporaryFolder folder;
    const auto path = folder / "large.jpg";
    // 6000 × 4000 at quality 50, large enough that a full decode would show in the allocation
    // probe.
    ASSERT_TRUE(writeTestJPEG(path, 6000, 4000, quadrantTestPicture(6000, 4000), { .quality = 50 }));

    // Records the largest single allocation made while the probe is alive, i.e. during the
    // thumbnail call.
    AllocationProbe probe;
    const auto thumbnail = ImageSource::thumbnailAtPath_maxPixelSize(path, 2048);
    ASSERT_TRUE(thumbnail);
    // 4000 x 2048 / 6000 = 1365.33, rounded to nearest.
    EXPECT_EQ(thumbnail->pixelWidth(), 2048u);
    EXPECT_EQ(thumbnail->pixelHeight(), 1365u);
    EXPECT_EQ(thumbnail->orientation(), platform::ImageOrientation::Up);
    if (AllocationProbe::available()) {
        // The bound is 6000 × 4000 × 4 / 4 = 24,000,000 bytes, a quarter of a whole RGBA decode;
        // it is checked only where the probe works.
        EXPECT_LT(probe.largestAllocation(), size_t(6000) * 4000 * 4 / 4) << "the whole picture was decoded";
    }
}

TEST(ImageSourceTest, ThumbnailSizesRoundToNearestAndNeverEnlarge)
{
    TemporaryFolder folder;
    // In the last case, 16 × 8 / 19 = 6.74 rounds to 7 rows, but a 3/8 DCT scale yields only 16 ×
    // 3 / 8 = 6, so the reduction must pick a scale big enough for both sides before resizing.
    const struct {
        uint32_t width, height, maxPixelSize, expectedWidth, expectedHeight;
    } cases[] = {
        { 300, 200, 100, 100, 67 },  // 66.67 rounds up
        { 200, 300, 100, 67, 100 },  // portrait: the height is the longer side
        { 301, 100, 150, 150, 50 },  // 49.83 rounds up
        { 120, 80, 500, 120, 80 },   // smaller than asked: as it is
        { 400, 3, 40, 40, 1 },       // never below one pixel
        { 64, 64, 64, 64, 64 },      // exactly the asked size
        { 19, 16, 8, 8, 7 },         // the DCT scale must cover the shorter side too (3/8 gives 6 rows)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.maxPixelSize));
        // One file is rewritten for every case, each with the dimensions the case gives.
        const auto path = folder / "picture.jpg";
        ASSERT_TRUE(writeTestJPEG(path, c.width, c.height, smoothTestPicture(c.width, c.height)));
        const auto thumbnail = ImageSource::thumbnailAtPath_maxPixelSize(path, c.maxPixelSize);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->pixelWidth(), c.expectedWidth);
        EXPECT_EQ(thumbnail->pixelHeight(), c.expectedHeight);
    }
}

// The quadrants as stored: red top left, green top right, blue bottom left, white bottom right.
void expectStoredQuadrants(const platform::Image& image, int tolerance)
{
    // Probes sit at the quarter points, the centre of each quadrant, away from the blurred borders
    // between them.
    const uint32_t w = image.pixelWidth();
    const uint32_t h = image.pixelHeight();
    const struct {
        uint32_t x, y;
        std::array<int, 3> colour;
    } probes[] = {
        { w / 4, h / 4, { 255, 0, 0 } },
        { w * 3 / 4, h / 4, { 0, 255, 0 } },
        { w / 4, h * 3 / 4, { 0, 0, 255 } },
        { w * 3 / 4, h * 3 / 4, { 255, 255, 255 } },
    };
    for (const auto& probe : probes) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(image.pixel(probe.x, probe.y)[c], probe.colour[c], tolerance) << probe.x << "," << probe.y << " channel " << c;
    }
}

// Every format is reduced with its stored layout kept: an orientation is the caller's to apply,
// so the pixels stay as stored and the thumbnail reports up. (HEIC has none to keep: its decoder
// applies it.)
TEST(ImageSourceTest, ThumbnailsKeepTheStoredLayoutAndColours)
{
    TemporaryFolder folder;
    // 80 × 40, so a thumbnail of at most 20 pixels is 20 × 80/80 by 40 × 20/80, i.e. 20 × 10.
    const TestPicture quadrants { 80, 40, quadrantTestPicture(80, 40) };
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        { "JPEG with an orientation", encodeJPEG(quadrants, { .exifBlock = exifBlockWithOrientation(6) }) },
        { "PNG with an orientation", [&] {
             PNGLayout layout = pngLayout(quadrants, false);
             layout.exif = bareExifWithOrientation(8);
             return encodePNG(layout);
         }() },
        { "TIFF", encodeTIFF(quadrants, {}, folder.path()) },
        { "WebP", encodeWebP(quadrants, true, false) },
        { "HEIC", encodeHEIC(quadrants) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No extension again, so each format is recognised by its contents alone.
        const auto path = folder / "picture";
        writeFileBytes(path, c.file);
        const auto thumbnail = ImageSource::thumbnailAtPath_maxPixelSize(path, 20);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->pixelWidth(), 20u);
        EXPECT_EQ(thumbnail->pixelHeight(), 10u);
        // Reports up even for the JPEG and PNG that carry orientations 6 and 8, because their
        // pixels are not turned.
        EXPECT_EQ(thumbnail->orientation(), platform::ImageOrientation::Up);
        // A tolerance of 12 per channel allows for lossy formats and the reduction's averaging.
        expectStoredQuadrants(*thumbnail, 12);
    }
}

TEST(ImageSourceTest, ThumbnailFailuresAreNullAndLogged)
{
    TemporaryFolder folder;
    const auto path = folder / "picture.jpg";
    ASSERT_TRUE(writeTestJPEG(path, 16, 16, smoothTestPicture(16, 16)));
    const auto garbage = folder / "garbage.jpg";
    // Starts like a JPEG but holds nothing decodable after its first marker bytes.
    writeFileBytes(garbage, bytesOf("\xFF\xD8\xFF\xE0 and then nothing sensible"));

    platform::SystemLogCapture log;
    // A maximum size of zero counts as a failure, not as a request for an empty picture.
    EXPECT_FALSE(ImageSource::thumbnailAtPath_maxPixelSize(path, 0));
    EXPECT_FALSE(ImageSource::thumbnailAtPath_maxPixelSize(folder / "missing.jpg", 100));
    EXPECT_FALSE(ImageSource::thumbnailAtPath_maxPixelSize(garbage, 100));
    // Each of the three failures is logged once under this prefix.
    EXPECT_EQ(log.count("ImageSource: no thumbnail of"), 3u);
}

} // namespace
