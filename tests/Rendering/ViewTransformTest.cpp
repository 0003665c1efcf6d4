/*
 * Tests for the rendering helpers: ViewTransform's orthographic projection, its conversion of
 * affine transforms to matrices, the order in which composed transforms act, and copying. They
 * also cover VertexArray's rectangle layouts and its reads from a shared block, and QMSize
 * comparisons. The ViewTransform cases read clip coordinates through mvpMatrix, which a copy
 * rebuilds as the projection times the model-view matrix. The VertexArray cases read the raw
 * floats through pointer().
 */
#include "QMSize.h"
#include "VertexArray.h"
#include "ViewTransform.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Maps the point (x, y) as a position with z 0 and w 1, so the matrix's translation column
// applies. With the ortho matrix, w stays 1 and x and y come out as clip coordinates directly.
GLKVector4 apply(const GLKMatrix4& m, float x, float y) { return GLKMatrix4MultiplyVector4(m, { x, y, 0, 1 }); }

TEST(ViewTransformTest, OrthographicProjectionPutsTheOriginTopLeft)
{
    ViewTransform transform;
    // A 768 by 1024 screen maps x from 0..768 to -1..1 and y from 0..1024 to 1..-1, so y grows
    // downward as it does on screen.
    transform.setOrthoProjectionMatrixForScreenSize({ 768, 1024 });
    GLKVector4 topLeft = apply(transform.mvpMatrix(), 0, 0);
    GLKVector4 bottomRight = apply(transform.mvpMatrix(), 768, 1024);
    EXPECT_FLOAT_EQ(topLeft.x, -1);
    EXPECT_FLOAT_EQ(topLeft.y, 1);
    EXPECT_FLOAT_EQ(bottomRight.x, 1);
    EXPECT_FLOAT_EQ(bottomRight.y, -1);
    const GLKMatrix4& p = transform.projectionMatrix();
    // Column-major, as GLKMatrix4.m stores it. Elements 0 and 5 scale by 2/768 and -2/1024,
    // element 10 flips z, and elements 12 and 13 move the origin to (-1, 1).
    const float expected[16] = { 2.0f / 768, 0, 0, 0, 0, -2.0f / 1024, 0, 0, 0, 0, -1, 0, -1, 1, 0, 1 };
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(p.m[size_t(i)], expected[i]) << i;
}

TEST(ViewTransformTest, AffineTransformBecomesColumnsOfTheMatrix)
{
    GLKMatrix4 m = ViewTransform::matrixFromAffineTransform(CGAffineTransformMake(1, 2, 3, 4, 5, 6));
    // The affine (a, b, c, d, tx, ty) = (1..6) fills column one with (a, b), column two with (c,
    // d) and column four with (tx, ty). The z part is left as identity.
    const float expected[16] = { 1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 1, 0, 5, 6, 0, 1 };
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(m.m[size_t(i)], expected[i]) << i;
}

TEST(ViewTransformTest, AppliedTransformsActAfterTheOnesHeld)
{
    ViewTransform transform;
    transform.applyModelViewTransform(CGAffineTransformMakeTranslation(5, 0));
    transform.applyModelViewTransform(CGAffineTransformMakeScale(2, 2));
    // First translate, then scale: the translation is scaled too.
    GLKVector4 p = apply(transform.modelViewMatrix(), 1, 1);
    // The point (1, 1) is translated to (6, 1), then scaled to (12, 2). The other order would give
    // (7, 2).
    EXPECT_FLOAT_EQ(p.x, 12);
    EXPECT_FLOAT_EQ(p.y, 2);

    transform.setOrthoProjectionMatrixForScreenSize({ 100, 100 });
    transform.applyProjectionTransform(CGAffineTransformMakeScale(0.5, 0.5));
    GLKVector4 clip = apply(transform.mvpMatrix(), 1, 1);
    // (12, 2) -> ortho (-0.76, 0.96) -> halved.
    EXPECT_NEAR(clip.x, -0.38, 1e-6);
    EXPECT_NEAR(clip.y, 0.48, 1e-6);
}

