#pragma once

#include "CGGeometry.h"

#include <vector>

// One touch sample of a paint path: where (editor-view points, origin at the top left) and how
// hard (the touch's force over its maximum possible force, 0 to 1; 0 when force is not used).
struct TouchPoint {
    platform::CGPoint location {};
    double force = 0;

    bool operator==(const TouchPoint&) const = default;
};

// A paint path: samples in the order they were taken.
using TouchPath = std::vector<TouchPoint>;
