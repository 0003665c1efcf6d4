#pragma once

#include "CGGeometry.h"

#include <map>
#include <optional>

namespace platform {

// What a graphics tablet's pen reports, turned into a stylus touch's values. The XInput2
// listener (DesktopPenInput) records each pen's axes (the valuators labelled "Abs Pressure",
// "Abs Tilt X" and "Abs Tilt Y", with their ranges) and the latest value of each; this turns
// them into the touch's force and tilt. Pure: the tests feed it recorded values.
//
// - Force: the pressure's place in its axis range, times the pencil's maximum possible force,
//   so the axis maximum is the maximum force; values outside the range count as its ends. An
//   axis whose range is empty (or reversed) measures nothing: force 0.
// - Tilt: tilt X and Y are the pen's lean in degrees towards the screen's x and y axes (what
//   the Wacom and libinput drivers report), each held within its range and short of lying flat;
//   altitude is the angle between pen and screen (pi/2 upright), azimuth the direction of the
//   lean from the x axis. Without tilt axes neither is reported (the touch stays upright).
class TabletPen {
public:
    struct Axis {
        int number = -1; // the valuator's index in the device's events
        double minimum = 0;
        double maximum = 0;
    };
    struct Device {
        int id = 0;
        std::optional<Axis> pressure;
        std::optional<Axis> tiltX;
        std::optional<Axis> tiltY;
        // A pen reports pressure; a mouse or a touchpad does not, and stays a finger.
        bool isPen() const { return pressure.has_value(); }
    };
    struct Reading {
        CGFloat force = 0;
        std::optional<CGFloat> altitudeAngle;
        std::optional<CGFloat> azimuthAngle;
    };

    // `valuators`: the latest value of each valuator the pen has reported, by number.
    static Reading read(const Device& device, const std::map<int, double>& valuators);
};

} // namespace platform
