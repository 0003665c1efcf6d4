#pragma once

// What the legacy undo-stack fuzz targets require of every stroke they read: segments the brush
// can draw, whatever the bytes were.

#include "LegacyUndoStackReader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace legacy_undo_checks {

// Stops the run, naming the target and what failed, unless `condition` holds.
inline void require(bool condition, const char* target, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "%s: %s\n", target, what);
        std::abort();
    }
}

// Every segment finite, its size not negative and its dab count within the reader's bound.
inline void requireDrawable(const BrushStrokeUndoStep& stroke, const char* target)
{
    for (const BrushSegmentRecord& r : stroke) {
        require(std::isfinite(r.startPoint.x) && std::isfinite(r.startPoint.y) && std::isfinite(r.endPoint.x)
                    && std::isfinite(r.endPoint.y) && std::isfinite(r.brushSize) && std::isfinite(r.opacity),
                target, "a segment read is not finite");
        require(r.brushSize >= 0 && r.numberOfPoints >= 0 && r.numberOfPoints <= LegacyUndoStackReader::maximumDabsPerSegment,
                target, "a segment read has a size or dab count out of range");
    }
}

} // namespace legacy_undo_checks
