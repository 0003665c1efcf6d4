/*
 * Both availability answers come from one process-wide override that is false until a test sets
 * it; the composer keeps only non-empty attachments and tells its weakly held delegate once how it
 * ended.
 */
#include "MFMessageComposeViewController.h"

namespace platform {

namespace {

std::optional<bool>& availabilityOverride()
{
    // A function-local static, made on first use; nullopt stands for the desktop's answer, false.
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

std::shared_ptr<MFMessageComposeViewController> MFMessageComposeViewController::init()
{
    return std::shared_ptr<MFMessageComposeViewController>(new MFMessageComposeViewController);
}

bool MFMessageComposeViewController::addAttachmentData_typeIdentifier_filename(Data data, std::string typeIdentifier,
                                                                              std::string fileName)
{
    if (data.empty())
        return false;
    m_attachments.push_back({ std::move(data), std::move(typeIdentifier), std::move(fileName) });
    return true;
}

void MFMessageComposeViewController::finishWithResult(MessageComposeResult result)
{
    if (m_finished)
        return;
    // Set before the delegate is called, so a delegate that calls finishWithResult again from its
    // own callback gets nothing more.
    m_finished = true;
    // A delegate that is already gone is skipped, yet the composer still counts as finished and
    // will not report again.
    if (auto delegate = m_delegate.lock())
        delegate->messageComposeViewController_didFinishWithResult(
            std::static_pointer_cast<MFMessageComposeViewController>(shared_from_this()), result);
}

} // namespace platform
