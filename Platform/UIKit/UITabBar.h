#pragma once

#include "UIBarBackground.h"
#include "UIView.h"

#include <memory>

namespace platform {

class UITabBarAppearance;

// The bar of a tab bar controller, along the bottom of the screen. Only its background is built
// (no screen of the program shows tabs): drawn by its UIBarBackground as for toolbars, its
// shadow just above it. Main thread only.
class UITabBar : public UIView {
public:
    static std::shared_ptr<UITabBar> initWithFrame(CGRect frame);
    static std::shared_ptr<UITabBar> init() { return initWithFrame(CGRectZero); }

    // The bar's height: 50 points on the iPad, 49 elsewhere.
    static CGFloat defaultHeight();

    UIBarStyle barStyle() const { return m_style.barStyle; }
    void setBarStyle(UIBarStyle style);
    bool isTranslucent() const { return m_style.translucent; }
    void setTranslucent(bool translucent);
    const std::shared_ptr<UIColor>& barTintColor() const { return m_style.barTintColor; }
    void setBarTintColor(std::shared_ptr<UIColor> color);
    const std::shared_ptr<UIImage>& backgroundImage() const { return m_style.backgroundImage; }
    void setBackgroundImage(std::shared_ptr<UIImage> image);
    const std::shared_ptr<UIImage>& shadowImage() const { return m_style.shadowImage; }
    void setShadowImage(std::shared_ptr<UIImage> image);
    // The appearance of system version 13 and later; the bar keeps a copy. Null: the properties above.
    const std::shared_ptr<UITabBarAppearance>& standardAppearance() const { return m_standardAppearance; }
    void setStandardAppearance(const std::shared_ptr<UITabBarAppearance>& appearance);

    const std::shared_ptr<UIBarBackground>& barBackground() const { return m_background; }

    CGSize sizeThatFits(CGSize size) const override;
    void layoutSubviews() override;

private:
    explicit UITabBar(CGRect frame);
    void updateBackground();

    UIBarBackground::Style m_style;
    std::shared_ptr<UITabBarAppearance> m_standardAppearance;
    std::shared_ptr<UIBarBackground> m_background;
};

} // namespace platform
