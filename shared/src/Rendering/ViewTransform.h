#pragma once

#include "CGGeometry.h"
#include "GLKMath.h"

#include <memory>

// The model-view and projection matrices of a drawing target and their product. The canvas builds
// one for the screen; offscreen targets and textures make their own pixel projections.
class ViewTransform {
public:
    ViewTransform();
    static std::shared_ptr<ViewTransform> init() { return std::make_shared<ViewTransform>(); }

    void setModelViewMatrix(const platform::GLKMatrix4& matrix);
    void setProjectionMatrix(const platform::GLKMatrix4& matrix);
    // Pre-multiply: the new matrix acts after the one already held.
    void applyModelViewMatrix(const platform::GLKMatrix4& matrix);
    void applyProjectionMatrix(const platform::GLKMatrix4& matrix);
    void applyModelViewTransform(const platform::CGAffineTransform& transform);
    void applyProjectionTransform(const platform::CGAffineTransform& transform);
    // (0, 0) at the target's top left, (w, h) at its bottom right: y runs downward.
    void setOrthoProjectionMatrixForScreenSize(const platform::CGSize& size);
    // Stores the product as given; nothing is recomputed.
    void setMvpMatrix(const platform::GLKMatrix4& matrix) { m_mvpMatrix = matrix; }

    const platform::GLKMatrix4& modelViewMatrix() const { return m_modelViewMatrix; }
    const platform::GLKMatrix4& projectionMatrix() const { return m_projectionMatrix; }
    const platform::GLKMatrix4& mvpMatrix() const { return m_mvpMatrix; }
    // What a drawing component sends for a transform it may not have been given: all zero for
    // none, which draws nothing visible.
    static platform::GLKMatrix4 mvpMatrixOf(const ViewTransform* transform)
    {
        return transform ? transform->mvpMatrix() : platform::GLKMatrix4 {};
    }

    // A new transform from this one's model-view and projection, its product recomputed.
    std::shared_ptr<ViewTransform> copyWithZone() const;

    static platform::GLKMatrix4 matrixFromAffineTransform(const platform::CGAffineTransform& transform);

private:
    void updateMvp();

    platform::GLKMatrix4 m_modelViewMatrix;
    platform::GLKMatrix4 m_projectionMatrix;
    platform::GLKMatrix4 m_mvpMatrix;
};
