// The order of the controller calls around navigation and modal presentation, on the virtual
// clock: each case runs a script on a fresh window and compares the calls it logged.

#include "ViewTreeTestSupport.h"

#include "Image.h"
#include "TouchSynthesizer.h"
#include "UIBarButtonItem.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UIPopoverController.h"
#include "UIView.h"
#include "UIViewController.h"
#include "UIViewControllerContextTransitioning.h"
#include "UIWindow.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace platform;
using tavric::test::ViewTreeTest;

namespace {

using Log = std::vector<std::string>;

class Page : public UIViewController {
public:
    static std::shared_ptr<Page> make(std::string name, Log& log)
    {
        // The constructor is private, so a page is made only here. Its title is its name, which
        // the delegate logs.
        auto page = std::shared_ptr<Page>(new Page(name, log));
        page->setTitle(std::move(name));
        return page;
    }
    void viewWillAppear(bool) override { record("willAppear"); }
    void viewDidAppear(bool) override { record("didAppear"); }
    void viewWillDisappear(bool) override { record("willDisappear"); }
    void viewDidDisappear(bool) override { record("didDisappear"); }

private:
    Page(std::string name, Log& log)
        : m_name(std::move(name))
        , m_log(log)
    {
    }
    // Entries read as name then event, for example "B willAppear".
    void record(const std::string& what) { m_log.push_back(m_name + " " + what); }
    std::string m_name;
    // The log is held by reference, so it must outlive the page; each case keeps its Log outside
    // the stage's scope.
    Log& m_log;
};

// Reports every pop as the menus see it.
class ReportingNavigation : public UINavigationController {
public:
    static std::shared_ptr<ReportingNavigation> make(Log& log)
    {
        return std::shared_ptr<ReportingNavigation>(new ReportingNavigation(log));
    }
    void navigationBar_didPopItem(UINavigationBar&, UINavigationItem& item) override
    {
        // The count is read at the moment of the report, so "(1 left)" shows the stack was already
        // shortened.
        m_log.push_back("didPop " + item.title() + " (" + std::to_string(viewControllers().size()) + " left)");
    }

private:
    explicit ReportingNavigation(Log& log)
        : m_log(log)
    {
    }
    Log& m_log;
};

// A slide of its own that takes 0.5 s, as the menus' page animator does.
class SlowAnimator : public UIViewControllerAnimatedTransitioning {
public:
    explicit SlowAnimator(Log& log)
        : m_log(log)
    {
    }
    double transitionDuration(const UIViewControllerContextTransitioning*) override { return 0.5; }
    // Fades the destination in over 0.5 s and completes the transition from the animation's
    // completion with its finished flag.
    void animateTransition(const std::shared_ptr<UIViewControllerContextTransitioning>& context) override
    {
        m_log.push_back("animator starts");
        auto to = context->viewForKey(UIViewControllerContextTransitioning::Key::To);
        to->setAlpha(0);
        UIView::animateWithDuration_animations_completion(
            0.5, [to] { to->setAlpha(1); }, [context](bool finished) { context->completeTransition(finished); });
    }

private:
    Log& m_log;
};

class LoggingDelegate : public UINavigationControllerDelegate {
public:
    explicit LoggingDelegate(Log& log)
        : m_log(log)
    {
    }
    void navigationController_willShowViewController_animated(UINavigationController&, UIViewController& c,
                                                              bool) override
    {
        m_log.push_back("willShow " + c.title());
    }
    void navigationController_didShowViewController_animated(UINavigationController&, UIViewController& c,
                                                             bool) override
    {
        m_log.push_back("didShow " + c.title());
    }
    std::shared_ptr<UIViewControllerAnimatedTransitioning>
    navigationController_animationControllerForOperation_fromViewController_toViewController(
        UINavigationController&, UINavigationControllerOperation, UIViewController&, UIViewController&) override
    {
        // A null animator leaves the navigation controller to its own slide.
        return customAnimation ? std::make_shared<SlowAnimator>(m_log) : nullptr;
    }
    bool customAnimation = false;

private:
    Log& m_log;
};

// One case's world: a window whose root is a navigation controller with the page A.
struct Stage {
    explicit Stage(Log& log)
        : log(log)
        , a(Page::make("A", log))
        , b(Page::make("B", log))
        , c(Page::make("C", log))
        , m(Page::make("M", log))
        , navigation(ReportingNavigation::make(log))
        , delegate(std::make_shared<LoggingDelegate>(log))
    {
        // The window shows the navigation controller with A as its only page, and the setup's
        // calls are then cleared from the log.
        navigation->setViewControllers({ a });
        navigation->setDelegate(delegate);
        window = tavric::test::keyWindowShowing(navigation);
        log.clear();
    }
    void advance(double seconds)
    {
        std::string entry = "+";
        // 0.2 s becomes "+200 ms"; the milliseconds are truncated to whole numbers.
        entry.append(std::to_string(int(seconds * 1000))).append(" ms");
        // The marker is written before time moves, so callbacks fired during that interval come
        // after it.
        log.push_back(std::move(entry));
        RunLoop::main().advance(seconds);
    }
    std::function<void()> note(const std::string& what)
    {
        // The closure captures the stage, so it must run before the stage is destroyed.
        return [this, what] { log.push_back(what); };
    }

