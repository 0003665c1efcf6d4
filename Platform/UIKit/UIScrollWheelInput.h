#pragma once

namespace platform {

// What a responder that takes the desktop's mouse wheel adopts (a slider does). The window host
// offers each wheel turn up the responder chain from the view under the pointer before it makes a
// pinch of it. Main thread only.
class UIScrollWheelInput {
public:
    virtual ~UIScrollWheelInput() = default;
    // The wheel turned by `notches` (positive: away from the user); true when it was taken.
    virtual bool scrollWheelWithNotches(double notches) = 0;
};

} // namespace platform
