/*
 * Finds a tablet's pens among the X input devices and turns their XInput2 events into stylus
 * touches. create() checks for XInput2 and keeps each physical pointer that device.isPen() accepts
 * once its pressure and tilt axes are filled in. It then selects that pointer's motion and button
 * events on the host window and installs watchEvent as an SDL event watch. watchEvent copies each
 * pen event into a Decoded record while SDL still holds it. dispatchDecodedEvents later empties
 * that queue, merges in the axis values each pen last reported, and calls DesktopTouchInput's pen
 * methods in arrival order.
 */
#include "DesktopPenInput.h"

#include "DesktopTouchInput.h"
#include "SystemLog.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstring>

namespace platform {

namespace {

constexpr std::string_view logCategory = "desktop";

} // namespace

std::unique_ptr<DesktopPenInput> DesktopPenInput::create(void* displayPointer, unsigned long window,
                                                         DesktopTouchInput& input)
{
    Display* display = static_cast<Display*>(displayPointer);
    // The extension's major opcode is kept so that watchEvent can tell XInput2 events from other
    // generic events.
    int opcode = 0, firstEvent = 0, firstError = 0;
    if (!display || !XQueryExtension(display, "XInputExtension", &opcode, &firstEvent, &firstError))
        return nullptr;
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success)
        return nullptr;

    std::unique_ptr<DesktopPenInput> pens(new DesktopPenInput(input));
    pens->m_opcode = opcode;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; devices && i < count; ++i) {
        const XIDeviceInfo& info = devices[i];
        // Only physical pointers, attached to a master or floating, are examined; master devices
        // and keyboards are skipped.
        if (info.use != XISlavePointer && info.use != XIFloatingSlave)
            continue;
        TabletPen::Device device;
        device.id = info.deviceid;
        for (int c = 0; c < info.num_classes; ++c) {
            if (info.classes[c]->type != XIValuatorClass)
                continue;
            const auto* valuator = reinterpret_cast<const XIValuatorClassInfo*>(info.classes[c]);
            // Axes are recognised by the name of their label atom; an unlabelled axis cannot be
            // identified and is skipped.
            if (!valuator->label)
                continue;
            char* label = XGetAtomName(display, valuator->label);
            if (!label)
                continue;
            // The valuator number indexes the axis's value in each event, and its range is what
            // TabletPen scales against.
            const TabletPen::Axis axis { valuator->number, valuator->min, valuator->max };
            if (std::strcmp(label, "Abs Pressure") == 0)
                device.pressure = axis;
            else if (std::strcmp(label, "Abs Tilt X") == 0)
                device.tiltX = axis;
            else if (std::strcmp(label, "Abs Tilt Y") == 0)
                device.tiltY = axis;
            // The caller owns the string from XGetAtomName, and it is freed here for every label,
            // matched or not.
            XFree(label);
        }
        if (device.isPen()) {
            SystemLog::info(logCategory, "a pen: ", info.name ? info.name : "(no name)");
            pens->m_pens.push_back(device);
        }
    }
    if (devices)
        XIFreeDeviceInfo(devices);
    // With no pen found, the object is dropped before any selection or watch is installed, so
    // nothing is left to undo.
    if (pens->m_pens.empty())
        return nullptr;

    for (const TabletPen::Device& device : pens->m_pens) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_Motion);
        XISetMask(bits, XI_ButtonPress);
        XISetMask(bits, XI_ButtonRelease);
        XIEventMask mask { device.id, int(sizeof bits), bits };
        XISelectEvents(display, Window(window), &mask, 1);
    }
    XFlush(display);
    // SDL hands X events over as SDL_SYSWMEVENT only while that type is enabled; the destructor
    // disables it again.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    // The watch holds a raw pointer to this object, and the destructor removes it.
    SDL_AddEventWatch(&DesktopPenInput::watchEvent, pens.get());
    return pens;
}

