/*
 * Tests a two-position sliding switch: where its thumb and icons sit, how the icon for the
 * unselected position dims, how synthetic taps and drags set its position and send value-changed
 * events while the thumb animates, how rectangles snap to the pixel grid, and a rendered picture
 * of both positions. makeSwitch puts a fresh switch in a new key window, attaches a
 * TouchSynthesizer to that window and counts value-changed events in events. The fixture's clock
 * and loop are advanced by hand, so a test can read the thumb partway through its slide and again
 * once settle() has run.
 */
#include "ToolkitFixture.h"

#include "QMUIAppearance.h"
#include "QMUISliderSwitch.h"
#include "TouchSynthesizer.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UIWindow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using namespace platform;

namespace {

// Each makeSwitch call replaces window and touches, so a test that builds several switches works
// with the newest one.
class SliderSwitchTest : public tavric::test::ToolkitTest {
protected:
    // An 80-point switch at (100, 100) of a key window, with its value-changed events counted.
    std::shared_ptr<QMUISliderSwitch> makeSwitch(int32_t position = 0)
    {
        window = UIWindow::initWithFrame(CGRectMake(0, 0, 1024, 768));
        window->makeKeyAndVisible();
        auto control = QMUISliderSwitch::initWithFrame(CGRectMake(100, 100, 80, 31));
        // The position is set before the target is attached, so setup never adds to events.
        control->setPosition(position);
        control->addTarget_forControlEvents([this](UIControl&, UIEvent*) { ++events; }, UIControlEventValueChanged);
        window->addSubview(control);
        window->layoutIfNeeded();
        // The synthesizer is created only after layout, once the switch is in its final place in
        // this window.
        touches = std::make_unique<TouchSynthesizer>(window);
        return control;
    }
    void TearDown() override
    {
        touches.reset();
        if (window)
            window->setHidden(true);
        ToolkitTest::TearDown();
    }
    void settle()
    {
        // One second is longer than any thumb animation seen in these tests; running the loop
        // until idle lets the completions run.
        clock->advance(1);
        loop.runUntilIdle();
    }

