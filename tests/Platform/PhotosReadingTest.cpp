/*
 * Tests two things: recognising an image's type from its bytes alone, and reading assets from a
 * photo library kept in a temporary folder. The first two tests give
 * `ImageTypeSniffer::typeIdentifierOfData` encoded images, raw camera files and truncated or
 * non-image bytes, and compare the type identifier it returns. The `PhotosReadingTest` fixture
 * points the shared library at the temporary folder and grants add-only access before each test,
 * then undoes both afterwards. Its `read` and `imageData` helpers turn the asynchronous resource
 * and image managers into blocking calls, so each test can list resources, read them in chunks,
 * cancel reads, request image versions and open an index in an earlier layout.
 */
#include "ImageTypeSniffer.h"
#include "LibraryAssetFixtures.h"
#include "PHAssetResource.h"
#include "PHAssetResourceManager.h"
#include "PHImageManager.h"
#include "PhotosErrors.h"
#include "ImageSource.h"
#include "UTType.h"
#include "VirtualTimeFixture.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace tavric::test;
using platform::ImageTypeSniffer;
using platform::PHAccessLevel;
using platform::PHAsset;
using platform::PHAssetResource;
using platform::PHAssetResourceManager;
using platform::PHAssetResourceType;
using platform::PHAuthorizationStatus;
using platform::PHImageManager;
using platform::PHPhotoLibrary;

// ---- What the bytes are --------------------------------------------------------------------------

TEST(ImageTypeSnifferTest, TheTypeComesFromTheBytes)
{
    TemporaryFolder folder;
    const Bytes dng = libraryDNG(folder, 64, 48);
    ASSERT_FALSE(dng.empty());
    TIFFOptions tiffOptions;
    const Bytes tiff = encodeTIFF(blocksPicture(8, 8), tiffOptions, folder.path());
    // These two byte strings begin like a TIFF header, but the directory each points to cannot be
    // read in full from the bytes given; the sniffer is still expected to name them TIFF.
    Bytes claimsManyEntries = { 'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0x12, 0xC6 };
    Bytes pointsPastTheEnd = { 'M', 'M', 0, 42, 0x7F, 0xFF, 0xFF, 0xFF };
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<std::string> type;
    };
    // Each case pairs bytes with the identifier the sniffer should return, or nullopt when the
    // bytes are not recognised as an image.
    const std::vector<Case> cases {
        { "JPEG", libraryJPEG(folder, 8, 8, 6), "public.jpeg" },
        { "PNG", encodePNG(patternPicture(4, 4, true), true), "public.png" },
        { "HEIC", libraryHEIC(16, 16), "public.heic" },
        { "TIFF", tiff, "public.tiff" },
        { "BigTIFF", encodeTIFFSamples(8, 8, Bytes(8 * 8 * 3, 90), { .bigTIFF = true }, folder.path()), "public.tiff" },
        { "WebP", encodeWebP(patternPicture(4, 4, false), true, false), "org.webmproject.webp" },
        { "DNG", dng, "com.adobe.raw-image" },
        // A maker's raw file is what libraw identifies, even one it could not develop.
        { "damaged Canon raw", readFileBytes(testDataDirectory() / "fuzz/corpus/RawImageConversion/canon-slices-of-width-zero.cr2"),
          "com.canon.cr2-raw-image" },
        // Only a file's first directory is looked at, and only as far as the bytes go.
        { "TIFF directory past its end", claimsManyEntries, "public.tiff" },
        { "TIFF directory offset past the end", pointsPastTheEnd, "public.tiff" },
        { "nothing", {}, std::nullopt },
        { "HTML", bytesOf("<!DOCTYPE html><html><body>Not found</body></html>"), std::nullopt },
        { "a few bytes", bytesOf("II"), std::nullopt },
    };
    for (const Case& c : cases) {
        // A case that expects a type but has no bytes means a fixture failed to build its image;
        // this stops the test instead of comparing against a sniff of nothing.
        ASSERT_FALSE(c.bytes.empty() && c.type) << c.what;
        EXPECT_EQ(ImageTypeSniffer::typeIdentifierOfData(c.bytes), c.type) << c.what;
    }
}

