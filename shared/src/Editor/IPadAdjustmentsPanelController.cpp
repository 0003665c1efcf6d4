/*
 * Builds the iPad adjustments panel: one row per title, each an AdjustmentSlider with its title
 * label over it, then a "Reset all" button that starts disabled. It also builds a warning view,
 * hidden at zero alpha, that goes onto the superview rather than into the panel. Sliders and
 * labels are pushed into two vectors in row order, so an index names the same row in both.
 * warningViewOrigin gives the warning's position for the current status-bar orientation, and the
 * reset button's enabled state follows setResetButtonAppearanceForRestorePossible.
 */
#include "IPadAdjustmentsPanelController.h"

#include "AdjustmentSlider.h"
#include "NSBundle.h"
#include "NSParagraphStyle.h"
#include "QMUIAppearance.h"
#include "UIApplication.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UIScreen.h"

#include <cmath>

using namespace platform;

std::shared_ptr<IPadAdjustmentsPanelController>
IPadAdjustmentsPanelController::initWithSuperView_mainEditorView_editSession(const std::shared_ptr<UIView>& superView,
                                                                             std::shared_ptr<MainEditorView> mainEditorView,
                                                                             std::shared_ptr<TavricEditSession> editSession)
{
    std::shared_ptr<IPadAdjustmentsPanelController> controller(new IPadAdjustmentsPanelController);
    // setUpWithSuperView runs before the controller is returned, so callers never see it half
    // built.
    controller->setUpWithSuperView(superView, std::move(mainEditorView), std::move(editSession));
    return controller;
}

