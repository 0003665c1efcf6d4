/*
 * Checks popovers and alerts presented over a key window that shows a plain root controller. For
 * popovers it covers placement and arrow side, following the content's preferred size, dismissal
 * by taps inside, outside and on pass-through bar views, and off-screen warm-up drawing. It also
 * covers toolbar image items, alert button layout and deferred handlers, web-link detection in
 * attributed labels, and pixels rendered from the boxes. Content, Delegate and SizingPage append
 * lifecycle and delegate calls to a caller-owned Log, so a test can check their order. Several
 * tests write PNG renderings beside the test executable.
 */
#include "ViewTreeTestSupport.h"

#include "UIKitDrawingTestSupport.h"

#include "AttributedLabel.h"
#include "TouchSynthesizer.h"
#include "UIAlertAction.h"
#include "UIAlertController.h"
#include "UIBarButtonItem.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UILabel.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UIPopoverController.h"
#include "UITextField.h"
#include "UIToolbar.h"
#include "UIView.h"
#include "UIViewController.h"
#include "UIWindow.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace platform;
using tavric::test::RGBA;
using tavric::test::ViewTreeTest;

namespace {

using Log = std::vector<std::string>;

class Content : public UIViewController {
public:
    static std::shared_ptr<Content> make(Log& log) { return std::shared_ptr<Content>(new Content(log)); }
    void viewWillAppear(bool) override { m_log.push_back("willAppear"); }
    void viewDidAppear(bool) override { m_log.push_back("didAppear"); }
    void viewWillDisappear(bool) override { m_log.push_back("willDisappear"); }
    void viewDidDisappear(bool) override { m_log.push_back("didDisappear"); }

private:
    explicit Content(Log& log)
        : m_log(log)
    {
    }
    // A reference to the caller's log, so the log must outlive the controller.
    Log& m_log;
};

class Delegate : public UIPopoverControllerDelegate {
public:
    explicit Delegate(Log& log)
        : m_log(log)
    {
    }
    bool popoverControllerShouldDismissPopover(UIPopoverController&) override
    {
        m_log.push_back("should dismiss");
        // allow is read on every request, so a test can refuse one dismissal and permit the next.
        return allow;
    }
    void popoverControllerDidDismissPopover(UIPopoverController&) override { m_log.push_back("did dismiss"); }
    bool allow = true;

private:
    Log& m_log;
};

class PopoverAndAlertTest : public ViewTreeTest {
protected:
    void SetUp() override
    {
        ViewTreeTest::SetUp();
        root = UIViewController::init();
        window = tavric::test::keyWindowShowing(root);
    }
    // Dismisses anything still presented before the window goes.
    void TearDown() override
    {
        root->dismissViewControllerAnimated_completion(false, nullptr);
        window.reset();
        ViewTreeTest::TearDown();
    }
    void tap(CGPoint point)
    {
        // Each tap makes its own synthesizer on the window and uses finger 1, so no finger state
        // carries over between taps.
        TouchSynthesizer touches(window);
        touches.down(1, point);
        touches.up(1);
    }

