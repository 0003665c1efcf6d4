/*
 * Drives a Dropbox folder page through a scripted folder client and a thumbnail cache on disk, and
 * checks what its table, thumbnail grid and info label show. The fixture installs the scripted
 * client as the authorized client provider and builds the page on a navigation stack in a key
 * window. Tests then answer listing and thumbnail calls by hand and run the event loop until it is
 * quiet. Taps go straight to the page's table and grid delegate methods, and opened files are
 * collected through the page's download callback. Teardown stops fetching and releases the views
 * before it drains the loop and the cache writes.
 */
#include "../Toolkit/ToolkitFixture.h"
#include "ExternalSourceFixture.h"
#include "ScriptedFolderClient.h"

#include "DBFolderViewController.h"
#include "DropboxManager.h"
#include "ImageCache.h"
#include "ImageEncoder.h"
#include "LoginHeaderDataSource.h"
#include "LoginHeaderView.h"
#include "MenuNavigationController.h"
#include "ModalManager.h"
#include "PopoverMenuManager.h"
#include "UIBarButtonItem.h"
#include "UIToolbar.h"
#include "NSNotificationCenter.h"
#include "NSOperationQueue.h"
#include "QMUIAppearance.h"
#include "TestSupport.h"
#include "UILabel.h"
#include "UINavigationController.h"
#include "UITableView.h"
#include "UITableViewCell.h"
#include "UIViewController.h"
#include "UIWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace tavric::test;
using platform::UINavigationController;
using platform::UIViewController;

// A header source that never fetches and gives a fixed name and a bundled image in place of a
// profile picture, so the root page's header looks the same on every run.
class SignedInHeaderSource final : public LoginHeaderDataSource {
public:
    void fetchUserData() override { }
    bool usesProfilePic() override { return false; }
    std::string userName() const override { return "Alex Example"; }
    std::shared_ptr<platform::UIImage> userThumbnail() const override { return platform::UIImage::imageNamed("flat_popover_header_dropbox"); }
};

// Encodes a JPEG whose width and colour depend on the seed, so neighbouring thumbnails differ in a
// screenshot: seeds 0, 1 and 2 give widths of 120, 160 and 200 pixels, and seed 3 starts the cycle
// again.
std::vector<uint8_t> colouredJPEG(int seed)
{
    const uint32_t width = 120 + uint32_t(seed % 3) * 40;
    const uint32_t height = 90;
    std::vector<uint8_t> pixels = quadrantTestPicture(width, height);
    // Stepping by 4 touches only the first channel of each four-byte pixel, shifted by 37 per seed
    // modulo 256; for seed 2 a value of 200 becomes (200 + 74) % 256 = 18.
    for (size_t i = 0; i < pixels.size(); i += 4)
        pixels[i] = uint8_t((pixels[i] + seed * 37) % 256);
    auto data = platform::ImageEncoder::JPEGRepresentation(pixels.data(), width, height, size_t(width) * 4,
                                                           platform::EncoderPixelLayout::RGBXSkipLast, 0.85f);
    // If encoding fails, this returns an empty vector rather than a null pointer.
    return data ? std::vector<uint8_t>(data->begin(), data->end()) : std::vector<uint8_t>();
}

class DBFolderViewControllerTest : public ToolkitTest {
protected:
    // The provider lambda hands out the fixture's own scripted client, and it is installed before
    // any test builds a page. Thumbnails are cached in a thumbs subfolder of the temporary folder.
    void SetUp() override
    {
        ToolkitTest::SetUp();
        client = std::make_shared<ScriptedFolderClient>();
        DBFolderClient::setAuthorizedClientProvider([this] { return client; });
        cache = ImageCache::initWithDirectory((folder / "thumbs").string());
    }
    // The order matters. Fetching is cancelled while the page still exists, then the views are
    // released. One second of loop time lets the delayed sizing fire, and the remaining work is
    // drained. Cache writes are awaited before the fixture's temporary folder is destroyed, and
    // the provider is cleared because its lambda captures this.
    void TearDown() override
    {
        if (page && page->dataSource())
            page->dataSource()->cancelFetching();
        window.reset();
        navigation.reset();
        page.reset();
        loop.advance(1); // the page's delayed popover sizing
        loop.runUntilIdle();
        cache->waitUntilAllWritesFinished();
        DBFolderClient::setAuthorizedClientProvider(nullptr);
        ToolkitTest::TearDown();
    }

