#pragma once

#include "UIControl.h"

#include <cstdint>
#include <memory>

namespace platform {

// A row of dots, one per page, the current one brighter, centred in the bounds. A tap (touch up
// inside) left of the dots' middle goes one page back, right of it one page on, and sends value
// changed when the page changed. Setting currentPage sends nothing.
class UIPageControl : public UIControl {
public:
    static constexpr CGFloat dotDiameter = 7;
    static constexpr CGFloat dotSpacing = 9;
    static constexpr CGFloat defaultHeight = 37;

    static std::shared_ptr<UIPageControl> initWithFrame(CGRect frame);
    static std::shared_ptr<UIPageControl> init() { return initWithFrame(CGRectZero); }
    ~UIPageControl() override;

    int64_t numberOfPages() const { return m_numberOfPages; }
    // Negative counts are 0; the current page is kept inside.
    void setNumberOfPages(int64_t pages);
    int64_t currentPage() const { return m_currentPage; }
    // Clamped to the pages.
    void setCurrentPage(int64_t page);
    // With one page or none, nothing is drawn and taps do nothing.
    bool hidesForSinglePage() const { return m_hidesForSinglePage; }
    void setHidesForSinglePage(bool hides);

    // Null: the defaults (white at 0.3 alpha; white).
    std::shared_ptr<UIColor> pageIndicatorTintColor() const { return m_pageIndicatorTintColor; }
    void setPageIndicatorTintColor(std::shared_ptr<UIColor> color);
    std::shared_ptr<UIColor> currentPageIndicatorTintColor() const { return m_currentPageIndicatorTintColor; }
    void setCurrentPageIndicatorTintColor(std::shared_ptr<UIColor> color);

    // The size the dots of that many pages need.
    CGSize sizeForNumberOfPages(int64_t pages) const;
    // Where the dot of a page is drawn (view coordinates).
    CGRect rectForPage(int64_t page) const;

    void drawRect(cairo_t* cr, CGRect rect) override;
    CGSize sizeThatFits(CGSize) const override { return sizeForNumberOfPages(m_numberOfPages); }
    CGSize intrinsicContentSize() const override { return sizeForNumberOfPages(m_numberOfPages); }
    void endTrackingWithTouch_withEvent(UITouch* touch, UIEvent* event) override;

protected:
    explicit UIPageControl(CGRect frame);

private:
    bool showsDots() const { return !(m_hidesForSinglePage && m_numberOfPages <= 1); }

    int64_t m_numberOfPages = 0;
    int64_t m_currentPage = 0;
    bool m_hidesForSinglePage = false;
    std::shared_ptr<UIColor> m_pageIndicatorTintColor;
    std::shared_ptr<UIColor> m_currentPageIndicatorTintColor;
};

} // namespace platform