// Each raw file in the corpus must get its maker's own identifier, not a generic raw or TIFF type,
// and each identifier must map to a filename extension.
TEST(ImageTypeSnifferTest, MakersRawFilesAreNamedAfterTheirMaker)
{
    const auto raw = testDataDirectory() / "fuzz/corpus/RawImageConversion";
    for (const auto& [file, type] : std::vector<std::pair<std::string, std::string>> {
             { "canon.cr2", "com.canon.cr2-raw-image" },
             { "fuji.raf", "com.fuji.raw-image" },
             { "minolta.mrw", "com.konicaminolta.raw-image" },
             { "nikon.nef", "com.nikon.raw-image" },
             { "olympus.orf", "com.olympus.raw-image" },
             { "panasonic.rw2", "com.panasonic.rw2-raw-image" },
             { "pentax.pef", "com.pentax.raw-image" },
             { "sony.arw", "com.sony.arw-raw-image" },
             { "dng-cfa-16bit.dng", "com.adobe.raw-image" },
             { "linear.dng", "com.adobe.raw-image" },
         }) {
        const Bytes bytes = readFileBytes(raw / file);
        ASSERT_FALSE(bytes.empty()) << file;
        EXPECT_EQ(ImageTypeSniffer::typeIdentifierOfData(bytes), type) << file;
        // The library stores a resource under its type's extension, so an identifier with no
        // preferred extension would leave no name to store the file under.
        EXPECT_TRUE(platform::UTType::preferredFilenameExtension(type)) << file;
    }
}

// ---- Reading the library --------------------------------------------------------------------------

class PhotosReadingTest : public VirtualTimeFixture {
protected:
    // The base fixture's setup runs first. The shared library is then pointed at a "Library"
    // folder inside this test's temporary folder and given add-only authorisation, so every test
    // starts with an empty library it is allowed to use.
    void SetUp() override
    {
        VirtualTimeFixture::SetUp();
        PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting((folder / "Library").string());
        PHPhotoLibrary::setAuthorizationStatusForTesting(PHAccessLevel::AddOnly, PHAuthorizationStatus::Authorized);
    }
    // Undoes SetUp in reverse order, so the next test never sees this test's library folder or
    // authorisation status.
    void TearDown() override
    {
        PHPhotoLibrary::resetAuthorizationStatusForTesting();
        PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting("");
        VirtualTimeFixture::TearDown();
    }

    // Holds what a `read` collected: every delivered chunk appended in arrival order, each chunk's
    // size, and the error the completion handler reported, if there was one.
    struct ResourceRead {
        Bytes bytes;
        std::vector<size_t> chunks;
        std::optional<platform::Error> error;
    };
    // Reads the resource through the resource manager; `duringChunk` runs on its queue after each chunk.
    static ResourceRead read(const PHAssetResource& resource, std::function<void(platform::PHAssetResourceDataRequestID)> duringChunk = nullptr)
    {
        // The result lives on the heap and is shared with the handlers, because the handlers run
        // on the manager's queue rather than in this stack frame.
        auto result = std::make_shared<ResourceRead>();
        // The request ID is atomic because the data handler can run on another thread before
        // `requestData…` returns and the ID is stored below.
        auto request = std::make_shared<std::atomic<platform::PHAssetResourceDataRequestID>>(0);
        std::promise<void> ended;
        auto& manager = PHAssetResourceManager::defaultManager();
        *request = manager.requestDataForAssetResource_options_dataReceivedHandler_completionHandler(
            resource, { true },
            [result, request, duringChunk](std::span<const uint8_t> chunk) {
                result->bytes.insert(result->bytes.end(), chunk.begin(), chunk.end());
                result->chunks.push_back(chunk.size());
                // Spins until the ID has been stored, so `duringChunk` always gets the real
                // request ID, even when the first chunk arrives before the request call returns.
                while (*request == 0) { }
                if (duringChunk)
                    duringChunk(*request);
            },
            [result, &ended](const std::optional<platform::Error>& error) {
                result->error = error;
                ended.set_value();
            });
        // Each request must get a usable ID; otherwise `duringChunk` could not cancel it.
        EXPECT_NE(*request, platform::PHInvalidAssetResourceDataRequestID);
        // Waits at most 30 seconds for the completion handler, so a manager that never completes
        // fails the test instead of hanging it.
        EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return *result;
    }