    Log& log;
    std::shared_ptr<Page> a, b, c, m;
    std::shared_ptr<ReportingNavigation> navigation;
    std::shared_ptr<LoggingDelegate> delegate;
    std::shared_ptr<UIWindow> window;
};

struct Sequence {
    std::string name;
    std::function<void(Stage&)> script;
    Log expected;
};

class ControllerTransitionsTest : public ViewTreeTest { };

TEST_F(ControllerTransitionsTest, CallsComeInThePlatformsOrder)
{
    const std::vector<Sequence> sequences = {
        { "push, animated",
          [](Stage& s) {
              s.navigation->pushViewController_animated(s.b, true);
              // Nothing ends after 200 ms; the push has ended by 400 ms.
              s.advance(0.2);
              s.advance(0.2);
          },
          { "willShow B", "A willDisappear", "B willAppear", "+200 ms", "+200 ms", "A didDisappear", "B didAppear",
            "didShow B" } },
        { "push without animation happens within the call",
          [](Stage& s) { s.navigation->pushViewController_animated(s.b, false); },
          { "willShow B", "A willDisappear", "B willAppear", "A didDisappear", "B didAppear", "didShow B" } },
        { "pop, animated: the pop is reported first, with the stack already shorter",
          [](Stage& s) {
              s.navigation->pushViewController_animated(s.b, false);
              s.log.clear();
              s.navigation->popViewControllerAnimated(true);
              s.advance(0.4);
          },
          { "didPop B (1 left)", "willShow A", "B willDisappear", "A willAppear", "+400 ms", "B didDisappear",
            "A didAppear", "didShow A" } },
        { "a pop during a push animation finishes the push first",
          [](Stage& s) {
              s.navigation->pushViewController_animated(s.b, true);
              s.advance(0.1);
              // The pop first finishes the push at once, with its did-calls, before its own calls.
              s.navigation->popViewControllerAnimated(true);
              s.advance(0.4);
          },
          { "willShow B", "A willDisappear", "B willAppear", "+100 ms", "A didDisappear", "B didAppear", "didShow B",
            "didPop B (1 left)", "willShow A", "B willDisappear", "A willAppear", "+400 ms", "B didDisappear",
            "A didAppear", "didShow A" } },
        { "pop to the root reports every page, top first",
          [](Stage& s) {
              s.navigation->pushViewController_animated(s.b, false);
              s.navigation->pushViewController_animated(s.c, false);
              s.log.clear();
              // Both pages report "(1 left)" because the stack is cut to the root before either
              // report.
              s.navigation->popToRootViewControllerAnimated(false);
          },
          { "didPop C (1 left)", "didPop B (1 left)", "willShow A", "C willDisappear", "A willAppear",
            "C didDisappear", "A didAppear", "didShow A" } },
        { "the back button pops once and reports once",
          [](Stage& s) {
              s.navigation->pushViewController_animated(s.b, false);
              s.log.clear();
              s.window->layoutIfNeeded();
              auto back = s.navigation->navigationBar()->backButtonItem();
              ASSERT_TRUE(back);
              // The back button's action is run directly, without a touch.
              back->performAction();
              s.advance(0.4);
          },
          { "didPop B (1 left)", "willShow A", "B willDisappear", "A willAppear", "+400 ms", "B didDisappear",
            "A didAppear", "didShow A" } },
        { "the delegate's animator runs the transition and ends it",
          [](Stage& s) {
              s.delegate->customAnimation = true;
              s.navigation->pushViewController_animated(s.b, true);
              s.advance(0.4);
              // The 0.5 s animator has not ended at 400 ms and has ended by 600 ms.
              s.advance(0.2);
          },
          { "willShow B", "A willDisappear", "B willAppear", "animator starts", "+400 ms", "+200 ms", "A didDisappear",
            "B didAppear", "didShow B" } },
        { "a pop cuts the delegate's animation short; its late completion does nothing",
          [](Stage& s) {
              s.delegate->customAnimation = true;
              s.navigation->pushViewController_animated(s.b, true);
              s.advance(0.1);
              // With the animator off, the pop uses the default transition. The fade's completion
              // at 0.5 s then adds nothing to the log.
              s.delegate->customAnimation = false;
              s.navigation->popViewControllerAnimated(false);
              s.advance(1);
          },
          { "willShow B", "A willDisappear", "B willAppear", "animator starts", "+100 ms", "A didDisappear",
            "B didAppear", "didShow B", "didPop B (1 left)", "willShow A", "B willDisappear", "A willAppear",
            "B didDisappear", "A didAppear", "didShow A", "+1000 ms" } },
        { "replacing the pages reports no pop",
          [](Stage& s) {
              s.navigation->pushViewController_animated(s.b, false);
              s.log.clear();
              // Replacing B with C reports appearance calls but no pop.
              s.navigation->setViewControllers({ s.a, s.c });
          },
          { "willShow C", "B willDisappear", "C willAppear", "B didDisappear", "C didAppear", "didShow C" } },
        { "full-screen presentation hides the presenter; the completion comes last",
          [](Stage& s) {
              s.navigation->presentViewController_animated_completion(s.m, true, s.note("presented"));
              // For a full-screen presentation, M appears before A disappears, and the completion
              // comes last.
              s.advance(0.3);
          },
          { "A willDisappear", "M willAppear", "+300 ms", "M didAppear", "A didDisappear", "presented" } },
        { "a sheet leaves the presenter on screen",
          [](Stage& s) {
              s.m->setModalPresentationStyle(UIModalPresentationStyle::FormSheet);
              s.navigation->presentViewController_animated_completion(s.m, false, s.note("presented"));
          },
          { "M willAppear", "M didAppear", "presented" } },
        { "dismissal, animated",
          [](Stage& s) {
              s.navigation->presentViewController_animated_completion(s.m, false, nullptr);
              s.log.clear();
              s.m->dismissViewControllerAnimated_completion(true, s.note("dismissed"));
              // The presented controller stays set until the dismissal ends.
              s.log.push_back(s.navigation->presentedViewController() ? "still presented" : "gone");
              s.advance(0.3);
              s.log.push_back(s.navigation->presentedViewController() ? "still presented" : "gone");
          },
          { "M willDisappear", "A willAppear", "still presented", "+300 ms", "M didDisappear", "A didAppear",
            "dismissed", "gone" } },
        { "a dismissal during a presentation finishes the presentation first",
          [](Stage& s) {
              s.navigation->presentViewController_animated_completion(s.m, true, s.note("presented"));
              s.advance(0.1);
              s.navigation->dismissViewControllerAnimated_completion(true, s.note("dismissed"));
              s.advance(0.3);
          },
          { "A willDisappear", "M willAppear", "+100 ms", "M didAppear", "A didDisappear", "presented",
            "M willDisappear", "A willAppear", "+300 ms", "M didDisappear", "A didAppear", "dismissed" } },
        { "a second presentation on the same presenter is refused",
          [](Stage& s) {
              s.m->setModalPresentationStyle(UIModalPresentationStyle::FormSheet);
              s.navigation->presentViewController_animated_completion(s.m, false, nullptr);
              s.log.clear();
              // The refused presentation logs nothing and never calls its completion.
              s.navigation->presentViewController_animated_completion(s.c, false, s.note("second presented"));
          },
          {} },
        { "a page presents through its navigation controller and dismisses itself",
          [](Stage& s) {
              s.a->presentViewController_animated_completion(s.m, false, nullptr);
              // A page's presentation is made on the navigation controller that contains it.
              s.log.push_back(s.navigation->presentedViewController() == s.m ? "on the container" : "elsewhere");
              s.m->dismissViewControllerAnimated_completion(false, s.note("dismissed"));
          },
          { "A willDisappear", "M willAppear", "M didAppear", "A didDisappear", "on the container", "M willDisappear",
            "A willAppear", "M didDisappear", "A didAppear", "dismissed" } },
        { "dismissing with nothing presented does nothing",
          [](Stage& s) { s.navigation->dismissViewControllerAnimated_completion(true, s.note("dismissed")); },
          {} },
    };
    // Each case gets a fresh log and a fresh stage. The loop is drained while the stage exists,
    // and the log is compared only after the stage is gone, so calls made during teardown count
    // too.
    for (const auto& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        Log log;
        {
            Stage stage(log);
            sequence.script(stage);
            loop.runUntilIdle();
        }
        EXPECT_EQ(log, sequence.expected);
    }
}

TEST_F(ControllerTransitionsTest, TheStackChangesWithinEachCall)
{
    Log log;
    Stage s(log);
    s.navigation->pushViewController_animated(s.b, true);
    EXPECT_EQ(s.navigation->topViewController(), s.b);
    EXPECT_EQ(s.b->navigationController(), s.navigation.get());
    // The stack already holds B while the push is still animating.
    EXPECT_TRUE(s.navigation->isTransitioning());
    // Pushing a page that is on the stack already changes nothing.
    s.navigation->pushViewController_animated(s.a, false);
    // A is already on the stack, so the stack stays at two pages.
    EXPECT_EQ(s.navigation->viewControllers().size(), 2u);
    s.navigation->pushViewController_animated(s.c, true);
    EXPECT_EQ(s.navigation->viewControllers(), (std::vector<std::shared_ptr<UIViewController>> { s.a, s.b, s.c }));
    EXPECT_EQ(s.navigation->navigationBar()->items().size(), 3u);
    EXPECT_EQ(s.navigation->navigationBar()->topItem()->title(), "C");
    const auto popped = s.navigation->popToViewController_animated(s.a, true);
    // The popped pages are returned top first, C then B.
    EXPECT_EQ(popped, (std::vector<std::shared_ptr<UIViewController>> { s.c, s.b }));
    EXPECT_EQ(s.b->parentViewController(), s.navigation.get()) << "kept until the transition ends";
    loop.advance(1);
    EXPECT_EQ(s.b->parentViewController(), nullptr);
    EXPECT_EQ(s.c->navigationController(), nullptr);
    // The root cannot be popped, so the pop returns null.
    EXPECT_EQ(s.navigation->popViewControllerAnimated(true), nullptr) << "the root stays";
    // The root page fills the view below the bar.
    s.window->layoutIfNeeded();
    // The top inset is the status bar height plus the bar's default height.
    EXPECT_EQ(s.a->view()->safeAreaInsets().top, UIApplication::statusBarHeight + UINavigationBar::defaultHeight());
}

// A push that changes nothing of the navigation controller's own size (a popover keeps its size
// for a short page) lays out no more than the new page: that page learns of the bar all the same.
TEST_F(ControllerTransitionsTest, APushedPageIsBelowTheBarWithoutTheControllerBeingLaidOutAgain)
{
    Log log;
    Stage s(log);
    s.window->layoutIfNeeded();
    const CGFloat below = UIApplication::statusBarHeight + UINavigationBar::defaultHeight();
    for (bool animated : { false, true }) {
        auto page = animated ? s.c : s.b;
        s.navigation->pushViewController_animated(page, animated);
        EXPECT_EQ(page->view()->safeAreaInsets().top, below) << animated;
        // Advancing a second lets an animated push end before the next round.
        loop.advance(1);
    }
}

TEST_F(ControllerTransitionsTest, APopoverClosesForAPresentationOnItsPresenter)
{
    Log log;
    Stage s(log);
    // Counts the times the delegate is told that the popover was dismissed.
    struct Told : UIPopoverControllerDelegate {
        int dismissed = 0;
        void popoverControllerDidDismissPopover(UIPopoverController&) override { ++dismissed; }
    };
    auto told = std::make_shared<Told>();
    auto popover = UIPopoverController::initWithContentViewController(s.c);
    popover->setDelegate(told);
    popover->presentPopoverFromRect_inView_permittedArrowDirections_animated(CGRectMake(100, 100, 40, 40),
                                                                            s.a->view(), UIPopoverArrowDirectionAny,
                                                                            false);
    ASSERT_TRUE(popover->isPopoverVisible());
    // The popover's content is counted as the navigation controller's presented controller.
    EXPECT_EQ(s.navigation->presentedViewController(), s.c);
    log.clear();
    s.navigation->presentViewController_animated_completion(s.m, false, s.note("presented"));
    EXPECT_EQ(log, (Log { "C willDisappear", "C didDisappear", "A willDisappear", "M willAppear", "M didAppear",
                          "A didDisappear", "presented" }));
    EXPECT_FALSE(popover->isPopoverVisible());
    // Closing the popover for the presentation does not tell its delegate.
    EXPECT_EQ(told->dismissed, 0);
    EXPECT_EQ(s.navigation->presentedViewController(), s.m);
}

} // namespace

