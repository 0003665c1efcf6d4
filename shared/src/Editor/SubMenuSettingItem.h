#pragma once

#include "SettingItem.h"

#include <vector>

// A row that opens a page of further settings; it shows "on" or "off" for its own boolean key.
class SubMenuSettingItem : public SettingItem {
public:
    static std::shared_ptr<SubMenuSettingItem> init() { return std::shared_ptr<SubMenuSettingItem>(new SubMenuSettingItem); }

    bool canBeSelected() const override { return true; }
    const std::vector<std::shared_ptr<SettingItem>>& subMenuSettings() const { return m_subMenuSettings; }
    void setSubMenuSettings(std::vector<std::shared_ptr<SettingItem>> settings) { m_subMenuSettings = std::move(settings); }

    void configureCell(QMGroupedTableViewCell& cell) override;

protected:
    SubMenuSettingItem() = default;

private:
    std::vector<std::shared_ptr<SettingItem>> m_subMenuSettings;
};
