/*
 * Presents one web page in a modal screen and decides, link by link, what that page may load.
 * loadView builds the bar, web view and indicator; viewDidLoad makes this controller the web
 * view's delegate and loads contentURL. Each navigation passes
 * webView_shouldStartLoadWithRequest_navigationType, which hands store, support, tutorial, review
 * and newsletter links to their actions and lets other addresses through linkPolicyAllowsLoading.
 * m_dismissing, set by dismiss or a store link, silences deferred link actions, further store
 * links and the back arrow; link actions are deferred through performLinkActionLater, one at a
 * time.
 */
#include "HelpViewController.h"

#include "AlertManager.h"
#include "FileURL.h"
#include "NSBundle.h"
#include "NetworkErrors.h"
#include "QMUIAppearance.h"
#include "RateAndReviewManager.h"
#include "RunLoop.h"
#include "SKStoreReviewController.h"
#include "SystemLog.h"
#include "TutorialSlidesProvider.h"
#include "TutorialViewController.h"
#include "UIActivityIndicatorView.h"
#include "UIApplication.h"
#include "UIBarButtonItem.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UIScreen.h"
#include "UIWebView.h"
#include "URLScheme.h"

#include <climits>
#include <cstdlib>

namespace {

constexpr std::string_view logCategory = "Help";
// A load the web view gave up because another took its place, or the screen closed.
constexpr int64_t cancelledErrorCode = platform::NSURLErrorCancelled;
constexpr const char* backArrowImageName = "flat_icon_arrow_left";
constexpr platform::CGFloat backArrowWidth = 26;
constexpr platform::CGFloat backArrowHeight = 27;

// The unsigned char cast keeps bytes above 127 from reaching std::tolower as negative values.
std::string lowercased(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The host of "scheme://[user@]host[:port]/...", lower case; empty when the address has no
// authority ("tutorialslides:", "itms-apps:id123").
std::string hostOf(const std::string& url)
{
    const std::string scheme = platform::urlScheme(url);
    if (scheme.empty() || url.compare(scheme.size() + 1, 2, "//") != 0)
        return {};
    const size_t start = scheme.size() + 3;
    const size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const size_t at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    // A bracketed literal keeps its brackets and ignores the colons inside them: "[::1]:80" gives
    // "[::1]". With no closing bracket, find yields npos, npos + 1 wraps to 0 and the host is
    // empty.
    if (!authority.empty() && authority.front() == '[')
        return lowercased(authority.substr(0, authority.find(']') + 1));
    return lowercased(authority.substr(0, authority.find(':')));
}

// The address without its query and fragment, for the log.
std::string withoutQuery(const std::string& url)
{
    // Example: a 300-character address with no "?" or "#" logs its first 160 characters plus
    // "..."; an address of exactly 160 characters gets the mark as well.
    constexpr size_t longest = 160;
    std::string shown = url.substr(0, std::min(url.find_first_of("?#"), longest));
    if (shown.size() == longest)
        shown += "...";
    return shown;
}

std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    // Empty when the path is empty or realpath fails, as it does for a file that does not exist;
    // callers read empty as "no such file".
    if (path.empty() || !::realpath(path.c_str(), resolved))
        return {};
    return resolved;
}

// Whether the file: address names an existing file inside the bundle's "help" folder, after
// symbolic links and ".." are resolved.
bool isHelpFolderFile(const std::string& url)
{
    const auto file = platform::UIWebView::bundleFileForURL(url);
    if (!file)
        return false;
    // Both sides are resolved, so a link through ".." or a symbolic link is judged by where it
    // really lands.
    const std::string folder = realPath(platform::NSBundle::mainBundle().resourceDirectory() + "/help");
    const std::string resolved = realPath(*file);
    // With folder "/b/help", "/b/help/a.html" passes, while "/b/help" itself, "/b/helpx/a.html"
    // and "/b/help/../x" (resolved to "/b/x") fail; a folder that cannot be resolved rejects every
    // file.
    return !folder.empty() && resolved.size() > folder.size() + 1 && resolved.compare(0, folder.size(), folder) == 0
        && resolved[folder.size()] == '/';
}

} // namespace

