/*
 * An overlay that covers its host view's bounds and draws a dark rounded box centred in it. The
 * box holds a spinner, a progress ring or a custom view above a bold title and a wrapping details
 * label. Mode changes go through updateIndicator, which starts or stops the spinner and attaches
 * or detaches the custom view, then asks for layout and redraw. layoutSubviews sizes the box to
 * its contents and stores it in m_box, which drawRect paints along with the ring. Hiding is
 * one-way: m_hiding is set once, the hide waits until m_minShowTime has passed since showing, and
 * then the view is removed, first faded out when animated.
 */
#include "ProgressOverlayView.h"

#include "Clock.h"
#include "RunLoop.h"
#include "UIActivityIndicatorView.h"
#include "UIColor.h"
#include "UIFont.h"
#include "UIKitMainThread.h"
#include "UILabel.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform {

namespace {

// kMargin is the box's inner margin. Twice it is also kept free of the host's edges on each side
// when measuring labels. kMinimumBox is the smallest side the box may have.
constexpr CGFloat kMargin = 20;
constexpr CGFloat kPadding = 4;
constexpr CGFloat kMinimumBox = 100;
constexpr CGFloat kRingSize = 37;

// All timing uses the clock's uptime, so the minimum show time is measured on one steady scale.
double uptime() { return Clock::current()->uptime(); }

} // namespace

std::shared_ptr<ProgressOverlayView> ProgressOverlayView::showHUDAddedTo_animated(const std::shared_ptr<UIView>& view,
                                                                                   bool)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // With no host, nothing is built.
    if (!view)
        return nullptr;
    // Starts as large as the host's bounds; the autoresizing mask set below keeps it covering the
    // host as the host resizes.
    auto hud = std::shared_ptr<ProgressOverlayView>(new ProgressOverlayView(view->bounds()));
    hud->m_label = UILabel::init();
    hud->m_label->setTextColor(UIColor::whiteColor());
    hud->m_label->setFont(UIFont::boldSystemFontOfSize(16));
    hud->m_label->setTextAlignment(NSTextAlignment::Center);
    hud->addSubview(hud->m_label);
    hud->m_detailsLabel = UILabel::init();
    hud->m_detailsLabel->setTextColor(UIColor::whiteColor());
    hud->m_detailsLabel->setFont(UIFont::boldSystemFontOfSize(12));
    hud->m_detailsLabel->setTextAlignment(NSTextAlignment::Center);
    // Zero lines lets the details wrap onto as many lines as the text needs.
    hud->m_detailsLabel->setNumberOfLines(0);
    hud->addSubview(hud->m_detailsLabel);
    hud->m_indicator = UIActivityIndicatorView::initWithActivityIndicatorStyle(UIActivityIndicatorViewStyle::WhiteLarge);
    hud->addSubview(hud->m_indicator);
    hud->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Runs before the overlay is added, so in the default spinner mode the indicator is already
    // animating when first shown.
    hud->updateIndicator();
    view->addSubview(hud);
    // Hide measures the minimum show time from this stamp.
    hud->m_shownAt = uptime();
    return hud;
}

std::shared_ptr<ProgressOverlayView> ProgressOverlayView::HUDForView(const UIView& view)
{
    const auto& subviews = view.subviews();
    // Searches from the last subview, the topmost one, and skips overlays already hiding. Repeated
    // hideHUDForView calls therefore take down stacked overlays one at a time, newest first.
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        auto hud = std::dynamic_pointer_cast<ProgressOverlayView>(*it);
        if (hud && !hud->m_hiding)
            return hud;
    }
    return nullptr;
}

bool ProgressOverlayView::hideHUDForView_animated(const UIView& view, bool animated)
{
    auto hud = HUDForView(view);
    if (!hud)
        return false;
    hud->hide(animated);
    return true;
}

ProgressOverlayView::ProgressOverlayView(CGRect frame)
    : UIView(frame)
{
}

ProgressOverlayView::~ProgressOverlayView() = default;

// Every label setter asks for layout, because the box's size follows the texts and fonts.
const std::string& ProgressOverlayView::labelText() const { return m_label->text(); }
void ProgressOverlayView::setLabelText(std::string text)
{
    m_label->setText(std::move(text));
    setNeedsLayout();
}
const std::shared_ptr<UIFont>& ProgressOverlayView::labelFont() const { return m_label->font(); }
void ProgressOverlayView::setLabelFont(std::shared_ptr<UIFont> font)
{
    m_label->setFont(std::move(font));
    setNeedsLayout();
}
const std::string& ProgressOverlayView::detailsLabelText() const { return m_detailsLabel->text(); }
void ProgressOverlayView::setDetailsLabelText(std::string text)
{
    m_detailsLabel->setText(std::move(text));
    setNeedsLayout();
}
const std::shared_ptr<UIFont>& ProgressOverlayView::detailsLabelFont() const { return m_detailsLabel->font(); }
void ProgressOverlayView::setDetailsLabelFont(std::shared_ptr<UIFont> font)
{
    m_detailsLabel->setFont(std::move(font));
    setNeedsLayout();
}

