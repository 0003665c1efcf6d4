#pragma once

#include "SettingItem.h"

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

    // The index of the stored choice; 0 (the first choice) when the key holds no integer-valued
    // number or one outside the names. Nothing is written back until the user picks a choice.
    size_t selectedIndex() const;
    void configureCell(QMGroupedTableViewCell& cell) override;

protected:
    MultiValueSettingItem() = default;

private:
    std::vector<std::string> m_valueStrings;
};
