/*
 * Turns a tablet pen's axes and latest valuator values into a touch reading. valueOf looks up one
 * axis's usable value, tiltDegrees bounds a tilt angle, and read derives force from pressure's
 * share of its range and the altitude and azimuth from both tilts.
 */
#include "TabletPen.h"

#include "TouchSynthesizer.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Short of lying flat, where the direction of the lean still means something.
constexpr double steepestTiltDegrees = 89;

// Empty when the device lacks the axis, the valuator was never reported, or its value is not
// finite.
std::optional<double> valueOf(const std::optional<TabletPen::Axis>& axis, const std::map<int, double>& valuators)
{
    if (!axis)
        return std::nullopt;
    auto found = valuators.find(axis->number);
    if (found == valuators.end() || !std::isfinite(found->second))
        return std::nullopt;
    return found->second;
}

double tiltDegrees(const std::optional<TabletPen::Axis>& axis, const std::map<int, double>& valuators)
{
    const auto value = valueOf(axis, valuators);
    if (!value)
        return 0;
    double degrees = *value;
    // An empty or reversed range does not clamp, but the value is still held short of flat.
    if (axis->maximum > axis->minimum)
        degrees = std::clamp(degrees, axis->minimum, axis->maximum);
    return std::clamp(degrees, -steepestTiltDegrees, steepestTiltDegrees);
}

} // namespace

TabletPen::Reading TabletPen::read(const Device& device, const std::map<int, double>& valuators)
{
    Reading reading;
    if (const auto pressure = valueOf(device.pressure, valuators)) {
        const double range = device.pressure->maximum - device.pressure->minimum;
        if (range > 0 && std::isfinite(range)) {
            // Pressure 512 on a 0 to 1024 axis gives share 0.5, half the maximum force.
            const double share = std::clamp((*pressure - device.pressure->minimum) / range, 0.0, 1.0);
            reading.force = CGFloat(share * TouchSynthesizer::pencilMaximumPossibleForce);
        }
    }
    // A missing tilt axis counts as 0 degrees.
    if (valueOf(device.tiltX, valuators) || valueOf(device.tiltY, valuators)) {
        const double radians = M_PI / 180;
        // The pen's direction from its tip: a lean of a towards x and b towards y.
        const double x = std::tan(tiltDegrees(device.tiltX, valuators) * radians);
        const double y = std::tan(tiltDegrees(device.tiltY, valuators) * radians);
        const double lean = std::hypot(x, y);
        // Tilt X 45 and Y 0 give x 1, lean 1 and altitude pi/4.
        reading.altitudeAngle = CGFloat(std::atan2(1.0, lean));
        // An upright pen's lean has no direction, so azimuth is 0.
        reading.azimuthAngle = CGFloat(lean > 0 ? std::atan2(y, x) : 0.0);
    }
    return reading;
}

} // namespace platform
