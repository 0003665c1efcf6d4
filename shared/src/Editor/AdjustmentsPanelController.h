#pragma once

#include "CGGeometry.h"
#include "NotificationObserverToken.h"

#include <memory>
#include <string>
#include <vector>

class AdjustmentSlider;
class ImageManipSettings;
class MainEditorView;
class TavricEditSession;

namespace platform {
class NSTimer;
class UIButton;
class UIControl;
class UIGestureRecognizer;
class UIImageView;
class UILabel;
class UIView;
} // namespace platform

// The seven tone and colour sliders of the adjustments popover: they write the session's
// ImageManipSettings in place while they move, redraw the canvas at most 30 times a second, turn
// every finished change into one undo step, go back to zero when tapped near their middle, and
// offer "Reset all". A colour slider touched where it can have no visible effect shows a warning
// bubble over the canvas. The editor screen makes a controller each time it opens the popover and
// discards it once the popover has closed; the timer, the bubble and both observations end with
// it. Main thread only.
class AdjustmentsPanelController : public std::enable_shared_from_this<AdjustmentsPanelController> {
public:
    // The rows, top to bottom.
    enum Row { Brightness, Contrast, Shadows, Saturation, ColorTemperature, HueShift, GreyTint, rowCount };
    static constexpr double redrawInterval = 1.0 / 30;
    // How far from a slider's centre (points, either side, inclusive) a tap sets it to zero.
    static constexpr double tapToZeroDistance = 22;
    static constexpr double sliderAnimationDuration = 0.3;
    static constexpr double warningFadeInDuration = 0.1;
    static constexpr double warningFadeOutDuration = 0.3;

    // A ready panel, hidden; `superView` receives the warning bubble (the editor screen's view).
    static std::shared_ptr<AdjustmentsPanelController>
    initWithSuperView_mainEditorView_editSession(const std::shared_ptr<platform::UIView>& superView,
                                                 std::shared_ptr<MainEditorView> mainEditorView,
                                                 std::shared_ptr<TavricEditSession> editSession);
    virtual ~AdjustmentsPanelController();
    AdjustmentsPanelController(const AdjustmentsPanelController&) = delete;
    AdjustmentsPanelController& operator=(const AdjustmentsPanelController&) = delete;

    const std::shared_ptr<platform::UIView>& adjustmentPanel() const { return m_adjustmentPanel; }
    const std::vector<std::shared_ptr<AdjustmentSlider>>& allSliders() const { return m_allSliders; }
    const std::vector<std::shared_ptr<platform::UILabel>>& allSliderLabels() const { return m_allSliderLabels; }
    const std::shared_ptr<platform::UIButton>& resetButton() const { return m_resetButton; }
    const std::shared_ptr<platform::UIView>& warningView() const { return m_warningView; }
    const std::shared_ptr<platform::UILabel>& warningTextLabel() const { return m_warningTextLabel; }
    const std::shared_ptr<ImageManipSettings>& manipSettings() const { return m_manipSettings; }
    // Whether a redraw is pending.
    bool isRedrawPending() const;

    // The handlers the controls send to.
    void sliderTouchBegan(platform::UIControl& sender);
    void sliderValueChanged(platform::UIControl& sender);
    void sliderTouchEnded(platform::UIControl& sender);
    void sliderTapped(platform::UIGestureRecognizer& recognizer);
    void resetButtonPressed();

    void setManipSettings(std::shared_ptr<ImageManipSettings> settings);
    void setSlidersToSettings_animated(const ImageManipSettings& settings, bool animated);
    // Redraws the canvas 1/30 s from now, unless a redraw is pending already; a canvas frame
    // still on its way to the screen then is let into it first.
    void timedDrawView();
    void setTapRecognizersEnabled(bool enabled);

    // Ends the redraw, the bubble and both observations now (the destructor does it too).
    void tearDown();

protected:
    AdjustmentsPanelController() = default;
    // Makes the panel: the caller's factory runs it once the object is owned.
    void setUpWithSuperView(const std::shared_ptr<platform::UIView>& superView, std::shared_ptr<MainEditorView> mainEditorView,
                            std::shared_ptr<TavricEditSession> editSession);

    // The device's layout; the base class makes nothing.
    virtual void configureViewsAndAddToSuperView(const std::shared_ptr<platform::UIView>& superView) { (void)superView; }
    // Where the bubble goes, in the super view's coordinates.
    virtual platform::CGPoint warningViewOrigin() const { return { 0, 0 }; }
    virtual void setResetButtonAppearanceForRestorePossible(bool possible) { (void)possible; }

    // The layout's views, set by configureViewsAndAddToSuperView.
    std::shared_ptr<platform::UIView> m_adjustmentPanel;
    std::vector<std::shared_ptr<AdjustmentSlider>> m_allSliders;
    std::vector<std::shared_ptr<platform::UILabel>> m_allSliderLabels;
    std::shared_ptr<platform::UIButton> m_resetButton;
    std::shared_ptr<platform::UIView> m_warningView;
    std::shared_ptr<platform::UIImageView> m_warningBackgroundView;
    std::shared_ptr<platform::UILabel> m_warningTextLabel;

private:
    int rowOfSlider(const platform::UIView* slider) const;
    void setupSliderHandlers();
    void setupTapRecognizers();
    // Writes a row's value into the settings (nothing without settings).
    void writeValue(int row, float value);
    void refreshResetButton();
    // Whether there is a photo to adjust: the sliders and "Reset all" wait for one.
    bool hasPhoto() const;
    void updateEnabledState();
    void sliderValuesDidChange();
    // Redraws the canvas with the settings as they are, once its last frame is on screen.
    void drawWhenLastFrameShown();

    std::shared_ptr<MainEditorView> m_glView;
    std::shared_ptr<TavricEditSession> m_editSession;
    std::unique_ptr<platform::NotificationObserverToken> m_kvoToken;
    std::unique_ptr<platform::NotificationObserverToken> m_readyForDrawingToken;
    std::shared_ptr<platform::NSTimer> m_drawTimer;
    // A redraw waits for the canvas's last frame to be on screen; the wait's number, so that a
    // wait ended by tearDown draws nothing.
    bool m_waitingForShownFrame = false;
    uint64_t m_shownFrameWaits = 0;
    std::unique_ptr<platform::NotificationObserverToken> m_manipSettingsUpdatedObserver;
    // The session's settings object itself, not a copy.
    std::shared_ptr<ImageManipSettings> m_manipSettings;
};
