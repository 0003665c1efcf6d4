#include "JPEGDecompressor.h"

#include "ImageDecoder.h"
#include "JPEGErrorManager.h"
#include "SystemLog.h"
#include "UIImageRotation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The library's state; it stays at one address for the reader's life.
struct JPEGDecompressorCodec {
    platform::JPEGErrorManager errors;
    platform::JPEGWorkLimit workLimit;
    jpeg_decompress_struct cinfo {};
    FILE* file = nullptr;
    // The embedded ICC profile, when asked for; malloc'ed by the library.
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;

    ~JPEGDecompressorCodec() { std::free(icc); }
};

namespace {

// The library reads its source 4 KiB at a time; a larger stream buffer makes that a few reads of
// the file rather than thousands.
constexpr size_t kFileBufferBytes = 256 * 1024;

// The bytes of the file after the header the library has read: its position less what the
// source holds unread. Unbounded when the file is not a regular one.
uint64_t bytesLeftAfterHeader(JPEGDecompressorCodec& codec)
{
    struct stat status {};
    const long position = std::ftell(codec.file);
    if (position < 0 || fstat(fileno(codec.file), &status) != 0 || !S_ISREG(status.st_mode))
        return UINT64_MAX / platform::JPEGWorkLimit::maximumBlocksPerByte;
    const uint64_t unread = codec.cinfo.src ? codec.cinfo.src->bytes_in_buffer : 0;
    const uint64_t consumed = uint64_t(position) > unread ? uint64_t(position) - unread : 0;
    return uint64_t(status.st_size) > consumed ? uint64_t(status.st_size) - consumed : 0;
}

} // namespace

JPEGDecompressor::JPEGDecompressor()
    : m_codec(std::make_unique<JPEGDecompressorCodec>())
{
}

std::shared_ptr<JPEGDecompressor> JPEGDecompressor::initWithFilename(const std::string& path) { return open(path, false); }

std::shared_ptr<JPEGDecompressor> JPEGDecompressor::initWithFilename_convertingToSRGB(const std::string& path)
{
    return open(path, true);
}

std::shared_ptr<JPEGDecompressor> JPEGDecompressor::initWithFilename_scaledToCover_convertingToSRGB(const std::string& path,
                                                                                                   uint32_t minWidth, uint32_t minHeight)
{
    return open(path, true, minWidth, minHeight);
}

std::shared_ptr<JPEGDecompressor> JPEGDecompressor::open(const std::string& path, bool convertToSRGB, uint32_t minWidth,
                                                         uint32_t minHeight)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        std::fprintf(stderr, "can't open %s\n", path.c_str());
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IOFBF, kFileBufferBytes);
    auto reader = std::shared_ptr<JPEGDecompressor>(new JPEGDecompressor);
    JPEGDecompressorCodec& codec = *reader->m_codec;
    codec.file = file;
    codec.errors.install();
    codec.cinfo.err = &codec.errors.pub;

    bool tooLarge = false;
    bool tooShort = false;
    auto open = [&] {
        jpeg_create_decompress(&codec.cinfo);
        codec.workLimit.install(&codec.cinfo);
        jpeg_stdio_src(&codec.cinfo, codec.file);
        if (convertToSRGB)
            jpeg_save_markers(&codec.cinfo, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&codec.cinfo, TRUE);
        if (convertToSRGB)
            jpeg_read_icc_profile(&codec.cinfo, &codec.icc, &codec.iccLength);
        const uint64_t width = codec.cinfo.image_width;
        const uint64_t height = codec.cinfo.image_height;
        if (width > maximumSide || height > maximumSide || width * height > platform::ImageDecoder::maximumPixelCount) {
            tooLarge = true;
            return;
        }
        // Before the library allocates for the picture (a progressive file's coefficients, whole):
        // a header over too little data to code it is refused. What is left of the file bounds the
        // entropy-coded data from above.
        if (!platform::JPEGWorkLimit::dataCanCodePicture(&codec.cinfo, bytesLeftAfterHeader(codec))) {
            tooShort = true;
            return;
        }
        codec.workLimit.limitScansForPicture(&codec.cinfo);
        codec.cinfo.out_color_space = JCS_EXT_RGBX;
        codec.cinfo.dct_method = JDCT_ISLOW;
        if (minWidth > 0 && minHeight > 0) {
            // The library rounds scaled sizes up, as here.
            for (unsigned eighths = 1; eighths < 8; ++eighths)
                if ((width * eighths + 7) / 8 >= minWidth && (height * eighths + 7) / 8 >= minHeight) {
                    codec.cinfo.scale_num = eighths;
                    codec.cinfo.scale_denom = 8;
                    break;
                }
        }
        jpeg_start_decompress(&codec.cinfo);
    };
    const bool opened = codec.errors.run(open);
    if (!opened || tooLarge || tooShort) {
        platform::SystemLog::error("imaging", "JPEGDecompressor: cannot read " + path + ": "
                                              + (tooLarge   ? std::to_string(codec.cinfo.image_width) + " x "
                                                                + std::to_string(codec.cinfo.image_height) + " pixels is too large"
                                                     : tooShort ? std::string(platform::JPEGWorkLimit::dataTooShortReason)
                                                                : codec.errors.reason()));
        // The destructor destroys the library state and closes the file.
        reader->m_aborted = true;
        return nullptr;
    }
    reader->m_width = static_cast<int32_t>(codec.cinfo.output_width);
    reader->m_height = static_cast<int32_t>(codec.cinfo.output_height);
    reader->m_numComponents = codec.cinfo.output_components;
    reader->m_precision = codec.cinfo.data_precision;
    if (codec.icc && codec.iccLength > 0) {
        std::string failure;
        reader->m_converter = platform::ColorProfileStripConverter::converterForProfile(
            { codec.icc, codec.iccLength }, codec.cinfo.jpeg_color_space == JCS_GRAYSCALE, &failure);
        if (!reader->m_converter)
            platform::SystemLog::notice("imaging", "JPEGDecompressor: colour profile of " + path + " ignored: " + failure);
    }
    std::free(codec.icc);
    codec.icc = nullptr;
    reader->m_exifData = platform::exifDataFromFile(path);
    reader->m_orientation
        = UIImageRotation::imageOrientationForExifOrientationFlag(platform::exifOrientationValue(reader->m_exifData.get()));
    return reader;
}

