/*
 * Tests the view controller lifecycle with a controller that logs each callback, under its own
 * name, into a vector the test owns. The tests cover lazy view loading, appearance calls as views
 * join and leave a window, child containment, layout passes, and screen rotation or resizing with
 * its notifications. Logs are cleared before each step, so each expectation covers only the calls
 * that step causes, in order.
 */
#include "ViewTreeTestSupport.h"

#include "NSNotificationCenter.h"
#include "NotificationObserverToken.h"
#include "UIViewController.h"

#include <cairo.h>

using namespace platform;
using tavric::test::ViewTreeTest;

namespace {

// Logs the controller calls it gets.
class LoggingController : public UIViewController {
public:
    // The constructor is private, so this uses new rather than make_shared; the log is held by
    // reference and must outlive the controller.
    static std::shared_ptr<LoggingController> make(std::string name, std::vector<std::string>& log)
    {
        return std::shared_ptr<LoggingController>(new LoggingController(std::move(name), log));
    }
    void loadView() override
    {
        record("loadView");
        // Sets a 300 x 200 view, so the tests can tell when a window has resized it.
        setView(UIView::initWithFrame(CGRectMake(0, 0, 300, 200)));
    }
    void viewDidLoad() override { record("viewDidLoad"); }
    void viewWillAppear(bool) override { record("viewWillAppear"); }
    void viewDidAppear(bool) override { record("viewDidAppear"); }
    void viewWillDisappear(bool) override { record("viewWillDisappear"); }
    void viewDidDisappear(bool) override { record("viewDidDisappear"); }
    void viewWillLayoutSubviews() override { record("viewWillLayoutSubviews"); }
    void viewDidLayoutSubviews() override { record("viewDidLayoutSubviews"); }
    void willMoveToParentViewController(UIViewController* parent) override
    {
        record(parent ? "willMoveToParent" : "willMoveToParent(null)");
    }
    void didMoveToParentViewController(UIViewController* parent) override
    {
        record(parent ? "didMoveToParent" : "didMoveToParent(null)");
    }
    void viewWillTransitionToSize_withTransitionCoordinator(
        CGSize size, const std::shared_ptr<UIViewControllerTransitionCoordinator>& coordinator) override
    {
        record("viewWillTransitionToSize " + std::to_string(int(size.width)) + " x " + std::to_string(int(size.height)));
        // After logging, it still runs the base implementation.
        UIViewController::viewWillTransitionToSize_withTransitionCoordinator(size, coordinator);
    }

private:
    LoggingController(std::string name, std::vector<std::string>& log)
        : m_name(std::move(name))
        , m_log(log)
    {
    }
    // Prefixing the name lets one shared log show root and child calls in the order they
    // interleave.
    void record(const std::string& what) { m_log.push_back(m_name + " " + what); }
    std::string m_name;
    std::vector<std::string>& m_log;
};

} // namespace

TEST_F(ViewTreeTest, AControllerLoadsItsViewOnceWhenFirstAsked)
{
    std::vector<std::string> log;
    auto controller = LoggingController::make("c", log);
    EXPECT_FALSE(controller->isViewLoaded());
    EXPECT_EQ(controller->viewIfLoaded(), nullptr);
    // The first call to view loads it: loadView, then viewDidLoad. The second call returns the
    // same view with no more calls.
    auto view = controller->view();
    EXPECT_EQ(controller->view(), view);
    EXPECT_TRUE(controller->isViewLoaded());
    EXPECT_EQ(log, (std::vector<std::string> { "c loadView", "c viewDidLoad" }));
    // The loaded view passes responder events on to its controller.
    EXPECT_EQ(view->nextResponder(), controller.get());

    // The default view fills the screen.
    EXPECT_EQ(UIViewController::init()->view()->frame(), UIScreen::mainScreen().bounds());
}

TEST_F(ViewTreeTest, ViewsEnteringAndLeavingAWindowBringAppearanceCallsOnce)
{
    std::vector<std::string> log;
    auto window = UIWindow::init();
    auto root = LoggingController::make("root", log);
    auto child = LoggingController::make("child", log);
    // Loads both views now and clears the log, so later logs hold only appearance and layout
    // calls.
    root->view();
    child->view();
    log.clear();

    window->setRootViewController(root);
    window->makeKeyAndVisible();
    EXPECT_EQ(UIWindow::keyWindow(), window);
    // Becoming the root sizes its view to the window, whatever size loadView gave.
    EXPECT_EQ(root->view()->frame(), window->bounds());
    EXPECT_EQ(log, (std::vector<std::string> { "root viewWillAppear", "root viewDidAppear" }));
    EXPECT_TRUE(root->isViewAppeared());

    log.clear();
    // addChildViewController logs willMoveToParent itself. Adding the view under a view already on
    // screen brings the appearance calls. didMoveToParent is called by hand.
    root->addChildViewController(child);
    root->view()->addSubview(child->view());
    child->didMoveToParentViewController(root.get());
    EXPECT_EQ(log, (std::vector<std::string> { "child willMoveToParent", "child viewWillAppear", "child viewDidAppear",
                                               "child didMoveToParent" }));
    EXPECT_EQ(child->parentViewController(), root.get());

    log.clear();
    // Layout goes parent first, with each controller's will and did around its own pass.
    window->layoutIfNeeded();
    EXPECT_EQ(log, (std::vector<std::string> { "root viewWillLayoutSubviews", "root viewDidLayoutSubviews",
                                               "child viewWillLayoutSubviews", "child viewDidLayoutSubviews" }));

    // Taking the root away takes the child with it; each is told once.
    log.clear();
    // All the will calls come before any did call, and the child is told once with its parent.
    window->setRootViewController(nullptr);
    EXPECT_EQ(log, (std::vector<std::string> { "root viewWillDisappear", "child viewWillDisappear",
                                               "root viewDidDisappear", "child viewDidDisappear" }));
    log.clear();
    child->willMoveToParentViewController(nullptr);
    // The child's view already left the window with the root, so removing it here brings no more
    // disappearance calls.
    child->view()->removeFromSuperview();
    child->removeFromParentViewController();
    EXPECT_EQ(log, (std::vector<std::string> { "child willMoveToParent(null)", "child didMoveToParent(null)" }));
    EXPECT_TRUE(root->childViewControllers().empty());

    // A container drives appearance by hand.
    log.clear();
    // Repeated begin calls without an end between them give one viewWillAppear; repeated ends give
    // one viewDidAppear.
    child->beginAppearanceTransition(true, true);
    child->beginAppearanceTransition(true, true);
    child->endAppearanceTransition();
    child->endAppearanceTransition();
    EXPECT_EQ(log, (std::vector<std::string> { "child viewWillAppear", "child viewDidAppear" }));
}

