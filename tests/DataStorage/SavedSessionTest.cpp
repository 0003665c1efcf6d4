/*
 * Tests a saved session's folder and its property-list file. Format version and completeness are
 * decided from the folder's listing and the device idiom. The pictures are requested from an edit
 * session at sizes the session works out. Stored properties are covered for round trips, a legacy
 * creation date, concurrent updates and damaged content. The original image's copy and extension,
 * the invert flag, the cropped preview size and erasing are tested too. Each test works in its own
 * TemporaryFolder. Process-wide settings (idiom, screen scale, temporary directory) are changed
 * for a test and set back before it ends.
 */
#include "DiskCachedImage.h"
#include "DispatchQueue.h"
#include "NSFileManager.h"
#include "NSPropertyListSerialization.h"
#include "SessionPictureSource.h"
#include "SystemLog.h"
#include "TavricSavedSession.h"
#include "TestSupport.h"
#include "UIDevice.h"
#include "UIScreen.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using platform::Value;
using tavric::test::TemporaryFolder;
using Idiom = platform::UIDevice::UserInterfaceIdiom;

namespace {

platform::NSFileManager& files() { return platform::NSFileManager::defaultManager(); }

// The files only need to exist; their content is one byte unless a test passes its own text.
void touch(const std::filesystem::path& path, std::string_view text = "x") { tavric::test::writeTextFile(path, text); }

// Maps each file name to its bytes; a missing folder gives an empty map and an unreadable file
// gives empty Data. Comparing two snapshots shows whether anything in the folder was written.
std::map<std::string, platform::Data> folderContents(const std::filesystem::path& folder)
{
    std::map<std::string, platform::Data> contents;
    for (const std::string& name : files().contentsOfDirectoryAtPath(folder.string()).value_or(std::vector<std::string> {}))
        contents[name] = files().contentsAtPath((folder / name).string()).value_or(platform::Data {});
    return contents;
}

// Sets the device idiom for its lifetime; the destructor restores Pad rather than the idiom that
// was set before, so every test assumes Pad as the default.
class IdiomScope {
public:
    explicit IdiomScope(Idiom idiom) { platform::UIDevice::currentDevice().setUserInterfaceIdiomForTesting(idiom); }
    ~IdiomScope() { platform::UIDevice::currentDevice().setUserInterfaceIdiomForTesting(Idiom::Pad); }
};

} // namespace

TEST(SavedSession, FormatVersionAndCompletenessFollowTheFolderListing)
{
    struct Case {
        std::vector<std::string> names;
        Idiom idiom;
        int64_t version;
        bool complete;
    };
    // Reading the table: the four names on a Pad give version 3 complete, while a phone also needs
    // "preview". Without "thumbnail" the version is 4. Without "alphaTexture" it is 3, or 2 when
    // "imageManipSettings" remains, which is complete only with "MainEditorView_state". Without
    // either it is 1.
    const std::vector<Case> cases {
        { {}, Idiom::Pad, 1, false },
        { { "bottomTexture", "alphaTexture", "imageManipSettings", "thumbnail" }, Idiom::Pad, 3, true },
        { { "bottomTexture", "alphaTexture", "imageManipSettings", "thumbnail" }, Idiom::Phone, 3, false },
        { { "bottomTexture", "alphaTexture", "imageManipSettings", "thumbnail", "preview" }, Idiom::Phone, 3, true },
        { { "bottomTexture", "alphaTexture", "imageManipSettings" }, Idiom::Pad, 4, true },
        { { "bottomTexture", "alphaTexture", "imageManipSettings", "preview" }, Idiom::Phone, 4, true },
        { { "alphaTexture", "imageManipSettings", "thumbnail" }, Idiom::Pad, 3, false },
        { { "bottomTexture", "imageManipSettings", "thumbnail" }, Idiom::Pad, 2, false },
        { { "bottomTexture", "imageManipSettings", "thumbnail", "MainEditorView_state" }, Idiom::Pad, 2, true },
        { { "bottomTexture", "thumbnail" }, Idiom::Pad, 1, false },
        { { "bottomTexture", "thumbnail", "MainEditorView_state" }, Idiom::Pad, 1, true },
        { { "bottomTexture", "MainEditorView_state" }, Idiom::Pad, 1, false },
    };
    for (const Case& c : cases) {
        TemporaryFolder folder;
        for (const std::string& name : c.names)
            touch(folder / name);
        // The idiom is set before the session is built and queried, and it is restored at the end
        // of each iteration.
        IdiomScope idiom(c.idiom);
        auto session = TavricSavedSession::initWithSaveDir(folder.path().string());
        SCOPED_TRACE(testing::PrintToString(c.names) + (c.idiom == Idiom::Pad ? " pad" : " phone"));
        EXPECT_EQ(session->sessionFormatVersion(), c.version);
        EXPECT_EQ(session->isComplete(), c.complete);
    }
    TemporaryFolder folder;
    // A missing folder, a plain file in place of a folder and a folder holding only an unrelated
    // file are all incomplete; the last uses the base SavedSession.
    EXPECT_FALSE(TavricSavedSession::initWithSaveDir((folder / "missing").string())->isComplete());
    touch(folder / "plain");
    EXPECT_FALSE(TavricSavedSession::initWithSaveDir((folder / "plain").string())->isComplete()) << "a file is no folder";
    EXPECT_FALSE(SavedSession::initWithSaveDir(folder.path().string())->isComplete());
}

