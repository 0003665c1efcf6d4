#pragma once

#include "UIControl.h"

#include <map>
#include <memory>

namespace platform {

class UIControlPartView;
class UIImage;

// A control for a value in a range: a horizontal track and a thumb the user drags. The track left
// of the thumb is drawn in the minimum track colour (the tint colour by default), the rest in the
// maximum track colour; images per state replace the drawn track halves and thumb. The track and
// thumb are subviews (the thumb always in front), so subclasses may put views of their own under
// them, and setValue inside an animation block moves the thumb with that animation.
//
// Tracking as on the platform: a touch must begin on the thumb (its rectangle grown by
// thumbTouchMargin) to move it; the thumb then keeps the offset at which it was taken and follows
// the touch horizontally, clamped to the track. While the value changes, a continuous slider sends
// value changed on every move, a non-continuous one once when the touch ends. The touch events of
// UIControl (touch down, up inside, up outside, cancel) are sent for every touch.
class UISlider : public UIControl {
public:
    static constexpr CGFloat defaultThumbSize = 28;
    static constexpr CGFloat defaultTrackHeight = 2;
    static constexpr CGFloat thumbTouchMargin = 10;
    // The seconds setValue_animated moves the thumb over.
    static constexpr double valueAnimationDuration = 0.25;

    static std::shared_ptr<UISlider> initWithFrame(CGRect frame);
    static std::shared_ptr<UISlider> init() { return initWithFrame(CGRectZero); }
    ~UISlider() override;

    float value() const { return m_value; }
    // Clamped to the range; a value that is not a number is ignored. No event is sent.
    void setValue(float value) { setValue_animated(value, false); }
    void setValue_animated(float value, bool animated);
    float minimumValue() const { return m_minimumValue; }
    // Raises the maximum when it would lie below, and clamps the value.
    void setMinimumValue(float minimum);
    float maximumValue() const { return m_maximumValue; }
    void setMaximumValue(float maximum);
    bool isContinuous() const { return m_continuous; }
    void setContinuous(bool continuous) { m_continuous = continuous; }

    // Colours of the drawn parts; null: the defaults (tint, dark grey, light grey).
    std::shared_ptr<UIColor> minimumTrackTintColor() const { return m_minimumTrackTintColor; }
    void setMinimumTrackTintColor(std::shared_ptr<UIColor> color);
    std::shared_ptr<UIColor> maximumTrackTintColor() const { return m_maximumTrackTintColor; }
    void setMaximumTrackTintColor(std::shared_ptr<UIColor> color);
    std::shared_ptr<UIColor> thumbTintColor() const { return m_thumbTintColor; }
    void setThumbTintColor(std::shared_ptr<UIColor> color);

    // Images per state (falling back to the normal state's); null removes.
    void setThumbImage_forState(std::shared_ptr<UIImage> image, UIControlState state);
    void setMinimumTrackImage_forState(std::shared_ptr<UIImage> image, UIControlState state);
    void setMaximumTrackImage_forState(std::shared_ptr<UIImage> image, UIControlState state);
    std::shared_ptr<UIImage> thumbImageForState(UIControlState state) const;
    std::shared_ptr<UIImage> minimumTrackImageForState(UIControlState state) const;
    std::shared_ptr<UIImage> maximumTrackImageForState(UIControlState state) const;
    std::shared_ptr<UIImage> currentThumbImage() const { return thumbImageForState(state()); }

    // Geometry, as the platform: the track across the bounds (its image's height, or
    // defaultTrackHeight) centred vertically; the thumb of a value on it.
    virtual CGRect trackRectForBounds(CGRect bounds) const;
    virtual CGRect thumbRectForBounds_trackRect_value(CGRect bounds, CGRect trackRect, float value) const;

    void layoutSubviews() override;
    // The current width and the thumb's height (at least 31).
    CGSize sizeThatFits(CGSize size) const override;
    CGSize intrinsicContentSize() const override;

    bool beginTrackingWithTouch_withEvent(UITouch& touch, UIEvent* event) override;
    bool continueTrackingWithTouch_withEvent(UITouch& touch, UIEvent* event) override;
    void endTrackingWithTouch_withEvent(UITouch* touch, UIEvent* event) override;
    void cancelTrackingWithEvent(UIEvent* event) override;

protected:
    explicit UISlider(CGRect frame);
    void stateDidChange() override;
    // The thumb has been put at `thumb` (in the slider's bounds), inside the animation block of an
    // animated setValue, so that frames a subclass sets here move along with the thumb.
    virtual void thumbDidMove(CGRect thumb) { (void)thumb; }

private:
    using ImagesByState = std::map<UIControlState, std::shared_ptr<UIImage>>;
    static std::shared_ptr<UIImage> lookup(const ImagesByState& images, UIControlState state);
    CGSize thumbSize() const;
    void layoutParts();
    void updateParts();
    float clamp(float value) const;

    float m_value = 0;
    float m_minimumValue = 0;
    float m_maximumValue = 1;
    bool m_continuous = true;
    std::shared_ptr<UIColor> m_minimumTrackTintColor;
    std::shared_ptr<UIColor> m_maximumTrackTintColor;
    std::shared_ptr<UIColor> m_thumbTintColor;
    ImagesByState m_thumbImages;
    ImagesByState m_minimumTrackImages;
    ImagesByState m_maximumTrackImages;
    std::shared_ptr<UIControlPartView> m_minimumTrack;
    std::shared_ptr<UIControlPartView> m_maximumTrack;
    std::shared_ptr<UIControlPartView> m_thumb;

    // The drag: whether the thumb was taken, where the touch held it (thumb centre minus touch x)
    // and the value when it was taken.
    bool m_draggingThumb = false;
    CGFloat m_grabOffset = 0;
    float m_valueAtTouchDown = 0;
};

} // namespace platform
