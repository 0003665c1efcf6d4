/*
 * Keeps every live window in a registry and tracks the key window, both held in function-local
 * statics, and implements the window's drawing loop. addDamage clips rectangles to the bounds and
 * queues them, and requestDisplay calls the host's handler once per frame. displayIfNeeded then
 * lays the tree out, gathers the views with external content, and makes sure a backing of the
 * current size and scale exists. It snaps the damage to whole pixels, merges rectangles that
 * touch, and has UIViewRenderer repaint each one under its own clip. A new backing reuses a pixel
 * buffer sized for the longer side, so a rotation does not need a new allocation.
 */
#include "UIWindow.h"

#include "Image.h"
#include "NSNotificationCenter.h"
#include "SystemLog.h"
#include "UIApplication.h"
#include "UIKitMainThread.h"
#include "UIScreen.h"
#include "UIViewAnimator.h"
#include "UIViewController.h"
#include "UIViewControllerTransitionCoordinator.h"
#include "UIViewGeometry.h"
#include "UIViewRenderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace platform {

namespace {

// More separate rectangles than this are drawn as their union: past a handful, the per-rectangle
// walk of the tree costs more than the pixels it saves.
constexpr size_t maximumDamageRects = 16;
// Damage collected between frames is folded into one rectangle beyond this many entries.
constexpr size_t maximumPendingDamage = 64;
// ensureBacking refuses a backing wider or taller than this many pixels, and the window then has
// no backing.
constexpr long maximumBackingSide = 32766;

// Holds raw pointers that the constructor adds and the destructor removes, so every entry is a
// window that has not been destroyed yet, in the order the windows were built.
std::vector<UIWindow*>& liveWindows()
{
    static std::vector<UIWindow*> windows;
    return windows;
}

// A non-owning pointer; the key window's destructor resets it to null so it never dangles.
UIWindow*& keyWindowPointer()
{
    static UIWindow* window = nullptr;
    return window;
}

// Uses closed intervals, so rectangles that only share an edge still touch. For example,
// (0,0,10,10) and (10,0,5,10) give 10 <= 10 and are merged into one rectangle.
bool touches(const CGRect& a, const CGRect& b)
{
    return a.minX() <= b.maxX() && b.minX() <= a.maxX() && a.minY() <= b.maxY() && b.minY() <= a.maxY();
}

// Walks depth first and pushes each parent before its children, so the result is back to front. A
// hidden or fully transparent view drops its whole subtree.
void collectExternalContent(UIView& view, const CGAffineTransform& toWindow,
                            std::vector<UIWindow::ExternalContentView>& out)
{
    if (view.isHidden() || view.presentationAlpha() <= 0)
        return;
    if (view.hasExternalContent())
        out.push_back({ std::static_pointer_cast<UIView>(view.shared_from_this()),
                        CGRectApplyAffineTransform(view.presentationBounds(), toWindow) });
    for (const auto& subview : view.subviews())
        collectExternalContent(*subview,
                               CGAffineTransformConcat(UIViewGeometry::presentationToSuperview(*subview), toWindow), out);
}

} // namespace

std::shared_ptr<UIWindow> UIWindow::init() { return initWithFrame(UIScreen::mainScreen().bounds()); }

std::shared_ptr<UIWindow> UIWindow::initWithFrame(CGRect frame)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Uses a plain new because the constructor is protected.
    return std::shared_ptr<UIWindow>(new UIWindow(frame));
}

UIWindow::UIWindow(CGRect frame)
    : UIView(frame)
{
    // The window counts as its own window in the inherited m_window.
    m_window = this;
    liveWindows().push_back(this);
}

UIWindow::~UIWindow()
{
    std::erase(liveWindows(), this);
    if (keyWindowPointer() == this)
        keyWindowPointer() = nullptr;
    releaseBacking();
}

void UIWindow::makeKeyAndVisible()
{
    // This must be read before setHidden(false) below, because afterwards isHidden() would always
    // be false.
    const bool becomesVisible = !m_hasBeenShown || isHidden();
    m_hasBeenShown = true;
    makeKeyWindow();
    setHidden(false);
    if (becomesVisible)
        NSNotificationCenter::defaultCenter().postNotificationName(UIWindowDidBecomeVisibleNotification, this);
}

