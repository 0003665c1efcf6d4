#pragma once

#include "SettingItem.h"

namespace platform {
class UISwitch;
}

// A boolean setting shown as a switch at the right of its row; a toggle is written and the user
// defaults synchronised at once.
class ToggleSettingItem : public SettingItem {
public:
    static std::shared_ptr<ToggleSettingItem> init() { return std::shared_ptr<ToggleSettingItem>(new ToggleSettingItem); }

    // A switch showing the key's boolean that writes it when toggled.
    std::shared_ptr<platform::UISwitch> switchForGlobalKey();
    void configureCell(QMGroupedTableViewCell& cell) override;

protected:
    ToggleSettingItem() = default;
};