void IPadAdjustmentsPanelController::configureViewsAndAddToSuperView(const std::shared_ptr<UIView>& superView)
{
    m_adjustmentPanel = UIView::initWithFrame(CGRectMake(0, 0, panelWidth, panelWidth));
    m_adjustmentPanel->setFrame(CGRectMake(0, 0, panelWidth, panelHeight));
    m_adjustmentPanel->setOpaque(false);
    m_adjustmentPanel->setBackgroundColor(UIColor::clearColor());

    // Titles are indexed by row, and the offsets below compare the row index with Saturation and
    // GreyTint, so the row enum's order must match this list.
    static const char* const titles[rowCount] = { "Brightness", "Contrast",  "Shadows",     "Saturation",
                                                  "Color temp.", "Hue shift", "Grey tinting" };
    for (int row = 0; row < rowCount; ++row) {
        // 26 points more before the colour group and again before grey tinting.
        const CGFloat offset = row < Saturation ? 20 : row < GreyTint ? 46 : 72;
        // Rows are stacked by index, each rowHeight tall: for example, row 1 sits at rowHeight +
        // 20, and the rows from Saturation onward move down by 46 or 72 instead.
        auto rowView = UIView::initWithFrame(CGRectMake(0, rowHeight * row + offset, panelWidth, rowHeight));
        rowView->setOpaque(false);
        rowView->setBackgroundColor(UIColor::clearColor());
        m_adjustmentPanel->addSubview(rowView);

        // The slider is inset 11 points into its row and is 32 points tall, so the title label,
        // which spans the whole row, overlaps it.
        auto slider = AdjustmentSlider::initWithFrame(CGRectMake(0, 11, panelWidth, 32));
        slider->setShouldDrawCenterPoint(true);
        rowView->addSubview(slider);
        auto label = UILabel::initWithFrame(CGRectMake(10, 0, panelWidth, rowHeight));
        label->setText(NSLocalizedString(titles[row]));
        label->setTextColor(UIColor::colorWithWhite_alpha(0.9, 1));
        label->setFont(QMUIAppearance::menuItemFont());
        label->setShadowOffset(CGSizeMake(0, 1));
        label->setShadowColor(QMUIAppearance::textShadowColor());
        // The title lets touches through to the slider under it.
        label->setUserInteractionEnabled(false);
        label->sizeToFit();
        // Only the vertical centre changes here, floored to a whole point; for example, a
        // rowHeight of 45 would put it at 22.
        label->setCenter(CGPointMake(label->center().x, std::floor(rowHeight * 0.5)));
        CGRect frame = label->frame();
        // sizeToFit and the re-centring can move the left edge, so it is pinned back to 10, giving
        // every title the same inset.
        frame.origin.x = 10;
        label->setFrame(frame);
        rowView->addSubview(label);
        slider->setTitleLabel(label);
        // Both vectors grow together in the loop, so m_allSliders[i] and m_allSliderLabels[i] are
        // always the same row.
        m_allSliders.push_back(slider);
        m_allSliderLabels.push_back(label);
    }

    m_resetButton = UIButton::buttonWithType(UIButtonType::Custom);
    m_resetButton->setFrame(CGRectMake(160, 464, 140, 54));
    m_resetButton->setTitle_forState(NSLocalizedString("Reset all"), UIControlStateNormal);
    m_resetButton->setTitleColor_forState(QMUIAppearance::tintColor(), UIControlStateNormal);
    m_resetButton->setTitleColor_forState(QMUIAppearance::disabledTintColor(), UIControlStateDisabled);
    m_resetButton->setTitleShadowColor_forState(QMUIAppearance::textShadowColor(), UIControlStateNormal);
    if (m_resetButton->titleLabel()) {
        m_resetButton->titleLabel()->setFont(QMUIAppearance::menuItemFont());
        m_resetButton->titleLabel()->setTextAlignment(NSTextAlignment::Right);
    }
    m_resetButton->setContentHorizontalAlignment(UIControlContentHorizontalAlignment::Right);
    // The button stays disabled until setResetButtonAppearanceForRestorePossible(true) is called.
    m_resetButton->setEnabled(false);
    m_adjustmentPanel->addSubview(m_resetButton);

    m_warningView = UIView::initWithFrame(CGRectMake(0, 0, 300, 100));
    m_warningView->setOpaque(false);
    m_warningView->setBackgroundColor(UIColor::clearColor());
    m_warningView->setUserInteractionEnabled(false);
    auto background = UIImage::imageNamed("warning_bg");
    // If the "warning_bg" image is missing, the image view gets no image and the warning shows
    // only its text; the 17-point insets keep the background's corners unstretched.
    m_warningBackgroundView = UIImageView::initWithImage(
        background ? background->resizableImageWithCapInsets_resizingMode(UIEdgeInsets { 17, 17, 17, 17 }, UIImageResizingMode::Stretch)
                   : nullptr);
    m_warningBackgroundView->setFrame(CGRectMake(0, 0, 300, 100));
    m_warningView->addSubview(m_warningBackgroundView);
    m_warningTextLabel = UILabel::initWithFrame(CGRectMake(22, 11, 257, 76));
    m_warningTextLabel->setNumberOfLines(0);
    m_warningTextLabel->setTextAlignment(NSTextAlignment::Center);
    m_warningTextLabel->setFont(QMUIAppearance::uiFontWithSize(15));
    m_warningTextLabel->setTextColor(QMUIAppearance::textColor());
    m_warningView->addSubview(m_warningTextLabel);
    // At zero alpha, and with interaction off, the warning is invisible and never takes touches
    // until something raises its alpha.
    m_warningView->setAlpha(0);
    // The warning goes on the superview and is brought to the front, above the panel; without a
    // superview it is built but never attached.
    if (superView) {
        superView->addSubview(m_warningView);
        superView->bringSubviewToFront(m_warningView);
    }
}

CGPoint IPadAdjustmentsPanelController::warningViewOrigin() const
{
    // Portrait and landscape each have one fixed origin; any orientation that is not portrait gets
    // the landscape point.
    return UIInterfaceOrientationIsPortrait(UIApplication::sharedApplication().statusBarOrientation()) ? CGPointMake(130, 345)
                                                                                                      : CGPointMake(375, 350);
}

void IPadAdjustmentsPanelController::setResetButtonAppearanceForRestorePossible(bool possible)
{
    // Before the views are configured there is no button, so the call does nothing.
    if (m_resetButton)
        m_resetButton->setEnabled(possible);
}
