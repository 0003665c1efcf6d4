/*
 * Checks the session migration against folders made by an outside Python writer: old texture files
 * become picture-backed archives, and whole stores of older layouts are migrated by schema number,
 * re-dated, re-sorted and restored into an edit session. Each test first runs the writer into the
 * fixture's temporary folder and skips when that fails. storeWith then copies the chosen versions
 * into a fresh Documents tree and opens a DataStore on it. Checks compare byte maps of whole
 * folders, so any unexpected write shows up, and queued property writes are drained before such a
 * map is taken.
 */
#include "SessionFolderWriter.h"

#include "DataStore.h"
#include "DispatchQueue.h"
#include "ImageManipSettings.h"
#include "ImageTexture.h"
#include "NSFileManager.h"
#include "NSPropertyListSerialization.h"
#include "SingleChannelTexture.h"
#include "StoredTexture.h"
#include "SystemLog.h"
#include "TavricEditSession.h"
#include "TavricSavedSession.h"
#include "TestSupport.h"
#include "UIDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <utime.h>

using namespace platform;
using tavric::test::runSessionFolderWriter;
using tavric::test::TemporaryFolder;
namespace fs = std::filesystem;

namespace {

NSFileManager& files() { return NSFileManager::defaultManager(); }

// The legacy undo stack that storeWith puts into format 2 folders is read from this folder.
const fs::path fixtures = tavric::test::testDataDirectory() / "DataStorage" / "fixtures";

// Every file under the folder with its bytes.
std::map<std::string, Data> treeContents(const fs::path& root)
{
    // Keys are paths relative to the root, so maps of two copies of a tree at different places
    // still compare equal.
    std::map<std::string, Data> contents;
    // Only regular files are recorded, so a created or removed empty folder leaves the map
    // unchanged. A file that cannot be read maps to empty data rather than being dropped.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            contents[fs::relative(entry.path(), root).string()] = files().contentsAtPath(entry.path().string()).value_or(Data {});
    return contents;
}

std::set<std::string> archiveTopKeys(const std::string& path)
{
    // An unreadable archive, or one without a dictionary under "$top", gives an empty set, which
    // fails any comparison against the expected key list.
    std::set<std::string> keys;
    const std::optional<Value> archive = NSPropertyListSerialization::propertyListWithContentsOfFile(path);
    if (archive && archive->isDictionary())
        if (const Value* top = archive->find("$top"); top && top->isDictionary())
            for (const auto& [key, value] : *top->asDictionary())
                keys.insert(key);
    return keys;
}

int64_t archiveInteger(const std::string& path, const char* key)
{
    const std::optional<Value> archive = NSPropertyListSerialization::propertyListWithContentsOfFile(path);
    const Value* top = archive ? archive->find("$top") : nullptr;
    const Value* value = top ? top->find(key) : nullptr;
    // -1 stands for a missing archive, key or non-integer value; the stored formats checked
    // against it are positive, so a miss is never mistaken for a match.
    return value ? value->asInteger().value_or(-1) : -1;
}

// What the texture writer stores: 5 x 3 pixels, RGBA (20x, 30y, 100, 255) or grey 16x + 64y.
uint8_t expectedChannel(bool grey, uint64_t x, uint64_t y, int channel)
{
    // For example x = 2, y = 1 gives grey 16·2 + 64 = 96 with alpha 255, and colour (40, 30, 100,
    // 255). With x below 5 and y below 3 the largest grey value is 64 + 128 = 192, so nothing
    // wraps.
    if (grey)
        return channel == 3 ? 255 : uint8_t(16 * x + 64 * y);
    const uint8_t rgba[4] = { uint8_t(20 * x), uint8_t(30 * y), 100, 255 };
    return rgba[channel];
}

class SessionMigrationGLTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Pointing the temporary directory into the fixture's folder keeps scratch files from
        // migrations inside what TemporaryFolder removes.
        setTemporaryDirectoryForTesting(m_temporary.path().string());
        UIDevice::currentDevice().setUserInterfaceIdiomForTesting(UIDevice::UserInterfaceIdiom::Pad);
    }
    void TearDown() override
    {
        // Both overrides are undone here so tests elsewhere do not inherit the pad idiom or the
        // temporary directory.
        UIDevice::currentDevice().setUserInterfaceIdiomForTesting(UIDevice::UserInterfaceIdiom::Unspecified);
        setTemporaryDirectoryForTesting("");
    }

    // The writer's files in `out`, or a skip when python3 is missing.
    bool writeFixtures(const std::string& mode, const fs::path& out)
    {
        std::vector<std::string> arguments;
        // An empty mode passes only the output folder.
        if (!mode.empty())
            arguments.push_back(mode);
        arguments.push_back(out.string());
        // A writer that cannot be started yields no value, which is not equal to 0, so any start
        // failure or nonzero exit returns false and the caller skips.
        return runSessionFolderWriter(arguments) == 0;
    }

    // A store whose current session is a copy of `currentVersion` (none: empty) and whose saved
    // sessions are copies of the writer's folders of the given versions, each folder's thumbnail
    // dated `thumbnailTime` (Unix seconds).
    std::shared_ptr<DataStore> storeWith(std::optional<int> currentVersion, const std::vector<int>& savedVersions)
    {
        const fs::path written = m_temporary.path() / "written";
        const fs::path documents = m_temporary.path() / "Documents";
        // The saved sessions folder is made even when no saved version is given, so the store
        // always finds it.
        fs::create_directories(documents / "savedSessions");
        const auto place = [&](int version, const fs::path& to) {
            // The copy throws when the destination already exists, which is why a test that builds
            // several stores removes Documents first.
            fs::copy(written / std::string("v").append(std::to_string(version)), to, fs::copy_options::recursive);
            // Format 2 gets a real legacy stack; format 1 keeps the writer's stand-in, which reads
            // as none, so its mask shows the invert flag alone.
            if (version == 2)
                fs::copy_file(fixtures / "legacy-undo" / "colour-stroke.tpl", to / "MainEditorView_state",
                              fs::copy_options::overwrite_existing);
            // Setting both access and modification time fixes the date that listing reads from the
            // thumbnail; the result of utime is not checked here, unlike in the rescan test.
            if (fs::exists(to / "thumbnail")) {
                const utimbuf times { thumbnailTime, thumbnailTime };
                ::utime((to / "thumbnail").c_str(), &times);
            }
        };
        if (currentVersion)
            place(*currentVersion, documents / "currentSession");
        for (int version : savedVersions)
            place(version, documents / "savedSessions" / std::string("00000000-0000-0000-0000-00000000000").append(std::to_string(version)));
        return DataStore::initWithSessionClass(DataStore::sessionClass<TavricSavedSession>(), documents.string());
    }

    static void drainPropertyWrites(DataStore& store)
    {
        // Each saved session's metadata queue is given an empty block run synchronously, so the
        // property writes queued before it are done before the caller reads files. Sessions
        // without a queue are skipped.
        for (const auto& saved : store.allSavedSessions())
            if (auto queue = saved->metadataWriteQueue())
                queue->sync([] { });
    }

    fs::path documents() const { return m_temporary.path() / "Documents"; }

    // The date every copied folder with a thumbnail is expected to carry after dating from it.
    static constexpr time_t thumbnailTime = 1600000000;
    TemporaryFolder m_temporary;
};