std::shared_ptr<HelpViewController> HelpViewController::initWithNibName_bundle(const std::string& name, const void*)
{
    // The bundle argument is ignored; only the interface name decides.
    if (name != interfaceName)
        return nullptr;
    // Made only through shared_ptr, which shared_from_this in viewDidLoad, updateBackButton and
    // performLinkActionLater relies on.
    return std::shared_ptr<HelpViewController>(new HelpViewController());
}

HelpViewController::~HelpViewController()
{
    // The delegate is cleared before stopLoading so that stopping cannot call back into this
    // controller while it is being destroyed.
    if (m_webView) {
        m_webView->setDelegate(nullptr);
        m_webView->stopLoading();
    }
}

void HelpViewController::setHelpFile(const std::string& path)
{
    // An unchanged path returns early, so setting it again does not overwrite a contentURL set
    // since.
    if (path == m_helpFile)
        return;
    m_helpFile = path;
    m_contentURL = platform::fileURLWithPath(path);
}

void HelpViewController::setContentURL(std::string url)
{
    // Nothing loads here; loadContent reads this only from viewDidLoad.
    m_contentURL = std::move(url);
}

void HelpViewController::setPageTitle(std::string title)
{
    m_pageTitle = std::move(title);
    navigationItem()->setTitle(m_pageTitle);
}

std::shared_ptr<platform::UINavigationItem> HelpViewController::navItem() const
{
    // navigationItem() is reached through a non-const this, hence the cast.
    return const_cast<HelpViewController*>(this)->navigationItem();
}

bool HelpViewController::shouldAutorotateToInterfaceOrientation(platform::UIInterfaceOrientation orientation) const
{
    return orientation == platform::UIInterfaceOrientation::Portrait || m_allowRotation;
}

void HelpViewController::loadView()
{
    // Example for 320 x 480 bounds and a 44-point bar: the bar spans y 0 to 44, the web view is
    // 320 x 436 from y 44, and the indicator is centred at (160, 262), the middle of the web view.
    // Subviews go in as web view, indicator, bar, so the last two draw above the page.
    auto view = platform::UIView::initWithFrame(platform::UIScreen::mainScreen().bounds());
    view->setBackgroundColor(platform::UIColor::whiteColor());
    const platform::CGRect bounds = view->bounds();
    const platform::CGFloat barHeight = platform::UINavigationBar::defaultHeight();
    m_navBar = platform::UINavigationBar::initWithFrame(platform::CGRectMake(0, 0, bounds.size.width, barHeight));
    m_navBar->setAutoresizingMask(platform::UIViewAutoresizingFlexibleWidth | platform::UIViewAutoresizingFlexibleBottomMargin);
    m_webView = platform::UIWebView::initWithFrame(
        platform::CGRectMake(0, barHeight, bounds.size.width, bounds.size.height - barHeight));
    m_webView->setAutoresizingMask(platform::UIViewAutoresizingFlexibleWidth | platform::UIViewAutoresizingFlexibleHeight);
    m_loadingIndicator = platform::UIActivityIndicatorView::initWithActivityIndicatorStyle(
        platform::UIActivityIndicatorViewStyle::Gray);
    m_loadingIndicator->setCenter(platform::CGPointMake(bounds.size.width / 2, barHeight + (bounds.size.height - barHeight) / 2));
    m_loadingIndicator->setAutoresizingMask(
        platform::UIViewAutoresizingFlexibleLeftMargin | platform::UIViewAutoresizingFlexibleRightMargin
        | platform::UIViewAutoresizingFlexibleTopMargin | platform::UIViewAutoresizingFlexibleBottomMargin);
    view->addSubview(m_webView);
    view->addSubview(m_loadingIndicator);
    view->addSubview(m_navBar);
    setView(view);
}

