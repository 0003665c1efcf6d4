/*
 * Drives the iPad editor's toolbar through the whole application built from the interface file:
 * the bar's layout, which buttons are enabled, how each popover opens and closes, the Load and
 * Save/Share menus, the mask button, the pencil tap, the canvas insets and the key commands. The
 * fixture launches, lays out, records whether the Load menu opened at launch, then closes
 * popovers, so each test starts with nothing visible. Tests act through synthesized touches on a
 * button's view, through performAction, or through the controller's key commands. After each
 * action they advance the virtual clock so animations and delayed work finish before the checks.
 */
#include "EditorTestSupport.h"

#include "DropboxManager.h"
#include "FlickrManager.h"
#include "HelpViewController.h"
#include "ImageAcquisitionManager.h"
#include "MenuItem.h"
#include "MenuSection.h"
#include "MenuTableController.h"
#include "ModalManager.h"
#include "PopoverMenuManager.h"
#include "QMUISliderSwitch.h"
#include "TouchSynthesizer.h"
#include "UIAlertController.h"
#include "UIBarButtonItem.h"
#include "UIButton.h"
#include "UIDevice.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UIPopoverController.h"
#include "UserActionStatistics.h"

#include <functional>

using namespace platform;
using namespace tavric::test;

namespace {

// Fixture that runs on the tablet idiom with fresh shared statistics, so every test sees the
// editor right after a launch with nothing to restore.
class EditorToolbarGLTest : public EditorAppTest {
protected:
    // Statistics are reset and the pad idiom is set before launch() runs, so the launch already
    // works with them. The layout then gives the bar its final width before any test reads frames.
    void SetUp() override
    {
        EditorAppTest::SetUp();
        UserActionStatistics::resetSharedInstanceForTesting();
        UIDevice::currentDevice().setUserInterfaceIdiomForTesting(UIDevice::UserInterfaceIdiom::Pad);
        launch();
        layOut();
        // A launch with nothing to restore opens the Load menu once the view is in its window.
        loop.advance(0.2);
        // Recorded before the popovers are closed, for the Load menu test; once dismissPopovers
        // runs, the menu is no longer visible.
        loadMenuOpenedAtLaunch = loadMenuVisible();
        // Closing hides the launch's Load menu but keeps its manager. The full second lets the
        // close finish, so no test starts mid-animation.
        controller->dismissPopovers();
        loop.advance(1);
    }
    // The statistics and the status bar are shared across tests, so they are put back after the
    // base teardown. One test hides the status bar.
    void TearDown() override
    {
        EditorAppTest::TearDown();
        UserActionStatistics::resetSharedInstanceForTesting();
        UIApplication::sharedApplication().setStatusBarHidden(false);
    }

    void layOut()
    {
        // The window first, then the controller's view, so the bar's frames are final before tests
        // read them.
        delegate->window()->layoutIfNeeded();
        controller->view()->layoutIfNeeded();
    }
    // A click on the item's button as the user makes it, in the window.
    void click(const std::shared_ptr<UIBarButtonItem>& item)
    {
        // The view the bar made for the item. It is null when the item is not on the bar, and the
        // click then fails instead of touching nothing.
        auto view = UIPopoverController::viewForBarButtonItem(item);
        ASSERT_TRUE(view);
        // (22, 22) is the centre of a 44-point button. It is converted to window coordinates (a
        // null target view) because the touches are made in the window.
        clickAt(view->convertPoint_toView(CGPointMake(22, 22), nullptr));
    }
    void clickAt(CGPoint point)
    {
        // One finger down and up at the same point. The half second lets the button's action and
        // any animation it starts run out.
        TouchSynthesizer touches(delegate->window());
        touches.down(0, point);
        touches.up(0);
        loop.advance(0.5);
    }
    void runKey(const std::string& input, UIKeyModifierFlags flags)
    {
        // Only an exact match of input and modifiers runs, and only the first one. A missing
        // command is an ADD_FAILURE, so the rest of the test still runs.
        for (const UIKeyCommand& command : controller->keyCommands()) {
            if (command.input == input && command.modifierFlags == flags) {
                command.action();
                loop.advance(0.5);
                return;
            }
        }
        ADD_FAILURE() << "no key command " << input << " with " << flags;
    }
    // The popover test expects 1 while the Adjustments popover has been open past its delay, and 0
    // otherwise.
    int32_t manipTask() const { return controller->editSession()->currentManipTask(); }
    // A missing manager counts as hidden. The Load menu's manager is dropped after a save or
    // logout, and Save/Share has none before its first opening.
    bool loadMenuVisible() const
    {
        return controller->imagesMenuManager() && controller->imagesMenuManager()->isPopoverVisible();
    }
    bool saveShareMenuVisible() const
    {
        return controller->saveShareMenuManager() && controller->saveShareMenuManager()->isPopoverVisible();
    }
    // Null-safe, since a popover controller may not have been made yet.
    static bool visible(const std::shared_ptr<UIPopoverController>& popover) { return popover && popover->isPopoverVisible(); }
    // Closes both popovers and modal screens, such as Help or an alert. The second of clock lets
    // both closings complete before the next case.
    void closeEverything()
    {
        controller->dismissPopovers();
        controller->modalManager()->dismissAllPresented();
        loop.advance(1);
    }

