/*
 * Tests the HUD and modal managers built over a view controller shown in a key window, moving time
 * with the fixture's loop. The HUD tests cover overlays that stack, time out and fade. The modal
 * tests cover the chain of presentations, closures that wait for presentations to end, popover
 * presenters and the document menu. Tests on the first fixture each get a fresh base controller,
 * HUD manager and modal manager, and TearDown clears whatever a test left on them. The last two
 * tests use a touch fixture to check views that let touches pass through or turn with the screen.
 */
#include "ToolkitFixture.h"

#include "../UIKit/TouchTestSupport.h"

#include "HUDManager.h"
#include "ModalManager.h"
#include "PopoverPresenter.h"
#include "ProgressOverlayView.h"
#include "UIButton.h"
#include "UIDocumentInteractionController.h"
#include "UIImageView.h"
#include "UINavigationController.h"
#include "UIPopoverController.h"
#include "UntouchableView.h"
#include "UIViewController.h"
#include "UIWindow.h"
#include "WholeScreenView.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Counts only direct subviews that are ProgressOverlayView instances, so an overlay still fading
// out is counted until it is taken out of the view.
size_t overlaysOn(const UIView& view)
{
    size_t count = 0;
    for (const auto& subview : view.subviews())
        count += std::dynamic_pointer_cast<ProgressOverlayView>(subview) ? 1 : 0;
    return count;
}

class OverlayAndModalManagerTest : public tavric::test::ToolkitTest {
protected:
    // The base controller is shown in a key window first, and both managers are then built on that
    // same controller.
    void SetUp() override
    {
        ToolkitTest::SetUp();
        base = UIViewController::init();
        window = tavric::test::keyWindowShowing(base);
        hud = HUDManager::initWithMainViewController(base);
        modal = ModalManager::initWithBaseController(base);
    }
    // Clears what a test may leave behind: presented controllers are dismissed without animation,
    // every subview of the base view (overlays included) is removed, and the static application
    // chooser is reset so the next test does not inherit it.
    void TearDown() override
    {
        base->dismissViewControllerAnimated_completion(false, nullptr);
        // Walks a copy of the list, because removeFromSuperview changes the subviews being
        // iterated.
        for (auto subview : std::vector<std::shared_ptr<UIView>>(base->view()->subviews()))
            subview->removeFromSuperview();
        UIDocumentInteractionController::setApplicationChooser(nullptr);
        window.reset();
        ToolkitTest::TearDown();
    }

    std::shared_ptr<UIViewController> base;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<HUDManager> hud;
    std::shared_ptr<ModalManager> modal;
};

TEST_F(OverlayAndModalManagerTest, TheCheckMarkStaysForItsTimeThenFadesByItself)
{
    // A timed check mark is not kept as the progress HUD, which is why progressHUD stays null
    // below.
    hud->displaySuccessHUDWithText_forSeconds("Saved", 2.5f);
    const auto view = base->view();
    ASSERT_EQ(overlaysOn(*view), 1u);
    auto overlay = std::dynamic_pointer_cast<ProgressOverlayView>(view->subviews().back());
    EXPECT_EQ(overlay->mode(), ProgressOverlayMode::CustomView);
    auto checkmark = std::dynamic_pointer_cast<UIImageView>(overlay->customView());
    ASSERT_TRUE(checkmark);
    EXPECT_TRUE(checkmark->image()) << "the bundle image ios7_checkmark";
    EXPECT_EQ(overlay->labelText(), "Saved");
    EXPECT_EQ(hud->progressHUD(), nullptr);
    // Lays out first, so that the box and image frames are computed before the containment check
    // and the render.
    window->layoutIfNeeded();
    EXPECT_TRUE(CGRectContainsRect(overlay->boxFrame(), checkmark->frame()));
    // The PNG is written beside the test executable, found through the /proc/self/exe link, so it
    // can be inspected after the run.
    const auto png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "CheckMarkOverlay.png";
    EXPECT_TRUE(view->renderToPNG(png.string(), 1)) << png;

    // At 2.4 s the 2.5 s time is not over and alpha is still 1; at 2.6 s alpha is already 0, yet
    // the overlay stays in the view until the fade duration has also passed.
    loop.advance(2.4);
    EXPECT_EQ(overlaysOn(*view), 1u);
    EXPECT_EQ(overlay->alpha(), 1);
    loop.advance(0.2);
    EXPECT_EQ(overlay->alpha(), 0) << "fading";
    loop.advance(ProgressOverlayView::fadeDuration);
    EXPECT_EQ(overlaysOn(*view), 0u);
}

