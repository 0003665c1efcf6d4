// The help screen's newsletter sign-up: the dialog, the address check and the request.
#include "HelpViewController.h"

#include "AlertManager.h"
#include "EmailAddressValidation.h"
#include "HTTPClient.h"
#include "HTTPRequestOperation.h"
#include "NSBundle.h"
#include "NSUserDefaults.h"
#include "NetworkErrors.h"
#include "SystemLog.h"
#include "UIAlertAction.h"
#include "UIAlertController.h"
#include "UIDevice.h"
#include "UITextField.h"
#include "UserActionStatistics.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string_view>
#include <strings.h>

namespace {

constexpr std::string_view logCategory = "newsletter";
// Sent as the SOURCE merge field of every sign-up request.
constexpr const char* productFullName = "Tavric for iPad";
// Larger replies than this are no answer of the list service to a sign-up.
constexpr uint64_t maximumReplyBytes = 64 << 10;
// The most of a failure reply that goes into the log.
constexpr size_t maximumLoggedReplyBytes = 1 << 10;
// Shown when a sign-up failed and its error carries no description of its own.
constexpr const char* fallbackErrorMessage =
    "Sorry, we were not able to sign you up. Maybe there is a problem with our servers. Please try again later.";

// Filled only by newsletterSettings after each value has passed its check, so a held value is well
// formed.
struct NewsletterSettings {
    std::string baseURL;
    std::string listID;
    std::string apiKey;
};

// The cast to unsigned char keeps bytes above 0x7F from reaching the ctype functions as negative
// values, which those functions are not defined for.
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isLetterOrDigit(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// An https address of a host, without user, password, query or fragment, whose path ends in
// "/3.0/", written with nothing libcurl would read otherwise (no spaces or control characters).
bool isValidBaseURL(const std::string& text)
{
    if (text.size() < 8 || strncasecmp(text.c_str(), "https://", 8) != 0 || !text.ends_with("/3.0/"))
        return false;
    // Bytes up to the space, and DEL, are refused here. Bytes above 0x7F pass this test and are
    // left to the parser.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }))
        return false;
    // If no handle can be made, the address counts as invalid.
    CURLU* url = curl_url();
    if (!url)
        return false;
    // The part checks below only mean something once the parse has succeeded, so valid gates them
    // through &&.
    bool valid = curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    // Counts a part only when it is present and non-empty. The returned string is freed on every
    // path, and curl_free accepts null.
    auto has = [url](CURLUPart part) {
        char* value = nullptr;
        const bool present = curl_url_get(url, part, &value, 0) == CURLUE_OK && value && *value;
        curl_free(value);
        return present;
    };
    // The last character test also catches a ?, # or @ whose part has() reports as absent, since
    // has() counts an empty part as absent.
    valid = valid && has(CURLUPART_HOST) && !has(CURLUPART_USER) && !has(CURLUPART_PASSWORD)
        && !has(CURLUPART_OPTIONS) && !has(CURLUPART_QUERY) && !has(CURLUPART_FRAGMENT)
        && text.find_first_of("?#@") == std::string::npos;
    // Runs on both outcomes, after every has() call has used the handle.
    curl_url_cleanup(url);
    return valid;
}

// Exactly ten hex digits in either case: "a1b2c3d4e5" passes, while an eleventh character or a 'g'
// fails.
bool isValidListID(const std::string& text) { return text.size() == 10 && std::all_of(text.begin(), text.end(), isHexDigit); }

// 32 hexadecimal digits, "-", the data-centre name (letters and digits).
bool isValidAPIKey(const std::string& text)
{
    // The length test comes first so text[32] is in range. 34 is 32 digits, the dash and at least
    // one data-centre character.
    if (text.size() < 34 || text[32] != '-')
        return false;
    // Index 32 is the dash already checked. From 33 on only letters and digits pass, so a second
    // dash fails.
    return std::all_of(text.begin(), text.begin() + 32, isHexDigit)
        && std::all_of(text.begin() + 33, text.end(), isLetterOrDigit);
}

// The three settings, when each is there and well formed.
std::optional<NewsletterSettings> newsletterSettings()
{
    // Read afresh on each call, so a changed default counts at the next dialog or request.
    auto& defaults = platform::NSUserDefaults::standardUserDefaults();
    NewsletterSettings settings {
        defaults.stringForKey(HelpViewController::newsletterBaseURLDefaultsKey).value_or(""),
        defaults.stringForKey(HelpViewController::newsletterListIDDefaultsKey).value_or(""),
        defaults.stringForKey(HelpViewController::newsletterAPIKeyDefaultsKey).value_or(""),
    };
    // A missing key reads as "" and fails its check, so absent and malformed settings both give
    // nullopt.
    if (!isValidBaseURL(settings.baseURL) || !isValidListID(settings.listID) || !isValidAPIKey(settings.apiKey))
        return std::nullopt;
    return settings;
}

std::string dumpJSON(const nlohmann::json& value)
{
    // Compact output with ensure_ascii on; invalid UTF-8 is replaced instead of throwing.
    // loggedReply relies on this ASCII-only output.
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// The reply as it goes into the log: the address the user typed left out, at most 1 KiB.
std::string loggedReply(const nlohmann::json& reply, const std::string& address)
{
    std::string text = dumpJSON(reply);
    // A search for an empty string would match at every position, so an empty address is not
    // searched for.
    if (!address.empty()) {
        // The address appears as typed or, with a quote or backslash in it, escaped.
        std::string escaped = dumpJSON(address);
        // Dumping the address gives it quoted and escaped the way it sits in the reply's dump, and
        // substr drops the quotes: a"b@x becomes "a\"b@x", then a\"b@x.
        escaped = escaped.substr(1, escaped.size() - 2);
        // The escaped form goes first. When nothing needed escaping, both forms are equal and the
        // second pass finds nothing left.
        for (const std::string& form : { escaped, address }) {
            for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at))
                text.replace(at, form.size(), platform::SystemLog::redactedText);
        }
    }
    // ASCII only (the dump escapes the rest), so any cut is between whole characters.
    if (text.size() > maximumLoggedReplyBytes) {
        // Cut to 1024 bytes, then the ellipsis is appended, so a logged reply is at most 1024
        // bytes plus the ellipsis's own.
        text.resize(maximumLoggedReplyBytes);
        text.append("…");
    }
    return text;
}

// What a sign-up came to: nothing when the service took the address, else the message to show.
std::optional<std::string> signupFailureMessage(const platform::HTTPRequest& request, platform::HTTPClient& client,
                                                platform::HTTPResponse response, std::optional<platform::Error> error,
                                                const std::string& address)
{
    // If the transport already failed, result stays empty and the body below parses as discarded.
    // Only the error's description or the fallback then remains.
    platform::HTTPResponseObject result;
    if (!error) {
        // Used only to decode the response as JSON, described by the request without its
        // credentials.
        const platform::HTTPRequestOperation reader(request, platform::HTTPResponseKind::JSON, &client);
        error = reader.readResponse(std::move(response), result);
        // Success means a readable reply whose value is a dictionary. Any other shape counts as a
        // failure.
        if (!error && result.value.isDictionary())
            return std::nullopt;
        // A readable reply of the wrong shape becomes a decode error, so every path below has an
        // error to describe.
        if (!error)
            error = platform::Error::make(platform::NSURLErrorDomain, platform::NSURLErrorCannotDecodeContentData,
                                          "The server's reply could not be read.");
    }
    const platform::Data& body = result.response.body;
    // Exceptions are off: a body that cannot be parsed gives a discarded value instead of
    // throwing.
    const nlohmann::json reply = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!reply.is_discarded()) {
        platform::SystemLog::error(logCategory, "JSON error response: ", loggedReply(reply, address));
        if (reply.is_object()) {
            const auto detail = reply.find("detail");
            // Only a string detail containing "already" maps to this message. {"detail":"x is
            // already a list member"} gives it; a numeric detail does not.
            if (detail != reply.end() && detail->is_string()
                && detail->get_ref<const std::string&>().find("already") != std::string::npos)
                return std::string("It appears you are actually subscribed already!");
        }
    }
    // error is set on every path that gets here, either by the transport or by the lines above.
    if (!error->description.empty())
        return error->description;
    return std::string(fallbackErrorMessage);
}

