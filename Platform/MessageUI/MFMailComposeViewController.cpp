#include "MFMailComposeViewController.h"

#include <utility>

namespace platform {

namespace {

std::function<bool()>& canSendMailProvider()
{
    static std::function<bool()> provider;
    return provider;
}

} // namespace

bool MFMailComposeViewController::canSendMail()
{
    const auto& provider = canSendMailProvider();
    return provider && provider();
}

void MFMailComposeViewController::setCanSendMailProvider(std::function<bool()> provider)
{
    canSendMailProvider() = std::move(provider);
}

} // namespace platform
