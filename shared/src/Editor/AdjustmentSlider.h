#pragma once

#include "SteppingSlider.h"

#include <memory>
#include <vector>

class InterfaceCoder;

namespace platform {
class UIImageView;
class UILabel;
class UIView;
} // namespace platform

// The slider of the adjustments panel and the brush popover: the system slider under the maker's
// track, thumb and centre marker, with a left-to-right colour gradient under the track while the
// finger is on it (shown and removed by the panel controller, through touchBegan and touchEnded).
// On the desktop it also takes the mouse wheel and, once clicked, the arrow keys, as every
// stepping slider does. Main thread only.
class AdjustmentSlider : public SteppingSlider {
public:
    static std::shared_ptr<AdjustmentSlider> initWithFrame(platform::CGRect frame);
    static std::shared_ptr<AdjustmentSlider> initWithCoder(const InterfaceCoder& coder);

    bool shouldDrawCenterPoint() const { return m_shouldDrawCenterPoint; }
    void setShouldDrawCenterPoint(bool draw);
    // The gradient's ends; no gradient unless both are set.
    const std::shared_ptr<platform::UIColor>& leftColor() const { return m_leftColor; }
    void setLeftColor(std::shared_ptr<platform::UIColor> color) { m_leftColor = std::move(color); }
    const std::shared_ptr<platform::UIColor>& rightColor() const { return m_rightColor; }
    void setRightColor(std::shared_ptr<platform::UIColor> color) { m_rightColor = std::move(color); }

    // Shows the gradient under the track (made on the first touch that needs it), and removes it.
    void touchBegan();
    void touchEnded();

    const std::shared_ptr<platform::UIImageView>& sliderTrackImageView() const { return m_sliderTrackImageView; }
    const std::shared_ptr<platform::UIImageView>& centerPointImageView() const { return m_centerPointImageView; }
    // The gradient's view, null before the first touch that needs it; in the slider while shown.
    const std::shared_ptr<platform::UIView>& gradient() const { return m_gradient; }

    // The slider's title, drawn light over the dark track wherever its view sits. Where the light
    // thumb lies over it the title would vanish, so there the thumb is drawn once more above the
    // title with the title's letters dark on it (thumbTitleView); the title's own view is left as
    // it is. Null takes it away.
    void setTitleLabel(const std::shared_ptr<platform::UILabel>& label);
    // The thumb's copy above the title and the dark letters in it; null without a title.
    const std::shared_ptr<platform::UIImageView>& thumbTitleView() const { return m_thumbTitleView; }
    const std::shared_ptr<platform::UILabel>& thumbTitleLabel() const { return m_thumbTitleLabel; }

    void layoutSubviews() override;
    // Only a touch on the thumb (grown by its touch margin) reaches the control's tracking: a
    // touch elsewhere sends no touch-down, so the tap recognisers the panel puts on the slider,
    // which a touch-down turns off, see it whole. Any touch gives the slider the keyboard focus.
    void touchesBegan_withEvent(const platform::UITouchSet& touches, platform::UIEvent* event) override;
    bool canBecomeFirstResponder() const override { return isEnabled(); }
    // A slider that leaves its window gives the focus back.
    void didMoveToWindow() override;

protected:
    void thumbDidMove(platform::CGRect thumb) override;

private:
    explicit AdjustmentSlider(platform::CGRect frame);
    void setUpImages();

    std::shared_ptr<platform::UIImage> m_sliderTrackImage;
    std::shared_ptr<platform::UIImage> m_sliderCenterPointImage;
    std::shared_ptr<platform::UIImage> m_sliderHandleImage;
    std::shared_ptr<platform::UIImageView> m_centerPointImageView;
    std::shared_ptr<platform::UIImageView> m_sliderTrackImageView;
    std::shared_ptr<platform::UIView> m_gradient;
    bool m_shouldDrawCenterPoint = false;
    std::shared_ptr<platform::UIColor> m_leftColor;
    std::shared_ptr<platform::UIColor> m_rightColor;
    std::weak_ptr<platform::UILabel> m_titleLabel;
    std::shared_ptr<platform::UIImageView> m_thumbTitleView;
    std::shared_ptr<platform::UILabel> m_thumbTitleLabel;
};
