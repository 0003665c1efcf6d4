#pragma once

namespace platform {

// What a responder that takes the desktop's mouse wheel adopts (a slider, a scroll view). The
// window host offers each wheel turn up the responder chain from the view under the pointer; a
// turn nobody takes pinches a view that takes pinches (the canvas) and is dropped anywhere else.
// Main thread only.
class UIScrollWheelInput {
public:
    virtual ~UIScrollWheelInput() = default;
    // The wheel turned by `notches` (positive: away from the user); true when it was taken.
    virtual bool scrollWheelWithNotches(double notches) = 0;
    // The wheel (or a touchpad's two-finger scroll) turned on both axes: horizontal positive to
    // the right, vertical positive away from the user, in notches that a smooth-scrolling
    // touchpad gives as fractions. True when it was taken. By default the vertical turn alone.
    virtual bool scrollWheelWithDelta(double horizontalNotches, double verticalNotches)
    {
        (void)horizontalNotches;
        return verticalNotches != 0 && scrollWheelWithNotches(verticalNotches);
    }
};

} // namespace platform