TEST_F(OverlayAndModalManagerTest, OverlaysStackAndEachDismissalHidesTheTopOne)
{
    const auto view = base->view();
    hud->displayMessageHUDWithText("Loading");
    hud->displayMessageHUDWithText("Preparing image");
    // Dismissal hides only the topmost overlay, so the first message, Loading, is the one left
    // showing.
    hud->dismissHUD();
    EXPECT_EQ(overlaysOn(*view), 1u);
    EXPECT_TRUE(hud->isHUDBeingDisplayed());
    EXPECT_EQ(ProgressOverlayView::HUDForView(*view)->labelText(), "Loading");
    hud->dismissHUD();
    EXPECT_FALSE(hud->isHUDBeingDisplayed());
    hud->dismissHUD(); // nothing left: nothing happens

    // The progress ring is kept for updates until a dismissal.
    hud->displayProgressHUDWithText("Uploading");
    auto ring = hud->progressHUD();
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->mode(), ProgressOverlayMode::AnnularDeterminate);
    hud->updateProgress(0.5f);
    EXPECT_EQ(ring->progress(), 0.5f);
    hud->dismissHUD();
    // After dismissal the manager no longer holds the ring, so this update leaves it at 0.5 and
    // progressHUD returns null.
    hud->updateProgress(0.9f);
    EXPECT_EQ(ring->progress(), 0.5f);
    EXPECT_EQ(hud->progressHUD(), nullptr);
}

TEST_F(OverlayAndModalManagerTest, ANewMessageNeverLandsOnAnOverlayThatIsFadingAway)
{
    const auto view = base->view();
    hud->displayMessageHUDWithText("Loading");
    hud->displayMessageHUDWithText("Saving");
    auto saving = ProgressOverlayView::HUDForView(*view);
    // An animated dismissal leaves the overlay in the view while it fades, but HUDForView then
    // skips it and finds the one below.
    hud->dismissHUDFromView_animated(view, true);
    ASSERT_EQ(overlaysOn(*view), 2u) << "the top one is fading";
    EXPECT_EQ(ProgressOverlayView::HUDForView(*view)->labelText(), "Loading");
    // This dismissal acts on the overlay below, not on the fading one, which isHiding still
    // reports as leaving.
    hud->dismissHUD();
    EXPECT_EQ(overlaysOn(*view), 1u) << "the one below went; the fading one finishes its fade";
    EXPECT_TRUE(saving->isHiding());
    EXPECT_FALSE(hud->isHUDBeingDisplayed());

    // A check mark on its way out does not count either.
    hud->displaySuccessHUDWithText_detailText_forSeconds("Done", std::string("3 photos"), 1);
    // A timed check mark is not reported as being displayed, and the next message gets its own
    // overlay instead of being put on it.
    EXPECT_FALSE(hud->isHUDBeingDisplayed());
    hud->displayMessageHUDWithText("Next");
    EXPECT_EQ(ProgressOverlayView::HUDForView(*view)->labelText(), "Next");
    hud->dismissHUD();
    // Two seconds are enough here for the one-second check mark and the message's dismissal to
    // finish, leaving no overlay.
    loop.advance(2);
    EXPECT_EQ(overlaysOn(*view), 0u);
}

TEST_F(OverlayAndModalManagerTest, TheModalChainIsWalkedPresentedAndTakenDown)
{
    // A popover is not a modal presentation.
    auto menu = UIViewController::init();
    auto popover = UIPopoverController::initWithContentViewController(menu);
    // Shown from the base view without animation, so it is visible at once.
    popover->presentPopoverFromRect_inView_permittedArrowDirections_animated({ 10, 30, 40, 40 }, base->view(),
                                                                            UIPopoverArrowDirectionAny, false);
    // With nothing presented modally, topModalViewController falls back to the base controller
    // itself.
    EXPECT_EQ(modal->topModalViewController(), base);
    EXPECT_EQ(modal->presentedViewController(), nullptr);
    bool ran = false;
    // With nothing modal to dismiss, the completion is never called.
    modal->dismissTopViewControllerAnimated_completion(false, [&] { ran = true; });
    EXPECT_FALSE(ran) << "nothing presented modally";
    EXPECT_TRUE(popover->isPopoverVisible());

    auto first = UIViewController::init();
    auto second = UIViewController::init();
    auto third = UIViewController::init();
    modal->presentViewController_animated_completion(first, false, nullptr);
    EXPECT_FALSE(popover->isPopoverVisible()) << "closed for the presentation";
    // presentNewTopViewController presents on the current top, so second is presented by first and
    // third by second; each is given half a second before the next.
    modal->presentNewTopViewController(second);
    loop.advance(0.5);
    modal->presentNewTopViewController(third);
    loop.advance(0.5);
    EXPECT_EQ(modal->topModalViewController(), third);
    EXPECT_EQ(third->presentingViewController(), second);
    // presentedViewController gives the first link of the chain, seen from the base, while
    // topModalViewController gives the last.
    EXPECT_EQ(modal->presentedViewController(), first);

    // Only the top controller goes; the completion runs once the animated dismissal ends, within
    // the half second advanced here.
    modal->dismissTopViewControllerAnimated_completion(true, [&] { ran = true; });
    loop.advance(0.5);
    EXPECT_TRUE(ran);
    EXPECT_EQ(modal->topModalViewController(), second);
    // Takes down the whole chain at once; the second call, with nothing presented, must simply
    // return.
    modal->dismissAllPresented();
    EXPECT_EQ(modal->topModalViewController(), base);
    EXPECT_EQ(base->presentedViewController(), nullptr);
    modal->dismissAllPresented();
}