void UIWindow::makeKeyWindow()
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Returns early so that making the same window key again does not post the notification a
    // second time.
    if (keyWindowPointer() == this)
        return;
    keyWindowPointer() = this;
    NSNotificationCenter::defaultCenter().postNotificationName(UIWindowDidBecomeKeyNotification, this);
}

bool UIWindow::isKeyWindow() const { return keyWindowPointer() == this; }

std::shared_ptr<UIWindow> UIWindow::keyWindow()
{
    UIWindow* window = keyWindowPointer();
    if (!window)
        return nullptr;
    // Locking the weak reference gives null when the window is not owned by a shared_ptr or is
    // being destroyed.
    return std::static_pointer_cast<UIWindow>(window->weak_from_this().lock());
}

std::vector<std::shared_ptr<UIWindow>> UIWindow::windows()
{
    std::vector<std::shared_ptr<UIWindow>> result;
    for (UIWindow* window : liveWindows()) {
        // Skips windows whose weak reference has expired, so the result holds only windows that
        // are still owned.
        if (auto shared = std::static_pointer_cast<UIWindow>(window->weak_from_this().lock()))
            result.push_back(std::move(shared));
    }
    return result;
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (controller == m_rootViewController)
        return;
    if (m_rootViewController) {
        auto old = m_rootViewController->viewIfLoaded();
        // Detaches the old root view only if it is still in this window; a view that was moved
        // elsewhere is left alone.
        if (old && old->superview() == this)
            old->removeFromSuperview();
    }
    m_rootViewController = std::move(controller);
    if (m_rootViewController) {
        auto view = m_rootViewController->view();
        // Sizes the view to the bounds and gives it flexible width and height, so it keeps filling
        // the window when the window resizes.
        view->setFrame(bounds());
        view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        addSubview(view);
    }
}

UIScreen& UIWindow::screen() const { return UIScreen::mainScreen(); }

UIResponder* UIWindow::nextResponder() const { return &UIApplication::sharedApplication(); }

UIEdgeInsets UIWindow::windowSafeAreaInsets() const
{
    const CGRect statusBar = UIApplication::sharedApplication().statusBarFrame();
    if (statusBar.isEmpty())
        return UIEdgeInsetsZero;
    const CGRect inScreen = frame();
    const CGRect overlap = CGRectIntersection(statusBar, inScreen);
    if (CGRectIsNull(overlap) || overlap.isEmpty())
        return UIEdgeInsetsZero;
    // The top inset is how far the status bar reaches below the window's top. With a bar of
    // (0,0,320,20) and a frame starting at y 10, the overlap ends at 20, which gives 20 - 10 = 10.
    return { overlap.maxY() - inScreen.minY(), 0, 0, 0 };
}

void UIWindow::screenDidChange(CGRect oldScreenBounds, double transitionDuration)
{
    const UIScreen& screen = UIScreen::mainScreen();
    // Only a window that exactly filled the old screen follows the screen, and only when the
    // screen's bounds really changed.
    if (frame() == oldScreenBounds && !(oldScreenBounds == screen.bounds())) {
        const CGRect newBounds = screen.bounds();
        auto coordinator = UIViewControllerTransitionCoordinator::make(transitionDuration);
        if (auto root = m_rootViewController)
            root->viewWillTransitionToSize_withTransitionCoordinator(newBounds.size, coordinator);
        std::weak_ptr<UIResponder> weakSelf = weak_from_this();
        // The layout is part of the transition (inside its animation when it is animated), so
        // that what the controllers do at its completion (a canvas drawn at its new size) is
        // done before the window's next frame shows the new geometry.
        coordinator->runTransitionWithChanges([this, weakSelf, newBounds] {
            // The block may run after the window is gone; `this` is used only once the lock has
            // succeeded.
            const auto keep = weakSelf.lock();
            if (!keep)
                return;
            setFrame(newBounds);
            layoutIfNeeded();
        });
    }
    // The scale may have changed too: the backing is made again at the next frame.
    if (m_backing && m_backingScale != screen.scale())
        releaseBacking();
    setNeedsLayout();
    setNeedsDisplayAll();
}

