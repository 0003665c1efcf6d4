#pragma once

#include "IPadSettingsTable.h"

// The top level of the settings popover: brush monitor, brush tip, (once a pen was seen) pen
// pressure, camera photo saving, metadata and left-handed mode.
class IPadTavricSettingsTable : public IPadSettingsTable {
public:
    // Set at a stylus's first touch.
    static constexpr const char* applePencilDetectedKey = "ApplePencilDetectedKey";

    static std::shared_ptr<IPadTavricSettingsTable> init();

    std::vector<std::shared_ptr<SettingItem>> topLevelSettings() override;
    void viewDidLoad() override;

protected:
    IPadTavricSettingsTable() = default;
};
