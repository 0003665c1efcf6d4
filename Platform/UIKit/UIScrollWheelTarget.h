#pragma once

namespace platform {

// A view that takes turns of the desktop's mouse wheel itself (a slider steps) rather than
// letting the window host make them a pinch. Adopted beside UIView; the host asks the view under
// the pointer and its superviews, nearest first. Main thread.
class UIScrollWheelTarget {
public:
    virtual ~UIScrollWheelTarget() = default;
    // Notches, positive away from the user; true when the view took the turn.
    virtual bool scrollWheelBy(double notches) = 0;
};

} // namespace platform
