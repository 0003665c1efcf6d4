/*
 * Draws the adjustment slider's look over a stock stepping slider: the system track halves are
 * made transparent, and an image view stretched over the bounds and sent to the back stands in as
 * the track, with a centre marker laid over its middle. While a finger is down, a horizontal
 * gradient view sits at index 0, behind every other subview. When a title label is set, a clipped
 * copy of the thumb follows each thumb move into the title's view, with its own label shifted so
 * the dark letters line up with the title's. Only touches on the grown thumb reach the base
 * class's tracking, but any touch takes keyboard focus.
 */
#include "AdjustmentSlider.h"

#include "UIColor.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UITouch.h"

#include <cairo.h>
#include <cmath>

using namespace platform;

namespace {

// A horizontal two-colour gradient filling its bounds: the colour under the track while touched.
class HorizontalGradientView : public UIView {
public:
    static std::shared_ptr<HorizontalGradientView> initWithColors(std::shared_ptr<UIColor> left, std::shared_ptr<UIColor> right)
    {
        auto view = std::shared_ptr<HorizontalGradientView>(new HorizontalGradientView);
        view->setColors(std::move(left), std::move(right));
        return view;
    }
    void setColors(std::shared_ptr<UIColor> left, std::shared_ptr<UIColor> right)
    {
        m_left = std::move(left);
        m_right = std::move(right);
        setNeedsDisplay();
    }
    void drawRect(cairo_t* cr, CGRect) override
    {
        const CGRect box = bounds();
        // The pattern runs along x only, so each column has one colour and the top and bottom rows
        // match.
        cairo_pattern_t* pattern = cairo_pattern_create_linear(box.minX(), 0, box.maxX(), 0);
        // Offset 0 takes the left colour and 1 the right; a null colour leaves all four components
        // at zero, a fully transparent stop.
        for (const auto& [offset, color] : { std::pair { 0.0, m_left }, std::pair { 1.0, m_right } }) {
            double r = 0, g = 0, b = 0, a = 0;
            if (color)
                color->getRed_green_blue_alpha(r, g, b, a);
            cairo_pattern_add_color_stop_rgba(pattern, offset, r, g, b, a);
        }
        cairo_set_source(cr, pattern);
        cairo_rectangle(cr, box.minX(), box.minY(), box.width(), box.height());
        cairo_fill(cr);
        // The pattern is destroyed only after the fill, once cairo_set_source has taken its own
        // reference.
        cairo_pattern_destroy(pattern);
    }

private:
    HorizontalGradientView()
        : UIView(CGRectZero)
    {
        // Not opaque and clear-backed, so the track's translucent colours blend with what lies
        // below; with interaction off, touches fall through to the slider.
        setOpaque(false);
        setBackgroundColor(UIColor::clearColor());
        setUserInteractionEnabled(false);
    }
    std::shared_ptr<UIColor> m_left;
    std::shared_ptr<UIColor> m_right;
};

} // namespace

// The object is built first and only then given its images and subviews in setUpImages.
std::shared_ptr<AdjustmentSlider> AdjustmentSlider::initWithFrame(CGRect frame)
{
    std::shared_ptr<AdjustmentSlider> slider(new AdjustmentSlider(frame));
    slider->setUpImages();
    return slider;
}

// The coder's contents are not read; this gives the same slider as a zero frame.
std::shared_ptr<AdjustmentSlider> AdjustmentSlider::initWithCoder(const InterfaceCoder&) { return initWithFrame(CGRectZero); }

AdjustmentSlider::AdjustmentSlider(CGRect frame)
    : SteppingSlider(frame)
{
}

void AdjustmentSlider::setUpImages()
{
    m_sliderCenterPointImage = UIImage::imageNamed("slider_center_marker");
    m_sliderTrackImage = UIImage::imageNamed("slider_track_iPad");
    m_sliderHandleImage = UIImage::imageNamed("slider_thumb_iPad");

    // The system's own track halves are there but never seen.
    auto transparent = UIImage::imageNamed("transparent-50x50");
    setMinimumTrackImage_forState(transparent, UIControlStateNormal);
    setMaximumTrackImage_forState(transparent, UIControlStateNormal);

    // The 2-point top and bottom caps stay unscaled while the middle stretches to whatever frame
    // layoutSubviews gives; a missing image gives an empty view.
    m_sliderTrackImageView = UIImageView::initWithImage(
        m_sliderTrackImage ? m_sliderTrackImage->resizableImageWithCapInsets(UIEdgeInsets { 2, 0, 2, 0 }) : nullptr);
    addSubview(m_sliderTrackImageView);
    // Sent to the back so the thumb and the centre marker draw above the track.
    sendSubviewToBack(m_sliderTrackImageView);

    // The marker is on after setup, although the field starts false.
    m_shouldDrawCenterPoint = true;
    m_centerPointImageView = UIImageView::initWithImage(m_sliderCenterPointImage);
    addSubview(m_centerPointImageView);

    setThumbImage_forState(m_sliderHandleImage, UIControlStateNormal);
    setNeedsLayout();
}

void AdjustmentSlider::setShouldDrawCenterPoint(bool draw)
{
    m_shouldDrawCenterPoint = draw;
    setNeedsLayout();
}

