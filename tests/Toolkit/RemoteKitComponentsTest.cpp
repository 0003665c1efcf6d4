// The kit components that fetch from an address, against servers on 127.0.0.1 in this process.
// Transfers take real time, so these tests run the main loop until the answer has arrived; the
// components' own timers and delays still run on the virtual clock.

#include "ToolkitFixture.h"

#include "../Network/LocalHTTPServer.h"
#include "HTTPClient.h"
#include "HTTPRequestOperation.h"
#include "ImageCache.h"
#include "ImageEncoder.h"
#include "NSOperationQueue.h"
#include "QMListViewController.h"
#include "QMUIAppearance.h"
#include "RemoteParameters.h"
#include "SelfUpdatingText.h"
#include "SystemLog.h"
#include "TestSupport.h"
#include "UIApplicationMemoryWarning.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UITableViewCell.h"
#include "UIWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>

using namespace platform;

namespace {

// The server's handler and the test both read and write replies and counts, so every access goes
// through the mutex.
class RemoteKitTest : public tavric::test::ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        // Keeps a proxy named in the environment from being used for requests to the local server.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        // A write to a connection the other side has closed then fails with an error instead of
        // ending the process.
        std::signal(SIGPIPE, SIG_IGN);
    }

    // What the server answers, by path; changeable while it runs.
    void serve(const std::string& path, LocalHTTPReply reply)
    {
        std::lock_guard lock(mutex);
        // Replaces any earlier reply for the path; the next request to it gets the new one.
        replies[path] = std::move(reply);
    }
    int requestsFor(const std::string& path)
    {
        std::lock_guard lock(mutex);
        // operator[] inserts zero for a path never requested, so an unseen path counts 0.
        return counts[path];
    }

    HTTPClient client;
    std::mutex mutex;
    std::map<std::string, LocalHTTPReply> replies;
    std::map<std::string, int> counts;
    // A path without a reply answers 404; its request is counted either way, so failing paths can
    // be waited on too.
    LocalHTTPServer server { [this](const LocalHTTPRequest& request) {
        std::lock_guard lock(mutex);
        ++counts[request.path];
        auto it = replies.find(request.path);
        if (it != replies.end())
            return it->second;
        LocalHTTPReply missing;
        missing.status = 404;
        return missing;
    } };
    // Holds the cache files, the parameter cache and the thumbnail directory for one test.
    tavric::test::TemporaryFolder folder;
};

LocalHTTPReply reply(std::string body, std::string type)
{
    LocalHTTPReply answer;
    answer.headers["Content-Type"] = std::move(type);
    answer.body = std::move(body);
    return answer;
}

// A null colour gives an empty vector, so a size check or comparison fails instead of
// dereferencing null.
std::vector<double> rgba(const std::shared_ptr<UIColor>& color)
{
    if (!color)
        return {};
    double r, g, b, a;
    color->getRed_green_blue_alpha(r, g, b, a);
    return { r, g, b, a };
}

