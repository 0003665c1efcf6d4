/*
 * Checks that TavricSavedSession reads session folders made by an external fixture writer for
 * format versions 1 to 4. It also checks that a folder written through the session's setters reads
 * back equal and passes the writer's own check, and that damaged copies of the version 3 fixture
 * fail without any file changing. The fixture class points the platform's temporary directory at a
 * per-test folder for the test's duration, and writes the fixtures into a second folder. When
 * runSessionFolderWriter reports no python3, the tests that need fixtures skip. folderContents and
 * readEverything work together: one snapshots the folder's bytes, the other calls every reader, so
 * any reader that alters a file shows as a difference.
 */
#include "SessionFolderWriter.h"

#include "DiskCachedImage.h"
#include "ImageManipSettings.h"
#include "ImageTexture.h"
#include "MaskSnapshot.h"
#include "NSKeyedArchiver.h"
#include "NSFileManager.h"
#include "NSPropertyListSerialization.h"
#include "RenderingErrors.h"
#include "SingleChannelTexture.h"
#include "SystemLog.h"
#include "TavricSavedSession.h"
#include "TestSupport.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

using platform::Value;
using tavric::test::runSessionFolderWriter;
using tavric::test::TemporaryFolder;
namespace fs = std::filesystem;

namespace {

platform::NSFileManager& files() { return platform::NSFileManager::defaultManager(); }

// Maps each top-level entry name to its bytes, without recursing. A missing folder gives an empty
// map, and an entry that cannot be read, such as a directory, maps to empty Data. So two snapshots
// differ when any file is added, removed or rewritten.
std::map<std::string, platform::Data> folderContents(const fs::path& folder)
{
    std::map<std::string, platform::Data> contents;
    for (const std::string& name : files().contentsOfDirectoryAtPath(folder.string()).value_or(std::vector<std::string> {}))
        contents[name] = files().contentsAtPath((folder / name).string()).value_or(platform::Data {});
    return contents;
}

// What the writer stores: a 4 x 4 allocation whose pixel (x, y) is (10x, 20y, 30, 255), and a
// 3 x 2 mask holding the codec's escape byte.
platform::Data fixtureTexturePixels()
{
    // Rows are laid out one after another with x varying fastest, so pixel (2, 1) starts at byte
    // (1 * 4 + 2) * 4 = 24 and holds 20, 20, 30, 255.
    platform::Data pixels;
    for (uint8_t y = 0; y < 4; ++y)
        for (uint8_t x = 0; x < 4; ++x)
            pixels.insert(pixels.end(), { uint8_t(10 * x), uint8_t(20 * y), 30, 255 });
    return pixels;
}
// Six bytes, one per pixel of the 3 x 2 mask.
const platform::Data fixtureMask { 0, 0x7B, 255, 10, 20, 30 };
// The literal is split after "\xe0" because a hex escape runs on through hex digits, and the
// following 'f' would otherwise join the escape.
const platform::Data fixtureOriginal = tavric::test::bytesOf("\xff\xd8\xff\xe0" "fixture-original\xff\xd9");

class TavricSavedSessionGLTest : public testing::Test {
protected:
    // TearDown runs before the members are destroyed, so the override is undone while m_temporary
    // still exists.
    void SetUp() override { platform::setTemporaryDirectoryForTesting(m_temporary.path().string()); }
    void TearDown() override { platform::setTemporaryDirectoryForTesting(""); }

    // The writer's folders, or a skip when python3 is missing.
    bool writeFixtures()
    {
        // An empty result means the writer could not run, and the caller then skips. A nonzero
        // exit is recorded as a failure but still returns true, so the test's checks go on and
        // show which folders are missing.
        const std::optional<int> status = runSessionFolderWriter({ m_fixtures.path().string() });
        if (!status)
            return false;
        EXPECT_EQ(*status, 0);
        return true;
    }
    // For example, fixture(3) is m_fixtures / "v3".
    fs::path fixture(int version) const { return m_fixtures / std::string("v").append(std::to_string(version)); }

    // Every reader of the folder, as a restore and the session list use them, and the mask
    // restored into a texture of the size the folder names.
    struct Reading {
        bool complete = false;
        int64_t version = 0;
        bool hasTexture = false;
        bool hasSettings = false;
        bool maskRestored = false;
        platform::Error maskError;
    };
    // Results of the readers called at 89 to 95 are discarded: those calls are there so that a
    // crash or a file change caused by any of them shows up in the damaged-folder test.
    static Reading readEverything(const fs::path& folder)
    {
        Reading reading;
        auto session = TavricSavedSession::initWithSaveDir(folder.string());
        reading.complete = session->isComplete();
        reading.version = session->sessionFormatVersion();
        reading.hasTexture = session->colorImageTexture() != nullptr;
        reading.hasSettings = session->manipSettings() != nullptr;
        session->creationDate();
        session->appVersion();
        session->diskCachedImage();
        session->originalImageMetadata();
        session->invertFlag();
        session->thumbnail();
        session->preview();
        const QMSize size = session->blendMaskTextureSize();
        // A restore is only tried when a snapshot exists and both dimensions are nonzero.
        // Otherwise maskRestored stays false and maskError is left as constructed.
        if (auto snapshot = session->maskSnapshot(); snapshot && size.width && size.height) {
            auto mask = SingleChannelTexture::initWithContentSize(size);
            reading.maskRestored = snapshot->restoreToTexture_error(mask, &reading.maskError);
        }
        return reading;
    }

