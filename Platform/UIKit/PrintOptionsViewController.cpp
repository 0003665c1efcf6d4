/*
 * Builds the print options page as a grouped table. Its rows are read live from the print
 * controller's offered destinations, copy count and media sizes, and its taps and buttons write
 * back into that controller. The page, its bar buttons, its key command and its stepper closures
 * all hold the controller only weakly, so each path first locks it and shows or does nothing once
 * it is gone. Every change ends in reload(), which refetches all rows and resizes the popover.
 * reload() does nothing until loadView has made the table.
 */
#include "PrintOptionsViewController.h"

#include "UIButton.h"
#include "UIColor.h"
#include "UIFont.h"
#include "UILabel.h"
#include "UINavigationItem.h"
#include "UIBarButtonItem.h"
#include "UIPrintInteractionController.h"
#include "UITableView.h"
#include "UITableViewCell.h"

namespace platform {

std::shared_ptr<PrintOptionsViewController> PrintOptionsViewController::initWithPrintController(
    const std::shared_ptr<UIPrintInteractionController>& controller)
{
    // The constructor is private, so the page is built with new and handed straight to a
    // shared_ptr; loadView's shared_from_this relies on that ownership.
    auto page = std::shared_ptr<PrintOptionsViewController>(new PrintOptionsViewController());
    page->m_controller = controller;
    page->setTitle("Printer Options");
    std::weak_ptr<UIPrintInteractionController> weak = controller;
    // The closures capture a weak pointer, so the page's own bar items never keep the controller
    // alive.
    page->navigationItem()->setLeftBarButtonItem(UIBarButtonItem::initWithTitle_style_action("Cancel", UIBarButtonItemStyle::Plain, [weak](UIBarButtonItem&) {
        if (auto controller = weak.lock())
            controller->cancel();
    }));
    page->navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithTitle_style_action("Print", UIBarButtonItemStyle::Done, [weak](UIBarButtonItem&) {
        if (auto controller = weak.lock())
            controller->print();
    }));
    return page;
}

namespace {

std::shared_ptr<UIColor> stepperTitleColor() { return UIColor::colorWithRed_green_blue_alpha(0, 0.36, 0.78, 1); }

} // namespace

std::vector<UIKeyCommand> PrintOptionsViewController::keyCommands() const
{
    std::weak_ptr<UIPrintInteractionController> weak = m_controller;
    // One command: Return with no modifier flags prints, through the same weak pointer as the
    // Print button.
    return { { "\r", 0, "Print", [weak] {
                  if (auto controller = weak.lock())
                      controller->print();
              } } };
}

std::string PrintOptionsViewController::copiesText(int copies)
{
    // copiesText(1) gives "1 Copy", copiesText(2) gives "2 Copies", and copiesText(0) gives "0
    // Copies".
    return std::to_string(copies) + (copies == 1 ? " Copy" : " Copies");
}

void PrintOptionsViewController::loadView()
{
    m_table = UITableView::initWithFrame_style(CGRectMake(0, 0, pageWidth, 400), UITableViewStyle::Grouped);
    // The table holds its data source and delegate as weak pointers to this page. They stay valid
    // only while the page itself is owned by a shared_ptr.
    auto self = std::static_pointer_cast<PrintOptionsViewController>(shared_from_this());
    m_table->setDataSource(std::weak_ptr<UITableViewDataSource>(self));
    m_table->setDelegate(std::weak_ptr<UITableViewDelegate>(self));
    setView(m_table);
    // Sizes the popover for the rows known when the view first loads.
    reload();
}

void PrintOptionsViewController::reload()
{
    if (!m_table)
        return;
    m_table->reloadData();
    auto controller = m_controller.lock();
    // One row per destination and per media size, plus the single copies row; with no controller
    // only that row counts. For example, 3 destinations and 4 sizes give 8 rows, so 168 + 8 × 44 =
    // 520 points. With 11 rows the sum would be 652, so the height stays at 620.
    const size_t rows = (controller ? controller->offeredDestinations().size() + controller->offeredMediaSizes().size() : 0) + 1;
    // Every row shows, up to what a popover beside the toolbar has room for.
    setPreferredContentSize(CGSizeMake(pageWidth, std::min<CGFloat>(620, 3 * 56 + CGFloat(rows) * 44)));
}

int64_t PrintOptionsViewController::tableView_numberOfRowsInSection(UITableView&, int64_t section)
{
    auto controller = m_controller.lock();
    if (!controller)
        return 0;
    switch (section) {
    case Destinations:
        return int64_t(controller->offeredDestinations().size());
    case Copies:
        return 1;
    case Media:
        return int64_t(controller->offeredMediaSizes().size());
    }
    // Any section outside the three has no rows.
    return 0;
}

std::optional<std::string> PrintOptionsViewController::tableView_titleForHeaderInSection(UITableView&, int64_t section)
{
    switch (section) {
    case Destinations:
        return std::string("Printer");
    case Copies:
        return std::string("Copies");
    case Media:
        return std::string("Paper Size");
    }
    return std::nullopt;
}