TEST_F(OverlayAndModalManagerTest, AWaitingClosureRunsOnceWhenNothingIsPresented)
{
    int runs = 0;
    // With nothing presented the closure still does not run at once but on a later loop turn,
    // within 0.05 s, and it runs only that one time.
    modal->performBlockAfterPresentedViewIsGone([&] { ++runs; });
    EXPECT_EQ(runs, 0) << "never at once";
    loop.advance(0.05);
    EXPECT_EQ(runs, 1);
    loop.advance(1);
    EXPECT_EQ(runs, 1);

    auto login = UIViewController::init();
    modal->presentViewController_animated_completion(login, false, nullptr);
    // While login is presented the closure keeps waiting, 2 s here; it runs once, after the
    // animated dismissal has ended.
    modal->performBlockAfterPresentedViewIsGone([&] { ++runs; });
    loop.advance(2);
    EXPECT_EQ(runs, 1) << "still waiting";
    modal->dismissViewControllerAnimated_completion(true, nullptr);
    loop.advance(0.5);
    EXPECT_EQ(runs, 2);
    loop.advance(1);
    EXPECT_EQ(runs, 2);
}

// A page that is also a PopoverPresenter and counts how often it is asked to close its popovers.
class Presenter : public UIViewController,
                  public PopoverPresenter {
public:
    static std::shared_ptr<Presenter> make() { return std::shared_ptr<Presenter>(new Presenter); }
    void dismissPopover() override { ++dismissals; }
    int dismissals = 0;
};

// A UINavigationController subclass with nothing changed, used to show that subclasses are not
// looked through to their top page.
class OwnNavigation : public UINavigationController {
public:
    static std::shared_ptr<OwnNavigation> make() { return std::shared_ptr<OwnNavigation>(new OwnNavigation); }
};

TEST_F(OverlayAndModalManagerTest, ThePresentedScreenIsAskedToCloseItsPopovers)
{
    EXPECT_FALSE(modal->isPresentingPopoverPresenter());
    // Called with nothing presented; the test only needs it to return.
    modal->dismissPopoversFromPresentedView();

    auto page = Presenter::make();
    auto plain = UINavigationController::initWithRootViewController(page);
    modal->presentViewController_animated_completion(plain, false, nullptr);
    EXPECT_TRUE(modal->isPresentingPopoverPresenter()) << "a plain navigation controller stands for its top page";
    modal->dismissPopoversFromPresentedView();
    EXPECT_EQ(page->dismissals, 1);
    modal->dismissViewControllerAnimated_completion(false, nullptr);

    auto own = OwnNavigation::make();
    // Its top page is a presenter too, yet the check below is false because only the plain class
    // is looked through.
    own->setViewControllers({ Presenter::make() });
    modal->presentViewController_animated_completion(own, false, nullptr);
    EXPECT_FALSE(modal->isPresentingPopoverPresenter()) << "a subclass answers for itself";
}

TEST_F(OverlayAndModalManagerTest, TheOpenInMenuIsKeptUntilDismissed)
{
    auto document = UIDocumentInteractionController::interactionControllerWithURL("file:///tmp/Tavric.jpg");
    // The chooser is static state deciding whether any application can open the URL; here none
    // can.
    UIDocumentInteractionController::setApplicationChooser([](const std::string&) { return false; });
    // Even when it reports false, the manager keeps the document controller until
    // dismissDocumentController releases it.
    EXPECT_FALSE(modal->presentDocumentController(document)) << "no application can open it";
    EXPECT_TRUE(modal->isPresentingDocumentController());
    modal->dismissDocumentController();
    EXPECT_FALSE(modal->isPresentingDocumentController());

    UIDocumentInteractionController::setApplicationChooser([](const std::string&) { return true; });
    EXPECT_TRUE(modal->presentDocumentController(document));
    EXPECT_TRUE(document->isMenuVisible());
    modal->dismissDocumentController();
    EXPECT_FALSE(document->isMenuVisible());
}

