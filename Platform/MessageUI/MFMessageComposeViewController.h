#pragma once

#include <optional>

namespace platform {

// What the editor asks of the message composer before it offers "Send image via iMessage". A
// desktop has no message service: both answers are false unless a test says otherwise. Main
// thread only.
class MFMessageComposeViewController {
public:
    static bool canSendText();
    static bool canSendAttachments();
    // Tests only: both answers; nullopt restores the desktop's.
    static void setAvailabilityForTesting(std::optional<bool> available);
};

} // namespace platform
