/*
 * Builds the brush popover's page in code from fixed layout numbers and keeps the edit session,
 * the user defaults and the preview in step with its controls. init builds the views once, and
 * viewWillAppear loads the controls from the session and clears the per-showing size flag.
 * Dragging the slider only rescales the preview. Lifting the finger commits the size to the
 * session and the defaults, unless it equals the size last committed by any popover in the
 * process. The two switches commit on every change, and viewDidDisappear logs a size bucket only
 * when a size was committed during that showing.
 */
#include "BrushPreferenceController.h"

#include "AnalyticsManager.h"
#include "ImageEditingSession.h"
#include "NSBundle.h"
#include "NSUserDefaults.h"
#include "QMUIAppearance.h"
#include "QMUISliderSwitch.h"
#include "AdjustmentSlider.h"
#include "UIColor.h"
#include "UIDevice.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"

#include <cmath>

using namespace platform;

namespace {

// The rows are laid out in points and stack down from the slider. The slider spans 192 to 224, the
// feathering row 238 to 275 (192 + 32 + 14) and the translucency row 289 to 326. The page ends 25
// points lower, at 351.
constexpr CGFloat viewWidth = 280;
constexpr CGFloat rowHeight = 37;
constexpr CGFloat rowGap = 14;
constexpr CGFloat sliderTop = 192;
constexpr CGFloat sliderHeight = 32;
constexpr CGFloat switchLeft = 200;
// A switch at x 200 and 72 wide ends at 272, leaving 8 points on the right of the 280-wide rows.
// Its 31-point height sits 3 points inside each edge of a 37-point row.
constexpr CGSize switchSize { 72, 31 };

// Shared by every popover of the process: a release at the size committed last writes nothing.
float lastCommittedBrushSize = 0;

// A title in the popover's look, its left edge at 10 and its centre at the given height.
std::shared_ptr<UILabel> titleLabel(const std::string& text, CGFloat height, CGFloat centerY)
{
    // The label starts full width only to take the font and colours. sizeToFit then shrinks it to
    // its text.
    auto label = UILabel::initWithFrame({ { 10, 0 }, { viewWidth, height } });
    label->setText(NSLocalizedString(text));
    label->setTextColor(UIColor::colorWithWhite_alpha(0.9, 1));
    label->setFont(QMUIAppearance::menuItemFont());
    label->setShadowOffset({ 0, 1 });
    label->setShadowColor(QMUIAppearance::textShadowColor());
    label->sizeToFit();
    // Only the vertical centre is set here. The left edge is then put back at 10, whatever width
    // sizeToFit gave.
    label->setCenter({ label->center().x, centerY });
    CGRect frame = label->frame();
    frame.origin.x = 10;
    label->setFrame(frame);
    return label;
}

std::shared_ptr<UIImageView> rowBackground(CGFloat top)
{
    auto row = UIImageView::initWithFrame({ { 0, top }, { viewWidth, rowHeight } });
    // If the track image is missing, the row stays without an image. The cap insets keep 2 points
    // at the top and bottom from stretching.
    if (auto track = UIImage::imageNamed("slider_track_iPad"))
        row->setImage(track->resizableImageWithCapInsets({ 2, 0, 2, 0 }));
    return row;
}

std::shared_ptr<QMUISliderSwitch> brushSwitch(CGFloat rowTop, const char* leftIcon, const char* rightIcon)
{
    // The 3-point offset centres the 31-high switch in its 37-high row.
    auto control = QMUISliderSwitch::initWithFrame({ { switchLeft, rowTop + 3 }, switchSize });
    control->setIcon_forPosition(UIImage::imageNamed(leftIcon), 0);
    control->setIcon_forPosition(UIImage::imageNamed(rightIcon), 1);
    control->setDimmingDeselectedIcon(false);
    return control;
}

// Written and synchronized at once, as finishedAdjustingBrushSize does for the size.
void writeBool(bool value, const char* key)
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setBool_forKey(value, key);
    defaults.synchronize();
}

} // namespace

std::shared_ptr<BrushPreferenceController> BrushPreferenceController::init()
{
    // The controller is owned by a shared_ptr before buildView runs, because buildView calls
    // shared_from_this, which needs an existing owner.
    std::shared_ptr<BrushPreferenceController> controller(new BrushPreferenceController);
    controller->buildView();
    return controller;
}

