#include "ImageDecoderSupport.h"

#include "ImageDecoder.h"
#include "PNGErrorHandling.h"
#include "PNGReadSetup.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::image_decoding {

namespace {

// No deflate stream inflates more than 1032 times: its best case codes a 258-byte match in two bits.
constexpr uint64_t maximumInflationRatio = 1032;

// Everything the libpng calls touch. It belongs to decodePNG, outside the functions that call
// setjmp, so its fields keep their values across a jump; those functions hold no C++ objects whose
// destructors a jump would skip. Pointers are malloc'ed and freed by release().
struct PNGDecodeState {
    png_structp png;
    png_infop info;
    const uint8_t* data;
    size_t size;
    size_t offset;
    // Bytes still arriving, read in place of `data` when set; furthestRead is the end of what
    // libpng was given of them.
    IncomingByteSource* incoming;
    uint64_t furthestRead;
    PNGErrorRecord errors;
    PNGHeaderFacts header;
    uint64_t imageDataBytes; // the IDAT chunks' payloads
    std::vector<uint8_t>* output; // filled row by row when the image is not interlaced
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
    if (state->incoming) {
        if (!state->incoming->read(destination, state->offset, length))
            png_error(png, "the data ends early");
        state->furthestRead = state->offset + length;
    } else {
        if (length > state->size - state->offset)
            png_error(png, "the data ends early");
        std::memcpy(destination, state->data + state->offset, length);
    }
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
    state->header = pngReadHeaderAsRGBA(state->png, state->info, ImageDecoder::maximumSide);
    pngCopyColorProfile(state->png, state->info, &state->icc, &state->iccLength);
    copyExif(state);
    return true;
}

// A picture that is not interlaced goes row by row into the output, whose capacity the caller
// reserved: each row is added just before libpng fills it, so memory follows the decoded data and
// a stream that fails early never commits the whole picture. An interlaced one needs every row from
// the first pass on, in a buffer of libpng's rows that the caller then copies.
bool readPNGPixels(PNGDecodeState* state)
{
    if (setjmp(png_jmpbuf(state->png)))
        return false;
    const size_t rowBytes = size_t(state->header.width) * 4;
    if (png_get_rowbytes(state->png, state->info) != rowBytes)
        png_error(state->png, "unexpected row size after the transformations");
    if (state->header.passes == 1) {
        for (uint32_t y = 0; y < state->header.height; ++y) {
            state->output->resize(rowBytes * (size_t(y) + 1));
            png_read_row(state->png, state->output->data() + rowBytes * y, nullptr);
        }
        return true;
    }
    state->pixels = static_cast<uint8_t*>(std::malloc(size_t(state->header.width) * state->header.height * 4));
    state->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * state->header.height));
    if (!state->pixels || !state->rows)
        png_error(state->png, "out of memory");
    for (uint32_t y = 0; y < state->header.height; ++y)
        state->rows[y] = state->pixels + size_t(y) * state->header.width * 4;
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

uint32_t bigEndian32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

struct ChunkWalk {
    size_t completeLength = 0; // the data up to the end of the last chunk that is there whole
    uint64_t imageDataBytes = 0;
};

// Walks the chunks without reading them. libpng allocates a chunk's length before it reads the
// chunk, so a chunk that the data cannot hold is never shown to it: it gets the data only up to the
// last whole chunk and reports a short file there, which fails the decode as the cut would have.
ChunkWalk walkChunks(std::span<const uint8_t> data)
{
    ChunkWalk walk;
    constexpr size_t signatureLength = 8;
    size_t offset = signatureLength;
    walk.completeLength = std::min(data.size(), signatureLength);
    while (offset + 12 <= data.size()) {
        const uint64_t length = bigEndian32(data.data() + offset);
        if (length > data.size() - offset - 12)
            break;
        const uint8_t* type = data.data() + offset + 4;
        if (std::memcmp(type, "IDAT", 4) == 0)
            walk.imageDataBytes += length;
        offset += size_t(length) + 12;
        walk.completeLength = offset;
        if (std::memcmp(type, "IEND", 4) == 0)
            break;
    }
    return walk;
}

