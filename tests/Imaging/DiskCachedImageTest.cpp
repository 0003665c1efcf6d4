/*
 * Tests DiskCachedImage, which keeps one image per object in a file of its own under the temporary
 * directory. An object is made in one of three ways: from a decoded image, stored as JPEG when
 * opaque or turned and as PNG otherwise; from encoded bytes, kept byte for byte; or by copying an
 * existing file. SetUp points the temporary directory at a fresh folder for each test, and sources
 * and copy destinations live in a second folder, elsewhere. The tests check the stored extension,
 * the sRGB-JPEG fast-road flag, size and orientation read from the file, deletion of the file with
 * its object, logged failures, cleanup of leftovers, reduced decodes, raw conversion and display
 * images built from the strip reader.
 */
#include "DiskCachedImage.h"

#include "DNGTestSupport.h"
#include "ImageDecoder.h"
#include "ImageDecoderTestEncoders.h"
#include "ImageDrawing.h"
#include "JPEGDecompressor.h"
#include "JPEGTestSupport.h"
#include "NSDataImageDataConversion.h"
#include "NSFileManager.h"
#include "SystemLog.h"
#include "TestSupport.h"
#include "UIImageIO.h"
#include "UIImageRotation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::Image;
using platform::ImageAlphaInfo;
using platform::ImageOrientation;
using namespace tavric::test;

namespace {

// An sRGB profile carrying the description the platform's sRGB files carry, or another name.
Bytes sRGBProfileNamed(const char* description)
{
    // Starts from lcms's built-in sRGB profile and replaces only its description tag, so two
    // profiles made here have the same colour data and differ only in name; the rows below show
    // that the fast-road flag depends on that name.
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    return saveProfile(profile);
}

// The one description the flag accepts: a JPEG whose profile is sRGB under any other name, such as
// "sRGB built-in", is expected to report false.
const char* const platformSRGBName = "sRGB IEC61966-2.1";

// Encodes the blocks test picture as a JPEG with the given ICC profile; an EXIF block is added
// only for a nonzero orientation, so 0 leaves the file with no orientation of its own.
Bytes photoJPEG(uint32_t width, uint32_t height, Bytes iccProfile, int exifOrientation = 0)
{
    JPEGOptions options;
    options.iccProfile = std::move(iccProfile);
    if (exifOrientation)
        options.exifBlock = exifBlockWithOrientation(exifOrientation);
    return encodeJPEG(blocksPicture(width, height), options);
}

// For PremultipliedLast the straight test pixels are premultiplied first, so the buffer matches
// the alpha info the image claims; other alpha infos take the pixels as they are.
std::shared_ptr<Image> imageOf(const TestPicture& picture, ImageAlphaInfo alphaInfo,
                               ImageOrientation orientation = ImageOrientation::Up, double scale = 1.0)
{
    Bytes pixels = alphaInfo == ImageAlphaInfo::PremultipliedLast ? premultiplied(picture.rgba) : picture.rgba;
    return Image::imageWithPixels(picture.width, picture.height, std::move(pixels), alphaInfo, orientation, scale);
}

// The temporary directory of every test is a fresh folder of its own.
class DiskCachedImageTest : public ::testing::Test {
protected:
    // Every file a DiskCachedImage makes lands in this test's own folder; TearDown undoes the
    // override so no later test keeps pointing at a folder from this one.
    void SetUp() override { platform::setTemporaryDirectoryForTesting(temporary.path().string()); }
    void TearDown() override { platform::setTemporaryDirectoryForTesting(""); }

    // Lists the names in the temporary folder, which tests use to check that released objects left
    // no file behind.
    std::vector<std::string> temporaryNames() const
    {
        return platform::NSFileManager::defaultManager().contentsOfDirectoryAtPath(temporary.path().string()).value();
    }

