/*
 * Tests MenuManager and PopoverMenuManager through the MenuTest fixture. The cases cover a walk
 * through taps, pops, reloads, hiding and rebuilding; a table of step sequences; the offline wait
 * and how it outlives the menu; the sideways slide; clicks during a slide; deferred presentation;
 * printing pages; and the full-screen present and dismiss animations. MenuManagerTest adds
 * expectInStep, the check most cases lean on: the saved closure stack matches the page stack in
 * length, and calling closure i yields a page of the same dynamic type and, for menu pages, the
 * same title. The sequence table runs each case on a fresh menu under a log capture, then checks
 * the final stack, the warning, and that the manager is freed once any wait has ended.
 */
#include "MenuFixture.h"

#include "ErrorView.h"
#include "ErrorViewController.h"
#include "MenuManagerPresentationAnimator.h"
#include "MenuManagerTransitionAnimator.h"
#include "MenuNavigationController.h"
#include "UIColor.h"
#include "UIImageView.h"
#include "UIViewControllerContextTransitioning.h"
#include "NSNotificationCenter.h"
#include "QMUIAppearance.h"
#include "SystemLog.h"
#include "UIPopoverController.h"
#include "UIWindow.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace platform;
using tavric::test::MenuTest;

namespace {

class MenuManagerTest : public MenuTest {
protected:
    // Both stacks as many, and closure i makes a page like page i (same title, same kind).
    void expectInStep()
    {
        const auto pages = manager->viewControllers();
        const auto blocks = manager->blockStackCopy();
        ASSERT_EQ(blocks.size(), pages.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            // Calling a closure makes a fresh page and bumps `made`, so a test that counts `made`
            // must read it around this check.
            auto again = blocks[i]();
            ASSERT_NE(again, nullptr) << "page " << i;
            const UIViewController& remade = *again;
            const UIViewController& shown = *pages[i];
            // typeid on references gives the dynamic type, so a closure that returns a different
            // subclass fails here.
            ASSERT_EQ(typeid(remade), typeid(shown)) << "page " << i;
            // Only menu pages are also compared by title; other pages, such as the error page, are
            // compared by type alone.
            if (auto existing = std::dynamic_pointer_cast<MenuTableController>(pages[i])) {
                EXPECT_EQ(std::static_pointer_cast<MenuTableController>(again)->menuTitle(), existing->menuTitle())
                    << "page " << i;
            }
        }
    }
};

TEST_F(MenuManagerTest, AThreeLevelMenuIsDrivenByTapsAndByCode)
{
    showMenu();
    ASSERT_TRUE(manager->isPopoverVisible());
    EXPECT_EQ(pageTitles(), (std::vector<std::string> { "Load" }));
    EXPECT_EQ(topPage()->menuManager(), manager);
    // The popover points at a spot 5 points above the Load button.
    const CGRect buttonFrame = UIPopoverController::viewForBarButtonItem(loadButton)->frame();
    const CGRect anchor = manager->anchorRect();
    // The expected anchor y is the button's top edge in the base view's coordinates, minus 5.
    EXPECT_EQ(anchor.origin.y, toolbar->convertRect_toView(buttonFrame, base->view().get()).origin.y - 5);

    // Taps push a level at a time; each pushed page has the manager and a closure of its own.
    tapRow(*topPage(), 0, 0);
    settle();
    EXPECT_EQ(ran["Photo Library"], 1);
    EXPECT_EQ(lastManager.lock(), manager);
    tapRow(*topPage(), 0, 0);
    settle();
    EXPECT_EQ(pageTitles(), (std::vector<std::string> { "Load", "Albums", "Holiday" }));
    EXPECT_EQ(topPage()->menuManager(), manager);
    expectInStep();
    EXPECT_TRUE(manager->menuIsBeingPresented());
    EXPECT_TRUE(manager->topViewControllerIsKindOf<QMTableViewController>());
    EXPECT_TRUE(manager->stackContainsKindOfControllerClass<QMTableViewController>());
    // As the expectations show, the Kind checks accept subclasses and the Member checks want the
    // exact class, so with only MenuTableController pages the Member check on
    // QMTableViewController is false.
    EXPECT_FALSE(manager->stackContainsMemberOfControllerClass<QMTableViewController>());
    EXPECT_TRUE(manager->stackContainsMemberOfControllerClass<MenuTableController>());
    EXPECT_EQ(manager->firstViewControllerPassingTest([](const std::shared_ptr<UIViewController>& page) {
        return std::static_pointer_cast<MenuTableController>(page)->menuTitle() == "Albums";
    }),
        manager->viewControllers()[1]);
    // No page is exactly of that class, so the pop finds nothing and the stack keeps all three
    // pages.
    manager->popToFirstMemberOfControllerClass<QMTableViewController>();
    EXPECT_EQ(manager->viewControllers().size(), 3u) << "no page is exactly of the base class";

    // The back button and code pop.
    ASSERT_TRUE(tapBack());
    settle();
    EXPECT_EQ(pageTitles(), (std::vector<std::string> { "Load", "Albums" }));
    manager->pop();
    settle();
    EXPECT_EQ(pageTitles(), (std::vector<std::string> { "Load" }));
    // The levels are pushed back by code rather than by taps, and the closure stack must follow in
    // the same way.
    manager->pushUsingBlock(pageBlock("Albums"));
    manager->pushUsingBlock(pageBlock("Holiday"));
    settle();
    expectInStep();

    // A reload makes the page anew with its closure, in its place.
    const auto albums = manager->viewControllers()[1];
    const int albumsMade = made["Albums"];
    // Index 1 is Albums: its closure runs once more and the new page takes the old one's place,
    // with the manager set on it.
    manager->reloadViewControllerAtIndex(1);
    settle();
    EXPECT_EQ(made["Albums"], albumsMade + 1);
    EXPECT_NE(manager->viewControllers()[1], albums);
    EXPECT_EQ(std::dynamic_pointer_cast<MenuTableController>(manager->viewControllers()[1])->menuManager(), manager);
    EXPECT_EQ(pageTitles(), (std::vector<std::string> { "Load", "Albums", "Holiday" }));

    // Hidden and shown again: the same pages in a new popover 44 points shorter.
    const auto pages = manager->viewControllers();
    // The size is read right after it is set; once the popover is shown again the height is
    // expected to be 44 points lower.
    manager->setPopoverSize({ 320, 400 });
    const CGSize before = manager->navigationController()->preferredContentSize();
    manager->setPopoverVisibility(false);
    settle();
    EXPECT_FALSE(manager->isPopoverVisible());
    manager->setPopoverVisibility(true);
    // (Once shown, the top page sizes the popover for its content again.)
    EXPECT_EQ(manager->navigationController()->preferredContentSize().height, before.height - 44);
    settle();
    EXPECT_TRUE(manager->isPopoverVisible());
    // Showing again keeps the very same page objects; nothing is remade.
    EXPECT_EQ(manager->viewControllers(), pages);
    ASSERT_TRUE(tapBack());
    settle();
    EXPECT_EQ(pageTitles(), (std::vector<std::string> { "Load", "Albums" }));
    expectInStep();

    // Closed (the completion 0.05 s later), then rebuilt from the saved closures in a new popover.
    const auto blocks = manager->blockStackCopy();
    bool closed = false;
    manager->dismissAnimated_completion(true, [&] { closed = true; });
    // Checking at 0.04 s (not yet) and 0.06 s (done) brackets the 0.05 s delay.
    loop.advance(0.04);
    EXPECT_FALSE(closed);
    loop.advance(0.02);
    EXPECT_TRUE(closed);
    settle();
    EXPECT_FALSE(manager->isPopoverVisible());
    const auto oldPopover = manager->popoverController();
    bool rebuilt = false;
    // Load and Albums come from the saved closures and Holiday from a fresh one; the completion
    // has already run when the call returns, before the loop advances.
    manager->presentWithVCBlocks_completion({ blocks[0], blocks[1], pageBlock("Holiday") }, [&] { rebuilt = true; });
    EXPECT_TRUE(rebuilt);
    settle();
    EXPECT_NE(manager->popoverController(), oldPopover);
    EXPECT_TRUE(manager->isPopoverVisible());
    EXPECT_EQ(pageTitles(), (std::vector<std::string> { "Load", "Albums", "Holiday" }));
    expectInStep();
    // The reset leaves only the root page and its closure, with no loop time needed.
    manager->resetPopoverToRoot();
    EXPECT_EQ(pageTitles(), (std::vector<std::string> { "Load" }));
    expectInStep();

    // A system screen: the menu closes, and 0.05 s later the screen comes up over the editor.
    auto camera = UIViewController::init();
    // Even with animation off, the screen is not presented at once: not at 0 s, only after 0.06 s.
    manager->presentModalSystemVC_animated(camera, false);
    EXPECT_FALSE(manager->isPopoverVisible());
    EXPECT_NE(base->presentedViewController(), camera);
    loop.advance(0.06);
    EXPECT_EQ(base->presentedViewController(), camera);
    settle();
    bool gone = false;
    // With animation off, one settle is enough for the completion to run and the screen to leave
    // the base.
    manager->dismissModalSystemVCAnimated_completion(false, [&] { gone = true; });
    settle();
    EXPECT_TRUE(gone);
    EXPECT_EQ(base->presentedViewController(), nullptr);
}

// One step of a sequence run on a menu that shows "Load" -> "Albums" -> "Holiday".
struct Step {
    // Each kind maps to one manager call or fixture helper in the switch of the sequence test.
    enum Kind {
        Push, // the page named `name`, animated
        PushShownPage, // a closure that returns the top page again
        PushNothing, // a closure that returns no page
        Back, // the back button
        Pop,
        PopTo, // popToIndex(index)
        PopToKindOfError, // popToFirstKindOfControllerClass<ErrorViewController>
        Reload, // reloadViewControllerAtIndex(index)
        HideAndShow,
        Rebuild, // closed, then rebuilt from blockStackCopy
        ResetToRoot,
        WaitOffline, // a wait for the network
    } kind;
    // name is used only by Push and index only by PopTo and Reload.
    std::string name = {};
    uint64_t index = 0;
};

// One sequence run from a freshly shown Load menu: its steps, the page titles expected at the end,
// and the log line expected, if any.
struct StackCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> pages;
    std::optional<std::string> warning; // a line the sequence logs; none: no warning at all
};

