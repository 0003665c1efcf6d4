/*
 * Tests the page that shows a photo library as a grid of days, and the header view those days use.
 * The fixture writes photos with chosen times into a pictures folder, opens the intake's
 * acquisition manager over it, builds the page on that manager, and shows it under a navigation
 * controller in its own key window with a touch synthesizer. The order is fixed: openLibrary, then
 * optionally walkLibrary, then makePage, then show. Time is the test clock, which slowLibrary
 * advances on each on-the-spot fetch, and loop work runs only when a test drives the loop.
 * TearDown undoes every global hook that SetUp installs.
 */
#include "PhotoKitAllMomentVC.h"

#include "../UIKit/CollectionViewTestSupport.h"
#include "IntakeTestSupport.h"
#include "MomentsTestSupport.h"
#include "ScriptedImageManager.h"

#include "NSLocale.h"
#include "PHAsset.h"
#include "PhotoKitAssetThumbnailCell.h"
#include "PhotoKitMomentHeaderView.h"
#include "TouchSynthesizer.h"
#include "UICollectionView.h"
#include "UILabel.h"
#include "UIImage.h"
#include "UINavigationController.h"
#include "UIWindow.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace platform;
using tavric::test::MomentsPicturesFolder;

namespace {

// Photo times below are Unix seconds built from these: firstDay plus whole days plus a few
// seconds, so that photos of one day keep a distinct order.
constexpr int64_t day = MomentsPicturesFolder::day;
constexpr int64_t firstDay = MomentsPicturesFolder::firstDay;

// Uses members inherited from IntakeTest, such as loop, clock, manager, hud, modal, delegate and
// runUntil.
class PhotoKitAllMomentVCTest : public tavric::test::IntakeTest {
protected:
    void SetUp() override
    {
        IntakeTest::SetUp();
        // A fixed language keeps header dates such as "Jan 1" and "May 11, 2018" the same on every
        // machine.
        NSLocale::setPreferredLanguagesForTesting({ "en-US" });
        // Thumbnail requests from the page go to the scripted manager, which records them and
        // answers only when a test calls answer.
        PhotoKitAllMomentVC::setThumbnailImageManagerForTesting(images);
        PHPhotoLibrary::setAuthorizationStatusForTesting(PHAccessLevel::ReadWrite, PHAuthorizationStatus::NotDetermined);
    }
    void TearDown() override
    {
        // The on-screen objects go first and the page before the manager it was built on, so
        // nothing on screen outlives them.
        touches.reset();
        pageWindow.reset();
        navigation.reset();
        page.reset();
        if (manager && manager->momentPrefetcher()) {
            // The hook set by slowLibrary captures this fixture and must not fire after the test.
            manager->momentPrefetcher()->setBeforeOnDemandFetchForTesting(nullptr);
            // A library change late in a test starts a new walk that nothing waits for; the
            // library may still be alive in it and deliver what it fetches after the loop's last
            // turn, as work left on the loop. The walk ends here, and what it delivered runs.
            manager->momentPrefetcher()->stopPrefetchingMoments();
            loop.runUntilIdle();
        }
        manager.reset();
        pictures.close();
        // Clearing the global hooks keeps them from leaking into the next test.
        PhotoKitAllMomentVC::setThumbnailImageManagerForTesting(nullptr);
        NSLocale::setPreferredLanguagesForTesting({});
        IntakeTest::TearDown();
    }