    // The folder that receives the cache files; elsewhere holds source files, symlink targets and
    // copy destinations that cleanup must not touch.
    TemporaryFolder temporary;
    TemporaryFolder elsewhere;
};

TEST_F(DiskCachedImageTest, DecodedImagesAreStoredAsJPEGWhenOpaqueOrTurnedAndAsPNGOtherwise)
{
    const TestPicture picture = blocksPicture(32, 16);
    struct Row {
        const char* name;
        std::shared_ptr<Image> image;
        const char* extension;
        bool flag;
        QMSize points;
    };
    // Point sizes are the pixel size divided by the scale, with width and height swapped for side
    // orientations. For example, 32x16 at scale 2 gives 16x8, and Left at scale 1 gives 16x32.
    // RightMirrored at scale 3 swaps to 16x32 and divides to 5.33x10.67, which is expected as
    // 5x10. The third row has alpha yet is expected as JPEG, because it is turned.
    const Row rows[] = {
        { "opaque photo at scale 2", imageOf(picture, ImageAlphaInfo::NoneSkipLast, ImageOrientation::Up, 2.0), "jpg", true, { 16, 8 } },
        { "screenshot with alpha", imageOf(patternPicture(32, 16, true), ImageAlphaInfo::PremultipliedLast), "png", false, { 32, 16 } },
        { "screenshot turned left", imageOf(patternPicture(32, 16, true), ImageAlphaInfo::PremultipliedLast, ImageOrientation::Left), "jpg", true, { 16, 32 } },
        { "opaque, mirrored right, scale 3", imageOf(picture, ImageAlphaInfo::NoneSkipLast, ImageOrientation::RightMirrored, 3.0), "jpg", true, { 5, 10 } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Orientation 6 in the metadata must come back unchanged but must not be applied:
        // assetOrientation stays 0 and the stored pixels are upright.
        const platform::Value metadata = platform::Value::dictionary({ { "Orientation", 6 } });
        auto cached = DiskCachedImage::initWithImage_andMetadata(row.image, metadata);
        ASSERT_TRUE(cached);
        EXPECT_EQ(cached->imageFileExtension(), row.extension);
        EXPECT_EQ(cached->imageFileIsDecodableSRGBJPEG(), row.flag);
        EXPECT_EQ(cached->metadata(), metadata);
        EXPECT_EQ(cached->assetOrientation(), 0);
        EXPECT_EQ(cached->size().width, row.points.width);
        EXPECT_EQ(cached->size().height, row.points.height);
        // The stored file sits directly in the test's temporary folder.
        EXPECT_EQ(fs::path(cached->imageFilePath()).parent_path(), temporary.path());
        // A JPEG holds the picture upright with no orientation of its own, and the strip reader
        // takes it, which is what the flag promises.
        EXPECT_EQ(DiskCachedImage::decodableJPEGAtFilePath(cached->imageFilePath()), row.flag);
        EXPECT_EQ(cached->fileImageOrientation(), 0);
        auto decoded = cached->uiImage();
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->orientation(), ImageOrientation::Up);
        // The reference is the source normalized upright, since any turn is drawn into the stored
        // pixels.
        auto upright = UIImageRotation::normalizedImage(row.image);
        ASSERT_EQ(decoded->pixelWidth(), upright->pixelWidth());
        ASSERT_EQ(decoded->pixelHeight(), upright->pixelHeight());
        // JPEG keeps the flat blocks within a few levels away from their edges; PNG is exact up to
        // the premultiplication's rounding.
        const int tolerance = row.flag ? 12 : 2;
        // Samples every fourth pixel, starting two pixels in from each border and stopping two
        // short of the far ones.
        for (uint32_t y = 2; y + 2 < decoded->pixelHeight(); y += 4) {
            for (uint32_t x = 2; x + 2 < decoded->pixelWidth(); x += 4) {
                if (row.flag && row.image->alphaInfo() != ImageAlphaInfo::NoneSkipLast)
                    continue; // the composite on black of a varying pattern is not flat enough to compare
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(decoded->pixel(x, y)[c], upright->pixel(x, y)[c], tolerance) << x << "," << y << " " << c;
            }
        }
    }
    // A null image gives no object, and no file is written for it.
    EXPECT_EQ(DiskCachedImage::initWithImage_andMetadata(nullptr, {}), nullptr);
}

TEST_F(DiskCachedImageTest, StraightAlphaIsPremultipliedBeforeItIsStoredAsPNG)
{
    // Half-transparent orange in straight alpha must come back as premultiplied half-orange.
    auto image = Image::imageWithPixels(2, 1, { 200, 100, 0, 128, 10, 20, 30, 255 }, ImageAlphaInfo::Last);
    auto cached = DiskCachedImage::initWithImage_andMetadata(image, {});
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->imageFileExtension(), "png");
    auto decoded = cached->uiImage();
    ASSERT_TRUE(decoded);
    // The first pixel is 200,100,0 at alpha 128. Premultiplied, 200*128/255 ≈ 100.4 and
    // 100*128/255 ≈ 50.2, hence the ranges 99–101 and 49–51. The opaque second pixel must come
    // back unchanged.
    EXPECT_THAT(std::vector<uint8_t>(decoded->pixel(0, 0), decoded->pixel(0, 0) + 4),
                ::testing::ElementsAre(::testing::AllOf(::testing::Ge(99), ::testing::Le(101)),
                                       ::testing::AllOf(::testing::Ge(49), ::testing::Le(51)), 0, 128));
    EXPECT_THAT(std::vector<uint8_t>(decoded->pixel(1, 0), decoded->pixel(1, 0) + 4), ::testing::ElementsAre(10, 20, 30, 255));
}