    // Read by the Load menu test. It is set only by this fixture's SetUp.
    bool loadMenuOpenedAtLaunch = false;
};

} // namespace

// The items, their order and their sizes as the bar lays them out across the window.
TEST_F(EditorToolbarGLTest, TheToolbarLaysItsItemsOutInOrderWithTheirSpaces)
{
    // The bar's items in order. The table below is indexed by the same position, so it must also
    // have 22 entries.
    const auto& bar = *controller->toolBar();
    const auto& items = bar.items();
    ASSERT_EQ(items.size(), 22u);
    // Each button's item, or the width of a fixed space (0 for a flexible one).
    struct Slot {
        std::shared_ptr<UIBarButtonItem> item;
        CGFloat space;
    };
    const Slot table[] = {
        { controller->loadButton(), 0 }, { nullptr, 15 }, { controller->menuButton(), 0 }, { nullptr, 15 },
        { controller->settingsButton(), 0 }, { nullptr, 15 }, { controller->helpButton(), 0 }, { nullptr, 0 },
        { controller->maskModeButton(), 0 }, { nullptr, 19 }, { nullptr, 1 },
        { controller->interactionModeSelectorBarButtonItem(), 0 }, { nullptr, 19 }, { controller->invertButton(), 0 },
        { nullptr, 1 }, { nullptr, 0 }, { nullptr, 59 }, { controller->adjustmentsToggleButton(), 0 }, { nullptr, 15 },
        { controller->brushButton(), 0 }, { nullptr, 15 }, { controller->undoButton(), 0 },
    };
    // Walks the bar as its layout does: fixed widths and the items' own, flexible spaces sharing
    // the rest; every button has a space beside it, which stands in for the bar's gap.
    const CGFloat width = bar.bounds().size.width;
    EXPECT_EQ(width, controller->view()->bounds().size.width);
    // The bar's margin and gap, read off its first two buttons.
    auto first = bar.viewForBarButtonItem(controller->loadButton().get());
    auto second = bar.viewForBarButtonItem(controller->menuButton().get());
    ASSERT_TRUE(first && second);
    const CGFloat margin = first->frame().origin.x;
    // The first button's origin-to-origin distance to the second is its 44-point width, the
    // 15-point fixed space and two gaps. For example, origins at m and m + 59 give a gap of 0, as
    // expected.
    const CGFloat gap = (second->frame().origin.x - first->frame().origin.x - 44 - 15) / 2;
    EXPECT_EQ(gap, 0);
    // Gaps between the 22 items, then each item's width. Nine buttons of 44 and the 80-point
    // switch give 476; the fixed spaces add 174; the flexible ones count 0. That makes 650 in all.
    CGFloat used = gap * CGFloat(items.size() - 1);
    for (size_t i = 0; i < items.size(); ++i) {
        if (table[i].item)
            used += table[i].item == controller->interactionModeSelectorBarButtonItem() ? 80 : 44;
        else
            used += table[i].space;
    }
    // The table has two flexible spaces, which share the rest equally. For example, a 1024-point
    // bar with a 16-point margin leaves (1024 − 32 − 650) / 2 = 171 for each.
    const CGFloat flexible = (width - 2 * margin - used) / 2;
    // Zero or less would mean the items do not fit, and the positions below could not be checked.
    ASSERT_GT(flexible, 0);
    CGFloat x = margin;
    // x walks from the margin as the bar does. Each button must start exactly where the widths
    // before it end. SCOPED_TRACE shows the 1-based position.
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i + 1);
        if (table[i].item) {
            ASSERT_EQ(items[i], table[i].item);
            auto view = bar.viewForBarButtonItem(items[i].get());
            ASSERT_TRUE(view);
            const bool isSwitch = items[i] == controller->interactionModeSelectorBarButtonItem();
            EXPECT_EQ(view->frame().origin.x, x);
            // The interaction-mode switch is 80 × 31; every other button is 44 × 44.
            EXPECT_EQ(view->frame().size.width, isSwitch ? 80 : 44);
            EXPECT_EQ(view->frame().size.height, isSwitch ? 31 : 44);
            x += view->frame().size.width;
        } else if (table[i].space > 0) {
            EXPECT_TRUE(items[i]->isFixedSpace());
            EXPECT_EQ(items[i]->width(), table[i].space);
            x += table[i].space;
        } else {
            EXPECT_TRUE(items[i]->isFlexibleSpace());
            x += flexible;
        }
        x += gap;
    }
    // The switch and the mask toggle are the custom views of their bar items, not separate views.
    // This is why the enabled check compares item and control.
    EXPECT_EQ(controller->interactionModeSelector(), controller->interactionModeSelectorBarButtonItem()->customView());
    EXPECT_EQ(controller->quickMaskToggle(), controller->maskModeButton()->customView());
    EXPECT_EQ(controller->positionForBar(), UIBarPosition::TopAttached);
    // The one-pixel line under the bar, as wide as the bar.
    bool hairline = false;
    // The line sits just below the bar, spans its width, and is one device pixel tall. At a scale
    // of 2 that is 0.5 points.
    for (const auto& subview : bar.subviews())
        hairline |= subview->frame() == CGRectMake(0, bar.bounds().size.height, width, 1 / UIScreen::mainScreen().scale());
    EXPECT_TRUE(hairline);

    // At the tablet's portrait width, the window's narrowest, every button is still on the bar.
    controller->view()->setFrame(CGRectMake(0, 0, 768, 1024));
    // Only the controller's view is laid out again. The bar must follow its new width without the
    // window changing.
    controller->view()->layoutIfNeeded();
    auto undo = bar.viewForBarButtonItem(controller->undoButton().get());
    ASSERT_TRUE(undo);
    EXPECT_EQ(bar.bounds().size.width, 768);
    // The last button stays inside the right margin. With 650 points fixed, this holds only while
    // 768 − 2 × margin stays above 650.
    EXPECT_LE(undo->frame().maxX(), 768 - margin);
    // Undo starts past Brush's right edge, so the squeezed flexible spaces never make the last two
    // buttons overlap.
    EXPECT_GT(undo->frame().minX(), bar.viewForBarButtonItem(controller->brushButton().get())->frame().maxX());
}

