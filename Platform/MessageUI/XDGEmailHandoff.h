#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

// The desktop's own mail program as the composer's second road: `xdg-email` hands it a subject,
// a body and an attached file, and the user sends the mail there. The program is run directly
// (no shell), each value one argument. Main thread.
class XDGEmailHandoff {
public:
    // Whether `xdg-email` is on PATH (an executable file).
    static bool isAvailable();
    // Starts xdg-email with the bare recipient addresses, the subject, the body and the attached
    // file (none when the path is empty); the completion (main queue) says whether it ran and
    // exited with 0. False at once (no completion) when it could not be started. An address
    // that would read as an option is left out.
    static bool handOff(const std::vector<std::string>& recipients, const std::string& subject, const std::string& body,
                        const std::string& attachmentPath, std::function<void(bool handed)> completion);
};

} // namespace platform
