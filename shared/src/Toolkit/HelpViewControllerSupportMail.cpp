// The help screen's support mail: a composer filled with the device's details.
#include "HelpViewController.h"

#include "AlertManager.h"
#include "EmailAddressValidation.h"
#include "MFMailComposeViewController.h"
#include "NSBundle.h"
#include "NSUserDefaults.h"
#include "SystemLog.h"
#include "UIDevice.h"

#include <sys/utsname.h>

#include <fstream>

using platform::MFMailComposeResult;
using platform::MFMailComposeViewController;

namespace {

constexpr std::string_view logCategory = "help";
// os-release is a few hundred bytes; more than this is not one.
constexpr size_t osReleaseReadLimit = 64 * 1024;
// Cap on the characters kept from PRETTY_NAME, so an overlong value cannot swell the mail body.
constexpr size_t prettyNameLimit = 256;

// Desktop-line overrides. Empty paths or an empty kernel mean the real files and uname are used.
struct DesktopSources {
    std::vector<std::string> osReleasePaths;
    std::string kernel;
};

// Created on first use. setSupportEmailDesktopSourcesForTesting writes it and
// supportEmailDesktopDescription reads it.
DesktopSources& desktopSourcesForTesting()
{
    static DesktopSources sources;
    return sources;
}

// The value of PRETTY_NAME in os-release text: quoted in double or single quotes (backslash
// escapes inside double quotes) or bare; "Linux" when there is none.
std::string prettyNameOfOSRelease(const std::string& text)
{
    size_t start = 0;
    // Goes line by line. start lands one past each newline, so a last line without a newline is
    // still read, and then the loop ends.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // Leading blanks are skipped, so "  PRETTY_NAME=x" counts. Blanks around the = are not
        // allowed: "PRETTY_NAME = x" does not match.
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        constexpr std::string_view key = "PRETTY_NAME=";
        if (!line.starts_with(key))
            continue;
        line.remove_prefix(key.size());
        std::string value;
        // quote is 0 for a bare value. A quoted value ends at its matching quote or at the line's
        // end, whichever comes first.
        const char quote = !line.empty() && (line.front() == '"' || line.front() == '\'') ? line.front() : 0;
        if (quote) {
            for (size_t i = 1; i < line.size() && line[i] != quote; ++i) {
                // Only inside double quotes does a backslash take the next character as it is:
                // "A\"B" gives A"B. A backslash at the line's end is kept.
                if (quote == '"' && line[i] == '\\' && i + 1 < line.size())
                    ++i;
                value += line[i];
            }
        } else {
            // A bare value ends at the first blank, carriage return or #, so PRETTY_NAME=Foo Linux
            // gives Foo.
            value = std::string(line.substr(0, line.find_first_of(" \t\r#")));
        }
        std::string shown;
        // Control characters and DEL are dropped and at most 256 bytes are kept. Bytes above 0x7F
        // stay.
        for (char c : value)
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && shown.size() < prettyNameLimit)
                shown += c;
        // An empty result keeps the search going, so a later PRETTY_NAME line can still be used.
        if (!shown.empty())
            return shown;
    }
    // Also the result for empty text, as when no file could be read.
    return "Linux";
}

// The first os-release file there is, at most the read limit of it.
std::optional<std::string> readOSRelease(const std::vector<std::string>& paths)
{
    // Paths are tried in order. The first that opens is used even if it has no PRETTY_NAME.
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            continue;
        // One read of at most 64 KiB. gcount gives the bytes actually read, so a short file
        // shrinks text to its own length.
        std::string text(osReleaseReadLimit, '\0');
        in.read(text.data(), std::streamsize(text.size()));
        text.resize(size_t(in.gcount()));
        return text;
    }
    return std::nullopt;
}

