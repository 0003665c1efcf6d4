#pragma once

#include "CGGeometry.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class UIBarButtonItem;
class UIView;

// The views a bar shows for its bar button items, kept across layouts: the bar's own view for a
// title or image item (UIBarButtonItemView), the item's custom view, nothing for a space. A
// bar asks for the views of the items it shows at each layout; views of items it no longer
// shows leave the bar. Every item shown calls the bar's change handler when it changes. Main
// thread only.
class UIBarItemViews {
public:
    // `host` is the bar: the views become its subviews. `changed` is given to every item shown.
    UIBarItemViews(UIView& host, std::function<void()> changed);

    // The views for the items, in order (null for a space), made or reused, with the appearance
    // containers the titles take their attributes from; the views of other items are removed.
    std::vector<std::shared_ptr<UIView>> viewsForItems(const std::vector<std::shared_ptr<UIBarButtonItem>>& items,
                                                       const std::vector<std::string>& containers);
    // The view showing the item, or null.
    std::shared_ptr<UIView> viewForItem(const UIBarButtonItem* item) const;
    // The width an item takes: a fixed space's, else its view's fitting width at the height.
    static CGFloat widthOfItem(const UIBarButtonItem& item, const UIView* view, CGFloat height);

private:
    struct Entry {
        std::weak_ptr<UIBarButtonItem> item;
        std::shared_ptr<UIView> view;
        bool custom = false;
    };
    UIView& m_host;
    std::function<void()> m_changed;
    std::vector<Entry> m_entries;
};

} // namespace platform
