/*
 * Builds a slider from three part views: minimum track, maximum track and thumb, added in that
 * order so the thumb sits on top. updateParts gives the parts the images for the current state,
 * their fill colours and the alpha for enabled or disabled. layoutParts places the thumb by the
 * value's fraction of the range and splits the track at the thumb's centre. Setters clamp the
 * value and lay out again, and the minimum and maximum setters keep minimum ≤ maximum. Dragging
 * starts only on the thumb and sends value changed on each change, or once at the end when the
 * slider is not continuous.
 */
#include "UISlider.h"

#include "UIColor.h"
#include "UIControlPartView.h"
#include "UIImage.h"
#include "UITouch.h"

#include <algorithm>
#include <cmath>

namespace platform {

std::shared_ptr<UISlider> UISlider::initWithFrame(CGRect frame)
{
    return std::shared_ptr<UISlider>(new UISlider(frame));
}

UISlider::UISlider(CGRect frame)
    : UIControl(frame)
    , m_minimumTrack(UIControlPartView::initWithFrame(CGRectZero))
    , m_maximumTrack(UIControlPartView::initWithFrame(CGRectZero))
    , m_thumb(UIControlPartView::initWithFrame(CGRectZero))
{
    setOpaque(false);
    m_thumb->setOutlined(true);
    addSubview(m_minimumTrack);
    addSubview(m_maximumTrack);
    addSubview(m_thumb);
    // The parts get their colours and images before the first layout.
    updateParts();
    layoutParts();
}

UISlider::~UISlider() = default;

// std::clamp needs minimum ≤ maximum, which the two range setters keep.
float UISlider::clamp(float value) const { return std::clamp(value, m_minimumValue, m_maximumValue); }

// NaN is ignored. The move is animated only when animations are enabled, and no actions are sent.
void UISlider::setValue_animated(float value, bool animated)
{
    if (std::isnan(value))
        return;
    m_value = clamp(value);
    if (animated && UIView::areAnimationsEnabled())
        UIView::animateWithDuration_animations(valueAnimationDuration, [this] { layoutParts(); });
    else
        layoutParts();
}

// Raising the minimum above the maximum pulls the maximum up with it: a minimum of 5 on [0, 1]
// gives [5, 5]. The value is then clamped again.
void UISlider::setMinimumValue(float minimum)
{
    if (std::isnan(minimum))
        return;
    m_minimumValue = minimum;
    m_maximumValue = std::max(m_maximumValue, minimum);
    setValue(m_value);
}

void UISlider::setMaximumValue(float maximum)
{
    if (std::isnan(maximum))
        return;
    m_maximumValue = maximum;
    m_minimumValue = std::min(m_minimumValue, maximum);
    setValue(m_value);
}

void UISlider::setMinimumTrackTintColor(std::shared_ptr<UIColor> color)
{
    m_minimumTrackTintColor = std::move(color);
    updateParts();
}

void UISlider::setMaximumTrackTintColor(std::shared_ptr<UIColor> color)
{
    m_maximumTrackTintColor = std::move(color);
    updateParts();
}

void UISlider::setThumbTintColor(std::shared_ptr<UIColor> color)
{
    m_thumbTintColor = std::move(color);
    updateParts();
}

namespace {
// A null image removes the entry for that state, so lookup falls back to the normal state.
void store(std::map<UIControlState, std::shared_ptr<UIImage>>& images, std::shared_ptr<UIImage> image, UIControlState state)
{
    if (image)
        images[state] = std::move(image);
    else
        images.erase(state);
}
} // namespace

// Images change the thumb size and the track height, so the parts are both updated and laid out
// again.
void UISlider::setThumbImage_forState(std::shared_ptr<UIImage> image, UIControlState state)
{
    store(m_thumbImages, std::move(image), state);
    updateParts();
    layoutParts();
}

void UISlider::setMinimumTrackImage_forState(std::shared_ptr<UIImage> image, UIControlState state)
{
    store(m_minimumTrackImages, std::move(image), state);
    updateParts();
    layoutParts();
}

void UISlider::setMaximumTrackImage_forState(std::shared_ptr<UIImage> image, UIControlState state)
{
    store(m_maximumTrackImages, std::move(image), state);
    updateParts();
    layoutParts();
}

// Tries the exact state first, then UIControlStateNormal; returns null when neither has an image.
std::shared_ptr<UIImage> UISlider::lookup(const ImagesByState& images, UIControlState state)
{
    auto found = images.find(state);
    if (found == images.end())
        found = images.find(UIControlStateNormal);
    return found == images.end() ? nullptr : found->second;
}

std::shared_ptr<UIImage> UISlider::thumbImageForState(UIControlState state) const { return lookup(m_thumbImages, state); }
std::shared_ptr<UIImage> UISlider::minimumTrackImageForState(UIControlState state) const
{
    return lookup(m_minimumTrackImages, state);
}
std::shared_ptr<UIImage> UISlider::maximumTrackImageForState(UIControlState state) const
{
    return lookup(m_maximumTrackImages, state);
}

CGSize UISlider::thumbSize() const
{
    if (auto image = currentThumbImage())
        return image->size();
    return { defaultThumbSize, defaultThumbSize };
}

// The track spans the full width of the bounds and is centred vertically; its height is that of
// the minimum-track image for the current state, or defaultTrackHeight.
CGRect UISlider::trackRectForBounds(CGRect bounds) const
{
    CGFloat height = defaultTrackHeight;
    if (auto image = minimumTrackImageForState(state()))
        height = image->size().height;
    return { { bounds.minX(), CGRectGetMidY(bounds) - height / 2 }, { bounds.width(), height } };
}

// The thumb moves over the track width minus its own width. For example, track 200 and thumb 28
// give a travel of 172, so the value 0.5 on [0, 1] puts x at minX + 86. An empty range puts the
// thumb at the left end.
CGRect UISlider::thumbRectForBounds_trackRect_value(CGRect bounds, CGRect trackRect, float value) const
{
    const CGSize size = thumbSize();
    const double range = double(m_maximumValue) - double(m_minimumValue);
    const double fraction = range > 0 ? (double(clamp(value)) - m_minimumValue) / range : 0;
    const CGFloat travel = std::max<CGFloat>(0, trackRect.width() - size.width);
    return { { trackRect.minX() + travel * fraction, CGRectGetMidY(bounds) - size.height / 2 }, size };
}

void UISlider::stateDidChange()
{
    UIControl::stateDidChange();
    updateParts();
}

// The minimum-track colour is passed on as it is, while the maximum track and the thumb fall back
// to greys; disabled parts draw at 0.35.
void UISlider::updateParts()
{
    const UIControlState current = state();
    m_minimumTrack->setImage(minimumTrackImageForState(current));
    m_maximumTrack->setImage(maximumTrackImageForState(current));
    m_thumb->setImage(thumbImageForState(current));
    m_minimumTrack->setFillColor(m_minimumTrackTintColor);
    m_maximumTrack->setFillColor(m_maximumTrackTintColor ? m_maximumTrackTintColor : UIColor::colorWithWhite_alpha(0.3, 1));
    m_thumb->setFillColor(m_thumbTintColor ? m_thumbTintColor : UIColor::colorWithWhite_alpha(0.85, 1));
    const double alpha = isEnabled() ? 1 : 0.35;
    m_minimumTrack->setAlpha(alpha);
    m_maximumTrack->setAlpha(alpha);
    m_thumb->setAlpha(alpha);
}

void UISlider::layoutParts()
{
    const CGRect box = bounds();
    const CGRect track = trackRectForBounds(box);
    const CGRect thumb = thumbRectForBounds_trackRect_value(box, track, m_value);
    // The two tracks meet under the thumb's centre, and their widths never go below zero.
    const CGFloat split = CGRectGetMidX(thumb);
    m_minimumTrack->setFrame({ track.origin, { std::max<CGFloat>(0, split - track.minX()), track.height() } });
    m_maximumTrack->setFrame({ { split, track.minY() }, { std::max<CGFloat>(0, track.maxX() - split), track.height() } });
    m_thumb->setFrame(thumb);
    // Reports the thumb's new frame after each layout.
    thumbDidMove(thumb);
}

void UISlider::layoutSubviews()
{
    UIControl::layoutSubviews();
    // Views a subclass added stay under the thumb.
    if (subviews().empty() || subviews().back() != m_thumb)
        bringSubviewToFront(m_thumb);
    layoutParts();
}

// Keeps the current width; the height is 31 or the thumb's height, whichever is larger.
CGSize UISlider::sizeThatFits(CGSize) const { return { bounds().width(), std::max<CGFloat>(31, thumbSize().height) }; }

CGSize UISlider::intrinsicContentSize() const { return { UIViewNoIntrinsicMetric, std::max<CGFloat>(31, thumbSize().height) }; }

bool UISlider::beginTrackingWithTouch_withEvent(UITouch& touch, UIEvent*)
{
    const CGPoint point = touch.locationInView(this);
    const CGRect thumb = thumbRectForBounds_trackRect_value(bounds(), trackRectForBounds(bounds()), m_value);
    // Records the value at touch down, so the end of tracking can tell whether the value changed.
    m_valueAtTouchDown = m_value;
    // Only a touch on the thumb, or within thumbTouchMargin of it, starts tracking, so a tap on
    // the track does not make the value jump.
    m_draggingThumb = CGRectContainsPoint(CGRectInset(thumb, -thumbTouchMargin, -thumbTouchMargin), point);
    if (!m_draggingThumb) {
        setHighlighted(false);
        return false;
    }
    // The offset from the touch to the thumb's centre keeps the thumb from jumping under the
    // finger: a grab 5 points left of centre gives +5.
    m_grabOffset = CGRectGetMidX(thumb) - point.x;
    return true;
}

bool UISlider::continueTrackingWithTouch_withEvent(UITouch& touch, UIEvent* event)
{
    if (!m_draggingThumb)
        return false;
    // The thumb is highlighted for as long as it is held, inside the margin or not.
    setHighlighted(true);
    const CGRect track = trackRectForBounds(bounds());
    // When the thumb is as wide as the track there is no travel, and the value stays as it is.
    const CGFloat travel = track.width() - thumbSize().width;
    if (travel <= 0)
        return true;
    const CGFloat centre = touch.locationInView(this).x + m_grabOffset;
    // Turns the thumb centre the touch asks for into a fraction of the travel, then into a value;
    // clamping holds the value in range when the touch goes past either end.
    const double fraction = (centre - track.minX() - thumbSize().width / 2) / travel;
    const float value = clamp(float(m_minimumValue + fraction * (double(m_maximumValue) - m_minimumValue)));
    if (value != m_value) {
        m_value = value;
        layoutParts();
        if (m_continuous)
            sendActions(UIControlEventValueChanged, event);
    }
    return true;
}

void UISlider::endTrackingWithTouch_withEvent(UITouch*, UIEvent* event)
{
    // A slider that is not continuous sends value changed once, and only when the value differs
    // from the one at touch down.
    if (m_draggingThumb && !m_continuous && m_value != m_valueAtTouchDown)
        sendActions(UIControlEventValueChanged, event);
    m_draggingThumb = false;
}

void UISlider::cancelTrackingWithEvent(UIEvent* event)
{
    // A cancel keeps the dragged value and commits it the same way the end of tracking does.
    if (m_draggingThumb && !m_continuous && m_value != m_valueAtTouchDown)
        sendActions(UIControlEventValueChanged, event);
    m_draggingThumb = false;
}

} // namespace platform
