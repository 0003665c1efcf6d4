#pragma once

#include <functional>

namespace platform {

// What the editor asks of the mail composer before it offers "Email image": whether mail can be
// sent at all. On the desktop that is whether an outgoing mail account is configured, which the
// mail export decides; until it installs its answer, mail cannot be sent. Main thread only.
class MFMailComposeViewController {
public:
    static bool canSendMail();
    // The answer's source (the mail export, tests); an empty function restores "cannot send".
    static void setCanSendMailProvider(std::function<bool()> provider);
};

} // namespace platform
