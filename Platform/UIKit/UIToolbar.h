#pragma once

#include "UIBarView.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class UIBarButtonItem;
class UIBarItemViews;
class UIToolbarAppearance;

// A bar of buttons, usually along the bottom of a screen: its items run from left to right
// between side margins, fixed spaces keep their width and flexible spaces share what is left.
// Its background is drawn by its UIBarBackground (UIBarBackground.h says how the properties
// below choose it), its shadow lies just above it. The editor's toolbar is styled by the theme
// (QMUIAppearance::configureDarkTranslucentToolBar). Main thread only.
class UIToolbar : public UIBarView {
public:
    static std::shared_ptr<UIToolbar> initWithFrame(CGRect frame);
    static std::shared_ptr<UIToolbar> init() { return initWithFrame(CGRectZero); }
    ~UIToolbar() override;

    const std::vector<std::shared_ptr<UIBarButtonItem>>& items() const { return m_items; }
    void setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items) { setItems_animated(std::move(items), false); }
    void setItems_animated(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated);

    void setBackgroundImage_forToolbarPosition_barMetrics(std::shared_ptr<UIImage> image, UIBarPosition position,
                                                          UIBarMetrics metrics);
    std::shared_ptr<UIImage> backgroundImageForToolbarPosition_barMetrics(UIBarPosition position, UIBarMetrics metrics) const;
    void setShadowImage_forToolbarPosition(std::shared_ptr<UIImage> image, UIBarPosition position);
    std::shared_ptr<UIImage> shadowImageForToolbarPosition(UIBarPosition position) const;
    // The appearance of system version 13 and later; the bar keeps a copy. Null: the properties above.
    const std::shared_ptr<UIToolbarAppearance>& standardAppearance() const { return m_standardAppearance; }
    void setStandardAppearance(const std::shared_ptr<UIToolbarAppearance>& appearance);

    // The classes of the controllers the bar sits in, innermost first, for the bar button
    // items' appearance proxies ("UIToolbar" itself is always asked first).
    const std::vector<std::string>& appearanceContainerClassNames() const { return m_containers; }
    void setAppearanceContainerClassNames(std::vector<std::string> classNames);

    // The view showing the item; null for a space or an item not on the bar.
    std::shared_ptr<UIView> viewForBarButtonItem(const UIBarButtonItem* item) const;

    CGSize sizeThatFits(CGSize size) const override;
    void layoutSubviews() override;

private:
    explicit UIToolbar(CGRect frame);
    void updateBackground() override;

    std::vector<std::shared_ptr<UIBarButtonItem>> m_items;
    std::map<UIBarPosition, std::shared_ptr<UIImage>> m_shadowImages;
    std::shared_ptr<UIToolbarAppearance> m_standardAppearance;
    std::vector<std::string> m_containers;
    std::unique_ptr<UIBarItemViews> m_itemViews;
};

} // namespace platform
