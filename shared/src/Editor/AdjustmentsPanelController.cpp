/*
 * Binds the adjustments popover's sliders to the edit session's ImageManipSettings, mapping each
 * row to one settings field through two switch helpers. The factory owns the controller before
 * setup runs, and setup then wires control events, tap recognisers and observers that all capture
 * it weakly. A drag writes each value straight into the settings and schedules a redraw; touch-up
 * records one undo step and refreshes "Reset all". Redraws go through a single pending timer,
 * then, if the canvas's last frame is still being shown, through a wait whose number lets tearDown
 * cancel it. hasPhoto gates the sliders' enabled state, taps and reset.
 */
#include "AdjustmentsPanelController.h"

#include "AdjustmentSlider.h"
#include "ImageManipSettings.h"
#include "MainEditorView.h"
#include "NSBundle.h"
#include "NSNotificationCenter.h"
#include "NSTimer.h"
#include "NotificationObserverToken.h"
#include "RunLoop.h"
#include "TavricEditSession.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UILabel.h"
#include "UITapGestureRecognizer.h"

#include <cmath>

using namespace platform;

namespace {

// What each row reads and writes in the settings.
float fieldOfRow(const ImageManipSettings& settings, int row)
{
    // Rows outside the enum read as 0.
    switch (row) {
    case AdjustmentsPanelController::Brightness: return settings.expoBrightSliderValue();
    case AdjustmentsPanelController::Contrast: return settings.contrastGainSliderValue();
    case AdjustmentsPanelController::Shadows: return settings.shadowsSliderValue();
    case AdjustmentsPanelController::Saturation: return settings.saturationSliderValue();
    case AdjustmentsPanelController::ColorTemperature: return settings.whiteBalanceSliderValue();
    case AdjustmentsPanelController::HueShift: return settings.hueShiftSliderValue();
    case AdjustmentsPanelController::GreyTint: return settings.greyTintSliderValue();
    default: return 0;
    }
}

// Rows outside the enum write nothing.
void setFieldOfRow(ImageManipSettings& settings, int row, float value)
{
    switch (row) {
    case AdjustmentsPanelController::Brightness: settings.setExpoBrightSliderValue(value); return;
    case AdjustmentsPanelController::Contrast: settings.setContrastGainSliderValue(value); return;
    case AdjustmentsPanelController::Shadows: settings.setShadowsSliderValue(value); return;
    case AdjustmentsPanelController::Saturation: settings.setSaturationSliderValue(value); return;
    case AdjustmentsPanelController::ColorTemperature: settings.setWhiteBalanceSliderValue(value); return;
    case AdjustmentsPanelController::HueShift: settings.setHueShiftSliderValue(value); return;
    case AdjustmentsPanelController::GreyTint: settings.setGreyTintSliderValue(value); return;
    default: return;
    }
}

// Only these three rows can show the warning bubble.
bool isColorRow(int row)
{
    return row == AdjustmentsPanelController::Saturation || row == AdjustmentsPanelController::ColorTemperature
        || row == AdjustmentsPanelController::HueShift;
}

} // namespace

std::shared_ptr<AdjustmentsPanelController>
AdjustmentsPanelController::initWithSuperView_mainEditorView_editSession(const std::shared_ptr<UIView>& superView,
                                                                         std::shared_ptr<MainEditorView> mainEditorView,
                                                                         std::shared_ptr<TavricEditSession> editSession)
{
    // setUpWithSuperView calls weak_from_this, which is empty until a shared_ptr owns the object,
    // so setup must follow construction here.
    std::shared_ptr<AdjustmentsPanelController> controller(new AdjustmentsPanelController);
    controller->setUpWithSuperView(superView, std::move(mainEditorView), std::move(editSession));
    return controller;
}

AdjustmentsPanelController::~AdjustmentsPanelController() { tearDown(); }

