#pragma once

#include <memory>

namespace platform {

class NSItemProvider;

// One item the user picked in the system photo picker.
struct PHPickerResult {
    std::shared_ptr<NSItemProvider> itemProvider;
};

} // namespace platform
