/*
 * Drives the Flickr browse root page inside a popover menu against mocked service replies and
 * checks what its table shows: the count rows, the photo-set section with its loading, empty and
 * failed texts, set covers, and the pages a tapped row pushes (photostream, set, favourites, tag
 * list and tag grid). SetUp adds a toolbar with a Load button for the menu to present from;
 * showRootPage builds the menu from a closure that asks the account manager for the root page. The
 * helpers read cells after layout and judge selectability through the controller's own willSelect.
 * Tests end past the deselection delay, and TearDown runs the clock further so pending page
 * retries come due.
 */
#include "OnlineServicesTestSupport.h"

#include "FlickrBrowseTestSupport.h"

#include "ExternalGridViewController.h"
#include "FlickrCollectionDataSource.h"
#include "FlickrDataModel.h"
#include "FlickrIndexableTag.h"
#include "FlickrPhotosetDataSource.h"
#include "FlickrPhotosetMetadata.h"
#include "FlickrSelectionController.h"
#include "FlickrTagListViewController.h"
#include "FullsizeFetcher.h"
#include "LoginHeaderView.h"
#include "MenuNavigationController.h"
#include "PopoverMenuManager.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "UIBarButtonItem.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UINavigationItem.h"
#include "UIToolbar.h"
#include "UIViewRenderer.h"

#include <gtest/gtest.h>


using namespace platform;
using namespace tavric::test;

namespace {

// Writes "<folder>/<name>.png" only when TAVRIC_SCREENSHOT_DIR is set; without the variable the
// call does nothing, so normal runs leave no files.
void screenshot(UIView& view, const std::string& name)
{
    if (const char* folder = std::getenv("TAVRIC_SCREENSHOT_DIR"))
        UIViewRenderer::renderToPNG(view, std::string(folder) + "/" + name + ".png", 2);
}

} // namespace

// The browse root page in the Load menu's popover, signed in at the mock service.
class FlickrBrowseScreensTest : public FlickrBrowseFixture {
protected:
    void SetUp() override
    {
        FlickrBrowseFixture::SetUp();
        // The toolbar is 50 high at y 718, so its bottom edge is at 768; the Load button on it is
        // the presenter handed to the popover menu in showRootPage.
        toolbar = UIToolbar::initWithFrame(CGRectMake(0, 718, 1024, 50));
        loadButton = UIBarButtonItem::initWithTitle_style_action("Load", UIBarButtonItemStyle::Plain, nullptr);
        toolbar->setItems({ loadButton });
        base->view()->addSubview(toolbar);
        // Lays out the window so the new toolbar and its button are placed before any menu is
        // presented from them.
        window->layoutIfNeeded();
        // Thumbnail downloads are served for every test here, since set covers and grid pages both
        // fetch thumbnails.
        serveThumbnails();
    }
    void TearDown() override
    {
        // One second first lets replies and timers already due run while the menu and root page
        // still exist.
        loop.advance(1);
        if (menu)
            menu->setPopoverVisibility(false);
        // Menu and root page are released before the long advances, so the retries that come due
        // find no page to update.
        menu.reset();
        root.reset();
        // Page retries of the grids' sources wait up to 30 s on the clock.
        for (int i = 0; i < 4; ++i)
            loop.advance(31);
        // The toolbar leaves the base view before the fixture tears down the window it belongs to.
        toolbar->removeFromSuperview();
        toolbar.reset();
        loadButton.reset();
        FlickrBrowseFixture::TearDown();
    }