void ProgressOverlayView::setMode(ProgressOverlayMode mode)
{
    m_mode = mode;
    updateIndicator();
}

void ProgressOverlayView::setCustomView(std::shared_ptr<UIView> view)
{
    // The old custom view is detached first. updateIndicator attaches the new one only in
    // CustomView mode.
    if (m_customView)
        m_customView->removeFromSuperview();
    m_customView = std::move(view);
    updateIndicator();
}

void ProgressOverlayView::setProgress(float progress)
{
    // Values outside the range are pinned, so 1.3 becomes 1 and -0.2 becomes 0. Only a redraw is
    // needed, because the ring's size is fixed.
    m_progress = std::clamp(progress, 0.0f, 1.0f);
    setNeedsDisplay();
}

void ProgressOverlayView::updateIndicator()
{
    const bool spinner = m_mode == ProgressOverlayMode::Indeterminate;
    if (spinner)
        m_indicator->startAnimating();
    else
        m_indicator->stopAnimating();
    // Outside CustomView mode the custom view stays in m_customView while detached, so switching
    // back reattaches it.
    if (m_customView) {
        if (m_mode == ProgressOverlayMode::CustomView)
            addSubview(m_customView);
        else
            m_customView->removeFromSuperview();
    }
    setNeedsLayout();
    setNeedsDisplay();
}

void ProgressOverlayView::hide(bool animated)
{
    // A second hide does nothing. m_hiding is set before any delay, so HUDForView stops returning
    // this overlay at once.
    if (m_hiding)
        return;
    m_hiding = true;
    // For example, with a 0.5 s minimum and the overlay shown 0.2 s ago, the hide waits 0.3 s. The
    // weak pointer drops the hide if the overlay is released meanwhile.
    const double remaining = m_minShowTime - (uptime() - m_shownAt);
    if (remaining > 0) {
        std::weak_ptr<ProgressOverlayView> weakSelf = std::static_pointer_cast<ProgressOverlayView>(shared_from_this());
        RunLoop::main().postAfter(remaining, [weakSelf, animated] {
            if (auto strong = weakSelf.lock())
                strong->carryOutHide(animated);
        });
        return;
    }
    carryOutHide(animated);
}

void ProgressOverlayView::carryOutHide(bool animated)
{
    m_indicator->stopAnimating();
    // Without animation or a host, removal is immediate. Otherwise both closures hold a strong
    // pointer, which keeps the overlay alive until the fade completes.
    if (!animated || !superview()) {
        removeFromSuperview();
        return;
    }
    auto self = std::static_pointer_cast<ProgressOverlayView>(shared_from_this());
    UIView::animateWithDuration_animations_completion(
        fadeDuration, [self] { self->setAlpha(0); }, [self](bool) { self->removeFromSuperview(); });
}

