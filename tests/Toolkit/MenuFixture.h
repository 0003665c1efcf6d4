/*
 * Builds a test screen for the popover menu tests: a base controller in a key window with a bottom
 * toolbar holding a Load button, a modal manager over that base, and a touch synthesizer on the
 * window, with Reachability reading the fixture's switchable network. showMenu builds a
 * PopoverMenuManager anchored on the Load button, using a root closure from pageBlock. pageBlock
 * makes MenuTableController pages whose rows, from sectionsFor, bump counters and may push the
 * next level. Tests drive the menu with tapRow and tapBack, advance the shared loop with settle,
 * and read the stack with pageTitles and topPage. TearDown hides any popover and runs the loop out
 * before the window and the network hook are released.
 */
#pragma once

#include "ToolkitFixture.h"

#include "MenuItem.h"
#include "MenuManager.h"
#include "MenuSection.h"
#include "MenuTableController.h"
#include "ModalManager.h"
#include "PopoverMenuManager.h"
#include "Reachability.h"
#include "SwitchedNetwork.h"
#include "TouchSynthesizer.h"
#include "UIBarButtonItem.h"
#include "UINavigationBar.h"
#include "UITableView.h"
#include "UIToolbar.h"
#include "UIViewController.h"

#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace tavric::test {