// ---- One texture file ----

TEST_F(SessionMigrationGLTest, RawTexturesBecomePicturesThatLoad)
{
    const fs::path out = m_temporary.path() / "textures";
    if (!writeFixtures("--textures", out))
        GTEST_SKIP() << "python3 is needed to write the old textures";
    struct Case {
        const char* name;
        bool grey;
        int64_t storedFormat;
        bool hadPixelFile;
    };
    // The stored format expected after migration depends only on grey or colour; the format0 case
    // is expected to come out the same as rgba.
    const Case cases[] = {
        { "rgba-inline", false, 6408, false },
        { "format0-inline", false, 6408, false },
        { "rgba-pixelfile", false, 6408, true },
        { "grey-pixelfile", true, 6409, true },
        { "grey-inline", true, 6409, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (out / c.name).string();
        auto session = TavricSavedSession::initWithSaveDir(out.string());
        // The session is only used for its migration method; its save folder is the whole textures
        // folder.
        ASSERT_TRUE(session->migrateTextureToJPEGStorage(path));

        // After migration the header holds exactly these five keys, and the raw pixel file beside
        // it is gone.
        EXPECT_EQ(archiveTopKeys(path), (std::set<std::string> { "width", "height", "size", "usesImageFile", "pixelFormat" }));
        EXPECT_EQ(archiveInteger(path, "pixelFormat"), c.storedFormat);
        EXPECT_FALSE(fs::exists(path + "_pixelData"));
        const Data picture = files().contentsAtPath(path + "_image").value_or(Data {});
        ASSERT_GE(picture.size(), 4u);
        // Grey pictures are lossless PNGs; colour ones JPEGs.
        EXPECT_EQ(picture[0], c.grey ? 0x89 : 0xFF);

        auto stored = StoredTexture::read(path, 65535);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->contentSize().width, 4u);
        EXPECT_EQ(stored->contentSize().height, 3u);
        // Colour goes through a lossy picture, so each channel may drift by up to 24; grey must
        // come back exact.
        const int tolerance = c.grey ? 0 : 24;
        // Pixels are read with a row stride of five pixels of four bytes each, matching the 5 x 3
        // layout of expectedChannel.
        for (uint64_t y = 0; y < 3; ++y)
            for (uint64_t x = 0; x < 5; ++x)
                for (int channel = 0; channel < 4; ++channel)
                    EXPECT_NEAR(stored->pixels()[(y * 5 + x) * 4 + channel], expectedChannel(c.grey, x, y, channel), tolerance)
                        << x << "," << y << " channel " << channel;
        auto texture = ImageTexture::initFromFile(path);
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->contentSize().width, 4u);

        // A second run finds the file migrated and writes nothing.
        const auto before = treeContents(out);
        // Run again on the same path: success with a byte-identical tree means the migrated layout
        // is recognised and left alone.
        EXPECT_TRUE(session->migrateTextureToJPEGStorage(path));
        EXPECT_EQ(treeContents(out), before);
    }
}

