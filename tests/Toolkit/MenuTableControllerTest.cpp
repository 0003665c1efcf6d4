/*
 * Tests the grouped menu page controller through a shared menu fixture, mostly by laying pages out
 * and then calling the table's data-source and delegate methods directly. The fixture's helpers
 * build a page on its own, fetch a laid-out cell, check the table's selection, and make items
 * whose actions count their runs in the fixture's `ran` map under their titles. Most tests open
 * the menu through the popover manager with `showMenu`, `tapRow` and `settle`. Others build a
 * `PopoverMenuManager` with their own root-page block. Two tests also write PNG renderings beside
 * the test program.
 */
#include "MenuFixture.h"

#include "MenuNavigationController.h"
#include "NSUserDefaults.h"
#include "PixelTestSupport.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "TestSupport.h"
#include "UIColor.h"
#include "UIImageAdditions.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UINavigationItem.h"
#include "UIPopoverController.h"
#include "UIViewControllerPopoverSizing.h"
#include "UIWindow.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace platform;
using tavric::test::MenuTest;

namespace {

// Adds page-building and cell-lookup helpers to the shared menu fixture; each test gets a fresh
// instance.
class MenuTableControllerTest : public MenuTest {
protected:
    std::shared_ptr<MenuItem> item(const std::string& title)
    {
        // The action captures the title by value, so each tap of this row adds one to `ran[title]`
        // and nothing else.
        return MenuItem::menuItemWithTitle_disclosureIndicator_actionBlock(
            title, false, [this, title](const std::shared_ptr<MenuManager>&) { ++ran[title]; });
    }
    // A page laid out on its own, 320 points wide.
    std::shared_ptr<MenuTableController> standalonePage(std::vector<std::shared_ptr<MenuSection>> sections,
                                                        int32_t rowHeight = 0)
    {
        // Each call makes a new controller, so pages built by separate calls share only the
        // sections passed in.
        auto page = MenuTableController::initWithStyle(UITableViewStyle::Grouped);
        page->setMenuArray(std::move(sections));
        // A height of 0 leaves the page's own default in place; the RowsHeaders test expects 50
        // points in that case.
        page->setRowHeight(rowHeight);
        // Only the height of 700 points is large enough here; the width of 320 is what the test
        // measures the cells against.
        page->view()->setFrame(CGRectMake(0, 0, 320, 700));
        // The first layout gives the table its frame before the reload, and the second places the
        // reloaded rows, so `cellAt` finds cells for the visible rows.
        page->view()->layoutIfNeeded();
        page->qmTableView()->reloadData();
        page->view()->layoutIfNeeded();
        return page;
    }
    std::shared_ptr<QMGroupedTableViewCell> cellAt(MenuTableController& page, uint64_t section, uint64_t row)
    {
        // Yields null when the row has no live cell (for example, when it is off screen) or when
        // the cell is of another class.
        return std::dynamic_pointer_cast<QMGroupedTableViewCell>(
            page.qmTableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(row, section)));
    }
    bool isSelected(MenuTableController& page, uint64_t section, uint64_t row)
    {
        // When nothing is selected, the optional index path is empty, so the comparison is false.
        return page.qmTableView()->indexPathForSelectedRow() == NSIndexPath::indexPathForRow_inSection(row, section);
    }
};

