#include "MainEditorView.h"

#include "BackgroundWarmUp.h"
#include "BrushTip.h"
#include "Clock.h"
#include "EAGLContext.h"
#include "ImageEditingSession.h"
#include "Loupe.h"
#include "NSUserDefaults.h"
#include "GLStateScope.h"
#include "OffscreenRenderBuffer.h"
#include "OpenGLUtils.h"
#include "RunLoop.h"
#include "ScreenAlignedQuad.h"
#include "ShaderProgramPipeline.h"
#include "ShaderUniform.h"
#include "TouchGestureHandler.h"
#include "TransformFunctions.h"
#include "UIDevice.h"
#include "VertexArray.h"
#include "VertexAttribute.h"
#include "ViewTransform.h"

#include <algorithm>
#include <cmath>

using namespace platform;

namespace {

// The tablet's editor grey, until the theme says otherwise.
float s_backgroundGreyValue = 0.22f;

constexpr float fitAnimationDuration = 0.15f;

// A touch event older than this, on a device with the touch-coalescing fault, is not drawn: its
// area is carried to the next event's redraw.
constexpr double touchCoalescingRedrawDelay = 0.03;

constexpr const char* brushSizeKey = "BrushSizeKey";
constexpr const char* forceLowerThresholdKey = "3DTouchThresholdKey";
constexpr const char* forceUpperThresholdKey = "3DTouchUpperThresholdKey";
constexpr const char* forceMaximumSizeIncreaseKey = "3DTouchMaxSizeIncreaseKey";

// A brush scale the session can paint with: a size of zero would make its dab spacing divide by
// zero, and a negative or non-finite one has no meaning.
bool usableBrushScale(float scale) { return std::isfinite(scale) && scale > 0; }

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
    // The loupe's and the tip's images and programs are made at their first use.
    m_loupe = std::make_unique<Loupe>(*this);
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
    // A scissor box left on by other drawing (the loupe's erase, an export) would clip the frame.
    glDisable(GL_SCISSOR_TEST);
}

void MainEditorView::drawView()
{
    if (!canDraw())
        return;
    bindViewFramebuffer();
    // Without a photo, a loupe or a brush tip, the frame is the background's grey alone: the
    // layer is told the colour instead of having it drawn into its storage, and the window shows
    // that colour without reading the storage (a launch's first frame, which so never fills a new
    // texture). The storage is filled by the first frame that draws anything.
    const bool backgroundOnly = !sessionTakesInput() && !m_loupe->currentlyDrawingLoupe()
        && !m_loupe->isAnimatingLoupeFadeOut() && !(m_showBrushTip && m_userIsCurrentlyDrawing);
    drawScreenContentClearing(!backgroundOnly);
    drawLoupe();
    drawBrushTip();
    m_storageContent = backgroundOnly ? StorageContent::Unfilled : StorageContent::Picture;
    m_storageTransform = totalViewTransform();
    m_storageSizeInPoints = viewSizeInPoints();
    // The kept frame's texture is the storage of the next resize.
    if (m_frameKeptForResize)
        giveBackColorStorage(std::move(m_frameKeptForResize), m_frameKeptTextureSize.first, m_frameKeptTextureSize.second);
    if (backgroundOnly) {
        const float g = backgroundGreyValue();
        swapBuffersFilledWith(g, g, g);
    } else {
        swapBuffers();
    }
    if (!m_firstFramePresented) {
        m_firstFramePresented = true;
        warmUpAfterFirstFrame();
    } else if (!m_strokeDrawingWarmUpQueued && sessionTakesInput()) {
        // The first frame that shows a photo, when the first frame of all showed none: its
        // strokes draw with the photo's compositor, readied in the next turn as above.
        m_strokeDrawingWarmUpQueued = true;
        std::weak_ptr<bool> alive = m_alive;
        RunLoop::main().post([this, alive] {
            if (alive.lock())
                warmUpStrokeDrawing();
        });
    }
}