    // The intake of the own browser over the pictures folder, its moment walk not started.
    void openLibrary()
    {
        pictures.open();
        // No edit session, main editor view or save session is needed to browse and tap photos.
        manager = ImageAcquisitionManager::initWithHUDManager_modalManager_editSession_mainEditorView_saveSession(hud, modal, nullptr,
                                                                                                                 nullptr, nullptr);
        manager->setDelegate(delegate);
        ASSERT_TRUE(manager->momentPrefetcher());
    }
    // Valid only after openLibrary; it dereferences without a check.
    PhotoKitMomentPrefetcher& prefetcher() { return *manager->momentPrefetcher(); }
    // Each list fetched on the spot takes this long.
    void slowLibrary(double seconds)
    {
        // The hook moves the test clock forward before each fetch, so the page's time budget runs
        // out without real waiting. With 0.05 seconds per fetch, a first load over 40 days stops
        // at 20.
        prefetcher().setBeforeOnDemandFetchForTesting([this, seconds] { clock->advance(seconds); });
    }
    // Walks the library to its end; asked before the page exists, whose own promise this would replace.
    void walkLibrary()
    {
        prefetcher().startPrefetchingMoments();
        auto done = std::make_shared<bool>(false);
        // The error handler does nothing, so a walk that fails leaves done false and the assertion
        // below fails.
        prefetcher().promiseAllMomentAssetsFetchResults().done([done](const auto&) { *done = true; }, [](const Error&) { });
        ASSERT_TRUE(runUntil([&] { return *done; }));
    }
    void makePage()
    {
        page = PhotoKitAllMomentVC::initWithImageAcquirer(manager);
        // The page opens scrolled to the newest day, which sits at the bottom.
        page->setStartAtBottom(true);
        page->setMenuTitle("All Photos");
    }
    // The page on screen, below a navigation bar, in a window of its own.
    void show()
    {
        navigation = UINavigationController::initWithRootViewController(page);
        pageWindow = tavric::test::keyWindowShowing(navigation);
        touches = std::make_unique<TouchSynthesizer>(pageWindow);
        // Lets the first layout and any queued loading run before the test looks at the grid.
        loop.runUntilIdle();
    }
    UICollectionView& grid() { return *page->collectionView(); }
    void scrollTo(CGFloat y)
    {
        grid().setContentOffset({ 0, y });
        // Laying out at once makes cell creation and any loading set off by the new offset happen
        // before the caller checks.
        grid().layoutIfNeeded();
    }
    // Where the item is on screen.
    CGFloat screenY(NSIndexPath path) { return grid().layoutAttributesForItemAtIndexPath(path)->frame.origin.y - grid().contentOffset().y; }
    std::string headerDate(int64_t section)
    {
        // A section's header sits at item 0 of that section; a header that is not laid out yields
        // "(no header)".
        auto header = std::dynamic_pointer_cast<PhotoKitMomentHeaderView>(grid().supplementaryViewForElementKind_atIndexPath(
            UICollectionElementKindSectionHeader, NSIndexPath::indexPathForItem_inSection(0, uint64_t(section))));
        return header ? header->dateLabel()->text() : "(no header)";
    }
    std::string shownAsset(NSIndexPath path)
    {
        grid().layoutIfNeeded();
        // "(none)" covers both an item with no cell laid out and a cell with no asset.
        auto cell = std::dynamic_pointer_cast<PhotoKitAssetThumbnailCell>(grid().cellForItemAtIndexPath(path));
        return cell && cell->asset() ? cell->asset()->localIdentifier() : "(none)";
    }
    void tap(NSIndexPath path)
    {
        const CGRect frame = grid().layoutAttributesForItemAtIndexPath(path)->frame;
        // The item's centre is converted to window coordinates, which the synthesizer works in.
        touches->down(0, grid().convertPoint_toView({ CGRectGetMidX(frame), CGRectGetMidY(frame) }, nullptr));
        loop.advance(0.05);
        touches->up(0);
        loop.advance(0.05);
    }
    // A finger that drags the grid down (towards earlier days) and stays down.
    void dragDown(CGFloat distance)
    {
        // The finger starts 200 points below the visible top, at x 160.
        const CGPoint start = grid().convertPoint_toView({ 160, grid().contentOffset().y + 200 }, nullptr);
        touches->down(0, start);
        // Ten moves at 60 per second, each adding a tenth of the distance; no up is sent, so the
        // grid stays dragging until the test lifts the finger.
        for (int i = 1; i <= 10; ++i) {
            loop.advance(1.0 / 60);
            touches->move(0, { start.x, start.y + distance * i / 10 });
        }
    }

