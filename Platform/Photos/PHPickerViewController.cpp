/*
 * Resolves which road a picker takes and runs it. A new picker takes the road set for testing, or
 * else asks once whether the desktop portal is available, and keeps that choice for its life. On
 * the portal road the view only dims, and the portal request starts at the first viewDidAppear. On
 * the in-app road loadView builds a navigation stack of folder pages inside a container view. Both
 * roads end in finishWithResults, which hands the delegate one item provider or none, if the
 * delegate still exists.
 */
#include "PHPickerViewController.h"

#include "DesktopPortalFileChooser.h"
#include "ImageFileChooserController.h"
#include "NSBundle.h"
#include "NSItemProvider.h"
#include "PHPickerViewControllerDelegate.h"
#include "SystemLog.h"
#include "UIBarButtonItem.h"
#include "UIColor.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UIView.h"

namespace platform {

namespace {

constexpr std::string_view logCategory = "photos";

// The road and start directory are process-wide statics with no lock. They are read when a picker
// is made or its view is loaded.
PHPickerViewController::Road& roadSetting()
{
    static PHPickerViewController::Road road = PHPickerViewController::Road::Automatic;
    return road;
}

std::string& startDirectorySetting()
{
    static std::string directory;
    return directory;
}

} // namespace

void PHPickerViewController::setRoadForTesting(Road road)
{
    roadSetting() = road;
}

void PHPickerViewController::setStartDirectoryForTesting(std::string directory)
{
    startDirectorySetting() = std::move(directory);
}

std::shared_ptr<PHPickerViewController> PHPickerViewController::initWithConfiguration(PHPickerConfiguration configuration)
{
    std::shared_ptr<PHPickerViewController> picker(new PHPickerViewController);
    picker->m_configuration = configuration;
    picker->m_road = roadSetting();
    // Example: with the setting left at Automatic and no portal, the picker gets InApp. Changing
    // the setting later leaves existing pickers as they are.
    if (picker->m_road == Road::Automatic)
        picker->m_road = DesktopPortalFileChooser::isAvailable() ? Road::Portal : Road::InApp;
    return picker;
}

PHPickerViewController::~PHPickerViewController()
{
    // A dialog still open is cancelled when the picker goes away.
    if (m_portalRequest)
        m_portalRequest->cancel();
}

void PHPickerViewController::loadView()
{
    if (m_road == Road::Portal) {
        // The dialog is the portal's; this only dims the editor while it is up.
        auto dimming = UIView::initWithFrame(CGRect { { 0, 0 }, { 1024, 768 } });
        dimming->setBackgroundColor(UIColor::colorWithWhite_alpha(0, 0.4));
        setView(dimming);
        return;
    }
    // The callbacks hold weak pointers because the picker owns the navigation stack, which owns
    // the page and its Cancel button; strong captures would form a cycle.
    std::weak_ptr<PHPickerViewController> weak = std::static_pointer_cast<PHPickerViewController>(shared_from_this());
    const std::string start = startDirectorySetting().empty() ? ImageFileChooserController::startDirectory() : startDirectorySetting();
    auto page = ImageFileChooserController::initWithDirectory_onChoice(start, [weak](const std::string& path) {
        if (auto self = weak.lock())
            self->choosePath(path);
    });
    page->navigationItem()->setRightBarButtonItem(
        UIBarButtonItem::initWithBarButtonSystemItem_action(UIBarButtonSystemItem::Cancel, [weak](UIBarButtonItem&) {
            if (auto self = weak.lock())
                self->cancel();
        }));
    m_chooser = UINavigationController::initWithRootViewController(page);
    // The rows scroll under the bar: a see-through bar would show them behind its title and buttons.
    m_chooser->navigationBar()->setTranslucent(false);
    // Every page's title is a folder's name, and so the back button's: shown as the name is.
    NSTextAttributes titleAttributes;
    titleAttributes.contextualAlternates = false;
    m_chooser->navigationBar()->setTitleTextAttributes(titleAttributes);
    auto container = UIView::initWithFrame(CGRect { { 0, 0 }, { 540, 620 } });
    // Containment order: the child is added, its view is sized to the container and inserted, and
    // only then is didMoveToParentViewController called.
    addChildViewController(m_chooser);
    m_chooser->view()->setFrame(container->bounds());
    m_chooser->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    container->addSubview(m_chooser->view());
    setView(container);
    m_chooser->didMoveToParentViewController(this);
}

void PHPickerViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // The flag makes the request start at most once, so a reappearance after viewDidDisappear
    // cancelled it does not reopen the dialog.
    if (m_road == Road::Portal && !m_portalRequestStarted)
        startPortalRequest();
}

void PHPickerViewController::viewDidDisappear(bool animated)
{
    UIViewController::viewDidDisappear(animated);
    if (m_portalRequest) {
        m_portalRequest->cancel();
        // Reset so the destructor does not cancel the same request again.
        m_portalRequest.reset();
    }
}

void PHPickerViewController::startPortalRequest()
{
    m_portalRequestStarted = true;
    std::weak_ptr<PHPickerViewController> weak = std::static_pointer_cast<PHPickerViewController>(shared_from_this());
    m_portalRequest = DesktopPortalFileChooser::openImageFile(NSLocalizedString("Load photo"),
                                                              [weak](std::optional<std::string> path, std::string failure) {
        // The picker may be gone by the time the portal answers; the answer is then dropped.
        auto self = weak.lock();
        if (!self)
            return;
        if (!failure.empty())
            SystemLog::info(logCategory, "the portal's file chooser ended without a photo: ", failure);
        // No path, whether or not there is a failure, counts as cancelled, and the delegate gets
        // an empty list.
        if (path)
            self->choosePath(*path);
        else
            self->cancel();
    });
}

void PHPickerViewController::choosePath(const std::string& path)
{
    // Always exactly one result, whatever the configuration's selectionLimit.
    finishWithResults({ PHPickerResult { NSItemProvider::initWithContentsOfFile(path) } });
}

void PHPickerViewController::cancel()
{
    finishWithResults({});
}

void PHPickerViewController::finishWithResults(std::vector<PHPickerResult> results)
{
    // If the delegate has already been released, nothing is reported.
    if (auto delegate = m_delegate.lock())
        delegate->picker_didFinishPicking(std::static_pointer_cast<PHPickerViewController>(shared_from_this()), results);
}

} // namespace platform
