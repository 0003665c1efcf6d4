#pragma once

#include "CAEAGLLayer.h"
#include "GLES.h"
#include "GLObjectName.h"
#include "UIView.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace platform {
class EAGLContext;
}

// The one GL surface of the program: a view whose content is a retained GL layer, with the
// framebuffer the canvas draws into (the layer's colour texture and a 16-bit depth buffer).
// MainEditorView draws the photo into it. The view adopts the process's GL context (the one
// current when it is made; it makes one only when none is) and makes it current at creation and
// at every layout. Presenting makes the drawn pixels the view's content: a desktop host composites
// the layer's texture in its next frame, with nothing of the window's cairo drawing redrawn;
// headless, the window redraws the view, reading the layer back.
// Main thread only.
class EAGLView : public platform::UIView, public platform::CAEAGLLayerHosting {
public:
    static std::shared_ptr<EAGLView> initWithFrame(platform::CGRect frame);
    ~EAGLView() override;

    // (Re)allocates the colour and depth storage for the view's current size.
    void resizeRenderBuffers();
    // Presents the colour buffer; nothing while GL calls are forbidden.
    void swapBuffers();
    // The same after a frame that changed only the given box (backing pixels, row 0 at the bottom).
    void swapBuffersChanging(platform::CAEAGLLayer::PixelBox changed);
    // The same after a frame that only cleared the whole buffer to one opaque colour.
    void swapBuffersFilledWith(float red, float green, float blue);

    // Lets go of the GL context and of the framebuffer names made in it; the view draws no more.
    // The editor's tear-down calls it, so that the window's context goes with the window's host
    // even while something still holds the canvas.
    void releaseContext();

    float viewScale() const { return m_viewScale; }
    const std::shared_ptr<platform::EAGLContext>& context() const { return m_context; }
    GLuint viewFramebuffer() const { return m_viewFramebuffer.get(); }
    // The colour storage: on this platform a texture owned by the layer, so that a host can draw it.
    GLuint viewRenderbuffer() const { return m_layer->colorTexture(); }
    GLuint depthBuffer() const { return m_depthBuffer.get(); }
    int32_t backingWidth() const { return m_backingWidth; }
    int32_t backingHeight() const { return m_backingHeight; }
    int32_t widthInPoints() const { return m_widthInPoints; }
    int32_t heightInPoints() const { return m_heightInPoints; }

    std::shared_ptr<platform::CAEAGLLayer> eaglLayer() const override { return m_layer; }

    void layoutSubviews() override;

protected:
    explicit EAGLView(platform::CGRect frame);
    // Called when the colour storage is about to take another size, its pixels lost unless taken
    // (takeColorStorage: the picture lies in the texture's bottom left, of the size
    // backingWidth x backingHeight, in a texture of colorTextureWide x colorTextureHigh).
    virtual void colorStorageWillBeReplaced() {}
    platform::GLTexture2D takeColorStorage() { return m_layer->takeStorage(); }
    int32_t colorTextureWide() const { return m_layer->textureWide(); }
    int32_t colorTextureHigh() const { return m_layer->textureHigh(); }
    // Storage taken, given back for the next size's storage (CAEAGLLayer::keepSpare); without
    // one that would hold the picture turned, one is made.
    void giveBackColorStorage(platform::GLTexture2D texture, int32_t textureWide, int32_t textureHigh)
    {
        m_layer->keepSpare(std::move(texture), textureWide, textureHigh);
        m_layer->makeSpare();
    }
    void makeSpareColorStorage() { m_layer->makeSpare(); }

private:
    std::shared_ptr<platform::EAGLContext> m_context;
    // Whether this view made the context (then it lets go of it as it goes).
    bool m_ownsContext = false;
    const std::shared_ptr<platform::CAEAGLLayer> m_layer = platform::CAEAGLLayer::layer();
    float m_viewScale = 1;
    // The screen's scale when the view was made: the view's scale unless its size is beyond GL.
    float m_screenScale = 1;
    bool m_loggedClampedDrawable = false;
    // Names of the view's context, deleted in it whichever context is current when the view goes.
    platform::GLObjectName m_viewFramebuffer;
    platform::GLObjectName m_depthBuffer;
    int32_t m_depthWidth = 0;
    int32_t m_depthHeight = 0;
    int32_t m_backingWidth = 0;
    int32_t m_backingHeight = 0;
    int32_t m_widthInPoints = 0;
    int32_t m_heightInPoints = 0;
};
