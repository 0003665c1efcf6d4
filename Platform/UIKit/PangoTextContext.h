#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

typedef struct _PangoContext PangoContext;
typedef struct _PangoFontMap PangoFontMap;

namespace platform {

// The one pango context that lays out and measures all text of the toolkit (UIFont,
// TextLayout). Text is laid out once, in points, with hinted metrics and rounded glyph positions
// off, so a layout measures the same whatever scale it is later drawn at and may be measured on
// one surface and drawn on another. pango is not thread-safe: every use of the context or of a
// layout made in it holds lock().
class PangoTextContext {
public:
    static PangoTextContext& shared();

    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(m_mutex); }
    PangoContext* context() const { return m_context; }

    // Whether fontconfig knows the family. Names compare without case, spaces and hyphens, so
    // "DejaVuSans" finds "DejaVu Sans". The installed family's own spelling, or empty.
    std::string installedFamily(std::string_view name) const;

private:
    PangoTextContext();
    std::recursive_mutex m_mutex;
    PangoFontMap* m_fontMap = nullptr;
    PangoContext* m_context = nullptr;
    // Normalised name -> name as installed.
    std::map<std::string, std::string> m_families;
};

} // namespace platform
