/*
 * Computes the loupe's square from the view's size, brush and settings. The side is found first,
 * then a corner origin in flipped points, then a GL-orientation rectangle if asked for, optionally
 * grown by the frame's outsets. Movement is handled by interpolating between two such rectangles.
 */
#include "LoupeGeometry.h"

#include <algorithm>
#include <cmath>

using namespace platform;

float LoupeGeometry::margin() const
{
    if (pad)
        return 25;
    // Phone screens wider than 400 points get the larger margin.
    return screenWidth > 400 ? 20.0f : 15.0f;
}

float LoupeGeometry::side() const
{
    // Example: tablet, radius 12.3 gives 2 × (25 + 13) = 76.
    const float wanted = std::max(2 * (margin() + std::ceil(brushRadius)), 60.0f);
    // The height cap is applied last, so it wins over the 60-point floor: a view 150 points high
    // gives a side of 45.
    return std::min(wanted, 0.3f * viewHeight);
}

CGPoint LoupeGeometry::iPadLoupeOriginWithLoupeWidth_isInPrimaryPosition(float side, bool primary) const
{
    // The primary corner is the one away from the painting hand: top left for a right-handed user.
    const bool left = leftieMode != primary;
    // Both tablet positions share one y; only the side changes.
    const float x = left ? 10.0f : viewWidth - side - 10.0f;
    return CGPointMake(double(x), double(yOffsetPrimary + 10.0f));
}

CGPoint LoupeGeometry::iPhoneLoupeOriginWithLoupeHeight_isInPrimaryPosition(float side, bool primary) const
{
    const float x = leftieMode ? viewWidth - side : 0.0f;
    // The phone keeps one side and moves between top and bottom.
    const float y = primary ? yOffsetPrimary : viewHeight - side - yOffsetSecondary;
    return CGPointMake(double(x), double(y));
}

CGRect LoupeGeometry::rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(bool primary, bool flipped,
                                                                                bool includingFrame) const
{
    if (viewHeight == 0)
        return CGRectZero;
    const float s = side();
    const CGPoint origin = pad ? iPadLoupeOriginWithLoupeWidth_isInPrimaryPosition(s, primary)
                               : iPhoneLoupeOriginWithLoupeHeight_isInPrimaryPosition(s, primary);
    const double x0 = origin.x, y0 = origin.y, side = double(s), height = double(viewHeight);
    if (!includingFrame)
        return CGRectMake(x0, flipped ? y0 : height - side - y0, side, side);
    // The vertical outsets (4 + 14) equal twice the horizontal one, so the framed rectangle stays
    // square.
    const double framed = side + double(2 * frameOutsetHorizontal);
    const double y = flipped ? y0 - double(frameOutsetTop) : height - side - y0 - double(frameOutsetBottom);
    return CGRectMake(x0 - double(frameOutsetHorizontal), y, framed, framed);
}

bool LoupeGeometry::collisionLoupeRect_touchLocation_touchRadius(CGRect rect, CGPoint point, float radius)
{
    const double r = double(radius);
    // Edges count as hits, so a touch exactly on the grown border moves the loupe.
    return point.x >= CGRectGetMinX(rect) - r && point.x <= CGRectGetMaxX(rect) + r && point.y >= CGRectGetMinY(rect) - r
        && point.y <= CGRectGetMaxY(rect) + r;
}

CGRect LoupeGeometry::interpolateRectA_B_alpha(CGRect a, CGRect b, float alpha)
{
    // Alpha 0 gives a and alpha 1 gives b.
    const double wa = double(1.0f - alpha), wb = double(alpha);
    return CGRectMake(a.origin.x * wa + b.origin.x * wb, a.origin.y * wa + b.origin.y * wb,
                      a.size.width * wa + b.size.width * wb, a.size.height * wa + b.size.height * wb);
}