    // Holds one image-data callback's arguments. The orientation starts at -1 so an untouched
    // result can be told apart from a real orientation of 0. The error is taken from the
    // callback's info, and `onMainThread` records which thread the handler ran on.
    struct ImageData {
        std::optional<Bytes> data;
        std::optional<std::string> type;
        int32_t orientation = -1;
        std::optional<platform::Error> error;
        bool onMainThread = true;
    };
    // Requests the asset's image data in high-quality mode for the given version and blocks for up
    // to 30 seconds until the handler fires. The handler captures locals by reference, which is
    // only valid because this method waits for it before returning.
    static ImageData imageData(const PHAsset& asset, platform::PHImageRequestOptionsVersion version)
    {
        ImageData result;
        std::promise<void> ended;
        platform::PHImageRequestOptions options;
        options.deliveryMode = platform::PHImageRequestOptionsDeliveryMode::HighQualityFormat;
        options.version = version;
        PHImageManager::defaultManager().requestImageDataForAsset_options_resultHandler(
            asset, options, [&](const std::optional<Bytes>& data, const std::optional<std::string>& type, int32_t orientation, const platform::Value& info) {
                result = { data, type, orientation, PHImageManager::errorInInfo(info), platform::RunLoop::isMainThread() };
                ended.set_value();
            });
        EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return result;
    }

    static std::shared_ptr<PHPhotoLibrary> library() { return PHPhotoLibrary::sharedPhotoLibrary(); }

    TemporaryFolder folder;
};

