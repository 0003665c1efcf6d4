#pragma once

#include "ScreenAlignedQuad.h"

// A stretchable frame: border bands of the inset widths keep their size in pixels while the
// middle stretches to whatever size the quad is drawn at. The loupe frame is drawn with it.
class ResizableScreenAlignedQuad : public ScreenAlignedQuad {
public:
    struct EdgeInsets {
        double top = 0, left = 0, bottom = 0, right = 0;
    };

    // One per GL context, kept by the context.
    static std::shared_ptr<ResizableScreenAlignedQuad> sharedResizableScreenAlignedQuad();
    static std::shared_ptr<ResizableScreenAlignedQuad> init();

    // Insets in points: top, left, bottom, right.
    void setInsets(const EdgeInsets& insets);
    const EdgeInsets& insets() const { return m_insets; }
    double viewScale() const { return m_viewScale; }

    void setImage(std::shared_ptr<OpenGLTexture> image) override;
    void drawInRect_viewTransform_coordsRect_zDepth(const platform::CGRect& rect, const ViewTransform* transform,
                                                    const platform::CGRect& coordsRect, float z) override;

private:
    ResizableScreenAlignedQuad() = default;
    double m_viewScale = 1;
    EdgeInsets m_insets;
};
