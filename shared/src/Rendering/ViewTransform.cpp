/*
 * Holds a model-view and a projection matrix and recomputes their product after each set or apply
 * here. Only setMvpMatrix can leave the stored product differing from projection times model-view.
 */
#include "ViewTransform.h"

using namespace platform;

ViewTransform::ViewTransform()
    : m_modelViewMatrix(GLKMatrix4Identity())
    , m_projectionMatrix(GLKMatrix4Identity())
    , m_mvpMatrix(GLKMatrix4Identity())
{
}

// Projection is on the left, so a vertex is moved by the model-view first and projected
// afterwards.
void ViewTransform::updateMvp() { m_mvpMatrix = GLKMatrix4Multiply(m_projectionMatrix, m_modelViewMatrix); }

void ViewTransform::setModelViewMatrix(const GLKMatrix4& matrix)
{
    m_modelViewMatrix = matrix;
    updateMvp();
}

void ViewTransform::setProjectionMatrix(const GLKMatrix4& matrix)
{
    m_projectionMatrix = matrix;
    updateMvp();
}

void ViewTransform::applyModelViewMatrix(const GLKMatrix4& matrix)
{
    // The given matrix goes on the left, so it acts after the model-view already held.
    m_modelViewMatrix = GLKMatrix4Multiply(matrix, m_modelViewMatrix);
    updateMvp();
}

void ViewTransform::applyProjectionMatrix(const GLKMatrix4& matrix)
{
    m_projectionMatrix = GLKMatrix4Multiply(matrix, m_projectionMatrix);
    updateMvp();
}

GLKMatrix4 ViewTransform::matrixFromAffineTransform(const CGAffineTransform& t)
{
    // The affine's a, b and c, d fill the first two columns and tx, ty the fourth, leaving z and w
    // as identity.
    return GLKMatrix4MakeWithColumns({ float(t.a), float(t.b), 0, 0 }, { float(t.c), float(t.d), 0, 0 }, { 0, 0, 1, 0 },
                                     { float(t.tx), float(t.ty), 0, 1 });
}

void ViewTransform::applyModelViewTransform(const CGAffineTransform& transform)
{
    applyModelViewMatrix(matrixFromAffineTransform(transform));
}

void ViewTransform::applyProjectionTransform(const CGAffineTransform& transform)
{
    applyProjectionMatrix(matrixFromAffineTransform(transform));
}

void ViewTransform::setOrthoProjectionMatrixForScreenSize(const CGSize& size)
{
    // Top is 0 and bottom is the height, so y grows downward as in view coordinates.
    setProjectionMatrix(GLKMatrix4MakeOrtho(0, float(size.width), float(size.height), 0, -1, 1));
}

std::shared_ptr<ViewTransform> ViewTransform::copyWithZone() const
{
    auto copy = std::make_shared<ViewTransform>();
    // Going through the setters recomputes the product instead of copying m_mvpMatrix, so a
    // product stored by setMvpMatrix is not carried over.
    copy->setModelViewMatrix(m_modelViewMatrix);
    copy->setProjectionMatrix(m_projectionMatrix);
    return copy;
}