    std::shared_ptr<UIViewController> root;
    std::shared_ptr<UIWindow> window;
};

TEST_F(PopoverAndAlertTest, ThePopoverTakesThePermittedSideWithRoomAndShrinksWhenNoneHasEnough)
{
    // The window is 1024 x 768 with the status bar across its top; popovers keep 10 points from
    // the edges and their arrow is 13 points long.
    struct Case {
        const char* name;
        CGRect anchor;
        UIPopoverArrowDirection permitted;
        CGSize content;
        UIPopoverArrowDirection arrow;
        CGRect box;
    };
    // Worked placements for the first two cases. With the arrow down, the box's bottom is 700 - 13
    // = 687, so its top is 687 - 400 = 287, and it is centred on the anchor: 520 - 160 = 360.
    // Below the top-left button the top is 60 + 13 = 73, and the centred x of -140 is pushed out
    // to the 10-point margin.
    const std::vector<Case> cases = {
        { "a toolbar button at the bottom: above it", { 500, 700, 40, 40 }, UIPopoverArrowDirectionAny, { 320, 400 },
          UIPopoverArrowDirectionDown, { 360, 287, 320, 400 } },
        { "a button at the top left: below it, kept inside the margin", { 0, 20, 40, 40 }, UIPopoverArrowDirectionAny,
          { 320, 400 }, UIPopoverArrowDirectionUp, { 10, 73, 320, 400 } },
        { "only left permitted: to the right of the anchor", { 100, 300, 40, 40 }, UIPopoverArrowDirectionLeft,
          { 320, 300 }, UIPopoverArrowDirectionLeft, { 153, 170, 320, 300 } },
        { "too tall for the room above: shrinks to it", { 500, 700, 40, 40 }, UIPopoverArrowDirectionDown,
          { 320, 1000 }, UIPopoverArrowDirectionDown, { 360, 20, 320, 667 } },
    };
    // The last two cases. To the right of the anchor the box starts at 140 + 13 = 153 and is
    // centred at y 320 - 150 = 170. The too-tall case has room from the status bar's bottom at 20
    // down to 687, so the height shrinks to 667.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        auto content = Content::make(log);
        content->setPreferredContentSize(c.content);
        auto popover = UIPopoverController::initWithContentViewController(content);
        popover->presentPopoverFromRect_inView_permittedArrowDirections_animated(c.anchor, root->view(), c.permitted,
                                                                                false);
        ASSERT_TRUE(popover->isPopoverVisible());
        EXPECT_EQ(popover->popoverArrowDirection(), c.arrow);
        EXPECT_EQ(popover->popoverFrameInWindow(), c.box);
        // The content view fills the box exactly, in window coordinates.
        EXPECT_EQ(content->view()->convertRect_toView(content->view()->bounds(), nullptr), c.box);
        popover->dismissPopoverAnimated(false);
        EXPECT_FALSE(popover->isPopoverVisible());
        // A dismissal without animation clears the presentation at once.
        EXPECT_EQ(root->presentedViewController(), nullptr);
    }
}

TEST_F(PopoverAndAlertTest, ThePopoverFollowsTheContentsPreferredSize)
{
    Log log;
    auto content = Content::make(log);
    content->setPreferredContentSize({ 320, 200 });
    auto popover = UIPopoverController::initWithContentViewController(content);
    popover->presentPopoverFromRect_inView_permittedArrowDirections_animated({ 0, 20, 40, 40 }, root->view(),
                                                                            UIPopoverArrowDirectionAny, false);
    EXPECT_EQ(popover->popoverFrameInWindow().size, (CGSize { 320, 200 }));
    // Changing the preferred size while the popover is shown resizes both the box and the content
    // view immediately.
    content->setPreferredContentSize({ 320, 500 });
    EXPECT_EQ(popover->popoverFrameInWindow().size, (CGSize { 320, 500 }));
    EXPECT_EQ(content->view()->bounds().size, (CGSize { 320, 500 }));
    popover->dismissPopoverAnimated(false);

    // A navigation stack takes its top page's size, with its bar.
    auto page = Content::make(log);
    auto navigation = UINavigationController::initWithRootViewController(page);
    // A dismissed popover can take new content and be shown again.
    popover->setContentViewController(navigation);
    popover->presentPopoverFromRect_inView_permittedArrowDirections_animated({ 0, 20, 40, 40 }, root->view(),
                                                                            UIPopoverArrowDirectionAny, false);
    page->setPreferredContentSize({ 320, 300 });
    // A navigation controller's popover height is the top page's preferred height plus the bar's
    // height.
    EXPECT_EQ(popover->popoverFrameInWindow().size, (CGSize { 320, 300 + UINavigationBar::defaultHeight() }));
    auto deeper = Content::make(log);
    deeper->setPreferredContentSize({ 320, 420 });
    // Pushing a page makes the box follow the new top page's size.
    navigation->pushViewController_animated(deeper, false);
    EXPECT_EQ(popover->popoverFrameInWindow().size, (CGSize { 320, 420 + UINavigationBar::defaultHeight() }));
    page->setTitle("Load");
    deeper->setTitle("Saved Sessions");
    deeper->navigationItem()->setRightBarButtonItem(deeper->editButtonItem());
    deeper->view()->setBackgroundColor(UIColor::colorWithWhite_alpha(0.95, 1));
    window->layoutIfNeeded();
    // The page starts below the bar, which sits at the top of the box (no status bar in a popover).
    EXPECT_EQ(navigation->navigationBar()->frame().minY(), 0);
    EXPECT_EQ(deeper->view()->safeAreaInsets().top, UINavigationBar::defaultHeight());
    // Resolves the running executable's directory through the Linux proc file system, so the PNG
    // lands beside the test binary.
    const auto png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "NavigationInPopover.png";
    EXPECT_TRUE(window->renderToPNG(png.string(), 1)) << png;
    popover->dismissPopoverAnimated(false);
}

