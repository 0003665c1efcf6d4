/*
 * Implements the row-by-row JPEG writer over libjpeg. The factory opens the file, sets up RGBX
 * input at quality 95 with the slow integer DCT and starts compression. When an EXIF block is
 * given, it then writes an APP1 marker followed by a hand-built JFIF APP0. Every library call runs
 * through the error manager's run, which reports a fatal library error as false; failAndRaise then
 * takes the reason, releases everything and throws. release is the one place that destroys the
 * library state, closes the file and marks the writer torn down, so no path closes the file twice.
 */
#include "JPEGCompressor.h"

#include "JPEGErrorManager.h"
#include "NamedException.h"
#include "SystemLog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr const char* compressionExceptionName = "libJPEG compression exception";
constexpr int quality = 95;
// The library writes 4 KiB at a time; a larger stream buffer makes that a few writes of the file.
constexpr size_t kFileBufferBytes = 256 * 1024;

// The JFIF header as the library writes it by default (version 1.01, no units, density 1:1, no
// thumbnail), for files whose EXIF block must come before it.
constexpr JOCTET kJFIFHeader[] = { 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0 };
} // namespace

// The library's state; it stays at one address for the writer's life.
struct JPEGCompressorCodec {
    platform::JPEGErrorManager errors;
    jpeg_compress_struct cinfo {};
    FILE* file = nullptr;
};

JPEGCompressor::JPEGCompressor()
    : m_codec(std::make_unique<JPEGCompressorCodec>())
{
}

std::shared_ptr<JPEGCompressor> JPEGCompressor::initWithFilename_width_height_components(const std::string& path,
                                                                                         int32_t width, int32_t height,
                                                                                         int32_t components)
{
    return initWithFilename_width_height_components_exifData(path, width, height, components, nullptr);
}

std::shared_ptr<JPEGCompressor> JPEGCompressor::initWithFilename_width_height_components_exifData(const std::string& path,
                                                                                                  int32_t width, int32_t height,
                                                                                                  int32_t components, ExifData* exifData)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "can't open %s\n", path.c_str());
        return nullptr;
    }
    // setvbuf must precede any write to the stream, which is why it follows fopen directly.
    std::setvbuf(file, nullptr, _IOFBF, kFileBufferBytes);
    // From here the writer owns the file: each failure below goes through release, which closes
    // it.
    auto writer = std::shared_ptr<JPEGCompressor>(new JPEGCompressor);
    JPEGCompressorCodec& codec = *writer->m_codec;
    codec.file = file;
    writer->m_width = width;
    writer->m_height = height;
    // The error manager is installed and linked to cinfo.err before jpeg_create_compress, so
    // library errors are caught from the first call.
    codec.errors.install();
    codec.cinfo.err = &codec.errors.pub;

    // Negative sizes become 0, which the library refuses as an empty image.
    const JDIMENSION imageWidth = static_cast<JDIMENSION>(std::max(width, 0));
    const JDIMENSION imageHeight = static_cast<JDIMENSION>(std::max(height, 0));
    // The whole setup runs in one guarded call, so a refused parameter (an empty size, for one)
    // makes run return false.
    auto start = [&] {
        jpeg_create_compress(&codec.cinfo);
        jpeg_stdio_dest(&codec.cinfo, codec.file);
        codec.cinfo.image_width = imageWidth;
        codec.cinfo.image_height = imageHeight;
        codec.cinfo.input_components = components;
        codec.cinfo.in_color_space = JCS_EXT_RGBX;
        jpeg_set_defaults(&codec.cinfo);
        jpeg_set_quality(&codec.cinfo, quality, FALSE);
        codec.cinfo.dct_method = JDCT_ISLOW;
        // With an EXIF block the library's own JFIF header is turned off, so the APP1 can come
        // first and the JFIF header after it.
        if (exifData)
            codec.cinfo.write_JFIF_header = FALSE;
        jpeg_start_compress(&codec.cinfo, TRUE);
    };
    if (!codec.errors.run(start))
        writer->failAndRaise();
    if (exifData) {
        unsigned char* bytes = nullptr;
        unsigned int length = 0;
        // The serialised block is allocated here and freed below whatever the outcome.
        exif_data_save_data(exifData, &bytes, &length);
        // A marker's length field counts itself in 16 bits.
        const bool fits = bytes && length > 0 && length <= 65533;
        auto writeHeaders = [&] {
            jpeg_write_marker(&codec.cinfo, JPEG_APP0 + 1, bytes, length);
            jpeg_write_marker(&codec.cinfo, JPEG_APP0, kJFIFHeader, sizeof kJFIFHeader);
        };
        // Markers can only go in after jpeg_start_compress and before the first row, which is why
        // they are written here.
        const bool written = fits && codec.errors.run(writeHeaders);
        std::free(bytes);
        if (!written) {
            // A block that cannot be serialised or is too large gets its own reason, since the
            // library has none to give; a library failure while writing raises the library's
            // reason.
            if (!fits) {
                writer->release();
                throw platform::NamedException(compressionExceptionName, "the EXIF block cannot be written");
            }
            writer->failAndRaise();
        }
    }
    return writer;
}

