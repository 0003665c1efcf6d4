/*
 * Holds the state of one bar button item and builds it through factory functions. Each setter
 * stores a value and then calls the change handler, which lets the bar that shows the item redraw
 * its view. Title text attributes come from one of four sources, checked in order: the item's own
 * table, the proxies of the named container classes, the general proxy, and fixed defaults. The
 * proxies are process-wide statics that every item reads.
 */
#include "UIBarButtonItem.h"

#include "UIBarButtonItemAppearanceProxy.h"
#include "UIColor.h"
#include "UIFont.h"
#include "UIImage.h"
#include "UIView.h"

#include <string>

namespace platform {

namespace {

// Keyed by container class; std::map keeps the proxies where they are, so references handed out
// stay valid.
std::map<std::string, UIBarButtonItemAppearanceProxy>& containedProxies()
{
    // A function-local static is built on first use. Lookups by class name find nothing until
    // appearanceWhenContainedInInstancesOfClass creates an entry.
    static std::map<std::string, UIBarButtonItemAppearanceProxy> proxies;
    return proxies;
}

// The first attributes found for the state, else for the normal state.
template<typename Lookup>
std::optional<NSTextAttributes> forStateOrNormal(UIControlState state, const Lookup& lookup)
{
    // For the normal state the first lookup is already the fallback, so it is not repeated and the
    // result is nullopt.
    if (auto attributes = lookup(state))
        return attributes;
    if (state != UIControlStateNormal)
        return lookup(UIControlStateNormal);
    return std::nullopt;
}

// `over`'s attributes where it has them, `under`'s elsewhere.
NSTextAttributes merged(const NSTextAttributes& over, NSTextAttributes under)
{
    // Unset pointers, an underline of None and contextualAlternates left true all count as "not
    // given", so `under` keeps its value for them.
    if (over.font)
        under.font = over.font;
    if (over.foregroundColor)
        under.foregroundColor = over.foregroundColor;
    if (over.paragraphStyle)
        under.paragraphStyle = over.paragraphStyle;
    if (over.shadow)
        under.shadow = over.shadow;
    if (over.underlineStyle != NSUnderlineStyle::None)
        under.underlineStyle = over.underlineStyle;
    // Only a false value carries over. A true in `over` can never turn off a false in `under`.
    if (!over.contextualAlternates)
        under.contextualAlternates = false;
    return under;
}

} // namespace

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::initWithTitle_style_action(std::string title, UIBarButtonItemStyle style,
                                                                             Action action)
{
    // The constructor is private, so every item is owned by a shared_ptr, which performAction's
    // shared_from_this needs.
    auto item = std::shared_ptr<UIBarButtonItem>(new UIBarButtonItem);
    item->m_title = std::move(title);
    item->m_style = style;
    item->m_action = std::move(action);
    return item;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::initWithImage_style_action(std::shared_ptr<UIImage> image,
                                                                             UIBarButtonItemStyle style, Action action)
{
    auto item = std::shared_ptr<UIBarButtonItem>(new UIBarButtonItem);
    item->m_image = std::move(image);
    item->m_style = style;
    item->m_action = std::move(action);
    return item;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::initWithCustomView(std::shared_ptr<UIView> customView)
{
    auto item = std::shared_ptr<UIBarButtonItem>(new UIBarButtonItem);
    item->m_customView = std::move(customView);
    return item;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::initWithBarButtonSystemItem_action(UIBarButtonSystemItem systemItem,
                                                                                     Action action)
{
    auto item = std::shared_ptr<UIBarButtonItem>(new UIBarButtonItem);
    item->m_systemItem = systemItem;
    item->m_action = std::move(action);
    // Cancel, Edit and Add keep the Plain style; only Done and Save become Done. The two spaces
    // keep an empty title and no image.
    switch (systemItem) {
    case UIBarButtonSystemItem::Done:
        item->m_title = "Done";
        item->m_style = UIBarButtonItemStyle::Done;
        break;
    case UIBarButtonSystemItem::Cancel: item->m_title = "Cancel"; break;
    case UIBarButtonSystemItem::Edit: item->m_title = "Edit"; break;
    case UIBarButtonSystemItem::Save:
        item->m_title = "Save";
        item->m_style = UIBarButtonItemStyle::Done;
        break;
    case UIBarButtonSystemItem::Add: item->m_title.assign(1, '+'); break;
    case UIBarButtonSystemItem::FlexibleSpace:
    case UIBarButtonSystemItem::FixedSpace: break;
    }
    return item;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::fixedSpaceItemOfWidth(CGFloat width)
{
    // A fixed space has no action. widthOfItem clamps a negative width here to 0 when the bar lays
    // out.
    auto item = initWithBarButtonSystemItem_action(UIBarButtonSystemItem::FixedSpace, nullptr);
    item->m_width = width;
    return item;
}

void UIBarButtonItem::changed()
{
    // Before any bar has shown the item the handler is empty, so changes only update the fields.
    if (m_changeHandler)
        m_changeHandler();
}

void UIBarButtonItem::setTitle(std::string title)
{
    // Every setter except setEnabled calls changed() even when the value is the same, so setting
    // the same title twice refreshes twice.
    m_title = std::move(title);
    changed();
}

void UIBarButtonItem::setImage(std::shared_ptr<UIImage> image)
{
    m_image = std::move(image);
    changed();
}

void UIBarButtonItem::setCustomView(std::shared_ptr<UIView> view)
{
    m_customView = std::move(view);
    changed();
}

void UIBarButtonItem::setStyle(UIBarButtonItemStyle style)
{
    m_style = style;
    changed();
}

void UIBarButtonItem::setWidth(CGFloat width)
{
    m_width = width;
    changed();
}

void UIBarButtonItem::setEnabled(bool enabled)
{
    // An unchanged value returns early, so the bar's view is not refreshed for nothing.
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    changed();
}

void UIBarButtonItem::setTintColor(std::shared_ptr<UIColor> color)
{
    m_tintColor = std::move(color);
    changed();
}

bool UIBarButtonItem::performAction()
{
    // Spaces never fire, even if an action was assigned later with setAction.
    if (!m_enabled || !m_action || isFlexibleSpace() || isFixedSpace())
        return false;
    // The action may let go of the last owner of the item (a bar replacing its items).
    auto keepAlive = shared_from_this();
    // A copy of the action runs, so it stays alive if it calls setAction or clears the item's
    // action while it is running.
    Action action = m_action;
    action(*this);
    return true;
}

void UIBarButtonItem::setTitleTextAttributes_forState(std::optional<NSTextAttributes> attributes, UIControlState state)
{
    // Passing nullopt erases the state's entry, and lookups then fall back to the normal state.
    if (attributes)
        m_titleTextAttributes[state] = std::move(*attributes);
    else
        m_titleTextAttributes.erase(state);
    changed();
}

std::optional<NSTextAttributes> UIBarButtonItem::titleTextAttributesForState(UIControlState state) const
{
    // Only this item's own table is read here; effectiveTitleTextAttributesForState does the proxy
    // fallbacks.
    auto found = m_titleTextAttributes.find(state);
    if (found == m_titleTextAttributes.end())
        return std::nullopt;
    return found->second;
}

NSTextAttributes UIBarButtonItem::effectiveTitleTextAttributesForState(UIControlState state,
                                                                       const std::vector<std::string>& containers,
                                                                       const std::shared_ptr<UIColor>& tintColor) const
{
    // The defaults under any found attributes are the 17-point system font and a colour. The
    // colour is the item's tint, else the caller's tint, else a fixed colour.
    const bool disabled = state == UIControlStateDisabled;
    NSTextAttributes defaults;
    defaults.font = UIFont::systemFontOfSize(17);
    const std::shared_ptr<UIColor> tint = m_tintColor ? m_tintColor : tintColor;
    defaults.foregroundColor = tint ? tint : UIColor::colorWithRed_green_blue_alpha(0, 0.478, 1, 1);

    std::optional<NSTextAttributes> found
        = forStateOrNormal(state, [&](UIControlState s) { return titleTextAttributesForState(s); });
    // foundForState records whether the attributes came from the exact state or only from the
    // normal fallback. This decides the disabled fade below.
    bool foundForState = found && titleTextAttributesForState(state);
    auto& proxies = containedProxies();
    // The loop stops at the first container whose proxy has attributes for the state or for
    // normal. A container without a proxy, or with an empty one, is skipped.
    for (const std::string& container : containers) {
        if (found)
            break;
        auto proxy = proxies.find(container);
        if (proxy == proxies.end())
            continue;
        found = forStateOrNormal(state, [&](UIControlState s) { return proxy->second.titleTextAttributesForState(s); });
        foundForState = found && proxy->second.titleTextAttributesForState(state);
    }
    // The general proxy is only consulted when the item and every listed container gave nothing.
    if (!found) {
        found = forStateOrNormal(state, [&](UIControlState s) { return appearance().titleTextAttributesForState(s); });
        foundForState = found && appearance().titleTextAttributesForState(state);
    }

    // Example: a proxy sets only the foreground colour for normal, and the item is shown disabled.
    // The result has the 17-point default font, the proxy's colour, and foundForState is false, so
    // that colour is faded.
    NSTextAttributes attributes = found ? merged(*found, defaults) : defaults;
    // Without attributes of its own, a disabled item shows its normal look faded.
    if (disabled && !foundForState && attributes.foregroundColor)
        attributes.foregroundColor = attributes.foregroundColor->colorWithAlphaComponent(attributes.foregroundColor->alpha() * 0.35);
    // Example: a disabled item with only the defaults and an opaque tint returns that tint at
    // alpha 0.35.
    return attributes;
}

UIBarButtonItemAppearanceProxy& UIBarButtonItem::appearanceWhenContainedInInstancesOfClass(const std::string& containerClass)
{
    // The [] operator creates an empty proxy for a new class name. std::map keeps that node in
    // place while other classes are added, so the reference stays valid.
    return containedProxies()[containerClass];
}

UIBarButtonItemAppearanceProxy& UIBarButtonItem::appearance()
{
    // One proxy serves every item, whatever its container.
    static UIBarButtonItemAppearanceProxy proxy;
    return proxy;
}

void UIBarButtonItem::resetAppearanceForTesting()
{
    // Clearing the map destroys every contained proxy, so references handed out earlier by
    // appearanceWhenContainedInInstancesOfClass must not be used afterwards.
    containedProxies().clear();
    appearance().reset();
}

} // namespace platform