// Drawing ----------------------------------------------------------------------------------------

void UIWindow::addDamage(CGRect rect)
{
    // Null or empty rectangles, and rectangles wholly outside the bounds, add nothing and do not
    // request a frame.
    if (CGRectIsNull(rect) || rect.isEmpty())
        return;
    const CGRect visible = CGRectIntersection(rect, bounds());
    if (CGRectIsNull(visible) || visible.isEmpty())
        return;
    // Once 64 entries are pending, they fold together with the new rectangle into a single union,
    // which caps the list's growth.
    if (m_damage.size() >= maximumPendingDamage) {
        CGRect all = visible;
        for (const CGRect& r : m_damage)
            all = CGRectUnion(all, r);
        m_damage.assign(1, all);
    } else {
        m_damage.push_back(visible);
    }
    requestDisplay();
}

void UIWindow::requestDisplay()
{
    // The flag is cleared at the start of displayIfNeeded, so the handler runs at most once
    // between frames.
    if (m_displayRequested)
        return;
    m_displayRequested = true;
    if (m_displayRequestHandler)
        m_displayRequestHandler();
}

void UIWindow::setNeedsDisplayAll() { addDamage(bounds()); }

bool UIWindow::needsDisplay() const
{
    // A missing backing also counts, so the first frame always draws.
    return !m_damage.empty() || needsLayout() || m_subtreeNeedsLayout || !m_backing;
}

void UIWindow::ensureBacking()
{
    const double scale = UIScreen::mainScreen().scale();
    const CGRect b = bounds();
    // Rounds to whole pixels; for example, 320.4 points at scale 2 gives 641 pixels.
    const long width = std::lround(b.size.width * scale);
    const long height = std::lround(b.size.height * scale);
    // A backing that already matches is kept together with its pending damage.
    if (m_backing && m_backingScale == scale && cairo_image_surface_get_width(m_backing) == width
        && cairo_image_surface_get_height(m_backing) == height)
        return;
    releaseBacking();
    if (width <= 0 || height <= 0 || width > maximumBackingSide || height > maximumBackingSide) {
        SystemLog::error("UIKit", "a window of ", std::to_string(width), " x ", std::to_string(height),
                         " pixels cannot be drawn");
        return;
    }
    // A window dragged to another size makes a backing at every step: its pixels go where the
    // last backing's were, so that each step does not fault in fresh memory (some 12 MB for a
    // window of 2048 x 1536 pixels). The memory has room for either side to become the longer,
    // as a drag between landscape and portrait needs; only the pixels drawn take memory. The
    // whole backing is drawn before it shows (its damage is all of it).
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, int(width));
    const size_t bytes = size_t(stride) * size_t(height);
    // The buffer is replaced only when it is too small. For 2048 x 1536 pixels, the stride is 8192
    // bytes and room is 8192 x 2048 (16 MiB), so the 1536 x 2048 portrait backing (6144 x 2048, 12
    // MiB) fits in the same memory.
    if (stride <= 0 || bytes > m_backingMemoryBytes) {
        const long side = std::max(width, height);
        const size_t room = size_t(std::max(0, cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, int(side)))) * size_t(side);
        // This is safe to free because releaseBacking above has already destroyed the surface that
        // used it.
        m_backingMemory.reset();
        m_backingMemoryBytes = 0;
        if (stride > 0) {
            const size_t size = std::max(bytes, room);
            // If this allocation fails, the pointer stays null and cairo allocates its own surface
            // below.
            m_backingMemory.reset(new (std::nothrow) unsigned char[size]);
            m_backingMemoryBytes = m_backingMemory ? size : 0;
        }
    }
    m_backing = m_backingMemory
        ? cairo_image_surface_create_for_data(m_backingMemory.get(), CAIRO_FORMAT_ARGB32, int(width), int(height), stride)
        : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height));
    if (cairo_surface_status(m_backing) != CAIRO_STATUS_SUCCESS) {
        SystemLog::error("UIKit", "cannot make the window's backing surface");
        releaseBacking();
        return;
    }
    m_backingScale = scale;
    // A new backing holds stale or undefined pixels, so all of it is damaged.
    m_damage.assign(1, b);
}

