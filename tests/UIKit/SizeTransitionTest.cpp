/*
 * Drives view controllers and views through screen size changes on a virtual run loop, and checks
 * what they are told and when. A transition coordinator runs its changes and alongside blocks at
 * once, animates the view changes they make over its duration, and queues its completions on the
 * loop. A screen resize hands such a coordinator to the window's controllers before their views
 * take the new size, and it may change the interface orientation, which posts a notification.
 * Recorder controllers log each call so the tests can compare order and sizes, and TearDown
 * restores the shared main screen that the tests resize.
 */
#include "ViewTreeTestSupport.h"

#include "NSNotificationCenter.h"
#include "NotificationObserverToken.h"
#include "UIViewController.h"
#include "UIViewControllerTransitionCoordinator.h"

using namespace platform;
using tavric::test::ViewTreeTest;

namespace {

// Records the size transitions it is told of, with its view's size at that moment and at each
// of its layouts.
class TransitionRecorder : public UIViewController {
public:
    static std::shared_ptr<TransitionRecorder> make() { return std::shared_ptr<TransitionRecorder>(new TransitionRecorder); }
    void viewWillTransitionToSize_withTransitionCoordinator(
        CGSize size, const std::shared_ptr<UIViewControllerTransitionCoordinator>& coordinator) override
    {
        // The view's bounds are read before the base call, so viewSizeWhenTold is the size the
        // view had when the controller was told, not the target size.
        transitions.push_back({ size, view()->bounds().size, coordinator });
        UIViewController::viewWillTransitionToSize_withTransitionCoordinator(size, coordinator);
    }
    // Only sizes are kept; the test clears this after the first layout so that it holds only the
    // layouts that follow a resize.
    void viewDidLayoutSubviews() override { layouts.push_back(view()->bounds().size); }

    struct Transition {
        CGSize size;
        CGSize viewSizeWhenTold;
        // Kept so a test can later check the coordinator's duration and whether it has completed.
        std::shared_ptr<UIViewControllerTransitionCoordinator> coordinator;
    };
    std::vector<Transition> transitions;
    std::vector<CGSize> layouts;
};

class SizeTransitionTest : public ViewTreeTest {
protected:
    void TearDown() override
    {
        // Each test resizes the shared main screen, so its size and orientation are put back
        // before the next test runs.
        UIScreen::mainScreen().resetForTesting();
        ViewTreeTest::TearDown();
    }
};

} // namespace

TEST_F(SizeTransitionTest, TheCoordinatorRunsItsBlocksInsideOneAnimationAndTheCompletionsAfterIt)
{
    auto view = makeView(0, 0, 100, 100);
    std::vector<std::string> log;
    auto coordinator = UIViewControllerTransitionCoordinator::make(0.3);
    EXPECT_TRUE(coordinator->isAnimated());
    // Registering before the transition runs succeeds; the alongside block gets the coordinator as
    // its context and changes the view's frame, which the coordinator then animates.
    EXPECT_TRUE(coordinator->animateAlongsideTransition_completion(
        [&](const UIViewControllerTransitionCoordinator& context) {
            log.push_back("alongside " + std::to_string(context.transitionDuration()));
            view->setFrame(CGRectMake(0, 0, 300, 100));
        },
        [&](const UIViewControllerTransitionCoordinator&) { log.push_back("completion"); }));
    // Running the transition calls the changes block and then the alongside blocks at once, in
    // that order; the completion waits for the animation to end.
    coordinator->runTransitionWithChanges([&] { log.push_back("changes"); });
    EXPECT_EQ(log, (std::vector<std::string> { "changes", "alongside 0.300000" }));
    EXPECT_FALSE(coordinator->animateAlongsideTransition_completion(
        [&](const UIViewControllerTransitionCoordinator&) { log.push_back("late"); }, nullptr))
        << "too late once it runs";

    // Halfway through 0.3 s the presented width lies between the old 100 and the new 300; at 0.15
    // + 0.14 = 0.29 s the coordinator is still running, and at 0.30 s, once the queued work has
    // run, it has completed.
    loop.advance(0.15);
    EXPECT_GT(view->presentationFrame().size.width, 100);
    EXPECT_LT(view->presentationFrame().size.width, 300);
    loop.advance(0.14);
    EXPECT_FALSE(coordinator->isCompleted());
    loop.advance(0.01);
    loop.runUntilIdle();
    EXPECT_TRUE(coordinator->isCompleted());
    EXPECT_EQ(log.back(), "completion");
    // Three entries: changes, alongside and completion; the late block was never run.
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(view->presentationFrame(), CGRectMake(0, 0, 300, 100));

    // Duration 0: no animation, and the completion after the work the caller queued first.
    log.clear();
    auto instant = UIViewControllerTransitionCoordinator::make(0);
    EXPECT_FALSE(instant->isAnimated());
    instant->animateAlongsideTransition_completion(
        [&](const UIViewControllerTransitionCoordinator&) { view->setFrame(CGRectMake(0, 0, 50, 50)); },
        [&](const UIViewControllerTransitionCoordinator&) { log.push_back("completion"); });
    // With duration 0 the frame is set at once, but the completion is only queued on the loop
    // during this call, so it runs after the call returns and before work the caller posts
    // afterwards.
    instant->runTransitionWithChanges(nullptr);
    loop.post([&] { log.push_back("caller's work"); });
    EXPECT_EQ(view->presentationFrame(), CGRectMake(0, 0, 50, 50));
    EXPECT_TRUE(log.empty());
    loop.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string> { "completion", "caller's work" }));
    EXPECT_FALSE(view->hasAnimations());
}