// The largest uint64_t; the expected warning quotes the required count as 18446744073709551616,
// one more than this index.
constexpr uint64_t largestIndex = std::numeric_limits<uint64_t>::max();

// Pop indexes past the stack are expected to leave it alone and log a warning, while
// notFoundIndex, a class no page has, and reload indexes past the stack are expected to pass
// quietly; WaitOffline pushes the error page that pageTitles lists as "offline".
const std::vector<StackCase> stackCases = {
    { "back after two pushes", { { Step::Push, "Albums" }, { Step::Push, "Holiday" }, { Step::Back } },
        { "Load", "Albums" }, std::nullopt },
    { "pop by code", { { Step::Push, "Albums" }, { Step::Pop } }, { "Load" }, std::nullopt },
    { "pop at the root", { { Step::Pop } }, { "Load" }, std::nullopt },
    { "pop to the root", { { Step::Push, "Albums" }, { Step::Push, "Holiday" }, { Step::PopTo, "", 0 } }, { "Load" },
        std::nullopt },
    { "pop to the middle", { { Step::Push, "Albums" }, { Step::Push, "Holiday" }, { Step::PopTo, "", 1 }, { Step::Back } },
        { "Load" }, std::nullopt },
    { "pop to the top", { { Step::Push, "Albums" }, { Step::PopTo, "", 1 } }, { "Load", "Albums" }, std::nullopt },
    { "pop past the stack", { { Step::Push, "Albums" }, { Step::Push, "Holiday" }, { Step::PopTo, "", 5 } },
        { "Load", "Albums", "Holiday" },
        "WARNING: bad range -- popping to index 5 requires at least 6 elements (currently 3). Will not pop to invalid index." },
    { "pop to one past the stack", { { Step::Push, "Albums" }, { Step::PopTo, "", 2 } }, { "Load", "Albums" },
        "popping to index 2 requires at least 3 elements (currently 2)" },
    { "pop to the largest index", { { Step::Push, "Albums" }, { Step::PopTo, "", largestIndex } }, { "Load", "Albums" },
        "popping to index 18446744073709551615 requires at least 18446744073709551616 elements (currently 2)" },
    { "pop to not found", { { Step::Push, "Albums" }, { Step::PopTo, "", MenuManager::notFoundIndex } },
        { "Load", "Albums" }, std::nullopt },
    { "pop to a class no page has", { { Step::Push, "Albums" }, { Step::PopToKindOfError } }, { "Load", "Albums" },
        std::nullopt },
    { "push a page already shown", { { Step::Push, "Albums" }, { Step::PushShownPage } }, { "Load", "Albums" },
        "WARNING: unable to push view controller, backing out" },
    { "push no page", { { Step::PushNothing } }, { "Load" }, std::nullopt },
    { "reload the middle", { { Step::Push, "Albums" }, { Step::Push, "Holiday" }, { Step::Reload, "", 1 }, { Step::Back } },
        { "Load", "Albums" }, std::nullopt },
    { "reload one past the stack", { { Step::Push, "Albums" }, { Step::Reload, "", 2 } }, { "Load", "Albums" },
        std::nullopt },
    { "reload the largest index", { { Step::Reload, "", largestIndex } }, { "Load" }, std::nullopt },
    { "hide, show, back", { { Step::Push, "Albums" }, { Step::HideAndShow }, { Step::Back } }, { "Load" }, std::nullopt },
    { "rebuild, back", { { Step::Push, "Albums" }, { Step::Push, "Holiday" }, { Step::Rebuild }, { Step::Back } },
        { "Load", "Albums" }, std::nullopt },
    { "reset to the root", { { Step::Push, "Albums" }, { Step::Push, "Holiday" }, { Step::ResetToRoot } }, { "Load" },
        std::nullopt },
    { "offline page, back", { { Step::Push, "Albums" }, { Step::WaitOffline }, { Step::Back } }, { "Load", "Albums" },
        std::nullopt },
    { "offline page, pop to it", { { Step::WaitOffline }, { Step::Push, "Albums" }, { Step::PopToKindOfError } },
        { "Load", "offline" }, std::nullopt },
    { "offline page, hide and show", { { Step::WaitOffline }, { Step::HideAndShow }, { Step::Back } }, { "Load" },
        std::nullopt },
};

