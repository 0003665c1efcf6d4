/*
 * Tests the view layout machinery through four cases. Marked views are laid out once per pass from
 * the top down, and an autoresizing mask shares a superview's growth among the flexible parts.
 * Safe-area insets come from the status bar and are clipped to each view. Anchor constraints are
 * solved in a layout pass. LayoutView appends to a log vector owned by each test, so the tests
 * check the order of entries; the vector is declared before the views that hold a reference to it.
 */
#include "ViewTreeTestSupport.h"

#include "NSLayoutConstraint.h"
#include "UIViewController.h"

using namespace platform;
using tavric::test::ViewTreeTest;

namespace {

// Logs its layout passes and safe-area changes; an optional action runs in layoutSubviews.
class LayoutView : public UIView {
public:
    // Builds through new rather than std::make_shared because the constructor is private; callers
    // get the view already owned by the shared_ptr that addSubview takes.
    static std::shared_ptr<LayoutView> make(std::string name, std::vector<std::string>& log, CGRect frame)
    {
        return std::shared_ptr<LayoutView>(new LayoutView(std::move(name), log, frame));
    }
    // Logs before running onLayout, so this view's line always comes before anything its action
    // leads to, such as a child's own layout later in the same pass.
    void layoutSubviews() override
    {
        m_log.push_back(m_name + " layout");
        if (onLayout)
            onLayout();
    }
    // The safe-area test relies on views whose insets keep their value getting no entry here.
    void safeAreaInsetsDidChange() override { m_log.push_back(m_name + " safe area"); }
    // Empty unless a test sets it after construction, which it does when the view must size its
    // children during its own pass.
    std::function<void()> onLayout;

private:
    LayoutView(std::string name, std::vector<std::string>& log, CGRect frame)
        : UIView(frame)
        , m_name(std::move(name))
        , m_log(log)
    {
    }
    std::string m_name;
    // A reference shared by every view of a test, not a copy, so the vector must outlive the
    // views.
    std::vector<std::string>& m_log;
};

} // namespace

TEST_F(ViewTreeTest, LayoutPassesAreCoalescedAndRunTopDown)
{
    std::vector<std::string> log;
    auto parent = LayoutView::make("parent", log, CGRectMake(0, 0, 100, 100));
    auto child = LayoutView::make("child", log, CGRectMake(0, 0, 10, 10));
    auto sibling = LayoutView::make("sibling", log, CGRectMake(0, 0, 10, 10));
    parent->addSubview(child);
    parent->addSubview(sibling);
    // The parent sizes its child, which then lays out too (its size changed).
    parent->onLayout = [&] { child->setFrame(CGRectMake(0, 0, parent->bounds().size.width / 2, 10)); };
    // All three views are new, so each lays out once, parent first; the parent's action gives the
    // child a width of 100 / 2 = 50.
    parent->layoutIfNeeded();
    EXPECT_EQ(log, (std::vector<std::string> { "parent layout", "child layout", "sibling layout" }));

    log.clear();
    // Nothing has been marked since the last pass, so this call does nothing.
    parent->layoutIfNeeded();
    EXPECT_TRUE(log.empty()) << "nothing was marked";

    log.clear();
    // Three marks on the same view before a pass coalesce into one layoutSubviews call.
    child->setNeedsLayout();
    child->setNeedsLayout();
    child->setNeedsLayout();
    parent->layoutIfNeeded();
    EXPECT_EQ(log, (std::vector<std::string> { "child layout" }));

    // layoutIfNeeded on a child settles its marked ancestors first.
    log.clear();
    parent->setNeedsLayout();
    // Widening the parent to 200 means its action will give the child 200 / 2 = 100; the sibling
    // keeps its frame, so it stays out of the log.
    parent->setFrame(CGRectMake(0, 0, 200, 100));
    child->layoutIfNeeded();
    EXPECT_EQ(log, (std::vector<std::string> { "parent layout", "child layout" }));
    // Shows the parent's action ran before the child's pass: 200 / 2 = 100.
    EXPECT_EQ(child->frame().size.width, 100);

    // Adding a subview marks both.
    log.clear();
    auto late = LayoutView::make("late", log, CGRectMake(0, 0, 10, 10));
    parent->addSubview(late);
    parent->layoutIfNeeded();
    EXPECT_EQ(log, (std::vector<std::string> { "parent layout", "late layout" }));
}

