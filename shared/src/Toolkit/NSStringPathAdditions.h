#pragma once

#include "CGGeometry.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class UIFont;
} // namespace platform

// Fitting a folder path into a label of a given width: the kit's path operations on strings.
// Widths are measured with QMUIAppearance::sizeForText_font; lengths are in characters as the
// user sees them, and every shortening cuts between characters. Main thread.
class NSStringPathAdditions {
public:
    // The path shortened with ellipses to fit the width: the middle components first, then the
    // first at its end and the last at its start. A leading "/" is dropped (the path "/" alone
    // stays "/"); a single component is returned whole even when too wide. Absent for a path
    // without components, and when even the shortest form does not fit.
    static std::optional<std::string> fitPathToWidth_font(const std::string& path, platform::CGFloat width,
                                                          const std::shared_ptr<platform::UIFont>& font);
    // The width of the components joined with "/" on one line in the font.
    static platform::CGFloat widthOfPathFromComponents_font(const std::vector<std::string>& components,
                                                            const std::shared_ptr<platform::UIFont>& font);
    // The platform's path components: a leading "/" is a component of its own, empty components
    // (repeated or trailing slashes) are left out.
    static std::vector<std::string> pathComponents(const std::string& path);
};