void ProgressOverlayView::layoutSubviews()
{
    UIView::layoutSubviews();
    const CGRect area = bounds();
    // The width labels may use: in a 320-point host this is 320 - 80 = 240.
    const CGFloat maxWidth = std::max<CGFloat>(0, area.width() - 4 * kMargin);
    std::shared_ptr<UIView> top;
    CGSize topSize {};
    switch (m_mode) {
    case ProgressOverlayMode::Indeterminate:
        top = m_indicator;
        topSize = m_indicator->sizeThatFits({});
        break;
    case ProgressOverlayMode::AnnularDeterminate:
        topSize = { kRingSize, kRingSize };
        break;
    case ProgressOverlayMode::CustomView:
        if (m_customView) {
            top = m_customView;
            topSize = m_customView->frame().size;
            // A custom view with an empty frame is measured by its own sizeThatFits instead.
            if (topSize.width <= 0 || topSize.height <= 0)
                topSize = m_customView->sizeThatFits({});
        }
        break;
    }
    // An empty label adds neither height nor its padding.
    const CGSize labelSize = m_label->text().empty() ? CGSize {} : m_label->sizeThatFits({ maxWidth, 0 });
    const CGSize detailsSize
        = m_detailsLabel->text().empty() ? CGSize {} : m_detailsLabel->sizeThatFits({ maxWidth, 0 });
    CGFloat width = std::max({ topSize.width, std::min(labelSize.width, maxWidth), std::min(detailsSize.width, maxWidth) });
    CGFloat height = topSize.height + (labelSize.height > 0 ? kPadding + labelSize.height : 0)
        + (detailsSize.height > 0 ? kPadding + detailsSize.height : 0);
    // Worked case in ring mode with a 60×20 label: the content is 60 wide and 37 + 4 + 20 = 61
    // high. Adding the margins gives 100 by 101, and raising the width to the height makes a
    // 101×101 box. A box is never narrower than it is tall.
    width = std::max(width + 2 * kMargin, kMinimumBox);
    height = std::max(height + 2 * kMargin, kMinimumBox);
    width = std::max(width, height);
    // Centred in the host and rounded to whole points so the box edges fall on pixels.
    m_box = CGRectMake(std::round((area.width() - width) / 2), std::round((area.height() - height) / 2), width, height);

    // Centres the content block vertically. This equals minY + kMargin unless kMinimumBox made the
    // box taller than the content needs.
    CGFloat y = m_box.minY() + (height - (topSize.height + (labelSize.height > 0 ? kPadding + labelSize.height : 0)
                                          + (detailsSize.height > 0 ? kPadding + detailsSize.height : 0)))
            / 2;
    const CGFloat centreX = CGRectGetMidX(m_box);
    // In ring mode there is no top view: its space is still kept, and drawRect paints the ring
    // there.
    if (top)
        top->setFrame(CGRectMake(std::round(centreX - topSize.width / 2), y, topSize.width, topSize.height));
    // Padding is added even after an empty label; that label's frame then has zero height, so
    // nothing shows.
    y += topSize.height + kPadding;
    m_label->setFrame(CGRectMake(m_box.minX() + kMargin, y, width - 2 * kMargin, labelSize.height));
    y += labelSize.height + kPadding;
    m_detailsLabel->setFrame(CGRectMake(m_box.minX() + kMargin, y, width - 2 * kMargin, detailsSize.height));
    // The box's background is drawn from m_box, so a new layout needs a redraw.
    setNeedsDisplay();
}

void ProgressOverlayView::drawRect(cairo_t* cr, CGRect)
{
    const CGFloat radius = 10;
    const CGRect box = m_box;
    cairo_save(cr);
    cairo_new_sub_path(cr);
    // Four quarter arcs at the corners, clockwise from the top right, trace a rectangle with
    // 10-point round corners, which is filled black at 80% opacity.
    cairo_arc(cr, box.maxX() - radius, box.minY() + radius, radius, -std::numbers::pi / 2, 0);
    cairo_arc(cr, box.maxX() - radius, box.maxY() - radius, radius, 0, std::numbers::pi / 2);
    cairo_arc(cr, box.minX() + radius, box.maxY() - radius, radius, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cr, box.minX() + radius, box.minY() + radius, radius, std::numbers::pi, 3 * std::numbers::pi / 2);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
    cairo_fill(cr);
    if (m_mode == ProgressOverlayMode::AnnularDeterminate) {
        // The ring sits where the spinner would; the label lays out below it.
        const CGFloat ringTop = m_label->text().empty() && m_detailsLabel->text().empty()
            ? CGRectGetMidY(box) - kRingSize / 2
            : m_label->frame().minY() - kPadding - kRingSize;
        // When a label shows, the ring's top is found backwards from the title's top, matching how
        // layout placed the top view kPadding above it.
        const CGPoint centre { CGRectGetMidX(box), ringTop + kRingSize / 2 };
        // 16.5 points, so a 4-point stroke stays inside the 37-point square.
        const CGFloat ringRadius = (kRingSize - 4) / 2;
        cairo_set_line_width(cr, 4);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.1);
        cairo_arc(cr, centre.x, centre.y, ringRadius, 0, 2 * std::numbers::pi);
        cairo_stroke(cr);
        // A faint full track is drawn first. The progress arc starts at twelve o'clock and runs
        // clockwise, so a progress of 0.25 ends at three o'clock.
        if (m_progress > 0) {
            cairo_set_source_rgba(cr, 1, 1, 1, 1);
            cairo_arc(cr, centre.x, centre.y, ringRadius, -std::numbers::pi / 2,
                      -std::numbers::pi / 2 + 2 * std::numbers::pi * m_progress);
            cairo_stroke(cr);
        }
    }
    // Undoes the source colour and line width so later drawing in the same context is unaffected.
    cairo_restore(cr);
}

} // namespace platform