TEST_F(RemoteKitTest, RemoteParametersRunTheirClosuresOncePerChangeAndKeepTheLastSet)
{
    // Colours come only from the numeric arrays here: 255 becomes 1 and 128 about 0.502, one value
    // repeats as red, green and blue with alpha 1, and two give grey plus alpha; the empty array,
    // strings, a string array and a missing key give none.
    serve("/params", reply(R"({"tint": [255, 128, 0], "grey": [0.5], "pair": [0.25, 0.5], "empty": [],
                               "words": ["a"], "name": "x", "count": 7, "flag": true})",
                           "application/json"));
    std::string cacheFile = (folder / "cachedRemoteParameters").string();
    auto parameters = RemoteParameters::initWithJSONUrl(server.url("/params"), cacheFile, &client);
    int runs = 0;
    parameters->performBlockOnUpdates([&runs] { ++runs; });
    EXPECT_EQ(runs, 0); // nothing cached, nothing received yet
    // The fetch takes real time, so the loop runs until the closure has run once.
    ASSERT_TRUE(runUntil([&runs] { return runs == 1; }));

    auto tint = rgba(parameters->colorForKey("tint"));
    ASSERT_EQ(tint.size(), 4u);
    EXPECT_DOUBLE_EQ(tint[0], 1);
    EXPECT_NEAR(tint[1], 0.502, 0.001);
    EXPECT_DOUBLE_EQ(tint[2], 0);
    EXPECT_EQ(rgba(parameters->colorForKey("grey")), (std::vector<double> { 0.5, 0.5, 0.5, 1 }));
    EXPECT_EQ(rgba(parameters->colorForKey("pair")), (std::vector<double> { 0.25, 0.25, 0.25, 0.5 }));
    for (const char* key : { "empty", "words", "name", "missing" })
        EXPECT_FALSE(parameters->colorForKey(key)) << key;
    EXPECT_EQ(parameters->stringForKey("name"), "x");
    // A number is not returned as a string; it is read through intForKey.
    EXPECT_FALSE(parameters->stringForKey("count"));
    EXPECT_EQ(parameters->intForKey("count"), 7);
    EXPECT_TRUE(parameters->boolForKey("flag"));

    // The same set again, 5 s later: no closure runs.
    loop.advance(RemoteParameters::pollInterval);
    // Waiting for the second request and for only the poll timer to remain makes sure the
    // unchanged answer has been handled before runs is checked.
    ASSERT_TRUE(runUntil([this] { return requestsFor("/params") == 2 && loop.pendingCount() == 1; }));
    EXPECT_EQ(runs, 1);

    // A root that is not a dictionary is refused; a changed set runs every closure once.
    serve("/params", reply("[1, 2]", "application/json"));
    // Captures the log before the poll, so the refusal message is caught.
    SystemLogCapture log;
    loop.advance(RemoteParameters::pollInterval);
    ASSERT_TRUE(runUntil([this] { return requestsFor("/params") == 3 && loop.pendingCount() == 1; }));
    EXPECT_TRUE(log.contains("RemoteParameters JSON root object has to be a dictionary!"));
    // The refused root leaves the previous set in place.
    EXPECT_EQ(parameters->stringForKey("name"), "x");
    int secondRuns = 0;
    parameters->performBlockOnUpdates([&secondRuns] { ++secondRuns; });
    EXPECT_EQ(secondRuns, 1); // parameters are there: it runs at once
    serve("/params", reply(R"({"name": "y"})", "application/json"));
    loop.advance(RemoteParameters::pollInterval);
    // The changed set runs the first closure a second time and the later one its second time.
    ASSERT_TRUE(runUntil([&runs] { return runs == 2; }));
    EXPECT_EQ(secondRuns, 2);

    // The last set outlives the object: a new one starts from the cache file.
    ASSERT_TRUE(runUntil([this] { return loop.pendingCount() == 1; }));
    parameters.reset();
    loop.advance(RemoteParameters::pollInterval);
    serve("/params", reply("not json", "application/json"));
    // The reopened object answers "y" from the cache file at once, before any fetch.
    auto reopened = RemoteParameters::initWithJSONUrl(server.url("/params"), cacheFile, &client);
    EXPECT_EQ(reopened->stringForKey("name"), "y");
    // The fifth request is the reopened object's fetch; its unparseable answer leaves the cached
    // set unchanged.
    ASSERT_TRUE(runUntil([this] { return requestsFor("/params") == 5 && loop.pendingCount() == 1; }));
    EXPECT_EQ(reopened->stringForKey("name"), "y");
    reopened.reset();
    loop.advance(RemoteParameters::pollInterval);
}

TEST_F(RemoteKitTest, RemoteParametersClassOperationsAnswerDefaultsWithoutASharedInstance)
{
    RemoteParameters::resetSharedInstanceForTesting();
    EXPECT_EQ(RemoteParameters::stringForKey_withDefault("k", "fallback"), "fallback");
    EXPECT_EQ(RemoteParameters::intForKey_withDefault("k", -3), -3);
    EXPECT_TRUE(RemoteParameters::boolForKey_withDefault("k", true));
    // With no shared instance each class operation returns the given default; a null colour
    // default gives red.
    EXPECT_EQ(rgba(RemoteParameters::colorForKey_withDefault("k", nullptr)), rgba(UIColor::redColor()));
}

