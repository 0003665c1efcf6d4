#pragma once

#include "Error.h"
#include "Value.h"

#include <cstdint>
#include <memory>

class MaskSnapshot;
class SingleChannelTexture;

// One undo checkpoint: the blend mask as it was when the undo stack held `undoStackSize` entries.
// Normally a run-length snapshot file of its own; the photo's first checkpoint, when its file
// cannot be written, keeps the mask's bytes in memory instead, so that undo always has a base.
class TavricEditSessionSnapshot {
public:
    static std::shared_ptr<TavricEditSessionSnapshot> initWithUndoStackSize_maskSnapshot(int32_t undoStackSize,
                                                                                         std::shared_ptr<MaskSnapshot> maskSnapshot);
    static std::shared_ptr<TavricEditSessionSnapshot> initWithUndoStackSize_maskPixels(int32_t undoStackSize, platform::Data pixels);

    int32_t undoStackSize() const { return m_undoStackSize; }
    void setUndoStackSize(int32_t size) { m_undoStackSize = size; }
    const std::shared_ptr<MaskSnapshot>& maskSnapshot() const { return m_maskSnapshot; }
    void setMaskSnapshot(std::shared_ptr<MaskSnapshot> snapshot) { m_maskSnapshot = std::move(snapshot); }
    bool isHeldInMemory() const { return !m_maskSnapshot; }

    // Loads the checkpoint into the mask. False, with the error, when the file is missing or does
    // not decode to the mask's size (the mask is then left as it was).
    bool restoreToTexture_error(const std::shared_ptr<SingleChannelTexture>& mask, platform::Error* error) const;

private:
    TavricEditSessionSnapshot() = default;
    int32_t m_undoStackSize = 0;
    std::shared_ptr<MaskSnapshot> m_maskSnapshot;
    platform::Data m_maskPixels;
};
