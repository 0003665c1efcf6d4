#include "ImageEncoder.h"

#include "FoundationErrors.h"
#include "JPEGErrorManager.h"
#include "PNGErrorHandling.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace {

constexpr uint32_t maximumSide = 65535;

uint32_t bytesPerPixel(EncoderPixelLayout layout) { return layout == EncoderPixelLayout::Grey ? 1 : 4; }

void fail(Error* error, std::string description)
{
    if (error)
        *error = Error::make(NSCocoaErrorDomain, NSFileWriteUnknownError, std::move(description));
}

// Everything about the caller's pixels that can be checked before a byte of them is read.
bool checkInput(const char* format, const uint8_t* pixels, uint32_t width, uint32_t height, size_t bytesPerRow,
                EncoderPixelLayout layout, Error* error)
{
    const std::string prefix = std::string(format) + " encoding refused: ";
    if (!pixels) {
        fail(error, prefix + "no pixels");
        return false;
    }
    if (width < 1 || width > maximumSide || height < 1 || height > maximumSide) {
        fail(error, prefix + "the size " + std::to_string(width) + " x " + std::to_string(height) + " is outside 1..65535");
        return false;
    }
    const uint64_t rowBytes = uint64_t(width) * bytesPerPixel(layout);
    if (uint64_t(bytesPerRow) < rowBytes) {
        fail(error, prefix + "the stride " + std::to_string(bytesPerRow) + " is shorter than a row of "
                        + std::to_string(rowBytes) + " bytes");
        return false;
    }
    // The last row starts (height - 1) strides in; a stride so large that this wraps cannot describe
    // memory the caller holds.
    uint64_t lastRowOffset = 0;
    uint64_t end = 0;
    if (__builtin_mul_overflow(uint64_t(height - 1), uint64_t(bytesPerRow), &lastRowOffset)
        || __builtin_add_overflow(lastRowOffset, rowBytes, &end) || end > uint64_t(SIZE_MAX)) {
        fail(error, prefix + "the stride " + std::to_string(bytesPerRow) + " does not fit in memory");
        return false;
    }
    return true;
}

// Grows the output without letting an exception into the codec's C frames: a failure is reported
// as false and the caller raises the codec's own error once this frame is gone.
bool appendBytes(Data& output, const uint8_t* bytes, size_t length) noexcept
{
    try {
        output.insert(output.end(), bytes, bytes + length);
        return true;
    } catch (...) {
        return false;
    }
}

// ---- PNG --------------------------------------------------------------------------------------

// What the libpng calls touch. It lives in encodePNG's frame, outside the function that
// calls setjmp, so its fields keep their values across a jump; writePNG itself holds nothing with
// a destructor.
struct PNGEncodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const EncoderOutput* output = nullptr;
    uint8_t* rowBuffer = nullptr; // width x 4 bytes, for the layouts that need converting
    const EncoderRowSource* rowAt = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    EncoderPixelLayout layout = EncoderPixelLayout::RGBAPremultipliedLast;
    int compressionLevel = 0;
    png_textp texts = nullptr; // libpng's records over the caller's strings
    int textCount = 0;
    PNGErrorRecord errors {};
};

void pngWrite(png_structp png, png_bytep bytes, size_t length)
{
    auto* state = static_cast<PNGEncodeState*>(png_get_io_ptr(png));
    if (!(*state->output)(bytes, length))
        png_error(png, "the output took no more bytes");
}

// Nothing is buffered between libpng and the output; the default would fflush the io pointer.
void pngFlush(png_structp) { }

// PNG stores straight alpha: each colour is divided by its alpha again, rounded to nearest. A
// colour above its alpha (not a valid premultiplied value) saturates; a transparent pixel is black.
void unpremultiplyRow(const uint8_t* source, uint8_t* destination, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x, source += 4, destination += 4) {
        const unsigned alpha = source[3];
        for (int channel = 0; channel < 3; ++channel) {
            destination[channel] = alpha == 0
                                       ? 0
                                       : uint8_t(std::min(255u, (source[channel] * 255u + alpha / 2) / alpha));
        }
        destination[3] = uint8_t(alpha);
    }
}

void dropFourthByte(const uint8_t* source, uint8_t* destination, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x, source += 4, destination += 3) {
        destination[0] = source[0];
        destination[1] = source[1];
        destination[2] = source[2];
    }
}

