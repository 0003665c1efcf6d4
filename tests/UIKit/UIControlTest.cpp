/*
 * Drives UIKit controls with synthesized touches and checks the control events they send, their
 * state and how they look. recordEvents attaches one action per event kind, each appending the
 * kind's short name to a log, so an expected log reads as the exact order of events. Taps that
 * follow one another wait a second so the second is not taken as a repeat, and drag advances the
 * run loop between moves. Each control is built in the TouchTest window, with touches given in
 * window coordinates; the last test renders a panel and samples its pixels.
 */
#include "TouchTestSupport.h"

#include "Image.h"
#include "PixelTestSupport.h"
#include "UIKitDrawingTestSupport.h"
#include "UIActivityIndicatorView.h"
#include "UIButton.h"
#include "UIControl.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UIPageControl.h"
#include "UISegmentedControl.h"
#include "UISlider.h"
#include "UISwitch.h"
#include "UITapGestureRecognizer.h"

#include <cmath>
#include <map>

using namespace platform;
using tavric::test::pixelAt;
using tavric::test::RGBA;
using tavric::test::TouchTest;
using Log = std::vector<std::string>;

namespace {

// Short names for the event kinds; recordEvents walks this map, so each kind here gets its own
// action.
const std::map<UIControlEvents, std::string> eventNames {
    { UIControlEventTouchDown, "down" },
    { UIControlEventTouchDownRepeat, "downRepeat" },
    { UIControlEventTouchDragInside, "dragInside" },
    { UIControlEventTouchDragOutside, "dragOutside" },
    { UIControlEventTouchDragEnter, "enter" },
    { UIControlEventTouchDragExit, "exit" },
    { UIControlEventTouchUpInside, "upInside" },
    { UIControlEventTouchUpOutside, "upOutside" },
    { UIControlEventTouchCancel, "cancel" },
    { UIControlEventValueChanged, "valueChanged" },
    { UIControlEventPrimaryActionTriggered, "primary" },
};

// Records every event of the control, one action per event so that each is named.
void recordEvents(UIControl& control, Log& log)
{
    for (const auto& [event, name] : eventNames)
        control.addTarget_forControlEvents([&log, name = name](UIControl&, UIEvent*) { log.push_back(name); }, event);
}

std::shared_ptr<UIImage> whiteImage(uint32_t width, uint32_t height)
{
    return UIImage::imageWithCGImage(tavric::test::solidImage(width, height, { 255, 255, 255, 255 }));
}

// Drags one finger from a point to another in steps, the clock moving a little between steps.
void drag(TouchSynthesizer& touches, platform::RunLoop& loop, CGPoint from, CGPoint to, int steps = 5)
{
    touches.down(0, from);
    // Each step moves the clock 16 ms, then moves the finger a further fraction of the way, ending
    // exactly at the target; the finger stays down for the caller to lift or cancel.
    for (int i = 1; i <= steps; ++i) {
        loop.advance(0.016);
        const double f = double(i) / steps;
        touches.move(0, { from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f });
    }
}

} // namespace

using UIControlTest = TouchTest;

TEST_F(UIControlTest, ATouchEndsInsideWithinTheDragMarginAndOutsideBeyondIt)
{
    // Where the finger lifts after coming down in a button at (100, 100, 100, 40).
    struct Case {
        CGPoint lift;
        Log expected;
    };
    // The button spans x 100 to 200 and y 100 to 140. Lifts 60 points right and 69 points below
    // still count as inside, while 80 right or 80 above count as outside, so the margin lies
    // between 69 and 80 points.
    const std::vector<Case> cases {
        { { 150, 120 }, { "down", "dragInside", "upInside", "primary" } },
        { { 260, 120 }, { "down", "dragInside", "upInside", "primary" } }, // 60 points right: still inside
        { { 150, 209 }, { "down", "dragInside", "upInside", "primary" } }, // 69 points below
        { { 280, 120 }, { "down", "dragOutside", "exit", "upOutside" } }, // 80 points right
        { { 150, 20 }, { "down", "dragOutside", "exit", "upOutside" } },
    };
    auto button = UIButton::buttonWithType(UIButtonType::System);
    button->setFrame(CGRectMake(100, 100, 100, 40));
    window->addSubview(button);
    for (const auto& c : cases) {
        Log events;
        recordEvents(*button, events);
        touches->down(0, { 150, 120 });
        // The press alone highlights and starts tracking, before any move.
        EXPECT_TRUE(button->isHighlighted());
        EXPECT_TRUE(button->isTracking());
        touches->move(0, c.lift);
        // The highlight follows whether the finger is inside, which holds exactly for the cases
        // ending in primary.
        EXPECT_EQ(button->isHighlighted(), c.expected.back() == "primary");
        touches->up(0);
        EXPECT_FALSE(button->isHighlighted());
        EXPECT_FALSE(button->isTracking());
        EXPECT_EQ(events, c.expected) << c.lift;
        // This round's log goes out of scope, so the actions writing to it are removed before the
        // next round adds its own.
        button->removeTarget_forControlEvents(0, UIControlEventAllEvents);
        wait(1); // no double tap
    }
}

