#pragma once

#include <cmath>

namespace platform {

// The platform's geometry records: points, sizes and rectangles of 64-bit floats, and 2-D affine
// transforms in which a point (x, y) goes to (a x + c y + tx, b x + d y + ty).
using CGFloat = double;

struct CGPoint {
    CGFloat x = 0;
    CGFloat y = 0;
    bool operator==(const CGPoint&) const = default;
};

struct CGSize {
    CGFloat width = 0;
    CGFloat height = 0;
    bool operator==(const CGSize&) const = default;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
    bool operator==(const CGRect&) const = default;

    CGFloat minX() const { return std::fmin(origin.x, origin.x + size.width); }
    CGFloat minY() const { return std::fmin(origin.y, origin.y + size.height); }
    CGFloat maxX() const { return std::fmax(origin.x, origin.x + size.width); }
    CGFloat maxY() const { return std::fmax(origin.y, origin.y + size.height); }
    CGFloat width() const { return std::fabs(size.width); }
    CGFloat height() const { return std::fabs(size.height); }
    bool isEmpty() const { return size.width == 0 || size.height == 0; }
};

struct CGAffineTransform {
    CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    bool operator==(const CGAffineTransform&) const = default;
};

inline constexpr CGAffineTransform CGAffineTransformIdentity {};

inline CGPoint CGPointMake(CGFloat x, CGFloat y) { return { x, y }; }
inline CGSize CGSizeMake(CGFloat w, CGFloat h) { return { w, h }; }
inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return { { x, y }, { w, h } }; }

inline CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx, CGFloat ty)
{
    return { a, b, c, d, tx, ty };
}
// The null rectangle: "no rectangle at all", as distinct from an empty one at some place.
inline constexpr CGRect CGRectNull { { INFINITY, INFINITY }, { 0, 0 } };
inline bool CGRectIsNull(const CGRect& r) { return std::isinf(r.origin.x) || std::isinf(r.origin.y); }
// The rectangle shrunk by dx on the left and on the right and by dy at the top and at the bottom
// (grown for negative values).
inline CGRect CGRectInset(const CGRect& r, CGFloat dx, CGFloat dy)
{
    return { { r.minX() + dx, r.minY() + dy }, { r.width() - 2 * dx, r.height() - 2 * dy } };
}

inline CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy) { return { sx, 0, 0, sy, 0, 0 }; }
inline CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty) { return { 1, 0, 0, 1, tx, ty }; }
inline CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle)
{
    CGFloat s = std::sin(angle), c = std::cos(angle);
    return { c, s, -s, c, 0, 0 };
}

// t1 followed by t2: the result applies t1 first, then t2.
inline CGAffineTransform CGAffineTransformConcat(const CGAffineTransform& t1, const CGAffineTransform& t2)
{
    return {
        t1.a * t2.a + t1.b * t2.c,
        t1.a * t2.b + t1.b * t2.d,
        t1.c * t2.a + t1.d * t2.c,
        t1.c * t2.b + t1.d * t2.d,
        t1.tx * t2.a + t1.ty * t2.c + t2.tx,
        t1.tx * t2.b + t1.ty * t2.d + t2.ty,
    };
}
// The transform t preceded by a translation, scale or rotation.
inline CGAffineTransform CGAffineTransformTranslate(const CGAffineTransform& t, CGFloat tx, CGFloat ty)
{
    return CGAffineTransformConcat(CGAffineTransformMakeTranslation(tx, ty), t);
}
inline CGAffineTransform CGAffineTransformScale(const CGAffineTransform& t, CGFloat sx, CGFloat sy)
{
    return CGAffineTransformConcat(CGAffineTransformMakeScale(sx, sy), t);
}
inline CGAffineTransform CGAffineTransformRotate(const CGAffineTransform& t, CGFloat angle)
{
    return CGAffineTransformConcat(CGAffineTransformMakeRotation(angle), t);
}
inline bool CGAffineTransformIsIdentity(const CGAffineTransform& t) { return t == CGAffineTransformIdentity; }

// The inverse, or the transform unchanged when it cannot be inverted.
inline CGAffineTransform CGAffineTransformInvert(const CGAffineTransform& t)
{
    CGFloat det = t.a * t.d - t.b * t.c;
    if (det == 0)
        return t;
    return {
        t.d / det,
        -t.b / det,
        -t.c / det,
        t.a / det,
        (t.c * t.ty - t.d * t.tx) / det,
        (t.b * t.tx - t.a * t.ty) / det,
    };
}

inline CGPoint CGPointApplyAffineTransform(const CGPoint& p, const CGAffineTransform& t)
{
    return { t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty };
}
inline CGSize CGSizeApplyAffineTransform(const CGSize& s, const CGAffineTransform& t)
{
    return { t.a * s.width + t.c * s.height, t.b * s.width + t.d * s.height };
}

inline constexpr CGPoint CGPointZero {};
inline constexpr CGSize CGSizeZero {};
inline constexpr CGRect CGRectZero {};

inline CGFloat CGRectGetMinX(const CGRect& r) { return r.minX(); }
inline CGFloat CGRectGetMinY(const CGRect& r) { return r.minY(); }
inline CGFloat CGRectGetMaxX(const CGRect& r) { return r.maxX(); }
inline CGFloat CGRectGetMaxY(const CGRect& r) { return r.maxY(); }
inline CGFloat CGRectGetMidX(const CGRect& r) { return (r.minX() + r.maxX()) / 2; }
inline CGFloat CGRectGetMidY(const CGRect& r) { return (r.minY() + r.maxY()) / 2; }
inline CGFloat CGRectGetWidth(const CGRect& r) { return r.width(); }
inline CGFloat CGRectGetHeight(const CGRect& r) { return r.height(); }