TEST_F(DiskCachedImageTest, FileBytesAreKeptAsTheyAreAndTestedForTheJPEGFastRoad)
{
    const TestPicture opaque = blocksPicture(24, 16);
    struct Row {
        const char* name;
        Bytes bytes;
        std::string extension;
        bool flag;
        bool metadata;
    };
    // The extension is kept exactly as passed, case included. The flag is true only for the JPEG
    // tagged with the platform sRGB name; it is false for a JPEG with no profile or another name,
    // and for PNG bytes even when they are named jpg.
    const Row rows[] = {
        { "JPEG in sRGB", photoJPEG(24, 16, sRGBProfileNamed(platformSRGBName)), "jpg", true, true },
        { "JPEG without a profile", photoJPEG(24, 16, {}), "JPG", false, true },
        { "JPEG under another name of sRGB", photoJPEG(24, 16, sRGBProfileNamed("sRGB built-in")), "jpeg", false, true },
        { "PNG named jpg", encodePNG(opaque, false), "jpg", false, false },
        { "PNG", encodePNG(opaque, true), "png", false, false },
        { "HEIC", encodeHEIC(opaque), "HEIC", false, true },
        { "HEIF", encodeHEIC(opaque), "heif", false, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.bytes.empty());
        // The orientation 3 passed here is stored as assetOrientation as given; it is not compared
        // with anything in the bytes.
        auto cached = DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension(row.bytes, 3, row.extension);
        ASSERT_TRUE(cached);
        // The file holds the bytes unchanged, and encodedSize is their count.
        EXPECT_EQ(readWholeFile(cached->imageFilePath()), row.bytes);
        EXPECT_EQ(cached->imageFileExtension(), row.extension);
        EXPECT_EQ(cached->imageFileIsDecodableSRGBJPEG(), row.flag);
        EXPECT_EQ(cached->assetOrientation(), 3);
        EXPECT_EQ(cached->encodedSize(), int64_t(row.bytes.size()));
        // For the JPEG and HEIC rows, metadata is read from the bytes with metaDataInImageData and
        // includes the 24-pixel width. For the PNG rows, null metadata is expected.
        if (row.metadata) {
            EXPECT_EQ(cached->metadata(), DiskCachedImage::metaDataInImageData(row.bytes));
            EXPECT_EQ(cached->metadata()["PixelWidth"].integerValue(), 24);
        } else {
            EXPECT_TRUE(cached->metadata().isNull());
        }
        // The size comes from the file itself for every format here, whatever extension it was
        // given.
        EXPECT_EQ(cached->size().width, 24u);
        EXPECT_EQ(cached->size().height, 16u);
    }
    // Empty bytes give no object.
    EXPECT_EQ(DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension({}, 0, "jpg"), nullptr);
}

TEST_F(DiskCachedImageTest, SizeAndOrientationOfAFileComeFromItsPropertiesTurnedByItsOrientation)
{
    struct Row {
        int exif;
        QMSize size;
        int64_t orientation;
    };
    // Each row gives an EXIF value, the size expected from a 40x24 file and the
    // fileImageOrientation code expected. Values 6, 8 and 5 swap the size to 24x40; 0 and 3 keep
    // it. For example, EXIF 6 reports code 3 and size 24x40.
    const Row rows[] = { { 0, { 40, 24 }, 0 }, { 3, { 40, 24 }, 1 }, { 6, { 24, 40 }, 3 }, { 8, { 24, 40 }, 2 }, { 5, { 24, 40 }, 6 } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.exif);
        auto cached = DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension(
            photoJPEG(40, 24, {}, row.exif), 0, "jpg");
        ASSERT_TRUE(cached);
        EXPECT_EQ(cached->fileImageOrientation(), row.orientation);
        const QMSize size = cached->size();
        EXPECT_EQ(size.width, row.size.width);
        EXPECT_EQ(size.height, row.size.height);
        // Answered from the cache once known, even when the file has gone meanwhile.
        fs::remove(cached->imageFilePath());
        // The width is still answered after the file has been removed.
        EXPECT_EQ(cached->size().width, row.size.width);
    }
}