void AdjustmentSlider::layoutSubviews()
{
    UISlider::layoutSubviews();
    if (!m_sliderTrackImageView)
        return;
    // The track always fills the bounds, so the marker and the gradient can take its frame as the
    // track's extent.
    m_sliderTrackImageView->setFrame(bounds());
    if (!m_centerPointImageView)
        return;
    m_centerPointImageView->setHidden(!m_shouldDrawCenterPoint);
    if (!m_shouldDrawCenterPoint)
        return;
    const CGRect track = m_sliderTrackImageView->frame();
    CGRect marker = m_centerPointImageView->frame();
    // The marker is centred on the track and then rounded up: a 300×40 track with a 7×7 marker
    // gives 146.5, 16.5, which becomes 147, 17.
    marker.origin = { CGRectGetMidX(track) - marker.width() / 2, CGRectGetMidY(track) - marker.height() / 2 };
    // On whole points, so the mark stays sharp.
    marker.origin.y = std::ceil(marker.origin.y);
    marker.origin.x = std::ceil(marker.origin.x);
    m_centerPointImageView->setFrame(marker);
}

void AdjustmentSlider::setTitleLabel(const std::shared_ptr<UILabel>& label)
{
    // Held weakly; thumbDidMove stops updating the copy once the title is gone.
    m_titleLabel = label;
    if (!label) {
        if (m_thumbTitleView)
            m_thumbTitleView->removeFromSuperview();
        m_thumbTitleView = nullptr;
        m_thumbTitleLabel = nullptr;
        return;
    }
    // The copy and its label are made once and reused for later titles.
    if (!m_thumbTitleView) {
        m_thumbTitleView = UIImageView::initWithImage(m_sliderHandleImage);
        // Clipping cuts the title-sized label down to just the part inside the thumb.
        m_thumbTitleView->setClipsToBounds(true);
        m_thumbTitleView->setUserInteractionEnabled(false);
        m_thumbTitleLabel = UILabel::initWithFrame(CGRectZero);
        m_thumbTitleLabel->setBackgroundColor(UIColor::clearColor());
        m_thumbTitleLabel->setUserInteractionEnabled(false);
        m_thumbTitleView->addSubview(m_thumbTitleLabel);
    }
    // Dark on the light thumb, as the title is light on the dark track.
    m_thumbTitleLabel->setTextColor(UIColor::colorWithWhite_alpha(0.15, 1));
    m_thumbTitleLabel->setShadowColor(nullptr);
    // Places the copy at the current thumb at once rather than waiting for the next move.
    thumbDidMove(thumbRectForBounds_trackRect_value(bounds(), trackRectForBounds(bounds()), value()));
}

void AdjustmentSlider::thumbDidMove(CGRect thumb)
{
    SteppingSlider::thumbDidMove(thumb);
    const auto title = m_titleLabel.lock();
    if (!title || !m_thumbTitleView)
        return;
    // Above the title: beside it, or, for a title inside the slider (which keeps its thumb in front
    // of its own subviews), above the whole slider.
    const bool titleInside = title->superview() == this;
    // With the title inside the slider, the copy goes into the slider's superview directly above
    // the slider; otherwise into the title's superview directly above the title.
    const auto host = titleInside ? superview() : title->superview();
    // With no host, the copy is taken off screen until a later move finds one.
    if (!host) {
        m_thumbTitleView->removeFromSuperview();
        return;
    }
    // Inserted only when the host changes, so repeated moves don't reorder siblings.
    if (m_thumbTitleView->superview() != host) {
        const std::shared_ptr<UIView> below = titleInside ? std::static_pointer_cast<UIView>(shared_from_this()) : title;
        host->insertSubview_aboveSubview(m_thumbTitleView, below);
    }
    m_thumbTitleLabel->setText(title->text());
    m_thumbTitleLabel->setFont(title->font());
    m_thumbTitleLabel->setTextAlignment(title->textAlignment());
    // The copy's frame is the thumb's rect turned into host coordinates.
    const CGRect shown = convertRect_toView(thumb, host);
    m_thumbTitleView->setFrame(shown);
    // The letters stay where the title's are while the thumb moves over them.
    const CGRect letters = title->convertRect_toView(title->bounds(), host);
    // Example: thumb at host x 120 and title at x 100 give the label x −20, so its letters sit
    // exactly over the title's.
    m_thumbTitleLabel->setFrame({ { letters.minX() - shown.minX(), letters.minY() - shown.minY() }, letters.size });
}

void AdjustmentSlider::touchBegan()
{
    // Both end colours are needed, or no gradient is shown.
    if (!m_leftColor || !m_rightColor)
        return;
    if (!m_gradient)
        m_gradient = HorizontalGradientView::initWithColors(m_leftColor, m_rightColor);
    else
        std::static_pointer_cast<HorizontalGradientView>(m_gradient)->setColors(m_leftColor, m_rightColor);
    m_gradient->setFrame(m_sliderTrackImageView ? m_sliderTrackImageView->frame() : bounds());
    // Index 0 puts the gradient behind the track image, so it tints through the track.
    insertSubview_atIndex(m_gradient, 0);
}

void AdjustmentSlider::touchEnded()
{
    if (m_gradient && m_gradient->superview())
        m_gradient->removeFromSuperview();
}

void AdjustmentSlider::touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event)
{
    // An empty set is ignored, without taking focus.
    if (touches.empty())
        return;
    becomeFirstResponder();
    const CGRect thumb = thumbRectForBounds_trackRect_value(bounds(), trackRectForBounds(bounds()), value());
    // Only the first touch is tested, against the thumb grown by thumbTouchMargin on every side;
    // others pass nothing to the base, so no touch-down is sent.
    if (CGRectContainsPoint(CGRectInset(thumb, -thumbTouchMargin, -thumbTouchMargin), touches.front()->locationInView(this)))
        SteppingSlider::touchesBegan_withEvent(touches, event);
}

void AdjustmentSlider::didMoveToWindow()
{
    SteppingSlider::didMoveToWindow();
    // When the slider has left its window, it gives up focus.
    if (!window() && isFirstResponder())
        resignFirstResponder();
}
