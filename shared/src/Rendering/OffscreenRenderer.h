#pragma once

#include "Error.h"
#include "QMSize.h"
#include "Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class CompositedImageSource;
namespace platform {
class Image;
}

// The export front every consumer of the finished picture goes through: the full-resolution
// result as JPEG bytes (mail, print, clipboard), the result no larger than a size (open-in), and
// saving the full-resolution result into the Photos library, carrying the original's metadata
// over when the user asked for it. It prefers the source's ready-made full-resolution file to a
// rendered picture. Main thread, with GL calls allowed: the source renders with OpenGL.
class OffscreenRenderer {
public:
    using SaveCompletion = std::function<void(bool success, platform::Error error)>;

    // The user default (boolean) that carries the original's metadata into saved photos.
    static constexpr const char* preserveMetadataKey = "PreserveMetadataKey";
    // Above this many pixels a side, the source is told to save memory before a rendered save.
    static constexpr uint64_t conserveMemoryThreshold = 2048;

    static std::shared_ptr<OffscreenRenderer> initWithCompositedImageSource(std::shared_ptr<CompositedImageSource> source);

    // The source's full-resolution file bytes unchanged when it has them; otherwise the
    // full-resolution picture encoded as JPEG at quality 0.9. Nothing when neither can be had.
    std::optional<platform::Data> fullSizeJPEGImageData();
    // The picture decoded from the full-resolution file when the size is served by it; otherwise
    // the source's picture fitted into the size.
    std::shared_ptr<platform::Image> imageWithMaxSize(QMSize size);
    // imageWithMaxSize's picture before its decode: the file's bytes, or the rendered picture.
    // Its image() may be taken on any thread, so that the decode need not hold the main one.
    struct SizedPicture {
        std::optional<platform::Data> file;
        std::shared_ptr<platform::Image> rendered;

        explicit operator bool() const { return file || rendered; }
        std::shared_ptr<platform::Image> image() const;
    };
    SizedPicture pictureWithMaxSize(QMSize size);
    // Saves the full-resolution result as a new photo. The completion runs exactly once: on the
    // main queue after the library answered (its own error on refusal), or before this returns,
    // with false and the unknown error, when nothing could be prepared. A save that renders more
    // than conserveMemoryThreshold pixels a side leaves the source in memory-saving mode; the
    // caller turns it off in its completion.
    void saveFullSizeImageWithCompletionBlock(SaveCompletion completion);

    // The original's metadata as the saved photo carries it: no maker note, an RGB colour model,
    // an sRGB profile name (when one was named) and EXIF colour space sRGB.
    static platform::Value metadataForSavedImage(const platform::Value& originalMetadata);
    // The unknown error the save reports (OffscreenRendererUnknownError in RenderingErrors.h), its
    // description localised.
    static platform::Error unknownSaveError();
    // The error of a full-resolution file that could not be made: with the same domain and code,
    // it names the temporary folder the file is made in when that folder has less room left
    // than a byte a pixel of the picture; otherwise the unknown error.
    static platform::Error saveErrorForFileOfSize(QMSize size);

    const std::shared_ptr<CompositedImageSource>& compositedImageSource() const { return m_source; }

private:
    explicit OffscreenRenderer(std::shared_ptr<CompositedImageSource> source) : m_source(std::move(source)) { }
    // The re-encoded copy with the edited metadata handed to the library; false, with nothing
    // left behind, when it cannot be made (the caller then saves without the metadata).
    // `compositePath` receives the full-resolution file once it was written, so that the plain
    // save does not export the photo a second time.
    bool saveWithMetadata_fullSize_completion(const platform::Value& metadata, QMSize fullSize, SaveCompletion& completion,
                                              std::optional<std::string>& compositePath);

    std::shared_ptr<CompositedImageSource> m_source;
};