TEST_F(SessionMigrationGLTest, TexturesThatCannotBeMigratedAreLeftAsTheyWere)
{
    const fs::path out = m_temporary.path() / "textures";
    if (!writeFixtures("--textures", out))
        GTEST_SKIP() << "python3 is needed to write the old textures";
    // Pixels inside the header and a pixel file beside it (empty here), which a reader takes first:
    // the two disagree, so neither is made the picture.
    fs::copy_file(out / "rgba-inline", out / "inline-with-pixelfile");
    { std::ofstream(out / "inline-with-pixelfile_pixelData"); }
    // An alpha plane beside raw pixels, which the reader would lay over the migrated picture.
    fs::copy_file(out / "rgba-pixelfile", out / "pixelfile-with-alpha");
    fs::copy_file(out / "rgba-pixelfile_pixelData", out / "pixelfile-with-alpha_pixelData");
    { std::ofstream(out / "pixelfile-with-alpha_imageAlpha") << std::string(64, '\x7f'); }
    fs::copy_file(out / "rgba-inline", out / "inline-with-alpha");
    { std::ofstream(out / "inline-with-alpha_imageAlpha"); }
    // Every refusal below must also leave the whole folder byte for byte as it was, which the map
    // taken before is compared with.
    auto session = TavricSavedSession::initWithSaveDir(out.string());
    const auto before = treeContents(out);
    // The writer's file named migrated is expected to pass without any change, alongside the files
    // that are refused.
    EXPECT_TRUE(session->migrateTextureToJPEGStorage((out / "migrated").string()));
    for (const char* name : { "short-pixelfile", "content-outside", "format-unknown", "huge-inline", "damaged", "missing",
                              "inline-with-pixelfile", "pixelfile-with-alpha", "inline-with-alpha" }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(session->migrateTextureToJPEGStorage((out / name).string()));
    }
    EXPECT_EQ(treeContents(out), before);

    // A session whose colour texture cannot be migrated says which and keeps it.
    const fs::path folder = m_temporary.path() / "session";
    fs::create_directories(folder);
    // A texture known to be refused is placed under the colour texture's name, so the
    // whole-session migration meets a failure it must log and survive.
    fs::copy_file(out / "short-pixelfile", folder / "bottomTexture");
    fs::copy_file(out / "short-pixelfile_pixelData", folder / "bottomTexture_pixelData");
    const auto sessionBefore = treeContents(folder);
    SystemLogCapture log;
    TavricSavedSession::initWithSaveDir(folder.string())->migrateSessionToJPEGTextureStorage();
    // The log line names the full path of the refused file, and the session folder stays
    // untouched.
    EXPECT_TRUE(log.contains(std::string("Failed to migrate texture ").append((folder / "bottomTexture").string())));
    EXPECT_EQ(treeContents(folder), sessionBefore);
}

// ---- Whole stores ----

