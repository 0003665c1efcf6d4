// Opening URLs outside the application (declared in UIApplication.h).

#include "UIApplication.h"

#include "SystemLog.h"
#include "UIKitMainThread.h"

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

} // namespace platform
