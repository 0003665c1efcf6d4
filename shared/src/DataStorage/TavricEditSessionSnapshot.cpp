/*
 * Builds undo checkpoints that hold the mask either as a MaskSnapshot or as raw bytes, and loads
 * whichever one is held into a single-channel texture. When a snapshot is set, restoring uses only
 * the snapshot and never looks at the byte copy.
 */
#include "TavricEditSessionSnapshot.h"

#include "GLES.h"
#include "MaskSnapshot.h"
#include "RenderingErrors.h"
#include "SingleChannelTexture.h"

std::shared_ptr<TavricEditSessionSnapshot> TavricEditSessionSnapshot::initWithUndoStackSize_maskSnapshot(
    int32_t undoStackSize, std::shared_ptr<MaskSnapshot> maskSnapshot)
{
    // A null snapshot gives no checkpoint at all, so callers must check the result.
    if (!maskSnapshot)
        return nullptr;
    auto snapshot = std::shared_ptr<TavricEditSessionSnapshot>(new TavricEditSessionSnapshot);
    snapshot->m_undoStackSize = undoStackSize;
    snapshot->m_maskSnapshot = std::move(maskSnapshot);
    return snapshot;
}

std::shared_ptr<TavricEditSessionSnapshot> TavricEditSessionSnapshot::initWithUndoStackSize_maskPixels(int32_t undoStackSize,
                                                                                                       platform::Data pixels)
{
    auto snapshot = std::shared_ptr<TavricEditSessionSnapshot>(new TavricEditSessionSnapshot);
    snapshot->m_undoStackSize = undoStackSize;
    snapshot->m_maskPixels = std::move(pixels);
    return snapshot;
}

bool TavricEditSessionSnapshot::restoreToTexture_error(const std::shared_ptr<SingleChannelTexture>& mask,
                                                       platform::Error* error) const
{
    if (m_maskSnapshot)
        return m_maskSnapshot->restoreToTexture_error(mask, error);
    // There must be one byte for each pixel of the mask, so a 4 x 3 mask needs exactly 12 bytes.
    // Any other count, or a null mask, falls through to the error and leaves the texture
    // untouched.
    if (mask && m_maskPixels.size() == mask->pixelsWide() * mask->pixelsHigh()) {
        // A 0 x 0 mask with no bytes also matches. Nothing is uploaded, yet the restore counts as
        // a success.
        if (!m_maskPixels.empty())
            mask->setPixelsWithPointer_length_pixelFormat_pixelType(m_maskPixels.data(), int64_t(m_maskPixels.size()),
                                                                    GL_RED_EXT, GL_UNSIGNED_BYTE);
        return true;
    }
    if (error)
        *error = platform::Error::make(QuillmoorErrorDomain, QuillmoorMaskRestoreError,
                                       "The mask checkpoint held in memory does not fit the mask");
    return false;
}
