/*
 * Base view for bars. It picks its height and side margins by device idiom, and stores the bar
 * style, translucency, tint colour and background images per position and metrics. Each setter
 * calls updateBackground after storing, so the background follows every change.
 */
#include "UIBarView.h"

#include "UIColor.h"
#include "UIDevice.h"
#include "UIImage.h"

namespace platform {

namespace {

bool onPad() { return UIDevice::currentDevice().userInterfaceIdiom() == UIDevice::UserInterfaceIdiom::Pad; }

} // namespace

UIBarView::UIBarView(CGRect frame)
    : UIView(frame)
{
    // Non-opaque, so the bar background subview does the painting.
    setOpaque(false);
}

UIBarView::~UIBarView() = default;

// 50 points on a pad, 44 on other devices. sideMargin likewise uses 20 and 16.
CGFloat UIBarView::defaultHeight() { return onPad() ? 50 : 44; }

CGFloat UIBarView::sideMargin() { return onPad() ? 20 : 16; }

void UIBarView::addBarBackground(UIBarBackground::ShadowEdge edge)
{
    m_background = UIBarBackground::initWithShadowEdge(edge);
    // The background is a subview of the bar, which lets item views find it through barBackground.
    addSubview(m_background);
}

void UIBarView::setBarStyle(UIBarStyle style)
{
    m_barStyle = style;
    updateBackground();
}

void UIBarView::setTranslucent(bool translucent)
{
    m_translucent = translucent;
    updateBackground();
}

void UIBarView::setBarTintColor(std::shared_ptr<UIColor> color)
{
    m_barTintColor = std::move(color);
    updateBackground();
}

void UIBarView::setBackgroundImage(std::shared_ptr<UIImage> image, UIBarPosition position, UIBarMetrics metrics)
{
    // A null image erases the entry for that position and metrics pair. backgroundImage then
    // returns null.
    if (image)
        m_backgroundImages[{ position, metrics }] = std::move(image);
    else
        m_backgroundImages.erase({ position, metrics });
    updateBackground();
}

std::shared_ptr<UIImage> UIBarView::backgroundImage(UIBarPosition position, UIBarMetrics metrics) const
{
    auto found = m_backgroundImages.find({ position, metrics });
    return found == m_backgroundImages.end() ? nullptr : found->second;
}

UIBarBackground::Style UIBarView::barBackgroundStyle() const
{
    // The style copies only the bar style, translucency and tint. The background images are read
    // separately through backgroundImage.
    UIBarBackground::Style style;
    style.barStyle = m_barStyle;
    style.translucent = m_translucent;
    style.barTintColor = m_barTintColor;
    return style;
}

} // namespace platform
