#pragma once

#include <cstdint>
#include <functional>

namespace platform {

using BackgroundTaskIdentifier = uint64_t;
inline constexpr BackgroundTaskIdentifier BackgroundTaskInvalid = 0;

// What keeps work going after the application has left the foreground (the application's
// background tasks), for the libraries below the view toolkit that start such work. The toolkit
// installs its application when the program starts (UIKitStartUp.cpp); without it nothing ends
// early, so no task is kept: begin gives BackgroundTaskInvalid and end ignores it. Any thread.
class BackgroundTaskHost {
public:
    virtual ~BackgroundTaskHost() = default;
    // A new identifier; the handler (may be empty) is called at most once, on expiry, unless the
    // task has ended before.
    virtual BackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandler(std::function<void()> handler) const = 0;
    // An identifier that is invalid, unknown or already ended is ignored.
    virtual void endBackgroundTask(BackgroundTaskIdentifier identifier) const = 0;

    static const BackgroundTaskHost& current();
    // The host must live to the end of the process; nullptr goes back to the built-in one.
    static void setCurrent(const BackgroundTaskHost* host);
};

} // namespace platform
