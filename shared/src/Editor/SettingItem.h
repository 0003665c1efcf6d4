#pragma once

#include <memory>
#include <string>

class QMGroupedTableViewCell;

namespace platform {
class UIView;
}

// One row of the settings pages, bound to one user-defaults key: its title, the footnote shown
// under it and how it puts itself into a table cell. This base shows the title alone; the
// subclasses add a switch, a slider, a choice or a page of further rows. The pages are made
// anew at each opening and every cell reads the key when it is configured, so a row always shows
// the stored value. Main thread only.
class SettingItem : public std::enable_shared_from_this<SettingItem> {
public:
    static std::shared_ptr<SettingItem> init() { return std::shared_ptr<SettingItem>(new SettingItem); }
    virtual ~SettingItem() = default;

    // Whether the row reacts to a tap (the two kinds that open a page).
    virtual bool canBeSelected() const { return false; }
    // The footnote under the row.
    const std::string& description() const { return m_description; }
    void setDescription(std::string description) { m_description = std::move(description); }
    const std::string& title() const { return m_title; }
    void setTitle(std::string title) { m_title = std::move(title); }
    const std::string& key() const { return m_key; }
    void setKey(std::string key) { m_key = std::move(key); }

    // Puts the item into a cell whose content view holds nothing of another item.
    virtual void configureCell(QMGroupedTableViewCell& cell);

    // The label on the right of a choice or sub-page row, already in the cell.
    static void addValueLabel(QMGroupedTableViewCell& cell, const std::string& text);

protected:
    SettingItem() = default;

private:
    std::string m_description;
    std::string m_title;
    std::string m_key;
};