    // The menu with the browse root page as the account manager makes it.
    void showRootPage()
    {
        // The closure captures this and asks manager->browseRootPage() whenever the menu builds
        // its root, so the page is the one the account manager makes, not one the test constructs.
        menu = PopoverMenuManager::initWithBarButtonPresenter_modalManager_rootVCBlock(
            loadButton, modal, [this]() -> std::shared_ptr<UIViewController> { return manager->browseRootPage(); });
        ASSERT_NE(menu, nullptr);
        menu->presentManagedNavigationControllerWithCompletion(nullptr);
        settle();
        // The menu's first view controller is the root of its navigation stack; a failed cast
        // means the manager returned some other page.
        root = std::dynamic_pointer_cast<FlickrSelectionController>(menu->viewControllers().front());
        ASSERT_NE(root, nullptr);
    }
    void settle()
    {
        // Advances the loop's clock one second and then lays out, so replies and timers due within
        // that second are handled and the table shows their result.
        loop.advance(1);
        window->layoutIfNeeded();
    }
    bool rootIdle()
    {
        // runUntil reports whether the model finished fetching before it gave up, so callers wrap
        // this in ASSERT_TRUE.
        return runUntil([&] { return root->model()->isFinishedFetchingData(); });
    }
    std::shared_ptr<QMGroupedTableViewCell> cell(int64_t section, uint64_t row)
    {
        // Layout first, so a row the table just inserted or reloaded has its cell; the result is
        // null when no such cell exists or it is not a QMGroupedTableViewCell.
        window->layoutIfNeeded();
        return std::dynamic_pointer_cast<QMGroupedTableViewCell>(
            root->qmTableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(row, uint64_t(section))));
    }
    bool selectable(int64_t section, uint64_t row)
    {
        // A row counts as selectable when the delegate's willSelect returns a path; an empty
        // optional means the page refuses the tap.
        return root->tableView_willSelectRowAtIndexPath(*root->qmTableView(), NSIndexPath::indexPathForRow_inSection(row, uint64_t(section)))
            .has_value();
    }
    void selectRow(UITableViewDelegate& delegate, UITableView& table, int64_t section, uint64_t row)
    {
        // Replays a tap in the order a table delivers it: willSelect (the ASSERT stops the helper
        // if the row refuses), the row selected without animation, didSelect, then settle so the
        // pushed page gets its first replies.
        const auto path = NSIndexPath::indexPathForRow_inSection(row, uint64_t(section));
        ASSERT_TRUE(delegate.tableView_willSelectRowAtIndexPath(table, path).has_value());
        table.selectRowAtIndexPath_animated_scrollPosition(path, false, UITableViewScrollPosition::None);
        delegate.tableView_didSelectRowAtIndexPath(table, path);
        settle();
    }
    // The page now on top of the menu's navigation stack, which is where a tapped row's page
    // lands.
    std::shared_ptr<UIViewController> top() const { return menu->navigationController()->topViewController(); }
    UIView& popoverView() const { return *menu->navigationController()->view(); }

    std::shared_ptr<UIToolbar> toolbar;
    std::shared_ptr<UIBarButtonItem> loadButton;
    std::shared_ptr<PopoverMenuManager> menu;
    std::shared_ptr<FlickrSelectionController> root;
};