std::shared_ptr<platform::UIAlertController> signupResultAlert(const std::string& title, const std::string& message)
{
    auto alert = platform::UIAlertController::alertControllerWithTitle_message_preferredStyle(
        title, message, platform::UIAlertControllerStyle::Alert);
    // The OK action has no handler, so pressing it only closes the alert.
    alert->addAction(platform::UIAlertAction::actionWithTitle_style_handler("OK", platform::UIAlertActionStyle::Default, nullptr));
    return alert;
}

constexpr const char* successTitle = "Thank you!";
constexpr const char* successMessage =
    "You should receive an email very soon.\nPlease click the link in that email to confirm your subscription.";
constexpr const char* failureTitle = "Signup failed";

} // namespace

void HelpViewController::offerMailingListSignup()
{
    // Counted before the settings check, so a tap on an unconfigured setup is recorded too.
    UserActionStatistics::sharedUserActionStatistics().logUserAction("newsletterSignup");
    // Checked up front so the user is never asked for an address that could not be sent.
    if (!newsletterSettings()) {
        showNotAvailable();
        return;
    }
    using namespace platform;
    auto alert = UIAlertController::alertControllerWithTitle_message_preferredStyle(
        "Newsletter Signup", "Your email address will only be used to send you our infrequent newsletter.",
        UIAlertControllerStyle::Alert);
    // The handlers hold the screen weakly. The screen keeps the alert in m_signupDialog, so a
    // strong capture would make a cycle that keeps both alive.
    std::weak_ptr<HelpViewController> weak = std::static_pointer_cast<HelpViewController>(shared_from_this());
    alert->addTextFieldWithConfigurationHandler([weak](UITextField& field) {
        field.setPlaceholder(NSLocalizedString("My email address"));
        field.setKeyboardType(UIKeyboardType::EmailAddress);
        field.addTarget_forControlEvents(
            [weak](UIControl&, UIEvent*) {
                if (auto self = weak.lock())
                    self->emailFieldTextDidChange();
            },
            UIControlEventEditingChanged);
    });
    // The cancel style lets Escape cancel; it looks and acts as a plain button otherwise.
    alert->addAction(UIAlertAction::actionWithTitle_style_handler("Cancel", UIAlertActionStyle::Cancel, [weak](UIAlertAction&) {
        // With the dialog dropped, emailFieldTextDidChange ignores any later edits.
        if (auto self = weak.lock())
            self->m_signupDialog.reset();
    }));
    // The alert owns this action, so the action holds the alert only weakly.
    std::weak_ptr<UIAlertController> weakAlert = alert;
    auto signUp = UIAlertAction::actionWithTitle_style_handler(
        "Sign me up", UIAlertActionStyle::Default, [weak, weakAlert](UIAlertAction&) {
            auto self = weak.lock();
            auto dialog = weakAlert.lock();
            // Does nothing if the screen or the alert has gone, or if the field is missing.
            if (!self || !dialog || dialog->textFields().empty())
                return;
            const std::string address = dialog->textFields().front()->text();
            // The dialog is cleared before the request, so a late edit event finds no dialog and
            // returns.
            self->m_signupDialog.reset();
            self->mailingListSignupEmail(address);
        });
    // Starts disabled. Only an edit that makes the address valid turns it on.
    signUp->setEnabled(false);
    alert->addAction(signUp);
    alert->setPreferredAction(signUp);
    // Kept so emailFieldTextDidChange can reach both the field and the button.
    m_signupDialog = alert;
    m_signupAction = signUp;
    presentViewController_animated_completion(alert, true, nullptr);
    // Focus is given after presenting, guarded in case no field was added.
    if (!alert->textFields().empty())
        alert->textFields().front()->becomeFirstResponder();
}

