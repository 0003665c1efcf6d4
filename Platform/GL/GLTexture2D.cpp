/*
 * Wraps one texture name held by GLObjectName, and each of its GL calls first binds the texture on
 * the active unit. make generates the name and sets the filters through setFilters, which binds
 * it, so the wrap parameters that follow apply to the new texture. readRGBA borrows a temporary
 * framebuffer to read level 0 back.
 */
#include "GLTexture2D.h"

#include "OpenGLUtils.h"

namespace platform {

GLTexture2D GLTexture2D::make(GLenum minFilter, GLenum magFilter)
{
    GLTexture2D texture;
    texture.m_name = GLObjectName::generate(GLObjectName::Kind::Texture);
    // Without a current context the name is empty and no GL call is made.
    if (!texture)
        return texture;
    texture.setFilters(minFilter, magFilter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

int32_t GLTexture2D::maxSize() { return OpenGLUtils::maxTextureSize(); }

void GLTexture2D::bind() const { glBindTexture(GL_TEXTURE_2D, m_name.get()); }

void GLTexture2D::setFilters(GLenum minFilter, GLenum magFilter) const
{
    bind();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(magFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
}

void GLTexture2D::specify(int32_t width, int32_t height, GLenum format, GLenum type, const void* pixels) const
{
    bind();
    // OpenGL ES 2 requires the internal format to equal the format, so format is passed for both.
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), GLsizei(width), GLsizei(height), 0, format, type, pixels);
}

void GLTexture2D::update(int32_t x, int32_t y, int32_t width, int32_t height, GLenum format, GLenum type,
                         const void* pixels) const
{
    bind();
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, GLsizei(width), GLsizei(height), format, type, pixels);
}

std::vector<uint8_t> GLTexture2D::readRGBA(int32_t width, int32_t height) const
{
    if (!m_name || width <= 0 || height <= 0)
        return {};
    GLint previousFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    GLint previousPackAlignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousPackAlignment);
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    {
        // The block ends after the old binding is restored, so the temporary framebuffer is
        // deleted once it is no longer bound.
        const GLObjectName framebuffer = GLObjectName::generate(GLObjectName::Kind::Framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.get());
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_name.get(), 0);
        // Alignment 1 packs the rows with no padding, matching the buffer's width × height × 4
        // bytes.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glPixelStorei(GL_PACK_ALIGNMENT, previousPackAlignment);
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
    }
    return pixels;
}

} // namespace platform
