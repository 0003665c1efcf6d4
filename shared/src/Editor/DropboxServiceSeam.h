#pragma once

#include "MenuItem.h"

#include <cstdint>
#include <functional>

// The file-hosting service of the Load and Save/Share menus, which is not built yet: it answers
// "not configured", so its rows are left out. The service's issue replaces the answers (or the
// seam); tests configure it to see where its rows go. Main thread only.
class DropboxServiceSeam {
public:
    bool isServiceConfigured() const { return m_configured; }
    void setServiceConfigured(bool configured) { m_configured = configured; }
    // Activity 0 browsing, 1 uploading.
    bool isAuthorizedForActivity(int32_t activity) const { return m_authorized && m_authorized(activity); }
    void setAuthorizationProvider(std::function<bool(int32_t activity)> provider) { m_authorized = std::move(provider); }
    MenuItem::ActionBlock browseMenuActionBlock() const;
    MenuItem::ActionBlock uploadMenuActionBlock() const;

private:
    bool m_configured = false;
    std::function<bool(int32_t)> m_authorized;
};