// Starts libpng over the data and reads everything up to the image data. Empty, with the reason,
// when that fails.
std::string startPNG(PNGDecoding& decoding, std::span<const uint8_t> data, IncomingByteSource* incoming = nullptr)
{
    decoding.state = std::make_unique<PNGDecodeState>();
    PNGDecodeState* state = decoding.state.get();
    std::memset(state, 0, sizeof(PNGDecodeState));
    if (incoming) {
        state->incoming = incoming;
    } else {
        const ChunkWalk walk = walkChunks(data);
        state->data = data.data();
        state->size = walk.completeLength;
        state->imageDataBytes = walk.imageDataBytes;
    }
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
    header.width = state.header.width;
    header.height = state.header.height;
    header.bitsPerSample = state.header.storedBitDepth;
    header.hasAlpha = state.header.hasAlpha;
    header.colorModel = state.header.grey ? ImageHeader::ColorModel::Gray : ImageHeader::ColorModel::RGB;
    if (state.icc)
        header.iccProfile.assign(state.icc, state.icc + state.iccLength);
    // An eXIf after the image data is not reached without decoding; the one before it is.
    if (state.exif)
        header.exif.assign(state.exif, state.exif + state.exifLength);
    return { std::move(header), {} };
}

namespace {

uint64_t storedBytesOf(const PNGHeaderFacts& header)
{
    const uint64_t storedBits = uint64_t(header.storedChannels) * uint64_t(header.storedBitDepth);
    return uint64_t(header.width) * header.height * storedBits / 8;
}

// The rows as stored (before libpng's filter bytes, which only add) cannot come out of image data
// that inflates to less.
bool imageDataTooShort(uint64_t storedBytes, uint64_t imageDataBytes) { return storedBytes > imageDataBytes * maximumInflationRatio; }

constexpr const char* imageDataTooShortReason = "the image data is too short for the size of the picture";

// The pixels and what follows them, once the header is read and the size accepted.
DecodeResult decodePNGPixels(PNGDecodeState* const state)
{
    const size_t byteCount = size_t(state->header.width) * state->header.height * 4;
    std::vector<uint8_t> rgba;
    if (state->header.passes == 1)
        rgba.reserve(byteCount); // the image data can hold it; readPNGPixels commits it row by row
    state->output = &rgba;
    if (!readPNGPixels(state))
        return DecodeResult::failed(state->errors.reason());
    readPNGEnd(state);
    if (state->pixels) {
        rgba.assign(state->pixels, state->pixels + byteCount);
        std::free(state->pixels);
        state->pixels = nullptr;
    }
    const ImageOrientation orientation = state->exif ? orientationFromExifBlock({ state->exif, state->exifLength })
                                                     : ImageOrientation::Up;
    return finishImage(state->header.width, state->header.height, std::move(rgba),
                       state->header.hasAlpha ? DecodedAlpha::Straight : DecodedAlpha::None,
                       std::span<const uint8_t>(state->icc, state->iccLength), state->header.grey, orientation);
}

} // namespace

DecodeResult decodePNG(std::span<const uint8_t> data)
{
    PNGDecoding decoding;
    if (std::string failure = startPNG(decoding, data); !failure.empty())
        return DecodeResult::failed(failure);
    PNGDecodeState* const state = decoding.state.get();
    if (std::string refusal = sizeRefusal(state->header.width, state->header.height); !refusal.empty())
        return DecodeResult::failed(refusal);
    if (imageDataTooShort(storedBytesOf(state->header), state->imageDataBytes))
        return DecodeResult::failed(imageDataTooShortReason);
    return decodePNGPixels(state);
}

IncomingPNGDecode decodeIncomingPNG(IncomingByteSource& source)
{
    IncomingPNGDecode decode;
    PNGDecoding decoding;
    try {
        if (std::string failure = startPNG(decoding, {}, &source); !failure.empty()) {
            decode.result = DecodeResult::failed(failure);
        } else if (std::string refusal = sizeRefusal(decoding.state->header.width, decoding.state->header.height); !refusal.empty()) {
            decode.result = DecodeResult::failed(refusal);
        } else {
            // The image data's length is known once every chunk has come; until then the rows are
            // committed as they decode, so a short stream fails before it commits the picture.
            decode.readPixels = true;
            decode.storedBytes = storedBytesOf(decoding.state->header);
            decode.result = decodePNGPixels(decoding.state.get());
        }
    } catch (const std::bad_alloc&) {
        decode.result = DecodeResult::failed("out of memory");
    }
    if (decoding.state)
        decode.furthestRead = decoding.state->furthestRead;
    return decode;
}

DecodeResult finishIncomingPNG(IncomingPNGDecode decode, std::span<const uint8_t> data)
{
    // Whole, the data reaches libpng only up to the end of its last whole chunk: a decode given
    // bytes beyond it may have read what the whole decode fails on.
    const ChunkWalk walk = walkChunks(data);
    if (decode.furthestRead > walk.completeLength)
        return decodePNG(data);
    if (decode.readPixels && imageDataTooShort(decode.storedBytes, walk.imageDataBytes))
        return DecodeResult::failed(imageDataTooShortReason);
    return std::move(decode.result);
}

} // namespace platform::image_decoding
