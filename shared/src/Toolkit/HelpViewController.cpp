#include "HelpViewController.h"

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
                self->done();
        }));
    return controller;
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

void HelpViewController::loadView()
{
    auto view = platform::UIView::initWithFrame(platform::UIScreen::mainScreen().bounds());
    view->setBackgroundColor(platform::UIColor::whiteColor());
    const platform::CGRect bounds = view->bounds();
    const platform::CGFloat barHeight = platform::UINavigationBar::defaultHeight();
    m_navigationBar = platform::UINavigationBar::initWithFrame(platform::CGRectMake(0, 0, bounds.size.width, barHeight));
    m_navigationBar->setAutoresizingMask(platform::UIViewAutoresizingFlexibleWidth);
    m_webView = platform::UIWebView::initWithFrame(
        platform::CGRectMake(0, barHeight, bounds.size.width, bounds.size.height - barHeight));
    m_webView->setAutoresizingMask(platform::UIViewAutoresizingFlexibleWidth | platform::UIViewAutoresizingFlexibleHeight);
    view->addSubview(m_webView);
    view->addSubview(m_navigationBar);
    setView(view);
}

void HelpViewController::viewDidLoad()
{
    platform::UIViewController::viewDidLoad();
    m_navigationBar->setItems_animated({ navigationItem() }, false);
    m_webView->setDelegate(this);
    m_webView->setHTTPClient(m_client);
    if (!m_contentURL.empty())
        m_webView->loadRequest(m_contentURL, loadTimeout);
}

void HelpViewController::done()
{
    auto action = m_postDismissAction;
    dismissViewControllerAnimated_completion(true, [action] {
        if (action)
            action();
    });
}