TEST_F(ViewTreeTest, AutoresizingSharesTheChangeAmongFlexibleParts)
{
    // Every case starts from the child (10, 20, 30, 40) in a 100 x 100 parent: margins of 10 left,
    // 60 right, 20 top and 40 bottom, with growth of 100 across and 50 down.
    struct Case {
        const char* name;
        UIViewAutoresizing mask;
        CGRect expected; // after the superview grows from 100 x 100 to 200 x 150
    };
    // A flexible bottom margin alone takes all 50 of the vertical growth, so the frame stays put.
    // With every part flexible, each axis splits its growth by the parts' sizes: across, 10 : 30 :
    // 60 of 100 gives x 20 and width 60; down, 20 : 40 : 40 of 50 gives y 30 and height 60.
    const Case cases[] = {
        { "none", UIViewAutoresizingNone, CGRectMake(10, 20, 30, 40) },
        { "flexible width", UIViewAutoresizingFlexibleWidth, CGRectMake(10, 20, 130, 40) },
        { "flexible height", UIViewAutoresizingFlexibleHeight, CGRectMake(10, 20, 30, 90) },
        { "flexible left margin", UIViewAutoresizingFlexibleLeftMargin, CGRectMake(110, 20, 30, 40) },
        { "flexible bottom margin", UIViewAutoresizingFlexibleBottomMargin, CGRectMake(10, 20, 30, 40) },
        // Both margins: 10 and 60 share 100 as 1 : 6.
        { "flexible side margins", UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin,
          CGRectMake(10 + 100.0 / 7, 20, 30, 40) },
        // Margin 10 and width 30 share 100 as 1 : 3.
        { "flexible left margin and width", UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleWidth,
          CGRectMake(35, 20, 105, 40) },
        { "all", 0x3f, CGRectMake(20, 30, 60, 60) },
    };
    // Fresh views per case, so one mask's result cannot carry into the next.
    for (const Case& c : cases) {
        auto parent = makeView(0, 0, 100, 100);
        auto child = makeView(10, 20, 30, 40);
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        // The child is resized as soon as the parent's frame is set; no layout pass runs before
        // the frame is read.
        parent->setFrame(CGRectMake(0, 0, 200, 150));
        CGRect f = child->frame();
        // NEAR rather than EQ because 10 + 100 / 7 has no exact binary value.
        EXPECT_NEAR(f.origin.x, c.expected.origin.x, 1e-9) << c.name;
        EXPECT_NEAR(f.origin.y, c.expected.origin.y, 1e-9) << c.name;
        EXPECT_NEAR(f.size.width, c.expected.size.width, 1e-9) << c.name;
        EXPECT_NEAR(f.size.height, c.expected.size.height, 1e-9) << c.name;
    }
}

TEST_F(ViewTreeTest, SafeAreaComesFromTheStatusBarAndIsClippedToEachView)
{
    std::vector<std::string> log;
    auto window = UIWindow::init();
    auto full = LayoutView::make("full", log, window->bounds());
    auto partly = LayoutView::make("partly", log, CGRectMake(0, 10, 100, 50)); // in full's coordinates
    auto below = LayoutView::make("below", log, CGRectMake(0, 30, 100, 50));
    window->addSubview(full);
    full->addSubview(partly);
    full->addSubview(below);
    window->layoutIfNeeded();
    // The window and full both get the status bar's 20 points. partly starts at y 10, so only 20 -
    // 10 = 10 of the bar lies over it. below starts at 30, past the bar, so it gets none.
    EXPECT_EQ(window->safeAreaInsets(), UIEdgeInsetsMake(20, 0, 0, 0));
    EXPECT_EQ(full->safeAreaInsets(), UIEdgeInsetsMake(20, 0, 0, 0));
    EXPECT_EQ(partly->safeAreaInsets(), UIEdgeInsetsMake(10, 0, 0, 0));
    EXPECT_EQ(below->safeAreaInsets(), UIEdgeInsetsZero);
    // below gets no safe-area call because its insets stay zero, yet it still lays out once as a
    // new view.
    EXPECT_EQ(log, (std::vector<std::string> { "full safe area", "full layout", "partly safe area", "partly layout",
                                               "below layout" }));

    // A controller's additional insets add to its view's (bars of a container).
    auto controller = UIViewController::init();
    controller->view()->setFrame(window->bounds());
    window->addSubview(controller->view());
    // Additional insets add to what the view already has: top 20 + 44 = 64, bottom 0 + 44 = 44.
    controller->setAdditionalSafeAreaInsets(UIEdgeInsetsMake(44, 0, 44, 0));
    EXPECT_EQ(controller->view()->safeAreaInsets(), UIEdgeInsetsMake(64, 0, 44, 0));

    // Hiding the status bar takes the insets away at the next layout pass.
    log.clear();
    // The status bar state lives on the shared application, not on the window.
    UIApplication::sharedApplication().setStatusBarHidden(true);
    window->layoutIfNeeded();
    EXPECT_EQ(full->safeAreaInsets(), UIEdgeInsetsZero);
    // below's insets were already zero, so this pass gives it neither a safe-area call nor a
    // layout.
    EXPECT_EQ(log, (std::vector<std::string> { "full safe area", "full layout", "partly safe area", "partly layout" }));
}