// Undo follows the session's undo list; Save/Share, Invert and Adjustments wait for a photo; a
// click or a key on a disabled button does nothing.
TEST_F(EditorToolbarGLTest, ButtonsAreEnabledAsTheSessionAllowsAndDisabledOnesDoNothing)
{
    // Order: Undo, Save/Share, Invert, Adjustments, Load, Settings, Help, mask, switch, Brush. A
    // button whose custom view is not a UIControl passes the check only while its item is
    // disabled.
    auto states = [this] {
        std::vector<bool> enabled;
        for (const auto& item : { controller->undoButton(), controller->menuButton(), controller->invertButton(),
                                  controller->adjustmentsToggleButton(), controller->loadButton(),
                                  controller->settingsButton(), controller->helpButton(), controller->maskModeButton(),
                                  controller->interactionModeSelectorBarButtonItem(), controller->brushButton() }) {
            auto control = std::dynamic_pointer_cast<UIControl>(item->customView());
            EXPECT_EQ(control && control->isEnabled(), item->isEnabled()) << "the button follows its item";
            enabled.push_back(item->isEnabled());
        }
        return enabled;
    };
    using V = std::vector<bool>;
    // Before a photo, only the first four (Undo, Save/Share, Invert, Adjustments) are disabled.
    EXPECT_EQ(states(), (V { false, false, false, false, true, true, true, true, true, true }));

    // Clicks on the disabled Adjustments and Save/Share buttons and their keys (Ctrl-U, Ctrl-S,
    // Ctrl-I for Invert) must open nothing. They must also start no task.
    click(controller->adjustmentsToggleButton());
    click(controller->menuButton());
    runKey("u", UIKeyModifierControl);
    runKey("s", UIKeyModifierControl);
    runKey("i", UIKeyModifierControl);
    EXPECT_FALSE(controller->adjustmentsPanelPopoverController());
    EXPECT_FALSE(controller->saveShareMenuManager());
    EXPECT_EQ(manipTask(), 0);

    // With a photo, only Undo stays disabled, since the session has nothing to undo yet.
    loadPhoto();
    EXPECT_EQ(states(), (V { false, true, true, true, true, true, true, true, true, true }));
    // Invert adds an undo step, which enables Undo; undoing it disables Undo again.
    click(controller->invertButton());
    EXPECT_TRUE(controller->editSession()->canUndo());
    EXPECT_EQ(states(), (V { true, true, true, true, true, true, true, true, true, true }));
    click(controller->undoButton());
    EXPECT_FALSE(controller->editSession()->canUndo());
    EXPECT_EQ(states(), (V { false, true, true, true, true, true, true, true, true, true }));
}

