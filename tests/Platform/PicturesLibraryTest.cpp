/*
 * Tests for PicturesLibrary, which presents a tree of photo and video files through a PH-prefixed
 * fetch API of assets, folder albums, folder lists, smart albums and day moments, all run under
 * virtual time. SetUp writes five JPEGs with EXIF capture dates and one MP4 into a temporary
 * Pictures folder, and each test builds a library at that root. A first fetch starts the scan, and
 * waitUntilScanned blocks until it ends. Change tests register recording observers, edit files,
 * then call readFileEvents and advance the loop by fileEventGathering before reading change
 * details. The index tests pass a SQLite path and check header-read counts, schema version,
 * migration and JSON fixtures through raw SQLite queries.
 */
#include "PicturesLibrary.h"

#include "VirtualTimeFixture.h"

#include "ImageDestination.h"
#include "ImageDrawing.h"
#include "SavedPhotoFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <sys/stat.h>
#include <sys/xattr.h>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Writes a JPEG whose EXIF DateTimeOriginal is `taken`, in "YYYY:MM:DD hh:mm:ss" form. A plain
// JPEG is encoded first to a ".plain" sibling file, and ImageDestination then copies it into
// `path` with the EXIF dictionary added.
void writePhoto(const fs::path& path, const char* taken)
{
    fs::create_directories(path.parent_path());
    const fs::path plain = path.string() + ".plain";
    // An 8x4 image in one grey level, 4 bytes a pixel (8*4*4 = 128 bytes), with the fourth byte of
    // each pixel skipped rather than used as alpha.
    auto image = Image::imageWithPixels(8, 4, std::vector<uint8_t>(8 * 4 * 4, 77), ImageAlphaInfo::NoneSkipLast);
    // value() throws if encoding fails, so a broken encoder stops the test here rather than
    // writing an empty file.
    const Data bytes = uprightJPEGRepresentation(*image, 0.8f).value();
    std::ofstream(plain, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    auto destination = ImageDestination::createJPEGWithPath(path.string());
    destination->addImageFromSourceAtPath_index_properties(
        plain.string(), 0, Value::dictionary({ { "{Exif}", Value::dictionary({ { "DateTimeOriginal", taken } }) } }));
    // ASSERT in a void helper only returns from the helper; the calling test goes on.
    ASSERT_TRUE(destination->finalize());
    fs::remove(plain);
}

void writeVideo(const fs::path& path)
{
    // Only the first 24 bytes are an MP4 file-type box (size 24, major brand mp42, compatible isom
    // and mp42). The tests count the file as the one video asset beside five images.
    Data movie = { 0, 0, 0, 24, 'f', 't', 'y', 'p', 'm', 'p', '4', '2', 0, 0, 0, 0, 'i', 's', 'o', 'm', 'm', 'p', '4', '2' };
    // Zero-padded to 2048 bytes so the file has some body past the box.
    movie.resize(2048);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
}

// Keeps a copy of every PHChange in arrival order; tests clear `changes` after the first scan so
// that only later notifications are counted.
class RecordingObserver : public PHPhotoLibraryChangeObserver {
public:
    void photoLibraryDidChange(const PHChange& change) override { changes.push_back(std::make_shared<PHChange>(change)); }
    std::vector<std::shared_ptr<PHChange>> changes;
};

// Titles in fetch-result order, with "(none)" for an object that has no title, so whole lists
// compare in one EXPECT.
template<typename T>
std::vector<std::string> titlesOf(const PHFetchResult<T>& result)
{
    std::vector<std::string> titles;
    for (size_t i = 0; i < result.count(); ++i)
        titles.push_back(result.objectAtIndex(i)->localizedTitle().value_or("(none)"));
    return titles;
}

// The tree is Trip/{a.jpg, b.jpg, clip.mp4}, Family/f.jpg, Family/2023/y.jpg and loose.jpg: six
// assets in five folders' worth of albums.
class PicturesLibraryTest : public VirtualTimeFixture {
protected:
    void SetUp() override
    {
        VirtualTimeFixture::SetUp();
        // With TZ at UTC, EXIF local times equal UTC, e.g. "2023:07:02 08:00:00" becomes
        // 1688284800; tzset makes the C library reread TZ.
        environment.set("TZ", "UTC");
        tzset();
        writePhoto(root / "Trip" / "a.jpg", "2023:07:01 10:00:00");
        writePhoto(root / "Trip" / "b.jpg", "2023:07:01 12:00:00");
        writePhoto(root / "Family" / "f.jpg", "2022:01:01 09:00:00");
        writePhoto(root / "Family" / "2023" / "y.jpg", "2023:03:03 03:03:03");
        writePhoto(root / "loose.jpg", "2023:07:02 08:00:00");
        writeVideo(root / "Trip" / "clip.mp4");
    }
    void TearDown() override
    {
        // A scan still running holds the library; let it end, so the library goes here, with its
        // minute timer, and not later on its queue.
        if (library)
            library->waitUntilScanned();
        library.reset();
        // Lets the virtual loop run any timer due within one gathering period after the library is
        // released.
        loop.advance(PicturesLibrary::fileEventGathering);
        VirtualTimeFixture::TearDown();
    }
    // A fresh library, separate from `library`, with no file-event thread; its first fetch starts
    // the scan and the wait ends it.
    std::shared_ptr<PicturesLibrary> scannedLibrary()
    {
        auto made = PicturesLibrary::libraryAtRoot(root.string(), PicturesLibrary::FileEventThread::None);
        made->fetchAssetsWithOptions(nullptr);
        made->waitUntilScanned();
        return made;
    }
    // First album with that title, or nullptr. Titles can repeat: "Family" is both a folder list
    // and an album inside it.
    std::shared_ptr<PHAssetCollection> album(const std::string& title)
    {
        auto albums = library->fetchAssetCollectionsWithType_subtype_options(PHAssetCollectionType::Album, PHAssetCollectionSubtype::Any, nullptr);
        for (size_t i = 0; i < albums.count(); ++i) {
            if (albums.objectAtIndex(i)->localizedTitle() == title)
                return albums.objectAtIndex(i);
        }
        return nullptr;
    }

    tavric::test::ScopedEnvironment environment;
    tavric::test::TemporaryFolder folder;
    fs::path root = folder / "Pictures";
    std::shared_ptr<PicturesLibrary> library;
};

// Walks every fetch kind over the six SetUp files: five images and one video.
TEST_F(PicturesLibraryTest, FetchesListAlbumsFoldersSmartAlbumsAndDays)
{
    library = PicturesLibrary::libraryAtRoot(root.string(), PicturesLibrary::FileEventThread::None);
    // The library reports Authorized straight away; no prompt step is involved.
    EXPECT_EQ(library->authorizationStatus(), PHAuthorizationStatus::Authorized);
    // Nothing is read until the first fetch, which never waits for the scan it starts.
    auto first = library->fetchAssetsWithOptions(nullptr);
    library->waitUntilScanned();
    // The first result was taken before the scan ended and stays empty afterwards, since a fetch
    // result does not update.
    EXPECT_EQ(first.count(), 0u);

    auto all = library->fetchAssetsWithOptions(nullptr);
    EXPECT_EQ(all.count(), 6u);
    PHFetchOptions imagesNewestFirst;
    imagesNewestFirst.setPredicate("mediaType == %d", int(PHAssetMediaType::Image));
    // Sort by creationDate with ascending false, so the newest capture comes first.
    imagesNewestFirst.setSortDescriptors({ { "creationDate", false } });
    auto images = library->fetchAssetsWithOptions(&imagesNewestFirst);
    ASSERT_EQ(images.count(), 5u);
    // loose.jpg has the newest capture date; the oldest, 1641027600, is 2022-01-01 09:00 UTC from
    // Family/f.jpg.
    EXPECT_EQ(images.objectAtIndex(0)->creationDate().unixTime(), 1688284800); // 2023-07-02 08:00 UTC
    EXPECT_EQ(images.lastObject()->creationDate().unixTime(), 1641027600);
    // Past the end (five objects, index 5), objectAtIndex gives an empty pointer rather than
    // throwing.
    EXPECT_FALSE(images.objectAtIndex(5));
    EXPECT_EQ(library->filePathOfAsset(*images.objectAtIndex(0)), (root / "loose.jpg").string());

    auto top = library->fetchTopLevelUserCollectionsWithOptions(nullptr);
    // Trip holds only files, so it is an album; Family has a subfolder, so it is a list.
    EXPECT_EQ(titlesOf(top), std::vector<std::string>({ "Trip", "Family" }));
    ASSERT_FALSE(top.objectAtIndex(1)->isAssetCollection());
    // isAssetCollection is false, so the static_cast to PHCollectionList is the matching type.
    auto inFamily = library->fetchCollectionsInCollectionList_options(static_cast<const PHCollectionList&>(*top.objectAtIndex(1)), nullptr);
    // A list holds an album for its own files under its own name ("Family") beside an album for
    // each subfolder ("2023").
    EXPECT_EQ(titlesOf(inFamily), std::vector<std::string>({ "Family", "2023" }));

    auto trip = album("Trip");
    ASSERT_TRUE(trip);
    // The estimate counts the video too (a, b, clip); the image predicate in the next fetch leaves
    // two.
    EXPECT_EQ(trip->estimatedAssetCount(), 3u);
    EXPECT_EQ(library->fetchAssetsInAssetCollection_options(*trip, &imagesNewestFirst).count(), 2u);

    auto smart = library->fetchAssetCollectionsWithType_subtype_options(PHAssetCollectionType::SmartAlbum, PHAssetCollectionSubtype::Any, nullptr);
    EXPECT_EQ(titlesOf(smart), std::vector<std::string>({ "Recents", "Recently Added", "Favorites" }));
    auto recents = library->fetchAssetCollectionsWithType_subtype_options(PHAssetCollectionType::SmartAlbum,
                                                                          PHAssetCollectionSubtype::SmartAlbumUserLibrary, nullptr);
    ASSERT_EQ(recents.count(), 1u);
    // The test expects five in Recents, although the library holds six assets.
    EXPECT_EQ(recents.firstObject()->estimatedAssetCount(), 5u);

    PHFetchOptions newestDayFirst;
    newestDayFirst.setSortDescriptors({ { "endDate", false } });
    auto moments = library->fetchMomentsWithOptions(&newestDayFirst);
    // The video has no EXIF date: its day is its file's.
    ASSERT_EQ(moments.count(), 5u);
    // The day made from the video's file date has no title.
    EXPECT_FALSE(moments.firstObject()->localizedTitle());
    // Newest first: video day, July 2, then July 1 at index 2.
    const auto julyFirst = moments.objectAtIndex(2);
    EXPECT_EQ(julyFirst->estimatedAssetCount(), 2u);
    // A day's start and end are its first and last capture, not midnight: 10:00 and 12:00 UTC,
    // 7200 seconds apart.
    EXPECT_EQ(julyFirst->startDate()->unixTime(), 1688205600);
    EXPECT_EQ(julyFirst->endDate()->unixTime(), 1688212800);

    // Objects are the same when their identifiers are, across fetches and libraries.
    auto again = scannedLibrary()->fetchAssetsWithOptions(&imagesNewestFirst);
    EXPECT_EQ(again.identifiers(), images.identifiers());
    EXPECT_TRUE(*again.objectAtIndex(0) == *images.objectAtIndex(0));
    // Hash agrees with equality, so assets from either library key the same hash-table entry.
    EXPECT_EQ(std::hash<PHAsset>()(*again.objectAtIndex(0)), std::hash<PHAsset>()(*images.objectAtIndex(0)));
}

// Seventy assets in one album, more than a single small page of objects.
TEST_F(PicturesLibraryTest, AFetchResultIsASnapshotWhoseObjectsLoadInPages)
{
    fs::create_directories(root / "Many");
    // The copies share loose.jpg's bytes and EXIF date; each path still becomes its own asset.
    for (int i = 0; i < 70; ++i)
        fs::copy_file(root / "loose.jpg", root / "Many" / ("copy" + std::to_string(i) + ".jpg"));
    library = scannedLibrary();
    auto many = library->fetchAssetsInAssetCollection_options(*album("Many"), nullptr);
    ASSERT_EQ(many.count(), 70u);
    // The last object, once loaded, is found again by its identifier at index 69.
    EXPECT_EQ(many.indexOfIdentifier(many.objectAtIndex(69)->localIdentifier()), 69u);
    fs::remove_all(root / "Many");
    library->rescan();
    library->waitUntilScanned();
    // After the folder is gone and rescanned, the old result still reports 70 and still hands out
    // object 69.
    EXPECT_EQ(many.count(), 70u);
    EXPECT_TRUE(many.objectAtIndex(69));
    // New fetches do see the deletion: the Many album no longer exists.
    EXPECT_FALSE(album("Many"));
}

// Each operation a user makes in the pictures folder, and what a grid of every asset and one of
// the Trip album are told half a second later.
TEST_F(PicturesLibraryTest, FileOperationsReachObserversAsChangeDetails)
{
    // removed, inserted and changed are the expected sizes of the index sets in the details for
    // the all-assets result; tripTouched says whether the Trip album's result gets details at all.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> operation;
        size_t removed, inserted, changed;
        // Rename and move count as one change, not a removal and an insertion, so the asset's
        // identifier survives both.
        bool tripTouched;
    } cases[] = {
        { "copy in", [](const fs::path& r) { fs::copy_file(r / "loose.jpg", r / "Trip" / "c.jpg"); }, 0, 1, 0, true },
        { "delete", [](const fs::path& r) { fs::remove(r / "Trip" / "a.jpg"); }, 1, 0, 0, true },
        { "rename", [](const fs::path& r) { fs::rename(r / "Trip" / "a.jpg", r / "Trip" / "renamed.jpg"); }, 0, 0, 1, true },
        { "move between folders", [](const fs::path& r) { fs::rename(r / "Family" / "f.jpg", r / "Trip" / "f.jpg"); }, 0, 0, 1, true },
        { "overwrite in place",
          [](const fs::path& r) { fs::copy_file(r / "Family" / "f.jpg", r / "loose.jpg", fs::copy_options::overwrite_existing); }, 0, 0, 1,
          false },
        { "mkdir holding photos", [](const fs::path& r) { writePhoto(r / "New" / "n.jpg", "2020:01:01 00:00:00"); }, 0, 1, 0, false },
        { "rm -r", [](const fs::path& r) { fs::remove_all(r / "Family"); }, 2, 0, 0, false },
        { "touch", [](const fs::path& r) { fs::last_write_time(r / "loose.jpg", fs::file_time_type::clock::now() - std::chrono::hours(1)); },
          0, 0, 1, false },
        { "setfattr", [](const fs::path& r) { ASSERT_EQ(::setxattr((r / "Trip" / "b.jpg").c_str(), "user.xdg.tags", "favourite", 9, 0), 0); },
          0, 0, 1, true },
    };
    // Each case copies the SetUp tree into its own folder, so one case's edit never shows in
    // another.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        tavric::test::TemporaryFolder caseFolder;
        const fs::path caseRoot = caseFolder / "Pictures";
        fs::copy(root, caseRoot, fs::copy_options::recursive);
        auto caseLibrary = PicturesLibrary::libraryAtRoot(caseRoot.string(), PicturesLibrary::FileEventThread::None);
        auto observer = std::make_shared<RecordingObserver>();
        caseLibrary->registerChangeObserver(observer);
        // The clear below drops whatever the first scan reported, so only the case's own edit is
        // counted.
        caseLibrary->waitUntilScanned();
        observer->changes.clear();
        auto all = caseLibrary->fetchAssetsWithOptions(nullptr);
        auto albums = caseLibrary->fetchAssetCollectionsWithType_subtype_options(PHAssetCollectionType::Album, PHAssetCollectionSubtype::Any, nullptr);
        std::shared_ptr<PHAssetCollection> trip;
        for (size_t i = 0; i < albums.count(); ++i) {
            if (albums.objectAtIndex(i)->localizedTitle() == "Trip")
                trip = albums.objectAtIndex(i);
        }
        ASSERT_TRUE(trip);
        auto tripAssets = caseLibrary->fetchAssetsInAssetCollection_options(*trip, nullptr);

        // The cases rely on folder watches; without them only the minute's rescan would report.
        ASSERT_TRUE(caseLibrary->isWatchingFolders());
        entry.operation(caseRoot);
        // With FileEventThread::None nothing reads events by itself: the test drains them, lets
        // the gathering period pass, then waits for any scan that follows.
        caseLibrary->readFileEvents();
        loop.advance(PicturesLibrary::fileEventGathering);
        caseLibrary->waitUntilScanned();
        // Some kernels (sandboxes among them) send no event when only a file's times are set;
        // the minute's rescan finds that change.
        if (observer->changes.empty() && std::string(entry.name) == "touch") {
            loop.advance(PicturesLibrary::observedRescanInterval);
            caseLibrary->waitUntilScanned();
        }
        // One notification per case: all events of one edit are gathered into a single change.
        ASSERT_EQ(observer->changes.size(), 1u);
        const PHChange& change = *observer->changes[0];
        auto details = change.changeDetailsForFetchResult(all);
        ASSERT_TRUE(details);
        EXPECT_EQ(details->details.removedIndexes.size(), entry.removed);
        EXPECT_EQ(details->details.insertedIndexes.size(), entry.inserted);
        EXPECT_EQ(details->details.changedIndexes.size(), entry.changed);
        // The result after changes adjusts the count, e.g. rm -r of Family: 6 - 2 + 0 = 4.
        EXPECT_EQ(details->fetchResultAfterChanges.count(), all.count() - entry.removed + entry.inserted);
        // has_value is false for a result the edit did not affect, such as Trip when loose.jpg is
        // touched.
        EXPECT_EQ(change.changeDetailsForFetchResult(tripAssets).has_value(), entry.tripTouched);
        // Unregistering takes a raw pointer, while registering took the shared pointer.
        caseLibrary->unregisterChangeObserver(observer.get());
    }
}

