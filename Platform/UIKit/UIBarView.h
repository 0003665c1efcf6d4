#pragma once

#include "UIBarBackground.h"
#include "UIView.h"

#include <map>
#include <memory>
#include <utility>

namespace platform {

class UIColor;
class UIImage;

// What navigation bars and toolbars share: their older look properties (style, translucency,
// tint, background images by position and metrics), the UIBarBackground that draws them as the
// bar's first subview, the bar's height and the spacing of its buttons. A subclass chooses the
// images and appearance for where it sits in updateBackground, which every change here calls.
// Main thread only.
class UIBarView : public UIView {
public:
    // The bar's height: 50 points on the iPad, 44 elsewhere, as the platform's.
    static CGFloat defaultHeight();

    UIBarStyle barStyle() const { return m_barStyle; }
    void setBarStyle(UIBarStyle style);
    bool isTranslucent() const { return m_translucent; }
    void setTranslucent(bool translucent);
    const std::shared_ptr<UIColor>& barTintColor() const { return m_barTintColor; }
    void setBarTintColor(std::shared_ptr<UIColor> color);

    const std::shared_ptr<UIBarBackground>& barBackground() const { return m_background; }

protected:
    explicit UIBarView(CGRect frame);
    ~UIBarView() override;

    // Made once, by the subclass's factory, with the shadow on the edge that faces the content.
    void addBarBackground(UIBarBackground::ShadowEdge edge);
    // One image per position and metrics; null removes it.
    void setBackgroundImage(std::shared_ptr<UIImage> image, UIBarPosition position, UIBarMetrics metrics);
    std::shared_ptr<UIImage> backgroundImage(UIBarPosition position, UIBarMetrics metrics) const;
    // The style, translucency and tint as a background style, for updateBackground to complete.
    UIBarBackground::Style barBackgroundStyle() const;
    virtual void updateBackground() = 0;

    // From the bar's edges to its outermost buttons, and between neighbouring buttons.
    static CGFloat sideMargin();
    static constexpr CGFloat itemGap = 8;

private:
    UIBarStyle m_barStyle = UIBarStyle::Default;
    bool m_translucent = true;
    std::shared_ptr<UIColor> m_barTintColor;
    std::map<std::pair<UIBarPosition, UIBarMetrics>, std::shared_ptr<UIImage>> m_backgroundImages;
    std::shared_ptr<UIBarBackground> m_background;
};

} // namespace platform
