/*
 * Builds and lays out a bar of button items. Its background comes from per-position background and
 * shadow images, or from a standard appearance. initWithFrame creates the bar, attaches a
 * UIBarItemViews helper that makes the views for the items, and adds a background with a top
 * shadow edge. Every background setter ends in updateBackground, which merges the images and the
 * appearance into one style. setItems only stores the items. layoutSubviews later measures the
 * fixed items, puts gaps only between neighbouring real items, and splits the leftover width
 * equally among flexible spaces.
 */
#include "UIToolbar.h"

#include "UIBarAppearance.h"
#include "UIBarButtonItem.h"
#include "UIBarItemViews.h"
#include "UIImage.h"

#include <algorithm>

namespace platform {

std::shared_ptr<UIToolbar> UIToolbar::initWithFrame(CGRect frame)
{
    // The constructor is private, so the bar is created with new and not with make_shared.
    auto toolbar = std::shared_ptr<UIToolbar>(new UIToolbar(frame));
    std::weak_ptr<UIToolbar> weakToolbar = toolbar;
    // The callback captures only a weak reference. The helper is owned by the toolbar, so if the
    // helper keeps the callback, a strong capture would keep the toolbar alive through itself.
    toolbar->m_itemViews = std::make_unique<UIBarItemViews>(*toolbar, [weakToolbar] {
        if (auto strong = weakToolbar.lock()) {
            strong->setNeedsLayout();
            strong->setNeedsDisplay();
        }
    });
    // The background must exist before updateBackground, which gives barBackground() its style.
    toolbar->addBarBackground(UIBarBackground::ShadowEdge::Top);
    toolbar->updateBackground();
    return toolbar;
}

UIToolbar::UIToolbar(CGRect frame)
    : UIBarView(frame)
{
}

UIToolbar::~UIToolbar() = default;

void UIToolbar::setItems_animated(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool)
{
    // Null entries are dropped here, so layoutSubviews can dereference every m_items[i] without
    // checking.
    std::erase(items, nullptr);
    m_items = std::move(items);
    setNeedsLayout();
}

void UIToolbar::setBackgroundImage_forToolbarPosition_barMetrics(std::shared_ptr<UIImage> image, UIBarPosition position,
                                                                 UIBarMetrics metrics)
{
    setBackgroundImage(std::move(image), position, metrics);
}

std::shared_ptr<UIImage> UIToolbar::backgroundImageForToolbarPosition_barMetrics(UIBarPosition position,
                                                                                 UIBarMetrics metrics) const
{
    return backgroundImage(position, metrics);
}

void UIToolbar::setShadowImage_forToolbarPosition(std::shared_ptr<UIImage> image, UIBarPosition position)
{
    // A null image removes the entry instead of storing null, so the lookup in updateBackground
    // falls back to the Any position.
    if (image)
        m_shadowImages[position] = std::move(image);
    else
        m_shadowImages.erase(position);
    updateBackground();
}

std::shared_ptr<UIImage> UIToolbar::shadowImageForToolbarPosition(UIBarPosition position) const
{
    auto found = m_shadowImages.find(position);
    // Answers null when nothing is stored for that exact position; no fallback to Any happens
    // here.
    return found == m_shadowImages.end() ? nullptr : found->second;
}

void UIToolbar::setStandardAppearance(const std::shared_ptr<UIToolbarAppearance>& appearance)
{
    // A null appearance clears it, and the background style then rests on the images alone.
    m_standardAppearance = appearance ? std::static_pointer_cast<UIToolbarAppearance>(appearance->copy()) : nullptr;
    updateBackground();
}

void UIToolbar::updateBackground()
{
    UIBarBackground::Style style = barBackgroundStyle();
    style.appearance = m_standardAppearance;
    // A toolbar sits at the bottom; an image for that place comes before one for any place.
    for (UIBarPosition position : { UIBarPosition::Bottom, UIBarPosition::Any }) {
        // Each slot is filled once: a Bottom image wins, and Any only fills what is still empty.
        // For example, a background image for Any together with a shadow image for Bottom gives
        // both.
        if (!style.backgroundImage)
            style.backgroundImage = backgroundImageForToolbarPosition_barMetrics(position, UIBarMetrics::Default);
        if (!style.shadowImage)
            style.shadowImage = shadowImageForToolbarPosition(position);
    }
    barBackground()->setStyle(std::move(style));
}

void UIToolbar::setAppearanceContainerClassNames(std::vector<std::string> classNames)
{
    m_containers = std::move(classNames);
    setNeedsLayout();
}

std::shared_ptr<UIView> UIToolbar::viewForBarButtonItem(const UIBarButtonItem* item) const
{
    return m_itemViews->viewForItem(item);
}

// Only the height is fixed; the bar takes whatever width it is offered.
CGSize UIToolbar::sizeThatFits(CGSize size) const { return { size.width, defaultHeight() }; }

void UIToolbar::layoutSubviews()
{
    const CGRect area = bounds();
    barBackground()->setFrame(area);
    const CGFloat height = area.height();

    // "UIToolbar" goes first, ahead of the caller's container names, so the item views are looked
    // up for the bar itself before its containers.
    std::vector<std::string> containers { "UIToolbar" };
    containers.insert(containers.end(), m_containers.begin(), m_containers.end());
    const std::vector<std::shared_ptr<UIView>> views = m_itemViews->viewsForItems(m_items, containers);

    // Flexible spaces keep width 0 until the spare width is known in the second pass.
    std::vector<CGFloat> widths(m_items.size(), 0);
    CGFloat used = 0;
    size_t flexible = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->isFlexibleSpace()) {
            ++flexible;
        } else {
            widths[i] = UIBarItemViews::widthOfItem(*m_items[i], views[i].get(), height);
            used += widths[i];
        }
    }
    // The gap goes between two neighbouring items; a space beside an item stands in for it, so
    // that a bar laid out with fixed spaces has exactly the widths it names.
    auto isSpace = [this](size_t i) { return m_items[i]->isFixedSpace() || m_items[i]->isFlexibleSpace(); };
    // For items [A, B, flexible, C], only A–B gets a gap, so used = wA + wB + wC + itemGap.
    auto gapAfter = [&](size_t i) { return i + 1 < m_items.size() && !isSpace(i) && !isSpace(i + 1) ? itemGap : 0; };
    for (size_t i = 0; i < m_items.size(); ++i)
        used += gapAfter(i);
    // The result is clamped at 0, so an overfull bar gives flexible spaces no width, never a
    // negative one. For example, width 300, side margins 10 and used 200 give spare 80, and two
    // flexible spaces get 40 each.
    const CGFloat spare = std::max<CGFloat>(area.width() - 2 * sideMargin() - used, 0);
    CGFloat x = area.minX() + sideMargin();
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->isFlexibleSpace())
            widths[i] = spare / CGFloat(flexible);
        if (const auto& view = views[i]) {
            // A custom view keeps its own height and is centred vertically; other item views take
            // the full bar height.
            const CGFloat viewHeight = m_items[i]->customView() ? view->frame().size.height : height;
            view->setFrame(CGRectMake(x, area.minY() + (height - viewHeight) / 2, widths[i], viewHeight));
        }
        // x advances for spaces too, even though they have no view.
        x += widths[i] + gapAfter(i);
    }
}

} // namespace platform