bool writePNG(PNGEncodeState* state)
{
    if (setjmp(png_jmpbuf(state->png)))
        return false;
    png_set_write_fn(state->png, state, pngWrite, pngFlush);
    png_set_compression_level(state->png, state->compressionLevel);
    // libpng's defaults stay: every filter tried on each row, the one with the smallest sum of
    // absolute differences kept, and zlib's filtered strategy.
    int colorType = PNG_COLOR_TYPE_GRAY;
    if (state->layout == EncoderPixelLayout::RGBAPremultipliedLast)
        colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    else if (state->layout == EncoderPixelLayout::RGBXSkipLast)
        colorType = PNG_COLOR_TYPE_RGB;
    png_set_IHDR(state->png, state->info, state->width, state->height, 8, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (state->textCount > 0)
        png_set_text(state->png, state->info, state->texts, state->textCount);
    png_write_info(state->png, state->info);
    for (uint32_t y = 0; y < state->height; ++y) {
        const uint8_t* source = (*state->rowAt)(y);
        if (!source)
            png_error(state->png, "the rows could not be read");
        switch (state->layout) {
        case EncoderPixelLayout::RGBAPremultipliedLast:
            unpremultiplyRow(source, state->rowBuffer, state->width);
            png_write_row(state->png, state->rowBuffer);
            break;
        case EncoderPixelLayout::RGBXSkipLast:
            dropFourthByte(source, state->rowBuffer, state->width);
            png_write_row(state->png, state->rowBuffer);
            break;
        case EncoderPixelLayout::Grey:
            png_write_row(state->png, source);
            break;
        }
    }
    png_write_end(state->png, state->info);
    return true;
}

// ---- JPEG -------------------------------------------------------------------------------------

// A destination that appends to a Data. libjpeg's own memory destination is not used because after
// a failure part-way through it leaves the caller a pointer to a buffer it has already replaced.
struct JPEGDestination {
    // Stays the first member: the library hands the callbacks a pointer to it.
    jpeg_destination_mgr pub {};
    Data* output = nullptr;
    size_t used = 0; // bytes of output holding compressed data; the rest is the free window
};

JPEGDestination* destinationOf(j_compress_ptr cinfo) { return reinterpret_cast<JPEGDestination*>(cinfo->dest); }

// Grows the output and hands the library the new free window past the bytes it already wrote.
void growJPEGOutput(j_compress_ptr cinfo)
{
    JPEGDestination* destination = destinationOf(cinfo);
    Data& output = *destination->output;
    const size_t grown = std::max<size_t>(output.size() * 2, 64 * 1024);
    bool resized = false;
    try {
        output.resize(grown);
        resized = true;
    } catch (...) {
    }
    if (!resized)
        JPEGErrorManager::fail(reinterpret_cast<j_common_ptr>(cinfo), "Out of memory for the JPEG data");
    destination->pub.next_output_byte = output.data() + destination->used;
    destination->pub.free_in_buffer = output.size() - destination->used;
}

void initJPEGDestination(j_compress_ptr cinfo)
{
    destinationOf(cinfo)->used = 0;
    growJPEGOutput(cinfo);
}

boolean emptyJPEGOutput(j_compress_ptr cinfo)
{
    // Called when the window is full: all of it is data now.
    JPEGDestination* destination = destinationOf(cinfo);
    destination->used = destination->output->size();
    growJPEGOutput(cinfo);
    return TRUE;
}

void termJPEGDestination(j_compress_ptr cinfo)
{
    JPEGDestination* destination = destinationOf(cinfo);
    destination->used = destination->output->size() - destination->pub.free_in_buffer;
}

// The library's state; it stays at one address while the library holds pointers into it.
struct JPEGEncodeState {
    JPEGErrorManager errors;
    jpeg_compress_struct cinfo {};
    JPEGDestination destination;
};

// The rows come from `rowAt`, in order, each asked for once, and the bytes go to `output` as
// libpng makes them; the size is checked by the caller.
bool encodePNGRows(uint32_t width, uint32_t height, EncoderPixelLayout layout, int compressionLevel,
                   std::span<const PNGTextEntry> texts, const EncoderRowSource& rowAt, const EncoderOutput& output, Error* error)
{
    if (compressionLevel < 0 || compressionLevel > 9) {
        fail(error, "PNG encoding refused: the compression level " + std::to_string(compressionLevel) + " is outside 0..9");
        return false;
    }
    std::vector<png_text> textRecords;
    for (const auto& [keyword, text] : texts) {
        if (keyword.empty() || keyword.size() > 79 || keyword.find('\0') != std::string::npos) {
            fail(error, "PNG encoding refused: a text keyword is not 1..79 characters");
            return false;
        }
        png_text record {};
        record.compression = PNG_TEXT_COMPRESSION_NONE;
        record.key = const_cast<char*>(keyword.c_str());
        record.text = const_cast<char*>(text.c_str());
        record.text_length = text.size();
        textRecords.push_back(record);
    }

    std::vector<uint8_t> rowBuffer(layout == EncoderPixelLayout::Grey ? 0 : size_t(width) * 4);
    PNGEncodeState state;
    state.output = &output;
    state.rowBuffer = rowBuffer.data();
    state.rowAt = &rowAt;
    state.width = width;
    state.height = height;
    state.layout = layout;
    state.compressionLevel = compressionLevel;
    state.texts = textRecords.data();
    state.textCount = int(textRecords.size());

    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state.errors, pngRecordErrorAndJump, pngIgnoreWarning);
    if (state.png)
        state.info = png_create_info_struct(state.png);
    if (!state.png || !state.info) {
        png_destroy_write_struct(&state.png, nullptr);
        fail(error, "PNG encoding failed: libpng could not start");
        return false;
    }
    const bool written = writePNG(&state);
    png_destroy_write_struct(&state.png, &state.info);
    if (!written)
        fail(error, std::string("PNG encoding failed: ") + state.errors.reason());
    return written;
}

