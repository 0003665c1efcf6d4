/*
 * Tests a slider that moves in fixed steps. Scroll-wheel notches move it, and so do the arrow keys
 * once a touch has made it first responder. Each step is a fiftieth of the range, and a move is
 * reported as a whole touch: down, changed, then up. makeSlider records every control event by
 * name in events, so each test compares the exact sequence. Only the keyboard test sets window,
 * which TearDown then hides.
 */
#include "ToolkitFixture.h"

#include "SteppingSlider.h"
#include "TouchSynthesizer.h"
#include "UIApplication.h"
#include "UIWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace platform;

namespace {

class SteppingSliderTest : public tavric::test::ToolkitTest {
protected:
    // A slider over the range at the value, recording its events by name.
    std::shared_ptr<SteppingSlider> makeSlider(float minimum, float maximum, float value)
    {
        auto slider = SteppingSlider::initWithFrame(CGRectMake(100, 100, 280, 32));
        slider->setMinimumValue(minimum);
        slider->setMaximumValue(maximum);
        slider->setValue(value);
        const std::pair<UIControlEvents, const char*> names[] = {
            { UIControlEventTouchDown, "down" }, { UIControlEventValueChanged, "changed" }, { UIControlEventTouchUpInside, "up" },
            { UIControlEventTouchUpOutside, "up outside" }, { UIControlEventTouchCancel, "cancel" } };
        // Each handler copies its name into a std::string, so the recorded name does not depend on
        // the array outliving the slider.
        for (const auto& [event, name] : names)
            slider->addTarget_forControlEvents([this, name = std::string(name)](UIControl&, UIEvent*) { events.push_back(name); },
                                               event);
        return slider;
    }
    void TearDown() override
    {
        if (window)
            window->setHidden(true);
        ToolkitTest::TearDown();
    }

    std::vector<std::string> events;
    std::shared_ptr<UIWindow> window;
};

} // namespace

// Each step is a fiftieth of the range, sent as a whole drag; at an end nothing is sent.
TEST_F(SteppingSliderTest, AStepMovesAFiftiethOfTheRangeAndEndsLikeARelease)
{
    // With the range 0.1 to 4.5, a step is 4.4 / 50 = 0.088, so 1.0 goes to 1.088 or 0.912. With
    // the range 0 to 10, three steps move 0.6. At 0.99, a step of 0.02 is clamped to 1 and still
    // sends events. Pushing past an end, zero steps and NaN steps change nothing and send nothing.
    const struct {
        float minimum, maximum, start;
        double steps;
        float expected;
        bool sends;
    } cases[] = {
        { 0.1f, 4.5f, 1.0f, 1, 1.088f, true },   { 0.1f, 4.5f, 1.0f, -1, 0.912f, true },
        { 0, 10, 5, 3, 5.6f, true },             { 0, 1, 0.99f, 1, 1, true },
        { 0, 1, 1, 1, 1, false },                { 0, 1, 0, -2, 0, false },
        { 0, 1, 0.5f, 0, 0.5f, false },          { 0, 1, 0.5f, std::nan(""), 0.5f, false },
    };
    for (const auto& c : cases) {
        events.clear();
        auto slider = makeSlider(c.minimum, c.maximum, c.start);
        slider->scrollWheelWithNotches(c.steps);
        EXPECT_NEAR(slider->value(), c.expected, 1e-5) << c.start << " by " << c.steps;
        const std::vector<std::string> expected
            = c.sends ? std::vector<std::string> { "down", "changed", "up" } : std::vector<std::string> {};
        EXPECT_EQ(events, expected) << c.start << " by " << c.steps;
    }
}

// A touch on the slider gives it the keyboard; the arrows then step it.
TEST_F(SteppingSliderTest, TheArrowKeysStepAFocusedSlider)
{
    window = UIWindow::initWithFrame(CGRectMake(0, 0, 1024, 768));
    window->makeKeyAndVisible();
    auto slider = makeSlider(0, 10, 5);
    window->addSubview(slider);
    window->layoutIfNeeded();
    auto& application = UIApplication::sharedApplication();
    // Before any touch, the slider is not focused, and the arrow key goes unhandled.
    EXPECT_FALSE(application.sendKeyInput(UIKeyInputRightArrow, 0));

    TouchSynthesizer touches(window);
    const CGRect bounds = slider->bounds();
    // The tap lands on the middle of the thumb at the current value, 5.
    const CGRect thumb = slider->thumbRectForBounds_trackRect_value(bounds, slider->trackRectForBounds(bounds), 5);
    touches.down(0, slider->convertPoint_toView({ CGRectGetMidX(thumb), CGRectGetMidY(thumb) }, nullptr));
    touches.up(0);
    EXPECT_TRUE(slider->isFirstResponder());
    // The events from the tap itself are discarded, so only the key steps are counted.
    events.clear();

    const struct {
        const char* input;
        float expected;
    } keys[] = { { UIKeyInputRightArrow, 5.2f }, { UIKeyInputUpArrow, 5.4f }, { UIKeyInputLeftArrow, 5.2f },
                 { UIKeyInputDownArrow, 5.0f } };
    for (const auto& key : keys) {
        EXPECT_TRUE(application.sendKeyInput(key.input, 0)) << key.input;
        EXPECT_NEAR(slider->value(), key.expected, 1e-5) << key.input;
    }
    // Four keys, each reported as down, changed and up, make 12 events.
    EXPECT_EQ(events.size(), 12u);
    slider->resignFirstResponder();
}
