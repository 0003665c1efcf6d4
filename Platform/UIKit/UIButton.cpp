/*
 * Implements a button that keeps its titles, colours, images and background images in one map per
 * control state, and copies the current state's values into a title label and an image view it
 * owns. Setters store or erase a map entry and then call updateContent (colours and flags) or
 * contentChanged (which also asks for layout). stateDidChange and tintColorDidChange refresh the
 * same way. layoutSubviews reapplies the content, then places the image and the title through the
 * geometry hooks. Both hooks use placeInContentRect, so the two sit side by side as one group.
 * drawRect paints only the background image; the subviews draw the rest.
 */
#include "UIButton.h"

#include "UIColor.h"
#include "UIFont.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UIScreen.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {

namespace {

// How much of its colour a system button's content keeps while highlighted or disabled.
constexpr double systemHighlightedAlpha = 0.3;
constexpr double disabledAlpha = 0.35;
// How much of a custom button's image shows while highlighted or disabled (the dark style dims
// it towards the background).
constexpr double customHighlightedImageAlpha = 0.5;
constexpr double customDisabledImageAlpha = 0.4;

CGFloat alignToPixels(CGFloat value)
{
    // A scale of zero or less counts as 1, so the division below never divides by zero. Example:
    // 10.3 at scale 2 rounds 20.6 to 21 and gives 10.5.
    const double scale = UIScreen::mainScreen().scale() > 0 ? UIScreen::mainScreen().scale() : 1;
    return std::round(value * scale) / scale;
}

} // namespace

std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType type)
{
    // The buttons start with a zero frame; the raw new is needed because the constructor is
    // protected.
    return std::shared_ptr<UIButton>(new UIButton(CGRectZero, type));
}

std::shared_ptr<UIButton> UIButton::initWithFrame(CGRect frame)
{
    return std::shared_ptr<UIButton>(new UIButton(frame, UIButtonType::Custom));
}

UIButton::UIButton(CGRect frame, UIButtonType type)
    : UIControl(frame)
    , m_type(type)
    , m_titleLabel(UILabel::init())
    , m_imageView(UIImageView::init())
{
    // The button itself draws only an optional background image, so it must not be treated as
    // filling its bounds.
    setOpaque(false);
    setSendsPrimaryActionOnTouchUpInside(true);
    // Sets the default title font and middle truncation, which shows when titleRectForContentRect
    // makes the label narrower than its text.
    m_titleLabel->setFont(UIFont::systemFontOfSize(15));
    m_titleLabel->setLineBreakMode(NSLineBreakMode::ByTruncatingMiddle);
    m_imageView->setContentMode(UIViewContentMode::ScaleToFill);
    addSubview(m_imageView);
    addSubview(m_titleLabel);
    // Runs once with empty maps, so the label starts hidden and the image view starts empty and
    // hidden.
    updateContent();
}

UIButton::~UIButton() = default;

// Tries the exact state first, then the normal state, then T's default (an empty string or null)
// when neither was set. Example: a button with only a normal title, asked for Highlighted, returns
// the normal title.
template <typename T>
T UIButton::lookup(const std::map<UIControlState, T>& values, UIControlState state)
{
    auto found = values.find(state);
    if (found == values.end())
        found = values.find(UIControlStateNormal);
    return found == values.end() ? T {} : found->second;
}

std::string UIButton::titleForState(UIControlState state) const { return lookup(m_values.titles, state); }
std::shared_ptr<UIColor> UIButton::titleShadowColorForState(UIControlState state) const
{
    return lookup(m_values.titleShadowColors, state);
}
std::shared_ptr<UIImage> UIButton::imageForState(UIControlState state) const { return lookup(m_values.images, state); }
std::shared_ptr<UIImage> UIButton::backgroundImageForState(UIControlState state) const
{
    return lookup(m_values.backgroundImages, state);
}