TEST_F(PicturesLibraryTest, ARenameKeepsTheIdentifierAndADeletionLeavesNoObject)
{
    // Here the changes come from rescan() alone rather than from file events.
    library = PicturesLibrary::libraryAtRoot(root.string(), PicturesLibrary::FileEventThread::None);
    auto observer = std::make_shared<RecordingObserver>();
    library->registerChangeObserver(observer);
    library->waitUntilScanned();
    auto trip = album("Trip");
    auto before = library->fetchAssetsInAssetCollection_options(*trip, nullptr);
    auto renamed = before.objectAtIndex(0);
    auto deleted = before.objectAtIndex(1);
    // The paths come from the library, so the test does not depend on which Trip files sort first.
    fs::rename(library->filePathOfAsset(*renamed), root / "Trip" / "renamed.jpg");
    fs::remove(library->filePathOfAsset(*deleted));
    observer->changes.clear();
    library->rescan();
    library->waitUntilScanned();
    ASSERT_EQ(observer->changes.size(), 1u);
    auto renamedAfter = observer->changes[0]->changeDetailsForObject(*renamed);
    // A renamed asset's details carry an object after changes with the same identifier, and
    // filePathOfAsset then gives the new path.
    ASSERT_TRUE(renamedAfter && renamedAfter->objectAfterChanges);
    EXPECT_EQ(renamedAfter->objectAfterChanges->localIdentifier(), renamed->localIdentifier());
    EXPECT_EQ(library->filePathOfAsset(*renamed), (root / "Trip" / "renamed.jpg").string());
    auto deletedAfter = observer->changes[0]->changeDetailsForObject(*deleted);
    ASSERT_TRUE(deletedAfter);
    // A deleted asset has details whose object after changes is empty.
    EXPECT_FALSE(deletedAfter->objectAfterChanges);
    // An album the change did not touch has no details.
    auto family = library->fetchAssetsInAssetCollection_options(*album("2023"), nullptr);
    fs::remove(root / "loose.jpg");
    observer->changes.clear();
    library->rescan();
    library->waitUntilScanned();
    ASSERT_EQ(observer->changes.size(), 1u);
    EXPECT_FALSE(observer->changes[0]->changeDetailsForFetchResult(family));
    // Nothing changed, nothing told.
    library->rescan();
    library->waitUntilScanned();
    // The count stays 1: a rescan that finds nothing sends no empty notification.
    EXPECT_EQ(observer->changes.size(), 1u);
    // Observers are held weakly.
    observer.reset();
    fs::remove(root / "Trip" / "b.jpg");
    library->rescan();
    library->waitUntilScanned();
}