void HelpViewController::viewDidLoad()
{
    platform::UIViewController::viewDidLoad();
    // The bar shows this controller's own navigation item, which carries the title, Done and the
    // back arrow.
    m_navBar->setItems_animated({ navigationItem() }, false);
    // Delegate and client are set before loadContent so the first load's policy checks and
    // callbacks reach this controller and use the chosen client.
    m_webView->setDelegate(this);
    m_webView->setHTTPClient(m_client);
    loadContent();

    QMUIAppearance::setAppearanceForNavigationBar_inMenuOrPopover(*m_navBar, false);
    // The Done block holds the controller weakly, so the item it sits on does not keep the
    // controller alive; a tap after the controller is gone does nothing.
    std::weak_ptr<HelpViewController> weak = std::static_pointer_cast<HelpViewController>(shared_from_this());
    navigationItem()->setRightBarButtonItem(QMUIAppearance::rightBarButtonWithSize_withTitle_activationBlock(
        platform::CGSizeMake(60, 30), platform::NSLocalizedString("Done"), [weak] {
            if (auto self = weak.lock())
                self->dismiss();
        }));
    // Clear until the first page is there, so the sheet does not flash a dark page.
    if (!m_firstPageLoaded) {
        m_webView->setOpaque(false);
        m_webView->setBackgroundColor(platform::UIColor::clearColor());
    }
}

void HelpViewController::loadContent()
{
    // An empty contentURL leaves the web view blank, with no error shown.
    if (!m_contentURL.empty())
        m_webView->loadRequest(m_contentURL, loadTimeout);
}

void HelpViewController::viewWillAppear(bool animated)
{
    platform::UIViewController::viewWillAppear(animated);
    // The title is set again from m_pageTitle on each appearance.
    navigationItem()->setTitle(m_pageTitle);
}

void HelpViewController::viewWillDisappear(bool animated)
{
    platform::UIViewController::viewWillDisappear(animated);
    // The network activity indicator is application-wide, so it is switched off here rather than
    // left on after the screen goes.
    if (m_webView)
        m_webView->stopLoading();
    setIndicatorsVisible(false);
}

void HelpViewController::setIndicatorsVisible(bool visible)
{
    if (m_loadingIndicator) {
        if (visible)
            m_loadingIndicator->startAnimating();
        else
            m_loadingIndicator->stopAnimating();
    }
    // Set even before loadView has made the loading indicator.
    platform::UIApplication::sharedApplication().setNetworkActivityIndicatorVisible(visible);
}

void HelpViewController::webViewDidStartLoad(platform::UIWebView&)
{
    setIndicatorsVisible(true);
}

void HelpViewController::webViewDidFinishLoad(platform::UIWebView& view)
{
    // From here on the page stays opaque on dark grey (white 0.15); viewDidLoad checks this flag,
    // so a reloaded view does not turn clear again.
    m_firstPageLoaded = true;
    view.setOpaque(true);
    view.setBackgroundColor(platform::UIColor::colorWithWhite_alpha(0.15, 1));
    // Each finished load can change the history, so the back arrow is rechecked.
    updateBackButton();
    setIndicatorsVisible(false);
}

void HelpViewController::updateBackButton()
{
    auto item = navigationItem();
    // With no history the arrow is removed; with history an existing arrow is kept rather than
    // rebuilt on every load.
    if (!m_webView || !m_webView->canGoBack()) {
        if (item->leftBarButtonItem())
            item->setLeftBarButtonItem(nullptr);
        return;
    }
    if (item->leftBarButtonItem())
        return;
    auto button = platform::UIButton::buttonWithType(platform::UIButtonType::Custom);
    button->setFrame(platform::CGRectMake(0, 0, backArrowWidth, backArrowHeight));
    button->setImage_forState(platform::UIImage::imageNamed(backArrowImageName), platform::UIControlStateNormal);
    std::weak_ptr<HelpViewController> weak = std::static_pointer_cast<HelpViewController>(shared_from_this());
    // The tap does nothing once the screen is closing or the web view is gone; the weak capture
    // keeps the button from holding the controller.
    button->addTarget_forControlEvents(
        [weak](platform::UIControl&, platform::UIEvent*) {
            auto self = weak.lock();
            if (self && self->m_webView && !self->m_dismissing)
                self->m_webView->goBack();
        },
        platform::UIControlEventTouchUpInside);
    item->setLeftBarButtonItem(platform::UIBarButtonItem::initWithCustomView(button));
}

