/*
 * Builds and lays out one table row: a default grey selected background, a content view holding an
 * image view and one or two labels as the cell style asks, an optional accessory (a custom view or
 * a drawn built-in mark) and a bottom hairline separator. Selection and highlight both feed
 * updateSelectionAppearance, which shows one selected background and highlights the labels and
 * image. Each layoutSubviews pass creates the editing control and Delete button when they are
 * needed and removes them when they are not. Their taps go back to the owning table (m_table)
 * through showDeleteConfirmationForCell or commitEditingForCell. The pass then narrows the content
 * view from the left by the control and from the right by the Delete button and accessory, and
 * places the labels and separator in what is left.
 */
#include "UITableViewCell.h"

#include "UIButton.h"
#include "UIColor.h"
#include "UIControl.h"
#include "UIFont.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UIKitMainThread.h"
#include "UILabel.h"
#include "UIScreen.h"
#include "UITableView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// The built-in accessory marks, drawn in the platform's manner: a grey chevron, a check mark in
// the tint colour, an info circle for the detail button (with a chevron after it for the
// detail-disclosure type).
class AccessoryMarkView : public UIView {
public:
    // The bounds are sized here because the cell's layout reads the accessory's size from bounds()
    // before it places it.
    static std::shared_ptr<AccessoryMarkView> make(UITableViewCellAccessoryType type)
    {
        auto view = std::shared_ptr<AccessoryMarkView>(new AccessoryMarkView(type));
        view->setBounds({ {}, sizeFor(type) });
        return view;
    }

    // The detail-disclosure width is the 22-point circle, a gap of 15 and the chevron's 8, which
    // drawRect draws at x = 45 - 8 = 37. None gets a zero size.
    static CGSize sizeFor(UITableViewCellAccessoryType type)
    {
        switch (type) {
        case UITableViewCellAccessoryType::DisclosureIndicator:
            return { 8, 13 };
        case UITableViewCellAccessoryType::Checkmark:
            return { 14, 11 };
        case UITableViewCellAccessoryType::DetailButton:
            return { 22, 22 };
        case UITableViewCellAccessoryType::DetailDisclosureButton:
            return { 22 + 15 + 8, 22 };
        case UITableViewCellAccessoryType::None:
            break;
        }
        return {};
    }

    // The 1.5-point insets keep the round-capped, 2-wide strokes inside the bounds. For example,
    // the chevron's tip at x + 6.5 plus half the line width reaches 7.5 of its 8 points.
    void drawRect(cairo_t* cr, CGRect) override
    {
        const CGSize size = bounds().size;
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        auto chevron = [&](CGFloat x) {
            UIColor::colorWithWhite_alpha(0.78, 1)->setSourceOn(cr);
            cairo_set_line_width(cr, 2);
            cairo_move_to(cr, x + 1.5, 1.5);
            cairo_line_to(cr, x + 6.5, size.height / 2);
            cairo_line_to(cr, x + 1.5, size.height - 1.5);
            cairo_stroke(cr);
        };
        switch (m_type) {
        case UITableViewCellAccessoryType::DisclosureIndicator:
            chevron(0);
            return;
        case UITableViewCellAccessoryType::Checkmark:
            tintColor()->setSourceOn(cr);
            cairo_set_line_width(cr, 2);
            cairo_move_to(cr, 1.5, 6);
            cairo_line_to(cr, 5, 9.5);
            cairo_line_to(cr, 12.5, 1.5);
            cairo_stroke(cr);
            return;
        // Draws the chevron at the right edge, then falls through to draw the info circle at the
        // left. The circle is centred at (11, 11) with radius 10.5 and a 1-wide stroke, so it just
        // fills 22 by 22.
        case UITableViewCellAccessoryType::DetailDisclosureButton:
            chevron(size.width - 8);
            [[fallthrough]];
        case UITableViewCellAccessoryType::DetailButton:
            tintColor()->setSourceOn(cr);
            cairo_set_line_width(cr, 1);
            cairo_arc(cr, 11, 11, 10.5, 0, 2 * M_PI);
            cairo_stroke(cr);
            cairo_rectangle(cr, 10.25, 9, 1.5, 7);
            cairo_fill(cr);
            cairo_arc(cr, 11, 6.5, 1, 0, 2 * M_PI);
            cairo_fill(cr);
            return;
        case UITableViewCellAccessoryType::None:
            return;
        }
    }

private:
    // Not opaque, so the cell's background shows around the strokes. It takes no touches, so a tap
    // on the mark lands on the cell.
    explicit AccessoryMarkView(UITableViewCellAccessoryType type)
        : UIView(CGRectZero)
        , m_type(type)
    {
        setOpaque(false);
        setUserInteractionEnabled(false);
    }

