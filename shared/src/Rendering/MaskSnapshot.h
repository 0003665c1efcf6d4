#pragma once

#include "Error.h"
#include "RenderingForward.h"

#include <cstdint>
#include <memory>
#include <string>

#include "Value.h"

#include <optional>

// One saved state of the blend mask as a run-length encoded file. The edit session takes one as
// an undo checkpoint and restores the mask from it on undo; the session store wraps a stored
// session's mask file in one. Main thread only, with the GL context current, except where an
// operation says otherwise.
class RLEData;

class MaskSnapshot {
public:
    // The snapshot's file read and decoded for a mask of a given byte count, without GL: the part
    // of restoreToTexture_error a restore runs on a worker thread while the photo decodes.
    struct DecodedMask {
        // The file's encoding and what it decodes to, when it decodes to exactly the byte count.
        std::shared_ptr<RLEData> encoded;
        std::optional<platform::Data> pixels;
        // Otherwise, for the crash report: the length a well-formed file of another size claims.
        std::optional<uint64_t> wellFormedLength;
    };

    // Reads the mask back, encodes it and saves it in the temporary directory as
    // "temporarySnapshot%04d" of the undo-stack size. Another live snapshot may hold that name
    // (the session can keep two of one size); this one then takes "temporarySnapshot%04d-2",
    // "-3", ..., the name reserved by an exclusive create so that no two snapshots ever share a
    // file. The snapshot owns the file and removes it when it goes. nullptr, with a log line,
    // when the file cannot be written.
    static std::shared_ptr<MaskSnapshot> initWithUndoStackSize_mask(uint64_t undoStackSize, SingleChannelTexture& mask);
    // The same for a mask of width x height bytes that are all `value` (a new photo's mask),
    // encoded without reading the texture back.
    static std::shared_ptr<MaskSnapshot> initWithUndoStackSize_uniformMaskWidth_height_value(uint64_t undoStackSize, uint64_t width,
                                                                                            uint64_t height, uint8_t value);
    // Wraps an existing file without owning it (it is never removed); nullptr when nothing exists
    // at the path. The size is not kept.
    static std::shared_ptr<MaskSnapshot> initWithUndoStackSize_fromFilePath(uint64_t undoStackSize, const std::string& path);
    // A snapshot owning a copy of this one's file, named as initWithUndoStackSize_mask names it:
    // for a mask just restored from this snapshot, the checkpoint its readback and encoding would
    // give, without either. nullptr, with a log line, unless the file holds an encoding of exactly
    // `pixelCount` bytes or when the copy cannot be written.
    std::shared_ptr<MaskSnapshot> adoptedCopyWithUndoStackSize_pixelCount(uint64_t undoStackSize, uint64_t pixelCount) const;
    // A snapshot owning a new file of `encoded` (an encoding already checked, as a DecodedMask's),
    // named as initWithUndoStackSize_mask names it. nullptr, with a log line, when the file cannot
    // be written. Any thread.
    static std::shared_ptr<MaskSnapshot> initWithUndoStackSize_encodedMask(uint64_t undoStackSize, const RLEData& encoded);
    ~MaskSnapshot();
    MaskSnapshot(const MaskSnapshot&) = delete;
    MaskSnapshot& operator=(const MaskSnapshot&) = delete;

    // Replaces whatever is at the path (a file, a link or an empty directory) with a copy of the
    // snapshot's file: the copy goes to a temporary file beside the path and is renamed over it,
    // so a failure leaves the old content in place. Throws platform::NamedException
    // "Exception while copying mask snaphot file" when the copy fails and "Exception while
    // removing existing mask snaphot file" when the destination cannot be replaced (a non-empty
    // directory, a failed rename); the reason is the file system error's description.
    void saveToFilePath(const std::string& path) const;

    // Loads the snapshot into the mask when it decodes to exactly the texture's width x height
    // bytes. Otherwise (no texture, a missing, malformed or wrong-sized file) the texture is left
    // as it is, the crash-report log gets the details, `error` (when given) gets the
    // QuillmoorMaskRestoreError error, and the result is false. The file's length and then its
    // header's size are compared with the texture before it is read or anything is decoded or
    // allocated; a file longer than any encoding of the texture's pixels counts as undecodable.
    bool restoreToTexture_error(const std::shared_ptr<SingleChannelTexture>& texture, platform::Error* error);
    // The two halves of it: the file read and decoded for `pixelCount` bytes (any thread), and
    // the decoded mask loaded into the texture, or the failure reported exactly as above.
    DecodedMask decodedMaskWithPixelCount(uint64_t pixelCount) const;
    bool restoreDecodedMaskToTexture_error(const DecodedMask& decoded, const std::shared_ptr<SingleChannelTexture>& texture,
                                           platform::Error* error) const;

    const std::string& savedFile() const { return m_savedFile; }
    bool shouldDeleteCachedFile() const { return m_shouldDeleteCachedFile; }

private:
    // Saves the encoding under a name of its own, as initWithUndoStackSize_mask describes.
    static std::shared_ptr<MaskSnapshot> savedSnapshot(uint64_t undoStackSize, const RLEData* encoded);
    MaskSnapshot(std::string savedFile, bool shouldDeleteCachedFile)
        : m_savedFile(std::move(savedFile))
        , m_shouldDeleteCachedFile(shouldDeleteCachedFile)
    {
    }

    const std::string m_savedFile;
    const bool m_shouldDeleteCachedFile = false;
};