TEST_F(SizeTransitionTest, AResizedScreenTellsTheControllersBeforeTheirViewsTakeTheSizeAndTurnsTheInterface)
{
    auto window = UIWindow::init();
    auto root = TransitionRecorder::make();
    window->setRootViewController(root);
    auto child = TransitionRecorder::make();
    root->addChildViewController(child);
    auto covering = TransitionRecorder::make();
    // The covering controller is presented over root, so the test can check that presented
    // controllers are told as well as children.
    root->setPresentedViewController(covering);
    window->layoutIfNeeded();
    // Drops the layout from the starting size so the later check sees only the layout after the
    // resize.
    root->layouts.clear();

    std::vector<std::string> notifications;
    auto observer = NSNotificationCenter::defaultCenter().addObserverForName(
        UIScreen::UIApplicationDidChangeStatusBarOrientationNotification, nullptr,
        [&](const NSNotification& n) { notifications.push_back(n.name); });

    UIScreen& screen = UIScreen::mainScreen();
    // Duration 0 still delivers a coordinator, with transitionDuration 0; root, its child and the
    // covering controller are each told once, while their views still have the starting 1024 by
    // 768 size.
    screen.resizeTo(CGRectMake(0, 0, 600, 900), 0);
    ASSERT_EQ(root->transitions.size(), 1u);
    const auto& told = root->transitions.front();
    EXPECT_EQ(told.size, CGSizeMake(600, 900));
    EXPECT_EQ(told.viewSizeWhenTold, CGSizeMake(1024, 768));
    ASSERT_TRUE(told.coordinator);
    EXPECT_EQ(told.coordinator->transitionDuration(), 0);
    EXPECT_EQ(child->transitions.size(), 1u);
    EXPECT_EQ(covering->transitions.size(), 1u);
    // 600 by 900 is higher than wide, hence portrait, and leaving the 1024 by 768 start posts one
    // orientation notification.
    EXPECT_EQ(screen.interfaceOrientation(), UIInterfaceOrientation::Portrait);
    EXPECT_EQ(notifications.size(), 1u);
    window->layoutIfNeeded();
    EXPECT_EQ(root->layouts, (std::vector<CGSize> { { 600, 900 } })) << "the layout sees the new size";

    // A popover keeps its own size; a wider than high screen is landscape; a display's rotation
    // is animated, the layout inside its animation.
    auto popover = TransitionRecorder::make();
    popover->setModalPresentationStyle(UIModalPresentationStyle::Popover);
    root->setPresentedViewController(popover);
    auto pinned = makeView(0, 860, 100, 40);
    // With a flexible top margin the 40-high view keeps to the bottom edge: when the height drops
    // from 900 to 600, its y moves up by 300, from 860 to 560.
    pinned->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);
    root->view()->addSubview(pinned);
    // The model frame jumps to 560 at once, while the presentation frame moves there over 0.3 s,
    // which shows that the layout ran inside the rotation's animation.
    screen.resizeTo(CGRectMake(0, 0, 900, 600), 0.3);
    ASSERT_EQ(root->transitions.size(), 2u);
    EXPECT_TRUE(root->transitions.back().coordinator->isAnimated());
    EXPECT_EQ(root->transitions.back().coordinator->transitionDuration(), 0.3);
    // The popover keeps its own size, so it is not told of the change.
    EXPECT_TRUE(popover->transitions.empty());
    EXPECT_EQ(screen.interfaceOrientation(), UIInterfaceOrientation::LandscapeRight);
    EXPECT_EQ(notifications.size(), 2u);
    EXPECT_EQ(pinned->frame().origin.y, 560);
    loop.advance(0.15);
    EXPECT_GT(pinned->presentationFrame().origin.y, 560);
    EXPECT_LT(pinned->presentationFrame().origin.y, 860);
    // 0.15 + 0.2 = 0.35 s, past the 0.3 s duration, so the coordinator has completed.
    loop.advance(0.2);
    EXPECT_TRUE(root->transitions.back().coordinator->isCompleted());

    // The same size again: nothing; a square is landscape.
    screen.resizeTo(CGRectMake(0, 0, 900, 600), 0);
    EXPECT_EQ(root->transitions.size(), 2u);
    // A 700 by 700 square keeps LandscapeRight and posts no notification, since the orientation
    // does not change.
    screen.resizeTo(CGRectMake(0, 0, 700, 700), 0);
    EXPECT_EQ(screen.interfaceOrientation(), UIInterfaceOrientation::LandscapeRight);
    EXPECT_EQ(notifications.size(), 2u);
    // Clears the popover so root holds no presented controller when the test ends.
    root->setPresentedViewController(nullptr);
}

