// The tpl undo stacks come from session folders an older version wrote: whatever the bytes, the
// reader must refuse them or give strokes whose every segment can be drawn, and never read
// outside the image.
#include "LegacyUndoStackChecks.h"

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

using legacy_undo_checks::require;
using legacy_undo_checks::requireDrawable;

namespace {

constexpr const char* kTarget = "LegacyTplImageFuzzer";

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
        require(stroke && !stroke->empty(), kTarget, "a tpl stack held something other than a non-empty stroke");
        requireDrawable(*stroke, kTarget);
        require(stroke->size() * 36 <= size, kTarget, "more segments than the image has room for");
    }
    return 0;
}
