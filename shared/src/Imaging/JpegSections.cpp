/*
 * Splits a JPEG's bytes into marker sections, lets an EXIF block be placed in an APP1 section, and
 * writes the sections back. Loading reads the whole file into memory and hands it to parse, which
 * appends sections to the container and copies the entropy-coded bytes after SOS into scanData; an
 * APP1 whose content libexif can read keeps the parsed block instead of its bytes. Saving runs
 * serialise, which first serialises each EXIF block again to size the output, then writes marker,
 * length and content per section, with the scan data after the first SOS. Allocation failures are
 * caught at the public entry points and become reports in the container's optional log.
 */
#include "JpegSections.h"

#include "NSFileManager.h"

#include <libexif/exif-data.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>

namespace {

constexpr const char* logDomain = "jpeg-data";

constexpr uint8_t markerSOI = 0xD8;
constexpr uint8_t markerEOI = 0xD9;
constexpr uint8_t markerSOS = 0xDA;
constexpr uint8_t markerAPP1 = 0xE1;

// The length field counts itself: at most 65535 - 2 bytes of content fit behind it.
constexpr size_t maximumContentSize = 0xFFFF - 2;
// Fill bytes allowed before a marker code.
constexpr size_t maximumMarkerPrefix = 7;

constexpr uint8_t exifHeader[6] = { 'E', 'x', 'i', 'f', 0, 0 };

// Does nothing when the container has no log, so callers can report without checking for one.
void report(const JpegSections* data, const std::string& message)
{
    if (!data || !data->log)
        return;
    try {
        data->log->records.push_back({ logDomain, message });
    } catch (...) {
        // A report that cannot be kept is dropped; it must not end the operation it describes.
    }
}

std::string allocationMessage(size_t count)
{
    return "Could not allocate " + std::to_string(count) + " byte(s).";
}

// SOI and EOI stand alone: parse and serialise both treat them as FF plus the code, with no length
// field or content.
bool hasMarkerWithoutLength(uint8_t marker) { return marker == markerSOI || marker == markerEOI; }

bool startsWithExifHeader(const uint8_t* content, size_t size)
{
    return size >= sizeof exifHeader && std::memcmp(content, exifHeader, sizeof exifHeader) == 0;
}

// The block in an APP1 content, entries kept as stored (libexif's options that drop unknown tags
// and add the ones the standard asks for would change a camera's block on the way through). Null
// when libexif finds no entry, so a block it cannot read keeps its bytes instead.
platform::ExifDataPointer exifDataFromContent(const uint8_t* content, size_t size)
{
    // A block is parsed only when the content starts with the six-byte header and fits a section's
    // length field; otherwise the caller keeps the raw bytes.
    if (!startsWithExifHeader(content, size) || size > maximumContentSize)
        return nullptr;
    platform::ExifDataPointer exif(exif_data_new());
    if (!exif)
        return nullptr;
    exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(exif.get(), content, static_cast<unsigned int>(size));
    // Any IFD with at least one entry counts as readable; when every IFD is empty the result is
    // null and the caller stores the content instead.
    for (int ifd = 0; ifd < EXIF_IFD_COUNT; ++ifd)
        if (exif->ifd[ifd] && exif->ifd[ifd]->count > 0)
            return exif;
    return nullptr;
}

// libexif's serialisation of a block (with its "Exif\0\0" header); empty when it makes none.
platform::Data exifBytes(ExifData* exif)
{
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    // libexif allocates the buffer; it is freed on every path, and when copying it into the vector
    // throws, the exception goes on to the caller after the free.
    exif_data_save_data(exif, &buffer, &size);
    platform::Data bytes;
    if (buffer && size > 0) {
        try {
            bytes.assign(buffer, buffer + size);
        } catch (...) {
            std::free(buffer);
            throw;
        }
    }
    std::free(buffer);
    return bytes;
}

void appendLength(platform::Data& out, size_t contentSize)
{
    // The stored length counts its own two bytes and is written high byte first: 100 bytes of
    // content give 102, written as 00 66.
    const size_t length = contentSize + 2;
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length & 0xFF));
}