    tavric::test::ScopedPhotosGeneration generation { PhotosSystemGeneration::BeforeVersion14 };
    MomentsPicturesFolder pictures;
    std::shared_ptr<tavric::test::ScriptedImageManager> images = std::make_shared<tavric::test::ScriptedImageManager>();
    std::shared_ptr<PhotoKitAllMomentVC> page;
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<UIWindow> pageWindow;
    std::unique_ptr<TouchSynthesizer> touches;
    tavric::test::CollectionViewConsistencyGuard consistency;
};

TEST_F(PhotoKitAllMomentVCTest, AnEmptyLibraryOrOneOfVideosOnlyShowsNothingAndDoesNotScroll)
{
    // The folder holds no photo, only one 2048-byte file with an .mp4 name under clips.
    std::filesystem::create_directories(pictures.root / "clips");
    Data movie = { 0, 0, 0, 24, 'f', 't', 'y', 'p', 'm', 'p', '4', '2', 0, 0, 0, 0, 'i', 's', 'o', 'm', 'm', 'p', '4', '2' };
    movie.resize(2048);
    std::ofstream(pictures.root / "clips" / "a.mp4", std::ios::binary).write(reinterpret_cast<const char*>(movie.data()), 2048);
    openLibrary();
    makePage();
    show();
    EXPECT_EQ(grid().numberOfSections(), 0);
    EXPECT_TRUE(page->allMomentsLoaded());
    // Opening at the bottom must not move an empty grid.
    EXPECT_EQ(grid().contentOffset().y, 0);
}

TEST_F(PhotoKitAllMomentVCTest, DaysAreSectionsOldestFirstWithRowsCountedByFoursAndTheYearOnEarlierYears)
{
    // Days lie 600, 400, 200 and 0 days before firstDay. Rows are counted by fours, one per
    // started row: 1, 4, 5 and 8 photos give 1 + 1 + 2 + 2 = 6.
    const int counts[] = { 1, 4, 5, 8 };
    for (int d = 0; d < 4; ++d) {
        for (int i = 0; i < counts[d]; ++i)
            pictures.writePhoto("d" + std::to_string(d) + "/p" + std::to_string(i) + ".jpg", firstDay + (d - 3) * 200 * day + i);
    }
    // Now is ten days after firstDay, so only the newest day falls in the current year.
    clock->setNow(Date::fromUnixTime(double(firstDay + 10 * day)).secondsSinceReferenceDate);
    openLibrary();
    makePage();
    EXPECT_EQ(page->numThumbnailRows(), 1 + 1 + 2 + 2);
    ASSERT_EQ(page->moments().size(), 4u);
    // Moments are ordered newest first while sections run oldest first, so moment 0 is section 3.
    EXPECT_EQ(page->sectionForMomentIndex(0), 3);
    show();
    ASSERT_EQ(grid().numberOfSections(), 4);
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(grid().numberOfItemsInSection(s), counts[s]);
    // Item 8 is one past the eight photos of section 3, and section 4 does not exist; both give no
    // asset.
    EXPECT_FALSE(page->assetForIndexPath(NSIndexPath::indexPathForItem_inSection(8, 3)));
    EXPECT_FALSE(page->assetForIndexPath(NSIndexPath::indexPathForItem_inSection(0, 4)));
    EXPECT_TRUE(grid().showsVerticalScrollIndicator());
    // The newest day, of this year, shows the day and month only; earlier years name their year.
    EXPECT_EQ(headerDate(3), "Jan 1");
    EXPECT_EQ(headerDate(0), "May 11, 2018");
    EXPECT_EQ(headerDate(1), "Nov 27, 2018");
}

TEST_F(PhotoKitAllMomentVCTest, TheFirstLoadStopsAfterTimeAndRowsAtADayItFetchedItselfButNeverAtTheOldest)
{
    pictures.writeDays(40, 4);
    openLibrary();
    const struct {
        const char* name;
        double secondsPerFetch;
        bool walkedFirst;
        size_t days;
    } cases[] = {
        { "slow library", 0.05, false, 20 },
        { "fast library", 0, false, 40 },
        { "everything known from the walk", 0.05, true, 40 },
    };
    // Each case gets a fresh manager over the same 40 days of four photos. The slow case stops
    // after 20 days, the fast one reaches all 40, and a library walked beforehand supplies all 40
    // without fetching.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager = ImageAcquisitionManager::initWithHUDManager_modalManager_editSession_mainEditorView_saveSession(hud, modal, nullptr,
                                                                                                                 nullptr, nullptr);
        if (c.walkedFirst)
            walkLibrary();
        slowLibrary(c.secondsPerFetch);
        makePage();
        EXPECT_EQ(page->moments().size(), c.days);
        EXPECT_EQ(page->allMomentsLoaded(), c.days == 40);
        // Dropping the page and the clock hook keeps one case from affecting the next.
        page.reset();
        prefetcher().setBeforeOnDemandFetchForTesting(nullptr);
    }
    // A slow library that fits in the first load: it does not stop at its oldest day.
    std::filesystem::remove_all(pictures.root);
    pictures.writeDays(20, 4);
    // Closed so that openLibrary can open the rewritten folder again.
    pictures.close();
    openLibrary();
    slowLibrary(0.05);
    makePage();
    // Twenty days is where the slow case above stopped; here that day is the oldest, so the page
    // reports everything loaded.
    EXPECT_EQ(page->moments().size(), 20u);
    EXPECT_TRUE(page->allMomentsLoaded());
}