namespace {

// A screen shown on top that turns away from portrait only when allowed.
class PortraitOnlyController : public UIViewController {
public:
    static std::shared_ptr<PortraitOnlyController> make() { return std::shared_ptr<PortraitOnlyController>(new PortraitOnlyController); }
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) const override
    {
        // Counts each question; the counter is mutable because this override is const.
        ++asked;
        // Portrait is always accepted; other orientations only when allowRotation is set.
        return orientation == UIInterfaceOrientation::Portrait || allowRotation;
    }
    bool allowRotation = false;
    mutable int asked = 0;
};

} // namespace

// The key window's top-most screen decides whether the interface turns with the window; a screen
// that refused leaves the interface where it was until it goes.
TEST_F(SizeTransitionTest, TheTopMostScreenDecidesWhetherTheInterfaceTurnsWithTheWindow)
{
    auto window = UIWindow::init();
    auto root = TransitionRecorder::make();
    window->setRootViewController(root);
    // The window is made key, since the top-most screen of the key window is the one asked.
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    std::vector<std::string> notifications;
    auto observer = NSNotificationCenter::defaultCenter().addObserverForName(
        UIScreen::UIApplicationDidChangeStatusBarOrientationNotification, nullptr,
        [&](const NSNotification& n) { notifications.push_back(n.name); });
    UIScreen& screen = UIScreen::mainScreen();

    auto notes = PortraitOnlyController::make();
    root->presentViewController_animated_completion(notes, false, nullptr);
    // From the 1024 by 768 start to portrait: the presented controller is asked once and accepts,
    // which gives the first notification.
    screen.resizeTo(CGRectMake(0, 0, 768, 1024), 0);
    EXPECT_EQ(screen.interfaceOrientation(), UIInterfaceOrientation::Portrait) << "portrait is always allowed";
    EXPECT_EQ(notes->asked, 1);
    // Back to landscape: asked a second time and refused, so the orientation stays portrait and no
    // notification is posted, though the screen bounds take the new size.
    screen.resizeTo(CGRectMake(0, 0, 1024, 768), 0);
    EXPECT_EQ(notes->asked, 2);
    EXPECT_EQ(screen.interfaceOrientation(), UIInterfaceOrientation::Portrait) << "refused";
    EXPECT_EQ(screen.bounds(), CGRectMake(0, 0, 1024, 768)) << "the window's size is the window's";
    EXPECT_EQ(notifications.size(), 1u);

    // Once it has gone, the interface follows the window.
    root->dismissViewControllerAnimated_completion(false, nullptr);
    EXPECT_EQ(screen.interfaceOrientation(), UIInterfaceOrientation::LandscapeRight);
    EXPECT_EQ(notifications.size(), 2u);

    // A screen that allows rotation turns with the window.
    notes->allowRotation = true;
    // With rotation allowed, each of the two resizes turns the interface and posts a notification,
    // which brings the count from 2 to 4.
    root->presentViewController_animated_completion(notes, false, nullptr);
    screen.resizeTo(CGRectMake(0, 0, 768, 1024), 0);
    screen.resizeTo(CGRectMake(0, 0, 1024, 768), 0);
    EXPECT_EQ(screen.interfaceOrientation(), UIInterfaceOrientation::LandscapeRight);
    EXPECT_EQ(notifications.size(), 4u);
    root->dismissViewControllerAnimated_completion(false, nullptr);
}