// Every popover opens by its button and closes by it or by a click outside; the Load menu is only
// hidden. The adjustments popover switches the compositor after 0.05 s and back every time.
TEST_F(EditorToolbarGLTest, EachPopoverOpensAndClosesByItsButtonAndByAClickOutside)
{
    loadPhoto();
    // One popover: its button, read afresh at each call, and how to tell it is open.
    struct Case {
        const char* what;
        std::function<std::shared_ptr<UIBarButtonItem>()> button;
        std::function<bool()> isOpen;
    };
    const Case cases[] = {
        { "Load", [this] { return controller->loadButton(); }, [this] { return loadMenuVisible(); } },
        { "Save/Share", [this] { return controller->menuButton(); }, [this] { return saveShareMenuVisible(); } },
        { "Settings", [this] { return controller->settingsButton(); },
          [this] { return visible(controller->settingsPopover()); } },
        { "Adjustments", [this] { return controller->adjustmentsToggleButton(); },
          [this] { return visible(controller->adjustmentsPanelPopoverController()); } },
        { "Brush", [this] { return controller->brushButton(); },
          [this] { return visible(controller->brushButtonPopover()); } },
    };
    // The middle of the window, 20 points above its bottom edge, far from the bar at the top.
    const CGRect window = delegate->window()->bounds();
    const CGPoint outside = CGPointMake(window.size.width / 2, window.size.height - 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only Adjustments switches the task, so the expected task value depends on this flag.
        const bool adjustments = c.button() == controller->adjustmentsToggleButton();
        c.button()->performAction();
        EXPECT_TRUE(c.isOpen());
        EXPECT_TRUE(controller->isUIBeingUsed());
        // 0.1 s passes the 0.05 s delay, so the task reads 1 for Adjustments and 0 for the others.
        loop.advance(0.1);
        EXPECT_EQ(manipTask(), adjustments ? 1 : 0);
        // The second press of the same button closes the popover, and the task returns to 0.
        c.button()->performAction();
        loop.advance(0.5);
        EXPECT_FALSE(c.isOpen()) << "closed by its button";
        EXPECT_EQ(manipTask(), 0);

        c.button()->performAction();
        loop.advance(0.5);
        EXPECT_TRUE(c.isOpen());
        // clickAt advances the clock itself, so the close is complete when checked.
        clickAt(outside);
        EXPECT_FALSE(c.isOpen()) << "closed by a click outside";
        EXPECT_EQ(manipTask(), 0);
        EXPECT_FALSE(controller->isUIBeingUsed());

        // Opened again, then closed by opening another one.
        c.button()->performAction();
        loop.advance(0.1);
        (adjustments ? controller->brushButton() : controller->adjustmentsToggleButton())->performAction();
        EXPECT_FALSE(c.isOpen()) << "closed by another popover";
        closeEverything();
        EXPECT_EQ(manipTask(), 0);
    }
    // Closed within the delay: the compositor never switches.
    controller->adjustmentsToggleButton()->performAction();
    // 0.02 s is under the 0.05 s delay. Closing by the button here, and by dismissPopovers below,
    // must cancel the pending switch.
    loop.advance(0.02);
    controller->adjustmentsToggleButton()->performAction();
    loop.advance(0.5);
    EXPECT_FALSE(visible(controller->adjustmentsPanelPopoverController()));
    EXPECT_EQ(manipTask(), 0);
    controller->adjustmentsToggleButton()->performAction();
    loop.advance(0.02);
    controller->dismissPopovers();
    loop.advance(0.5);
    EXPECT_EQ(manipTask(), 0);

    // Closing every popover closes the presented screen's and an open Open-in menu too: here,
    // the help screen stays (it is no popover) and the pages of the Load menu are kept.
    controller->loadButton()->performAction();
    // Kept to check that dismissPopovers hides the menu without replacing its manager.
    auto menu = controller->imagesMenuManager();
    controller->dismissPopovers();
    EXPECT_EQ(controller->imagesMenuManager(), menu);
    EXPECT_FALSE(loadMenuVisible());
    // Only the root page is left on the menu's navigation stack.
    EXPECT_EQ(menu->navigationController()->viewControllers().size(), 1u);
}

