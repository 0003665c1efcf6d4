/*
 * Tests a prefetcher that fetches pages for the indexes of a metadata array and caches a window of
 * indexes beyond the last request, in the direction the requests are moving. The fixture's make
 * wires each prefetcher to a shared Fetches object. Fetches counts calls, can hold fetches made on
 * the prefetch queue until the test releases them, and counts live pages through their deleters.
 * Tests use waitForQueueFetch and allow to read queued, running and cached indexes at known
 * moments. TearDown releases every held fetch and then waits on every prefetcher it made, so no
 * queue work outlives a test.
 */
#include "QMGenericPrefetcher.h"

#include "NSOperationQueue.h"
#include "SystemLog.h"
#include "UIApplicationMemoryWarning.h"
#include "UIImage.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <vector>

using namespace platform;

namespace {

// The fetched object; index records the request it answers, so tests can check that the page
// handed back belongs to the index asked for.
struct Page {
    uint64_t index;
};
using Prefetcher = QMGenericPrefetcher<int, Page>;

// The fetch closure's side of a test: counts the calls per index and, while gated, holds every
// fetch made on the prefetch queue until the test allows that index once more. Fetches on the
// caller's thread always pass.
class Fetches {
public:
    // Counts every call, but numbers and holds only calls made on an operation queue. A queue call
    // numbered n for an index waits, while gated, until allow has been called n times for that
    // index. For example, the second queue fetch of 1 runs only once m_allowed[1] is at least 2.
    // The notify before waiting wakes waitForQueueFetch.
    std::shared_ptr<Page> fetch(uint64_t index)
    {
        std::unique_lock lock(m_mutex);
        ++m_calls[index];
        if (NSOperationQueue::currentQueue()) {
            const int call = ++m_queueCalls[index];
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return !m_gated || m_allowed[index] >= call; });
        }
        {
            std::lock_guard livesLock(m_lives->mutex);
            ++m_lives->alive;
        }
        // The deleter holds its own reference to the counter, so pages can outlive this Fetches
        // object when a test replaces fetches.
        auto lives = m_lives;
        return std::shared_ptr<Page>(new Page { index }, [lives](Page* page) {
            delete page;
            std::lock_guard lock(lives->mutex);
            --lives->alive;
            lives->changed.notify_all();
        });
    }
    // Until every page made has been destroyed.
    void waitUntilNoPageLives()
    {
        std::unique_lock lock(m_lives->mutex);
        m_lives->changed.wait(lock, [&] { return m_lives->alive == 0; });
    }
    // Set without the mutex; tests call it before the prefetcher that could fetch exists.
    void gate() { m_gated = true; }
    void allow(uint64_t index)
    {
        std::lock_guard lock(m_mutex);
        ++m_allowed[index];
        m_changed.notify_all();
    }
    // Clears the gate instead of adding allowances, so every held fetch and every later fetch
    // passes.
    void allowAll()
    {
        std::lock_guard lock(m_mutex);
        m_gated = false;
        m_changed.notify_all();
    }
    // Until the queue has entered the fetch of the index `call` times.
    void waitForQueueFetch(uint64_t index, int call = 1)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_queueCalls[index] >= call; });
    }
    int calls(uint64_t index)
    {
        std::lock_guard lock(m_mutex);
        return m_calls[index];
    }
    std::map<uint64_t, int> allCalls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    // Shared by Fetches and every page deleter. It has its own lock, so a deleter running on any
    // thread never takes m_mutex.
    struct Lives {
        std::mutex mutex;
        std::condition_variable changed;
        int alive = 0;
    };

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::shared_ptr<Lives> m_lives = std::make_shared<Lives>();
    bool m_gated = false;
    // All fetches per index, whichever thread made them.
    std::map<uint64_t, int> m_calls;
    // Only fetches entered on a queue; this is the number a held call compares with m_allowed.
    std::map<uint64_t, int> m_queueCalls;
    std::map<uint64_t, int> m_allowed;
};