TEST_F(MenuManagerTest, TheClosuresAndThePagesStayInStepInEverySequence)
{
    // The network is down for every case, so each WaitOffline step puts the error page up and
    // starts a wait.
    network->status = NetworkStatus::NotReachable;
    for (const StackCase& c : stackCases) {
        SCOPED_TRACE(c.name);
        // Each case shows a new menu, and the new manager replaces the one from the previous case.
        showMenu();
        // The capture starts after showMenu, so only lines logged by the steps count.
        SystemLogCapture log;
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::Push:
                manager->pushUsingBlock(pageBlock(step.name));
                break;
            case Step::PushShownPage: {
                auto shown = manager->navigationController()->topViewController();
                // The closure returns the page already on top; the manager is expected to log
                // "unable to push" and leave both stacks as they were.
                manager->pushUsingBlock([shown] { return shown; });
                break;
            }
            case Step::PushNothing:
                // A closure that makes no page is expected to push nothing and log no warning.
                manager->pushUsingBlock([] { return std::shared_ptr<UIViewController>(); });
                break;
            case Step::Back:
                EXPECT_TRUE(tapBack());
                break;
            case Step::Pop:
                manager->pop();
                break;
            case Step::PopTo:
                manager->popToIndex(step.index);
                break;
            case Step::PopToKindOfError:
                manager->popToFirstKindOfControllerClass<ErrorViewController>();
                break;
            case Step::Reload:
                manager->reloadViewControllerAtIndex(step.index);
                break;
            case Step::HideAndShow:
                manager->setPopoverVisibility(false);
                settle();
                manager->setPopoverVisibility(true);
                break;
            case Step::Rebuild: {
                const auto blocks = manager->blockStackCopy();
                manager->dismissAnimated_completion(false, nullptr);
                // Non-animated close, then the same closures are presented again straight away.
                manager->presentWithVCBlocks_completion(blocks, nullptr);
                break;
            }
            case Step::ResetToRoot:
                manager->resetPopoverToRoot();
                break;
            case Step::WaitOffline:
                // An empty action, so the case checks only the page and the wait, not what runs at
                // the end.
                manager->waitForReachableActionBlock([](const std::shared_ptr<MenuManager>&) {});
                break;
            }
            // Settling and checking after every step reports a mismatch at the step that caused
            // it.
            settle();
            expectInStep();
        }
        EXPECT_EQ(pageTitles(), c.pages);
        if (c.warning) {
            EXPECT_TRUE(log.contains(*c.warning)) << ::testing::PrintToString(log.lines());
        } else {
            // With no warning expected, any logged line containing "WARNING" fails the case.
            EXPECT_FALSE(log.contains("WARNING")) << ::testing::PrintToString(log.lines());
        }
        manager->setPopoverVisibility(false);
        // A wait still under way holds the manager until the connection comes.
        network->change(NetworkStatus::ReachableViaWiFi);
        loop.runUntilIdle();
        network->status = NetworkStatus::NotReachable;
        std::weak_ptr<MenuManager> weakManager = manager;
        manager.reset();
        // Six seconds let the manager's timers run out; after that nothing should hold it.
        loop.advance(6);
        EXPECT_TRUE(weakManager.expired());
    }
}