// Unlike lookup, a colour missing for the state is derived from the normal one. System buttons
// fall back to the tint colour and dim it; custom buttons fall back to white and leave it
// unchanged. Example: a normal alpha of 1 on a disabled system button gives 0.35. A colour set for
// exactly the state is returned as it is.
std::shared_ptr<UIColor> UIButton::titleColorForState(UIControlState state) const
{
    if (auto found = m_values.titleColors.find(state); found != m_values.titleColors.end())
        return found->second;
    auto normal = lookup(m_values.titleColors, UIControlStateNormal);
    if (!normal)
        normal = m_type == UIButtonType::System ? tintColor() : UIColor::whiteColor();
    if (m_type == UIButtonType::System) {
        // Disabled takes precedence over highlighted when both bits are set.
        if (state & UIControlStateDisabled)
            return normal->colorWithAlphaComponent(normal->alpha() * disabledAlpha);
        if (state & UIControlStateHighlighted)
            return normal->colorWithAlphaComponent(normal->alpha() * systemHighlightedAlpha);
    }
    return normal;
}

std::shared_ptr<UIColor> UIButton::currentTitleColor() const { return titleColorForState(state()); }

// Titles are stored even when empty, so an empty string set for a state hides the title in that
// state instead of falling back to the normal one.
void UIButton::setTitle_forState(std::string title, UIControlState state)
{
    m_values.titles[state] = std::move(title);
    contentChanged();
}

void UIButton::setTitleColor_forState(std::shared_ptr<UIColor> color, UIControlState state)
{
    // A null colour erases the entry, so the state falls back to the normal state's colour again.
    if (color)
        m_values.titleColors[state] = std::move(color);
    else
        m_values.titleColors.erase(state);
    updateContent();
}

void UIButton::setTitleShadowColor_forState(std::shared_ptr<UIColor> color, UIControlState state)
{
    if (color)
        m_values.titleShadowColors[state] = std::move(color);
    else
        m_values.titleShadowColors.erase(state);
    updateContent();
}

void UIButton::setImage_forState(std::shared_ptr<UIImage> image, UIControlState state)
{
    if (image)
        m_values.images[state] = std::move(image);
    else
        m_values.images.erase(state);
    contentChanged();
}

void UIButton::setBackgroundImage_forState(std::shared_ptr<UIImage> image, UIControlState state)
{
    if (image)
        m_values.backgroundImages[state] = std::move(image);
    else
        m_values.backgroundImages.erase(state);
    // The background image is drawn by drawRect, not held by a subview, so only a redraw is
    // requested.
    setNeedsDisplay();
}

void UIButton::setContentEdgeInsets(UIEdgeInsets insets)
{
    m_contentEdgeInsets = insets;
    setNeedsLayout();
}

void UIButton::setTitleEdgeInsets(UIEdgeInsets insets)
{
    m_titleEdgeInsets = insets;
    setNeedsLayout();
}

void UIButton::setImageEdgeInsets(UIEdgeInsets insets)
{
    m_imageEdgeInsets = insets;
    setNeedsLayout();
}

void UIButton::setAdjustsImageWhenHighlighted(bool adjusts)
{
    m_adjustsImageWhenHighlighted = adjusts;
    updateContent();
}

void UIButton::setAdjustsImageWhenDisabled(bool adjusts)
{
    m_adjustsImageWhenDisabled = adjusts;
    updateContent();
}

// A change of state can switch the title and the image, which changes their sizes, so the full
// contentChanged path runs.
void UIButton::stateDidChange()
{
    UIControl::stateDidChange();
    contentChanged();
}

void UIButton::tintColorDidChange()
{
    UIControl::tintColorDidChange();
    updateContent();
}

void UIButton::contentChanged()
{
    updateContent();
    setNeedsLayout();
}

std::shared_ptr<UIImage> UIButton::displayedImage() const
{
    auto image = currentImage();
    // System buttons tint images that left their rendering mode automatic; an image that chose a
    // mode keeps it.
    if (image && m_type == UIButtonType::System && image->renderingMode() == UIImageRenderingMode::Automatic)
        image = image->imageWithRenderingMode(UIImageRenderingMode::AlwaysTemplate);
    return image;
}