TEST_F(PopoverAndAlertTest, OnlyATapOutsideTellsTheDelegateWhileTheContentDisappearsEveryTime)
{
    Log log;
    auto content = Content::make(log);
    content->setPreferredContentSize({ 320, 300 });
    auto delegate = std::make_shared<Delegate>(log);
    auto popover = UIPopoverController::initWithContentViewController(content);
    popover->setDelegate(delegate);
    // Presented with animation, then given 0.5 s so the animation finishes and the appearance
    // calls have been made.
    auto show = [&] {
        popover->presentPopoverFromRect_inView_permittedArrowDirections_animated({ 500, 100, 40, 40 }, root->view(),
                                                                                UIPopoverArrowDirectionAny, true);
        loop.advance(0.5);
    };

    show();
    EXPECT_EQ(log, (Log { "willAppear", "didAppear" }));
    log.clear();
    tap({ 520, 300 }); // inside the box
    EXPECT_TRUE(log.empty());
    delegate->allow = false;
    // A tap outside while the delegate refuses: the delegate is asked, and the popover stays.
    tap({ 900, 700 });
    EXPECT_EQ(log, (Log { "should dismiss" }));
    EXPECT_TRUE(popover->isPopoverVisible());
    delegate->allow = true;
    log.clear();
    tap({ 900, 700 });
    EXPECT_FALSE(popover->isPopoverVisible()) << "not visible from the moment it starts closing";
    loop.advance(0.5);
    // After the allowed tap the delegate is asked first, then the content disappears, and only at
    // the end is the delegate told of the dismissal.
    EXPECT_EQ(log, (Log { "should dismiss", "willDisappear", "didDisappear", "did dismiss" }));

    log.clear();
    show();
    // A dismissal from code makes no delegate calls at all; only the content's disappearance is
    // logged.
    popover->dismissPopoverAnimated(true);
    loop.advance(0.5);
    EXPECT_EQ(log, (Log { "willAppear", "didAppear", "willDisappear", "didDisappear" })) << "code: no delegate call";
    // The popover's chrome is gone once the dismissal has finished.
    EXPECT_EQ(popover->chromeView(), nullptr);
}

