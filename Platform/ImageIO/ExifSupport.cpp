#include "ExifSupport.h"

#include <libexif/exif-loader.h>
#include <libexif/exif-utils.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {

namespace {

struct ExifLoaderRelease {
    void operator()(ExifLoader* loader) const { exif_loader_unref(loader); }
};
using ExifLoaderPointer = std::unique_ptr<ExifLoader, ExifLoaderRelease>;

// The loader's own exif_loader_get_data turns on the options that drop entries libexif does not
// expect in an IFD, so the block is parsed here from the loader's raw bytes with them off.
ExifDataPointer exifDataFromBlock(const unsigned char* buffer, size_t size)
{
    if (!buffer || size == 0 || size > UINT32_MAX)
        return nullptr;
    ExifDataPointer data(exif_data_new());
    if (!data)
        return nullptr;
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), buffer, static_cast<unsigned int>(size));
    for (int ifd = 0; ifd < EXIF_IFD_COUNT; ++ifd) {
        if (data->ifd[ifd] && data->ifd[ifd]->count > 0)
            return data;
    }
    return nullptr;
}

// The loader's own exif_loader_get_data turns on the options that drop entries libexif does not
// expect in an IFD, so the block is parsed here from the loader's raw bytes with them off.
ExifDataPointer exifDataFromLoader(ExifLoader* loader)
{
    const unsigned char* buffer = nullptr;
    unsigned int size = 0;
    exif_loader_get_buf(loader, &buffer, &size);
    return exifDataFromBlock(buffer, size);
}

} // namespace

ExifDataPointer exifDataFromFile(const std::string& path)
{
    ExifLoaderPointer loader(exif_loader_new());
    if (!loader)
        return nullptr;
    exif_loader_write_file(loader.get(), path.c_str());
    return exifDataFromLoader(loader.get());
}

ExifDataPointer exifDataFromBytes(std::span<const uint8_t> bytes)
{
    static constexpr uint8_t exifHeader[6] = { 'E', 'x', 'i', 'f', 0, 0 };
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        ExifLoaderPointer loader(exif_loader_new());
        if (!loader)
            return nullptr;
        // The loader takes at most an unsigned int's worth per call and stops once it has the block.
        size_t offset = 0;
        while (offset < bytes.size()) {
            size_t chunk = std::min<size_t>(bytes.size() - offset, 1u << 30);
            if (!exif_loader_write(loader.get(), const_cast<unsigned char*>(bytes.data() + offset), static_cast<unsigned int>(chunk)))
                break;
            offset += chunk;
        }
        return exifDataFromLoader(loader.get());
    }
    // A bare block: with its "Exif\0\0" header (a JPEG APP1 payload) or without (PNG eXIf and
    // some WebP EXIF chunks start right at the TIFF header), which libexif needs in front.
    if (bytes.size() < 8 || bytes.size() > UINT32_MAX - sizeof exifHeader)
        return nullptr;
    std::vector<uint8_t> withHeader;
    if (std::memcmp(bytes.data(), exifHeader, sizeof exifHeader) != 0) {
        withHeader.reserve(bytes.size() + sizeof exifHeader);
        withHeader.insert(withHeader.end(), exifHeader, exifHeader + sizeof exifHeader);
        withHeader.insert(withHeader.end(), bytes.begin(), bytes.end());
        bytes = withHeader;
    }
    return exifDataFromBlock(bytes.data(), bytes.size());
}

int exifOrientationValue(const ExifData* data)
{
    if (!data)
        return 0;
    const ExifByteOrder order = exif_data_get_byte_order(const_cast<ExifData*>(data));
    for (int ifd = EXIF_IFD_0; ifd < EXIF_IFD_COUNT; ++ifd) {
        ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], EXIF_TAG_ORIENTATION);
        if (!entry)
            continue;
        if (entry->format != EXIF_FORMAT_SHORT || entry->size < 2 || !entry->data)
            return 0;
        return exif_get_short(entry->data, order);
    }
    return 0;
}

ExifDataPointer exifDataWithOrientation(int value)
{
    ExifDataPointer data(exif_data_new());
    if (!data)
        return nullptr;
    ExifEntry* entry = exif_entry_new();
    if (!entry)
        return nullptr;
    exif_content_add_entry(data->ifd[EXIF_IFD_0], entry);
    exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
    const bool valueSet = entry->data && entry->size >= 2;
    if (valueSet)
        exif_set_short(entry->data, exif_data_get_byte_order(data.get()), static_cast<ExifShort>(value));
    exif_entry_unref(entry);
    if (!valueSet)
        return nullptr;
    return data;
}

} // namespace platform