std::string kernelDescription()
{
    struct utsname names {};
    // If uname fails, plain "Linux" stands in, so the desktop line always has a kernel part.
    if (::uname(&names) != 0)
        return "Linux";
    // Sysname Linux and release 6.1.0 give "Linux 6.1.0".
    return std::string(names.sysname) + " " + names.release;
}

// Escapes only &, < and >, which covers text placed in element content, as the body uses it.
std::string escapedForHTML(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else
            escaped += c;
    }
    return escaped;
}

// Neither an account of Tavric's own nor a mail program the desktop can hand the mail to: what
// the user can set up here.
constexpr const char* noMailRoadMessage
    = "You first need to set up a way to send email.\nGive Tavric an outgoing mail server (the settings OutgoingMailServer and "
      "OutgoingMailSenderAddress, see \"Sending the picture by mail\" in the README), or install a desktop mail program.";

std::string applicationName()
{
    const auto& bundle = platform::NSBundle::mainBundle();
    // QMFullAppName takes precedence over CFBundleName. If neither is set, the name is empty.
    if (auto name = bundle.objectForInfoDictionaryKey("QMFullAppName"))
        return *name;
    return bundle.objectForInfoDictionaryKey("CFBundleName").value_or(std::string());
}

// The end of a support mail, told to the screen that wrote it or, once that has gone, to the
// user all the same: the composer keeps this until it has ended.
class SupportMailCompletion : public platform::MFMailComposeViewControllerDelegate {
public:
    explicit SupportMailCompletion(std::weak_ptr<HelpViewController> screen) : m_screen(std::move(screen)) { }
    void mailComposeController_didFinishWithResult_error(const std::shared_ptr<MFMailComposeViewController>& controller,
                                                         MFMailComposeResult result,
                                                         const std::optional<platform::Error>& error) override
    {
        // A live screen handles the end itself. Otherwise the static report still dismisses the
        // composer and tells the user.
        if (auto screen = m_screen.lock())
            screen->mailComposeController_didFinishWithResult_error(controller, result, error);
        else
            HelpViewController::reportSupportEmailResult(controller, result, error);
    }

private:
    std::weak_ptr<HelpViewController> m_screen;
};

} // namespace

void HelpViewController::composeSupportEmail()
{
    // A missing setting reads as empty and fails the address check below.
    const std::string recipient = platform::NSUserDefaults::standardUserDefaults()
                                      .stringForKey(supportEmailAddressDefaultsKey)
                                      .value_or(std::string());
    if (!isValidEmailAddress(recipient)) {
        platform::SystemLog::info(logCategory, "no support address is set up; the support mail is not available");
        showNotAvailable();
        return;
    }
    // With no way to send, the user is told how to set one up instead of seeing a composer that
    // cannot send.
    if (!MFMailComposeViewController::canSendMail()) {
        AlertManager::sharedAlertManager().presentSimpleAlertWithTitle_message(
            "Could not send email", noMailRoadMessage);
        return;
    }
    auto composer = MFMailComposeViewController::init();
    auto self = std::static_pointer_cast<HelpViewController>(shared_from_this());
    // The delegate holds the screen only weakly, so an open composer does not keep the help screen
    // alive.
    composer->setRetainedMailComposeDelegate(std::make_shared<SupportMailCompletion>(self));
    composer->setToRecipients({ recipient });
    composer->setSubject(supportEmailSubject());
    // Sent as HTML. The device details in the body are escaped by supportEmailBody.
    composer->setMessageBody_isHTML(supportEmailBody(), true);
    presentViewController_animated_completion(composer, true, nullptr);
}

std::string HelpViewController::supportEmailSubject()
{
    return applicationName() + " support request";
}