    // The folder page pushed on a menu-wide navigation stack in a window; its listing is asked for.
    void show(const std::string& path, bool withHeader)
    {
        // Only the root page gets a login header; subfolder pages are built without one.
        std::shared_ptr<LoginHeaderView> header;
        if (withHeader)
            header = LoginHeaderView::initWithDataSource_logoutButtonCallback(std::make_shared<SignedInHeaderSource>(), [] { });
        // The download callback records each tapped file's path in opened, which the tests compare
        // with expected paths.
        page = DBFolderViewController::initWithDataSource_title_loginHeader_imageDownloadCallback(
            DBDataSource::initWithPath_thumbnailCache(path, cache), withHeader ? "Dropbox" : "Trip", header,
            [this](const std::string& file) { opened.push_back(file); });
        page->setMenuTitle(withHeader ? "Dropbox: (root folder)" : "Dropbox: Trip");
        root = UIViewController::init();
        navigation = UINavigationController::initWithRootViewController(root);
        window = keyWindowShowing(navigation);
        // The navigation view is given the menu's width and a height of 560, so the table and grid
        // lay out at popover size.
        navigation->view()->setFrame(platform::CGRectMake(0, 0, QMUIAppearance::menuWidth(), 560));
        navigation->view()->setBackgroundColor(QMUIAppearance::popoverContentBackgroundColor());
        // The push is not animated, so the page appears at once; once the loop is idle, the first
        // listing call has been made, as every test checks through client->listings.
        navigation->pushViewController_animated(page, false);
        window->layoutIfNeeded();
        loop.runUntilIdle();
    }
    // Alternates between waiting for the thumbnail queue and draining the loop, because finished
    // downloads post work to the loop and that work can queue more downloads. It returns once both
    // are empty and gives up after 100 rounds.
    void settle()
    {
        for (int round = 0; round < 100; ++round) {
            // The data source is checked each time because an unlink can drop it.
            if (page->dataSource())
                page->dataSource()->thumbnailDownloadQueue().waitUntilAllOperationsAreFinished();
            loop.runUntilIdle();
            if ((!page->dataSource() || page->dataSource()->thumbnailDownloadQueue().operationCount() == 0)
                && loop.pendingCount() == 0)
                return;
        }
    }
    // Answers every thumbnail call so far with a picture, until no more come.
    void answerAllThumbnails()
    {
        // The bound is read again on each pass, so thumbnail calls made while earlier answers
        // settle are answered too; call i gets the JPEG for seed i.
        for (size_t answered = 0; answered < client->thumbnailCount(); ++answered) {
            client->answerThumbnail(answered, colouredJPEG(int(answered)));
            settle();
        }
    }
    // Reads the labels through the page's own data-source methods rather than visible cells, so
    // rows off screen count as well; a table with no rows gives an empty vector.
    std::vector<std::string> rowTexts()
    {
        std::vector<std::string> texts;
        auto& table = *page->tableView();
        for (int64_t row = 0; row < page->tableView_numberOfRowsInSection(table, 0); ++row)
            texts.push_back(page->tableView_cellForRowAtIndexPath(table, platform::NSIndexPath::indexPathForRow_inSection(uint64_t(row), 0))
                                ->textLabel()->text());
        return texts;
    }
    // The PNG is written next to the test executable, which is found through Linux's
    // /proc/self/exe, at scale 2.
    void screenshot(const std::string& name)
    {
        loop.advance(1); // the fades
        window->layoutIfNeeded();
        const auto png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / (name + ".png");
        EXPECT_TRUE(navigation->view()->renderToPNG(png.string(), 2)) << png;
    }

    // Destroyed after TearDown, which has already waited for the cache's writes into it.
    TemporaryFolder folder;
    std::shared_ptr<ScriptedFolderClient> client;
    std::shared_ptr<ImageCache> cache;
    std::shared_ptr<DBFolderViewController> page;
    std::shared_ptr<UIViewController> root;
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<platform::UIWindow> window;
    std::vector<std::string> opened;
};

