#pragma once

#include "RenderingForward.h"
#include "CGGeometry.h"

#include <memory>
#include <string>

// Draws a texture into a rectangle with its own shader pipeline. The caller owns blending, the
// viewport and the framebuffer. One shared instance per GL context (kept by the context) serves the
// texture copies, read-backs and mipmap steps; users that borrow it set the image first.
class ScreenAlignedQuad {
public:
    static std::shared_ptr<ScreenAlignedQuad> sharedScreenAlignedQuad();
    // The textured quad ("ImageTexCoords.vsh" with "ScreenAlignedQuad.fsh").
    static std::shared_ptr<ScreenAlignedQuad> init();
    static std::shared_ptr<ScreenAlignedQuad> initWithFragFilename_andVertexFilename(const std::string& fragmentFile,
                                                                                     const std::string& vertexFile);
    virtual ~ScreenAlignedQuad() = default;

    // Every other draw operation comes here, so a subclass that overrides it changes them all.
    // Vertex k of the rectangle gets texture coordinate k of the coordinate rectangle, so
    // (0, 1, 1, -1) draws the texture flipped vertically. Without an image nothing is drawn;
    // without a transform the matrix is all zero.
    virtual void drawInRect_viewTransform_coordsRect_zDepth(const platform::CGRect& rect, const ViewTransform* transform,
                                                            const platform::CGRect& coordsRect, float z);
    void drawInRect_viewTransform_coordsRect(const platform::CGRect& rect, const ViewTransform* transform,
                                             const platform::CGRect& coordsRect);
    void drawInRect_viewTransform_coords(const platform::CGRect& rect, const ViewTransform* transform,
                                         const platform::CGSize& coords);
    void drawInRect_viewTransform_coords_zDepth(const platform::CGRect& rect, const ViewTransform* transform,
                                                const platform::CGSize& coords, float z);
    void drawInRect_viewTransform_zDepth(const platform::CGRect& rect, const ViewTransform* transform, float z);
    void drawAtPoint_viewTransform(const platform::CGPoint& point, const ViewTransform* transform);
    void drawCenteredAtPoint_viewTransform_scale(const platform::CGPoint& point, const ViewTransform* transform, float scale);
    void fillRectWithTexture_viewTransform_zDepth(const platform::CGRect& rect, const ViewTransform* transform, float z);

    virtual void setImage(std::shared_ptr<OpenGLTexture> image) { m_image = std::move(image); }
    const std::shared_ptr<OpenGLTexture>& image() const { return m_image; }
    const std::shared_ptr<ShaderProgramPipeline>& program() const { return m_program; }

protected:
    ScreenAlignedQuad() = default;
    void setUpProgram(const std::string& fragmentFile, const std::string& vertexFile);
    // Sets the position array and the matrix, enables the pipeline and draws the strip.
    void drawStrip(const platform::CGRect& rect, const ViewTransform* transform, float z);

private:
    std::shared_ptr<OpenGLTexture> m_image;
    std::shared_ptr<ShaderProgramPipeline> m_program;
};