// Checks the five-second lock that follows a tap, and that returning from a pushed page ends the
// lock.
TEST_F(MenuTableControllerTest, ATapRunsTheActionAndLocksThePageForFiveSeconds)
{
    showMenu();
    auto root = topPage();
    ASSERT_NE(root, nullptr);

    // A disabled row takes no tap: no action, no lock.
    root->menuArray()[0]->menuItems()[1]->setDisabled(true);
    // The reload is needed so the disabled flag reaches the visible cell before the tap.
    root->qmTableView()->reloadData();
    tapRow(*root, 0, 1);
    EXPECT_EQ(ran["Camera"], 0);
    EXPECT_FALSE(root->qmTableView()->indexPathForSelectedRow());
    root->menuArray()[0]->menuItems()[1]->setDisabled(false);
    root->qmTableView()->reloadData();

    tapRow(*root, 0, 1);
    EXPECT_EQ(ran["Camera"], 1);
    EXPECT_TRUE(isSelected(*root, 0, 1));
    // 4.9 s is still inside the lock, so both taps below are ignored and the selection from the
    // first tap stays.
    loop.advance(4.9);
    tapRow(*root, 0, 0);
    tapRow(*root, 0, 1);
    EXPECT_EQ(ran["Photo Library"], 0);
    EXPECT_EQ(ran["Camera"], 1);
    EXPECT_TRUE(isSelected(*root, 0, 1)) << "the tapped row stays highlighted while the page is locked";
    // 4.9 + 0.2 = 5.1 s has now passed the five-second mark, so the lock has ended and the
    // highlight is cleared.
    loop.advance(0.2);
    EXPECT_FALSE(root->qmTableView()->indexPathForSelectedRow());

    // After the lock the next tap counts; coming back from the page it pushed, the page takes taps at once.
    tapRow(*root, 0, 0);
    // Photo Library pushes a page; `settle` lets that push finish before `tapBack` pops back to
    // the root.
    settle();
    EXPECT_EQ(ran["Photo Library"], 1);
    ASSERT_TRUE(tapBack());
    settle();
    // Taken well under five seconds after the Photo Library tap, this tap still counts, because
    // coming back ends the lock.
    tapRow(*root, 0, 1);
    EXPECT_EQ(ran["Camera"], 2);
}

TEST_F(MenuTableControllerTest, RowsHeadersAndFootersComeFromTheSections)
{
    // Any image can serve as the icon; the test only checks that the cell shows the same image
    // object.
    auto icon = UIImageAdditions::imageWithColor_andSize(UIColor::colorWithWhite_alpha(0.7, 1), { 28, 28 });
    auto photos = MenuItem::menuItemWithTitle_icon_detailText_disclosureIndicator_actionBlock("Photos", icon, "1,024 photos",
                                                                                             true, nullptr);
    auto camera = item("Camera");
    camera->setDisabled(true);
    auto tall = item("Tall");
    tall->setRowHeight(30);
    auto titled = MenuSection::menuSectionWithItems_title({ photos, camera, tall }, "LOAD");
    // A positive value becomes the footer height as given (12.5). The -3 below is not above 0, so
    // that section gets the default non-final footer.
    titled->setExtraSpaceBelowSection(12.5);
    auto untitled = MenuSection::menuSectionWithItems({ item("About") });
    untitled->setExtraSpaceBelowSection(-3);
    auto last = MenuSection::menuSectionWithItems({ item("Help") });
    // With a page row height of 60, rows (0, 0) and (0, 1) are 60 points tall and only `tall` uses
    // its own 30.
    auto page = standalonePage({ titled, untitled, last }, 60);
    auto& table = *page->qmTableView();

    // A row with detail text has two lines in a cell of its own kind, with its icon and arrow.
    auto detailed = cellAt(*page, 0, 0);
    ASSERT_NE(detailed, nullptr);
    EXPECT_EQ(detailed->reuseIdentifier(), "DetailMenuCell");
    EXPECT_EQ(detailed->detailTextLabel()->text(), "1,024 photos");
    EXPECT_EQ(detailed->imageView()->image(), icon);
    EXPECT_EQ(detailed->accessoryType(), UITableViewCellAccessoryType::DisclosureIndicator);
    auto plain = cellAt(*page, 0, 1);
    EXPECT_EQ(plain->reuseIdentifier(), "MenuCell");
    EXPECT_EQ(plain->accessoryType(), UITableViewCellAccessoryType::None);
    // A disabled item is drawn with the inactive look, while its neighbour with detail text is
    // not.
    EXPECT_TRUE(plain->inactiveAppearance());
    EXPECT_FALSE(detailed->inactiveAppearance());

    // A title without an icon stands in the middle of the row (less the 20 points of the accessory side).
    const auto& label = *plain->textLabel();
    const double textWidth = QMUIAppearance::sizeForText_font(label.text(), label.font()).width;
    // For example, a cell 300 points wide puts the title's centre at (300 - 20) / 2 = 140. Half a
    // point of slack allows for rounding.
    EXPECT_NEAR(label.frame().origin.x + textWidth / 2, (plain->frame().size.width - 20) / 2, 0.5);

    // Heights: an item's own, else the page's.
    EXPECT_EQ(table.rectForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 0)).size.height, 60);
    EXPECT_EQ(table.rectForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(2, 0)).size.height, 30);
    // The page is built with row height 0, which falls back to the default of 50.
    EXPECT_EQ(standalonePage({ untitled })->qmTableView()->rowHeight(), 50);

    // Headers only for titled sections; footers the extra space when above 0, else the default.
    EXPECT_NE(page->tableView_viewForHeaderInSection(table, 0), nullptr);
    EXPECT_EQ(page->tableView_viewForHeaderInSection(table, 1), nullptr);
    EXPECT_EQ(page->tableView_heightForHeaderInSection(table, 0), QMUIAppearance::headerHeightForSectionWithTitle(true));
    EXPECT_EQ(page->tableView_heightForHeaderInSection(table, 1), QMUIAppearance::headerHeightForSectionWithTitle(false));
    EXPECT_LT(QMUIAppearance::headerHeightForSectionWithTitle(false), QMUIAppearance::headerHeightForSectionWithTitle(true));
    EXPECT_EQ(page->tableView_heightForFooterInSection(table, 0), 12.5);
    EXPECT_EQ(page->tableView_heightForFooterInSection(table, 1), QMUIAppearance::footerHeightForSectionIsFinal(false));
    EXPECT_EQ(page->tableView_heightForFooterInSection(table, 2), QMUIAppearance::footerHeightForSectionIsFinal(true));
    EXPECT_FALSE(page->tableView_canEditRowAtIndexPath(table, NSIndexPath::indexPathForRow_inSection(0, 0)));

    // Rows are found by exact title; absent sections are skipped.
    page->setMenuArray({ nullptr, titled });
    EXPECT_TRUE(page->hasItemWithTitle("Camera"));
    EXPECT_FALSE(page->hasItemWithTitle("camera"));
    EXPECT_FALSE(page->hasItemWithTitle("About"));

    // A table that asks about rows of an array already changed (before its reload) gets no crash.
    page->setMenuArray({});
    EXPECT_EQ(page->tableView_numberOfRowsInSection(table, 2), 0);
    // Even for a section that no longer exists, the data source returns a cell instead of null.
    EXPECT_NE(page->tableView_cellForRowAtIndexPath(table, NSIndexPath::indexPathForRow_inSection(0, 2)), nullptr);
    // An empty optional refuses the selection, so no action can run for a stale row.
    EXPECT_EQ(page->tableView_willSelectRowAtIndexPath(table, NSIndexPath::indexPathForRow_inSection(0, 0)), std::nullopt);
}

