// Opening URLs outside the application (declared in UIApplication.h).

#include "UIApplication.h"

#include "SystemLog.h"
#include "UIKitMainThread.h"
#include "URLScheme.h"

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace platform {

bool UIApplication::openURL(const std::string& url)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (url.empty())
        return false;
    m_openedURLs.push_back(url);
    if (!m_urlOpener)
        return true;
    const bool opened = m_urlOpener(url);
    if (!opened)
        SystemLog::notice("UIKit", "no application opened a URL");
    return opened;
}

bool UIApplication::openURLWithDesktopHandler(const std::string& url)
{
    // Only schemes a desktop handler should get; this also keeps a URL from reading as an option.
    if (!urlHasScheme(url, "https") && !urlHasScheme(url, "http") && !urlHasScheme(url, "mailto"))
        return false;
    if (url.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
        return false;
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = { program.data(), argument.data(), nullptr };
    pid_t child = 0;
    if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        return false;
    // Reaped aside, so the handler never holds up the caller or stays a zombie.
    std::thread([child] {
        int status = 0;
        waitpid(child, &status, 0);
    }).detach();
    return true;
}

} // namespace platform