// A page that, as a table does, takes its size when it appears, and notes what it drew.
class SizingPage : public UIViewController {
public:
    static std::shared_ptr<SizingPage> make(Log& log) { return std::shared_ptr<SizingPage>(new SizingPage(log)); }
    // The page's view logs its size each time it draws.
    void loadView() override
    {
        auto view = std::shared_ptr<Drawn>(new Drawn(m_log));
        setView(view);
    }
    void viewWillAppear(bool) override
    {
        m_log.push_back("willAppear");
        // The size is set only as the page appears, so the popover learns it during presentation
        // rather than before.
        setPreferredContentSize({ 320, 400 });
    }
    void viewDidAppear(bool) override { m_log.push_back("didAppear"); }
    void viewWillDisappear(bool) override { m_log.push_back("willDisappear"); }
    void viewDidDisappear(bool) override { m_log.push_back("didDisappear"); }

private:
    class Drawn : public UIView {
    public:
        explicit Drawn(Log& log)
            : UIView(CGRectZero)
            , m_log(log)
        {
        }
        void drawRect(cairo_t*, CGRect) override
        {
            // Logs the bounds at drawing time, truncated to whole points.
            m_log.push_back("drawn " + std::to_string(int(bounds().size.width)) + " x " + std::to_string(int(bounds().size.height)));
        }

    private:
        Log& m_log;
    };
    explicit SizingPage(Log& log)
        : m_log(log)
    {
    }
    Log& m_log;
};

TEST_F(PopoverAndAlertTest, AWarmUpDrawsThePopoverOffScreenAndLeavesItToPresentAsUsual)
{
    Log log;
    auto page = SizingPage::make(log);
    auto popover = UIPopoverController::initWithContentViewController(page);
    // Runs a full appear, draw and disappear cycle without presenting anything.
    popover->drawOffscreenForWarmUp();
    // Drawn at the size it takes when it appears, between the calls of an appearance and a
    // disappearance, and nothing shown.
    EXPECT_EQ(log, (Log { "willAppear", "didAppear", "drawn 320 x 400", "willDisappear", "didDisappear" }));
    EXPECT_FALSE(popover->isPopoverVisible());
    EXPECT_EQ(popover->chromeView(), nullptr);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // The warm-up leaves the page's view attached nowhere and the window holding only the root's
    // view.
    EXPECT_EQ(page->view()->superview(), nullptr);
    EXPECT_EQ(page->view()->window(), nullptr);
    EXPECT_EQ(window->subviews().size(), 1u) << "only the root's view";

    log.clear();
    popover->presentPopoverFromRect_inView_permittedArrowDirections_animated({ 0, 20, 40, 40 }, root->view(),
                                                                            UIPopoverArrowDirectionAny, false);
    ASSERT_TRUE(popover->isPopoverVisible());
    // The same placement as a top-left anchor with 400-point content: 20 + 40 + 13 = 73 from the
    // top, x pushed to the 10-point margin.
    EXPECT_EQ(popover->popoverFrameInWindow(), (CGRect { 10, 73, 320, 400 }));
    EXPECT_EQ(page->view()->convertRect_toView(page->view()->bounds(), nullptr), (CGRect { 10, 73, 320, 400 }));
    EXPECT_EQ(log, (Log { "willAppear", "didAppear" }));
    // A visible popover is not drawn again off screen.
    popover->drawOffscreenForWarmUp();
    EXPECT_EQ(log, (Log { "willAppear", "didAppear" }));
    EXPECT_EQ(page->view()->window(), window.get());
    popover->dismissPopoverAnimated(false);
}

