#include "ImageDecoderSupport.h"

#include "ColorProfileConversion.h"
#include "FreedMemory.h"
#include "JPEGErrorManager.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace platform::image_decoding {

namespace {

// Everything the libjpeg calls touch; it lives outside the guarded calls, so a fatal error's jump
// skips no destructor. The ICC profile is malloc'ed by the library and freed here.
struct JPEGDecodeState {
    JPEGErrorManager errors;
    JPEGWorkLimit workLimit;
    jpeg_decompress_struct info {};
    bool created = false;
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    const uint8_t* exif = nullptr;
    size_t exifLength = 0;
    bool cmyk = false;
    bool grey = false;
    bool adobeInverted = false;

    ~JPEGDecodeState()
    {
        if (created)
            jpeg_destroy_decompress(&info);
        std::free(icc);
    }
};

std::string failureOf(const JPEGDecodeState& state) { return state.errors.reason(); }

// The smallest M/8 (libjpeg-turbo scales in eighths) whose output covers the reduced size in both
// directions; libjpeg rounds scaled sizes up, as here.
unsigned scaleEighthsFor(uint32_t width, uint32_t height, uint32_t maxPixelSize)
{
    const ReducedSize target = reducedSize(width, height, maxPixelSize);
    for (unsigned eighths = 1; eighths < 8; ++eighths) {
        if ((uint64_t(width) * eighths + 7) / 8 >= target.width && (uint64_t(height) * eighths + 7) / 8 >= target.height)
            return eighths;
    }
    return 8;
}

// Creates the decompressor over the data and reads the header with the markers the decoders use:
// the ICC profile and the EXIF block. The decode's output is set up as RGBX (CMYK for CMYK
// pictures, converted afterwards), at the scale for maxPixelSize (0: full size).
bool readHeader(JPEGDecodeState& state, std::span<const uint8_t> data, uint32_t maxPixelSize)
{
    state.errors.install();
    // Damaged data is reported once, with the result, rather than line by line.
    state.errors.logWarnings = false;
    state.info.err = &state.errors.pub;

    jpeg_decompress_struct* info = &state.info;
    JPEGDecodeState* s = &state;
    auto read = [&] {
        jpeg_create_decompress(info);
        s->created = true;
        s->workLimit.install(info);
        jpeg_mem_src(info, data.data(), static_cast<unsigned long>(data.size()));
        jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(info, TRUE);
        s->workLimit.limitScansForPicture(info);

        s->cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
        s->grey = info->jpeg_color_space == JCS_GRAYSCALE;
        s->adobeInverted = s->cmyk && info->saw_Adobe_marker;
        // libjpeg-turbo expands grey to RGB itself; CMYK and YCCK come out as CMYK and are converted here.
        info->out_color_space = s->cmyk ? JCS_CMYK : JCS_EXT_RGBX;
        if (maxPixelSize > 0) {
            info->scale_num = scaleEighthsFor(info->image_width, info->image_height, maxPixelSize);
            info->scale_denom = 8;
        }
        jpeg_calc_output_dimensions(info);

        jpeg_read_icc_profile(info, &s->icc, &s->iccLength);
        for (jpeg_saved_marker_ptr marker = info->marker_list; marker; marker = marker->next) {
            if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 && std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
                // The saved markers live until decompression finishes.
                s->exif = marker->data;
                s->exifLength = marker->data_length;
                break;
            }
        }
    };
    return state.errors.run(read);
}

} // namespace

HeaderResult readJPEGHeader(std::span<const uint8_t> data)
{
    if (data.size() > ULONG_MAX)
        return { std::nullopt, "the data is too large" };
    auto state = std::make_unique<JPEGDecodeState>();
    if (!readHeader(*state, data, 0))
        return { std::nullopt, failureOf(*state) };
    ImageHeader header;
    header.width = state->info.image_width;
    header.height = state->info.image_height;
    header.bitsPerSample = state->info.data_precision;
    header.colorModel = state->cmyk ? ImageHeader::ColorModel::CMYK
        : state->grey              ? ImageHeader::ColorModel::Gray
                                   : ImageHeader::ColorModel::RGB;
    header.iccProfile.assign(state->icc, state->icc + state->iccLength);
    if (state->exif)
        header.exif.assign(state->exif, state->exif + state->exifLength);
    return { std::move(header), {} };
}