TEST_F(MenuManagerTest, AnOfflineRowWaitsForTheNetworkAndThenRunsItsAction)
{
    showMenu();
    // Online: the action runs at once.
    tapRow(*topPage(), 1, 0);
    EXPECT_EQ(ran["Online album"], 1);
    EXPECT_FALSE(manager->isWaitingForReachability());
    // Six seconds pass before the next tap, so the first tap's selection lock and delays have
    // ended.
    loop.advance(6);

    network->status = NetworkStatus::NotReachable;
    // The same row tapped while offline does not run its action yet.
    tapRow(*topPage(), 1, 0);
    settle();
    EXPECT_EQ(ran["Online album"], 1);
    auto offline = std::dynamic_pointer_cast<ErrorViewController>(manager->navigationController()->topViewController());
    ASSERT_NE(offline, nullptr);
    EXPECT_EQ(offline->menuManager(), manager);
    auto errorView = std::dynamic_pointer_cast<ErrorView>(offline->view());
    ASSERT_NE(errorView, nullptr);
    EXPECT_FALSE(errorView->showSettingsButton());
    // While the manager waits, its own Reachability notifier is running.
    EXPECT_TRUE(manager->internetReach()->isNotifierRunning());
    expectInStep();

    // A change that still reports no connection leaves the page up.
    network->change(NetworkStatus::NotReachable);
    loop.runUntilIdle();
    EXPECT_EQ(manager->navigationController()->topViewController(), offline);
    // Still the one run from the online tap; the offline tap has added nothing.
    EXPECT_EQ(ran["Online album"], 0 + 1);

    // The connection comes: the page goes without animation and the action runs once, with the manager.
    lastManager.reset();
    network->change(NetworkStatus::ReachableViaWiFi);
    loop.runUntilIdle();
    EXPECT_EQ(pageTitles(), (std::vector<std::string> { "Load" }));
    EXPECT_EQ(ran["Online album"], 2);
    EXPECT_EQ(lastManager.lock(), manager);
    EXPECT_FALSE(manager->isWaitingForReachability());
    EXPECT_FALSE(manager->internetReach()->isNotifierRunning());
    expectInStep();
    // A stray notification after the wait has ended must not run the action a third time.
    NSNotificationCenter::defaultCenter().postNotificationName(Reachability::kReachabilityChangedNotification, nullptr);
    EXPECT_EQ(ran["Online album"], 2);
}

