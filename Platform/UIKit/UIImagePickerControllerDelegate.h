#pragma once

#include "Value.h"

#include <memory>

namespace platform {

class Image;
class UIImagePickerController;

// What the camera picker delivers: the photo as taken and its metadata dictionary ("{Exif}",
// "{TIFF}", "Orientation" in the image-properties shape), null when there is none.
struct UIImagePickerMediaInfo {
    std::shared_ptr<Image> originalImage;
    Value mediaMetadata;
};

// Told once per camera picker, on the main thread: the photo taken, or that the user (or a
// device that went away) ended it without one.
class UIImagePickerControllerDelegate {
public:
    virtual ~UIImagePickerControllerDelegate() = default;
    virtual void imagePickerController_didFinishPickingMediaWithInfo(const std::shared_ptr<UIImagePickerController>& picker,
                                                                     const UIImagePickerMediaInfo& info)
        = 0;
    virtual void imagePickerControllerDidCancel(const std::shared_ptr<UIImagePickerController>& picker) = 0;
};

} // namespace platform