TEST_F(PhotoKitAllMomentVCTest, ScrollingNearTheTopAddsEarlierDaysAboveWithoutAJump)
{
    pictures.writeDays(40, 4);
    openLibrary();
    slowLibrary(0.05);
    makePage();
    ASSERT_EQ(page->moments().size(), 20u);
    show();
    // The indicator stays hidden while earlier days are still to come.
    EXPECT_FALSE(grid().showsVerticalScrollIndicator());
    scrollTo(300);
    const NSIndexPath topDay = NSIndexPath::indexPathForItem_inSection(0, 0);
    scrollTo(150);
    // After the insert, item (0, 0) belongs to the new earlier day but starts where the old first
    // day started. So before is how far the old first day was above the screen at offset 150, and
    // that day, now section 1, must still be there.
    const double before = 150 - grid().layoutAttributesForItemAtIndexPath(topDay)->frame.origin.y;
    EXPECT_EQ(page->moments().size(), 21u) << "one earlier day, fetched on the spot";
    EXPECT_NEAR(screenY(NSIndexPath::indexPathForItem_inSection(0, 1)), -before, 0.5) << "the content jumped";

    while (!page->allMomentsLoaded())
        scrollTo(100);
    EXPECT_EQ(page->moments().size(), 40u);
    EXPECT_TRUE(grid().showsVerticalScrollIndicator());
    scrollTo(0);
    EXPECT_EQ(page->moments().size(), 40u);
}

TEST_F(PhotoKitAllMomentVCTest, TheWalkFinishingDuringADragLoadsEverythingOnlyOnceScrollingStops)
{
    pictures.writeDays(40, 4);
    openLibrary();
    slowLibrary(0.05);
    makePage();
    show();
    // Only the first load is slowed; the walk below runs at full speed.
    prefetcher().setBeforeOnDemandFetchForTesting(nullptr);
    const size_t firstLoad = page->moments().size();
    dragDown(120);
    ASSERT_TRUE(grid().isDragging());
    prefetcher().startPrefetchingMoments();
    // The finished walk only flags a reload while the finger is down.
    ASSERT_TRUE(runUntil([&] { return page->momentsNeedToBeReloadedAfterScrollingStops(); }));
    EXPECT_EQ(page->moments().size(), firstLoad) << "loaded under the finger";
    touches->up(0);
    // Five seconds is enough for the deceleration after the lift to end and the held reload to
    // apply.
    loop.advance(5);
    EXPECT_FALSE(grid().isDecelerating());
    EXPECT_EQ(page->moments().size(), 40u);
    EXPECT_TRUE(page->allMomentsLoaded());
}