// Leaving the error page ends the wait: the action never runs, and a change that arrives later
// touches nothing. Closing, hiding or rebuilding the menu does not: the wait goes on (holding the
// manager, even one its owner dropped), and when the connection comes the error page goes and the
// action runs once, on screen or not. A menu rebuilt without the error page on top waits on but
// has nothing to run.
TEST_F(MenuManagerTest, AWaitEndsWithItsPageButOutlivesTheMenu)
{
    // waitsOn is whether the wait is still on right after act; runs is how often the action runs
    // once the connection comes.
    struct Ending {
        const char* name;
        std::function<void()> act;
        bool waitsOn;
        int runs;
    };
    const std::vector<Ending> endings = {
        { "back button", [this] { EXPECT_TRUE(tapBack()); }, false, 0 },
        { "popped by index", [this] { manager->popToIndex(0); }, false, 0 },
        { "closed", [this] { manager->dismissAnimated_completion(true, nullptr); }, true, 1 },
        { "hidden", [this] { manager->setPopoverVisibility(false); }, true, 1 },
        { "hidden and shown", [this] {
              manager->setPopoverVisibility(false);
              settle();
              manager->setPopoverVisibility(true);
          }, true, 1 },
        { "tapped outside", [this] { tap({ 900, 100 }); }, true, 1 },
        { "rebuilt as it was", [this] {
              const auto blocks = manager->blockStackCopy();
              manager->dismissAnimated_completion(false, nullptr);
              manager->presentWithVCBlocks_completion(blocks, nullptr);
          }, true, 1 },
        { "rebuilt without the page", [this] { manager->presentWithVCBlocks_completion({ pageBlock("Load") }, nullptr); },
            true, 0 },
        { "manager dropped", [this] {
              manager->dismissAnimated_completion(false, nullptr);
              manager.reset();
          }, true, 1 },
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        ran.clear();
        // The menu is shown online and the network then goes down, so only the tap on Online album
        // meets it offline.
        network->status = NetworkStatus::ReachableViaWiFi;
        showMenu();
        network->status = NetworkStatus::NotReachable;
        tapRow(*topPage(), 1, 0);
        settle();
        ASSERT_TRUE(manager->isWaitingForReachability());
        // Weak, so the test itself does not keep the manager alive; in "manager dropped" the
        // fixture has released its pointer too.
        std::weak_ptr<MenuManager> weakManager = manager;

        ending.act();
        settle();
        // Locking must succeed in every ending, even when the test no longer holds the manager.
        auto waiting = std::dynamic_pointer_cast<PopoverMenuManager>(weakManager.lock());
        ASSERT_EQ(waiting != nullptr, true) << "a waiting manager stays alive";
        EXPECT_EQ(waiting->isWaitingForReachability(), ending.waitsOn);
        EXPECT_EQ(waiting->internetReach()->isNotifierRunning(), ending.waitsOn);

        // Cleared, so a match below proves that this run set it.
        lastManager.reset();
        network->change(NetworkStatus::ReachableViaWiFi);
        loop.runUntilIdle();
        EXPECT_EQ(ran["Online album"], ending.runs);
        EXPECT_FALSE(waiting->isWaitingForReachability());
        EXPECT_FALSE(waiting->internetReach()->isNotifierRunning());
        if (ending.runs) {
            EXPECT_EQ(lastManager.lock(), waiting);
            EXPECT_FALSE(std::dynamic_pointer_cast<ErrorViewController>(waiting->navigationController()->topViewController()))
                << "the error page went before the action ran";
        }
        // A late notification must not run the action again, in any ending.
        NSNotificationCenter::defaultCenter().postNotificationName(Reachability::kReachabilityChangedNotification, nullptr);
        loop.runUntilIdle();
        EXPECT_EQ(ran["Online album"], ending.runs);

        // The popover is hidden and both strong pointers dropped; six seconds later the manager
        // must be gone.
        waiting->setPopoverVisibility(false);
        waiting.reset();
        manager.reset();
        loop.advance(6);
        EXPECT_TRUE(weakManager.expired()) << "the manager outlives its wait";
    }
}

