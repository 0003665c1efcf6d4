/*
 * Builds the settings rows and shows them as a grouped table, one section per item and one row per
 * section. Every table callback finds its item through itemForSection, which gives null outside
 * the list rather than reading out of range. Sliders get a custom header that carries their title.
 * Every section gets a footer view sized from the item's footnote text. Only items whose
 * canBeSelected is true can be highlighted or selected.
 */
#include "SettingsTable.h"

#include "MultiValueSettingItem.h"
#include "NSBundle.h"
#include "NSStringDrawing.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "SliderSettingItem.h"
#include "SubMenuSettingItem.h"
#include "ToggleSettingItem.h"
#include "UIColor.h"
#include "UIImageView.h"
#include "UILabel.h"

#include <cmath>

using namespace platform;

namespace {

constexpr CGFloat footnoteMaximumHeight = 1000;
constexpr CGFloat headerLabelLeft = 13;
constexpr CGFloat headerLabelBottomInset = 4;

// Title and footnote pass through localization; the key is stored unchanged.
template<typename Item>
std::shared_ptr<Item> makeSetting(const std::string& title, const std::string& key, const std::string& footnote)
{
    auto item = Item::init();
    item->setTitle(NSLocalizedString(title));
    item->setKey(key);
    item->setDescription(NSLocalizedString(footnote));
    return item;
}

std::shared_ptr<SliderSettingItem> sliderSetting(const std::string& title, const std::string& key,
                                                 const std::string& footnote, float maximum)
{
    auto item = makeSetting<SliderSettingItem>(title, key, footnote);
    // Every slider starts at 0; only the top differs: 1 for the force thresholds and 10 for the
    // size increase.
    item->setMinValue(0);
    item->setMaxValue(maximum);
    return item;
}

const char* const pressureFootnote
    = "When enabled, you can apply more pressure with your Apple Pencil to increase the brush size as you are painting.";

} // namespace

SettingsTable::SettingsTable()
    : QMTableViewController(UITableViewStyle::Grouped)
{
}

std::shared_ptr<SettingsTable> SettingsTable::initWithSettingItems(std::vector<std::shared_ptr<SettingItem>> items)
{
    std::shared_ptr<SettingsTable> page(new SettingsTable);
    page->connectTable();
    page->m_settingItems = std::move(items);
    return page;
}

std::shared_ptr<SettingsTable> SettingsTable::init()
{
    // The list is filled after construction from topLevelSettings; on this class that gives an
    // empty page.
    auto page = initWithSettingItems({});
    page->m_settingItems = page->topLevelSettings();
    return page;
}

std::shared_ptr<SettingItem> SettingsTable::itemForSection(int64_t section) const
{
    // Negative and past-the-end sections both give null, and every caller here checks for it.
    if (section < 0 || uint64_t(section) >= m_settingItems.size())
        return nullptr;
    return m_settingItems[size_t(section)];
}

// MARK: - Rows

std::shared_ptr<ToggleSettingItem> SettingsTable::brushMonitorSetting()
{
    return makeSetting<ToggleSettingItem>("Brush monitor", "ShowLoupeKey",
                                          "Shows a picture-in-picture view of the area around the brush.");
}

std::shared_ptr<ToggleSettingItem> SettingsTable::brushTipVisibleSetting()
{
    return makeSetting<ToggleSettingItem>("Brush tip visible", "ShowBrushKey",
                                          "Shows the brush on screen as a white circle while drawing.");
}

std::shared_ptr<SubMenuSettingItem> SettingsTable::applePencilSettings()
{
    // The sub-page row and the first toggle on its page share one key, so both are bound to the
    // same stored value.
    auto item = makeSetting<SubMenuSettingItem>("Apple Pencil pressure", "3DTouchBrushControlEnabledKey", pressureFootnote);
    item->setSubMenuSettings({
        makeSetting<ToggleSettingItem>("Pressure sensitive brush", "3DTouchBrushControlEnabledKey", pressureFootnote),
        sliderSetting("LOWER FORCE THRESHOLD", "3DTouchThresholdKey",
                      "The minimum force required before the brush starts increasing in size.", 1),
        sliderSetting("UPPER FORCE THRESHOLD", "3DTouchUpperThresholdKey",
                      "The maximum force beyond which the brush stops increasing in size.", 1),
        sliderSetting("MAXIMUM BRUSH SIZE INCREASE", "3DTouchMaxSizeIncreaseKey",
                      "This setting controls by how much the brush size will increase when you press harder on the screen.", 10),
    });
    return item;
}

