/*
 * Provides the process-wide background task host: a built-in host that keeps no task answers until
 * setCurrent installs another through the shared installed-service holder.
 */
#include "BackgroundTaskHost.h"

#include "InstalledService.h"

namespace platform {

namespace {

class NoBackgroundTasks final : public BackgroundTaskHost {
public:
    BackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandler(std::function<void()>) const override
    {
        // The handler is never stored, so it is never called.
        return BackgroundTaskInvalid;
    }
    void endBackgroundTask(BackgroundTaskIdentifier) const override { }
};

InstalledService<BackgroundTaskHost>& service() { return installedService<BackgroundTaskHost, NoBackgroundTasks>(); }

} // namespace

const BackgroundTaskHost& BackgroundTaskHost::current() { return service().get(); }

void BackgroundTaskHost::setCurrent(const BackgroundTaskHost* host) { service().install(host); }

} // namespace platform