// An editor-like screen with a toolbar button, a modal manager and a three-level menu of
// MenuTableControllers: "Load" (root) -> "Albums" -> "Holiday". Each page's title names the closure
// that made it; `made` counts the pages each closure made, `ran` the actions each row ran.
class MenuTest : public ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        // The factory returns the same SwitchedNetwork on every call, so a test can flip
        // `network->status` or call change to drive the offline paths; TearDown clears the hook
        // again.
        platform::Reachability::setSourceFactoryForTesting([this] { return network; });
        base = platform::UIViewController::init();
        window = keyWindowShowing(base);
        toolbar = platform::UIToolbar::initWithFrame(platform::CGRectMake(0, 718, 1024, 50));
        loadButton = platform::UIBarButtonItem::initWithTitle_style_action("Load", platform::UIBarButtonItemStyle::Plain,
                                                                           nullptr);
        toolbar->setItems({ loadButton });
        base->view()->addSubview(toolbar);
        // Lays the toolbar out so the Load button has a view and a frame before any popover
        // anchors on it.
        window->layoutIfNeeded();
        modal = ModalManager::initWithBaseController(base);
        touches = std::make_unique<platform::TouchSynthesizer>(window);
    }
    void TearDown() override
    {
        // The popover is hidden before the manager is released, and only then does the loop run
        // ten seconds, so pending timers end while the window still exists.
        if (manager)
            manager->setPopoverVisibility(false);
        manager.reset();
        // The selection locks, the closing delays and the animations run out.
        loop.advance(10);
        touches.reset();
        window.reset();
        platform::Reachability::setSourceFactoryForTesting(nullptr);
        ToolkitTest::TearDown();
    }

    // The rows of each level; a row with a disclosure arrow pushes the next level.
    std::vector<std::shared_ptr<MenuSection>> sectionsFor(const std::string& title)
    {
        // Wraps each row's action so that it counts the run under the row's title and stores the
        // manager that ran it before chaining to `then`; lastManager is weak, so this record keeps
        // nothing alive.
        auto row = [this](const std::string& name, bool arrow, MenuItem::ActionBlock then) {
            return MenuItem::menuItemWithTitle_disclosureIndicator_actionBlock(
                name, arrow, [this, name, then](const std::shared_ptr<MenuManager>& by) {
                    ++ran[name];
                    lastManager = by;
                    if (then)
                        then(by);
                });
        };
        // The returned action pushes the named level onto whichever manager ran the row, not onto
        // the fixture's `manager`.
        auto pusher = [this](const std::string& next) {
            return [this, next](const std::shared_ptr<MenuManager>& by) { by->pushUsingBlock(pageBlock(next)); };
        };
        if (title == "Load") {
            auto online = row("Online album", false, nullptr);
            // Only this row needs the network; the tests tap it as section 1, row 0 of the root
            // page.
            online->setReachableRequired(true);
            return { MenuSection::menuSectionWithItems_title(
                         { row("Photo Library", true, pusher("Albums")), row("Camera", false, nullptr) }, "LOAD"),
                MenuSection::menuSectionWithItems({ online }) };
        }
        if (title == "Albums")
            return { MenuSection::menuSectionWithItems({ row("Holiday", true, pusher("Holiday")), row("Birthday", false, nullptr) }) };
        // Any title other than Load and Albums, Holiday included, gets one Beach row that only
        // counts its runs.
        return { MenuSection::menuSectionWithItems({ row("Beach", false, nullptr) }) };
    }
    MenuManager::ViewControllerBlock pageBlock(const std::string& title)
    {
        return [this, title]() -> std::shared_ptr<platform::UIViewController> {
            // Counting each call lets a test see when a closure has remade its page, as a reload
            // does.
            ++made[title];
            auto page = MenuTableController::initWithStyle(platform::UITableViewStyle::Grouped);
            page->setMenuTitle(title);
            page->setMenuArray(sectionsFor(title));
            // The key is applied only to the root page, and only when a test has set it.
            if (title == "Load" && rootSizeKey)
                page->setSizeCacheKey(rootSizeKey);
            return page;
        };
    }

    void showMenu()
    {
        manager = PopoverMenuManager::initWithBarButtonPresenter_modalManager_rootVCBlock(loadButton, modal,
                                                                                        pageBlock("Load"));
        // A fatal assertion in a void helper only returns from showMenu, so the calling test goes
        // on unless it checks for failure itself.
        ASSERT_NE(manager, nullptr);
        manager->presentManagedNavigationControllerWithCompletion(nullptr);
        settle();
    }
    // Lets transitions and popover animations end.
    void settle()
    {
        // One second on the loop lets a push slide or a popover animation finish; the layout that
        // follows places the new views where taps can find them.
        loop.advance(1);
        window->layoutIfNeeded();
    }

    std::vector<std::string> pageTitles() const
    {
        std::vector<std::string> titles;
        for (const auto& page : manager->viewControllers()) {
            auto menuPage = std::dynamic_pointer_cast<MenuTableController>(page);
            // A page that is not a MenuTableController, such as the error page shown while
            // offline, is listed as "offline" so whole stacks can be compared.
            titles.push_back(menuPage ? menuPage->menuTitle() : "offline");
        }
        return titles;
    }
    std::shared_ptr<MenuTableController> topPage() const
    {
        // Yields null when the top page is not a MenuTableController.
        return std::dynamic_pointer_cast<MenuTableController>(manager->navigationController()->topViewController());
    }

    void tap(platform::CGPoint point)
    {
        // Touch 1 goes down and up at one point in window coordinates; running until idle delivers
        // the actions the tap starts.
        touches->down(1, point);
        touches->up(1);
        loop.runUntilIdle();
    }
    void tapRow(MenuTableController& page, uint64_t section, uint64_t row)
    {
        window->layoutIfNeeded();
        auto& table = *page.qmTableView();
        // The row's midpoint in table coordinates is converted to window coordinates (null target
        // view) for the synthesizer.
        const platform::CGRect rect = table.rectForRowAtIndexPath(platform::NSIndexPath::indexPathForRow_inSection(row, section));
        tap(table.convertPoint_toView({ platform::CGRectGetMidX(rect), platform::CGRectGetMidY(rect) }, nullptr));
    }
    // The back button of the menu's navigation bar; false when there is none.
    bool tapBack()
    {
        window->layoutIfNeeded();
        auto bar = manager->navigationController()->navigationBar();
        // No back item, or no view for it, means there is nothing to tap.
        auto back = bar->backButtonItem() ? bar->viewForBarButtonItem(bar->backButtonItem().get()) : nullptr;
        if (!back)
            return false;
        // Taps 10 points in from the button's left edge, at half its height.
        tap(back->convertPoint_toView(platform::CGPointMake(10, back->bounds().size.height / 2), nullptr));
        return true;
    }

    // Created with the fixture rather than in SetUp, so it already exists when SetUp installs the
    // factory that returns it.
    std::shared_ptr<SwitchedNetwork> network = std::make_shared<SwitchedNetwork>();
    std::shared_ptr<platform::UIViewController> base;
    std::shared_ptr<platform::UIWindow> window;
    std::shared_ptr<platform::UIToolbar> toolbar;
    std::shared_ptr<platform::UIBarButtonItem> loadButton;
    std::shared_ptr<ModalManager> modal;
    std::unique_ptr<platform::TouchSynthesizer> touches;
    std::shared_ptr<PopoverMenuManager> manager;
    std::optional<std::string> rootSizeKey; // the root page's sizeCacheKey
    // operator[] reads a missing title as 0, so tests compare counts without seeding the maps.
    std::map<std::string, int> made;
    std::map<std::string, int> ran;
    std::weak_ptr<MenuManager> lastManager;
};

} // namespace tavric::test