// The popovers whose pages come later open under their titles; Help opens the help page.
TEST_F(EditorToolbarGLTest, PopoversShowTheirTitlesAndHelpOpensTheHelpPage)
{
    loadPhoto();
    // Gives "(none)" when the content is not a navigation controller, so a wrong content shows in
    // the failure message.
    auto title = [](const std::shared_ptr<UIPopoverController>& popover) {
        auto navigation = std::dynamic_pointer_cast<UINavigationController>(popover->contentViewController());
        return navigation ? navigation->topViewController()->title() : std::string("(none)");
    };
    controller->settingsButton()->performAction();
    EXPECT_EQ(title(controller->settingsPopover()), "Settings");
    // Opened while Settings is still open, so each popover's title is read just after its own
    // opening.
    controller->adjustmentsToggleButton()->performAction();
    EXPECT_EQ(title(controller->adjustmentsPanelPopoverController()), "Image Adjustments");
    controller->brushButton()->performAction();
    // The brush pages carry their title on the navigation item, not on the controller's title.
    auto brushPages = std::dynamic_pointer_cast<UINavigationController>(controller->brushButtonPopover()->contentViewController());
    ASSERT_TRUE(brushPages);
    EXPECT_EQ(brushPages->topViewController()->navigationItem()->title(), "Brush Settings");

    controller->helpButton()->performAction();
    // Help closes the open popover at once, before its page is presented.
    EXPECT_FALSE(visible(controller->brushButtonPopover()));
    // The page sheet is presented only after the clock moves on.
    loop.advance(1);
    auto help = std::dynamic_pointer_cast<HelpViewController>(controller->modalManager()->presentedViewController());
    ASSERT_TRUE(help);
    EXPECT_EQ(help->pageTitle(), "Help");
    EXPECT_EQ(help->modalPresentationStyle(), UIModalPresentationStyle::PageSheet);
    const std::string suffix = "/help/help.html";
    // Guards the substr calls below. A URL shorter than the suffix would make its start position
    // wrap around, and substr would throw.
    ASSERT_GE(help->contentURL().size(), suffix.size());
    EXPECT_EQ(help->contentURL().substr(0, 7), "file://");
    EXPECT_EQ(help->contentURL().substr(help->contentURL().size() - suffix.size()), suffix);
}

// The red mask shows the session's mask mode; its explanation comes the first time only.
TEST_F(EditorToolbarGLTest, TheRedMaskTogglesTheMaskModeAndExplainsItOnce)
{
    loadPhoto();
    auto alertShown = [this] {
        return std::dynamic_pointer_cast<UIAlertController>(controller->modalManager()->presentedViewController()) != nullptr;
    };
    struct Step {
        bool on;
        bool alert;
    };
    // First click: on, with the explanation. Second: off. Third: on again, with no explanation the
    // second time.
    const Step steps[] = { { true, true }, { false, false }, { true, false } };
    for (const Step& step : steps) {
        click(controller->maskModeButton());
        EXPECT_EQ(controller->quickMaskToggle()->isSelected(), step.on);
        EXPECT_EQ(controller->editSession()->maskMode(), step.on ? 1 : 0);
        EXPECT_EQ(alertShown(), step.alert);
        closeEverything();
    }
    // Three clicks end with a count of 2, and two of those clicks switched the mask on.
    EXPECT_EQ(UserActionStatistics::sharedUserActionStatistics().occurrencesOfUserAction("rubylithMode"), 2u);
}

