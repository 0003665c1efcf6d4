#pragma once

#include "UIControl.h"

#include <memory>

namespace platform {

class UIControlPartView;

// An on/off control of the platform's fixed size: a rounded track filled with the on tint colour
// (the tint colour by default) when on and dark grey when off, and a round thumb at the end of the
// state. A touch that ends inside flips it and sends value changed (and the primary action); a
// touch that ends outside or is cancelled leaves it alone. setOn sends nothing.
class UISwitch : public UIControl {
public:
    static constexpr CGFloat width = 51;
    static constexpr CGFloat height = 31;
    static constexpr double animationDuration = 0.25;

    // Sized 51 x 31 at the frame's origin, whatever size the frame has.
    static std::shared_ptr<UISwitch> initWithFrame(CGRect frame);
    static std::shared_ptr<UISwitch> init() { return initWithFrame(CGRectZero); }
    ~UISwitch() override;

    bool isOn() const { return m_on; }
    void setOn(bool on) { setOn_animated(on, false); }
    // Animated: the thumb slides over animationDuration; the value is the new one at once.
    void setOn_animated(bool on, bool animated);

    // Null: the defaults (tint colour; white 0.25 for the off track; white 0.95 for the thumb).
    std::shared_ptr<UIColor> onTintColor() const { return m_onTintColor; }
    void setOnTintColor(std::shared_ptr<UIColor> color);
    std::shared_ptr<UIColor> offTintColor() const { return m_offTintColor; }
    void setOffTintColor(std::shared_ptr<UIColor> color);
    std::shared_ptr<UIColor> thumbTintColor() const { return m_thumbTintColor; }
    void setThumbTintColor(std::shared_ptr<UIColor> color);

    void setFrame(CGRect frame) override;
    void layoutSubviews() override;
    void drawRect(cairo_t* cr, CGRect rect) override;
    CGSize sizeThatFits(CGSize) const override { return { width, height }; }
    CGSize intrinsicContentSize() const override { return { width, height }; }
    void tintColorDidChange() override;
    void endTrackingWithTouch_withEvent(UITouch* touch, UIEvent* event) override;

protected:
    explicit UISwitch(CGRect frame);
    void stateDidChange() override;

private:
    void placeThumb();

    bool m_on = false;
    std::shared_ptr<UIColor> m_onTintColor;
    std::shared_ptr<UIColor> m_offTintColor;
    std::shared_ptr<UIColor> m_thumbTintColor;
    std::shared_ptr<UIControlPartView> m_thumb;
};

} // namespace platform