    UITableViewCellAccessoryType m_type;
};

// The round control at the left of an editable row: a red disc with a bar (delete) or a green
// one with a cross (insert). Tapping it asks the table to show or hide the Delete button.
class EditingControlView : public UIControl {
public:
    static std::shared_ptr<EditingControlView> make(UITableViewCellEditingStyle style)
    {
        return std::shared_ptr<EditingControlView>(new EditingControlView(style));
    }

    // A disc of radius 11 is drawn at the centre of the bounds. The white 12-by-2 bar is crossed
    // by a vertical one only for Insert. Every style other than Insert is drawn red.
    void drawRect(cairo_t* cr, CGRect) override
    {
        const CGFloat cx = bounds().width() / 2, cy = bounds().height() / 2;
        if (m_style == UITableViewCellEditingStyle::Insert)
            UIColor::colorWithRed_green_blue_alpha(0.3, 0.85, 0.39, 1)->setSourceOn(cr);
        else
            UIColor::colorWithRed_green_blue_alpha(1, 0.23, 0.19, 1)->setSourceOn(cr);
        cairo_arc(cr, cx, cy, 11, 0, 2 * M_PI);
        cairo_fill(cr);
        UIColor::whiteColor()->setSourceOn(cr);
        cairo_rectangle(cr, cx - 6, cy - 1, 12, 2);
        if (m_style == UITableViewCellEditingStyle::Insert)
            cairo_rectangle(cr, cx - 1, cy - 6, 2, 12);
        cairo_fill(cr);
    }

private:
    explicit EditingControlView(UITableViewCellEditingStyle style)
        : UIControl(CGRectZero)
        , m_style(style)
    {
        setOpaque(false);
    }

    UITableViewCellEditingStyle m_style;
};

// One device pixel in points, for example 0.5 at scale 2. Scales below 1 count as 1.
CGFloat hairline() { return 1 / std::max(1.0, UIScreen::mainScreen().scale()); }

} // namespace

std::shared_ptr<UITableViewCell> UITableViewCell::initWithStyle_reuseIdentifier(
    UITableViewCellStyle style, std::optional<std::string> reuseIdentifier)
{
    return std::shared_ptr<UITableViewCell>(new UITableViewCell(style, std::move(reuseIdentifier)));
}

// The subviews start in this order: default selected background, content view, separator. Later
// parts are inserted below the separator, so the line stays on top. m_detailTextLabel exists only
// for non-Default styles, so every use checks for null or is reached only for those styles.
UITableViewCell::UITableViewCell(UITableViewCellStyle style, std::optional<std::string> reuseIdentifier)
    : UIView(CGRectMake(0, 0, 320, 44))
    , m_cellStyle(style)
    , m_reuseIdentifier(std::move(reuseIdentifier))
{
    setBackgroundColor(UIColor::whiteColor());
    setClipsToBounds(true);

    m_defaultSelectedBackground = UIView::initWithFrame(bounds());
    m_defaultSelectedBackground->setBackgroundColor(UIColor::colorWithWhite_alpha(0.85, 1));
    m_defaultSelectedBackground->setHidden(true);
    addSubview(m_defaultSelectedBackground);

    m_contentView = UIView::initWithFrame(bounds());
    m_contentView->setOpaque(false);
    addSubview(m_contentView);

    m_imageView = UIImageView::init();
    m_contentView->addSubview(m_imageView);

    m_textLabel = UILabel::init();
    m_textLabel->setFont(UIFont::systemFontOfSize(17));
    m_contentView->addSubview(m_textLabel);

    if (style != UITableViewCellStyle::Default) {
        m_detailTextLabel = UILabel::init();
        const bool small = style == UITableViewCellStyle::Subtitle;
        m_detailTextLabel->setFont(UIFont::systemFontOfSize(small ? 12 : 17));
        m_detailTextLabel->setTextColor(UIColor::colorWithWhite_alpha(0.56, 1));
        if (style == UITableViewCellStyle::Value2)
            m_textLabel->setTextAlignment(NSTextAlignment::Right);
        m_contentView->addSubview(m_detailTextLabel);
    }

    m_separator = UIView::init();
    m_separator->setBackgroundColor(UIColor::colorWithWhite_alpha(0.78, 1));
    m_separator->setUserInteractionEnabled(false);
    addSubview(m_separator);
}

