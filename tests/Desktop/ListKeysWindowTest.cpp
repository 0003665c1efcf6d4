/*
 * Tests keyboard control of lists, grids, alerts, popovers, sheets and the image file chooser in a
 * live window host. The fixture sets a plain root controller on the window, presents controllers
 * modally from it, and sends synthesized SDL key-down events through push(). Results are read from
 * keyFocusIndexPath(), from the focus ring subview, and from what the recording controllers and
 * delegates collect. RowsController and PopoverWatcher record what their table and popover report,
 * so each test can compare the exact sequence. TearDown detaches the root before the base host
 * shuts down.
 */
#include "WindowHostTestSupport.h"

#include "TestSupport.h"

#include "ImageFileChooserController.h"
#include "UIAlertController.h"
#include "UIBarButtonItem.h"
#include "UICollectionView.h"
#include "UICollectionViewCell.h"
#include "UICollectionViewFlowLayout.h"
#include "UIKeyFocusRingView.h"
#include "UILabel.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UIPopoverController.h"
#include "UITableView.h"
#include "UIViewController.h"

#include <fstream>

using namespace platform;
using namespace tavric::test;

namespace {

// Numbered rows that record the selections their table makes.
class RowsController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    // The controller is owned by a shared_ptr before its view loads, because loadView calls
    // shared_from_this() to hand itself to the table.
    static std::shared_ptr<RowsController> make(int64_t rows)
    {
        auto made = std::shared_ptr<RowsController>(new RowsController);
        made->rows = rows;
        return made;
    }
    void loadView() override
    {
        // The 300 by 200 plain table is the controller's whole view, so the presentation style
        // decides the size it finally gets.
        table = UITableView::initWithFrame_style(CGRectMake(0, 0, 300, 200), UITableViewStyle::Plain);
        // The same object serves as both data source and delegate, cast from its shared self, so
        // the table asks it for row counts and cells and reports selections to it.
        table->setDataSource(std::dynamic_pointer_cast<UITableViewDataSource>(shared_from_this()));
        table->setDelegate(std::dynamic_pointer_cast<UITableViewDelegate>(shared_from_this()));
        setView(table);
    }
    int64_t tableView_numberOfRowsInSection(UITableView&, int64_t) override { return rows; }
    std::shared_ptr<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView& t, NSIndexPath path) override
    {
        // Cells are reused under the identifier "row" and created only when the queue is empty.
        // Labels use the zero-based row, so row 1 reads "Row 1".
        auto cell = t.dequeueReusableCellWithIdentifier("row");
        if (!cell)
            cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Default, "row");
        cell->textLabel()->setText("Row " + std::to_string(path.row()));
        return cell;
    }
    // Selections are appended in order, so a test can check a sequence. For example, Return on row
    // 1 and then Home and Return gives {1, 0}.
    void tableView_didSelectRowAtIndexPath(UITableView&, NSIndexPath path) override { selected.push_back(int64_t(path.row())); }

    // Stays 0, meaning an empty table, unless make() sets it.
    int64_t rows = 0;
    std::shared_ptr<UITableView> table;
    std::vector<int64_t> selected;
};

// Counts only the dismissals the popover reports to its delegate; a dismissal that is not reported
// leaves the count unchanged.
class PopoverWatcher : public UIPopoverControllerDelegate {
public:
    void popoverControllerDidDismissPopover(UIPopoverController&) override { ++closedByUser; }
    int closedByUser = 0;
};

