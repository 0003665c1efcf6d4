/*
 * Draws a bar's background and the shadow beside it as two views. UIBarBackground fills the bar
 * and paints the background in drawRect, while a private ShadowView subview paints the shadow;
 * layoutSubviews places that subview just outside the bar's bounds. setStyle is the one entry
 * point: it stores the style, hands the shadow image or colour on, hides the shadow when there is
 * none, and asks for layout and redraw. An appearance in the style takes precedence over the older
 * bar properties in every method.
 */
#include "UIBarBackground.h"

#include "UIBarAppearance.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UIScreen.h"
#include "UIWindow.h"

#include <cairo.h>

namespace platform {

// The shadow: the image stretched over the view, or the view filled with a colour.
class UIBarBackground::ShadowView : public UIView {
public:
    static std::shared_ptr<ShadowView> init()
    {
        auto view = std::shared_ptr<ShadowView>(new ShadowView);
        view->setUserInteractionEnabled(false);
        return view;
    }

    void setShadow(std::shared_ptr<UIImage> image, std::shared_ptr<UIColor> color)
    {
        m_image = std::move(image);
        m_color = std::move(color);
        // A new image or colour needs a redraw; the frame is set by the bar background's
        // layoutSubviews.
        setNeedsDisplay();
    }
    bool hasShadow() const { return m_image || m_color; }
    const std::shared_ptr<UIImage>& image() const { return m_image; }

    void drawRect(cairo_t* cr, CGRect) override
    {
        const CGRect area = bounds();
        // An image is drawn in preference to a colour.
        if (m_image) {
            m_image->drawInRect(cr, area);
        } else if (m_color) {
            m_color->setSourceOn(cr);
            cairo_rectangle(cr, area.minX(), area.minY(), area.width(), area.height());
            cairo_fill(cr);
        }
    }

private:
    ShadowView()
        : UIView(CGRectZero)
    {
        setOpaque(false);
    }

    std::shared_ptr<UIImage> m_image;
    std::shared_ptr<UIColor> m_color;
};

std::shared_ptr<UIBarBackground> UIBarBackground::initWithShadowEdge(ShadowEdge edge)
{
    auto background = std::shared_ptr<UIBarBackground>(new UIBarBackground(edge));
    background->m_shadowView = ShadowView::init();
    // The shadow view must exist before the first setStyle, which dereferences it.
    background->addSubview(background->m_shadowView);
    // An empty style gives the default chrome and a hairline of black at alpha 0.3.
    background->setStyle({});
    return background;
}

UIBarBackground::UIBarBackground(ShadowEdge edge)
    : UIView(CGRectZero)
    , m_shadowEdge(edge)
{
    setOpaque(false);
    setUserInteractionEnabled(false);
    // Flexible width and height keep the background filling the bar as the bar resizes.
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
}

void UIBarBackground::setStyle(Style style)
{
    m_style = std::move(style);
    // The static cast holds because m_shadowView is only set, in initWithShadowEdge, to a
    // ShadowView.
    auto shadow = std::static_pointer_cast<ShadowView>(m_shadowView);
    if (m_style.appearance) {
        const UIBarAppearance& appearance = *m_style.appearance;
        // The colour is passed only when there is no image; an appearance with neither, such as
        // the transparent preset, leaves the shadow view hidden.
        shadow->setShadow(appearance.shadowImage(), appearance.shadowImage() ? nullptr : appearance.shadowColor());
    } else {
        // Without an appearance there is always a shadow: the style's image, else the default
        // hairline.
        shadow->setShadow(m_style.shadowImage, m_style.shadowImage ? nullptr : UIColor::colorWithWhite_alpha(0, 0.3));
    }
    m_shadowView->setHidden(!shadow->hasShadow());
    // Layout is needed too, because the shadow's height depends on whether it has an image.
    setNeedsLayout();
    setNeedsDisplay();
}

void UIBarBackground::layoutSubviews()
{
    auto shadow = std::static_pointer_cast<ShadowView>(m_shadowView);
    // An image keeps its height; a hairline is one pixel of the screen.
    const double scale = window() ? window()->screen().scale() : UIScreen::mainScreen().scale();
    // At scale 2 the hairline is 0.5 points, one screen pixel; a zero or negative scale falls back
    // to 1 point.
    const CGFloat height = shadow->image() ? shadow->image()->size().height : 1 / (scale > 0 ? scale : 1);
    const CGRect area = bounds();
    // Bottom edge: the strip starts at maxY, just below the bar. Top edge: it ends at minY, just
    // above the bar.
    const CGFloat y = m_shadowEdge == ShadowEdge::Bottom ? area.maxY() : area.minY() - height;
    m_shadowView->setFrame(CGRectMake(area.minX(), y, area.width(), height));
}

std::shared_ptr<UIColor> UIBarBackground::fillColor() const
{
    // The precedence is the same as in drawRect: appearance, then background image, then tint,
    // then the style's chrome.
    if (m_style.appearance)
        return m_style.appearance->backgroundImage() ? nullptr : m_style.appearance->backgroundColor();
    if (m_style.backgroundImage)
        return nullptr;
    // An opaque bar takes the tint at full alpha; a translucent one keeps the tint's own alpha.
    if (m_style.barTintColor)
        return m_style.translucent ? m_style.barTintColor : m_style.barTintColor->colorWithAlphaComponent(1);
    // The default style when translucent is white 0.97 at alpha 0.8; the black style when opaque
    // is white 0.07 at alpha 1.
    const double alpha = m_style.translucent ? 0.8 : 1;
    return m_style.barStyle == UIBarStyle::Black ? UIColor::colorWithWhite_alpha(0.07, alpha)
                                                 : UIColor::colorWithWhite_alpha(0.97, alpha);
}

void UIBarBackground::drawRect(cairo_t* cr, CGRect)
{
    const CGRect area = bounds();
    if (m_style.appearance) {
        // The appearance paints its own layers, so fillColor is not consulted here.
        m_style.appearance->drawBackgroundInRect(cr, area);
        return;
    }
    // The stretched image covers the bar, so no colour is painted under it.
    if (m_style.backgroundImage) {
        m_style.backgroundImage->drawInRect(cr, area);
        return;
    }
    const std::shared_ptr<UIColor> fill = fillColor();
    if (!fill)
        return;
    fill->setSourceOn(cr);
    cairo_rectangle(cr, area.minX(), area.minY(), area.width(), area.height());
    cairo_fill(cr);
}

} // namespace platform