void AdjustmentsPanelController::setUpWithSuperView(const std::shared_ptr<UIView>& superView,
                                                    std::shared_ptr<MainEditorView> mainEditorView,
                                                    std::shared_ptr<TavricEditSession> editSession)
{
    m_glView = std::move(mainEditorView);
    m_editSession = std::move(editSession);
    configureViewsAndAddToSuperView(superView);
    setResetButtonAppearanceForRestorePossible(false);
    // Every slider spans −1 to 1, which puts the zero a tap sets in the middle.
    for (const auto& slider : m_allSliders) {
        slider->setMinimumValue(-1);
        slider->setMaximumValue(1);
    }
    setupSliderHandlers();
    setupTapRecognizers();
    // Bounds-checked because the subclass's layout decides how many sliders exist; only these two
    // rows get gradient ends, both at 0.3 alpha.
    for (const auto& slider : { ColorTemperature, GreyTint }) {
        if (slider < int(m_allSliders.size())) {
            m_allSliders[slider]->setLeftColor(UIColor::colorWithRed_green_blue_alpha(1.0, 0.3, 0.0, 0.3));
            m_allSliders[slider]->setRightColor(UIColor::colorWithRed_green_blue_alpha(0.5, 0.6, 1.0, 0.3));
        }
    }
    // With no session the settings are null, so the sliders read zero and stay disabled.
    setManipSettings(m_editSession ? m_editSession->manipSettings() : nullptr);

    // The observers hold the controller weakly: it goes when its popover has closed.
    std::weak_ptr<AdjustmentsPanelController> weak = weak_from_this();
    if (m_editSession) {
        // The prior notification is skipped; the settings are read again after the change.
        m_kvoToken = m_editSession->addObserverForKeyPath("manipSettings", 0, [weak](const std::string&, bool isPrior) {
            auto self = weak.lock();
            if (self && !isPrior && self->m_editSession)
                self->setManipSettings(self->m_editSession->manipSettings());
        });
        // A panel opened before any photo waits for one.
        m_readyForDrawingToken = m_editSession->addObserverForKeyPath("isReadyForDrawing", 0, [weak](const std::string&, bool isPrior) {
            if (auto self = weak.lock(); self && !isPrior)
                self->updateEnabledState();
        });
    }
    // Settings replaced elsewhere are re-read; a hidden panel snaps its sliders, while a visible
    // one animates them and redraws.
    m_manipSettingsUpdatedObserver = NSNotificationCenter::defaultCenter().addObserverForName(
        "manipSettingsUpdated", nullptr, [weak](const NSNotification&) {
            auto self = weak.lock();
            if (!self || !self->m_editSession)
                return;
            self->setManipSettings(self->m_editSession->manipSettings());
            if (!self->m_manipSettings)
                return;
            if (!self->m_adjustmentPanel || self->m_adjustmentPanel->isHidden()) {
                self->setSlidersToSettings_animated(*self->m_manipSettings, false);
                return;
            }
            UIView::animateWithDuration_animations(sliderAnimationDuration, [&self] {
                self->setSlidersToSettings_animated(*self->m_manipSettings, true);
            });
            self->timedDrawView();
        });
    // The panel starts hidden, as the factory's callers expect.
    if (m_adjustmentPanel)
        m_adjustmentPanel->setHidden(true);
}

void AdjustmentsPanelController::tearDown()
{
    // The timer is invalidated, and raising the wait number makes any queued frame callback see a
    // mismatch and draw nothing.
    if (m_drawTimer)
        m_drawTimer->invalidate();
    m_drawTimer.reset();
    m_waitingForShownFrame = false;
    ++m_shownFrameWaits;
    m_kvoToken.reset();
    m_readyForDrawingToken.reset();
    m_manipSettingsUpdatedObserver.reset();
    if (m_warningView) {
        m_warningView->removeAllAnimations();
        m_warningView->setAlpha(0);
        m_warningView->removeFromSuperview();
    }
}

bool AdjustmentsPanelController::isRedrawPending() const
{
    // Either stage counts, so timedDrawView schedules nothing while a frame wait is open.
    return (m_drawTimer && m_drawTimer->isValid()) || m_waitingForShownFrame;
}

int AdjustmentsPanelController::rowOfSlider(const UIView* slider) const
{
    // Matches by identity; a control not in the list gives −1, and every handler then returns
    // early.
    for (size_t row = 0; row < m_allSliders.size(); ++row) {
        if (m_allSliders[row].get() == slider)
            return int(row);
    }
    return -1;
}

void AdjustmentsPanelController::setupSliderHandlers()
{
    std::weak_ptr<AdjustmentsPanelController> weak = weak_from_this();
    // Wraps a member function in a callback that captures the controller weakly and does nothing
    // once it is gone.
    auto handler = [weak](void (AdjustmentsPanelController::*method)(UIControl&)) {
        return [weak, method](UIControl& sender, UIEvent*) {
            if (auto self = weak.lock())
                ((*self).*method)(sender);
        };
    };
    for (const auto& slider : m_allSliders) {
        slider->addTarget_forControlEvents(handler(&AdjustmentsPanelController::sliderValueChanged), UIControlEventValueChanged);
        slider->addTarget_forControlEvents(handler(&AdjustmentsPanelController::sliderTouchBegan), UIControlEventTouchDown);
        // All three ways a touch can end share one handler, so the gradient and the tap
        // recognisers are always restored.
        slider->addTarget_forControlEvents(handler(&AdjustmentsPanelController::sliderTouchEnded),
                                           UIControlEventTouchUpInside | UIControlEventTouchUpOutside | UIControlEventTouchCancel);
    }
    if (m_resetButton) {
        m_resetButton->addTarget_forControlEvents(
            [weak](UIControl&, UIEvent*) {
                if (auto self = weak.lock())
                    self->resetButtonPressed();
            },
            UIControlEventTouchUpInside);
    }
}

