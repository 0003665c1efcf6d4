#include "OpenGLTexture.h"

#include "OpenGLUtils.h"
#include "SystemLog.h"
#include "ViewTransform.h"

std::shared_ptr<OpenGLTexture> OpenGLTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter(
    const void* data, uint64_t pixelsWide, uint64_t pixelsHigh, QMSize contentSize, GLenum pixelFormat, GLenum pixelType,
    GLenum minFilter, GLenum magFilter)
{
    auto texture = std::shared_ptr<OpenGLTexture>(new OpenGLTexture);
    texture->initWithData(data, pixelsWide, pixelsHigh, contentSize, pixelFormat, pixelType, minFilter, magFilter);
    return texture;
}

void OpenGLTexture::initWithData(const void* data, uint64_t pixelsWide, uint64_t pixelsHigh, QMSize contentSize,
                                 GLenum pixelFormat, GLenum pixelType, GLenum minFilter, GLenum magFilter)
{
    gl_push_group_marker("OpenGLTexture::init");
    glActiveTexture(OpenGLUtils::textureUnit(uint32_t(OpenGLUtils::workTextureUnit())));
    if (m_texture)
        m_texture.setFilters(minFilter, magFilter);
    else
        m_texture = platform::GLTexture2D::make(minFilter, magFilter);
    if (pixelFormat != GL_RGBA)
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    m_texture.specify(int32_t(pixelsWide), int32_t(pixelsHigh), pixelFormat, pixelType, data);
    // Complete with level 0 alone until the mipmap levels are built. Limited only after level 0
    // is defined: a driver sizes a texture's storage when level 0 arrives, for the whole mipmap
    // chain when the filter asks for one and no limit says otherwise (Mesa does); limited first,
    // it stores level 0 alone and must move the picture into new storage when level 1 comes.
    if (minFilter == GL_LINEAR_MIPMAP_LINEAR)
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL_APPLE, 0.0f);

    m_contentSize = contentSize;
    m_pixelsWide = pixelsWide;
    m_pixelsHigh = pixelsHigh;
    m_maxS = pixelsWide ? float(contentSize.width) / float(pixelsWide) : 0.0f;
    m_maxT = pixelsHigh ? float(contentSize.height) / float(pixelsHigh) : 0.0f;
    m_pixelFormat = pixelFormat;
    m_pixelType = pixelType;
    gl_pop_group_marker();
}

void OpenGLTexture::takeTextureObjectOf(OpenGLTexture& other)
{
    if (m_texture || &other == this)
        return;
    m_texture = std::move(other.m_texture);
}

// The framebuffer goes before the texture attached to it (members go in reverse order).
OpenGLTexture::~OpenGLTexture() = default;

void OpenGLTexture::setPixelsWithPointer_length_pixelFormat_pixelType(const void* pixels, int64_t length, GLenum format, GLenum type)
{
    // 64-bit arithmetic: a large texture's byte count must not wrap around and pass the check.
    uint64_t required = m_contentSize.width * m_contentSize.height * OpenGLUtils::numElementsForType(format)
        * OpenGLUtils::numBytesForType(type);
    if (!pixels || length < 0 || uint64_t(length) < required) {
        platform::SystemLog::fault("rendering", "Insufficient elements in data to fill texture");
        return;
    }
    gl_push_group_marker("OpenGLTexture::setPixels");
    bindTexture();
    if (format != GL_RGBA)
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(m_contentSize.width), GLsizei(m_contentSize.height), format, type, pixels);
    gl_pop_group_marker();
}

void OpenGLTexture::bindTexture()
{
    glActiveTexture(OpenGLUtils::textureUnit(uint32_t(OpenGLUtils::workTextureUnit())));
    m_texture.bind();
}

void OpenGLTexture::setupRenderToTexture()
{
    if (!m_frameBufferObj) {
        m_frameBufferObj = platform::GLObjectName::generate(platform::GLObjectName::Kind::Framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_frameBufferObj.get());
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name(), 0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, m_frameBufferObj.get());
    glViewport(0, 0, GLsizei(m_pixelsWide), GLsizei(m_pixelsHigh));
}

void OpenGLTexture::drawIntoTexture(GLBlending blending, const std::function<void(const ViewTransform*)>& draw)
{
    GLStateScope state;
    setupRenderToTexture();
    state.setBlending(blending);
    auto transform = renderToTextureTransform();
    draw(transform.get());
}

void OpenGLTexture::clearTexture(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha)
{
    GLStateScope state;
    setupRenderToTexture();
    state.clear(red, green, blue, alpha);
}

std::shared_ptr<ViewTransform> OpenGLTexture::renderToTextureTransform() const
{
    auto transform = ViewTransform::init();
    transform->setOrthoProjectionMatrixForScreenSize({ double(m_pixelsWide), double(m_pixelsHigh) });
    return transform;
}

void OpenGLTexture::setLabel(const std::string& label)
{
    m_label = label;
    OpenGLUtils::labelObject_withType_withName(int32_t(name()), GL_TEXTURE, label);
}
