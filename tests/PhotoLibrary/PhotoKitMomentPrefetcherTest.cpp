/*
 * Tests the moment prefetcher, which walks the library's moments on its own queue and fills a
 * table from moment identifier to that moment's asset fetch result. The walk fulfils promises for
 * the table. The tests cover when a promise is fulfilled, reuse of on-demand fetches, a restart
 * when the moment list changes, stopping and restarting with the library's observation, and
 * replacement of a changed day's list. They also cover the race between asking and completion.
 * Hooks run on the walk's thread before each moment and before completion, so a test can count
 * walks or hold one. A second fixture checks which intake managers create a prefetcher.
 */
#include "PhotoKitMomentPrefetcher.h"

#include "../Platform/VirtualTimeFixture.h"
#include "IntakeTestSupport.h"
#include "MomentsTestSupport.h"

#include "PHPhotoLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace platform;
using tavric::test::MomentsPicturesFolder;

namespace {

using Table = PhotoKitMomentPrefetcher::MomentAssetTable;

class PhotoKitMomentPrefetcherTest : public VirtualTimeFixture {
protected:
    void TearDown() override
    {
        // Only a weak pointer, so the wait below ends when the last owner, possibly a cancelled
        // walk, lets go.
        std::weak_ptr<platform::PicturesLibrary> library = pictures.library;
        prefetcher.reset();
        pictures.close();
        // A walk that was cancelled as the test ended may still hold the library on the
        // prefetcher's queue; the library's rescan timer goes from the main loop with it.
        EXPECT_TRUE(runUntil([&] { return library.expired(); }));
        loop.runUntilIdle();
        VirtualTimeFixture::TearDown();
    }
    // Runs the main loop until the promise has settled; its table, or nothing when it never did.
    std::optional<Table> await(const PhotoKitMomentPrefetcher::TablePromise& promise)
    {
        // Shared with the continuation so it outlives this frame; a rejection leaves it empty, so
        // a rejected or never-settled promise returns nullopt once runUntil gives up.
        auto settled = std::make_shared<std::optional<Table>>();
        promise.done([settled](const Table& table) { *settled = table; }, [](const Error&) { });
        runUntil([&] { return settled->has_value(); });
        return *settled;
    }
    // Counted straight from the library with no options, apart from the prefetcher's table.
    size_t momentCount() const { return pictures.library->fetchMomentsWithOptions(nullptr).count(); }

    MomentsPicturesFolder pictures;
    std::shared_ptr<PhotoKitMomentPrefetcher> prefetcher;
};

TEST_F(PhotoKitMomentPrefetcherTest, APromiseIsFulfilledByTheWalkOrAtOnceAfterItAndOnlyTheNewestPendingOneCounts)
{
    // The assertions below expect three moments of two assets each from this.
    pictures.writeDays(3, 2);
    pictures.open();
    prefetcher = PhotoKitMomentPrefetcher::init();
    EXPECT_EQ(prefetcher->library(), pictures.library);

    // Asked before any walk: the first walk fulfils the newer of two promises.
    auto dropped = prefetcher->promiseAllMomentAssetsFetchResults();
    // Two promises before any walk; only the newer one counts.
    auto kept = prefetcher->promiseAllMomentAssetsFetchResults();
    bool droppedSettled = false;
    // Both paths set the flag, so the check below catches a fulfilment and a rejection alike.
    dropped.done([&](const Table&) { droppedSettled = true; }, [&](const Error&) { droppedSettled = true; });
    prefetcher->startPrefetchingMoments();
    const auto table = await(kept);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size(), 3u);
    for (const auto& [moment, assets] : *table)
        EXPECT_EQ(assets.count(), 2u) << moment;
    // Gives any late continuation for the dropped promise its chance before the check.
    loop.runUntilIdle();
    EXPECT_FALSE(droppedSettled);

    // After the walk: at once, from the table as it stands.
    const auto again = await(prefetcher->promiseAllMomentAssetsFetchResults());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 3u);
    EXPECT_EQ(prefetcher->snapshotFetchedMomentsAssetsFetchResults().size(), 3u);
}