    TemporaryFolder m_temporary;
    TemporaryFolder m_fixtures;
};

} // namespace

TEST_F(TavricSavedSessionGLTest, FoldersOfEveryOlderVersionReadAsTheirWriterMeantThem)
{
    if (!writeFixtures())
        GTEST_SKIP() << "python3 is not available";
    // SCOPED_TRACE tags each failure with the version being read.
    for (int version = 1; version <= 4; ++version) {
        SCOPED_TRACE(version);
        auto session = TavricSavedSession::initWithSaveDir(fixture(version).string());
        EXPECT_EQ(session->sessionFormatVersion(), version);
        EXPECT_TRUE(session->isComplete());

        auto texture = session->colorImageTexture();
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->contentSize().width, 3u);
        EXPECT_EQ(texture->contentSize().height, 2u);
        // The comparison covers the whole 4 x 4 allocation, even though the content size is 3 x 2.
        EXPECT_EQ(texture->newRGBAPixelData(), fixtureTexturePixels());
        EXPECT_EQ(session->blendMaskTextureSize().width, 3u) << "stored, or the texture's size in the oldest folders";
        EXPECT_EQ(session->blendMaskTextureSize().height, 2u);
        // Only version 1 folders read with the invert flag set.
        EXPECT_EQ(session->invertFlag(), version == 1);

        auto settings = session->manipSettings();
        EXPECT_EQ(settings != nullptr, version >= 2);
        if (settings) {
            EXPECT_EQ(settings->greyBlendMode(), 1);
            EXPECT_EQ(settings->contrastOffset(), 0.25f);
        }
        // Versions 1 and 2 carry no mask snapshot, original image or usable undo stack, so their
        // checks end here.
        if (version <= 2) {
            EXPECT_FALSE(session->maskSnapshot());
            EXPECT_FALSE(session->diskCachedImage());
            EXPECT_EQ(session->appVersion(), "20121017");
            EXPECT_FALSE(session->undoStack()) << "the writer's undo stack is in neither encoding";
            // The oldest folders have no creation date; the thumbnail's is taken and kept.
            const auto date = session->creationDate();
            ASSERT_TRUE(date);
            // The date is checked through a second session's sessionProperties, so it must be
            // found there rather than only held by the first session.
            EXPECT_EQ(TavricSavedSession::initWithSaveDir(fixture(version).string())->sessionProperties()["creationDate"].asDate(), date);
            continue;
        }
        auto snapshot = session->maskSnapshot();
        ASSERT_TRUE(snapshot);
        // The target texture takes the size the session reports, so a wrong stored size would make
        // the restore or the comparison fail.
        auto mask = SingleChannelTexture::initWithContentSize(session->blendMaskTextureSize());
        platform::Error error;
        EXPECT_TRUE(snapshot->restoreToTexture_error(mask, &error));
        EXPECT_EQ(mask->pixelData(), fixtureMask);
        EXPECT_EQ(session->creationDate(), platform::Date::fromUnixTime(1589704200));
        EXPECT_EQ(session->appVersion(), "20131101");
        EXPECT_EQ(session->diskCachedImagePath(), (fixture(version) / "originalImage.jpg").string());
        auto original = session->diskCachedImage();
        ASSERT_TRUE(original);
        EXPECT_EQ(files().contentsAtPath(original->imageFilePath()), fixtureOriginal);
        EXPECT_EQ(original->metadata()["{TIFF}"]["Make"], Value("Fixture"));
        EXPECT_EQ(original->metadata()["PixelWidth"], Value(3));
        // Version 3 folders are checked for a thumbnail, version 4 folders for a preview.
        EXPECT_TRUE(version == 3 ? session->thumbnail() != nullptr : session->preview() != nullptr);
    }
}

