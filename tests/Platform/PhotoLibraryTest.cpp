#include "PHAsset.h"
#include "PHAssetChangeRequest.h"
#include "PHAssetCreationRequest.h"
#include "PHPhotoLibrary.h"

#include "ForkedProcess.h"
#include "Image.h"
#include "ImageDecoder.h"
#include "ImageDecoderTestEncoders.h"
#include "ImageDrawing.h"
#include "ImageSource.h"
#include "JPEGTestSupport.h"
#include "LeftoverFileCleaner.h"
#include "NSFileManager.h"
#include "PhotoLibraryStore.h"
#include "PhotosSystem.h"
#include "PicturesLibrary.h"
#include "PixelTestSupport.h"
#include "RunLoop.h"
#include "ScopedUserFileAccess.h"
#include "SystemLog.h"
#include "TestSupport.h"
#include "VirtualTimeFixture.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>

#include <sys/file.h>
#include <sys/stat.h>

namespace {

using namespace tavric::test;
using platform::PHAccessLevel;
using platform::PHAsset;
using platform::PHAssetChangeRequest;
using platform::PHAssetCreationRequest;
using platform::PHAssetResourceType;
using platform::PHAuthorizationStatus;
using platform::PHPhotoLibrary;
using platform::Value;

struct ChangeResult {
    bool success = false;
    platform::Error error;
    bool onMainThread = false;
};

// The resources the index lists, in order, read straight from its tables.
struct IndexedResource {
    std::string localIdentifier;
    int64_t ordinal;
    int64_t type;
    std::string uniformTypeIdentifier;
    std::string fileName;
};

class PhotoLibraryTest : public VirtualTimeFixture {
protected:
    void SetUp() override
    {
        VirtualTimeFixture::SetUp();
        PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting(libraryFolder().string());
        PHPhotoLibrary::setAuthorizationStatusForTesting(PHAccessLevel::AddOnly, PHAuthorizationStatus::Authorized);
    }
    void TearDown() override
    {
        PHPhotoLibrary::resetAuthorizationStatusForTesting();
        PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting("");
        platform::setTemporaryDirectoryRootForTesting("");
        VirtualTimeFixture::TearDown();
    }

    std::filesystem::path libraryFolder() const { return folder / "Library"; }
    static std::shared_ptr<PHPhotoLibrary> library() { return PHPhotoLibrary::sharedPhotoLibrary(); }

    // Runs the change and the main run loop until its completion has run (the library works on a
    // real background queue; the bound only turns a hang into a failure).
    ChangeResult perform(std::function<void()> changes, const std::shared_ptr<PHPhotoLibrary>& on = library())
    {
        std::optional<ChangeResult> result;
        on->performChanges_completionHandler(std::move(changes), [&](bool success, platform::Error error) {
            result = ChangeResult { success, std::move(error), platform::RunLoop::isMainThread() };
        });
        // Posted to the main queue, so nothing can have arrived before the loop runs.
        EXPECT_FALSE(result.has_value());
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!result && std::chrono::steady_clock::now() < giveUp)
            loop.runOnce(0.5);
        if (!result) {
            ADD_FAILURE() << "the change never completed";
            return {};
        }
        return *result;
    }

    std::filesystem::path write(const std::string& name, const Bytes& bytes)
    {
        writeFileBytes(folder / name, bytes);
        return folder / name;
    }