std::optional<Data> encodePNG(const uint8_t* pixels, uint32_t width, uint32_t height, size_t bytesPerRow,
                              EncoderPixelLayout layout, int compressionLevel, Error* error, std::span<const PNGTextEntry> texts)
{
    if (!checkInput("PNG", pixels, width, height, bytesPerRow, layout, error))
        return std::nullopt;
    Data output;
    const bool written = encodePNGRows(
        width, height, layout, compressionLevel, texts, [&](uint32_t row) { return pixels + uint64_t(row) * bytesPerRow; },
        [&](const uint8_t* bytes, size_t length) { return appendBytes(output, bytes, length); }, error);
    if (!written)
        return std::nullopt;
    return output;
}

// What jpeg_write_icc_profile can split over APP2 markers: 255 of them, each with a 14-byte header.
constexpr size_t maximumICCProfileSize = 255 * (65533 - 14);

// The rows come from `rowAt`, in order, each asked for once; nothing from it stops the encoding
// with the reason "the rows could not be read".
std::optional<Data> encodeJPEGRows(uint32_t width, uint32_t height, EncoderPixelLayout layout, float quality,
                                   std::span<const uint8_t> iccProfile, const EncoderRowSource& rowAt, Error* error)
{
    if (iccProfile.size() > maximumICCProfileSize) {
        fail(error, "JPEG encoding refused: the colour profile of " + std::to_string(iccProfile.size()) + " bytes is too large");
        return std::nullopt;
    }
    // NaN reads as the lowest quality rather than reaching lround.
    const double clamped = quality >= 0 ? std::min(double(quality), 1.0) : 0.0;
    const int libraryQuality = int(std::clamp(std::lround(clamped * 100), 0L, 100L));

    Data output;
    auto state = std::make_unique<JPEGEncodeState>();
    state->errors.install();
    state->cinfo.err = &state->errors.pub;
    state->destination.output = &output;
    state->destination.pub.init_destination = initJPEGDestination;
    state->destination.pub.empty_output_buffer = emptyJPEGOutput;
    state->destination.pub.term_destination = termJPEGDestination;
    jpeg_compress_struct& cinfo = state->cinfo;

    bool created = false;
    auto compress = [&] {
        jpeg_create_compress(&cinfo);
        created = true;
        cinfo.dest = &state->destination.pub;
        cinfo.image_width = width;
        cinfo.image_height = height;
        if (layout == EncoderPixelLayout::Grey) {
            cinfo.input_components = 1;
            cinfo.in_color_space = JCS_GRAYSCALE;
        } else {
            // The fourth byte is skipped: alpha is dropped, premultiplied colours stay as they are.
            cinfo.input_components = 4;
            cinfo.in_color_space = JCS_EXT_RGBX;
        }
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, libraryQuality, TRUE);
        cinfo.dct_method = JDCT_ISLOW;
        jpeg_start_compress(&cinfo, TRUE);
        if (!iccProfile.empty())
            jpeg_write_icc_profile(&cinfo, iccProfile.data(), static_cast<unsigned>(iccProfile.size()));
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(rowAt(cinfo.next_scanline));
            if (!row)
                JPEGErrorManager::fail(reinterpret_cast<j_common_ptr>(&cinfo), "the rows could not be read");
            if (jpeg_write_scanlines(&cinfo, &row, 1) != 1)
                JPEGErrorManager::fail(reinterpret_cast<j_common_ptr>(&cinfo), "The JPEG encoder stopped early");
        }
        jpeg_finish_compress(&cinfo);
    };
    const bool written = state->errors.run(compress);
    // Destroying releases whatever an interrupted compression left; it raises no errors.
    if (created)
        jpeg_destroy_compress(&cinfo);
    if (!written) {
        fail(error, "JPEG encoding failed: " + state->errors.reason());
        return std::nullopt;
    }
    output.resize(state->destination.used);
    return output;
}