TEST_F(PopoverAndAlertTest, APopoverFromAToolbarButtonPointsAtIt)
{
    auto toolbar = UIToolbar::initWithFrame({ 0, 718, 1024, 50 });
    auto button = UIBarButtonItem::initWithTitle_style_action("Brush", UIBarButtonItemStyle::Plain, nullptr);
    // The flexible space pushes the button to the bar's right end.
    toolbar->setItems({ UIBarButtonItem::flexibleSpaceItem(), button });
    root->view()->addSubview(toolbar);
    window->layoutIfNeeded();
    Log log;
    auto content = Content::make(log);
    content->setPreferredContentSize({ 320, 300 });
    auto popover = UIPopoverController::initWithContentViewController(content);
    popover->presentPopoverFromBarButtonItem_permittedArrowDirections_animated(button, UIPopoverArrowDirectionAny, false);
    ASSERT_TRUE(popover->isPopoverVisible());
    const auto itemView = toolbar->viewForBarButtonItem(button.get());
    const CGRect itemFrame = itemView->convertRect_toView(itemView->bounds(), nullptr);
    EXPECT_EQ(popover->popoverArrowDirection(), UIPopoverArrowDirectionDown);
    // The box's bottom sits exactly one arrow length above the item's view.
    EXPECT_EQ(popover->popoverFrameInWindow().maxY(), itemFrame.minY() - UIPopoverController::arrowHeight());
    // 1024 - 10 = 1014, the right margin.
    EXPECT_EQ(popover->popoverFrameInWindow().maxX(), 1014) << "kept inside the right margin";
    content->view()->setBackgroundColor(UIColor::colorWithWhite_alpha(0.9, 1));
    root->view()->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(0.3, 0.35, 0.4, 1));
    const auto png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "PopoverFromToolbar.png";
    EXPECT_TRUE(window->renderToPNG(png.string(), 1)) << png;
    popover->dismissPopoverAnimated(false);

    // The bar's other buttons answer the first click while the popover is open; elsewhere a
    // click outside closes it.
    int otherTaps = 0;
    auto other = UIBarButtonItem::initWithTitle_style_action("Undo", UIBarButtonItemStyle::Plain,
                                                             [&](UIBarButtonItem&) { ++otherTaps; });
    toolbar->setItems({ other, UIBarButtonItem::flexibleSpaceItem(), button });
    window->layoutIfNeeded();
    popover->presentPopoverFromBarButtonItem_permittedArrowDirections_animated(button, UIPopoverArrowDirectionAny, false);
    // A popover shown from a bar item lets that bar's taps through.
    EXPECT_EQ(popover->passthroughViews(), std::vector<std::shared_ptr<UIView>> { toolbar });
    const auto otherView = toolbar->viewForBarButtonItem(other.get());
    ASSERT_TRUE(otherView);
    const CGRect otherFrame = otherView->convertRect_toView(otherView->bounds(), nullptr);
    // A tap on another item of the bar reaches that item and leaves the popover open.
    tap({ CGRectGetMidX(otherFrame), CGRectGetMidY(otherFrame) });
    EXPECT_EQ(otherTaps, 1);
    EXPECT_TRUE(popover->isPopoverVisible());
    // A tap elsewhere closes the popover, and that closing tap reaches no item.
    tap({ 100, 100 });
    EXPECT_FALSE(popover->isPopoverVisible());
    EXPECT_EQ(otherTaps, 1);
    // Lets the closing animation finish before the popover is shown again.
    loop.advance(0.5);

    auto offBar = UIBarButtonItem::initWithTitle_style_action("Nowhere", UIBarButtonItemStyle::Plain, nullptr);
    // An item on no bar has no view to point at, so nothing is presented.
    popover->presentPopoverFromBarButtonItem_permittedArrowDirections_animated(offBar, UIPopoverArrowDirectionAny, false);
    EXPECT_FALSE(popover->isPopoverVisible());
}

TEST_F(PopoverAndAlertTest, ToolbarImageItemsShowAViewAndDisabledItemsTakeNoTap)
{
    auto toolbar = UIToolbar::initWithFrame({ 0, 718, 1024, 50 });
    int taps = 0;
    auto undo = UIBarButtonItem::initWithImage_style_action(UIImage::imageNamed("flat_checkmark"),
                                                            UIBarButtonItemStyle::Plain,
                                                            [&](UIBarButtonItem&) { ++taps; });
    ASSERT_TRUE(undo->image());
    // The 40-point fixed space means the image item's view cannot start left of x 40.
    toolbar->setItems({ UIBarButtonItem::fixedSpaceItemOfWidth(40), undo });
    root->view()->addSubview(toolbar);
    window->layoutIfNeeded();
    const auto view = toolbar->viewForBarButtonItem(undo.get());
    ASSERT_TRUE(view);
    const CGRect frame = view->convertRect_toView(view->bounds(), nullptr);
    EXPECT_GE(frame.minX(), 40);
    tap({ CGRectGetMidX(frame), CGRectGetMidY(frame) });
    EXPECT_EQ(taps, 1);
    // After layout, the disabled item's view ignores the tap.
    undo->setEnabled(false);
    window->layoutIfNeeded();
    tap({ CGRectGetMidX(frame), CGRectGetMidY(frame) });
    EXPECT_EQ(taps, 1);
}

