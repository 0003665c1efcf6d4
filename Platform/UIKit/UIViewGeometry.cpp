/*
 * Computes how a view's centre, bounds and transform place its coordinates in its superview's. It
 * chains those steps up the tree to convert between views and between windows. It also bounds the
 * area a subtree covers, including shadows and unclipped descendants. The conversion functions
 * read model values, and the presentation functions read the values an animation is currently
 * showing.
 */
#include "UIViewGeometry.h"

#include "UIView.h"
#include "UIWindow.h"

#include <algorithm>

namespace platform {

CGAffineTransform UIViewGeometry::toSuperview(CGPoint center, CGRect bounds, const CGAffineTransform& transform)
{
    // The middle of the bounds is the point that lands on the centre. For centre (100, 50) and
    // bounds (0, 0, 40, 20) it is (20, 10), so the fast path moves by (80, 40) and the bounds'
    // origin lands on the frame origin (80, 40).
    const CGFloat mx = bounds.origin.x + bounds.size.width / 2;
    const CGFloat my = bounds.origin.y + bounds.size.height / 2;
    if (CGAffineTransformIsIdentity(transform))
        return CGAffineTransformMakeTranslation(center.x - mx, center.y - my);
    // Otherwise the bounds' middle moves to the origin, the transform turns about it, and the
    // result moves to the centre.
    return CGAffineTransformConcat(CGAffineTransformConcat(CGAffineTransformMakeTranslation(-mx, -my), transform),
                                   CGAffineTransformMakeTranslation(center.x, center.y));
}

CGPoint UIViewGeometry::fromSuperview(CGPoint point, CGPoint center, CGRect bounds, const CGAffineTransform& transform)
{
    const CGFloat mx = bounds.origin.x + bounds.size.width / 2;
    const CGFloat my = bounds.origin.y + bounds.size.height / 2;
    // Undoes the fast path: with the same values, the point (80, 40) maps back to (0, 0).
    if (CGAffineTransformIsIdentity(transform))
        return { point.x - center.x + mx, point.y - center.y + my };
    CGPoint local = CGPointApplyAffineTransform({ point.x - center.x, point.y - center.y },
                                                CGAffineTransformInvert(transform));
    return { local.x + mx, local.y + my };
}

CGRect UIViewGeometry::frame(CGPoint center, CGRect bounds, const CGAffineTransform& transform)
{
    // Takes the bounds' size about the origin, transforms it and moves it to the centre. A 40 by
    // 20 size turned a quarter turn gives (-10, -20, 20, 40), which at centre (100, 50) becomes
    // the frame (90, 30, 20, 40).
    const CGRect centred { { -bounds.size.width / 2, -bounds.size.height / 2 }, bounds.size };
    const CGRect turned = CGAffineTransformIsIdentity(transform) ? centred : CGRectApplyAffineTransform(centred, transform);
    return CGRectOffset(turned, center.x, center.y);
}

namespace {

// From the view's coordinates to its top-most ancestor's, and that ancestor.
CGAffineTransform modelToRoot(const UIView* view, const UIView*& root)
{
    CGAffineTransform t = CGAffineTransformIdentity;
    // Each step up maps one level further. The top-most view's own centre and transform are left
    // out, so the result is in its bounds coordinates.
    while (view->superview()) {
        t = CGAffineTransformConcat(t, UIViewGeometry::toSuperview(view->center(), view->bounds(), view->transform()));
        view = view->superview();
    }
    root = view;
    return t;
}

} // namespace

CGAffineTransform UIViewGeometry::conversion(const UIView* from, const UIView* to)
{
    if (!from)
        return CGAffineTransformIdentity;
    const UIView* fromRoot = nullptr;
    CGAffineTransform a = modelToRoot(from, fromRoot);
    if (!to)
        return a;
    // Checked after the null cases, so a view with no target still maps to its root.
    if (to == from)
        return CGAffineTransformIdentity;
    const UIView* toRoot = nullptr;
    CGAffineTransform b = modelToRoot(to, toRoot);
    if (fromRoot != toRoot && dynamic_cast<const UIWindow*>(fromRoot) && dynamic_cast<const UIWindow*>(toRoot)) {
        // Two windows meet in screen coordinates, which their frames are in.
        a = CGAffineTransformConcat(a, toSuperview(fromRoot->center(), fromRoot->bounds(), fromRoot->transform()));
        b = CGAffineTransformConcat(b, toSuperview(toRoot->center(), toRoot->bounds(), toRoot->transform()));
    }
    // Maps from `from` up to the shared space, then down into `to` through the inverse of its own
    // chain.
    return CGAffineTransformConcat(a, CGAffineTransformInvert(b));
}

CGAffineTransform UIViewGeometry::presentationToSuperview(const UIView& view)
{
    return toSuperview(view.presentationCenter(), view.presentationBounds(), view.presentationTransform());
}

CGAffineTransform UIViewGeometry::presentationToWindow(const UIView& view)
{
    CGAffineTransform t = CGAffineTransformIdentity;
    // The same walk as modelToRoot, but using the values an animation is currently showing.
    for (const UIView* v = &view; v->superview(); v = v->superview())
        t = CGAffineTransformConcat(t, presentationToSuperview(*v));
    return t;
}

CGRect UIViewGeometry::presentationSubtreeRect(const UIView& view, const CGAffineTransform& toSpace)
{
    CGRect own = view.presentationBounds();
    if (const auto& shadow = view.shadow(); shadow.opacity > 0) {
        // The shadow reaches past the bounds by its radius, where its offset moves it.
        const CGFloat reach = std::max<CGFloat>(0, shadow.radius) + 1;
        // For example, bounds (0, 0, 100, 50) with offset (0, 4) and radius 6 reach (-7, -3, 114,
        // 64).
        own = CGRectUnion(own, CGRectInset(CGRectOffset(own, shadow.offset.width, shadow.offset.height), -reach, -reach));
    }
    CGRect rect = CGRectApplyAffineTransform(own, toSpace);
    // A clipping view's descendants stay inside its bounds, so they are not visited.
    if (view.clipsToBounds())
        return rect;
    for (const auto& subview : view.subviews()) {
        // Hidden subviews add nothing. Each visible subview is measured in the same target space
        // by chaining its step to the superview.
        if (subview->isHidden())
            continue;
        rect = CGRectUnion(rect, presentationSubtreeRect(*subview, CGAffineTransformConcat(presentationToSuperview(*subview), toSpace)));
    }
    return rect;
}

CGRect UIViewGeometry::clampedIntersection(CGRect rect, CGRect bounds)
{
    // For example, rect (150, 10, 20, 20) and bounds (0, 0, 100, 100) give x0 100, y0 10, x1 100
    // and y1 30. The result is the empty rectangle (100, 10, 0, 20) on the right edge.
    const CGFloat x0 = std::clamp(std::max(rect.minX(), bounds.minX()), bounds.minX(), bounds.maxX());
    const CGFloat y0 = std::clamp(std::max(rect.minY(), bounds.minY()), bounds.minY(), bounds.maxY());
    const CGFloat x1 = std::clamp(std::min(rect.maxX(), bounds.maxX()), x0, bounds.maxX());
    const CGFloat y1 = std::clamp(std::min(rect.maxY(), bounds.maxY()), y0, bounds.maxY());
    return { { x0, y0 }, { x1 - x0, y1 - y0 } };
}

} // namespace platform
