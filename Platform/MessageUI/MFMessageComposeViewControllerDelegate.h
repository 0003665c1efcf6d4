#pragma once

#include <memory>

namespace platform {

class MFMessageComposeViewController;

// How a message composer ended.
enum class MessageComposeResult { Cancelled = 0, Sent = 1, Failed = 2 };

// Told once when a message composer ends; the delegate dismisses the composer.
class MFMessageComposeViewControllerDelegate {
public:
    virtual ~MFMessageComposeViewControllerDelegate() = default;
    virtual void messageComposeViewController_didFinishWithResult(const std::shared_ptr<MFMessageComposeViewController>& controller,
                                                                  MessageComposeResult result) = 0;
};

} // namespace platform