TEST_F(MenuManagerTest, PagesSlideSidewaysSixPointsApart)
{
    showMenu();
    auto root = manager->viewControllers()[0];
    // The slide distance is the page width plus 6; a 320-point page, for example, gives 326.
    const double distance = root->view()->frame().size.width + 6;
    ASSERT_GT(distance, 6);

    // A push: the new page comes from the right, the old one leaves to the left, one width and 6
    // points apart all the way.
    manager->pushUsingBlock(pageBlock("Albums"));
    auto albums = manager->viewControllers()[1];
    // At the start of a push the new page sits one distance to the right and the old one is still
    // at rest.
    EXPECT_DOUBLE_EQ(albums->view()->presentationFrame().origin.x, distance);
    EXPECT_DOUBLE_EQ(root->view()->presentationFrame().origin.x, 0);
    loop.advance(0.1);
    const double incoming = albums->view()->presentationFrame().origin.x;
    EXPECT_GT(incoming, 0);
    EXPECT_LT(incoming, distance);
    // The leaving page trails the arriving one by exactly one distance throughout the slide.
    EXPECT_NEAR(root->view()->presentationFrame().origin.x, incoming - distance, 1e-6);
    loop.advance(MenuManagerTransitionAnimator::duration);
    EXPECT_EQ(albums->view()->presentationFrame().origin.x, 0);
    // Once the slide ends, the outgoing view is taken out of the container.
    EXPECT_EQ(root->view()->superview(), nullptr) << "the outgoing page's view leaves the container";

    // A pop: the page below comes back from the left.
    manager->pop();
    // On a pop the page below starts one distance to the left and the leaving page keeps one
    // distance to its right.
    EXPECT_DOUBLE_EQ(root->view()->presentationFrame().origin.x, -distance);
    loop.advance(0.1);
    const double returning = root->view()->presentationFrame().origin.x;
    EXPECT_LT(returning, 0);
    EXPECT_GT(returning, -distance);
    EXPECT_NEAR(albums->view()->presentationFrame().origin.x, returning + distance, 1e-6);
    loop.advance(MenuManagerTransitionAnimator::duration);
    EXPECT_EQ(root->view()->presentationFrame().origin.x, 0);
    EXPECT_EQ(albums->view()->superview(), nullptr);
}

