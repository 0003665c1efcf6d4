/*
 * Draws one piece of a control. It stretches the image into the bounds when one is set; otherwise
 * it fills a stadium-shaped path with the fill colour or the tint colour, optionally outlined.
 * Setters redraw only on a change.
 */
#include "UIControlPartView.h"

#include "UIColor.h"
#include "UIImage.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace platform {

std::shared_ptr<UIControlPartView> UIControlPartView::initWithFrame(CGRect frame)
{
    return std::shared_ptr<UIControlPartView>(new UIControlPartView(frame));
}

UIControlPartView::UIControlPartView(CGRect frame)
    : UIView(frame)
{
    // The view is not opaque, since the round ends leave its corners transparent. It is not
    // interactive, so touches go to the control.
    setOpaque(false);
    setUserInteractionEnabled(false);
}

void UIControlPartView::setImage(std::shared_ptr<UIImage> image)
{
    if (image == m_image)
        return;
    m_image = std::move(image);
    setNeedsDisplay();
}

void UIControlPartView::setFillColor(std::shared_ptr<UIColor> color)
{
    // Colours compare by value, images by pointer.
    if (UIColor::isEqual(color, m_fillColor))
        return;
    m_fillColor = std::move(color);
    setNeedsDisplay();
}

void UIControlPartView::setOutlined(bool outlined)
{
    if (outlined == m_outlined)
        return;
    m_outlined = outlined;
    setNeedsDisplay();
}

void UIControlPartView::drawRect(cairo_t* cr, CGRect)
{
    const CGRect box = bounds();
    if (box.isEmpty())
        return;
    if (m_image) {
        m_image->drawInRect_tintColor_alpha(cr, box, tintColor().get(), 1);
        return;
    }
    // A stadium: a bar with round ends, or a disc when square.
    const double radius = std::min(box.width(), box.height()) / 2;
    const double x0 = box.minX(), y0 = box.minY(), x1 = box.maxX(), y1 = box.maxY();
    cairo_new_path(cr);
    cairo_arc(cr, x1 - radius, y0 + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + radius, y0 + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    (m_fillColor ? *m_fillColor : *tintColor()).setSourceOn(cr);
    if (m_outlined) {
        // The path is kept after filling so the same outline can be stroked at width 0.5 in black
        // at 35% opacity.
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, 0.5);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
        cairo_stroke(cr);
    } else {
        cairo_fill(cr);
    }
}

} // namespace platform