TEST_F(DiskCachedImageTest, OnlyPlainShortExtensionsFromOutsideBecomePartOfTheFileName)
{
    struct Row {
        std::string extension;
        bool kept;
    };
    // The rows accept 1 to 10 ASCII letters or digits: abcdefghij has 10 and is kept, while
    // abcdefghijk has 11 and is refused. Also refused are the empty string, path separators, any
    // dot, non-ASCII bytes, an embedded NUL and a leading space.
    const Row rows[] = {
        { "jpg", true },          { "JPEG", true },   { "dng", true },           { "abcdefghij", true },
        { "jp2", true },          { "3fr", true },
        { "abcdefghijk", false }, { "", false },      { "../x", false },         { "a/b", false },
        { "tar.gz", false },      { ".jpg", false },  { "j\xC3\xA9pg", false }, { std::string("jp\0g", 4), false },
        { " jpg", false },
    };
    const Bytes bytes = bytesOf("not an image");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.extension);
        EXPECT_EQ(DiskCachedImage::isAcceptableFileExtension(row.extension), row.kept);
        // A refused extension still gives an object; the file name simply has no extension.
        auto cached = DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension(bytes, 0, row.extension);
        ASSERT_TRUE(cached);
        const fs::path path = cached->imageFilePath();
        EXPECT_EQ(path.parent_path(), temporary.path());
        // Every cache file name starts with originalImage-, the prefix that cleanupTempFiles looks
        // for.
        EXPECT_TRUE(path.filename().string().starts_with("originalImage-"));
        if (row.kept)
            EXPECT_EQ(cached->imageFileExtension(), row.extension);
        else
            EXPECT_EQ(cached->imageFileExtension(), std::nullopt);
        const fs::path named = DiskCachedImage::pathForTemporaryFileWithExtension(row.extension);
        // A refused extension gives a name with no dot at all, so none of its bytes reach the
        // path.
        EXPECT_EQ(named.filename().string().find('.') == std::string::npos, !row.kept);
    }
    // Each object was released at the end of its loop pass and took its file with it;
    // pathForTemporaryFileWithExtension only names a path and leaves nothing on disk.
    EXPECT_EQ(temporaryNames().size(), 0u);
}

TEST_F(DiskCachedImageTest, EachObjectOwnsOneFileThatGoesWithIt)
{
    const Bytes bytes = photoJPEG(8, 8, {});
    auto first = DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension(bytes, 0, "jpg");
    auto second = DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension(bytes, 0, "jpg");
    ASSERT_TRUE(first && second);
    // Two objects made from the same bytes still get two different files.
    EXPECT_NE(first->imageFilePath(), second->imageFilePath());
    const std::string firstPath = first->imageFilePath();
    EXPECT_TRUE(fs::exists(firstPath));
    // Releasing the first object deletes its file and leaves the second object's file in place.
    first.reset();
    EXPECT_FALSE(fs::exists(firstPath));
    EXPECT_TRUE(fs::exists(second->imageFilePath()));

    // Log capture starts here, so only messages from the deletions below are counted.
    platform::SystemLogCapture log;
    // A file already gone is no failure...
    fs::remove(second->imageFilePath());
    second.reset();
    EXPECT_TRUE(log.lines().empty());
    // ...but one that cannot be removed is reported.
    auto third = DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension(bytes, 0, "jpg");
    ASSERT_TRUE(third);
    const std::string thirdPath = third->imageFilePath();
    fs::remove(thirdPath);
    // A directory in the file's place makes the removal fail. The object logs the failure once and
    // leaves the directory where it was.
    fs::create_directory(thirdPath);
    third.reset();
    EXPECT_EQ(log.count("Error deleting DiskCachedImage file on disk: "), 1u);
    EXPECT_TRUE(fs::is_directory(thirdPath));
}

TEST_F(DiskCachedImageTest, AFileThatCannotBeWrittenGivesNoObject)
{
    const fs::path missing = temporary / "missing";
    // Points the temporary directory at a folder that does not exist, so every write into it
    // fails.
    platform::setTemporaryDirectoryForTesting(missing.string());
    platform::SystemLogCapture log;
    EXPECT_EQ(DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension(bytesOf("x"), 0, "jpg"), nullptr);
    EXPECT_EQ(DiskCachedImage::initWithImage_andMetadata(imageOf(blocksPicture(4, 4), ImageAlphaInfo::NoneSkipLast), {}),
              nullptr);
    // The byte constructor and the image constructor each log "cannot write" and return null.
    EXPECT_EQ(log.count("cannot write"), 2u);

    const fs::path source = elsewhere / "photo.jpg";
    writeFileBytes(source, photoJPEG(8, 8, {}));
    // The copying constructor fails too, with its own message, and the missing folder is never
    // created.
    EXPECT_EQ(DiskCachedImage::initWithImageFileAtPath_andMetadata(source.string(), {}), nullptr);
    EXPECT_EQ(log.count("Error copying composite image into new DiskCachedImage location: "), 1u);
    EXPECT_FALSE(fs::exists(missing));
}

