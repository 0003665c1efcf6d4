#include "IPadRotationHandler.h"

#include "IPadMainEditorView.h"
#include "MainViewController.h"
#include "OpenGLUtils.h"
#include "RunLoop.h"
#include "TavricEditSession.h"
#include "UIApplication.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UIViewControllerTransitionCoordinator.h"

#include <algorithm>
#include <cmath>

using namespace platform;

namespace {

// How long after the snapshot starts moving the canvas stops drawing the picture under it.
constexpr double backgroundOnlyDelay = 0.1;

bool isEmptySize(CGSize size) { return !(size.width > 0) || !(size.height > 0); }

// The scale at which the picture fits a view of the size below the top bar, in 32-bit floats as
// the canvas computes its fit (no margin, no bottom inset).
float fitScaleForSize(CGSize viewSize, QMSize content, float topBarHeight)
{
    return std::min(float(viewSize.width) / float(content.width),
                    (float(viewSize.height) - topBarHeight) / float(content.height));
}

bool mayDraw() { return UIApplication::sharedApplication().applicationState() == UIApplicationState::Active; }

} // namespace

std::shared_ptr<IPadRotationHandler> IPadRotationHandler::initWithMainViewController_mainEditorView_editSession(
    const std::shared_ptr<MainViewController>& mainViewController, std::shared_ptr<IPadMainEditorView> glView,
    std::shared_ptr<TavricEditSession> editSession)
{
    std::shared_ptr<IPadRotationHandler> handler(new IPadRotationHandler);
    handler->m_mainViewController = mainViewController;
    handler->m_glView = std::move(glView);
    handler->m_editSession = std::move(editSession);
    return handler;
}

void IPadRotationHandler::viewWillTransitionToSize_withTransitionCoordinator(
    CGSize size, const std::shared_ptr<UIViewControllerTransitionCoordinator>& coordinator)
{
    const auto controller = mainViewController();
    const auto glView = m_glView;
    if (!controller || !glView)
        return;
    // A window shrunk to nothing has no picture to keep in place; its next real size does.
    if (isEmptySize(size))
        return;
    const CGSize oldSize = controller->view()->frame().size;
    if (size.width == oldSize.width && size.height == oldSize.height)
        return;

    glView->setDrawableViewRect(CGRectMake(0, 0, size.width, size.height));
    if (glView->viewIsFitToImage())
        glView->fitViewWithDuration_timingFunction(0, nullptr);
    else if (!isEmptySize(oldSize))
        // From an empty view (its change to nothing was ignored) the transform is still that of
        // the last real size: moving it by half of the new size would lose the centre.
        glView->applyToViewTransform(
            CGAffineTransformMakeTranslation((size.width - oldSize.width) / 2, (size.height - oldSize.height) / 2));

    const std::weak_ptr<IPadMainEditorView> weakView = glView;
    if (!coordinator || !coordinator->isAnimated()) {
        auto completion = [weakView] {
            // Leaving the GL calls prohibited keeps a canvas in the background from drawing.
            if (!mayDraw())
                return;
            OpenGLUtils::setOpenGLCallsProhibited(false);
            if (auto view = weakView.lock())
                view->drawViewAfterResize();
        };
        if (!coordinator || !coordinator->animateAlongsideTransition_completion(
                                nullptr, [completion](const UIViewControllerTransitionCoordinator&) { completion(); }))
            RunLoop::main().post(completion);
        return;
    }

    const auto session = m_editSession;
    const QMSize content = session ? session->fitTextureContentSize() : QMSize {};
    // Without a picture (or a size to scale from) there is nothing to snapshot: the canvas is
    // only drawn again once the transition is over.
    if (!session || !session->isReadyForDrawing() || isEmptySize(oldSize) || !(content.width > 0)
        || !(content.height > 0)) {
        coordinator->animateAlongsideTransition_completion(nullptr, [weakView](const UIViewControllerTransitionCoordinator&) {
            if (auto view = weakView.lock())
                view->drawView();
        });
        return;
    }

    glView->cancelCurrentAnimation();
    CGRect start = rotationViewPortForCurrentViewSize(oldSize);
    if (glView->viewIsFitToImage()) {
        const float topBar = float(glView->currentTopBarHeight());
        const float oldScale = fitScaleForSize(oldSize, content, topBar);
        const float newScale = fitScaleForSize(size, content, topBar);
        if (oldScale > 0 && newScale > 0 && std::isfinite(oldScale) && std::isfinite(newScale)) {
            const float f = oldScale / newScale;
            start = CGRectMake(start.origin.x * f, start.origin.y * f, start.size.width * f, start.size.height * f);
            start.origin.x += float(oldSize.width * (1 - f) / 2);
            start.origin.y += float(oldSize.height * (1 - f) / 2);
        }
    }
    const CGRect end = rotationViewPortForCurrentViewSize(size);

    auto snapshot = UIImageView::initWithFrame(start);
    glView->addSubview(snapshot);
    if (auto image = session->imageUsingOpenGLCompositingWithViewTransform_viewPort_withFrameEffects(
            glView->totalViewTransform(), end, glView->drawImageFrameEffectsUserSetting()))
        snapshot->setImage(UIImage::imageWithCGImage_scale_orientation(image, 1, ImageOrientation::Up));

    const std::weak_ptr<UIImageView> weakSnapshot = snapshot;
    const int32_t oldBackingWidth = glView->backingWidth(), oldBackingHeight = glView->backingHeight();
    coordinator->animateAlongsideTransition_completion(
        [weakSnapshot, weakView, end, oldBackingWidth, oldBackingHeight](const UIViewControllerTransitionCoordinator&) {
            if (auto snapshot = weakSnapshot.lock())
                snapshot->setFrame(end);
            // The view took its new size just before: a drawable made again for it holds no
            // picture, and would show black around the snapshot until the background is drawn.
            if (auto view = weakView.lock();
                view && (view->backingWidth() != oldBackingWidth || view->backingHeight() != oldBackingHeight))
                view->drawOnlyBackground();
            RunLoop::main().postAfter(backgroundOnlyDelay, [weakSnapshot, weakView] {
                // A transition shorter than the delay has redrawn the canvas already.
                const auto snapshot = weakSnapshot.lock();
                const auto view = weakView.lock();
                if (snapshot && view && snapshot->superview())
                    view->drawOnlyBackground();
            });
        },
        [weakSnapshot, weakView](const UIViewControllerTransitionCoordinator&) {
            if (auto snapshot = weakSnapshot.lock())
                snapshot->removeFromSuperview();
            if (auto view = weakView.lock())
                view->drawView();
        });
}

CGRect IPadRotationHandler::rotationViewPortForCurrentViewSize(CGSize size)
{
    const CGFloat w = size.width, h = size.height;
    if (w <= h)
        return CGRectMake(std::floor((w - h) / 2), 0, h, h);
    return CGRectMake(0, std::floor((h - w) / 2), w, w);
}