// The same rectangle with a non-negative width and height.
inline CGRect CGRectStandardize(const CGRect& r) { return { { r.minX(), r.minY() }, { r.width(), r.height() } }; }
// Empty: null, or no area.
inline bool CGRectIsEmpty(const CGRect& r) { return CGRectIsNull(r) || r.isEmpty(); }
inline CGRect CGRectOffset(const CGRect& r, CGFloat dx, CGFloat dy)
{
    if (CGRectIsNull(r))
        return r;
    return { { r.minX() + dx, r.minY() + dy }, { r.width(), r.height() } };
}
// Points on the minimum edges are inside, points on the maximum edges are not.
inline bool CGRectContainsPoint(const CGRect& r, const CGPoint& p)
{
    return !CGRectIsNull(r) && p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}
inline bool CGRectContainsRect(const CGRect& r1, const CGRect& r2)
{
    if (CGRectIsNull(r1) || CGRectIsNull(r2))
        return false;
    return r2.minX() >= r1.minX() && r2.maxX() <= r1.maxX() && r2.minY() >= r1.minY() && r2.maxY() <= r1.maxY();
}
// The common part, or CGRectNull when the rectangles do not overlap.
inline CGRect CGRectIntersection(const CGRect& r1, const CGRect& r2)
{
    if (CGRectIsNull(r1) || CGRectIsNull(r2))
        return CGRectNull;
    CGFloat x0 = std::fmax(r1.minX(), r2.minX()), y0 = std::fmax(r1.minY(), r2.minY());
    CGFloat x1 = std::fmin(r1.maxX(), r2.maxX()), y1 = std::fmin(r1.maxY(), r2.maxY());
    if (x1 < x0 || y1 < y0)
        return CGRectNull;
    return { { x0, y0 }, { x1 - x0, y1 - y0 } };
}
// Overlap with some area (rectangles that only touch do not intersect).
inline bool CGRectIntersectsRect(const CGRect& r1, const CGRect& r2)
{
    CGRect i = CGRectIntersection(r1, r2);
    return !CGRectIsNull(i) && !i.isEmpty();
}
// The smallest rectangle holding both; a null rectangle adds nothing.
inline CGRect CGRectUnion(const CGRect& r1, const CGRect& r2)
{
    if (CGRectIsNull(r1))
        return CGRectStandardize(r2);
    if (CGRectIsNull(r2))
        return CGRectStandardize(r1);
    CGFloat x0 = std::fmin(r1.minX(), r2.minX()), y0 = std::fmin(r1.minY(), r2.minY());
    CGFloat x1 = std::fmax(r1.maxX(), r2.maxX()), y1 = std::fmax(r1.maxY(), r2.maxY());
    return { { x0, y0 }, { x1 - x0, y1 - y0 } };
}
// The smallest rectangle of whole numbers holding the rectangle.
inline CGRect CGRectIntegral(const CGRect& r)
{
    if (CGRectIsNull(r))
        return r;
    CGFloat x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
    return { { x0, y0 }, { std::ceil(r.maxX()) - x0, std::ceil(r.maxY()) - y0 } };
}
// The bounding box of the transformed corners.
inline CGRect CGRectApplyAffineTransform(const CGRect& r, const CGAffineTransform& t)
{
    if (CGRectIsNull(r))
        return r;
    if (t.b == 0 && t.c == 0) {
        CGFloat x0 = t.a * r.minX() + t.tx, x1 = t.a * r.maxX() + t.tx;
        CGFloat y0 = t.d * r.minY() + t.ty, y1 = t.d * r.maxY() + t.ty;
        return { { std::fmin(x0, x1), std::fmin(y0, y1) }, { std::fabs(x1 - x0), std::fabs(y1 - y0) } };
    }
    CGPoint p[4] = { CGPointApplyAffineTransform({ r.minX(), r.minY() }, t),
                     CGPointApplyAffineTransform({ r.maxX(), r.minY() }, t),
                     CGPointApplyAffineTransform({ r.minX(), r.maxY() }, t),
                     CGPointApplyAffineTransform({ r.maxX(), r.maxY() }, t) };
    CGFloat x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const CGPoint& q : p) {
        x0 = std::fmin(x0, q.x);
        x1 = std::fmax(x1, q.x);
        y0 = std::fmin(y0, q.y);
        y1 = std::fmax(y1, q.y);
    }
    return { { x0, y0 }, { x1 - x0, y1 - y0 } };
}

// Distances inward from each edge of a rectangle (the toolkit's insets, kept with the geometry
// so that layers below the toolkit can use them).
struct UIEdgeInsets {
    CGFloat top = 0;
    CGFloat left = 0;
    CGFloat bottom = 0;
    CGFloat right = 0;
    bool operator==(const UIEdgeInsets&) const = default;
};
inline constexpr UIEdgeInsets UIEdgeInsetsZero {};
inline UIEdgeInsets UIEdgeInsetsMake(CGFloat top, CGFloat left, CGFloat bottom, CGFloat right)
{
    return { top, left, bottom, right };
}
inline CGRect UIEdgeInsetsInsetRect(const CGRect& r, const UIEdgeInsets& insets)
{
    return { { r.minX() + insets.left, r.minY() + insets.top },
             { r.width() - insets.left - insets.right, r.height() - insets.top - insets.bottom } };
}

} // namespace platform
