/*
 * Computes and records popover heights for menu pages. Each setter leads into
 * setPopoverSizeForLength_forceShrinking, which stores the chosen length in a process-wide map
 * keyed weakly by controller and passes the resulting size to the page's menu manager when that
 * manager is a PopoverResizer. The cached-size functions keep a measured height in the user
 * defaults, so a later call can size from it before measuring again.
 */
#include "UIViewControllerPopoverSizing.h"

#include "AppropriatePopoverSizing.h"
#include "AutoMenuManager.h"
#include "MenuManager.h"
#include "NSUserDefaults.h"
#include "PopoverResizer.h"
#include "QMUIAppearance.h"
#include "SystemLog.h"
#include "UIApplication.h"
#include "UIDevice.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"
#include "UIScreen.h"
#include "UIView.h"
#include "UIViewController.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <typeinfo>

using platform::CGSize;
using platform::NSUserDefaults;
using platform::UIDevice;
using platform::UIViewController;

namespace {

bool isPad()
{
    return UIDevice::currentDevice().userInterfaceIdiom() == UIDevice::UserInterfaceIdiom::Pad;
}

// The length each controller was given, attached to the controller for its lifetime: entries of
// controllers that are gone are dropped as the map is used.
using LengthMap = std::map<std::weak_ptr<const UIViewController>, float, std::owner_less<>>;
LengthMap& lengths()
{
    static LengthMap map;
    return map;
}

std::weak_ptr<const UIViewController> keyOf(const UIViewController& controller)
{
    // shared_from_this needs the controller to be owned by a shared_ptr. The weak key does not
    // keep the controller alive, and owner_less compares by owner, so a later controller at the
    // same address never matches a dead entry.
    return std::static_pointer_cast<const UIViewController>(controller.shared_from_this());
}

void pruneLengths()
{
    // Called before each read or write, so the map does not fill up with dead controllers.
    std::erase_if(lengths(), [](const auto& entry) { return entry.first.expired(); });
}

} // namespace

std::string UIViewControllerPopoverSizing::classNameOf(const UIViewController& controller)
{
    const char* mangled = typeid(controller).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // Falls back to the mangled name when demangling fails; free accepts the null returned on
    // failure.
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    return name;
}

namespace {

std::shared_ptr<MenuManager> menuManagerOf(const UIViewController& controller)
{
    const auto* page = dynamic_cast<const AutoMenuManager*>(&controller);
    return page ? page->menuManager() : nullptr;
}

float storedHeight(const std::string& key)
{
    return static_cast<float>(NSUserDefaults::standardUserDefaults().doubleForKey(key));
}

} // namespace

CGSize UIViewControllerPopoverSizing::preferredViewSizeForAppropriatePopoverSizing(UIViewController& controller)
{
    if (auto* page = dynamic_cast<AppropriatePopoverSizing*>(&controller))
        return page->preferredViewSizeForAppropriatePopoverSizing();
    const auto view = controller.view();
    // An unlimited height lets the view report its full content height at the menu width.
    return view->sizeThatFits({ QMUIAppearance::menuWidth(), std::numeric_limits<double>::max() });
}

float UIViewControllerPopoverSizing::lengthInPopover(const UIViewController& controller)
{
    pruneLengths();
    const auto found = lengths().find(keyOf(controller));
    return found == lengths().end() ? unsizedLength : found->second;
}

CGSize UIViewControllerPopoverSizing::popoverSize(const UIViewController& controller)
{
    return { QMUIAppearance::menuWidth(), lengthInPopover(controller) };
}

float UIViewControllerPopoverSizing::defaultMaxPopoverLengthForOrientation(bool portrait)
{
    // Each maximum is computed once, from the screen bounds at the first call: on a 768 by 1024
    // point screen, portrait gives 874 and landscape 600.
    static const float portraitMaximum = [] {
        const auto bounds = platform::UIScreen::mainScreen().bounds();
        return static_cast<float>(std::max(bounds.width(), bounds.height()) - 150);
    }();
    static const float landscapeMaximum = [] {
        const auto bounds = platform::UIScreen::mainScreen().bounds();
        return static_cast<float>(std::min(bounds.width(), bounds.height()) - 168);
    }();
    return portrait ? portraitMaximum : landscapeMaximum;
}