    // Every file below Resources/.
    std::vector<std::filesystem::path> resourceFiles() const
    {
        std::vector<std::filesystem::path> files;
        const auto resources = libraryFolder() / "Resources";
        if (!std::filesystem::exists(resources))
            return files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(resources))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        return files;
    }

    // Runs SQL on the index through a connection of the test's own.
    void executeOnIndex(const char* sql)
    {
        sqlite3* database = nullptr;
        ASSERT_EQ(sqlite3_open((libraryFolder() / "Library.sqlite").c_str(), &database), SQLITE_OK);
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(database, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(database);
    }

    std::vector<IndexedResource> indexedResources()
    {
        std::vector<IndexedResource> rows;
        sqlite3* database = nullptr;
        EXPECT_EQ(sqlite3_open((libraryFolder() / "Library.sqlite").c_str(), &database), SQLITE_OK);
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(database,
                           "SELECT assets.localIdentifier, ordinal, type, uniformTypeIdentifier, fileName FROM resources"
                           " JOIN assets ON assets.id = resources.assetId ORDER BY assets.id, ordinal",
                           -1, &query, nullptr);
        auto text = [&](int column) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(query, column))); };
        while (query && sqlite3_step(query) == SQLITE_ROW)
            rows.push_back({ text(0), sqlite3_column_int64(query, 1), sqlite3_column_int64(query, 2), text(3), text(4) });
        sqlite3_finalize(query);
        sqlite3_close(database);
        return rows;
    }

    TemporaryFolder folder;
};

// ---- New photos ---------------------------------------------------------------------------------

TEST_F(PhotoLibraryTest, PhotoFromAFileIsACopyOfItsBytes)
{
    TestJPEGOptions options;
    options.exifOrientation = 6;
    ASSERT_TRUE(writeTestJPEG(folder / "turned.jpg", 24, 16, smoothTestPicture(24, 16), options));
    std::string placeholder;
    const ChangeResult result = perform([&] {
        placeholder = PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL((folder / "turned.jpg").string())
                          ->placeholderForCreatedAsset();
    });
    ASSERT_TRUE(result.success) << result.error.description;
    EXPECT_TRUE(result.onMainThread);

    const auto assets = PHAsset::fetchAllAssetsInLibrary(*library());
    ASSERT_EQ(assets.size(), 1u);
    const PHAsset& asset = *assets[0];
    EXPECT_EQ(asset.localIdentifier(), placeholder);
    EXPECT_EQ(placeholder.size(), 36u + 7u);
    EXPECT_TRUE(placeholder.ends_with("/L0/001"));
    EXPECT_EQ(asset.mediaType(), platform::PHAssetMediaType::Image);
    EXPECT_EQ(asset.creationDate(), platform::Date { clock->now() });
    EXPECT_FALSE(asset.isFavorite());
    // The stored picture is turned by its orientation, so the asset is as tall as it is stored wide.
    EXPECT_EQ(asset.pixelWidth(), 16u);
    EXPECT_EQ(asset.pixelHeight(), 24u);

    const std::filesystem::path stored = library()->filePathOfPrimaryResource(asset);
    EXPECT_EQ(stored.extension(), ".jpg");
    EXPECT_EQ(stored.parent_path().parent_path(), libraryFolder() / "Resources");
    EXPECT_EQ(stored.parent_path().filename().string(), stored.filename().string().substr(0, 2));
    EXPECT_EQ(readFileBytes(stored), readFileBytes(folder / "turned.jpg"));
}