// A form sheet dims the screen around it, as an alert does, and keeps it waiting: a touch beside
// the sheet reaches nothing below. Both go with the sheet, whether it slides or not.
TEST_F(ControllerTransitionsTest, AFormSheetDimsAndHoldsTheScreenAroundItWhileShown)
{
    Log log;
    auto root = Page::make("root", log);
    auto window = tavric::test::keyWindowShowing(root);
    root->view()->setBackgroundColor(UIColor::whiteColor());
    const CGPoint beside { 100, 600 };
    auto redAt = [&](CGPoint point) {
        window->displayIfNeeded();
        const auto image = window->backingImage();
        // Maps points to pixels: a backing image twice the window's width maps (100, 600) to the
        // pixel (200, 1200).
        const double scale = double(image->pixelWidth()) / window->bounds().width();
        return int(image->pixel(uint32_t(point.x * scale), uint32_t(point.y * scale))[0]);
    };
    for (bool animated : { true, false }) {
        SCOPED_TRACE(animated);
        auto sheet = Page::make("sheet", log);
        sheet->setModalPresentationStyle(UIModalPresentationStyle::FormSheet);
        root->presentViewController_animated_completion(sheet, animated, nullptr);
        // A second lets the animated presentation end; the unanimated one has already ended.
        loop.advance(1);
        ASSERT_FALSE(CGRectContainsPoint(sheet->view()->convertRect_toView(sheet->view()->bounds(), nullptr), beside));
        // The white background, 255, is dimmed to about 255 × 0.6 = 153.
        EXPECT_NEAR(redAt(beside), 255 * 0.6, 2);
        const auto hit = window->hitTest_withEvent(beside, nullptr);
        // The hit lands on a view outside the root's tree, so nothing below the sheet gets the
        // touch.
        EXPECT_TRUE(hit && hit != root->view() && !hit->isDescendantOfView(root->view().get()));

        root->dismissViewControllerAnimated_completion(animated, nullptr);
        loop.advance(1);
        EXPECT_EQ(redAt(beside), 255);
        // After the dismissal the screen is white again, and touches reach the root view.
        EXPECT_EQ(window->hitTest_withEvent(beside, nullptr), root->view());
    }
}
