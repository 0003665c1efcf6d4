#pragma once

#include "UIControl.h"

#include <cstdint>
#include <memory>

namespace platform {
class UIImage;
class UIImageView;
class UIPanGestureRecognizer;
class UITapGestureRecognizer;
}

// The rectangle moved to the pixel grid of a screen of that scale: the origin rounded down, the
// width and height rounded up by themselves (not the far edges). Each product with the scale is
// narrowed to a 32-bit float before it is rounded; the division is made in 64 bits.
platform::CGRect rect_aligned_to_pixels_with_scale(double x, double y, double width, double height, double scale);
// The same at the main screen's scale.
platform::CGRect rect_aligned_to_pixels(double x, double y, double width, double height);

// The kit's two-position switch: a rounded track with an icon at each end and a round thumb over
// one of them. A tap flips it; the thumb can be dragged and is thrown, when the finger lifts, to
// the side it was moving towards or else to the nearer side. A change of position is sent once
// as a value-changed event. Used by the editor toolbar (interaction mode) and the brush popover.
// Laid out for a height of 31 points. Main thread only.
class QMUISliderSwitch : public platform::UIControl {
public:
    // The thumb's centre lies this far from the left end in position 0, and from the right end
    // in position 1; the icons are centred on the same points.
    static constexpr double thumbCenterInset = 15.5;
    static constexpr double iconSide = 31;
    static constexpr float animationDuration = 0.3f;
    // Releases faster than this (points per second) throw the thumb the way it was going.
    static constexpr float throwVelocity = 100;

    static std::shared_ptr<QMUISliderSwitch> initWithFrame(platform::CGRect frame);

    // Position 0 sets the left icon, any other value the right one.
    void setIcon_forPosition(std::shared_ptr<platform::UIImage> icon, int32_t position);

    int32_t position() const { return m_position; }
    // Moves the thumb at once; a change of position sends the value-changed event.
    void setPosition(int32_t position);
    // Animated: the event is sent at once while the thumb and the icons' alpha values move.
    void setPosition_animated(int32_t position, bool animated);
    // Any position other than 0 is the right end.
    platform::CGPoint centerForThumbInPosition(int32_t position) const;
    // t from 0 (thumb at the left end) to 1 (right end).
    void setIconsAlphaForThumbPosition(float t);

    bool useSlimHighlight() const { return m_useSlimHighlight; }
    void setUseSlimHighlight(bool slim);
    // Takes effect at the next position change or layout.
    bool dimmingDeselectedIcon() const { return m_dimmingDeselectedIcon; }
    void setDimmingDeselectedIcon(bool dimming) { m_dimmingDeselectedIcon = dimming; }

    void setupGestureRecognizers();

    const std::shared_ptr<platform::UIImageView>& backgroundView() const { return m_backgroundView; }
    const std::shared_ptr<platform::UIImageView>& thumbView() const { return m_thumbView; }
    const std::shared_ptr<platform::UIImageView>& leftIcon() const { return m_leftIcon; }
    const std::shared_ptr<platform::UIImageView>& rightIcon() const { return m_rightIcon; }

    void layoutSubviews() override;

protected:
    explicit QMUISliderSwitch(platform::CGRect frame);

private:
    void setUp();
    void handleTap(platform::UIGestureRecognizer& recognizer);
    void handlePan(platform::UIGestureRecognizer& recognizer);
    std::shared_ptr<platform::UIImage> thumbImage() const;

    std::shared_ptr<platform::UIImageView> m_backgroundView;
    std::shared_ptr<platform::UIImageView> m_thumbView;
    std::shared_ptr<platform::UIImageView> m_leftIcon;
    std::shared_ptr<platform::UIImageView> m_rightIcon;
    std::shared_ptr<platform::UITapGestureRecognizer> m_tapRecognizer;
    std::shared_ptr<platform::UIPanGestureRecognizer> m_panRecognizer;
    bool m_useSlimHighlight = false;
    bool m_dimmingDeselectedIcon = true;
    int32_t m_position = 0;
};
