#pragma once

#include "TabletPen.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

union SDL_Event;

namespace platform {

class DesktopTouchInput;

// A graphics tablet's pen on X11, through XInput2: the pointer devices with a pressure axis are
// pens; their motion and buttons on the window are selected per device and become one stylus
// touch (DesktopTouchInput::penDown, ...) with the force and tilt TabletPen reads from the axes.
// The tip's contact is the touch; a barrel button (2 or 3) is the pencil's double-tap action.
// A mouse is not selected and stays a finger.
//
// SDL owns the X connection, so the events arrive through it: SDL hands each X event over as a
// window-system event, and XInput2's event data is only readable while SDL holds it, so an SDL
// event watch decodes the pen's events into plain values there; the host dispatches them when it
// takes the window-system event from the queue, in order with the mouse's. Pens are found when
// the host is made. Main thread only.
class DesktopPenInput {
public:
    // Null when the server has no XInput 2.2 or no pen is plugged in. `display` is the X display
    // (Display*) and `window` the X window of the host.
    static std::unique_ptr<DesktopPenInput> create(void* display, unsigned long window, DesktopTouchInput& input);
    ~DesktopPenInput();
    DesktopPenInput(const DesktopPenInput&) = delete;
    DesktopPenInput& operator=(const DesktopPenInput&) = delete;

    // Hands the decoded pen events on; the host calls it for every SDL window-system event.
    // `pointsPerPixel`: window points per X pixel.
    void dispatchDecodedEvents(double pointsPerPixel);
    // Runs at each press of a barrel button.
    void setBarrelButtonHandler(std::function<void()> handler) { m_barrelButton = std::move(handler); }

    const std::vector<TabletPen::Device>& pens() const { return m_pens; }

private:
    struct Decoded {
        int type = 0; // XI_Motion, XI_ButtonPress, XI_ButtonRelease
        int device = 0;
        int button = 0;
        double x = 0;
        double y = 0;
        std::map<int, double> valuators;
    };

    DesktopPenInput(DesktopTouchInput& input)
        : m_input(input)
    {
    }
    static int watchEvent(void* self, SDL_Event* event);
    const TabletPen::Device* pen(int id) const;

    DesktopTouchInput& m_input;
    int m_opcode = 0;
    std::vector<TabletPen::Device> m_pens;
    // The latest value of each valuator, per pen: events carry only the ones that changed.
    std::map<int, std::map<int, double>> m_valuators;
    std::vector<Decoded> m_decoded;
    std::function<void()> m_barrelButton;
};

} // namespace platform