std::shared_ptr<MultiValueSettingItem> SettingsTable::saveCapturedPhotosSetting()
{
    auto item = makeSetting<MultiValueSettingItem>("Save camera photos", "SavePhotosKey",
                                                   "Save original photos taken with the camera to your photo library.");
    // The stored index picks from these names in order: 0, 1 or 2.
    item->setValueStrings({ NSLocalizedString("always"), NSLocalizedString("ask me"), NSLocalizedString("never") });
    return item;
}

std::shared_ptr<ToggleSettingItem> SettingsTable::preserveMetadataSetting()
{
    return makeSetting<ToggleSettingItem>(
        "Preserve photo metadata", "PreserveMetadataKey",
        "If enabled, saved images will have the metadata (such as GPS location and capture date) of the original photo.");
}

std::shared_ptr<ToggleSettingItem> SettingsTable::leftieModeSetting()
{
    return makeSetting<ToggleSettingItem>("Left handed mode", "LeftieModeKey",
                                          "Turn on if you are left handed. It affects the positioning of the brush monitor.");
}

// MARK: - Table

int64_t SettingsTable::numberOfSectionsInTableView(UITableView&) { return int64_t(m_settingItems.size()); }

int64_t SettingsTable::tableView_numberOfRowsInSection(UITableView&, int64_t) { return 1; }

std::shared_ptr<UITableViewCell> SettingsTable::tableView_cellForRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath)
{
    // The identifier is shared with the choices page, so both pages reuse cells under one name.
    auto cell = std::dynamic_pointer_cast<QMGroupedTableViewCell>(tableView.dequeueReusableCellWithIdentifier(cellIdentifier));
    if (!cell)
        cell = QMGroupedTableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Default, std::string(cellIdentifier));
    // A reused cell may have shown another kind of setting: only the cell's own parts stay.
    const auto subviews = cell->contentView()->subviews();
    for (const auto& subview : subviews) {
        const UIView* view = subview.get();
        // The text, detail and image views belong to the cell and are kept. Anything else was
        // added by an earlier item's configureCell, such as a value label or a slider.
        if (view != cell->textLabel().get() && view != cell->detailTextLabel().get() && view != cell->imageView().get())
            subview->removeFromSuperview();
    }
    // A section outside the list leaves the cell as cleared, with no item configured.
    if (auto item = itemForSection(indexPath.section))
        item->configureCell(*cell);
    return cell;
}

CGFloat SettingsTable::tableView_heightForHeaderInSection(UITableView&, int64_t section)
{
    // Sliders get the taller sliderHeaderHeight (65) because their title sits there instead of in
    // the row; other sections get the untitled standard height.
    if (std::dynamic_pointer_cast<SliderSettingItem>(itemForSection(section)))
        return sliderHeaderHeight;
    return QMUIAppearance::headerHeightForSectionWithTitle(false);
}

std::shared_ptr<UIView> SettingsTable::tableView_viewForHeaderInSection(UITableView&, int64_t section)
{
    auto item = std::dynamic_pointer_cast<SliderSettingItem>(itemForSection(section));
    // Sections that are not sliders return no header view of their own.
    if (!item)
        return nullptr;
    const CGFloat width = view()->bounds().width();
    auto header = UIView::initWithFrame({ { 0, 0 }, { width, sliderHeaderHeight } });
    auto label = UILabel::init();
    label->setText(item->title());
    label->setFont(QMUIAppearance::tableHeadingFont());
    label->setTextColor(QMUIAppearance::detailTextOnBackgroundColor());
    label->setShadowColor(QMUIAppearance::textShadowColor());
    label->setShadowOffset(QMUIAppearance::textShadowOffset());
    label->setBackgroundColor(UIColor::clearColor());
    label->sizeToFit();
    const CGSize size = label->frame().size;
    // The label sits 13 points in, with its bottom 4 points above the header's bottom; a 17-point
    // label lands at y = 65 - 4 - 17 = 44.
    label->setFrame({ { headerLabelLeft, sliderHeaderHeight - headerLabelBottomInset - size.height }, size });
    header->addSubview(label);
    return header;
}

