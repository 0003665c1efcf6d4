#pragma once

#include "Error.h"

#include <memory>
#include <optional>

namespace platform {

class MFMailComposeViewController;

// How a mail composer ended.
enum class MFMailComposeResult { Cancelled = 0, Saved = 1, Sent = 2, Failed = 3 };

// Told once when a mail composer ends; the delegate dismisses the composer.
class MFMailComposeViewControllerDelegate {
public:
    virtual ~MFMailComposeViewControllerDelegate() = default;
    virtual void mailComposeController_didFinishWithResult_error(const std::shared_ptr<MFMailComposeViewController>& controller,
                                                                 MFMailComposeResult result, const std::optional<Error>& error) = 0;
};

} // namespace platform
