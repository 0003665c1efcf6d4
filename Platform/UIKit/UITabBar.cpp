/*
 * Builds a tab bar whose only content is a UIBarBackground subview that draws the bar and a shadow
 * on its top edge. Each style setter writes into m_style and then calls updateBackground, which
 * hands the background a copy of that style with the standard appearance attached, so the
 * background is restyled in full on every change. Layout stretches the background over the bounds,
 * and the bar's height comes from the device idiom alone.
 */
#include "UITabBar.h"

#include "UIBarAppearance.h"
#include "UIDevice.h"

namespace platform {

std::shared_ptr<UITabBar> UITabBar::initWithFrame(CGRect frame)
{
    auto tabBar = std::shared_ptr<UITabBar>(new UITabBar(frame));
    // The background is built in the factory rather than the constructor; updateBackground
    // dereferences m_background, so it may only run after this line.
    tabBar->m_background = UIBarBackground::initWithShadowEdge(UIBarBackground::ShadowEdge::Top);
    tabBar->addSubview(tabBar->m_background);
    tabBar->updateBackground();
    return tabBar;
}

UITabBar::UITabBar(CGRect frame)
    : UIView(frame)
{
    setOpaque(false);
}

CGFloat UITabBar::defaultHeight()
{
    return UIDevice::currentDevice().userInterfaceIdiom() == UIDevice::UserInterfaceIdiom::Pad ? 50 : 49;
}

void UITabBar::setBarStyle(UIBarStyle style)
{
    m_style.barStyle = style;
    updateBackground();
}

void UITabBar::setTranslucent(bool translucent)
{
    m_style.translucent = translucent;
    updateBackground();
}

void UITabBar::setBarTintColor(std::shared_ptr<UIColor> color)
{
    m_style.barTintColor = std::move(color);
    updateBackground();
}

void UITabBar::setBackgroundImage(std::shared_ptr<UIImage> image)
{
    m_style.backgroundImage = std::move(image);
    updateBackground();
}

void UITabBar::setShadowImage(std::shared_ptr<UIImage> image)
{
    m_style.shadowImage = std::move(image);
    updateBackground();
}

void UITabBar::setStandardAppearance(const std::shared_ptr<UITabBarAppearance>& appearance)
{
    // A null appearance is stored as null, which leaves the bar drawn from the separate properties
    // in m_style.
    m_standardAppearance = appearance ? std::static_pointer_cast<UITabBarAppearance>(appearance->copy()) : nullptr;
    updateBackground();
}

void UITabBar::updateBackground()
{
    // Works on a copy, so m_style itself never holds the appearance; the appearance is only
    // attached to what the background receives.
    UIBarBackground::Style style = m_style;
    style.appearance = m_standardAppearance;
    m_background->setStyle(std::move(style));
}

// Only the height is fixed; the width asked for is returned unchanged.
CGSize UITabBar::sizeThatFits(CGSize size) const { return { size.width, defaultHeight() }; }

// The background covers the whole bounds, so its top-edge shadow lies along the bar's top.
void UITabBar::layoutSubviews() { m_background->setFrame(bounds()); }

} // namespace platform
