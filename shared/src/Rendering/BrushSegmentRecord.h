#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// One straight piece of a brush stroke, in blend-mask pixels: the edit session makes one per
// touch segment, the brush renderer draws it, and undo steps and old session files keep it. The
// layout is fixed (32 bytes, naturally aligned) because stored undo stacks hold it as raw bytes.
struct BrushSegmentRecord {
    struct Point {
        float x = 0;
        float y = 0;
    };

    Point startPoint;
    Point endPoint;
    // Mask pixels per pixel of the brush image.
    float brushSize = 0;
    float opacity = 0;
    // Dabs along the piece; the start point itself gets none.
    int32_t numberOfPoints = 0;
    // Flag bytes, any value but 0 meaning set. They are bytes rather than bools because stored
    // records are copied in whole, and a byte read from a file may hold any value.
    // Erase set: the dabs lower the mask (colour shows); clear: they raise it (grey returns).
    uint8_t eraseFlag = 0;
    uint8_t softBrush = 0;
    uint8_t padding[2] {};

    bool erases() const { return eraseFlag != 0; }
    bool usesSoftBrush() const { return softBrush != 0; }
};

static_assert(sizeof(BrushSegmentRecord) == 32);
static_assert(std::is_standard_layout_v<BrushSegmentRecord> && std::is_trivially_copyable_v<BrushSegmentRecord>);
static_assert(offsetof(BrushSegmentRecord, brushSize) == 16 && offsetof(BrushSegmentRecord, numberOfPoints) == 24 &&
              offsetof(BrushSegmentRecord, eraseFlag) == 28 && offsetof(BrushSegmentRecord, softBrush) == 29);