TEST_F(PhotoLibraryTest, PhotoFromDataKeepsItsResourcesInOrderByteForByte)
{
    const Bytes adjustments = bytesOf("<adjustments version=\"1\"/>");
    const Bytes alternate = encodeJPEG(blocksPicture(8, 8));
    const Bytes png = encodePNG(patternPicture(6, 5, true), true);
    std::string placeholder;
    const ChangeResult result = perform([&] {
        auto request = PHAssetCreationRequest::creationRequestForAsset();
        request->addResourceWithType_data_options(PHAssetResourceType::AdjustmentData, adjustments, Value());
        request->addResourceWithType_data_options(PHAssetResourceType::AlternatePhoto, alternate, Value());
        request->addResourceWithType_data_options(PHAssetResourceType::Photo, png, Value());
        placeholder = request->placeholderForCreatedAsset();
    });
    ASSERT_TRUE(result.success) << result.error.description;

    const auto resources = indexedResources();
    ASSERT_EQ(resources.size(), 3u);
    EXPECT_EQ(resources[0].localIdentifier, placeholder);
    EXPECT_EQ(resources[0].ordinal, 0);
    EXPECT_EQ(resources[0].type, int64_t(PHAssetResourceType::AdjustmentData));
    EXPECT_EQ(resources[0].uniformTypeIdentifier, "public.data");
    EXPECT_TRUE(resources[0].fileName.ends_with(".dat"));
    EXPECT_EQ(resources[1].type, int64_t(PHAssetResourceType::AlternatePhoto));
    EXPECT_EQ(resources[1].uniformTypeIdentifier, "public.jpeg");
    EXPECT_EQ(resources[2].ordinal, 2);
    EXPECT_EQ(resources[2].type, int64_t(PHAssetResourceType::Photo));
    EXPECT_EQ(resources[2].uniformTypeIdentifier, "public.png");
    EXPECT_TRUE(resources[2].fileName.ends_with(".png"));
    const auto resourcesFolder = libraryFolder() / "Resources";
    EXPECT_EQ(readFileBytes(resourcesFolder / resources[0].fileName.substr(0, 2) / resources[0].fileName), adjustments);
    EXPECT_EQ(readFileBytes(resourcesFolder / resources[2].fileName.substr(0, 2) / resources[2].fileName), png);

    // The photo, not the first resource nor the first picture, is what the asset shows.
    const auto assets = PHAsset::fetchAllAssetsInLibrary(*library());
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0]->pixelWidth(), 6u);
    EXPECT_EQ(assets[0]->pixelHeight(), 5u);
    EXPECT_EQ(readFileBytes(library()->filePathOfPrimaryResource(*assets[0])), png);
}

TEST_F(PhotoLibraryTest, PhotoFromAnImageIsStoredUprightAsJPEG)
{
    const TestPicture picture = blocksPicture(32, 16);
    auto stored = platform::Image::imageWithPixels(32, 16, picture.rgba, platform::ImageAlphaInfo::NoneSkipLast);
    auto turned = platform::Image::imageWithImage_orientation_scale(*stored, platform::ImageOrientation::Right, 2.0);
    const ChangeResult result = perform([&] { PHAssetChangeRequest::creationRequestForAssetFromImage(turned); });
    ASSERT_TRUE(result.success) << result.error.description;

    const auto assets = PHAsset::fetchAllAssetsInLibrary(*library());
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0]->pixelWidth(), 16u);
    EXPECT_EQ(assets[0]->pixelHeight(), 32u);
    const std::string path = library()->filePathOfPrimaryResource(*assets[0]);
    EXPECT_TRUE(path.ends_with(".jpg"));
    EXPECT_FALSE(platform::ImageSource::propertiesOfFirstImageAtPath(path).contains("Orientation"));
    auto decoded = platform::ImageDecoder::imageWithContentsOfFile(path);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->pixelWidth(), 16u);
    ASSERT_EQ(decoded->pixelHeight(), 32u);
    std::vector<uint8_t> upright(16 * 32 * 4);
    ASSERT_TRUE(platform::drawImageUpright(*turned, upright.data(), 16 * 4, 16, 32));
    for (const auto& [x, y] : { std::pair<uint32_t, uint32_t> { 4, 8 }, { 12, 8 }, { 4, 24 }, { 12, 24 } }) {
        const uint8_t* expected = upright.data() + (y * 16 + x) * 4;
        const RGBA actual = pixelAt(*decoded, x, y);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(int(actual[c]), int(expected[c]), 10) << x << ", " << y;
    }
}

// ---- Authorisation ------------------------------------------------------------------------------

