#pragma once

#include "NSTextAttributes.h"
#include "UIBarView.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class UIBarButtonItem;
class UIBarItemViews;
class UILabel;
class UINavigationBar;
class UINavigationBarAppearance;
class UINavigationItem;

// Told when the user pops the top item with the back button; may refuse.
class UINavigationBarDelegate {
public:
    virtual ~UINavigationBarDelegate() = default;
    virtual bool navigationBar_shouldPopItem(UINavigationBar& bar, UINavigationItem& item);
    virtual void navigationBar_didPopItem(UINavigationBar& bar, UINavigationItem& item);
};

// The bar across the top of a screen or menu: a stack of navigation items, of which the top one
// shows its title in the middle (in the bar's title text attributes) and its buttons at the
// sides, with a back button to the item below when the top item has no left buttons. Its
// background is drawn by its UIBarBackground (UIBarBackground.h says how the properties below
// choose it), its shadow lies just below it. Navigation controllers and the theme
// (QMUIAppearance) set it up. Main thread only.
class UINavigationBar : public UIBarView {
public:
    static std::shared_ptr<UINavigationBar> initWithFrame(CGRect frame);
    static std::shared_ptr<UINavigationBar> init() { return initWithFrame(CGRectZero); }
    ~UINavigationBar() override;

    // ---- Look ----
    // Style, translucency and tint: UIBarView. One image per position and metrics; null removes it.
    void setBackgroundImage_forBarPosition_barMetrics(std::shared_ptr<UIImage> image, UIBarPosition position,
                                                      UIBarMetrics metrics);
    std::shared_ptr<UIImage> backgroundImageForBarPosition_barMetrics(UIBarPosition position, UIBarMetrics metrics) const;
    const std::shared_ptr<UIImage>& shadowImage() const { return m_shadowImage; }
    void setShadowImage(std::shared_ptr<UIImage> image);
    // Absent: the default (the bold system font at 17 points, black on the default style, white
    // on black).
    const std::optional<NSTextAttributes>& titleTextAttributes() const { return m_titleTextAttributes; }
    void setTitleTextAttributes(std::optional<NSTextAttributes> attributes);
    // The appearance of system version 13 and later; the bar keeps a copy. Null: the properties above.
    const std::shared_ptr<UINavigationBarAppearance>& standardAppearance() const { return m_standardAppearance; }
    void setStandardAppearance(const std::shared_ptr<UINavigationBarAppearance>& appearance);
    // The attributes the title is drawn with: the defaults, under the appearance's, under the bar's.
    NSTextAttributes effectiveTitleTextAttributes() const;

    // Top when the bar is placed as any view; TopAttached when its owner places it right under the
    // status bar's strip, which the bar's background then covers too, up to the top of the bar's
    // superview, so that nothing scrolled under the bar shows above it.
    UIBarPosition barPosition() const { return m_barPosition; }
    void setBarPosition(UIBarPosition position);

    // ---- Items ----
    const std::vector<std::shared_ptr<UINavigationItem>>& items() const { return m_items; }
    void setItems_animated(std::vector<std::shared_ptr<UINavigationItem>> items, bool animated);
    void pushNavigationItem_animated(const std::shared_ptr<UINavigationItem>& item, bool animated);
    // The popped item, or null when there is none.
    std::shared_ptr<UINavigationItem> popNavigationItemAnimated(bool animated);
    std::shared_ptr<UINavigationItem> topItem() const { return m_items.empty() ? nullptr : m_items.back(); }
    std::shared_ptr<UINavigationItem> backItem() const
    {
        return m_items.size() < 2 ? nullptr : m_items[m_items.size() - 2];
    }
    std::shared_ptr<UINavigationBarDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<UINavigationBarDelegate>& delegate) { m_delegate = delegate; }

    // The classes of the controllers the bar sits in, innermost first, for the bar button
    // items' appearance proxies ("UINavigationBar" itself is always asked first).
    const std::vector<std::string>& appearanceContainerClassNames() const { return m_containers; }
    void setAppearanceContainerClassNames(std::vector<std::string> classNames);

    // ---- Parts (for the bar's owners and tests) ----
    // The label showing the top item's title (hidden when the item has a title view).
    const std::shared_ptr<UILabel>& titleLabel() const { return m_titleLabel; }
    // The view showing an item of the top item, or the back button's; null when not shown.
    std::shared_ptr<UIView> viewForBarButtonItem(const UIBarButtonItem* item) const;
    // The back button shown now, or null.
    const std::shared_ptr<UIBarButtonItem>& backButtonItem() const { return m_backButton; }

    CGSize sizeThatFits(CGSize size) const override;
    void layoutSubviews() override;
    // Attached to the top, the strip its background covers takes touches as the bar does.
    bool pointInside_withEvent(CGPoint point, UIEvent* event) override;

private:
    explicit UINavigationBar(CGRect frame);
    void updateBackground() override;
    // How far above the bar its background reaches: the strip between its superview's top and
    // the bar, when attached to the top.
    CGFloat attachedStripHeight() const;
    void itemsChanged();
    void observeItems();
    void backButtonTapped();
    std::vector<std::string> containersForItems() const;

    std::shared_ptr<UIImage> m_shadowImage;
    std::optional<NSTextAttributes> m_titleTextAttributes;
    std::shared_ptr<UINavigationBarAppearance> m_standardAppearance;
    UIBarPosition m_barPosition = UIBarPosition::Top;

    std::vector<std::shared_ptr<UINavigationItem>> m_items;
    std::weak_ptr<UINavigationBarDelegate> m_delegate;
    std::vector<std::string> m_containers;

    std::shared_ptr<UILabel> m_titleLabel;
    std::shared_ptr<UIView> m_titleView;
    std::shared_ptr<UIBarButtonItem> m_backButton;
    std::unique_ptr<UIBarItemViews> m_itemViews;
};

} // namespace platform
