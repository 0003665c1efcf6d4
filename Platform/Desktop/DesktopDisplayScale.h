#pragma once

#include <optional>
#include <string>

namespace platform {

// How many pixels a point takes on this desktop: the desktop's text density setting, Xft.dpi in
// the X resource database (what desktop environments set for a high-density display), where
// 96 dpi is a scale of 1 and 192 dpi a scale of 2; the environment variable TAVRIC_SCALE
// overrides it. The window host sizes the window, the screen's scale and the UI's backing from
// it, so fonts, images and the canvas are drawn at that many pixels, never enlarged afterwards.
//
// How the program uses it: DesktopWindowHost::Options::followDesktopScale = true (the host reads
// the resources of its own X connection); nothing else.
class DesktopDisplayScale {
public:
    static constexpr const char* environmentVariable = "TAVRIC_SCALE";
    static constexpr double minimumScale = 1;
    static constexpr double maximumScale = 4;

    // The scale for a dpi setting: dpi / 96 to the nearest quarter (a scale a hair off a whole
    // number would resample every pixel for nothing), within [1, 4]; 1 for a value that is no
    // number or not above 0.
    static double scaleForDPI(double dpi);
    // Xft.dpi from the text of the resource database (XResourceManagerString); null without one.
    static std::optional<double> xftDPI(const char* resources);
    // The override's scale: a number within [1, 4]; null (with a log line) for anything else.
    static std::optional<double> scaleFromOverride(const std::string& text);
    // The override when set and valid, else the resources' Xft.dpi, else 1.
    static double scale(const char* overrideText, const char* resources);
};

} // namespace platform
