/*
 * Reads a small PNG held in memory into an RGBA image and its text chunks. readWhole first walks
 * the chunk lengths so that none claims more than the file holds. It then drives libpng through a
 * ReadState: readHeader and readPixels each set their own setjmp, so a libpng error returns false
 * with the message kept in state.errors. The pixels go into one vector that the row pointers
 * index, are premultiplied when the picture has alpha, and become an Image. read turns an
 * allocation failure into a reason.
 */
#include "PNGThumbnailReader.h"

#include "PNGErrorHandling.h"
#include "PNGReadSetup.h"

#include <png.h>

#include <cstring>
#include <new>
#include <vector>

namespace platform {

namespace {

// What the libpng calls touch; it lives in the caller's frame, so the functions that call setjmp
// hold nothing with a destructor.
struct ReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::span<const uint8_t> data;
    size_t offset = 0;
    uint32_t longestSide = 0;
    PNGHeaderFacts facts {};
    png_bytep* rows = nullptr;
    PNGErrorRecord errors {};
};

void readBytes(png_structp png, png_bytep destination, size_t length)
{
    // offset never exceeds data.size(), so the subtraction cannot wrap; png_error does not come
    // back here but jumps to the active setjmp.
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    if (length > state->data.size() - state->offset)
        png_error(png, "the file ends early");
    std::memcpy(destination, state->data.data() + state->offset, length);
    state->offset += length;
}

bool readHeader(ReadState* state)
{
    if (setjmp(png_jmpbuf(state->png)))
        return false;
    png_set_read_fn(state->png, state, readBytes);
    // keepText is true, so the text chunks are kept for the result.
    state->facts = pngReadHeaderAsRGBA(state->png, state->info, state->longestSide, true);
    return true;
}

bool readPixels(ReadState* state)
{
    if (setjmp(png_jmpbuf(state->png)))
        return false;
    png_read_image(state->png, state->rows);
    // Text after the pixels joins the text before them.
    png_read_end(state->png, state->info);
    return true;
}

void premultiply(std::vector<uint8_t>& rgba)
{
    // Rounded: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100.
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const unsigned alpha = rgba[i + 3];
        for (size_t channel = 0; channel < 3; ++channel)
            rgba[i + channel] = uint8_t((rgba[i + channel] * alpha + 127) / 255);
    }
}

std::optional<PNGThumbnailReader::Result> readWhole(std::span<const uint8_t> data, uint32_t longestSide, std::string* failure)
{
    if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) {
        *failure = "not a PNG file";
        return std::nullopt;
    }
    // libpng sets aside (and clears) a chunk's whole stated length before reading it, so a
    // chunk that claims more than the file holds is refused before libpng sees it.
    for (size_t offset = 8; offset < data.size();) {
        // Besides its data, each chunk has 12 bytes: length, type and CRC.
        if (data.size() - offset < 12) {
            *failure = "the file ends inside a chunk";
            return std::nullopt;
        }
        const size_t length = size_t(data[offset]) << 24 | size_t(data[offset + 1]) << 16 | size_t(data[offset + 2]) << 8 | data[offset + 3];
        // For example, a chunk claiming 100 bytes needs 112 bytes left from its start; the check
        // subtracts, so a claim near 4 GiB cannot overflow it.
        if (length > data.size() - offset - 12) {
            *failure = "a chunk runs past the end of the file";
            return std::nullopt;
        }
        // Bytes after IEND are not inspected.
        if (std::memcmp(data.data() + offset + 4, "IEND", 4) == 0)
            break;
        offset += 12 + length;
    }
    ReadState state;
    state.data = data;
    state.longestSide = longestSide;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state.errors, pngRecordErrorAndJump, pngIgnoreWarning);
    if (state.png)
        state.info = png_create_info_struct(state.png);
    struct Release {
        ReadState& state;
        // Runs on every return from here on, so the libpng structs are destroyed after errors too.
        ~Release() { png_destroy_read_struct(&state.png, &state.info, nullptr); }
    } release { state };
    if (!state.png || !state.info) {
        *failure = "libpng could not start";
        return std::nullopt;
    }
    if (!readHeader(&state)) {
        *failure = state.errors.reason();
        return std::nullopt;
    }
    // The row-bytes test confirms that the transforms give four bytes a pixel, for example 400
    // bytes for a width of 100.
    const uint32_t width = state.facts.width;
    const uint32_t height = state.facts.height;
    // libpng's user limits refuse a larger picture as it reads the header; checked again here,
    // since the rows below are allocated from these numbers.
    if (width == 0 || height == 0 || width > longestSide || height > longestSide
        || png_get_rowbytes(state.png, state.info) != size_t(width) * 4) {
        *failure = "the picture is larger than " + std::to_string(longestSide) + " pixels or not 8-bit RGBA";
        return std::nullopt;
    }
    // At most longestSide squared pixels of four bytes each; a longestSide of 512 allows 1 MiB.
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = rgba.data() + size_t(y) * width * 4;
    // The rows point into rgba, which must outlive readPixels.
    state.rows = rows.data();
    if (!readPixels(&state)) {
        *failure = state.errors.reason();
        return std::nullopt;
    }
    PNGThumbnailReader::Result result;
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(state.png, state.info, &texts, &count);
    for (int index = 0; index < count; ++index) {
        const png_text& text = texts[index];
        if (!text.key || !text.text)
            continue;
        // iTXt entries carry their length in itxt_length, and tEXt and zTXt entries carry it in
        // text_length.
        const size_t length = text.compression == PNG_ITXT_COMPRESSION_NONE || text.compression == PNG_ITXT_COMPRESSION_zTXt
                                  ? text.itxt_length
                                  : text.text_length;
        // emplace leaves an existing key untouched, so a repeated keyword keeps its first text.
        result.texts.emplace(text.key, std::string(text.text, length));
    }
    if (state.facts.hasAlpha)
        premultiply(rgba);
    // An opaque picture keeps the filler byte as a skipped fourth channel.
    result.image = Image::imageWithPixels(width, height, std::move(rgba),
                                          state.facts.hasAlpha ? ImageAlphaInfo::PremultipliedLast : ImageAlphaInfo::NoneSkipLast);
    return result;
}

} // namespace

std::optional<PNGThumbnailReader::Result> PNGThumbnailReader::read(std::span<const uint8_t> data, uint32_t longestSide,
                                                                   std::string* failure)
{
    std::string reason;
    std::optional<Result> result;
    try {
        result = readWhole(data, longestSide, &reason);
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
    }
    // failure may be null; it is written only when there is no result.
    if (!result && failure)
        *failure = reason;
    return result;
}

} // namespace platform
