/*
 * Factories for menu rows that build on one another: each richer factory calls a simpler one and
 * then sets the one property it adds, so the title, action and disclosure flag are always set in
 * one place.
 */
#include "MenuItem.h"

#include "UIImage.h"

std::shared_ptr<MenuItem> MenuItem::menuItemWithTitle_disclosureIndicator_actionBlock(std::string title,
                                                                                       bool disclosureIndicator,
                                                                                       ActionBlock action)
{
    // Starts from a default row, so the icon, detail text, row height and the disabled and
    // reachability flags keep their defaults unless a later factory sets them.
    auto item = init();
    item->setTitle(std::move(title));
    item->setActionBlock(std::move(action));
    item->setShowDisclosureIndicator(disclosureIndicator);
    return item;
}

std::shared_ptr<MenuItem> MenuItem::menuItemWithTitle_icon_disclosureIndicator_actionBlock(
    std::string title, std::shared_ptr<platform::UIImage> icon, bool disclosureIndicator, ActionBlock action)
{
    // The icon is set after the base factory returns, so a null icon simply leaves the row without
    // one.
    auto item = menuItemWithTitle_disclosureIndicator_actionBlock(std::move(title), disclosureIndicator,
                                                                  std::move(action));
    item->setIcon(std::move(icon));
    return item;
}

std::shared_ptr<MenuItem> MenuItem::menuItemWithTitle_icon_detailText_disclosureIndicator_actionBlock(
    std::string title, std::shared_ptr<platform::UIImage> icon, std::optional<std::string> detailText,
    bool disclosureIndicator, ActionBlock action)
{
    auto item = menuItemWithTitle_icon_disclosureIndicator_actionBlock(std::move(title), std::move(icon),
                                                                       disclosureIndicator, std::move(action));
    // Passing no detail text leaves the row without a second line, the same as the simpler
    // factory.
    item->setDetailText(std::move(detailText));
    return item;
}

std::shared_ptr<MenuItem> MenuItem::menuItemWithTitle_icon_reachableRequired_disclosureIndicator_actionBlock(
    std::string title, std::shared_ptr<platform::UIImage> icon, bool reachableRequired, bool disclosureIndicator,
    ActionBlock action)
{
    auto item = menuItemWithTitle_icon_disclosureIndicator_actionBlock(std::move(title), std::move(icon),
                                                                       disclosureIndicator, std::move(action));
    item->setReachableRequired(reachableRequired);
    return item;
}