// The Load menu is kept, hidden and shown again; only a root page alone is rebuilt; it goes back
// to its root in the background and is made anew after a save and after a logout.
TEST_F(EditorToolbarGLTest, TheLoadMenuIsKeptHiddenRebuiltAndDropped)
{
    EXPECT_TRUE(loadMenuOpenedAtLaunch);
    auto menu = controller->imagesMenuManager();
    ASSERT_TRUE(menu);
    EXPECT_FALSE(loadMenuVisible()) << "hidden by closing every popover";
    auto root = std::dynamic_pointer_cast<MenuTableController>(menu->viewControllers().front());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->menuTitle(), "Load");
    // The menu's size is cached under this key.
    EXPECT_EQ(root->sizeCacheKey(), std::optional<std::string>("LoadMenuSizeKey"));
    ASSERT_FALSE(root->menuArray().empty());
    ASSERT_FALSE(root->menuArray().front()->menuItems().empty());
    EXPECT_EQ(root->menuArray().front()->menuItems().front()->title(), "Load photo");

    // The manager made at launch is shown again. The presenter for document controllers moves to
    // the Load button.
    controller->presentLoadMenuPopover();
    EXPECT_TRUE(loadMenuVisible());
    EXPECT_EQ(controller->modalManager()->documentControllerPresenter(), controller->loadButton());
    controller->presentLoadMenuPopover();
    EXPECT_FALSE(loadMenuVisible()) << "a second tap hides it";
    // Taken while the menu is hidden with only its root, to see whether showing it replaces that
    // root.
    root = std::dynamic_pointer_cast<MenuTableController>(menu->viewControllers().front());
    controller->presentLoadMenuPopover();
    EXPECT_EQ(controller->imagesMenuManager(), menu);
    EXPECT_TRUE(loadMenuVisible());
    EXPECT_NE(menu->viewControllers().front(), root) << "a root page alone is made anew";

    root = std::dynamic_pointer_cast<MenuTableController>(menu->viewControllers().front());
    // A second page, pushed without animation, so the hide-and-show below must keep both pages and
    // the old root.
    menu->pushUsingBlock_animated([] { return UIViewController::init(); }, false);
    controller->presentLoadMenuPopover();
    controller->presentLoadMenuPopover();
    ASSERT_EQ(menu->viewControllers().size(), 2u) << "shown as it was left";
    EXPECT_EQ(menu->viewControllers().front(), root) << "not rebuilt under a pushed page";

    // Going to the background hides the menu at once. The pages are popped back to the root only
    // 0.1 s later.
    controller->applicationDidEnterBackground();
    EXPECT_FALSE(loadMenuVisible());
    EXPECT_EQ(menu->viewControllers().size(), 2u);
    loop.advance(0.1);
    EXPECT_EQ(menu->viewControllers().size(), 1u) << "back to its root 0.1 s later";

    // Shown before the save, so the drop is checked while the menu is visible, not while it is
    // already hidden.
    controller->presentLoadMenuPopover();
    controller->finishedSavingSession();
    loop.advance(0.5);
    EXPECT_FALSE(controller->imagesMenuManager()) << "dropped after a save";
    EXPECT_FALSE(menu->isPopoverVisible());

    // Signing out of either service drops it, and says nothing of parts missing from the build.
    for (int service : { 0, 1 }) {
        SCOPED_TRACE(service);
        controller->presentLoadMenuPopover();
        EXPECT_TRUE(controller->imagesMenuManager());
        // Captures the system log for this round only, so only this logout's messages are
        // searched.
        SystemLogCapture log;
        if (service == 0)
            controller->flickrManager()->logout();
        else
            controller->dropboxManager()->logout();
        EXPECT_FALSE(controller->imagesMenuManager()) << "dropped after a logout";
        EXPECT_FALSE(log.contains("not part of this build"));
    }

    // The image-select callback and the clipboard row close it.
    controller->presentLoadMenuPopover();
    // The callback is called directly, as when an image is chosen; it must close the menu.
    controller->imageAcquisitionManager()->imageSelectCallback()();
    loop.advance(0.5);
    EXPECT_FALSE(loadMenuVisible());
    controller->presentLoadMenuPopover();
    controller->startSessionWithClipboardImage();
    loop.advance(0.5);
    EXPECT_FALSE(loadMenuVisible());
}