// Copies the current state's values into the subviews: the text and its visibility, the colours,
// the image, and the image view's alpha.
void UIButton::updateContent()
{
    const UIControlState current = state();
    const std::string title = currentTitle();
    m_titleLabel->setText(title);
    m_titleLabel->setHidden(title.empty());
    m_titleLabel->setTextColor(currentTitleColor());
    m_titleLabel->setShadowColor(titleShadowColorForState(current));

    auto image = displayedImage();
    m_imageView->setImage(image);
    m_imageView->setHidden(!image);
    double alpha = 1;
    // Asks whether an image was set for exactly this state rather than inherited from the normal
    // state.
    const bool ownImage = m_values.images.count(current) > 0;
    // System buttons dim by state whatever the adjusts flags say. Custom buttons dim only an
    // inherited image, and only when the matching flag is on, with disabled taking precedence.
    // Example: a highlighted custom button with only a normal image gets alpha 0.5; with its own
    // highlighted image it gets 1.
    if (m_type == UIButtonType::System) {
        if (current & UIControlStateDisabled)
            alpha = disabledAlpha;
        else if (current & UIControlStateHighlighted)
            alpha = systemHighlightedAlpha;
    } else if (!ownImage) {
        if ((current & UIControlStateDisabled) && m_adjustsImageWhenDisabled)
            alpha = customDisabledImageAlpha;
        else if ((current & UIControlStateHighlighted) && m_adjustsImageWhenHighlighted)
            alpha = customHighlightedImageAlpha;
    }
    m_imageView->setAlpha(alpha);
}

CGSize UIButton::titleSize() const
{
    // Reads the label's text, so the result matches the state only after updateContent has run.
    if (m_titleLabel->text().empty())
        return CGSizeZero;
    // The size is unbounded so the label reports its full one-line size; titleRectForContentRect
    // clamps it afterwards.
    return m_titleLabel->sizeThatFits({ std::numeric_limits<CGFloat>::max(), std::numeric_limits<CGFloat>::max() });
}

CGSize UIButton::imageSize() const
{
    auto image = currentImage();
    return image ? image->size() : CGSizeZero;
}

CGRect UIButton::backgroundRectForBounds(CGRect bounds) const { return bounds; }

CGRect UIButton::contentRectForBounds(CGRect bounds) const { return UIEdgeInsetsInsetRect(bounds, m_contentEdgeInsets); }

// Places one part of the image-and-title group in its area: `leadingReserve` is the width of
// what comes before it in the group (the image, for the title) and `groupWidth` the whole group's.
CGRect UIButton::placeInContentRect(CGRect area, CGSize size, CGFloat leadingReserve, CGFloat groupWidth) const
{
    CGRect rect { {}, size };
    switch (contentHorizontalAlignment()) {
    case UIControlContentHorizontalAlignment::Left:
    case UIControlContentHorizontalAlignment::Leading:
        // Left and leading both put the group against the area's left edge, and right and trailing
        // against its right edge.
        rect.origin.x = area.minX() + leadingReserve;
        break;
    case UIControlContentHorizontalAlignment::Right:
    case UIControlContentHorizontalAlignment::Trailing:
        // Right alignment ends the group at the area's right edge. With maxX 100, a group of 60
        // and a 20-point image, the image starts at 40 and the title at 60.
        rect.origin.x = area.maxX() - groupWidth + leadingReserve;
        break;
    case UIControlContentHorizontalAlignment::Fill:
        rect.origin.x = area.minX() + leadingReserve;
        // Fill stretches the title (leadingReserve > 0), or whichever part is alone in the group,
        // to the rest of the area; an image with a title beside it keeps its own width.
        if (leadingReserve > 0 || groupWidth == size.width)
            rect.size.width = std::max<CGFloat>(0, area.width() - leadingReserve);
        break;
    case UIControlContentHorizontalAlignment::Center:
        // Puts the group's midpoint on the area's midpoint. Example: an area of 0–100, a group of
        // 60 and a 20-point image put the title at 50 − 30 + 20 = 40.
        rect.origin.x = CGRectGetMidX(area) - groupWidth / 2 + leadingReserve;
        break;
    }
    switch (contentVerticalAlignment()) {
    case UIControlContentVerticalAlignment::Top:
        rect.origin.y = area.minY();
        break;
    case UIControlContentVerticalAlignment::Bottom:
        rect.origin.y = area.maxY() - size.height;
        break;
    case UIControlContentVerticalAlignment::Fill:
        rect.origin.y = area.minY();
        rect.size.height = area.height();
        break;
    case UIControlContentVerticalAlignment::Center:
        rect.origin.y = CGRectGetMidY(area) - size.height / 2;
        break;
    }
    // Only the origin is snapped to pixels; the size keeps fractional points.
    rect.origin.x = alignToPixels(rect.origin.x);
    rect.origin.y = alignToPixels(rect.origin.y);
    return rect;
}