// ---- Library changes ---------------------------------------------------------------------------

TEST_F(PhotoKitAllMomentVCTest, APhotoJoiningADayFarAboveTheScreenReloadsItsSection)
{
    pictures.writeDays(30, 4);
    openLibrary();
    walkLibrary();
    makePage();
    show();
    ASSERT_TRUE(page->allMomentsLoaded());
    // The oldest day is far above the screen; its count changes.
    pictures.writePhoto("day0/new.jpg", firstDay + 971 * day + 3000);
    // The change reaches the library, and after the loop settles section 0 has grown from four
    // photos to five.
    pictures.applyFileChanges();
    loop.runUntilIdle();
    EXPECT_EQ(grid().numberOfItemsInSection(0), 5);
}

// A day deleted and another added with the same number of rows: the grid must show the new day,
// never the deleted photos (a tap on them would fail).
TEST_F(PhotoKitAllMomentVCTest, AChangeThatSwapsADayForOneOfTheSameSizeStillReloadsTheGrid)
{
    // Three days; the newest is section 2 and is on screen.
    pictures.writeDays(3, 4);
    openLibrary();
    walkLibrary();
    makePage();
    show();
    const NSIndexPath newest = NSIndexPath::indexPathForItem_inSection(0, 2);
    const std::string before = shownAsset(newest);
    // Moved out rather than deleted, so that the new files cannot take its inodes (and with them
    // the identifiers of its photos).
    std::filesystem::rename(pictures.root / "day2", pictures.folder / "day2");
    for (int i = 0; i < 4; ++i)
        pictures.writePhoto("swap/s" + std::to_string(i) + ".jpg", firstDay + 1500 * day + i);
    pictures.applyFileChanges();
    loop.runUntilIdle();
    ASSERT_EQ(grid().numberOfSections(), 3);
    const std::string after = shownAsset(newest);
    EXPECT_NE(after, before) << "the deleted day is still on screen";
    // The cell must show the same photo the page's model returns for that path.
    ASSERT_TRUE(page->assetForIndexPath(newest));
    EXPECT_EQ(after, page->assetForIndexPath(newest)->localIdentifier());
}

TEST_F(PhotoKitAllMomentVCTest, ChangesWhileCoveredAreAppliedAtOnceAndShownByOneReloadOnReturn)
{
    pictures.writeDays(5, 4);
    openLibrary();
    walkLibrary();
    makePage();
    show();
    // A plain controller pushed on top covers the page.
    navigation->pushViewController_animated(UIViewController::init(), false);
    loop.runUntilIdle();
    ASSERT_FALSE(page->isViewVisible());
    std::filesystem::remove_all(pictures.root / "day1");
    pictures.applyFileChanges();
    loop.runUntilIdle();
    // The model drops the deleted day at once, while the grid keeps its old five sections until
    // the page is visible again.
    EXPECT_EQ(page->moments().size(), 4u);
    EXPECT_EQ(grid().numberOfSections(), 5) << "reloaded while covered";
    navigation->popViewControllerAnimated(false);
    loop.runUntilIdle();
    EXPECT_TRUE(page->isViewVisible());
    EXPECT_EQ(grid().numberOfSections(), 4);
}

TEST_F(PhotoKitAllMomentVCTest, APhotoDeletedBetweenItsCellAndTheTapEndsInTheFailureAlert)
{
    pictures.writeDays(2, 4);
    openLibrary();
    walkLibrary();
    makePage();
    show();
    // The last of four photos in the newest day.
    const NSIndexPath last = NSIndexPath::indexPathForItem_inSection(3, 1);
    ASSERT_NE(shownAsset(last), "(none)");
    // The file is removed without applyFileChanges, so the page still lists the photo when it is
    // tapped.
    std::filesystem::remove(pictures.root / "day1" / "p3.jpg");
    tap(last);
    ASSERT_TRUE(runUntil([&] { return loadEnded(); }));
    // The extra second lets the alert be presented.
    loop.advance(1);
    EXPECT_TRUE(delegate->arrivals.empty());
    ASSERT_TRUE(shownAlert());
    EXPECT_EQ(shownAlert()->title(), "Failed to load image");
}