TEST_F(ViewTreeTest, ConstraintsPinEdgesCentresAndSizesInTheSuperviewsLayout)
{
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 400, 300));
    auto page = makeView(0, 0, 400, 300);
    window->addSubview(page);
    auto filler = makeView(0, 0, 10, 10);
    auto badge = makeView(0, 0, 10, 10);
    auto footer = makeView(0, 0, 10, 10);
    page->addSubview(filler);
    page->addSubview(badge);
    page->addSubview(footer);

    // The area beneath the bars: left, right and bottom to the page, top to its safe area.
    NSLayoutConstraint::activateConstraints({
        filler->leftAnchor().constraintEqualToAnchor(page->leftAnchor()),
        filler->rightAnchor().constraintEqualToAnchor(page->rightAnchor()),
        filler->bottomAnchor().constraintEqualToAnchor(page->bottomAnchor()),
        filler->topAnchor().constraintEqualToAnchor(page->safeAreaLayoutGuide().topAnchor()),
        badge->centerXAnchor().constraintEqualToAnchor(page->centerXAnchor()),
        badge->centerYAnchor().constraintEqualToAnchor_constant(page->centerYAnchor(), -10),
        badge->widthAnchor().constraintEqualToConstant(60),
        badge->heightAnchor().constraintEqualToConstant(20),
        footer->leadingAnchor().constraintEqualToAnchor_constant(page->leadingAnchor(), 8),
        footer->trailingAnchor().constraintEqualToAnchor_constant(badge->leadingAnchor(), -8),
        footer->bottomAnchor().constraintEqualToAnchor(page->bottomAnchor()),
        footer->heightAnchor().constraintGreaterThanOrEqualToConstant(44),
    });
    // Activating constraints on a view turns off its autoresizing translation, so its frame comes
    // from the constraints.
    EXPECT_FALSE(filler->translatesAutoresizingMaskIntoConstraints());
    window->layoutIfNeeded();
    // filler runs from the safe area's 20 to 300, so its height is 280. badge is centred at (200,
    // 150 - 10) with size 60 x 20, which gives origin (170, 130). footer runs from leading 8 to
    // badge's left 170 - 8 = 162, so its width is 154; at its minimum height of 44 above the
    // bottom at 300 its y is 256.
    EXPECT_EQ(filler->frame(), CGRectMake(0, 20, 400, 280));
    EXPECT_EQ(badge->frame(), CGRectMake(170, 130, 60, 20));
    EXPECT_EQ(footer->frame(), CGRectMake(8, 256, 154, 44));

    // The page resizes: its layout pass follows.
    page->setFrame(CGRectMake(0, 0, 300, 200));
    // At 300 x 200 the badge's centre moves to (150, 90), so its origin becomes (120, 80); filler
    // keeps its top at 20 and reaches down to 200.
    window->layoutIfNeeded();
    EXPECT_EQ(filler->frame(), CGRectMake(0, 20, 300, 180));
    EXPECT_EQ(badge->frame(), CGRectMake(120, 80, 60, 20));

    // A deactivated constraint lets go.
    filler->constraints().front()->setActive(false);
    EXPECT_EQ(filler->constraints().size(), 3u);
}