TEST_F(PopoverAndAlertTest, AnAlertClosesThenRunsTheTappedActionOnce)
{
    Log log;
    auto alert = UIAlertController::alertControllerWithTitle_message_preferredStyle("Unsaved changes", "Save first?",
                                                                                    UIAlertControllerStyle::Alert);
    alert->addAction(UIAlertAction::actionWithTitle_style_handler("Save", UIAlertActionStyle::Default,
                                                                  [&](UIAlertAction&) { log.push_back("save"); }));
    alert->addAction(UIAlertAction::actionWithTitle_style_handler("Cancel", UIAlertActionStyle::Cancel,
                                                                  [&](UIAlertAction&) { log.push_back("cancel"); }));
    // An alert keeps a single cancel action, so this second one is dropped and the count stays
    // two.
    alert->addAction(UIAlertAction::actionWithTitle_style_handler("Never", UIAlertActionStyle::Cancel, nullptr));
    EXPECT_EQ(alert->actions().size(), 2u) << "one cancel action per alert";
    root->presentViewController_animated_completion(alert, true, nullptr);
    loop.advance(0.5);
    ASSERT_EQ(root->presentedViewController(), alert);

    // Two actions share a row, cancel on the left.
    window->layoutIfNeeded();
    const auto save = alert->buttonForAction(alert->actions()[0].get());
    const auto cancel = alert->buttonForAction(alert->actions()[1].get());
    EXPECT_EQ(save->frame().minY(), cancel->frame().minY());
    EXPECT_LT(cancel->frame().minX(), save->frame().minX());
    // A 270-point box centred on the 1024-point window, at x 512.
    EXPECT_EQ(alert->boxView()->frame().width(), 270);
    EXPECT_NEAR(CGRectGetMidX(alert->boxView()->frame()), 512, 1);

    // The first tap starts the dismissal; the second finds its button, but the alert is already
    // closing, so it runs nothing.
    EXPECT_TRUE(alert->tapButtonForTesting("Save"));
    EXPECT_TRUE(alert->tapButtonForTesting("Cancel")) << "the button is there, the tap does nothing more";
    EXPECT_TRUE(log.empty()) << "the handler waits for the alert to go";
    EXPECT_TRUE(alert->isBeingDismissed());
    loop.advance(0.5);
    // Only the first tapped action runs, once the alert has gone.
    EXPECT_EQ(log, (Log { "save" }));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(alert->viewIfLoaded()->window(), nullptr);
    // Returns false when no button carries the title.
    EXPECT_FALSE(alert->tapButtonForTesting("Missing"));
}

