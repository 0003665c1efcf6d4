#pragma once

#include "CGGeometry.h"

#include <optional>

// A menu manager that shows its pages in a popover and resizes it when a page asks. The maximum
// lengths are optional: absent means the popover sizing takes its own screen-based maximum.
class PopoverResizer {
public:
    virtual ~PopoverResizer() = default;
    virtual void setPopoverSize(platform::CGSize size) = 0;
    virtual std::optional<float> maxPopoverLengthPortrait() const { return std::nullopt; }
    virtual std::optional<float> maxPopoverLengthLandscape() const { return std::nullopt; }
};