std::string HelpViewController::supportEmailBody()
{
    const auto& device = platform::UIDevice::currentDevice();
    const std::string greyDivision = "<div style=\"color:#888888;font-size:small\">";
    std::string body = "How can we help you today?";
    body += greyDivision + "(When reporting a problem, please include as much information as possible.)</div>";
    body += "<hr>";
    // Blank lines leave the user room to write above the details.
    body += "<br><br><br><br><br><br><br><br>";
    body += "<hr>";
    body += greyDivision;
    body += "<p>Some info about the app and your device <br>(to help us track down reported problems):</p>";
    body += "app: " + applicationName() + "<br>";
    body += "app version: " + platform::NSBundle::mainBundle().objectForInfoDictionaryKey("CFBundleShortVersionString").value_or(std::string()) + "<br>";
    // The machine's own facts, not the tablet profile the screens are laid out for.
    const auto machine = device.machine();
    // Model and architecture are joined unless they are equal: x86_64 and x86_64 give x86_64,
    // otherwise the result is "model, architecture".
    const std::string platformName = machine.model == machine.architecture ? machine.architecture : machine.model + ", " + machine.architecture;
    // "Linux" and "6.1" give "Linux 6.1"; an empty version leaves just the name.
    const std::string systemName = machine.systemVersion.empty() ? machine.systemName : machine.systemName + " " + machine.systemVersion;
    body += "platform: " + escapedForHTML(platformName) + "<br>";
    body += "system version: " + escapedForHTML(systemName) + "<br>";
    body += "desktop: " + escapedForHTML(supportEmailDesktopDescription()) + "<br>";
    body += "</div>";
    return body;
}

std::string HelpViewController::supportEmailDesktopDescription()
{
    const DesktopSources& testing = desktopSourcesForTesting();
    // Test paths, when any are set, replace the two standard locations. /etc is tried before
    // /usr/lib.
    const std::vector<std::string> paths =
        testing.osReleasePaths.empty() ? std::vector<std::string> { "/etc/os-release", "/usr/lib/os-release" } : testing.osReleasePaths;
    const std::string prettyName = prettyNameOfOSRelease(readOSRelease(paths).value_or(std::string()));
    // Gives, for example, "Example OS 1, Linux 6.1.0": the pretty name, then the kernel.
    return prettyName + ", " + (testing.kernel.empty() ? kernelDescription() : testing.kernel);
}

void HelpViewController::setSupportEmailDesktopSourcesForTesting(std::vector<std::string> osReleasePaths, std::string kernel)
{
    // Passing empty values goes back to the real sources.
    desktopSourcesForTesting() = { std::move(osReleasePaths), std::move(kernel) };
}

void HelpViewController::mailComposeController_didFinishWithResult_error(
    const std::shared_ptr<platform::MFMailComposeViewController>& controller, platform::MFMailComposeResult result,
    const std::optional<platform::Error>& error)
{
    reportSupportEmailResult(controller, result, error);
}

void HelpViewController::reportSupportEmailResult(const std::shared_ptr<platform::MFMailComposeViewController>& controller,
                                                  platform::MFMailComposeResult result, const std::optional<platform::Error>& error)
{
    // Only the account road's "sent" means a server took the mail; a hand-off ends as "saved".
    std::function<void()> report;
    if (result == MFMailComposeResult::Sent) {
        report = [] {
            AlertManager::sharedAlertManager().presentSimpleAlertWithTitle_message(
                "Email sent", "Thank you for getting in touch. I will do my best to get back to you quickly.");
        };
    } else if (result == MFMailComposeResult::Failed) {
        // Uses the error's own description when it has one, else a fixed sentence.
        const std::string message = error && !error->description.empty() ? error->description : std::string("The email was not sent.");
        report = [message] { AlertManager::sharedAlertManager().presentSimpleAlertWithTitle_message("Could not send email", message); };
    }
    // A presented composer is dismissed first and the alert runs from its completion, so the alert
    // appears once the composer has gone.
    if (controller && controller->presentingViewController()) {
        controller->dismissViewControllerAnimated_completion(true, std::move(report));
        return;
    }
    // Results other than Sent and Failed leave report empty, so nothing is shown.
    if (report)
        report();
}