// With no private temporary directory to be had (TMPDIR names a missing folder and there is no
// runtime directory), nothing is made and nothing is thrown.
TEST_F(DiskCachedImageTest, WithoutATemporaryDirectoryNothingIsMadeAndNothingThrows)
{
    // Saves an environment variable and restores it when the scope ends, or unsets it if it had no
    // value before, so the test leaves the process environment as it found it.
    struct SavedVariable {
        const char* name;
        std::optional<std::string> value;
        explicit SavedVariable(const char* n) : name(n)
        {
            if (const char* v = std::getenv(n))
                value = v;
        }
        ~SavedVariable()
        {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    } runtime("XDG_RUNTIME_DIR"), tmp("TMPDIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", (temporary / "missing" / "deeper").string().c_str(), 1);
    platform::setTemporaryDirectoryForTesting("");

    platform::SystemLogCapture log;
    const fs::path source = elsewhere / "photo.jpg";
    writeFileBytes(source, photoJPEG(8, 8, {}));
    EXPECT_EQ(DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension(bytesOf("x"), 0, "jpg"), nullptr);
    EXPECT_EQ(DiskCachedImage::initWithImageFileAtPath_andMetadata(source.string(), {}), nullptr);
    bool completed = false;
    // The completion still runs, and runs before cleanupTempFiles returns, so a caller waiting on
    // it does not hang.
    DiskCachedImage::cleanupTempFiles([&] { completed = true; });
    EXPECT_TRUE(completed) << "with nothing to clean the completion runs at once";
    EXPECT_EQ(log.count("no temporary directory"), 2u);
    // Restores this test's folder before the saved variables put the environment back at the end
    // of the scope.
    platform::setTemporaryDirectoryForTesting(temporary.path().string());
}

TEST_F(DiskCachedImageTest, ExistingFilesAreCopiedIntoFilesOfTheirOwn)
{
    const Bytes sRGB = photoJPEG(30, 20, sRGBProfileNamed(platformSRGBName));
    const fs::path jpeg = elsewhere / "composite.jpg";
    writeFileBytes(jpeg, sRGB);
    // Tagged with the very profile name the flag asks for, but no JPEG: the strip reader cannot take it.
    PNGLayout sRGBPNG = pngLayout(blocksPicture(30, 20), false);
    sRGBPNG.iccProfile = sRGBProfileNamed(platformSRGBName);
    const fs::path png = elsewhere / "composite.png";
    writeFileBytes(png, encodePNG(sRGBPNG));
    const fs::path link = elsewhere / "link.JPG";
    // The symlink's name ends in JPG. The copy must be a regular file with the target's bytes, and
    // it takes its extension from the link's name.
    fs::create_symlink(jpeg, link);

    struct Row {
        fs::path source;
        const char* extension;
        bool flag;
    };
    // The PNG carries the platform sRGB profile name yet is expected false, because the flag also
    // needs a JPEG the strip reader can take.
    for (const Row& row : { Row { jpeg, "jpg", true }, Row { png, "png", false }, Row { link, "JPG", true } }) {
        SCOPED_TRACE(row.source.string());
        const platform::Value metadata = platform::Value::dictionary({ { "source", row.source.string() } });
        auto cached = DiskCachedImage::initWithImageFileAtPath_andMetadata(row.source.string(), metadata);
        ASSERT_TRUE(cached);
        // Every copy goes into the temporary folder, whatever folder the source is in.
        EXPECT_EQ(fs::path(cached->imageFilePath()).parent_path(), temporary.path());
        EXPECT_FALSE(fs::is_symlink(cached->imageFilePath()));
        EXPECT_EQ(readWholeFile(cached->imageFilePath()), readWholeFile(row.source));
        EXPECT_EQ(cached->imageFileExtension(), row.extension);
        EXPECT_EQ(cached->imageFileIsDecodableSRGBJPEG(), row.flag);
        EXPECT_EQ(cached->metadata(), metadata);
        EXPECT_EQ(cached->size().width, 30u);
    }
    // The copies went with their objects; the sources stay.
    EXPECT_EQ(temporaryNames().size(), 0u);
    EXPECT_TRUE(fs::exists(jpeg) && fs::exists(png));

    // A missing path and a directory both give no object, and no partial copy is left behind.
    EXPECT_EQ(DiskCachedImage::initWithImageFileAtPath_andMetadata((elsewhere / "none.jpg").string(), {}), nullptr);
    EXPECT_EQ(DiskCachedImage::initWithImageFileAtPath_andMetadata(elsewhere.path().string(), {}), nullptr);
    EXPECT_EQ(temporaryNames().size(), 0u);
}

TEST_F(DiskCachedImageTest, CopiesToOtherPathsReplaceWhatIsThere)
{
    const Bytes bytes = photoJPEG(8, 8, {});
    auto cached = DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension(bytes, 0, "jpg");
    ASSERT_TRUE(cached);
    const fs::path destination = elsewhere / "original.jpg";
    writeFileBytes(destination, bytesOf("old"));
    // An existing destination file is overwritten with the cached bytes.
    cached->copyImageFileToNewPath(destination.string());
    EXPECT_EQ(readWholeFile(destination), bytes);
    // Copying a file onto its own path leaves its content intact.
    cached->copyImageFileToNewPath(cached->imageFilePath());
    EXPECT_EQ(readWholeFile(cached->imageFilePath()), bytes);
}

TEST_F(DiskCachedImageTest, AMissingFileHasNoEncodedSizeAndNoImage)
{
    auto cached = DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension(bytesOf("abc"), 0, "jpg");
    ASSERT_TRUE(cached);
    // "abc" is no picture: encodedSize is its three bytes, and its size is 0 x 0.
    EXPECT_EQ(cached->encodedSize(), 3);
    EXPECT_EQ(cached->size().width, 0u);
    fs::remove(cached->imageFilePath());
    platform::SystemLogCapture log;
    // Once the file is gone, encodedSize logs the attribute error and returns 0. The size stays 0
    // x 0, uiImage returns null and the strip reader refuses the path.
    EXPECT_EQ(cached->encodedSize(), 0);
    EXPECT_TRUE(log.contains("ERROR getting file attributes: "));
    EXPECT_EQ(cached->size().width, 0u);
    EXPECT_EQ(cached->size().height, 0u);
    EXPECT_EQ(cached->uiImage(), nullptr);
    EXPECT_FALSE(DiskCachedImage::decodableJPEGAtFilePath(cached->imageFilePath()));
}

TEST_F(DiskCachedImageTest, AJPEGWhoseDataIsBrokenIsNotDecodable)
{
    Bytes truncated = photoJPEG(64, 64, sRGBProfileNamed(platformSRGBName));
    // Start of image and the headers, but no scan behind them.
    const fs::path headersOnly = elsewhere / "headers.jpg";
    // Keeps only the first eighth of the bytes of a 64x64 JPEG.
    Bytes headers(truncated.begin(), truncated.begin() + ptrdiff_t(truncated.size() / 8));
    writeFileBytes(headersOnly, headers);
    const fs::path signatureOnly = elsewhere / "signature.jpg";
    // Just the signature bytes: enough for a signature check, but with nothing behind them to
    // decode.
    writeFileBytes(signatureOnly, { 0xFF, 0xD8, 0xFF });
    for (const fs::path& path : { headersOnly, signatureOnly }) {
        EXPECT_FALSE(DiskCachedImage::decodableJPEGAtFilePath(path.string())) << path;
        EXPECT_FALSE(DiskCachedImage::decodableSRGBJPEGAtFilePath(path.string())) << path;
    }
}

TEST_F(DiskCachedImageTest, CleanupRemovesOnlyLeftoverOriginalsInTheTemporaryDirectory)
{
    // Only entries directly in the temporary folder whose names start with originalImage- are
    // expected to go, a symlink among them. A name containing the prefix later on, a directory and
    // what it holds, the link's target and files elsewhere must all stay.
    writeFileBytes(temporary / "originalImage-A.jpg", bytesOf("a"));
    writeFileBytes(temporary / "originalImage-B", bytesOf("b"));
    writeFileBytes(temporary / "keep.jpg", bytesOf("k"));
    writeFileBytes(temporary / "xoriginalImage-C", bytesOf("c"));
    const fs::path target = elsewhere / "originalImage-target";
    writeFileBytes(target, bytesOf("t"));
    fs::create_symlink(target, temporary / "originalImage-link");
    fs::create_directory(temporary / "originalImage-d");
    writeFileBytes(temporary / "originalImage-d" / "originalImage-inner", bytesOf("i"));
    writeFileBytes(elsewhere / "originalImage-outside", bytesOf("o"));

    // The completion may run on another thread, so the test waits on a promise instead of reading
    // a flag.
    std::promise<void> done;
    DiskCachedImage::cleanupTempFiles([&done] { done.set_value(); });
    done.get_future().wait();

    // The listing is expected in sorted order. The symlink itself is gone while its target in
    // elsewhere remains.
    EXPECT_THAT(temporaryNames(), ::testing::ElementsAre("keep.jpg", "originalImage-d", "xoriginalImage-C"));
    EXPECT_TRUE(fs::exists(temporary / "originalImage-d" / "originalImage-inner"));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::exists(elsewhere / "originalImage-outside"));
}