TEST_F(PhotoLibraryTest, WithoutPermissionToAddNothingIsStored)
{
    const auto picture = write("picture.jpg", encodeJPEG(blocksPicture(8, 8)));
    struct Case {
        const char* name;
        PHAuthorizationStatus addOnly;
        PHAuthorizationStatus readWrite;
        bool allowed;
    };
    const Case cases[] = {
        { "not determined", PHAuthorizationStatus::NotDetermined, PHAuthorizationStatus::NotDetermined, false },
        { "denied", PHAuthorizationStatus::Denied, PHAuthorizationStatus::NotDetermined, false },
        { "restricted", PHAuthorizationStatus::Restricted, PHAuthorizationStatus::Denied, false },
        { "add only", PHAuthorizationStatus::Authorized, PHAuthorizationStatus::Denied, true },
        { "read-write", PHAuthorizationStatus::NotDetermined, PHAuthorizationStatus::Authorized, true },
        { "limited read-write", PHAuthorizationStatus::Denied, PHAuthorizationStatus::Limited, true },
    };
    size_t stored = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        PHPhotoLibrary::setAuthorizationStatusForTesting(PHAccessLevel::AddOnly, test.addOnly);
        PHPhotoLibrary::setAuthorizationStatusForTesting(PHAccessLevel::ReadWrite, test.readWrite);
        bool ran = false;
        const ChangeResult result = perform([&] {
            ran = true;
            PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(picture.string());
        });
        EXPECT_TRUE(result.onMainThread);
        EXPECT_EQ(result.success, test.allowed);
        EXPECT_EQ(ran, test.allowed);
        EXPECT_EQ(PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel::AddOnly) == PHAuthorizationStatus::Authorized,
                  test.allowed);
        if (test.allowed) {
            ++stored;
        } else {
            EXPECT_EQ(result.error.domain, "PHPhotosErrorDomain");
            EXPECT_EQ(result.error.code, 3311);
            EXPECT_EQ(result.error.description, "The operation couldn't be completed. (PHPhotosErrorDomain error 3311.)");
        }
        EXPECT_EQ(PHAsset::fetchAllAssetsInLibrary(*library()).size(), stored);
        EXPECT_EQ(resourceFiles().size(), stored);
    }
}

TEST_F(PhotoLibraryTest, AskingForPermissionGrantsWhatNobodyDecidedAndAnswersOnTheMainQueue)
{
    PHPhotoLibrary::resetAuthorizationStatusForTesting();
    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAccessLevel::ReadWrite, PHAuthorizationStatus::Denied);
    std::vector<std::pair<PHAuthorizationStatus, bool>> answers;
    for (PHAccessLevel level : { PHAccessLevel::AddOnly, PHAccessLevel::ReadWrite })
        PHPhotoLibrary::requestAuthorizationForAccessLevel_handler(level, [&](PHAuthorizationStatus status) {
            answers.emplace_back(status, platform::RunLoop::isMainThread());
        });
    EXPECT_TRUE(answers.empty());
    loop.runUntilIdle();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], std::pair(PHAuthorizationStatus::Authorized, true));
    EXPECT_EQ(answers[1], std::pair(PHAuthorizationStatus::Denied, true));
    EXPECT_EQ(PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel::AddOnly), PHAuthorizationStatus::Authorized);
    EXPECT_EQ(PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel::ReadWrite), PHAuthorizationStatus::Denied);
}