// A folder written as a save writes it reads back equal, and the independent checker accepts it.
TEST_F(TavricSavedSessionGLTest, AFolderWeWriteReadsBackEqual)
{
    TemporaryFolder folder;
    // The folder starts empty. Each setter below must persist its value, because a fresh session
    // on the same path reads everything back at 199.
    auto session = TavricSavedSession::initWithSaveDir(folder.path().string());

    // An 8 x 8 RGBA allocation where every fourth byte is an opaque alpha and the others wrap
    // modulo 256; for example, byte 8 is 296 - 256 = 40. Only 7 x 5 of it is content.
    platform::Data pixels(8 * 8 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (i % 4 == 3) ? 255 : uint8_t(i * 37);
    auto texture = ImageTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(pixels.data(), 8, 8,
                                                                                                           qm_size_make(7, 5), GL_RGBA, true);
    ASSERT_TRUE(texture);
    // 35 mask bytes, wrapping the same way; byte 24 is 264 - 256 = 8.
    platform::Data maskBytes(7 * 5);
    for (size_t i = 0; i < maskBytes.size(); ++i)
        maskBytes[i] = uint8_t(i * 11);
    auto mask = SingleChannelTexture::initWithContentSize(qm_size_make(7, 5));
    mask->setPixelsWithPointer_length_pixelFormat_pixelType(maskBytes.data(), int64_t(maskBytes.size()), GL_RED_EXT, GL_UNSIGNED_BYTE);
    auto snapshot = MaskSnapshot::initWithUndoStackSize_mask(1, *mask);
    ASSERT_TRUE(snapshot);
    auto settings = ImageManipSettings::init();
    settings->setGreyBlendMode(2);
    const platform::Data originalBytes = tavric::test::bytesOf("original bytes \x00\x01\x02 kept exactly");
    // The extension chosen here names the file, which is checked later as originalImage.tif.
    auto original = DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension(originalBytes, 1, "tif");
    ASSERT_TRUE(original);
    original->setMetadata(Value::dictionary({ { "Orientation", Value(3) }, { "{Exif}", Value::dictionary({ { "ISO", Value(100) } }) } }));

    // 64 bytes fill a 4 x 4 image at four bytes per pixel, each byte 128.
    session->setThumbnail(platform::Image::imageWithPixels(4, 4, std::vector<uint8_t>(64, 128), platform::ImageAlphaInfo::NoneSkipLast));
    // Writing synchronously ensures the texture file exists before the folder is reread.
    session->setColorImageTexture_allowAsyncWriting(*texture, false);
    session->setBlendMaskTextureSize(mask->contentSize());
    session->setMaskSnapshot(*snapshot);
    session->setDiskCachedImage(original);
    session->setManipSettings(settings);
    session->setAppVersion("20260101");
    session->setCreationDate({ 800000000 });

    auto reread = TavricSavedSession::initWithSaveDir(folder.path().string());
    EXPECT_TRUE(reread->isComplete());
    // A folder written by these setters reads as format version 3.
    EXPECT_EQ(reread->sessionFormatVersion(), 3);
    auto loaded = reread->colorImageTexture();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->contentSize().width, 7u);
    EXPECT_EQ(loaded->contentSize().height, 5u);
    EXPECT_EQ(reread->blendMaskTextureSize().width, 7u);
    EXPECT_EQ(reread->blendMaskTextureSize().height, 5u);
    auto restoredMask = SingleChannelTexture::initWithContentSize(reread->blendMaskTextureSize());
    platform::Error error;
    ASSERT_TRUE(reread->maskSnapshot()->restoreToTexture_error(restoredMask, &error));
    EXPECT_EQ(restoredMask->pixelData(), maskBytes);
    auto readSettings = reread->manipSettings();
    ASSERT_TRUE(readSettings);
    EXPECT_EQ(readSettings->greyBlendMode(), 2);
    auto readOriginal = reread->diskCachedImage();
    ASSERT_TRUE(readOriginal);
    EXPECT_EQ(files().contentsAtPath((folder / "originalImage.tif").string()), originalBytes);
    EXPECT_EQ(files().contentsAtPath(readOriginal->imageFilePath()), originalBytes);
    EXPECT_EQ(readOriginal->metadata(), original->metadata());
    EXPECT_EQ(reread->appVersion(), "20260101");
    EXPECT_EQ(reread->creationDate(), platform::Date { 800000000 });
    auto thumbnail = reread->thumbnail();
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->pixelWidth(), 4u);

    // Clearing the settings must delete their file. The reread settings are then put back so the
    // folder is complete again for the checker.
    settings.reset();
    session->setManipSettings(nullptr);
    EXPECT_FALSE(files().fileExistsAtPath(session->manipSettingsPath()));
    session->setManipSettings(readSettings);

    // When the writer cannot run, the independent check is skipped without failing.
    if (const std::optional<int> status = runSessionFolderWriter({ "--check", folder.path().string() })) {
        EXPECT_EQ(*status, 0);
    }
}