TEST_F(PhotoKitAllMomentVCTest, ATappedPhotoGoesToTheIntake)
{
    pictures.writeDays(2, 4);
    // No walk: the tap works on a page built from the first load alone.
    openLibrary();
    makePage();
    show();
    tap(NSIndexPath::indexPathForItem_inSection(0, 1));
    ASSERT_TRUE(runUntil([&] { return loadEnded(); }));
    EXPECT_EQ(delegate->arrivals.size(), 1u);
}

// A thousand files arrive while the grid flings through the days: every change is applied
// against the grid's counts, and the grid ends showing what the library holds.
TEST_F(PhotoKitAllMomentVCTest, AThousandFileChangesDuringAFlingKeepTheGridConsistent)
{
    // Sixty days of four photos, walked in full before the bursts start.
    pictures.writeDays(60, 4);
    openLibrary();
    walkLibrary();
    makePage();
    show();
    int written = 0;
    for (int frame = 0; written < 1000; ++frame) {
        const CGFloat height = grid().collectionViewContentSize().height - grid().bounds().size.height;
        // Each frame scrolls 97 points further up from the bottom, wrapping at the top. The max
        // with 1 avoids a modulo by zero when the content fits the screen.
        scrollTo(std::max<CGFloat>(0, height - (frame * 97) % int(std::max<CGFloat>(1, height))));
        // Fifty photos per frame, over twenty frames, into seven folders. They are spread over 90
        // days, 700 to 789 days after firstDay, and each time is offset by its own count so that
        // no two are equal.
        for (int i = 0; i < 50; ++i, ++written)
            pictures.writePhoto("burst" + std::to_string(written % 7) + "/b" + std::to_string(written) + ".jpg",
                                firstDay + (700 + written % 90) * day + written);
        pictures.applyFileChanges();
        loop.runUntilIdle();
    }
    loop.runUntilIdle();
    EXPECT_EQ(size_t(grid().numberOfSections()), page->moments().size());
    int64_t shown = 0;
    for (int64_t s = 0; s < grid().numberOfSections(); ++s)
        shown += grid().numberOfItemsInSection(s);
    // 60 days of four photos plus the thousand new ones.
    EXPECT_EQ(shown, 60 * 4 + 1000);
}

} // namespace