void UIWindow::releaseBacking()
{
    // m_backingMemory is kept here so that the next backing can reuse it.
    if (m_backing)
        cairo_surface_destroy(m_backing);
    m_backing = nullptr;
    m_backingScale = 0;
}

bool UIWindow::displayIfNeeded()
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Holds a strong reference so the window outlives anything that runs during layout and
    // drawing.
    const auto keep = weak_from_this().lock();
    // Cleared before layout, so any request made from here on calls the handler again and
    // schedules a later frame.
    m_displayRequested = false;
    layoutIfNeeded();
    // Called after layout and before the damage list is read below.
    UIViewAnimator::shared().damageForFrame();

    // Rebuilt on every call, even when nothing gets drawn; the window itself is never included.
    m_externalContentViews.clear();
    for (const auto& subview : subviews())
        collectExternalContent(*subview, UIViewGeometry::presentationToSuperview(*subview), m_externalContentViews);

    ensureBacking();
    m_lastFrameDamage.clear();
    // Without a backing, the damage is thrown away, so it is not redrawn when a backing appears; a
    // new backing damages itself fully anyway.
    if (!m_backing || m_damage.empty()) {
        m_damage.clear();
        return false;
    }

    // Whole pixels, merged where they touch, so that no pixel is drawn twice.
    const double scale = m_backingScale;
    const CGRect b = bounds();
    std::vector<CGRect> rects;
    for (CGRect r : m_damage) {
        // Widens each rectangle outward to device pixels measured from the bounds origin. The
        // epsilon stops float noise from adding a pixel: at scale 2, a maxX of 10.5 can become
        // 21.0000001, which would otherwise ceil to 22.
        const double x0 = std::floor((r.minX() - b.minX()) * scale + 1e-6) / scale + b.minX();
        const double y0 = std::floor((r.minY() - b.minY()) * scale + 1e-6) / scale + b.minY();
        const double x1 = std::ceil((r.maxX() - b.minX()) * scale - 1e-6) / scale + b.minX();
        const double y1 = std::ceil((r.maxY() - b.minY()) * scale - 1e-6) / scale + b.minY();
        r = CGRectIntersection(CGRectMake(x0, y0, x1 - x0, y1 - y0), b);
        if (CGRectIsNull(r) || r.isEmpty())
            continue;
        // Repeats until r touches nothing, because a union can grow into rectangles it missed
        // before. Each merge removes one entry, so the loop ends, and the list stays pairwise
        // non-touching.
        for (bool merged = true; merged;) {
            merged = false;
            for (size_t i = 0; i < rects.size(); ++i) {
                if (touches(rects[i], r)) {
                    r = CGRectUnion(rects[i], r);
                    rects.erase(rects.begin() + ptrdiff_t(i));
                    merged = true;
                    break;
                }
            }
        }
        rects.push_back(r);
    }
    if (rects.size() > maximumDamageRects) {
        CGRect all = CGRectNull;
        for (const CGRect& r : rects)
            all = CGRectUnion(all, r);
        rects.assign(1, all);
    }
    m_damage.clear();

    cairo_t* cr = cairo_create(m_backing);
    // From here on, user space is the window's bounds in points, matching the damage rectangles.
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, -b.minX(), -b.minY());
    const UIViewRenderer::Options options { m_externalContentByHost };
    for (const CGRect& r : rects) {
        cairo_save(cr);
        cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
        cairo_clip(cr);
        // Clears the rectangle to transparent before drawing over it, so old pixels cannot show
        // through; a hidden window is left transparent.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        if (!isHidden()) {
            UIViewRenderer::paintContents(cr, *this, r, options);
        }
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    // Flushes so the host reads finished pixels once this returns.
    cairo_surface_flush(m_backing);
    m_lastFrameDamage = std::move(rects);
    return true;
}

std::shared_ptr<Image> UIWindow::backingImage() const { return UIViewRenderer::imageFromSurface(m_backing, m_backingScale); }

} // namespace platform