TEST_F(PicturesLibraryTest, AnOverflowMakesTheNextChangeNonIncrementalAndWithoutWatchesTheMinutesRescanFindsChanges)
{
    library = PicturesLibrary::libraryAtRoot(root.string(), PicturesLibrary::FileEventThread::None);
    auto observer = std::make_shared<RecordingObserver>();
    library->registerChangeObserver(observer);
    library->waitUntilScanned();
    observer->changes.clear();
    auto all = library->fetchAssetsWithOptions(nullptr);

    // The event for this removal is read and then an overflow is marked, so the gathered batch
    // cannot be trusted as incremental.
    fs::remove(root / "loose.jpg");
    library->readFileEvents();
    library->simulateFileEventOverflowForTesting();
    loop.advance(PicturesLibrary::fileEventGathering);
    library->waitUntilScanned();
    ASSERT_EQ(observer->changes.size(), 1u);
    // The change and the fetch-result details both say non-incremental, yet the after-changes
    // result still has the right count, 6 - 1 = 5.
    EXPECT_FALSE(observer->changes[0]->isIncremental());
    auto details = observer->changes[0]->changeDetailsForFetchResult(all);
    ASSERT_TRUE(details);
    EXPECT_FALSE(details->details.hasIncrementalChanges);
    EXPECT_EQ(details->fetchResultAfterChanges.count(), all.count() - 1);

    // No watches left: nothing comes from events, everything from the minute's rescan.
    auto unwatched = PicturesLibrary::libraryAtRoot(root.string(), PicturesLibrary::FileEventThread::None);
    unwatched->setWatchesExhaustedForTesting(true);
    auto second = std::make_shared<RecordingObserver>();
    unwatched->registerChangeObserver(second);
    unwatched->waitUntilScanned();
    EXPECT_FALSE(unwatched->isWatchingFolders());
    second->changes.clear();
    writePhoto(root / "Trip" / "late.jpg", "2024:01:01 00:00:00");
    unwatched->readFileEvents();
    loop.advance(PicturesLibrary::fileEventGathering);
    unwatched->waitUntilScanned();
    // Reading events and waiting out the gathering period bring nothing.
    EXPECT_TRUE(second->changes.empty());
    // Only the rescan interval's timer finds late.jpg and sends exactly one change.
    loop.advance(PicturesLibrary::observedRescanInterval);
    unwatched->waitUntilScanned();
    EXPECT_EQ(second->changes.size(), 1u);
    unwatched.reset();
    // The first library watches the same root, so it is also given its events for late.jpg before
    // TearDown.
    library->readFileEvents();
}