class ListKeysWindowTest : public WindowHostTest {
protected:
    // Events are processed after the root is installed, so later presentations start from a root
    // that is already in the window.
    void SetUp() override
    {
        WindowHostTest::SetUp();
        root = UIViewController::init();
        window->setRootViewController(root);
        host->processEvents();
    }
    void TearDown() override
    {
        window->setRootViewController(nullptr);
        WindowHostTest::TearDown();
    }
    // Builds only a key-down, aimed at the host's window. The scancode is derived from the
    // keycode, and modifiers default to none. No key-up is ever sent.
    SDL_Event press(SDL_Keycode sym, uint16_t mod = KMOD_NONE) const
    {
        SDL_Event e {};
        e.type = SDL_KEYDOWN;
        e.key.windowID = host->sdlWindowID();
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
        e.key.keysym.mod = mod;
        return e;
    }
    // The style is set before presenting, and presentation is not animated. Events are then
    // processed and layout forced, so frames such as row rects are final before the first key
    // arrives.
    void present(const std::shared_ptr<UIViewController>& controller, UIModalPresentationStyle style)
    {
        controller->setModalPresentationStyle(style);
        root->presentViewController_animated_completion(controller, false, nullptr);
        host->processEvents();
        window->layoutIfNeeded();
    }
    // The focus ring the table shows, where it is (content coordinates); null when none.
    static std::shared_ptr<UIView> focusRing(UIView& list)
    {
        // Only direct subviews are searched, and the first UIKeyFocusRingView found is returned.
        for (const auto& subview : list.subviews()) {
            if (std::dynamic_pointer_cast<UIKeyFocusRingView>(subview))
                return subview;
        }
        return nullptr;
    }

    std::shared_ptr<UIViewController> root;
};

} // namespace

// Up and Down move a visible focus ring, Page Down and End scroll with it, Return selects the
// focused row as a tap would.
TEST_F(ListKeysWindowTest, TheArrowsMoveAFocusRingAndReturnPicksTheRow)
{
    // Thirty rows are enough that Page Down must scroll, which the offset check below requires.
    // End should land on row 29.
    auto rows = RowsController::make(30);
    present(rows, UIModalPresentationStyle::FormSheet);
    UITableView& table = *rows->table;
    EXPECT_FALSE(focusRing(table)) << "no ring before a key";

    // The first arrow press only reveals the focus on row 0; it does not step past it.
    push({ press(SDLK_DOWN) });
    ASSERT_TRUE(table.keyFocusIndexPath());
    EXPECT_EQ(table.keyFocusIndexPath()->row(), 0u) << "the first press shows the focus on the first row";
    // Starting from row 0, Down, Down, Up goes 1, 2, 1.
    push({ press(SDLK_DOWN), press(SDLK_DOWN), press(SDLK_UP) });
    EXPECT_EQ(table.keyFocusIndexPath()->row(), 1u);
    auto ring = focusRing(table);
    ASSERT_TRUE(ring);
    // The ring and the row rect share the table's content coordinates, so they compare directly.
    EXPECT_EQ(ring->frame(), table.rectForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(1, 0)));
    EXPECT_TRUE(rows->selected.empty());
    // Return reaches the delegate's didSelect exactly as a tap would, carrying the focused row.
    push({ press(SDLK_RETURN) });
    EXPECT_EQ(rows->selected, (std::vector<int64_t> { 1 }));

    push({ press(SDLK_PAGEDOWN) });
    EXPECT_GT(table.contentOffset().y, 0);
    EXPECT_GT(table.keyFocusIndexPath()->row(), 1u) << "the focus goes along with the page";
    push({ press(SDLK_END) });
    EXPECT_EQ(table.contentOffset(), table.maximumContentOffset());
    // End moves to the last row (rows - 1 = 29) and to the maximum offset together.
    EXPECT_EQ(table.keyFocusIndexPath()->row(), 29u);
    push({ press(SDLK_DOWN) });
    EXPECT_EQ(table.keyFocusIndexPath()->row(), 29u) << "the last row stays";
    // Home returns to row 0 and the minimum offset. Return then appends 0 after the earlier 1.
    push({ press(SDLK_HOME), press(SDLK_RETURN) });
    EXPECT_EQ(table.contentOffset(), table.minimumContentOffset());
    EXPECT_EQ(rows->selected, (std::vector<int64_t> { 1, 0 }));

    // A list that refuses selection (a menu's lock after a tap) takes no Return.
    table.setAllowsSelection(false);
    // With selection disallowed, the delegate is not called, so the count stays at 2.
    push({ press(SDLK_RETURN) });
    EXPECT_EQ(rows->selected.size(), 2u);
    root->dismissViewControllerAnimated_completion(false, nullptr);
}