void HelpViewController::webView_didFailLoadWithError(platform::UIWebView&, const platform::Error& error)
{
    // The indicators go off for every failure; cancelled loads then end without an alert.
    setIndicatorsVisible(false);
    if (error.code == cancelledErrorCode)
        return;
    AlertManager::sharedAlertManager().presentErrorAlertWithMessage(
        AlertManager::localizedStringWithArguments("Sorry, loading the page failed:\n%@", { error.description }));
}

bool HelpViewController::webView_shouldStartLoadWithRequest_navigationType(platform::UIWebView& view, const std::string& url,
                                                                           platform::UIWebViewNavigationType type)
{
    // The first match wins: store hosts, then any address containing "supportemail", then the
    // three custom schemes, then the screen's own page, then back-forward moves inside the help
    // folder, then the link policy. Each action branch returns false, so the web view never loads
    // those addresses itself.
    const std::string scheme = platform::urlScheme(url);
    const std::string host = hostOf(url);
    // Needs a non-empty host: "itms-apps:id1" has no "//", so its host is empty and it falls
    // through to the later checks.
    if (!host.empty()
        && (host.find("itunes") != std::string::npos || host.find("phobos") != std::string::npos || scheme == "itms-apps")) {
        openAppStoreURL(url);
        return false;
    }
    // Matched anywhere in the address, query included.
    if (url.find("supportemail") != std::string::npos) {
        composeSupportEmail();
        return false;
    }
    if (scheme == "tutorialslides") {
        // Deferred, not run inside the web view's callback; the web view is told not to load the
        // address.
        performLinkActionLater([](HelpViewController& self) { self.showTutorialSlides(); });
        return false;
    }
    if (scheme == "appstorereview") {
        performLinkActionLater([](HelpViewController& self) {
            // Without a product page there is nowhere to rate: say so, as the other links do.
            if (platform::SKStoreReviewController::storePageURL().empty())
                self.showNotAvailable();
            else
                RateAndReviewManager::sharedRateAndReviewManager().openAppStoreReviewPage();
        });
        return false;
    }
    if (scheme == "mailinglistsignup") {
        performLinkActionLater([](HelpViewController& self) { self.offerMailingListSignup(); });
        return false;
    }
    // The screen's own page comes from its caller (a bundle page, a notice's https page).
    if (url == m_contentURL
        && (type == platform::UIWebViewNavigationType::Other || type == platform::UIWebViewNavigationType::BackForward))
        return true;
    // Going back returns to a page that was let in when it was first shown.
    if (type == platform::UIWebViewNavigationType::BackForward && scheme == "file" && isHelpFolderFile(url))
        return true;
    return linkPolicyAllowsLoading(view, url);
}

bool HelpViewController::linkPolicyAllowsLoading(platform::UIWebView& view, const std::string& url)
{
    const std::string scheme = platform::urlScheme(url);
    // https pages load in the screen; http and mailto go to the system and the web view is told
    // no.
    if (scheme == "https")
        return true;
    if (scheme == "http" || scheme == "mailto") {
        platform::UIApplication::sharedApplication().openURL(url);
        return false;
    }
    // A bundle help file loads only when the page now shown is itself a bundle file, so a remote
    // page cannot lead into the bundle. Any other address, such as javascript: or data:, is logged
    // without its query and refused.
    if (scheme == "file" && isHelpFolderFile(url)) {
        if (platform::UIWebView::bundleFileForURL(view.currentURL()))
            return true;
    }
    platform::SystemLog::notice(logCategory, "refused to load a link: ", withoutQuery(url));
    return false;
}

