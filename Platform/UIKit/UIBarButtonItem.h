#pragma once

#include "CGGeometry.h"
#include "NSTextAttributes.h"
#include "UIControl.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class UIBarButtonItemAppearanceProxy;
class UIColor;
class UIImage;
class UIView;

enum class UIBarButtonItemStyle { Plain = 0, Bordered = 1, Done = 2 };

// The platform's system items; the spaces are the ones bars lay out differently.
enum class UIBarButtonSystemItem {
    Done = 0,
    Cancel = 1,
    Edit = 2,
    Save = 3,
    Add = 4,
    FlexibleSpace = 5,
    FixedSpace = 6,
};

// A button on a navigation bar or toolbar: a title, an image or a view of the caller's, or a
// space between the others (fixed width, or flexible: the spaces share what the bar has left).
// Tapping an enabled item calls its action. Title text attributes are kept per control state;
// a state without its own takes the normal state's, and an item without any takes those of the
// appearance proxy (UIBarButtonItemAppearanceProxy.h) of the innermost container that has some.
//
// An item is not a view: the bar that shows it makes the view and refreshes it when the item
// changes. An item is shown by one bar at a time. Main thread only.
class UIBarButtonItem : public std::enable_shared_from_this<UIBarButtonItem> {
public:
    using Action = std::function<void(UIBarButtonItem&)>;

    static std::shared_ptr<UIBarButtonItem> initWithTitle_style_action(std::string title, UIBarButtonItemStyle style,
                                                                       Action action);
    static std::shared_ptr<UIBarButtonItem> initWithImage_style_action(std::shared_ptr<UIImage> image,
                                                                       UIBarButtonItemStyle style, Action action);
    // The view is laid out at its own size and gets the touches itself.
    static std::shared_ptr<UIBarButtonItem> initWithCustomView(std::shared_ptr<UIView> customView);
    // Done, Cancel, Edit, Save and Add are titled ("Done", "Cancel", "Edit", "Save", "+"); the
    // spaces take no touches.
    static std::shared_ptr<UIBarButtonItem> initWithBarButtonSystemItem_action(UIBarButtonSystemItem systemItem,
                                                                               Action action);
    static std::shared_ptr<UIBarButtonItem> flexibleSpaceItem()
    {
        return initWithBarButtonSystemItem_action(UIBarButtonSystemItem::FlexibleSpace, nullptr);
    }
    static std::shared_ptr<UIBarButtonItem> fixedSpaceItemOfWidth(CGFloat width);

    const std::string& title() const { return m_title; }
    void setTitle(std::string title);
    const std::shared_ptr<UIImage>& image() const { return m_image; }
    void setImage(std::shared_ptr<UIImage> image);
    const std::shared_ptr<UIView>& customView() const { return m_customView; }
    void setCustomView(std::shared_ptr<UIView> view);
    UIBarButtonItemStyle style() const { return m_style; }
    void setStyle(UIBarButtonItemStyle style);
    std::optional<UIBarButtonSystemItem> systemItem() const { return m_systemItem; }
    bool isFlexibleSpace() const { return m_systemItem == UIBarButtonSystemItem::FlexibleSpace; }
    bool isFixedSpace() const { return m_systemItem == UIBarButtonSystemItem::FixedSpace; }
    // The width of a fixed space, or of a title or image item when above 0 (else its natural width).
    CGFloat width() const { return m_width; }
    void setWidth(CGFloat width);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    // Null: the bar's tint.
    const std::shared_ptr<UIColor>& tintColor() const { return m_tintColor; }
    void setTintColor(std::shared_ptr<UIColor> color);
    int64_t tag() const { return m_tag; }
    void setTag(int64_t tag) { m_tag = tag; }

    const Action& action() const { return m_action; }
    void setAction(Action action) { m_action = std::move(action); }
    // What a tap does: calls the action when the item is enabled and has one. True when called.
    bool performAction();

    // The item's own attributes for the state (absent: none set for it).
    void setTitleTextAttributes_forState(std::optional<NSTextAttributes> attributes, UIControlState state);
    std::optional<NSTextAttributes> titleTextAttributesForState(UIControlState state) const;
    // What the title is drawn with in the state: the item's attributes for the state, else its
    // normal state's; else the proxy of the first container (innermost first) that has some for
    // the state or normal; else the general proxy's; else the default: the system font at 17
    // points in the tint colour (at a third of its alpha when disabled).
    NSTextAttributes effectiveTitleTextAttributesForState(UIControlState state,
                                                          const std::vector<std::string>& containers,
                                                          const std::shared_ptr<UIColor>& tintColor) const;

    // The proxy whose attributes items in instances of the container class take (the class named
    // as the container view or controller calls itself), and the one for every item.
    static UIBarButtonItemAppearanceProxy& appearanceWhenContainedInInstancesOfClass(const std::string& containerClass);
    static UIBarButtonItemAppearanceProxy& appearance();
    // Forgets what every proxy was given (tests).
    static void resetAppearanceForTesting();

    // For the bar showing the item: called after every change of the item.
    void setChangeHandler(std::function<void()> handler) { m_changeHandler = std::move(handler); }

private:
    UIBarButtonItem() = default;
    void changed();

    std::string m_title;
    std::shared_ptr<UIImage> m_image;
    std::shared_ptr<UIView> m_customView;
    UIBarButtonItemStyle m_style = UIBarButtonItemStyle::Plain;
    std::optional<UIBarButtonSystemItem> m_systemItem;
    CGFloat m_width = 0;
    bool m_enabled = true;
    std::shared_ptr<UIColor> m_tintColor;
    int64_t m_tag = 0;
    Action m_action;
    std::map<UIControlState, NSTextAttributes> m_titleTextAttributes;
    std::function<void()> m_changeHandler;
};

} // namespace platform