// Reading the photos is reading the pictures folder: Authorized for a folder the user can read (or
// none at all), Denied for one they cannot, whatever is asked; a test's decision stands over it.
TEST_F(PhotoLibraryTest, ReadWriteAccessIsWhetherTheUserCanReadThePicturesFolder)
{
    PHPhotoLibrary::resetAuthorizationStatusForTesting();
    const std::filesystem::path pictures = folder / "Pictures";
    std::filesystem::create_directories(pictures);
    struct Restore {
        ~Restore() { platform::setSharedPicturesLibraryForTesting(nullptr); }
    } restore;
    platform::setSharedPicturesLibraryForTesting(
        platform::PicturesLibrary::libraryAtRoot(pictures.string(), platform::PicturesLibrary::FileEventThread::None));
    const auto readWrite = [] { return PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel::ReadWrite); };
    EXPECT_EQ(readWrite(), PHAuthorizationStatus::Authorized);
    EXPECT_EQ(PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel::AddOnly), PHAuthorizationStatus::NotDetermined)
        << "a folder one can read says nothing of adding to it";

    ASSERT_EQ(::chmod(pictures.c_str(), 0), 0);
    {
        ScopedUserFileAccess user;
        EXPECT_EQ(readWrite(), PHAuthorizationStatus::Denied);
        std::optional<PHAuthorizationStatus> answer;
        PHPhotoLibrary::requestAuthorizationForAccessLevel_handler(PHAccessLevel::ReadWrite,
                                                                   [&](PHAuthorizationStatus status) { answer = status; });
        loop.runUntilIdle();
        EXPECT_EQ(answer, PHAuthorizationStatus::Denied) << "nobody can grant what the folder refuses";
    }
    ASSERT_EQ(::chmod(pictures.c_str(), 0700), 0);
    EXPECT_EQ(readWrite(), PHAuthorizationStatus::Authorized) << "readable again";

    std::filesystem::remove(pictures);
    EXPECT_EQ(readWrite(), PHAuthorizationStatus::Authorized) << "no folder is an empty library";
    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAccessLevel::ReadWrite, PHAuthorizationStatus::NotDetermined);
    EXPECT_EQ(readWrite(), PHAuthorizationStatus::NotDetermined);
    PHPhotoLibrary::resetAuthorizationStatusForTesting();
    EXPECT_EQ(readWrite(), PHAuthorizationStatus::Authorized);
}

// ---- Failures -------------------------------------------------------------------------------------

TEST_F(PhotoLibraryTest, OneFailingRequestLeavesNothingOfTheWholeChange)
{
    const auto good = write("good.jpg", encodeJPEG(blocksPicture(8, 8)));
    const auto text = write("notes.jpg", bytesOf("just some notes"));
    const std::string missing = (folder / "missing.jpg").string();
    auto addGood = [&] { PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(good.string()); };
    struct Case {
        const char* name;
        std::function<void()> badRequest;
        const char* cause;
    };
    const Case cases[] = {
        { "missing file", [&] { PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(missing); }, "missing.jpg" },
        { "file that is no image", [&] { PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(text.string()); },
          "not an image" },
        { "photo data that is no image",
          [&] {
              PHAssetCreationRequest::creationRequestForAsset()->addResourceWithType_data_options(
                  PHAssetResourceType::Photo, bytesOf("\xFF\xD8\xFF garbage"), Value());
          },
          "not an image" },
        { "no photo resource",
          [&] {
              PHAssetCreationRequest::creationRequestForAsset()->addResourceWithType_data_options(
                  PHAssetResourceType::AdjustmentData, bytesOf("x"), Value());
          },
          "no photo resource" },
        { "no resource at all", [&] { PHAssetCreationRequest::creationRequestForAsset(); }, "no resources" },
        { "no image", [&] { PHAssetChangeRequest::creationRequestForAssetFromImage(nullptr); }, "no image" },
        { "a block that throws", [] { throw std::runtime_error("out of film"); }, "out of film" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ChangeResult result = perform([&] {
            addGood();
            test.badRequest();
        });
        EXPECT_FALSE(result.success);
        EXPECT_TRUE(result.onMainThread);
        EXPECT_EQ(result.error.domain, "PHPhotosErrorDomain");
        EXPECT_EQ(result.error.code, -1);
        EXPECT_NE(result.error.description.find(test.cause), std::string::npos) << result.error.description;
        EXPECT_TRUE(PHAsset::fetchAllAssetsInLibrary(*library()).empty());
        EXPECT_TRUE(resourceFiles().empty());
    }
}

TEST_F(PhotoLibraryTest, IndexThatRefusesTheChangeTakesTheWrittenFilesWithIt)
{
    const auto picture = write("picture.jpg", encodeJPEG(blocksPicture(8, 8)));
    auto addPicture = [&] { PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(picture.string()); };
    ASSERT_TRUE(perform(addPicture).success);
    const auto filesBefore = resourceFiles();
    ASSERT_EQ(filesBefore.size(), 1u);

    // The files of the next change are on disk before the index refuses it.
    executeOnIndex("CREATE TRIGGER refuse BEFORE INSERT ON resources"
                   " BEGIN SELECT RAISE(ABORT, 'index refused'); END");
    const ChangeResult result = perform([&] {
        addPicture();
        addPicture();
    });
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error.code, -1);
    EXPECT_NE(result.error.description.find("index refused"), std::string::npos) << result.error.description;
    EXPECT_EQ(PHAsset::fetchAllAssetsInLibrary(*library()).size(), 1u);
    EXPECT_EQ(resourceFiles(), filesBefore);

    executeOnIndex("DROP TRIGGER refuse");
    EXPECT_TRUE(perform(addPicture).success);
    EXPECT_EQ(PHAsset::fetchAllAssetsInLibrary(*library()).size(), 2u);
}

