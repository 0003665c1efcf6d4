#include "Loupe.h"

#include "BrushTip.h"
#include "GLStateScope.h"
#include "ImageEditingSession.h"
#include "ImageTexture.h"
#include "MainEditorView.h"
#include "OpenGLUtils.h"
#include "QMSize.h"
#include "ResizableScreenAlignedQuad.h"
#include "ScreenAlignedQuad.h"
#include "ShaderProgramPipeline.h"
#include "ShaderUniform.h"
#include "SystemLog.h"
#include "TransformFunctions.h"
#include "UIDevice.h"
#include "UIImage.h"
#include "UIScreen.h"
#include "ViewTransform.h"

#include <algorithm>
#include <cmath>

using namespace platform;

namespace {

// Points times the view scale, truncated toward zero: a viewport or scissor box in pixels. The
// loupe is drawn and erased through the same conversion, so the erase covers what was drawn.
GLint pixels(double points, float scale) { return GLint(std::trunc(points * double(scale))); }

ViewTransform orthoTransformForSize(CGSize size)
{
    ViewTransform transform;
    transform.setOrthoProjectionMatrixForScreenSize(size);
    return transform;
}

} // namespace

Loupe::Loupe(MainEditorView& canvas)
    : m_canvas(canvas)
{
}

void Loupe::loadResources()
{
    // An empty editor never shows the loupe, so its image and programs are made at their first
    // use (the canvas's warm-up after its first frame is usually that use), not with the canvas.
    if (m_resourcesLoaded)
        return;
    m_resourcesLoaded = true;
    MainEditorView::makeGLObjectsKeepingDrawingState([this] { makeResources(); });
}

void Loupe::makeResources()
{
    m_canvas.brushTip();
    // The frame is drawn at the screen's scale, so the bundle's variant for that scale is taken.
    const auto frameImage = UIImage::imageNamed("ios7_loupe_frame");
    if (frameImage)
        m_loupeFrameTexture = ImageTexture::initWithImage_generateMipMap(frameImage->CGImage(), false);
    if (m_loupeFrameTexture)
        m_loupeFrameTexture->setLabel("loupe frame");
    else
        SystemLog::error("rendering", "Loupe: the image ios7_loupe_frame could not be loaded");

    m_frameQuad = ResizableScreenAlignedQuad::sharedResizableScreenAlignedQuad();
    m_alphaQuad = ScreenAlignedQuad::initWithFragFilename_andVertexFilename("AlphaBlendedScreenAlignedQuad.fsh", "ImageTexCoords.vsh");
    m_alphaUniform = m_alphaQuad->program()->uniformForName("u_alpha");
}

Loupe::~Loupe() = default;

float Loupe::brushRadius() const { return m_canvas.editSession() ? m_canvas.editSession()->brushRadius() : 0.0f; }

LoupeGeometry Loupe::geometry() const
{
    LoupeGeometry geometry;
    geometry.viewWidth = float(m_canvas.widthInPoints());
    geometry.viewHeight = float(m_canvas.heightInPoints());
    geometry.brushRadius = brushRadius();
    geometry.pad = UIDevice::currentDevice().userInterfaceIdiom() == UIDevice::UserInterfaceIdiom::Pad;
    geometry.screenWidth = float(UIScreen::mainScreen().bounds().size.width);
    geometry.leftieMode = m_leftieMode;
    geometry.yOffsetPrimary = m_loupeYOffsetPrimary;
    geometry.yOffsetSecondary = m_loupeYOffsetSecondary;
    return geometry;
}

void Loupe::prepareForStroke(double now, double lastStrokeEnded)
{
    if (!m_showLoupe)
        return;
    m_currentlyDrawingLoupe = true;
    m_loupeHasBeenDrawnDuringThisPaintStroke = false;
    if (now - lastStrokeEnded > returnToPrimaryPositionAfter)
        m_drawLoupeInPrimaryPosition = true;
}

