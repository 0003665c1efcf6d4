/*
 * Holds what a navigation bar shows for one screen. Every setter stores its value and then calls
 * changed(), which runs the handler that the showing bar installs. Items come only from
 * initWithTitle, because the constructor is private.
 */
#include "UINavigationItem.h"

#include "UIBarButtonItem.h"
#include "UIView.h"

namespace platform {

std::shared_ptr<UINavigationItem> UINavigationItem::initWithTitle(std::string title)
{
    auto item = std::shared_ptr<UINavigationItem>(new UINavigationItem);
    item->m_title = std::move(title);
    return item;
}

// With no handler set, a change is stored but nobody is told of it.
void UINavigationItem::changed()
{
    if (m_changeHandler)
        m_changeHandler();
}

void UINavigationItem::setTitle(std::string title)
{
    m_title = std::move(title);
    changed();
}

void UINavigationItem::setTitleView(std::shared_ptr<UIView> view)
{
    m_titleView = std::move(view);
    changed();
}

void UINavigationItem::setLeftBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items)
{
    // Null entries are dropped, so every stored item is non-null and leftBarButtonItem returns
    // either a real item or null for an empty list.
    std::erase(items, nullptr);
    m_leftItems = std::move(items);
    changed();
}

void UINavigationItem::setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item)
{
    // A null item clears the list rather than storing a list holding one null entry.
    setLeftBarButtonItems(item ? std::vector { std::move(item) } : std::vector<std::shared_ptr<UIBarButtonItem>>());
}

void UINavigationItem::setRightBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items)
{
    std::erase(items, nullptr);
    m_rightItems = std::move(items);
    changed();
}

void UINavigationItem::setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item)
{
    setRightBarButtonItems(item ? std::vector { std::move(item) } : std::vector<std::shared_ptr<UIBarButtonItem>>());
}

void UINavigationItem::setBackBarButtonItem(std::shared_ptr<UIBarButtonItem> item)
{
    m_backItem = std::move(item);
    changed();
}

void UINavigationItem::setHidesBackButton(bool hides)
{
    m_hidesBackButton = hides;
    changed();
}

} // namespace platform
