/*
 * Draws a centred row of page dots with cairo and turns a touch lifted inside into a one-page
 * step. The setters keep the count and the current page clamped together, so the current page
 * stays within 0 to numberOfPages − 1, or 0 when there are no pages. Each setter that changes the
 * drawing calls setNeedsDisplay. drawRect places each dot through rectForPage, which uses the same
 * width arithmetic as sizeThatFits.
 */
#include "UIPageControl.h"

#include "UIColor.h"
#include "UITouch.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace platform {

std::shared_ptr<UIPageControl> UIPageControl::initWithFrame(CGRect frame)
{
    return std::shared_ptr<UIPageControl>(new UIPageControl(frame));
}

UIPageControl::UIPageControl(CGRect frame)
    : UIControl(frame)
{
    // Not opaque, because drawRect fills only the dots and leaves the rest of the bounds
    // unpainted.
    setOpaque(false);
}

UIPageControl::~UIPageControl() = default;

void UIPageControl::setNumberOfPages(int64_t pages)
{
    pages = std::max<int64_t>(0, pages);
    if (pages == m_numberOfPages)
        return;
    m_numberOfPages = pages;
    // Shrinking the count pulls the current page in: 5 pages at page 4, set to 3 pages, gives page
    // 2; 0 pages gives page 0.
    m_currentPage = std::clamp<int64_t>(m_currentPage, 0, std::max<int64_t>(0, pages - 1));
    setNeedsDisplay();
}

void UIPageControl::setCurrentPage(int64_t page)
{
    page = std::clamp<int64_t>(page, 0, std::max<int64_t>(0, m_numberOfPages - 1));
    if (page == m_currentPage)
        return;
    m_currentPage = page;
    setNeedsDisplay();
}

void UIPageControl::setHidesForSinglePage(bool hides)
{
    m_hidesForSinglePage = hides;
    setNeedsDisplay();
}

void UIPageControl::setPageIndicatorTintColor(std::shared_ptr<UIColor> color)
{
    m_pageIndicatorTintColor = std::move(color);
    setNeedsDisplay();
}

void UIPageControl::setCurrentPageIndicatorTintColor(std::shared_ptr<UIColor> color)
{
    m_currentPageIndicatorTintColor = std::move(color);
    setNeedsDisplay();
}

CGSize UIPageControl::sizeForNumberOfPages(int64_t pages) const
{
    if (pages <= 0)
        return { 0, defaultHeight };
    // Each dot takes its diameter plus a gap, minus the gap after the last dot: 3 pages give 3 ×
    // 16 − 9 = 39 points.
    return { CGFloat(pages) * (dotDiameter + dotSpacing) - dotSpacing, defaultHeight };
}

CGRect UIPageControl::rectForPage(int64_t page) const
{
    const CGFloat width = sizeForNumberOfPages(m_numberOfPages).width;
    // A 100-point-wide bounds with 3 pages puts the first dot at round(50 − 19.5) = 31, keeping
    // the dots on whole points.
    const CGFloat x0 = std::round(CGRectGetMidX(bounds()) - width / 2);
    const CGFloat y = std::round(CGRectGetMidY(bounds()) - dotDiameter / 2);
    return { { x0 + CGFloat(page) * (dotDiameter + dotSpacing), y }, { dotDiameter, dotDiameter } };
}

void UIPageControl::drawRect(cairo_t* cr, CGRect)
{
    if (!showsDots())
        return;
    const auto other = m_pageIndicatorTintColor ? m_pageIndicatorTintColor : UIColor::colorWithWhite_alpha(1, 0.3);
    const auto current = m_currentPageIndicatorTintColor ? m_currentPageIndicatorTintColor : UIColor::whiteColor();
    const double alpha = isEnabled() ? 1 : 0.5;
    for (int64_t page = 0; page < m_numberOfPages; ++page) {
        const CGRect dot = rectForPage(page);
        (page == m_currentPage ? current : other)->setSourceOn(cr, alpha);
        cairo_new_path(cr);
        cairo_arc(cr, CGRectGetMidX(dot), CGRectGetMidY(dot), dotDiameter / 2, 0, 2 * M_PI);
        cairo_fill(cr);
    }
}

void UIPageControl::endTrackingWithTouch_withEvent(UITouch* touch, UIEvent* event)
{
    if (!touch || !isTouchInside() || !showsDots() || m_numberOfPages == 0)
        return;
    const CGFloat x = touch->locationInView(this).x;
    // The step depends on which half of the bounds the touch lifted in, not on which dot it hit. A
    // step past either end is dropped.
    const int64_t page = x < CGRectGetMidX(bounds()) ? m_currentPage - 1 : m_currentPage + 1;
    if (page < 0 || page >= m_numberOfPages)
        return;
    m_currentPage = page;
    setNeedsDisplay();
    // Sent only after a real step, never from setCurrentPage.
    sendActions(UIControlEventValueChanged | UIControlEventPrimaryActionTriggered, event);
}

} // namespace platform