TEST_F(PhotoLibraryTest, RequestOutsideAChangeBlockIsLoggedAndIgnored)
{
    const auto picture = write("picture.jpg", encodeJPEG(blocksPicture(8, 8)));
    platform::SystemLogCapture log;
    auto stray = PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(picture.string());
    ASSERT_TRUE(stray);
    EXPECT_TRUE(log.contains("outside a photo library change block"));
    // A change made afterwards, with no requests of its own, does not pick it up.
    const ChangeResult result = perform([] { });
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(PHAsset::fetchAllAssetsInLibrary(*library()).empty());
}

// ---- The folder ---------------------------------------------------------------------------------

TEST_F(PhotoLibraryTest, ReopenedFolderListsTheSameAssetsInCreationOrder)
{
    const auto picture = write("picture.jpg", encodeJPEG(blocksPicture(12, 8)));
    std::vector<std::string> created;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(perform([&] {
            created.push_back(PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(picture.string())
                                  ->placeholderForCreatedAsset());
        }).success);
        clock->advance(60);
    }
    const auto original = PHAsset::fetchAllAssetsInLibrary(*library());
    auto reopened = PHPhotoLibrary::initWithDirectory(libraryFolder().string());
    const auto assets = PHAsset::fetchAllAssetsInLibrary(*reopened);
    ASSERT_EQ(assets.size(), 3u);
    for (size_t i = 0; i < assets.size(); ++i) {
        EXPECT_EQ(assets[i]->localIdentifier(), created[i]);
        EXPECT_EQ(assets[i]->creationDate(), original[i]->creationDate());
        EXPECT_EQ(assets[i]->pixelWidth(), 12u);
        EXPECT_EQ(assets[i]->pixelHeight(), 8u);
        EXPECT_EQ(reopened->filePathOfPrimaryResource(*assets[i]), library()->filePathOfPrimaryResource(*original[i]));
    }
    EXPECT_EQ(assets[1]->creationDate().secondsSinceReferenceDate - assets[0]->creationDate().secondsSinceReferenceDate, 60);
}

TEST_F(PhotoLibraryTest, FileNameInTheIndexThatTheStoreDidNotMakeIsNoPath)
{
    const auto picture = write("picture.jpg", encodeJPEG(blocksPicture(8, 8)));
    ASSERT_TRUE(perform([&] { PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(picture.string()); }).success);
    executeOnIndex("UPDATE resources SET fileName = '../../../etc/passwd'");
    const auto assets = PHAsset::fetchAllAssetsInLibrary(*library());
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(library()->filePathOfPrimaryResource(*assets[0]), "");
}

// An index written by a later version is refused, and every refusal must let go of the file: a
// connection closed while its version query still lived stayed open (a find of the index's fuzz
// target), one more descriptor for each look at the library.
TEST_F(PhotoLibraryTest, AnIndexOfALaterVersionIsRefusedAndLeftClosed)
{
    std::filesystem::create_directories(libraryFolder());
    executeOnIndex("PRAGMA user_version = 7");
    const auto index = std::filesystem::canonical(libraryFolder() / "Library.sqlite");
    auto descriptorsOnIndex = [&index] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path(), error) == index)
                ++count;
        }
        return count;
    };
    platform::PhotoLibraryStore store(libraryFolder().string());
    for (int look = 0; look < 3; ++look)
        EXPECT_TRUE(store.allAssets().empty());
    EXPECT_EQ(descriptorsOnIndex(), 0);
}