TEST(SavedSession, WritingAThumbnailIntoAPhoneFolderMakesItVersionThreeAndKeepsItComplete)
{
    TemporaryFolder folder;
    for (const char* name : { "bottomTexture", "alphaTexture", "imageManipSettings" })
        touch(folder / name);
    auto session = TavricSavedSession::initWithSaveDir(folder.path().string());
    // With no thumbnail on disk the folder reads as version 4; writing one turns it into version
    // 3, and it stays complete.
    EXPECT_EQ(session->sessionFormatVersion(), 4);
    // 2 × 2 pixels of four bytes each make the 16 bytes; with skip-last alpha the fourth byte is
    // ignored.
    session->setThumbnail(platform::Image::imageWithPixels(2, 2, std::vector<uint8_t>(16, 200), platform::ImageAlphaInfo::NoneSkipLast));
    EXPECT_EQ(session->sessionFormatVersion(), 3);
    EXPECT_TRUE(session->isComplete());
    auto thumbnail = session->thumbnail();
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->pixelWidth(), 2u);
}

// Stands in for the edit session: a photo of `content` pixels, drawn as a grey square of the
// size asked for (null when asked to fail), with every request remembered.
struct RecordingPictureSource : SessionPictureSource {
    // Records every size asked for before deciding, so a failing source still shows what was
    // requested; otherwise it returns a uniform grey RGBX image of exactly that size.
    std::shared_ptr<platform::Image> picture(QMSize size)
    {
        asked.push_back(size);
        if (fail)
            return nullptr;
        return platform::Image::imageWithPixels(uint32_t(size.width), uint32_t(size.height),
                                                std::vector<uint8_t>(size.width * size.height * 4, 128),
                                                platform::ImageAlphaInfo::NoneSkipLast);
    }
    std::shared_ptr<platform::Image> centredCroppedThumbnailWithSize(QMSize size) override { return picture(size); }
    std::shared_ptr<platform::Image> compositeImageWithMaximumSize(QMSize size) override { return picture(size); }
    QMSize bottomTextureContentSize() const override { return content; }

    QMSize content;
    bool fail = false;
    std::vector<QMSize> asked;
};

