/*
 * Unit tests of LoupeGeometry with no GL involved: each test fills the struct's plain fields (view
 * size, brush radius, pad flag, screen width, handedness and the two vertical offsets) and then
 * calls its sizing, placement, collision or interpolation methods. The shared helper sets only the
 * view size and radius, so every test overrides the other fields it depends on before asking for a
 * result.
 */
#include "LoupeGeometry.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Sets just the view width, view height and brush radius; pad, screenWidth, leftieMode and the
// offsets keep whatever the struct starts with unless a test assigns them.
LoupeGeometry tablet(float width, float height, float radius)
{
    LoupeGeometry geometry;
    geometry.viewWidth = width;
    geometry.viewHeight = height;
    geometry.brushRadius = radius;
    return geometry;
}

} // namespace

TEST(LoupeGeometryTest, TheSideGrowsWithTheBrushBetweenSixtyPointsAndThreeTenthsOfTheHeight)
{
    // The rows check both bounds: at height 200 three tenths is 60, below the 72 the radius asks
    // for, and a radius of 200 asks for far more than 210, three tenths of 700.
    struct Case {
        bool pad;
        float screenWidth, height, radius, side;
    } cases[] = {
        { true, 1024, 768, 10.2f, 72 },  // 2 x (25 + 11)
        { true, 1024, 200, 10.2f, 60 },  // three tenths of the height
        { true, 1024, 768, 3, 60 },      // at least 60
        { true, 1024, 700, 200, 210 },   // a huge brush
        { true, 1024, 768, 0, 60 },
        { false, 414, 736, 30, 100 },    // a wide phone's margin is 20
        { false, 375, 667, 30, 90 },     // a narrow one's 15
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pad " << c.pad << ", height " << c.height << ", radius " << c.radius);
        // The view width is 1024 in every row, so the two phone rows differ from each other only
        // in screenWidth, which is what picks their 20 or 15 point margin.
        LoupeGeometry geometry = tablet(1024, c.height, c.radius);
        geometry.pad = c.pad;
        geometry.screenWidth = c.screenWidth;
        EXPECT_FLOAT_EQ(geometry.side(), c.side);
    }
}

TEST(LoupeGeometryTest, TheUsualCornerIsAwayFromThePaintingHandAndBelowTheToolbar)
{
    // Side 72 on a 1024 x 768 tablet view with a 64-point toolbar.
    struct Case {
        bool leftie, primary;
        double x;
    } cases[] = {
        { false, true, 10 },             // right-handed: top left
        { false, false, 1024 - 72 - 10 },
        { true, true, 1024 - 72 - 10 },  // left-handed: top right
        { true, false, 10 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "leftie " << c.leftie << ", primary " << c.primary);
        LoupeGeometry geometry = tablet(1024, 768, 10.2f);
        geometry.leftieMode = c.leftie;
        // With a 64-point toolbar the expected flipped y is 74, ten points below it.
        geometry.yOffsetPrimary = 64;
        geometry.yOffsetSecondary = 500; // the phone's alone
        // Expected x is the 10-point margin on one side or 1024 - 72 - 10 = 942 on the other.
        EXPECT_EQ(geometry.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(c.primary, true, false),
                  CGRectMake(c.x, 74, 72, 72));
        // GL orientation counts from the bottom.
        EXPECT_EQ(geometry.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(c.primary, false, false),
                  CGRectMake(c.x, 768 - 72 - 74, 72, 72));
        // The frame reaches 9 points to either side, 4 above and 14 below.
        EXPECT_EQ(geometry.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(c.primary, true, true),
                  CGRectMake(c.x - 9, 70, 90, 90));
        // The framed rectangle is 72 + 18 = 90 square; in GL orientation its origin drops another
        // 14 below the loupe, to 768 - 72 - 74 - 14 = 608.
        EXPECT_EQ(geometry.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(c.primary, false, true),
                  CGRectMake(c.x - 9, 768 - 72 - 74 - 14, 90, 90));
    }
}

TEST(LoupeGeometryTest, ThePhoneMovesItsLoupeBetweenTopAndBottomOnTheSideOfTheHand)
{
    LoupeGeometry geometry = tablet(375, 667, 30); // side 90
    geometry.pad = false;
    geometry.screenWidth = 375;
    geometry.yOffsetPrimary = 20;
    geometry.yOffsetSecondary = 44;
    // Unlike the tablet, the phone loupe sits flush at x 0 and exactly at yOffsetPrimary, 20, with
    // no added margin.
    EXPECT_EQ(geometry.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(true, true, false), CGRectMake(0, 20, 90, 90));
    // The secondary position is at the bottom, 667 - 90 - 44 = 533 from the top.
    EXPECT_EQ(geometry.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(false, true, false),
              CGRectMake(0, 667 - 90 - 44, 90, 90));
    geometry.leftieMode = true;
    EXPECT_EQ(geometry.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(true, true, false),
              CGRectMake(375 - 90, 20, 90, 90));
}

TEST(LoupeGeometryTest, AViewOfNoHeightHasNoLoupe)
{
    // All four combinations of frame and flipped must give CGRectZero.
    for (bool frame : { false, true })
        for (bool flipped : { false, true })
            EXPECT_EQ(tablet(1024, 0, 10).rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(true, flipped, frame),
                      CGRectZero);
}

TEST(LoupeGeometryTest, ATouchCollidesWithinTheBrushRadiusOfTheLoupeEdgesIncluded)
{
    // The tablet loupe of the corner test; with radius 11 its grown rectangle spans x -1 to 93 and
    // y 63 to 157.
    const CGRect loupe = CGRectMake(10, 74, 72, 72);
    struct Case {
        CGPoint touch;
        bool collides;
    } cases[] = {
        { { 40, 100 }, true },
        { { 10 - 11, 100 }, true },     // exactly the radius left of the left edge
        { { 10 - 11.01, 100 }, false },
        { { 82 + 11, 146 + 11 }, true }, // the far corner of the grown rectangle
        { { 82 + 11, 146 + 11.01 }, false },
        { { 40, 74 - 11 }, true },
        { { 40, 74 - 11.5 }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.touch.x << ", " << c.touch.y);
        // Points exactly on the grown edges collide, so the comparison is inclusive; 0.01 beyond
        // does not.
        EXPECT_EQ(LoupeGeometry::collisionLoupeRect_touchLocation_touchRadius(loupe, c.touch, 11), c.collides);
    }
}

TEST(LoupeGeometryTest, RectanglesInterpolateComponentByComponent)
{
    const CGRect a = CGRectMake(10, 20, 72, 72), b = CGRectMake(942, 20, 90, 60);
    EXPECT_EQ(LoupeGeometry::interpolateRectA_B_alpha(a, b, 0), a);
    EXPECT_EQ(LoupeGeometry::interpolateRectA_B_alpha(a, b, 1), b);
    // Worked for alpha 0.25: x 10 + 0.25 * 932 = 243, width 72 + 0.25 * 18 = 76.5, height 72 -
    // 0.25 * 12 = 69, y unchanged.
    EXPECT_EQ(LoupeGeometry::interpolateRectA_B_alpha(a, b, 0.25f), CGRectMake(243, 20, 76.5, 69));
}