// Uses the touch fixture, whose addView gives a named view that logs its touch events and whose
// touches object injects touches at window points.
class PassThroughTest : public tavric::test::TouchTest { };

TEST_F(PassThroughTest, BareAreasOfTheOverlaysLetTouchesThrough)
{
    // Fills the window behind everything, so it records every touch that is passed through.
    auto behind = addView("behind", CGRectMake(0, 0, 1024, 768));
    // The bare area of an UntouchableView lets touches through to the view behind, while its
    // subviews such as the button still get theirs.
    auto container = UntouchableView::initWithFrame(CGRectMake(0, 0, 400, 400));
    window->addSubview(container);
    auto button = UIButton::buttonWithType(UIButtonType::Custom);
    button->setFrame(CGRectMake(10, 10, 100, 40));
    int taps = 0;
    button->addTarget_forControlEvents([&](UIControl&, UIEvent*) { ++taps; }, UIControlEventTouchUpInside);
    container->addSubview(button);

    // (200, 200) is inside the 400 by 400 container but outside the button, so the touch reaches
    // the view behind.
    touches->down(1, { 200, 200 });
    touches->up(1);
    EXPECT_EQ(log, (std::vector<std::string> { "behind began 1", "behind ended 1" }));
    // (50, 30) lies inside the button's frame of x 10 to 110 and y 10 to 50, so the button takes
    // the tap and nothing is logged behind.
    touches->down(1, { 50, 30 });
    touches->up(1);
    EXPECT_EQ(taps, 1);
    container->removeFromSuperview();

    log.clear();
    // Upright, so that the zone lies where the touches are.
    UIScreen::mainScreen().rotateToInterfaceOrientation(UIInterfaceOrientation::Portrait);
    auto overlay = WholeScreenView::initWithFrame(CGRectMake(0, 0, 1024, 768));
    // A touch inside the ignore zone leaves the overlay in place; a touch outside it removes the
    // overlay, deferred to the next turn of the main queue.
    overlay->setTouchIgnoreZone(CGRectMake(0, 0, 100, 100));
    window->addSubview(overlay);
    touches->down(1, { 50, 50 });
    touches->up(1);
    loop.runUntilIdle();
    EXPECT_EQ(overlay->superview(), window.get()) << "touched inside the zone: it stays";
    touches->down(1, { 500, 500 });
    touches->up(1);
    EXPECT_EQ(overlay->superview(), window.get()) << "removed on the next turn of the main queue";
    loop.runUntilIdle();
    EXPECT_EQ(overlay->superview(), nullptr);
    // Both touches reached the view behind, so the overlay passed them through whether or not they
    // were in the zone.
    EXPECT_EQ(log, (std::vector<std::string> { "behind began 1", "behind ended 1", "behind began 1", "behind ended 1" }));
}

TEST_F(PassThroughTest, TheWholeScreenOverlayTurnsWithTheStatusBar)
{
    struct Case {
        UIInterfaceOrientation orientation;
        CGAffineTransform transform;
    };
    const std::vector<Case> cases = {
        { UIInterfaceOrientation::Portrait, CGAffineTransformIdentity },
        { UIInterfaceOrientation::PortraitUpsideDown, CGAffineTransformMakeRotation(double(3.1415927410125732f)) },
        { UIInterfaceOrientation::LandscapeRight,
          CGAffineTransformTranslate(CGAffineTransformMakeRotation(double(1.5707963705062866f)), -128, 128) },
        { UIInterfaceOrientation::LandscapeLeft,
          CGAffineTransformTranslate(CGAffineTransformMakeRotation(double(4.71238899230957f)), 128, -128) },
    };
    // Made once before the loop, so each rotation is checked on an overlay that already exists; a
    // fresh one per case checks the turn given at creation.
    auto overlay = WholeScreenView::initWithFrame(CGRectMake(0, 0, 1024, 768));
    for (const auto& c : cases) {
        UIScreen::mainScreen().rotateToInterfaceOrientation(c.orientation);
        // Compared exactly, so the expected transforms are built from the same float angles.
        EXPECT_EQ(overlay->transform(), c.transform) << int(c.orientation);
        auto fresh = WholeScreenView::initWithFrame(CGRectMake(0, 0, 1024, 768));
        EXPECT_EQ(fresh->transform(), c.transform) << "turned when made";
    }
}

} // namespace
