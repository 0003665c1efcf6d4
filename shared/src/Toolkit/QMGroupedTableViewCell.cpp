/*
 * Implements the themed table row. The constructor styles the title and detail labels and installs
 * a plain background and a selected background. The setters record layout values and ask for a
 * layout. Each layout pass runs the platform cell's layout first, then applyLayoutValues moves the
 * image, labels, separator and background on top of it. The inactive flag dims the labels and
 * image and also picks the arrow image for the disclosure accessory, so setInactiveAppearance and
 * setAccessoryType both rebuild that accessory. setEditing_animated and layoutSubviews share
 * m_animationsDisabledDuringLayout, which keeps layout changes from animating except while an
 * animated editing change is under way.
 */
#include "QMGroupedTableViewCell.h"

#include "QMUIAppearance.h"
#include "RunLoop.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UIScreen.h"
#include "UITableView.h"

#include <algorithm>
#include <cmath>

using namespace platform;

std::shared_ptr<QMGroupedTableViewCell> QMGroupedTableViewCell::initWithStyle_reuseIdentifier(
    UITableViewCellStyle style, std::optional<std::string> reuseIdentifier)
{
    // The constructor is protected, so std::make_shared cannot reach it; the factory wraps a raw
    // new instead.
    return std::shared_ptr<QMGroupedTableViewCell>(new QMGroupedTableViewCell(style, std::move(reuseIdentifier)));
}

QMGroupedTableViewCell::QMGroupedTableViewCell(UITableViewCellStyle style, std::optional<std::string> reuseIdentifier)
    : UITableViewCell(style, std::move(reuseIdentifier))
    , m_style(int64_t(style))
{
    // The title label is used unchecked, while the detail label is tested below because it can be
    // null for styles without one.
    const auto& text = textLabel();
    text->setTextColor(QMUIAppearance::textColor());
    text->setHighlightedTextColor(QMUIAppearance::highlightedTextColor());
    text->setBackgroundColor(UIColor::clearColor());
    text->setFont(QMUIAppearance::menuItemFont());
    text->setShadowColor(QMUIAppearance::textShadowColor());
    text->setShadowOffset(QMUIAppearance::textShadowOffset());
    if (const auto& detail = detailTextLabel()) {
        detail->setTextColor(QMUIAppearance::dimmedTextColor());
        detail->setHighlightedTextColor(QMUIAppearance::dimmedHighlightedTextColor());
        detail->setFont(QMUIAppearance::menuItemDetailFont());
        detail->setShadowColor(QMUIAppearance::textShadowColor());
        detail->setShadowOffset(QMUIAppearance::textShadowOffset());
        detail->setBackgroundColor(UIColor::clearColor());
    }
    // Coloured at layout time, when the theme's cell colour goes on.
    setBackgroundView(UIView::init());
    auto selected = UIView::init();
    selected->setBackgroundColor(QMUIAppearance::tableViewCellSelectedColor());
    selected->setClipsToBounds(true);
    setSelectedBackgroundView(selected);
}

std::shared_ptr<UIView> QMGroupedTableViewCell::arrowView() const
{
    // Makes a fresh image view on each call and picks the disabled arrow when the row is inactive,
    // so the accessory must be installed again whenever m_inactiveAppearance changes.
    return UIImageView::initWithImage(UIImage::imageNamed(m_inactiveAppearance ? "flat_arrow_disabled" : "flat_arrow"));
}

void QMGroupedTableViewCell::setInactiveAppearance(bool inactive)
{
    m_inactiveAppearance = inactive;
    // When inactive, text alpha is 0.4 and image alpha 0.3; both go back to 1 when active, and the
    // shadow colour switches with them.
    const auto shadow = inactive ? QMUIAppearance::inactiveTextShadowColor() : QMUIAppearance::textShadowColor();
    const double textAlpha = inactive ? 0.4 : 1;
    textLabel()->setAlpha(textAlpha);
    textLabel()->setShadowColor(shadow);
    if (const auto& detail = detailTextLabel()) {
        detail->setAlpha(textAlpha);
        detail->setShadowColor(shadow);
    }
    imageView()->setAlpha(inactive ? 0.3 : 1);
    // Only a disclosure row carries the arrow, so only then is it rebuilt to match the new state.
    if (accessoryType() == UITableViewCellAccessoryType::DisclosureIndicator)
        setAccessoryView(arrowView());
}

