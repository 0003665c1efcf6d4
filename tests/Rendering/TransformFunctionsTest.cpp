/*
 * Checks the transform helpers against hand-worked values: the easing curve, fitting a size within
 * a maximum, interpolating affine transforms with float weights, fit scales with margins and
 * insets, centring scaled content and reading a transform's scale.
 */
#include "TransformFunctions.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

TEST(TransformFunctionsTest, EaseInOutQuad)
{
    // Quadratic on each half: 0.25 gives 2 x 0.25² = 0.125, and 0.75 gives 1 - 2 x 0.25² = 0.875.
    const std::pair<float, float> table[] = { { 0, 0 }, { 0.25f, 0.125f }, { 0.5f, 0.5f }, { 0.75f, 0.875f }, { 1, 1 } };
    for (auto [t, expected] : table)
        EXPECT_FLOAT_EQ(ease_in_out_quad(t), expected) << t;
}

TEST(TransformFunctionsTest, SizeFittingWithinSize)
{
    struct Row {
        QMSize size, maximum, expected;
    };
    // Scales by the tighter ratio and rounds down: 6000 x 4000 into 4096 gives 4096 x 2730.67, so
    // 2730; 100000 x 10 shrinks to a height of 0.41, so 0. Sizes already inside stay unchanged.
    const Row rows[] = {
        { { 4000, 3000 }, { 2048, 2048 }, { 2048, 1536 } },
        { { 1000, 800 }, { 2048, 2048 }, { 1000, 800 } },
        { { 3000, 4000 }, { 2048, 2048 }, { 1536, 2048 } },
        { { 2048, 2048 }, { 2048, 2048 }, { 2048, 2048 } },
        { { 6000, 4000 }, { 4096, 4096 }, { 4096, 2730 } },
        { { 100000, 10 }, { 4096, 4096 }, { 4096, 0 } },
    };
    for (const auto& row : rows) {
        QMSize fitted = size_fitting_within_size(row.size, row.maximum);
        EXPECT_EQ(fitted.width, row.expected.width) << row.size.width << "x" << row.size.height;
        EXPECT_EQ(fitted.height, row.expected.height) << row.size.width << "x" << row.size.height;
    }
}

TEST(TransformFunctionsTest, InterpolationWeightsAreFormedInFloats)
{
    CGAffineTransform a = CGAffineTransformMake(1, 2, 3, 4, 5, 6);
    CGAffineTransform b = CGAffineTransformMake(3, 4, 5, 6, 105, -6);
    EXPECT_EQ(interpolate_affine_transforms(a, b, 0), a);
    EXPECT_EQ(interpolate_affine_transforms(a, b, 1), b);
    CGAffineTransform mid = interpolate_affine_transforms(a, b, 0.5f);
    // tx = 5 + 0.5 x (105 - 5) = 55 and ty = 6 + 0.5 x (-6 - 6) = 0.
    EXPECT_DOUBLE_EQ(mid.tx, 55);
    EXPECT_DOUBLE_EQ(mid.ty, 0);
    // 1 - 0.1f in floats is not 0.9 in doubles: the weights must be the float ones.
    CGAffineTransform near = interpolate_affine_transforms(CGAffineTransformMakeTranslation(1, 0), CGAffineTransformIdentity, 0.1f);
    EXPECT_EQ(near.tx, double(1.0f - 0.1f));
    EXPECT_NE(near.tx, 0.9);
}

TEST(TransformFunctionsTest, FitScale)
{
    // Taking 10 off each side, the height allows (768 - 20) / 300 ≈ 2.49, below the width's 1004 /
    // 400 = 2.51, so the height sets the scale.
    EXPECT_FLOAT_EQ(fit_scale_for_size({ 400, 300 }, false, { 1024, 768 }, 10, 0, 0), float(748.0 / 300.0));
    EXPECT_FLOAT_EQ(fit_scale_for_size({ 400, 300 }, true, { 1024, 768 }, 10, 0, 0), 1.87f);
    // Insets come off the height only.
    EXPECT_FLOAT_EQ(fit_scale_for_size({ 100, 100 }, false, { 1000, 1000 }, 0, 64, 36), 9.0f);
}

TEST(TransformFunctionsTest, FitTransformCentresTheScaledContent)
{
    // At scale 2 the 800 x 600 content is centred: (1024 - 800) / 2 = 112 and (768 - 600) / 2 =
    // 84.
    CGAffineTransform t = transform_to_fit_size_in_size({ 400, 300 }, { 1024, 768 }, 2);
    CGPoint origin = CGPointApplyAffineTransform({ 0, 0 }, t);
    CGPoint corner = CGPointApplyAffineTransform({ 400, 300 }, t);
    EXPECT_DOUBLE_EQ(origin.x, 112);
    EXPECT_DOUBLE_EQ(origin.y, 84);
    EXPECT_DOUBLE_EQ(corner.x, 912);
    EXPECT_DOUBLE_EQ(corner.y, 684);
}

TEST(TransformFunctionsTest, ScaleOfATransform)
{
    EXPECT_FLOAT_EQ(affine_transform_scale(CGAffineTransformMakeScale(3, 3)), 3);
    // A rotation leaves the scale at 2, and a translation alone has scale 1.
    EXPECT_FLOAT_EQ(affine_transform_scale(CGAffineTransformRotate(CGAffineTransformMakeScale(2, 2), 0.7)), 2);
    EXPECT_FLOAT_EQ(affine_transform_scale(CGAffineTransformMakeTranslation(40, 50)), 1);
}

} // namespace