// In a grid Left and Right step through the items and Up and Down go a line.
TEST_F(ListKeysWindowTest, TheArrowsMoveThroughAGridByItemsAndLines)
{
    // A local controller with 20 fixed-size items that records each item picked.
    class Grid : public UIViewController, public UICollectionViewDataSource, public UICollectionViewDelegate {
    public:
        void loadView() override
        {
            auto layout = UICollectionViewFlowLayout::init();
            // With items 90 wide and at least 5 apart, a 290-wide grid fits 3 × 90 + 2 × 5 = 280
            // per line. A fourth item would need 375.
            layout->setItemSize({ 90, 90 });
            layout->setMinimumInteritemSpacing(5);
            layout->setMinimumLineSpacing(5);
            // Three items to a line, whatever size the sheet gives the page.
            grid = UICollectionView::initWithFrame_collectionViewLayout(CGRectMake(0, 0, 290, 200), layout);
            grid->registerClass_forCellWithReuseIdentifier<UICollectionViewCell>("item");
            grid->setDataSource(std::dynamic_pointer_cast<UICollectionViewDataSource>(shared_from_this()));
            grid->setDelegate(std::dynamic_pointer_cast<UICollectionViewDelegate>(shared_from_this()));
            // The grid is a fixed-width subview of the page, so its 290 width, not the sheet's,
            // sets the columns.
            auto page = UIView::initWithFrame(CGRectMake(0, 0, 290, 200));
            page->addSubview(grid);
            setView(page);
        }
        int64_t collectionView_numberOfItemsInSection(UICollectionView&, int64_t) override { return 20; }
        std::shared_ptr<UICollectionViewCell> collectionView_cellForItemAtIndexPath(UICollectionView& c, NSIndexPath p) override
        {
            return c.dequeueReusableCellWithReuseIdentifier_forIndexPath("item", p);
        }
        void collectionView_didSelectItemAtIndexPath(UICollectionView&, NSIndexPath p) override { picked.push_back(p.item); }
        std::shared_ptr<UICollectionView> grid;
        std::vector<uint64_t> picked;
    };
    auto grid = std::make_shared<Grid>();
    present(grid, UIModalPresentationStyle::FormSheet);
    // As with the table, the first Right only reveals the focus on item 0.
    push({ press(SDLK_RIGHT) });
    ASSERT_TRUE(grid->grid->keyFocusIndexPath());
    EXPECT_EQ(grid->grid->keyFocusIndexPath()->item, 0u);
    // Right goes to item 1, and Down adds a line of three: 1 + 3 = 4.
    push({ press(SDLK_RIGHT), press(SDLK_DOWN) });
    EXPECT_EQ(grid->grid->keyFocusIndexPath()->item, 4u) << "three to a line: one line below the second";
    // Left goes from 4 to 3, and Return picks 3.
    push({ press(SDLK_LEFT), press(SDLK_RETURN) });
    EXPECT_EQ(grid->picked, (std::vector<uint64_t> { 3 }));
    EXPECT_TRUE(focusRing(*grid->grid));
    root->dismissViewControllerAnimated_completion(false, nullptr);
}

