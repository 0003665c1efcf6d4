#pragma once

#include <memory>
#include <vector>

typedef struct _cairo cairo_t;

namespace platform {

// A colour as the platform keeps it: RGB colours have four components (red, green, blue,
// alpha), grey colours two (white, alpha), all in 0..1. Immutable, so the named colours are
// shared instances. Views, labels and images take their colours from here and paint with
// setSourceOn.
class UIColor {
public:
    static std::shared_ptr<UIColor> colorWithRed_green_blue_alpha(double red, double green, double blue, double alpha);
    static std::shared_ptr<UIColor> colorWithWhite_alpha(double white, double alpha);
    // Hue, saturation and brightness in 0..1 (hue 1 is red again).
    static std::shared_ptr<UIColor> colorWithHue_saturation_brightness_alpha(
        double hue, double saturation, double brightness, double alpha);

    // The platform's named colours: grey ones in the grey form, the others in RGB.
    static std::shared_ptr<UIColor> clearColor();
    static std::shared_ptr<UIColor> blackColor();
    static std::shared_ptr<UIColor> whiteColor();
    static std::shared_ptr<UIColor> darkGrayColor();
    static std::shared_ptr<UIColor> grayColor();
    static std::shared_ptr<UIColor> lightGrayColor();
    static std::shared_ptr<UIColor> redColor();
    static std::shared_ptr<UIColor> greenColor();
    static std::shared_ptr<UIColor> blueColor();
    static std::shared_ptr<UIColor> cyanColor();
    static std::shared_ptr<UIColor> yellowColor();
    static std::shared_ptr<UIColor> magentaColor();
    static std::shared_ptr<UIColor> orangeColor();
    static std::shared_ptr<UIColor> purpleColor();
    static std::shared_ptr<UIColor> brownColor();

    // The same colour, in the same form, with another alpha.
    std::shared_ptr<UIColor> colorWithAlphaComponent(double alpha) const;

    const std::vector<double>& components() const { return m_components; }
    size_t numberOfComponents() const { return m_components.size(); }
    double alpha() const { return m_components.back(); }

    // The colour as red, green, blue and alpha, whichever form it is kept in.
    void getRed_green_blue_alpha(double& red, double& green, double& blue, double& alpha) const;
    // White level and alpha; false (leaving the arguments alone) for an RGB colour, as on the
    // platform.
    bool getWhite_alpha(double& white, double& alpha) const;

    // The colour's relative luminance (0 black, 1 white; sRGB channels linearised, alpha ignored),
    // and the contrast of two colours by it: 1 to 21, as legibility rules measure text.
    double relativeLuminance() const;
    static double contrastRatio(const UIColor& a, const UIColor& b);
    // The colour darkened, hue kept, just enough to reach the contrast against a lighter
    // background; the colour itself when it already does or is the lighter one, black when even
    // black does not.
    std::shared_ptr<UIColor> colorDarkenedToContrast_against(double ratio, const UIColor& background) const;

    // Makes the colour cairo's source, with its alpha multiplied by alphaFactor. Components are
    // clamped to 0..1 and a component that is not a number counts as 0, so that odd values from
    // outside (remote parameters) paint something predictable.
    void setSourceOn(cairo_t* cr, double alphaFactor = 1) const;

    // Equal when the form and every component are equal: grey 1 is not RGB (1, 1, 1), as on the
    // platform.
    bool operator==(const UIColor& other) const { return m_components == other.m_components; }
    // Equality that also holds for two absent colours.
    static bool isEqual(const std::shared_ptr<UIColor>& a, const std::shared_ptr<UIColor>& b);

private:
    explicit UIColor(std::vector<double> components)
        : m_components(std::move(components))
    {
    }
    std::vector<double> m_components;
};

} // namespace platform