DesktopPenInput::~DesktopPenInput()
{
    SDL_DelEventWatch(&DesktopPenInput::watchEvent, this);
    SDL_EventState(SDL_SYSWMEVENT, SDL_DISABLE);
}

const TabletPen::Device* DesktopPenInput::pen(int id) const
{
    for (const TabletPen::Device& device : m_pens) {
        if (device.id == id)
            return &device;
    }
    return nullptr;
}

int DesktopPenInput::watchEvent(void* self, SDL_Event* event)
{
    auto* pens = static_cast<DesktopPenInput*>(self);
    if (event->type != SDL_SYSWMEVENT || !event->syswm.msg || event->syswm.msg->subsystem != SDL_SYSWM_X11)
        return 0;
    const XGenericEventCookie& cookie = event->syswm.msg->msg.x11.event.xcookie;
    if (cookie.type != GenericEvent || cookie.extension != pens->m_opcode || !cookie.data)
        return 0;
    if (cookie.evtype != XI_Motion && cookie.evtype != XI_ButtonPress && cookie.evtype != XI_ButtonRelease)
        return 0;
    const auto* device = static_cast<const XIDeviceEvent*>(cookie.data);
    // Events from devices that are not pens are left alone.
    if (!pens->pen(device->deviceid))
        return 0;
    Decoded decoded;
    decoded.type = cookie.evtype;
    decoded.device = device->deviceid;
    decoded.button = device->detail;
    decoded.x = device->event_x;
    decoded.y = device->event_y;
    // The values array is packed and holds only the valuators whose mask bit is set, in bit order.
    // With bits 0 and 2 set and values {0.4, 12}, valuator 0 gets 0.4 and valuator 2 gets 12.
    const double* values = device->valuators.values;
    for (int bit = 0; bit < device->valuators.mask_len * 8; ++bit) {
        if (XIMaskIsSet(device->valuators.mask, bit))
            decoded.valuators[bit] = *values++;
    }
    pens->m_decoded.push_back(std::move(decoded));
    return 0;
}

void DesktopPenInput::dispatchDecodedEvents(double pointsPerPixel)
{
    // The queue is taken whole and then cleared, since a moved-from vector's contents are
    // unspecified.
    std::vector<Decoded> decoded = std::move(m_decoded);
    m_decoded.clear();
    for (const Decoded& event : decoded) {
        const TabletPen::Device* device = pen(event.device);
        if (!device)
            continue;
        // Each event updates only the axes it carried; the rest keep the pen's previous values.
        auto& latest = m_valuators[event.device];
        for (const auto& [number, value] : event.valuators)
            latest[number] = value;
        const TabletPen::Reading reading = TabletPen::read(*device, latest);
        TouchSynthesizer::Sample sample;
        // X pixels become window points: event_x 300 with pointsPerPixel 0.5 gives x 150.
        sample.location = { CGFloat(event.x * pointsPerPixel), CGFloat(event.y * pointsPerPixel) };
        sample.preciseLocation = sample.location;
        sample.force = reading.force;
        sample.altitudeAngle = reading.altitudeAngle;
        sample.azimuthAngle = reading.azimuthAngle;
        if (event.type == XI_Motion) {
            m_input.penMoved(sample);
            continue;
        }
        const bool down = event.type == XI_ButtonPress;
        // Buttons 1 to 3 are recorded so that the mouse event the server repeats for each of them
        // is recognised and dropped.
        if (event.button >= 1 && event.button <= 3)
            m_input.penButtonChanged(uint8_t(event.button), down);
        // Only the tip, button 1, begins and ends the touch; a barrel press only runs the handler,
        // and its release does nothing more.
        if (event.button == 1) {
            if (down)
                m_input.penDown(sample);
            else
                m_input.penUp(sample);
        } else if ((event.button == 2 || event.button == 3) && down && m_barrelButton) {
            m_barrelButton();
        }
    }
}

} // namespace platform