TEST(SavedSession, ThePicturesOfTheListAreAskedOfTheEditSessionAtTheirSizesAndNothingIsWrittenWithoutOne)
{
    TemporaryFolder folder;
    auto session = SavedSession::initWithSaveDir(folder.path().string());
    // A screen scale of 2 turns the preview's point size into pixels: 198 points high gives 396,
    // and the photo's 2:1 aspect makes it 792 wide.
    platform::UIScreen::mainScreen().setScale(2);
    // A photo twice as wide as high: the preview's 296 points are at most 1.5 times its height,
    // so its height of 198 points (396 pixels) governs.
    RecordingPictureSource source;
    source.content = { 1200, 600 };
    session->savePreviewFromEditSession(source);
    session->saveThumbnailFromEditSession(source);
    // The scale is reset before the assertions so a failure cannot leave it changed for later
    // tests.
    platform::UIScreen::mainScreen().resetForTesting();
    ASSERT_EQ(source.asked.size(), 2u);
    EXPECT_TRUE(qm_size_equal_to_size(source.asked[0], { 792, 396 })) << source.asked[0].width << " x " << source.asked[0].height;
    // The thumbnail is asked for at 160 × 160 whatever the photo's aspect.
    EXPECT_TRUE(qm_size_equal_to_size(source.asked[1], { 160, 160 }));
    EXPECT_TRUE(session->preview());
    EXPECT_TRUE(session->thumbnail());

    TemporaryFolder other;
    auto empty = SavedSession::initWithSaveDir(other.path().string());
    // A source that returns null leaves nothing to read back, so the empty folder gets neither
    // picture.
    source.fail = true;
    empty->savePreviewFromEditSession(source);
    empty->saveThumbnailFromEditSession(source);
    EXPECT_FALSE(empty->preview());
    EXPECT_FALSE(empty->thumbnail());
}

TEST(SavedSession, PropertiesAreStoredAsAWholeXMLDictionaryAndReadBackByANewObject)
{
    TemporaryFolder folder;
    auto session = TavricSavedSession::initWithSaveDir(folder.path().string());
    // A folder without a properties file reads as an empty dictionary; each setter below writes
    // the file, and a new object reads all four values back.
    EXPECT_EQ(session->sessionProperties(), Value::dictionary());
    const platform::Date date { 650000000 };
    session->setCreationDate(date);
    session->setAppVersion("20240101");
    session->setBlendMaskTextureSize({ 4096, 3072 });
    session->setDiskCachedImageExtension("heic");

    const auto raw = files().contentsAtPath(session->sessionPropertiesPath());
    ASSERT_TRUE(raw);
    EXPECT_EQ(tavric::test::textOf(*raw).rfind("<?xml", 0), 0u);

    auto reread = TavricSavedSession::initWithSaveDir(folder.path().string());
    EXPECT_EQ(reread->creationDate(), date);
    EXPECT_EQ(reread->appVersion(), "20240101");
    EXPECT_EQ(reread->blendMaskTextureSize().width, 4096u);
    EXPECT_EQ(reread->blendMaskTextureSize().height, 3072u);
    EXPECT_EQ(reread->diskCachedImageExtension(), "heic");
    // The stored extension also decides the original's path in the folder.
    EXPECT_EQ(reread->diskCachedImagePath(), (folder / "originalImage.heic").string());
    EXPECT_EQ(reread->sessionProperties(), session->sessionProperties());
}

TEST(SavedSession, ALegacyFolderTakesItsCreationDateFromTheThumbnailOnce)
{
    TemporaryFolder folder;
    {
        platform::SystemLogCapture log;
        // A folder with neither a stored date nor a thumbnail logs the warning, has no date and
        // gets no properties file.
        auto empty = SavedSession::initWithSaveDir(folder.path().string());
        EXPECT_FALSE(empty->creationDate());
        EXPECT_TRUE(log.contains("WARNING: creation date could not be found"));
        EXPECT_FALSE(files().fileExistsAtPath(empty->sessionPropertiesPath())) << "a read writes nothing without a date";
    }
    touch(folder / "thumbnail");
    // Once a thumbnail exists its date is answered and written into the properties; after the
    // thumbnail is removed, that stored date is still read.
    auto session = SavedSession::initWithSaveDir(folder.path().string());
    const auto date = session->creationDate();
    ASSERT_TRUE(date);
    auto stored = platform::NSPropertyListSerialization::propertyListWithContentsOfFile(session->sessionPropertiesPath());
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["creationDate"].asDate(), date);
    files().removeItemAtPath((folder / "thumbnail").string());
    EXPECT_EQ(SavedSession::initWithSaveDir(folder.path().string())->creationDate(), date);
}

