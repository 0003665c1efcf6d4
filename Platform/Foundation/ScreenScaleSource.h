#pragma once

namespace platform {

// The main screen's scale (pixels per point), for the libraries below the view toolkit that size
// images for the screen. The toolkit installs its screen when the program starts
// (UIKitStartUp.cpp); without it there is no screen and the scale is 1. Any thread.
class ScreenScaleSource {
public:
    virtual ~ScreenScaleSource() = default;
    virtual double mainScreenScale() const = 0;

    static const ScreenScaleSource& current();
    // The source must live to the end of the process; nullptr goes back to the built-in one.
    static void setCurrent(const ScreenScaleSource* source);
};

} // namespace platform