TEST_F(PhotosReadingTest, AnAssetListsItsResourcesInStoredOrderWithTypesFromTheirBytes)
{
    // The resources are deliberately mixed: a raw photo, a HEIC full-size photo, non-image
    // adjustment data, and a JPEG whose original name looks like a relative path.
    const Bytes jpeg = libraryJPEG(folder, 40, 30, 6);
    const Bytes heic = libraryHEIC(32, 32);
    const Bytes dng = libraryDNG(folder, 64, 48);
    const Bytes adjustments = bytesOf("<adjustments/>");
    auto asset = addLibraryAsset({ { PHAssetResourceType::Photo, dng, "IMG_0001.DNG" },
                                   { PHAssetResourceType::FullSizePhoto, heic, "" },
                                   { PHAssetResourceType::AdjustmentData, adjustments, "Adjustments.plist" },
                                   { PHAssetResourceType::AlternatePhoto, jpeg, "../../IMG_0001.JPG" } });
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->sourceType(), platform::PHAssetSourceType::UserLibrary);

    // Resources must come back in the order they were added, not sorted by type, so index i of
    // `expected` matches index i of `resources`.
    const auto resources = PHAssetResource::assetResourcesForAsset(*asset);
    ASSERT_EQ(resources.size(), 4u);
    struct Expected {
        PHAssetResourceType type;
        const char* uniformTypeIdentifier;
        const char* originalFilename;
        const Bytes* bytes;
    };
    // Each type identifier follows from the bytes, not the name: the DNG is named raw, the unnamed
    // HEIC is still HEIC, and the adjustments file, which is not an image, falls back to
    // "public.data".
    const std::vector<Expected> expected { { PHAssetResourceType::Photo, "com.adobe.raw-image", "IMG_0001.DNG", &dng },
                                           { PHAssetResourceType::FullSizePhoto, "public.heic", "", &heic },
                                           { PHAssetResourceType::AdjustmentData, "public.data", "Adjustments.plist", &adjustments },
                                           { PHAssetResourceType::AlternatePhoto, "public.jpeg", "../../IMG_0001.JPG", &jpeg } };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(resources[i]->type(), expected[i].type) << i;
        EXPECT_EQ(resources[i]->uniformTypeIdentifier(), expected[i].uniformTypeIdentifier) << i;
        EXPECT_EQ(resources[i]->originalFilename(), expected[i].originalFilename) << i;
        EXPECT_EQ(resources[i]->assetLocalIdentifier(), asset->localIdentifier());
        EXPECT_EQ(read(*resources[i]).bytes, *expected[i].bytes) << i;
    }
    // The raw file is stored under its type's own extension; an original name is never a path.
    std::vector<std::string> extensions;
    // Collects the extension of every stored file under Resources. Four files with ".dat", ".dng",
    // ".heic" and ".jpg" show that each is named by its sniffed type, with none taken from the
    // original filename.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "Library" / "Resources"))
        if (entry.is_regular_file())
            extensions.push_back(entry.path().extension().string());
    std::sort(extensions.begin(), extensions.end());
    EXPECT_EQ(extensions, (std::vector<std::string> { ".dat", ".dng", ".heic", ".jpg" }));
    // Were the name "../../IMG_0001.JPG" used as a path, the JPEG could have landed outside the
    // library folder; nothing may appear there.
    EXPECT_FALSE(std::filesystem::exists(folder / "IMG_0001.JPG"));
}

TEST_F(PhotosReadingTest, ResourceDataArrivesInChunksOffTheMainThreadAndStopsWhenCancelled)
{
    // Two full chunks plus 1000 bytes, filled with i * 7 so that a reordered, dropped or repeated
    // chunk changes the bytes compared below.
    Bytes large(PHAssetResourceManager::chunkSize * 2 + 1000);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = uint8_t(i * 7);
    auto asset = addLibraryAsset({ { PHAssetResourceType::Photo, libraryJPEG(folder, 8, 8, 0), "" },
                                   { PHAssetResourceType::AdjustmentData, large, "" } });
    ASSERT_TRUE(asset);
    const auto resources = PHAssetResource::assetResourcesForAsset(*asset);
    ASSERT_EQ(resources.size(), 2u);

    // The check inside the callback runs on the manager's queue after each chunk, so every chunk
    // of the whole read must arrive off the main thread.
    const ResourceRead whole = read(*resources[1], [](auto) { EXPECT_FALSE(platform::RunLoop::isMainThread()); });
    EXPECT_FALSE(whole.error);
    // Chunks are cut at `chunkSize`, so 2 * chunkSize + 1000 bytes arrive as two full chunks and a
    // last chunk of 1000.
    EXPECT_EQ(whole.chunks, (std::vector<size_t> { PHAssetResourceManager::chunkSize, PHAssetResourceManager::chunkSize, 1000 }));
    EXPECT_EQ(whole.bytes, large);

    // Cancelling inside the first chunk's callback must stop any further chunks and end the
    // request with the user-cancelled error.
    const ResourceRead cancelled
        = read(*resources[1], [](platform::PHAssetResourceDataRequestID request) { PHAssetResourceManager::defaultManager().cancelDataRequest(request); });
    EXPECT_EQ(cancelled.chunks.size(), 1u);
    ASSERT_TRUE(cancelled.error);
    EXPECT_EQ(cancelled.error->domain, platform::PHPhotosErrorDomain);
    EXPECT_EQ(cancelled.error->code, platform::PHPhotosErrorUserCancelled);

    // A resource whose file went, or became something other than a plain file, is missing.
    const std::filesystem::path stored = library()->filePathOfPrimaryResource(*asset);
    // Deleting the stored file of the first resource, the photo, makes its read fail with the
    // missing-resource error.
    std::filesystem::remove(stored);
    const ResourceRead gone = read(*resources[0]);
    ASSERT_TRUE(gone.error);
    EXPECT_EQ(gone.error->code, platform::PHPhotosErrorMissingResource);
    // A directory now sits where the file was. The read must report it missing too, and `value_or`
    // keeps the comparison valid even if no error comes back.
    std::filesystem::create_directory(stored);
    EXPECT_EQ(read(*resources[0]).error.value_or(platform::Error {}).code, platform::PHPhotosErrorMissingResource);
}