TEST_F(DBFolderViewControllerTest, RootPageShowsHeaderSubfoldersAndThumbnails)
{
    show("", true);
    // There is exactly one listing call, and the root is asked for as the empty path rather than
    // "/".
    ASSERT_EQ(client->listings.size(), 1u);
    EXPECT_EQ(client->listings[0].first, "");
    // Before any answer arrives, the label reads Loading and the page's appearance animation has
    // already finished.
    EXPECT_EQ(page->infoLabel()->text(), "Loading");
    EXPECT_TRUE(page->finishedAnimation());

    auto entries = imageEntries(10, "/camera uploads");
    entries.push_back(folderEntry("/Trips"));
    entries.push_back(folderEntry("/archive"));
    entries.push_back(folderEntry("/Birthdays"));
    entries.push_back(fileEntry("/notes.txt"));
    // Ten images, three folders and a text file: the folders become rows sorted without regard to
    // case, the images become ten tiles, and the text file appears nowhere.
    client->answerListing(entries);
    settle();
    EXPECT_TRUE(page->infoLabel()->isHidden());
    EXPECT_EQ(rowTexts(), (std::vector<std::string> { "archive", "Birthdays", "Trips" }));
    EXPECT_EQ(page->gridView()->numTiles(), 10);
    // The table holds the header and three rows, and the grid starts below it.
    EXPECT_GE(page->tableView()->frame().size.height, LoginHeaderView::height + 3 * QMUIAppearance::groupCellHeight());
    // Answering every thumbnail, then letting one second pass for the fades, leaves the grid fully
    // drawn for the screenshot.
    answerAllThumbnails();
    loop.advance(1);
    settle();

    // A tap on a thumbnail opens its file; a tap past the listing does nothing.
    page->gridView_selectedImageAtIndex(*page->gridView(), 2);
    // Index 40 lies past the ten tiles, so this tap must be ignored rather than open anything.
    page->gridView_selectedImageAtIndex(*page->gridView(), 40);
    EXPECT_EQ(opened, (std::vector<std::string> { "/camera uploads/2.jpg" }));
    screenshot("DBFolderRoot");
}

TEST_F(DBFolderViewControllerTest, AFolderWithoutImagesOrSubfoldersSaysSo)
{
    show("/Trip", false);
    // A HEIC file and a text file count as neither images nor folders here, so the page asks for
    // no thumbnails and the table collapses to zero height.
    client->answerListing({ fileEntry("/trip/live.heic"), fileEntry("/trip/readme.txt") });
    settle();
    EXPECT_FALSE(page->infoLabel()->isHidden());
    EXPECT_EQ(page->infoLabel()->text(), "No images or subfolders");
    EXPECT_EQ(page->tableView()->frame().size.height, 0);
    EXPECT_EQ(page->gridView()->numTiles(), 0);
    EXPECT_EQ(client->thumbnailCount(), 0u);
    screenshot("DBFolderEmpty");
}

TEST_F(DBFolderViewControllerTest, AFailedListingSaysSoAndTheNextAppearanceTriesAgain)
{
    show("/Trip", false);
    // The failure with status 500 is checked without running the loop, so the label changes as
    // soon as the client reports it.
    client->failListing(500);
    EXPECT_FALSE(page->infoLabel()->isHidden());
    EXPECT_EQ(page->infoLabel()->text(), "Unable to load this folder");

    // Covered by a subfolder page and shown again: listed again.
    navigation->pushViewController_animated(UIViewController::init(), false);
    navigation->popViewControllerAnimated(false);
    loop.runUntilIdle();
    ASSERT_EQ(client->listings.size(), 2u);
    EXPECT_EQ(page->infoLabel()->text(), "Loading");
    client->answerListing(imageEntries(3, "/trip"));
    settle();
    EXPECT_TRUE(page->infoLabel()->isHidden());
    EXPECT_EQ(page->gridView()->numTiles(), 3);
}

TEST_F(DBFolderViewControllerTest, UnlinkCancelsDownloadsAndLeavesAnEmptyFolder)
{
    show("", true);
    auto entries = imageEntries(12, "/camera");
    entries.push_back(folderEntry("/Trips"));
    client->answerListing(entries);
    settle();
    // After settling, some thumbnail calls remain unanswered, so downloads are still in flight;
    // their indexes are recorded before the unlink.
    ASSERT_GT(client->thumbnailCount(), 0u);
    auto source = page->dataSource();
    ASSERT_GT(source->downloadsInFlight(), 0u);
    const auto running = source->indexesInFlight();

    // Posting the notification drops the page's data source, pauses the source and cancels every
    // thumbnail call, and empties the table and grid. The test keeps its own pointer to the old
    // source so it can inspect it afterwards.
    platform::NSNotificationCenter::defaultCenter().postNotificationName(DropboxManager::willBeUnlinkedNotification, nullptr);
    EXPECT_FALSE(page->dataSource());
    EXPECT_TRUE(source->downloadsPaused());
    EXPECT_EQ(source->downloadsInFlight(), 0u);
    for (size_t call = 0; call < client->thumbnailCount(); ++call)
        EXPECT_TRUE(client->wasCancelled(call)) << call;
    EXPECT_TRUE(rowTexts().empty());
    EXPECT_EQ(page->gridView()->numTiles(), 0);
    EXPECT_EQ(page->infoLabel()->text(), "No images or subfolders");
    // Tile 0 existed before the unlink, but now a tap on it opens nothing.
    page->gridView_selectedImageAtIndex(*page->gridView(), 0);
    EXPECT_TRUE(opened.empty());
    // Each cancelled call is answered as cancelled so that the queue's operations can finish
    // before teardown.
    for (size_t call = 0; call < client->thumbnailCount(); ++call)
        client->answerThumbnailCancelled(call);
    source->thumbnailDownloadQueue().waitUntilAllOperationsAreFinished();
    loop.runUntilIdle();
    EXPECT_FALSE(running.empty());
}