TEST_F(UIControlTest, DraggingOutAndBackReportsExitAndEnterAndACancelledTouchIsACancel)
{
    auto button = UIButton::buttonWithType(UIButtonType::Custom);
    button->setFrame(CGRectMake(100, 100, 100, 40));
    window->addSubview(button);
    Log events;
    recordEvents(*button, events);
    touches->down(0, { 150, 120 });
    // Far outside: the first move sends dragOutside then exit, the second only dragOutside, and
    // the move back sends dragInside then enter.
    touches->move(0, { 400, 120 });
    touches->move(0, { 410, 120 });
    touches->move(0, { 150, 130 });
    // A cancel ends the touch with cancel instead of an up event and drops the highlight.
    touches->cancel(0);
    EXPECT_EQ(events, (Log { "down", "dragOutside", "exit", "dragOutside", "dragInside", "enter", "cancel" }));
    EXPECT_FALSE(button->isHighlighted());

    // A second tap soon after the first repeats the touch down.
    events.clear();
    touches->down(0, { 150, 120 });
    touches->up(0);
    // The second tap starts 0.1 s after the first, close enough for downRepeat to follow its down.
    wait(0.1);
    touches->down(0, { 150, 120 });
    touches->up(0);
    EXPECT_EQ(events, (Log { "down", "upInside", "primary", "down", "downRepeat", "upInside", "primary" }));
}