TEST_F(FlickrBrowseScreensTest, TheRootPageShowsCountsSetsAndCovers)
{
    // The favourites reply has a total of 0, so that row stays inactive once everything has
    // arrived.
    reply("flickr.people.getPhotos", flickrFixture("photostream-count.xml"));
    reply("flickr.favorites.getList", rspOK("<photos total=\"0\" />"));
    reply("flickr.tags.getListUserPopular", flickrFixture("tags.xml"));
    reply("flickr.photosets.getList", flickrFixture("photosets.xml"));
    // Only photo 1001 gets a size list; every other sizes call fails. Row 0's cover loads from it
    // while row 1 keeps the placeholder, as checked below.
    replyWhen("flickr.photos.getSizes", "photo_id", "1001", flickrFixture("sizes.xml"));
    reply("flickr.photos.getSizes", rspFail(1, "Photo not found"));
    // Holding the set list and the photostream count keeps the page in its loading state until
    // release(), while favourites and tags answer at once.
    hold("rest:flickr.photosets.getList");
    hold("rest:flickr.people.getPhotos");
    showRootPage();
    EXPECT_EQ(root->navigationItem()->title(), "Flickr");
    EXPECT_TRUE(root->isObservingModel());
    // Before the set list arrives, section 3 has one "Loading" row with the no-sets identifier,
    // and it cannot be selected.
    ASSERT_NE(cell(3, 0), nullptr);
    EXPECT_EQ(cell(3, 0)->textLabel()->text(), "Photo Sets");
    EXPECT_EQ(cell(3, 0)->detailTextLabel()->text(), "Loading");
    EXPECT_EQ(cell(3, 0)->reuseIdentifier(), FlickrSelectionController::noSetsCellIdentifier);
    EXPECT_FALSE(selectable(3, 0));
    // Waiting for the tags alone: their row lights up while the photostream row stays inactive
    // because its count is still held.
    ASSERT_TRUE(runUntil([&] { return !root->model()->tagCounts().empty(); }));
    settle();
    EXPECT_TRUE(cell(0, 0)->inactiveAppearance()) << "no photostream count yet";
    EXPECT_FALSE(selectable(0, 0));
    EXPECT_FALSE(cell(2, 0)->inactiveAppearance()) << "the tags row lit up when the tags arrived";
    screenshot(popoverView(), "flickr-root-loading");

    // The set list replaces the "Loading" row with three: the section reloads with the fade.
    const auto loading = cell(3, 0);
    // The old "Loading" cell is kept to check that it stays in the table, animating, after the
    // section reload.
    release();
    // setSectionReloads counts reloads of section 3; the arriving list must cause exactly one.
    ASSERT_TRUE(runUntil([&] { return root->setSectionReloads() == 1; }));
    EXPECT_EQ(loading->superview(), root->qmTableView().get()) << "the old row fades out";
    EXPECT_TRUE(loading->hasAnimations());
    ASSERT_TRUE(rootIdle());
    settle();
    EXPECT_FALSE(cell(0, 0)->inactiveAppearance());
    EXPECT_TRUE(selectable(0, 0));
    EXPECT_EQ(cell(0, 0)->textLabel()->text(), "My Flickr Photos");
    EXPECT_TRUE(cell(1, 0)->inactiveAppearance()) << "no favourites";
    EXPECT_FALSE(selectable(1, 0));
    EXPECT_EQ(root->qmTableView()->numberOfRowsInSection(3), 3);
    EXPECT_EQ(root->setSectionReloads(), 1);
    // Detail texts follow the count, singular for one: 600 gives "600 photos", 1 gives "1 photo".
    const char* details[] = { "600 photos", "1 photo", "2 photos" };
    for (uint64_t row = 0; row < 3; ++row) {
        EXPECT_EQ(cell(3, row)->reuseIdentifier(), FlickrSelectionController::setCellIdentifier);
        EXPECT_EQ(cell(3, row)->detailTextLabel()->text(), details[row]);
        EXPECT_TRUE(selectable(3, row));
    }
    EXPECT_EQ(cell(3, 0)->textLabel()->text(), "Holiday");
    // Row 0's image changes once the sizes for photo 1001 and the thumbnail have arrived; row 1's
    // lookup failed, so its image must still be the placeholder.
    ASSERT_TRUE(runUntil([&] { return cell(3, 0)->imageView()->image() != QMUIAppearance::coverImagePlaceholder(); }));
    EXPECT_EQ(cell(3, 1)->imageView()->image(), QMUIAppearance::coverImagePlaceholder()) << "a failed lookup keeps the placeholder";
    screenshot(popoverView(), "flickr-root-sets");

    // A grid over the page suspends the model; back on the root page counts and sets are fetched
    // again, and the unchanged list does not reload section 3.
    const size_t callsBefore = mockLog().size();
    // The photostream row opens a grid of 700 thumbnails, the count from photostream-count.xml;
    // with the grid on top the root page stops observing the model.
    selectRow(*root, *root->qmTableView(), 0, 0);
    auto grid = std::dynamic_pointer_cast<ExternalGridViewController>(top());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->title(), "My Photostream");
    EXPECT_EQ(grid->menuTitle(), "Flickr: My Photostream");
    EXPECT_EQ(grid->datasource()->name(), "FlickrPhotostreamDataSource");
    EXPECT_EQ(grid->datasource()->numberOfThumbnails(), 700);
    EXPECT_FALSE(root->isObservingModel());
    // Popping back makes the root page observe again and ask counts and sets anew: more than four
    // new calls. The same set list must not reload section 3 a second time.
    menu->pop();
    settle();
    ASSERT_TRUE(rootIdle());
    settle();
    EXPECT_TRUE(root->isObservingModel());
    EXPECT_GT(mockLog().size(), callsBefore + 4) << "counts and sets asked again";
    EXPECT_EQ(root->setSectionReloads(), 1) << "an unchanged set list does not reload section 3";
    // Runs past the delayed deselection of the tapped row so it fires while the page still exists.
    loop.advance(FlickrSelectionController::deselectionDelay);
}