// The Save/Share menu is made at every opening; its rows are disabled until there is a photo.
TEST_F(EditorToolbarGLTest, TheSaveShareMenuIsNewAtEveryOpeningAndDisabledBeforeAPhoto)
{
    // Every row of every section, flattened in order, with its disabled flag.
    auto rows = [this] {
        std::vector<std::pair<std::string, bool>> found;
        for (const auto& section : controller->saveShareMenuItems()) {
            for (const auto& item : section->menuItems())
                found.push_back({ item->title(), item->disabled() });
        }
        return found;
    };
    using Rows = std::vector<std::pair<std::string, bool>>;
    // Before a photo, all five rows are disabled.
    EXPECT_EQ(rows(), (Rows { { "Save image", true }, { "Save session", true }, { "Post to Twitter", true },
                          { "Copy to Clipboard", true }, { "Open image in...", true } }));
    loadPhoto();
    EXPECT_EQ(rows(), (Rows { { "Save image", false }, { "Save session", false }, { "Post to Twitter", false },
                          { "Copy to Clipboard", false }, { "Open image in...", false } }));

    // The first opening makes a manager and makes Save/Share the presenter for document
    // controllers.
    controller->saveShareButtonTapped();
    auto menu = controller->saveShareMenuManager();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isPopoverVisible());
    EXPECT_EQ(controller->modalManager()->documentControllerPresenter(), controller->menuButton());
    auto root = std::dynamic_pointer_cast<MenuTableController>(menu->viewControllers().front());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->menuTitle(), "Save / Share");
    EXPECT_EQ(root->sizeCacheKey(), std::optional<std::string>("SaveShareMenu"));
    // The back item titled "Save" is what later pages show to return to this menu.
    ASSERT_TRUE(root->navigationItem()->backBarButtonItem());
    EXPECT_EQ(root->navigationItem()->backBarButtonItem()->title(), "Save");

    // A second tap hides this menu. A third makes a new manager instead of showing the old one.
    controller->saveShareButtonTapped();
    EXPECT_FALSE(menu->isPopoverVisible());
    controller->saveShareButtonTapped();
    EXPECT_NE(controller->saveShareMenuManager(), menu) << "a new menu at every opening";
    // Opening Load hides Save/Share and moves the presenter to the Load button.
    controller->presentLoadMenuPopover();
    EXPECT_FALSE(saveShareMenuVisible());
    EXPECT_EQ(controller->modalManager()->documentControllerPresenter(), controller->loadButton());
}

// The pen's double tap swaps colour and grey only when the preferred action switches tools, and
// the switch follows the mode.
TEST_F(EditorToolbarGLTest, ThePencilTapFollowsThePreferredActionAndTheSwitchFollowsTheMode)
{
    loadPhoto();
    auto& defaults = NSUserDefaults::standardUserDefaults();
    struct Case {
        std::optional<int64_t> preferred;
        int32_t mode;
        int32_t after;
    };
    // Each case gives the stored preference (none when absent), the mode before the tap and the
    // mode after it. Absent acts as 1, and 2 acts like 1: modes 0 and 1 swap, and mode 2 stays.
    // Values 0 and 3 leave the mode unchanged.
    const Case cases[] = {
        { std::nullopt, 0, 1 }, { 0, 0, 0 }, { 1, 0, 1 }, { 1, 1, 0 }, { 1, 2, 2 }, { 2, 0, 1 },
        { 2, 1, 0 },            { 2, 2, 2 }, { 3, 0, 0 }, { 3, 1, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.preferred ? *c.preferred : -1) << " in mode " << c.mode);
        // Removed before each case, so the absent case really has no value left from an earlier
        // one.
        defaults.removeObjectForKey(IPadTavricViewController::preferredPencilTapActionKey);
        if (c.preferred)
            defaults.setObject_forKey(Value(*c.preferred), IPadTavricViewController::preferredPencilTapActionKey);
        controller->setInteractionMode(c.mode);
        controller->pencilInteractionDidTap();
        loop.advance(0.5);
        EXPECT_EQ(controller->interactionMode(), c.after);
        // Only modes 0 and 1 are checked against the switch's position; mode 2 is not.
        if (c.after != 2) {
            EXPECT_EQ(controller->interactionModeSelector()->position(), c.after);
        }
    }
    // The switch moved by the user sets the mode, and closes the popovers.
    controller->setInteractionMode(0);
    controller->brushButton()->performAction();
    // Moved as the user would, with animation. The mode must follow at once, and the open Brush
    // popover must close.
    controller->interactionModeSelector()->setPosition_animated(1, true);
    EXPECT_EQ(controller->interactionMode(), 1);
    EXPECT_FALSE(visible(controller->brushButtonPopover()));
    // The double tap swaps the mode back, and the switch follows to position 0.
    controller->doubleTap();
    loop.advance(0.5);
    EXPECT_EQ(controller->interactionModeSelector()->position(), 0);
}

