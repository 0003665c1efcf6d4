#pragma once

#include "MFMailComposeViewControllerDelegate.h"
#include "UIViewController.h"
#include "UIWebViewDelegate.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class HTTPClient;
class UIActivityIndicatorView;
class UIAlertAction;
class UIAlertController;
class UIButton;
class UINavigationBar;
class UINavigationItem;
class UIWebView;
enum class UIInterfaceOrientation;
} // namespace platform

class HelpViewController;

// The owner of a help screen; asked for the bundle folder that holds the tutorial, and told
// while the screen plays a movie.
class HelpViewControllerDelegate {
public:
    virtual ~HelpViewControllerDelegate() = default;
    // Empty: there is no tutorial to show.
    virtual std::string tutorialSlidesDirectory() { return {}; }
    // A movie the screen shows (the tutorial's slides) has started, or has ended and gone.
    virtual void helpViewer_startedPlayingMovieAtURL(HelpViewController&, const std::string&) { }
    virtual void helpViewer_finishedPlayingMovieAtURL(HelpViewController&, const std::string&) { }
};

// The help screen: one web page in a modal screen under a bar with the page's title, "Done", a
// back arrow while the page history allows it and a loading indicator. The Help button shows the
// bundle's help page in it, an update shows its release notes, and the developer notices their
// pages. Links in the page leave for the store, write a support mail with the device's details,
// open the tutorial or the review page, or sign the user up for the newsletter. Main thread.
class HelpViewController : public platform::UIViewController,
                           public platform::UIWebViewDelegate,
                           public platform::MFMailComposeViewControllerDelegate {
public:
    static constexpr const char* interfaceName = "HelpScreen";
    static constexpr double loadTimeout = 10;
    // How long after a tap the tutorial, review and newsletter links act.
    static constexpr double linkActionDelay = 0.1;

    // Settings (user defaults), all empty by default. While the recipient is empty the support
    // link says "not available"; while any of the newsletter's three is missing or malformed the
    // newsletter link says so too, and nothing is sent.
    static constexpr const char* supportEmailAddressDefaultsKey = "TavricSupportEmailAddress";
    // An https address ending in "/3.0/".
    static constexpr const char* newsletterBaseURLDefaultsKey = "TavricNewsletterBaseURL";
    // Ten hexadecimal characters.
    static constexpr const char* newsletterListIDDefaultsKey = "TavricNewsletterListID";
    // 32 hexadecimal digits, "-", the data-centre name. Never logged, never in an address.
    static constexpr const char* newsletterAPIKeyDefaultsKey = "TavricNewsletterAPIKey";

    // The screen of the interface file "HelpScreen"; null for any other name.
    static std::shared_ptr<HelpViewController> initWithNibName_bundle(const std::string& name, const void* bundle = nullptr);
    ~HelpViewController() override;

    // Set-up before the view loads. A bundle page: its path (contentURL becomes its file address
    // when the path changes).
    const std::string& helpFile() const { return m_helpFile; }
    void setHelpFile(const std::string& path);
    // The page loaded when the view loads; setting it later loads nothing.
    const std::string& contentURL() const { return m_contentURL; }
    void setContentURL(std::string url);
    const std::string& pageTitle() const { return m_pageTitle; }
    void setPageTitle(std::string title);
    bool allowRotation() const { return m_allowRotation; }
    void setAllowRotation(bool allow) { m_allowRotation = allow; }
    // Portrait always; the other orientations only when rotation is allowed.
    bool shouldAutorotateToInterfaceOrientation(platform::UIInterfaceOrientation orientation) const override;
    HelpViewControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(HelpViewControllerDelegate* delegate) { m_delegate = delegate; }
    // Runs once the screen has been dismissed by "Done" (not after a store link).
    void setPostDismissBlock(std::function<void()> block) { m_postDismissBlock = std::move(block); }
    // The client pages and the sign-up go through (tests); null: the shared client.
    void setHTTPClient(platform::HTTPClient* client) { m_client = client; }
    platform::HTTPClient* httpClient() const { return m_client; }

    // "Done": stops loading, lets go of the web view and dismisses the screen, animated, with the
    // post-dismiss block as its completion.
    void dismiss();
    // Whether "Done" or a store link is closing the screen (late link actions then do nothing).
    bool isDismissing() const { return m_dismissing; }

    // The outlets.
    const std::shared_ptr<platform::UINavigationBar>& navBar() const { return m_navBar; }
    std::shared_ptr<platform::UINavigationItem> navItem() const;
    const std::shared_ptr<platform::UIActivityIndicatorView>& loadingIndicator() const { return m_loadingIndicator; }
    const std::shared_ptr<platform::UIWebView>& webView() const { return m_webView; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // Shown again after the tutorial covered it: the tutorial's movie has ended.
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // The web view's delegate.
    void webViewDidStartLoad(platform::UIWebView& view) override;
    void webViewDidFinishLoad(platform::UIWebView& view) override;
    void webView_didFailLoadWithError(platform::UIWebView& view, const platform::Error& error) override;
    bool webView_shouldStartLoadWithRequest_navigationType(platform::UIWebView& view, const std::string& url,
                                                           platform::UIWebViewNavigationType type) override;

    // Link actions.
    void openAppStoreURL(const std::string& url);
    void composeSupportEmail();
    void showTutorialSlides();
    void offerMailingListSignup();

    // The newsletter dialog's steps.
    void emailFieldTextDidChange();
    static bool validateEmail(const std::string& text);
    void mailingListSignupEmail(const std::string& address);
    void reportSignupError(const std::string& message);
    void reportSignupSuccess();

    // The mail composer's delegate.
    void mailComposeController_didFinishWithResult_error(const std::shared_ptr<platform::MFMailComposeViewController>& controller,
                                                         platform::MFMailComposeResult result,
                                                         const std::optional<platform::Error>& error) override;

    // The support mail's parts, as the composer gets them.
    static std::string supportEmailSubject();
    static std::string supportEmailBody();
    // The desktop the support mail names: os-release's PRETTY_NAME and the kernel, such as
    // "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64".
    static std::string supportEmailDesktopDescription();
    // Tests: the os-release files read in turn and the kernel's text; empty: the system's.
    static void setSupportEmailDesktopSourcesForTesting(std::vector<std::string> osReleasePaths, std::string kernel);
    // Closes the support mail's composer and then says "Email sent" or why it was not sent; for
    // the screen or, once it has gone, in its place.
    static void reportSupportEmailResult(const std::shared_ptr<platform::MFMailComposeViewController>& controller,
                                         platform::MFMailComposeResult result, const std::optional<platform::Error>& error);
    // The newsletter dialog on screen, or null.
    const std::shared_ptr<platform::UIAlertController>& signupDialog() const { return m_signupDialog; }

private:
    HelpViewController() = default;
    void loadContent();
    void updateBackButton();
    void setIndicatorsVisible(bool visible);
    // Runs the action a short while after a link was tapped, unless the screen is closing or is
    // gone by then; one link action waits at a time.
    void performLinkActionLater(std::function<void(HelpViewController&)> action);
    // Whether step 6 lets the web view load the address (the link policy), or hands it outside.
    bool linkPolicyAllowsLoading(platform::UIWebView& view, const std::string& url);
    // "Not available": what a link whose service is not set up in this copy says.
    void showNotAvailable();

    std::string m_helpFile;
    std::string m_contentURL;
    std::string m_pageTitle;
    bool m_allowRotation = false;
    HelpViewControllerDelegate* m_delegate = nullptr;
    std::function<void()> m_postDismissBlock;
    platform::HTTPClient* m_client = nullptr;
    bool m_dismissing = false;
    bool m_linkActionPending = false;
    bool m_firstPageLoaded = false;
    // The movie the delegate was told of and not yet told has ended; empty when none plays.
    std::string m_playingMovieURL;

    std::shared_ptr<platform::UINavigationBar> m_navBar;
    std::shared_ptr<platform::UIActivityIndicatorView> m_loadingIndicator;
    std::shared_ptr<platform::UIWebView> m_webView;
    std::shared_ptr<platform::UIAlertController> m_signupDialog;
    std::shared_ptr<platform::UIAlertAction> m_signupAction;
};