TEST_F(SessionMigrationGLTest, EveryOlderLayoutMigratesAndThenRestores)
{
    if (!writeFixtures("", m_temporary.path() / "written"))
        GTEST_SKIP() << "python3 is needed to write the old folders";
    auto store = storeWith(1, { 1, 2, 3, 4 });
    // An incomplete folder (no legacy stack) is not visited.
    const fs::path incomplete = documents() / "savedSessions" / "incomplete";
    // A copy of a saved session, minus its legacy stack, that the store must neither list nor
    // migrate; the count of four below shows it is left out.
    fs::copy(m_temporary.path() / "written" / "v2", incomplete, fs::copy_options::recursive);
    fs::remove(incomplete / "MainEditorView_state");
    const auto incompleteBefore = treeContents(incomplete);
    ASSERT_EQ(store->allSavedSessions().size(), 4u);

    SystemLogCapture log;
    // Schema 0 asks for every step; afterwards every listed session and the current one must hold
    // a picture-backed colour texture and a creation date.
    TavricSavedSession::migrateSessionsFromSchemaVersion_inDataStore(0, *store);
    drainPropertyWrites(*store);
    EXPECT_FALSE(log.contains("Failed to migrate texture"));
    EXPECT_EQ(treeContents(incomplete), incompleteBefore);

    std::vector<std::shared_ptr<SavedSession>> sessions { store->currentSession() };
    for (const auto& saved : store->allSavedSessions())
        sessions.push_back(saved);
    ASSERT_EQ(sessions.size(), 5u);
    for (const auto& visited : sessions) {
        SCOPED_TRACE(visited->saveDir());
        auto folder = std::dynamic_pointer_cast<TavricSavedSession>(visited);
        ASSERT_TRUE(folder);
        EXPECT_EQ(archiveTopKeys(folder->colorImageTexturePath()).count("usesImageFile"), 1u);
        EXPECT_TRUE(fs::exists(folder->colorImageTexturePath() + "_image"));
        // Dated by their thumbnail; the phone's folder, without one, keeps its own date.
        auto fresh = TavricSavedSession::initWithSaveDir(folder->saveDir());
        const std::optional<Date> created = fresh->creationDate();
        ASSERT_TRUE(created);
        const bool hasThumbnail = fs::exists(fs::path(folder->saveDir()) / "thumbnail");
        EXPECT_EQ(created->unixTime(), hasThumbnail ? double(thumbnailTime) : 1589704200.0);
    }

    // Each session made current restores; the legacy strokes and the invert flag are baked in.
    for (const auto& saved : store->allSavedSessions()) {
        SCOPED_TRACE(saved->saveDir());
        // The format is read before the session is made current, since the check below depends on
        // it.
        const int64_t version = std::dynamic_pointer_cast<TavricSavedSession>(saved)->sessionFormatVersion();
        ASSERT_TRUE(store->makeSessionCurrent(*saved));
        auto session = TavricEditSession::initWithDataStore(store);
        Error error;
        ASSERT_TRUE(session->restorePreviousSavedSessionFromDataStoreWithError(&error)) << error.description;
        EXPECT_EQ(session->bottomTextureContentSize().width, 3u);
        EXPECT_EQ(session->bottomTextureContentSize().height, 2u);
        // Legacy strokes and the invert flag end up in the mask itself, so the restored session
        // has nothing to undo.
        EXPECT_FALSE(session->canUndo());
        const Data mask = session->blendMaskTexture()->pixelData();
        if (version >= 3) {
            EXPECT_EQ(mask, (Data { 0, 0x7B, 255, 10, 20, 30 }));
        } else if (version == 1) {
            EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](uint8_t byte) { return byte == 0; })) << "inverted";
        } else {
            // Its one stroke paints colour from corner to corner of the grey mask.
            EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](uint8_t byte) { return byte == 0; })) << "painted";
        }
        // The session reports colour exactly when some mask byte is below 255.
        EXPECT_EQ(session->hasAnyColor(), std::any_of(mask.begin(), mask.end(), [](uint8_t byte) { return byte != 255; }));
    }
}

TEST_F(SessionMigrationGLTest, TheStoredSchemeChoosesTheWork)
{
    if (!writeFixtures("", m_temporary.path() / "written"))
        GTEST_SKIP() << "python3 is needed to write the old folders";
    struct Case {
        int32_t scheme;
        bool textures;
        bool dates;
    };
    // Schemes -1 and 2 migrate textures and dates, 3 only dates, and 4 and 5 change nothing at
    // all.
    for (const Case c : { Case { -1, true, true }, Case { 2, true, true }, Case { 3, false, true }, Case { 4, false, false },
                          Case { 5, false, false } }) {
        SCOPED_TRACE(c.scheme);
        // Each case starts from a fresh copy, since storeWith's copy would fail over an existing
        // folder.
        fs::remove_all(documents());
        auto store = storeWith(std::nullopt, { 2 });
        // Listing dates the folder from its thumbnail; that write lands first.
        drainPropertyWrites(*store);
        const auto folder = store->allSavedSessions().at(0);
        const auto before = treeContents(documents());
        const std::string texture = fs::relative(std::dynamic_pointer_cast<TavricSavedSession>(folder)->colorImageTexturePath(),
                                                 documents())
                                        .string();

        TavricSavedSession::migrateSessionsFromSchemaVersion_inDataStore(c.scheme, *store);
        drainPropertyWrites(*store);
        const auto after = treeContents(documents());
        // Whether the texture's bytes changed must match the case; the same holds for the
        // properties file below.
        EXPECT_EQ(after.at(texture) != before.at(texture), c.textures);
        const std::string properties = fs::relative(folder->sessionPropertiesPath(), documents()).string();
        EXPECT_EQ(after.at(properties) != before.at(properties), c.dates);
        if (!c.textures && !c.dates) {
            EXPECT_EQ(after, before);
        }
    }
}

