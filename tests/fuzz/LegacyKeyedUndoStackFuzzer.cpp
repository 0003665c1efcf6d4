// Keyed-archive undo stacks come from session folders an older version wrote: whatever the
// bytes, reading must give nothing or a list of steps whose strokes can all be drawn; unknown
// classes, cycles and deep nesting fail or are skipped, never crash.
#include "LegacyUndoStackChecks.h"

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

using legacy_undo_checks::require;
using legacy_undo_checks::requireDrawable;

namespace {

constexpr const char* kTarget = "LegacyKeyedUndoStackFuzzer";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto stack = LegacyUndoStackReader::undoStackFromKeyedArchive(platform::Data(data, data + size));
    if (!stack)
        return 0;
    for (const UndoStep& step : *stack) {
        const auto* stroke = std::get_if<BrushStrokeUndoStep>(&step);
        require(stroke || std::holds_alternative<UnknownUndoStep>(step), kTarget,
                "a keyed stack held a step of a kind it cannot hold");
        if (!stroke)
            continue;
        requireDrawable(*stroke, kTarget);
    }
    return 0;
}
