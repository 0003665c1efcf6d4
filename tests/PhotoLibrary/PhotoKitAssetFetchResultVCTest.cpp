/*
 * Tests the album grid page against a real PicturesLibrary built in the test's folder: a "Trip"
 * directory of six identical JPEGs written at setup, optionally joined by albums from a JSON
 * fixture loaded into an index. The fixture's helpers open the library, pick an album's image-only
 * assets by title, and mount the page as a child of the base controller, so each test drives it
 * through real layout, the test loop and synthesized touches. A ScriptedImageManager records every
 * thumbnail request so a test can count them or answer them itself. TearDown detaches the page
 * before the library is waited on and released.
 */
#include "PhotoKitAssetFetchResultVC.h"

#include "IntakeTestSupport.h"
#include "ScriptedImageManager.h"

#include "../UIKit/CollectionViewTestSupport.h"

#include "ImageDrawing.h"
#include "MenuNavigationController.h"
#include "PixelTestSupport.h"
#include "QMUIAppearance.h"
#include "UIImage.h"
#include "UINavigationBar.h"
#include "UIWindow.h"
#include "PHFetchOptions.h"
#include "PhotoKitAssetThumbnailCell.h"
#include "PicturesLibrary.h"
#include "TouchSynthesizer.h"
#include "UICollectionView.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace platform;
namespace fs = std::filesystem;
using tavric::test::CollectionViewConsistencyGuard;
using tavric::test::ScriptedImageManager;

namespace {

// Restricts a fetch to image assets; the predicate format takes the enum's integer value through
// %d.
PHFetchOptions imagesOnly()
{
    PHFetchOptions options;
    options.setPredicate("mediaType == %d", int(PHAssetMediaType::Image));
    return options;
}

// The album page over a library of the test's own: a Pictures folder whose "Trip" album holds
// real photos the intake can load, and an index holding a JSON fixture's albums beside them.
class PhotoKitAssetFetchResultVCTest : public tavric::test::IntakeTest {
protected:
    void SetUp() override
    {
        IntakeTest::SetUp();
        // 8 by 8 pixels at 4 bytes each gives the 256 bytes, all set to 60; the same encoded bytes
        // are written for every photo, so a later test can compare what arrives with `jpeg`
        // directly.
        auto image = Image::imageWithPixels(8, 8, std::vector<uint8_t>(256, 60), ImageAlphaInfo::NoneSkipLast);
        jpeg = uprightJPEGRepresentation(*image, 0.8f).value();
        fs::create_directories(root / "Trip");
        for (int i = 0; i < 6; ++i)
            writePhoto(root / "Trip" / ("p" + std::to_string(i) + ".jpg"));
        touches = std::make_unique<TouchSynthesizer>(window);
    }
    void TearDown() override
    {
        // A test may end without ever showing the page, so only a loaded view is detached.
        if (page && page->isViewLoaded()) {
            page->view()->removeFromSuperview();
            page->removeFromParentViewController();
        }
        page.reset();
        touches.reset();
        // Any scan still in progress is waited on before this fixture drops its reference to the
        // library.
        if (library)
            library->waitUntilScanned();
        library.reset();
        // Advances the test loop by the library's file-event gathering interval before the base
        // fixture tears down.
        loop.advance(PicturesLibrary::fileEventGathering);
        IntakeTest::TearDown();
    }

