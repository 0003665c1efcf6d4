#pragma once

#include "CGGeometry.h"
#include "ImageDrawing.h"
#include "QMSize.h"
#include "Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class ViewTransform;
namespace platform {
class Image;
}

// What the exporters ask of the photo being edited: the finished picture at a size, as an image,
// or at full resolution as a ready-made JPEG file. The edit session implements it; the offscreen
// renderer, sharing, uploads and saved-session pictures call it. Main thread, with the GL context
// current and GL calls allowed.
class CompositedImageSource {
public:
    virtual ~CompositedImageSource() = default;

    // Whether a request of this size is served by the full-resolution JPEG file.
    virtual bool willReturnDataForOutputSize(QMSize size) = 0;
    // The bytes of the full-resolution JPEG file (the size is not used); nothing when it could not
    // be written.
    virtual std::optional<platform::Data> compositeImageDataForSize(QMSize size) = 0;
    // The picture fitted into the size, never enlarged.
    virtual std::shared_ptr<platform::Image> compositeImageWithMaximumSize(QMSize size) = 0;
    // The same picture as upright JPEG bytes at the quality (0..1); nothing when it could not be
    // made. A source that can hand the encoder its rows as they are read need not hold the
    // whole picture at once.
    virtual std::optional<platform::Data> compositeJPEGDataWithMaximumSize(QMSize size, float quality)
    {
        const auto image = compositeImageWithMaximumSize(size);
        return image ? platform::uprightJPEGRepresentation(*image, quality) : std::nullopt;
    }
    // The path of the full-resolution JPEG file (the size is not used); nothing when it could not
    // be written.
    virtual std::optional<std::string> compositeImageURLForSize(QMSize size) = 0;
    // The picture fitted into the size, enlarged when smaller.
    virtual std::shared_ptr<platform::Image> compositeImageUpscaledToFitSize(QMSize size) = 0;
    // The photo filling the size, centred and cropped.
    virtual std::shared_ptr<platform::Image> centredCroppedThumbnailWithSize(QMSize size) = 0;
    // The canvas as shown through the view transform, for the view port (points), with alpha.
    virtual std::shared_ptr<platform::Image> imageUsingOpenGLCompositingWithViewTransform_viewPort_withFrameEffects(
        const platform::CGAffineTransform& viewTransform, platform::CGRect viewPort, bool frameEffects) = 0;
    virtual int32_t maxSizeForOffscreenOpenGLCompositing() = 0;
    // The kept original's pixel size, else the colour texture's content size.
    virtual QMSize fullResolutionOutputSize() = 0;
    // Frees the baked compositor's memory for as long as it is on.
    virtual void setConserveMemoryMode(bool conserve) = 0;
    virtual bool shouldExportOriginalImageMetadata() = 0;
    // The kept original's metadata dictionary; a null Value without an original.
    virtual platform::Value originalImageMetadata() = 0;
};