TEST_F(RemoteKitTest, SelfUpdatingTextTakesChangedTextAndLogsAFailingAddressOnce)
{
    serve("/text", reply("new text", "text/plain; charset=utf-8"));
    auto text = SelfUpdatingText::initWithString_updateURL("old text", server.url("/text"), &client);
    std::vector<std::string> updates;
    text->setUpdateBlock([&updates](const std::string& latest) { updates.push_back(latest); });
    auto downloadDone = [this, &text] {
        auto operation = text->downloadOperation();
        return operation && operation->isFinished() && loop.pendingCount() == 1; // the repeating timer
    };

    // The first download starts only once the update interval has passed on the virtual clock.
    loop.advance(SelfUpdatingText::defaultUpdateInterval);
    // The operation reports before it counts as finished; a check before then would do nothing.
    ASSERT_TRUE(runUntil([&updates, &downloadDone] { return updates.size() == 1 && downloadDone(); }));
    EXPECT_EQ(updates[0], "new text");
    EXPECT_EQ(text->textContent(), "new text");
    loop.advance(SelfUpdatingText::defaultUpdateInterval);
    // The second download brings the same text, so the update block does not run again.
    ASSERT_TRUE(runUntil([this, &downloadDone] { return requestsFor("/text") == 2 && downloadDone(); }));
    EXPECT_EQ(updates.size(), 1u);
    text.reset();
    // Dropping the object also removes its repeating timer from the loop.
    EXPECT_EQ(loop.pendingCount(), 0u);

    // Clears the record of failures already logged, so this test's first failure is logged again.
    SelfUpdatingText::forgetLoggedFailuresForTesting();
    SystemLogCapture log;
    auto failing = SelfUpdatingText::initWithString_updateURL("kept", server.url("/gone"), &client);
    auto failingDone = [this, &failing] {
        auto operation = failing->downloadOperation();
        return operation && operation->isFinished() && loop.pendingCount() == 1;
    };
    // Three checks against a path that answers 404, each waiting for its request and a finished
    // operation; the log still gets one line.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        failing->checkForTextFileUpdate();
        ASSERT_TRUE(runUntil([this, attempt, &failingDone] { return requestsFor("/gone") == attempt && failingDone(); }));
    }
    EXPECT_EQ(log.count("Error updating text file from URL"), 1u);
    EXPECT_EQ(failing->textContent(), "kept");
    // stop removes the repeating timer, leaving the loop with nothing pending.
    failing->stop();
    EXPECT_EQ(loop.pendingCount(), 0u);

    // A missing text file gives no object and a logged error.
    EXPECT_FALSE(SelfUpdatingText::initWithTextFile_updateURL((folder / "absent.txt").string(), server.url("/text")));
    EXPECT_TRUE(log.contains("SelfUpdatingText: Error reading file"));
}

// A list of three remote albums, each row asking for its thumbnail as the page subclasses do.
class AlbumListPage : public QMListViewController {
public:
    // The constructor is private, so pages come only from here; the URLs are set before
    // connectTable so the rows have them once the table is connected.
    static std::shared_ptr<AlbumListPage> make(std::shared_ptr<ImageCache> cache, HTTPClient* client,
                                               std::vector<std::string> urls)
    {
        std::shared_ptr<AlbumListPage> page(new AlbumListPage(std::move(cache), client));
        page->m_urls = std::move(urls);
        page->connectTable();
        return page;
    }
    int64_t numberOfSectionsInTableView(UITableView&) override { return 1; }
    int64_t tableView_numberOfRowsInSection(UITableView&, int64_t) override { return int64_t(m_urls.size()); }
    std::shared_ptr<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView& table, NSIndexPath path) override
    {
        // Reuses a cell with the same identifier when the table has one, otherwise makes a new
        // one.
        auto cell = table.dequeueReusableCellWithIdentifier("Album");
        if (!cell)
            cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Default, "Album");
        // The key is "album" plus the row, matching the keys the tests queue in the cache and
        // check afterwards.
        std::string key = "album";
        key.append(std::to_string(path.row()));
        setImageForCell_atIndexPath_withKey_highlightKey_imageURL(*cell, path, key, "", m_urls[size_t(path.row())]);
        return cell;
    }