UITableViewCell::~UITableViewCell() = default;

// Setting the same type again does nothing. Otherwise the built-in mark is rebuilt for the new
// type.
void UITableViewCell::setAccessoryType(UITableViewCellAccessoryType type)
{
    if (type == m_accessoryType)
        return;
    m_accessoryType = type;
    installBuiltInAccessory();
    setNeedsLayout();
}

// With a custom view set, installBuiltInAccessory drops the built-in mark. When the custom view is
// cleared, the mark comes back if the type is not None.
void UITableViewCell::setAccessoryView(std::shared_ptr<UIView> view)
{
    if (view == m_accessoryView)
        return;
    if (m_accessoryView)
        m_accessoryView->removeFromSuperview();
    m_accessoryView = std::move(view);
    installBuiltInAccessory();
    if (m_accessoryView)
        insertSubview_belowSubview(m_accessoryView, m_separator);
    setNeedsLayout();
}

// Keeps at most one accessory in the subviews: the built-in mark is made only when there is no
// custom view and the type is not None.
void UITableViewCell::installBuiltInAccessory()
{
    if (m_builtInAccessory) {
        m_builtInAccessory->removeFromSuperview();
        m_builtInAccessory.reset();
    }
    if (m_accessoryView || m_accessoryType == UITableViewCellAccessoryType::None)
        return;
    m_builtInAccessory = AccessoryMarkView::make(m_accessoryType);
    insertSubview_belowSubview(m_builtInAccessory, m_separator);
}

std::shared_ptr<UIView> UITableViewCell::currentAccessoryView() const
{
    return m_accessoryView ? m_accessoryView : m_builtInAccessory;
}

void UITableViewCell::setBackgroundView(std::shared_ptr<UIView> view)
{
    // The background view goes to index 0, behind the selected backgrounds and the content view.
    if (!replaceSubviewInSlot(m_backgroundView, std::move(view), [&](const std::shared_ptr<UIView>& added) { insertSubview_atIndex(added, 0); }))
        return;
    setNeedsLayout();
}

void UITableViewCell::setSelectedBackgroundView(std::shared_ptr<UIView> view)
{
    // Placed just above the default selected background, so it stays behind the content view.
    // updateSelectionAppearance then keeps the default one hidden.
    if (!replaceSubviewInSlot(m_selectedBackgroundView, std::move(view), [&](const std::shared_ptr<UIView>& added) { insertSubview_aboveSubview(added, m_defaultSelectedBackground); }))
        return;
    updateSelectionAppearance();
    setNeedsLayout();
}

void UITableViewCell::setSelectionStyle(UITableViewCellSelectionStyle style)
{
    m_selectionStyle = style;
    updateSelectionAppearance();
}

void UITableViewCell::setSelected_animated(bool selected, bool animated)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (selected == m_selected)
        return;
    m_selected = selected;
    // An animated deselection fades the shown background to alpha 0 and then restores alpha before
    // hiding it. The labels and image drop their highlight at once, unless the cell is still
    // highlighted. The completion holds only a weak reference, so a cell freed during the fade is
    // not touched.
    if (animated && !selected) {
        // Fades out as the platform's deselection does; the model state is already final.
        const auto shown = m_selectedBackgroundView ? m_selectedBackgroundView : m_defaultSelectedBackground;
        if (!shown->isHidden()) {
            std::weak_ptr<UIResponder> weak = weak_from_this();
            UIView::animateWithDuration_animations_completion(
                UITableView::rowAnimationDuration, [shown] { shown->setAlpha(0); },
                [weak, shown](bool) {
                    shown->setAlpha(1);
                    if (auto self = weak.lock())
                        static_cast<UITableViewCell&>(*self).updateSelectionAppearance();
                });
            m_textLabel->setHighlighted(m_highlighted);
            if (m_detailTextLabel)
                m_detailTextLabel->setHighlighted(m_highlighted);
            m_imageView->setHighlighted(m_highlighted);
            return;
        }
    }
    updateSelectionAppearance();
}

