#pragma once

#include "UIView.h"

#include <memory>

namespace platform {

class UIBarAppearance;
class UIColor;
class UIImage;

// How a bar looks by its older properties: the style, translucency, tint and images.
enum class UIBarStyle { Default = 0, Black = 1 };

// Where a bar sits, and its metrics, for the per-position background images (the platform's
// values). The bars here keep one image for every position and metrics they are given.
enum class UIBarPosition { Any = 0, Bottom = 1, Top = 2, TopAttached = 3 };
enum class UIBarMetrics { Default = 0, Compact = 1, DefaultPrompt = 101, CompactPrompt = 102 };

// The background of a navigation bar, toolbar or tab bar, the first subview of each: it fills
// the bar and draws the bar's background, and holds the shadow along the edge that faces the
// content, just outside the bar (below a navigation bar, above a toolbar or tab bar). The bar
// tells it what to draw whenever one of its properties changes. Main thread only.
//
// With an appearance (system version 13 and later): the appearance's material, colour and image,
// and its shadow image, else a hairline in its shadow colour, else none. Without one: the
// background image stretched over the bar when there is one; else the bar tint colour; else the
// style's chrome (a light grey for the default style, a near-black one for black), at alpha 0.8
// when translucent; and the shadow image, else a hairline of black at alpha 0.3.
class UIBarBackground : public UIView {
public:
    enum class ShadowEdge { Top, Bottom };

    struct Style {
        std::shared_ptr<UIBarAppearance> appearance;
        UIBarStyle barStyle = UIBarStyle::Default;
        bool translucent = true;
        std::shared_ptr<UIColor> barTintColor;
        std::shared_ptr<UIImage> backgroundImage;
        std::shared_ptr<UIImage> shadowImage;
    };

    static std::shared_ptr<UIBarBackground> initWithShadowEdge(ShadowEdge edge);

    const Style& style() const { return m_style; }
    void setStyle(Style style);
    ShadowEdge shadowEdge() const { return m_shadowEdge; }
    // The one colour the background fills the bar with (its alpha aside); null when an image or
    // an appearance without a colour draws it.
    std::shared_ptr<UIColor> fillColor() const;
    // The view that draws the shadow (hidden when there is none).
    const std::shared_ptr<UIView>& shadowView() const { return m_shadowView; }

    void drawRect(cairo_t* cr, CGRect rect) override;
    void layoutSubviews() override;

private:
    explicit UIBarBackground(ShadowEdge edge);
    class ShadowView;

    Style m_style;
    ShadowEdge m_shadowEdge;
    std::shared_ptr<UIView> m_shadowView;
};

} // namespace platform
