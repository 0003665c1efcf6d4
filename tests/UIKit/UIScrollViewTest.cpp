#include "TouchTestSupport.h"

#include "UIButton.h"
#include "UIPanGestureRecognizer.h"
#include "UIScrollView.h"

#include <cmath>
#include <sstream>

using namespace platform;
using tavric::test::TouchTest;
using Log = std::vector<std::string>;

namespace {

// Writes what the scroll view tells it: "scroll" with the offset for every scroll, the other calls
// by name. A target offset to impose when the finger lifts, if any.
class ScrollLog : public UIScrollViewDelegate {
public:
    void scrollViewDidScroll(UIScrollView& view) override
    {
        ++scrolls;
        offsets.push_back(view.contentOffset());
    }
    void scrollViewWillBeginDragging(UIScrollView&) override { calls.emplace_back("willBeginDragging"); }
    void scrollViewWillEndDragging_withVelocity_targetContentOffset(UIScrollView&, CGPoint velocity, CGPoint* target) override
    {
        lastVelocity = velocity;
        proposedTarget = *target;
        if (imposedTarget)
            *target = *imposedTarget;
        calls.emplace_back("willEndDragging");
    }
    void scrollViewDidEndDragging_willDecelerate(UIScrollView&, bool decelerate) override
    {
        calls.emplace_back(decelerate ? "didEndDragging decelerate" : "didEndDragging");
    }
    void scrollViewWillBeginDecelerating(UIScrollView&) override { calls.emplace_back("willBeginDecelerating"); }
    void scrollViewDidEndDecelerating(UIScrollView& view) override
    {
        calls.emplace_back("didEndDecelerating");
        restedAt = view.contentOffset();
    }
    void scrollViewDidEndScrollingAnimation(UIScrollView&) override { calls.emplace_back("didEndScrollingAnimation"); }

    Log calls;
    int scrolls = 0;
    std::vector<CGPoint> offsets;
    CGPoint lastVelocity {};
    CGPoint proposedTarget {};
    std::optional<CGPoint> imposedTarget;
    std::optional<CGPoint> restedAt;
};

class UIScrollViewTest : public TouchTest {
protected:
    void SetUp() override
    {
        TouchTest::SetUp();
        scrollView = UIScrollView::initWithFrame(CGRectMake(100, 100, 400, 300));
        scrollView->setContentSize(CGSizeMake(400, 1200));
        scrollView->setDelegate(delegate);
        window->addSubview(scrollView);
        window->layoutIfNeeded();
    }
    void TearDown() override
    {
        scrollView.reset();
        TouchTest::TearDown();
    }

    // A finger from one window point to another in steps of 1/60 s, then held still for `hold`
    // seconds (which lets its velocity die away) and lifted.
    void swipe(CGPoint from, CGPoint to, int steps, double hold = 0)
    {
        touches->down(0, from);
        for (int i = 1; i <= steps; ++i) {
            wait(1.0 / 60);
            const double f = double(i) / steps;
            touches->move(0, { from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f });
        }
        if (hold > 0)
            wait(hold);
        touches->up(0);
    }

    std::shared_ptr<UIScrollView> scrollView;
    std::shared_ptr<ScrollLog> delegate = std::make_shared<ScrollLog>();
};

} // namespace

TEST_F(UIScrollViewTest, TheContentFollowsTheFingerAndTheDelegateHearsOfEveryScroll)
{
    swipe({ 300, 350 }, { 300, 150 }, 10, 0.5);
    EXPECT_EQ(scrollView->contentOffset(), CGPointMake(0, 200));
    EXPECT_EQ(delegate->calls, (Log { "willBeginDragging", "willEndDragging", "didEndDragging" }));
    // One report per move after the pan began, each with the offset of that moment.
    ASSERT_EQ(delegate->scrolls, int(delegate->offsets.size()));
    EXPECT_GE(delegate->scrolls, 9);
    EXPECT_EQ(delegate->offsets.back(), CGPointMake(0, 200));
    for (size_t i = 1; i < delegate->offsets.size(); ++i)
        EXPECT_GT(delegate->offsets[i].y, delegate->offsets[i - 1].y);
    EXPECT_FALSE(scrollView->isDragging());
    EXPECT_FALSE(scrollView->isDecelerating());

    // Offsets set by code are reported too.
    scrollView->setContentOffset(CGPointMake(0, 10));
    EXPECT_EQ(delegate->offsets.back(), CGPointMake(0, 10));
}

