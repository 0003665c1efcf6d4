/*
 * Puts a slider for a numeric setting into a row. The cell shows storedValue: the stored number
 * clamped to the item's range, or the minimum when no number can be read. The slider writes its
 * value back to the key as a double when the finger lifts.
 */
#include "SliderSettingItem.h"

#include "NSUserDefaults.h"
#include "QMGroupedTableViewCell.h"
#include "SteppingSlider.h"
#include "UIImage.h"
#include "UILabel.h"

#include <algorithm>
#include <cmath>

using namespace platform;

namespace {

constexpr CGFloat sliderSideInset = 15;
constexpr CGFloat trackCap = 5;

} // namespace

float SliderSettingItem::storedValue() const
{
    const Value stored = NSUserDefaults::standardUserDefaults().objectForKey(key());
    // Only numbers count: a string or a date here was not written by this page.
    if (!stored.isInteger() && !stored.isReal())
        return m_minValue;
    // A real that can't be read becomes NaN and so falls back to the minimum below.
    const double value = stored.isInteger() ? double(*stored.asInteger()) : stored.asReal().value_or(NAN);
    if (std::isnan(value))
        return m_minValue;
    // The upper bound is at least the minimum, as std::clamp requires; with a range of 0 to 1, a
    // stored 3 shows as 1 and a stored -2 as 0.
    return float(std::clamp(value, double(m_minValue), double(std::max(m_minValue, m_maxValue))));
}

void SliderSettingItem::configureCell(QMGroupedTableViewCell& cell)
{
    cell.setAccessoryType(UITableViewCellAccessoryType::None);
    // The title is shown in the section header, so the row itself carries only the slider.
    cell.textLabel()->setText("");
    const auto& content = cell.contentView();
    const CGRect bounds = content->bounds();
    // The slider is inset 15 points on each side, never narrower than zero, and 31 points high.
    auto slider = SteppingSlider::initWithFrame({ { sliderSideInset, 0 }, { std::max<CGFloat>(0, bounds.width() - 2 * sliderSideInset), 31 } });
    slider->setMinimumValue(m_minValue);
    slider->setMaximumValue(m_maxValue);
    slider->setValue(storedValue());
    slider->setContinuous(false);
    // Track images are applied only when found; the 5-point caps keep their shape as the track
    // stretches.
    if (auto left = UIImage::imageNamed("smallSlider_track_left"))
        slider->setMinimumTrackImage_forState(left->stretchableImageWithLeftCapWidth_topCapHeight(trackCap, 0),
                                              UIControlStateNormal);
    if (auto right = UIImage::imageNamed("smallSlider_track_right"))
        slider->setMaximumTrackImage_forState(right->resizableImageWithCapInsets({ 0, 0, 0, trackCap }), UIControlStateNormal);
    slider->setThumbImage_forState(UIImage::imageNamed("smallSlider_thumb"), UIControlStateNormal);
    CGRect frame = slider->frame();
    // Centred vertically: in a 44-point content view a 31-point slider sits at y = 6.5.
    frame.origin.y = (bounds.height() - frame.height()) / 2;
    slider->setFrame(frame);
    slider->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin
                                | UIViewAutoresizingFlexibleBottomMargin);
    // The key is copied into the handler, so the handler doesn't hold on to the item.
    const std::string boundKey = key();
    // Written at the release only: a drag the popover's closing cancels leaves the stored value.
    slider->addTarget_forControlEvents(
        [boundKey](UIControl& sender, UIEvent*) {
            NSUserDefaults::standardUserDefaults().setDouble_forKey(static_cast<UISlider&>(sender).value(), boundKey);
        },
        UIControlEventTouchUpInside | UIControlEventTouchUpOutside);
    content->addSubview(slider);
}
