#pragma once

#include "CGGeometry.h"

#include <optional>

namespace platform {

// Which way up the interface is (values as the platform numbers them).
enum class UIInterfaceOrientation {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeRight = 3,
    LandscapeLeft = 4,
};

inline bool UIInterfaceOrientationIsPortrait(UIInterfaceOrientation orientation)
{
    return orientation == UIInterfaceOrientation::Portrait || orientation == UIInterfaceOrientation::PortraitUpsideDown;
}
inline bool UIInterfaceOrientationIsLandscape(UIInterfaceOrientation orientation)
{
    return orientation == UIInterfaceOrientation::LandscapeRight || orientation == UIInterfaceOrientation::LandscapeLeft;
}

// The main screen as the tablet has it: 1024 x 768 points at two pixels per point, in landscape.
// Its bounds follow the interface orientation (wider than high in landscape). Rotating posts the
// platform's notifications of a changed device orientation and status-bar orientation on the
// default centre, after the windows that fill the screen have followed. The desktop host sets
// the bounds and scale to the window's. Main thread only for changes.
class UIScreen {
public:
    static constexpr const char* UIDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";
    static constexpr const char* UIApplicationDidChangeStatusBarOrientationNotification
        = "UIApplicationDidChangeStatusBarOrientationNotification";

    static UIScreen& mainScreen();

    double scale() const { return m_scale; }
    // Scales at or below 0, or not finite, are ignored. Windows redraw at the new scale.
    void setScale(double scale);
    CGRect bounds() const { return m_bounds; }
    // Windows that filled the old bounds take the new ones.
    void setBounds(CGRect bounds);
    // The desktop's change of the screen (its window resized, its display rotated): the windows
    // that filled the old bounds take the new ones in a size transition of the duration (0: not
    // animated), and the interface orientation follows the aspect, portrait when taller than
    // wide, else landscape, unless the key window's top-most controller refuses that orientation
    // (shouldAutorotateToInterfaceOrientation); when it changes between the two, the orientation
    // notifications follow.
    void resizeTo(CGRect bounds, double transitionDuration);
    // The orientation follows the aspect where it stayed behind (the controller that refused has
    // gone); nothing when it follows already or the top-most controller still refuses.
    void attemptRotationToWindowShape();

    UIInterfaceOrientation interfaceOrientation() const { return m_orientation; }
    // Turns the interface: the bounds swap width and height when going between portrait and
    // landscape, the windows follow, then the notifications are posted. Unknown is ignored; the
    // same orientation changes nothing.
    void rotateToInterfaceOrientation(UIInterfaceOrientation orientation);
    // Puts the screen back as it starts (tests).
    void resetForTesting();

    // Test stand-ins for a unique object; the screen is never copied.
    UIScreen(const UIScreen&) = delete;
    UIScreen& operator=(const UIScreen&) = delete;

private:
    UIScreen() = default;
    void notifyWindows(CGRect oldBounds, double transitionDuration = 0);
    void postOrientationNotifications();
    // The orientation the aspect asks for, when it differs between portrait and landscape from
    // the current one and the key window's top-most controller allows it.
    std::optional<UIInterfaceOrientation> turnForBounds(CGRect bounds) const;

    double m_scale = 2.0;
    CGRect m_bounds { { 0, 0 }, { 1024, 768 } };
    UIInterfaceOrientation m_orientation = UIInterfaceOrientation::LandscapeRight;
    // A resize left the orientation against the shape, as the top-most controller refused it.
    bool m_orientationStayedBehind = false;
};

} // namespace platform
