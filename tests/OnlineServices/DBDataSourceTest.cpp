/*
 * Tests DBDataSource, which lists a folder through a client from the authorized-client provider
 * and then schedules, caches and hands out thumbnails for its images. Table tests call the static
 * helpers directly (cache keys, supported extensions, listing order). Fixture tests drive a source
 * whose listing and thumbnail replies come from ScriptedFolderClient, which records each thumbnail
 * call in order so a test can answer, fail or cancel call n by its index. Between steps a test
 * settles both the source's download queue and the main loop, because the expected results need
 * both to have run.
 */
#include "../Toolkit/ToolkitFixture.h"
#include "ExternalSourceFixture.h"
#include "ScriptedFolderClient.h"

#include "DBDataSource.h"
#include "ImageCache.h"
#include "NSOperationQueue.h"
#include "TestSupport.h"
#include "UIImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

using namespace tavric::test;

// Turns the JPEG string from jpegBytes into the byte vector the scripted client answers with; the
// 64x48 default decodes as a thumbnail, and tests pass other sizes when they need a picture that
// is not decoded.
std::vector<uint8_t> jpegThumbnail(uint32_t width = 64, uint32_t height = 48)
{
    const std::string bytes = jpegBytes(width, height);
    return { bytes.begin(), bytes.end() };
}

// Path of the i-th image in the tests' /photos folder, so 3 gives /photos/3.jpg; the tests expect
// the client to be asked for these paths when imageEntries fills that folder.
std::string path(int i)
{
    return "/photos/" + std::to_string(i) + ".jpg";
}

// Builds an expected call list in the order given, so paths({ 10, 11 }) is /photos/10.jpg then
// /photos/11.jpg.
std::vector<std::string> paths(std::initializer_list<int> indexes)
{
    std::vector<std::string> result;
    for (int i : indexes)
        result.push_back(path(i));
    return result;
}

class DBDataSourceTest : public ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        // A fresh scripted client for each test; the provider lambda reads the member when called,
        // so reassigning client (as the scheduler test does for each case) changes what later
        // sources get.
        client = std::make_shared<ScriptedFolderClient>();
        DBFolderClient::setAuthorizedClientProvider([this] { return client; });
        // The cache lives under the test's temporary folder; the ASSERT stops SetUp if it could
        // not be made.
        cache = ImageCache::initWithDirectory((folder / "thumbs").string());
        ASSERT_TRUE(cache);
    }
    void TearDown() override
    {
        // Sources are released first, then the loop drains what they posted and the cache finishes
        // its writes, and only then is the provider cleared, so nothing asks it for a client
        // afterwards.
        sources.clear();
        loop.runUntilIdle();
        cache->waitUntilAllWritesFinished();
        DBFolderClient::setAuthorizedClientProvider(nullptr);
        ToolkitTest::TearDown();
    }

    std::shared_ptr<DBDataSource> makeSource(const std::string& folderPath = "/photos")
    {
        // Kept in sources so that TearDown, not the test's scope, decides when the source is
        // released.
        auto source = DBDataSource::initWithPath_thumbnailCache(folderPath, cache);
        sources.push_back(source);
        return source;
    }
    // A source whose listing of `count` images has arrived while its queue was held, so that the
    // test can ask for tiles before the first scheduling pass runs.
    std::shared_ptr<DBDataSource> listedAndHeld(int count)
    {
        auto source = makeSource();
        // Suspending before the listing arrives keeps the first scheduling pass from running, so
        // tiles requested next are all waiting when it does.
        source->thumbnailDownloadQueue().setSuspended(true);
        source->loadFolderMetadata();
        // answerListing takes effect at once: other tests read numberOfThumbnails right after it
        // without settling.
        client->answerListing(imageEntries(count));
        return source;
    }
    // Lets the download queue and the main loop run until neither has anything left.
    void settle(DBDataSource& source)
    {
        // Up to 100 rounds because work on the queue can add to the loop and the loop can start
        // another pass; it has settled only when both are empty in the same round.
        for (int round = 0; round < 100; ++round) {
            source.thumbnailDownloadQueue().waitUntilAllOperationsAreFinished();
            loop.runUntilIdle();
            if (source.thumbnailDownloadQueue().operationCount() == 0 && loop.pendingCount() == 0)
                return;
        }
        // A failure instead of a hang when passes keep starting work.
        ADD_FAILURE() << "the download queue never settled";
    }
    size_t callIndexOf(const std::string& file) const
    {
        const auto calls = client->thumbnailPaths();
        // Position of the file in the client's call list, or the list's size when the file was
        // never asked for, which callers rule out with ASSERT_LT.
        return size_t(std::find(calls.begin(), calls.end(), file) - calls.begin());
    }

    TemporaryFolder folder;
    std::shared_ptr<ScriptedFolderClient> client;
    std::shared_ptr<ImageCache> cache;
    std::vector<std::shared_ptr<DBDataSource>> sources;
};