TEST(ViewTransformTest, ACopyRecomputesTheProduct)
{
    ViewTransform transform;
    transform.setOrthoProjectionMatrixForScreenSize({ 10, 10 });
    GLKMatrix4 bogus = GLKMatrix4Identity();
    bogus.m[0] = 42;
    // setMvpMatrix overwrites the held product directly, so it no longer equals projection times
    // model-view.
    transform.setMvpMatrix(bogus);
    EXPECT_EQ(transform.mvpMatrix(), bogus);
    // The copy does not take over the overwritten product; it rebuilds it from the copied
    // projection and model-view matrices.
    auto copy = transform.copyWithZone();
    EXPECT_EQ(copy->mvpMatrix(), GLKMatrix4Multiply(transform.projectionMatrix(), transform.modelViewMatrix()));
    EXPECT_EQ(copy->projectionMatrix(), transform.projectionMatrix());
}

TEST(VertexArrayTest, RectangleCornersInStripOrder)
{
    auto array = VertexArray::initWithRect(CGRectMake(10, 20, 30, 40));
    // Four corners of 2 floats each: 4 × 2 × 4 bytes = 32.
    ASSERT_EQ(array->data()->size(), 32u);
    EXPECT_EQ(array->size(), 2u);
    EXPECT_EQ(array->type(), GLenum(GL_FLOAT));
    const float* v = static_cast<const float*>(array->pointer());
    // Strip order is (minX, minY), (maxX, minY), (minX, maxY), (maxX, maxY). For origin (10, 20)
    // and size (30, 40), the last corner is (40, 60).
    const float expected[8] = { 10, 20, 40, 20, 10, 60, 40, 60 };
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(v[i], expected[i]);

    auto deep = VertexArray::initWithRect_zDepth(CGRectMake(1, 2, 3, 4), 0.5f);
    // With a z depth each corner has three floats: 4 × 3 × 4 = 48 bytes.
    ASSERT_EQ(deep->data()->size(), 48u);
    EXPECT_EQ(deep->size(), 3u);
    const float* d = static_cast<const float*>(deep->pointer());
    // Floats 9 to 11 are the fourth corner: (1 + 3, 2 + 4, 0.5).
    EXPECT_FLOAT_EQ(d[9], 4);
    EXPECT_FLOAT_EQ(d[10], 6);
    EXPECT_FLOAT_EQ(d[11], 0.5f);
}

TEST(VertexArrayTest, SharedBlockIsReadAfresh)
{
    auto block = std::make_shared<VertexArray::Block>();
    // Describes 2 floats per vertex, starting at byte 8 of the block, with vertices 16 bytes
    // apart. An empty block has no storage, so pointer() is null.
    auto textureCoordinates = VertexArray::initWithData_type_size_offset_stride(block, GL_FLOAT, 2, 8, 16);
    EXPECT_EQ(textureCoordinates->pointer(), nullptr); // nothing to point at yet
    block->resize(64);
    EXPECT_EQ(textureCoordinates->pointer(), block->data() + 8);
    // Growing the block may move its storage, yet pointer() still lands 8 bytes into the current
    // data. So the pointer is worked out from the block on each call.
    block->resize(4096);
    EXPECT_EQ(textureCoordinates->pointer(), block->data() + 8);
}

TEST(QMSizeTest, SizesCompareByBothSides)
{
    // Width and height are compared side by side, so 3 × 4 and 4 × 3 are different sizes.
    EXPECT_FALSE(qm_size_equal_to_size(qm_size_make(3, 4), qm_size_make(4, 3)));
    EXPECT_TRUE(qm_size_equal_to_size(qm_size_make(3, 4), qm_size_make(3, 4)));
    QMRect r = qm_rect_make(1, 2, 3, 4);
    EXPECT_EQ(r.origin.x, 1u);
    EXPECT_EQ(r.size.height, 4u);
}

} // namespace
