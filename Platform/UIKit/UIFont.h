#pragma once

#include "CGGeometry.h"

#include <memory>
#include <string>

typedef struct _PangoFontDescription PangoFontDescription;

namespace platform {

// A font by name and size in points, drawn by pango from the fonts fontconfig knows. Names are the
// platform's PostScript-style names "Family-Style": the theme's "AvenirNext-Regular",
// "AvenirNext-Medium" and "AvenirNext-DemiBold" are drawn in Lato Regular, Medium and Semibold
// (the free family installed in their place), installed families are found by their own name
// ("DejaVuSans-Bold", "Lato-Semibold"), and any other family falls back to the default sans,
// DejaVu Sans, in the weight and slant the name asks for, with one log line per name. Fonts are
// immutable and shared.
class UIFont {
public:
    static std::shared_ptr<UIFont> fontWithName_size(const std::string& fontName, CGFloat fontSize);
    // The system font is Inter, regular and bold; where Inter is not installed, the default sans
    // (DejaVu Sans), with one log line.
    static std::shared_ptr<UIFont> systemFontOfSize(CGFloat fontSize);
    static std::shared_ptr<UIFont> boldSystemFontOfSize(CGFloat fontSize);
    // The platform's standard sizes: labels 17, system text 14.
    static CGFloat labelFontSize() { return 17; }
    static CGFloat systemFontSize() { return 14; }

    // The same face at another size.
    std::shared_ptr<UIFont> fontWithSize(CGFloat fontSize) const;

    // The name asked for, also when it fell back.
    const std::string& fontName() const { return m_fontName; }
    // The installed family that draws the font ("Lato" for the theme's names).
    const std::string& familyName() const { return m_familyName; }
    CGFloat pointSize() const { return m_pointSize; }
    // Vertical metrics in points, for a line box of lineHeight with the baseline ascender below
    // its top: the font's line gap is shared out above and below the glyphs, so leading is 0 and
    // lineHeight = ascender - descender, as the platform has it for the theme's fonts.
    CGFloat ascender() const;
    CGFloat descender() const; // negative: below the baseline
    CGFloat lineHeight() const;
    CGFloat leading() const { return 0; }
    // The part of lineHeight that pango's line boxes leave out (the font's line gap); the text
    // layer adds half of it above the first line and half below the last.
    CGFloat lineGap() const;

    // Same face and size.
    bool operator==(const UIFont& other) const
    {
        return m_fontName == other.m_fontName && m_pointSize == other.m_pointSize;
    }
    // Equality that also holds for two absent fonts.
    static bool isEqual(const std::shared_ptr<UIFont>& a, const std::shared_ptr<UIFont>& b);

    // For the text layer: the pango description, size absolute in points.
    const PangoFontDescription* pangoFontDescription() const { return m_description; }

    ~UIFont();
    UIFont(const UIFont&) = delete;
    UIFont& operator=(const UIFont&) = delete;

private:
    UIFont() = default;
    struct Metrics {
        CGFloat ascender = 0;
        CGFloat descender = 0;
        CGFloat lineHeight = 0;
        CGFloat lineGap = 0;
    };
    const Metrics& metrics() const;

    std::string m_fontName;
    std::string m_familyName;
    CGFloat m_pointSize = 0;
    PangoFontDescription* m_description = nullptr;
    // Read from pango on first use, under the text context's lock.
    mutable bool m_hasMetrics = false;
    mutable Metrics m_metrics;
};

} // namespace platform
