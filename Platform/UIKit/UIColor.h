#pragma once

#include <memory>
#include <vector>

namespace platform {

// A colour as the platform keeps it: RGB colours have four components (red, green, blue,
// alpha), grey colours two (white, alpha), all in 0..1.
class UIColor {
public:
    static std::shared_ptr<UIColor> colorWithRed_green_blue_alpha(double red, double green, double blue, double alpha)
    {
        return std::shared_ptr<UIColor>(new UIColor({ red, green, blue, alpha }));
    }
    static std::shared_ptr<UIColor> colorWithWhite_alpha(double white, double alpha)
    {
        return std::shared_ptr<UIColor>(new UIColor({ white, alpha }));
    }

    const std::vector<double>& components() const { return m_components; }
    size_t numberOfComponents() const { return m_components.size(); }

    // The colour as red, green, blue and alpha, whichever form it is kept in.
    void getRed_green_blue_alpha(double& red, double& green, double& blue, double& alpha) const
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

private:
    explicit UIColor(std::vector<double> components) : m_components(std::move(components)) { }
    std::vector<double> m_components;
};

} // namespace platform