class PrefetcherTest : public testing::Test {
protected:
    // Element i of the metadata holds i, so the fetch block's check confirms the prefetcher pairs
    // each index with its own metadata. The block captures the current Fetches by value, so when a
    // test later reassigns fetches, earlier prefetchers keep their old counter.
    std::shared_ptr<Prefetcher> make(size_t count)
    {
        std::vector<std::shared_ptr<int>> metadata;
        for (size_t i = 0; i < count; ++i)
            metadata.push_back(std::make_shared<int>(int(i)));
        auto fetchesOfTest = fetches;
        auto prefetcher = Prefetcher::initWithMetadataArray_fetchBlock(
            metadata, [fetchesOfTest](uint64_t index, const std::shared_ptr<int>& object) {
                EXPECT_EQ(uint64_t(*object), index);
                return fetchesOfTest->fetch(index);
            });
        made.push_back(prefetcher);
        return prefetcher;
    }
    void TearDown() override
    {
        // Must come first: waiting on a prefetcher whose fetches are still held would never
        // return.
        fetches->allowAll();
        for (auto& prefetcher : made)
            prefetcher->waitUntilPrefetchesFinished();
    }

    // Inclusive on both ends, e.g. indexes(4, 15) gives the 12 values 4 to 15; first must not
    // exceed last.
    static std::vector<uint64_t> indexes(uint64_t first, uint64_t last)
    {
        std::vector<uint64_t> all(last - first + 1);
        std::iota(all.begin(), all.end(), first);
        return all;
    }

    std::shared_ptr<Fetches> fetches = std::make_shared<Fetches>();
    std::vector<std::shared_ptr<Prefetcher>> made;
};

