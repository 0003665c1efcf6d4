#include "ExternalSourceFixture.h"

#include "ExternalGridViewController.h"
#include "QMUIAppearance.h"
#include "UIColor.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UINavigationController.h"
#include "UIViewController.h"
#include "UIWindow.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace tavric::test;
using platform::UINavigationController;
using platform::UIViewController;

class ExternalGridViewControllerTest : public ExternalSourceTest {
protected:
    // The grid page over a source of `count` photos, pushed on a menu-wide navigation stack in a window.
    std::shared_ptr<ExternalGridViewController> pushGrid(uint64_t count, bool alwaysUpdate = false,
                                                         std::shared_ptr<platform::UIView> header = nullptr)
    {
        source = makeSource(10, count);
        auto grid = ExternalGridViewController::initWithDataSource_title(source, "Summer");
        grid->setMenuTitle("Flickr: Summer");
        grid->setAlwaysUpdateImageCountOnDisplay(alwaysUpdate);
        grid->setHeaderView(std::move(header));
        root = UIViewController::init();
        navigation = UINavigationController::initWithRootViewController(root);
        window = keyWindowShowing(navigation);
        navigation->view()->setFrame(platform::CGRectMake(0, 0, QMUIAppearance::menuWidth(), 420));
        navigation->pushViewController_animated(grid, false);
        window->layoutIfNeeded();
        loop.runUntilIdle();
        return grid;
    }
    void TearDown() override
    {
        window.reset();
        navigation.reset();
        root.reset();
        source.reset();
        ExternalSourceTest::TearDown();
    }

    std::shared_ptr<ScriptedDataSource> source;
    std::shared_ptr<UIViewController> root;
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<platform::UIWindow> window;
};

TEST_F(ExternalGridViewControllerTest, ThePageChecksTheCountSuspendsWhenCoveredAndCancelsWhenPopped)
{
    auto grid = pushGrid(30);
    EXPECT_EQ(grid->title(), "Summer");
    EXPECT_EQ(grid->menuTitle(), "Flickr: Summer");
    ASSERT_TRUE(grid->gridView());
    EXPECT_EQ(grid->gridView()->dataSource(), source);
    EXPECT_EQ(grid->gridView()->layoutParameters(), QMUIAppearance::gridLayoutParamsFor4upThumbnailGrid());
    EXPECT_TRUE(grid->gridView()->errorThumbnail());
    EXPECT_TRUE(source->countRequests.empty()); // the first appearance of a source with a count
    EXPECT_FALSE(grid->firstTimeAppearing());
    const auto size = grid->preferredViewSizeForAppropriatePopoverSizing();
    EXPECT_EQ(size.width, QMUIAppearance::menuWidth());
    EXPECT_EQ(size.height, grid->gridView()->contentHeight());
    EXPECT_EQ(size.height, 79 * 8 + 4); // 30 photos in rows of 4

    // A page pushed over the grid suspends it; a page arriving meanwhile asks for no next one.
    navigation->pushViewController_animated(UIViewController::init(), false);
    EXPECT_TRUE(source->isSuspended());
    source->answerLatest();
    EXPECT_EQ(source->requests.size(), 1u);
    // Uncovered: resumed (the next page is asked for), reloaded, and the count checked.
    navigation->popViewControllerAnimated(false);
    EXPECT_FALSE(source->isSuspended());
    EXPECT_EQ(source->requests.size(), 2u);
    ASSERT_EQ(source->countRequests.size(), 1u);
    source->answerCount(30);

    // The menu closing (the stack leaves the window) only suspends.
    navigation->view()->removeFromSuperview();
    EXPECT_TRUE(source->isSuspended());
    EXPECT_FALSE(source->isFetchingCancelled());
    window->addSubview(navigation->view());
    EXPECT_FALSE(source->isSuspended());

    // Popped: the downloads are cancelled and the memory thumbnails dropped.
    cacheImage("photo-0", 75);
    Served tile;
    source->requestThumbnailForIndex_withCompletionHandler(0, tile.handler());
    ASSERT_TRUE(runUntil([&] { return tile.calls > 0; }));
    EXPECT_GT(source->memoryThumbnailCount(), 0u);
    navigation->popViewControllerAnimated(false);
    EXPECT_TRUE(source->isFetchingCancelled());
    EXPECT_EQ(source->memoryThumbnailCount(), 0u);
    EXPECT_EQ(source->downloadCount(), 0u);
}

TEST_F(ExternalGridViewControllerTest, AlwaysUpdatingChecksTheCountOnTheFirstAppearanceAndAChangeReloads)
{
    auto grid = pushGrid(8, true);
    ASSERT_EQ(source->countRequests.size(), 1u);
    source->answerCount(12);
    EXPECT_EQ(grid->gridView()->numTiles(), 12);

    // A tap on a thumbnail goes to the source's selection.
    source->answer({ 0, 10 });
    grid->gridView_selectedImageAtIndex(*grid->gridView(), 3);
    ASSERT_EQ(fetcher->urls.size(), 1u);
    EXPECT_EQ(fetcher->urls[0], "https://photos.test/full/3.jpg");
}

// The grid over a scripted source, rendered to a PNG beside the test program: thumbnails, error
// tiles for the photos the server refused, placeholders for those still loading, under a header.
TEST_F(ExternalGridViewControllerTest, RendersThumbnailsErrorTilesAndPlaceholders)
{
    server.setAnswer([](const LocalHTTPRequest& request) {
        const int index = std::atoi(request.path.c_str() + 3);
        if (index % 7 == 3)
            return RecordingImageServer::reply(404, "text/plain", "gone");
        const std::vector<uint8_t> pixels = quadrantTestPicture(200 + 10 * uint32_t(index), 160);
        auto data = platform::ImageEncoder::JPEGRepresentation(pixels.data(), 200 + 10 * uint32_t(index), 160,
                                                               size_t(200 + 10 * index) * 4,
                                                               platform::EncoderPixelLayout::RGBXSkipLast, 0.8f);
        return RecordingImageServer::reply(200, "image/jpeg", std::string(data->begin(), data->end()));
    });
    auto header = platform::UIView::initWithFrame(platform::CGRectMake(0, 0, QMUIAppearance::menuWidth(), 30));
    header->setBackgroundColor(QMUIAppearance::loginHeaderViewBackgroundColor());
    auto label = platform::UILabel::initWithFrame(platform::CGRectMake(10, 5, 280, 20));
    label->setText("Photos of the set Summer");
    label->setTextColor(platform::UIColor::whiteColor());
    header->addSubview(label);
    auto grid = pushGrid(22, false, header);
    // As in the menu popover, whose dark content shows the faint placeholders.
    grid->view()->setBackgroundColor(QMUIAppearance::popoverContentBackgroundColor());
    source->answerLatest();
    ASSERT_TRUE(runUntil([&] { return source->downloadCount() == 0; }));
    loop.advance(1); // the fades
    const auto png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ExternalGrid.png";
    EXPECT_TRUE(navigation->view()->renderToPNG(png.string(), 2)) << png;
    int shown = 0;
    for (const auto& tile : grid->gridView()->allTiles())
        if (tile->tag() >= QMGridView::tileTagOffset && QMGridView::imageViewOfTile(*tile)->image())
            ++shown;
    EXPECT_EQ(shown, 10); // the first page; the tiles of the second show their placeholders
}

} // namespace
