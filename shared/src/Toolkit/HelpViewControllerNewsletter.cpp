// The help screen's newsletter sign-up: the dialog, the address check and the request.
#include "HelpViewController.h"

#include "EmailAddressValidation.h"

void HelpViewController::offerMailingListSignup() { }

void HelpViewController::emailFieldTextDidChange() { }

bool HelpViewController::validateEmail(const std::string& text)
{
    return isValidEmailAddress(text);
}

void HelpViewController::mailingListSignupEmail(const std::string&) { }

void HelpViewController::reportSignupError(const std::string&) { }

void HelpViewController::reportSignupSuccess() { }