TEST_F(MenuTableControllerTest, OnlyAPhonesRootPageHasACancelButton)
{
    // `phone` and `root` give the device and the page's place in the stack, `inhibit` is the
    // page's own opt-out, and `cancel` is the expected result.
    struct Case {
        bool phone;
        bool root;
        bool inhibit;
        bool cancel;
    };
    // The iPad first: the phone stands in until the test ends.
    for (const Case c : { Case { false, true, false, false }, Case { true, true, false, true },
             Case { true, true, true, false }, Case { true, false, false, false } }) {
        SCOPED_TRACE(::testing::Message() << "phone " << c.phone << " root " << c.root << " inhibit " << c.inhibit);
        // Stays a phone for the rest of the test, so every iPad case has to come before this one.
        if (c.phone)
            standInForPhone(390, 844);
        auto page = MenuTableController::initWithStyle(UITableViewStyle::Grouped);
        page->setInhibitCancelButton(c.inhibit);
        auto navigation = MenuNavigationController::initWithRootViewController(
            c.root ? std::static_pointer_cast<UIViewController>(page) : UIViewController::init());
        if (!c.root)
            navigation->pushViewController_animated(page, false);
        // Loading the view is what sets up the navigation item, so the bar button is read only
        // after this call.
        page->view();
        auto left = page->navigationItem()->leftBarButtonItem();
        EXPECT_EQ(left != nullptr, c.cancel);
        if (left) {
            EXPECT_EQ(left->title(), "Cancel");
        }
    }
}

TEST_F(MenuTableControllerTest, CancelClosesTheMenuAndThePopoverFitsThePage)
{
    showMenu();
    // Without a size key the popover is at least 200 points long.
    EXPECT_GE(UIViewControllerPopoverSizing::lengthInPopover(*topPage()), 200);
    topPage()->setMenuTitle("Open");
    EXPECT_EQ(topPage()->navigationItem()->title(), "Open");
    // Cancel dismisses the whole popover, not just the top page; `settle` lets the dismissal
    // finish.
    topPage()->cancel();
    settle();
    EXPECT_FALSE(manager->isPopoverVisible());
}