// The animated flag is not used; the highlight changes at once.
void UITableViewCell::setHighlighted_animated(bool highlighted, bool /*animated*/)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    updateSelectionAppearance();
}

void UITableViewCell::updateSelectionAppearance()
{
    // A row is lit when it is selected or highlighted, unless the selection style is None. A
    // custom selected background replaces the default one, which then stays hidden even while lit.
    const bool lit = (m_selected || m_highlighted) && m_selectionStyle != UITableViewCellSelectionStyle::None;
    m_defaultSelectedBackground->setHidden(!lit || m_selectedBackgroundView != nullptr);
    if (m_selectedBackgroundView)
        m_selectedBackgroundView->setHidden(!lit);
    m_textLabel->setHighlighted(lit);
    if (m_detailTextLabel)
        m_detailTextLabel->setHighlighted(lit);
    m_imageView->setHighlighted(lit);
}

// Entering or leaving editing always puts away the Delete button. The layout runs inside the
// animation block only when the cell is in a window, so that the frames of the control and content
// slide.
void UITableViewCell::setEditing_animated(bool editing, bool animated)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (editing == m_editing)
        return;
    m_editing = editing;
    setShowingDeleteConfirmation(false);
    if (animated && window()) {
        setNeedsLayout();
        UIView::animateWithDuration_animations(UITableView::rowAnimationDuration, [this] { layoutIfNeeded(); });
    } else {
        setNeedsLayout();
    }
}

void UITableViewCell::setShowingDeleteConfirmation(bool showing)
{
    if (showing == m_showingDeleteConfirmation)
        return;
    m_showingDeleteConfirmation = showing;
    // At once: a Delete button left in place until the next frame would take the next touch.
    setNeedsLayout();
    layoutIfNeeded();
}

// Marks the inset as the cell's own, so the table's separator inset no longer overrides it.
void UITableViewCell::setSeparatorInset(UIEdgeInsets insets)
{
    m_customSeparatorInset = true;
    m_separatorInset = insets;
    setNeedsLayout();
}

// The table's inset applies only to cells without their own, and only when it differs, to avoid
// needless layouts.
void UITableViewCell::applyTableSeparatorInset(UIEdgeInsets insets)
{
    if (m_customSeparatorInset || insets == m_separatorInset)
        return;
    m_separatorInset = insets;
    setNeedsLayout();
}

void UITableViewCell::setSeparatorHidden(bool hidden) { m_separator->setHidden(hidden); }

// A null colour restores the default grey.
void UITableViewCell::setSeparatorColor(std::shared_ptr<UIColor> color)
{
    m_separator->setBackgroundColor(color ? std::move(color) : UIColor::colorWithWhite_alpha(0.78, 1));
}

// Clears highlight, selection and the Delete button. Editing state, accessory, image and label
// text are left for the data source to set again.
void UITableViewCell::prepareForReuse()
{
    m_highlighted = false;
    m_selected = false;
    m_showingDeleteConfirmation = false;
    updateSelectionAppearance();
    setNeedsLayout();
}

