// A session folder's files are its own: a symbolic link in the place of one reads as no file,
// whatever it points at, and a folder that is itself a link is never copied in as the current
// session, nor are links inside a folder copied along.
#include "DataStoreCrashRounds.h"

#include "Image.h"
#include "ImageDecoder.h"
#include "ImageEncoder.h"
#include "ImageManipSettings.h"
#include "LegacyUndoStackReader.h"
#include "RLEData.h"
#include "StoredTexture.h"
#include "TestSupport.h"
#include "TextureSetWriter.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tavric::test;
using platform::NSFileManager;

namespace {

// A session folder with every file a reader takes, each readable.
void writeWholeSession(const std::string& folder)
{
    auto& files = NSFileManager::defaultManager();
    ASSERT_TRUE(files.createDirectoryAtPath(folder, true));
    auto session = TavricSavedSession::initWithSaveDir(folder);
    const std::vector<uint8_t> rgba(8 * 8 * 4, 200);
    const auto png = platform::ImageEncoder::PNGRepresentation(rgba.data(), 8, 8, 32, platform::EncoderPixelLayout::RGBXSkipLast, 6, nullptr);
    ASSERT_TRUE(png);
    session->setThumbnail(platform::ImageDecoder::imageWithData(*png));
    session->setPreview(platform::ImageDecoder::imageWithData(*png));
    session->setAppVersion("7");
    session->setInvertFlag(true);
    session->setOriginalImageMetadata(platform::Value::dictionary());
    session->setManipSettings(ImageManipSettings::init());
    const std::string texture = session->colorImageTexturePath();
    ASSERT_TRUE(TextureSetWriter::writePicture(texture, { 8, 8, true, { 8, 8 }, 0x1908 }, rgba, false, true,
                                               TextureSetWriter::beginSave(texture), nullptr));
    ASSERT_TRUE(RLEData::initWithData(std::vector<uint8_t>(64, 128))->saveToFile(session->blendMaskTexturePath()));
    ASSERT_TRUE(files.writeDataAtomically(*png, folder + "/originalImage"));
}

// What the session's readers take from the folder, as one line each.
std::vector<std::string> whatIsRead(const std::string& folder)
{
    auto session = TavricSavedSession::initWithSaveDir(folder);
    auto yes = [](bool read) { return std::string(read ? "read" : "nothing"); };
    return {
        "thumbnail " + yes(session->thumbnail() != nullptr),
        "preview " + yes(session->preview() != nullptr),
        "properties " + yes(session->appVersion().has_value()),
        "invert flag " + yes(session->invertFlag()),
        "metadata " + yes(session->originalImageMetadata().has_value()),
        "settings " + yes(session->manipSettings() != nullptr),
        "colour texture " + yes(StoredTexture::read(session->colorImageTexturePath(), 64).has_value()),
        "mask " + yes(RLEData::initWithFile(session->blendMaskTexturePath()) != nullptr),
        "original " + yes(session->diskCachedImage() != nullptr),
    };
}

} // namespace

TEST(SessionFolderLinks, AFileOfTheFolderThatIsALinkReadsAsNone)
{
    TemporaryFolder temporary;
    const std::string real = (temporary.path() / "real").string();
    writeWholeSession(real);
    const std::vector<std::string> allRead = whatIsRead(real);
    for (const std::string& line : allRead)
        EXPECT_TRUE(line.ends_with(" read")) << line << " in the folder of real files";

    // The same folder, every file a link to its real one.
    const std::string linked = (temporary.path() / "linked").string();
    std::filesystem::create_directory(linked);
    for (const auto& entry : std::filesystem::directory_iterator(real))
        std::filesystem::create_symlink(entry.path(), std::filesystem::path(linked) / entry.path().filename());
    for (const std::string& line : whatIsRead(linked))
        EXPECT_TRUE(line.ends_with(" nothing")) << line << " through a link";
    EXPECT_FALSE(LegacyUndoStackReader::undoStackAtPath(linked + "/imageManipSettings"));
}

TEST(SessionFolderLinks, MakingASessionCurrentNeverCopiesALinkedFolderNorTheLinksInOne)
{
    TemporaryFolder temporary;
    const std::string documents = (temporary.path() / "Documents").string();
    const std::string outside = (temporary.path() / "outside").string();
    writeWholeSession(outside);
    auto store = openCrashStore(documents);
    ASSERT_TRUE(store->writeCurrentSession([](SavedSession& staging) {
        return NSFileManager::defaultManager().writeDataAtomically(bytesOf("kept"), staging.saveDir() + "/alphaTexture");
    }));
    const SessionTree before = sessionTreeOf(store->currentSessionDir());

    // A saved session that is a link to a folder elsewhere.
    const std::string linkedSession = store->savedSessionsDir() + "/linked";
    std::filesystem::create_directory_symlink(outside, linkedSession);
    platform::Error error;
    EXPECT_FALSE(store->makeSessionCurrent(*TavricSavedSession::initWithSaveDir(linkedSession), &error));
    EXPECT_EQ(sessionTreeOf(store->currentSessionDir()), before);

    // A real folder holding a link: the folder is copied, the link is not.
    const std::string holding = store->savedSessionsDir() + "/holding";
    std::filesystem::create_directory(holding);
    NSFileManager::defaultManager().writeDataAtomically(bytesOf("own"), holding + "/alphaTexture");
    std::filesystem::create_symlink(outside + "/thumbnail", holding + "/thumbnail");
    ASSERT_TRUE(store->makeSessionCurrent(*TavricSavedSession::initWithSaveDir(holding), &error)) << error.description;
    std::error_code missing;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(store->currentSessionDir() + "/thumbnail", missing)));
    EXPECT_EQ(textOf(NSFileManager::defaultManager().contentsAtPath(store->currentSessionDir() + "/alphaTexture").value_or(platform::Data {})),
              "own");
}

// A link in the place of a saved session's folder, pointing at a whole session elsewhere: the
// store neither lists it nor reads, writes or deletes anything through it.
TEST(SessionFolderLinks, ASavedSessionFolderThatIsALinkIsNeverFollowedOutOfTheStore)
{
    TemporaryFolder temporary;
    const std::string documents = (temporary.path() / "Documents").string();
    const std::string outside = (temporary.path() / "outside").string();
    writeWholeSession(outside);
    const SessionTree outsideBefore = sessionTreeOf(outside);
    auto store = openCrashStore(documents);
    const std::string linkedSession = store->savedSessionsDir() + "/linked";
    std::filesystem::create_directory_symlink(outside, linkedSession);

    store->detectSavedSessions();
    EXPECT_TRUE(store->allSavedSessions().empty());
    auto linked = TavricSavedSession::initWithSaveDir(linkedSession);
    EXPECT_FALSE(linked->folderIsOwn());
    EXPECT_FALSE(linked->isComplete());
    for (const std::string& line : whatIsRead(linkedSession)) {
        if (line.starts_with("thumbnail") || line.starts_with("preview") || line.starts_with("properties")) {
            EXPECT_TRUE(line.ends_with(" nothing")) << line << " through the folder's link";
        }
    }
    EXPECT_FALSE(linked->creationDate());
    // Writes the session list and the migration make go nowhere.
    linked->setThumbnail(platform::Image::imageWithPixels(2, 2, std::vector<uint8_t>(16, 9), platform::ImageAlphaInfo::NoneSkipLast,
                                                          platform::ImageOrientation::Up, 1));
    linked->setCreationDate(platform::Date { 1 });
    store->deleteSession(*linked);
    EXPECT_EQ(sessionTreeOf(outside), outsideBefore);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(linkedSession)));
}
