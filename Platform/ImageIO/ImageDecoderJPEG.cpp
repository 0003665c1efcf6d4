#include "ImageDecoderSupport.h"

#include "ColorProfileConversion.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <memory>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace platform::image_decoding {

namespace {

// libjpeg reports fatal errors by calling error_exit, which must not return: it keeps the message
// and jumps back to the setjmp of the function that made the libjpeg call.
struct JPEGErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char firstError[JMSG_LENGTH_MAX];
    char firstWarning[JMSG_LENGTH_MAX];
    long warningCount;
};

void jpegErrorExit(j_common_ptr info)
{
    auto* errors = reinterpret_cast<JPEGErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->firstError);
    std::longjmp(errors->jump, 1);
}

// Warnings (level -1) are the signs of damaged data that libjpeg works around, such as a stream
// cut short; the first one is kept for the log. Trace messages are dropped.
void jpegEmitMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return;
    auto* errors = reinterpret_cast<JPEGErrorManager*>(info->err);
    if (errors->warningCount++ == 0)
        (*info->err->format_message)(info, errors->firstWarning);
}

// A failure found here rather than by libjpeg leaves the same way libjpeg's own do.
[[noreturn]] void failJPEG(j_decompress_ptr info, const char* reason)
{
    auto* errors = reinterpret_cast<JPEGErrorManager*>(info->err);
    std::snprintf(errors->firstError, JMSG_LENGTH_MAX, "%s", reason);
    std::longjmp(errors->jump, 1);
}

// A progressive stream may hold any number of scans, and a damaged or hostile one can make libjpeg
// spend minutes on them. No real encoder writes more than a few dozen.
constexpr int maximumScanCount = 500;

void jpegProgress(j_common_ptr info)
{
    if (!info->is_decompressor)
        return;
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > maximumScanCount) {
        failJPEG(decompress, "too many scans");
    }
}

// The memory libjpeg may take for itself (a progressive image keeps all its coefficients), beyond
// the pixels it decodes into ours.
constexpr long maximumLibJPEGMemory = 1L << 30;

// Everything the libjpeg calls touch. It belongs to decodeJPEG, outside the functions that call
// setjmp, so its fields keep their values across a jump; those functions hold no C++ objects whose
// destructors a jump would skip. Pointers are malloc'ed and freed by release().
struct JPEGDecodeState {
    jpeg_decompress_struct info;
    JPEGErrorManager errors;
    jpeg_progress_mgr progress;
    bool created;
    uint8_t* pixels;
    JOCTET* icc;
    unsigned int iccLength;
    uint8_t* exif;
    size_t exifLength;
    bool cmyk;
    bool grey;
    bool adobeInverted;

    void release()
    {
        if (created)
            jpeg_destroy_decompress(&info);
        created = false;
        std::free(pixels);
        std::free(icc);
        std::free(exif);
        pixels = nullptr;
        icc = nullptr;
        exif = nullptr;
    }
};

bool readJPEGHeader(JPEGDecodeState* state, const uint8_t* data, unsigned long size)
{
    jpeg_decompress_struct* info = &state->info;
    if (setjmp(state->errors.jump))
        return false;
    jpeg_create_decompress(info);
    state->created = true;
    info->progress = &state->progress;
    info->mem->max_memory_to_use = maximumLibJPEGMemory;
    jpeg_mem_src(info, data, size);
    jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(info, TRUE);

    state->cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    state->grey = info->jpeg_color_space == JCS_GRAYSCALE;
    state->adobeInverted = state->cmyk && info->saw_Adobe_marker;
    // libjpeg-turbo expands grey to RGB itself; CMYK and YCCK come out as CMYK and are converted here.
    info->out_color_space = state->cmyk ? JCS_CMYK : JCS_EXT_RGBX;

    jpeg_read_icc_profile(info, &state->icc, &state->iccLength);
    for (jpeg_saved_marker_ptr marker = info->marker_list; marker; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 && std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
            state->exif = static_cast<uint8_t*>(std::malloc(marker->data_length));
            if (state->exif) {
                std::memcpy(state->exif, marker->data, marker->data_length);
                state->exifLength = marker->data_length;
            }
            break;
        }
    }
    return true;
}

bool decodeJPEGPixels(JPEGDecodeState* state)
{
    jpeg_decompress_struct* info = &state->info;
    if (setjmp(state->errors.jump))
        return false;
    jpeg_start_decompress(info);
    if (info->output_width != info->image_width || info->output_height != info->image_height || info->output_components != 4)
        failJPEG(info, "unsupported colour layout");
    const size_t width = info->output_width;
    // Zeroed, so rows a damaged stream never reaches hold defined values.
    state->pixels = static_cast<uint8_t*>(std::calloc(width * info->output_height, 4));
    if (!state->pixels)
        failJPEG(info, "out of memory");
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = state->pixels + size_t(info->output_scanline) * width * 4;
        if (jpeg_read_scanlines(info, &row, 1) != 1)
            return true; // cannot happen with a memory source; stop rather than spin
    }
    jpeg_finish_decompress(info);
    return true;
}

} // namespace

DecodeResult decodeJPEG(std::span<const uint8_t> data)
{
    if (data.size() > ULONG_MAX)
        return DecodeResult::failed("the data is too large");

    auto state = std::make_unique<JPEGDecodeState>();
    std::memset(state.get(), 0, sizeof(JPEGDecodeState));
    state->info.err = jpeg_std_error(&state->errors.manager);
    state->errors.manager.error_exit = jpegErrorExit;
    state->errors.manager.emit_message = jpegEmitMessage;
    state->progress.progress_monitor = jpegProgress;
    struct Release {
        JPEGDecodeState* state;
        ~Release() { state->release(); }
    } release { state.get() };

    if (!readJPEGHeader(state.get(), data.data(), static_cast<unsigned long>(data.size())))
        return DecodeResult::failed(state->errors.firstError[0] ? state->errors.firstError : "libjpeg failed");
    const uint32_t width = state->info.image_width;
    const uint32_t height = state->info.image_height;
    if (std::string refusal = sizeRefusal(width, height); !refusal.empty())
        return DecodeResult::failed(refusal);
    if (!decodeJPEGPixels(state.get()))
        return DecodeResult::failed(state->errors.firstError[0] ? state->errors.firstError : "libjpeg failed");

    std::vector<uint8_t> rgba(state->pixels, state->pixels + size_t(width) * height * 4);
    std::free(state->pixels);
    state->pixels = nullptr;
    const std::span<const uint8_t> icc(state->icc, state->iccLength);
    ImageOrientation orientation = ImageOrientation::Up;
    if (state->exif)
        orientation = orientationFromExifBlock({ state->exif, state->exifLength });

    std::string warning;
    if (state->errors.warningCount > 0)
        warning = std::string("damaged data, decoded what was readable (") + state->errors.firstWarning + ")";
    DecodeResult result;
    if (state->cmyk) {
        std::string failure;
        if (!ColorProfileConversion::convertCMYKToSRGB(icc, state->adobeInverted, rgba, &failure))
            warning += (warning.empty() ? "" : "; ") + ("colour profile ignored: " + failure);
        result = finishImage(width, height, std::move(rgba), DecodedAlpha::None, {}, false, orientation);
    } else {
        result = finishImage(width, height, std::move(rgba), DecodedAlpha::None, icc, state->grey, orientation);
    }
    if (!warning.empty())
        result.warning = result.warning.empty() ? warning : warning + "; " + result.warning;
    return result;
}

} // namespace platform::image_decoding
