#pragma once

#include "BrushSegmentRecord.h"
#include "NSKeyedUnarchiver.h"
#include "EditSessionModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Reads the undo stack that session folders of format versions 1 and 2 kept in
// "MainEditorView_state", so that their mask can be rebuilt by replaying the old brush strokes.
// The file is a tpl image (tried first) or a keyed archive with the list under "undoStack".
// Every record is checked before it joins a stroke: one that could not be drawn sensibly is left
// out with a log line. The saved session calls it on restore; nothing writes either encoding.
class LegacyUndoStackReader : public platform::NSKeyedUnarchiverDelegate {
public:
    static constexpr const char* fileName = "MainEditorView_state";
    // The most dabs one segment may ask for: a mask side is at most a few thousand pixels, so a
    // legacy segment never needed more, and a damaged count must not make millions of quads.
    static constexpr int32_t maximumDabsPerSegment = 8192;
    // The most dabs on one point that can still change the mask. Each dab moves an 8-bit mask
    // value by its strength rounded to a whole step (a rounding tie may give a step only every
    // other dab), so after 2 x 255 dabs on one point every pixel under them is at 0 or 255, or is
    // one the dab never moves: more of them draw the same picture.
    static constexpr int32_t dabsThatSettleAPoint = 2 * 255;
    static constexpr const char* logCategory = "storage";

    // None when the file is missing or is neither encoding.
    static std::optional<std::vector<UndoStep>> undoStackAtPath(const std::string& path);
    // The encodings one at a time, for the tests and the fuzzers.
    static std::optional<std::vector<UndoStep>> undoStackFromTplImage(const std::vector<uint8_t>& image,
                                                                      const std::string& name);
    static std::optional<std::vector<UndoStep>> undoStackFromKeyedArchive(const platform::Data& archive);

    // The record as it may be drawn, or nothing (with a log line) when a coordinate, the size or
    // the opacity is not finite, or the size is negative. Every dab adds its strength again where
    // it falls, so the whole count is kept however short the segment (strokes painted zoomed far
    // in put many dabs on one mask pixel), within 0 .. maximumDabsPerSegment, and within
    // dabsThatSettleAPoint when both ends coincide.
    static std::optional<BrushSegmentRecord> validatedSegment(const BrushSegmentRecord& record);

    // Swaps every decoded old segment for its boxed record.
    platform::ArchivedObject unarchiver_didDecodeObject(platform::NSKeyedUnarchiver& unarchiver,
                                                        platform::ArchivedObject object) override;
};
