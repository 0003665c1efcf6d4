/*
 * Builds JPEG fixtures for tests: pixel buffers of 4 bytes per pixel are encoded with libjpeg, and
 * an APP1 EXIF segment made with libexif can be inserted, holding one Orientation entry in a
 * chosen IFD and format. Two generators make the buffers, a gradient and four flat quadrants,
 * which writeTestJPEG or writeQuadrantJPEGWithOrientation encode. Small helpers read and write
 * whole files and count the descriptors listed under /proc/self/fd.
 */
#include "JPEGTestSupport.h"

#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tavric::test {

namespace {

// The APP1 payload ("Exif\0\0" and the TIFF structure) holding one Orientation entry.
std::vector<uint8_t> exifSegmentWithOrientation(int value, ExifOrientationPlacement placement)
{
    ExifData* data = exif_data_new();
    // The new block must keep what the test puts where it puts it.
    exif_data_unset_option(data, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    // The byte order is set, then read back, so the value bytes written below match the order the
    // saved block declares.
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_MOTOROLA);
    const ExifByteOrder order = exif_data_get_byte_order(data);
    ExifMem* mem = exif_mem_new_default();
    ExifEntry* entry = exif_entry_new_mem(mem);
    entry->tag = EXIF_TAG_ORIENTATION;
    entry->components = 1;
    if (placement == ExifOrientationPlacement::IFD0AsLong) {
        entry->format = EXIF_FORMAT_LONG;
        entry->size = 4;
        // Allocated through the same ExifMem as the entry, so the entry releases it with that
        // allocator.
        entry->data = static_cast<unsigned char*>(exif_mem_alloc(mem, entry->size));
        exif_set_long(entry->data, order, static_cast<ExifLong>(value));
    } else {
        entry->format = EXIF_FORMAT_SHORT;
        entry->size = 2;
        entry->data = static_cast<unsigned char*>(exif_mem_alloc(mem, entry->size));
        exif_set_short(entry->data, order, static_cast<ExifShort>(value));
    }
    // IFD0 and IFD0AsLong both go to IFD 0; only IFD1Only goes to IFD 1.
    const ExifIfd ifd = placement == ExifOrientationPlacement::IFD1Only ? EXIF_IFD_1 : EXIF_IFD_0;
    if (ifd == EXIF_IFD_1) {
        // IFD 1 is written only after a non-empty IFD 0.
        ExifEntry* resolution = exif_entry_new_mem(mem);
        exif_content_add_entry(data->ifd[EXIF_IFD_0], resolution);
        // exif_entry_initialize takes the byte order from the content the entry belongs to, so the
        // entry is added first.
        exif_entry_initialize(resolution, EXIF_TAG_X_RESOLUTION);
        exif_entry_unref(resolution);
    }
    exif_content_add_entry(data->ifd[ifd], entry);
    exif_entry_unref(entry);
    // Each entry keeps its own reference to mem, and the content keeps the entries, so the local
    // references can be dropped here.
    exif_mem_unref(mem);

    unsigned char* bytes = nullptr;
    unsigned int size = 0;
    // If saving fails, bytes stays null and size 0, and the segment comes back empty; the default
    // allocator uses the C heap, hence std::free.
    exif_data_save_data(data, &bytes, &size);
    std::vector<uint8_t> segment(bytes, bytes + size);
    std::free(bytes);
    exif_data_unref(data);
    return segment;
}

} // namespace

bool writeTestJPEG(const std::filesystem::path& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgbx,
                   const TestJPEGOptions& options)
{
    // For example, 3 x 2 pixels need exactly 24 bytes.
    if (rgbx.size() != size_t(width) * height * 4)
        return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 4;
    // JCS_EXT_RGBX ignores the fourth byte; CMYK input is passed through as four channels.
    cinfo.in_color_space = options.colorSpace == TestJPEGColorSpace::CMYK ? JCS_CMYK : JCS_EXT_RGBX;
    // Defaults depend on in_color_space, so it is set first; colourspace, quality and progression
    // then override the defaults.
    jpeg_set_defaults(&cinfo);
    if (options.colorSpace == TestJPEGColorSpace::Grey)
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    jpeg_set_quality(&cinfo, options.quality, FALSE);
    if (options.progressive)
        jpeg_simple_progression(&cinfo);
    const bool withExif = options.exifOrientation != 0;
    // Without the JFIF APP0 marker, the EXIF APP1 comes right after the start of image.
    if (withExif)
        cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    if (withExif) {
        std::vector<uint8_t> segment = exifSegmentWithOrientation(options.exifOrientation, options.placement);
        // Markers must be written after jpeg_start_compress and before the first scanline.
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, segment.data(), static_cast<unsigned>(segment.size()));
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        // Row n starts n * width * 4 bytes into the buffer; libjpeg takes non-const rows.
        JSAMPROW row = const_cast<JSAMPROW>(rgbx.data() + size_t(cinfo.next_scanline) * width * 4);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(file) == 0;
}

std::vector<uint8_t> smoothTestPicture(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            // Red runs 40 to 199 across; for example, width 100 and x 50 give 40 + 80 = 120. Blue
            // falls from 200 along the diagonal.
            p[0] = static_cast<uint8_t>(40 + 160 * x / std::max(width, 1u));
            p[1] = static_cast<uint8_t>(40 + 160 * y / std::max(height, 1u));
            p[2] = static_cast<uint8_t>(200 - 120 * (x + y) / std::max(width + height, 1u));
            p[3] = 255;
        }
    }
    return pixels;
}

std::vector<uint8_t> quadrantTestPicture(uint32_t width, uint32_t height)
{
    static constexpr uint8_t colours[4][3] = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 } };
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // The bottom half adds 2 and the right half adds 1, indexing colours. For 4 x 4, x 3
            // and y 1 give 1 (green); for an odd width of 5, column 2 stays on the left.
            const int quadrant = (y * 2 >= height ? 2 : 0) + (x * 2 >= width ? 1 : 0);
            uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            p[0] = colours[quadrant][0];
            p[1] = colours[quadrant][1];
            p[2] = colours[quadrant][2];
            p[3] = 255;
        }
    }
    return pixels;
}

bool writeQuadrantJPEGWithOrientation(const std::filesystem::path& path, uint32_t width, uint32_t height,
                                      int exifOrientation)
{
    // Orientation goes in IFD 0 as a SHORT, with YCbCr colour and quality 95.
    TestJPEGOptions options;
    options.exifOrientation = exifOrientation;
    return writeTestJPEG(path, width, height, quadrantTestPicture(width, height), options);
}

std::vector<uint8_t> readFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened leaves the stream failed and yields an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

size_t openFileDescriptorCount()
{
    size_t count = 0;
    // The iterator's own descriptor for the directory is counted too, which is the same on every
    // call, so counts taken before and after still compare.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace tavric::test
