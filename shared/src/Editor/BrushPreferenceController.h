#pragma once

#include "ImageEditingSession.h"
#include "UIPopoverController.h"
#include "UIViewController.h"

#include <memory>

class QMUISliderSwitch;
class AdjustmentSlider;

namespace platform {
class UIImageView;
}

// The brush popover's page: the brush size slider, the feathering and translucency switches and
// a preview of the brush. Every change goes to the edit session at once and into the user
// defaults, so the next launch starts with the same brush; closing the popover after a size
// change logs the new size as one analytics bucket. Made anew by the iPad editor screen each time
// its brush button opens the popover, which then owns it and has it as its delegate (a tap
// outside closes it as any popover). Main thread only.
class BrushPreferenceController : public platform::UIViewController, public platform::UIPopoverControllerDelegate {
public:
    static constexpr const char* brushSizeKey = "BrushSizeKey";
    static constexpr const char* smoothBrushKey = "SmoothBrushKey";
    static constexpr const char* transparentBrushKey = "TransparentBrushKey";
    // The slider's value is the session's brush scale itself.
    static constexpr float minimumBrushScale = ImageEditingSession::minimumBrushScale;
    static constexpr float maximumBrushScale = ImageEditingSession::maximumBrushScale;
    static constexpr float translucentPreviewAlpha = 0.4f;
    static constexpr platform::CGPoint previewCenter { 140, 96 };
    // The preview's side per unit of brush scale.
    static constexpr platform::CGFloat previewSidePerScale = 32;

    // Builds the whole page; the caller sets the edit session before it appears.
    static std::shared_ptr<BrushPreferenceController> init();

    std::shared_ptr<ImageEditingSession> editSession() const { return m_editSession.lock(); }
    void setEditSession(const std::shared_ptr<ImageEditingSession>& session) { m_editSession = session; }

    // Control handlers.
    void brushSizeChanged();
    void finishedAdjustingBrushSize();
    void brushSoftnessChanged();
    void brushOpacityChanged();
    void adjustBrushPreviewImage();
    void scaleBrushPreview();

    // A brush scale as the slider can show it: within its range, the nearest end outside it, the
    // smallest size for a scale that is not a number.
    static float sliderValueForBrushScale(float scale);
    // What "BrushSizeKey" holds for a brush scale: the scale in points of a 163 ppi screen. A
    // device factor that is not a positive number (a density reported as 0) leaves the scale as
    // it is rather than storing an infinity.
    static float storedBrushSizeForScale(float scale, float pointSizeRelativeToiPhone);
    // The size last committed by any brush popover since launch (0 before the first).
    static float lastCommittedSize();
    static void resetLastCommittedSizeForTesting();

    bool brushSizeChangedWhileShown() const { return m_brushSizeChanged; }
    const std::shared_ptr<QMUISliderSwitch>& brushSoftnessControl() const { return m_brushSoftnessControl; }
    const std::shared_ptr<QMUISliderSwitch>& brushOpacityControl() const { return m_brushOpacityControl; }
    const std::shared_ptr<platform::UIImageView>& brushPreview() const { return m_brushPreview; }
    const std::shared_ptr<AdjustmentSlider>& brushSizeSlider() const { return m_brushSizeSlider; }

    // The controls, in the coordinates the layout numbers are given in: the page below the
    // navigation bar, never under it.
    const std::shared_ptr<platform::UIView>& contentView() const { return m_contentView; }

    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

protected:
    BrushPreferenceController() = default;

private:
    void buildView();

    std::shared_ptr<platform::UIView> m_contentView;
    std::shared_ptr<QMUISliderSwitch> m_brushSoftnessControl;
    std::shared_ptr<QMUISliderSwitch> m_brushOpacityControl;
    bool m_brushSizeChanged = false;
    std::shared_ptr<platform::UIImageView> m_brushPreview;
    std::shared_ptr<AdjustmentSlider> m_brushSizeSlider;
    std::weak_ptr<ImageEditingSession> m_editSession;
};
