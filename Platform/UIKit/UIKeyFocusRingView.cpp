/*
 * Draws the key-focus outline: a stroke of lineWidth in the tint colour, inset by half the line so
 * the whole stroke stays inside the bounds.
 */
#include "UIKeyFocusRingView.h"

#include "UIColor.h"

#include <cairo.h>

namespace platform {

std::shared_ptr<UIKeyFocusRingView> UIKeyFocusRingView::init()
{
    return std::shared_ptr<UIKeyFocusRingView>(new UIKeyFocusRingView);
}

UIKeyFocusRingView::UIKeyFocusRingView()
    : UIView(CGRectZero)
{
    setUserInteractionEnabled(false);
    setOpaque(false);
    setBackgroundColor(UIColor::clearColor());
}

void UIKeyFocusRingView::drawRect(cairo_t* cr, CGRect)
{
    const CGRect box = bounds();
    const double inset = lineWidth / 2;
    // A box no wider or taller than the line would give a zero or negative rectangle, so nothing
    // is drawn.
    if (box.width() <= lineWidth || box.height() <= lineWidth)
        return;
    // Saving and restoring keeps this source and line width from carrying over to later drawing on
    // the same context.
    cairo_save(cr);
    tintColor()->setSourceOn(cr);
    cairo_set_line_width(cr, lineWidth);
    cairo_rectangle(cr, box.minX() + inset, box.minY() + inset, box.width() - lineWidth, box.height() - lineWidth);
    cairo_stroke(cr);
    cairo_restore(cr);
}

} // namespace platform