TEST_F(ViewTreeTest, TurningTheScreenResizesTheWindowAndTellsTheRoot)
{
    std::vector<std::string> log;
    auto window = UIWindow::init();
    auto root = LoggingController::make("root", log);
    window->setRootViewController(root);
    auto child = LoggingController::make("child", log);
    root->addChildViewController(child);
    auto pinned = makeView(0, 0, 100, 40);
    pinned->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);
    // With a flexible top margin it keeps its distance to the bottom: 728 + 40 ends at 768 now,
    // and at 984 + 40 = 1024 after the turn.
    pinned->setFrame(CGRectMake(0, 728, 100, 40));
    root->view()->addSubview(pinned);

    std::vector<std::string> notifications;
    // Both observer tokens are kept in locals for the whole test.
    auto device = NSNotificationCenter::defaultCenter().addObserverForName(
        UIScreen::UIDeviceOrientationDidChangeNotification, nullptr,
        [&](const NSNotification& n) { notifications.push_back(n.name); });
    auto statusBar = NSNotificationCenter::defaultCenter().addObserverForName(
        UIScreen::UIApplicationDidChangeStatusBarOrientationNotification, nullptr, [&](const NSNotification& n) {
            notifications.push_back(n.name);
            // Runs inside the notification, so the window must already have its portrait size when
            // this is posted.
            EXPECT_EQ(window->bounds().size, CGSizeMake(768, 1024)) << "windows follow before anyone is told";
        });
    log.clear();

    UIScreen::mainScreen().rotateToInterfaceOrientation(UIInterfaceOrientation::Portrait);
    EXPECT_EQ(UIScreen::mainScreen().bounds(), CGRectMake(0, 0, 768, 1024));
    EXPECT_EQ(UIApplication::sharedApplication().statusBarOrientation(), UIInterfaceOrientation::Portrait);
    EXPECT_EQ(window->frame(), CGRectMake(0, 0, 768, 1024));
    EXPECT_EQ(root->view()->frame(), CGRectMake(0, 0, 768, 1024));
    EXPECT_EQ(pinned->frame(), CGRectMake(0, 984, 100, 40)) << "kept at the bottom";
    // Each controller is told the new size, root then child, before the root's view is laid out.
    EXPECT_EQ(log, (std::vector<std::string> { "root viewWillTransitionToSize 768 x 1024",
                                               "child viewWillTransitionToSize 768 x 1024",
                                               "root viewWillLayoutSubviews", "root viewDidLayoutSubviews" }))
        << "told first, then laid out at the new size within the transition";
    EXPECT_EQ(notifications, (std::vector<std::string> { UIScreen::UIDeviceOrientationDidChangeNotification,
                                                         UIScreen::UIApplicationDidChangeStatusBarOrientationNotification }));

    // Upside down is portrait still: no change of size, only the notifications.
    log.clear();
    // Portrait upside down keeps 768 x 1024, so no controller is called, but both notifications
    // come again, making 4.
    UIScreen::mainScreen().rotateToInterfaceOrientation(UIInterfaceOrientation::PortraitUpsideDown);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(notifications.size(), 4u);
    UIScreen::mainScreen().rotateToInterfaceOrientation(UIInterfaceOrientation::PortraitUpsideDown);
    // Repeating the same orientation, then Unknown, posts nothing more.
    UIScreen::mainScreen().rotateToInterfaceOrientation(UIInterfaceOrientation::Unknown);
    EXPECT_EQ(notifications.size(), 4u);

    // A desktop host sets the screen's size and scale: the window follows and redraws at the scale.
    UIScreen::mainScreen().setBounds(CGRectMake(0, 0, 800, 600));
    UIScreen::mainScreen().setScale(1);
    window->displayIfNeeded();
    EXPECT_EQ(window->frame(), CGRectMake(0, 0, 800, 600));
    // At scale 1 the backing surface is 800 pixels wide for the 800-point window.
    EXPECT_EQ(cairo_image_surface_get_width(window->backingSurface()), 800);
    // A window of its own size stays as it is.
    auto panel = UIWindow::initWithFrame(CGRectMake(10, 10, 100, 100));
    // Only windows that fill the screen follow its bounds; the panel keeps its own frame.
    UIScreen::mainScreen().setBounds(CGRectMake(0, 0, 1024, 768));
    EXPECT_EQ(panel->frame(), CGRectMake(10, 10, 100, 100));
}
