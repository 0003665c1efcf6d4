/*
 * Builds and drives the menu page that shows an ExternalDataSource in a QMGridView. The factory
 * registers a main-queue memory-warning observation, and viewDidLoad creates the grid and wires
 * the source's reload callback to it. The appear and disappear hooks become resume, suspend or
 * cancel calls on the source, and a tapped tile goes straight to the source by index. The observer
 * and the reload callback hold the page weakly, so neither keeps it alive. The page must already
 * be owned by a shared_ptr when viewDidLoad or viewDidAppear runs, because both call
 * shared_from_this.
 */
#include "ExternalGridViewController.h"

#include "ExternalDataSource.h"
#include "NSNotificationCenter.h"
#include "NotificationObserverToken.h"
#include "QMUIAppearance.h"
#include "UIApplicationMemoryWarning.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UIViewControllerAdditions.h"
#include "UIViewControllerPopoverSizing.h"

#include <algorithm>

std::shared_ptr<ExternalGridViewController>
ExternalGridViewController::initWithDataSource_title(std::shared_ptr<ExternalDataSource> dataSource, const std::string& title)
{
    // The constructor is protected, so make_shared cannot reach it and the factory calls new
    // itself. The observer is registered only after the shared_ptr exists, because a weak_ptr
    // needs an owner to point at.
    auto controller = std::shared_ptr<ExternalGridViewController>(new ExternalGridViewController(std::move(dataSource), title));
    std::weak_ptr<ExternalGridViewController> weakController = controller;
    controller->m_memoryWarningObservation = platform::NSNotificationCenter::defaultCenter().addObserverForName(
        platform::UIApplicationDidReceiveMemoryWarningNotification, nullptr,
        [weakController](const platform::NSNotification&) {
            // A warning that arrives after the page has been destroyed finds the pointer expired
            // and does nothing.
            if (auto self = weakController.lock())
                self->didReceiveMemoryWarning();
        },
        platform::NSNotificationCenter::DeliveryQueue::Main);
    return controller;
}

ExternalGridViewController::ExternalGridViewController(std::shared_ptr<ExternalDataSource> dataSource, const std::string& title)
    : m_datasource(std::move(dataSource))
{
    // The title is stored here, and viewDidLoad copies it onto the navigation item.
    setTitle(title);
}

ExternalGridViewController::~ExternalGridViewController()
{
    m_memoryWarningObservation.reset();
    // The grid is a shared subview and can be held beyond this destructor, so it is detached from
    // the source and from the page before they go.
    if (m_gridView) {
        m_gridView->setDataSource({});
        m_gridView->setDelegate({});
    }
}

void ExternalGridViewController::viewDidLoad()
{
    platform::UIViewController::viewDidLoad();
    navigationItem()->setTitle(title());
    // m_headerView is read only here, so a header set after the view has loaded never reaches the
    // grid. The zero frame is replaced by the constraints added at the end of this method.
    m_gridView = QMGridView::initWithFrame_andHeaderView(platform::CGRectZero, m_headerView);
    m_gridView->setDataSource(m_datasource);
    // shared_from_this is typed for a base class, hence the cast. Both the reload callback and the
    // delegate get only this weak reference.
    std::weak_ptr<ExternalGridViewController> weakSelf
        = std::static_pointer_cast<ExternalGridViewController>(shared_from_this());
    if (m_datasource) {
        // The page owns the source, so a strong capture here would make the source keep its owner
        // alive. With the weak capture, a reload after the page is gone does nothing.
        m_datasource->setReloadCallback([weakSelf] {
            if (auto self = weakSelf.lock(); self && self->m_gridView)
                self->m_gridView->reloadData();
        });
    }
    m_gridView->setDelegate(weakSelf);
    m_gridView->setLayoutParameters(QMUIAppearance::gridLayoutParamsFor4upThumbnailGrid());
    m_gridView->setBackgroundColor(platform::UIColor::clearColor());
    m_gridView->setErrorThumbnail(platform::UIImage::imageNamed(errorThumbnailImageName));
    view()->addSubview(m_gridView);
    // The constraints are added after addSubview because they tie the grid to the page's view,
    // which needs the grid already in the hierarchy.
    UIViewControllerAdditions::fillAreaBeneathNavigationBarWithConstrainedSubview(*this, m_gridView);
}