private:
    AlbumListPage(std::shared_ptr<ImageCache> cache, HTTPClient* client)
        : QMListViewController(nullptr, std::move(cache), client)
    {
    }
    std::vector<std::string> m_urls;
};

// Builds a solid colour JPEG from four bytes per pixel, the fourth skipped by RGBXSkipLast: 80 by
// 60 gives 4800 pixels, 19200 bytes, at a stride of 320.
std::string jpegOfColour(uint32_t width, uint32_t height, uint8_t red, uint8_t green, uint8_t blue)
{
    std::vector<uint8_t> pixels;
    for (uint32_t i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), { red, green, blue, 255 });
    auto data = ImageEncoder::JPEGRepresentation(pixels.data(), width, height, width * 4,
                                                 EncoderPixelLayout::RGBXSkipLast, 0.9f);
    return std::string(data->begin(), data->end());
}

// Pixel size is points times scale: 50 points at scale 2 give 100 pixels. Only the red channel is
// set, with a skipped fourth byte.
std::shared_ptr<UIImage> imageOfColour(double pointWidth, double pointHeight, double scale, uint8_t red)
{
    uint32_t width = uint32_t(pointWidth * scale);
    uint32_t height = uint32_t(pointHeight * scale);
    std::vector<uint8_t> pixels;
    for (uint32_t i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), { red, 0, 0, 255 });
    return UIImage::imageWithCGImage_scale_orientation(
        Image::imageWithPixels(width, height, std::move(pixels), ImageAlphaInfo::NoneSkipLast), scale,
        ImageOrientation::Up);
}

