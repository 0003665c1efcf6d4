#pragma once

#include "AdjustmentsPanelController.h"

// The tablet's layout of the adjustments panel: a 320 x 528 column of seven 54-point rows in three
// groups, "Reset all" at the bottom right, and the warning bubble over the middle of the canvas.
class IPadAdjustmentsPanelController : public AdjustmentsPanelController {
public:
    static constexpr platform::CGFloat panelWidth = 320;
    static constexpr platform::CGFloat panelHeight = 528;
    static constexpr platform::CGFloat rowHeight = 54;

    static std::shared_ptr<IPadAdjustmentsPanelController>
    initWithSuperView_mainEditorView_editSession(const std::shared_ptr<platform::UIView>& superView,
                                                 std::shared_ptr<MainEditorView> mainEditorView,
                                                 std::shared_ptr<TavricEditSession> editSession);

protected:
    IPadAdjustmentsPanelController() = default;
    void configureViewsAndAddToSuperView(const std::shared_ptr<platform::UIView>& superView) override;
    platform::CGPoint warningViewOrigin() const override;
    void setResetButtonAppearanceForRestorePossible(bool possible) override;
};