void AdjustmentsPanelController::setupTapRecognizers()
{
    std::weak_ptr<AdjustmentsPanelController> weak = weak_from_this();
    for (const auto& slider : m_allSliders) {
        auto tap = UITapGestureRecognizer::initWithTarget([weak](UIGestureRecognizer& recognizer) {
            if (auto self = weak.lock())
                self->sliderTapped(recognizer);
        });
        // One tap recognizer per slider, reporting to sliderTapped.
        slider->addGestureRecognizer(tap);
    }
}

void AdjustmentsPanelController::setTapRecognizersEnabled(bool enabled)
{
    for (const auto& slider : m_allSliders) {
        for (const auto& recognizer : slider->gestureRecognizers()) {
            // Only tap recognisers are toggled; other recognisers on the slider keep their state.
            if (std::dynamic_pointer_cast<UITapGestureRecognizer>(recognizer))
                recognizer->setEnabled(enabled);
        }
    }
}

void AdjustmentsPanelController::writeValue(int row, float value)
{
    if (m_manipSettings)
        setFieldOfRow(*m_manipSettings, row, value);
}

void AdjustmentsPanelController::sliderTouchBegan(UIControl& sender)
{
    const int row = rowOfSlider(&sender);
    if (row < 0)
        return;
    if (isColorRow(row) && m_warningView && m_editSession) {
        std::string warning;
        // No colour at all takes precedence over the mask-mode message; otherwise the string stays
        // empty and no bubble is shown.
        if (!m_editSession->hasAnyColor())
            warning = NSLocalizedString("This slider only affects the\ncolored regions of the image.\nYou have not yet colored anything.");
        else if (m_editSession->maskMode() == 1)
            warning = NSLocalizedString("This slider affects only the\ncolored regions. Turn off the\nred mask mode to see its effect.");
        // The screen may have turned since the last touch.
        CGRect frame = m_warningView->frame();
        // Repositioned on every touch of a colour row, even when no warning follows.
        frame.origin = warningViewOrigin();
        m_warningView->setFrame(frame);
        if (!warning.empty()) {
            if (m_warningTextLabel)
                m_warningTextLabel->setText(warning);
            auto bubble = m_warningView;
            UIView::animateWithDuration_animations(warningFadeInDuration, [bubble] { bubble->setAlpha(1); });
        }
    }
    m_allSliders[row]->touchBegan();
    // Taps are off while the finger is down, so a drag that ends near the middle isn't also taken
    // as a tap to zero.
    setTapRecognizersEnabled(false);
}

void AdjustmentsPanelController::sliderValueChanged(UIControl& sender)
{
    const int row = rowOfSlider(&sender);
    if (row < 0)
        return;
    // Written in place with no undo step; the step is recorded once at touch-up.
    writeValue(row, m_allSliders[row]->value());
    timedDrawView();
}

void AdjustmentsPanelController::sliderTouchEnded(UIControl& sender)
{
    const int row = rowOfSlider(&sender);
    if (row < 0)
        return;
    // Fades out only if the bubble is showing.
    if (m_warningView && m_warningView->alpha() > 0) {
        auto bubble = m_warningView;
        UIView::animateWithDuration_animations(warningFadeOutDuration, [bubble] { bubble->setAlpha(0); });
    }
    setTapRecognizersEnabled(true);
    refreshResetButton();
    // One undo step per finished drag, recorded after the reset button has been refreshed.
    sliderValuesDidChange();
    m_allSliders[row]->touchEnded();
}

void AdjustmentsPanelController::sliderTapped(UIGestureRecognizer& recognizer)
{
    UIView* slider = recognizer.view();
    const int row = rowOfSlider(slider);
    if (row < 0 || !hasPhoto())
        return;
    // The tap is measured in the superview, where the slider's frame lives. With a centre of 150,
    // taps from 128 to 172 inclusive set zero, while 127 and 173 are ignored.
    const CGFloat x = recognizer.locationInView(slider->superview()).x;
    const CGFloat centre = CGRectGetMidX(slider->frame());
    if (x < centre - tapToZeroDistance || x > centre - tapToZeroDistance + 2 * tapToZeroDistance)
        return;
    // Only the tapped row changes; the animation moves every slider to the settings, so the others
    // stay put.
    writeValue(row, 0);
    auto self = shared_from_this();
    UIView::animateWithDuration_animations(sliderAnimationDuration,
                                           [&self] { self->setSlidersToSettings_animated(*self->m_manipSettings, true); });
    sliderValuesDidChange();
    timedDrawView();
}

