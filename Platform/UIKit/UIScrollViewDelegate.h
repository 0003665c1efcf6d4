#pragma once

#include "CGGeometry.h"

namespace platform {

class UIScrollView;

// What a scroll view tells its delegate (all optional: nothing by default). Table and collection
// views' delegates derive from it.
class UIScrollViewDelegate {
public:
    virtual ~UIScrollViewDelegate() = default;

    // After every change of the content offset: a drag, a deceleration frame, an animation frame,
    // or code setting it.
    virtual void scrollViewDidScroll(UIScrollView&) { }
    virtual void scrollViewWillBeginDragging(UIScrollView&) { }
    // The finger lifts: velocity in points per millisecond (the platform's unit), and where the
    // offset will come to rest, which the delegate may change.
    virtual void scrollViewWillEndDragging_withVelocity_targetContentOffset(UIScrollView&, CGPoint /*velocity*/,
                                                                          CGPoint* /*targetContentOffset*/)
    {
    }
    virtual void scrollViewDidEndDragging_willDecelerate(UIScrollView&, bool /*decelerate*/) { }
    virtual void scrollViewWillBeginDecelerating(UIScrollView&) { }
    virtual void scrollViewDidEndDecelerating(UIScrollView&) { }
    // An animated setContentOffset or scrollRectToVisible has arrived.
    virtual void scrollViewDidEndScrollingAnimation(UIScrollView&) { }
};

} // namespace platform