void parse(JpegSections* data, const uint8_t* bytes, size_t count)
{
    size_t p = 0;
    while (p < count) {
        size_t prefix = 0;
        // Counts up to seven 0xFF fill bytes, so FF FF D8 gives prefix 2 and marker D8; an eighth
        // 0xFF in a row, a code below 0xC0 or running out of bytes fails the next check.
        while (prefix < maximumMarkerPrefix && p + prefix < count && bytes[p + prefix] == 0xFF)
            ++prefix;
        if (prefix == 0 || p + prefix >= count || bytes[p + prefix] == 0xFF || bytes[p + prefix] < 0xC0) {
            report(data, "Data does not follow JPEG specification.");
            return;
        }
        // Stops without a report once the count reaches UINT32_MAX, keeping the header's bound on
        // sections.
        if (data->sections.size() >= UINT32_MAX)
            return;
        const uint8_t marker = bytes[p + prefix];
        p += prefix + 1;
        if (hasMarkerWithoutLength(marker)) {
            data->sections.push_back(JpegSection { marker, {}, nullptr });
            continue;
        }

        // From here a truncated length field, or a length running past the end, ends the parse
        // quietly with the section not pushed: with 10 bytes left from the length field, length 10
        // (content 8) is taken and 11 is refused.
        if (count - p < 2)
            return;
        const size_t length = (size_t(bytes[p]) << 8) | bytes[p + 1];
        if (length < 2 || length - 2 > count - p - 2)
            return;
        const uint8_t* content = bytes + p + 2;
        const size_t contentSize = length - 2;
        // The length counts its own field, so this skips both the field and the content.
        p += length;

        JpegSection section { marker, {}, nullptr };
        if (marker == markerAPP1)
            section.exifData = exifDataFromContent(content, contentSize);
        // Bytes are copied only when no EXIF block was parsed, so an EXIF APP1 holds its block and
        // an empty content.
        if (!section.exifData) {
            try {
                section.content.assign(content, content + contentSize);
            } catch (const std::bad_alloc&) {
                report(data, allocationMessage(contentSize));
                return;
            }
        }
        // scanData takes everything to the end except a trailing FF D9, and p jumps to that point,
        // so the next pass reads only that EOI. With 1000 bytes ending in FF D9 and p at 200,
        // scanData gets bytes 200 to 997 and EOI becomes its own section.
        if (marker == markerSOS) {
            // The scan runs to the end; a final EOI is a section of its own.
            size_t scanEnd = count;
            if (count - p >= 2 && bytes[count - 2] == 0xFF && bytes[count - 1] == markerEOI)
                scanEnd = count - 2;
            try {
                data->scanData.assign(bytes + p, bytes + scanEnd);
            } catch (const std::bad_alloc&) {
                report(data, allocationMessage(scanEnd - p));
                return;
            }
            p = scanEnd;
        }
        // Pushed only after its content and scan data are copied, so a failed copy never leaves a
        // half-made section.
        data->sections.push_back(std::move(section));
    }
}

std::optional<platform::Data> serialise(const JpegSections* data)
{
    // The EXIF blocks first, so that the file's bytes are allocated once: a file is the size of a
    // photo, and a growing buffer would briefly hold it twice over.
    std::vector<platform::Data> blocks(data->sections.size());
    size_t total = 0;
    // Each section costs 2 marker bytes, plus 2 length bytes and its content unless it is SOI or
    // EOI; EXIF blocks are serialised here into blocks[i] and reused in the writing pass.
    for (size_t i = 0; i < data->sections.size(); ++i) {
        const JpegSection& section = data->sections[i];
        total += 2;
        if (hasMarkerWithoutLength(section.marker))
            continue;
        const size_t contentSize = section.exifData ? (blocks[i] = exifBytes(section.exifData.get())).size() : section.content.size();
        if (section.exifData && contentSize == 0) {
            report(data, "libexif made no bytes of the EXIF block.");
            return std::nullopt;
        }
        if (contentSize > maximumContentSize) {
            report(data, "Section content of " + std::to_string(contentSize) + " bytes is too long for a section.");
            return std::nullopt;
        }
        total += 2 + contentSize;
    }
    total += data->scanData.size();

    platform::Data out;
    out.reserve(total);
    bool scanWritten = false;
    for (size_t i = 0; i < data->sections.size(); ++i) {
        const JpegSection& section = data->sections[i];
        out.push_back(0xFF);
        out.push_back(section.marker);
        if (hasMarkerWithoutLength(section.marker))
            continue;
        const platform::Data& content = section.exifData ? blocks[i] : section.content;
        appendLength(out, content.size());
        out.insert(out.end(), content.begin(), content.end());
        // Scan data follows the first SOS only; any later SOS gets its header alone.
        if (section.marker == markerSOS && !scanWritten) {
            out.insert(out.end(), data->scanData.begin(), data->scanData.end());
            scanWritten = true;
        }
    }
    return out;
}

} // namespace

