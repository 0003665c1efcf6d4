#pragma once

#include "CGGeometry.h"

// A page that knows how large it would like its popover: the table pages answer the sum of
// their rows' heights, the grids their layout's content height. Pages without it are measured
// by their view's sizeThatFits (UIViewControllerPopoverSizing).
class AppropriatePopoverSizing {
public:
    virtual ~AppropriatePopoverSizing() = default;
    virtual platform::CGSize preferredViewSizeForAppropriatePopoverSizing() = 0;
};