void QMGroupedTableViewCell::setAccessoryType(UITableViewCellAccessoryType type)
{
    // Only the disclosure indicator gets the custom arrow; every other type, None included, clears
    // the custom accessory view.
    if (type == UITableViewCellAccessoryType::None)
        setAccessoryView(nullptr);
    else if (type == UITableViewCellAccessoryType::DisclosureIndicator) {
        // Skipped when the type is already disclosure, so repeated settings keep the current arrow
        // view instead of making a new one.
        if (accessoryType() != UITableViewCellAccessoryType::DisclosureIndicator)
            setAccessoryView(arrowView());
    } else {
        setAccessoryView(nullptr);
    }
    // The base setter runs last, so the accessoryType() check above still sees the previous type.
    UITableViewCell::setAccessoryType(type);
}

void QMGroupedTableViewCell::setTextLabelLeftBoundary(float boundary)
{
    // An equal value returns early and spares a needless layout pass.
    if (boundary == m_textLabelLeftBoundary)
        return;
    m_textLabelLeftBoundary = boundary;
    setNeedsLayout();
}

void QMGroupedTableViewCell::setImageCenterX(float x)
{
    if (x == m_imageCenterX)
        return;
    m_imageCenterX = x;
    setNeedsLayout();
}

void QMGroupedTableViewCell::configureGroupPositionAtIndexPath_withTableView(
    NSIndexPath indexPath, UITableView& tableView)
{
    // Example: with 3 rows in the section, row 0 gives 1, row 2 gives 2 and row 1 gives 3; a
    // single-row section gives 0 whatever the row.
    const int64_t rows = tableView.numberOfRowsInSection(int64_t(indexPath.section));
    if (rows == 1)
        m_cellPosition = 0;
    else if (indexPath.row() == 0)
        m_cellPosition = 1;
    else if (int64_t(indexPath.row()) == rows - 1)
        m_cellPosition = 2;
    else
        m_cellPosition = 3;
    setNeedsLayout();
}

void QMGroupedTableViewCell::prepareForReuse()
{
    UITableViewCell::prepareForReuse();
    // Runs after the base reset and restores the active look, which also swaps a disabled
    // disclosure arrow back to the normal one.
    setInactiveAppearance(false);
}

void QMGroupedTableViewCell::setEditing_animated(bool editing, bool animated)
{
    // Unanimated calls, and calls that do not change the editing state, pass straight through and
    // leave the flag as it is.
    if (!animated || editing == isEditing()) {
        UITableViewCell::setEditing_animated(editing, animated);
        return;
    }
    // Cleared before the base call so the layout passes it triggers may animate. The block posted
    // with delay 0 sets it back on a later run loop turn, and it holds the cell weakly so a
    // released cell is not kept alive.
    m_animationsDisabledDuringLayout = false;
    UITableViewCell::setEditing_animated(editing, animated);
    std::weak_ptr<UIResponder> weak = weak_from_this();
    RunLoop::main().postAfter(0, [weak] {
        if (auto self = weak.lock())
            static_cast<QMGroupedTableViewCell&>(*self).m_animationsDisabledDuringLayout = true;
    });
}

void QMGroupedTableViewCell::layoutSubviews()
{
    // The global animation state is saved and restored, so only this cell's layout runs without
    // animation and the caller's setting survives.
    const bool animationsWereEnabled = UIView::areAnimationsEnabled();
    if (m_animationsDisabledDuringLayout)
        UIView::setAnimationsEnabled(false);
    UITableViewCell::layoutSubviews();
    // A cell with zero width or height skips the custom layout, whose centring and background
    // growth depend on real bounds.
    if (bounds().width() != 0 && bounds().height() != 0)
        applyLayoutValues();
    if (m_animationsDisabledDuringLayout)
        UIView::setAnimationsEnabled(animationsWereEnabled);
}