TEST_F(PhotoKitMomentPrefetcherTest, OnDemandFetchesAreKeptAndTheWalkFetchesNoMomentTwice)
{
    pictures.writeDays(2, 1);
    pictures.open();
    prefetcher = PhotoKitMomentPrefetcher::init();
    // Uses the prefetcher's own fetch options, so index 0 is a moment the walk will meet.
    auto moments = pictures.library->fetchMomentsWithOptions(&prefetcher->momentsFetchOptions());
    ASSERT_EQ(moments.count(), 2u);
    // Starts true so the first call must clear it.
    bool cached = true;
    auto onDemand = prefetcher->fetchResultForAssetCollection_wasAlreadyCached(*moments.objectAtIndex(0), &cached);
    EXPECT_FALSE(cached);
    EXPECT_EQ(onDemand.count(), 1u);
    auto second = prefetcher->fetchResultForAssetCollection_wasAlreadyCached(*moments.objectAtIndex(0), &cached);
    EXPECT_TRUE(cached);
    // The second call hands back the kept result, not a new fetch.
    EXPECT_TRUE(second.isSameResult(onDemand));

    prefetcher->startPrefetchingMoments();
    const auto table = await(prefetcher->promiseAllMomentAssetsFetchResults());
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size(), 2u);
    // The walk took the on-demand result for that moment instead of fetching it again.
    EXPECT_TRUE(table->at(moments.objectAtIndex(0)->localIdentifier()).isSameResult(onDemand));
}

// A change of the moment list cancels the walk part-way: it stops at its next moment, fetches
// none of the rest of its (old) list and completes nothing; the new walk fetches only the days
// missing from the table and fulfils the promise.
TEST_F(PhotoKitMomentPrefetcherTest, AChangeOfTheMomentListRestartsTheWalkAndTheCancelledWalkFulfilsNothing)
{
    pictures.writeDays(3, 1);
    pictures.open();
    prefetcher = PhotoKitMomentPrefetcher::init();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> walksStarted { 0 };
    std::atomic<bool> firstWalkHeld { false };
    std::atomic<int> walksAtTheirEnd { 0 };
    std::atomic<int> momentsLookedAtByTheFirstWalk { 0 };
    // Each thread records which walk it is in, set when a walk reaches index 0, so the hook can
    // tell the first walk from a later one on a reused thread.
    thread_local int walk = 0;
    // The first walk counts each moment it looks at and blocks at index 1, after fetching index 0
    // only, until the test releases it.
    prefetcher->setBeforeWalkMomentForTesting([&, released](size_t index) {
        if (index == 0)
            walk = ++walksStarted;
        if (walk != 1)
            return;
        ++momentsLookedAtByTheFirstWalk;
        if (index == 1) {
            firstWalkHeld = true;
            // Blocks the walk's thread, not the main loop, so the test can keep running the loop
            // meanwhile.
            released.wait();
        }
    });
    prefetcher->setBeforeWalkCompletesForTesting([&] { ++walksAtTheirEnd; });
    auto promise = prefetcher->promiseAllMomentAssetsFetchResults();
    prefetcher->startPrefetchingMoments();
    ASSERT_TRUE(runUntil([&] { return firstWalkHeld.load(); }));
    const Table before = prefetcher->snapshotFetchedMomentsAssetsFetchResults();
    ASSERT_EQ(before.size(), 1u) << "held after its first day";

    // A photo 2000 days past the first day makes a fourth moment, as the count below checks.
    pictures.writePhoto("new/n.jpg", MomentsPicturesFolder::firstDay + 2000 * MomentsPicturesFolder::day);
    pictures.applyFileChanges();
    ASSERT_EQ(momentCount(), 4u);
    // Released only after the change is applied, so the first walk resumes already cancelled: it
    // has looked at indexes 0 and 1 (two moments) and goes no further.
    release.set_value();

    const auto table = await(promise);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size(), 4u) << "fulfilled by the new walk";
    EXPECT_EQ(walksAtTheirEnd.load(), 1) << "only the new walk went through its list";
    EXPECT_EQ(momentsLookedAtByTheFirstWalk.load(), 2) << "the cancelled walk stopped at its next moment";
    // The new walk kept the result the first walk stored for its one day.
    for (const auto& [moment, assets] : before)
        EXPECT_TRUE(table->at(moment).isSameResult(assets)) << "a known day was fetched again";
}