// A damaged folder reads as incomplete or fails with the mask's error; no reader crashes, and
// none changes a file of the folder.
TEST_F(TavricSavedSessionGLTest, DamagedFoldersFailCleanlyAndStayAsTheyWere)
{
    if (!writeFixtures())
        GTEST_SKIP() << "python3 is not available";
    struct Case {
        std::string description;
        std::function<void(const fs::path&)> damage;
        bool complete;
        bool hasTexture;
        bool hasSettings;
        bool maskRestored;
    };
    // Keeps at most keep bytes, so a shorter file is rewritten unchanged. The ASSERT inside the
    // lambda only leaves the lambda, not the test.
    auto truncate = [](const fs::path& path, size_t keep) {
        auto bytes = files().contentsAtPath(path.string()).value_or(platform::Data {});
        bytes.resize(std::min(bytes.size(), keep));
        ASSERT_TRUE(files().writeDataAtomically(bytes, path.string()));
    };
    auto write = [](const fs::path& path, std::string_view text) { tavric::test::writeTextFile(path, text); };
    // The flags after each description are the expected complete, hasTexture, hasSettings and
    // maskRestored. A missing texture or mask makes the folder incomplete, while a truncated one
    // leaves it complete but fails that one reader.
    const std::vector<Case> cases {
        { "intact", [](const fs::path&) { }, true, true, true, true },
        { "missing texture", [](const fs::path& f) { files().removeItemAtPath((f / "bottomTexture").string()); }, false, false, true, true },
        { "truncated texture", [&](const fs::path& f) { truncate(f / "bottomTexture", 60); }, true, false, true, true },
        { "missing mask", [](const fs::path& f) { files().removeItemAtPath((f / "alphaTexture").string()); }, false, true, true, false },
        { "truncated mask", [&](const fs::path& f) { truncate(f / "alphaTexture", 6); }, true, true, true, false },
        { "mask of another size",
          [&](const fs::path& f) { files().writeDataAtomically({ 4, 0, 0, 0, 1, 2, 3, 4 }, (f / "alphaTexture").string()); }, true, true, true,
          false },
        { "properties of the wrong types",
          [&](const fs::path& f) {
              // Width as a string, height as a fractional real and the date as an integer must all
              // be tolerated, with every reader still succeeding.
              write(f / "sessionProperties", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>alphaTextureWidth</key>"
                                             "<string>3</string><key>alphaTextureHeight</key><real>2.5</real>"
                                             "<key>creationDate</key><integer>5</integer></dict></plist>");
          },
          true, true, true, true },
        { "properties that are no dictionary",
          [&](const fs::path& f) { write(f / "sessionProperties", "<?xml version=\"1.0\"?><plist version=\"1.0\"><true/></plist>"); }, true, true,
          true, true },
        { "settings that are no archive", [&](const fs::path& f) { write(f / "imageManipSettings", "bplist00 broken"); }, true, true, false,
          true },
        { "settings of another class",
          [&](const fs::path& f) { platform::NSKeyedArchiver::archiveRootObject_toFile(platform::ArchivedObject(Value("text")), (f / "imageManipSettings").string()); },
          true, true, false, true },
        { "metadata and original damaged",
          [&](const fs::path& f) {
              // The original image is replaced by a directory of the same name, so the path exists
              // but cannot be read as a file.
              write(f / "metadata", "garbage");
              files().removeItemAtPath((f / "originalImage.jpg").string());
              files().createDirectoryAtPath((f / "originalImage.jpg").string(), false);
          },
          true, true, true, true },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        // Each case damages its own copy of the version 3 fixture, so earlier damage never leaks
        // into later cases.
        const fs::path folder = m_fixtures / ("damaged" + std::to_string(index++));
        ASSERT_TRUE(files().copyItemAtPath_toPath(fixture(3).string(), folder.string()));
        c.damage(folder);
        // The snapshot is taken after the damage and before any read, so the comparison at 309
        // only catches changes made by the readers.
        const auto before = folderContents(folder);
        platform::SystemLogCapture log;
        const Reading reading = readEverything(folder);
        EXPECT_EQ(reading.complete, c.complete);
        // Without its mask file, the folder reads as format version 2.
        EXPECT_EQ(reading.version, c.description == "missing mask" ? 2 : 3);
        EXPECT_EQ(reading.hasTexture, c.hasTexture);
        EXPECT_EQ(reading.hasSettings, c.hasSettings);
        EXPECT_EQ(reading.maskRestored, c.maskRestored);
        // The missing-mask case has no snapshot, so no restore is tried and maskError is never
        // set.
        if (!c.maskRestored && c.description != "missing mask") {
            EXPECT_EQ(reading.maskError.domain, QuillmoorErrorDomain);
            EXPECT_EQ(reading.maskError.code, QuillmoorMaskRestoreError);
        }
        if (!c.hasSettings) {
            // Both settings failures must be reported through the system log rather than thrown.
            EXPECT_TRUE(log.contains("Error reading manipSettings from session: "));
        }
        EXPECT_EQ(folderContents(folder), before);
    }
}
