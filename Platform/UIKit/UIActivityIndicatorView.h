#pragma once

#include "UIView.h"

#include <memory>

namespace platform {

class CADisplayLink;

// Sizes and colours of the spinner (values as the platform numbers them).
enum class UIActivityIndicatorViewStyle {
    WhiteLarge = 0,
    White = 1,
    Gray = 2,
    Medium = 100,
    Large = 101,
};

// A spinner: twelve spokes whose brightness turns once a second while animating. The turn runs
// on the main run loop's display link against the run loop's clock, and only while the spinner
// animates in a window, so a spinner off screen costs nothing. hidesWhenStopped (on by default)
// hides the view while it is stopped.
class UIActivityIndicatorView : public UIView {
public:
    static constexpr int spokes = 12;
    static constexpr double turnsPerSecond = 1;

    static std::shared_ptr<UIActivityIndicatorView> initWithActivityIndicatorStyle(UIActivityIndicatorViewStyle style);
    // Medium style in the frame.
    static std::shared_ptr<UIActivityIndicatorView> initWithFrame(CGRect frame);
    ~UIActivityIndicatorView() override;

    UIActivityIndicatorViewStyle activityIndicatorViewStyle() const { return m_style; }
    void setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle style);
    // Null: the style's colour (white, or grey for the gray style).
    std::shared_ptr<UIColor> color() const { return m_color; }
    void setColor(std::shared_ptr<UIColor> color);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return m_animating; }
    bool hidesWhenStopped() const { return m_hidesWhenStopped; }
    void setHidesWhenStopped(bool hides);

    // The brightest spoke now (0 at twelve o'clock, clockwise).
    int currentSpoke() const { return m_spoke; }

    void drawRect(cairo_t* cr, CGRect rect) override;
    // 20 x 20 points, 37 x 37 for the large styles.
    CGSize sizeThatFits(CGSize size) const override;
    CGSize intrinsicContentSize() const override { return sizeThatFits(CGSizeZero); }
    void didMoveToWindow() override;

protected:
    UIActivityIndicatorView(CGRect frame, UIActivityIndicatorViewStyle style);

private:
    bool isLarge() const;
    void updateLink();
    void advanceSpinner();

    UIActivityIndicatorViewStyle m_style;
    std::shared_ptr<UIColor> m_color;
    bool m_animating = false;
    bool m_hidesWhenStopped = true;
    int m_spoke = 0;
    double m_startTime = 0;
    std::shared_ptr<CADisplayLink> m_link;
};

} // namespace platform