// Browsing everything and saving a photo leaves the pictures folder as it was, but for the
// program's own folder.
TEST_F(PicturesLibraryTest, BrowsingAndSavingChangeNothingOutsideTheProgramsFolder)
{
    // A tag set before the snapshot makes extended attributes part of what must stay the same.
    ASSERT_EQ(::setxattr((root / "Trip" / "a.jpg").c_str(), "user.xdg.tags", "favourite", 9, 0), 0);
    // Maps each path below root to its size, nanosecond mtime, mode and user.xdg.tags value,
    // skipping anything whose relative path starts with "Tavric". The iterator does not list root
    // itself, so root's own mtime changing when Tavric is created is not compared.
    auto snapshot = [&] {
        std::map<std::string, std::string> state;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string relative = fs::relative(entry.path(), root).string();
            if (relative.rfind("Tavric", 0) == 0)
                continue;
            struct stat status {};
            ::lstat(entry.path().c_str(), &status);
            char tags[256] = {};
            ::lgetxattr(entry.path().c_str(), "user.xdg.tags", tags, sizeof tags - 1);
            state[relative] = std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec)
                + " " + std::to_string(status.st_mode) + " " + tags;
        }
        return state;
    };
    const auto before = snapshot();
    library = scannedLibrary();
    auto top = library->fetchTopLevelUserCollectionsWithOptions(nullptr);
    for (size_t i = 0; i < top.count(); ++i)
        top.objectAtIndex(i);
    // Reads every collection of every type and every asset path, so any write made while browsing
    // would show in the snapshot.
    for (auto type : { PHAssetCollectionType::Album, PHAssetCollectionType::SmartAlbum, PHAssetCollectionType::Moment }) {
        auto collections = library->fetchAssetCollectionsWithType_subtype_options(type, PHAssetCollectionSubtype::Any, nullptr);
        for (size_t i = 0; i < collections.count(); ++i) {
            auto assets = library->fetchAssetsInAssetCollection_options(*collections.objectAtIndex(i), nullptr);
            for (size_t j = 0; j < assets.count(); ++j)
                EXPECT_FALSE(library->filePathOfAsset(*assets.objectAtIndex(j)).empty());
        }
    }
    std::string failure;
    // Four bytes holding only the JPEG start and end markers, saved into the program's Tavric
    // folder under root; a non-empty result means a file was written.
    EXPECT_FALSE(writeNewSavedPhotoFile(Data { 0xFF, 0xD8, 0xFF, 0xD9 }, (root / "Tavric").string(), Date::fromUnixTime(1700000000), "jpg",
                                        &failure)
                     .empty());
    library->rescan();
    library->waitUntilScanned();
    // Equal maps mean browsing, saving and the rescan left every file outside Tavric as it was,
    // tags and times included.
    EXPECT_EQ(snapshot(), before);
}