// Return is the default (or first) button, Escape the cancel button or the only one; an alert
// may name its own action for a key.
TEST_F(ListKeysWindowTest, AlertsAnswerReturnAndEscapeByTheirButtons)
{
    std::vector<std::string> ran;
    // Each handler appends its own title to ran. The title is captured by value because the
    // handler outlives the loop variable it was built from.
    auto action = [&](const std::string& title, UIAlertActionStyle style) {
        return UIAlertAction::actionWithTitle_style_handler(title, style, [&ran, title](UIAlertAction&) { ran.push_back(title); });
    };
    // Events are processed after the non-animated presentation, so the alert is on screen before
    // its key arrives.
    auto show = [&](std::vector<std::shared_ptr<UIAlertAction>> actions) {
        auto alert = UIAlertController::alertControllerWithTitle_message_preferredStyle("T", "M", UIAlertControllerStyle::Alert);
        for (const auto& a : actions)
            alert->addAction(a);
        root->presentViewController_animated_completion(alert, false, nullptr);
        host->processEvents();
        return alert;
    };
    // Each case lists buttons in the order added, the key pressed, and the title that should run;
    // an empty title means no action runs. The rows check, in order: Default over Cancel and
    // Destructive for Return; Cancel for Escape; the first of two Defaults for Return; nothing for
    // Escape without a Cancel; the only button for Escape; and the first of two Destructives for
    // Return.
    const struct {
        std::vector<std::pair<std::string, UIAlertActionStyle>> buttons;
        SDL_Keycode key;
        std::string expected;
    } cases[] = {
        { { { "Cancel", UIAlertActionStyle::Cancel }, { "Delete", UIAlertActionStyle::Destructive }, { "Save", UIAlertActionStyle::Default } },
          SDLK_RETURN, "Save" },
        { { { "Cancel", UIAlertActionStyle::Cancel }, { "Save", UIAlertActionStyle::Default } }, SDLK_ESCAPE, "Cancel" },
        { { { "Save", UIAlertActionStyle::Default }, { "Don't save", UIAlertActionStyle::Default } }, SDLK_RETURN, "Save" },
        { { { "Save", UIAlertActionStyle::Default }, { "Don't save", UIAlertActionStyle::Default } }, SDLK_ESCAPE, "" },
        { { { "OK", UIAlertActionStyle::Default } }, SDLK_ESCAPE, "OK" },
        { { { "Delete", UIAlertActionStyle::Destructive }, { "Keep", UIAlertActionStyle::Destructive } }, SDLK_RETURN, "Delete" },
    };
    for (const auto& c : cases) {
        ran.clear();
        std::vector<std::shared_ptr<UIAlertAction>> actions;
        for (const auto& [title, style] : c.buttons)
            actions.push_back(action(title, style));
        auto alert = show(actions);
        push({ press(c.key) });
        // Advances the test loop so an action run after the key has finished before ran is
        // checked.
        loop.advance(1);
        EXPECT_EQ(ran, c.expected.empty() ? std::vector<std::string>() : std::vector<std::string> { c.expected })
            << c.buttons.front().first << " key " << c.key;
        if (c.expected.empty()) {
            // With no button for the key, the alert must still be the root's presented controller.
            EXPECT_EQ(root->presentedViewController(), alert) << "no key of its own: the alert stays";
        }
        root->dismissViewControllerAnimated_completion(false, nullptr);
        host->processEvents();
    }

    // Its own Escape: closing without any of its buttons.
    ran.clear();
    auto alert = show({ action("Save", UIAlertActionStyle::Default), action("Don't save", UIAlertActionStyle::Default) });
    // This action runs for Escape without being one of the alert's buttons, and the alert also
    // closes.
    alert->setEscapeKeyAction(action("closed", UIAlertActionStyle::Cancel));
    push({ press(SDLK_ESCAPE) });
    loop.advance(1);
    EXPECT_EQ(ran, (std::vector<std::string> { "closed" }));
    EXPECT_FALSE(root->presentedViewController());
}

// Escape closes a popover as a click outside does (its delegate is told), and a sheet by its
// Cancel button.
TEST_F(ListKeysWindowTest, EscapeClosesAPopoverAsAClickOutsideAndASheetByItsCancelButton)
{
    auto content = RowsController::make(3);
    auto popover = UIPopoverController::initWithContentViewController(content);
    auto watcher = std::make_shared<PopoverWatcher>();
    popover->setDelegate(watcher);
    // The popover holds a three-row list and is anchored on a small rect in the root's view,
    // without animation.
    popover->presentPopoverFromRect_inView_permittedArrowDirections_animated(CGRectMake(10, 10, 10, 10), root->view(),
                                                                            UIPopoverArrowDirectionAny, false);
    host->processEvents();
    ASSERT_TRUE(popover->isPopoverVisible());
    push({ press(SDLK_ESCAPE) });
    loop.advance(1);
    EXPECT_FALSE(popover->isPopoverVisible());
    // Escape counts as a user dismissal: the delegate is told exactly once.
    EXPECT_EQ(watcher->closedByUser, 1);

    int cancelled = 0;
    auto page = RowsController::make(3);
    // This Cancel item's handler counts the press and dismisses the sheet itself, so the emptiness
    // check below depends on the handler.
    page->navigationItem()->setLeftBarButtonItem(UIBarButtonItem::initWithBarButtonSystemItem_action(
        UIBarButtonSystemItem::Cancel, [&](UIBarButtonItem&) {
            ++cancelled;
            root->dismissViewControllerAnimated_completion(false, nullptr);
        }));
    // Wrapping the page in a navigation controller puts its Cancel item on a bar where Escape can
    // find it.
    present(UINavigationController::initWithRootViewController(page), UIModalPresentationStyle::PageSheet);
    push({ press(SDLK_ESCAPE) });
    // Checked right after the push, with no loop advance, so the handler runs within the key's
    // handling.
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(root->presentedViewController());
}

