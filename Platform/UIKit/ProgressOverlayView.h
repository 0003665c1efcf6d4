#pragma once

#include "UIView.h"

#include <memory>
#include <string>

namespace platform {

class UIActivityIndicatorView;
class UIFont;
class UILabel;

enum class ProgressOverlayMode { Indeterminate = 0, AnnularDeterminate = 1, CustomView = 2 };

// The progress overlay: a dark rounded box in the middle of the view it covers, holding a
// spinner, a ring that fills with a progress value, or a view of the caller's (a check mark),
// above a label and a smaller details label. The overlay covers its host view and takes the
// touches on it, so the screen below waits. Several overlays may stack on one view.
//
// Hiding honours the minimum show time: a hide asked for sooner is carried out when that time
// has passed since the overlay was shown. An overlay counts as hiding from the moment its hide
// is asked for, and HUDForView (the top-most overlay) skips hiding ones, so a new message never
// lands on an overlay that is on its way out. Animated hides fade for 0.3 s, then the overlay
// leaves its host. Main thread only.
class ProgressOverlayView : public UIView {
public:
    static constexpr double fadeDuration = 0.3;

    // A new overlay over the whole view, on top of its subviews, shown at once.
    static std::shared_ptr<ProgressOverlayView> showHUDAddedTo_animated(const std::shared_ptr<UIView>& view,
                                                                         bool animated);
    // The top-most overlay of the view that is not hiding, or null.
    static std::shared_ptr<ProgressOverlayView> HUDForView(const UIView& view);
    // Hides HUDForView; false when there is none.
    static bool hideHUDForView_animated(const UIView& view, bool animated);

    ~ProgressOverlayView() override;

    const std::string& labelText() const;
    void setLabelText(std::string text);
    const std::shared_ptr<UIFont>& labelFont() const;
    void setLabelFont(std::shared_ptr<UIFont> font);
    const std::string& detailsLabelText() const;
    void setDetailsLabelText(std::string text);
    const std::shared_ptr<UIFont>& detailsLabelFont() const;
    void setDetailsLabelFont(std::shared_ptr<UIFont> font);

    double minShowTime() const { return m_minShowTime; }
    void setMinShowTime(double seconds) { m_minShowTime = seconds; }
    ProgressOverlayMode mode() const { return m_mode; }
    void setMode(ProgressOverlayMode mode);
    const std::shared_ptr<UIView>& customView() const { return m_customView; }
    void setCustomView(std::shared_ptr<UIView> view);
    // 0 to 1 (clamped), drawn by the annular mode.
    float progress() const { return m_progress; }
    void setProgress(float progress);

    void hide(bool animated);
    bool isHiding() const { return m_hiding; }

    // The parts, for tests.
    const std::shared_ptr<UILabel>& label() const { return m_label; }
    const std::shared_ptr<UILabel>& detailsLabel() const { return m_detailsLabel; }
    const std::shared_ptr<UIActivityIndicatorView>& indicator() const { return m_indicator; }
    CGRect boxFrame() const { return m_box; }

    void layoutSubviews() override;
    void drawRect(cairo_t* cr, CGRect rect) override;

private:
    explicit ProgressOverlayView(CGRect frame);
    void updateIndicator();
    void carryOutHide(bool animated);

    std::shared_ptr<UILabel> m_label;
    std::shared_ptr<UILabel> m_detailsLabel;
    std::shared_ptr<UIActivityIndicatorView> m_indicator;
    std::shared_ptr<UIView> m_customView;
    ProgressOverlayMode m_mode = ProgressOverlayMode::Indeterminate;
    float m_progress = 0;
    double m_minShowTime = 0;
    double m_shownAt = 0;
    bool m_hiding = false;
    CGRect m_box {};
};

} // namespace platform