void BrushPreferenceController::buildView()
{
    // Both views get a provisional height of 360. They are resized to the computed 351 at the end
    // of buildView.
    setView(UIView::initWithFrame({ { 0, 0 }, { viewWidth, 360 } }));
    m_contentView = UIView::initWithFrame({ { 0, 0 }, { viewWidth, 360 } });
    UIView* view = m_contentView.get();
    // The handlers hold the controller weakly, because the controls that keep them belong to the
    // controller.
    std::weak_ptr<BrushPreferenceController> weak = std::static_pointer_cast<BrushPreferenceController>(shared_from_this());
    // Turns a member-function pointer into a control target. Once the controller is gone, an event
    // on that target does nothing.
    auto call = [weak](void (BrushPreferenceController::*handler)()) {
        return [weak, handler](UIControl&, UIEvent*) {
            if (auto self = weak.lock())
                (self.get()->*handler)();
        };
    };

    // The preview's 64 by 64 frame is centred at (140, 96), which is previewCenter.
    // scaleBrushPreview later resizes it around that point.
    m_brushPreview = UIImageView::initWithFrame({ { 108, 64 }, { 64, 64 } });
    view->addSubview(m_brushPreview);

    // The adjustments panel's slider, without its centre marker: the size has no neutral middle.
    m_brushSizeSlider = AdjustmentSlider::initWithFrame({ { 0, sliderTop }, { viewWidth, sliderHeight } });
    m_brushSizeSlider->setShouldDrawCenterPoint(false);
    // The range is the session's brush-scale range, so the slider's value goes to the session
    // unconverted.
    m_brushSizeSlider->setMinimumValue(minimumBrushScale);
    m_brushSizeSlider->setMaximumValue(maximumBrushScale);
    // Value changes during a drag only rescale the preview; nothing is stored until the touch
    // ends.
    m_brushSizeSlider->addTarget_forControlEvents(call(&BrushPreferenceController::brushSizeChanged),
                                                  UIControlEventValueChanged);
    // A drag that ends in a cancel commits nothing, though the preview followed it.
    m_brushSizeSlider->addTarget_forControlEvents(call(&BrushPreferenceController::finishedAdjustingBrushSize),
                                                  UIControlEventTouchUpInside | UIControlEventTouchUpOutside);
    // The title is centred at 16, half the slider's 32-point height.
    auto sizeTitle = titleLabel("Size", sliderHeight, 16);
    m_brushSizeSlider->addSubview(sizeTitle);
    m_brushSizeSlider->setTitleLabel(sizeTitle);
    view->addSubview(m_brushSizeSlider);

    const CGFloat featheringTop = sliderTop + sliderHeight + rowGap;
    auto feathering = rowBackground(featheringTop);
    // floor(37 * 0.5) = 18 centres the title in the 37-point row.
    feathering->addSubview(titleLabel("Feathering", rowHeight, std::floor(rowHeight * 0.5)));
    view->addSubview(feathering);
    m_brushSoftnessControl = brushSwitch(featheringTop, "icon_hard_brush", "icon_soft_brush");
    m_brushSoftnessControl->addTarget_forControlEvents(call(&BrushPreferenceController::brushSoftnessChanged),
                                                       UIControlEventValueChanged);
    view->addSubview(m_brushSoftnessControl);

    const CGFloat translucencyTop = featheringTop + rowHeight + rowGap;
    auto translucency = rowBackground(translucencyTop);
    translucency->addSubview(titleLabel("Translucency", rowHeight, std::floor(rowHeight * 0.5)));
    view->addSubview(translucency);
    m_brushOpacityControl = brushSwitch(translucencyTop, "icon_opaque_brush", "icon_transparent_brush");
    m_brushOpacityControl->addTarget_forControlEvents(call(&BrushPreferenceController::brushOpacityChanged),
                                                      UIControlEventValueChanged);
    view->addSubview(m_brushOpacityControl);

    // 289 + 37 + 25 gives a height of 351.
    const CGSize size { viewWidth, translucencyTop + rowHeight + 25 };
    m_contentView->setFrame({ { 0, 0 }, size });
    this->view()->setFrame({ { 0, 0 }, size });
    this->view()->addSubview(m_contentView);
    // Gives the popover the page's exact size.
    setPreferredContentSize(size);
}

// Only the y origin changes, to the top safe-area inset, so the content view slides below the
// navigation bar. Its x and size stay as buildView set them.
void BrushPreferenceController::viewDidLayoutSubviews()
{
    UIViewController::viewDidLayoutSubviews();
    CGRect frame = m_contentView->frame();
    frame.origin.y = view()->safeAreaInsets().top;
    m_contentView->setFrame(frame);
}

// With no session, the switches and slider keep their previous values. The preview still shows a
// hard, opaque brush, because adjustBrushPreviewImage reads the session rather than the switches.
void BrushPreferenceController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    navigationItem()->setTitle("Brush Settings");
    if (auto* navigation = navigationController())
        QMUIAppearance::setAppearanceForNavigationBar_inMenuOrPopover(*navigation->navigationBar(), true);
    if (auto session = editSession()) {
        // Position 1 is the right-hand icon: transparent here, soft on the next line.
        m_brushOpacityControl->setPosition_animated(session->useTransparentBrush() ? 1 : 0, false);
        m_brushSoftnessControl->setPosition_animated(session->useSmoothBrush() ? 1 : 0, false);
        // Clamped, so a stored scale outside the slider's range, or one that is not a number,
        // still shows.
        m_brushSizeSlider->setValue(sliderValueForBrushScale(session->brushScale()));
    }
    adjustBrushPreviewImage();
    scaleBrushPreview();
    // Cleared for each showing, so viewDidDisappear logs only a size committed while this showing
    // was up.
    m_brushSizeChanged = false;
}