void Loupe::finishStroke()
{
    if (!m_currentlyDrawingLoupe)
        return;
    m_currentlyDrawingLoupe = false;
    startLoupeFadeOut();
}

void Loupe::drawLoupe()
{
    if (m_currentlyDrawingLoupe)
        renderLoupe();
    else if (m_isAnimatingLoupeFadeOut)
        renderFadingLoupe();
}

void Loupe::renderLoupe()
{
    loadResources();
    gl_push_group_marker("MainEditorView+Loupe::drawLoupe");
    glDisable(GL_SCISSOR_TEST);

    CGRect loupe, frame;
    if (m_loupeIsMoving) {
        loupe = m_loupeAnimationRect;
        frame = m_frameAnimationRect;
    } else {
        // A new stroke ends the fade at once. Only a whole frame gets here while the fade runs
        // (paths draw nothing during an animation), so the faded picture is already gone.
        if (m_isAnimatingLoupeFadeOut)
            m_canvas.cancelCurrentAnimation();
        const LoupeGeometry geometry = this->geometry();
        const bool primary = m_drawLoupeInPrimaryPosition;
        frame = geometry.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(primary, false, true);
        loupe = geometry.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(primary, false, false);
        const CGRect touchable = geometry.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(primary, true, false);
        const float reach = std::ceil(geometry.brushRadius);
        if (LoupeGeometry::collisionLoupeRect_touchLocation_touchRadius(touchable, m_canvas.positionToDrawBrushTipAndLoupeAt(), reach)) {
            const CGRect otherLoupe = geometry.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(!primary, false, false);
            const CGRect otherFrame = geometry.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(!primary, false, true);
            if (m_loupeHasBeenDrawnDuringThisPaintStroke) {
                // Already seen in this stroke: it slides away, and this frame still shows it here.
                startMove(loupe, frame, otherLoupe, otherFrame);
            } else {
                loupe = otherLoupe;
                frame = otherFrame;
            }
            m_drawLoupeInPrimaryPosition = !primary;
        }
    }

    // During an animation the display link draws whole frames, so nothing needs erasing; else
    // the last loupe goes, also outside a partial redraw's dirty rectangle.
    if (!m_canvas.isAnimationRunning() && !CGRectIsNull(m_loupeFrameRectToClearNextFrame)) {
        const CGRect old = m_loupeFrameRectToClearNextFrame;
        const float scale = m_canvas.viewScale();
        glBindFramebuffer(GL_FRAMEBUFFER, m_canvas.viewFramebuffer());
        glViewport(0, 0, m_canvas.backingWidth(), m_canvas.backingHeight());
        glScissor(pixels(old.origin.x, scale), pixels(old.origin.y, scale), pixels(old.size.width, scale),
                  pixels(old.size.height, scale));
        glEnable(GL_SCISSOR_TEST);
        m_canvas.drawScreenContent();
        glDisable(GL_SCISSOR_TEST);
    }

    renderLoupeRect_frameRect(loupe, frame);
    m_loupeHasBeenDrawnDuringThisPaintStroke = true;
    m_loupeFrameRectToClearNextFrame = frame;
    gl_pop_group_marker();
}

void Loupe::startMove(CGRect fromLoupe, CGRect fromFrame, CGRect toLoupe, CGRect toFrame)
{
    // The loupe is owned by the canvas whose animation slot holds the closure, and the slot drops
    // it uncalled when the canvas goes.
    m_canvas.startDisplayLinkAnimationWithBlock_duration(
        [this, fromLoupe, fromFrame, toLoupe, toFrame](double progress) {
            if (progress < 1) {
                const float eased = ease_in_out_quad(float(progress));
                m_loupeAnimationRect = LoupeGeometry::interpolateRectA_B_alpha(fromLoupe, toLoupe, eased);
                m_frameAnimationRect = LoupeGeometry::interpolateRectA_B_alpha(fromFrame, toFrame, eased);
            } else {
                m_loupeIsMoving = false;
                m_loupeAnimationRect = toLoupe;
                m_frameAnimationRect = toFrame;
            }
        },
        moveDuration);
    // Set after the start, which ends any earlier animation with its final call.
    m_loupeIsMoving = true;
    m_loupeAnimationRect = fromLoupe;
    m_frameAnimationRect = fromFrame;
}

