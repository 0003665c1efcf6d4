#include "HelpViewController.h"

#include "AlertManager.h"
#include "FileURL.h"
#include "UIBarButtonItem.h"
#include "UIColor.h"
#include "UINavigationBar.h"
#include "UINavigationItem.h"
#include "UIScreen.h"
#include "UIWebView.h"

std::shared_ptr<HelpViewController> HelpViewController::initWithNibName_bundle(const std::string& name, const void*)
{
    if (name != interfaceName)
        return nullptr;
    auto controller = std::shared_ptr<HelpViewController>(new HelpViewController());
    std::weak_ptr<HelpViewController> weak = controller;
    controller->navigationItem()->setRightBarButtonItem(platform::UIBarButtonItem::initWithBarButtonSystemItem_action(
        platform::UIBarButtonSystemItem::Done, [weak](platform::UIBarButtonItem&) {
            if (auto self = weak.lock())
                self->dismiss();
        }));
    return controller;
}

HelpViewController::~HelpViewController()
{
    if (m_webView) {
        m_webView->stopLoading();
        m_webView->setDelegate(nullptr);
    }
}

void HelpViewController::setHelpFile(const std::string& path)
{
    if (path == m_helpFile)
        return;
    m_helpFile = path;
    m_contentURL = platform::fileURLWithPath(path);
}

void HelpViewController::setContentURL(std::string url)
{
    m_contentURL = std::move(url);
}

void HelpViewController::setPageTitle(std::string title)
{
    m_pageTitle = std::move(title);
    navigationItem()->setTitle(m_pageTitle);
}

std::shared_ptr<platform::UINavigationItem> HelpViewController::navItem() const
{
    return const_cast<HelpViewController*>(this)->navigationItem();
}

void HelpViewController::loadView()
{
    auto view = platform::UIView::initWithFrame(platform::UIScreen::mainScreen().bounds());
    view->setBackgroundColor(platform::UIColor::whiteColor());
    const platform::CGRect bounds = view->bounds();
    const platform::CGFloat barHeight = platform::UINavigationBar::defaultHeight();
    m_navBar = platform::UINavigationBar::initWithFrame(platform::CGRectMake(0, 0, bounds.size.width, barHeight));
    m_navBar->setAutoresizingMask(platform::UIViewAutoresizingFlexibleWidth);
    m_webView = platform::UIWebView::initWithFrame(
        platform::CGRectMake(0, barHeight, bounds.size.width, bounds.size.height - barHeight));
    m_webView->setAutoresizingMask(platform::UIViewAutoresizingFlexibleWidth | platform::UIViewAutoresizingFlexibleHeight);
    view->addSubview(m_webView);
    view->addSubview(m_navBar);
    setView(view);
}

void HelpViewController::viewDidLoad()
{
    platform::UIViewController::viewDidLoad();
    m_navBar->setItems_animated({ navigationItem() }, false);
    m_webView->setDelegate(this);
    m_webView->setHTTPClient(m_client);
    loadContent();
}

void HelpViewController::loadContent()
{
    if (!m_contentURL.empty())
        m_webView->loadRequest(m_contentURL, loadTimeout);
}

void HelpViewController::viewWillAppear(bool animated)
{
    platform::UIViewController::viewWillAppear(animated);
}

void HelpViewController::viewWillDisappear(bool animated)
{
    platform::UIViewController::viewWillDisappear(animated);
}

void HelpViewController::webViewDidStartLoad(platform::UIWebView&) { }

void HelpViewController::webViewDidFinishLoad(platform::UIWebView&) { }

void HelpViewController::webView_didFailLoadWithError(platform::UIWebView&, const platform::Error&) { }

bool HelpViewController::webView_shouldStartLoadWithRequest_navigationType(platform::UIWebView&, const std::string&,
                                                                           platform::UIWebViewNavigationType)
{
    return true;
}

void HelpViewController::openAppStoreURL(const std::string&) { }

void HelpViewController::showTutorialSlides() { }

void HelpViewController::showNotAvailable()
{
    AlertManager::sharedAlertManager().presentSimpleAlertWithTitle_message("Not available",
                                                                           "This is not set up in this copy of Tavric.");
}

void HelpViewController::dismiss()
{
    m_dismissing = true;
    if (m_webView) {
        m_webView->stopLoading();
        m_webView->setDelegate(nullptr);
    }
    auto block = m_postDismissBlock;
    dismissViewControllerAnimated_completion(true, [block] {
        if (block)
            block();
    });
}
