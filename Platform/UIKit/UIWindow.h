#pragma once

#include "UIView.h"

#include <functional>
#include <memory>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace platform {

class NotificationObserverToken;

// The root of a view tree on the screen, and what draws it: the window keeps a backing cairo
// image surface at the screen's scale, collects the damage of its views (window points) and, in
// displayIfNeeded, lays the tree out and redraws only the damaged rectangles. A desktop host
// shows the backing (uploading the damaged parts) and composites the views with external (GL)
// content itself; headless, the window draws that content with cairo. Touch events come in
// through sendEvent. Main thread only.
//
// The key window is the one that receives events; makeKeyAndVisible makes a window key and
// shows it. A window with the main screen's bounds follows the screen when it rotates or is
// resized; its root view controller's view fills it.
class UIWindow : public UIView {
public:
    // Posted by a window that becomes the key window (the window is the sender).
    static constexpr const char* UIWindowDidBecomeKeyNotification = "UIWindowDidBecomeKeyNotification";
    // Posted by a window that comes on screen through makeKeyAndVisible (the window is the
    // sender): the first time, and again after it was hidden.
    static constexpr const char* UIWindowDidBecomeVisibleNotification = "UIWindowDidBecomeVisibleNotification";

    // A window with the main screen's bounds.
    static std::shared_ptr<UIWindow> init();
    static std::shared_ptr<UIWindow> initWithFrame(CGRect frame);
    ~UIWindow() override;

    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    // The key window, or null.
    static std::shared_ptr<UIWindow> keyWindow();
    // The windows that exist, in the order they were made.
    static std::vector<std::shared_ptr<UIWindow>> windows();

    // The root controller's view fills the window; setting another removes the old one's view.
    std::shared_ptr<UIViewController> rootViewController() const { return m_rootViewController; }
    void setRootViewController(std::shared_ptr<UIViewController> controller);

    UIScreen& screen() const;

    // Touch delivery: hit testing at the touches' beginning, gesture recognisers, then views.
    void sendEvent(const std::shared_ptr<UIEvent>& event);

    // The status bar (20 points at the top, unless the application hides it).
    UIEdgeInsets windowSafeAreaInsets() const;

    // Lays the tree out and redraws the damaged parts of the backing; nothing when nothing is
    // damaged. Returns whether anything was drawn.
    bool displayIfNeeded();
    // Whether the next displayIfNeeded has layout or drawing to do.
    bool needsDisplay() const;
    // Damages the whole window.
    void setNeedsDisplayAll();
    // The rectangles (window points, widened to whole pixels) that the last displayIfNeeded
    // redrew; empty when it drew nothing.
    const std::vector<CGRect>& lastFrameDamage() const { return m_lastFrameDamage; }
    // The damage waiting for the next frame.
    const std::vector<CGRect>& pendingDamage() const { return m_damage; }
    // Called (once until the next displayIfNeeded) when the window gets damage or layout to do,
    // so that a host can schedule a frame. None by default: tests call displayIfNeeded.
    void setDisplayRequestHandler(std::function<void()> handler) { m_displayRequestHandler = std::move(handler); }

    // The backing: a cairo ARGB32 image surface of bounds x scale pixels; null before the first
    // frame. The host reads it after displayIfNeeded.
    cairo_surface_t* backingSurface() const { return m_backing; }
    double backingScale() const { return m_backingScale; }
    // A copy of the backing as an image (premultiplied RGBA), or null before the first frame.
    std::shared_ptr<Image> backingImage() const;

    // Views with external content, back to front, with their bounding rectangles in window
    // points, as of the last frame.
    struct ExternalContentView {
        std::weak_ptr<UIView> view;
        CGRect frameInWindow;
    };
    const std::vector<ExternalContentView>& externalContentViews() const { return m_externalContentViews; }
    // True when the host composites external content itself: the window then clears those areas
    // of the backing to transparent instead of asking the providers.
    void setExternalContentCompositedByHost(bool host) { m_externalContentByHost = host; }
    bool externalContentCompositedByHost() const { return m_externalContentByHost; }

    // The window's next responder is the application.
    UIResponder* nextResponder() const override;

    // The screen changed size (rotation, desktop resize) or scale. A window that filled the old
    // bounds takes the new ones in a size transition of the duration: its root view controller is
    // told (viewWillTransitionToSize_withTransitionCoordinator) while the window still has its old
    // frame, then the new frame, the layout and the controllers' alongside blocks come in one
    // animation of the duration (at once for a duration of 0).
    void screenDidChange(CGRect oldScreenBounds, double transitionDuration = 0);

protected:
    explicit UIWindow(CGRect frame);

private:
    friend class UIView;
    friend class UIViewAnimator;
    friend class UIApplication;

    void addDamage(CGRect rectInWindow);
    void requestDisplay();
    void ensureBacking();
    void releaseBacking();

    std::shared_ptr<UIViewController> m_rootViewController;
    std::vector<CGRect> m_damage;
    std::vector<CGRect> m_lastFrameDamage;
    std::vector<ExternalContentView> m_externalContentViews;
    std::function<void()> m_displayRequestHandler;
    bool m_displayRequested = false;
    bool m_hasBeenShown = false;
    bool m_externalContentByHost = false;
    cairo_surface_t* m_backing = nullptr; // owned
    double m_backingScale = 0;
    // The backing's pixels, kept for the next backing while it fits (ensureBacking).
    std::unique_ptr<unsigned char[]> m_backingMemory;
    size_t m_backingMemoryBytes = 0;
};

} // namespace platform
