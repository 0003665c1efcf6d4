// The tpl undo stacks come from session folders an older version wrote: whatever the bytes, the
// reader must refuse them or give strokes whose every segment can be drawn, and never read
// outside the image.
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
        std::fprintf(stderr, "LegacyTplImageFuzzer: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that the sanitizer sees any read past the image.
    const std::vector<uint8_t> image(data, data + size);
    auto stack = LegacyUndoStackReader::undoStackFromTplImage(image, "fuzz");
    if (!stack)
        return 0;
    for (const UndoStep& step : *stack) {
        const auto* stroke = std::get_if<BrushStrokeUndoStep>(&step);
        require(stroke && !stroke->empty(), "a tpl stack held something other than a non-empty stroke");
        for (const BrushSegmentRecord& r : *stroke) {
            require(std::isfinite(r.startPoint.x) && std::isfinite(r.startPoint.y) && std::isfinite(r.endPoint.x)
                        && std::isfinite(r.endPoint.y) && std::isfinite(r.brushSize) && std::isfinite(r.opacity),
                    "a segment read is not finite");
            require(r.brushSize >= 0 && r.numberOfPoints >= 0
                        && r.numberOfPoints <= LegacyUndoStackReader::maximumDabsPerSegment,
                    "a segment read has a size or dab count out of range");
        }
        require(stroke->size() * 36 <= size, "more segments than the image has room for");
    }
    return 0;
}