void Loupe::beginDrawingInto(GLuint framebuffer)
{
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void Loupe::setViewportToRect(CGRect rect)
{
    const float scale = m_canvas.viewScale();
    glViewport(pixels(rect.origin.x, scale), pixels(rect.origin.y, scale), pixels(rect.size.width, scale),
               pixels(rect.size.height, scale));
}

void Loupe::renderLoupeRect_frameRect(CGRect loupeRect, CGRect frameRect)
{
    renderLoupeIntoFramebuffer(m_canvas.viewFramebuffer(), loupeRect, frameRect);
}

void Loupe::renderLoupeIntoFramebuffer(GLuint framebuffer, CGRect loupeRect, CGRect frameRect)
{
    loadResources();
    beginDrawingInto(framebuffer);
    setViewportToRect(frameRect);
    drawLoupeFrame(frameRect.size);

    // The picture around the touch at the loupe's centre, at the canvas's own scale.
    setViewportToRect(loupeRect);
    const CGPoint touch = m_canvas.positionToDrawBrushTipAndLoupeAt();
    ViewTransform picture = orthoTransformForSize(loupeRect.size);
    const CGAffineTransform centred = CGAffineTransformConcat(
        m_canvas.totalViewTransform(),
        CGAffineTransformMakeTranslation(loupeRect.size.width / 2 - touch.x, loupeRect.size.height / 2 - touch.y));
    picture.setModelViewMatrix(ViewTransform::matrixFromAffineTransform(centred));
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (const auto& session = m_canvas.editSession())
        session->drawForLoupeWithViewTransform(&picture);

    // Whatever the session's drawing left behind, the outline goes into the same loupe.
    beginDrawingInto(framebuffer);
    setViewportToRect(loupeRect);
    drawCircleInRectSize(loupeRect.size);
}

void Loupe::drawLoupeFrame(CGSize frameSize)
{
    loadResources();
    gl_push_group_marker("Drawing loupe frame");
    const ViewTransform transform = orthoTransformForSize(frameSize);
    // The shared quad serves others too: its insets and image are set for every frame.
    const auto& quad = m_frameQuad;
    quad->setInsets({ LoupeGeometry::frameInsetTop, LoupeGeometry::frameInsetLeft, LoupeGeometry::frameInsetBottom,
                      LoupeGeometry::frameInsetRight });
    quad->setImage(m_loupeFrameTexture);
    quad->drawInRect_viewTransform_coords(CGRectMake(0, 0, frameSize.width, frameSize.height), &transform, CGSizeMake(1, 1));
    gl_pop_group_marker();
}

void Loupe::drawCircleInRectSize(CGSize loupeSize)
{
    gl_push_group_marker("Drawing brush in Loupe");
    const ViewTransform transform = orthoTransformForSize(loupeSize);
    m_canvas.brushTip().drawOutlineCenteredAtPoint_viewTransform_brushRadius(
        CGPointMake(loupeSize.width / 2, loupeSize.height / 2), transform, brushRadius());
    gl_pop_group_marker();
}

void Loupe::startLoupeFadeOut()
{
    // A moving loupe is simply no longer drawn; the move's frames show the picture without it.
    if (!m_loupeIsMoving && OpenGLUtils::canWeMakeOpenGLCalls()) {
        renderLoupeToTexture();
        m_canvas.startDisplayLinkAnimationWithBlock_duration(
            [this](double progress) {
                if (progress < 1)
                    m_fadeAlpha = std::pow(1.0f - float(progress), 4.0f);
                else
                    m_isAnimatingLoupeFadeOut = false;
            },
            fadeOutDuration);
        // Set after the start: an earlier fade still installed (a stroke that ended before its
        // loupe was ever drawn) gets its final call there, which would clear them.
        m_fadeAlpha = 1;
        m_isAnimatingLoupeFadeOut = true;
    }
    m_loupeFrameRectToClearNextFrame = CGRectNull;
}

void Loupe::renderLoupeToTexture()
{
    loadResources();
    const LoupeGeometry geometry = this->geometry();
    const bool primary = m_drawLoupeInPrimaryPosition;
    const CGRect frame = geometry.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(primary, false, true);
    const CGRect loupe = geometry.rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(primary, false, false);
    const double scale = double(m_canvas.viewScale());
    const QMSize size { uint64_t(std::max(0.0, std::floor(frame.size.width * scale))),
                        uint64_t(std::max(0.0, std::floor(frame.size.height * scale))) };
    if (size.width == 0 || size.height == 0) {
        m_loupeFadeOutTexture = nullptr;
        return;
    }
    gl_push_group_marker("MainEditorView+Loupe::renderLoupeToTexture");
    // A brush size change changes the loupe's side, and the picture's size with it.
    if (!m_loupeFadeOutTexture || !qm_size_equal_to_size(m_loupeFadeOutTexture->contentSize(), size))
        m_loupeFadeOutTexture = ImageTexture::initWithContentSize(size);
    if (m_loupeFadeOutTexture) {
        GLStateScope state;
        m_loupeFadeOutTexture->setupRenderToTexture();
        state.clear(0, 0, 0, 0);
        const CGRect movedLoupe = CGRectMake(loupe.origin.x - frame.origin.x, loupe.origin.y - frame.origin.y,
                                             loupe.size.width, loupe.size.height);
        renderLoupeIntoFramebuffer(m_loupeFadeOutTexture->frameBufferObj(), movedLoupe,
                                   CGRectMake(0, 0, frame.size.width, frame.size.height));
    }
    gl_pop_group_marker();
}

void Loupe::renderFadingLoupe()
{
    loadResources();
    const CGRect frame = rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(m_drawLoupeInPrimaryPosition, false, true);
    beginDrawingInto(m_canvas.viewFramebuffer());
    setViewportToRect(frame);
    if (!m_loupeFadeOutTexture)
        return;
    // Drawn into the texture, the picture's top landed in its last row: mirrored back here.
    ViewTransform transform = orthoTransformForSize(frame.size);
    transform.setModelViewMatrix(ViewTransform::matrixFromAffineTransform(CGAffineTransformMake(1, 0, 0, -1, 0, frame.size.height)));
    m_alphaQuad->setImage(m_loupeFadeOutTexture);
    m_alphaUniform->setFloat(m_fadeAlpha);
    m_alphaQuad->drawInRect_viewTransform_coords(CGRectMake(0, 0, frame.size.width, frame.size.height), &transform,
                                                CGSizeMake(1, 1));
}

void Loupe::warmUpInto(GLuint framebuffer)
{
    loadResources();
    // A frame of a few pixels round a loupe of a few pixels, at the canvas's scale.
    const double point = 1.0 / double(std::max(1.0f, m_canvas.viewScale()));
    const CGRect frame = CGRectMake(0, 0, 4 * point, 4 * point);
    renderLoupeIntoFramebuffer(framebuffer, CGRectMake(point, point, 2 * point, 2 * point), frame);
    if (!m_loupeFrameTexture)
        return;
    // The fading picture's quad and blending, with any image.
    beginDrawingInto(framebuffer);
    setViewportToRect(frame);
    const ViewTransform transform = orthoTransformForSize(frame.size);
    m_alphaQuad->setImage(m_loupeFrameTexture);
    m_alphaUniform->setFloat(1);
    m_alphaQuad->drawInRect_viewTransform_coords(CGRectMake(0, 0, frame.size.width, frame.size.height), &transform,
                                                CGSizeMake(1, 1));
    m_alphaQuad->setImage(nullptr);
}