// ---- The index ------------------------------------------------------------------------------------

// One number from the index file, read as another program would; -1 when it cannot be read.
int64_t numberFromIndex(const fs::path& index, const char* query)
{
    // Any failure to open, prepare or get a row leaves -1; finalize and close are called in every
    // case, even with null handles.
    sqlite3* database = nullptr;
    int64_t number = -1;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2(index.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(database, query, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        number = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(database);
    return number;
}

// Adds an index path under folder/Library, outside the Pictures root, so the index never appears
// among the scanned files.
class PicturesIndexTest : public PicturesLibraryTest {
protected:
    // Like scannedLibrary, but the library reads and writes the given index file.
    std::shared_ptr<PicturesLibrary> indexedLibrary()
    {
        auto made = PicturesLibrary::libraryAtRoot(root.string(), PicturesLibrary::FileEventThread::None, index.string());
        made->fetchAssetsWithOptions(nullptr);
        made->waitUntilScanned();
        return made;
    }
    // Each asset's identifier with what a fetch says of it.
    std::map<std::string, std::string> describedAssets()
    {
        // Keyed by identifier, so comparing two maps checks both that identifiers stay stable and
        // what each asset reports.
        std::map<std::string, std::string> described;
        auto all = library->fetchAssetsWithOptions(nullptr);
        for (size_t i = 0; i < all.count(); ++i) {
            auto asset = all.objectAtIndex(i);
            described[asset->localIdentifier()] = library->filePathOfAsset(*asset) + " " + std::to_string(int(asset->mediaType())) + " "
                + std::to_string(asset->pixelWidth()) + "x" + std::to_string(asset->pixelHeight()) + " "
                + std::to_string(asset->creationDate().unixTime()) + (asset->isFavorite() ? " favourite" : "");
        }
        return described;
    }
    fs::path index = folder / "Library" / "Library.sqlite";
};

TEST_F(PicturesIndexTest, ARestartReadsOnlyTheHeadersOfFilesThatChangedAndKeepsEverythingElse)
{
    // A file with a .jpg name but text inside: it is read once and counted, though it yields no
    // asset.
    std::ofstream(root / "Trip" / "broken.jpg") << "not a photo";
    ASSERT_EQ(::setxattr((root / "Family" / "f.jpg").c_str(), "user.xdg.tags", "favourite", 9, 0), 0);
    library = indexedLibrary();
    // Seven header reads: six media files plus broken.jpg.
    EXPECT_EQ(library->headerReadCount(), 7u);
    const auto before = describedAssets();
    ASSERT_EQ(before.size(), 6u);
    EXPECT_EQ(numberFromIndex(index, "PRAGMA user_version"), 2);
    // The index keeps a row for all seven files, the broken one included, so it is not read again.
    EXPECT_EQ(numberFromIndex(index, "SELECT count(*) FROM picturesFiles"), 7);

    library.reset();
    library = indexedLibrary();
    // A restart with nothing changed reads no headers.
    EXPECT_EQ(library->headerReadCount(), 0u) << "the broken file too is known from the index";
    EXPECT_EQ(describedAssets(), before);

    // Changed while nobody ran: a photo rewritten in place, one removed, one added.
    library.reset();
    writePhoto(root / "Trip" / "a.jpg", "2021:05:05 05:05:05");
    fs::remove(root / "loose.jpg");
    writePhoto(root / "Trip" / "new.jpg", "2020:01:01 00:00:00");
    library = indexedLibrary();
    // Two reads: the rewritten a.jpg and the new new.jpg; the removed loose.jpg needs none.
    EXPECT_EQ(library->headerReadCount(), 2u);
    const auto after = describedAssets();
    EXPECT_EQ(after.size(), 6u);
    // With no sort the first asset is new.jpg, whose 2020-01-01 00:00 UTC capture (1577836800) is
    // the oldest.
    EXPECT_EQ(library->fetchAssetsWithOptions(nullptr).firstObject()->creationDate().unixTime(), 1577836800);
    EXPECT_EQ(numberFromIndex(index, "SELECT count(*) FROM picturesFiles"), 7);
    // 1620191105 is 2021-05-05 05:05:05 UTC, the rewritten a.jpg's new capture date.
    EXPECT_EQ(numberFromIndex(index, "SELECT count(*) FROM picturesFiles WHERE captureDate = 1620191105"), 1);
    // Identifiers of the files that stayed are the same (the rewritten one is a new file).
    for (const auto& [identifier, description] : before) {
        // loose.jpg is gone and a.jpg counts as a new file, so only the other four identifiers
        // must remain.
        if (description.find("loose.jpg") == std::string::npos && description.find("a.jpg") == std::string::npos) {
            EXPECT_TRUE(after.contains(identifier)) << description;
        }
    }
}

TEST_F(PicturesIndexTest, AnIndexFileOfAnotherKindIsMigratedLeftAloneOrRebuilt)
{
    // An index with an assets table and one row; the cases then set user_version to 1 or 3.
    const std::string storeLayout
        = "CREATE TABLE assets (id INTEGER PRIMARY KEY AUTOINCREMENT, localIdentifier TEXT NOT NULL UNIQUE, mediaType INTEGER NOT NULL,"
          " creationDate REAL NOT NULL, pixelWidth INTEGER NOT NULL, pixelHeight INTEGER NOT NULL, favorite INTEGER NOT NULL DEFAULT 0);"
          "INSERT INTO assets VALUES (1, 'A/L0/001', 1, 0, 8, 8, 0);";
    const struct {
        const char* name;
        std::string sql; // run on a new database; empty: the bytes below are the file
        std::string bytes;
        int64_t versionAfter; // -1: not a database one can open
        size_t headerReadsOnRestart;
        bool movedAside;
        // Defaults to false, so only the last case puts a folder where the index file goes.
        bool folder = false; // a folder in the index's place
    } cases[] = {
        { "the store's first layout", storeLayout + "PRAGMA user_version = 1;", {}, 2, 0, false },
        { "a later version", storeLayout + "PRAGMA user_version = 3;", {}, 3, 6, false },
        { "not a database", {}, std::string(8192, 'x'), 2, 0, true },
        { "a damaged database", "", {}, 2, 0, true },
        { "a folder, which cannot be opened", "", {}, -1, 6, false, true },
    };
    // Per case: build the index file, open once so the library deals with it, then open again and
    // count header reads to see whether the index is now used.
    for (const auto& indexCase : cases) {
        SCOPED_TRACE(indexCase.name);
        // Removing the whole Library folder also clears a ".corrupt" file left by an earlier case.
        fs::remove_all(index.parent_path());
        fs::create_directories(index.parent_path());
        if (indexCase.folder) {
            fs::create_directories(index / "inside");
        } else if (!indexCase.sql.empty()) {
            sqlite3* database = nullptr;
            ASSERT_EQ(sqlite3_open(index.c_str(), &database), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(database, indexCase.sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(database);
        } else if (!indexCase.bytes.empty()) {
            std::ofstream(index, std::ios::binary) << indexCase.bytes;
        } else {
            // A real index whose pages were overwritten past the header.
            library = indexedLibrary();
            library.reset();
            std::fstream file(index, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(1024);
            file << std::string(fs::file_size(index) - 1024, '\x5a');
        }
        // A folder has no file size, so 0 stands in for it there.
        const auto bytesBefore = indexCase.folder ? 0 : fs::file_size(index);
        library = indexedLibrary();
        EXPECT_EQ(library->fetchAssetsWithOptions(nullptr).count(), 6u);
        library.reset();
        library = indexedLibrary();
        // 0 means the index was migrated or rebuilt and used; 6 means the library scanned without
        // it.
        EXPECT_EQ(library->headerReadCount(), indexCase.headerReadsOnRestart);
        EXPECT_EQ(numberFromIndex(index, "PRAGMA user_version"), indexCase.versionAfter);
        if (indexCase.versionAfter == 3) {
            // A later version's file is left exactly as found: same size and no picturesFiles
            // table.
            EXPECT_EQ(fs::file_size(index), bytesBefore);
            EXPECT_EQ(numberFromIndex(index, "SELECT count(*) FROM sqlite_master WHERE name = 'picturesFiles'"), 0);
        }
        if (indexCase.sql.starts_with("CREATE") && indexCase.versionAfter == 2) {
            // Migrating the first layout keeps the assets table's row.
            EXPECT_EQ(numberFromIndex(index, "SELECT count(*) FROM assets"), 1) << "the store's rows stay";
        }
        // Only a file that is not a readable database is moved aside before the index is rebuilt.
        EXPECT_EQ(fs::exists(index.string() + ".corrupt"), indexCase.movedAside);
        if (indexCase.folder) {
            // A folder in the index's place is neither moved nor emptied.
            EXPECT_TRUE(fs::exists(index / "inside"));
        }
        library.reset();
    }
}

TEST_F(PicturesIndexTest, AFullDiskLeavesTheLibraryRightAndTheRowsAreWrittenAtTheNextScan)
{
    library = PicturesLibrary::libraryAtRoot(root.string(), PicturesLibrary::FileEventThread::None, index.string());
    // Every index write is made to fail as if the disk were full, while the scan itself goes on.
    library->setIndexFullForTesting(true);
    library->fetchAssetsWithOptions(nullptr);
    library->waitUntilScanned();
    EXPECT_EQ(library->fetchAssetsWithOptions(nullptr).count(), 6u);
    // The fetch is still complete, though the index got no rows.
    EXPECT_EQ(numberFromIndex(index, "SELECT count(*) FROM picturesFiles"), 0);

    library->setIndexFullForTesting(false);
    library->rescan();
    library->waitUntilScanned();
    // Six rows here, since this tree has no broken file.
    EXPECT_EQ(numberFromIndex(index, "SELECT count(*) FROM picturesFiles"), 6);
    library.reset();
    library = indexedLibrary();
    // The rows written at the rescan are enough for a restart with no header reads.
    EXPECT_EQ(library->headerReadCount(), 0u);
}

TEST_F(PicturesIndexTest, AlbumsOfKindsAFolderNeverMakesComeFromAFixtureBesideTheFolders)
{
    std::ifstream file(tavric::test::testDataDirectory() / "Platform" / "fixtures" / "pictures-library" / "albums-of-other-kinds.json");
    const std::string json((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string failure;
    // The fixture goes into the index before any library opens it, and its collections sit beside
    // those made from folders.
    ASSERT_TRUE(PicturesLibrary::loadFixtureIntoIndex(index.string(), json, &failure)) << failure;
    library = indexedLibrary();

    auto albumsOf = [&](PHAssetCollectionType type, int subtype) {
        return titlesOf(library->fetchAssetCollectionsWithType_subtype_options(type, PHAssetCollectionSubtype(subtype), nullptr));
    };
    EXPECT_EQ(albumsOf(PHAssetCollectionType::Album, 101), std::vector<std::string>({ "Shared with friends" }));
    EXPECT_EQ(albumsOf(PHAssetCollectionType::Album, 100), std::vector<std::string>({ "My Photo Stream" }));
    EXPECT_EQ(albumsOf(PHAssetCollectionType::Album, int(PHAssetCollectionSubtype::AlbumRegular)),
              std::vector<std::string>({ "Family", "2023", "Trip" })) << "the folders' albums only";
    EXPECT_EQ(albumsOf(PHAssetCollectionType::Album, int(PHAssetCollectionSubtype::Any)).size(), 6u);
    EXPECT_EQ(albumsOf(PHAssetCollectionType::SmartAlbum, 201), std::vector<std::string>({ "Panoramas" }));
    EXPECT_TRUE(albumsOf(PHAssetCollectionType::SmartAlbum, 202).empty());

    PHFetchOptions videos;
    videos.setPredicate("mediaType == %d", int(PHAssetMediaType::Video));
    // Ten assets: six from folders and four from the fixture; one of the two videos is clip.mp4.
    EXPECT_EQ(library->fetchAssetsWithOptions(nullptr).count(), 10u);
    EXPECT_EQ(library->fetchAssetsWithOptions(&videos).count(), 2u);

    auto shared = library->fetchAssetCollectionsWithType_subtype_options(PHAssetCollectionType::Album, PHAssetCollectionSubtype(101), nullptr);
    auto sharedAssets = library->fetchAssetsInAssetCollection_options(*shared.firstObject(), nullptr);
    ASSERT_EQ(sharedAssets.count(), 2u);
    EXPECT_EQ(sharedAssets.objectAtIndex(0)->mediaType(), PHAssetMediaType::Video);
    EXPECT_EQ(sharedAssets.objectAtIndex(1)->pixelWidth(), 4032u);
    // A predicate still filters inside a fixture album: one of its two assets is a video.
    EXPECT_EQ(library->fetchAssetsInAssetCollection_options(*shared.firstObject(), &videos).count(), 1u);
    // This album lists no key assets, so the fetch is empty.
    EXPECT_EQ(library->fetchKeyAssetsInAssetCollection_options(*shared.firstObject(), nullptr).count(), 0u);

    // The fixture's moment sits among the days, with its place name and key assets in order.
    PHFetchOptions newestFirst;
    newestFirst.setSortDescriptors({ { "endDate", false } });
    auto moments = library->fetchMomentsWithOptions(&newestFirst);
    // The fixture's moment is added to the five days built from files.
    ASSERT_EQ(moments.count(), 6u) << "five days of the folder's, and the fixture's";
    std::shared_ptr<PHAssetCollection> lisbon;
    for (size_t i = 0; i < moments.count(); ++i) {
        if (moments.objectAtIndex(i)->localizedTitle() == "Lisbon")
            lisbon = moments.objectAtIndex(i);
    }
    ASSERT_TRUE(lisbon);
    EXPECT_EQ(lisbon->endDate()->unixTime(), 1600090000);
    EXPECT_EQ(lisbon->estimatedAssetCount(), 3u);
    auto keys = library->fetchKeyAssetsInAssetCollection_options(*lisbon, nullptr);
    ASSERT_EQ(keys.count(), 2u);
    EXPECT_EQ(keys.objectAtIndex(0)->mediaType(), PHAssetMediaType::Video);
    // Key assets keep the fixture's order: the video first, then the asset with this identifier.
    EXPECT_TRUE(keys.objectAtIndex(1)->localIdentifier().starts_with("A0000001-0000-0000-0000-000000000001"));
    // A folder's album has none: the first image stands for it.
    EXPECT_EQ(library->fetchKeyAssetsInAssetCollection_options(*album("Trip"), nullptr).count(), 0u);
}

TEST_F(PicturesIndexTest, AFixtureThatIsNotADescriptionIsRefusedAndChangesNothing)
{
    // A valid fixture loaded first; every refused load below must leave it in place.
    const std::string kept = R"({ "assets": [ { "id": "K/L0/001" } ], "collections": [ { "id": "C/L0/001", "type": 2, "subtype": 210, "assets": ["K/L0/001"] } ] })";
    std::string failure;
    ASSERT_TRUE(PicturesLibrary::loadFixtureIntoIndex(index.string(), kept, &failure)) << failure;
    // Each is refused for one reason: not JSON, an asset with no id, a repeated id, a collection
    // naming an absent asset or key asset, an unaccepted collection type, or a width given as
    // text.
    const char* refused[] = {
        "not json",
        R"({ "assets": [ { "mediaType": 1 } ] })",
        R"({ "assets": [ { "id": "A" }, { "id": "A" } ] })",
        R"({ "collections": [ { "id": "C", "assets": ["missing"] } ] })",
        R"({ "collections": [ { "id": "C", "keyAssets": ["missing"] } ] })",
        R"({ "collections": [ { "id": "C", "type": 4 } ] })",
        R"({ "assets": [ { "id": "A", "width": "wide" } ] })",
    };
    for (const char* json : refused) {
        SCOPED_TRACE(json);
        failure.clear();
        EXPECT_FALSE(PicturesLibrary::loadFixtureIntoIndex(index.string(), json, &failure));
        // A refusal always comes with a message.
        EXPECT_FALSE(failure.empty());
    }
    library = indexedLibrary();
    auto smart = library->fetchAssetCollectionsWithType_subtype_options(PHAssetCollectionType::SmartAlbum, PHAssetCollectionSubtype(210), nullptr);
    ASSERT_EQ(smart.count(), 1u);
    // The kept collection and its one asset are still there, so no refused load wrote anything.
    EXPECT_EQ(library->fetchAssetsInAssetCollection_options(*smart.firstObject(), nullptr).count(), 1u);
}

} // namespace
