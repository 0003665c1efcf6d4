#pragma once

#include "CGGeometry.h"
#include "RenderingForward.h"

#include <memory>

class MainEditorView;

// The brush's outline, 2.3 brush radii across: drawn under the finger over every frame while the
// user paints (the brush tip), and in the middle of the loupe. Its texture is the bundle image
// "loupe_brush" with mipmaps whose small levels come from the hand-drawn "loupe_brush_small",
// so a small brush still shows a clear line. Made with the canvas, which owns it and calls it
// from its frames; main thread, with the canvas's GL context current.
class BrushTip {
public:
    explicit BrushTip(MainEditorView& canvas);
    ~BrushTip();
    BrushTip(const BrushTip&) = delete;
    BrushTip& operator=(const BrushTip&) = delete;

    // The user's setting; off until set.
    bool showBrushTip() const { return m_showBrushTip; }
    void setShowBrushTip(bool show) { m_showBrushTip = show; }

    // The scale at which the outline texture is drawn for the radius (points per texture pixel):
    // 2.3 radii across. 0 without a texture.
    float scaleForBrushRadius(float radius) const;
    // Draws the outline of a brush of the radius centred at the point under the transform, into
    // whatever target, viewport and blending the caller has set.
    void drawOutlineCenteredAtPoint_viewTransform_brushRadius(platform::CGPoint point, const ViewTransform& transform,
                                                              float radius);
    // Over the whole canvas while the user draws with the setting on: the outline at the touch,
    // whose square the next partial redraw then owes.
    void drawBrushTip();

    const std::shared_ptr<ImageTexture>& loupeBrushTexture() const { return m_loupeBrushTexture; }

private:
    // The canvas owns this object, so it outlives it.
    MainEditorView& m_canvas;
    std::shared_ptr<ImageTexture> m_loupeBrushTexture;
    std::shared_ptr<ScreenAlignedQuad> m_quad;
    bool m_showBrushTip = false;
};
