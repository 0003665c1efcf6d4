/*
 * Fills a rectangle with a single colour. A shared instance is kept per GL context under a string
 * key. Each instance pairs the plain vertex shader with a chosen fragment shader. The colour is
 * pushed into the program as an RGBA uniform when it is set, and drawing hands the rectangle
 * straight to the base class strip.
 */
#include "ConstantColorScreenAlignedQuad.h"

#include "EAGLContext.h"
#include "ShaderProgramPipeline.h"
#include "ShaderUniform.h"

std::shared_ptr<ConstantColorScreenAlignedQuad> ConstantColorScreenAlignedQuad::sharedConstantColorScreenAlignedQuad()
{
    // The lambda builds the instance only when the current context holds none under this key.
    return platform::EAGLContext::currentContextObject<ConstantColorScreenAlignedQuad>(
        "ConstantColorScreenAlignedQuad.shared", [] { return init(); });
}

std::shared_ptr<ConstantColorScreenAlignedQuad> ConstantColorScreenAlignedQuad::init()
{
    return initWithFragFilename("ConstantColorScreenAlignedQuad.fsh");
}

std::shared_ptr<ConstantColorScreenAlignedQuad> ConstantColorScreenAlignedQuad::initWithFragFilename(const std::string& fragmentFile)
{
    // Plain new, since the constructor is private.
    auto quad = std::shared_ptr<ConstantColorScreenAlignedQuad>(new ConstantColorScreenAlignedQuad);
    // The fragment file is passed first, then the vertex file.
    quad->setUpProgram(fragmentFile, "PlainVertexShader.vsh");
    return quad;
}

void ConstantColorScreenAlignedQuad::setConstantColor(std::shared_ptr<platform::UIColor> color)
{
    m_constantColor = std::move(color);
    // A null colour is stored, and the uniform keeps its previous value.
    if (!m_constantColor)
        return;
    double r = 0, g = 0, b = 0, a = 0;
    m_constantColor->getRed_green_blue_alpha(r, g, b, a);
    if (auto uniform = program()->uniformForName("u_constantColor"))
        uniform->setVector4(float(r), float(g), float(b), float(a));
}

void ConstantColorScreenAlignedQuad::drawInRect_viewTransform_coordsRect_zDepth(const platform::CGRect& rect,
                                                                                const ViewTransform* transform,
                                                                                const platform::CGRect&, float z)
{
    // The coordinates rectangle is ignored because nothing is sampled.
    drawStrip(rect, transform, z);
}
