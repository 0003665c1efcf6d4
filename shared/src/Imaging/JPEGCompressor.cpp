#include "JPEGCompressor.h"

#include "JPEGErrorManager.h"
#include "NamedException.h"
#include "SystemLog.h"

#include <algorithm>

namespace {
constexpr const char* compressionExceptionName = "libJPEG compression exception";
constexpr int quality = 95;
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
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "can't open %s\n", path.c_str());
        return nullptr;
    }
    auto writer = std::shared_ptr<JPEGCompressor>(new JPEGCompressor);
    JPEGCompressorCodec& codec = *writer->m_codec;
    codec.file = file;
    writer->m_width = width;
    writer->m_height = height;
    codec.errors.install();
    codec.cinfo.err = &codec.errors.pub;

    // Negative sizes become 0, which the library refuses as an empty image.
    const JDIMENSION imageWidth = static_cast<JDIMENSION>(std::max(width, 0));
    const JDIMENSION imageHeight = static_cast<JDIMENSION>(std::max(height, 0));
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
        jpeg_start_compress(&codec.cinfo, TRUE);
    };
    if (!codec.errors.run(start))
        writer->failAndRaise();
    return writer;
}

JPEGCompressor::~JPEGCompressor()
{
    if (m_tornDown)
        return;
    JPEGCompressorCodec& codec = *m_codec;
    auto finish = [&] { jpeg_finish_compress(&codec.cinfo); };
    if (!codec.errors.run(finish)) {
        try {
            platform::SystemLog::write("JPEGCompressor: released unfinished after " + std::to_string(m_currentScanline) + " of "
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
    const JDIMENSION missing = codec.cinfo.image_height - std::min(codec.cinfo.next_scanline, codec.cinfo.image_height);
    const JDIMENSION count = std::min<JDIMENSION>(n, missing);
    JDIMENSION done = 0;
    auto write = [&] {
        while (done < count) {
            const JDIMENSION written = jpeg_write_scanlines(&codec.cinfo, const_cast<JSAMPARRAY>(rows + done), count - done);
            if (written == 0)
                break;
            done += written;
        }
    };
    const bool written = codec.errors.run(write);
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
    std::string reason = m_codec->errors.reason();
    release();
    throw platform::NamedException(compressionExceptionName, std::move(reason));
}