JPEGDecompressor::~JPEGDecompressor()
{
    if (!m_tornDown)
        JPEGDecompressor::tearDown();
}

bool JPEGDecompressor::dataEndedEarly() const { return m_codec->errors.dataEndedEarly; }

int32_t JPEGDecompressor::currentScanline() const { return static_cast<int32_t>(m_codec->cinfo.output_scanline); }

bool JPEGDecompressor::readScanlines_intoArray(uint32_t n, uint8_t* const* rows)
{
    if (m_tornDown || m_aborted || !rows)
        return false;
    JPEGDecompressorCodec& codec = *m_codec;
    if (codec.cinfo.output_scanline >= codec.cinfo.output_height)
        return false;
    const JDIMENSION count = std::min<JDIMENSION>(n, codec.cinfo.output_height - codec.cinfo.output_scanline);
    JDIMENSION done = 0;
    auto read = [&] {
        while (done < count) {
            const JDIMENSION got = jpeg_read_scanlines(&codec.cinfo, const_cast<JSAMPARRAY>(rows + done), count - done);
            if (got == 0)
                break;
            done += got;
        }
    };
    if (!codec.errors.run(read)) {
        platform::SystemLog::error("imaging", "JPEGDecompressor: reading row " + std::to_string(codec.cinfo.output_scanline)
                                              + " failed: " + codec.errors.reason());
        // The library's state is undefined after a fatal error; only abandoning it is safe.
        abortDecompression();
        return false;
    }
    if (m_converter)
        for (JDIMENSION row = 0; row < done; ++row)
            m_converter->convertRGBA({ rows[row], size_t(codec.cinfo.output_width) * 4 });
    return done == count;
}

bool JPEGDecompressor::readDecodedRGBXPixelsIntoBuffer(uint8_t* buffer)
{
    if (!buffer || m_tornDown || m_aborted)
        return false;
    JPEGDecompressorCodec& codec = *m_codec;
    const uint64_t pitch = uint64_t(codec.cinfo.output_width) * 4;
    if (codec.cinfo.output_scanline >= codec.cinfo.output_height)
        return false;
    constexpr uint32_t strip = 16;
    uint8_t* rows[strip];
    while (codec.cinfo.output_scanline < codec.cinfo.output_height) {
        const uint32_t first = codec.cinfo.output_scanline;
        const uint32_t count = std::min<uint32_t>(strip, codec.cinfo.output_height - first);
        for (uint32_t i = 0; i < count; ++i)
            rows[i] = buffer + uint64_t(first + i) * pitch;
        if (!JPEGDecompressor::readScanlines_intoArray(count, rows))
            return false;
    }
    return true;
}

void JPEGDecompressor::abortDecompression()
{
    if (m_tornDown || m_aborted)
        return;
    // Aborting only releases the library's pools and raises nothing.
    jpeg_abort_decompress(&m_codec->cinfo);
    m_aborted = true;
}

void JPEGDecompressor::tearDown()
{
    if (m_tornDown)
        return;
    JPEGDecompressorCodec& codec = *m_codec;
    if (!m_aborted) {
        // Fails when rows are left unread or the file ends badly; either way the file is done with.
        auto finish = [&] { jpeg_finish_decompress(&codec.cinfo); };
        codec.errors.run(finish);
    }
    jpeg_destroy_decompress(&codec.cinfo);
    if (codec.file) {
        std::fclose(codec.file);
        codec.file = nullptr;
    }
    ImageDecompressor::tearDown();
}
