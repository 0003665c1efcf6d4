#pragma once

#include "BrushSegmentRecord.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The tpl image in which session format versions 1 and 2 kept their undo stack: a header ("tpl",
// flags, total length, format string) and then, without alignment, the data of the format
// "iA(i)A(A(B))A(B)": an unused integer, the kinds of the recorded actions, one list of segment
// buffers per brush-stroke action, and a list of buffers nobody reads. Numbers are little-endian
// unless flag bit 0 says big-endian; segment buffers are copied as they lie.
//
// The whole image is checked before anything is taken from it: every count and length against
// the bytes that remain, the stored total against the file size, the data ending exactly at the
// end. An array count with its top bit set is an empty array, as the format has it. A failed
// check writes its reason to the standard error stream and gives nothing.
class TplUndoImage {
public:
    static constexpr std::string_view boundFormat = "iA(i)A(A(B))A(B)";
    static constexpr int32_t brushStrokeAction = 1;

    using Stroke = std::vector<BrushSegmentRecord>;

    // Maps the file read-only. The strokes of the brush-stroke actions, oldest first; only
    // buffers of exactly 32 bytes make segments, and a stroke without one is left out. Records
    // come as stored: the caller checks them before drawing.
    static std::optional<std::vector<Stroke>> strokesFromFile(const std::string& path);
    // The same for an image in memory; `name` goes into the messages.
    static std::optional<std::vector<Stroke>> strokesFromBytes(std::span<const uint8_t> image, const std::string& name);
};
