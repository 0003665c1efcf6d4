#pragma once

#include "SettingItem.h"

#include <optional>
#include <vector>

// A setting with named choices; the key holds the index of the chosen name. Its row shows the
// chosen name and opens the page of choices.
class MultiValueSettingItem : public SettingItem {
public:
    static std::shared_ptr<MultiValueSettingItem> init()
    {
        return std::shared_ptr<MultiValueSettingItem>(new MultiValueSettingItem);
    }

    bool canBeSelected() const override { return true; }
    const std::vector<std::string>& valueStrings() const { return m_valueStrings; }
    void setValueStrings(std::vector<std::string> strings) { m_valueStrings = std::move(strings); }

    // The index of the stored choice, the key read as an integer as its consumers read it; none
    // when that is no index of a name (the row then shows no value and its page checks nothing,
    // as the program does nothing for such a value). Nothing is written back until the user picks.
    std::optional<size_t> selectedIndex() const;
    void configureCell(QMGroupedTableViewCell& cell) override;

protected:
    MultiValueSettingItem() = default;

private:
    std::vector<std::string> m_valueStrings;
};
