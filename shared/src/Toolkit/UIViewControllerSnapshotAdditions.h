#pragma once

#include <memory>

namespace platform {
class UIImage;
class UIView;
class UIViewController;
} // namespace platform

// A frosted picture of a page, an operation the kit adds to the platform's controllers. Main thread.
class UIViewControllerSnapshotAdditions {
public:
    // Draws `viewForBlurredSnapshot` (the controller's view when none is given) at its bounds
    // size into an opaque image at the screen's scale and returns the kit's blur of it
    // (UIImageAdditions::applyQMBlurEffect); null when the view has no area.
    static std::shared_ptr<platform::UIImage> blurredSnapshot(platform::UIViewController& controller,
                                                              platform::UIView* viewForBlurredSnapshot = nullptr);
};
