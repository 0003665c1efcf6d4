#pragma once

#include "DrawingOnlySession.h"
#include "RenderingGLTestSupport.h"
#include "../Platform/VirtualTimeFixture.h"

#include "CAEAGLLayer.h"
#include "IPadMainEditorView.h"
#include "OpenGLUtils.h"
#include "ScreenAlignedQuad.h"
#include "UIScreen.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tavric::test {

// A session whose picture is a photo of distinct texels drawn with nearest filtering, the same
// on the canvas and in the loupe, so a picture shown at a wrong place or scale differs.
class TexelPhotoSession : public DrawingOnlySession {
public:
    TexelPhotoSession(int width, int height)
        : m_width(width)
        , m_height(height)
    {
        std::vector<uint8_t> rgba;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t pixel[4] = { uint8_t(x * 37 % 251), uint8_t(y * 53 % 241), uint8_t((x ^ y) * 29 % 256), 255 };
                rgba.insert(rgba.end(), pixel, pixel + 4);
            }
        m_photo = makeTexture(width, height, rgba);
        m_quad = ScreenAlignedQuad::init();
    }

    void drawWithViewTransform_viewScale_withFrameEffects(const ViewTransform* transform, float, bool) override { draw(transform); }
    void drawForLoupeWithViewTransform(const ViewTransform* transform) override { draw(transform); }
    bool isReadyForDrawing() const override { return true; }
    QMSize bottomTextureContentSize() const override { return photoSize(); }
    QMSize topTextureContentSize() const override { return photoSize(); }
    QMSize fitTextureContentSize() const override { return photoSize(); }

protected:
    virtual void draw(const ViewTransform* transform)
    {
        m_quad->setImage(m_photo);
        m_quad->drawInRect_viewTransform_zDepth(platform::CGRectMake(0, 0, m_width, m_height), transform, 0);
    }

    QMSize photoSize() const { return { uint64_t(m_width), uint64_t(m_height) }; }

    int m_width, m_height;
    std::shared_ptr<OpenGLTexture> m_photo;
    std::shared_ptr<ScreenAlignedQuad> m_quad;
};

// A canvas test on the virtual clock with GL calls allowed. The canvas goes before the run loop's
// last turn, so the work it scheduled is dropped with it, and the main screen is put back as it
// started for the next test.
class CanvasGLFixture : public VirtualTimeFixture {
protected:
    static constexpr double frame = 1.0 / 60.0;

    void SetUp() override
    {
        VirtualTimeFixture::SetUp();
        OpenGLUtils::setOpenGLCallsProhibited(false);
    }
    void TearDown() override
    {
        OpenGLUtils::setOpenGLCallsProhibited(false);
        releaseCanvases();
        loop.runUntilIdle();
        VirtualTimeFixture::TearDown();
    }
    virtual void releaseCanvases() { canvas.reset(); }

    std::vector<uint8_t> pixels() const { return canvas->eaglLayer()->readPixels(); }
    uint64_t presented() const { return canvas->eaglLayer()->presentedFrameCount(); }

    std::shared_ptr<IPadMainEditorView> canvas;
};

} // namespace tavric::test