// ---- Reduced decodes -------------------------------------------------------------------------

TEST_F(DiskCachedImageTest, ReducedDecodesAreWrappedWithTheOrientationGiven)
{
    const fs::path path = elsewhere / "wide.jpg";
    // The file's own orientation is not applied: the caller states the one it knows.
    writeFileBytes(path, photoJPEG(400, 200, {}, 6));
    struct Row {
        int64_t maxSize;
        int64_t orientation;
        uint32_t width, height;
        ImageOrientation wrapped;
    };
    // The longer side is reduced to maxSize, and the image is never enlarged. For example, 400x200
    // at 100 gives 100x50, at 1000 it stays 400x200, and at 50 it gives 50x25. The orientation
    // argument maps as listed: 3 to Right, 7 to RightMirrored, and 0, 8 and -1 to Up. Every result
    // has scale 1.
    const Row rows[] = {
        { 100, 3, 100, 50, ImageOrientation::Right }, { 1000, 0, 400, 200, ImageOrientation::Up },
        { 400, 7, 400, 200, ImageOrientation::RightMirrored }, { 50, 8, 50, 25, ImageOrientation::Up },
        { 64, -1, 64, 32, ImageOrientation::Up },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.maxSize);
        auto image = UIImageIO::imageFromFile_withMaxSize_orientation(path.string(), row.maxSize, row.orientation);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), row.width);
        EXPECT_EQ(image->pixelHeight(), row.height);
        EXPECT_EQ(image->orientation(), row.wrapped);
        EXPECT_EQ(image->scale(), 1.0);
    }

    // The same reduction through a cached copy: 80 on the 400x200 file gives 80x40, and
    // orientation 2 is wrapped as Left.
    auto cached = DiskCachedImage::initWithImageFileAtPath_andMetadata(path.string(), {});
    ASSERT_TRUE(cached);
    auto image = cached->imageScaledToMaxSize_withOrientation(80, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 80u);
    EXPECT_EQ(image->pixelHeight(), 40u);
    EXPECT_EQ(image->orientation(), ImageOrientation::Left);
}

