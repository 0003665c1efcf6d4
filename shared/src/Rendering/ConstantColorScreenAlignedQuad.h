#pragma once

#include "ScreenAlignedQuad.h"
#include "UIColor.h"

// Fills a rectangle with one colour; needs no image. Texture clearing makes its own instance
// with another fragment shader.
class ConstantColorScreenAlignedQuad : public ScreenAlignedQuad {
public:
    // One per GL context, kept by the context.
    static std::shared_ptr<ConstantColorScreenAlignedQuad> sharedConstantColorScreenAlignedQuad();
    // "PlainVertexShader.vsh" with "ConstantColorScreenAlignedQuad.fsh".
    static std::shared_ptr<ConstantColorScreenAlignedQuad> init();
    static std::shared_ptr<ConstantColorScreenAlignedQuad> initWithFragFilename(const std::string& fragmentFile);

    // Grey colours (white and alpha) are widened to red, green, blue and alpha.
    void setConstantColor(std::shared_ptr<platform::UIColor> color);
    const std::shared_ptr<platform::UIColor>& constantColor() const { return m_constantColor; }

    void drawInRect_viewTransform_coordsRect_zDepth(const platform::CGRect& rect, const ViewTransform* transform,
                                                    const platform::CGRect& coordsRect, float z) override;

private:
    ConstantColorScreenAlignedQuad() = default;
    std::shared_ptr<platform::UIColor> m_constantColor;
};
