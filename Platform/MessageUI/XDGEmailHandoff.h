#pragma once

#include <functional>
#include <string>

namespace platform {

// The desktop's own mail program as the composer's second road: `xdg-email` hands it a subject,
// a body and an attached file, and the user sends the mail there. The program is run directly
// (no shell), each value one argument. Main thread.
class XDGEmailHandoff {
public:
    // Whether `xdg-email` is on PATH and the desktop names a handler for mailto: links
    // (`xdg-mime query default x-scheme-handler/mailto` answers).
    static bool isAvailable();
    // Starts xdg-email; the completion (main queue) says whether it ran and exited with 0.
    // False at once (no completion) when it could not be started.
    static bool handOff(const std::string& subject, const std::string& body, const std::string& attachmentPath,
                        std::function<void(bool handed)> completion);
};

} // namespace platform
