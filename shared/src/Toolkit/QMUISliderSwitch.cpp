/*
 * Builds the two-position slider switch from image views for the track, the thumb and two icons,
 * with a tap recogniser and a pan recogniser driving it. A tap or a finished pan calls
 * setPosition_animated, which ends in setPosition. setPosition stores the position, centres the
 * thumb, sets the icons' alpha and sends the value-changed event when the position changed. During
 * a drag the thumb and the alpha values follow the finger directly, and the position is only
 * stored when the drag ends. layoutSubviews refits the track and icons to the bounds and
 * re-applies the stored position, and the helpers at the top snap rectangles to a screen's pixel
 * grid.
 */
#include "QMUISliderSwitch.h"

#include "QMUIAppearance.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UIPanGestureRecognizer.h"
#include "UIScreen.h"
#include "UITapGestureRecognizer.h"

#include <algorithm>
#include <cmath>

using namespace platform;

CGRect rect_aligned_to_pixels_with_scale(double x, double y, double width, double height, double scale)
{
    // At scale 2, x = 10.3 gives floor(20.6) / 2 = 10, and a width of 5.2 gives ceil(10.4) / 2 =
    // 5.5.
    auto down = [scale](double value) { return std::floor(double(static_cast<float>(value * scale))) / scale; };
    auto up = [scale](double value) { return std::ceil(double(static_cast<float>(value * scale))) / scale; };
    return CGRectMake(down(x), down(y), up(width), up(height));
}

CGRect rect_aligned_to_pixels(double x, double y, double width, double height)
{
    return rect_aligned_to_pixels_with_scale(x, y, width, height, UIScreen::mainScreen().scale());
}

QMUISliderSwitch::QMUISliderSwitch(CGRect frame)
    : UIControl(frame)
{
}

std::shared_ptr<QMUISliderSwitch> QMUISliderSwitch::initWithFrame(CGRect frame)
{
    std::shared_ptr<QMUISliderSwitch> control(new QMUISliderSwitch(frame));
    // setUp runs only after a shared_ptr owns the control, because the gesture set-up calls
    // shared_from_this, which has no owner to find while the constructor is running.
    control->setUp();
    return control;
}

void QMUISliderSwitch::setUp()
{
    auto track = UIImage::imageNamed("slider_switch_track");
    m_backgroundView = UIImageView::initWithFrame(bounds());
    if (track)
        m_backgroundView->setImage(track->resizableImageWithCapInsets(UIEdgeInsetsMake(0, 17, 0, 17)));
    m_thumbView = UIImageView::initWithImage(thumbImage());
    m_thumbView->setTintColor(QMUIAppearance::tintColor());
    m_leftIcon = UIImageView::initWithFrame(CGRectMake(0, 0, iconSide, iconSide));
    m_leftIcon->setContentMode(UIViewContentMode::Center);
    m_rightIcon = UIImageView::initWithFrame(CGRectMake(0, 0, iconSide, iconSide));
    m_rightIcon->setContentMode(UIViewContentMode::Center);
    // Back to front: the icons lie over the thumb.
    addSubview(m_backgroundView);
    addSubview(m_thumbView);
    addSubview(m_leftIcon);
    addSubview(m_rightIcon);
    setupGestureRecognizers();
    // Here the old and new positions are equal, so this only places the thumb and sets the icons'
    // alpha; no event is sent.
    setPosition(m_position);
}

std::shared_ptr<UIImage> QMUISliderSwitch::thumbImage() const
{
    auto image = UIImage::imageNamed(m_useSlimHighlight ? "slider_switch_circle_slim" : "slider_switch_circle");
    return image ? image->imageWithRenderingMode(UIImageRenderingMode::AlwaysTemplate) : nullptr;
}

void QMUISliderSwitch::setupGestureRecognizers()
{
    std::weak_ptr<QMUISliderSwitch> weakSelf = std::static_pointer_cast<QMUISliderSwitch>(shared_from_this());
    m_tapRecognizer = UITapGestureRecognizer::initWithTarget([weakSelf](UIGestureRecognizer& recognizer) {
        if (auto control = weakSelf.lock())
            control->handleTap(recognizer);
    });
    addGestureRecognizer(m_tapRecognizer);
    m_panRecognizer = UIPanGestureRecognizer::initWithTarget([weakSelf](UIGestureRecognizer& recognizer) {
        if (auto control = weakSelf.lock())
            control->handlePan(recognizer);
    });
    addGestureRecognizer(m_panRecognizer);
}

void QMUISliderSwitch::setIcon_forPosition(std::shared_ptr<UIImage> icon, int32_t position)
{
    (position == 0 ? m_leftIcon : m_rightIcon)->setImage(std::move(icon));
}

CGPoint QMUISliderSwitch::centerForThumbInPosition(int32_t position) const
{
    if (position == 0)
        return { thumbCenterInset, thumbCenterInset };
    // For a width of 100 the right-hand centre is (84.5, 15.5); the left one is always (15.5,
    // 15.5).
    return { double(static_cast<float>(bounds().width() - thumbCenterInset)), thumbCenterInset };
}