TEST_F(MenuTableControllerTest, APageWithASizeKeyOpensAtItsRememberedHeightAndRemembersItsContent)
{
    // Pointing the defaults at a temporary plist keeps the 150 written below out of any other
    // test's preferences.
    tavric::test::TemporaryFolder folder;
    NSUserDefaults::setStandardUserDefaultsPathForTesting((folder.path() / "Preferences.plist").string());
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setDouble_forKey(150, "QM_cachedSize_LoadMenu");
    // The remembered height is stored under "QM_cachedSize_" plus this key, which matches the key
    // written above.
    rootSizeKey = "LoadMenu";
    manager = PopoverMenuManager::initWithBarButtonPresenter_modalManager_rootVCBlock(loadButton, modal,
                                                                                    pageBlock("Load"));
    auto root = topPage();
    root->view();
    // Checked before the popover is presented, so the value can only come from the stored
    // defaults.
    EXPECT_EQ(UIViewControllerPopoverSizing::lengthInPopover(*root), 150) << "at once, from what was remembered";

    manager->presentManagedNavigationControllerWithCompletion(nullptr);
    settle();
    // After appearing, the page's real content is taller than the stored 150. That height is
    // written back and used as the popover length.
    const float content = float(root->preferredViewSizeForAppropriatePopoverSizing().height);
    ASSERT_GT(content, 150);
    EXPECT_EQ(defaults.doubleForKey("QM_cachedSize_LoadMenu"), content);
    EXPECT_EQ(UIViewControllerPopoverSizing::lengthInPopover(*root), content);
    EXPECT_FALSE(root->firstAppearance());
    manager->setPopoverVisibility(false);
    // Hiding the popover before dropping the manager keeps the next test from starting with a
    // visible popover.
    manager.reset();
}

// The menu as the editor shows it, rendered for people to look at (MenuPage.png beside the test
// program): a titled section with icons, a second line, arrows and a dimmed row, an untitled one.
TEST_F(MenuTableControllerTest, AMenuPageRendersInItsPopover)
{
    const double grey = QMUIAppearance::editorBackgroundGreyValue();
    // The window, the base view and the popover share the editor's grey, so the rendering looks as
    // it does in the editor.
    window->setBackgroundColor(UIColor::colorWithWhite_alpha(grey, 1));
    base->view()->setBackgroundColor(UIColor::colorWithWhite_alpha(grey, 1));
    auto icon = UIImageAdditions::imageWithColor_andSize(UIColor::colorWithRed_green_blue_alpha(0.3, 0.6, 0.9, 1), { 28, 28 });
    manager = PopoverMenuManager::initWithBarButtonPresenter_modalManager_rootVCBlock(
        loadButton, modal, [this, icon]() -> std::shared_ptr<UIViewController> {
            auto page = MenuTableController::initWithStyle(UITableViewStyle::Grouped);
            page->setMenuTitle("Load");
            auto camera = MenuItem::menuItemWithTitle_icon_disclosureIndicator_actionBlock("Camera", icon, false, nullptr);
            camera->setDisabled(true);
            page->setMenuArray({
                MenuSection::menuSectionWithItems_title(
                    { MenuItem::menuItemWithTitle_icon_disclosureIndicator_actionBlock("Photo Library", icon, true, nullptr),
                        camera,
                        MenuItem::menuItemWithTitle_icon_detailText_disclosureIndicator_actionBlock(
                            "Saved sessions", icon, "3 sessions", true, nullptr) },
                    "LOAD"),
                MenuSection::menuSectionWithItems({ item("Help") }),
            });
            return page;
        });
    manager->presentManagedNavigationControllerWithCompletion(nullptr);
    settle();
    ASSERT_TRUE(manager->isPopoverVisible());
    // The render has to complete before `backingImage` returns a picture to sample.
    ASSERT_TRUE(window->displayIfNeeded());
    auto screen = window->backingImage();
    ASSERT_NE(screen, nullptr);
    const std::filesystem::path png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "MenuPage.png";
    EXPECT_TRUE(window->renderToPNG(png.string(), 1)) << png;

    // The dimmed row's title is darker ink than an enabled row's.
    auto page = topPage();
    // Finds the highest channel-0 value inside the title's frame, in window coordinates. Stepping
    // by 0.5 points at scale 2 reads every device pixel: a label 40 points wide gives 80 columns.
    auto brightestInk = [&](uint64_t row) {
        const auto cell = cellAt(*page, 0, row);
        const CGRect text = cell->textLabel()->convertRect_toView(cell->textLabel()->bounds(), nullptr);
        int best = 0;
        for (double x = text.minX(); x < text.maxX(); x += 0.5) {
            for (double y = text.minY(); y < text.maxY(); y += 0.5)
                best = std::max(best, int(tavric::test::pixelAt(*screen, uint32_t(std::lround(x * 2)),
                                                                uint32_t(std::lround(y * 2)))[0]));
        }
        return best;
    };
    // The enabled row's brightest sample must exceed the dimmed row's by more than 40 levels.
    EXPECT_GT(brightestInk(0), brightestInk(1) + 40);
}

} // namespace

