#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class UIBarButtonItem;
class UIView;

// What a navigation bar shows for one screen: its title (or a view in its place), the buttons on
// the left and right, and how the screen's back button reads on the screen above. The bar that
// shows the item lays itself out again whenever it changes. Main thread only.
class UINavigationItem {
public:
    static std::shared_ptr<UINavigationItem> initWithTitle(std::string title);

    const std::string& title() const { return m_title; }
    void setTitle(std::string title);
    // Shown in place of the title when set.
    const std::shared_ptr<UIView>& titleView() const { return m_titleView; }
    void setTitleView(std::shared_ptr<UIView> view);

    // Left items run from the left edge inwards; right items from the right edge inwards (the
    // first is the rightmost).
    const std::vector<std::shared_ptr<UIBarButtonItem>>& leftBarButtonItems() const { return m_leftItems; }
    void setLeftBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items);
    std::shared_ptr<UIBarButtonItem> leftBarButtonItem() const { return m_leftItems.empty() ? nullptr : m_leftItems.front(); }
    void setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item);
    const std::vector<std::shared_ptr<UIBarButtonItem>>& rightBarButtonItems() const { return m_rightItems; }
    void setRightBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items);
    std::shared_ptr<UIBarButtonItem> rightBarButtonItem() const { return m_rightItems.empty() ? nullptr : m_rightItems.front(); }
    void setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item);

    // The back button of the screen above this one: this item, else one titled with this title.
    const std::shared_ptr<UIBarButtonItem>& backBarButtonItem() const { return m_backItem; }
    void setBackBarButtonItem(std::shared_ptr<UIBarButtonItem> item);
    bool hidesBackButton() const { return m_hidesBackButton; }
    void setHidesBackButton(bool hides);

    // For the bar showing the item: called after every change.
    void setChangeHandler(std::function<void()> handler) { m_changeHandler = std::move(handler); }

private:
    UINavigationItem() = default;
    void changed();

    std::string m_title;
    std::shared_ptr<UIView> m_titleView;
    std::vector<std::shared_ptr<UIBarButtonItem>> m_leftItems;
    std::vector<std::shared_ptr<UIBarButtonItem>> m_rightItems;
    std::shared_ptr<UIBarButtonItem> m_backItem;
    bool m_hidesBackButton = false;
    std::function<void()> m_changeHandler;
};

} // namespace platform
