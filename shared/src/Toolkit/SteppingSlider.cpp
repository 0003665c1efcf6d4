/*
 * Moves a slider by whole steps for wheel notches and arrow keys, sending each move as a complete
 * drag, and cancels a finger's drag when the slider leaves its window. The wheel override and each
 * key command end in stepBy; starting to track a touch makes the slider first responder so the
 * keys reach it, and touchesBegan records the touch that willMoveToWindow may cancel.
 */
#include "SteppingSlider.h"

#include "UITouch.h"

#include <algorithm>
#include <cmath>

using namespace platform;

std::shared_ptr<SteppingSlider> SteppingSlider::initWithFrame(CGRect frame)
{
    return std::shared_ptr<SteppingSlider>(new SteppingSlider(frame));
}

SteppingSlider::SteppingSlider(CGRect frame)
    : UISlider(frame)
{
}

bool SteppingSlider::stepBy(double steps)
{
    if (!isEnabled() || !std::isfinite(steps) || steps == 0)
        return false;
    // A range of 0 to 1 gives a step of 0.02; one step up from 0.99 gives 1.01, which is clamped
    // to 1.
    const double step = (double(maximumValue()) - minimumValue()) / stepsPerRange;
    const float before = value();
    const float after = std::clamp(float(before + steps * step), minimumValue(), maximumValue());
    if (after == before)
        return true;
    // The owner may let the slider go in any of these; it stays alive to the end.
    const auto keep = shared_from_this();
    // The value changes between touch down and touch up, in the order a real drag sends them.
    sendActionsForControlEvents(UIControlEventTouchDown);
    setValue(after);
    sendActionsForControlEvents(UIControlEventValueChanged);
    sendActionsForControlEvents(UIControlEventTouchUpInside);
    return true;
}

std::vector<UIKeyCommand> SteppingSlider::keyCommands() const
{
    // Held weakly, so a command run after the slider is gone does nothing.
    std::weak_ptr<const UIResponder> weak = weak_from_this();
    auto step = [weak](double steps) {
        return [weak, steps] {
            if (auto self = std::const_pointer_cast<UIResponder>(weak.lock()))
                static_cast<SteppingSlider&>(*self).stepBy(steps);
        };
    };
    return {
        { UIKeyInputRightArrow, 0, "Increase", step(1) },
        { UIKeyInputUpArrow, 0, "Increase", step(1) },
        { UIKeyInputLeftArrow, 0, "Decrease", step(-1) },
        { UIKeyInputDownArrow, 0, "Decrease", step(-1) },
    };
}

bool SteppingSlider::beginTrackingWithTouch_withEvent(UITouch& touch, UIEvent* event)
{
    becomeFirstResponder();
    return UISlider::beginTrackingWithTouch_withEvent(touch, event);
}

void SteppingSlider::touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event)
{
    if (!touches.empty())
        m_touch = touches.front();
    UISlider::touchesBegan_withEvent(touches, event);
}

void SteppingSlider::willMoveToWindow(UIWindow* newWindow)
{
    UISlider::willMoveToWindow(newWindow);
    if (newWindow)
        return;
    // Only a touch that is still alive is cancelled, and the reset stops a later removal from
    // cancelling it again.
    if (auto touch = m_touch.lock())
        touchesCancelled_withEvent(UITouchSet { touch }, nullptr);
    m_touch.reset();
}