namespace {

// A thumbnail of one flat colour, picked from the photo's identifier.
std::shared_ptr<UIImage> colouredThumbnail(const std::string& identifier)
{
    // Each channel lands in 60 to 219 from a different byte range of the hash, so one identifier
    // always gets the same colour within a run.
    const size_t hash = std::hash<std::string>()(identifier);
    const uint8_t r = uint8_t(60 + hash % 160), g = uint8_t(60 + (hash >> 8) % 160), b = uint8_t(60 + (hash >> 16) % 160);
    std::vector<uint8_t> pixels(16 * 16 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
        pixels[i + 3] = 255;
    }
    // NoneSkipLast ignores the fourth byte; the image is 16 by 16 at scale 1.
    return UIImage::imageWithCGImage_scale_orientation(Image::imageWithPixels(16, 16, std::move(pixels), ImageAlphaInfo::NoneSkipLast), 1,
                                                      ImageOrientation::Up);
}

// A header the grid reuses for a moment without dates shows no date, not the previous day's; the
// place follows the moment either way.
TEST(PhotoKitMomentHeaderViewTest, AReusedHeaderShowsNoDateForAMomentWithoutDates)
{
    auto header = PhotoKitMomentHeaderView::initWithFrame(CGRectMake(0, 0, 320, 26));
    const auto moment = [](const std::string& identifier, std::optional<std::string> place, std::optional<Date> start,
                           std::optional<Date> end) {
        // A moment with optional place, start and end dates; the last argument is passed as 1.
        return std::make_shared<PHAssetCollection>(identifier, std::move(place), PHAssetCollectionType::Moment,
                                                   PHAssetCollectionSubtype::Any, start, end, 1);
    };
    const Date dated = Date::fromUnixTime(double(firstDay - 2 * day));
    const struct {
        std::shared_ptr<PHAssetCollection> moment;
        bool dateShown;
        std::string place;
    } steps[] = { { moment("a", "Harbour", std::nullopt, dated), true, "Harbour" },
                  { moment("b", "Hills", std::nullopt, std::nullopt), false, "Hills" },
                  { moment("c", std::nullopt, dated, std::nullopt), true, "" },
                  { moment("d", std::nullopt, std::nullopt, std::nullopt), false, "" } };
    // One header takes every moment in turn, as a reused header would, so the dateless steps check
    // that the previous date is cleared.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.moment->localIdentifier());
        header->setMoment(step.moment);
        EXPECT_EQ(header->dateLabel()->text().empty(), !step.dateShown) << header->dateLabel()->text();
        EXPECT_EQ(header->locationLabel()->text(), step.place);
    }
}

// The page as the menu shows it (320 points wide), rendered to "AllPhotos.png" beside the test
// program: day headers with the year on earlier years, the newest day at the bottom.
TEST_F(PhotoKitAllMomentVCTest, ThePageRendersItsDaysWithHeadersOpenAtTheBottom)
{
    // Days lie 400, 370, 20, 3, 1 and 0 days before firstDay + 200 days, with photos a minute
    // apart.
    const int counts[] = { 6, 3, 9, 4, 2, 7 };
    const int64_t days[] = { -400, -370, -20, -3, -1, 0 };
    for (int d = 0; d < 6; ++d) {
        for (int i = 0; i < counts[d]; ++i)
            pictures.writePhoto("d" + std::to_string(d) + "/p" + std::to_string(i) + ".jpg", firstDay + 200 * day + days[d] * day + i * 60);
    }
    // Now is one day after the newest day, so the two newest headers show no year and the oldest
    // does.
    clock->setNow(Date::fromUnixTime(double(firstDay + 201 * day)).secondsSinceReferenceDate);
    openLibrary();
    makePage();
    navigation = UINavigationController::initWithRootViewController(page);
    page->setTitle("All Photos");
    // The window is built by hand at the menu's 320-point width, so this test has no touch
    // synthesizer.
    pageWindow = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 560));
    pageWindow->setRootViewController(navigation);
    pageWindow->makeKeyAndVisible();
    pageWindow->layoutIfNeeded();
    loop.runUntilIdle();
    // Every thumbnail asked for so far gets its colour; the next loop turn and layout put the
    // images in their cells.
    for (size_t i = 0; i < images->requests.size(); ++i)
        images->answer(i, { colouredThumbnail(images->requests[i].identifier), {} });
    loop.runUntilIdle();
    pageWindow->layoutIfNeeded();

    ASSERT_EQ(grid().numberOfSections(), 6);
    EXPECT_EQ(headerDate(5), "Jul 19");
    EXPECT_EQ(headerDate(4), "Jul 18");
    // The program's own path comes from /proc/self/exe, so the image lands beside the test binary
    // on Linux.
    const std::filesystem::path png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "AllPhotos.png";
    EXPECT_TRUE(pageWindow->renderToPNG(png.string(), 2)) << png;
    // The top of the grid shows the oldest day, with its year, and is rendered to a second image.
    scrollTo(0);
    EXPECT_EQ(headerDate(0), "Jun 15, 2019");
    const std::filesystem::path top = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "AllPhotosTop.png";
    EXPECT_TRUE(pageWindow->renderToPNG(top.string(), 2)) << top;
}

} // namespace