JPEGCompressor::~JPEGCompressor()
{
    // A writer that is torn down or has failed owns nothing more, so there is nothing to finish.
    if (m_tornDown)
        return;
    JPEGCompressorCodec& codec = *m_codec;
    auto finish = [&] { jpeg_finish_compress(&codec.cinfo); };
    if (!codec.errors.run(finish)) {
        // The log line is built inside try because building strings can throw, and a destructor
        // must not.
        try {
            platform::SystemLog::error("imaging", "JPEGCompressor: released unfinished after " + std::to_string(m_currentScanline) + " of "
                                                  + std::to_string(m_height) + " rows; compression abandoned: " + codec.errors.reason());
        } catch (...) {
        }
    }
    release();
}

void JPEGCompressor::writeScanlines_fromArray(uint32_t n, uint8_t* const* rows)
{
    if (m_tornDown || !rows)
        return;
    JPEGCompressorCodec& codec = *m_codec;
    // Rows still missing: with height 10, 8 rows written and n 4, count is 2 and the other two
    // pointers are ignored.
    const JDIMENSION missing = codec.cinfo.image_height - std::min(codec.cinfo.next_scanline, codec.cinfo.image_height);
    const JDIMENSION count = std::min<JDIMENSION>(n, missing);
    JDIMENSION done = 0;
    auto write = [&] {
        while (done < count) {
            const JDIMENSION written = jpeg_write_scanlines(&codec.cinfo, const_cast<JSAMPARRAY>(rows + done), count - done);
            // A return of 0 stops the loop, so it cannot spin without progress.
            if (written == 0)
                break;
            done += written;
        }
    };
    const bool written = codec.errors.run(write);
    // This is updated even after a failure, so the count shows the rows the library took before
    // the error.
    m_currentScanline = static_cast<int32_t>(codec.cinfo.next_scanline);
    if (!written)
        failAndRaise();
}

void JPEGCompressor::tearDown()
{
    if (m_tornDown)
        return;
    JPEGCompressorCodec& codec = *m_codec;
    auto finish = [&] { jpeg_finish_compress(&codec.cinfo); };
    // On failure, failAndRaise releases the writer and throws, so the release below runs only
    // after a clean finish.
    if (!codec.errors.run(finish))
        failAndRaise();
    release();
}

void JPEGCompressor::release()
{
    JPEGCompressorCodec& codec = *m_codec;
    // Destroying aborts whatever is unfinished; it raises no errors.
    jpeg_destroy_compress(&codec.cinfo);
    if (codec.file) {
        std::fclose(codec.file);
        codec.file = nullptr;
    }
    m_tornDown = true;
}

void JPEGCompressor::failAndRaise()
{
    // The reason is taken before release; the writer is already torn down and its file closed when
    // the exception leaves.
    std::string reason = m_codec->errors.reason();
    release();
    throw platform::NamedException(compressionExceptionName, std::move(reason));
}