TEST_F(FlickrBrowseScreensTest, WithoutSetsTheSetSectionSaysSo)
{
    // A single set of 0 photos counts as no sets, so section 3 shows the no-sets text and cannot
    // be chosen.
    reply("flickr.photosets.getList", rspOK("<photosets><photoset id=\"1\" photos=\"0\"><title>Empty</title></photoset></photosets>"));
    showRootPage();
    ASSERT_TRUE(rootIdle());
    settle();
    EXPECT_EQ(cell(3, 0)->detailTextLabel()->text(), "no photo sets found");
    EXPECT_TRUE(cell(3, 0)->inactiveAppearance());
    // No replies are set here for the photostream, favourites and tag methods, and the test
    // expects all three rows inactive.
    for (int64_t section = 0; section < 3; ++section)
        EXPECT_TRUE(cell(section, 0)->inactiveAppearance()) << "counts the service did not give";
    screenshot(popoverView(), "flickr-root-no-sets");

    // The sign-in expires: the set list fails, and the section says it could not get the sets.
    reply("flickr.photosets.getList", rspFail(1, "down"));
    // Hiding and showing the popover makes the page fetch the set list again, which now fails.
    menu->setPopoverVisibility(false);
    settle();
    menu->setPopoverVisibility(true);
    settle();
    ASSERT_TRUE(rootIdle());
    settle();
    EXPECT_EQ(cell(3, 0)->detailTextLabel()->text(), "unable to get photo sets");
}

TEST_F(FlickrBrowseScreensTest, ASetOpensTheSetTakenAtTheTap)
{
    reply("flickr.photosets.getList", flickrFixture("photosets.xml"));
    reply("flickr.photos.getSizes", rspFail(1, "none"));
    std::string page;
    // 24 photos numbered 5000 to 5023, while the reply's total says 600.
    for (int i = 0; i < 24; ++i)
        page += "<photo id=\"" + std::to_string(5000 + i) + "\" secret=\"abc123\" server=\"4242\" farm=\"7\" />";
    reply("flickr.photosets.getPhotos", rspOK("<photoset id=\"72157600000000001\" total=\"600\">" + page + "</photoset>"));
    showRootPage();
    ASSERT_TRUE(rootIdle());
    settle();
    selectRow(*root, *root->qmTableView(), 3, 0);
    auto grid = std::dynamic_pointer_cast<ExternalGridViewController>(top());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->title(), "Holiday");
    EXPECT_EQ(grid->menuTitle(), "Flickr: Holiday");
    EXPECT_EQ(grid->datasource()->name(), "FlickrPhotosetDataSource");
    // The grid has loaded once all 24 thumbnails of the first page are in memory.
    ASSERT_TRUE(runUntil([&] { return grid->datasource()->memoryThumbnailCount() == 24; }, true));
    settle();
    screenshot(popoverView(), "flickr-set-grid");

    // The menu makes the page again from its closure when it rebuilds; by then the list changed,
    // and the closure still opens the set that was tapped.
    root->model()->setPhotosetsMetadata({});
    auto again = std::dynamic_pointer_cast<ExternalGridViewController>(menu->vcBlockStack().back()());
    ASSERT_NE(again, nullptr);
    auto source = std::dynamic_pointer_cast<FlickrPhotosetDataSource>(again->datasource());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->photosetID(), "72157600000000001");
    EXPECT_EQ(again->title(), "Holiday");
    // The rebuilt grid is never pushed, so its source is stopped here before the test ends.
    again->cancel();
    loop.advance(FlickrSelectionController::deselectionDelay);
}

TEST_F(FlickrBrowseScreensTest, TheFavouritesGridShowsTheCopyrightNotice)
{
    // favorites-count.xml gives the row its non-zero count; only the page-1 request gets the three
    // photos 7001 to 7003.
    reply("flickr.favorites.getList", flickrFixture("favorites-count.xml"));
    replyWhen("flickr.favorites.getList", "page", "1",
              rspOK("<photos page=\"1\" total=\"3\"><photo id=\"7001\" secret=\"abc123\" server=\"4242\" farm=\"7\" />"
                    "<photo id=\"7002\" secret=\"abc123\" server=\"4242\" farm=\"7\" />"
                    "<photo id=\"7003\" secret=\"abc123\" server=\"4242\" farm=\"7\" /></photos>"));
    showRootPage();
    ASSERT_TRUE(rootIdle());
    settle();
    // The favourites row becomes selectable only once its count has arrived.
    ASSERT_TRUE(selectable(1, 0));
    selectRow(*root, *root->qmTableView(), 1, 0);
    auto grid = std::dynamic_pointer_cast<ExternalGridViewController>(top());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->title(), "Favorites");
    EXPECT_EQ(grid->menuTitle(), "Flickr: Favorites");
    ASSERT_NE(grid->headerView(), nullptr);
    ASSERT_TRUE(runUntil([&] { return grid->datasource()->memoryThumbnailCount() == 3; }, true));
    settle();
    screenshot(popoverView(), "flickr-favorites-grid");
    loop.advance(FlickrSelectionController::deselectionDelay);
}

