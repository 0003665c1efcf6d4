#pragma once

#include "CGGeometry.h"
#include "TouchPoint.h"

// What the gesture handler tells its three delegates (held weakly): taps to the editor screen,
// view transforms and paint strokes to the canvas. Main thread only.

class TouchGestureHandlerTapDelegate {
public:
    virtual ~TouchGestureHandlerTapDelegate() = default;
    virtual void singleTap() = 0;
    virtual void doubleTap() = 0;
    // Optional: a delegate that does not override them receives nothing.
    virtual void twoFingerTap() { }
    virtual void threeFingerTap() { }
};

class TouchGestureHandlerTransformDelegate {
public:
    virtual ~TouchGestureHandlerTransformDelegate() = default;
    virtual void touchTransformBegan() = 0;
    // The whole transform of the gesture so far, in editor-view points.
    virtual void touchTransformChangedTo(const platform::CGAffineTransform& transform) = 0;
    virtual void touchTransformEnded() = 0;
};

class TouchGestureHandlerPaintDelegate {
public:
    virtual ~TouchGestureHandlerPaintDelegate() = default;
    virtual void paintStrokeBeganAtPoint(platform::CGPoint point) = 0;
    // The samples of one touch event (every coalesced one, joined to the previous path), where
    // the touch is predicted to go next (possibly empty), and how old the event is in seconds.
    virtual void paintStrokeAddPath_withPredictedPath_andTouchEventDelay(const TouchPath& path, const TouchPath& predictedPath,
                                                                       double delay) = 0;
    virtual void paintStrokeEnded() = 0;
    virtual void paintStrokeCancelled() = 0;
};