void UITableViewCell::layoutSubviews()
{
    UIView::layoutSubviews();
    const CGRect b = bounds();
    const CGFloat w = b.width(), h = b.height();

    // Backgrounds first, then the editing control and Delete button, then the widths they take,
    // then the accessory, content, labels and separator. Each step narrows what the next one has.
    if (m_backgroundView)
        m_backgroundView->setFrame(b);
    m_defaultSelectedBackground->setFrame(b);
    if (m_selectedBackgroundView)
        m_selectedBackgroundView->setFrame(b);

    // The delete control and button exist only while they are shown.
    const bool showControl = m_editing && m_editingStyle != UITableViewCellEditingStyle::None;
    // The control is made with the editing style of the moment it first shows. A tap under the
    // Delete style asks the table for the Delete button, and any other style commits at once. The
    // handler holds the cell weakly and does nothing without a table.
    if (showControl && !m_editingControl) {
        auto control = EditingControlView::make(m_editingStyle);
        std::weak_ptr<UIResponder> weak = weak_from_this();
        control->addTarget_forControlEvents(
            [weak](UIControl&, UIEvent*) {
                auto self = weak.lock();
                if (!self)
                    return;
                auto& cell = static_cast<UITableViewCell&>(*self);
                if (cell.m_table && cell.m_editingStyle == UITableViewCellEditingStyle::Delete)
                    cell.m_table->showDeleteConfirmationForCell(cell);
                else if (cell.m_table)
                    cell.m_table->commitEditingForCell(cell);
            },
            UIControlEventTouchUpInside);
        m_editingControl = control;
        insertSubview_belowSubview(m_editingControl, m_separator);
    } else if (!showControl && m_editingControl) {
        m_editingControl->removeFromSuperview();
        m_editingControl.reset();
    }
    // Out after a tap on the delete control, or after a swipe when the table is not editing.
    const bool showDelete = m_showingDeleteConfirmation && m_editingStyle == UITableViewCellEditingStyle::Delete;
    // Only the Delete style gets the button, and its tap asks the table to commit the edit.
    if (showDelete && !m_deleteButton) {
        m_deleteButton = UIButton::buttonWithType(UIButtonType::Custom);
        m_deleteButton->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(1, 0.23, 0.19, 1));
        m_deleteButton->setTitle_forState("Delete", UIControlStateNormal);
        m_deleteButton->setTitleColor_forState(UIColor::whiteColor(), UIControlStateNormal);
        std::weak_ptr<UIResponder> weak = weak_from_this();
        m_deleteButton->addTarget_forControlEvents(
            [weak](UIControl&, UIEvent*) {
                if (auto self = weak.lock()) {
                    auto& cell = static_cast<UITableViewCell&>(*self);
                    if (cell.m_table)
                        cell.m_table->commitEditingForCell(cell);
                }
            },
            UIControlEventTouchUpInside);
        insertSubview_belowSubview(m_deleteButton, m_separator);
    } else if (!showDelete && m_deleteButton) {
        m_deleteButton->removeFromSuperview();
        m_deleteButton.reset();
    }

    // left and right bound the content view. For example, in a 320-wide row showing the Delete
    // button, right becomes 320 - deleteButtonWidth. The control's frame is 9 wider than
    // editingIndent, so it reaches 9 points into the content.
    CGFloat left = 0, right = w;
    if (m_editingControl) {
        m_editingControl->setFrame(CGRectMake(0, 0, editingIndent + 9, h));
        left = editingIndent;
    }
    if (m_deleteButton) {
        m_deleteButton->setFrame(CGRectMake(w - deleteButtonWidth, 0, deleteButtonWidth, h));
        right = w - deleteButtonWidth;
    }
    // The accessory steps aside while the row edits, as on the platform.
    if (auto accessory = currentAccessoryView()) {
        // While editing, the accessory is hidden and takes no width. Otherwise it sits
        // contentMargin in from right, centred vertically. A 13-high chevron in a 44-high row gets
        // y = round(15.5) = 16, and the content stops 10 points before it.
        accessory->setHidden(m_editing);
        if (!m_editing) {
            const CGSize size = accessory->bounds().size;
            const CGFloat x = right - contentMargin - size.width;
            accessory->setFrame(CGRectMake(x, std::round((h - size.height) / 2), size.width, size.height));
            right = x - 10;
        }
    }
    // Clamped at 0 so a narrow row never gives the content view a negative width.
    const CGRect content = CGRectMake(left, 0, std::max<CGFloat>(0, right - left), h);
    m_contentView->setFrame(content);
    layoutLabels(CGRectMake(0, 0, content.width(), h));

    placeSeparator();
}

// A hairline along the bottom edge, inset on both sides, its width clamped at 0.
void UITableViewCell::placeSeparator()
{
    const CGFloat w = bounds().width(), h = bounds().height();
    const CGFloat line = hairline();
    m_separator->setFrame(CGRectMake(m_separatorInset.left, h - line,
        std::max<CGFloat>(0, w - m_separatorInset.left - m_separatorInset.right), line));
}

