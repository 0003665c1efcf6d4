/*
 * Fills a settings cell with an item's title, and adds the right-hand value label that choice and
 * sub-page rows use.
 */
#include "SettingItem.h"

#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "UILabel.h"

using namespace platform;

namespace {

constexpr CGFloat valueLabelTrailingInset = 10;

} // namespace

void SettingItem::configureCell(QMGroupedTableViewCell& cell)
{
    // A reused cell may still carry another row's disclosure indicator; the base row shows none.
    cell.setAccessoryType(UITableViewCellAccessoryType::None);
    cell.textLabel()->setText(m_title);
}

void SettingItem::addValueLabel(QMGroupedTableViewCell& cell, const std::string& text)
{
    auto label = UILabel::init();
    label->setText(text);
    label->setTextColor(QMUIAppearance::textColor());
    label->setHighlightedTextColor(QMUIAppearance::highlightedTextColor());
    label->setBackgroundColor(UIColor::clearColor());
    label->setFont(QMUIAppearance::menuItemFont());
    label->setShadowColor(QMUIAppearance::textShadowColor());
    label->setShadowOffset(QMUIAppearance::textShadowOffset());
    label->sizeToFit();
    // Placed in the content view as it is now; the margins keep it right and centred as the
    // cell lays the content view out.
    const auto& content = cell.contentView();
    const CGRect bounds = content->bounds();
    const CGSize size = label->frame().size;
    // With a 300×44 content view and a 60×20 label, the origin is (230, 12): 10 points from the
    // right edge and centred vertically.
    label->setFrame({ { bounds.width() - valueLabelTrailingInset - size.width, (bounds.height() - size.height) / 2 }, size });
    label->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleTopMargin
                               | UIViewAutoresizingFlexibleBottomMargin);
    content->addSubview(label);
}