// The cases imply a window of five. Asking 0 caches 0 to 5, and then 3 adds 6 to 8. Asking 10
// caches 10 to 15, and then 9 (moving back) adds 8 down to 4. Asking 2 caches 2 to 7, and then 1
// adds only 0.
TEST_F(PrefetcherTest, PreparesTheWindowAheadInTheDirectionOfTravel)
{
    struct Case {
        const char* name;
        size_t count;
        std::vector<uint64_t> requests;
        std::vector<uint64_t> cached; // afterwards; each fetched exactly once
    };
    const Case cases[] = {
        { "forward from 0, then 3: only 6, 7 and 8 are new", 20, { 0, 3 }, indexes(0, 8) },
        { "back from 10 to 9 prepares 8 down to 4", 20, { 10, 9 }, indexes(4, 15) },
        { "back from 2 to 1 prepares only 0", 20, { 2, 1 }, indexes(0, 7) },
        { "the last index prepares nothing forward", 6, { 5 }, { 5 } },
        { "index 0 moving backward prepares nothing", 6, { 4, 0 }, { 0, 4, 5 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh counter per case, so the call counts belong to this case's prefetcher alone.
        fetches = std::make_shared<Fetches>();
        auto prefetcher = make(c.count);
        for (uint64_t index : c.requests) {
            auto page = prefetcher->objectAtIndex(index);
            ASSERT_TRUE(page);
            EXPECT_EQ(page->index, index);
            // Letting each window finish before the next request makes the next request find its
            // overlap cached, which is what the single-fetch check relies on.
            prefetcher->waitUntilPrefetchesFinished();
        }
        EXPECT_EQ(prefetcher->cachedIndexes(), c.cached);
        EXPECT_TRUE(prefetcher->queuedIndexes().empty());
        for (const auto& [index, calls] : fetches->allCalls())
            EXPECT_EQ(calls, 1) << index;
        // As many indexes fetched as cached, so nothing that was fetched was dropped.
        EXPECT_EQ(fetches->allCalls().size(), c.cached.size());
    }
}

// With two workers held on 1 and 2, the jump to 20 must cancel 3 to 5 before they start, while 1
// and 2 finish and are cached.
TEST_F(PrefetcherTest, WorkThatLeavesTheWindowIsCancelledBeforeItStartsWhileRunningWorkFinishes)
{
    fetches->gate();
    auto prefetcher = make(40);
    prefetcher->objectAtIndex(0);
    // Two at a time: 1 and 2 run (held), 3 to 5 wait.
    fetches->waitForQueueFetch(1);
    fetches->waitForQueueFetch(2);
    // The two running operations are listed along with the three waiting ones.
    EXPECT_EQ(prefetcher->queuedIndexes(), indexes(1, 5));

    // Called on the test thread, so the fetch for 20 itself is not held by the gate.
    prefetcher->objectAtIndex(20);
    EXPECT_EQ(prefetcher->queuedIndexes(), indexes(21, 25));
    fetches->allowAll();
    prefetcher->waitUntilPrefetchesFinished();
    for (uint64_t index : { 3, 4, 5 })
        EXPECT_EQ(fetches->calls(index), 0) << index;
    // A cancelled operation that was running still keeps what it made.
    std::vector<uint64_t> expected { 0, 1, 2, 20 };
    for (uint64_t index : indexes(21, 25))
        expected.push_back(index);
    EXPECT_EQ(prefetcher->cachedIndexes(), expected);
}

// After the jump to 20 and back to 3, a second operation B is queued for index 1 while the first
// one, A, still runs. The test checks that A's completion leaves B's entry in place.
TEST_F(PrefetcherTest, AFinishingOperationLeavesTheEntryOfALaterOperationForItsIndex)
{
    fetches->gate();
    auto prefetcher = make(40);
    prefetcher->objectAtIndex(0);
    fetches->waitForQueueFetch(1); // A: the first operation for index 1, held
    fetches->waitForQueueFetch(2);
    prefetcher->objectAtIndex(20); // A leaves the window while running
    prefetcher->objectAtIndex(3); // backward: 2, 1 and 0 wanted; B is queued for 1
    EXPECT_EQ(prefetcher->queuedIndexes(), (std::vector<uint64_t> { 1, 2 }));

    // A finishes; its worker takes the next operations (the cancelled ones finish at once), then
    // B, whose fetch the test holds: by then A has done all it does.
    fetches->allow(1);
    // The second queue entry into the fetch of 1 is B; the gate holds it there.
    fetches->waitForQueueFetch(1, 2);
    EXPECT_EQ(prefetcher->queuedIndexes(), (std::vector<uint64_t> { 1, 2 }));
    // A's page for 1 is kept, even though A was overtaken by B; 3 and 20 came from the caller's
    // thread.
    EXPECT_EQ(prefetcher->cachedIndexes(), (std::vector<uint64_t> { 0, 1, 3, 20 }));
}

// The request for 1 blocks while the queue's fetch of 1 is held, so it runs on another thread. One
// call in total shows it got the prefetched page rather than fetching again.
TEST_F(PrefetcherTest, AskingForAnIndexBeingPrefetchedWaitsForThatPrefetch)
{
    fetches->gate();
    auto prefetcher = make(10);
    prefetcher->objectAtIndex(0);
    fetches->waitForQueueFetch(1);
    auto asked = std::async(std::launch::async, [&] { return prefetcher->objectAtIndex(1); });
    fetches->allow(1);
    const auto page = asked.get();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->index, 1u);
    EXPECT_EQ(fetches->calls(1), 1);
}

TEST_F(PrefetcherTest, APrefetcherDroppedWhilePrefetchingFinishesItsWorkThenGoes)
{
    fetches->gate();
    auto prefetcher = make(10);
    // Drops the fixture's reference, so the reset below leaves only the prefetcher's own queued
    // work holding it; TearDown has nothing to wait on.
    made.clear();
    prefetcher->objectAtIndex(0);
    fetches->waitForQueueFetch(1);
    fetches->waitForQueueFetch(2);
    std::weak_ptr<Prefetcher> weak = prefetcher;
    prefetcher.reset();
    EXPECT_FALSE(weak.expired()) << "its queued work holds it";
    // The last operation releases it on a queue thread; its cache (page 0 among them) goes with it.
    fetches->allowAll();
    // Cached pages die only with the prefetcher, so reaching zero live pages shows it was
    // destroyed.
    fetches->waitUntilNoPageLives();
    EXPECT_TRUE(weak.expired());
    // The window's last index was still fetched after the prefetcher was dropped.
    EXPECT_EQ(fetches->calls(5), 1);
}

TEST_F(PrefetcherTest, ObjectsStayCachedOnlyWhenAskedToAndAMemoryWarningEmptiesTheCache)
{
    // By default a second request for 1 is answered from the cache, so only one fetch is made.
    auto kept = make(10);
    kept->objectAtIndex(1);
    kept->waitUntilPrefetchesFinished();
    kept->objectAtIndex(1);
    EXPECT_EQ(fetches->calls(1), 1);

    // A separate counter for the second prefetcher; kept still uses the old one.
    fetches = std::make_shared<Fetches>();
    auto handedOnce = make(10);
    handedOnce->setKeepObjectsCached(false);
    handedOnce->objectAtIndex(0);
    handedOnce->waitUntilPrefetchesFinished();
    // Index 0 was fetched on the caller's thread and handed over uncached; only the window 1 to 5
    // is cached.
    EXPECT_EQ(handedOnce->cachedIndexes(), indexes(1, 5));
    handedOnce->objectAtIndex(1); // from the cache, and out of it
    handedOnce->waitUntilPrefetchesFinished();
    EXPECT_EQ(handedOnce->cachedIndexes(), indexes(2, 6));
    handedOnce->objectAtIndex(1);
    EXPECT_EQ(fetches->calls(1), 2);

    // The warning empties both caches; the next request fetches on the caller's thread.
    EXPECT_FALSE(kept->cachedIndexes().empty());
    // Both live prefetchers drop their cache, and the byte count goes back to 0.
    MemoryWarningMonitor::postMemoryWarning();
    EXPECT_TRUE(kept->cachedIndexes().empty());
    EXPECT_TRUE(handedOnce->cachedIndexes().empty());
    EXPECT_EQ(kept->cachedBytes(), 0u);
}

// Out-of-range requests return null and are logged, without moving the last request or fetching
// anything.
TEST_F(PrefetcherTest, IndexesAreCheckedAgainstTheArray)
{
    auto prefetcher = make(3);
    prefetcher->objectAtIndex(1);
    prefetcher->waitUntilPrefetchesFinished();
    SystemLogCapture log;
    EXPECT_FALSE(prefetcher->objectAtIndex(3));
    EXPECT_FALSE(prefetcher->objectAtIndex(UINT64_MAX));
    EXPECT_EQ(log.count("QMGenericPrefetcher: asked for index"), 2u);
    EXPECT_EQ(prefetcher->lastRequestedIndex(), 1u);
    EXPECT_FALSE(fetches->allCalls().count(3));

    // Distances far beyond the array, or below one, stop at its ends.
    prefetcher->setPrefetchDistance(INT32_MAX);
    prefetcher->waitUntilPrefetchesFinished();
    EXPECT_EQ(prefetcher->cachedIndexes(), indexes(1, 2));
    // A negative distance leaves nothing queued.
    prefetcher->setPrefetchDistance(-4);
    EXPECT_TRUE(prefetcher->queuedIndexes().empty());

    auto empty = make(0);
    // On an empty array even index 0 is out of range.
    EXPECT_FALSE(empty->objectAtIndex(0));
    EXPECT_EQ(empty->count(), 0u);
}

// With a cost of 10 each and a limit of 35, the three nearest pages fit (30 bytes) and a fourth
// would make 40.
TEST_F(PrefetcherTest, TheCacheKeepsTheNearestObjectsWithinItsByteLimit)
{
    auto prefetcher = make(20);
    prefetcher->setObjectCostBlock([](const Page&) { return size_t(10); });
    prefetcher->setCacheByteLimit(35);
    prefetcher->objectAtIndex(0);
    prefetcher->waitUntilPrefetchesFinished();
    EXPECT_EQ(prefetcher->cachedIndexes(), indexes(0, 2));
    EXPECT_EQ(prefetcher->cachedBytes(), 30u);
    // One object larger than the limit is still kept.
    prefetcher->setCacheByteLimit(5);
    EXPECT_EQ(prefetcher->cachedIndexes(), (std::vector<uint64_t> { 0 }));

    // Images count their pixels by default.
    auto image = UIImage::imageWithCGImage(Image::imageWithPixels(10, 5, std::vector<uint8_t>(10 * 5 * 4, 255), ImageAlphaInfo::PremultipliedLast));
    ASSERT_TRUE(image);
    auto images = QMGenericPrefetcher<int, UIImage>::initWithMetadataArray_fetchBlock(
        { std::make_shared<int>(0), std::make_shared<int>(1) },
        [image](uint64_t, const std::shared_ptr<int>&) { return image; });
    images->objectAtIndex(0);
    images->waitUntilPrefetchesFinished();
    // Index 0 and its prefetched index 1 both hold the same image, and it is counted once per
    // entry: 2 times 200.
    EXPECT_EQ(images->cachedBytes(), 2u * 10 * 5 * 4);
}

} // namespace
