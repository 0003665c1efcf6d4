/*
 * Builds bar appearances, either fresh with the default background or as copies of another
 * appearance. Three presets each overwrite all five background and shadow fields at once, and the
 * background is drawn in layers with cairo. Each subclass repeats the factories and copy so that a
 * copy keeps its own type. Only the navigation appearance carries extra state, its title
 * attributes.
 */
#include "UIBarAppearance.h"

#include "UIBlurEffect.h"
#include "UIColor.h"
#include "UIImage.h"

#include <cairo.h>

namespace platform {

namespace {

// Black at alpha 0.3: the hairline shadow colour of the default and opaque presets.
std::shared_ptr<UIColor> hairlineColor() { return UIColor::colorWithWhite_alpha(0, 0.3); }

} // namespace

std::shared_ptr<UIBarAppearance> UIBarAppearance::init()
{
    // The constructor is protected, so make_shared cannot reach it; instances are built here with
    // new and handed straight to a shared_ptr.
    auto appearance = std::shared_ptr<UIBarAppearance>(new UIBarAppearance);
    appearance->configureWithDefaultBackground();
    return appearance;
}

std::shared_ptr<UIBarAppearance> UIBarAppearance::initWithBarAppearance(const UIBarAppearance& appearance)
{
    // The copy is member-wise: both appearances point at the same effect, colour and image
    // objects, but setting a field on one afterwards leaves the other as it was.
    return std::shared_ptr<UIBarAppearance>(new UIBarAppearance(appearance));
}

std::shared_ptr<UIBarAppearance> UIBarAppearance::copy() const
{
    // copy is virtual so that a holder of a base pointer duplicates a subclass appearance without
    // slicing it.
    return std::shared_ptr<UIBarAppearance>(new UIBarAppearance(*this));
}

void UIBarAppearance::configureWithDefaultBackground()
{
    // Each preset assigns every field, so earlier settings are replaced, not merged.
    m_backgroundEffect = UIBlurEffect::effectWithStyle(UIBlurEffectStyle::SystemChromeMaterial);
    m_backgroundColor = nullptr;
    m_backgroundImage = nullptr;
    m_shadowColor = hairlineColor();
    m_shadowImage = nullptr;
}

void UIBarAppearance::configureWithOpaqueBackground()
{
    m_backgroundEffect = nullptr;
    m_backgroundColor = UIColor::whiteColor();
    m_backgroundImage = nullptr;
    m_shadowColor = hairlineColor();
    m_shadowImage = nullptr;
}

void UIBarAppearance::configureWithTransparentBackground()
{
    m_backgroundEffect = nullptr;
    m_backgroundColor = nullptr;
    m_backgroundImage = nullptr;
    m_shadowColor = nullptr;
    m_shadowImage = nullptr;
}

void UIBarAppearance::drawBackgroundInRect(cairo_t* cr, CGRect rect) const
{
    if (!cr || rect.isEmpty())
        return;
    auto fill = [&](const UIColor& color) {
        color.setSourceOn(cr);
        cairo_rectangle(cr, rect.minX(), rect.minY(), rect.width(), rect.height());
        cairo_fill(cr);
    };
    // Layers are painted in order, each over the last: the effect's tint colour in place of a
    // blur, then the colour, then the image. The default preset draws only the tint layer, and the
    // transparent preset draws nothing.
    if (m_backgroundEffect)
        fill(*m_backgroundEffect->tintColor());
    if (m_backgroundColor)
        fill(*m_backgroundColor);
    if (m_backgroundImage)
        m_backgroundImage->drawInRect(cr, rect);
}

std::shared_ptr<UINavigationBarAppearance> UINavigationBarAppearance::init()
{
    auto appearance = std::shared_ptr<UINavigationBarAppearance>(new UINavigationBarAppearance);
    appearance->configureWithDefaultBackground();
    return appearance;
}

std::shared_ptr<UINavigationBarAppearance> UINavigationBarAppearance::initWithBarAppearance(const UIBarAppearance& appearance)
{
    auto copy = std::shared_ptr<UINavigationBarAppearance>(new UINavigationBarAppearance(appearance));
    // Title attributes come across only from another navigation appearance; from a plain, toolbar
    // or tab bar appearance they stay absent.
    if (auto navigation = dynamic_cast<const UINavigationBarAppearance*>(&appearance))
        copy->m_titleTextAttributes = navigation->m_titleTextAttributes;
    return copy;
}

std::shared_ptr<UIBarAppearance> UINavigationBarAppearance::copy() const
{
    // The result is returned as the base pointer to match the virtual signature, while the object
    // stays a navigation appearance with its title attributes.
    return std::shared_ptr<UINavigationBarAppearance>(new UINavigationBarAppearance(*this));
}

std::shared_ptr<UIToolbarAppearance> UIToolbarAppearance::init()
{
    auto appearance = std::shared_ptr<UIToolbarAppearance>(new UIToolbarAppearance);
    appearance->configureWithDefaultBackground();
    return appearance;
}

std::shared_ptr<UIToolbarAppearance> UIToolbarAppearance::initWithBarAppearance(const UIBarAppearance& appearance)
{
    // Toolbar and tab bar appearances add no state, so the base fields are all there is to copy.
    return std::shared_ptr<UIToolbarAppearance>(new UIToolbarAppearance(appearance));
}

std::shared_ptr<UIBarAppearance> UIToolbarAppearance::copy() const
{
    return std::shared_ptr<UIToolbarAppearance>(new UIToolbarAppearance(*this));
}

std::shared_ptr<UITabBarAppearance> UITabBarAppearance::init()
{
    auto appearance = std::shared_ptr<UITabBarAppearance>(new UITabBarAppearance);
    appearance->configureWithDefaultBackground();
    return appearance;
}

std::shared_ptr<UITabBarAppearance> UITabBarAppearance::initWithBarAppearance(const UIBarAppearance& appearance)
{
    return std::shared_ptr<UITabBarAppearance>(new UITabBarAppearance(appearance));
}

std::shared_ptr<UIBarAppearance> UITabBarAppearance::copy() const
{
    return std::shared_ptr<UITabBarAppearance>(new UITabBarAppearance(*this));
}

} // namespace platform
