#pragma once

#include "UIScrollWheelInput.h"
#include "UISlider.h"

#include <memory>

// A slider that the desktop's mouse wheel and arrow keys move as well as a finger: each wheel
// notch or key press moves it by one step, a fiftieth of its range, and is sent as a whole drag
// (touch down, value changed, touch up inside), so its owner makes one finished change of it: one
// write, one undo step. The arrow keys act while it is the first responder, which a touch on it makes it.
// Used by the brush popover and the settings pages. Main thread only.
class SteppingSlider : public platform::UISlider, public platform::UIScrollWheelInput {
public:
    static constexpr int stepsPerRange = 50;

    static std::shared_ptr<SteppingSlider> initWithFrame(platform::CGRect frame);

    // Moves by that many steps (negative: down), clamped to the range; a move that changes
    // nothing sends nothing. False, and nothing moves, when the slider is disabled or the step is
    // not a finite number other than 0.
    bool stepBy(double steps);
    // Wheel notches away from the user (positive) raise the value.
    bool scrollWheelWithNotches(double notches) override { return stepBy(notches); }

    bool canBecomeFirstResponder() const override { return true; }
    // Right and up raise the value by one step, left and down lower it.
    std::vector<platform::UIKeyCommand> keyCommands() const override;
    bool beginTrackingWithTouch_withEvent(platform::UITouch& touch, platform::UIEvent* event) override;
    void touchesBegan_withEvent(const platform::UITouchSet& touches, platform::UIEvent* event) override;
    // A slider taken out of its window in the middle of a drag (its popover closed) cancels the
    // drag: its owner sees no release, so no value of half a drag is ever kept.
    void willMoveToWindow(platform::UIWindow* newWindow) override;

protected:
    explicit SteppingSlider(platform::CGRect frame);

private:
    std::weak_ptr<platform::UITouch> m_touch;
};
