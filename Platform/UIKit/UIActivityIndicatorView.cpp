/*
 * Draws a twelve-spoke spinner with cairo and drives it from a display link on the main run loop.
 * startAnimating and stopAnimating set the animating flag and the visibility. updateLink, which
 * also runs whenever the view changes window, keeps a link only while the spinner animates inside
 * a window. On each frame, advanceSpinner works out the brightest spoke from the time since
 * starting and redraws only when it changes; drawRect fades every other spoke by how far it trails
 * that one.
 */
#include "UIActivityIndicatorView.h"

#include "CADisplayLink.h"
#include "Clock.h"
#include "RunLoop.h"
#include "UIColor.h"

#include <cairo.h>

#include <cmath>

namespace platform {

std::shared_ptr<UIActivityIndicatorView> UIActivityIndicatorView::initWithActivityIndicatorStyle(
    UIActivityIndicatorViewStyle style)
{
    auto view = std::shared_ptr<UIActivityIndicatorView>(new UIActivityIndicatorView(CGRectZero, style));
    // The frame gets the style's own size at the origin.
    view->setFrame({ {}, view->sizeThatFits(CGSizeZero) });
    return view;
}

std::shared_ptr<UIActivityIndicatorView> UIActivityIndicatorView::initWithFrame(CGRect frame)
{
    return std::shared_ptr<UIActivityIndicatorView>(new UIActivityIndicatorView(frame, UIActivityIndicatorViewStyle::Medium));
}

UIActivityIndicatorView::UIActivityIndicatorView(CGRect frame, UIActivityIndicatorViewStyle style)
    : UIView(frame)
    , m_style(style)
{
    setOpaque(false);
    setUserInteractionEnabled(false);
    // Starts hidden, as a stopped spinner with hidesWhenStopped on.
    setHidden(true);
}

UIActivityIndicatorView::~UIActivityIndicatorView()
{
    // The link stays registered on the run loop until it is invalidated, even though its block
    // holds the view only weakly.
    if (m_link)
        m_link->invalidate();
}

bool UIActivityIndicatorView::isLarge() const
{
    return m_style == UIActivityIndicatorViewStyle::Large || m_style == UIActivityIndicatorViewStyle::WhiteLarge;
}

void UIActivityIndicatorView::setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle style)
{
    m_style = style;
    setNeedsDisplay();
}

void UIActivityIndicatorView::setColor(std::shared_ptr<UIColor> color)
{
    m_color = std::move(color);
    setNeedsDisplay();
}

void UIActivityIndicatorView::setHidesWhenStopped(bool hides)
{
    m_hidesWhenStopped = hides;
    // Only a stopped spinner follows the flag at once; a running one stays shown until
    // stopAnimating.
    if (!m_animating)
        setHidden(hides);
}

void UIActivityIndicatorView::startAnimating()
{
    if (m_animating)
        return;
    m_animating = true;
    // Restarting resets the phase, so each run begins at spoke 0.
    m_startTime = Clock::current()->uptime();
    m_spoke = 0;
    setHidden(false);
    setNeedsDisplay();
    updateLink();
}

void UIActivityIndicatorView::stopAnimating()
{
    if (!m_animating)
        return;
    m_animating = false;
    if (m_hidesWhenStopped)
        setHidden(true);
    updateLink();
}

void UIActivityIndicatorView::didMoveToWindow()
{
    UIView::didMoveToWindow();
    updateLink();
}

void UIActivityIndicatorView::updateLink()
{
    const bool run = m_animating && window();
    if (run && !m_link) {
        // Captured weakly, so the run loop's link does not keep the view alive.
        std::weak_ptr<UIView> weak = std::static_pointer_cast<UIView>(shared_from_this());
        m_link = CADisplayLink::displayLinkWithBlock([weak](CADisplayLink&) {
            if (auto view = weak.lock())
                static_cast<UIActivityIndicatorView&>(*view).advanceSpinner();
        });
        m_link->addToRunLoop(RunLoop::main());
    } else if (!run && m_link) {
        m_link->invalidate();
        m_link.reset();
    }
}

void UIActivityIndicatorView::advanceSpinner()
{
    const double elapsed = Clock::current()->uptime() - m_startTime;
    // With one turn a second and 12 spokes, 0.35 s elapsed gives floor(4.2) = 4, and 1.35 s gives
    // 16 % 12 = 4 again.
    const int spoke = int(std::floor(elapsed * turnsPerSecond * spokes)) % spokes;
    if (spoke != m_spoke) {
        m_spoke = spoke;
        setNeedsDisplay();
    }
}

CGSize UIActivityIndicatorView::sizeThatFits(CGSize) const { return isLarge() ? CGSize { 37, 37 } : CGSize { 20, 20 }; }

void UIActivityIndicatorView::drawRect(cairo_t* cr, CGRect)
{
    std::shared_ptr<UIColor> colour = m_color;
    if (!colour)
        colour = m_style == UIActivityIndicatorViewStyle::Gray ? UIColor::grayColor() : UIColor::whiteColor();
    const CGRect box = bounds();
    // The spinner fits the smaller side of the bounds; empty bounds draw nothing.
    const double radius = std::min(box.width(), box.height()) / 2;
    if (radius <= 0)
        return;
    const double inner = radius * 0.45;
    cairo_set_line_width(cr, radius * (isLarge() ? 0.16 : 0.2));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    const double cx = CGRectGetMidX(box), cy = CGRectGetMidY(box);
    // Pulled in by half the line width so the round caps stay inside the bounds: 20 x 20 gives
    // radius 10, width 2 and spokes from 4.5 to 9.
    const double outer = radius - cairo_get_line_width(cr) / 2;
    for (int i = 0; i < spokes; ++i) {
        // The brightest spoke, then fading behind it.
        const int behind = (m_spoke - i + spokes) % spokes;
        // Alpha runs from 1.0 for the brightest spoke down to 0.25 for the spoke 11 behind it.
        const double alpha = 1.0 - 0.75 * double(behind) / (spokes - 1);
        const double angle = 2 * M_PI * i / spokes;
        // Angle 0 points up, and because y grows downward, larger angles go clockwise.
        const double dx = std::sin(angle), dy = -std::cos(angle);
        colour->setSourceOn(cr, alpha);
        cairo_move_to(cr, cx + dx * inner, cy + dy * inner);
        cairo_line_to(cr, cx + dx * outer, cy + dy * outer);
        cairo_stroke(cr);
    }
}

} // namespace platform