// The pictures folder's index and the library's store share one file. Whichever opens it first makes
// every table: an index that made only its own and wrote the layout's version left the store, which
// trusted the version, without its tables, and no photo could be saved again. A file left in that
// state is mended by whichever opens it next.
TEST_F(PhotoLibraryTest, ThePicturesIndexOpenedFirstOrAFileItLeftHalfMadeStillTakesNewPhotos)
{
    const auto picture = write("picture.jpg", encodeJPEG(blocksPicture(8, 8)));
    const std::filesystem::path pictures = folder / "Pictures";
    std::filesystem::create_directories(pictures);
    const std::string index = (libraryFolder() / "Library.sqlite").string();
    const std::string halfMade = "CREATE TABLE picturesFiles (path BLOB PRIMARY KEY, device INTEGER NOT NULL, inode INTEGER NOT NULL,"
                                 " size INTEGER NOT NULL, mtime INTEGER NOT NULL, ctime INTEGER NOT NULL, mediaType INTEGER,"
                                 " typeIdentifier TEXT, pixelWidth INTEGER, pixelHeight INTEGER, captureDate REAL, captureDay INTEGER,"
                                 " favorite INTEGER NOT NULL DEFAULT 0, dateAdded REAL NOT NULL, localIdentifier TEXT NOT NULL);"
                                 "PRAGMA user_version = 2;";
    const struct {
        const char* name;
        const char* leftBefore; // SQL run on a new index file; null: none
        bool picturesFolderFirst;
    } cases[] = {
        { "a fresh home, the pictures folder read first", nullptr, true },
        { "a file left half made, the store first", halfMade.c_str(), false },
        { "a file left half made, the pictures folder first", halfMade.c_str(), true },
    };
    for (const auto& indexCase : cases) {
        SCOPED_TRACE(indexCase.name);
        std::filesystem::remove_all(libraryFolder());
        std::filesystem::create_directories(libraryFolder());
        if (indexCase.leftBefore)
            executeOnIndex(indexCase.leftBefore);
        if (indexCase.picturesFolderFirst) {
            auto folderLibrary = platform::PicturesLibrary::libraryAtRoot(pictures.string(), platform::PicturesLibrary::FileEventThread::None, index);
            folderLibrary->fetchAssetsWithOptions(nullptr);
            folderLibrary->waitUntilScanned();
        }
        auto reopened = PHPhotoLibrary::initWithDirectory(libraryFolder().string());
        const ChangeResult result
            = perform([&] { PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(picture.string()); }, reopened);
        EXPECT_TRUE(result.success) << result.error.description;
        EXPECT_EQ(PHAsset::fetchAllAssetsInLibrary(*reopened).size(), 1u);
    }
}

