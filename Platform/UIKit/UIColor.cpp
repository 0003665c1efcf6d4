/*
 * Builds colours in the two-component grey form or the four-component RGB form, reads either form
 * as RGB, and derives luminance, contrast and darkened variants. Factories keep components exactly
 * as given; clamping into 0..1 happens only where a colour is used, in painting and luminance,
 * through clampedComponent. Named colours are built once and shared, while the other factories
 * return a new instance.
 */
#include "UIColor.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>

namespace platform {

namespace {

double clampedComponent(double value)
{
    // NaN has to be caught first: std::clamp only compares with <, so a NaN would pass through it
    // unchanged.
    if (std::isnan(value))
        return 0;
    return std::clamp(value, 0.0, 1.0);
}

} // namespace

std::shared_ptr<UIColor> UIColor::colorWithRed_green_blue_alpha(double red, double green, double blue, double alpha)
{
    return std::shared_ptr<UIColor>(new UIColor({ red, green, blue, alpha }));
}

std::shared_ptr<UIColor> UIColor::colorWithWhite_alpha(double white, double alpha)
{
    return std::shared_ptr<UIColor>(new UIColor({ white, alpha }));
}

std::shared_ptr<UIColor> UIColor::colorWithHue_saturation_brightness_alpha(
    double hue, double saturation, double brightness, double alpha)
{
    // The hue's fractional part, scaled to 0..6, picks the sector. Hue 0.25 gives h 1.5, sector 1
    // and f 0.5; with s = v = 1 that makes p 0, q 0.5 and t 0.5, so the result is (0.5, 1, 0).
    // Negative hues wrap, so -0.25 acts as 0.75, and a non-finite hue counts as 0, red.
    const double h = std::isfinite(hue) ? (hue - std::floor(hue)) * 6 : 0;
    const double s = clampedComponent(saturation), v = clampedComponent(brightness);
    // The cap matters when hue - floor(hue) rounds up to 1 for a tiny negative hue: h is then 6,
    // and sector 5 with f 1 still gives red.
    const int sector = std::min(int(h), 5);
    const double f = h - sector;
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r = v, g = t, b = p;
    switch (sector) {
    case 0:
        r = v, g = t, b = p;
        break;
    case 1:
        r = q, g = v, b = p;
        break;
    case 2:
        r = p, g = v, b = t;
        break;
    case 3:
        r = p, g = q, b = v;
        break;
    case 4:
        r = t, g = p, b = v;
        break;
    default:
        r = v, g = p, b = q;
        break;
    }
    return colorWithRed_green_blue_alpha(r, g, b, alpha);
}

#define TAVRIC_NAMED_COLOR(name, ...)                                                                                  \
    std::shared_ptr<UIColor> UIColor::name()                                                                           \
    {                                                                                                                  \
        static const std::shared_ptr<UIColor> color(new UIColor({ __VA_ARGS__ }));                                     \
        return color;                                                                                                  \
    }

TAVRIC_NAMED_COLOR(clearColor, 0, 0)
TAVRIC_NAMED_COLOR(blackColor, 0, 1)
TAVRIC_NAMED_COLOR(whiteColor, 1, 1)
TAVRIC_NAMED_COLOR(darkGrayColor, 1.0 / 3, 1)
TAVRIC_NAMED_COLOR(grayColor, 0.5, 1)
TAVRIC_NAMED_COLOR(lightGrayColor, 2.0 / 3, 1)
TAVRIC_NAMED_COLOR(redColor, 1, 0, 0, 1)
TAVRIC_NAMED_COLOR(greenColor, 0, 1, 0, 1)
TAVRIC_NAMED_COLOR(blueColor, 0, 0, 1, 1)
TAVRIC_NAMED_COLOR(cyanColor, 0, 1, 1, 1)
TAVRIC_NAMED_COLOR(yellowColor, 1, 1, 0, 1)
TAVRIC_NAMED_COLOR(magentaColor, 1, 0, 1, 1)
TAVRIC_NAMED_COLOR(orangeColor, 1, 0.5, 0, 1)
TAVRIC_NAMED_COLOR(purpleColor, 0.5, 0, 0.5, 1)
TAVRIC_NAMED_COLOR(brownColor, 0.6, 0.4, 0.2, 1)

#undef TAVRIC_NAMED_COLOR

std::shared_ptr<UIColor> UIColor::colorWithAlphaComponent(double alpha) const
{
    // Copying keeps the form: only the last slot, alpha, changes.
    std::vector<double> components = m_components;
    components.back() = alpha;
    return std::shared_ptr<UIColor>(new UIColor(std::move(components)));
}

void UIColor::getRed_green_blue_alpha(double& red, double& green, double& blue, double& alpha) const
{
    if (m_components.size() == 2) {
        red = green = blue = m_components[0];
        alpha = m_components[1];
    } else {
        red = m_components[0];
        green = m_components[1];
        blue = m_components[2];
        alpha = m_components[3];
    }
}

bool UIColor::getWhite_alpha(double& white, double& alpha) const
{
    if (m_components.size() != 2)
        return false;
    white = m_components[0];
    alpha = m_components[1];
    return true;
}

void UIColor::setSourceOn(cairo_t* cr, double alphaFactor) const
{
    if (!cr)
        return;
    double r, g, b, a;
    getRed_green_blue_alpha(r, g, b, a);
    cairo_set_source_rgba(cr, clampedComponent(r), clampedComponent(g), clampedComponent(b),
        clampedComponent(a) * clampedComponent(alphaFactor));
}

double UIColor::relativeLuminance() const
{
    double r, g, b, a;
    getRed_green_blue_alpha(r, g, b, a);
    const auto linear = [](double c) {
        c = clampedComponent(c);
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

double UIColor::contrastRatio(const UIColor& a, const UIColor& b)
{
    const double la = a.relativeLuminance(), lb = b.relativeLuminance();
    // The lighter luminance goes over the darker, each plus 0.05, so white against black gives
    // 1.05 / 0.05 = 21 and any colour against itself gives 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::shared_ptr<UIColor> UIColor::colorDarkenedToContrast_against(double ratio, const UIColor& background) const
{
    // The unchanged answer is a copy in the original form. Darkened answers are built in RGB, so a
    // grey colour that needs darkening comes back with four components.
    auto self = std::shared_ptr<UIColor>(new UIColor(m_components));
    if (contrastRatio(*this, background) >= ratio || relativeLuminance() > background.relativeLuminance())
        return self;
    double r, g, b, a;
    getRed_green_blue_alpha(r, g, b, a);
    const auto scaled = [&](double factor) {
        return colorWithRed_green_blue_alpha(clampedComponent(r) * factor, clampedComponent(g) * factor,
                                             clampedComponent(b) * factor, a);
    };
    // Factor 0 is black, the most contrast this scaling can reach; if even that misses the ratio,
    // black is returned.
    if (contrastRatio(*scaled(0), background) < ratio)
        return scaled(0);
    // The largest factor that reaches the ratio: the contrast falls as the factor grows.
    double low = 0, high = 1;
    // Bisection keeps low meeting the ratio and high missing it. After 24 halvings the gap is
    // 2^-24, and returning low keeps the ratio met.
    for (int i = 0; i < 24; ++i) {
        const double middle = (low + high) / 2;
        (contrastRatio(*scaled(middle), background) >= ratio ? low : high) = middle;
    }
    return scaled(low);
}

bool UIColor::isEqual(const std::shared_ptr<UIColor>& a, const std::shared_ptr<UIColor>& b)
{
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}

} // namespace platform