void UIViewControllerPopoverSizing::setPopoverSizeForLength_forceShrinking(UIViewController& controller,
                                                                           double length, bool forceShrinking)
{
    if (!isPad())
        return;
    const auto view = controller.view();
    // The visible height is the view's, capped by its superview's, minus the navigation bar when
    // there is one. For a view of 600 in a superview of 500 with a 44-point bar, available is 456.
    float visible = static_cast<float>(view->frame().height());
    if (auto* superview = view->superview())
        visible = std::min(visible, static_cast<float>(superview->frame().height()));
    float available = visible;
    if (auto* navigation = controller.navigationController())
        available -= static_cast<float>(navigation->navigationBar()->frame().height());
    // Unless forced, the length never shrinks below what is shown. With 456 available, a request
    // of 300 stores 456, a forced 300 stores 300, and 700 stores 700.
    const float newLength = (forceShrinking || length > available) ? static_cast<float>(length) : available;
    pruneLengths();
    lengths()[keyOf(controller)] = newLength;

    auto* resizer = dynamic_cast<PopoverResizer*>(menuManagerOf(controller).get());
    // Only a PopoverResizer can apply the size. The length is stored either way, and other
    // managers, or no manager, are logged.
    if (resizer)
        resizer->setPopoverSize(popoverSize(controller));
    else
        platform::SystemLog::error("toolkit", "WARNING: trying to set popover size for invalid class ",
                                   classNameOf(controller), ", or invalid MenuManager");
}

void UIViewControllerPopoverSizing::setPopoverSizeWithMinLength_forContentLength_forceShrinking(
    UIViewController& controller, double minLength, double contentLength, bool forceShrinking)
{
    // The orientation comes from the status bar and picks which default and which resizer maximum
    // apply. The resizer's value overrides the default only when it gives one.
    const bool portrait =
        platform::UIInterfaceOrientationIsPortrait(platform::UIApplication::sharedApplication().statusBarOrientation());
    double maximum = defaultMaxPopoverLengthForOrientation(portrait);
    if (auto* resizer = dynamic_cast<PopoverResizer*>(menuManagerOf(controller).get())) {
        const auto answer = portrait ? resizer->maxPopoverLengthPortrait() : resizer->maxPopoverLengthLandscape();
        if (answer)
            maximum = *answer;
    }
    // Example: minimum 100, content 80 and maximum 874 give 100; content 1000 gives 874.
    setPopoverSizeForLength_forceShrinking(controller, std::min(maximum, std::max(minLength, contentLength)),
                                           forceShrinking);
}

void UIViewControllerPopoverSizing::setAppropriatePopoverSizeForMinLength_forceShrinking(UIViewController& controller,
                                                                                         double minLength,
                                                                                         bool forceShrinking)
{
    setPopoverSizeWithMinLength_forContentLength_forceShrinking(
        controller, minLength, preferredViewSizeForAppropriatePopoverSizing(controller).height, forceShrinking);
}

void UIViewControllerPopoverSizing::setAppropriatePopoverSizeForContentLength_forceShrinking(
    UIViewController& controller, double contentLength, bool forceShrinking)
{
    setPopoverSizeWithMinLength_forContentLength_forceShrinking(controller, 100, contentLength, forceShrinking);
}

void UIViewControllerPopoverSizing::setAppropriatePopoverSizeForceShrinking(UIViewController& controller,
                                                                            bool forceShrinking)
{
    setAppropriatePopoverSizeForMinLength_forceShrinking(controller, 100, forceShrinking);
}

void UIViewControllerPopoverSizing::setAppropriatePopoverSize(UIViewController& controller)
{
    setAppropriatePopoverSizeForceShrinking(controller, false);
}

void UIViewControllerPopoverSizing::measureAndCacheViewSizeUsingName_resizeIfNecessary_forceShrinking(
    UIViewController& controller, const std::string& name, bool resizeIfNecessary, bool forceShrinking)
{
    if (!isPad())
        return;
    const double height = preferredViewSizeForAppropriatePopoverSizing(controller).height;
    const std::string key = cachedSizeKeyPrefix + name;
    // The previous value is read before it is overwritten; a key never stored reads as 0.
    const float old = storedHeight(key);
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setDouble_forKey(static_cast<float>(height), key);
    // synchronize writes the defaults out now, so the height survives into a later launch.
    defaults.synchronize();
    // With no old value (0), any new nonzero height passes the size test. Resizing still needs a
    // page that was sized before, since an unsized page reads unsizedLength.
    if (height != static_cast<double>(old) && std::min(height, static_cast<double>(old)) < defaultMaxPopoverLengthForOrientation(true)
        && resizeIfNecessary && lengthInPopover(controller) != unsizedLength)
        setAppropriatePopoverSizeForContentLength_forceShrinking(controller, height, forceShrinking);
}

void UIViewControllerPopoverSizing::setPopoverSizeFromCacheUsingName_withDefaultLength_forceShrinking(
    UIViewController& controller, const std::string& name, float defaultLength, bool forceShrinking)
{
    float content = storedHeight(cachedSizeKeyPrefix + name);
    // 0 is taken as nothing stored, so the default is used instead. The minimum is 0, so the
    // stored height is used as is, up to the maximum.
    if (content == 0)
        content = defaultLength;
    setPopoverSizeWithMinLength_forContentLength_forceShrinking(controller, 0, content, forceShrinking);
}

bool UIViewControllerPopoverSizing::isInPopoverMenu(const UIViewController& controller)
{
    return dynamic_cast<PopoverResizer*>(menuManagerOf(controller).get()) != nullptr;
}