TEST_F(PhotosReadingTest, TheImageManagerGivesTheVersionAskedForWithItsTypeAndOrientation)
{
    using Version = platform::PHImageRequestOptionsVersion;
    const Bytes jpeg = libraryJPEG(folder, 40, 30, 6);
    const Bytes heic = libraryHEIC(32, 32);
    // The edited asset has an original JPEG with EXIF orientation 6 and a full-size HEIC; the raw
    // asset has only a DNG, also carrying orientation 6.
    auto edited = addLibraryAsset({ { PHAssetResourceType::Photo, jpeg, "" }, { PHAssetResourceType::FullSizePhoto, heic, "" } });
    auto raw = addLibraryAsset({ { PHAssetResourceType::Photo, libraryDNG(folder, 64, 48, 6), "" } });
    ASSERT_TRUE(edited && raw);

    // The current version is the full-size HEIC, which is reported upright. The handler must also
    // run off the main thread.
    const ImageData current = imageData(*edited, Version::Current);
    EXPECT_FALSE(current.onMainThread);
    EXPECT_EQ(current.data, heic);
    EXPECT_EQ(current.type, "public.heic");
    EXPECT_EQ(current.orientation, int32_t(platform::ImageOrientation::Up));
    // The original version is the JPEG, and its EXIF orientation 6 is reported as Right.
    const ImageData original = imageData(*edited, Version::Original);
    EXPECT_EQ(original.data, jpeg);
    EXPECT_EQ(original.type, "public.jpeg");
    EXPECT_EQ(original.orientation, int32_t(platform::ImageOrientation::Right)) << "EXIF orientation 6";
    EXPECT_FALSE(original.error);

    // A raw photo is developed: upright JPEG bytes, the DNG's orientation applied to the pixels.
    const ImageData developed = imageData(*raw, Version::Current);
    ASSERT_TRUE(developed.data) << (developed.error ? developed.error->description : "");
    EXPECT_EQ(developed.type, "public.jpeg");
    EXPECT_EQ(developed.orientation, 0);
    const platform::Value properties = platform::ImageSource::propertiesOfFirstImageInData(*developed.data);
    EXPECT_EQ(properties["PixelWidth"].integerValue(), 48);
    EXPECT_EQ(properties["PixelHeight"].integerValue(), 64);

    // With the DNG's file removed there is nothing to develop, so the request returns no data and
    // the missing-resource error.
    std::filesystem::remove(library()->filePathOfPrimaryResource(*raw));
    const ImageData missing = imageData(*raw, Version::Current);
    EXPECT_FALSE(missing.data);
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->code, platform::PHPhotosErrorMissingResource);

    // An asset built from a record that lists no resources must still call the handler, with no
    // data and an error.
    platform::PhotoLibraryAssetRecord none;
    none.localIdentifier = "no-resources";
    const ImageData nothing = imageData(*PHAsset::assetWithRecordForTesting(none), Version::Current);
    EXPECT_FALSE(nothing.data);
    EXPECT_TRUE(nothing.error);
}

