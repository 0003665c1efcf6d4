#include "CAEAGLLayer.h"

#include "EAGLContext.h"
#include "GLStateScope.h"
#include "SystemLog.h"

#include <algorithm>
#include <cstdio>

namespace platform {

std::shared_ptr<CAEAGLLayer> CAEAGLLayer::layer() { return std::shared_ptr<CAEAGLLayer>(new CAEAGLLayer); }

bool CAEAGLLayer::allocateStorage(int32_t pixelsWide, int32_t pixelsHigh)
{
    const int32_t maxSize = GLTexture2D::maxSize();
    if (pixelsWide <= 0 || pixelsHigh <= 0 || pixelsWide > maxSize || pixelsHigh > maxSize) {
        char message[96];
        std::snprintf(message, sizeof message, "layer storage of %d x %d pixels refused", int(pixelsWide), int(pixelsHigh));
        SystemLog::error("gl", message);
        return false;
    }
    // Storage of another context is let go of (in that context) and made anew in this one.
    if (m_texture && m_texture.context() != EAGLContext::currentContext())
        m_texture.reset();

    GLStateScope state;
    state.keepTextureBinding();
    if (!m_texture)
        m_texture = GLTexture2D::make(GL_NEAREST, GL_NEAREST);
    m_texture.specify(pixelsWide, pixelsHigh, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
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
    std::vector<uint8_t> bottomUp = m_texture.readRGBA(m_width, m_height);
    if (bottomUp.empty())
        return {};
    const size_t rowBytes = size_t(m_width) * 4;
    std::vector<uint8_t> topDown(bottomUp.size());
    for (int32_t row = 0; row < m_height; ++row)
        std::copy_n(bottomUp.begin() + ptrdiff_t(size_t(m_height - 1 - row) * rowBytes), rowBytes,
                    topDown.begin() + ptrdiff_t(size_t(row) * rowBytes));
    for (size_t i = 3; i < topDown.size(); i += 4)
        topDown[i] = 255;
    return topDown;
}

} // namespace platform
