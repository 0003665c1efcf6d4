// Keyed-archive undo stacks come from session folders an older version wrote: whatever the
// bytes, reading must give nothing or a list of steps whose strokes can all be drawn; unknown
// classes, cycles and deep nesting fail or are skipped, never crash.
#include "LegacyUndoStackReader.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <variant>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "LegacyKeyedUndoStackFuzzer: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto stack = LegacyUndoStackReader::undoStackFromKeyedArchive(platform::Data(data, data + size));
    if (!stack)
        return 0;
    for (const UndoStep& step : *stack) {
        const auto* stroke = std::get_if<BrushStrokeUndoStep>(&step);
        require(stroke || std::holds_alternative<UnknownUndoStep>(step), "a keyed stack held a step of a kind it cannot hold");
        if (!stroke)
            continue;
        for (const BrushSegmentRecord& r : *stroke) {
            require(std::isfinite(r.startPoint.x) && std::isfinite(r.startPoint.y) && std::isfinite(r.endPoint.x)
                        && std::isfinite(r.endPoint.y) && std::isfinite(r.brushSize) && std::isfinite(r.opacity),
                    "a segment read is not finite");
            require(r.brushSize >= 0 && r.numberOfPoints >= 0
                        && r.numberOfPoints <= LegacyUndoStackReader::maximumDabsPerSegment,
                    "a segment read has a size or dab count out of range");
        }
    }
    return 0;
}
