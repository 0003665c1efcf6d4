/*
 * Lays out the sign-in permission page as one section with one row. The header and footer are
 * explanation views built from the stored texts. The row shows the logo and the button text as a
 * centred pair. The factory connects the table and turns scrolling off, and viewDidAppear fits the
 * popover to the content, shrinking it if needed. To place the row's logo and text, the code
 * measures the button text in its font and feeds the width to buttonLayoutForTextWidth. Choosing
 * the row only runs the callback.
 */
#include "LoginConfirmationViewController.h"

#include "NSStringDrawing.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "QMUISliderSwitch.h"
#include "UIColor.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UIViewControllerAdditions.h"
#include "UIViewControllerPopoverSizing.h"

#include <cmath>

using namespace platform;

namespace {
constexpr CGFloat rowHeight = 60;
// Used for the header and footer heights and as the explanation view's own height, so the three
// always agree.
constexpr CGFloat explanationHeight = 80;
} // namespace

LoginConfirmationViewController::LoginConfirmationViewController(UITableViewStyle style)
    : QMTableViewController(style)
{
}

std::shared_ptr<LoginConfirmationViewController> LoginConfirmationViewController::initWithStyle(UITableViewStyle style)
{
    auto page = std::make_shared<LoginConfirmationViewController>(style);
    page->connectTable();
    page->qmTableView()->setScrollEnabled(false);
    return page;
}

LoginConfirmationViewController::ButtonLayout LoginConfirmationViewController::buttonLayoutForTextWidth(CGFloat textWidth)
{
    // The 60 makes room for the logo in front of the text. For example, with a 320 pt menu and a
    // 100 pt text: ceil((320 - 160) / 2) = 80, so the text starts at 140 and the logo's centre
    // sits at 102. A text wider than the menu less 60 makes the margin negative.
    const float margin = std::ceil((float(QMUIAppearance::menuWidth()) - float(textWidth + 60)) * 0.5f);
    return { margin + 60, margin + 22 };
}

void LoginConfirmationViewController::viewDidLoad()
{
    QMTableViewController::viewDidLoad();
    // The background view is added after the base class has loaded the table view.
    UIViewControllerAdditions::addConstrainedBackgroundSubview(*this);
}

void LoginConfirmationViewController::viewDidAppear(bool animated)
{
    QMTableViewController::viewDidAppear(animated);
    // Sized after appearing, when the rows have their final heights; forcing lets the popover
    // shrink as well as grow.
    UIViewControllerPopoverSizing::setAppropriatePopoverSizeForceShrinking(*this, true);
}

int64_t LoginConfirmationViewController::tableView_numberOfRowsInSection(UITableView&, int64_t)
{
    return 1;
}

std::shared_ptr<UITableViewCell> LoginConfirmationViewController::tableView_cellForRowAtIndexPath(UITableView& tableView,
                                                                                                NSIndexPath indexPath)
{
    const std::string identifier = "LoginButtonCell";
    // A reused cell that is not a QMGroupedTableViewCell casts to null, and a new one is made
    // instead.
    auto cell = std::dynamic_pointer_cast<QMGroupedTableViewCell>(tableView.dequeueReusableCellWithIdentifier(identifier));
    if (!cell)
        cell = QMGroupedTableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Default, identifier);
    cell->configureGroupPositionAtIndexPath_withTableView(indexPath, tableView);
    cell->textLabel()->setText(m_buttonText);
    cell->textLabel()->setFont(QMUIAppearance::loginConfirmationButtonFont());
    cell->imageView()->setImage(m_logoImage);
    NSTextAttributes attributes;
    attributes.font = cell->textLabel()->font();
    // Before the view is loaded, the text is measured against the menu width and a tall box; only
    // the width is used.
    const CGRect bounds = viewIfLoaded() ? view()->bounds() : CGRectMake(0, 0, QMUIAppearance::menuWidth(), 1000);
    // Measured with the font just set on the label, so the computed layout matches the drawn text.
    const CGFloat width = NSStringDrawing::boundingRectWithSize_options_attributes(
                              m_buttonText, bounds.size, NSStringDrawingUsesLineFragmentOrigin | NSStringDrawingUsesFontLeading,
                              attributes)
                              .size.width;
    const ButtonLayout layout = buttonLayoutForTextWidth(width);
    cell->setTextLabelLeftBoundary(layout.textLabelLeftBoundary);
    cell->setImageCenterX(layout.imageCenterX);
    return cell;
}

CGFloat LoginConfirmationViewController::tableView_heightForRowAtIndexPath(UITableView&, NSIndexPath)
{
    return rowHeight;
}

CGFloat LoginConfirmationViewController::tableView_heightForHeaderInSection(UITableView&, int64_t)
{
    return explanationHeight;
}

CGFloat LoginConfirmationViewController::tableView_heightForFooterInSection(UITableView&, int64_t)
{
    return explanationHeight;
}

std::shared_ptr<UIView> LoginConfirmationViewController::explanationView(const std::string& text, CGFloat labelTop)
{
    const CGFloat width = QMUIAppearance::menuWidth();
    auto view = UIView::initWithFrame(CGRectMake(0, 0, width, explanationHeight));
    // The label is inset 20 pt on each side and fills the view below labelTop.
    auto label = UILabel::initWithFrame(CGRectMake(20, labelTop, width - 40, explanationHeight - labelTop));
    label->setNumberOfLines(0);
    label->setTextColor(QMUIAppearance::detailTextOnBackgroundColor());
    label->setFont(QMUIAppearance::detailExplanationFont());
    label->setBackgroundColor(UIColor::clearColor());
    label->setTextAlignment(NSTextAlignment::Center);
    label->setShadowColor(QMUIAppearance::textShadowColor());
    label->setShadowOffset(QMUIAppearance::textShadowOffset());
    label->setText(text);

    const CGRect first = label->frame();
    NSTextAttributes attributes;
    attributes.font = label->font();
    // Measured with word wrapping inside the label's first frame, giving the size the wrapped
    // lines really use.
    attributes.paragraphStyle = NSParagraphStyle { NSTextAlignment::Natural, NSLineBreakMode::ByWordWrapping };
    const CGSize used
        = NSStringDrawing::boundingRectWithSize_options_attributes(text, first.size, NSStringDrawingUsesLineFragmentOrigin, attributes)
              .size;
    // Shrinks the label to that size and centres it in its first frame, on whole pixels. For
    // example, a 280 pt wide frame at x 20 with 200 pt of text moves to x 60.
    label->setFrame(rect_aligned_to_pixels(first.origin.x + (first.size.width - used.width) * 0.5,
                                           first.origin.y + (first.size.height - used.height) * 0.5, used.width, used.height));
    view->addSubview(label);
    return view;
}

std::shared_ptr<UIView> LoginConfirmationViewController::tableView_viewForHeaderInSection(UITableView&, int64_t)
{
    // The header's label sits 4 pt lower than the footer's, which starts at the top of its view.
    return explanationView(m_headerText, 4);
}

std::shared_ptr<UIView> LoginConfirmationViewController::tableView_viewForFooterInSection(UITableView&, int64_t)
{
    return explanationView(m_footerText, 0);
}

void LoginConfirmationViewController::tableView_didSelectRowAtIndexPath(UITableView&, NSIndexPath)
{
    // With no callback set, choosing the row does nothing, and the row is not deselected here.
    if (m_callback)
        m_callback();
}