DecodeResult decodeJPEG(std::span<const uint8_t> data, uint32_t maxPixelSize, RecycledPixels* storage)
{
    if (data.size() > ULONG_MAX)
        return DecodeResult::failed("the data is too large");

    auto state = std::make_unique<JPEGDecodeState>();
    jpeg_decompress_struct* info = &state->info;
    if (!readHeader(*state, data, maxPixelSize))
        return DecodeResult::failed(failureOf(*state));
    if (std::string refusal = sizeRefusal(info->image_width, info->image_height); !refusal.empty())
        return DecodeResult::failed(refusal);
    // Before the library sets up its buffers for the whole picture (progressive files keep every
    // coefficient): the data must be able to code it.
    if (!state->workLimit.limitToData(info, data.data() + data.size()))
        return DecodeResult::failed(JPEGWorkLimit::dataTooShortReason);
    const uint32_t width = info->output_width;
    const uint32_t height = info->output_height;

    ImageOrientation orientation = ImageOrientation::Up;
    if (state->exif)
        orientation = orientationFromExifBlock({ state->exif, state->exifLength });

    // Each row is added (zeroed) just before the library fills it, so a stream the watchdog stops
    // early never commits the size its header claims. Huffman-coded data has been held to that
    // size already, so the whole is reserved as address space at once; arithmetic-coded data
    // cannot be, so there the pixels grow with the rows.
    const uint64_t rowBytes = uint64_t(width) * 4;
    const uint64_t byteCount = rowBytes * height;
    const bool wholeIsBacked = !info->arith_code;
    std::vector<uint8_t> rgba = storage ? storage->take(byteCount) : std::vector<uint8_t>();
    if (wholeIsBacked) {
        rgba.reserve(byteCount);
        adviseHugePages(rgba.data(), byteCount);
    }
    bool unsupportedLayout = false;
    bool outOfMemory = false;
    auto decodePixels = [&] {
        jpeg_start_decompress(info);
        if (info->output_width != width || info->output_height != height || info->output_components != 4) {
            unsupportedLayout = true;
            return;
        }
        while (info->output_scanline < info->output_height) {
            try {
                growPixelsForRows(rgba, rowBytes * (uint64_t(info->output_scanline) + 1), byteCount, wholeIsBacked);
            } catch (const std::bad_alloc&) {
                outOfMemory = true;
                return;
            }
            JSAMPROW row = rgba.data() + uint64_t(info->output_scanline) * rowBytes;
            if (jpeg_read_scanlines(info, &row, 1) != 1)
                return; // cannot happen with a memory source; stop rather than spin
        }
        jpeg_finish_decompress(info);
    };
    if (!state->errors.run(decodePixels))
        return DecodeResult::failed(failureOf(*state));
    if (unsupportedLayout)
        return DecodeResult::failed("unsupported colour layout");
    if (outOfMemory)
        return DecodeResult::failed("out of memory");
    // Rows a stream that stopped early never reached stay zero.
    rgba.resize(byteCount);

    const std::span<const uint8_t> icc(state->icc, state->iccLength);

    std::string warning;
    if (state->errors.warningCount > 0)
        warning = std::string("damaged data, decoded what was readable (") + state->errors.firstWarning + ")";
    DecodeResult result;
    if (state->cmyk) {
        std::string failure;
        if (!ColorProfileConversion::convertCMYKToSRGB(icc, state->adobeInverted, rgba, &failure))
            warning += (warning.empty() ? "" : "; ") + ("colour profile ignored: " + failure);
        result = finishImage(width, height, std::move(rgba), DecodedAlpha::None, {}, false, orientation, storage);
    } else {
        result = finishImage(width, height, std::move(rgba), DecodedAlpha::None, icc, state->grey, orientation, storage);
    }
    if (!warning.empty())
        result.warning = result.warning.empty() ? warning : warning + "; " + result.warning;
    result.damaged = state->errors.warningCount > 0;
    return result;
}

} // namespace platform::image_decoding
