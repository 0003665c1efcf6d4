/*
 * Tests for the paged external photo source, driven through scripted sources from the shared
 * fixture. Each test builds a source with makeSource(pageSize, numPhotos) and plays page, count
 * and failure replies by hand. It then moves the fake loop forward with advance, runUntil or
 * runUntilIdle so that downloads, retries and handler calls take place. The recording server can
 * hold downloads, so their queue state can be read while they wait. Results are read from the
 * source's recorded page ranges, its download and memory counters, and the Served records of what
 * each tile handler got. Loops that build one source per case clear sources at each pass, so the
 * next case starts without the earlier downloads.
 */
#include "ExternalSourceFixture.h"

#include "HTTPRequestOperation.h"
#include "NSOperation.h"
#include "SystemLog.h"
#include "UIApplicationMemoryWarning.h"

#include <gtest/gtest.h>

namespace {

using namespace tavric::test;
using platform::NSOperationQueuePriority;
using platform::UIImage;
using Range = ExternalDataSource::Range;

using ExternalDataSourceTest = ExternalSourceTest;

// With a page size of 4 and 10 photos, index 5 lies in the second page, {4,4}, so both requests
// for it must wait for that page.
TEST_F(ExternalDataSourceTest, AHandlerWaitsForItsPageIsReplacedByANewerOneAndIsServedOnceAtHighPriority)
{
    auto source = makeSource(4, 10);
    // A new source asks for its first page at once, before any tile has asked for anything.
    ASSERT_EQ(source->requests, (std::vector<Range> { { 0, 4 } }));
    EXPECT_EQ(source->thumbnailWidthInPoints(), 75);
    EXPECT_FALSE(source->isSynchronous());

    Served older, newer;
    source->requestThumbnailForIndex_withCompletionHandler(5, older.handler());
    // A second handler for the same unavailable index replaces the first, so only one waits, and
    // the older one must never be called.
    source->requestThumbnailForIndex_withCompletionHandler(5, newer.handler());
    EXPECT_EQ(source->lastUnavailableIndex(), 5u);
    EXPECT_EQ(source->waitingHandlerCount(), 1u);

    // Holding the server keeps the downloads queued, so their priorities can still be read after
    // the page replies.
    server.hold();
    source->answerLatest(); // photos 0-3: prefetched at normal priority; the next page holds 5
    ASSERT_EQ(source->requests.back(), (Range { 4, 4 }));
    // Answering {4,4} queues downloads for photos 4 to 7 and asks for the last page. With 10
    // photos, 10 - 8 leaves a range of {8,2}.
    source->answerLatest();
    ASSERT_TRUE(source->downloadForIndex(5));
    EXPECT_EQ(source->downloadForIndex(5)->queuePriority(), NSOperationQueuePriority::High);
    EXPECT_EQ(source->downloadForIndex(4)->queuePriority(), NSOperationQueuePriority::Normal);
    EXPECT_EQ(source->requests.back(), (Range { 8, 2 }));
    // A tile that scrolls away lowers its download; it is not cancelled.
    Served scrolledAway;
    // The cancel-then-request pair shows that priority follows the tile's interest: High while a
    // handler waits, and back to Normal once it is cancelled.
    source->cancelThumbnailRequestForIndex(4);
    source->requestThumbnailForIndex_withCompletionHandler(4, scrolledAway.handler());
    EXPECT_EQ(source->downloadForIndex(4)->queuePriority(), NSOperationQueuePriority::High);
    source->cancelThumbnailRequestForIndex(4);
    EXPECT_EQ(source->downloadForIndex(4)->queuePriority(), NSOperationQueuePriority::Normal);
    EXPECT_FALSE(source->hasWaitingHandlerForIndex(4));

    server.release();
    ASSERT_TRUE(runUntil([&] { return newer.calls > 0; }));
    loop.runUntilIdle();
    EXPECT_EQ(older.calls, 0);
    EXPECT_EQ(newer.calls, 1);
    ASSERT_TRUE(newer.image);
    EXPECT_EQ(newer.image->size(), (platform::CGSize { 75, 75 }));
    EXPECT_TRUE(served("/t/5.jpg"));

    // From memory: before the call returns.
    Served again;
    // Once an image is in memory, the handler runs within the call itself and gets the same shared
    // image object.
    source->requestThumbnailForIndex_withCompletionHandler(5, again.handler());
    EXPECT_EQ(again.calls, 1);
    EXPECT_EQ(again.image, newer.image);
}

// The size test guards what a grid request takes from the disk; a handler served at page arrival
// gets the disk image as it is.
TEST_F(ExternalDataSourceTest, TheDiskCacheIsSizeCheckedAtARequestButNotAtPageArrival)
{
    // Written at 40 points, that is 80 pixels at scale 2, while the source's thumbnails are 75
    // points wide.
    cacheImage("photo-1", 40); // written under another layout
    cacheImage("photo-2", 75);
    auto source = makeSource(4, 8);
    Served atArrival;
    source->requestThumbnailForIndex_withCompletionHandler(1, atArrival.handler());
    // At page arrival, photo 1 has a waiter and a disk image, so it needs no download. Photo 2 is
    // on disk with no waiter, and photo 0 is not on disk, so only photo 0 is downloaded.
    source->answer({ 0, 4 });
    EXPECT_FALSE(source->downloadForIndex(1));
    EXPECT_FALSE(source->downloadForIndex(2)); // cached, and nobody waits for it
    EXPECT_TRUE(source->downloadForIndex(0));
    loop.runUntilIdle();
    ASSERT_EQ(atArrival.calls, 1);
    ASSERT_TRUE(atArrival.image);
    EXPECT_EQ(atArrival.image->size().width, 40);
    // A disk image handed out at page arrival is not kept in memory.
    EXPECT_FALSE(source->memoryThumbnailForIndex(1));

    Served wrongSize, rightSize;
    // A fresh request for 1 fails the size check and downloads /t/1.jpg. A request for 2 passes
    // and is served from disk without the server, and only that one is then kept in memory.
    source->requestThumbnailForIndex_withCompletionHandler(1, wrongSize.handler());
    source->requestThumbnailForIndex_withCompletionHandler(2, rightSize.handler());
    ASSERT_TRUE(runUntil([&] { return wrongSize.calls > 0 && rightSize.calls > 0; }));
    ASSERT_TRUE(wrongSize.image);
    EXPECT_EQ(wrongSize.image->size().width, 75);
    EXPECT_TRUE(served("/t/1.jpg"));
    ASSERT_TRUE(rightSize.image);
    EXPECT_EQ(rightSize.image->size().width, 75);
    EXPECT_FALSE(served("/t/2.jpg"));
    EXPECT_TRUE(source->memoryThumbnailForIndex(2));
}

TEST_F(ExternalDataSourceTest, AShortPageEndsPagingAndALongPageIsStoredOnlyUpToTheCount)
{
    platform::SystemLogCapture log;
    auto shortSource = makeSource(4, 10);
    int reloads = 0;
    shortSource->setReloadCallback([&] { ++reloads; });
    // The second argument is the number of photos in the reply. Two against a request for 4 cut
    // the count to 2, reload the view once and stop all further page requests.
    shortSource->answer({ 0, 4 }, 2);
    EXPECT_TRUE(log.contains("WARNING: ExternalDataSource expected 4 metadata, got 2.  We will update the view and stop loading metadata."));
    EXPECT_EQ(shortSource->numPhotos(), 2u);
    EXPECT_EQ(shortSource->numberOfThumbnails(), 2);
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(shortSource->requests.size(), 1u);

    // A reply of 1000 photos to a request for 4: the grid can show 10, so 10 are kept.
    ASSERT_TRUE(runUntil([&] { return shortSource->downloadCount() == 0; }));
    // The short source's downloads and cache writes must finish first, so photos 0 and 1 are on
    // disk when the long source starts.
    cache->waitUntilAllWritesFinished();
    const size_t before = server.requestCount();
    auto longSource = makeSource(4, 10);
    // A thousand records come back, but the count of 10 limits storage to indexes 0 to 9.
    longSource->answer({ 0, 4 }, 1000);
    EXPECT_EQ(longSource->metadataForIndex().size(), 10u);
    EXPECT_EQ(longSource->metadataForIndex().rbegin()->first, 9u);
    EXPECT_EQ(longSource->numPhotos(), 10u);
    EXPECT_LE(longSource->downloadCount(), 10u);
    EXPECT_EQ(longSource->requests.size(), 1u); // every page is known
    // Ten thumbnails are needed, photos 0 and 1 come from disk, and so the server sees 8 new
    // requests.
    EXPECT_TRUE(runUntil([&] { return longSource->downloadCount() == 0; }));
    // Photos 0 and 1 are on disk from the short page's source.
    EXPECT_EQ(server.requestCount() - before, 8u) << ::testing::PrintToString(server.paths());
}

TEST_F(ExternalDataSourceTest, FailedPagesAreRetriedAfterDoublingPausesUpToThirtySeconds)
{
    auto source = makeSource(10, 1000);
    source->answerLatest();
    ASSERT_EQ(source->requests.back(), (Range { 10, 10 }));
    // The pause doubles from 0.1: eight doublings give 25.6, the next would be 51.2, and it is
    // capped at 30.
    for (double pause : { 0.1, 0.2, 0.4, 0.8, 1.6, 3.2, 6.4, 12.8, 25.6, 30.0, 30.0 }) {
        // The pause reported before a failure is the one that failure waits before asking again.
        EXPECT_DOUBLE_EQ(source->pauseBeforeRetryOnMetadataRequestFailure(), pause);
        source->failedToGetMetadataForRange({ 10, 10 });
        const size_t asked = source->requests.size();
        // At 95% of the pause no retry has gone out; another 10% (105% in all) crosses it, and
        // exactly one retry of the same range is sent.
        loop.advance(pause * 0.95);
        EXPECT_EQ(source->requests.size(), asked) << pause;
        loop.advance(pause * 0.1);
        ASSERT_EQ(source->requests.size(), asked + 1) << pause;
        EXPECT_EQ(source->requests.back(), (Range { 10, 10 }));
    }
    source->answerLatest();
    // A successful reply resets the pause to its 0.1 start, and paging moves on to {20,10}.
    EXPECT_DOUBLE_EQ(source->pauseBeforeRetryOnMetadataRequestFailure(), 0.1);
    EXPECT_EQ(source->requests.back(), (Range { 20, 10 }));
}

TEST_F(ExternalDataSourceTest, AFailedFirstPageIsAskedAgainAfterThePauseButNotWhileSuspended)
{
    auto source = makeSource(10, 100);
    source->failedToGetMetadataForRange({ 0, 10 });
    // 0.05 is short of the 0.1 pause; the next 0.06 takes the total to 0.11, past it.
    loop.advance(0.05);
    EXPECT_EQ(source->requests.size(), 1u);
    loop.advance(0.06);
    ASSERT_EQ(source->requests.size(), 2u);
    EXPECT_EQ(source->requests.back(), (Range { 0, 10 }));

    source->failedToGetMetadataForRange({ 0, 10 });
    // Suspending right after a failure keeps its retry from being sent, even after 5 seconds.
    source->suspendFetching();
    loop.advance(5);
    EXPECT_EQ(source->requests.size(), 2u);
    // Resuming sends the pending retry at once, without waiting out another pause.
    source->resumeFetching();
    ASSERT_EQ(source->requests.size(), 3u);
    EXPECT_EQ(source->requests.back(), (Range { 0, 10 }));
    source->answerLatest();
    EXPECT_EQ(source->requests.back(), (Range { 10, 10 }));
}

// The count falls below the page the grid last waited for: that page is never asked for, and its
// empty reply cannot cut the count below photos that exist.
TEST_F(ExternalDataSourceTest, NoPageStartingAtOrPastTheCountIsRequested)
{
    auto source = makeSource(10, 100);
    Served tile;
    // Asking for index 95 makes the source jump to the page holding it, {90,10}, once the first
    // page is answered.
    source->requestThumbnailForIndex_withCompletionHandler(95, tile.handler());
    source->answerLatest();
    ASSERT_EQ(source->requests.back(), (Range { 90, 10 }));
    const Range stale = source->requests.back();

    bool changed = false;
    source->verifyNumberOfMetadataWithChangedCallback([&](bool c) { changed = c; });
    // A count of 50 against 100 reports a change, drops all stored pages and starts again from
    // {0,10}. The last unavailable index stays at 95.
    source->answerCount(50);
    EXPECT_TRUE(changed);
    EXPECT_EQ(source->requests.back(), (Range { 0, 10 }));
    EXPECT_EQ(source->lastUnavailableIndex(), 95u);
    source->answer(stale); // the page asked for before the change arrives late: past the count, not stored
    EXPECT_TRUE(source->metadataForIndex().empty());

    // Clearing the record lets the loop below see only the pages asked for after the reset.
    source->requests.clear();
    source->answer({ 0, 10 });
    // Each answer may add a request, so the loop keeps going while the vector grows. It answers 0,
    // 10, 20, 30 and 40 and stops when no page at 50 is asked for.
    for (size_t answered = 0; answered < source->requests.size(); ++answered)
        source->answer(source->requests[answered]);
    for (const Range& asked : source->requests)
        EXPECT_LT(asked.location, 50u);
    EXPECT_EQ(source->metadataForIndex().size(), 50u);
    EXPECT_EQ(source->numPhotos(), 50u);
    loop.runUntilIdle();
    EXPECT_EQ(tile.calls, 0); // dropped with the change, never called
}

// Three count checks against a source of 30: the same count, a new one and a failed reply. Only
// the new count clears pages, waiters, memory thumbnails and downloads, and asks for the first
// page again.
TEST_F(ExternalDataSourceTest, ACountCheckResetsOnlyWhenTheCountChanged)
{
    struct Case {
        const char* name;
        uint64_t count;
        bool fails;
        bool changed;
    };
    for (const Case& c : { Case { "unchanged", 30, false, false }, Case { "changed", 40, false, true },
                           Case { "failed", 0, true, false } }) {
        SCOPED_TRACE(c.name);
        // The disk image for photo 0 lets the first request fill memory, so that clearing it on a
        // change can be seen.
        cacheImage("photo-0", 75);
        auto source = makeSource(10, 30);
        source->answerLatest();
        Served memoryTile, waiting;
        source->requestThumbnailForIndex_withCompletionHandler(0, memoryTile.handler());
        ASSERT_TRUE(runUntil([&] { return memoryTile.calls > 0; }));
        // Index 25 is in a page never answered here, so its handler stays waiting unless a change
        // drops it.
        source->requestThumbnailForIndex_withCompletionHandler(25, waiting.handler());
        const size_t asked = source->requests.size();

        platform::SystemLogCapture log;
        std::optional<bool> changed;
        source->verifyNumberOfMetadataWithChangedCallback([&](bool c) { changed = c; });
        if (c.fails)
            source->answerCount(0, platform::Error::make("test", 1, "the reply was lost"));
        else
            source->answerCount(c.count);
        ASSERT_TRUE(changed.has_value());
        EXPECT_EQ(*changed, c.changed);
        EXPECT_EQ(source->lastUnavailableIndex(), 25u);
        if (c.changed) {
            EXPECT_EQ(source->numPhotos(), c.count);
            EXPECT_TRUE(source->metadataForIndex().empty());
            EXPECT_EQ(source->waitingHandlerCount(), 0u);
            EXPECT_EQ(source->memoryThumbnailCount(), 0u);
            EXPECT_EQ(source->downloadCount(), 0u);
            EXPECT_EQ(source->requests.size(), asked + 1);
            EXPECT_EQ(source->requests.back(), (Range { 0, 10 }));
        } else {
            EXPECT_EQ(source->numPhotos(), 30u);
            EXPECT_EQ(source->metadataForIndex().size(), 10u);
            EXPECT_EQ(source->waitingHandlerCount(), 1u);
            EXPECT_EQ(source->memoryThumbnailCount(), 1u);
            EXPECT_EQ(source->requests.size(), asked);
        }
        EXPECT_EQ(log.contains("ERROR fetching number of photos: the reply was lost"), c.fails);
        loop.runUntilIdle();
        // Each case leaves the waiting handler uncalled: a change drops it, and otherwise its page
        // never arrives.
        EXPECT_EQ(waiting.calls, 0);
        // Destroying the source cancels its downloads before the next case reuses the same cache
        // and server.
        sources.clear();
    }
}

TEST_F(ExternalDataSourceTest, SuspendHoldsPagesAndDownloadsResumeGoesOnCancelIgnoresLateReplies)
{
    auto source = makeSource(10, 100);
    source->suspendFetching();
    server.hold();
    source->answerLatest(); // stored, downloads queued, but no next page while suspended
    EXPECT_EQ(source->metadataForIndex().size(), 10u);
    EXPECT_EQ(source->requests.size(), 1u);
    // All ten downloads of the first page are queued while suspended; only the next page request
    // is held back.
    EXPECT_EQ(source->downloadCount(), 10u);

    source->resumeFetching();
    ASSERT_EQ(source->requests.size(), 2u);
    EXPECT_EQ(source->requests.back(), (Range { 10, 10 }));
    source->resumeFetching(); // already running: nothing
    EXPECT_EQ(source->requests.size(), 2u);

    // Eight downloads at a time: the server holds them until eight are running.
    ASSERT_TRUE(runUntil([&] { return server.running() == 8; }));
    server.release();
    ASSERT_TRUE(runUntil([&] { return source->downloadCount() == 0; }));
    // A peak of 8 with 10 downloads shows the concurrency cap.
    EXPECT_EQ(server.mostAtOnce(), 8);
    EXPECT_EQ(server.requestCount(), 10u);

    source->cancelFetching();
    EXPECT_TRUE(source->isFetchingCancelled());
    // After cancelling, both a late page and a late failure are ignored: no new metadata, no retry
    // timer and no request.
    source->answer({ 10, 10 });
    source->failedToGetMetadataForRange({ 10, 10 });
    EXPECT_EQ(source->metadataForIndex().size(), 10u);
    EXPECT_EQ(loop.pendingCount(), 0u); // no retry scheduled
    EXPECT_EQ(source->requests.size(), 2u);
}

TEST_F(ExternalDataSourceTest, AnIndexOutsideTheCountGetsAnErrorAtOnceAndPageSizeZeroRequestsNothing)
{
    auto source = makeSource(10, 20);
    // Each of these is outside 0 to 19: -1, 20 (equal to the count) and the largest int32. Each
    // one fails at once with the source's own error domain and code.
    for (int32_t index : { -1, 20, INT32_MAX }) {
        Served tile;
        source->requestThumbnailForIndex_withCompletionHandler(index, tile.handler());
        EXPECT_EQ(tile.calls, 1) << index;
        ASSERT_TRUE(tile.error) << index;
        EXPECT_EQ(tile.error->domain, ExternalDataSource::errorDomain);
        EXPECT_EQ(tile.error->code, ExternalDataSource::indexOutOfRangeErrorCode);
    }
    EXPECT_EQ(source->waitingHandlerCount(), 0u);
    // Out-of-range requests neither wait nor update the last unavailable index, which stays at 0.
    EXPECT_EQ(source->lastUnavailableIndex(), 0u);

    platform::SystemLogCapture log;
    // With a page size of 0, none of the calls below sends a page request, and the warning is
    // logged exactly once across all of them.
    auto unpaged = makeSource(0, 20);
    Served unpagedTile;
    unpaged->requestThumbnailForIndex_withCompletionHandler(5, unpagedTile.handler());
    unpaged->suspendFetching();
    unpaged->resumeFetching();
    unpaged->verifyNumberOfMetadataWithChangedCallback({});
    unpaged->answerCount(30);
    unpaged->failedToGetMetadataForRange({ 10, 10 });
    loop.advance(1);
    EXPECT_TRUE(unpaged->requests.empty());
    EXPECT_EQ(log.count("has a page size of 0"), 1u);
}

TEST_F(ExternalDataSourceTest, MemoryThumbnailsAreCappedEvictedOnesComeBackFromDiskAndAWarningEmptiesThem)
{
    // 64 << 20 bytes is 64 MiB.
    EXPECT_EQ(ExternalDataSource::thumbnailMemoryLimit, size_t(64) << 20);
    auto source = makeSource(10, 10);
    // A 75-point thumbnail at scale 2 is 150 × 150 pixels at 4 bytes each, 90,000 bytes.
    const size_t square = 150 * 150 * 4;
    // A cap of three thumbnails means that ten downloads leave only three in memory.
    source->setThumbnailMemoryLimitForTesting(3 * square);
    source->answerLatest();
    ASSERT_TRUE(runUntil([&] { return source->downloadCount() == 0; }));
    cache->waitUntilAllWritesFinished();
    EXPECT_EQ(source->memoryThumbnailCount(), 3u);
    EXPECT_EQ(source->memoryThumbnailBytes(), 3 * square);

    uint64_t evicted = 0;
    // The scan stops at the first index not held in memory, which is an evicted photo.
    while (source->memoryThumbnailForIndex(evicted))
        ++evicted;
    const size_t downloads = server.requestCount();
    Served tile;
    // The evicted photo comes back from disk without a server request and re-enters memory.
    // Another eviction keeps the count at three.
    source->requestThumbnailForIndex_withCompletionHandler(int32_t(evicted), tile.handler());
    ASSERT_TRUE(runUntil([&] { return tile.calls > 0; }));
    ASSERT_TRUE(tile.image);
    EXPECT_EQ(server.requestCount(), downloads);
    EXPECT_TRUE(source->memoryThumbnailForIndex(evicted));
    EXPECT_EQ(source->memoryThumbnailCount(), 3u);

    // A memory warning empties the thumbnails but keeps all ten metadata records.
    platform::MemoryWarningMonitor::postMemoryWarning();
    loop.runUntilIdle();
    EXPECT_EQ(source->memoryThumbnailCount(), 0u);
    EXPECT_EQ(source->memoryThumbnailBytes(), 0u);
    EXPECT_EQ(source->metadataForIndex().size(), 10u);
}

// Whatever the server sends for a thumbnail, the tile gets an error and nothing is kept.
TEST_F(ExternalDataSourceTest, ABadThumbnailEndsInTheErrorRoad)
{
    const std::string jpeg = jpegBytes(200, 160);
    struct Case {
        const char* name;
        LocalHTTPReply reply;
    };
    // The body is padded to 1 MiB and sent 50 times, about 50 MB in all.
    LocalHTTPReply huge = RecordingImageServer::reply(200, "image/jpeg", jpeg);
    huge.body.resize(1 << 20, '\0');
    huge.bodyRepeat = 50;
    LocalHTTPReply cutInTransit = RecordingImageServer::reply(200, "image/jpeg", jpeg.substr(0, jpeg.size() / 2));
    // The Content-Length header claims the whole JPEG while only half of it is sent.
    cutInTransit.contentLength = std::to_string(jpeg.size());
    LocalHTTPReply stall;
    stall.stall = true;
    const std::vector<Case> cases {
        { "HTML with status 200", RecordingImageServer::reply(200, "text/html", "<html><body>Not here</body></html>") },
        { "HTML labelled as a JPEG", RecordingImageServer::reply(200, "image/jpeg", "<html><body>Not here</body></html>") },
        { "a header claiming 60000 x 60000", RecordingImageServer::reply(200, "image/jpeg", withClaimedSize(jpeg, 60000, 60000)) },
        { "a 50 MB body", huge },
        { "a truncated JPEG", RecordingImageServer::reply(200, "image/jpeg", jpeg.substr(0, jpeg.size() / 2)) },
        { "a body cut off in transit", cutInTransit },
        { "404", RecordingImageServer::reply(404, "text/html", "missing") },
        { "500", RecordingImageServer::reply(500, "text/plain", "broken") },
        { "a stall past the time-out", stall },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Every request in this case gets the same reply, whatever its path.
        server.setAnswer([reply = cases[i].reply](const LocalHTTPRequest&) { return reply; });
        auto source = makeSource(1, 1);
        // The real 15 s would make the test wait for it; the request carries it (checked below).
        source->setThumbnailTimeoutIntervalForTesting(1);
        Served tile;
        source->requestThumbnailForIndex_withCompletionHandler(0, tile.handler());
        source->answerLatest();
        ASSERT_TRUE(source->downloadForIndex(0));
        // Thumbnail requests skip the local URL cache and send no cookies.
        EXPECT_EQ(source->downloadForIndex(0)->request().cachePolicy, platform::NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData);
        EXPECT_FALSE(source->downloadForIndex(0)->request().httpShouldHandleCookies);
        ASSERT_TRUE(runUntil([&] { return tile.calls > 0; }));
        EXPECT_FALSE(tile.image);
        EXPECT_TRUE(tile.error);
        EXPECT_EQ(source->memoryThumbnailCount(), 0u);
        // A failed thumbnail is written neither to memory nor to the disk cache.
        EXPECT_FALSE(cache->hasImageForKey("photo-0"));
        sources.clear();
    }
    // With the server held, the queued download's request can be read for the real 15-second
    // time-out.
    auto source = makeSource(1, 1);
    server.hold();
    source->answerLatest();
    EXPECT_EQ(source->downloadForIndex(0)->request().timeoutInterval, ExternalDataSource::thumbnailRequestTimeout);
    EXPECT_EQ(ExternalDataSource::thumbnailRequestTimeout, 15);
}

TEST_F(ExternalDataSourceTest, AChosenPhotoGoesToTheFetcherWithItsAddressOrWithout)
{
    auto source = makeSource(4, 8);
    EXPECT_EQ(source->analyticsName(), "Scripted");
    source->answerLatest();
    platform::SystemLogCapture log;
    // Photo 2's metadata carries a full-size address, so the fetcher gets it.
    source->selectedImageAtIndex(2);
    // Pages answered from here on have no full-size address, so photo 5 goes to the fetcher with
    // none and the error is logged.
    source->withFullsizeURL = false;
    source->answer({ 4, 4 });
    source->selectedImageAtIndex(5);
    // Index 6000 has no metadata at all, so the fetcher still gets a call without an address, with
    // its own error in the log.
    source->selectedImageAtIndex(6000);
    ASSERT_EQ(fetcher->urls.size(), 3u);
    EXPECT_EQ(fetcher->urls[0], "https://photos.test/full/2.jpg");
    EXPECT_EQ(fetcher->urls[1], std::nullopt);
    EXPECT_EQ(fetcher->urls[2], std::nullopt);
    EXPECT_TRUE(log.contains("ERROR getting fullsize URL from metadata"));
    EXPECT_TRUE(log.contains("ERROR getting metadata for index 6000"));
}

// Replies that come after the page went: the source ignores them once cancelled, and a source
// already destroyed is never reached (its concrete source holds it weakly, as these completions do).
TEST_F(ExternalDataSourceTest, LateRepliesAfterTheSourceWentChangeNothing)
{
    auto source = makeSource(10, 100);
    // The count callback must never run, because its reply comes only after the source is gone.
    source->verifyNumberOfMetadataWithChangedCallback([](bool) { ADD_FAILURE() << "a destroyed source answered"; });
    // The pending count reply is moved out of the source, so it can be called once the source has
    // been destroyed.
    auto late = std::move(source->countRequests.back());
    Served tile;
    source->requestThumbnailForIndex_withCompletionHandler(3, tile.handler());
    server.hold();
    source->answerLatest();
    ASSERT_TRUE(runUntil([&] { return server.running() > 0; }));
    // Both the local and fixture references are dropped, and the weak pointer confirms the source
    // is really destroyed.
    std::weak_ptr<ScriptedDataSource> gone = source;
    source.reset();
    sources.clear();
    EXPECT_TRUE(gone.expired());
    server.release();
    // A count of 7 would differ from 100 and trigger a reset if the reply still reached a source.
    late(7, std::nullopt);
    loop.runUntilIdle();
    EXPECT_EQ(tile.calls, 0);
}

} // namespace
