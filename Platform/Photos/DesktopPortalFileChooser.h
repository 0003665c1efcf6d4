#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace platform {

// The desktop portal's file chooser (org.freedesktop.portal.FileChooser on the session bus),
// asked for one image file. The dialog runs in the portal's process; the request and its answer
// travel on a thread of this object's own with a private bus connection and GLib context, so the
// application's run loop never waits on the bus. Made and cancelled on the main thread.
class DesktopPortalFileChooser {
public:
    static constexpr const char* portalBusName = "org.freedesktop.portal.Desktop";

    // Whether the session bus has the portal (running or startable). Without a session bus
    // address nothing is tried; otherwise the bus is asked with a bounded wait.
    static bool isAvailable();

    // The answer, on the main queue, at most once: a local path, or nothing with `failure` empty
    // when the user cancelled, or nothing with the reason when the request failed or the portal
    // answered with something that is not a local file.
    using Completion = std::function<void(std::optional<std::string> path, std::string failure)>;
    static std::shared_ptr<DesktopPortalFileChooser> openImageFile(const std::string& title, Completion completion);

    // Closes the portal's dialog; the completion is not called any more.
    void cancel();
    ~DesktopPortalFileChooser();

    // The local path a portal's answer names: the first URI, when it is a file URI; nothing for
    // any other answer.
    static std::optional<std::string> pathOfPortalAnswer(const std::vector<std::string>& uris);

private:
    DesktopPortalFileChooser() = default;
    void run(std::string title);
    void finish(std::optional<std::string> path, std::string failure);

    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace platform