TEST_F(DiskCachedImageTest, ReducedDecodesThatFailSayWhyOnStandardError)
{
    const fs::path photo = elsewhere / "photo.jpg";
    writeFileBytes(photo, photoJPEG(16, 16, {}));
    const fs::path garbage = elsewhere / "garbage.jpg";
    writeFileBytes(garbage, bytesOf("this is no picture at all"));
    const std::string noSource = "Image source is NULL.";
    const std::string noThumbnail = "Thumbnail image not created from image source.";
    struct Row {
        fs::path path;
        int64_t maxSize;
        const std::string& message;
    };
    // A missing path and a directory fail at the image source. Data that is no picture fails at
    // the thumbnail, and so does a maxSize of 0, a negative one, or 2^32.
    const Row rows[] = {
        { elsewhere / "none.jpg", 100, noSource }, { elsewhere.path(), 100, noSource },
        { garbage, 100, noThumbnail },             { photo, 0, noThumbnail },
        { photo, -5, noThumbnail },                { photo, int64_t(1) << 32, noThumbnail },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.string() + " " + std::to_string(row.maxSize));
        ::testing::internal::CaptureStderr();
        auto image = UIImageIO::imageFromFile_withMaxSize_orientation(row.path.string(), row.maxSize, 0);
        const std::string stderrText = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(image, nullptr);
        EXPECT_THAT(stderrText, ::testing::HasSubstr(row.message + "\n"));
    }
}

// ---- Raw camera files ------------------------------------------------------------------------

