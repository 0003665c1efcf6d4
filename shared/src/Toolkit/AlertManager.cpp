/*
 * Shows alerts on the top modal view controller: simple titled messages, error messages and upload
 * failures. It also fills %@ and positional %n$@ placeholders in a localized string. Every alert
 * ends in presentAlertController, which needs m_modalManager set before it can show anything.
 */
#include "AlertManager.h"

#include "ModalManager.h"
#include "NSBundle.h"
#include "NSStringAdditions.h"
#include "SystemLog.h"
#include "UIAlertAction.h"
#include "UIAlertController.h"
#include "UIViewController.h"

#include <cctype>

using platform::NSLocalizedString;
using platform::UIAlertAction;
using platform::UIAlertController;

AlertManager& AlertManager::sharedAlertManager()
{
    // Made once, on first use; static initialisation is thread-safe.
    static AlertManager* shared = new AlertManager;
    return *shared;
}

void AlertManager::presentSimpleAlertWithTitle_message(const std::optional<std::string>& title,
                                                       const std::string& message)
{
    // An absent title and an empty one both fall back to the localized "Error".
    const std::string shownTitle = title && !title->empty() ? *title : NSLocalizedString("Error");
    auto alert = UIAlertController::alertControllerWithTitle_message_preferredStyle(
        shownTitle, message, platform::UIAlertControllerStyle::Alert);
    alert->addAction(UIAlertAction::actionWithTitle_style_handler(NSLocalizedString("OK"),
                                                                  platform::UIAlertActionStyle::Default, nullptr));
    presentAlertController(alert);
}

void AlertManager::presentErrorAlertWithMessage(const std::string& message)
{
    presentSimpleAlertWithTitle_message(std::nullopt, message);
}

void AlertManager::presentAlertController(const std::shared_ptr<UIAlertController>& alert)
{
    if (!alert)
        return;
    // Without a modal manager the alert is logged and dropped, not kept for later.
    if (!m_modalManager) {
        platform::SystemLog::error("toolkit", "an alert was asked for before there was anything to present it on");
        return;
    }
    m_modalManager->topModalViewController()->presentViewController_animated_completion(alert, true, nullptr);
}

void AlertManager::presentUploadErrorForService(int32_t service)
{
    std::string serviceName;
    // Only services 0 and 1 have names; any other value shows no alert at all.
    if (service == 0)
        serviceName = NSLocalizedString("Flickr");
    else if (service == 1)
        serviceName = NSLocalizedString("Dropbox");
    else
        return;
    presentErrorAlertWithMessage(localizedStringWithArguments(
        "We couldn't upload your image to %@. This could be your internet connection or a problem with your %@ "
        "account. Please try again later.",
        { serviceName, serviceName }));
}

std::string AlertManager::localizedStringWithArguments(const std::string& key, const std::vector<std::string>& arguments)
{
    const std::string format = NSLocalizedString(key);
    std::string result;
    result.reserve(format.size());
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        // A lone % as the last character is copied as text.
        if (format[i] != '%' || i + 1 >= format.size()) {
            result += format[i];
            continue;
        }
        if (format[i + 1] == '@') {
            // A %@ past the end of the arguments still uses up its slot but adds nothing. For
            // example, "%@ %@" with {A} gives "A ".
            if (next < arguments.size())
                result += arguments[next];
            ++next;
            ++i;
            continue;
        }
        // A translation may put the arguments in another order: "%2$@".
        size_t j = i + 1;
        size_t position = 0;
        // Parsing stops once position reaches 1000, so a longer number is never followed by $ here
        // and the marker falls through as text.
        while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])) && position < 1000)
            position = position * 10 + size_t(format[j++] - '0');
        // j > i + 1 requires at least one digit. For example, "%2$@" with {A, B} appends B and
        // skips past the @. Positions 0 or beyond the argument count append nothing.
        if (j + 1 < format.size() && j > i + 1 && format[j] == '$' && format[j + 1] == '@') {
            if (position >= 1 && position <= arguments.size())
                result += arguments[position - 1];
            i = j + 1;
            continue;
        }
        // %% becomes a single %.
        if (format[i + 1] == '%') {
            result += '%';
            ++i;
            continue;
        }
        // Anything else is text, as written.
        result += format[i];
    }
    // Placeholder expansion runs last, on the filled string, so text that came from the arguments
    // passes through it too.
    return NSStringAdditions::stringByExpandingPlaceholders(result);
}