TEST(SavedSession, NewestSessionsSortFirstAndEqualityIsByFolder)
{
    TemporaryFolder folder;
    auto older = SavedSession::initWithSaveDir((folder / "a").string());
    auto newer = SavedSession::initWithSaveDir((folder / "b").string());
    // The folders are created first so that setting a date has somewhere to write.
    files().createDirectoryAtPath(older->saveDir(), false);
    files().createDirectoryAtPath(newer->saveDir(), false);
    older->setCreationDate({ 100 });
    newer->setCreationDate({ 200 });
    // compareByDate puts the newer session first, so it compares as less; isEqual looks only at
    // the folder, so two objects on "a" are equal.
    EXPECT_EQ(newer->compareByDate(*older), std::strong_ordering::less);
    EXPECT_EQ(older->compareByDate(*newer), std::strong_ordering::greater);
    EXPECT_TRUE(older->isEqual(*SavedSession::initWithSaveDir((folder / "a").string())));
    EXPECT_FALSE(older->isEqual(*newer));
}

// Every update holds the lock from its read to its write: none is lost, whether written at once
// or through the serial queue, and the file is a whole property list at the end.
TEST(SavedSession, ConcurrentUpdatesNeverLoseOneAnother)
{
    for (bool queued : { false, true }) {
        TemporaryFolder folder;
        auto session = TavricSavedSession::initWithSaveDir(folder.path().string());
        auto queue = platform::DispatchQueue::makeSerial("metadata");
        if (queued)
            session->setMetadataWriteQueue(queue);
        std::vector<std::thread> threads;
        // Six threads make 40 updates each, 240 in all; each thread's key ends at its last value
        // of 39, and "count" reaches 240 only if no read-increment-write is lost.
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&session, t] {
                for (int i = 0; i < 40; ++i)
                    session->updateSessionProperties([&](Value& properties) {
                        properties.set("key" + std::to_string(t), i);
                        properties.set("count", properties["count"].integerValue() + 1);
                    });
            });
        for (auto& thread : threads)
            thread.join();
        // The empty sync block runs only after every write queued before it on the serial queue,
        // so the file is final before it is read; without a queue it returns at once.
        queue->sync([] { });
        auto stored = platform::NSPropertyListSerialization::propertyListWithContentsOfFile(session->sessionPropertiesPath());
        ASSERT_TRUE(stored) << queued;
        EXPECT_EQ((*stored)["count"].integerValue(), 240) << queued;
        for (int t = 0; t < 6; ++t)
            EXPECT_EQ((*stored)["key" + std::to_string(t)].integerValue(), 39) << queued;
    }
}