// An index written before resources kept their original names is read as it is, and its layout's
// version stays what it was, so that earlier versions of the program still open it.
TEST_F(PhotosReadingTest, AnIndexWithoutOriginalNamesIsReadAndMigrated)
{
    // Adds one asset first, only to get the name under which the library stores its file; the
    // hand-written index below points at that file.
    auto asset = addLibraryAsset({ { PHAssetResourceType::Photo, libraryJPEG(folder, 8, 8, 0), "photo.jpg" } });
    ASSERT_TRUE(asset);
    const std::string fileName = std::filesystem::path(library()->filePathOfPrimaryResource(*asset)).filename().string();
    // Detaches the shared library before deleting its index, so the SQLite file can be rewritten
    // while no library has it open.
    PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting("");
    std::filesystem::remove(folder / "Library" / "Library.sqlite");

    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "Library" / "Library.sqlite").c_str(), &database), SQLITE_OK);
    // The earlier layout has no column for an original filename in `resources`, and `user_version`
    // is set to 1.
    const std::string earlierLayout
        = "CREATE TABLE assets (id INTEGER PRIMARY KEY AUTOINCREMENT, localIdentifier TEXT NOT NULL UNIQUE, mediaType INTEGER NOT NULL,"
          " creationDate REAL NOT NULL, pixelWidth INTEGER NOT NULL, pixelHeight INTEGER NOT NULL, favorite INTEGER NOT NULL DEFAULT 0);"
          "CREATE TABLE resources (assetId INTEGER NOT NULL REFERENCES assets (id) ON DELETE CASCADE, ordinal INTEGER NOT NULL,"
          " type INTEGER NOT NULL, uniformTypeIdentifier TEXT NOT NULL, fileName TEXT NOT NULL, PRIMARY KEY (assetId, ordinal));"
          "PRAGMA user_version = 1;"
          "INSERT INTO assets VALUES (1, 'A/L0/001', 1, 0, 8, 8, 0);"
          "INSERT INTO resources VALUES (1, 0, 1, 'public.jpeg', '" + fileName + "');";
    ASSERT_EQ(sqlite3_exec(database, earlierLayout.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(database);

    // Reattaching the directory makes the library open the hand-written index.
    PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting((folder / "Library").string());
    const auto assets = PHAsset::fetchAllAssetsInLibrary(*library());
    ASSERT_EQ(assets.size(), 1u);
    const auto resources = PHAssetResource::assetResourcesForAsset(*assets[0]);
    ASSERT_EQ(resources.size(), 1u);
    // A row from the earlier layout has no stored original name, so the name reads back as empty.
    EXPECT_EQ(resources[0]->originalFilename(), "");
    // Stored files sit in a subfolder named after the first two characters of their file name. The
    // read must return exactly that file's size.
    EXPECT_EQ(read(*resources[0]).bytes.size(), std::filesystem::file_size(folder / "Library" / "Resources" / fileName.substr(0, 2) / fileName));
    // New assets keep their names in the same index.
    ASSERT_TRUE(addLibraryAsset({ { PHAssetResourceType::Photo, libraryJPEG(folder, 8, 8, 0), "second.jpg" } }));
    // The newest asset is last in the fetch; its name was written into the index that started in
    // the earlier layout.
    EXPECT_EQ(PHAssetResource::assetResourcesForAsset(*PHAsset::fetchAllAssetsInLibrary(*library()).back())[0]->originalFilename(), "second.jpg");

    ASSERT_EQ(sqlite3_open((folder / "Library" / "Library.sqlite").c_str(), &database), SQLITE_OK);
    sqlite3_stmt* version = nullptr;
    // Reads the index's layout version straight from SQLite after the library has added an asset;
    // the test expects 2.
    sqlite3_prepare_v2(database, "PRAGMA user_version", -1, &version, nullptr);
    ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(version, 0), 2);
    sqlite3_finalize(version);
    sqlite3_close(database);
}

} // namespace