// A click during a slide lands on the page that arrives, where it is seen; one on the part of the
// screen the leaving page still covers does nothing.
TEST_F(MenuManagerTest, AClickDuringASlideReachesTheArrivingPageOnly)
{
    for (const bool pop : { false, true }) {
        SCOPED_TRACE(pop ? "pop" : "push");
        ran.clear();
        showMenu();
        manager->pushUsingBlock(pageBlock("Albums"));
        if (pop) {
            settle();
            manager->pop();
        }
        auto arriving = manager->navigationController()->topViewController();
        auto* page = dynamic_cast<MenuTableController*>(arriving.get());
        ASSERT_NE(page, nullptr);
        // Row 1 of section 0 on the arriving page: Birthday on Albums after a push, Camera on Load
        // after a pop.
        const std::string second = pop ? "Camera" : "Birthday";
        window->layoutIfNeeded();
        auto& table = *page->qmTableView();
        const CGRect rowRect = table.rectForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(1, 0));
        const CGPoint row = table.convertPoint_toView({ CGRectGetMidX(rowRect), CGRectGetMidY(rowRect) }, nullptr);
        UIView* container = arriving->view()->superview();
        ASSERT_NE(container, nullptr);
        // The container's bounds in window coordinates: the area both sliding pages share.
        const CGRect pageArea = container->convertRect_toView(container->bounds(), nullptr);

        // At 0.04 s the arriving page must still be more than 40 points from rest, so a 10-point
        // strip at one edge shows only the leaving page.
        loop.advance(0.04);
        const CGFloat seenAt = arriving->view()->presentationFrame().origin.x;
        ASSERT_GT(std::abs(seenAt), 40) << "the slide is still under way";
        // Where the leaving page is still seen: on the left of a push, on the right of a pop.
        const CGFloat leavingX = pop ? pageArea.origin.x + pageArea.size.width - 10 : pageArea.origin.x + 10;
        tap(CGPointMake(leavingX, row.y));
        // No row on either page may have run.
        EXPECT_EQ(ran["Camera"] + ran["Birthday"] + ran["Photo Library"] + ran["Holiday"], 0)
            << "a click on the leaving page";

        const CGFloat arrivingX = pop ? pageArea.origin.x + 10 : pageArea.origin.x + pageArea.size.width - 10;
        tap(CGPointMake(arrivingX, row.y));
        // The tap hits the arriving page's row where it is seen during the slide and runs it once;
        // settling adds no second run.
        EXPECT_EQ(ran[second], 1) << "a click on the arriving page";
        settle();
        EXPECT_EQ(ran[second], 1);
        manager->setPopoverVisibility(false);
        settle();
    }
}

TEST_F(MenuManagerTest, APresentationWaitsUntilTheMenuHasAppeared)
{
    auto menu = MenuNavigationController::initWithRootViewController(UIViewController::init());
    auto sheet = UIViewController::init();
    bool presented = false;
    // Presenting before the menu has appeared is held back: nothing is presented yet.
    menu->presentViewController_animated_completion(sheet, false, [&] { presented = true; });
    EXPECT_EQ(menu->presentedViewController(), nullptr);
    EXPECT_FALSE(menu->viewHasAppeared());

    // Once the menu has been presented and the loop settles, the held presentation goes through
    // and its completion runs.
    base->presentViewController_animated_completion(menu, false, nullptr);
    EXPECT_EQ(base->presentedViewController(), menu);
    settle();
    // (The sheet, shown full screen, has the menu disappear again.)
    EXPECT_EQ(menu->presentedViewController(), sheet);
    EXPECT_TRUE(presented);
    // Dismissing the sheet brings the menu's appeared state back; dismissing the menu from the
    // base clears it.
    menu->dismissViewControllerAnimated_completion(false, nullptr);
    EXPECT_TRUE(menu->viewHasAppeared());
    base->dismissViewControllerAnimated_completion(false, nullptr);
    EXPECT_FALSE(menu->viewHasAppeared());
}

// The platform's printing pages, pushed into a menu on the iPad, stand on an opaque backing.
class PrintPanelStandIn : public UIViewController { };