std::shared_ptr<UITableViewCell> PrintOptionsViewController::tableView_cellForRowAtIndexPath(UITableView&, NSIndexPath indexPath)
{
    // A paper's size shows at the right of its name.
    auto cell = UITableViewCell::initWithStyle_reuseIdentifier(
        int64_t(indexPath.section) == Media ? UITableViewCellStyle::Value1 : UITableViewCellStyle::Default, std::nullopt);
    // Once the controller is gone, each row is an empty cell of the right style.
    auto controller = m_controller.lock();
    if (!controller)
        return cell;
    const size_t row = size_t(indexPath.row());
    switch (int64_t(indexPath.section)) {
    case Destinations:
        // The bound check keeps a list that shrank since the row count was taken from indexing
        // past its end.
        if (row < controller->offeredDestinations().size()) {
            cell->textLabel()->setText(controller->offeredDestinations()[row].name);
            // Destinations are marked by index, unlike media sizes, which are marked by name.
            if (row == controller->selectedDestination())
                cell->setAccessoryType(UITableViewCellAccessoryType::Checkmark);
        }
        break;
    case Copies: {
        cell->textLabel()->setText(copiesText(controller->copies()));
        cell->setSelectionStyle(UITableViewCellSelectionStyle::None);
        // Holds both keys. Two 44-point buttons at x 0 and x 52 end at 96, leaving 8 points
        // between them.
        auto buttons = UIView::initWithFrame(CGRectMake(0, 0, 96, 32));
        std::weak_ptr<UIPrintInteractionController> weak = controller;
        // The page is captured weakly too, so a button kept by a cell never keeps the page alive.
        std::weak_ptr<PrintOptionsViewController> page = std::static_pointer_cast<PrintOptionsViewController>(shared_from_this());
        int index = 0;
        for (const auto& [title, step] : { std::pair<const char*, int> { "\u2212", -1 }, std::pair<const char*, int> { "+", 1 } }) {
            // Keys of their own, 44 by 32 points, in a blue dark enough to read on their grey
            // (over 5:1) as the system's lighter blue would not.
            auto button = UIButton::buttonWithType(UIButtonType::System);
            button->setTitle_forState(title, UIControlStateNormal);
            button->setTitleColor_forState(stepperTitleColor(), UIControlStateNormal);
            button->setTitleColor_forState(UIColor::colorWithWhite_alpha(0.55, 1), UIControlStateDisabled);
            button->titleLabel()->setFont(UIFont::boldSystemFontOfSize(22));
            button->setBackgroundColor(UIColor::colorWithWhite_alpha(0.93, 1));
            button->setCornerRadius(6);
            button->setFrame(CGRectMake(index++ * 52, 0, 44, 32));
            // The key states keep the count in range, since the handler adds its step without
            // checking. Minus is off at 1 copy and plus is off at maximumCopies (99). Each press
            // reloads the table, which rebuilds this cell with fresh states.
            button->setEnabled(step < 0 ? controller->copies() > 1 : controller->copies() < maximumCopies);
            button->addTarget_forControlEvents([weak, page, step = step](UIControl&, UIEvent*) {
                auto controller = weak.lock();
                if (!controller)
                    return;
                controller->setCopies(controller->copies() + step);
                if (auto self = page.lock())
                    self->reload();
            }, UIControlEventTouchUpInside);
            buttons->addSubview(button);
        }
        cell->setAccessoryView(buttons);
        break;
    }
    case Media:
        if (row < controller->offeredMediaSizes().size()) {
            const std::string& media = controller->offeredMediaSizes()[row];
            // Shows the media's title when one exists at that index, otherwise its raw name. The
            // detail text is set only when the cell has a detail label, which the Value1 style
            // gives.
            cell->textLabel()->setText(row < controller->offeredMediaTitles().size() ? controller->offeredMediaTitles()[row] : media);
            if (row < controller->offeredMediaDetails().size() && cell->detailTextLabel())
                cell->detailTextLabel()->setText(controller->offeredMediaDetails()[row]);
            // Compares by media name, so the mark follows the chosen size even if the list's order
            // changes.
            if (media == controller->selectedMediaSize())
                cell->setAccessoryType(UITableViewCellAccessoryType::Checkmark);
        }
        break;
    }
    return cell;
}

void PrintOptionsViewController::tableView_didSelectRowAtIndexPath(UITableView&, NSIndexPath indexPath)
{
    auto controller = m_controller.lock();
    if (!controller)
        return;
    const size_t row = size_t(indexPath.row());
    // Destinations are chosen by row index; a media size is chosen by the name found at that row.
    if (int64_t(indexPath.section) == Destinations)
        controller->selectDestination(row);
    else if (int64_t(indexPath.section) == Media && row < controller->offeredMediaSizes().size())
        controller->selectMediaSize(controller->offeredMediaSizes()[row]);
    // A choice made, the next Return prints.
    if (m_table)
        m_table->setKeyFocusIndexPath(std::nullopt);
    // Reload redraws the checkmarks and resizes the popover. A new destination can bring a
    // different list of media sizes.
    reload();
}

} // namespace platform
