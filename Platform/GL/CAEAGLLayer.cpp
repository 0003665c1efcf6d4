#include "CAEAGLLayer.h"

#include "EAGLContext.h"
#include "SystemLog.h"

#include <algorithm>
#include <cstdio>

namespace platform {

std::shared_ptr<CAEAGLLayer> CAEAGLLayer::layer() { return std::shared_ptr<CAEAGLLayer>(new CAEAGLLayer); }

CAEAGLLayer::~CAEAGLLayer() { deleteTexture(); }

void CAEAGLLayer::deleteTexture()
{
    if (!m_texture)
        return;
    // A texture of a context that is gone went with it; one of a context that is not current
    // cannot be named here, and is left to go with its context.
    auto context = m_context.lock();
    if (context && EAGLContext::currentContext() == context)
        glDeleteTextures(1, &m_texture);
    m_texture = 0;
}

bool CAEAGLLayer::allocateStorage(int32_t pixelsWide, int32_t pixelsHigh)
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (pixelsWide <= 0 || pixelsHigh <= 0 || pixelsWide > maxSize || pixelsHigh > maxSize) {
        char message[96];
        std::snprintf(message, sizeof message, "layer storage of %d x %d pixels refused", int(pixelsWide), int(pixelsHigh));
        SystemLog::error("gl", message);
        return false;
    }
    auto context = EAGLContext::currentContext();
    if (m_texture && m_context.lock() != context)
        deleteTexture();

    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    if (!m_texture)
        glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pixelsWide, pixelsHigh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    m_context = context;
    m_width = pixelsWide;
    m_height = pixelsHigh;
    return true;
}

bool CAEAGLLayer::presentRenderbuffer()
{
    if (!m_texture)
        return false;
    ++m_presentedFrameCount;
    if (m_presentHandler)
        m_presentHandler();
    return true;
}

std::vector<uint8_t> CAEAGLLayer::readPixels() const
{
    if (!m_texture)
        return {};
    GLint previousFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    GLint previousPackAlignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousPackAlignment);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);

    const size_t rowBytes = size_t(m_width) * 4;
    std::vector<uint8_t> bottomUp(rowBytes * size_t(m_height));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    glPixelStorei(GL_PACK_ALIGNMENT, previousPackAlignment);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
    glDeleteFramebuffers(1, &framebuffer);

    std::vector<uint8_t> topDown(bottomUp.size());
    for (int32_t row = 0; row < m_height; ++row)
        std::copy_n(bottomUp.begin() + ptrdiff_t(size_t(m_height - 1 - row) * rowBytes), rowBytes,
                    topDown.begin() + ptrdiff_t(size_t(row) * rowBytes));
    for (size_t i = 3; i < topDown.size(); i += 4)
        topDown[i] = 255;
    return topDown;
}

} // namespace platform
