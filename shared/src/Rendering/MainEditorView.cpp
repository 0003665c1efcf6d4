#include "MainEditorView.h"

#include "ImageEditingSession.h"
#include "OpenGLUtils.h"
#include "TransformFunctions.h"
#include "ViewTransform.h"

#include <algorithm>
#include <cmath>

using namespace platform;

namespace {

// The tablet's editor grey, until the theme says otherwise.
float s_backgroundGreyValue = 0.22f;

constexpr float fitAnimationDuration = 0.15f;

// One edge of a scissor box: points to whole pixels, never below 0 nor past the backing.
GLint pixelEdge(double points, double scale, bool roundUp, GLint limit)
{
    const double pixels = points * scale;
    if (!(pixels > 0)) // also NaN
        return 0;
    const double edge = roundUp ? std::ceil(pixels) : std::floor(pixels);
    return GLint(std::min(edge, double(limit)));
}

} // namespace

std::shared_ptr<MainEditorView> MainEditorView::initWithFrame(CGRect frame)
{
    return std::shared_ptr<MainEditorView>(new MainEditorView(frame));
}

MainEditorView::MainEditorView(CGRect frame)
    : EAGLView(frame)
{
    m_drawImageFrameEffects = m_drawImageFrameEffectsUserSetting;
    // The animator lives in this view, so its step may call back into it.
    m_animator.setAfterStep([this] { drawView(); });
    performGLInitializations();
}

MainEditorView::~MainEditorView() = default;

float MainEditorView::backgroundGreyValue() { return s_backgroundGreyValue; }

void MainEditorView::setBackgroundGreyValue(float grey) { s_backgroundGreyValue = grey; }

void MainEditorView::performGLInitializations()
{
    glDisable(GL_DITHER);
    glEnable(GL_BLEND);
    m_openGLIsInitialized = true;
}

void MainEditorView::layoutSubviews()
{
    EAGLView::layoutSubviews();
    setInBackground(false);
}

void MainEditorView::setInBackground(bool inBackground)
{
    if (inBackground == m_inBackground)
        return;
    m_inBackground = inBackground;
    if (!inBackground)
        drawView();
}

bool MainEditorView::canDraw() const
{
    return m_openGLIsInitialized && !m_inBackground && OpenGLUtils::canWeMakeOpenGLCalls();
}

void MainEditorView::bindViewFramebuffer()
{
    glBindFramebuffer(GL_FRAMEBUFFER, viewFramebuffer());
    glViewport(0, 0, backingWidth(), backingHeight());
}

void MainEditorView::drawView()
{
    if (!canDraw())
        return;
    bindViewFramebuffer();
    drawScreenContent();
    drawLoupe();
    drawBrushTip();
    swapBuffers();
}