// The shared library outlives the editor whose intake started the walk: stopping ends the walk
// and the observation, and with them the library's minute rescan on the main loop, while the
// library stays; a later start observes and walks again.
TEST_F(PhotoKitMomentPrefetcherTest, StoppingEndsTheWalkAndTheLibrarysRescansWhileTheLibraryStays)
{
    pictures.writeDays(2, 1);
    // A library nobody else observes.
    auto library = PicturesLibrary::libraryAtRoot(pictures.root.string(), PicturesLibrary::FileEventThread::None);
    library->fetchAssetsWithOptions(nullptr);
    // The prefetcher is made only once the scan is done.
    library->waitUntilScanned();
    prefetcher = PhotoKitMomentPrefetcher::initWithLibrary(library);
    std::atomic<int> walks { 0 };
    prefetcher->setBeforeWalkCompletesForTesting([&walks] { ++walks; });
    auto first = prefetcher->promiseAllMomentAssetsFetchResults();
    prefetcher->startPrefetchingMoments();
    // value_or turns a promise that never settled into an empty table, so the size check fails
    // instead of reading an empty optional.
    ASSERT_EQ(await(first).value_or(Table {}).size(), 2u);
    library->waitUntilScanned();
    loop.runUntilIdle();
    // While the prefetcher observes, the library keeps work pending on the main loop.
    EXPECT_GT(loop.pendingCount(), 0u) << "the minute's rescan while observed";

    prefetcher->stopPrefetchingMoments();
    loop.runUntilIdle();
    EXPECT_EQ(loop.pendingCount(), 0u) << "nothing left on the main loop, though the library stays";
    pictures.writePhoto("new/n.jpg", MomentsPicturesFolder::firstDay + 2000 * MomentsPicturesFolder::day);
    library->rescan();
    library->waitUntilScanned();
    loop.runUntilIdle();
    // The hook counts only walks that reached completion; still one after the change.
    EXPECT_EQ(walks.load(), 1) << "a change after the stop starts no walk";

    prefetcher->startPrefetchingMoments();
    // Asked after the restart, so the second walk, seeing three moments, fulfils it.
    auto again = prefetcher->promiseAllMomentAssetsFetchResults();
    ASSERT_EQ(await(again).value_or(Table {}).size(), 3u);
    EXPECT_EQ(walks.load(), 2);
    // Stopped again, with the scan settled and the loop idle, so nothing of this observation is
    // left for teardown.
    prefetcher->stopPrefetchingMoments();
    library->waitUntilScanned();
    loop.runUntilIdle();
}

TEST_F(PhotoKitMomentPrefetcherTest, AChangedDayHasItsListReplacedByItsStateAfterTheChange)
{
    // Two days of two photos each.
    pictures.writeDays(2, 2);
    pictures.open();
    prefetcher = PhotoKitMomentPrefetcher::init();
    prefetcher->startPrefetchingMoments();
    ASSERT_TRUE(await(prefetcher->promiseAllMomentAssetsFetchResults()));
    // Day one loses a photo (2 to 1) and day zero gains one (2 to 3).
    std::filesystem::remove(pictures.root / "day1" / "p0.jpg");
    pictures.writePhoto("day0/p9.jpg", MomentsPicturesFolder::firstDay + 999 * MomentsPicturesFolder::day + 600);
    pictures.applyFileChanges();

    const auto table = await(prefetcher->promiseAllMomentAssetsFetchResults());
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 2u);
    // A multiset, since the table's order of moments is not checked; only the counts {1, 3} must
    // match.
    std::multiset<size_t> counts;
    for (const auto& [moment, assets] : *table)
        counts.insert(assets.count());
    EXPECT_EQ(counts, std::multiset<size_t>({ 1u, 3u }));
}

