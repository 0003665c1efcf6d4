/*
 * Makes the switch for a boolean setting row and places it against the row's right edge. The
 * switch starts from the stored value of the item's key and writes each change back. Each
 * configureCell call adds a fresh switch to the cell's content view.
 */
#include "ToggleSettingItem.h"

#include "NSUserDefaults.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "UIColor.h"
#include "UISwitch.h"

using namespace platform;

namespace {

constexpr CGFloat switchTrailingInset = 18;

} // namespace

std::shared_ptr<UISwitch> ToggleSettingItem::switchForGlobalKey()
{
    auto control = UISwitch::init();
    control->setOn_animated(NSUserDefaults::standardUserDefaults().boolForKey(key()), false);
    control->setOnTintColor(UIColor::colorWithRed_green_blue_alpha(60 / 255.0, 150 / 255.0, 75 / 255.0, 1));
    control->setThumbTintColor(QMUIAppearance::textColor());
    control->setTintColor(QMUIAppearance::textColor());
    // The handler keeps its own copy of the key and does not capture this, so a later toggle never
    // reaches back to the item.
    const std::string boundKey = key();
    control->addTarget_forControlEvents(
        [boundKey](UIControl& sender, UIEvent*) {
            auto& defaults = NSUserDefaults::standardUserDefaults();
            defaults.setBool_forKey(static_cast<UISwitch&>(sender).isOn(), boundKey);
            defaults.synchronize();
        },
        UIControlEventValueChanged);
    return control;
}

void ToggleSettingItem::configureCell(QMGroupedTableViewCell& cell)
{
    SettingItem::configureCell(cell);
    auto control = switchForGlobalKey();
    const auto& content = cell.contentView();
    const CGRect bounds = content->bounds();
    const CGSize size = control->intrinsicContentSize();
    // For a 320 x 44 content view and a 51 x 31 switch, the origin is (320 - 18 - 51, (44 - 31) /
    // 2) = (251, 6.5).
    control->setFrame({ { bounds.width() - switchTrailingInset - size.width, (bounds.height() - size.height) / 2 }, size });
    // The flexible margins keep the switch 18 points from the right edge and vertically centred as
    // the row resizes.
    control->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleTopMargin
                                 | UIViewAutoresizingFlexibleBottomMargin);
    content->addSubview(control);
}