std::optional<Data> encodeJPEG(const uint8_t* pixels, uint32_t width, uint32_t height, size_t bytesPerRow,
                               EncoderPixelLayout layout, float quality, std::span<const uint8_t> iccProfile, Error* error)
{
    if (!checkInput("JPEG", pixels, width, height, bytesPerRow, layout, error))
        return std::nullopt;
    return encodeJPEGRows(width, height, layout, quality, iccProfile,
                          [&](uint32_t row) { return pixels + uint64_t(row) * bytesPerRow; }, error);
}

// Allocations outside the codecs' callbacks (the output, a row) can still fail; they come back as
// an Error like any other failure.
template <typename Encode>
auto encodeWithoutThrowing(const char* format, Error* error, Encode encode) noexcept -> decltype(encode())
{
    try {
        return encode();
    } catch (const std::exception& exception) {
        try {
            fail(error, std::string(format) + " encoding failed: " + exception.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            fail(error, std::string(format) + " encoding failed");
        } catch (...) {
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<Data> ImageEncoder::PNGRepresentation(const uint8_t* pixels, uint32_t width, uint32_t height,
                                                    size_t bytesPerRow, EncoderPixelLayout layout, int compressionLevel,
                                                    Error* error, std::span<const PNGTextEntry> texts)
{
    return encodeWithoutThrowing("PNG", error, [&] {
        return encodePNG(pixels, width, height, bytesPerRow, layout, compressionLevel, error, texts);
    });
}

bool ImageEncoder::PNGRepresentationOfRows(uint32_t width, uint32_t height, EncoderPixelLayout layout, int compressionLevel,
                                          const EncoderRowSource& rowAt, const EncoderOutput& output, Error* error)
{
    return encodeWithoutThrowing("PNG", error, [&]() -> std::optional<bool> {
        // The size is checked as for pixels in memory: a stride of one row.
        static const uint8_t anyPixel = 0;
        if (!rowAt || !output || !checkInput("PNG", &anyPixel, width, height, size_t(width) * bytesPerPixel(layout), layout, error))
            return std::nullopt;
        if (!encodePNGRows(width, height, layout, compressionLevel, {}, rowAt, output, error))
            return std::nullopt;
        return true;
    }).has_value();
}

std::optional<Data> ImageEncoder::JPEGRepresentation(const uint8_t* pixels, uint32_t width, uint32_t height,
                                                     size_t bytesPerRow, EncoderPixelLayout layout, float quality,
                                                     Error* error, std::span<const uint8_t> iccProfile)
{
    return encodeWithoutThrowing("JPEG", error, [&] {
        return encodeJPEG(pixels, width, height, bytesPerRow, layout, quality, iccProfile, error);
    });
}

std::optional<Data> ImageEncoder::JPEGRepresentationOfRows(uint32_t width, uint32_t height, EncoderPixelLayout layout, float quality,
                                                           const EncoderRowSource& rowAt, Error* error)
{
    return encodeWithoutThrowing("JPEG", error, [&]() -> std::optional<Data> {
        // The size is checked as for pixels in memory: a stride of one row.
        static const uint8_t anyPixel = 0;
        if (!rowAt || !checkInput("JPEG", &anyPixel, width, height, size_t(width) * bytesPerPixel(layout), layout, error))
            return std::nullopt;
        return encodeJPEGRows(width, height, layout, quality, {}, rowAt, error);
    });
}

} // namespace platform
