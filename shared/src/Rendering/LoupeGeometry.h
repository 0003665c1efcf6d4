#pragma once

#include "CGGeometry.h"

// Where the canvas puts its loupe: a square near a top corner, as large as the brush needs
// within bounds, and the frame around it. Two orientations of rectangles occur: flipped ones in
// view points with the origin at the top left (as touches are), and GL ones in points with the
// origin at the bottom left (as viewports are, once multiplied by the view scale). A plain value:
// the canvas fills it from its current size, brush and settings for every question.
struct LoupeGeometry {
    // The frame reaches this far beyond the loupe (points).
    static constexpr float frameOutsetHorizontal = 9;
    static constexpr float frameOutsetTop = 4;
    static constexpr float frameOutsetBottom = 14;
    // The frame image's stretch insets (points): the bands that keep their size.
    static constexpr double frameInsetTop = 14, frameInsetLeft = 18, frameInsetBottom = 30, frameInsetRight = 18;

    // The canvas's size (points).
    float viewWidth = 0;
    float viewHeight = 0;
    // The session's brush radius (points).
    float brushRadius = 0;
    // The tablet's layout; the phone's otherwise, whose margin depends on its screen width.
    bool pad = true;
    float screenWidth = 0;
    // A left-handed user has the loupe's usual corner on the right.
    bool leftieMode = false;
    // The tablet keeps the loupe below its toolbar by the primary offset; the phone's secondary
    // position is above the bottom by the secondary one.
    float yOffsetPrimary = 0;
    float yOffsetSecondary = 0;

    // Space between the loupe and the screen edges taken into its side.
    float margin() const;
    // The loupe's side: twice the margin plus the brush radius rounded up, at least 60 points and
    // at most three tenths of the view's height.
    float side() const;
    // The loupe's top-left corner (flipped).
    platform::CGPoint iPadLoupeOriginWithLoupeWidth_isInPrimaryPosition(float side, bool primary) const;
    platform::CGPoint iPhoneLoupeOriginWithLoupeHeight_isInPrimaryPosition(float side, bool primary) const;
    // The loupe's rectangle, or with the frame the framed one; the zero rectangle for a view of
    // no height.
    platform::CGRect rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(bool primary, bool flipped,
                                                                               bool includingFrame) const;

    // Whether the point lies in the rectangle grown by the radius on every side, edges included.
    static bool collisionLoupeRect_touchLocation_touchRadius(platform::CGRect rect, platform::CGPoint point, float radius);
    // Each of x, y, width and height is a x (1 - alpha) + b x alpha.
    static platform::CGRect interpolateRectA_B_alpha(platform::CGRect a, platform::CGRect b, float alpha);
};