// The file chooser by keys alone: a letter finds a folder, Return opens it, Down and Return pick
// a photo; BackSpace comes back up with the focus on the folder; Escape is Cancel.
TEST_F(ListKeysWindowTest, TheFileChooserIsDrivenByKeysAlone)
{
    TemporaryFolder folder;
    const std::string top = folder.path().string();
    // The tree is Holiday/ with a.jpg and b.jpg, Work/, and z.png. Holiday/ is row 0 and Work/ is
    // row 1.
    std::filesystem::create_directories(folder.path() / "Holiday");
    std::filesystem::create_directories(folder.path() / "Work");
    for (const char* name : { "Holiday/a.jpg", "Holiday/b.jpg", "z.png" })
        std::ofstream(folder.path() / name) << "x";
    std::vector<std::string> chosen;
    auto page = ImageFileChooserController::initWithDirectory_onChoice(top, [&](const std::string& path) { chosen.push_back(path); });
    int cancelled = 0;
    page->navigationItem()->setRightBarButtonItem(
        UIBarButtonItem::initWithBarButtonSystemItem_action(UIBarButtonSystemItem::Cancel, [&](UIBarButtonItem&) { ++cancelled; }));
    auto navigation = UINavigationController::initWithRootViewController(page);
    present(navigation, UIModalPresentationStyle::FormSheet);

    push({ press(SDLK_w) });
    EXPECT_EQ(page->tableView()->keyFocusIndexPath()->row(), 1u) << "Work/";
    // A shifted h still finds Holiday/, and Return pushes a second chooser for it.
    push({ press(SDLK_h, KMOD_LSHIFT), press(SDLK_RETURN) });
    loop.advance(1);
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    auto holiday = std::dynamic_pointer_cast<ImageFileChooserController>(navigation->topViewController());
    ASSERT_TRUE(holiday);
    EXPECT_EQ(holiday->directory(), top + "/Holiday");
    // The first Down reveals the focus on a.jpg (row 0), the second moves to b.jpg, and Return
    // reports b.jpg's full path.
    push({ press(SDLK_DOWN), press(SDLK_DOWN), press(SDLK_RETURN) });
    EXPECT_EQ(chosen, (std::vector<std::string> { top + "/Holiday/b.jpg" }));

    // BackSpace pops to the first chooser, which restores the focus on the folder just left.
    push({ press(SDLK_BACKSPACE) });
    loop.advance(1);
    ASSERT_EQ(navigation->topViewController(), page);
    ASSERT_TRUE(page->tableView()->keyFocusIndexPath());
    EXPECT_EQ(page->tableView()->keyFocusIndexPath()->row(), 0u) << "back on Holiday/";
    // Above the first folder: a page of the folder above in its place, on the folder it came from.
    push({ press(SDLK_UP, KMOD_LALT) });
    loop.advance(1);
    auto parent = std::dynamic_pointer_cast<ImageFileChooserController>(navigation->topViewController());
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->directory(), folder.path().parent_path().string());
    ASSERT_TRUE(parent->tableView()->keyFocusIndexPath());
    EXPECT_EQ(parent->entries()[parent->tableView()->keyFocusIndexPath()->row()].name, folder.path().filename().string());
    // Escape triggers the right-hand Cancel item of the chooser that is showing now, counted once.
    // The test then dismisses the sheet itself.
    push({ press(SDLK_ESCAPE) });
    EXPECT_EQ(cancelled, 1);
    root->dismissViewControllerAnimated_completion(false, nullptr);
}
