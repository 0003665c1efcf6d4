#include "ImageDecoderSupport.h"

#include "ImageDecoder.h"
#include "PNGErrorHandling.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::image_decoding {

namespace {

// Everything the libpng calls touch. It belongs to decodePNG, outside the functions that call
// setjmp, so its fields keep their values across a jump; those functions hold no C++ objects whose
// destructors a jump would skip. Pointers are malloc'ed and freed by release().
struct PNGDecodeState {
    png_structp png;
    png_infop info;
    const uint8_t* data;
    size_t size;
    size_t offset;
    PNGErrorRecord errors;
    uint32_t width;
    uint32_t height;
    bool hasAlpha;
    bool grey;
    int storedBitDepth;
    uint8_t* pixels;
    png_bytep* rows;
    uint8_t* icc;
    size_t iccLength;
    uint8_t* exif;
    size_t exifLength;

    void release()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        png = nullptr;
        info = nullptr;
        std::free(pixels);
        std::free(rows);
        std::free(icc);
        std::free(exif);
        pixels = nullptr;
        rows = nullptr;
        icc = nullptr;
        exif = nullptr;
    }
};

void pngRead(png_structp png, png_bytep destination, size_t length)
{
    auto* state = static_cast<PNGDecodeState*>(png_get_io_ptr(png));
    if (length > state->size - state->offset)
        png_error(png, "the data ends early");
    std::memcpy(destination, state->data + state->offset, length);
    state->offset += length;
}

void copyChunk(const png_const_bytep source, size_t length, uint8_t** destination, size_t* destinationLength)
{
    if (!source || length == 0 || *destination)
        return;
    *destination = static_cast<uint8_t*>(std::malloc(length));
    if (*destination) {
        std::memcpy(*destination, source, length);
        *destinationLength = length;
    }
}

void copyExif(PNGDecodeState* state)
{
#ifdef PNG_eXIf_SUPPORTED
    png_bytep exif = nullptr;
    png_uint_32 length = 0;
    if (png_get_eXIf_1(state->png, state->info, &length, &exif) & PNG_INFO_eXIf)
        copyChunk(exif, length, &state->exif, &state->exifLength);
#else
    (void)state;
#endif
}

bool readPNGInfo(PNGDecodeState* state)
{
    if (setjmp(png_jmpbuf(state->png)))
        return false;
    png_set_read_fn(state->png, state, pngRead);
    png_set_user_limits(state->png, ImageDecoder::maximumSide, ImageDecoder::maximumSide);
    png_read_info(state->png, state->info);
    state->width = png_get_image_width(state->png, state->info);
    state->height = png_get_image_height(state->png, state->info);

    const int colorType = png_get_color_type(state->png, state->info);
    state->storedBitDepth = png_get_bit_depth(state->png, state->info);
    const bool hasTransparency = png_get_valid(state->png, state->info, PNG_INFO_tRNS);
    state->grey = !(colorType & PNG_COLOR_MASK_COLOR);
    state->hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || hasTransparency;
    // Everything becomes 8-bit RGBA: palettes and low bit depths expanded, tRNS made alpha,
    // 16 bits scaled (rounded) to 8, grey spread to RGB, opaque images given a filler byte.
    png_set_expand(state->png);
    png_set_scale_16(state->png);
    if (!(colorType & PNG_COLOR_MASK_COLOR))
        png_set_gray_to_rgb(state->png);
    if (!state->hasAlpha)
        png_set_filler(state->png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(state->png);
    png_read_update_info(state->png, state->info);

    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(state->png, state->info, &name, &compression, &profile, &profileLength) & PNG_INFO_iCCP)
        copyChunk(profile, profileLength, &state->icc, &state->iccLength);
    copyExif(state);
    return true;
}

bool readPNGPixels(PNGDecodeState* state)
{
    if (setjmp(png_jmpbuf(state->png)))
        return false;
    if (png_get_rowbytes(state->png, state->info) != size_t(state->width) * 4)
        png_error(state->png, "unexpected row size after the transformations");
    state->pixels = static_cast<uint8_t*>(std::malloc(size_t(state->width) * state->height * 4));
    state->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * state->height));
    if (!state->pixels || !state->rows)
        png_error(state->png, "out of memory");
    for (uint32_t y = 0; y < state->height; ++y)
        state->rows[y] = state->pixels + size_t(y) * state->width * 4;
    png_read_image(state->png, state->rows);
    return true;
}

// The chunks after the image data (an eXIf may come there). Damage here does not spoil the
// pixels, which are complete, so it is not a failure.
void readPNGEnd(PNGDecodeState* state)
{
    if (setjmp(png_jmpbuf(state->png)))
        return;
    png_read_end(state->png, state->info);
    copyExif(state);
}

// The state with its libpng structures, released when the owner goes.
struct PNGDecoding {
    std::unique_ptr<PNGDecodeState> state;
    ~PNGDecoding()
    {
        if (state)
            state->release();
    }
};

// Starts libpng over the data and reads everything up to the image data. Empty, with the reason,
// when that fails.
std::string startPNG(PNGDecoding& decoding, std::span<const uint8_t> data)
{
    decoding.state = std::make_unique<PNGDecodeState>();
    PNGDecodeState* state = decoding.state.get();
    std::memset(state, 0, sizeof(PNGDecodeState));
    state->data = data.data();
    state->size = data.size();
    state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state->errors, pngRecordErrorAndJump, pngIgnoreWarning);
    if (!state->png)
        return "libpng could not start";
    state->info = png_create_info_struct(state->png);
    if (!state->info)
        return "libpng could not start";
    if (!readPNGInfo(state))
        return state->errors.reason();
    return {};
}

} // namespace

HeaderResult readPNGHeader(std::span<const uint8_t> data)
{
    PNGDecoding decoding;
    if (std::string failure = startPNG(decoding, data); !failure.empty())
        return { std::nullopt, failure };
    const PNGDecodeState& state = *decoding.state;
    ImageHeader header;
    header.width = state.width;
    header.height = state.height;
    header.bitsPerSample = state.storedBitDepth;
    header.hasAlpha = state.hasAlpha;
    header.colorModel = state.grey ? ImageHeader::ColorModel::Gray : ImageHeader::ColorModel::RGB;
    if (state.icc)
        header.iccProfile.assign(state.icc, state.icc + state.iccLength);
    // An eXIf after the image data is not reached without decoding; the one before it is.
    if (state.exif)
        header.exif.assign(state.exif, state.exif + state.exifLength);
    return { std::move(header), {} };
}

DecodeResult decodePNG(std::span<const uint8_t> data)
{
    PNGDecoding decoding;
    if (std::string failure = startPNG(decoding, data); !failure.empty())
        return DecodeResult::failed(failure);
    PNGDecodeState* const state = decoding.state.get();
    if (std::string refusal = sizeRefusal(state->width, state->height); !refusal.empty())
        return DecodeResult::failed(refusal);
    if (!readPNGPixels(state))
        return DecodeResult::failed(state->errors.reason());
    readPNGEnd(state);

    const size_t byteCount = size_t(state->width) * state->height * 4;
    std::vector<uint8_t> rgba(state->pixels, state->pixels + byteCount);
    const ImageOrientation orientation = state->exif ? orientationFromExifBlock({ state->exif, state->exifLength })
                                                     : ImageOrientation::Up;
    return finishImage(state->width, state->height, std::move(rgba),
                       state->hasAlpha ? DecodedAlpha::Straight : DecodedAlpha::None,
                       std::span<const uint8_t>(state->icc, state->iccLength), state->grey, orientation);
}

} // namespace platform::image_decoding