    void writePhoto(const fs::path& path)
    {
        // The stream is a temporary, so it is closed and the file complete by the end of this
        // statement, before any rescan can read it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    }
    // A fixture album of `count` photos, by name.
    static std::string fixtureJSON(const std::string& title, int count)
    {
        std::ostringstream json;
        json << R"({ "assets": [)";
        // Assets are named F0 up to F(count-1), and their creation dates rise by one second per
        // index; for count 2 the JSON lists F0 and F1, and the album's asset list is "F0","F1".
        for (int i = 0; i < count; ++i)
            json << (i ? "," : "") << R"({ "id": "F)" << i << R"(", "mediaType": 1, "width": 400, "height": 300, "creationDate": )"
                 << 1600000000 + i << " }";
        // A single album with identifier CF holds every fixture asset, in index order.
        json << R"(], "collections": [ { "id": "CF", "title": ")" << title << R"(", "type": 1, "subtype": 2, "assets": [)";
        for (int i = 0; i < count; ++i)
            json << (i ? "," : "") << "\"F" << i << "\"";
        json << "] } ] }";
        return json.str();
    }
    void openLibrary(const std::string& fixture = {})
    {
        std::string indexPath;
        // Without a fixture, indexPath stays empty and no index file is created; a failed load
        // stops only this helper, not the calling test.
        if (!fixture.empty()) {
            indexPath = (folder / "Library.sqlite").string();
            std::string failure;
            ASSERT_TRUE(PicturesLibrary::loadFixtureIntoIndex(indexPath, fixture, &failure)) << failure;
        }
        library = PicturesLibrary::libraryAtRoot(root.string(), PicturesLibrary::FileEventThread::None, indexPath);
        // An unfiltered fetch is made before waiting, and the wait holds until the library has
        // scanned the root.
        library->fetchAssetsWithOptions(nullptr);
        library->waitUntilScanned();
    }
    PHFetchResult<PHAsset> albumAssets(const std::string& title)
    {
        auto albums = library->fetchAssetCollectionsWithType_subtype_options(PHAssetCollectionType::Album, PHAssetCollectionSubtype::Any, nullptr);
        for (size_t i = 0; i < albums.count(); ++i) {
            // The first album whose title matches is used; its assets are refetched through
            // imagesOnly.
            if (albums.objectAtIndex(i)->localizedTitle() == title) {
                const PHFetchOptions options = imagesOnly();
                return library->fetchAssetsInAssetCollection_options(*albums.objectAtIndex(i), &options);
            }
        }
        // A missing album records a failure but returns an empty result, so the test carries on
        // with an empty grid.
        ADD_FAILURE() << "no album " << title;
        return {};
    }
    // The page as the menu shows it: in the popover's width, on screen.
    void show(PHFetchResult<PHAsset> assets, bool startAtBottom)
    {
        page = PhotoKitAssetFetchResultVC::initWithAcquisitionManager_assetsFetchResult(manager, std::move(assets), library, images);
        // Set before the view joins the hierarchy, so the first layout already sees it.
        page->setStartAtBottom(startAtBottom);
        base->addChildViewController(page);
        page->view()->setFrame(CGRectMake(0, 100, 320, 400));
        base->view()->addSubview(page->view());
        page->didMoveToParentViewController(base.get());
        // Forces layout now so the grid has its cells and offset before the test asserts on them.
        window->layoutIfNeeded();
    }
    void cover() { page->view()->removeFromSuperview(); }
    void uncover()
    {
        base->view()->addSubview(page->view());
        // Running the loop to idle first lets changes held back while covered reach the page
        // before layout.
        loop.runUntilIdle();
        window->layoutIfNeeded();
    }
    // The library scans again and its change reaches the page on the main loop; then the
    // window lays out for its next frame.
    void libraryNoticesChanges()
    {
        library->rescan();
        library->waitUntilScanned();
        loop.runUntilIdle();
        window->layoutIfNeeded();
    }
    std::vector<std::string> shownIdentifiers() const
    {
        std::vector<std::string> identifiers;
        for (const auto& cell : page->collectionView()->visibleCells()) {
            auto thumbnail = std::static_pointer_cast<PhotoKitAssetThumbnailCell>(cell);
            // A cell without an asset contributes an empty string, keeping this list the same
            // length and order as visibleCells.
            identifiers.push_back(thumbnail->asset() ? thumbnail->asset()->localIdentifier() : "");
        }
        return identifiers;
    }
    std::vector<std::string> identifiersOf(const PHFetchResult<PHAsset>& assets) const
    {
        return assets.identifiers();
    }
    void tap(NSIndexPath path)
    {
        auto view = page->collectionView();
        const CGRect frame = view->layoutAttributesForItemAtIndexPath(path)->frame;
        // The item's centre is converted to window coordinates (a null target view); the touch is
        // held 0.05 s before lifting.
        touches->down(0, view->convertPoint_toView({ CGRectGetMidX(frame), CGRectGetMidY(frame) }, nullptr));
        loop.advance(0.05);
        touches->up(0);
    }

    CollectionViewConsistencyGuard consistency;
    Data jpeg;
    fs::path root = folder / "Pictures";
    std::shared_ptr<PicturesLibrary> library;
    std::shared_ptr<ScriptedImageManager> images = std::make_shared<ScriptedImageManager>();
    std::shared_ptr<PhotoKitAssetFetchResultVC> page;
    std::unique_ptr<TouchSynthesizer> touches;
};

TEST_F(PhotoKitAssetFetchResultVCTest, OpensAtTheEndOnlyWhenAskedAndOnlyOnce)
{
    openLibrary(fixtureJSON("Lisbon", 90));
    show(albumAssets("Lisbon"), true);
    auto grid = page->collectionView();
    ASSERT_EQ(grid->numberOfItemsInSection(0), 90);
    // Opening at the bottom means the last visible item is the 90th, at index 89.
    EXPECT_EQ(grid->indexPathsForVisibleItems().back(), NSIndexPath::indexPathForItem_inSection(89, 0));
    EXPECT_DOUBLE_EQ(grid->contentOffset().y, grid->maximumContentOffset().y);
    // Every cell shows its own photo, and asked the page's fetcher for its thumbnail.
    const auto identifiers = page->assetsFetchResult().identifiers();
    const auto shown = shownIdentifiers();
    // Compared from the end, since only the last items of the album are on screen.
    EXPECT_TRUE(std::equal(shown.rbegin(), shown.rend(), identifiers.rbegin()));
    EXPECT_GE(images->requests.size(), shown.size());
    EXPECT_DOUBLE_EQ(images->requests.front().targetSize.width, 150) << "75 points at scale 2";

    // Once there, a later layout leaves the user's scrolling alone.
    grid->setContentOffset({ 0, 0 });
    page->view()->setNeedsLayout();
    window->layoutIfNeeded();
    // The bottom offset is applied once; after the user scrolls to the top, a new layout keeps the
    // offset at 0.
    EXPECT_DOUBLE_EQ(grid->contentOffset().y, 0);
    page->view()->removeFromSuperview();
    page->removeFromParentViewController();

    // Not asked, or an empty album: the grid starts at the top.
    show(albumAssets("Lisbon"), false);
    EXPECT_DOUBLE_EQ(page->collectionView()->contentOffset().y, 0);
    page->view()->removeFromSuperview();
    page->removeFromParentViewController();
    show({}, true);
    EXPECT_EQ(page->collectionView()->numberOfItemsInSection(0), 0);
    EXPECT_DOUBLE_EQ(page->collectionView()->contentOffset().y, 0);
    // After suspend the page reports startAtBottom as false.
    page->suspend();
    EXPECT_FALSE(page->startAtBottom());
}

TEST_F(PhotoKitAssetFetchResultVCTest, LibraryChangesReachTheGrid)
{
    openLibrary();
    show(albumAssets("Trip"), false);
    auto grid = page->collectionView();
    ASSERT_EQ(grid->numberOfItemsInSection(0), 6);

    // One photo removed: its cell goes, the others keep theirs.
    auto keptCell = grid->cellForItemAtIndexPath(NSIndexPath::indexPathForItem_inSection(5, 0));
    fs::remove(root / "Trip" / "p0.jpg");
    libraryNoticesChanges();
    EXPECT_EQ(grid->numberOfItemsInSection(0), 5);
    // Waits out the update animation so removed cells have left visibleCells.
    loop.advance(UICollectionView::updateAnimationDuration + 0.1);
    EXPECT_EQ(shownIdentifiers(), identifiersOf(page->assetsFetchResult()));
    EXPECT_EQ(grid->cellForItemAtIndexPath(NSIndexPath::indexPathForItem_inSection(4, 0)), keptCell);

    // A removal and an addition in one change reload the grid.
    fs::remove(root / "Trip" / "p1.jpg");
    writePhoto(root / "Trip" / "q.jpg");
    libraryNoticesChanges();
    // Five photos, minus p1, plus q.jpg, leaves five items.
    EXPECT_EQ(grid->numberOfItemsInSection(0), 5);
    EXPECT_EQ(shownIdentifiers(), identifiersOf(page->assetsFetchResult()));

    // While another page covers this one, changes wait for it to show again.
    cover();
    writePhoto(root / "Trip" / "r.jpg");
    libraryNoticesChanges();
    // The fetch result already has 5 + 1 = 6 assets while the covered grid still shows the old 5.
    EXPECT_EQ(page->assetsFetchResult().count(), 6u);
    EXPECT_EQ(grid->numberOfItemsInSection(0), 5) << "nothing is drawn for a page out of sight";
    uncover();
    EXPECT_EQ(grid->numberOfItemsInSection(0), 6);
    EXPECT_EQ(shownIdentifiers(), identifiersOf(page->assetsFetchResult()));

    // The album's folder removed while its grid shows: the grid empties.
    fs::remove_all(root / "Trip");
    libraryNoticesChanges();
    loop.advance(UICollectionView::updateAnimationDuration + 0.1);
    EXPECT_EQ(grid->numberOfItemsInSection(0), 0);
    EXPECT_TRUE(grid->visibleCells().empty());
}

TEST_F(PhotoKitAssetFetchResultVCTest, ATapHandsThePhotoToTheIntake)
{
    openLibrary();
    show(albumAssets("Trip"), false);
    tap(NSIndexPath::indexPathForItem_inSection(2, 0));
    // Loading is asynchronous, so the loop runs until the intake reports the load ended.
    ASSERT_TRUE(runUntil([&] { return loadEnded(); }));
    ASSERT_EQ(delegate->arrivals.size(), 1u);
    // The arrival carries the file's bytes exactly as written at setup.
    EXPECT_EQ(delegate->arrivals[0].data, jpeg);
    EXPECT_EQ(selections, 1);

    // A photo deleted after its cell showed, before the library noticed: the intake explains.
    auto asset = std::static_pointer_cast<PhotoKitAssetThumbnailCell>(
                     page->collectionView()->cellForItemAtIndexPath(NSIndexPath::indexPathForItem_inSection(3, 0)))
                     ->asset();
    // The file is deleted without a rescan, so the cell still shows the asset when tapped.
    fs::remove(library->filePathOfAsset(*asset));
    tap(NSIndexPath::indexPathForItem_inSection(3, 0));
    // The tap still counts as a selection even though the load will fail.
    EXPECT_EQ(selections, 2);
    EXPECT_EQ(hudText(), "Loading");
    ASSERT_TRUE(runUntil([&] { return !hud->isHUDBeingDisplayed(); }));
    // Advances the loop half a second after the HUD goes before checking the alert.
    loop.advance(0.5);
    EXPECT_EQ(delegate->arrivals.size(), 1u);
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Failed to load image");
}

} // namespace

namespace {

// Photos of a few colours, wider than tall, as the image manager would scale them.
std::shared_ptr<UIImage> colouredThumbnail(size_t index)
{
    static const tavric::test::RGBA colours[] = { { 200, 60, 50, 255 }, { 60, 150, 80, 255 }, { 50, 90, 190, 255 }, { 220, 180, 40, 255 } };
    // 240 by 150 pixels at scale 2 is 120 by 75 points; colours repeat every four items, so item
    // 20 gets red and item 22 blue.
    return UIImage::imageWithCGImage_scale_orientation(tavric::test::solidImage(240, 150, colours[index % 4]), 2, ImageOrientation::Up);
}

TEST_F(PhotoKitAssetFetchResultVCTest, TheAlbumGridDrawsItsThumbnailsInAMenuPopover)
{
    openLibrary(fixtureJSON("Lisbon", 23));
    auto assets = albumAssets("Lisbon");
    page = PhotoKitAssetFetchResultVC::initWithAcquisitionManager_assetsFetchResult(manager, assets, library, images);
    page->setTitle("Lisbon");
    page->setMenuTitle("Lisbon");
    page->setStartAtBottom(true);
    QMUIAppearance::setupAppearance();
    auto navigation = MenuNavigationController::initWithRootViewController(page);
    QMUIAppearance::setAppearanceForNavigationBar_inMenuOrPopover(*navigation->navigationBar(), true);
    base->addChildViewController(navigation);
    navigation->view()->setFrame(CGRectMake(40, 60, QMUIAppearance::menuWidth(), 420));
    navigation->view()->setBackgroundColor(QMUIAppearance::popoverContentBackgroundColor());
    base->view()->addSubview(navigation->view());
    navigation->didMoveToParentViewController(base.get());
    window->layoutIfNeeded();
    // Every thumbnail arrives; one photo cannot be decoded and its cell stays empty.
    for (size_t i = 0; i < images->requests.size(); ++i) {
        // Requests are matched to items by identifier, not by their position in the request list.
        const size_t item = *assets.indexOfIdentifier(images->requests[i].identifier);
        // Item 21 is answered with an error, so its cell keeps no thumbnail.
        if (item == 21)
            images->answer(i, { nullptr, Error::make("test", 1, "cannot decode") });
        else
            images->answer(i, { colouredThumbnail(item), std::nullopt });
    }
    loop.runUntilIdle();
    auto grid = page->collectionView();
    grid->cellForItemAtIndexPath(NSIndexPath::indexPathForItem_inSection(18, 0))->setHighlighted(true);
    ASSERT_TRUE(window->displayIfNeeded());
    auto screen = window->backingImage();
    ASSERT_TRUE(screen);
    // The rendering is written beside the test executable, found through /proc/self/exe, at scale
    // 2.
    const std::filesystem::path png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "AlbumGrid.png";
    EXPECT_TRUE(navigation->view()->renderToPNG(png.string(), 2)) << png;

    // The last line shows at the bottom; each cell is filled by its photo's colour, the
    // highlighted one darker, the one without a thumbnail faintly.
    auto pixel = [&](NSIndexPath path) {
        const CGRect frame = grid->layoutAttributesForItemAtIndexPath(path)->frame;
        const CGPoint p = grid->convertPoint_toView({ CGRectGetMidX(frame), CGRectGetMidY(frame) }, nullptr);
        // The backing image is at scale 2, so point coordinates are doubled to find the pixel.
        return tavric::test::pixelAt(*screen, uint32_t(p.x * 2), uint32_t(p.y * 2));
    };
    EXPECT_EQ(pixel(NSIndexPath::indexPathForItem_inSection(20, 0)), (tavric::test::RGBA { 200, 60, 50, 255 }));
    EXPECT_EQ(pixel(NSIndexPath::indexPathForItem_inSection(22, 0)), (tavric::test::RGBA { 50, 90, 190, 255 }));
    const auto highlighted = pixel(NSIndexPath::indexPathForItem_inSection(18, 0));
    // Item 18 is blue (18 % 4 = 2); highlighting darkens its blue channel below 190 but keeps it
    // above 100.
    EXPECT_LT(highlighted[2], 190);
    EXPECT_GT(highlighted[2], 100);
    const auto empty = pixel(NSIndexPath::indexPathForItem_inSection(21, 0));
    // Item 21 would have been green (21 % 4 = 1); with no thumbnail it must not show that colour.
    EXPECT_NE(empty, (tavric::test::RGBA { 60, 150, 80, 255 }));
    // One request for each of the 23 items, with no second request for the one that failed.
    EXPECT_EQ(images->requests.size(), 23u) << "the failed thumbnail is not asked for again";

    page->view()->removeFromSuperview();
    navigation->view()->removeFromSuperview();
    navigation->removeFromParentViewController();
    navigation.reset();
}

} // namespace