void HelpViewController::openAppStoreURL(const std::string& url)
{
    // Repeat taps while the screen closes are dropped.
    if (m_dismissing)
        return;
    // xdg-open hands any scheme to whatever the desktop registered for it: only a web address
    // leaves, and the store's own scheme becomes the product page.
    std::string target;
    // https passes as it is and itms-apps becomes the product page, which may be empty; any other
    // scheme, http included, leaves target empty and shows "Not available".
    const std::string scheme = platform::urlScheme(url);
    if (scheme == "https")
        target = url;
    else if (scheme == "itms-apps")
        target = platform::SKStoreReviewController::storePageURL();
    if (target.empty()) {
        showNotAvailable();
        return;
    }
    // From here the screen is closing: the web view stops reporting, the indicators go off, and
    // the address opens only after the presenting controller has removed this screen without
    // animation, or at once when nothing presents it. The post-dismiss block is not run on this
    // path.
    m_dismissing = true;
    if (m_webView) {
        m_webView->setDelegate(nullptr);
        m_webView->stopLoading();
    }
    setIndicatorsVisible(false);
    auto open = [target] { platform::UIApplication::sharedApplication().openURL(target); };
    if (auto presenting = presentingViewController())
        presenting->dismissViewControllerAnimated_completion(false, open);
    else
        open();
}

void HelpViewController::showTutorialSlides()
{
    // No delegate, an empty folder or a provider with no slides only logs an error; nothing is
    // shown.
    const std::string directory = m_delegate ? m_delegate->tutorialSlidesDirectory() : std::string();
    auto provider = directory.empty() ? nullptr : TutorialSlidesProvider::initWithBaseDirectory(directory);
    if (!provider || provider->numSlides() <= 0) {
        platform::SystemLog::error(logCategory, "the tutorial has no slides: its link does nothing");
        return;
    }
    // The tutorial gets its own full-screen navigation controller, presented over this screen,
    // with Done always shown.
    auto tutorial = TutorialViewController::initWithNibName_bundle(nullptr, nullptr);
    tutorial->setDataSource(std::move(provider));
    tutorial->setAlwaysShowDoneButton(true);
    auto navigation = platform::UINavigationController::initWithRootViewController(tutorial);
    QMUIAppearance::setAppearanceForModalIPadNavigationBar(*navigation->navigationBar());
    navigation->setModalPresentationStyle(platform::UIModalPresentationStyle::FullScreen);
    presentViewController_animated_completion(navigation, true, nullptr);
}

void HelpViewController::performLinkActionLater(std::function<void(HelpViewController&)> action)
{
    // A second tap within linkActionDelay is dropped, not queued.
    if (m_dismissing || m_linkActionPending)
        return;
    m_linkActionPending = true;
    std::weak_ptr<HelpViewController> weak = std::static_pointer_cast<HelpViewController>(shared_from_this());
    // The weak capture lets the screen go away meanwhile; the action is then skipped.
    platform::RunLoop::main().postAfter(linkActionDelay, [weak, action = std::move(action)] {
        auto self = weak.lock();
        if (!self)
            return;
        // The flag clears before the action runs, so the action may schedule another; it clears
        // even when closing skips the action.
        self->m_linkActionPending = false;
        if (!self->m_dismissing)
            action(*self);
    });
}

void HelpViewController::showNotAvailable()
{
    // Used by the review link and by store links that have no product page.
    AlertManager::sharedAlertManager().presentSimpleAlertWithTitle_message("Not available",
                                                                           "This is not set up in this copy of Tavric.");
}

void HelpViewController::dismiss()
{
    // Only the first call acts.
    if (m_dismissing)
        return;
    m_dismissing = true;
    if (m_webView) {
        m_webView->stopLoading();
        m_webView->setDelegate(nullptr);
    }
    setIndicatorsVisible(false);
    // The block is copied now, so the completion runs this copy even if the block is replaced or
    // the controller is gone by then.
    auto block = m_postDismissBlock;
    dismissViewControllerAnimated_completion(true, [block] {
        if (block)
            block();
    });
}
