#include "PangoTextContext.h"

#include <cctype>
#include <pango/pangocairo.h>

namespace platform {

namespace {

std::string normalisedFamilyName(std::string_view name)
{
    std::string normalised;
    for (char c : name) {
        if (c == ' ' || c == '-' || c == '_')
            continue;
        normalised += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return normalised;
}

} // namespace

PangoTextContext& PangoTextContext::shared()
{
    // Never destroyed: fonts and layouts cached in statics elsewhere may outlive any order of
    // static destruction.
    static PangoTextContext* context = new PangoTextContext;
    return *context;
}

PangoTextContext::PangoTextContext()
{
    // A font map of our own rather than pango's default, which is per thread.
    m_fontMap = pango_cairo_font_map_new();
    m_context = pango_font_map_create_context(m_fontMap);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(m_context, options);
    cairo_font_options_destroy(options);
    // Sizes are given as absolute sizes in points; 72 dpi keeps any relative size in points too.
    pango_cairo_context_set_resolution(m_context, 72);
    pango_context_set_round_glyph_positions(m_context, FALSE);
    pango_context_set_language(m_context, pango_language_from_string("en"));

    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(m_fontMap, &families, &count);
    for (int i = 0; i < count; ++i) {
        const char* name = pango_font_family_get_name(families[i]);
        if (name)
            m_families.emplace(normalisedFamilyName(name), name);
    }
    g_free(families);
}

std::string PangoTextContext::installedFamily(std::string_view name) const
{
    const auto found = m_families.find(normalisedFamilyName(name));
    return found == m_families.end() ? std::string() : found->second;
}

} // namespace platform
