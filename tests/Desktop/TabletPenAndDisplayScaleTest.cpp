/*
 * Checks two desktop conversions against tables of cases. TabletPen::read turns a pen's raw
 * valuator values into a force, held between zero and the pencil's maximum, and into altitude and
 * azimuth angles when tilt values are given. DesktopDisplayScale turns a DPI into a scale and
 * pulls the DPI out of X resource text. It also lets an override string win over those resources,
 * logging one line when the override cannot be used. Each case runs under a trace or streams its
 * input, so a failure names its row.
 */
#include "DesktopDisplayScale.h"
#include "SystemLog.h"
#include "TabletPen.h"
#include "TouchSynthesizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Full pressure is expected to give this force, and half the range half of it, so the mapping is
// linear from the axis minimum to its maximum.
constexpr double maximumForce = TouchSynthesizer::pencilMaximumPossibleForce;
// Multiplying by this turns the cases' degrees into radians.
constexpr double degrees = M_PI / 180;

// A Wacom pen as its X driver describes it: x, y, then pressure and the two tilts.
TabletPen::Device wacomPen()
{
    // Each Axis starts with the valuator number that the readings map is keyed by: 2 for pressure,
    // 3 and 4 for the tilts.
    TabletPen::Device pen;
    pen.id = 11;
    pen.pressure = TabletPen::Axis { 2, 0, 65535 };
    // The tilts run from -64 to 63, so the case with 200 is held at 63 and leaves the pen 90 - 63
    // = 27 degrees above the surface.
    pen.tiltX = TabletPen::Axis { 3, -64, 63 };
    pen.tiltY = TabletPen::Axis { 4, -64, 63 };
    return pen;
}

