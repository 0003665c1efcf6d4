/*
 * Keeps the views for a bar's items from one layout to the next. Each call to viewsForItems
 * matches items against the entries from the previous call. It reuses a matching entry's view, or
 * else makes a UIBarButtonItemView or takes the item's custom view. It then rebuilds the entry
 * list in item order and removes the views of leftover entries from the host. widthOfItem sizes
 * each item for the layout.
 */
#include "UIBarItemViews.h"

#include "UIBarButtonItem.h"
#include "UIBarButtonItemView.h"
#include "UIView.h"

#include <algorithm>

namespace platform {

UIBarItemViews::UIBarItemViews(UIView& host, std::function<void()> changed)
    : m_host(host)
    , m_changed(std::move(changed))
{
}

std::vector<std::shared_ptr<UIView>> UIBarItemViews::viewsForItems(const std::vector<std::shared_ptr<UIBarButtonItem>>& items,
                                                                   const std::vector<std::string>& containers)
{
    // Entries are rebuilt from scratch. Reused ones are moved out of m_entries, so what is left
    // there afterwards belongs to items no longer shown.
    std::vector<Entry> kept;
    std::vector<std::shared_ptr<UIView>> views;
    for (const auto& item : items) {
        if (!item || item->isFlexibleSpace() || item->isFixedSpace()) {
            // A null placeholder keeps the returned views index for index with the items.
            views.push_back(nullptr);
            continue;
        }
        // The handler is set again at every layout, replacing any handler from another bar.
        item->setChangeHandler(m_changed);
        const std::shared_ptr<UIView>& custom = item->customView();
        auto reused = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
            // An entry is reused only for the same item, with the same custom-ness and, if custom,
            // the same view. Swapping a custom view therefore gives a new entry. An item listed
            // twice gets a second view, because the first match has already left m_entries.
            return entry.item.lock() == item && entry.custom == bool(custom) && (!custom || entry.view == custom);
        });
        Entry entry;
        if (reused != m_entries.end()) {
            entry = std::move(*reused);
            m_entries.erase(reused);
        } else {
            entry.item = item;
            entry.custom = bool(custom);
            entry.view = custom ? custom : std::static_pointer_cast<UIView>(UIBarButtonItemView::initWithItem(item));
        }
        if (auto itemView = std::dynamic_pointer_cast<UIBarButtonItemView>(entry.view))
            itemView->setAppearanceContainers(containers);
        // Views already in the host are not added again.
        if (entry.view->superview() != &m_host)
            m_host.addSubview(entry.view);
        views.push_back(entry.view);
        kept.push_back(std::move(entry));
    }
    for (const Entry& gone : m_entries) {
        // A leftover custom view that has since moved to another superview is left where it is.
        if (gone.view->superview() == &m_host)
            gone.view->removeFromSuperview();
    }
    m_entries = std::move(kept);
    return views;
}

std::shared_ptr<UIView> UIBarItemViews::viewForItem(const UIBarButtonItem* item) const
{
    for (const Entry& entry : m_entries) {
        // The match is by address. An entry whose item has expired locks to null and never matches
        // a non-null item.
        if (entry.item.lock().get() == item)
            return entry.view;
    }
    return nullptr;
}

CGFloat UIBarItemViews::widthOfItem(const UIBarButtonItem& item, const UIView* view, CGFloat height)
{
    if (item.isFixedSpace())
        return std::max<CGFloat>(item.width(), 0);
    if (!view)
        return 0;
    if (item.customView())
        return view->frame().size.width;
    return view->sizeThatFits({ 0, height }).width;
}

} // namespace platform
