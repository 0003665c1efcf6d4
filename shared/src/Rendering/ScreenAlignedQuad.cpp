/*
 * Draws a texture into a rectangle through a shader pipeline built from one vertex and one
 * fragment shader. The factories create the quad and its program, and the shared instance is asked
 * of the current context under a fixed key, with init as the way to build it. Each draw variant
 * works out a texture-coordinate rectangle and ends in drawInRect_viewTransform_coordsRect_zDepth.
 * That method binds the coordinates and the image sampler, then drawStrip sets the positions and
 * the matrix, enables the program and draws four vertices. An image has to be set before drawing,
 * since without one nothing is drawn.
 */
#include "ScreenAlignedQuad.h"

#include "EAGLContext.h"
#include "OpenGLTexture.h"
#include "OpenGLUtils.h"
#include "ShaderProgramPipeline.h"
#include "ShaderUniform.h"
#include "VertexArray.h"
#include "VertexAttribute.h"
#include "ViewTransform.h"

using namespace platform;

std::shared_ptr<ScreenAlignedQuad> ScreenAlignedQuad::sharedScreenAlignedQuad()
{
    // The string is the key under which the current context holds the quad, and the lambda
    // supplies the default quad built by init.
    return EAGLContext::currentContextObject<ScreenAlignedQuad>("ScreenAlignedQuad.shared", [] { return init(); });
}

std::shared_ptr<ScreenAlignedQuad> ScreenAlignedQuad::init()
{
    return initWithFragFilename_andVertexFilename("ScreenAlignedQuad.fsh", "ImageTexCoords.vsh");
}

std::shared_ptr<ScreenAlignedQuad> ScreenAlignedQuad::initWithFragFilename_andVertexFilename(const std::string& fragmentFile,
                                                                                           const std::string& vertexFile)
{
    // Built with new rather than make_shared because the constructor is protected, and make_shared
    // cannot reach it.
    auto quad = std::shared_ptr<ScreenAlignedQuad>(new ScreenAlignedQuad);
    quad->setUpProgram(fragmentFile, vertexFile);
    return quad;
}

void ScreenAlignedQuad::setUpProgram(const std::string& fragmentFile, const std::string& vertexFile)
{
    // The list gives the vertex file first and the fragment file second, the reverse of this
    // method's parameter order.
    m_program = ShaderProgramPipeline::initWithShaderFilenames_defines({ vertexFile, fragmentFile });
    m_program->setLabel("screen-aligned quad program");
}

void ScreenAlignedQuad::drawStrip(const CGRect& rect, const ViewTransform* transform, float z)
{
    // An attribute or uniform the program lacks comes back empty, and that step is skipped while
    // the draw still goes ahead.
    if (auto position = m_program->attributeForName("a_position"))
        position->setArray(VertexArray::initWithRect_zDepth(rect, z));
    if (auto mvp = m_program->uniformForName("u_mvpMatrix"))
        mvp->setMatrix4(ViewTransform::mvpMatrixOf(transform));
    m_program->enable();
    // The rectangle's four corners make two triangles as a strip, hence a count of 4.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void ScreenAlignedQuad::drawInRect_viewTransform_coordsRect_zDepth(const CGRect& rect, const ViewTransform* transform,
                                                                   const CGRect& coordsRect, float z)
{
    // Returning before the push keeps the group markers balanced.
    if (!m_image)
        return;
    gl_push_group_marker("ScreenAlignedQuad::draw");
    if (auto coords = m_program->attributeForName("a_imageTextureCoordinates"))
        coords->setArray(VertexArray::initWithRect(coordsRect));
    if (auto sampler = m_program->uniformForName("u_image"))
        sampler->setTextureName(m_image->name());
    drawStrip(rect, transform, z);
    gl_pop_group_marker();
}

void ScreenAlignedQuad::drawInRect_viewTransform_coordsRect(const CGRect& rect, const ViewTransform* transform,
                                                            const CGRect& coordsRect)
{
    drawInRect_viewTransform_coordsRect_zDepth(rect, transform, coordsRect, 0);
}

void ScreenAlignedQuad::drawInRect_viewTransform_coords(const CGRect& rect, const ViewTransform* transform, const CGSize& coords)
{
    drawInRect_viewTransform_coordsRect_zDepth(rect, transform, CGRectMake(0, 0, coords.width, coords.height), 0);
}

void ScreenAlignedQuad::drawInRect_viewTransform_coords_zDepth(const CGRect& rect, const ViewTransform* transform,
                                                               const CGSize& coords, float z)
{
    drawInRect_viewTransform_coordsRect_zDepth(rect, transform, CGRectMake(0, 0, coords.width, coords.height), z);
}

void ScreenAlignedQuad::drawInRect_viewTransform_zDepth(const CGRect& rect, const ViewTransform* transform, float z)
{
    // The coordinate rectangle spans 0 to maxS and 0 to maxT. The zeros used when there is no
    // image never reach GL, because the callee returns first.
    float maxS = m_image ? m_image->maxS() : 0, maxT = m_image ? m_image->maxT() : 0;
    drawInRect_viewTransform_coordsRect_zDepth(rect, transform, CGRectMake(0, 0, maxS, maxT), z);
}

void ScreenAlignedQuad::drawAtPoint_viewTransform(const CGPoint& point, const ViewTransform* transform)
{
    if (!m_image)
        return;
    // On-screen size in pixels is the used fraction times the texture's pixel count, so maxS 0.5
    // on a 1024-wide texture gives 512. The arithmetic is done in double.
    double w = double(m_image->maxS()) * double(m_image->pixelsWide());
    double h = double(m_image->maxT()) * double(m_image->pixelsHigh());
    drawInRect_viewTransform_coordsRect_zDepth(CGRectMake(point.x, point.y, w, h), transform,
                                               CGRectMake(0, 0, m_image->maxS(), m_image->maxT()), 0);
}

void ScreenAlignedQuad::drawCenteredAtPoint_viewTransform_scale(const CGPoint& point, const ViewTransform* transform, float scale)
{
    if (!m_image)
        return;
    // The origin is moved back by half the scaled size, so a 200-wide image centred at x 100
    // starts at x 0.
    double w = double(m_image->maxS()) * double(m_image->pixelsWide()) * scale;
    double h = double(m_image->maxT()) * double(m_image->pixelsHigh()) * scale;
    drawInRect_viewTransform_coordsRect_zDepth(CGRectMake(point.x - w / 2, point.y - h / 2, w, h), transform,
                                               CGRectMake(0, 0, m_image->maxS(), m_image->maxT()), 0);
}

void ScreenAlignedQuad::fillRectWithTexture_viewTransform_zDepth(const CGRect& rect, const ViewTransform* transform, float z)
{
    if (!m_image)
        return;
    // The coordinates are the rectangle's size measured in texture sizes: a 300-wide rectangle
    // over a 100-pixel texture gives s from 0 to 3, one texel per unit. How coordinates above 1
    // sample depends on the texture's wrap mode.
    CGRect coords = CGRectMake(0, 0, rect.size.width / double(m_image->pixelsWide()),
                               rect.size.height / double(m_image->pixelsHigh()));
    drawInRect_viewTransform_coordsRect_zDepth(rect, transform, coords, z);
}
