#pragma once

#include "RenderingForward.h"
#include "GLES.h"
#include "GLObjectName.h"
#include "GLStateScope.h"
#include "GLTexture2D.h"
#include "QMSize.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// One GL 2-D texture: its allocated size, the meaningful content at its top left (row 0 is
// texture coordinate t = 0), the texture coordinates of the content's far edges, its format,
// content uploads, and a framebuffer for drawing into it. Owns its GL objects, which belong to the
// context current when the texture was made and are deleted in that one (GLTexture2D).
class OpenGLTexture {
public:
    // Creates the texture on the work texture unit and leaves it bound there. A null pointer
    // leaves the contents undefined. The format doubles as the internal format.
    static std::shared_ptr<OpenGLTexture> initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter(
        const void* data, uint64_t pixelsWide, uint64_t pixelsHigh, QMSize contentSize, GLenum pixelFormat, GLenum pixelType,
        GLenum minFilter, GLenum magFilter);
    virtual ~OpenGLTexture();
    OpenGLTexture(const OpenGLTexture&) = delete;
    OpenGLTexture& operator=(const OpenGLTexture&) = delete;

    // Replaces the content area from the pointer; refused (logged) when the length is too short.
    void setPixelsWithPointer_length_pixelFormat_pixelType(const void* pixels, int64_t length, GLenum format, GLenum type);
    void bindTexture();
    // Binds the texture on the active unit, leaving it bound there, and sets its filters.
    void setFilters(GLenum minFilter, GLenum magFilter) { m_texture.setFilters(minFilter, magFilter); }
    // Binds the texture's own framebuffer (made on first use) and sets the viewport to the whole
    // allocation. Drawn at y = 0 through renderToTextureTransform lands in the last row.
    void setupRenderToTexture();
    std::shared_ptr<ViewTransform> renderToTextureTransform() const;
    // Runs `draw` with the texture as the render target over its whole allocation, the blending
    // given, and the render-to-texture transform; the GL state is given back as it was after.
    void drawIntoTexture(GLBlending blending, const std::function<void(const ViewTransform* transform)>& draw);
    // Sets every texel to the colour (a one-channel texture keeps the red), leaving the GL state
    // as it was.
    void clearTexture(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha);

    GLuint name() const { return m_texture.name(); }
    GLuint frameBufferObj() const { return m_frameBufferObj.get(); }
    float maxS() const { return m_maxS; }
    float maxT() const { return m_maxT; }
    GLenum pixelFormat() const { return m_pixelFormat; }
    GLenum pixelType() const { return m_pixelType; }
    uint64_t pixelsWide() const { return m_pixelsWide; }
    uint64_t pixelsHigh() const { return m_pixelsHigh; }
    QMSize contentSize() const { return m_contentSize; }
    const std::string& label() const { return m_label; }
    void setLabel(const std::string& label);
    // A texture made, without a framebuffer of its own, in another context of the current one's
    // share group (the background warm-up's, which may be gone by now) becomes the current
    // context's: it is used and deleted in this one from now on.
    void adoptIntoCurrentContext() { m_texture.adoptIntoCurrentContext(); }

protected:
    OpenGLTexture() = default;
    // Creates the texture object, or respecifies the one taken from another texture.
    void initWithData(const void* data, uint64_t pixelsWide, uint64_t pixelsHigh, QMSize contentSize, GLenum pixelFormat,
                      GLenum pixelType, GLenum minFilter, GLenum magFilter);
    // Takes the other texture's GL texture object, before initWithData: a texture respecified at
    // the size and format it has keeps the driver's storage, which is already in memory, where a
    // new one's would be allocated and faulted in page by page. The other is left without one.
    void takeTextureObjectOf(OpenGLTexture& other);

private:
    platform::GLTexture2D m_texture;
    platform::GLObjectName m_frameBufferObj;
    float m_maxS = 0;
    float m_maxT = 0;
    GLenum m_pixelFormat = GL_RGBA;
    GLenum m_pixelType = GL_UNSIGNED_BYTE;
    uint64_t m_pixelsWide = 0;
    uint64_t m_pixelsHigh = 0;
    QMSize m_contentSize;
    std::string m_label;
};
