#include "UIFont.h"

#include "PangoTextContext.h"
#include "SystemLog.h"

#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <pango/pangocairo.h>
#include <set>

namespace platform {

namespace {

constexpr CGFloat kDefaultFontSize = 12;
// Far beyond any screen; keeps pango and cairo away from glyph sizes they cannot rasterise.
constexpr CGFloat kLargestFontSize = 4096;
// Fonts are small and the program asks for a few dozen name-size pairs; the bound only keeps a
// caller that computes sizes (shrinking to fit) from growing the cache without end.
constexpr size_t kFontCacheLimit = 512;

constexpr const char* kDefaultSansFamily = "DejaVu Sans";
constexpr const char* kDefaultSansName = "DejaVuSans";
// The system font: Inter is as narrow as the platform's own and sits well beside the theme's
// Lato; DejaVu Sans, wide enough to crowd buttons and alerts, only stands in when it is missing.
constexpr const char* kSystemFamily = "Inter";

// Families the specification names that are not installed, and the free family drawn instead.
struct FamilyAlias {
    const char* name;
    const char* family;
};
constexpr FamilyAlias kFamilyAliases[] = {
    { "AvenirNext", "Lato" },
    { "Avenir Next", "Lato" },
};

struct Face {
    std::string family;
    PangoWeight weight = PANGO_WEIGHT_NORMAL;
    PangoStyle style = PANGO_STYLE_NORMAL;
};

std::string lowercased(std::string_view text)
{
    std::string lower;
    for (char c : text)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The weight and slant a PostScript style suffix names ("DemiBold", "BoldItalic"); nothing for
// a suffix that names neither.
std::optional<std::pair<PangoWeight, PangoStyle>> faceStyle(std::string_view suffix)
{
    std::string style = lowercased(suffix);
    PangoStyle slant = PANGO_STYLE_NORMAL;
    for (const char* slanted : { "italic", "oblique" }) {
        const std::string_view word(slanted);
        if (style.size() >= word.size() && style.compare(style.size() - word.size(), word.size(), word) == 0) {
            style.erase(style.size() - word.size());
            slant = word == "italic" ? PANGO_STYLE_ITALIC : PANGO_STYLE_OBLIQUE;
            break;
        }
    }
    static const std::map<std::string, PangoWeight> weights {
        { "", PANGO_WEIGHT_NORMAL },
        { "regular", PANGO_WEIGHT_NORMAL },
        { "roman", PANGO_WEIGHT_NORMAL },
        { "book", PANGO_WEIGHT_BOOK },
        { "thin", PANGO_WEIGHT_THIN },
        { "hairline", PANGO_WEIGHT_THIN },
        { "ultralight", PANGO_WEIGHT_ULTRALIGHT },
        { "extralight", PANGO_WEIGHT_ULTRALIGHT },
        { "light", PANGO_WEIGHT_LIGHT },
        { "medium", PANGO_WEIGHT_MEDIUM },
        { "demibold", PANGO_WEIGHT_SEMIBOLD },
        { "semibold", PANGO_WEIGHT_SEMIBOLD },
        { "bold", PANGO_WEIGHT_BOLD },
        { "extrabold", PANGO_WEIGHT_ULTRABOLD },
        { "heavy", PANGO_WEIGHT_HEAVY },
        { "black", PANGO_WEIGHT_HEAVY },
    };
    const auto weight = weights.find(style);
    if (weight == weights.end())
        return std::nullopt;
    return std::make_pair(weight->second, slant);
}

// The face a platform font name asks for: its family when installed (through the aliases), and
// the weight and slant of its style suffix. No family when it is not installed; nothing at all
// when the suffix is not a style we know.
std::optional<Face> requestedFace(const std::string& name)
{
    std::string familyPart = name, stylePart;
    if (const size_t hyphen = name.rfind('-'); hyphen != std::string::npos) {
        familyPart = name.substr(0, hyphen);
        stylePart = name.substr(hyphen + 1);
    }
    const auto style = faceStyle(stylePart);
    if (!style)
        return std::nullopt;
    std::string family = familyPart;
    for (const FamilyAlias& alias : kFamilyAliases) {
        if (lowercased(alias.name) == lowercased(familyPart))
            family = alias.family;
    }
    return Face { familyPart.empty() ? std::string() : PangoTextContext::shared().installedFamily(family), style->first,
        style->second };
}

std::string defaultSansFamily()
{
    const std::string family = PangoTextContext::shared().installedFamily(kDefaultSansFamily);
    // fontconfig's own alias for whatever sans it has.
    return family.empty() ? std::string("Sans") : family;
}

// Logs each name that falls back once: a screen asks for its fonts at every layout.
void logFallbackOnce(const std::string& name, const std::string& family)
{
    static std::mutex mutex;
    static std::set<std::string> logged;
    std::lock_guard lock(mutex);
    if (!logged.insert(name).second)
        return;
    SystemLog::notice("UIKit", "No installed font for \"", name, "\"; drawing it in ", family);
}

// The base name of the system font, chosen once per process.
const std::string& systemFontName()
{
    static const std::string name = [] {
        {
            auto lock = PangoTextContext::shared().lock();
            if (!PangoTextContext::shared().installedFamily(kSystemFamily).empty())
                return std::string(kSystemFamily);
        }
        SystemLog::notice("UIKit", "The system font ", kSystemFamily, " is not installed (fonts-inter); drawing system text in ",
                          kDefaultSansFamily);
        return std::string(kDefaultSansName);
    }();
    return name;
}

CGFloat validFontSize(CGFloat size)
{
    if (!std::isfinite(size) || size <= 0)
        return kDefaultFontSize;
    return std::fmin(size, kLargestFontSize);
}

} // namespace

std::shared_ptr<UIFont> UIFont::fontWithName_size(const std::string& fontName, CGFloat fontSize)
{
    const CGFloat size = validFontSize(fontSize);
    static std::mutex cacheMutex;
    static std::map<std::pair<std::string, CGFloat>, std::shared_ptr<UIFont>> cache;
    {
        std::lock_guard lock(cacheMutex);
        if (const auto cached = cache.find({ fontName, size }); cached != cache.end())
            return cached->second;
    }

    Face face;
    {
        auto lock = PangoTextContext::shared().lock();
        face = requestedFace(fontName).value_or(Face {});
        if (face.family.empty()) {
            // A bold or italic name stays bold or italic in the fallback.
            face.family = defaultSansFamily();
            logFallbackOnce(fontName, face.family);
        }
    }

    std::shared_ptr<UIFont> font(new UIFont);
    font->m_fontName = fontName;
    font->m_familyName = face.family;
    font->m_pointSize = size;
    font->m_description = pango_font_description_new();
    pango_font_description_set_family(font->m_description, face.family.c_str());
    pango_font_description_set_weight(font->m_description, face.weight);
    pango_font_description_set_style(font->m_description, face.style);
    pango_font_description_set_absolute_size(font->m_description, size * PANGO_SCALE);

    std::lock_guard lock(cacheMutex);
    if (cache.size() >= kFontCacheLimit)
        cache.clear();
    return cache.try_emplace({ fontName, size }, font).first->second;
}

std::shared_ptr<UIFont> UIFont::systemFontOfSize(CGFloat fontSize)
{
    return fontWithName_size(systemFontName(), fontSize);
}

std::shared_ptr<UIFont> UIFont::boldSystemFontOfSize(CGFloat fontSize)
{
    return fontWithName_size(systemFontName() + "-Bold", fontSize);
}

std::shared_ptr<UIFont> UIFont::fontWithSize(CGFloat fontSize) const { return fontWithName_size(m_fontName, fontSize); }

UIFont::~UIFont()
{
    if (m_description)
        pango_font_description_free(m_description);
}

const UIFont::Metrics& UIFont::metrics() const
{
    auto lock = PangoTextContext::shared().lock();
    if (m_hasMetrics)
        return m_metrics;
    PangoFontMetrics* fontMetrics
        = pango_context_get_metrics(PangoTextContext::shared().context(), m_description, nullptr);
    const CGFloat ascent = CGFloat(pango_font_metrics_get_ascent(fontMetrics)) / PANGO_SCALE;
    const CGFloat descent = CGFloat(pango_font_metrics_get_descent(fontMetrics)) / PANGO_SCALE;
    const CGFloat height = CGFloat(pango_font_metrics_get_height(fontMetrics)) / PANGO_SCALE;
    pango_font_metrics_unref(fontMetrics);
    const CGFloat gap = std::fmax(0, height - ascent - descent);
    m_metrics.ascender = ascent + gap / 2;
    m_metrics.descender = -(descent + gap / 2);
    m_metrics.lineHeight = ascent + descent + gap;
    m_metrics.lineGap = gap;
    m_hasMetrics = true;
    return m_metrics;
}

CGFloat UIFont::ascender() const { return metrics().ascender; }
CGFloat UIFont::descender() const { return metrics().descender; }
CGFloat UIFont::lineHeight() const { return metrics().lineHeight; }
CGFloat UIFont::lineGap() const { return metrics().lineGap; }

bool UIFont::isEqual(const std::shared_ptr<UIFont>& a, const std::shared_ptr<UIFont>& b)
{
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}

} // namespace platform
