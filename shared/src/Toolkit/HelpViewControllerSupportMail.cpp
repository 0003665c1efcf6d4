// The help screen's support mail: a composer filled with the device's details.
#include "HelpViewController.h"

void HelpViewController::composeSupportEmail() { }

std::string HelpViewController::supportEmailSubject()
{
    return {};
}

std::string HelpViewController::supportEmailBody()
{
    return {};
}

void HelpViewController::mailComposeController_didFinishWithResult_error(
    const std::shared_ptr<platform::MFMailComposeViewController>&, platform::MFMailComposeResult, const std::optional<platform::Error>&)
{
}