TEST_F(FlickrBrowseScreensTest, TheTagListIsSortedWithoutRegardToCaseAndOpensATag)
{
    std::string tags;
    size_t made = 0;
    // 27 names with three suffixes each make 81 tags in the reply; "cat" has a count of 1, all
    // others 3. "zebra" comes first in the reply and must sort last.
    for (const char* tag : { "zebra", "Apple", "apricot", "beach", "Beach house", "cat", "dog", "elephant", "fjord", "garden",
                             "harbour", "island", "jetty", "kite", "lake", "mountain", "night", "ocean", "park", "quay",
                             "river", "sunset", "tree", "umbrella", "valley", "winter", "yacht" }) {
        // Three tags a name, so the list is long enough for its index strip.
        for (const char* suffix : { "", " 2", " 3" }) {
            const std::string name = std::string(tag) + suffix;
            tags += "<tag count=\"" + std::string(name == "cat" ? "1" : "3") + "\">" + name + "</tag>";
            ++made;
        }
    }
    // A tag with count 4 but no text; the model drops it, so the list shows exactly the 81 made.
    tags += "<tag count=\"4\"></tag>";
    reply("flickr.tags.getListUserPopular", rspOK("<who><tags>" + tags + "</tags></who>"));
    showRootPage();
    ASSERT_TRUE(rootIdle());
    settle();
    selectRow(*root, *root->qmTableView(), 2, 0);
    auto list = std::dynamic_pointer_cast<FlickrTagListViewController>(top());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->navigationItem()->title(), "Tags");
    // Sorting ignores case, so "Apple" and "apricot" both fall under "A", and "Apple" and "Apple
    // 2" are the first two rows.
    EXPECT_EQ(list->sectionTitles().front(), "A");
    auto first = std::dynamic_pointer_cast<FlickrIndexableTag>(list->tableItemForIndexPath(NSIndexPath::indexPathForRow_inSection(0, 0)));
    auto second = std::dynamic_pointer_cast<FlickrIndexableTag>(list->tableItemForIndexPath(NSIndexPath::indexPathForRow_inSection(1, 0)));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->tag(), "Apple");
    EXPECT_EQ(second->tag(), "Apple 2");
    size_t listed = 0;
    for (const auto& [title, items] : list->sectionTitleToItems())
        listed += items.size();
    EXPECT_EQ(listed, made) << "the empty tag is not listed";
    // The index strip appears only after indexViewDelay has passed on the clock.
    loop.advance(FlickrTagListViewController::indexViewDelay);
    settle();
    EXPECT_NE(list->indexView(), nullptr) << "the index strip of a long list";
    // The first row is "Apple", counted 3, so its detail reads "3 photos".
    EXPECT_EQ(list->qmTableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 0))->detailTextLabel()->text(),
              "3 photos");
    screenshot(popoverView(), "flickr-tag-list");

    // A tag the model no longer counts opens nothing; a counted one opens its grid.
    std::shared_ptr<Indexable> beach;
    // Finds the item named exactly "beach"; "beach 2" and "Beach house" are other items.
    for (const auto& [title, items] : list->sectionTitleToItems())
        for (const auto& item : items)
            if (item->indexableName() == "beach")
                beach = item;
    ASSERT_NE(beach, nullptr);
    const auto beachPath = list->indexPathForIndexable(*beach);
    ASSERT_TRUE(beachPath);
    // The tag list is its own table delegate, so the tap goes through selectRow on the list rather
    // than the root page.
    selectRow(*list, *list->qmTableView(), int64_t(beachPath->section), beachPath->row());
    auto grid = std::dynamic_pointer_cast<ExternalGridViewController>(top());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->title(), "beach");
    EXPECT_EQ(grid->menuTitle(), "Flickr: beach");
    EXPECT_EQ(grid->datasource()->name(), "FlickrTagDataSource");
    // Back on the tag list, the model's tag counts are emptied so "beach" is no longer counted.
    menu->pop();
    settle();
    root->model()->setTagCounts({});
    const size_t pages = menu->viewControllers().size();
    // didSelect is called directly, bypassing selectRow's willSelect check; the stack keeps its
    // size because an uncounted tag opens no grid.
    list->tableView_didSelectRowAtIndexPath(*list->qmTableView(), *beachPath);
    settle();
    EXPECT_EQ(menu->viewControllers().size(), pages);
    // Runs past the delayed deselection so it fires while the pages still exist.
    loop.advance(FlickrSelectionController::deselectionDelay);
}