TEST_F(UIScrollViewTest, AFlickDeceleratesToRestOnTheClock)
{
    swipe({ 300, 350 }, { 300, 250 }, 5);
    EXPECT_EQ(delegate->calls, (Log { "willBeginDragging", "willEndDragging", "didEndDragging decelerate", "willBeginDecelerating" }));
    // 100 points in 5/60 s: 1.2 points per millisecond, upwards, so the offset grows.
    EXPECT_NEAR(delegate->lastVelocity.y, 1.2, 0.05);
    EXPECT_TRUE(scrollView->isDecelerating());
    const CGFloat released = scrollView->contentOffset().y;
    const int scrollsAtRelease = delegate->scrolls;

    wait(0.5);
    EXPECT_GT(scrollView->contentOffset().y, released);
    EXPECT_GT(delegate->scrolls, scrollsAtRelease + 20); // every frame
    wait(10);
    EXPECT_FALSE(scrollView->isDecelerating());
    ASSERT_TRUE(delegate->restedAt);
    EXPECT_EQ(*delegate->restedAt, delegate->proposedTarget);
    EXPECT_EQ(scrollView->contentOffset(), delegate->proposedTarget);
    // Velocity over the rate's decay: about half a second's worth of travel.
    EXPECT_NEAR(delegate->proposedTarget.y - released, 1200 * 0.4995, 40);
    for (size_t i = 1; i < delegate->offsets.size(); ++i)
        EXPECT_GE(delegate->offsets[i].y, delegate->offsets[i - 1].y);
    EXPECT_EQ(delegate->calls.back(), "didEndDecelerating");
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(UIScrollViewTest, DraggedPastAnEdgeItRubberBandsAndSpringsBack)
{
    // Down at the top: the content follows less than the finger, then comes back to the edge.
    touches->down(0, { 300, 150 });
    for (int i = 1; i <= 10; ++i) {
        wait(1.0 / 60);
        touches->move(0, { 300, 150 + 15.0 * i });
    }
    const CGFloat pulled = scrollView->contentOffset().y;
    EXPECT_LT(pulled, 0);
    EXPECT_GT(pulled, -150);
    wait(0.5);
    touches->up(0);
    EXPECT_TRUE(scrollView->isDecelerating());
    wait(3);
    EXPECT_EQ(scrollView->contentOffset(), CGPointMake(0, 0));
    EXPECT_EQ(delegate->calls.back(), "didEndDecelerating");
    for (size_t i = 1; i < delegate->offsets.size(); ++i) {
        if (delegate->offsets[i - 1].y == pulled) {
            EXPECT_GT(delegate->offsets[i].y, pulled);
        }
    }

    // A fast flick towards the bottom edge flies past it and springs back to it.
    delegate->calls.clear();
    swipe({ 300, 380 }, { 300, 130 }, 4);
    CGFloat furthest = 0;
    for (int i = 0; i < 300; ++i) {
        wait(1.0 / 60);
        furthest = std::max(furthest, scrollView->contentOffset().y);
    }
    EXPECT_GT(furthest, 900);
    EXPECT_EQ(scrollView->contentOffset(), CGPointMake(0, 900));
    EXPECT_EQ(delegate->calls.back(), "didEndDecelerating");

    // Without bouncing it stops at the edge and a short view cannot be pulled at all.
    scrollView->setBounces(false);
    scrollView->setContentOffset(CGPointMake(0, 0));
    swipe({ 300, 150 }, { 300, 300 }, 5, 0.5);
    EXPECT_EQ(scrollView->contentOffset(), CGPointMake(0, 0));
    scrollView->setContentSize(CGSizeMake(400, 100));
    delegate->calls.clear();
    swipe({ 300, 350 }, { 300, 150 }, 5, 0.5);
    EXPECT_TRUE(delegate->calls.empty());
}

TEST_F(UIScrollViewTest, APagingViewSettlesOnAPage)
{
    scrollView->setContentSize(CGSizeMake(1600, 300));
    scrollView->setPagingEnabled(true);
    struct Case {
        CGFloat fingerDx;
        int steps;
        double hold;
        CGFloat page;
    };
    const std::vector<Case> cases {
        { -150, 10, 0.5, 0 }, // less than half a page, slowly: back
        { -250, 10, 0.5, 400 }, // more than half: on
        { -60, 3, 0, 800 }, // a short flick: the next page
        { 300, 3, 0, 400 }, // a flick back
        { -380, 2, 0, 800 }, // a fast long flick turns one page only
    };
    for (const auto& c : cases) {
        delegate->restedAt.reset();
        swipe({ 450, 250 }, { 450 + c.fingerDx, 250 }, c.steps, c.hold);
        EXPECT_EQ(delegate->proposedTarget, CGPointMake(c.page, 0)) << c.fingerDx;
        wait(3);
        EXPECT_EQ(scrollView->contentOffset(), CGPointMake(c.page, 0)) << c.fingerDx;
        EXPECT_TRUE(delegate->restedAt) << c.fingerDx;
    }

    // The delegate may choose another resting place.
    delegate->imposedTarget = CGPointMake(0, 0);
    swipe({ 450, 250 }, { 300, 250 }, 3);
    wait(3);
    EXPECT_EQ(scrollView->contentOffset(), CGPointMake(0, 0));
}

TEST_F(UIScrollViewTest, ATouchStopsMovingContentAndAPagingViewThenSettles)
{
    scrollView->setContentSize(CGSizeMake(1600, 300));
    scrollView->setPagingEnabled(true);
    swipe({ 450, 250 }, { 390, 250 }, 3);
    wait(0.05);
    const CGPoint stopped = scrollView->contentOffset();
    ASSERT_GT(stopped.x, 0);
    ASSERT_LT(stopped.x, 400);
    touches->down(0, { 300, 250 });
    wait(0.2);
    EXPECT_EQ(scrollView->contentOffset(), stopped);
    EXPECT_TRUE(scrollView->isTracking());
    touches->up(0);
    wait(3);
    EXPECT_EQ(scrollView->contentOffset().x, stopped.x < 200 ? 0 : 400);
    EXPECT_EQ(delegate->calls.back(), "didEndDecelerating");
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(UIScrollViewTest, ContentTouchesAreCancelledWhenThePanBegins)
{
    auto button = UIButton::buttonWithType(UIButtonType::System);
    button->setFrame(CGRectMake(0, 100, 400, 60));
    scrollView->addSubview(button);
    Log events;
    button->addTarget_forControlEvents([&](UIControl&, UIEvent*) { events.push_back("tap"); }, UIControlEventTouchUpInside);
    button->addTarget_forControlEvents([&](UIControl&, UIEvent*) { events.push_back("cancel"); }, UIControlEventTouchCancel);
    touches->down(0, { 300, 230 });
    touches->up(0);
    EXPECT_EQ(events, (Log { "tap" }));
    wait(1);
    swipe({ 300, 230 }, { 300, 130 }, 5, 0.5);
    EXPECT_EQ(events, (Log { "tap", "cancel" }));
    EXPECT_EQ(scrollView->contentOffset(), CGPointMake(0, 100));
}

TEST_F(UIScrollViewTest, AnimatedOffsetsAndScrollingToRectangles)
{
    scrollView->setContentOffset_animated(CGPointMake(0, 300), true);
    EXPECT_EQ(scrollView->contentOffset(), CGPointMake(0, 0));
    wait(UIScrollView::scrollAnimationDuration / 2);
    EXPECT_GT(scrollView->contentOffset().y, 0);
    EXPECT_LT(scrollView->contentOffset().y, 300);
    wait(UIScrollView::scrollAnimationDuration);
    EXPECT_EQ(scrollView->contentOffset(), CGPointMake(0, 300));
    EXPECT_EQ(delegate->calls, (Log { "didEndScrollingAnimation" }));
    EXPECT_GE(delegate->scrolls, 15);

    // The least scrolling that shows the rectangle; one shown already moves nothing.
    struct Case {
        CGRect rect;
        CGFloat offset;
    };
    for (const Case& c : { Case { CGRectMake(0, 700, 100, 50), 450 }, Case { CGRectMake(0, 500, 100, 50), 450 },
                           Case { CGRectMake(0, 100, 100, 50), 100 }, Case { CGRectMake(0, 1150, 100, 500), 900 } }) {
        scrollView->scrollRectToVisible_animated(c.rect, false);
        EXPECT_EQ(scrollView->contentOffset().y, c.offset) << c.rect;
    }

    // Not animated: there at once, ending a running animation without a report.
    delegate->calls.clear();
    scrollView->setContentOffset_animated(CGPointMake(0, 0), true);
    wait(0.05);
    scrollView->setContentOffset_animated(CGPointMake(0, 20), false);
    wait(1);
    EXPECT_EQ(scrollView->contentOffset(), CGPointMake(0, 20));
    EXPECT_TRUE(delegate->calls.empty());
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(UIScrollViewTest, TheSafeAreaAddsToTheInsetAndContentAtTheTopStaysThere)
{
    // Under the status bar at the window's top.
    auto top = UIScrollView::initWithFrame(CGRectMake(0, 0, 400, 300));
    top->setContentSize(CGSizeMake(400, 1200));
    top->setContentInset(UIEdgeInsetsMake(10, 0, 0, 0));
    top->setContentOffset(CGPointMake(0, -10));
    window->addSubview(top);
    window->layoutIfNeeded();
    EXPECT_EQ(top->adjustedContentInset(), UIEdgeInsetsMake(30, 0, 0, 0));
    EXPECT_EQ(top->contentOffset(), CGPointMake(0, -30));
    EXPECT_EQ(top->minimumContentOffset(), CGPointMake(0, -30));
    top->setContentInsetAdjustmentBehavior(UIScrollViewContentInsetAdjustmentBehavior::Never);
    EXPECT_EQ(top->adjustedContentInset(), UIEdgeInsetsMake(10, 0, 0, 0));
    EXPECT_EQ(top->contentOffset(), CGPointMake(0, -10));
    EXPECT_EQ(top->maximumContentOffset(), CGPointMake(0, 900));
}

TEST_F(UIScrollViewTest, TheIndicatorShowsWhileScrollingAndOnAFlashOnlyWhenTheContentDoesNotFit)
{
    // A flash: a bar at the right edge, as long as the view is to its content, then gone.
    scrollView->flashScrollIndicators();
    auto bar = scrollView->visibleVerticalIndicator();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->superview(), scrollView.get());
    EXPECT_EQ(scrollView->subviews().back(), bar) << "above the content";
    EXPECT_EQ(bar->frame().maxX(), 400 - 3);
    EXPECT_NEAR(bar->frame().height(), (300 - 6) * 300.0 / 1200, 1e-9);
    EXPECT_EQ(bar->frame().minY(), 3);
    loop.advance(UIScrollView::indicatorHideDelay + 0.01);
    EXPECT_EQ(scrollView->visibleVerticalIndicator(), nullptr);

    // While a finger drags it shows, moving down the track with the content, and it stays until
    // the content comes to rest.
    swipe({ 300, 350 }, { 300, 150 }, 10);
    bar = scrollView->visibleVerticalIndicator();
    ASSERT_NE(bar, nullptr);
    EXPECT_GT(bar->frame().minY(), scrollView->contentOffset().y + 3);
    loop.advance(5);
    EXPECT_EQ(scrollView->visibleVerticalIndicator(), nullptr);

    // Content that fits, or a view told not to show one: no indicator.
    scrollView->setContentSize(CGSizeMake(400, 300));
    scrollView->setContentOffset({ 0, 0 });
    scrollView->flashScrollIndicators();
    EXPECT_EQ(scrollView->visibleVerticalIndicator(), nullptr);
    scrollView->setContentSize(CGSizeMake(400, 1200));
    scrollView->setShowsVerticalScrollIndicator(false);
    scrollView->flashScrollIndicators();
    EXPECT_EQ(scrollView->visibleVerticalIndicator(), nullptr);
}