void HelpViewController::emailFieldTextDidChange()
{
    // Returns quietly once the dialog has been closed, or if it has no field.
    if (!m_signupDialog || !m_signupAction || m_signupDialog->textFields().empty())
        return;
    m_signupAction->setEnabled(validateEmail(m_signupDialog->textFields().front()->text()));
}

bool HelpViewController::validateEmail(const std::string& text)
{
    return isValidEmailAddress(text);
}

void HelpViewController::mailingListSignupEmail(const std::string& address)
{
    // Read again rather than carried over from the dialog, so a value changed or removed since
    // then is caught.
    const auto settings = newsletterSettings();
    if (!settings) {
        showNotAvailable();
        return;
    }
    platform::HTTPRequest request;
    request.url = settings->baseURL + "lists/" + settings->listID + "/members/";
    request.method = "POST";
    // The status is "pending", matching the success message that asks the user to confirm by
    // email.
    const nlohmann::json body = {
        { "email_address", address },
        { "status", "pending" },
        { "merge_fields", { { "SOURCE", productFullName }, { "DEVICE", platform::UIDevice::currentDevice().hardwareIdentifier() } } },
    };
    // ensure_ascii is off, so the address goes as UTF-8; invalid UTF-8 is replaced rather than
    // thrown on.
    const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    request.body = platform::HTTPRequestBody {};
    request.body->data = std::make_shared<const platform::Data>(text.begin(), text.end());
    request.headers["Accept"] = "application/json";
    request.headers["Content-Type"] = "application/json";
    // The API key travels as the basic-auth password, under a fixed user name.
    request.basicCredentials = platform::HTTPRequest::BasicCredentials { "user", settings->apiKey };
    // The key goes to the configured host only: a redirect ends the sign-up.
    request.followsRedirects = false;
    // Replies are capped at 64 KiB.
    request.maximumResponseBytes = maximumReplyBytes;

    std::weak_ptr<HelpViewController> weak = std::static_pointer_cast<HelpViewController>(shared_from_this());
    // m_client, when set, replaces the shared client.
    platform::HTTPClient& client = m_client ? *m_client : platform::HTTPClient::shared();
    // The request without its credentials is all the reply's reading needs.
    platform::HTTPRequest described = request;
    described.basicCredentials.reset();
    described.body.reset();
    // The screen is captured weakly, so a request in flight does not keep a closed screen alive.
    client.dataTaskWithRequest(request, [weak, described, address, &client](platform::HTTPResponse response, std::optional<platform::Error> error) {
        // The reply is judged before the screen is looked at, so the outcome is logged even when
        // no screen is left to show it.
        const std::optional<std::string> failure = signupFailureMessage(described, client, std::move(response), std::move(error), address);
        auto self = weak.lock();
        // A screen that has closed (or is closing) presents nothing; the user still hears how
        // the sign-up went, over whatever is on top.
        if (!self || self->isDismissing() || !self->presentingViewController()) {
            AlertManager::sharedAlertManager().presentAlertController(
                failure ? signupResultAlert(failureTitle, *failure) : signupResultAlert(successTitle, successMessage));
            return;
        }
        if (failure)
            self->reportSignupError(*failure);
        else
            self->reportSignupSuccess();
    });
}

void HelpViewController::reportSignupError(const std::string& message)
{
    // Shown over the help screen itself, unlike the AlertManager route used once the screen has
    // gone.
    presentViewController_animated_completion(signupResultAlert(failureTitle, message), true, nullptr);
}

void HelpViewController::reportSignupSuccess()
{
    presentViewController_animated_completion(signupResultAlert(successTitle, successMessage), true, nullptr);
}