// Values of the wrong type read as absent, and reading never rewrites a damaged property list.
TEST(SavedSession, DamagedPropertiesReadAsAbsentAndAreLeftAsTheyAre)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        { "root array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>" },
        { "not a plist", "garbage" },
        { "wrong types",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>creationDate</key><string>yesterday</string>"
          "<key>appVersion</key><integer>3</integer><key>alphaTextureWidth</key><string>30</string>"
          "<key>alphaTextureHeight</key><integer>2</integer><key>OriginalImage_ext</key><integer>1</integer></dict></plist>" },
        { "sizes out of range",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>creationDate</key><date>2020-01-01T00:00:00Z</date>"
          "<key>alphaTextureWidth</key><integer>-4</integer>"
          "<key>alphaTextureHeight</key><integer>99999999999</integer></dict></plist>" },
    };
    for (const auto& [description, text] : cases) {
        SCOPED_TRACE(description);
        TemporaryFolder folder;
        // Each folder holds the damaged file and a thumbnail, so a creation date can come from the
        // thumbnail where the stored one is unusable.
        touch(folder / "sessionProperties", text);
        touch(folder / "thumbnail");
        // The snapshot is compared after every read to show that reading writes nothing, not even
        // the thumbnail's date into a damaged file.
        const auto before = folderContents(folder.path());
        auto session = TavricSavedSession::initWithSaveDir(folder.path().string());
        if (description == "wrong types")
            EXPECT_FALSE(session->creationDate());
        else
            EXPECT_TRUE(session->creationDate()) << "the thumbnail's date is still answered";
        EXPECT_FALSE(session->appVersion());
        EXPECT_FALSE(session->diskCachedImageExtension());
        EXPECT_EQ(session->diskCachedImagePath(), (folder / "originalImage").string());
        // A negative width and a height too large to keep both read as no stored size.
        EXPECT_EQ(session->blendMaskTextureSize().width, 0u) << "no stored size and no texture";
        EXPECT_EQ(folderContents(folder.path()), before);
        // The original is not lost with them: its own name says its extension, unless two claim it.
        touch(folder / "originalImage.jpeg", "photo");
        EXPECT_EQ(session->diskCachedImageExtension(), "jpeg");
        EXPECT_EQ(session->diskCachedImagePath(), (folder / "originalImage.jpeg").string());
        EXPECT_TRUE(session->diskCachedImage());
        touch(folder / "originalImage.png", "photo");
        EXPECT_FALSE(session->diskCachedImageExtension());
    }
}

// The extension becomes part of a file name, so only 1 to 10 ASCII letters and digits are used.
TEST(SavedSession, OnlyPlainExtensionsBecomePartOfTheOriginalsFileName)
{
    // Eleven letters, an empty string, slashes, a trailing space, non-ASCII bytes and a leading
    // dot are all refused, so the path falls back to the bare name.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "jpg", "originalImage.jpg" },
        { "HEIC", "originalImage.HEIC" },
        { "abcdefghij", "originalImage.abcdefghij" },
        { "abcdefghijk", "originalImage" },
        { "", "originalImage" },
        { "../../etc", "originalImage" },
        { "jp/g", "originalImage" },
        { "jpg ", "originalImage" },
        { "j\xc3\xa9", "originalImage" },
        { ".jpg", "originalImage" },
    };
    for (const auto& [extension, name] : cases) {
        TemporaryFolder folder;
        auto session = TavricSavedSession::initWithSaveDir(folder.path().string());
        // As a foreign writer could have stored it.
        session->setSessionProperties(Value::dictionary({ { "OriginalImage_ext", Value(extension) } }));
        EXPECT_EQ(session->diskCachedImagePath(), (folder / name).string()) << extension;
        session->setDiskCachedImageExtension(extension);
        // The setter keeps the key only for an accepted extension; for a refused one the key ends
        // up absent, even though setSessionProperties had stored it.
        EXPECT_EQ(session->sessionProperties().contains("OriginalImage_ext"), name != "originalImage") << extension;
    }
}