void BrushPreferenceController::viewDidDisappear(bool animated)
{
    UIViewController::viewDidDisappear(animated);
    if (!m_brushSizeChanged)
        return;
    const float minimum = m_brushSizeSlider->minimumValue();
    const float maximum = m_brushSizeSlider->maximumValue();
    // Maps the slider's value to 0 to 1 across its range. For a range of 1 to 5 and a value of 2,
    // this gives 0.25, which lands between the endpoints 0.2 and 0.3 of the ten intervals below.
    const float normalized = (m_brushSizeSlider->value() - minimum) / (maximum - minimum);
    const std::string bucket = AnalyticsManager::stringFromLocationOfNumber_inIntervalsWithEndpoints(
        normalized, { 0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0 });
    AnalyticsManager::sharedAnalyticsManager().logEvent_attributes("BrushSizeChanged", { { "normalizedBrushSize", bucket } });
}

void BrushPreferenceController::brushSizeChanged() { scaleBrushPreview(); }

void BrushPreferenceController::finishedAdjustingBrushSize()
{
    // The comparison is against the size last committed by any popover. A release at that same
    // value sets no flag, writes nothing and leads to no analytics event.
    const float size = m_brushSizeSlider->value();
    if (size == lastCommittedBrushSize)
        return;
    m_brushSizeChanged = true;
    // Recorded before the writes, so the next release at this value is skipped even when there is
    // no session.
    lastCommittedBrushSize = size;
    if (auto session = editSession())
        session->setBrushScale(size);
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // The session keeps the scale as is; the defaults get it divided by the device factor. For
    // example, a scale of 3 on a factor of 2 stores 1.5.
    defaults.setDouble_forKey(storedBrushSizeForScale(size, UIDevice::currentDevice().pointSizeRelativeToiPhone()),
                              brushSizeKey);
    defaults.synchronize();
}

void BrushPreferenceController::brushSoftnessChanged()
{
    // Position 1 is the soft-brush icon on the right.
    const bool soft = m_brushSoftnessControl->position() == 1;
    if (auto session = editSession())
        session->setUseSmoothBrush(soft);
    writeBool(soft, smoothBrushKey);
    // The preview is read back from the session, so without a session it shows a hard brush
    // whatever the switch says.
    adjustBrushPreviewImage();
}

void BrushPreferenceController::brushOpacityChanged()
{
    const bool translucent = m_brushOpacityControl->position() == 1;
    if (auto session = editSession())
        session->setUseTransparentBrush(translucent);
    writeBool(translucent, transparentBrushKey);
    adjustBrushPreviewImage();
}

void BrushPreferenceController::adjustBrushPreviewImage()
{
    // A missing session counts as a hard, opaque brush.
    auto session = editSession();
    const bool soft = session && session->useSmoothBrush();
    const bool translucent = session && session->useTransparentBrush();
    m_brushPreview->setImage(UIImage::imageNamed(soft ? "preview_brush_soft" : "preview_brush_hard"));
    m_brushPreview->setAlpha(translucent ? translucentPreviewAlpha : 1.0);
}

void BrushPreferenceController::scaleBrushPreview()
{
    // The side is 32 points per unit of scale, so a scale of 2 gives 64 by 64. Recentring on
    // previewCenter makes the preview grow from its middle.
    const CGFloat side = previewSidePerScale * m_brushSizeSlider->value();
    m_brushPreview->setBounds({ { 0, 0 }, { side, side } });
    m_brushPreview->setCenter(previewCenter);
}

float BrushPreferenceController::sliderValueForBrushScale(float scale)
{
    // This check is needed because std::clamp returns a NaN input unchanged: both of its
    // comparisons are false.
    if (std::isnan(scale))
        return minimumBrushScale;
    return std::clamp(scale, minimumBrushScale, maximumBrushScale);
}

float BrushPreferenceController::storedBrushSizeForScale(float scale, float pointSizeRelativeToiPhone)
{
    // The negated comparison also catches NaN, and isfinite catches an infinite factor. A factor
    // of 0, for example, returns the scale unchanged.
    if (!std::isfinite(pointSizeRelativeToiPhone) || !(pointSizeRelativeToiPhone > 0))
        return scale;
    return scale / pointSizeRelativeToiPhone;
}

float BrushPreferenceController::lastCommittedSize() { return lastCommittedBrushSize; }

// After the reset, the next release commits unless its size is 0.
void BrushPreferenceController::resetLastCommittedSizeForTesting() { lastCommittedBrushSize = 0; }