// In the Load menu: a subfolder row pushes that folder's page (no header, the same tap callback),
// and coming back lists the parent again.
TEST_F(DBFolderViewControllerTest, ASubfolderRowPushesItsPageAndReturningListsTheParentAgain)
{
    // Cache files written during this test land in the temporary folder; the variable is unset at
    // the end.
    setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    auto base = UIViewController::init();
    auto baseWindow = keyWindowShowing(base);
    auto modal = ModalManager::initWithBaseController(base);
    // A toolbar along the bottom of a 1024-wide view gives the Load button a place for the popover
    // to present from.
    auto toolbar = platform::UIToolbar::initWithFrame(platform::CGRectMake(0, 718, 1024, 50));
    auto loadButton = platform::UIBarButtonItem::initWithTitle_style_action("Load", platform::UIBarButtonItemStyle::Plain, nullptr);
    toolbar->setItems({ loadButton });
    base->view()->addSubview(toolbar);
    baseWindow->layoutIfNeeded();
    auto callback = [this](const std::string& file) { opened.push_back(file); };
    // The root block builds the page only when the menu is presented and stores it in page, so
    // page stays null until the menu is presented and one second has passed.
    auto menu = PopoverMenuManager::initWithBarButtonPresenter_modalManager_rootVCBlock(
        loadButton, modal, [this, callback]() -> std::shared_ptr<UIViewController> {
            page = DBFolderViewController::initWithDataSource_title_loginHeader_imageDownloadCallback(
                DBDataSource::initWithPath_thumbnailCache("", cache), "Dropbox", nullptr, callback);
            return page;
        });
    ASSERT_TRUE(menu);
    menu->presentManagedNavigationControllerWithCompletion(nullptr);
    loop.advance(1);
    ASSERT_TRUE(page);
    ASSERT_EQ(client->listings.size(), 1u);
    client->answerListing({ folderEntry("/Trips/Summer 2026"), fileEntry("/a.jpg") });
    settle();

    auto& table = *page->tableView();
    const auto row = platform::NSIndexPath::indexPathForRow_inSection(0, 0);
    // Selection is turned off as soon as the row is chosen and is only back on after returning;
    // after one second the subfolder page is on top.
    page->tableView_didSelectRowAtIndexPath(table, row);
    EXPECT_FALSE(table.allowsSelection());
    loop.advance(1);
    auto sub = std::dynamic_pointer_cast<DBFolderViewController>(menu->navigationController()->topViewController());
    ASSERT_TRUE(sub);
    EXPECT_NE(sub, page);
    // The subfolder page is titled with the last path component, and its menu title adds the
    // "Dropbox: " prefix.
    EXPECT_EQ(sub->title(), "Summer 2026");
    EXPECT_EQ(sub->menuTitle(), "Dropbox: Summer 2026");
    EXPECT_FALSE(sub->tableView()->tableHeaderView());
    ASSERT_EQ(client->listings.size(), 2u);
    EXPECT_EQ(client->listings[1].first, "/Trips/Summer 2026");
    // While the subfolder page covers the root page, the root page's thumbnail downloads are
    // paused.
    EXPECT_TRUE(page->dataSource()->downloadsPaused()); // covered
    client->answerListing({ fileEntry("/trips/summer 2026/b.jpg") });
    // The tap is made right after the answer, without settling, and it already opens the file
    // through the shared callback.
    sub->gridView_selectedImageAtIndex(*sub->gridView(), 0);
    EXPECT_EQ(opened, (std::vector<std::string> { "/trips/summer 2026/b.jpg" }));
    sub->dataSource()->cancelFetching();

    // Popping lists the root again (a third call) and turns selection back on.
    menu->navigationController()->popViewControllerAnimated(false);
    loop.advance(1);
    EXPECT_EQ(client->listings.size(), 3u);
    EXPECT_EQ(client->listings[2].first, "");
    EXPECT_TRUE(table.allowsSelection());
    client->answerListing({ folderEntry("/Trips/Summer 2026"), fileEntry("/a.jpg") });
    settle();
    // Teardown runs by hand here: fetching stops, the popover is hidden and given a second, and
    // then the menu and page are released before the window, and the environment variable is
    // restored.
    page->dataSource()->cancelFetching();
    sub.reset();
    menu->setPopoverVisibility(false);
    loop.advance(1);
    menu.reset();
    page.reset();
    baseWindow.reset();
    unsetenv("XDG_CACHE_HOME");
}

} // namespace