void MainEditorView::warmUpStrokeDrawing()
{
    // Without a photo the partial redraw draws nothing worth readying: the first frame with one
    // queues this again.
    if (!sessionTakesInput()) {
        m_strokeDrawingWarmUpQueued = false;
        return;
    }
    warmUpDrawingInto(showLoupe());
    m_editSession->warmUpBrushDabs();
    // Not a stroke's either: a window's resize keeps this frame's storage and draws into another.
    makeSpareColorStorage();
}

void MainEditorView::warmUpAfterFirstFrame()
{
    // The canvas's own drawing is readied on the main thread, where its objects live, after the
    // jobs queued before it (the session's programs) have filled the driver's shader cache, so
    // that it costs little there; until then a frame compiles what it needs as it goes.
    std::weak_ptr<bool> alive = m_alive;
    // A stroke may begin at once, though: what its first touch event draws is readied in the
    // turn after this frame, before the background starts, so that the event never builds it.
    m_strokeDrawingWarmUpQueued = true;
    BackgroundWarmUp::shared().addFirstTurnJob([this, alive] {
        if (alive.lock())
            warmUpStrokeDrawing();
    });
    BackgroundWarmUp::shared().addJob(nullptr, [this, alive] {
        if (alive.lock())
            warmUpDrawing();
    });
    // From the next turn, so that the window shows this frame before a context and a thread are
    // made; the context shared with is the one this frame was drawn with.
    RunLoop::main().post([context = EAGLContext::currentContext()] { BackgroundWarmUp::shared().firstFramePresented(context); });
}

void MainEditorView::drawViewWithinBounds(CGRect r)
{
    if (!canDraw())
        return;
    // Around the box the storage holds a scaled frame, or nothing of the frame shown: the whole
    // picture is drawn again.
    if (m_storageContent == StorageContent::ScaledForResize || m_storageContent == StorageContent::Unfilled) {
        drawView();
        return;
    }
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

    // What the frame changed, so that the window redraws no more than that: the box, the loupe
    // where it was and where it is now, and the brush tip. A fading or moving loupe draws where
    // its animation puts it, so such a frame counts as changing everything.
    const CGRect loupeBefore = m_loupe->loupeFrameRectToClearNextFrame();
    const bool loupeDrawn = m_loupe->currentlyDrawingLoupe();
    bool changesAll = m_loupe->isAnimatingLoupeFadeOut() || isAnimationRunning();
    drawLoupe();
    changesAll = changesAll || m_loupe->isAnimatingLoupeFadeOut() || isAnimationRunning();
    CGRect changed = CGRectMake(double(x0) / scale, double(y0) / scale, double(x1 - x0) / scale, double(y1 - y0) / scale);
    if (loupeDrawn)
        changed = CGRectUnion(changed, CGRectUnion(loupeBefore, m_loupe->loupeFrameRectToClearNextFrame()));
    drawBrushTip();
    if (showBrushTip() && userIsCurrentlyDrawing() && !CGRectIsNull(m_regionToRedrawNextFrame)) {
        // The tip's region is kept with the top row first, as touches come.
        const CGRect tip = m_regionToRedrawNextFrame;
        changed = CGRectUnion(changed, CGRectMake(tip.origin.x, double(heightInPoints()) - (tip.origin.y + tip.size.height),
                                                  tip.size.width, tip.size.height));
    }
    if (changesAll || CGRectIsNull(changed)) {
        swapBuffers();
        return;
    }
    const GLint cx0 = pixelEdge(changed.origin.x, scale, false, backingWidth());
    const GLint cy0 = pixelEdge(changed.origin.y, scale, false, backingHeight());
    const GLint cx1 = pixelEdge(changed.origin.x + changed.size.width, scale, true, backingWidth());
    const GLint cy1 = pixelEdge(changed.origin.y + changed.size.height, scale, true, backingHeight());
    swapBuffersChanging({ cx0, cy0, std::max(0, cx1 - cx0), std::max(0, cy1 - cy0) });
}

void MainEditorView::clearPicture(GLbitfield buffers)
{
    if (glIsEnabled(GL_SCISSOR_TEST)) {
        glClear(buffers);
        return;
    }
    // The storage may be larger than the picture (it is kept through a resize): a whole clear
    // is of the picture, and of the row and column beside it, which a scaled frame's smoothing
    // reads at the picture's edge.
    GLint box[4] = {};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, std::min(colorTextureWide(), backingWidth() + 1), std::min(colorTextureHigh(), backingHeight() + 1));
    glClear(buffers);
    glDisable(GL_SCISSOR_TEST);
    glScissor(box[0], box[1], box[2], box[3]);
}