TEST_F(PopoverAndAlertTest, AlertsStackTheirButtonsAndHoldTextFields)
{
    auto alert = UIAlertController::alertControllerWithTitle_message_preferredStyle(
        "Newsletter Signup", "Your email address will only be used to send you our infrequent newsletter.",
        UIAlertControllerStyle::Alert);
    std::vector<std::string> edits;
    alert->addTextFieldWithConfigurationHandler([&](UITextField& field) {
        field.setPlaceholder("My email address");
        field.setKeyboardType(UIKeyboardType::EmailAddress);
        field.addTarget_forControlEvents(
            [&](UIControl& sender, UIEvent*) { edits.push_back(static_cast<UITextField&>(sender).text()); },
            UIControlEventEditingChanged);
    });
    auto signUp = UIAlertAction::actionWithTitle_style_handler("Sign up", UIAlertActionStyle::Default, nullptr);
    alert->addAction(UIAlertAction::actionWithTitle_style_handler("Cancel", UIAlertActionStyle::Cancel, nullptr));
    alert->addAction(signUp);
    alert->addAction(UIAlertAction::actionWithTitle_style_handler("Unsubscribe", UIAlertActionStyle::Destructive, nullptr));
    signUp->setEnabled(false);
    root->presentViewController_animated_completion(alert, false, nullptr);
    window->layoutIfNeeded();

    ASSERT_EQ(alert->textFields().size(), 1u);
    const auto& field = alert->textFields().front();
    EXPECT_EQ(field->keyboardType(), UIKeyboardType::EmailAddress);
    // Only the edit made by the user fires EditingChanged; text set from code does not.
    field->setTextByUser("me@example.org");
    field->setText("set by code");
    EXPECT_EQ(edits, (std::vector<std::string> { "me@example.org" }));

    // Three actions stack, the cancel action last.
    const auto cancel = alert->buttonForAction(alert->actions()[0].get());
    const auto destructive = alert->buttonForAction(alert->actions()[2].get());
    EXPECT_GT(cancel->frame().minY(), destructive->frame().minY());
    // The buttons sit below the text field.
    EXPECT_GT(alert->buttonForAction(signUp.get())->frame().minY(), field->frame().maxY());
    // A disabled action's button cannot be tapped, and the call reports false.
    EXPECT_FALSE(alert->tapButtonForTesting("Sign up")) << "disabled";
    signUp->setEnabled(true);

    const auto png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "AlertOverWindow.png";
    EXPECT_TRUE(window->renderToPNG(png.string(), 2)) << png;

    EXPECT_TRUE(alert->tapButtonForTesting("Sign up"));
    loop.advance(0.5);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

} // namespace

namespace {

TEST(AttributedLabelLinks, WebLinksAreFoundWithoutTheirSentencePunctuation)
{
    struct Case {
        const char* text;
        std::vector<std::string> urls;
    };
    // The expected results: trailing sentence punctuation and enclosing brackets are left out, a
    // bare www address gains a scheme prefix, the letter case is kept, a scheme must start a word,
    // and a scheme with nothing after it is no link.
    const std::vector<Case> cases = {
        { "no links here", {} },
        { "see https://example.org/a?b=1.", { "https://example.org/a?b=1" } },
        { "(www.example.org), or http://x.y/z!", { "http://www.example.org", "http://x.y/z" } },
        { "HTTP://EXAMPLE.ORG works", { "HTTP://EXAMPLE.ORG" } },
        { "xhttp://not.a.link and www. alone", {} },
        { "http://", {} },
    };
    for (const auto& c : cases) {
        std::vector<std::string> urls;
        for (const auto& link : platform::AttributedLabel::detectLinks(c.text))
            urls.push_back(link.url);
        EXPECT_EQ(urls, c.urls) << c.text;
    }
    const auto links = platform::AttributedLabel::detectLinks("go to www.a.b now");
    ASSERT_EQ(links.size(), 1u);
    // location and length cover the link as written in the text: "go to " is 6 characters, and the
    // address that follows is 7.
    EXPECT_EQ(links.front().location, 6u);
    EXPECT_EQ(links.front().length, 7u);
}

} // namespace

namespace {

RGBA pixelOf(const Image& image, CGPoint point, double scale)
{
    // Points become pixels at the given scale, rounded to the nearest pixel.
    return tavric::test::pixelAt(image, uint32_t(std::lround(point.x * scale)), uint32_t(std::lround(point.y * scale)));
}

} // namespace

