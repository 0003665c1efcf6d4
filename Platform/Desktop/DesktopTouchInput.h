#pragma once

#include "CGGeometry.h"
#include "TouchSynthesizer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

union SDL_Event;

namespace platform {

class NSTimer;
class UIWindow;

// Turns the desktop window's pointer input into touches on the key window's views, through the
// toolkit's touch synthesizer. A mouse is a finger; the gestures a mouse cannot make have
// mappings of their own, which the README lists:
// - the left button held and dragged: one finger (an indirect pointer: no force);
// - the right or middle button, or the left one with Shift held: two fingers side by side around
//   the pointer, which pan together (a click without moving is a two-finger tap);
// - the wheel (and a touchpad's two-finger scroll, by its precise amounts): offered first up the
//   responder chain from the view under the pointer (a UIScrollWheelInput, such as a slider or a
//   scroll view, takes it); else, over a view that zooms by pinching (the canvas), a pinch about
//   the pointer, each notch spreading (away from the user) or closing the two fingers by
//   wheelZoomStep, the fingers lifting once the wheel has rested for wheelPinchEndDelay seconds;
//   anywhere else nothing. The wheel never touches a control, and the buttons the X server
//   reports for the wheel (4 to 7) are no touches either;
// - a quick double click: a double tap, since two taps close in time and place count as one
//   multiple tap.
// A touchscreen's fingers are fingers, each with its pressure (0 to 1) as its force.
// A tablet's pen (DesktopPenInput, through XInput2) is one stylus touch with its force and tilt;
// the mouse buttons the X server also reports for the pen's own buttons are not touches.
//
// Motion events that arrive together (one SDL batch) become one touch event carrying the earlier
// ones as coalesced samples; flush() sends them at the end of the batch. Main thread only.
class DesktopTouchInput {
public:
    static constexpr double wheelZoomStep = 1.1;
    static constexpr double wheelPinchEndDelay = 0.3;
    // The widest gap between two mapped fingers (points). The gap is halved until both fingers
    // land on the view under the pointer, so that the gesture stays with that view.
    static constexpr CGFloat twoFingerSpread = 200;
    // The identifiers the mapped touches use; touchscreen fingers count up from the last.
    enum Identifier : int {
        mouseFinger = 1,
        pairFirst = 2,
        pairSecond = 3,
        wheelFirst = 4,
        wheelSecond = 5,
        penTouch = 6,
        firstScreenFinger = 100,
    };

    DesktopTouchInput();
    ~DesktopTouchInput();
    DesktopTouchInput(const DesktopTouchInput&) = delete;
    DesktopTouchInput& operator=(const DesktopTouchInput&) = delete;

    // The window the touches go to (the key window); a change cancels the touches down.
    void setWindow(const std::shared_ptr<UIWindow>& window);
    // Window points per unit of SDL's window coordinates, and the window's size in points
    // (touchscreen positions come as fractions of it).
    void setGeometry(double pointsPerWindowUnit, CGSize sizeInPoints);

    // Mouse, wheel and finger events; anything else is ignored.
    void handleEvent(const SDL_Event& event);
    // Sends the motion gathered since the last flush.
    void flush();
    // Every touch down is cancelled and the mapped gestures end (the window lost its input).
    void cancelAll();

    // The pen's tip touched, moved on, or left the tablet (window points, force and tilt); its
    // motion is gathered like the mouse's and sent at flush().
    void penDown(const TouchSynthesizer::Sample& sample);
    void penMoved(const TouchSynthesizer::Sample& sample);
    void penUp(const TouchSynthesizer::Sample& sample);
    // The pen's button `button` (X numbering: 1 the tip, 2 and 3 the barrel) went down or up:
    // the X server reports the same change again as the mouse's, which is then ignored.
    void penButtonChanged(uint8_t button, bool down);

    TouchSynthesizer* synthesizer() const { return m_synthesizer.get(); }

private:
    enum class MouseMode { None, OneFinger, TwoFingers };
    struct PendingMotion {
        std::vector<TouchSynthesizer::Sample> samples;
    };

    CGPoint windowPoint(int x, int y) const;
    // Half the gap between two fingers centred on `center` that both hit the view under it.
    CGFloat pairHalfGap(CGPoint center) const;
    void mouseDown(CGPoint location, bool twoFingers);
    void mouseMoved(CGPoint location);
    void mouseUp();
    void wheel(CGPoint location, double horizontal, double vertical);
    void endWheelPinch();
    void fingerEvent(const SDL_Event& event);
    void queueMotion(int identifier, CGPoint location, CGFloat force);
    void queueSample(int identifier, const TouchSynthesizer::Sample& sample);
    // Whether a mouse button event is the echo of the pen's own button change.
    bool isPenEcho(uint8_t button, bool down);

    std::unique_ptr<TouchSynthesizer> m_synthesizer;
    std::weak_ptr<UIWindow> m_window;
    double m_pointsPerWindowUnit = 1;
    CGSize m_sizeInPoints {};

    MouseMode m_mouseMode = MouseMode::None;
    uint8_t m_mouseButton = 0;
    CGFloat m_pairHalfGap = 0;
    CGPoint m_pointer {};

    // The wheel's pinch: its centre, the gap between its fingers, and the timer that lifts them.
    bool m_wheelPinchDown = false;
    CGPoint m_wheelCenter {};
    CGFloat m_wheelGap = 0;
    std::shared_ptr<NSTimer> m_wheelTimer;

    bool m_penDown = false;
    // The pen's button changes whose mouse echo has not come yet, oldest first.
    std::vector<std::pair<uint8_t, bool>> m_penEchoes;

    // SDL's finger identifiers (per device) and the touch identifiers given to them.
    std::map<std::pair<int64_t, int64_t>, int> m_screenFingers;
    int m_nextScreenFinger = firstScreenFinger;

    // Motion waiting for flush(), per touch identifier, in the order the touches first moved.
    std::vector<int> m_pendingOrder;
    std::map<int, PendingMotion> m_pending;
};

} // namespace platform
