#pragma once

#include "ExifSupport.h"
#include "Value.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The JPEG section writer: a JPEG file split into its marker sections, so that an EXIF block can
// be put in (or replaced) and the file written back without touching the compressed picture. The
// tiled export uses it to give its output the Orientation of the original. Plain records and free
// functions in the manner of libexif, whose blocks it holds; any thread, one container at a time.
//
// A section is written back as it was read: the marker, a 16-bit length and the content. Only an
// APP1 section that holds an EXIF block libexif can read ("Exif\0\0" first) is kept as the parsed
// block and serialised again by libexif; every other APP1 (XMP, say) keeps its bytes.

// The reports of one or more containers, each under the domain "jpeg-data".
struct JpegSectionsLog {
    struct Record {
        std::string domain;
        std::string message;
    };
    std::vector<Record> records;
};

struct JpegSection {
    // The byte after 0xFF.
    uint8_t marker = 0;
    // The bytes after the 2-byte length field (nothing for SOI, EOI and an EXIF block).
    platform::Data content;
    // The EXIF block of an APP1 section (one reference held), else null.
    platform::ExifDataPointer exifData;
};

struct JpegSections {
    // In file order; the count never exceeds UINT32_MAX.
    std::vector<JpegSection> sections;
    // The entropy-coded bytes after the SOS section, written back after it.
    platform::Data scanData;
    uint32_t referenceCount = 1;
    // Where reports go; none by default.
    std::shared_ptr<JpegSectionsLog> log;
};

// An empty container with one reference and no log; null when memory runs out.
JpegSections* jpeg_sections_new();
void jpeg_sections_ref(JpegSections* data);
// Drops a reference; the last one frees the container (jpeg_sections_free).
void jpeg_sections_unref(JpegSections* data);
// Releases the sections (the EXIF blocks by dropping their references), the scan data, the log
// reference and the container, whatever references are left.
void jpeg_sections_free(JpegSections* data);
void jpeg_sections_set_log(JpegSections* data, std::shared_ptr<JpegSectionsLog> log);

// Reads the whole file and parses it. Reports "Path '<path>' invalid." when it cannot be opened,
// "Could not allocate <n> byte(s)." and "Could not read '<path>'." when it cannot be read whole.
void jpeg_sections_load_file(JpegSections* data, const std::string& path);
// Appends the sections of the bytes. A marker is one to seven 0xFF bytes and a code from 0xC0 up
// (not 0xFF); anything else is reported as "Data does not follow JPEG specification." and ends the
// parse. A section whose length field is missing, below 2 or longer than the bytes left ends it
// quietly. Either way the sections read whole so far stay; an incomplete one is not kept. SOS
// takes every byte after it as scan data, except a final FF D9, which becomes the EOI section.
void jpeg_sections_load_data(JpegSections* data, const uint8_t* bytes, size_t count);
// Adds one empty section (marker 0) at the end.
void jpeg_sections_append_section(JpegSections* data);
// Puts the block in as APP1, taking a reference on it: in place of the block of the first EXIF
// APP1 section, else as a new section right after the first (SOI). An APP1 that holds no EXIF
// block stays as it is. A container without sections, or a null block, is left unchanged.
void jpeg_sections_set_exif_data(JpegSections* data, ExifData* exifData);
// The file's bytes; nothing (reported) when a section's content or EXIF block does not fit the
// 16-bit length field (more than 65533 bytes), libexif makes no bytes of a block, or memory runs
// out.
std::optional<platform::Data> jpeg_sections_save_data(const JpegSections* data);
// 1 when the serialised bytes replaced the file at the path, else 0. The bytes go to a new file
// beside it that is flushed to disk and renamed over the path, so on any failure the old file
// stays as it was and no partial file is left.
int jpeg_sections_save_file(const JpegSections* data, const std::string& path);