CGFloat SettingsTable::heightForFootnoteSection(int64_t section)
{
    auto item = itemForSection(section);
    // With no item the text is empty, and the height comes from the insets alone.
    const std::string text = item ? item->description() : std::string();
    NSTextAttributes attributes;
    attributes.font = QMUIAppearance::settingsFootnoteFont();
    attributes.paragraphStyle = NSParagraphStyle {};
    attributes.paragraphStyle->lineBreakMode = NSLineBreakMode::ByWordWrapping;
    // With a 320-point view the text wraps in 320 - 13 - 14 = 293 points.
    const CGFloat width = view()->bounds().width() - m_footnoteInsets.left - m_footnoteInsets.right;
    const CGRect box = NSStringDrawing::boundingRectWithSize_options_attributes(
        text, { std::max<CGFloat>(width, 1), footnoteMaximumHeight },
        NSStringDrawingUsesLineFragmentOrigin | NSStringDrawingUsesFontLeading, attributes);
    // A text 31.2 points high gives 31.2 + 6 + 0 = 37.2, rounded up to 38.
    return std::ceil(box.height() + m_footnoteInsets.top + m_footnoteInsets.bottom);
}

CGFloat SettingsTable::tableView_heightForFooterInSection(UITableView&, int64_t section)
{
    return heightForFootnoteSection(section);
}

std::shared_ptr<UIView> SettingsTable::footnoteViewForSection(int64_t section, CGFloat height)
{
    const CGFloat width = view()->bounds().width();
    auto container = UIView::initWithFrame({ { 0, 0 }, { width, height } });
    // The label's height comes from the measured footnote less the insets, not from the container
    // height passed in.
    const CGFloat footnoteHeight = heightForFootnoteSection(section);
    auto label = UILabel::initWithFrame({ { m_footnoteInsets.left, m_footnoteInsets.top },
                                          { width - m_footnoteInsets.left - m_footnoteInsets.right,
                                            footnoteHeight - m_footnoteInsets.top - m_footnoteInsets.bottom } });
    auto item = itemForSection(section);
    label->setText(item ? item->description() : std::string());
    label->setBackgroundColor(UIColor::clearColor());
    label->setTextColor(QMUIAppearance::detailTextOnBackgroundColor());
    label->setShadowColor(UIColor::colorWithWhite_alpha(0, 0.3));
    label->setShadowOffset({ 0, 0.5 });
    label->setFont(QMUIAppearance::settingsFootnoteFont());
    // Zero lines lets the label wrap onto as many lines as the measurement allowed for.
    label->setNumberOfLines(0);
    label->setLineBreakMode(NSLineBreakMode::ByWordWrapping);
    container->addSubview(label);
    return container;
}

std::shared_ptr<UIView> SettingsTable::tableView_viewForFooterInSection(UITableView& tableView, int64_t section)
{
    // Footer height and footer view use the same measurement, so the space reserved matches the
    // label's frame.
    return footnoteViewForSection(section, tableView_heightForFooterInSection(tableView, section));
}

bool SettingsTable::tableView_shouldHighlightRowAtIndexPath(UITableView&, NSIndexPath indexPath)
{
    auto item = itemForSection(indexPath.section);
    // Rows whose item can't be selected don't highlight when touched.
    return item && item->canBeSelected();
}

std::optional<NSIndexPath> SettingsTable::tableView_willSelectRowAtIndexPath(UITableView&, NSIndexPath indexPath)
{
    auto item = itemForSection(indexPath.section);
    // Returning no index path cancels the selection.
    if (!item || !item->canBeSelected())
        return std::nullopt;
    return indexPath;
}
