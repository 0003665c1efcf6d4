#pragma once

#include "UIViewController.h"
#include "UIWebViewDelegate.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {
class HTTPClient;
class UINavigationBar;
class UIWebView;
} // namespace platform

// The help screen: a page shown in a web view under a bar with the page's title and a Done
// button. The developer notices show their pages in it; the help menu completes it later.
// Main thread.
class HelpViewController : public platform::UIViewController, public platform::UIWebViewDelegate {
public:
    static constexpr const char* interfaceName = "HelpScreen";
    static constexpr double loadTimeout = 10;

    // The screen of the interface file "HelpScreen"; null for any other name.
    static std::shared_ptr<HelpViewController> initWithNibName_bundle(const std::string& name, const void* bundle = nullptr);

    const std::string& contentURL() const { return m_contentURL; }
    void setContentURL(std::string url);
    const std::string& pageTitle() const { return m_pageTitle; }
    void setPageTitle(std::string title);
    // Runs once the screen has been dismissed by its Done button.
    void setPostDismissAction(std::function<void()> action) { m_postDismissAction = std::move(action); }
    // The client the page comes through (tests).
    void setHTTPClient(platform::HTTPClient* client) { m_client = client; }

    // What the Done button does.
    void done();

    const std::shared_ptr<platform::UIWebView>& webView() const { return m_webView; }
    const std::shared_ptr<platform::UINavigationBar>& navigationBar() const { return m_navigationBar; }

    void loadView() override;
    void viewDidLoad() override;

private:
    HelpViewController() = default;

    std::string m_contentURL;
    std::string m_pageTitle;
    std::function<void()> m_postDismissAction;
    platform::HTTPClient* m_client = nullptr;
    std::shared_ptr<platform::UIWebView> m_webView;
    std::shared_ptr<platform::UINavigationBar> m_navigationBar;
};