// The canvas keeps the status bar and toolbar free only when both have a height, and the bottom
// inset only when there is one.
TEST_F(EditorToolbarGLTest, TheCanvasIsLaidOutBetweenTheBarsAndTheBottomInset)
{
    auto& ipadCanvas = dynamic_cast<IPadMainEditorView&>(canvas());
    // At launch, the reserved height is the 20-point status bar plus the toolbar's default height.
    // The bar starts at y = 20.
    EXPECT_EQ(ipadCanvas.statusBarAndToolbarHeight(), 20 + UIToolbar::defaultHeight());
    EXPECT_EQ(controller->toolBar()->frame().origin.y, 20);

    // Set by hand and then laid out again with the status bar hidden, to see that layout leaves
    // them alone.
    ipadCanvas.setStatusBarAndToolbarHeight(7);
    ipadCanvas.setBottomExtraSpacing(3);
    UIApplication::sharedApplication().setStatusBarHidden(true);
    controller->view()->setNeedsLayout();
    layOut();
    EXPECT_EQ(controller->toolBar()->frame().origin.y, 0);
    EXPECT_EQ(ipadCanvas.statusBarAndToolbarHeight(), 7) << "no status bar: left as it was";
    EXPECT_EQ(ipadCanvas.bottomExtraSpacing(), 3) << "no bottom inset: left as it was";

    // A 10-point bottom inset makes the layout set the bottom spacing again, replacing the 3 set
    // above.
    controller->setAdditionalSafeAreaInsets({ 0, 0, 10, 0 });
    controller->view()->setNeedsLayout();
    layOut();
    EXPECT_EQ(ipadCanvas.bottomExtraSpacing(), 12);
}

// Each key calls its button's own action; the pen's key is the double tap.
TEST_F(EditorToolbarGLTest, KeyCommandsCallTheButtonsActions)
{
    loadPhoto();
    struct Case {
        const char* input;
        UIKeyModifierFlags flags;
        std::function<bool()> done;
    };
    // The order matters, because each case first checks that its result is not yet true. For
    // example, "x" leaves mode 1, so "e" can be seen moving it to 0. "i" inverts, giving "z" an
    // undo to take. closeEverything resets no mode.
    const Case cases[] = {
        { "o", UIKeyModifierControl, [this] { return loadMenuVisible(); } },
        { "s", UIKeyModifierControl, [this] { return saveShareMenuVisible(); } },
        { ",", UIKeyModifierControl, [this] { return visible(controller->settingsPopover()); } },
        { "u", UIKeyModifierControl, [this] { return visible(controller->adjustmentsPanelPopoverController()); } },
        { "b", 0, [this] { return visible(controller->brushButtonPopover()); } },
        { UIKeyInputF1, 0,
          [this] { return std::dynamic_pointer_cast<HelpViewController>(controller->modalManager()->presentedViewController()) != nullptr; } },
        { "m", 0, [this] { return controller->editSession()->maskMode() == 1; } },
        { "x", 0, [this] { return controller->interactionMode() == 1; } },
        { "e", 0, [this] { return controller->interactionMode() == 0; } },
        { "i", UIKeyModifierControl, [this] { return controller->editSession()->canUndo(); } },
        { "z", UIKeyModifierControl, [this] { return !controller->editSession()->canUndo(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Guards against a result left true by an earlier case, which would make the key seem to
        // work.
        EXPECT_FALSE(c.done());
        runKey(c.input, c.flags);
        EXPECT_TRUE(c.done());
        closeEverything();
    }
}
