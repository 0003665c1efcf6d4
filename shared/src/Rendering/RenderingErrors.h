#pragma once

#include <cstdint>

// The rendering engine's error domains and codes. The data-storage layer reports the same mask
// failure when it restores a mask from its own checkpoints, so callers test one pair wherever the
// mask came from.

// Failures of the editing engine's own data.
inline constexpr const char* QuillmoorErrorDomain = "com.quillmoor";

enum : int64_t {
    // A mask could not be restored: its snapshot does not decode to the mask's size, a checkpoint
    // held in memory does not fit the mask, or there is no checkpoint to rebuild it from.
    QuillmoorMaskRestoreError = 3,
};

// Failures of the export front (OffscreenRenderer) that have no more specific cause.
inline constexpr const char* OffscreenRendererErrorDomain = "com.quillmoor.offscreenrenderer";

enum : int64_t {
    OffscreenRendererUnknownError = -1,
};

// Texture-set saves (TextureSetWriter) whose pixels cannot be written; file failures come in
// NSCocoaErrorDomain as the file manager's do.
inline constexpr const char* TextureSetErrorDomain = "com.quillmoor.textureset";

enum : int64_t {
    // The pixels are not width x height x 4 bytes of the texture being saved.
    TextureSetPixelsDoNotFitError = 1,
    // The encoder refused them.
    TextureSetEncodingError = 2,
};
