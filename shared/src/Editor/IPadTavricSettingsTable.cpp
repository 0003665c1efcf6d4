/*
 * Builds the top-level settings page of the iPad popover. init makes the page, connects its table
 * and only then fills it from topLevelSettings. The list gains the pen page only when the defaults
 * flag is set. viewDidLoad turns scrolling on after the base setup, so a list taller than the
 * popover can scroll.
 */
#include "IPadTavricSettingsTable.h"

#include "MultiValueSettingItem.h"
#include "NSUserDefaults.h"
#include "SubMenuSettingItem.h"
#include "ToggleSettingItem.h"
#include "UITableView.h"

using namespace platform;

std::shared_ptr<IPadTavricSettingsTable> IPadTavricSettingsTable::init()
{
    std::shared_ptr<IPadTavricSettingsTable> page(new IPadTavricSettingsTable);
    page->connectTable();
    page->setSettingItems(page->topLevelSettings());
    return page;
}

std::vector<std::shared_ptr<SettingItem>> IPadTavricSettingsTable::topLevelSettings()
{
    std::vector<std::shared_ptr<SettingItem>> items { brushMonitorSetting(), brushTipVisibleSetting(),
                                                      saveCapturedPhotosSetting(), preserveMetadataSetting(),
                                                      leftieModeSetting() };
    if (NSUserDefaults::standardUserDefaults().boolForKey(applePencilDetectedKey))
        items.insert(items.begin() + 2, applePencilSettings());
    return items;
}

void IPadTavricSettingsTable::viewDidLoad()
{
    IPadSettingsTable::viewDidLoad();
    qmTableView()->setScrollEnabled(true);
}