TEST_F(DiskCachedImageTest, RawFilesBecomeUprightSRGBJPEGsReadyForTheFastRoad)
{
    const fs::path dng = elsewhere / "photo.dng";
    // A DNG stored 48x32 with orientation 6.
    ASSERT_TRUE(writeTestDNG(dng, 48, 32, solidLinearRGB(48, 32, 13107, 13107, 13107), 6));
    // The conversion draws the orientation into the pixels: the stored 48x32 comes back as 32x48
    // with orientation Up.
    auto jpeg = NSDataImageDataConversion::convertToJPEGDataFromUTI(readWholeFile(dng), "com.adobe.raw-image");
    ASSERT_TRUE(jpeg);
    auto decoded = platform::ImageDecoder::imageWithData(*jpeg);
    ASSERT_TRUE(decoded);
    // The orientation is in the pixels, none is left in the file.
    EXPECT_EQ(decoded->pixelWidth(), 32u);
    EXPECT_EQ(decoded->pixelHeight(), 48u);
    EXPECT_EQ(decoded->orientation(), ImageOrientation::Up);

    // The converted JPEG qualifies for the fast road as it is.
    auto cached = DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension(*jpeg, 0, "jpg");
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->imageFileIsDecodableSRGBJPEG());
    EXPECT_EQ(cached->size().width, 32u);

    platform::SystemLogCapture log;
    // Bytes that are no raw file give nullopt and a log line that names the conversion function.
    EXPECT_EQ(NSDataImageDataConversion::convertToJPEGDataFromUTI(bytesOf("not raw at all"), "com.adobe.raw-image"),
              std::nullopt);
    EXPECT_TRUE(log.contains("convertToJPEGDataFromUTI"));
}

} // namespace

// The display image of a JPEG whose scaled decode is large is reduced from its rows as they come;
// a small one is held whole. Either way its pixels must be those of the scaled decode held whole
// and drawn at the display size, as the texture draws them.
TEST_F(DiskCachedImageTest, DisplayImagesOfAJPEGAreTheScaledDecodeDrawnSmaller)
{
    const fs::path path = elsewhere.path() / "photo.jpg";
    // A 3000x2900 JPEG with EXIF orientation 6, so its upright size is 2900x3000.
    const Bytes jpeg = photoJPEG(3000, 2900, {}, 6);
    ASSERT_TRUE(platform::NSFileManager::defaultManager().writeDataAtomically(platform::Data(jpeg.begin(), jpeg.end()), path.string()));
    auto original = DiskCachedImage::initWithImageFileAtPath_andMetadata(path.string(), platform::Value());
    ASSERT_TRUE(original);
    // Upright sizes: one whose scaled decode (the whole picture, 35 MB) is reduced row by row, and
    // one between two DCT scales whose small decode is held whole.
    const std::pair<uint32_t, uint32_t> contents[] = { { 2800, 2900 }, { 150, 155 } };
    for (const auto& [width, height] : contents) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        // The reference picture is the scaled decode read whole, wrapped with the reader's
        // orientation and then drawn upright at the display size.
        auto reader = JPEGDecompressor::initWithFilename_scaledToCover_convertingToSRGB(original->imageFilePath(), height, width);
        ASSERT_TRUE(reader);
        Bytes whole(size_t(reader->width()) * reader->height() * 4);
        ASSERT_TRUE(reader->readDecodedRGBXPixelsIntoBuffer(whole.data()));
        auto scaled = Image::imageWithPixels(uint32_t(reader->width()), uint32_t(reader->height()), std::move(whole),
                                             ImageAlphaInfo::NoneSkipLast, ImageOrientation(reader->orientation()));
        reader->tearDown();
        Bytes expected(size_t(width) * height * 4), shown(expected.size());
        // Draws the reference upright into a packed buffer of width*4 bytes per row.
        ASSERT_TRUE(platform::drawImageUpright(*scaled, expected.data(), uint64_t(width) * 4, width, height));

        auto image = original->imageForDisplayCoveringSize(qm_size_make(width, height));
        ASSERT_TRUE(image);
        // EXIF 6 appears as Right on the display image, just as it does on the reference.
        EXPECT_EQ(image->orientation(), ImageOrientation::Right);
        const platform::UprightSize upright = platform::uprightSizeOfImage(*image);
        // The display image must cover the requested upright size. Drawn at that size, it must
        // give the same bytes as the reference, whichever path built it.
        EXPECT_GE(upright.width, width);
        EXPECT_GE(upright.height, height);
        ASSERT_TRUE(platform::drawImageUpright(*image, shown.data(), uint64_t(width) * 4, width, height));
        EXPECT_TRUE(shown == expected);
    }
}