TEST_F(RemoteKitTest, ListRowsShowCachedThumbnailsAtOnceAndDownloadWhatMemoryLacks)
{
    // All downloads are green; the cached pictures are red 180 with no green, so the colour shows
    // where a row's image came from.
    serve("/0.jpg", reply(jpegOfColour(80, 60, 0, 200, 0), "image/jpeg"));
    serve("/1.jpg", reply(jpegOfColour(80, 60, 0, 200, 0), "image/jpeg"));
    serve("/2.jpg", reply(jpegOfColour(80, 60, 0, 200, 0), "image/jpeg"));
    auto cache = ImageCache::initWithDirectory((folder / "thumbs").string());
    // Cached pictures are made at the screen's scale, so their size in points compares with the
    // cover size.
    double scale = UIScreen::mainScreen().scale();
    // Row 1's thumbnail is on disk at the cover size, row 2's at another size.
    cache->queueImage_withKey(imageOfColour(50, 50, scale, 180), "album1");
    cache->queueImage_withKey(imageOfColour(30, 30, scale, 180), "album2");
    cache->waitUntilAllWritesFinished();

    auto page = AlbumListPage::make(cache, &client, { server.url("/0.jpg"), server.url("/1.jpg"), server.url("/2.jpg") });
    auto window = UIWindow::init();
    page->view()->setFrame(window->bounds());
    window->addSubview(page->view());
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    auto table = page->qmTableView();
    auto imageAt = [&table](int64_t row) { return table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(row, 0))->imageView()->image(); };
    auto placeholder = QMUIAppearance::coverImagePlaceholder();
    // Row 0 has nothing cached and row 2 only a picture of the wrong size, so both show the
    // placeholder; row 1 shows its cached picture at once.
    EXPECT_EQ(imageAt(0), placeholder);
    ASSERT_NE(imageAt(1), placeholder);
    // The red channel of row 1's picture is within 8 of the 180 it was made with.
    EXPECT_NEAR(imageAt(1)->CGImage()->pixel(10, 10)[0], 180, 8);
    EXPECT_EQ(imageAt(2), placeholder);

    // All three are downloaded (the cached one again), cropped to the cover size and shown.
    auto isDownloaded = [&imageAt](int64_t row) {
        auto image = imageAt(row);
        if (!image || image->size().width != 50 || image->size().height != 50)
            return false;
        auto pixels = image->CGImage();
        return pixels->pixel(pixels->pixelWidth() / 2, pixels->pixelHeight() / 2)[1] > 150;
    };
    ASSERT_TRUE(runUntil([&isDownloaded] { return isDownloaded(0) && isDownloaded(1) && isDownloaded(2); }));
    // Each address is fetched once, the row already shown from cache included.
    for (const char* path : { "/0.jpg", "/1.jpg", "/2.jpg" })
        EXPECT_EQ(requestsFor(path), 1) << path;
    cache->waitUntilAllWritesFinished();
    // After the downloads every key is both written to disk and held in memory.
    for (const char* key : { "album0", "album1", "album2" }) {
        EXPECT_TRUE(cache->hasImageForKey(key)) << key;
        EXPECT_TRUE(page->memoryThumbnailForKey(key)) << key;
    }

    // Rows held in memory download nothing. The last download's operation may still be ending
    // after its picture was shown; the queue is empty before the rows are asked again.
    ASSERT_TRUE(runUntil([&page] { return page->thumbnailOpQueue().operationCount() == 0; }));
    table->reloadData();
    window->layoutIfNeeded();
    // The reloaded rows found their thumbnails in memory, so no operation was queued.
    EXPECT_EQ(page->thumbnailOpQueue().operationCount(), 0u);
    EXPECT_TRUE(isDownloaded(1));

    // A memory warning drops what the disk holds; the next pass finds the right size on disk,
    // shows it at once and downloads it again.
    MemoryWarningMonitor::postMemoryWarning();
    // The warning is handled before postMemoryWarning returns, so the memory copy is already gone.
    EXPECT_FALSE(page->memoryThumbnailForKey("album0"));
    table->reloadData();
    window->layoutIfNeeded();
    // Row 0 shows the disk copy at once because it has the cover size.
    EXPECT_TRUE(isDownloaded(0));
    // Waits for the second fetch of row 0 and for the queue and loop to be empty.
    ASSERT_TRUE(runUntil([this, &page] {
        return requestsFor("/0.jpg") == 2 && page->thumbnailOpQueue().operationCount() == 0 && loop.pendingCount() == 0;
    }));
    // Waits for the queue, the disk writes and the loop to finish, so nothing is still running
    // when the test ends.
    page->thumbnailOpQueue().waitUntilAllOperationsAreFinished();
    cache->waitUntilAllWritesFinished();
    ASSERT_TRUE(runUntil([this] { return loop.pendingCount() == 0; }));
}

TEST_F(RemoteKitTest, AFailedThumbnailDownloadIsLoggedAndTheRowKeepsThePlaceholder)
{
    SystemLogCapture log;
    auto cache = ImageCache::initWithDirectory((folder / "thumbs").string());
    auto page = AlbumListPage::make(cache, &client, { server.url("/missing.jpg") });
    auto window = UIWindow::init();
    page->view()->setFrame(window->bounds());
    window->addSubview(page->view());
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    // A failed download changes nothing visible, so the log line is what the test waits for.
    ASSERT_TRUE(runUntil([&log] { return log.contains("ERROR fetching album thumb"); }));
    auto cell = page->qmTableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 0));
    EXPECT_EQ(cell->imageView()->image(), QMUIAppearance::coverImagePlaceholder());
    // A failed download writes nothing to the cache.
    EXPECT_FALSE(cache->hasImageForKey("album0"));
}

} // namespace