CGRect UIButton::titleRectForContentRect(CGRect contentRect) const
{
    const CGRect area = UIEdgeInsetsInsetRect(contentRect, m_titleEdgeInsets);
    const CGFloat imageWidth = imageSize().width;
    CGSize size = titleSize();
    // With no title, it returns an empty rectangle at the area's centre, so the hidden label still
    // gets a defined frame.
    if (size.width == 0 && size.height == 0)
        return { { CGRectGetMidX(area), CGRectGetMidY(area) }, CGSizeZero };
    // A title too long for what the image leaves is truncated by the label.
    size.width = std::min(size.width, std::max<CGFloat>(0, area.width() - imageWidth));
    // The title is also clipped to the area's height, and never below zero.
    size.height = std::min(size.height, std::max<CGFloat>(0, area.height()));
    // The image's full width is reserved before the title and counted in the group, even when the
    // image has its own insets.
    return placeInContentRect(area, size, imageWidth, imageWidth + size.width);
}

CGRect UIButton::imageRectForContentRect(CGRect contentRect) const
{
    const CGRect area = UIEdgeInsetsInsetRect(contentRect, m_imageEdgeInsets);
    const CGSize size = imageSize();
    if (size.width == 0 && size.height == 0)
        return { { CGRectGetMidX(area), CGRectGetMidY(area) }, CGSizeZero };
    // Clamps the title width as titleRectForContentRect does, but against the image's own area, so
    // the image knows how wide the whole group is.
    const CGFloat titleWidth = std::min(titleSize().width, std::max<CGFloat>(0, area.width() - size.width));
    CGRect rect = placeInContentRect(area, size, 0, size.width + titleWidth);
    if (contentHorizontalAlignment() == UIControlContentHorizontalAlignment::Fill && titleWidth == 0)
        rect.size.width = area.width();
    return rect;
}

void UIButton::layoutSubviews()
{
    UIControl::layoutSubviews();
    // Refreshes the content first, so titleSize and imageSize measure the current state's text and
    // image.
    updateContent();
    const CGRect content = contentRectForBounds(bounds());
    m_imageView->setFrame(imageRectForContentRect(content));
    m_titleLabel->setFrame(titleRectForContentRect(content));
    // The label's text alignment follows the content alignment. This matters once the title's
    // frame is narrower than its text, or stretched by Fill.
    switch (contentHorizontalAlignment()) {
    case UIControlContentHorizontalAlignment::Left:
    case UIControlContentHorizontalAlignment::Leading:
        m_titleLabel->setTextAlignment(NSTextAlignment::Left);
        break;
    case UIControlContentHorizontalAlignment::Right:
    case UIControlContentHorizontalAlignment::Trailing:
        m_titleLabel->setTextAlignment(NSTextAlignment::Right);
        break;
    default:
        m_titleLabel->setTextAlignment(NSTextAlignment::Center);
        break;
    }
}

void UIButton::drawRect(cairo_t* cr, CGRect)
{
    // Draws nothing when the current state has no background image, whether its own or the normal
    // state's.
    if (auto background = currentBackgroundImage())
        background->drawInRect_tintColor_alpha(cr, backgroundRectForBounds(bounds()), tintColor().get(), 1);
}

// Ignores the proposed size. The width is the title and image widths added, the height the taller
// of the two; both grow to the background image's size if it is larger, then the content insets
// are added and the result rounded up. Example: a 40×18 title, a 20×20 image and insets of 4 all
// round give 68×28.
CGSize UIButton::sizeThatFits(CGSize) const
{
    const CGSize title = titleSize();
    const CGSize image = imageSize();
    CGSize size { title.width + image.width, std::max(title.height, image.height) };
    if (auto background = currentBackgroundImage()) {
        size.width = std::max(size.width, background->size().width);
        size.height = std::max(size.height, background->size().height);
    }
    size.width = std::ceil(size.width + m_contentEdgeInsets.left + m_contentEdgeInsets.right);
    size.height = std::ceil(size.height + m_contentEdgeInsets.top + m_contentEdgeInsets.bottom);
    return size;
}

// Returns the same measure as sizeThatFits, which ignores the bounds passed to it.
CGSize UIButton::intrinsicContentSize() const { return sizeThatFits(bounds().size); }

} // namespace platform
