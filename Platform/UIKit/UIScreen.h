#pragma once

#include "CGGeometry.h"

namespace platform {

// The main screen as the tablet has it: 1024 x 768 points at two pixels per point.
class UIScreen {
public:
    static UIScreen& mainScreen()
    {
        static UIScreen screen;
        return screen;
    }

    double scale() const { return m_scale; }
    void setScale(double scale) { m_scale = scale; }
    CGRect bounds() const { return m_bounds; }
    void setBounds(CGRect bounds) { m_bounds = bounds; }

private:
    UIScreen() = default;
    double m_scale = 2.0;
    CGRect m_bounds { { 0, 0 }, { 1024, 768 } };
};

} // namespace platform