TEST_F(SessionMigrationGLTest, TheRescanAfterTheMigrationSortsByTheMigratedDates)
{
    if (!writeFixtures("", m_temporary.path() / "written"))
        GTEST_SKIP() << "python3 is needed to write the old folders";
    // Listed before the migration: v2 dated from its thumbnail file when first listed, v3 by its
    // stored date of 2020. Their thumbnails' modification times say the opposite order.
    auto store = storeWith(std::nullopt, { 2, 3 });
    const fs::path saved = documents() / "savedSessions";
    // The later time goes to the v3 folder, so the migrated dates reverse the order listed before
    // migration.
    const std::pair<const char*, time_t> thumbnails[] = { { "00000000-0000-0000-0000-000000000002", 1600000000 },
                                                          { "00000000-0000-0000-0000-000000000003", 1700000000 } };
    for (const auto& [name, time] : thumbnails) {
        const utimbuf times { time, time };
        ASSERT_EQ(::utime((saved / name / "thumbnail").c_str(), &times), 0);
    }

    // Schema 3 runs only the dating step, after which the store lists again.
    TavricSavedSession::migrateSessionsFromSchemaVersion_inDataStore(3, *store);
    const auto listed = store->allSavedSessions();
    ASSERT_EQ(listed.size(), 2u);
    // The newest comes first: 003 dated 1700000000 ahead of 002 dated 1600000000.
    EXPECT_EQ(fs::path(listed[0]->saveDir()).filename().string(), std::string(thumbnails[1].first));
    EXPECT_EQ(fs::path(listed[1]->saveDir()).filename().string(), std::string(thumbnails[0].first));
    drainPropertyWrites(*store);
    for (const auto& [name, time] : thumbnails) {
        SCOPED_TRACE(name);
        // Dates are read back from disk only after the queued writes are drained, while the order
        // above is checked before.
        const std::optional<Date> created = TavricSavedSession::initWithSaveDir((saved / name).string())->creationDate();
        ASSERT_TRUE(created);
        EXPECT_EQ(created->unixTime(), double(time));
    }
}

TEST_F(SessionMigrationGLTest, TheSettingsResetVisitsEveryCompleteSession)
{
    if (!writeFixtures("", m_temporary.path() / "written"))
        GTEST_SKIP() << "python3 is needed to write the old folders";
    // v1 has no settings file and still counts; the current session counts when complete.
    auto store = storeWith(4, { 1, 2, 3, 4 });
    fs::create_directories(documents() / "savedSessions" / "empty");
    EXPECT_EQ(TavricSavedSession::resetSavedManipSettingsInAllSessionsInDataStore(*store), 5);

    std::vector<std::shared_ptr<SavedSession>> sessions { store->currentSession() };
    for (const auto& saved : store->allSavedSessions())
        sessions.push_back(saved);
    for (const auto& visited : sessions) {
        SCOPED_TRACE(visited->saveDir());
        auto settings = std::dynamic_pointer_cast<TavricSavedSession>(visited)->manipSettings();
        // Sessions without a settings file, such as v1, are counted but have nothing to check.
        if (!settings)
            continue;
        EXPECT_TRUE(settings->hasDefaultValues());
        EXPECT_EQ(settings->currentSliderValues().greyBlendMode, 0);
        EXPECT_FLOAT_EQ(settings->contrastOffset(), 0.25f);
    }

    // Without a complete current session only the saved ones count.
    store->deleteCurrentSession();
    // With the current session deleted, only the four saved sessions remain to be counted.
    EXPECT_EQ(TavricSavedSession::resetSavedManipSettingsInAllSessionsInDataStore(*store), 4);
}

} // namespace
