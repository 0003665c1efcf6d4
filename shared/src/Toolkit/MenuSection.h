/*
 * Holds one section of a menu page as plain data: an optional header title, the shared MenuItem
 * rows, and an extra footer space that MenuTableController uses in place of the default footer
 * height only when it is above 0. The factories build a section on the heap for shared use. The
 * setters replace values wholesale and check nothing.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

class MenuItem;

// The rows of a menu page under one optional header, with an optional space below them in place
// of the page's footer height.
class MenuSection {
public:
    // Items and title are taken by value so callers can move them in without a copy.
    static std::shared_ptr<MenuSection> menuSectionWithItems_title(std::vector<std::shared_ptr<MenuItem>> items,
                                                                   std::optional<std::string> title)
    {
        auto section = std::make_shared<MenuSection>();
        section->setMenuItems(std::move(items));
        section->setSectionTitle(std::move(title));
        return section;
    }
    static std::shared_ptr<MenuSection> menuSectionWithItems(std::vector<std::shared_ptr<MenuItem>> items)
    {
        return menuSectionWithItems_title(std::move(items), std::nullopt);
    }

    const std::optional<std::string>& sectionTitle() const { return m_sectionTitle; }
    void setSectionTitle(std::optional<std::string> title) { m_sectionTitle = std::move(title); }
    const std::vector<std::shared_ptr<MenuItem>>& menuItems() const { return m_menuItems; }
    void setMenuItems(std::vector<std::shared_ptr<MenuItem>> items) { m_menuItems = std::move(items); }
    double extraSpaceBelowSection() const { return m_extraSpaceBelowSection; }
    void setExtraSpaceBelowSection(double space) { m_extraSpaceBelowSection = space; }

private:
    std::optional<std::string> m_sectionTitle;
    std::vector<std::shared_ptr<MenuItem>> m_menuItems;
    // 0 means no extra space; the table treats negative values the same way, because it only uses
    // values above 0.
    double m_extraSpaceBelowSection = 0;
};