JpegSections* jpeg_sections_new()
{
    // Null instead of an exception when memory runs out.
    return new (std::nothrow) JpegSections;
}

void jpeg_sections_ref(JpegSections* data)
{
    if (data)
        ++data->referenceCount;
}

void jpeg_sections_unref(JpegSections* data)
{
    if (!data)
        return;
    // A count of 1 (or less) frees the container rather than dropping to zero.
    if (data->referenceCount > 1) {
        --data->referenceCount;
        return;
    }
    jpeg_sections_free(data);
}

void jpeg_sections_free(JpegSections* data)
{
    // The sections' blocks drop their references with the container.
    delete data;
}

void jpeg_sections_set_log(JpegSections* data, std::shared_ptr<JpegSectionsLog> log)
{
    if (data)
        data->log = std::move(log);
}

void jpeg_sections_load_file(JpegSections* data, const std::string& path)
{
    if (!data)
        return;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        report(data, "Path '" + path + "' invalid.");
        return;
    }
    struct stat status;
    // Only a regular file is read, its size taken from fstat; a directory or pipe is reported as
    // unreadable.
    const bool regular = ::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0;
    const size_t size = regular ? size_t(status.st_size) : 0;
    if (!regular) {
        std::fclose(file);
        report(data, "Could not read '" + path + "'.");
        return;
    }
    platform::Data bytes;
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        std::fclose(file);
        report(data, allocationMessage(size));
        return;
    }
    // An empty file is not read and reaches the parser as zero bytes, which adds no sections.
    const size_t read = size ? std::fread(bytes.data(), 1, size, file) : 0;
    std::fclose(file);
    if (read != size) {
        report(data, "Could not read '" + path + "'.");
        return;
    }
    jpeg_sections_load_data(data, bytes.data(), bytes.size());
}

void jpeg_sections_load_data(JpegSections* data, const uint8_t* bytes, size_t count)
{
    // Null bytes are accepted only with a zero count, as an empty file gives.
    if (!data || (!bytes && count > 0))
        return;
    try {
        parse(data, bytes, count);
    } catch (const std::bad_alloc&) {
        // parse handles its own copy failures; this catches the sections vector failing to grow,
        // reported with the size of one section.
        report(data, allocationMessage(sizeof(JpegSection)));
    }
}

void jpeg_sections_append_section(JpegSections* data)
{
    if (!data || data->sections.size() >= UINT32_MAX)
        return;
    try {
        data->sections.emplace_back();
    } catch (const std::bad_alloc&) {
        report(data, allocationMessage(sizeof(JpegSection)));
    }
}

void jpeg_sections_set_exif_data(JpegSections* data, ExifData* exifData)
{
    // The first APP1 holding a parsed block takes the new one; the reference is taken before the
    // reset, so passing the block already held leaves its count as it was.
    if (!data || !exifData || data->sections.empty())
        return;
    for (JpegSection& section : data->sections) {
        if (section.marker == markerAPP1 && section.exifData) {
            exif_data_ref(exifData);
            section.exifData.reset(exifData);
            return;
        }
    }
    if (data->sections.size() >= UINT32_MAX)
        return;
    try {
        JpegSection section { markerAPP1, {}, nullptr };
        // Inserted at index 1, after the first section whatever it is; the reference is taken only
        // after the insert succeeds, so a failed insert leaves the block's count unchanged.
        data->sections.insert(data->sections.begin() + 1, std::move(section));
    } catch (const std::bad_alloc&) {
        report(data, allocationMessage(sizeof(JpegSection)));
        return;
    }
    exif_data_ref(exifData);
    data->sections[1].exifData.reset(exifData);
}

std::optional<platform::Data> jpeg_sections_save_data(const JpegSections* data)
{
    if (!data)
        return std::nullopt;
    try {
        return serialise(data);
    } catch (const std::bad_alloc&) {
        report(data, "Could not allocate the file's bytes.");
        return std::nullopt;
    }
}

int jpeg_sections_save_file(const JpegSections* data, const std::string& path)
{
    auto bytes = jpeg_sections_save_data(data);
    if (!bytes)
        return 0;
    platform::Error error;
    // Serialisation failures were already reported by jpeg_sections_save_data; a write failure is
    // reported with the file manager's description.
    if (!platform::NSFileManager::defaultManager().writeDataAtomically(*bytes, path, &error)) {
        report(data, "Could not write '" + path + "': " + error.description);
        return 0;
    }
    return 1;
}
