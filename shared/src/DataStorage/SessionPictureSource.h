#pragma once

#include "QMSize.h"

#include <memory>

namespace platform {
class Image;
}

// What a session folder asks of the edit session to draw its "thumbnail" and "preview": the
// finished picture cropped to a square or fitted into a size, and the size the photo is shown at.
// The edit session's storage side implements it. Main thread, with the GL context current.
class SessionPictureSource {
public:
    virtual ~SessionPictureSource() = default;

    // The picture scaled to cover `size` and cropped to it around its centre; null when there is
    // no photo or it could not be drawn.
    virtual std::shared_ptr<platform::Image> centredCroppedThumbnailWithSize(QMSize size) = 0;
    // The picture fitted into `size`, never enlarged; null when there is none.
    virtual std::shared_ptr<platform::Image> compositeImageWithMaximumSize(QMSize size) = 0;
    // The colour texture's content size in pixels; zero without a photo.
    virtual QMSize bottomTextureContentSize() const = 0;
};