TEST(SavedSession, TheOriginalIsCopiedByteForByteAndEarlierCopiesGo)
{
    TemporaryFolder temporary;
    // Points the temporary directory into the test's folder while a DiskCachedImage is made; it is
    // cleared again at the end.
    platform::setTemporaryDirectoryForTesting(temporary.path().string());
    TemporaryFolder folder;
    auto session = TavricSavedSession::initWithSaveDir(folder.path().string());
    touch(folder / "originalImage.png", "older");
    touch(folder / "originalImage", "oldest");
    const platform::Data bytes = tavric::test::bytesOf("\xff\xd8 not really a jpeg \xff\xd9");
    auto withExtension = DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension(bytes, 1, "jpg");
    ASSERT_TRUE(withExtension);
    withExtension->setMetadata(Value::dictionary({ { "Orientation", Value(6) } }));
    session->setDiskCachedImage(withExtension);
    // Setting a new original removes earlier copies under any name, including the bare name and
    // another extension.
    EXPECT_EQ(folderContents(folder.path()).count("originalImage"), 0u);
    EXPECT_EQ(folderContents(folder.path()).count("originalImage.png"), 0u);
    EXPECT_EQ(files().contentsAtPath((folder / "originalImage.jpg").string()), bytes);
    EXPECT_EQ(session->originalImageMetadata(), Value::dictionary({ { "Orientation", Value(6) } }));
    auto restored = session->diskCachedImage();
    ASSERT_TRUE(restored);
    EXPECT_EQ(files().contentsAtPath(restored->imageFilePath()), bytes);
    EXPECT_EQ(restored->metadata(), Value::dictionary({ { "Orientation", Value(6) } }));

    auto withoutExtension = DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension(bytes, 1, "");
    ASSERT_TRUE(withoutExtension);
    // An original without extension goes under the bare name; the extension key is removed, no
    // metadata file exists, and the ".jpg" copy is removed.
    session->setDiskCachedImage(withoutExtension);
    EXPECT_FALSE(session->sessionProperties().contains("OriginalImage_ext"));
    EXPECT_FALSE(files().fileExistsAtPath(session->metadataPath()));
    const auto contents = folderContents(folder.path());
    EXPECT_EQ(contents.count("originalImage.jpg"), 0u);
    EXPECT_EQ(contents.at("originalImage"), bytes);

    // Setting null removes the copy, and no original is answered afterwards.
    session->setDiskCachedImage(nullptr);
    EXPECT_EQ(folderContents(folder.path()).count("originalImage"), 0u);
    EXPECT_FALSE(session->diskCachedImage());
    platform::setTemporaryDirectoryForTesting("");
}

TEST(SavedSession, InvertFlagReadsNoUnlessAnArchivedYesIsStored)
{
    TemporaryFolder folder;
    auto session = TavricSavedSession::initWithSaveDir(folder.path().string());
    EXPECT_FALSE(session->invertFlag());
    // A file that is not an archive reads as false, as a missing file does; only an archived true
    // reads as true.
    touch(folder / "invertFlag", "not an archive");
    EXPECT_FALSE(session->invertFlag());
    session->setInvertFlag(true);
    EXPECT_TRUE(session->invertFlag());
    session->setInvertFlag(false);
    EXPECT_FALSE(session->invertFlag());
}

TEST(SavedSession, CroppedPreviewSizeKeepsTheAspectBetweenItsLimits)
{
    struct Case {
        double w, h, expectedW, expectedH;
    };
    const std::vector<Case> cases {
        { 300, 200, 296, 198 }, // aspect 1.5 takes the upper limit: 197.33 rounded up
        { 200, 300, 296, 329 }, // below 0.9: W / 0.9 = 328.9 rounded up
        { 400, 300, 296, 222 }, // 1.33: W / a
        { 296, 250, 296, 250 }, // the width is W: the height is kept
        { 90, 100, 296, 329 }, // 0.9 itself is the lower limit
        { 0, 0, 296, 198 }, // not a number
    };
    // The width is always 296; the height is 296 divided by the aspect held between 0.9 and 1.5,
    // rounded up; for 400 × 300 that is 296 / 1.333 = 222. A zero size gives a not-a-number aspect
    // and is treated as 1.5.
    for (const Case& c : cases) {
        const auto size = SavedSession::croppedPreviewPointSizeFromOriginalPointSize({ c.w, c.h });
        EXPECT_EQ(size.width, c.expectedW) << c.w << " x " << c.h;
        EXPECT_EQ(size.height, c.expectedH) << c.w << " x " << c.h;
    }
}

TEST(SavedSession, EraseContentsEmptiesTheFolderButKeepsIt)
{
    TemporaryFolder folder;
    touch(folder / "bottomTexture");
    files().createDirectoryAtPath((folder / "nested").string(), false);
    touch(folder / "nested" / "file");
    auto session = SavedSession::initWithSaveDir(folder.path().string());
    // Erasing removes files and nested folders alike but keeps the session's folder itself.
    session->eraseContents();
    EXPECT_TRUE(folderContents(folder.path()).empty());
    EXPECT_TRUE(files().fileExistsAtPath(folder.path().string()));
}