namespace {

// A root menu page of `rows` plain rows, the last one "Help" in a section of its own.
MenuManager::ViewControllerBlock rowsPage(int rows)
{
    // `rows` counts the Help row, so 4 gives three "Row n" items plus Help, and 1 leaves the
    // titled section empty.
    return [rows]() -> std::shared_ptr<UIViewController> {
        std::vector<std::shared_ptr<MenuItem>> items;
        for (int i = 0; i + 1 < rows; ++i)
            items.push_back(MenuItem::menuItemWithTitle_disclosureIndicator_actionBlock("Row " + std::to_string(i), false,
                                                                                        nullptr));
        auto page = MenuTableController::initWithStyle(UITableViewStyle::Grouped);
        page->setMenuTitle("Menu");
        page->setMenuArray({ MenuSection::menuSectionWithItems_title(items, "ROWS"),
            MenuSection::menuSectionWithItems(
                { MenuItem::menuItemWithTitle_disclosureIndicator_actionBlock("Help", false, nullptr) }) });
        return page;
    };
}

} // namespace

// The page with 4 rows fits its popover, and the page with 30 rows has to scroll.
TEST_F(MenuTableControllerTest, APageThatFitsIsShownWholeAndOneThatDoesNotShowsItsIndicator)
{
    for (const int rows : { 4, 30 }) {
        SCOPED_TRACE(rows);
        // A new manager for each case, so each page is built from scratch by its own block.
        manager = PopoverMenuManager::initWithBarButtonPresenter_modalManager_rootVCBlock(loadButton, modal, rowsPage(rows));
        manager->presentManagedNavigationControllerWithCompletion(nullptr);
        // The popover has slid in and its page has appeared, under the indicator's delay.
        loop.advance(UIScrollView::indicatorHideDelay / 2 + 0.3);
        window->layoutIfNeeded();
        auto page = topPage();
        auto& table = *page->qmTableView();
        // Both the popover's frame and the Help row's rectangle are in window coordinates, so
        // their bottom edges can be compared directly.
        const CGRect box = manager->popoverController()->popoverFrameInWindow();
        // A page fits when its content height is no more than the table's visible height.
        const bool fits = table.contentSize().height <= table.bounds().height();
        const CGRect help = table.convertRect_toView(
            table.rectForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 1)), nullptr);
        if (rows == 4) {
            // Under the navigation bar, the whole page down to its last row and footer.
            EXPECT_TRUE(fits);
            EXPECT_LE(help.maxY(), box.maxY());
            EXPECT_EQ(table.visibleVerticalIndicator(), nullptr);
        } else {
            EXPECT_FALSE(fits);
            EXPECT_GT(help.maxY(), box.maxY());
            EXPECT_NE(table.visibleVerticalIndicator(), nullptr) << "flashed as the page appears";
            // For people to look at: the long menu with its indicator.
            const auto png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "MenuPageScrolls.png";
            EXPECT_TRUE(window->renderToPNG(png.string(), 1)) << png;
        }
        // `settle` runs past the hide delay, so any indicator that was flashed is gone after it.
        settle();
        EXPECT_EQ(table.visibleVerticalIndicator(), nullptr) << "and gone after a moment";
        // Hiding the popover, releasing the manager and settling leave nothing running for the
        // next case in the loop.
        manager->setPopoverVisibility(false);
        manager.reset();
        settle();
    }
}
