#pragma once

#include "CGGeometry.h"
#include "NSTextAttributes.h"

#include <memory>
#include <optional>

typedef struct _cairo cairo_t;

namespace platform {

class UIBlurEffect;
class UIColor;
class UIImage;

// How a bar's background looks, as the bars of newer system versions take it: a blur material,
// a colour over it and an image over both, and a shadow along the edge that faces the content
// (an image, else a hairline in the shadow colour). Bars copy the appearance they are given, so
// changing one afterwards changes no bar. Main thread.
class UIBarAppearance {
public:
    // Configured with the default background.
    static std::shared_ptr<UIBarAppearance> init();
    // A copy of the other appearance's background and shadow.
    static std::shared_ptr<UIBarAppearance> initWithBarAppearance(const UIBarAppearance& appearance);
    virtual ~UIBarAppearance() = default;
    virtual std::shared_ptr<UIBarAppearance> copy() const;

    // The platform's translucent chrome: a material, no colour, a hairline shadow.
    void configureWithDefaultBackground();
    // An opaque colour (the system background, white), a hairline shadow.
    void configureWithOpaqueBackground();
    // Nothing at all: no material, colour, image or shadow.
    void configureWithTransparentBackground();

    const std::shared_ptr<UIBlurEffect>& backgroundEffect() const { return m_backgroundEffect; }
    void setBackgroundEffect(std::shared_ptr<UIBlurEffect> effect) { m_backgroundEffect = std::move(effect); }
    const std::shared_ptr<UIColor>& backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(std::shared_ptr<UIColor> color) { m_backgroundColor = std::move(color); }
    const std::shared_ptr<UIImage>& backgroundImage() const { return m_backgroundImage; }
    void setBackgroundImage(std::shared_ptr<UIImage> image) { m_backgroundImage = std::move(image); }
    const std::shared_ptr<UIColor>& shadowColor() const { return m_shadowColor; }
    void setShadowColor(std::shared_ptr<UIColor> color) { m_shadowColor = std::move(color); }
    const std::shared_ptr<UIImage>& shadowImage() const { return m_shadowImage; }
    void setShadowImage(std::shared_ptr<UIImage> image) { m_shadowImage = std::move(image); }

    // Draws the background into the rectangle: the material's veil, the colour, the image
    // stretched over it.
    void drawBackgroundInRect(cairo_t* cr, CGRect rect) const;

protected:
    UIBarAppearance() = default;
    UIBarAppearance(const UIBarAppearance&) = default;

private:
    std::shared_ptr<UIBlurEffect> m_backgroundEffect;
    std::shared_ptr<UIColor> m_backgroundColor;
    std::shared_ptr<UIImage> m_backgroundImage;
    std::shared_ptr<UIColor> m_shadowColor;
    std::shared_ptr<UIImage> m_shadowImage;
};

// A navigation bar's appearance: the background, and the attributes of the title.
class UINavigationBarAppearance : public UIBarAppearance {
public:
    static std::shared_ptr<UINavigationBarAppearance> init();
    static std::shared_ptr<UINavigationBarAppearance> initWithBarAppearance(const UIBarAppearance& appearance);
    std::shared_ptr<UIBarAppearance> copy() const override;

    // Absent: the bar's default (bold 17-point system font, in the bar style's text colour).
    const std::optional<NSTextAttributes>& titleTextAttributes() const { return m_titleTextAttributes; }
    void setTitleTextAttributes(std::optional<NSTextAttributes> attributes) { m_titleTextAttributes = std::move(attributes); }

private:
    UINavigationBarAppearance() = default;
    UINavigationBarAppearance(const UINavigationBarAppearance&) = default;
    explicit UINavigationBarAppearance(const UIBarAppearance& appearance)
        : UIBarAppearance(appearance)
    {
    }
    std::optional<NSTextAttributes> m_titleTextAttributes;
};

// A toolbar's appearance: the background alone.
class UIToolbarAppearance : public UIBarAppearance {
public:
    static std::shared_ptr<UIToolbarAppearance> init();
    static std::shared_ptr<UIToolbarAppearance> initWithBarAppearance(const UIBarAppearance& appearance);
    std::shared_ptr<UIBarAppearance> copy() const override;

private:
    UIToolbarAppearance() = default;
    UIToolbarAppearance(const UIToolbarAppearance&) = default;
    explicit UIToolbarAppearance(const UIBarAppearance& appearance)
        : UIBarAppearance(appearance)
    {
    }
};

// A tab bar's appearance: the background alone.
class UITabBarAppearance : public UIBarAppearance {
public:
    static std::shared_ptr<UITabBarAppearance> init();
    static std::shared_ptr<UITabBarAppearance> initWithBarAppearance(const UIBarAppearance& appearance);
    std::shared_ptr<UIBarAppearance> copy() const override;

private:
    UITabBarAppearance() = default;
    UITabBarAppearance(const UITabBarAppearance&) = default;
    explicit UITabBarAppearance(const UIBarAppearance& appearance)
        : UIBarAppearance(appearance)
    {
    }
};

} // namespace platform