TEST_F(PopoverAndAlertTest, APopoverAndAnAlertAreRoundedBoxesAndTheArrowIsTheBoxsOwnColour)
{
    // The same red as the root view's background, in 0–255 channels.
    const RGBA behind { 200, 60, 60, 255 };
    root->view()->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(200 / 255.0, 60 / 255.0, 60 / 255.0, 1));
    auto anchor = makeView(500, 600, 40, 40);
    root->view()->addSubview(anchor);
    Log log;
    auto content = Content::make(log);
    content->setPreferredContentSize({ 320, 300 });
    auto popover = UIPopoverController::initWithContentViewController(content);
    // The popover takes its background from this factory; its colour is the dark expected inside
    // the arrow.
    popover->setPopoverBackgroundViewFactory([] {
        auto background = UIView::init();
        background->setBackgroundColor(UIColor::colorWithWhite_alpha(0.15, 1));
        return background;
    });
    popover->presentPopoverFromRect_inView_permittedArrowDirections_animated(anchor->bounds(), anchor,
                                                                             UIPopoverArrowDirectionDown, false);
    window->layoutIfNeeded();
    auto screen = window->renderToImage(2);
    ASSERT_NE(screen, nullptr);
    const CGRect box = popover->popoverFrameInWindow();
    // 0.15 × 255 = 38.25, so the dark grey renders as 38.
    const RGBA dark { 38, 38, 38, 255 };
    // Inside the arrow, below the box and above the tip: the box's dark colour, not white.
    EXPECT_TRUE(tavric::test::near(pixelOf(*screen, { 520, box.maxY() + 4 }, 2), dark, 3));
    // The box's edge along the arrow's base has no line across it.
    EXPECT_TRUE(tavric::test::near(pixelOf(*screen, { 520, box.maxY() }, 2), dark, 3));
    // The corner is cut round: its very tip shows what is behind (darkened by the shadow at most).
    const RGBA corner = pixelOf(*screen, { box.minX() + 1, box.minY() + 1 }, 2);
    // Far from the box's dark grey, within a tolerance of 20 per channel.
    EXPECT_FALSE(tavric::test::near(corner, dark, 20));
    EXPECT_GT(corner[0], corner[1] + 60) << "the red behind shows through";
    // A soft shadow below the box, fading with the distance.
    const RGBA close = pixelOf(*screen, { box.minX() + 60, box.maxY() + 3 }, 2);
    const RGBA away = pixelOf(*screen, { box.minX() + 60, box.maxY() + 30 }, 2);
    // Near the box the shadow darkens the red more than farther away.
    EXPECT_LT(close[0], away[0]);
    // 30 points below the box the shadow has faded to nothing, leaving exactly the background.
    EXPECT_TRUE(tavric::test::near(away, behind, 0));
    popover->dismissPopoverAnimated(false);

    auto alert = UIAlertController::alertControllerWithTitle_message_preferredStyle("Saved", "In Pictures.",
                                                                                    UIAlertControllerStyle::Alert);
    alert->addAction(UIAlertAction::actionWithTitle_style_handler("OK", UIAlertActionStyle::Default, nullptr));
    root->presentViewController_animated_completion(alert, false, nullptr);
    window->layoutIfNeeded();
    screen = window->renderToImage(2);
    const CGRect alertBox = alert->boxView()->convertRect_toView(alert->boxView()->bounds(), nullptr);
    // Near-white at the top middle of the alert box.
    EXPECT_GT(pixelOf(*screen, { CGRectGetMidX(alertBox), alertBox.minY() + 2 }, 2)[0], 240);
    EXPECT_LT(pixelOf(*screen, { alertBox.minX() + 1, alertBox.minY() + 1 }, 2)[0], 200) << "a rounded corner";
    // Darker just below the box than farther down, so the alert casts a shadow.
    EXPECT_LT(pixelOf(*screen, { CGRectGetMidX(alertBox), alertBox.maxY() + 4 }, 2)[0],
              pixelOf(*screen, { CGRectGetMidX(alertBox), alertBox.maxY() + 40 }, 2)[0])
        << "a shadow under the box";
}