TEST_F(MenuManagerTest, PrintingPagesGetABackingOnTheIPad)
{
    showMenu();
    // The manager is expected to give this page an opaque backing and a blue tint, and to leave
    // `other`'s subviews as they were.
    auto printing = std::make_shared<PrintPanelStandIn>();
    auto other = UIViewController::init();
    const size_t otherSubviews = other->view()->subviews().size();
    manager->pushUsingBlock([printing] { return printing; });
    manager->pushUsingBlock([other] { return other; });
    settle();
    ASSERT_FALSE(printing->view()->subviews().empty());
    const auto& backing = printing->view()->subviews().front();
    // The backing is the first subview, menu width by 1100 points, with red 0.8 and alpha 1.
    EXPECT_EQ(backing->frame(), CGRectMake(0, 0, QMUIAppearance::menuWidth(), 1100));
    double r, g, b, a;
    backing->backgroundColor()->getRed_green_blue_alpha(r, g, b, a);
    EXPECT_NEAR(r, 0.8, 1e-9);
    EXPECT_EQ(a, 1);
    printing->view()->tintColor()->getRed_green_blue_alpha(r, g, b, a);
    EXPECT_EQ(std::vector<double>({ r, g, b }), std::vector<double>({ 0, 0, 1 }));
    EXPECT_EQ(other->view()->subviews().size(), otherSubviews);
    expectInStep();
}

TEST_F(MenuManagerTest, AFullScreenMenuSlidesUpAndDownBehindItsBackgroundImage)
{
    auto container = UIView::initWithFrame(CGRectMake(0, 0, 400, 600));
    auto under = UIViewController::init();
    under->view()->setFrame(container->bounds());
    container->addSubview(under->view());
    auto image = UIImageView::initWithFrame(CGRectMake(0, 0, 400, 600));
    auto menu = MenuNavigationController::initWithRootViewController_backgroundImageView(UIViewController::init(), image);
    ASSERT_EQ(menu->view()->subviews().front(), image);
    bool completed = false;

    // A plain MenuManager supplies the present and dismiss animators, which are driven here with a
    // hand-built transition context.
    auto presenting = std::make_shared<MenuManager>();
    auto rising = presenting->animationControllerForPresentedController();
    EXPECT_EQ(rising->transitionDuration(nullptr), 0.5);
    rising->animateTransition(std::make_shared<UIViewControllerContextTransitioning>(
        std::shared_ptr<UIView>(container), under, menu, container->bounds(), true, [&](bool) { completed = true; }));
    EXPECT_TRUE(menu->view()->clipsToBounds());
    // At the start the menu sits one container height (600) below and the image 600 above inside
    // it, so the image shows where it will rest.
    EXPECT_DOUBLE_EQ(menu->view()->presentationFrame().origin.y, 600);
    EXPECT_DOUBLE_EQ(image->presentationFrame().origin.y, -600);
    loop.advance(0.1);
    // The image moves against the menu: it stays where it was on screen.
    EXPECT_NEAR(menu->view()->presentationFrame().origin.y + image->presentationFrame().origin.y, 0, 1e-6);
    EXPECT_GT(menu->view()->presentationFrame().origin.y, 0);
    // Together 0.6 s, which passes the 0.5 s duration.
    loop.advance(0.5);
    EXPECT_TRUE(completed);
    EXPECT_EQ(menu->view()->presentationFrame().origin.y, 0);

    completed = false;
    auto sinking = presenting->animationControllerForDismissedController();
    sinking->animateTransition(std::make_shared<UIViewControllerContextTransitioning>(
        std::shared_ptr<UIView>(container), menu, under, container->bounds(), true, [&](bool) { completed = true; }));
    loop.advance(0.1);
    // Dismissal moves the menu down with its transform, and the image's frame y is expected to
    // equal minus the menu's shift.
    const double down = menu->view()->presentationTransform().ty;
    EXPECT_GT(down, 0);
    EXPECT_LT(down, 600);
    EXPECT_NEAR(image->presentationFrame().origin.y, -down, 1e-6);
    loop.advance(0.5);
    EXPECT_TRUE(completed);
    // After completion the menu view leaves the container, its transform is cleared, and the image
    // is back at -600, where a presentation starts it.
    EXPECT_EQ(menu->view()->superview(), nullptr);
    EXPECT_EQ(menu->view()->transform().ty, 0);
    EXPECT_EQ(image->frame().origin.y, -600);
}

} // namespace