// A change killed between writing its files and committing them to the index leaves files the
// index does not know; they go at the next start, but never while a change may be in flight.
TEST_F(PhotoLibraryTest, FilesTheIndexDoesNotKnowGoAtStartUpWhenNoChangeIsInFlight)
{
    const auto picture = write("picture.jpg", encodeJPEG(blocksPicture(8, 8)));
    ASSERT_TRUE(perform([&] { PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(picture.string()); }).success);
    const auto known = resourceFiles();
    ASSERT_EQ(known.size(), 1u);

    const std::string finished = nameOfAFinishedProcess();
    ASSERT_FALSE(finished.empty());
    const std::string orphanName = "AB0DEF01-2345-6789-ABCD-EF0123456789.jpg";
    const auto resources = libraryFolder() / "Resources";
    struct File {
        std::filesystem::path path;
        bool goes;
    };
    const std::vector<File> files {
        { resources / "AB" / orphanName, true },
        { resources / "AB" / ("." + orphanName + ".tmp-" + finished + "-Ab12Cd"), true },
        { resources / "CD" / orphanName, false }, // not where the store puts that name
        { resources / "AB" / "notes.txt", false },
        { resources / "AB" / "AB0DEF01-2345-6789-ABCD-EF0123456789.exe", false },
        { resources / "readme", false },
    };
    for (const File& file : files) {
        std::filesystem::create_directories(file.path.parent_path());
        writeFileBytes(file.path, encodeJPEG(blocksPicture(4, 4)));
    }

    // Another process of ours in the middle of a change holds the change lock.
    ForkedProcess changing([&](ForkedProcess::Channel& channel) {
        const int lock = ::open((libraryFolder() / "Library.lock").c_str(), O_RDWR | O_CLOEXEC);
        if (lock < 0 || ::flock(lock, LOCK_SH) != 0)
            return 1;
        channel.send("changing");
        channel.waitForGo();
        return 0;
    });
    ASSERT_EQ(changing.readLine(), "changing");
    // The start-up call the application makes; its temporary root is the test's own.
    platform::setTemporaryDirectoryRootForTesting((folder / "tmp").string());
    {
        platform::SystemLogCapture log;
        EXPECT_EQ(platform::LeftoverFileCleaner::removeLeftovers({}, { library() }).files, 0u);
        EXPECT_TRUE(log.contains("a change is in flight"));
        for (const File& file : files)
            EXPECT_TRUE(std::filesystem::exists(file.path)) << file.path;
    }
    changing.letGo();
    ASSERT_EQ(changing.wait(), 0);

    EXPECT_EQ(platform::LeftoverFileCleaner::removeLeftovers({}, { library() }).files, 2u);
    for (const File& file : files)
        EXPECT_EQ(std::filesystem::exists(file.path), !file.goes) << file.path;
    EXPECT_TRUE(std::filesystem::exists(known[0]));
    const auto assets = PHAsset::fetchAllAssetsInLibrary(*library());
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(library()->filePathOfPrimaryResource(*assets[0]), known[0].string());
}

TEST_F(PhotoLibraryTest, AnIndexThatNamesNoFileKeepsThePhotosInTheFolder)
{
    const auto picture = write("picture.jpg", encodeJPEG(blocksPicture(8, 8)));
    ASSERT_TRUE(perform([&] { PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(picture.string()); }).success);
    const auto photos = resourceFiles();
    ASSERT_EQ(photos.size(), 1u);

    // The index lost, then replaced by an empty one: its photos are not leftovers.
    std::filesystem::remove(libraryFolder() / "Library.sqlite");
    auto reopened = PHPhotoLibrary::initWithDirectory(libraryFolder().string());
    EXPECT_EQ(reopened->removeFilesUnknownToIndex().files, 0u);
    EXPECT_TRUE(PHAsset::fetchAllAssetsInLibrary(*reopened).empty());
    platform::SystemLogCapture log;
    EXPECT_EQ(reopened->removeFilesUnknownToIndex().files, 0u);
    EXPECT_TRUE(log.contains("they are kept"));
    EXPECT_EQ(resourceFiles(), photos);

    // A library never used is not made by looking for leftovers in it.
    auto unused = PHPhotoLibrary::initWithDirectory((folder / "Unused").string());
    EXPECT_EQ(unused->removeFilesUnknownToIndex().files, 0u);
    EXPECT_FALSE(std::filesystem::exists(folder / "Unused"));
}

TEST_F(PhotoLibraryTest, SharedLibraryLivesUnderTheUsersDataFolder)
{
    const char* previous = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting("");
    EXPECT_EQ(library()->directory(), (folder / "data" / "Tavric" / "PhotoLibrary").string());
    if (saved)
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    // The folder is made when it is first needed, not when the object is.
    EXPECT_FALSE(std::filesystem::exists(folder / "data"));
}

} // namespace
