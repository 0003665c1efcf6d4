#include "MFMessageComposeViewController.h"

namespace platform {

namespace {

std::optional<bool>& availabilityOverride()
{
    static std::optional<bool> available;
    return available;
}

} // namespace

bool MFMessageComposeViewController::canSendText() { return availabilityOverride().value_or(false); }

bool MFMessageComposeViewController::canSendAttachments() { return availabilityOverride().value_or(false); }

void MFMessageComposeViewController::setAvailabilityForTesting(std::optional<bool> available)
{
    availabilityOverride() = available;
}

} // namespace platform
