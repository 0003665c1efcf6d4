#pragma once

#include "Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class Image;
}

// Where every photo the intake brings in ends: exactly one of these calls, on the main queue.
class ImageAcquisitionDelegate {
public:
    virtual ~ImageAcquisitionDelegate() = default;

    // A decoded image with its metadata dictionary (null when none).
    virtual void acquisitionManagerDidAcquireImage_withMetadata(const std::shared_ptr<platform::Image>& image,
                                                                const platform::Value& metadata)
        = 0;
    // Encoded file bytes, their orientation (UIImageOrientation as an integer) and the file
    // extension that suits them, when known.
    virtual void acquisitionManagerDidAcquireImageData_withImageOrientation_appropriateFileExtension(
        const platform::Data& data, int32_t orientation, const std::optional<std::string>& extension)
        = 0;
};
