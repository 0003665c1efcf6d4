#pragma once

#include "PHPickerResult.h"

#include <memory>
#include <vector>

namespace platform {

class PHPickerViewController;

// Told once per picker, on the main thread, what the user picked: no result when they cancelled.
class PHPickerViewControllerDelegate {
public:
    virtual ~PHPickerViewControllerDelegate() = default;
    virtual void picker_didFinishPicking(const std::shared_ptr<PHPickerViewController>& picker,
                                         const std::vector<PHPickerResult>& results)
        = 0;
};

} // namespace platform