void MainEditorView::drawViewWithinBounds(CGRect r)
{
    if (!canDraw())
        return;
    bindViewFramebuffer();
    // Down to whole pixels at the near edges and up at the far ones, so that every pixel the
    // rectangle touches is redrawn: a box that truncated its origin and only rounded its size
    // up would leave slivers of the old picture along the right and top edges.
    const double scale = double(viewScale());
    const GLint x0 = pixelEdge(r.origin.x, scale, false, backingWidth());
    const GLint y0 = pixelEdge(r.origin.y, scale, false, backingHeight());
    const GLint x1 = pixelEdge(r.origin.x + r.size.width, scale, true, backingWidth());
    const GLint y1 = pixelEdge(r.origin.y + r.size.height, scale, true, backingHeight());
    glScissor(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
    glEnable(GL_SCISSOR_TEST);
    drawScreenContent();
    glDisable(GL_SCISSOR_TEST);
    drawLoupe();
    drawBrushTip();
    swapBuffers();
}

void MainEditorView::drawScreenContent()
{
    gl_push_group_marker("MainEditorView::drawScreenContent");
    const float g = backgroundGreyValue();
    glClearColor(g, g, g, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);

    ViewTransform transform;
    transform.setOrthoProjectionMatrixForScreenSize(viewSizeInPoints());
    transform.setModelViewMatrix(ViewTransform::matrixFromAffineTransform(totalViewTransform()));
    if (m_editSession)
        m_editSession->drawWithViewTransform_viewScale_withFrameEffects(&transform, viewScale(), m_drawImageFrameEffects);

    glDisable(GL_DEPTH_TEST);
    gl_pop_group_marker();
}

void MainEditorView::drawOnlyBackground()
{
    if (!canDraw())
        return;
    bindViewFramebuffer();
    const float g = backgroundGreyValue();
    glClearColor(g, g, g, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    swapBuffers();
}

void MainEditorView::applyToViewTransform(const CGAffineTransform& t)
{
    m_viewTransform = CGAffineTransformConcat(m_viewTransform, t);
}

CGAffineTransform MainEditorView::totalViewTransform() const
{
    return CGAffineTransformConcat(m_viewTransform, m_currentTouchTransform);
}

void MainEditorView::fitView() { fitViewWithDuration_timingFunction(fitAnimationDuration, nullptr); }

void MainEditorView::fitViewWithDuration_timingFunction(float duration, TimingFunction timing)
{
    if (!m_editSession || !m_editSession->isReadyForDrawing())
        return;
    const CGAffineTransform target = transformToFitContentToView();
    if (duration > 0) {
        const CGAffineTransform start = m_viewTransform;
        // The closure lives in this view's animator, which never outlives the view.
        startDisplayLinkAnimationWithBlock_duration(
            [this, start, target, timing](double progress) {
                const double q = timing ? timing(progress) : progress;
                m_viewTransform = interpolate_affine_transforms(start, target, float(q));
            },
            double(duration));
    } else {
        m_viewTransform = target;
    }
    m_viewIsFitToImage = true;
}

CGAffineTransform MainEditorView::transformToFitContentToView() const { return CGAffineTransformIdentity; }

float MainEditorView::minZoomFactor() const
{
    if (!m_editSession || !m_editSession->isReadyForDrawing())
        return 0;
    return 0.1f * affine_transform_scale(transformToFitContentToView());
}

CGSize MainEditorView::viewSizeInPoints() const { return CGSizeMake(double(widthInPoints()), double(heightInPoints())); }

void MainEditorView::setDrawImageFrameEffectsUserSetting(bool effects)
{
    m_drawImageFrameEffectsUserSetting = effects;
    m_drawImageFrameEffects = effects;
}

CGRect MainEditorView::onscreenRectForTextureSize(QMSize size) const
{
    const CGRect texture = CGRectMake(0, 0, double(size.width), double(size.height));
    const CGRect topLeft = CGRectApplyAffineTransform(texture, totalViewTransform());
    return CGRectMake(topLeft.origin.x, double(heightInPoints()) - topLeft.origin.y - topLeft.size.height,
                      topLeft.size.width, topLeft.size.height);
}

void MainEditorView::fitBottomToRect(CGRect rect)
{
    if (!m_editSession)
        return;
    const double s = double(fit_scale_for_size(m_editSession->bottomTextureContentSize(), false, rect.size, 0, 0, 0));
    m_viewTransform = CGAffineTransformMake(s, 0, 0, s, rect.origin.x,
                                            double(heightInPoints()) - rect.origin.y - rect.size.height);
}

void MainEditorView::startDisplayLinkAnimationWithBlock_duration(std::function<void(double progress)> block,
                                                                double duration)
{
    // A step that finds the canvas in the background or GL forbidden ends the animation there:
    // the closure gets its 1.0 and nothing is drawn (the step's draw does nothing either).
    auto gated = [this, block = std::move(block)](double progress) {
        if (progress < 1.0 && (m_inBackground || !OpenGLUtils::canWeMakeOpenGLCalls())) {
            m_animator.cancelCurrentAnimation();
            return;
        }
        if (block)
            block(progress);
    };
    m_animator.startDisplayLinkAnimationWithBlock_duration(std::move(gated), duration);
}

void MainEditorView::cancelCurrentAnimation() { m_animator.cancelCurrentAnimation(); }
