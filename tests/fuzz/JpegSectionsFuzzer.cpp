// The section writer parses the JPEG files the export writes and whatever else it is handed: any
// bytes must split into sections without reading past the input, and what it writes back must be
// a file it reads back the same. Blocks go through libexif, whose serialisation may rearrange
// them, so only files without an EXIF block are held to the exact round trip.
#include "JpegSections.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

bool holdsExifData(const JpegSections* sections)
{
    for (const auto& section : sections->sections)
        if (section.exifData)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    JpegSections* sections = jpeg_sections_new();
    if (!sections)
        return 0;
    jpeg_sections_set_log(sections, std::make_shared<JpegSectionsLog>());
    jpeg_sections_load_data(sections, data, size);
    auto saved = jpeg_sections_save_data(sections);
    // Every section read was complete, so each fits its length field again.
    if (!saved && !holdsExifData(sections))
        std::abort();

    if (saved && !holdsExifData(sections)) {
        JpegSections* again = jpeg_sections_new();
        jpeg_sections_load_data(again, saved->data(), saved->size());
        auto resaved = jpeg_sections_save_data(again);
        if (!resaved || *resaved != *saved || again->sections.size() != sections->sections.size())
            std::abort();
        jpeg_sections_unref(again);
    }
    jpeg_sections_unref(sections);
    return 0;
}