// Also marks the inset as the cell's own, so the table's later applyTableSeparatorInset leaves it
// alone. Only the separator is placed, without a full layout.
void UITableViewCell::setSeparatorLeftDuringLayout(CGFloat left)
{
    m_customSeparatorInset = true;
    m_separatorInset.left = left;
    placeSeparator();
}

// The image and labels inside the content view, from scratch every time.
void UITableViewCell::layoutLabels(CGRect content)
{
    // Data sources that reuse one cell for rows of different kinds empty the content view of
    // their own controls; the built-in parts come back, behind whatever was added since.
    for (const std::shared_ptr<UIView>& part : { std::static_pointer_cast<UIView>(m_detailTextLabel),
                                                 std::static_pointer_cast<UIView>(m_textLabel),
                                                 std::static_pointer_cast<UIView>(m_imageView) }) {
        // Each missing part is put back at index 0, detail first, so the order ends as image,
        // text, detail, behind anything the data source added.
        if (part && part->superview() != m_contentView.get())
            m_contentView->insertSubview_atIndex(part, 0);
    }
    const CGFloat cw = content.width(), ch = content.height();
    CGFloat textX = contentMargin;
    // An image taller than the content is scaled to its height, keeping the aspect. For example,
    // 60 by 80 in a 44-high row becomes round(60 * 44 / 80) = 33 by 44, and the text starts one
    // margin past it.
    if (const auto& image = m_imageView->image()) {
        CGSize size = image->size();
        if (size.height > ch && size.height > 0) {
            size.width = std::round(size.width * ch / size.height);
            size.height = ch;
        }
        m_imageView->setFrame(CGRectMake(contentMargin, std::round((ch - size.height) / 2), size.width, size.height));
        textX = contentMargin + size.width + contentMargin;
    } else {
        m_imageView->setFrame(CGRectZero);
    }
    const CGFloat textWidth = std::max<CGFloat>(0, cw - textX - contentMargin);

    auto oneLineHeight = [](const UILabel& label) {
        // Empty text counts as 0 high, so a Subtitle row with no detail centres its title alone.
        return label.text().empty() ? 0 : label.sizeThatFits({ 0, 0 }).height;
    };
    switch (m_cellStyle) {
    case UITableViewCellStyle::Default:
        m_textLabel->setFrame(CGRectMake(textX, 0, textWidth, ch));
        return;
    case UITableViewCellStyle::Subtitle: {
        const CGFloat th = oneLineHeight(*m_textLabel), dh = oneLineHeight(*m_detailTextLabel);
        // Both lines are centred as a pair. For example, ch 44, th 20 and dh 15 give top =
        // round(4.5) = 5, with the detail at 25.
        const CGFloat top = std::round((ch - th - dh) / 2);
        m_textLabel->setFrame(CGRectMake(textX, top, textWidth, th));
        m_detailTextLabel->setFrame(CGRectMake(textX, top + th, textWidth, dh));
        return;
    }
    case UITableViewCellStyle::Value1: {
        // The detail keeps its natural width, capped at textWidth, and is right-aligned. The title
        // takes the rest less a 10-point gap. For example, textWidth 280 and dw 60 give a 210-wide
        // title.
        const CGFloat dw = std::min(textWidth, m_detailTextLabel->sizeThatFits({ 0, 0 }).width);
        m_detailTextLabel->setFrame(CGRectMake(textX + textWidth - dw, 0, dw, ch));
        m_textLabel->setFrame(CGRectMake(textX, 0, std::max<CGFloat>(0, textWidth - dw - (dw > 0 ? 10 : 0)), ch));
        return;
    }
    case UITableViewCellStyle::Value2: {
        // A narrow right-aligned title, then the detail as the row's main text.
        const CGFloat tw = std::min<CGFloat>(67, textWidth);
        // The title is at most 67 wide, with a 6-point gap before the detail, which takes the
        // rest, clamped at 0.
        m_textLabel->setFrame(CGRectMake(textX, 0, tw, ch));
        m_detailTextLabel->setFrame(CGRectMake(textX + tw + 6, 0, std::max<CGFloat>(0, textWidth - tw - 6), ch));
        return;
    }
    }
}

} // namespace platform