void ExternalGridViewController::viewDidAppear(bool animated)
{
    platform::UIViewController::viewDidAppear(animated);
    UIViewControllerPopoverSizing::setAppropriatePopoverSizeForceShrinking(*this, false);
    // On the first appearance nothing has been suspended yet, so there is nothing to resume. On
    // every later appearance, for example after a covering page is popped, fetching resumes and
    // the grid reloads.
    if (!m_firstTimeAppearing)
        resume();
    // Example: on a first appearance with a source that already reports 120 photos and the flag
    // off, the count check is skipped. With 0 photos, on any later appearance, or with the flag
    // on, the source verifies its count.
    const bool skipCountCheck = m_firstTimeAppearing && m_datasource && m_datasource->numPhotos() != 0
        && !m_alwaysUpdateImageCountOnDisplay;
    if (!skipCountCheck && m_datasource) {
        // This capture is strong, unlike the reload callback's, so the page stays alive until the
        // count check answers. The grid reloads only when the source reports a change.
        auto self = std::static_pointer_cast<ExternalGridViewController>(shared_from_this());
        m_datasource->verifyNumberOfMetadataWithChangedCallback([self](bool changed) {
            if (changed && self->m_gridView)
                self->m_gridView->reloadData();
        });
    }
    // The flag is cleared only after both checks above have read it.
    m_firstTimeAppearing = false;
}

void ExternalGridViewController::viewWillDisappear(bool animated)
{
    platform::UIViewController::viewWillDisappear(animated);
    // Still on the stack: a page was pushed over this one, or the popover closed.
    bool onStack = false;
    // If there is no navigation controller, onStack stays false and the page is treated as having
    // left the menu, which leads to cancel.
    if (auto* navigation = navigationController()) {
        const auto& stack = navigation->viewControllers();
        onStack = std::any_of(stack.begin(), stack.end(), [this](const auto& page) { return page.get() == this; });
    }
    // Suspend keeps the source's state for the resume in viewDidAppear, while cancel also releases
    // its caches.
    if (onStack)
        suspend();
    else
        cancel();
}

void ExternalGridViewController::gridView_selectedImageAtIndex(QMGridView& gridView, int32_t index)
{
    (void)gridView;
    // Negative indices are dropped before the unsigned cast, where -1 would otherwise become
    // 2^64-1.
    if (m_datasource && index >= 0)
        m_datasource->selectedImageAtIndex(uint64_t(index));
}

void ExternalGridViewController::suspend()
{
    if (m_datasource)
        m_datasource->suspendFetching();
}

void ExternalGridViewController::cancel()
{
    if (!m_datasource)
        return;
    m_datasource->releaseCaches();
    m_datasource->cancelFetching();
}

void ExternalGridViewController::resume()
{
    if (m_datasource)
        m_datasource->resumeFetching();
    // After fetching resumes, the grid asks the source again for every tile it shows.
    if (m_gridView)
        m_gridView->reloadData();
}

platform::CGSize ExternalGridViewController::preferredViewSizeForAppropriatePopoverSizing()
{
    // Loading the view makes the grid exist even when the size is asked before the page has been
    // shown. The height is 0 only if no grid was made.
    loadViewIfNeeded();
    return { QMUIAppearance::menuWidth(), m_gridView ? m_gridView->contentHeight() : 0 };
}

void ExternalGridViewController::didReceiveMemoryWarning()
{
    if (m_datasource)
        m_datasource->releaseCaches();
}
