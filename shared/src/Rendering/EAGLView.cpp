#include "EAGLView.h"

#include "EAGLContext.h"
#include "Image.h"
#include "OpenGLUtils.h"
#include "SystemLog.h"
#include "UIScreen.h"

#include <cmath>
#include <cstdio>

using namespace platform;

std::shared_ptr<EAGLView> EAGLView::initWithFrame(CGRect frame) { return std::shared_ptr<EAGLView>(new EAGLView(frame)); }

EAGLView::EAGLView(CGRect frame)
    : UIView(frame)
{
    m_viewScale = float(UIScreen::mainScreen().scale());
    m_screenScale = m_viewScale;
    setOpaque(true);

    m_context = EAGLContext::currentContext();
    if (!m_context) {
        m_context = EAGLContext::initWithAPI_ES2();
        m_ownsContext = m_context != nullptr;
    }
    if (m_context)
        EAGLContext::setCurrentContext(m_context);

    m_viewFramebuffer = GLObjectName::generate(GLObjectName::Kind::Framebuffer);
    m_depthBuffer = GLObjectName::generate(GLObjectName::Kind::Renderbuffer);

    // The provider and the handler live in this view and its layer; the handler is cleared when
    // the view goes, since a host may keep the layer a little longer.
    m_layer->setPresentHandler([this] { setExternalContentNeedsDisplay(); });
    setExternalContentProvider([this]() -> std::shared_ptr<Image> {
        std::vector<uint8_t> pixels = m_layer->readPixels();
        if (pixels.empty())
            return nullptr;
        return Image::imageWithPixels(uint32_t(m_layer->pixelsWide()), uint32_t(m_layer->pixelsHigh()), std::move(pixels),
                                      ImageAlphaInfo::PremultipliedLast, ImageOrientation::Up, double(m_viewScale));
    });
}

EAGLView::~EAGLView()
{
    m_layer->setPresentHandler(nullptr);
    m_viewFramebuffer.reset();
    m_depthBuffer.reset();
    // The context is let go of only by the view that made it: an adopted one is the program's.
    if (m_ownsContext && EAGLContext::currentContext() == m_context)
        EAGLContext::setCurrentContext(nullptr);
}

void EAGLView::releaseContext()
{
    if (!m_context)
        return;
    m_viewFramebuffer.reset();
    m_depthBuffer.reset();
    m_depthWidth = m_depthHeight = 0;
    if (EAGLContext::currentContext() == m_context)
        EAGLContext::setCurrentContext(nullptr);
    m_context.reset();
    m_ownsContext = false;
}

void EAGLView::layoutSubviews()
{
    UIView::layoutSubviews();
    if (!m_context)
        return;
    EAGLContext::setCurrentContext(m_context);
    const CGRect b = bounds();
    if (int32_t(b.width()) != m_widthInPoints || int32_t(b.height()) != m_heightInPoints)
        resizeRenderBuffers();
}