TEST(TabletPenTest, PressureBecomesForceAndTiltBecomesAltitudeAndAzimuth)
{
    struct Case {
        const char* name;
        std::map<int, double> valuators;
        double force;
        std::optional<double> altitude;
        std::optional<double> azimuth;
    };
    // A missing tilt counts as zero: leaning left gives only tilt X = -45 and still expects 45
    // degrees at azimuth pi. With no tilt valuator at all, both angles are expected to be absent.
    // In the diagonal case, tilts of 45 and 45 give a horizontal lean of sqrt 2 against a height
    // of 1, which is about 35.3 degrees, at azimuth 45 degrees.
    const std::vector<Case> cases = {
        { "untouched", { { 2, 0 } }, 0, std::nullopt, std::nullopt },
        { "full pressure", { { 2, 65535 } }, maximumForce, std::nullopt, std::nullopt },
        { "half pressure", { { 2, 65535 / 2.0 } }, maximumForce / 2, std::nullopt, std::nullopt },
        { "above the range", { { 2, 90000 } }, maximumForce, std::nullopt, std::nullopt },
        { "below the range", { { 2, -40 } }, 0, std::nullopt, std::nullopt },
        { "not a number", { { 2, NAN } }, 0, std::nullopt, std::nullopt },
        { "upright", { { 2, 0 }, { 3, 0 }, { 4, 0 } }, 0, M_PI / 2, 0 },
        { "leaning right", { { 3, 45 }, { 4, 0 } }, 0, 45 * degrees, 0 },
        { "leaning down", { { 3, 0 }, { 4, 45 } }, 0, 45 * degrees, M_PI / 2 },
        { "leaning left", { { 3, -45 } }, 0, 45 * degrees, M_PI },
        // Past the axis's end counts as the end: 63 degrees from upright.
        { "tilt beyond the range", { { 3, 200 } }, 0, 27 * degrees, 0 },
        // Both at 45 degrees: the pen leans along the diagonal, steeper than either alone.
        { "diagonal", { { 3, 45 }, { 4, 45 } }, 0, std::atan2(1.0, std::sqrt(2.0)), M_PI / 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TabletPen::Reading reading = TabletPen::read(wacomPen(), c.valuators);
        EXPECT_NEAR(reading.force, c.force, 1e-9);
        // Asserting on presence first stops the case before an absent angle is dereferenced. The
        // azimuth is read only when the altitude is there, which every row pairs.
        ASSERT_EQ(reading.altitudeAngle.has_value(), c.altitude.has_value());
        if (c.altitude) {
            EXPECT_NEAR(*reading.altitudeAngle, *c.altitude, 1e-9);
            EXPECT_NEAR(*reading.azimuthAngle, *c.azimuth, 1e-9);
        }
    }

    // A pressure axis without a range measures nothing.
    TabletPen::Device flat = wacomPen();
    // A range whose minimum equals its maximum has no width to divide by.
    flat.pressure = TabletPen::Axis { 2, 0, 0 };
    EXPECT_EQ(TabletPen::read(flat, { { 2, 0 } }).force, 0);
    EXPECT_EQ(TabletPen::read(flat, { { 2, 5 } }).force, 0);
    // An inverted range of 100 down to 10 must also give zero force, not a value from a negative
    // span.
    flat.pressure = TabletPen::Axis { 2, 100, 10 };
    EXPECT_EQ(TabletPen::read(flat, { { 2, 50 } }).force, 0);

    // A mouse has no pressure axis: it is no pen, and stays a finger.
    TabletPen::Device mouse;
    mouse.id = 9;
    EXPECT_FALSE(mouse.isPen());
    EXPECT_TRUE(wacomPen().isPen());
}

TEST(DesktopDisplayScaleTest, TheDesktopsDPISettingGivesTheScaleAndTheEnvironmentOverridesIt)
{
    struct DPI {
        double dpi;
        double scale;
    };
    // 96 DPI is scale 1, and other DPIs land on quarter steps: 120 gives 1.25, and 97 (1.01) stays
    // 1. The scale is held between 1 and 4, so 72 (0.75) gives 1 and 1000 (about 10.4) gives 4.
    // Zero, negative and NaN fall back to 1.
    for (const DPI& c : std::vector<DPI> { { 96, 1 }, { 192, 2 }, { 144, 1.5 }, { 120, 1.25 }, { 97, 1 },
                                           { 288, 3 }, { 72, 1 }, { 1000, 4 }, { 0, 1 }, { -96, 1 }, { NAN, 1 } })
        EXPECT_EQ(DesktopDisplayScale::scaleForDPI(c.dpi), c.scale) << c.dpi;

    struct Resources {
        const char* text;
        std::optional<double> dpi;
    };
    // The Xft.dpi line is found among other resources, with a tab or a space after the colon. A
    // "*dpi" wildcard counts too. Text that is not a number, empty text and a null pointer give no
    // DPI.
    for (const Resources& c : std::vector<Resources> {
             { "Xft.dpi:\t192\nXft.antialias:\t1\n", 192 },
             { "Xcursor.size: 24\nXft.dpi: 144\n", 144 },
             { "*dpi: 120\n", 120 },
             { "Xft.antialias: 1\n", std::nullopt },
             { "Xft.dpi: lots\n", std::nullopt },
             { "", std::nullopt },
             { nullptr, std::nullopt },
         })
        EXPECT_EQ(DesktopDisplayScale::xftDPI(c.text), c.dpi) << (c.text ? c.text : "(none)");

    struct Setting {
        const char* override;
        const char* resources;
        double scale;
        size_t logLines;
    };
    // A null or empty override falls back to the resources. A usable one such as "1" or "1.5" wins
    // even over 192 or 96 DPI. "two" is refused with one log line and the resource's 2 is used.
    // "0", "9" and "inf" are refused in the same way and fall to 1. No override and no resources
    // give 1 without a log line.
    for (const Setting& c : std::vector<Setting> {
             { nullptr, "Xft.dpi: 192\n", 2, 0 },
             { "", "Xft.dpi: 192\n", 2, 0 },
             { "1", "Xft.dpi: 192\n", 1, 0 },
             { "2", nullptr, 2, 0 },
             { "1.5", "Xft.dpi: 96\n", 1.5, 0 },
             { "two", "Xft.dpi: 192\n", 2, 1 },
             { "0", nullptr, 1, 1 },
             { "9", nullptr, 1, 1 },
             { "inf", nullptr, 1, 1 },
             { nullptr, nullptr, 1, 0 },
         }) {
        SCOPED_TRACE(std::string(c.override ? c.override : "(unset)") + " / " + (c.resources ? c.resources : "(none)"));
        // The capture is made inside the loop, so each case counts only the lines its own call
        // logs.
        SystemLogCapture log;
        EXPECT_EQ(DesktopDisplayScale::scale(c.override, c.resources), c.scale);
        EXPECT_EQ(log.lines().size(), c.logLines);
    }
}

} // namespace
