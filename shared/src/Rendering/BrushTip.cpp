#include "BrushTip.h"

#include "ImageDecoder.h"
#include "ImageEditingSession.h"
#include "ImageTexture.h"
#include "MainEditorView.h"
#include "NSBundle.h"
#include "OpenGLUtils.h"
#include "ScreenAlignedQuad.h"
#include "SystemLog.h"
#include "ViewTransform.h"

using namespace platform;

namespace {

// The outline is drawn this many brush radii across.
constexpr double outlineDiameterInRadii = 2.3;
// The level of the large outline from which the small image's levels take over.
constexpr int32_t firstLevelOfTheSmallOutline = 2;

std::shared_ptr<ImageTexture> mipmappedBundleImage(const std::string& name)
{
    const auto path = NSBundle::mainBundle().pathForResource(name, "png");
    if (!path) {
        SystemLog::error("rendering", "BrushTip: the image ", name, ".png is missing");
        return nullptr;
    }
    auto texture = ImageTexture::initWithImage_generateMipMap(ImageDecoder::imageWithContentsOfFile(*path), true);
    if (!texture)
        SystemLog::error("rendering", "BrushTip: the image ", *path, " could not be loaded");
    return texture;
}

} // namespace

BrushTip::BrushTip(MainEditorView& canvas)
    : m_canvas(canvas)
{
    m_loupeBrushTexture = mipmappedBundleImage("loupe_brush");
    if (m_loupeBrushTexture) {
        // Minified, the large outline's line would thin out to nothing; the small image draws it
        // at a width that stays visible.
        if (const auto small = mipmappedBundleImage("loupe_brush_small"))
            m_loupeBrushTexture->copyMipmapContentsFromTexture_startingAtLevel(small, firstLevelOfTheSmallOutline);
        m_loupeBrushTexture->setLabel("loupe brush");
    }
    m_quad = ScreenAlignedQuad::init();
    m_quad->setImage(m_loupeBrushTexture);
}

BrushTip::~BrushTip() = default;

float BrushTip::scaleForBrushRadius(float radius) const
{
    if (!m_loupeBrushTexture || m_loupeBrushTexture->contentSize().width == 0)
        return 0;
    return float(double(radius) * outlineDiameterInRadii / double(m_loupeBrushTexture->contentSize().width));
}

void BrushTip::drawOutlineCenteredAtPoint_viewTransform_brushRadius(CGPoint point, const ViewTransform& transform, float radius)
{
    m_quad->setImage(m_loupeBrushTexture);
    m_quad->drawCenteredAtPoint_viewTransform_scale(point, &transform, scaleForBrushRadius(radius));
}

void BrushTip::drawBrushTip()
{
    if (!m_showBrushTip || !m_canvas.userIsCurrentlyDrawing())
        return;
    gl_push_group_marker("Drawing brush in editor view");
    glBindFramebuffer(GL_FRAMEBUFFER, m_canvas.viewFramebuffer());
    glViewport(0, 0, m_canvas.backingWidth(), m_canvas.backingHeight());
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);

    // A fixed size on screen, whatever the zoom.
    ViewTransform transform;
    transform.setOrthoProjectionMatrixForScreenSize(m_canvas.viewSizeInPoints());
    const float radius = m_canvas.editSession() ? m_canvas.editSession()->brushRadius() : 0.0f;
    const CGPoint position = m_canvas.positionToDrawBrushTipAndLoupeAt();
    drawOutlineCenteredAtPoint_viewTransform_brushRadius(position, transform, radius);

    // The next partial redraw erases the tip, with a point to spare for its filtered edge.
    if (m_loupeBrushTexture) {
        const double half = double(m_loupeBrushTexture->contentSize().width) * 0.5 * double(scaleForBrushRadius(radius)) + 1;
        const CGRect tip = CGRectMake(position.x - half, position.y - half, 2 * half, 2 * half);
        m_canvas.setRegionToRedrawNextFrame(CGRectUnion(m_canvas.regionToRedrawNextFrame(), tip));
    }
    gl_pop_group_marker();
}