void EAGLView::resizeRenderBuffers()
{
    if (!m_context)
        return;
    EAGLContext::setCurrentContext(m_context);
    const CGRect b = bounds();
    const double width = std::max(0.0, b.width()), height = std::max(0.0, b.height());
    // The layer's pixels: its bounds at the view's scale, as the platform sizes a drawable.
    double scale = double(m_screenScale);
    // A view larger than GL draws (a window stretched over several displays) draws at a lower
    // scale, the same in both directions, and is shown stretched to its bounds.
    const int32_t maxSide = std::min(GLTexture2D::maxSize(), OpenGLUtils::maxRenderbufferSize());
    const CGSize viewport = OpenGLUtils::maxViewportDim();
    const double maxWide = std::min(double(maxSide), viewport.width > 0 ? viewport.width : double(maxSide));
    const double maxHigh = std::min(double(maxSide), viewport.height > 0 ? viewport.height : double(maxSide));
    const bool clamped = maxWide > 0 && maxHigh > 0 && (width * scale > maxWide || height * scale > maxHigh);
    if (clamped) {
        scale = std::min(maxWide / width, maxHigh / height);
        if (!m_loggedClampedDrawable) {
            m_loggedClampedDrawable = true;
            char message[128];
            std::snprintf(message, sizeof message, "a canvas of %.0f x %.0f points is drawn at %.3f pixels per point",
                          width, height, scale);
            SystemLog::info("rendering", message);
        }
    }
    m_viewScale = float(scale);
    const auto pixelsWide = int32_t(std::min(maxWide, std::floor(width * scale + 0.5)));
    const auto pixelsHigh = int32_t(std::min(maxHigh, std::floor(height * scale + 0.5)));

    GLint previousFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_viewFramebuffer.get());
    if (m_layer->colorTexture() && pixelsWide > 0 && pixelsHigh > 0
        && (pixelsWide != m_layer->pixelsWide() || pixelsHigh != m_layer->pixelsHigh()))
        colorStorageWillBeReplaced();
    if (m_layer->allocateStorage(pixelsWide, pixelsHigh))
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_layer->colorTexture(), 0);
    m_backingWidth = m_layer->pixelsWide();
    m_backingHeight = m_layer->pixelsHigh();
    m_widthInPoints = int32_t(float(m_backingWidth) / m_viewScale);
    m_heightInPoints = int32_t(float(m_backingHeight) / m_viewScale);
    if (clamped && m_backingWidth == pixelsWide && m_backingHeight == pixelsHigh) {
        // The scale was chosen from the bounds: they are the size in points, not what the
        // rounded pixels would give back (else every layout would allocate again).
        m_widthInPoints = int32_t(width);
        m_heightInPoints = int32_t(height);
    }

    // The depth buffer has the colour texture's size (a framebuffer's attachments have one size),
    // which is kept while the picture fits into it.
    const int32_t depthWidth = m_layer->textureWide(), depthHeight = m_layer->textureHigh();
    if (m_backingWidth > 0 && m_backingHeight > 0 && (depthWidth != m_depthWidth || depthHeight != m_depthHeight)) {
        glBindRenderbuffer(GL_RENDERBUFFER, m_depthBuffer.get());
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, depthWidth, depthHeight);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_depthBuffer.get());
        m_depthWidth = depthWidth;
        m_depthHeight = depthHeight;
    }
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        char message[64];
        std::snprintf(message, sizeof message, "failed to make complete framebuffer object %x", unsigned(status));
        SystemLog::error("rendering", message);
    }
    OpenGLUtils::labelObject_withType_withName(int32_t(m_viewFramebuffer.get()), GL_FRAMEBUFFER, "EAGLView framebuffer");
    OpenGLUtils::labelObject_withType_withName(int32_t(m_layer->colorTexture()), GL_TEXTURE, "EAGLView renderbuffer");
    OpenGLUtils::labelObject_withType_withName(int32_t(m_depthBuffer.get()), GL_RENDERBUFFER, "EAGLView depthbuffer");
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
}

void EAGLView::swapBuffers() { swapBuffersChanging({ 0, 0, m_layer->pixelsWide(), m_layer->pixelsHigh() }); }

void EAGLView::swapBuffersChanging(CAEAGLLayer::PixelBox changed)
{
    if (!m_context || !OpenGLUtils::canWeMakeOpenGLCalls())
        return;
    if (!m_layer->presentRenderbufferChanging(changed)) {
        std::printf("Failed to swap renderbuffer in %s\n", "-[EAGLView swapBuffers]");
        std::fflush(stdout);
    }
}

void EAGLView::swapBuffersFilledWith(float red, float green, float blue)
{
    if (!m_context || !OpenGLUtils::canWeMakeOpenGLCalls())
        return;
    if (!m_layer->presentRenderbufferFilledWith(red, green, blue)) {
        std::printf("Failed to swap renderbuffer in %s\n", "-[EAGLView swapBuffers]");
        std::fflush(stdout);
    }
}