void AdjustmentsPanelController::resetButtonPressed()
{
    if (!hasPhoto())
        return;
    // hasPhoto has already ensured the settings are non-null.
    m_manipSettings->setToDefaultValues();
    sliderValuesDidChange();
    auto self = shared_from_this();
    UIView::animateWithDuration_animations(sliderAnimationDuration,
                                           [&self] { self->setSlidersToSettings_animated(*self->m_manipSettings, true); });
    timedDrawView();
}

// hasPhoto also makes m_editSession non-null before the call.
void AdjustmentsPanelController::sliderValuesDidChange()
{
    // Without a photo there is nothing to undo.
    if (hasPhoto())
        m_editSession->sliderValuesDidChange();
}

void AdjustmentsPanelController::setSlidersToSettings_animated(const ImageManipSettings& settings, bool animated)
{
    // Each row is range-checked, since the layout may have made fewer sliders.
    for (const int row : { Brightness, Contrast, Shadows, Saturation, ColorTemperature, GreyTint, HueShift }) {
        if (row < int(m_allSliders.size()))
            m_allSliders[row]->setValue_animated(fieldOfRow(settings, row), animated);
    }
    setResetButtonAppearanceForRestorePossible(hasPhoto() && !settings.hasDefaultValues());
}

void AdjustmentsPanelController::setManipSettings(std::shared_ptr<ImageManipSettings> settings)
{
    // Sliders are reset only when the settings object itself changes; the enabled state is
    // refreshed every time.
    if (settings != m_manipSettings) {
        m_manipSettings = std::move(settings);
        if (m_manipSettings) {
            setSlidersToSettings_animated(*m_manipSettings, false);
        } else {
            for (const auto& slider : m_allSliders)
                slider->setValue(0);
        }
    }
    updateEnabledState();
}

bool AdjustmentsPanelController::hasPhoto() const
{
    // All three must hold: settings, a session, and the session ready for drawing.
    return m_manipSettings && m_editSession && m_editSession->isReadyForDrawing();
}

void AdjustmentsPanelController::updateEnabledState()
{
    for (const auto& slider : m_allSliders)
        slider->setEnabled(hasPhoto());
    refreshResetButton();
}

void AdjustmentsPanelController::refreshResetButton()
{
    // The && short-circuit keeps m_manipSettings from being read when hasPhoto is false.
    setResetButtonAppearanceForRestorePossible(hasPhoto() && !m_manipSettings->hasDefaultValues());
}

void AdjustmentsPanelController::timedDrawView()
{
    // Coalesces changes: moves at 0, 10 and 20 ms share the timer set at 0, which fires near 33
    // ms. The draw reads the settings then, so it shows the newest value.
    if (isRedrawPending())
        return;
    std::weak_ptr<AdjustmentsPanelController> weak = weak_from_this();
    m_drawTimer = NSTimer::scheduledTimerWithTimeInterval(redrawInterval, false, [weak](NSTimer&) {
        auto self = weak.lock();
        if (!self)
            return;
        // The handle is cleared before drawing so that later changes can schedule the next redraw.
        self->m_drawTimer.reset();
        self->drawWhenLastFrameShown();
    });
}

void AdjustmentsPanelController::drawWhenLastFrameShown()
{
    if (!m_glView)
        return;
    const auto layer = m_glView->eaglLayer();
    // If the last frame isn't still being shown, the canvas is drawn at once.
    if (!layer->isLastPresentBeingShown()) {
        m_glView->drawView();
        return;
    }
    // The driver is still drawing the last frame or the window around it: a frame queued behind
    // them now would hold up the window's next frame. The values moved meanwhile are all in the
    // settings, so the frame drawn once the last one shows has the newest of them.
    m_waitingForShownFrame = true;
    // Each wait gets a fresh number; tearDown or a newer wait makes an older callback stale.
    const uint64_t wait = ++m_shownFrameWaits;
    std::weak_ptr<AdjustmentsPanelController> weak = weak_from_this();
    layer->runWhenLastPresentShown([weak, wait] {
        // In a turn of its own: the host tells of the frame in the middle of its own.
        RunLoop::main().post([weak, wait] {
            auto self = weak.lock();
            // A stale or orphaned wait draws nothing and leaves the waiting flag alone.
            if (!self || self->m_shownFrameWaits != wait)
                return;
            self->m_waitingForShownFrame = false;
            if (self->m_glView)
                self->m_glView->drawView();
        });
    });
}