void MainEditorView::drawScreenContent() { drawScreenContentClearing(true); }

void MainEditorView::drawScreenContentClearing(bool clear)
{
    gl_push_group_marker("MainEditorView::drawScreenContent");
    const float g = backgroundGreyValue();
    glClearColor(g, g, g, 1);
    // The picture is drawn in order, each quad over the last, so depth plays no part: no test, and
    // the depth buffer is neither cleared nor written. On a software rasteriser clearing it is a
    // fill of the whole buffer each frame, and a test, even one every fragment passes, is work in
    // every pixel's program.
    if (clear)
        clearPicture(GL_COLOR_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    // Blending is switched on once at set-up, but code drawing between two frames (the mask's
    // brush, an export) may have switched it off: the frame does not count on it.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);

    ViewTransform transform;
    transform.setOrthoProjectionMatrixForScreenSize(viewSizeInPoints());
    transform.setModelViewMatrix(ViewTransform::matrixFromAffineTransform(totalViewTransform()));
    if (m_editSession)
        m_editSession->drawWithViewTransform_viewScale_withFrameEffects(&transform, viewScale(), m_drawImageFrameEffects);
    gl_pop_group_marker();
}

void MainEditorView::warmUpDrawing() { warmUpDrawingInto(true); }

void MainEditorView::warmUpDrawingInto(bool withLoupe)
{
    if (!canDraw())
        return;
    gl_push_group_marker("MainEditorView::warmUpDrawing");
    GLStateScope glState;
    GLint depthFunction = GL_LESS;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    GLint scissorBox[4] = {};
    glGetIntegerv(GL_SCISSOR_BOX, scissorBox);
    // The canvas's own formats: a colour buffer of 8 bits a channel and a 16-bit depth buffer.
    constexpr int32_t side = 8;
    if (auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(side, side, true)) {
        glState.bindFramebuffer(buffer->frameBuffer());
        glState.setViewport(0, 0, side, side);
        // A stroke's frames draw the session with its predicted brush, a texture more to sample;
        // between strokes it is hidden anyway, and hidden again here.
        const bool withPredictedBrush = m_editSession && !m_userIsCurrentlyDrawing;
        if (withPredictedBrush) {
            const CGSize size = viewSizeInPoints();
            m_editSession->setupDrawingPredictedBrushAtPosition_withViewTransform(CGPointMake(size.width / 2, size.height / 2),
                                                                                 totalViewTransform());
        }
        // A partial redraw: the session's picture under a scissor box that cuts its quad.
        glScissor(1, 1, side / 2, side / 2);
        glEnable(GL_SCISSOR_TEST);
        drawScreenContent();
        glDisable(GL_SCISSOR_TEST);
        if (withLoupe) {
            m_loupe->warmUpInto(buffer->frameBuffer());
            // Not a stroke's, but readied with the rest: a window's resize draws the frame before
            // it scaled.
            GLStateScope textureState;
            textureState.keepTextureBinding(GL_TEXTURE0);
            const GLTexture2D frame = GLTexture2D::make(GL_LINEAR, GL_LINEAR);
            frame.specify(side, side, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            drawScaledFrame(frame, CGSizeMake(1, 1), CGSizeMake(side, side), CGAffineTransformIdentity);
        }
        if (withPredictedBrush)
            hidePredictedBrushTip();
        // Done before the buffer goes, so that the drawing is not thrown away unbuilt.
        glFinish();
    }
    glDepthFunc(GLenum(depthFunction));
    glScissor(scissorBox[0], scissorBox[1], scissorBox[2], scissorBox[3]);
    if (scissor)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);
    gl_pop_group_marker();
}

void MainEditorView::colorStorageWillBeReplaced()
{
    // Only the frame before the first of a run of sizes: later ones hold scaled copies of it.
    if (m_storageContent == StorageContent::Picture && !m_frameKeptForResize && sessionTakesInput()) {
        m_frameKeptTextureSize = { colorTextureWide(), colorTextureHigh() };
        m_frameKeptUsedPart = CGSizeMake(double(backingWidth()) / std::max(1, colorTextureWide()),
                                         double(backingHeight()) / std::max(1, colorTextureHigh()));
        m_frameKeptForResize = takeColorStorage();
        m_frameKeptTransform = m_storageTransform;
        m_frameKeptSizeInPoints = m_storageSizeInPoints;
    }
    m_storageContent = StorageContent::Unfilled;
}

void MainEditorView::drawViewAfterResize()
{
    if (!canDraw())
        return;
    if (!m_frameKeptForResize || !sessionTakesInput()) {
        drawView();
        return;
    }
    bindViewFramebuffer();
    const float g = backgroundGreyValue();
    glClearColor(g, g, g, 1);
    clearPicture(GL_COLOR_BUFFER_BIT);
    // From the kept frame's points to the view's now: back to the picture, then to the view.
    drawScaledFrame(m_frameKeptForResize, m_frameKeptUsedPart, m_frameKeptSizeInPoints,
                    CGAffineTransformConcat(CGAffineTransformInvert(m_frameKeptTransform), totalViewTransform()));
    m_storageContent = StorageContent::ScaledForResize;
    swapBuffers();
    // The whole frame once no size has followed for a moment.
    const uint64_t frame = ++m_resizeFrames;
    std::weak_ptr<bool> alive = m_alive;
    RunLoop::main().postAfter(resizeSettleDelay, [this, alive, frame] {
        if (alive.lock() && frame == m_resizeFrames && m_storageContent == StorageContent::ScaledForResize)
            drawView();
    });
}

void MainEditorView::drawScaledFrame(const GLTexture2D& frame, CGSize usedPart, CGSize frameSizeInPoints,
                                     const CGAffineTransform& toView)
{
    const auto& quad = ScreenAlignedQuad::sharedScreenAlignedQuad();
    ShaderProgramPipeline& program = *quad->program();
    GLStateScope glState;
    glState.setBlending(GLBlending::Off);
    glState.keepTextureBinding(GL_TEXTURE0);
    frame.setFilters(GL_LINEAR, GL_LINEAR);
    ViewTransform transform;
    transform.setOrthoProjectionMatrixForScreenSize(viewSizeInPoints());
    transform.setModelViewMatrix(ViewTransform::matrixFromAffineTransform(toView));
    // The storage's row 0 is the bottom of the frame, which lies in the texture's bottom left.
    if (auto coords = program.attributeForName("a_imageTextureCoordinates"))
        coords->setArray(VertexArray::initWithRect(CGRectMake(0, usedPart.height, usedPart.width, -usedPart.height)));
    if (auto sampler = program.uniformForName("u_image"))
        sampler->setTextureName(frame.name());
    if (auto position = program.attributeForName("a_position"))
        position->setArray(VertexArray::initWithRect_zDepth(CGRectMake(0, 0, frameSizeInPoints.width, frameSizeInPoints.height), 0));
    if (auto mvp = program.uniformForName("u_mvpMatrix"))
        mvp->setMatrix4(ViewTransform::mvpMatrixOf(&transform));
    program.enable();
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void MainEditorView::drawOnlyBackground()
{
    if (!canDraw())
        return;
    bindViewFramebuffer();
    const float g = backgroundGreyValue();
    glClearColor(g, g, g, 1);
    clearPicture(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    m_storageContent = StorageContent::Other;
    swapBuffersFilledWith(g, g, g);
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

// ---- Painting ----

bool MainEditorView::sessionTakesInput() const { return m_editSession && m_editSession->isReadyForDrawing(); }

void MainEditorView::paintStrokeBeganAtPoint(CGPoint point)
{
    // A session without a picture (cleared, or a restore that failed) takes no strokes; the
    // stroke stays ignored to its end even if a picture arrives meanwhile.
    m_ignoringStroke = !sessionTakesInput();
    if (m_ignoringStroke)
        return;
    m_warmUpPauseDuringStroke = BackgroundWarmUp::shared().pause();
    prepareLoupeForStroke();
    m_userIsCurrentlyDrawing = true;
    m_positionToDrawBrushTipAndLoupeAt = point;
    m_numContinuousPaintMoveEvents = 0;
    // Until this stroke ends, no step is its own.
    m_undoStepCountAfterLastStroke.reset();
}

void MainEditorView::paintStrokeAddPath_withPredictedPath_andTouchEventDelay(const TouchPath& path,
                                                                           const TouchPath& predictedPath, double delay)
{
    if (m_ignoringStroke || !sessionTakesInput())
        return;
    if (!predictedPath.empty())
        m_positionToDrawBrushTipAndLoupeAt = predictedPath.back().location;
    else if (!path.empty())
        m_positionToDrawBrushTipAndLoupeAt = path.back().location;
    paintActualPath_andPredictedPath_withTouchEventDelay(path, predictedPath, delay);
    ++m_numContinuousPaintMoveEvents;
}

void MainEditorView::paintActualPath_andPredictedPath_withTouchEventDelay(const TouchPath& path,
                                                                         const TouchPath& predictedPath, double delay)
{
    if (!m_openGLIsInitialized || !OpenGLUtils::canWeMakeOpenGLCalls() || !m_editSession)
        return;
    const CGAffineTransform transform = totalViewTransform();
    CGRect dirty = m_regionToRedrawNextFrame;

    if (path.size() > 1) {
        // Read once per path: a change of the settings applies from the next touch event.
        const PressureSettings pressure = pressureSettingsFromUserDefaults(NSUserDefaults::standardUserDefaults());
        for (size_t i = 1; i < path.size(); ++i) {
            if (const auto scale = brushScaleForForces(path[i - 1].force, path[i].force, pressure))
                m_editSession->setBrushScale(*scale);
            const CGRect segment
                = m_editSession->addBrushStrokeSegmentFrom_To_withViewTransform(path[i - 1].location, path[i].location, transform);
            dirty = CGRectUnion(dirty, segment);
        }
    }

    // The predicted brush is erased by the next redraw wherever the finger goes.
    if (!predictedPath.empty() || !path.empty()) {
        const CGPoint predicted = predictedPath.empty() ? path.back().location : predictedPath.back().location;
        const CGRect brush = m_editSession->setupDrawingPredictedBrushAtPosition_withViewTransform(predicted, transform);
        dirty = CGRectUnion(dirty, brush);
        m_regionToRedrawNextFrame = brush;
    }

    // An animation's display-link frames redraw everything, the strokes included.
    if (CGRectIsNull(dirty) || isAnimationRunning())
        return;
    if (delay > touchCoalescingRedrawDelay && UIDevice::currentDevice().isAffectedByTouchCoalescingBug()) {
        m_regionToRedrawNextFrame = dirty;
        return;
    }
    drawViewWithinBounds(CGRectMake(dirty.origin.x, double(heightInPoints()) - (dirty.origin.y + dirty.size.height),
                                    dirty.size.width, dirty.size.height));
}

void MainEditorView::paintStrokeEnded()
{
    m_warmUpPauseDuringStroke.reset();
    if (m_ignoringStroke) {
        m_ignoringStroke = false;
        return;
    }
    if (sessionTakesInput()) {
        const size_t stepsBefore = m_editSession->undoStepCount();
        m_editSession->finishBrushStroke();
        const size_t stepsAfter = m_editSession->undoStepCount();
        m_undoStepCountAfterLastStroke.reset();
        if (stepsAfter == stepsBefore + 1)
            m_undoStepCountAfterLastStroke = stepsAfter;
    }
    finishLoupeForStroke();
    setUserIsCurrentlyDrawing(false);
    hidePredictedBrushTip();
    resetBrushSizeFromUserDefaults(NSUserDefaults::standardUserDefaults());
    m_timeOfLastSingleTouchFinished = Clock::current()->uptime();
    drawView();
}

void MainEditorView::paintStrokeCancelled()
{
    m_warmUpPauseDuringStroke.reset();
    if (m_ignoringStroke) {
        m_ignoringStroke = false;
        return;
    }
    if (m_currentlyPanningOrZooming && m_numContinuousPaintMoveEvents >= 1
        && m_numContinuousPaintMoveEvents <= maximumPathsOfAnUndoneStroke)
        m_undoLastBrushStrokeAfterTouchTransformEnds = true;
}

void MainEditorView::setUserIsCurrentlyDrawing(bool drawing)
{
    m_userIsCurrentlyDrawing = drawing;
    if (!drawing)
        m_regionToRedrawNextFrame = CGRectNull;
}

void MainEditorView::resetBrushSizeFromUserDefaults(const NSUserDefaults& defaults)
{
    if (!m_editSession)
        return;
    const float scale = float(defaults.doubleForKey(brushSizeKey)) * UIDevice::currentDevice().pointSizeRelativeToiPhone();
    // A size missing from the settings reads as 0, and one that is no number or NaN gives no
    // size at all: the brush keeps the size it has. A stored number outside the sizes the user
    // can choose is read as the nearest of them.
    const Value stored = defaults.objectForKey(brushSizeKey);
    if ((stored.isInteger() || stored.isReal()) && !std::isnan(scale))
        m_editSession->setBrushScale(std::clamp(scale, ImageEditingSession::minimumBrushScale,
                                                ImageEditingSession::maximumBrushScale));
    else if (usableBrushScale(scale))
        m_editSession->setBrushScale(scale);
}

void MainEditorView::hidePredictedBrushTip()
{
    if (m_editSession)
        m_editSession->setupDrawingPredictedBrushAtPosition_withViewTransform(CGPointZero, CGAffineTransformIdentity);
}

MainEditorView::PressureSettings MainEditorView::pressureSettingsFromUserDefaults(const NSUserDefaults& defaults)
{
    PressureSettings settings;
    settings.brushSize = float(defaults.doubleForKey(brushSizeKey));
    settings.lowerThreshold = float(defaults.doubleForKey(forceLowerThresholdKey));
    settings.upperThreshold = float(defaults.doubleForKey(forceUpperThresholdKey));
    settings.maximumSizeIncrease = float(defaults.doubleForKey(forceMaximumSizeIncreaseKey));
    settings.deviceFactor = UIDevice::currentDevice().pointSizeRelativeToiPhone();
    return settings;
}

std::optional<float> MainEditorView::brushScaleForForces(double olderForce, double newerForce, const PressureSettings& settings)
{
    // The newer sample weighs three times as much.
    const float force = float((olderForce + 3 * newerForce) / 4);
    // No force information (a finger on a screen without force, or force switched off), or none
    // that means anything: the size from the last reset or the last segment stays.
    if (force == 0 || !std::isfinite(force))
        return std::nullopt;
    const float lower = settings.lowerThreshold, upper = settings.upperThreshold;
    float increase = 0;
    if (!(upper > lower)) {
        // No span to grow over: the full increase as soon as the force passes the lower threshold,
        // never a division by zero or by a negative span.
        increase = force > lower ? settings.maximumSizeIncrease : 0;
    } else if (force < lower) {
        increase = 0;
    } else if (force > upper) {
        increase = settings.maximumSizeIncrease;
    } else {
        increase = (force - lower) * settings.maximumSizeIncrease / (upper - lower);
    }
    const float scale = (settings.brushSize + increase) * settings.deviceFactor;
    if (!usableBrushScale(scale))
        return std::nullopt;
    return scale;
}

// ---- View transforms ----

void MainEditorView::touchTransformBegan()
{
    m_ignoringTransform = !sessionTakesInput();
    if (m_ignoringTransform)
        return;
    m_currentTouchTransform = CGAffineTransformIdentity;
    if (m_gestureHandler) {
        // Relative to the scale the pinch starts from, so that no pinch makes the picture smaller
        // than a tenth of the fitted size.
        const float scale = affine_transform_scale(m_viewTransform);
        const float minimum = minZoomFactor() / scale;
        m_gestureHandler->setMinimumZoomFactor(std::isfinite(minimum) && minimum > 0 ? minimum : 0);
    }
    m_currentlyPanningOrZooming = true;
}

void MainEditorView::touchTransformChangedTo(const CGAffineTransform& transform)
{
    if (m_ignoringTransform || !sessionTakesInput())
        return;
    m_currentTouchTransform = transform;
    drawView();
}

void MainEditorView::touchTransformEnded()
{
    if (m_ignoringTransform) {
        m_ignoringTransform = false;
        return;
    }
    applyTemporaryTransforms();
    if (m_undoLastBrushStrokeAfterTouchTransformEnds) {
        m_undoLastBrushStrokeAfterTouchTransformEnds = false;
        // Only the interrupted stroke's own step, and only while it is still the newest one.
        if (m_editSession && m_undoStepCountAfterLastStroke
            && m_editSession->undoStepCount() == *m_undoStepCountAfterLastStroke)
            m_editSession->undo();
        m_undoStepCountAfterLastStroke.reset();
    }
    if (m_gestureHandler)
        m_gestureHandler->setMinimumZoomFactor(0);
    drawView();
    m_currentlyPanningOrZooming = false;
}

void MainEditorView::applyTemporaryTransforms()
{
    if (CGAffineTransformIsIdentity(m_currentTouchTransform))
        return;
    m_viewTransform = CGAffineTransformConcat(m_viewTransform, m_currentTouchTransform);
    m_viewIsFitToImage = false;
    m_currentTouchTransform = CGAffineTransformIdentity;
}

// ---- Loupe hooks: bodies belong to the loupe ----

void MainEditorView::prepareLoupeForStroke()
{
    m_loupe->prepareForStroke(Clock::current()->uptime(), m_timeOfLastSingleTouchFinished);
}

void MainEditorView::finishLoupeForStroke() { m_loupe->finishStroke(); }

void MainEditorView::drawLoupe() { m_loupe->drawLoupe(); }
void MainEditorView::drawBrushTip()
{
    // A tip not yet made has nothing to draw unless this frame shows it.
    if (m_brushTip || (m_showBrushTip && m_userIsCurrentlyDrawing))
        brushTip().drawBrushTip();
}

BrushTip& MainEditorView::brushTip() const
{
    if (!m_brushTip) {
        // Building its mipmaps leaves blending off, which a frame drawing now must not find.
        makeGLObjectsKeepingDrawingState([this] {
            m_brushTip = std::make_unique<BrushTip>(const_cast<MainEditorView&>(*this));
            m_brushTip->setShowBrushTip(m_showBrushTip);
        });
    }
    return *m_brushTip;
}

void MainEditorView::makeGLObjectsKeepingDrawingState(const std::function<void()>& make)
{
    GLStateScope state;
    state.keepTextureBinding();
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    const GLboolean blending = glIsEnabled(GL_BLEND);
    make();
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
    if (blending)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);
}
bool MainEditorView::showLoupe() const { return m_loupe->showLoupe(); }
void MainEditorView::setShowLoupe(bool show) { m_loupe->setShowLoupe(show); }
bool MainEditorView::showBrushTip() const { return m_showBrushTip; }
void MainEditorView::setShowBrushTip(bool show)
{
    m_showBrushTip = show;
    if (m_brushTip)
        m_brushTip->setShowBrushTip(show);
}
bool MainEditorView::leftieMode() const { return m_loupe->leftieMode(); }
void MainEditorView::setLeftieMode(bool leftie) { m_loupe->setLeftieMode(leftie); }
bool MainEditorView::currentlyDrawingLoupe() const { return m_loupe->currentlyDrawingLoupe(); }
void MainEditorView::setCurrentlyDrawingLoupe(bool drawing) { m_loupe->setCurrentlyDrawingLoupe(drawing); }
float MainEditorView::loupeYOffsetPrimary() const { return m_loupe->loupeYOffsetPrimary(); }
void MainEditorView::setLoupeYOffsetPrimary(float offset) { m_loupe->setLoupeYOffsetPrimary(offset); }
float MainEditorView::loupeYOffsetSecondary() const { return m_loupe->loupeYOffsetSecondary(); }
void MainEditorView::setLoupeYOffsetSecondary(float offset) { m_loupe->setLoupeYOffsetSecondary(offset); }
void MainEditorView::startLoupeFadeOut() { m_loupe->startLoupeFadeOut(); }
CGRect MainEditorView::rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(bool primary, bool flipped,
                                                                                 bool includingFrame) const
{
    return m_loupe->rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(primary, flipped, includingFrame);
}