// The promise asked for on the main thread just as the walk completes on its queue: the two meet
// under one lock, so each promise is fulfilled, whichever comes first.
TEST_F(PhotoKitMomentPrefetcherTest, APromiseAskedForJustAsAWalkCompletesIsFulfilledEachTime)
{
    pictures.writeDays(3, 1);
    pictures.open();
    prefetcher = PhotoKitMomentPrefetcher::init();
    std::atomic<int> atTheEnd { 0 };
    prefetcher->setBeforeWalkCompletesForTesting([&atTheEnd] { ++atTheEnd; });
    int fulfilled = 0;
    for (int round = 1; round <= 1000; ++round) {
        // Each round restarts the walk and spins this thread until that round's completion hook
        // has run, so the promise is asked right around completion.
        prefetcher->startPrefetchingMoments();
        while (atTheEnd.load() < round)
            std::this_thread::yield();
        auto settled = std::make_shared<int>(0);
        // Adds 1 for a full table of three and 100 for any other size: two fulfilments give 2, a
        // wrong table at least 100.
        prefetcher->promiseAllMomentAssetsFetchResults().done([settled](const Table& table) { *settled += table.size() == 3 ? 1 : 100; },
                                                              [](const Error&) { });
        ASSERT_TRUE(runUntil([&] { return *settled != 0; })) << "round " << round << ": never fulfilled";
        // Runs the loop again so a second fulfilment would still show up in the check.
        loop.runUntilIdle();
        ASSERT_EQ(*settled, 1) << "round " << round;
        ++fulfilled;
    }
    EXPECT_EQ(fulfilled, 1000);
}

// ---- The intake manager makes it where the own browser is used ---------------------------------

class MomentPrefetcherIntakeTest : public tavric::test::IntakeTest {
protected:
    void TearDown() override
    {
        // The walks the intake managers started may still hold the library on their queue.
        std::weak_ptr<platform::PicturesLibrary> library = pictures.library;
        pictures.close();
        EXPECT_TRUE(runUntil([&] { return library.expired(); }));
        loop.runUntilIdle();
        IntakeTest::TearDown();
    }
    std::shared_ptr<ImageAcquisitionManager> makeManager()
    {
        // Only the fixture's HUD and modal managers are passed; the rest stay null, enough for
        // checking the prefetcher.
        return ImageAcquisitionManager::initWithHUDManager_modalManager_editSession_mainEditorView_saveSession(hud, modal, nullptr, nullptr,
                                                                                                              nullptr);
    }
    MomentsPicturesFolder pictures;
};

TEST_F(MomentPrefetcherIntakeTest, TheIntakeManagerMakesTheMomentWalkOnlyForTheOwnBrowserAndStartsItWhenAuthorised)
{
    pictures.writeDays(2, 1);
    pictures.open();
    EXPECT_FALSE(makeManager()->momentPrefetcher()) << "the system picker needs no moment walk";

    // Kept to the end of the test; with it, the manager makes a prefetcher, as the next assertion
    // checks.
    tavric::test::ScopedPhotosGeneration before14(PhotosSystemGeneration::BeforeVersion14);
    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAccessLevel::ReadWrite, PHAuthorizationStatus::NotDetermined);
    auto undecided = makeManager();
    ASSERT_TRUE(undecided->momentPrefetcher());
    auto waiting = std::make_shared<bool>(false);
    undecided->momentPrefetcher()->promiseAllMomentAssetsFetchResults().done([waiting](const Table&) { *waiting = true; },
                                                                              [](const Error&) { });
    // Only the loop runs here, and the promise stays open while access is undecided.
    loop.runUntilIdle();
    EXPECT_FALSE(*waiting) << "no walk before the user allowed access";

    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAccessLevel::ReadWrite, PHAuthorizationStatus::Authorized);
    auto authorised = makeManager();
    ASSERT_TRUE(authorised->momentPrefetcher());
    auto walked = std::make_shared<size_t>(0);
    authorised->momentPrefetcher()->promiseAllMomentAssetsFetchResults().done([walked](const Table& table) { *walked = table.size(); },
                                                                               [](const Error&) { });
    // runUntil rather than one idle pass, since the walk runs on the prefetcher's queue.
    ASSERT_TRUE(runUntil([&] { return *walked != 0; }));
    EXPECT_EQ(*walked, 2u);
}

} // namespace