TEST_F(UIControlTest, ADisabledControlHandsItsTouchesOnAndActionsCanBeRemoved)
{
    // Once the button is disabled, the view behind takes the touch, as the fixture's log of began
    // and ended shows.
    auto back = addView("back", CGRectMake(0, 0, 400, 400));
    auto button = UIButton::buttonWithType(UIButtonType::System);
    button->setFrame(CGRectMake(100, 100, 100, 40));
    back->addSubview(button);
    Log events;
    // One action for two events; the returned id lets each event be removed from it separately.
    const size_t tapped = button->addTarget_forControlEvents(
        [&](UIControl& sender, UIEvent* event) {
            EXPECT_EQ(&sender, button.get());
            EXPECT_NE(event, nullptr);
            events.push_back("tapped");
        },
        UIControlEventTouchUpInside | UIControlEventTouchDown);
    EXPECT_EQ(button->allControlEvents(), UIControlEventTouchUpInside | UIControlEventTouchDown);

    button->setEnabled(false);
    EXPECT_EQ(button->state(), UIControlStateDisabled);
    touches->down(0, { 150, 120 });
    EXPECT_FALSE(button->isHighlighted());
    touches->up(0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(log, (Log { "back began 1", "back ended 1" }));

    button->setEnabled(true);
    // Only touch down is removed, so the next tap reports once, on the up inside.
    button->removeTarget_forControlEvents(tapped, UIControlEventTouchDown);
    // Waiting keeps this tap from being a repeat of the last one.
    wait(1);
    touches->down(0, { 150, 120 });
    touches->up(0);
    EXPECT_EQ(events, (Log { "tapped" }));
    button->removeTarget_forControlEvents(tapped, UIControlEventTouchUpInside);
    EXPECT_EQ(button->allControlEvents(), 0u);
    // Called by code, with no event.
    button->addTarget_forControlEvents([&](UIControl&, UIEvent* event) { events.push_back(event ? "event" : "code"); },
                                       UIControlEventValueChanged);
    // Only the new value-changed action is left, and an action sent from code gets a null event.
    button->sendActionsForControlEvents(UIControlEventValueChanged | UIControlEventTouchDown);
    EXPECT_EQ(events, (Log { "tapped", "code" }));
}

TEST_F(UIControlTest, AButtonShowsTheValuesOfItsStateFallingBackToNormal)
{
    auto button = UIButton::buttonWithType(UIButtonType::Custom);
    button->setTitle_forState("Reset all", UIControlStateNormal);
    button->setTitle_forState("Selected", UIControlStateSelected);
    button->setTitleColor_forState(UIColor::redColor(), UIControlStateNormal);
    button->setTitleColor_forState(UIColor::grayColor(), UIControlStateDisabled);
    // The normal values show while no other state applies.
    EXPECT_EQ(button->currentTitle(), "Reset all");
    EXPECT_EQ(button->titleLabel()->text(), "Reset all");
    EXPECT_TRUE(UIColor::isEqual(button->titleLabel()->textColor(), UIColor::redColor()));

    button->setEnabled(false);
    // Disabled has no title of its own, so normal's shows, but it does have its own colour.
    EXPECT_EQ(button->titleLabel()->text(), "Reset all");
    EXPECT_TRUE(UIColor::isEqual(button->titleLabel()->textColor(), UIColor::grayColor()));
    button->setEnabled(true);
    button->setSelected(true);
    EXPECT_EQ(button->titleLabel()->text(), "Selected");
    // Selected has a title but no colour, so the colour falls back to normal's red.
    EXPECT_TRUE(UIColor::isEqual(button->currentTitleColor(), UIColor::redColor()));
    // The combined state has no title set and falls back to normal's, not to selected's.
    EXPECT_EQ(button->titleForState(UIControlStateSelected | UIControlStateHighlighted), "Reset all");

    // Images: the selected one when selected; a custom button dims an image it has no highlighted
    // image for.
    auto normal = whiteImage(20, 20), selected = whiteImage(24, 24);
    button->setImage_forState(normal, UIControlStateNormal);
    button->setImage_forState(selected, UIControlStateSelected);
    EXPECT_EQ(button->imageView()->image(), selected);
    button->setSelected(false);
    EXPECT_EQ(button->imageView()->image(), normal);
    EXPECT_EQ(button->imageView()->alpha(), 1);
    button->setHighlighted(true);
    EXPECT_LT(button->imageView()->alpha(), 1);
    button->setAdjustsImageWhenHighlighted(false);
    EXPECT_EQ(button->imageView()->alpha(), 1);

    // A system button tints its title and draws its images as templates.
    auto system = UIButton::buttonWithType(UIButtonType::System);
    system->setTintColor(UIColor::orangeColor());
    system->setTitle_forState("Open Settings app", UIControlStateNormal);
    system->setImage_forState(normal, UIControlStateNormal);
    EXPECT_TRUE(UIColor::isEqual(system->titleLabel()->textColor(), UIColor::orangeColor()));
    EXPECT_EQ(system->imageView()->image()->renderingMode(), UIImageRenderingMode::AlwaysTemplate);
    system->setEnabled(false);
    // Disabling lowers the alpha of the tinted title colour.
    EXPECT_LT(system->titleLabel()->textColor()->alpha(), 1);
}

TEST_F(UIControlTest, AButtonLaysOutImageAndTitleTogetherInItsInsets)
{
    auto button = UIButton::buttonWithType(UIButtonType::Custom);
    button->setTitle_forState("Done", UIControlStateNormal);
    button->setImage_forState(whiteImage(20, 20), UIControlStateNormal);
    button->setContentEdgeInsets(UIEdgeInsetsMake(4, 10, 4, 10));
    const CGSize title = button->titleLabel()->sizeThatFits({ 1000, 1000 });
    const CGSize fits = button->sizeThatFits(CGSizeZero);
    // Width: 10 + 10 of content insets, the 20-point image and the title, rounded up; height: the
    // taller of image and title, plus 4 + 4.
    EXPECT_EQ(fits.width, std::ceil(20 + title.width + 20));
    EXPECT_EQ(fits.height, std::ceil(std::max<CGFloat>(20, title.height) + 8));

    button->setFrame(CGRectMake(0, 0, 200, 60));
    button->layoutIfNeeded();
    // In a 200 by 60 frame the pair is centred on x 100, and the image on y 30.
    const CGRect image = button->imageView()->frame(), label = button->titleLabel()->frame();
    EXPECT_EQ(image.size, CGSizeMake(20, 20));
    EXPECT_EQ(image.maxX(), label.minX()); // side by side
    EXPECT_NEAR((image.minX() + label.maxX()) / 2, 100, 0.5); // centred together
    EXPECT_NEAR(CGRectGetMidY(image), 30, 0.5);

    // A title inset moves a centred title by half of it; right alignment ends at the content inset.
    button->setTitleEdgeInsets(UIEdgeInsetsMake(0, 20, 0, 0));
    button->layoutIfNeeded();
    EXPECT_NEAR(button->titleLabel()->frame().minX(), label.minX() + 10, 0.5);
    button->setTitleEdgeInsets(UIEdgeInsetsZero);
    button->setContentHorizontalAlignment(UIControlContentHorizontalAlignment::Right);
    button->layoutIfNeeded();
    // Right alignment ends the title at 200 − 10, the right content inset, and aligns the label's
    // text to match.
    EXPECT_NEAR(button->titleLabel()->frame().maxX(), 190, 0.5);
    EXPECT_EQ(button->titleLabel()->textAlignment(), NSTextAlignment::Right);
}

TEST_F(UIControlTest, ASliderFollowsTheThumbItWasTakenByAndReportsItsEvents)
{
    // 328 wide at x 100; with a 14-point margin each side, the thumb's centre travels 300 points,
    // from 114 to 414.
    auto slider = UISlider::initWithFrame(CGRectMake(100, 100, 328, 32));
    slider->setMinimumValue(-1);
    slider->setMaximumValue(1);
    window->addSubview(slider);
    Log events;
    recordEvents(*slider, events);
    std::vector<float> values;
    slider->addTarget_forControlEvents([&](UIControl&, UIEvent*) { values.push_back(slider->value()); },
                                       UIControlEventValueChanged);
    // Value 0 puts the thumb's centre in the middle: 100 + 14 + 150.
    EXPECT_EQ(slider->value(), 0);
    const CGFloat centre = 264;

    // Taken 5 points right of its centre, dragged 75 points right (a quarter of the 300-point
    // travel), then out below and released there.
    touches->down(0, { centre + 5, 116 });
    touches->move(0, { centre + 5 + 75, 116 });
    // 75 of 300 points is a quarter of the range of 2, so 0 becomes 0.5; taking the thumb
    // off-centre makes it follow the finger without a jump.
    EXPECT_FLOAT_EQ(slider->value(), 0.5f);
    touches->move(0, { centre + 5 + 75, 300 });
    touches->up(0);
    // The value changes as the thumb moves, before the drag is reported.
    EXPECT_EQ(events, (Log { "down", "valueChanged", "dragInside", "dragOutside", "exit", "upOutside" }));
    // Moving straight down changes no value, so only one change is reported.
    EXPECT_EQ(values, (std::vector<float> { 0.5f }));

    // Past the end the thumb stays at the end; a cancel is reported as such.
    events.clear();
    wait(1);
    // 339 is the thumb's centre at 0.5: 114 + 0.75 × 300.
    touches->down(0, { 100 + 14 + 225, 116 });
    touches->move(0, { 1000, 116 });
    // Dragged far past the end, the value stops at the maximum.
    EXPECT_EQ(slider->value(), 1);
    touches->cancel(0);
    EXPECT_EQ(events, (Log { "down", "valueChanged", "dragOutside", "exit", "cancel" }));

    // A touch beside the thumb moves nothing but is still a touch down and up.
    events.clear();
    wait(1);
    // At value 1 the thumb is centred at 414, so x 120 misses it.
    touches->down(0, { 120, 116 });
    touches->move(0, { 200, 116 });
    touches->up(0);
    EXPECT_EQ(slider->value(), 1);
    EXPECT_EQ(events, (Log { "down", "dragInside", "upInside" }));
}

TEST_F(UIControlTest, ANonContinuousSliderReportsOnceWhenReleased)
{
    auto slider = UISlider::initWithFrame(CGRectMake(100, 100, 328, 32));
    slider->setContinuous(false);
    window->addSubview(slider);
    int changes = 0;
    slider->addTarget_forControlEvents([&](UIControl&, UIEvent*) { ++changes; }, UIControlEventValueChanged);
    // From 114 to 264 is half the travel; with continuous off, nothing is reported until the
    // finger lifts.
    drag(*touches, loop, { 114, 116 }, { 264, 116 });
    EXPECT_EQ(changes, 0);
    touches->up(0);
    EXPECT_EQ(changes, 1);
    EXPECT_FLOAT_EQ(slider->value(), 0.5f);

    // Values set by code are clamped and send nothing; the range keeps itself ordered.
    slider->setValue(7);
    // 7 is clamped to the maximum of 1.
    EXPECT_EQ(slider->value(), 1);
    slider->setValue(std::nanf(""));
    // A NaN is rejected and the value stays at 1.
    EXPECT_EQ(slider->value(), 1);
    slider->setMinimumValue(2);
    // A minimum above the maximum raises the maximum with it and pulls the value up; no change
    // made by code sends an action.
    EXPECT_EQ(slider->maximumValue(), 2);
    EXPECT_EQ(slider->value(), 2);
    EXPECT_EQ(changes, 1);
}

TEST_F(UIControlTest, ASliderAnimatesItsThumbAndKeepsItInFrontOfAddedViews)
{
    auto slider = UISlider::initWithFrame(CGRectMake(0, 100, 328, 32));
    window->addSubview(slider);
    auto track = UIImageView::initWithFrame(slider->bounds());
    slider->addSubview(track);
    slider->sendSubviewToBack(track);
    auto marker = UIImageView::initWithFrame(CGRectMake(160, 0, 8, 32));
    slider->addSubview(marker);
    slider->layoutIfNeeded();
    // Layout puts the thumb back in front of the marker added after it, while the track sent to
    // the back stays first.
    EXPECT_NE(slider->subviews().back(), marker);
    EXPECT_EQ(slider->subviews().front(), track);

    const CGRect thumbBefore = slider->subviews().back()->frame();
    slider->setValue_animated(1, true);
    EXPECT_EQ(slider->value(), 1);
    const auto thumb = slider->subviews().back();
    // The model frame is at the end at once, flush with the right edge; the presentation frame
    // starts where the thumb was and is in between halfway through.
    EXPECT_EQ(thumb->frame().maxX(), 328);
    EXPECT_EQ(thumb->presentationFrame().minX(), thumbBefore.minX());
    wait(UISlider::valueAnimationDuration / 2);
    EXPECT_GT(thumb->presentationFrame().minX(), thumbBefore.minX());
    EXPECT_LT(thumb->presentationFrame().maxX(), 328);
    wait(UISlider::valueAnimationDuration);
    EXPECT_EQ(thumb->presentationFrame().maxX(), 328);
}

TEST_F(UIControlTest, ASwitchFlipsOnATapThatEndsInside)
{
    auto toggle = UISwitch::initWithFrame(CGRectMake(100, 100, 200, 200));
    // The given 200 by 200 frame is replaced by a fixed 51 by 31 size.
    EXPECT_EQ(toggle->frame(), CGRectMake(100, 100, 51, 31));
    window->addSubview(toggle);
    Log events;
    recordEvents(*toggle, events);
    touches->down(0, { 120, 115 });
    touches->up(0);
    EXPECT_TRUE(toggle->isOn());
    // The value changes, with primary, before upInside is reported.
    EXPECT_EQ(events, (Log { "down", "valueChanged", "primary", "upInside" }));

    events.clear();
    wait(1);
    touches->down(0, { 120, 115 });
    touches->move(0, { 400, 400 });
    touches->up(0);
    EXPECT_TRUE(toggle->isOn());
    // Dragged out before lifting, the switch keeps its value.
    EXPECT_EQ(events, (Log { "down", "dragOutside", "exit", "upOutside" }));

    toggle->setOn_animated(false, true);
    EXPECT_FALSE(toggle->isOn());
    // Setting the value from code sends no event.
    EXPECT_EQ(events.size(), 4u);
    wait(1);
}

TEST_F(UIControlTest, ASegmentedControlSelectsTheTappedEnabledSegment)
{
    auto control = UISegmentedControl::initWithItems({ std::string("Hard"), std::string("Soft"), whiteImage(16, 16) });
    EXPECT_EQ(control->numberOfSegments(), 3u);
    EXPECT_EQ(control->frame().size.height, UISegmentedControl::defaultHeight);
    control->setFrame(CGRectMake(100, 100, 300, 32));
    control->setSelectedSegmentIndex(0);
    window->addSubview(control);
    Log events;
    recordEvents(*control, events);
    // 300 points over three segments gives 100 each, measured in the control's own coordinates.
    EXPECT_EQ(control->rectForSegmentAtIndex(1), CGRectMake(100, 0, 100, 32));

    // Window x 250 is control x 150, inside segment 1.
    touches->down(0, { 250, 116 });
    touches->up(0);
    EXPECT_EQ(control->selectedSegmentIndex(), 1);
    EXPECT_EQ(events, (Log { "down", "valueChanged", "primary", "upInside" }));

    // The selected segment again, a disabled one, or one left by dragging off: no change.
    struct Case {
        CGPoint down, up;
    };
    // The cases are segment 1 again, disabled segment 2 at x 350, and segment 0 left by dragging
    // below the control.
    control->setEnabled_forSegmentAtIndex(false, 2);
    for (const Case& c : { Case { { 250, 116 }, { 250, 116 } }, Case { { 350, 116 }, { 350, 116 } },
                           Case { { 150, 116 }, { 150, 300 } } }) {
        events.clear();
        wait(1);
        touches->down(0, c.down);
        touches->move(0, c.up);
        touches->up(0);
        EXPECT_EQ(control->selectedSegmentIndex(), 1) << c.down;
        EXPECT_EQ(std::count(events.begin(), events.end(), "valueChanged"), 0) << c.down;
    }

    // A momentary control reports the segment, then shows none selected.
    control->setMomentary(true);
    int64_t reported = -2;
    control->addTarget_forControlEvents([&](UIControl&, UIEvent*) { reported = control->selectedSegmentIndex(); },
                                        UIControlEventValueChanged);
    wait(1);
    touches->down(0, { 150, 116 });
    touches->up(0);
    EXPECT_EQ(reported, 0);
    EXPECT_EQ(control->selectedSegmentIndex(), UISegmentedControlNoSegment);

    // Edits keep the selection on its segment; bad indexes are ignored.
    control->setMomentary(false);
    control->setSelectedSegmentIndex(1);
    // Inserting before the selected segment moves the selection from 1 to 2.
    control->insertSegmentWithTitle_atIndex_animated("First", 0, false);
    EXPECT_EQ(control->selectedSegmentIndex(), 2);
    control->removeSegmentAtIndex_animated(2, false);
    // Removing the selected segment leaves none selected; the segments are now First, Hard and the
    // image.
    EXPECT_EQ(control->selectedSegmentIndex(), UISegmentedControlNoSegment);
    // Index 9 is out of range, so both this and the title change below are ignored.
    control->setSelectedSegmentIndex(9);
    EXPECT_EQ(control->selectedSegmentIndex(), UISegmentedControlNoSegment);
    control->setTitle_forSegmentAtIndex("x", 9);
    EXPECT_EQ(control->titleForSegmentAtIndex(0), "First");
    EXPECT_FALSE(control->titleForSegmentAtIndex(2)); // the image
}

TEST_F(UIControlTest, APageControlTurnsOnePageTowardsTheTap)
{
    auto pages = UIPageControl::initWithFrame(CGRectMake(0, 100, 400, 37));
    pages->setNumberOfPages(3);
    window->addSubview(pages);
    Log events;
    recordEvents(*pages, events);
    struct Case {
        CGFloat x;
        int64_t page;
    };
    // A tap right of centre goes one page forward and a tap left of centre one page back; at the
    // last page a further right tap stays at 2 and sends no change, hence three changes for four
    // taps.
    for (const Case& c : { Case { 300, 1 }, Case { 300, 2 }, Case { 390, 2 }, Case { 10, 1 } }) {
        wait(1);
        touches->down(0, { c.x, 118 });
        touches->up(0);
        EXPECT_EQ(pages->currentPage(), c.page) << c.x;
    }
    EXPECT_EQ(std::count(events.begin(), events.end(), "valueChanged"), 3);
    pages->setCurrentPage(10);
    // The page is clamped to the range, and shrinking to one page pulls it to 0.
    EXPECT_EQ(pages->currentPage(), 2);
    pages->setNumberOfPages(1);
    EXPECT_EQ(pages->currentPage(), 0);
    EXPECT_EQ(pages->sizeForNumberOfPages(3).width, 3 * 7 + 2 * 9);
}

TEST_F(UIControlTest, TheSpinnerTurnsOnTheDisplayLinkOnlyWhileAnimatingInAWindow)
{
    auto spinner = UIActivityIndicatorView::initWithActivityIndicatorStyle(UIActivityIndicatorViewStyle::Large);
    EXPECT_EQ(spinner->frame().size, CGSizeMake(37, 37));
    EXPECT_TRUE(spinner->isHidden());
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    // Started outside a window, the spinner shows but schedules no frames.
    EXPECT_EQ(loop.pendingCount(), 0u); // not in a window: no frames

    window->addSubview(spinner);
    // Joining the window while animating schedules frames.
    EXPECT_GT(loop.pendingCount(), 0u);
    wait(0.25 + 0.01);
    // 0.26 s in, the third spoke shows; one further second later, the same spoke is expected.
    EXPECT_EQ(spinner->currentSpoke(), 3);
    wait(1);
    EXPECT_EQ(spinner->currentSpoke(), 3);

    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    // Stopping hides the spinner and leaves nothing scheduled.
    EXPECT_EQ(loop.pendingCount(), 0u);
    spinner->setHidesWhenStopped(false);
    EXPECT_FALSE(spinner->isHidden());
    spinner->startAnimating();
    spinner->removeFromSuperview();
    // Leaving the window stops the frames even while the spinner is still animating.
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(UIControlTest, ControlsDrawInTheirTintAndStateColours)
{
    const auto tint = UIColor::colorWithRed_green_blue_alpha(1, 0.5, 0, 1);
    auto panel = UIView::initWithFrame(CGRectMake(0, 0, 400, 100));
    panel->setBackgroundColor(UIColor::blackColor());
    // The subviews pick up the panel's tint.
    panel->setTintColor(tint);
    auto on = UISwitch::initWithFrame(CGRectMake(10, 10, 0, 0));
    on->setOn(true);
    auto off = UISwitch::initWithFrame(CGRectMake(70, 10, 0, 0));
    auto slider = UISlider::initWithFrame(CGRectMake(130, 10, 228, 32));
    slider->setValue(0.5);
    auto segments = UISegmentedControl::initWithItems({ std::string("A"), std::string("B") });
    segments->setFrame(CGRectMake(10, 60, 200, 32));
    segments->setSelectedSegmentIndex(0);
    for (const auto& view : std::vector<std::shared_ptr<UIView>> { on, off, slider, segments })
        panel->addSubview(view);
    // Rendered at scale 2, so at() doubles point coordinates to find the pixel.
    auto image = panel->renderToImage(2);
    ASSERT_TRUE(image);
    auto at = [&](double x, double y) { return pixelAt(*image, uint32_t(x * 2), uint32_t(y * 2)); };
    const RGBA orange { 255, 128, 0, 255 };
    // Both switches are 31 tall from y 10, so y 25.5 samples them at their middle height.
    EXPECT_TRUE(tavric::test::near(at(10 + 8, 10 + 15.5), orange)) << "on track, left of the thumb";
    EXPECT_TRUE(tavric::test::near(at(70 + 45, 10 + 15.5), RGBA { 64, 64, 64, 255 })) << "off track, right of the thumb";
    // This 228-point slider's thumb travels from 144 to 344, so at 0.5 its centre is at 244; x 140
    // lies in the minimum track and x 350 in the maximum track.
    EXPECT_TRUE(tavric::test::near(at(140, 26), orange)) << "minimum track";
    EXPECT_TRUE(tavric::test::near(at(350, 26), RGBA { 77, 77, 77, 255 })) << "maximum track";
    EXPECT_TRUE(tavric::test::near(at(244, 26), RGBA { 217, 217, 217, 255 })) << "thumb";
    // Segment 0 spans x 10 to 110 and is selected; x 190 is in unselected segment 1, where black
    // is expected.
    EXPECT_TRUE(tavric::test::near(at(20, 65), orange)) << "selected segment";
    EXPECT_TRUE(tavric::test::near(at(190, 65), RGBA { 0, 0, 0, 255 })) << "other segment";
}
