/*
 * Draws a stretchable frame through one tiled-quad shader and feeds it three sizes as uniforms:
 * the border insets from setInsets, the texture's own size from setImage, and the size being drawn
 * on each draw. Insets and draw size are converted from points to pixels with the main screen's
 * scale, which is read once when the quad is made.
 */
#include "ResizableScreenAlignedQuad.h"

#include "EAGLContext.h"
#include "OpenGLTexture.h"
#include "ShaderProgramPipeline.h"
#include "ShaderUniform.h"
#include "UIScreen.h"

std::shared_ptr<ResizableScreenAlignedQuad> ResizableScreenAlignedQuad::sharedResizableScreenAlignedQuad()
{
    // The current context keeps one quad under this key and calls init only when it has none yet.
    return platform::EAGLContext::currentContextObject<ResizableScreenAlignedQuad>("ResizableScreenAlignedQuad.shared",
                                                                                  [] { return init(); });
}

std::shared_ptr<ResizableScreenAlignedQuad> ResizableScreenAlignedQuad::init()
{
    auto quad = std::shared_ptr<ResizableScreenAlignedQuad>(new ResizableScreenAlignedQuad);
    quad->setUpProgram("TiledQuad.fsh", "ImageTexCoords.vsh");
    // The scale is fixed here; a later change of the screen's scale is not picked up.
    quad->m_viewScale = platform::UIScreen::mainScreen().scale();
    return quad;
}

void ResizableScreenAlignedQuad::setInsets(const EdgeInsets& insets)
{
    m_insets = insets;
    // If the shader has no such uniform, the upload is skipped, but the insets are stored either
    // way. Example: a 10-point top inset at scale 2 is sent as 20.
    if (auto uniform = program()->uniformForName("u_edgeInsets"))
        uniform->setVector4(float(insets.top * m_viewScale), float(insets.left * m_viewScale),
                            float(insets.bottom * m_viewScale), float(insets.right * m_viewScale));
}

void ResizableScreenAlignedQuad::setImage(std::shared_ptr<OpenGLTexture> image)
{
    ScreenAlignedQuad::setImage(image);
    // A null image leaves the previous u_originalQuadSize in place.
    if (!image)
        return;
    if (auto uniform = program()->uniformForName("u_originalQuadSize"))
        uniform->setVector2(float(image->contentSize().width), float(image->contentSize().height));
}

void ResizableScreenAlignedQuad::drawInRect_viewTransform_coordsRect_zDepth(const platform::CGRect& rect,
                                                                            const ViewTransform* transform,
                                                                            const platform::CGRect& coordsRect, float z)
{
    // Set before the base draw so the shader sees this rect's size; a 100x40-point rect at scale 3
    // is sent as 300x120.
    if (auto uniform = program()->uniformForName("u_currentQuadSize"))
        uniform->setVector2(float(rect.size.width * m_viewScale), float(rect.size.height * m_viewScale));
    ScreenAlignedQuad::drawInRect_viewTransform_coordsRect_zDepth(rect, transform, coordsRect, z);
}