void QMUISliderSwitch::setIconsAlphaForThumbPosition(float t)
{
    if (!m_dimmingDeselectedIcon) {
        m_leftIcon->setAlpha(1);
        m_rightIcon->setAlpha(1);
        return;
    }
    // With dimming on, t = 0 gives the left icon alpha 1 and the right icon about 0.7; t = 1 gives
    // the reverse.
    m_leftIcon->setAlpha(1 - double(0.3f) * t);
    m_rightIcon->setAlpha(double(0.7f) + double(0.3f) * t);
}

void QMUISliderSwitch::setPosition(int32_t position)
{
    const int32_t old = m_position;
    m_position = position;
    m_thumbView->setCenter(centerForThumbInPosition(position));
    setIconsAlphaForThumbPosition(static_cast<float>(position));
    // Re-applying the same position only re-centres the thumb, which is how layout and set-up
    // reuse this method.
    if (position != old)
        sendActionsForControlEvents(UIControlEventValueChanged);
}

void QMUISliderSwitch::setPosition_animated(int32_t position, bool animated)
{
    if (!animated) {
        setPosition(position);
        return;
    }
    std::weak_ptr<QMUISliderSwitch> weakSelf = std::static_pointer_cast<QMUISliderSwitch>(shared_from_this());
    UIView::animateWithDuration_delay_usingSpringWithDamping_initialSpringVelocity_options_animations_completion(
        animationDuration, 0, 1.0, 0.1, UIViewAnimationOptionCurveLinear,
        [weakSelf, position] {
            // The animation block is the one that calls setPosition, so the stored position and
            // the event come from that call.
            if (auto control = weakSelf.lock())
                control->setPosition(position);
        },
        nullptr);
}

void QMUISliderSwitch::setUseSlimHighlight(bool slim)
{
    if (slim == m_useSlimHighlight)
        return;
    m_useSlimHighlight = slim;
    const CGPoint center = m_thumbView->center();
    m_thumbView->setImage(thumbImage());
    // sizeToFit can give the thumb a new frame for the other image; restoring the saved centre
    // keeps it over the same end.
    m_thumbView->sizeToFit();
    m_thumbView->setCenter(center);
}

void QMUISliderSwitch::layoutSubviews()
{
    UIControl::layoutSubviews();
    m_backgroundView->setFrame(bounds());
    m_leftIcon->setCenter(centerForThumbInPosition(0));
    m_rightIcon->setCenter(centerForThumbInPosition(1));
    // This re-centres the thumb for the new width; the position is unchanged, so no event is sent.
    setPosition(m_position);
}

void QMUISliderSwitch::handleTap(UIGestureRecognizer& recognizer)
{
    // Taps toggle between 0 and 1, and only a tap that has ended counts.
    if (recognizer.state() == UIGestureRecognizerState::Ended)
        setPosition_animated(1 - m_position, true);
}

void QMUISliderSwitch::handlePan(UIGestureRecognizer& recognizer)
{
    auto& pan = static_cast<UIPanGestureRecognizer&>(recognizer);
    const float c0 = static_cast<float>(centerForThumbInPosition(0).x);
    const float c1 = static_cast<float>(centerForThumbInPosition(1).x);
    switch (pan.state()) {
    case UIGestureRecognizerState::Began:
        // The translation is set back to zero here and after every change, so each reading is the
        // movement since the last event, added to the thumb's current x.
        pan.setTranslation_inView(CGPointZero, this);
        break;
    case UIGestureRecognizerState::Changed: {
        const float t = static_cast<float>(pan.translationInView(this).x);
        // A control no wider than its thumb has no travel: the thumb stays and so do the icons.
        if (!(c1 > c0))
            break;
        // With a width of 100, c0 = 15.5 and c1 = 84.5; a thumb at 15.5 dragged by 30 sits at
        // 45.5, and the icons get t = 30 / 69, about 0.43.
        const float x = std::clamp(static_cast<float>(m_thumbView->center().x) + t, c0, c1);
        m_thumbView->setCenter({ x, m_thumbView->center().y });
        setIconsAlphaForThumbPosition((x - c0) / (c1 - c0));
        pan.setTranslation_inView(CGPointZero, this);
        break;
    }
    case UIGestureRecognizerState::Ended:
    case UIGestureRecognizerState::Cancelled: {
        const float velocity = static_cast<float>(pan.velocityInView(this).x);
        int32_t position;
        // A release at 150 points per second to the right picks 1. At 40 points per second the
        // midpoint decides: 45.5 is below 50, so the thumb goes back to 0. A cancelled pan is
        // handled like an ended one.
        if (std::fabs(velocity) > throwVelocity)
            position = velocity > 0 ? 1 : 0;
        else
            position = static_cast<float>(m_thumbView->center().x) > (c0 + c1) * 0.5f ? 1 : 0;
        setPosition_animated(position, true);
        break;
    }
    default:
        break;
    }
}