    std::shared_ptr<UIWindow> window;
    std::unique_ptr<TouchSynthesizer> touches;
    int events = 0;
};

TEST_F(SliderSwitchTest, ThumbAndIconsSitAtTheEndsWithTheDeselectedIconDimmed)
{
    auto control = makeSwitch();
    // For an 80 by 31 switch, the thumb centre is half the height (15.5) in from each end: 15.5 at
    // position 0 and 80 - 15.5 = 64.5 at position 1.
    EXPECT_EQ(control->centerForThumbInPosition(0), (CGPoint { 15.5, 15.5 }));
    EXPECT_EQ(control->centerForThumbInPosition(1), (CGPoint { 64.5, 15.5 }));
    EXPECT_EQ(control->thumbView()->center(), (CGPoint { 15.5, 15.5 }));
    EXPECT_EQ(control->leftIcon()->center(), (CGPoint { 15.5, 15.5 }));
    EXPECT_EQ(control->rightIcon()->center(), (CGPoint { 64.5, 15.5 }));
    EXPECT_EQ(control->backgroundView()->frame(), control->bounds());
    EXPECT_EQ(control->leftIcon()->alpha(), 1);
    // 0.699999988079071 is the float 0.7 widened to double, so the comparison is exact.
    EXPECT_EQ(control->rightIcon()->alpha(), 0.699999988079071);
    // Back to front: track, thumb, icons.
    EXPECT_EQ(control->subviews().at(1), control->thumbView());
    EXPECT_EQ(control->subviews().back(), control->rightIcon());
    ASSERT_TRUE(control->thumbView()->image());
    EXPECT_EQ(control->thumbView()->image()->renderingMode(), UIImageRenderingMode::AlwaysTemplate);
    // The track image can stretch, which lets it fill bounds at any size.
    EXPECT_TRUE(control->backgroundView()->image()->isResizable());

    control->setPosition(1);
    EXPECT_EQ(control->thumbView()->center(), (CGPoint { 64.5, 15.5 }));
    // Here the dimmed alpha is 1 minus the float 0.3, computed in double, which is a slightly
    // different double from the float 0.7 above.
    EXPECT_EQ(control->leftIcon()->alpha(), 1 - 0.30000001192092896);
    EXPECT_EQ(control->rightIcon()->alpha(), 1);
    control->setDimmingDeselectedIcon(false);
    // Turning dimming off takes effect only on the next layout pass, which is forced here.
    control->setNeedsLayout();
    control->layoutIfNeeded();
    EXPECT_EQ(control->leftIcon()->alpha(), 1);
    EXPECT_EQ(control->rightIcon()->alpha(), 1);

    // Setting the position it has sends nothing; each change sends one event.
    EXPECT_EQ(events, 1);
    control->setPosition(1);
    EXPECT_EQ(events, 1);
}

TEST_F(SliderSwitchTest, ATapFlipsItWithOneEventAndTheThumbSlidesOver)
{
    auto control = makeSwitch();
    // (40, 15.5) is the middle of the 80-point switch, converted to window coordinates for the
    // touch.
    const CGPoint middle = control->convertPoint_toView({ 40, 15.5 }, nullptr);
    // Two taps flip the switch 0 to 1, then back to 0, and the running event count becomes 1, then
    // 2.
    for (int32_t expected : { 1, 0 }) {
        touches->down(1, middle);
        clock->advance(0.05);
        touches->up(1);
        EXPECT_EQ(control->position(), expected);
        EXPECT_EQ(events, expected == 1 ? 1 : 2);
        // The model is there at once; what is on screen is still on its way.
        EXPECT_EQ(control->thumbView()->center(), control->centerForThumbInPosition(expected));
        EXPECT_TRUE(control->thumbView()->hasAnimations());
        clock->advance(0.15);
        loop.runUntilIdle();
        // 0.15 seconds into the slide, the on-screen centre lies strictly between the two ends.
        const double x = control->thumbView()->presentationCenter().x;
        EXPECT_GT(x, 15.5);
        EXPECT_LT(x, 64.5);
        settle();
        EXPECT_FALSE(control->thumbView()->hasAnimations());
        EXPECT_EQ(control->thumbView()->presentationCenter(), control->centerForThumbInPosition(expected));
    }
}

TEST_F(SliderSwitchTest, OnReleaseTheThumbIsThrownTheWayItMovedOrToTheNearerSide)
{
    struct Step {
        double dx;
        double seconds; // since the step before
    };
    struct Case {
        const char* name;
        int32_t start;
        std::vector<Step> drag; // the first step (beyond 10 points) starts the drag and moves nothing
        bool restBeforeLifting;
        double thumbBeforeLifting;
        int32_t position;
        int events;
    };
    const std::vector<Step> slowRight { { 11, 0.1 }, { 5, 0.1 }, { 5, 0.1 }, { 5, 0.1 }, { 5, 0.1 }, { 5, 0.1 }, { 5, 0.1 } };
    // Worked thumb positions: a left flick from 64.5 moves by -12 after the -11 drag start, giving
    // 52.5. A right flick from 15.5 gives 27.5, yet the speed still throws the thumb to 1. A slow
    // drag moves 6 × 5 = 30 to 45.5, right of the middle at 40, so it ends at 1. Stopping at 15.5
    // + 24.5 = 40 exactly leaves it at 0 with no event. A drag pinned at 15.5 and then moved 20
    // back rests at 35.5, which is nearer the left.
    const Case cases[] = {
        { "a fast flick to the left", 1, { { -11, 0.01 }, { -12, 0.01 } }, false, 52.5, 0, 1 },
        { "a fast flick to the right from near the left end", 0, { { 11, 0.01 }, { 12, 0.01 } }, false, 27.5, 1, 1 },
        { "a fast flick the way it already is", 1, { { 11, 0.01 }, { 12, 0.01 } }, false, 64.5, 1, 0 },
        { "a slow release right of the middle (50 points a second)", 0, slowRight, false, 45.5, 1, 1 },
        { "a slow release exactly in the middle", 0,
          { { 11, 0.1 }, { 5, 0.1 }, { 5, 0.1 }, { 5, 0.1 }, { 5, 0.1 }, { 4.5, 0.1 } }, false, 40, 0, 0 },
        { "dragged far past the right end", 0, { { 11, 0.1 }, { 200, 0.1 } }, true, 64.5, 1, 1 },
        { "dragged past the left end and back a little", 1, { { -11, 0.1 }, { -200, 0.1 }, { 20, 0.5 } }, true, 35.5, 0, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // events is cleared around makeSwitch so that only the touch's events are counted.
        events = 0;
        auto control = makeSwitch(c.start);
        events = 0;
        // The finger starts on the thumb's centre for the starting position.
        CGPoint finger = control->convertPoint_toView(control->centerForThumbInPosition(c.start), nullptr);
        touches->down(1, finger);
        for (const Step& step : c.drag) {
            clock->advance(step.seconds);
            finger.x += step.dx;
            touches->move(1, finger);
        }
        EXPECT_EQ(control->thumbView()->center().x, c.thumbBeforeLifting);
        EXPECT_EQ(control->position(), c.start) << "the position waits for the finger to lift";
        // Resting half a second before lifting makes the release slow, so the nearer side decides
        // and not the earlier motion.
        if (c.restBeforeLifting)
            clock->advance(0.5);
        touches->up(1);
        EXPECT_EQ(control->position(), c.position);
        EXPECT_EQ(events, c.events);
        settle();
        // After settling, the thumb has reached the centre for the final position.
        EXPECT_EQ(control->thumbView()->center(), control->centerForThumbInPosition(c.position));
        control->removeFromSuperview();
    }
}

TEST_F(SliderSwitchTest, RectanglesAlignToThePixelGrid)
{
    struct Case {
        double scale;
        CGRect expected;
    };
    // Origins snap down and sizes round up to whole pixels: at scale 2, 10.1 becomes 21 pixels, or
    // 10.5; at scale 3, 30.3 pixels becomes 31, or 10.333...; at scale 1 it becomes 11.
    const Case cases[] = {
        { 2, CGRectMake(0, 0, 10.5, 10.5) },
        { 3, CGRectMake(0, 0, 10.333333333333334, 10.333333333333334) },
        { 1, CGRectMake(0, 0, 11, 11) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(rect_aligned_to_pixels_with_scale(0.3, 0.3, 10.1, 10.1, c.scale), c.expected) << c.scale;
    // The size is rounded up by itself, not the far edge: 0.75 + 1.1 would reach 2 at scale 1.
    EXPECT_EQ(rect_aligned_to_pixels_with_scale(0.75, 1.5, 1.1, 0.2, 1), CGRectMake(0, 1, 2, 1));
    // Without an explicit scale, the result matches the scale-2 case here.
    EXPECT_EQ(rect_aligned_to_pixels(0.3, 0.3, 10.1, 10.1), CGRectMake(0, 0, 10.5, 10.5));
}

TEST_F(SliderSwitchTest, RendersBothPositionsAndTheSlimThumb)
{
    auto panel = UIView::initWithFrame(CGRectMake(0, 0, 220, 51));
    panel->setBackgroundColor(QMUIAppearance::popoverContentBackgroundColor());
    auto hard = UIImage::imageNamed("brush_hard");
    auto soft = UIImage::imageNamed("brush_soft");
    std::vector<std::shared_ptr<QMUISliderSwitch>> switches;
    for (int i = 0; i < 2; ++i) {
        // Two 90-point switches placed 110 points apart, one at each position; only the second
        // uses the slim highlight.
        auto control = QMUISliderSwitch::initWithFrame(CGRectMake(10 + i * 110, 10, 90, 31));
        control->setIcon_forPosition(hard, 0);
        control->setIcon_forPosition(soft, 1);
        control->setPosition(i);
        control->setUseSlimHighlight(i == 1);
        panel->addSubview(control);
        switches.push_back(control);
    }
    panel->layoutIfNeeded();
    // Layout alone puts the second thumb at its position-1 centre.
    EXPECT_EQ(switches[1]->thumbView()->center(), switches[1]->centerForThumbInPosition(1));
    // The image is written next to the test executable, found through /proc/self/exe, and rendered
    // at scale 2.
    const auto png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "SliderSwitch.png";
    EXPECT_TRUE(panel->renderToPNG(png.string(), 2)) << png;
}

} // namespace