// Every frame changed here was placed afresh by the platform layout just before, so nothing
// accumulates across passes.
void QMGroupedTableViewCell::applyLayoutValues()
{
    const double scale = UIScreen::mainScreen().scale();
    // An odd-sized image centred on a whole point would straddle pixels except at scale 2.
    const bool nudgeOdd = scale != 2;
    const auto& image = imageView();
    if (m_imageCenterX != 0) {
        // Example at scale 3: an image 25 points wide is odd, so with m_imageCenterX 30 its centre
        // goes to 30.5 and its edges land on 18 and 43, whole points; at scale 2 the centre stays
        // at 30.
        const bool odd = std::fmod(std::trunc(image->frame().size.width), 2) != 0;
        image->setCenter({ m_imageCenterX + (odd && nudgeOdd ? 0.5 : 0), image->center().y });
    }
    if (m_imageCenterY != 0) {
        const bool odd = std::fmod(std::trunc(image->frame().size.height), 2) != 0;
        image->setCenter({ image->center().x, m_imageCenterY + (odd && nudgeOdd ? 0.5 : 0) });
    }

    const auto& text = textLabel();
    const CGSize measured = QMUIAppearance::sizeForText_font(text->text(), text->font());
    // The measured size is rounded up to whole points; the width can only shrink the platform's
    // frame, never widen it.
    const CGFloat textWidth = std::ceil(float(measured.width)), textHeight = std::ceil(float(measured.height));
    CGRect textFrame = text->frame();
    textFrame.size.width = std::min(textFrame.size.width, textWidth);
    textFrame.size.height = textHeight;
    // Vertical centring example: a bounds height of 44 and a text height of 21 give an origin y of
    // floor(11.5) = 11.
    textFrame.origin.y = std::floor((bounds().height() - textHeight) / 2);
    // A left boundary of 0 means unset and falls back to the theme's row text left.
    const CGFloat left = m_textLabelLeftBoundary == 0 ? QMUIAppearance::tableRowTextLeft() : m_textLabelLeftBoundary;
    textFrame.origin.x = left;
    const auto& detail = detailTextLabel();
    // With no detail label, this zero frame is filled in but never applied.
    CGRect detailFrame = detail ? detail->frame() : CGRectZero;
    detailFrame.origin.x = left;
    if (m_textLabelTopBoundary != 0) {
        textFrame.origin.y = m_textLabelTopBoundary;
        // With a top boundary the detail label sits 22 points below the title's top; without one
        // it keeps the platform's y and only its x moves.
        detailFrame.origin.y = m_textLabelTopBoundary + 22;
    }
    text->setFrame(textFrame);
    if (detail)
        detail->setFrame(detailFrame);
    // The line under the row starts where its text does, whatever the table's inset; a title
    // centred in its row (the menus' rows without an icon) keeps the line of the rows with one.
    const CGFloat lineLeft = std::min<CGFloat>(left, QMUIAppearance::tableViewSeparatorInset().left);
    // The separator inset is measured from the cell, so the content view's x is added. Example:
    // content x 0, left 12 and a theme inset of 60 start the line at 12.
    setSeparatorLeftDuringLayout(contentView()->frame().origin.x + lineLeft);

    const auto& background = backgroundView();
    // Skipped while the background has no area, so an unplaced cell is neither recoloured nor
    // framed.
    if (background && !CGRectIsEmpty(background->bounds())) {
        // Set only when they differ: every setting redraws the row.
        if (!UIColor::isEqual(backgroundColor(), UIColor::clearColor()))
            setBackgroundColor(UIColor::clearColor());
        if (!UIColor::isEqual(background->backgroundColor(), QMUIAppearance::tableViewCellColor()))
            background->setBackgroundColor(QMUIAppearance::tableViewCellColor());
        // One pixel more, over the separator line; grown from the bounds, not from its last frame.
        CGRect frame = bounds();
        // At scale 2 this adds 0.5 points, which is one device pixel.
        frame.size.height += 1 / scale;
        background->setFrame(frame);
    }
}