TEST(DBDataSourceTables, CacheKeysAreSHA1OfPathAndRevision)
{
    struct Case {
        const char* path;
        const char* rev;
        const char* key;
    };
    // The expected keys are fixed hex strings; the first two cases differ only in revision, and
    // the third gives the path as non-ASCII UTF-8 bytes.
    const Case cases[] = {
        { "/photos/a.jpg", "015f1c2d3e4", "5c7542ca445f237f89b57e1466c83c2c31a9a599" },
        // A new revision gets a new key.
        { "/photos/a.jpg", "015f1c2d3e5", "4d6bce62850f858b49ced0e667ab7ee1df7b0560" },
        // UTF-8 bytes of the path, revision straight after it.
        { "/fotos/caf\xC3\xA9.jpg", "1", "7a45ec10bfc7e502512b9598dda92bcd6b3a05b3" },
        { "", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DBDataSource::cacheKeyForMetadata(c.path, c.rev), c.key) << c.path << " " << c.rev;
}

TEST(DBDataSourceTables, SupportedImageExtensions)
{
    // Matching ignores case, as .JPG shows, and needs a file name before the extension: a bare
    // jpg, an extension on a folder, a dot-file and a second extension after it all fail.
    const std::pair<const char*, bool> cases[] = {
        { "/a/b.jpg", true },  { "/a/b.JPG", true }, { "/a/b.jpeg", true }, { "/a/b.png", true },
        { "/a/b.tiff", true }, { "/a/b.tif", true }, { "/a/b.gif", true },  { "/a/b.bmp", true },
        { "/a/b.heic", false }, { "/a/b.txt", false }, { "/a/jpg", false }, { "/a.jpg/b", false },
        { "/a/.jpg", false },  { "/a/b.jpg.txt", false }, { "", false },
    };
    for (const auto& [file, supported] : cases)
        EXPECT_EQ(DBDataSource::isSupportedImageFile(file), supported) << file;
}

TEST(DBDataSourceTables, ListingSortsImagesByDateAndFoldersByName)
{
    struct Case {
        const char* name;
        std::vector<DBListingEntry> entries;
        std::vector<std::string> images;
        std::vector<std::string> folders;
    };
    // In the second case the fourth argument is the time taken and wins over the third: z sorts at
    // 100, y at its only date 200 and x at 300, so z's later 900 does not count.
    const Case cases[] = {
        { "folders ignore case",
          { folderEntry("/b"), folderEntry("/A"), folderEntry("/c") }, {}, { "/A", "/b", "/c" } },
        { "time taken before modified, oldest first",
          { fileEntry("/x.jpg", "1", 50, 300), fileEntry("/y.jpg", "1", 200), fileEntry("/z.jpg", "1", 900, 100) },
          { "/z.jpg", "/y.jpg", "/x.jpg" }, {} },
        { "undated first, listing order kept",
          { fileEntry("/d.jpg", "1", 5), fileEntry("/u1.jpg", "1"), fileEntry("/u2.jpg", "1") },
          { "/u1.jpg", "/u2.jpg", "/d.jpg" }, {} },
        { "unsupported, keyless and unsafe entries skipped",
          { fileEntry("/p.heic"), fileEntry("/t.txt"), fileEntry("/norev.jpg", ""), fileEntry("", "1"),
            folderEntry("/a/../b"), folderEntry("relative"), folderEntry("/a//b"), folderEntry("/ok/"),
            fileEntry("/UP.JPG", "1") },
          { "/UP.JPG" }, { "/ok/" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto listing = DBDataSource::listingFromEntries(c.entries);
        std::vector<std::string> images;
        for (const auto& file : listing.images)
            images.push_back(file.pathLower);
        EXPECT_EQ(images, c.images);
        EXPECT_EQ(listing.subfolders, c.folders);
    }
}

// The scheduler's picks as the first pass makes them, for tiles asked for before it ran.
TEST_F(DBDataSourceTest, SchedulerServesWaitingTilesLowestFirstAndPrefetchesOnlyWhileQuiet)
{
    struct Case {
        const char* name;
        std::vector<int> requested;
        std::vector<std::string> started;
    };
    // Waiting tiles start lowest index first whatever order they were asked in; prefetching from
    // index 0 then tops up to four, so three tiles give 10, 11, 12 and then 0, while twenty tiles
    // stop at eight.
    const Case cases[] = {
        // Nothing asked for: prefetching fills up to four downloads (it runs at 3 in flight, not at 4).
        { "no tile asked", {}, paths({ 0, 1, 2, 3 }) },
        { "three tiles, then one prefetch", { 12, 10, 11 }, paths({ 10, 11, 12, 0 }) },
        { "four tiles, no prefetch", { 13, 12, 11, 10 }, paths({ 10, 11, 12, 13 }) },
        { "twenty tiles, eight at once, lowest first", { 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 },
          paths({ 0, 1, 2, 3, 4, 5, 6, 7 }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own client so its call list starts empty; the new source picks it up
        // through the provider.
        client = std::make_shared<ScriptedFolderClient>();
        auto source = listedAndHeld(20);
        std::vector<Served> served(20);
        for (int index : c.requested)
            source->requestThumbnailForIndex_withCompletionHandler(index, served[size_t(index)].handler());
        source->thumbnailDownloadQueue().setSuspended(false);
        settle(*source);
        EXPECT_EQ(client->thumbnailPaths(), c.started);
        // Whatever the case, a source never has more downloads in flight than maximumDownloads.
        EXPECT_LE(source->downloadsInFlight(), size_t(DBDataSource::maximumDownloads));
    }
}

TEST_F(DBDataSourceTest, EachCompletionStartsTheNextAndACancelHoldsEverythingUntilTheNextRequest)
{
    auto source = listedAndHeld(20);
    std::vector<Served> served(20);
    for (int index = 0; index < 20; ++index)
        source->requestThumbnailForIndex_withCompletionHandler(index, served[size_t(index)].handler());
    source->thumbnailDownloadQueue().setSuspended(false);
    settle(*source);
    // Twenty tiles waiting, but only eight downloads start.
    ASSERT_EQ(client->thumbnailCount(), 8u);

    // Call 0 is file 0; its reply serves tile 0 with a square thumbnail thumbnailWidth on each
    // side, and the freed slot goes to the lowest waiting tile, 8.
    client->answerThumbnail(0, jpegThumbnail());
    settle(*source);
    ASSERT_EQ(served[0].calls, 1);
    ASSERT_TRUE(served[0].image);
    EXPECT_FALSE(served[0].error);
    EXPECT_EQ(served[0].image->size().width, source->thumbnailWidth());
    EXPECT_EQ(served[0].image->size().height, source->thumbnailWidth());
    EXPECT_EQ(client->thumbnailPaths().back(), path(8));
    EXPECT_EQ(client->thumbnailCount(), 9u);

    // Cancel: every running task is cancelled, and neither a pass nor a reply starts another.
    source->cancelFetching();
    EXPECT_TRUE(source->downloadsPaused());
    // Calls 1 to 8 are the downloads still running when the fetch is cancelled.
    for (size_t call = 1; call < 9; ++call)
        EXPECT_TRUE(client->wasCancelled(call)) << call;
    // A pass started by hand while paused must start nothing.
    source->manageDownloadQueue();
    // The cancelled replies arriving afterwards must not call their tiles, mark their files failed
    // or start downloads.
    for (size_t call = 1; call < 9; ++call)
        client->answerThumbnailCancelled(call);
    settle(*source);
    EXPECT_EQ(client->thumbnailCount(), 9u);
    for (int index = 1; index < 20; ++index)
        EXPECT_EQ(served[size_t(index)].calls, 0) << index; // cancelled tiles stay silent
    EXPECT_FALSE(source->hasFailed(DBDataSource::cacheKeyForMetadata(path(1), "r1")));

    // The next request lifts the pause; its tile goes first, then prefetching resumes.
    Served again;
    source->requestThumbnailForIndex_withCompletionHandler(15, again.handler());
    settle(*source);
    const auto calls = client->thumbnailPaths();
    ASSERT_GT(calls.size(), 9u);
    EXPECT_EQ(calls[9], path(15));
    // Only the new tile is waiting now, so prefetching tops up to four: 15, then 1, 2 and 3, which
    // count as not done because their downloads were cancelled.
    EXPECT_EQ(calls.size(), 13u); // 15, then prefetches of 1, 2, 3
}

TEST_F(DBDataSourceTest, FailedFilesAreNotPrefetchedAgainAndReachTheTileWithAnError)
{
    auto source = makeSource();
    source->loadFolderMetadata();
    client->answerListing(imageEntries(6));
    settle(*source);
    // No tile is asked for, so prefetching starts four downloads.
    ASSERT_EQ(client->thumbnailPaths(), paths({ 0, 1, 2, 3 }));

    // Four ways to fail: an HTTP status, bytes that are not a JPEG, an empty body and a picture
    // too large to decode; each frees a slot, so 4 and 5 start.
    client->answerThumbnailWithStatus(0, 409);
    settle(*source);
    client->answerThumbnail(1, std::vector<uint8_t> { 'n', 'o', 't', ' ', 'j', 'p', 'e', 'g' });
    settle(*source);
    client->answerThumbnail(2, std::vector<uint8_t> {});
    settle(*source);
    // A picture far larger than any thumbnail is not decoded.
    client->answerThumbnail(3, jpegThumbnail(1100, 20));
    settle(*source);
    EXPECT_EQ(client->thumbnailPaths(), paths({ 0, 1, 2, 3, 4, 5 }));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(source->hasFailed(DBDataSource::cacheKeyForMetadata(path(i), "r" + std::to_string(i)))) << i;
    client->answerThumbnail(4, jpegThumbnail());
    client->answerThumbnail(5, jpegThumbnail());
    settle(*source);
    // After 4 and 5 succeed, prefetching does not go back to the four failed files.
    EXPECT_EQ(client->thumbnailCount(), 6u); // nothing failed is picked again

    // A tile asking for a failed file tries again, and its failure reaches the tile.
    Served tile;
    // A tile for failed file 1 starts a new download, call 6, in spite of the failure.
    source->requestThumbnailForIndex_withCompletionHandler(1, tile.handler());
    settle(*source);
    ASSERT_EQ(client->thumbnailCount(), 7u);
    client->answerThumbnail(6, std::vector<uint8_t> { 1, 2, 3 });
    settle(*source);
    ASSERT_EQ(tile.calls, 1);
    EXPECT_FALSE(tile.image);
    ASSERT_TRUE(tile.error);
    EXPECT_EQ(tile.error->domain, DBDataSource::errorDomain);
    // Undecodable bytes carry the source's own domain and code, while a status failure passes the
    // HTTP status through as the code, as the part below checks.
    EXPECT_EQ(tile.error->code, DBDataSource::undecodableThumbnailErrorCode);

    Served statusTile;
    source->requestThumbnailForIndex_withCompletionHandler(0, statusTile.handler());
    settle(*source);
    client->answerThumbnailWithStatus(7, 409);
    settle(*source);
    ASSERT_EQ(statusTile.calls, 1);
    ASSERT_TRUE(statusTile.error);
    EXPECT_EQ(statusTile.error->code, 409);
}

TEST_F(DBDataSourceTest, CachedThumbnailsAreServedFromMemoryAtOnceAndFromDiskAfterAHop)
{
    auto source = makeSource();
    source->loadFolderMetadata();
    client->answerListing(imageEntries(6));
    settle(*source);
    client->answerThumbnail(0, jpegThumbnail());
    settle(*source);
    // The disk write must be done before memory is released below, or the later read would have
    // nothing to find.
    cache->waitUntilAllWritesFinished();
    const std::string key0 = DBDataSource::cacheKeyForMetadata(path(0), "r0");
    ASSERT_TRUE(cache->hasImageForKey(key0));

    Served memory;
    source->requestThumbnailForIndex_withCompletionHandler(0, memory.handler());
    // A memory hit calls the handler before requestThumbnail returns.
    EXPECT_EQ(memory.calls, 1); // before the call returned

    // With memory cleared the hit comes from disk and reaches the tile only later, once the main
    // loop has run.
    source->releaseCaches();
    Served disk;
    source->requestThumbnailForIndex_withCompletionHandler(0, disk.handler());
    EXPECT_EQ(disk.calls, 0);
    ASSERT_TRUE(runUntil([&] { return disk.calls > 0; }));
    EXPECT_TRUE(disk.image);
    EXPECT_TRUE(source->memoryThumbnailForKey(key0));
    // Five calls: four prefetches, then 4 when 0 finished; the disk read did not ask for 0 again.
    EXPECT_EQ(client->thumbnailCount(), 5u); // 0 was never asked for again
    // Cancelled so the downloads still running do not outlive the test.
    source->cancelFetching();
    settle(*source);
}

TEST_F(DBDataSourceTest, ADiskHitWithoutAPictureIsAMiss)
{
    // A damaged file stored under the key of the first photo.
    const std::string key = DBDataSource::cacheKeyForMetadata(path(0), "r0");
    const auto damaged = folder / "damaged";
    std::filesystem::create_directories(damaged);
    // Text saved under the file name the cache uses for the key, so the cache reports the key as
    // present.
    std::ofstream(damaged / (*ImageCache::fileNameForKey(key) + ".jpg")) << "not a picture";
    // Replaces the fixture's cache before the source is made, so the source reads from this
    // folder.
    cache = ImageCache::initWithDirectory(damaged.string());
    ASSERT_TRUE(cache->hasImageForKey(key));

    auto source = listedAndHeld(1);
    Served tile;
    source->requestThumbnailForIndex_withCompletionHandler(0, tile.handler());
    // Waits until the disk read is done and the tile's handler is still waiting, not called, since
    // the file held no picture.
    ASSERT_TRUE(runUntil([&] { return loop.pendingCount() == 0 && source->waitingHandlerCount() == 1; }));
    // The queue resumes only now, so the download seen next is the one that follows that miss.
    source->thumbnailDownloadQueue().setSuspended(false);
    settle(*source);
    ASSERT_EQ(client->thumbnailPaths(), paths({ 0 }));
    client->answerThumbnail(0, jpegThumbnail());
    settle(*source);
    EXPECT_EQ(tile.calls, 1);
    EXPECT_TRUE(tile.image);
}

// The prefetch walks the whole folder; memory keeps only the latest thumbnails, and one that
// went is read back from disk rather than downloaded again.
TEST_F(DBDataSourceTest, AFolderOfThousandsKeepsItsMemoryThumbnailsBoundedAndEvictedOnesComeBackFromDisk)
{
    EXPECT_EQ(ThumbnailMemoryCache<std::string>::defaultLimit, size_t(64) << 20);
    constexpr int count = 5000;
    constexpr size_t kept = 8;
    auto source = makeSource();
    source->loadFolderMetadata();
    client->answerListing(imageEntries(count));
    settle(*source);
    ASSERT_GT(client->thumbnailCount(), 0u);
    client->answerThumbnail(0, jpegThumbnail());
    settle(*source);
    // Bytes that one decoded thumbnail takes in memory; the limit is then set to eight of them.
    const size_t square = source->memoryThumbnailBytes();
    ASSERT_GT(square, 0u);
    source->setThumbnailMemoryLimitForTesting(kept * square);

    constexpr size_t answered = 40;
    // Prefetch calls arrive in file order, so call n is file n; each answer adds a thumbnail, and
    // the total must stay under the limit, leaving files 32 to 39 after 40 answers.
    for (size_t call = 1; call < answered; ++call) {
        client->answerThumbnail(call, jpegThumbnail());
        settle(*source);
        EXPECT_LE(source->memoryThumbnailBytes(), kept * square);
    }
    cache->waitUntilAllWritesFinished();
    EXPECT_EQ(source->memoryThumbnailCount(), kept);
    for (size_t i = 0; i < answered; ++i)
        EXPECT_EQ(bool(source->memoryThumbnailForKey(DBDataSource::cacheKeyForMetadata(path(int(i)), "r" + std::to_string(i)))),
                  i >= answered - kept)
            << i;

    const size_t calls = client->thumbnailCount();
    Served evicted;
    // File 0 was evicted, so it comes back from disk, later, and reading it in evicts another,
    // keeping eight.
    source->requestThumbnailForIndex_withCompletionHandler(0, evicted.handler());
    EXPECT_EQ(evicted.calls, 0);
    ASSERT_TRUE(runUntil([&] { return evicted.calls > 0; }));
    EXPECT_TRUE(evicted.image);
    EXPECT_TRUE(source->memoryThumbnailForKey(DBDataSource::cacheKeyForMetadata(path(0), "r0")));
    EXPECT_EQ(source->memoryThumbnailCount(), kept);
    settle(*source);
    // Coming back from disk does not download it again.
    EXPECT_EQ(client->thumbnailCount(), calls);
    const auto fetched = client->thumbnailPaths();
    EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.end()).size(), fetched.size()) << "each file downloaded once";
    source->cancelFetching();
    settle(*source);
}

// A download that ends after a new listing files its thumbnail under its own file and serves
// the tile that holds that file now.
TEST_F(DBDataSourceTest, ADownloadKeepsItsFileAcrossANewListing)
{
    auto source = makeSource();
    source->thumbnailDownloadQueue().setSuspended(true);
    source->loadFolderMetadata();
    client->answerListing({ fileEntry("/a.jpg", "1", 1), fileEntry("/b.jpg", "1", 2) });
    Served first;
    // Tile 0 (a, dated 1) starts first, then prefetching adds b; both stay running.
    source->requestThumbnailForIndex_withCompletionHandler(0, first.handler());
    source->thumbnailDownloadQueue().setSuspended(false);
    settle(*source);
    ASSERT_EQ(client->thumbnailPaths(), (std::vector<std::string> { "/a.jpg", "/b.jpg" }));

    // The page shows again and the dates changed: b comes first now.
    source->loadFolderMetadata();
    // a's date moves to 3, so b is index 0 now and tile 0 waits on b's download already running
    // instead of starting another.
    client->answerListing({ fileEntry("/a.jpg", "1", 3), fileEntry("/b.jpg", "1", 2) });
    Served tile0;
    source->requestThumbnailForIndex_withCompletionHandler(0, tile0.handler());
    settle(*source);
    EXPECT_EQ(client->thumbnailCount(), 2u); // b is already on its way

    // a's reply is filed under a's own key and serves no tile, since tile 0 now asks for b.
    client->answerThumbnail(0, jpegThumbnail(64, 48)); // a
    settle(*source);
    const std::string keyA = DBDataSource::cacheKeyForMetadata("/a.jpg", "1");
    const std::string keyB = DBDataSource::cacheKeyForMetadata("/b.jpg", "1");
    EXPECT_TRUE(source->memoryThumbnailForKey(keyA));
    EXPECT_FALSE(source->memoryThumbnailForKey(keyB));
    EXPECT_EQ(tile0.calls, 0); // index 0 holds b now

    client->answerThumbnail(1, jpegThumbnail(48, 64)); // b
    settle(*source);
    ASSERT_EQ(tile0.calls, 1);
    // The tile gets the same image object the memory cache holds for b.
    EXPECT_EQ(tile0.image, source->memoryThumbnailForKey(keyB));
    EXPECT_EQ(client->thumbnailCount(), 2u);

    // A shorter listing: a reply for an index past its end is filed and serves nobody.
    auto longer = listedAndHeld(10);
    std::vector<Served> served(10);
    for (int index = 0; index < 10; ++index)
        longer->requestThumbnailForIndex_withCompletionHandler(index, served[size_t(index)].handler());
    longer->thumbnailDownloadQueue().setSuspended(false);
    settle(*longer);
    const size_t seventh = callIndexOf(path(7));
    ASSERT_LT(seventh, client->thumbnailCount());
    longer->loadFolderMetadata();
    // The new listing has two images; the reply for file 7 is still filed under its key, no tile
    // is served and index 7 has no path.
    client->answerListing(imageEntries(2));
    client->answerThumbnail(seventh, jpegThumbnail());
    settle(*longer);
    EXPECT_EQ(served[7].calls, 0);
    EXPECT_TRUE(longer->memoryThumbnailForKey(DBDataSource::cacheKeyForMetadata(path(7), "r7")));
    EXPECT_FALSE(longer->fullsizePathForIndex(7));
    EXPECT_EQ(longer->fullsizePathForIndex(1), path(1));
    longer->cancelFetching();
    settle(*longer);
}

// Listings replaced on the main thread while passes read them on the download queue.
TEST_F(DBDataSourceTest, ListingsReplacedWhilePassesRun)
{
    auto source = makeSource();
    for (int round = 0; round < 60; ++round) {
        source->loadFolderMetadata();
        // Listing sizes vary as 1 + (round * 7) % 40, so round 6 lists 3 images; nothing settles
        // the queue, so passes may read a listing while the next one replaces it.
        client->answerListing(imageEntries(1 + (round * 7) % 40));
        Served tile;
        source->requestThumbnailForIndex_withCompletionHandler(round % 5, tile.handler());
        const size_t calls = client->thumbnailCount();
        // Answers the three most recent calls, or all of them while fewer than three exist.
        for (size_t call = calls >= 3 ? calls - 3 : 0; call < calls; ++call)
            client->answerThumbnail(call, jpegThumbnail());
        loop.runUntilIdle();
    }
    source->cancelFetching();
    settle(*source);
    // After the cancel nothing is left in flight.
    EXPECT_LE(source->downloadsInFlight(), 0u);
}

TEST_F(DBDataSourceTest, NoListingNoThumbnailsAndAFailedListingLeavesTheOldOne)
{
    auto source = makeSource();
    Served early;
    source->requestThumbnailForIndex_withCompletionHandler(0, early.handler());
    // Before any listing a source has no thumbnails, and the early tile is never called, as the
    // end of the test checks.
    EXPECT_EQ(source->numberOfThumbnails(), 0);
    EXPECT_FALSE(source->fullsizePathForIndex(0));

    source->loadFolderMetadata();
    client->answerListing(imageEntries(3));
    source->loadFolderMetadata();
    client->failListing(500);
    // A failed listing keeps the three images of the last good one.
    EXPECT_EQ(source->numberOfThumbnails(), 3);

    // An older listing answered after a newer request is not taken.
    source->loadFolderMetadata();
    // Takes out the reply callback of the pending listing request, so it can be answered after a
    // newer request's reply.
    auto stale = std::move(client->listings.back().second);
    source->loadFolderMetadata();
    client->answerListing(imageEntries(5));
    // The stale reply comes last, with one entry and no error, and must not replace the five.
    stale(imageEntries(1), std::nullopt);
    EXPECT_EQ(source->numberOfThumbnails(), 5);
    source->cancelFetching();
    settle(*source);
    EXPECT_EQ(early.calls, 0);
}

// A folder of 100 000 photos: sorted, prefetched in order without a file asked for twice, and a
// cancel lets the cancelled files be fetched again.
TEST_F(DBDataSourceTest, AHundredThousandEntries)
{
    constexpr int count = 100000;
    std::vector<DBListingEntry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i)
        entries.push_back(fileEntry("/big/" + std::to_string(i) + ".jpg", "r", double(count - i)));
    auto source = makeSource("/big");
    source->loadFolderMetadata();
    client->answerListing(std::move(entries));
    settle(*source);
    EXPECT_EQ(source->numberOfThumbnails(), count);
    EXPECT_EQ(source->fullsizePathForIndex(0), "/big/99999.jpg");
    ASSERT_EQ(client->thumbnailCount(), 4u);

    Served last;
    // The tile for the last index, /big/0.jpg, starts at once as call 4, ahead of the next
    // prefetch.
    source->requestThumbnailForIndex_withCompletionHandler(count - 1, last.handler());
    settle(*source);
    ASSERT_EQ(client->thumbnailCount(), 5u);
    auto calls = client->thumbnailPaths();
    EXPECT_EQ(calls[4], "/big/0.jpg"); // the tile goes past prefetching
    for (size_t answered = 0; answered < 40; ++answered) {
        // Each answer frees a slot, which goes to the next file in listing order.
        client->answerThumbnail(answered, jpegThumbnail());
        settle(*source);
    }
    EXPECT_EQ(last.calls, 1);
    calls = client->thumbnailPaths();
    // Without the tile's call, the prefetch calls are 99999, 99998 and onwards, each file once.
    calls.erase(calls.begin() + 4);
    ASSERT_GT(calls.size(), 40u);
    for (size_t call = 0; call < calls.size(); ++call) // prefetching in listing order, each file once
        EXPECT_EQ(calls[call], "/big/" + std::to_string(count - 1 - int(call)) + ".jpg") << call;
    calls = client->thumbnailPaths();

    // Cancelled downloads are not done: after the next request, prefetching fetches them again.
    const std::vector<std::string> cancelled(calls.end() - 4, calls.end());
    source->cancelFetching();
    for (size_t call = 0; call < calls.size(); ++call)
        client->answerThumbnailCancelled(call); // the answered ones stay answered
    settle(*source);
    Served first;
    source->requestThumbnailForIndex_withCompletionHandler(0, first.handler());
    settle(*source);
    // Index 0, /big/99999.jpg, was answered before, so it is served from memory.
    EXPECT_EQ(first.calls, 1); // in memory
    calls = client->thumbnailPaths();
    // Prefetching resumes with exactly the four cancelled files, in their old order.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()), cancelled);
    source->cancelFetching();
    settle(*source);
}

} // namespace
