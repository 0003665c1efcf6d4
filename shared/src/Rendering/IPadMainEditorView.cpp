/*
 * Works out how the tablet canvas fits the photo, and refits it when the bars or the drawable size
 * change. transformToFitContentToView takes the drawable size and the current top bar height, and
 * passes them with the session's fit content size to fit_transform_avoiding_bars. The two refit
 * entry points run only while the view is fitted to the image. They then animate the view
 * transform, either directly through the display link or through MainEditorView's fit methods. The
 * drawable rectangle is behind a mutex, so it can be read off the main thread while the editor
 * screen sets it.
 */
#include "IPadMainEditorView.h"

#include "ImageEditingSession.h"
#include "TransformFunctions.h"

#include <algorithm>
#include <cmath>

using namespace platform;

namespace {
constexpr double toolbarRefitDuration = 0.15;
}

// Example: content 100x50, view 1000x800, m 10, t 60, b 20. Horizontal is 20 and vertical is 10 +
// 60 + 20 = 90. Then sx is 980 / 100 = 9.8 and sy is 710 / 50 = 14.2, so s is 9.8. tx is (1000 -
// 980) / 2 = 10, and ty is 60 + (800 - 60 - 10 - 490) / 2 = 180.
CGAffineTransform fit_transform_avoiding_bars(QMSize content, CGSize view, float m, float t, float b)
{
    const double w = double(float(content.width)), h = double(float(content.height));
    const double W = view.width, H = view.height;
    const float horizontal = 2 * m;
    const float vertical = m + t + std::max(m, b);
    const double sx = (W - double(horizontal)) / w;
    const double sy = (H - double(vertical)) / h;
    const float s = float(std::min(sx, sy));
    const float tx = float((W - w * double(s)) / 2);
    const float ty = float(double(t) + (H - double(t) - double(std::max(b - m, 0.0f)) - h * double(s)) / 2);
    return CGAffineTransformMake(double(s), 0, 0, double(s), double(tx), double(ty));
}

std::shared_ptr<IPadMainEditorView> IPadMainEditorView::initWithFrame(CGRect frame)
{
    return std::shared_ptr<IPadMainEditorView>(new IPadMainEditorView(frame));
}

IPadMainEditorView::IPadMainEditorView(CGRect frame)
    : MainEditorView(frame)
{
}

CGAffineTransform IPadMainEditorView::fitWithTopBarHeight(CGSize viewSize, double top) const
{
    QMSize content {};
    // Without an edit session the content size stays zero.
    if (editSession())
        content = editSession()->fitTextureContentSize();
    return fit_transform_avoiding_bars(content, viewSize, fitMargin, float(top), float(m_bottomExtraSpacing));
}

CGAffineTransform IPadMainEditorView::transformToFitContentToView() const
{
    return fitWithTopBarHeight(drawableViewSizeInPoints(), currentTopBarHeight());
}

CGSize IPadMainEditorView::drawableViewSizeInPoints() const
{
    const CGRect rect = drawableViewRect();
    // A rectangle with a zero width or height stands for the whole view, so the view's own size is
    // used.
    if (rect.size.width != 0 && rect.size.height != 0)
        return rect.size;
    return viewSizeInPoints();
}

CGRect IPadMainEditorView::drawableViewRect() const
{
    std::lock_guard lock(m_drawableViewRectMutex);
    return m_drawableViewRect;
}

void IPadMainEditorView::setDrawableViewRect(CGRect rect)
{
    std::lock_guard lock(m_drawableViewRectMutex);
    m_drawableViewRect = rect;
}

void IPadMainEditorView::setFitViewAvoidsToolbars(bool avoids)
{
    // Setting the same value again does nothing: no refit and no animation.
    if (avoids == m_fitViewAvoidsToolbars)
        return;
    m_fitViewAvoidsToolbars = avoids;
    if (!viewIsFitToImage())
        return;
    // The flag has already changed, so currentTopBarHeight gives the new bar height, and this
    // difference gives the old one. If avoidance was just turned off, it is the full height; if
    // turned on, it is 0.
    const CGAffineTransform from = fitWithTopBarHeight(viewSizeInPoints(), m_statusBarAndToolbarHeight - currentTopBarHeight());
    const CGAffineTransform to = fitWithTopBarHeight(viewSizeInPoints(), currentTopBarHeight());
    // Only the scales are compared. When they match, the view transform is left as it is and no
    // animation runs.
    if (std::fabs(affine_transform_scale(from) - affine_transform_scale(to)) < 1e-6f)
        return;
    startDisplayLinkAnimationWithBlock_duration(
        [this, from, to](double progress) { setViewTransform(interpolate_affine_transforms(from, to, float(progress))); },
        toolbarRefitDuration);
}

void IPadMainEditorView::resizeDrawableToRect_duration(CGRect rect, float duration)
{
    setDrawableViewRect(rect);
    if (!viewIsFitToImage())
        return;
    setViewIsFitToImage(false);
    // Each animation step eases its progress through ease_in_out_quad, in single precision.
    fitViewWithDuration_timingFunction(duration, [](double progress) { return double(ease_in_out_quad(float(progress))); });
    // A zero duration gets no animation frames, so the view is drawn right away.
    if (duration == 0)
        drawView();
}
