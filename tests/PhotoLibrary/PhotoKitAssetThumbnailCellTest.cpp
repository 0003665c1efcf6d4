/*
 * Checks that a grid cell asks its thumbnail fetcher once per photo and shows the answer. It also
 * checks that, once reused, the cell drops a late answer meant for its former photo, and that its
 * highlight overlay shows only while highlighted. The scripted image manager records requests in
 * order and is answered by index by hand. Answers reach the cell only when the virtual main loop
 * runs, so the tests can look between a request and its answer.
 */
#include "PhotoKitAssetThumbnailCell.h"

#include "ScriptedImageManager.h"

#include "../Platform/VirtualTimeFixture.h"

#include "PHAsset.h"
#include "PhotoKitThumbnailFetcher.h"
#include "UIImage.h"
#include "UIImageView.h"

#include <gtest/gtest.h>

using namespace platform;
using tavric::test::ScriptedImageManager;

namespace {

// Builds an asset from a record with only its identifier set; two calls with one identifier give
// two objects of the same photo, which the first test relies on.
std::shared_ptr<PHAsset> asset(const std::string& identifier)
{
    PhotoLibraryAssetRecord record;
    record.localIdentifier = identifier;
    return PHAsset::assetWithRecordForTesting(std::move(record));
}

// A new 2 x 2 image (four bytes a pixel, 16 bytes in all) on each call, so comparing the shown
// image's pointer tells exactly which answer is displayed.
std::shared_ptr<UIImage> image()
{
    return UIImage::imageWithCGImage_scale_orientation(
        Image::imageWithPixels(2, 2, std::vector<uint8_t>(16, 90), ImageAlphaInfo::NoneSkipLast), 1, ImageOrientation::Up);
}

// Members initialise in declaration order, so the cell's lambda finds the manager and the 75 x 75
// point fetcher already made; each test starts with no requests.
class PhotoKitAssetThumbnailCellTest : public VirtualTimeFixture {
protected:
    std::shared_ptr<ScriptedImageManager> manager = std::make_shared<ScriptedImageManager>();
    std::shared_ptr<PhotoKitThumbnailFetcher> fetcher = std::make_shared<PhotoKitThumbnailFetcher>(CGSize { 75, 75 }, manager);
    std::shared_ptr<PhotoKitAssetThumbnailCell> cell = [this] {
        auto made = PhotoKitAssetThumbnailCell::initWithFrame(CGRectMake(0, 0, 75, 75));
        made->setThumbnailFetcher(fetcher);
        return made;
    }();
};

TEST_F(PhotoKitAssetThumbnailCellTest, ShowsItsAssetsThumbnailAndAsksOnlyOnce)
{
    cell->setAsset(asset("a"));
    // Setting the asset asks at once, before the loop has run.
    ASSERT_EQ(manager->requests.size(), 1u);
    EXPECT_EQ(manager->requests[0].identifier, "a");
    const auto thumbnail = image();
    manager->answer(0, { thumbnail, std::nullopt });
    // The answer reaches the view only when the loop runs its continuation.
    loop.runUntilIdle();
    EXPECT_EQ(cell->thumbnailView()->image(), thumbnail);
    // The same photo again (another object of it) keeps what shows.
    cell->setAsset(asset("a"));
    EXPECT_EQ(manager->requests.size(), 1u);
    EXPECT_EQ(cell->thumbnailView()->image(), thumbnail);
    EXPECT_EQ(cell->thumbnailView()->contentMode(), UIViewContentMode::ScaleAspectFill);
}

TEST_F(PhotoKitAssetThumbnailCellTest, AReusedCellDropsTheLateThumbnailOfItsFormerPhoto)
{
    cell->setAsset(asset("a"));
    // Reused while its request for "a" is still open.
    cell->prepareForReuse();
    EXPECT_EQ(manager->cancelled.size(), 1u) << "the request nobody waits for stops";
    EXPECT_FALSE(cell->asset());
    cell->setAsset(asset("b"));
    // The former photo's answer comes late: nothing shows it.
    manager->answer(0, { image(), std::nullopt });
    loop.runUntilIdle();
    EXPECT_FALSE(cell->thumbnailView()->image());
    const auto thumbnail = image();
    // Index 1 is the request made for "b".
    manager->answer(1, { thumbnail, std::nullopt });
    loop.runUntilIdle();
    EXPECT_EQ(cell->thumbnailView()->image(), thumbnail);

    // A cell that already shows its thumbnail cancels nothing when reused, and is cleared.
    cell->prepareForReuse();
    EXPECT_EQ(manager->cancelled.size(), 1u);
    EXPECT_FALSE(cell->thumbnailView()->image());

    // A thumbnail that fails leaves the cell empty, and nothing asks again.
    cell->setAsset(asset("c"));
    // Index 2 is the request for "c": requests so far are a, b, c in that order.
    manager->answer(2, { nullptr, Error::make("test", 1, "cannot decode") });
    loop.runUntilIdle();
    EXPECT_FALSE(cell->thumbnailView()->image());
    // Three requests in all, one for each of a, b and c, so the failure caused no retry.
    EXPECT_EQ(manager->requests.size(), 3u);
}

TEST_F(PhotoKitAssetThumbnailCellTest, TheVeilShowsExactlyWhileHighlighted)
{
    EXPECT_TRUE(cell->highlightOverlayView()->isHidden());
    cell->setHighlighted(true);
    EXPECT_FALSE(cell->highlightOverlayView()->isHidden());
    EXPECT_TRUE(cell->isHighlighted());
    cell->setHighlighted(false);
    EXPECT_TRUE(cell->highlightOverlayView()->isHidden());
    cell->setHighlighted(true);
    // Reuse while highlighted must hide the overlay as well.
    cell->prepareForReuse();
    EXPECT_TRUE(cell->highlightOverlayView()->isHidden());
}

} // namespace
