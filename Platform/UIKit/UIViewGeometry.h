#pragma once

#include "CGGeometry.h"

namespace platform {

class UIView;

// The arithmetic of view geometry shared by the tree, the renderer and the animator: the
// transform from a view's bounds coordinates to its superview's (centre, bounds and transform
// about the centre), conversions between any two views, and the area a subtree covers.
class UIViewGeometry {
public:
    // Bounds coordinates to the superview's: p -> centre + transform (p - middle of the bounds).
    static CGAffineTransform toSuperview(CGPoint center, CGRect bounds, const CGAffineTransform& transform);
    // The inverse for one point, with a fast path for the usual identity transform.
    static CGPoint fromSuperview(CGPoint point, CGPoint center, CGRect bounds, const CGAffineTransform& transform);
    // The frame: the transformed bounds' bounding box about the centre.
    static CGRect frame(CGPoint center, CGRect bounds, const CGAffineTransform& transform);

    // Model values: from `from`'s coordinates to `to`'s (null: the window's, or the top-most
    // ancestor's outside a window); between windows through the screen.
    static CGAffineTransform conversion(const UIView* from, const UIView* to);
    // Presentation values: from the view's coordinates to its window's (or top-most ancestor's).
    static CGAffineTransform presentationToWindow(const UIView& view);
    static CGAffineTransform presentationToSuperview(const UIView& view);
    // The bounding box (in the space `toSpace` maps to) of the view and of its visible
    // descendants, cut to the bounds of views that clip.
    static CGRect presentationSubtreeRect(const UIView& view, const CGAffineTransform& toSpace);

    // The part of `rect` inside `bounds`; when they do not meet, an empty rectangle on the edge of
    // `bounds` nearest to `rect` (so that insets computed from it cover the whole view).
    static CGRect clampedIntersection(CGRect rect, CGRect bounds);
};

} // namespace platform
