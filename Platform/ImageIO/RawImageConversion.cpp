/*
 * Develops camera raw files with libraw, re-encodes them as JPEG and builds upright thumbnails.
 * develop opens a buffer and refuses oversize files or damaged slices before unpacking. It then
 * runs libraw's processing to 8-bit sRGB, checks the layout of the memory image and hands it to
 * ImageEncoder with an sRGB profile. previewOf maps a file and tries the embedded preview first,
 * falling back to develop followed by a JPEG decode. The public entry points turn every exception
 * into a failure reason.
 */
#include "RawImageConversion.h"

#include "ColorProfileConversion.h"
#include "ImageDecoder.h"
#include "ImageDecoderSupport.h"
#include "ImageDrawing.h"
#include "ImageEncoder.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>

namespace platform {

namespace {

void setFailure(std::string* failure, std::string reason)
{
    // A null failure pointer means the caller does not want the reason.
    if (failure)
        *failure = std::move(reason);
}

// libraw's default handlers write damaged-data and progress reports to standard error; the caller
// learns of a failure from the result instead.
void ignoreDataError(void*, const char*, const int) { }
// Returning zero lets libraw go on with its work.
int continueProgress(void*, LibRaw_progress, int, int) { return 0; }

struct ProcessedImageRelease {
    // Images from dcraw_make_mem_image and dcraw_make_mem_thumb are released with libraw's
    // matching call.
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

// For example "cannot open the raw data: " followed by libraw's text for the code.
std::string libRawReason(const char* stage, int code) { return std::string(stage) + ": " + libraw_strerror(code); }

// The raw mosaic and the developed picture are the two large allocations; both are checked
// against the limits before libraw makes either.
std::string sizeRefusal(const libraw_image_sizes_t& sizes)
{
    // Widths and heights are widened first, so their products cannot overflow 32 bits.
    const uint64_t rawPixels = uint64_t(sizes.raw_width) * sizes.raw_height;
    const uint64_t outputPixels = uint64_t(sizes.width) * sizes.height;
    if (sizes.width == 0 || sizes.height == 0 || rawPixels == 0)
        return "the raw image is empty";
    // Example: a 20000 x 12000 mosaic is 240 million pixels, over the 200 million limit, so it is
    // refused.
    if (rawPixels > RawImageConversion::maximumPixelCount || outputPixels > RawImageConversion::maximumPixelCount
        || sizes.width > ImageDecoder::maximumSide || sizes.height > ImageDecoder::maximumSide)
        return "the raw image is too large (" + std::to_string(sizes.raw_width) + " x " + std::to_string(sizes.raw_height) + ")";
    return {};
}

// libraw of this age divides by the slice widths of a Canon raw's lossless data without checking
// them: a file whose slice tag names a width of zero would end the process (SIGFPE) during unpack.
class CheckedLibRaw : public LibRaw {
public:
    using LibRaw::LibRaw;

    // Empty when what was read may be unpacked, else why not.
    std::string unpackRefusal() const
    {
        const ushort* slices = libraw_internal_data.unpacker_data.cr2_slice;
        // For instance, slices {1, 0, 1000} are refused, while a file whose first slice entry is
        // zero passes.
        if (slices[0] != 0 && (slices[1] == 0 || slices[2] == 0))
            return "the raw data's slices are damaged";
        return {};
    }
};

std::optional<Data> develop(std::span<const uint8_t> raw, float quality, std::string* failure)
{
    // An empty buffer fails before libraw is created.
    if (raw.empty()) {
        setFailure(failure, "no raw data");
        return std::nullopt;
    }
    // The processor holds several hundred kilobytes of state: on the heap, not the stack.
    auto processor = std::make_unique<CheckedLibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    processor->set_dataerror_handler(ignoreDataError, nullptr);
    processor->set_progress_handler(continueProgress, nullptr);
    libraw_output_params_t& params = processor->imgdata.params;
    // libraw's own ceiling for any one allocation, in megabytes: a 200-megapixel raw of four
    // 16-bit samples a pixel needs 1.6 GB.
    params.max_raw_memory_mb = 2048;

    // libraw reads the buffer only; its interface predates const.
    int code = processor->open_buffer(const_cast<uint8_t*>(raw.data()), raw.size());
    if (code != LIBRAW_SUCCESS) {
        setFailure(failure, libRawReason("cannot open the raw data", code));
        return std::nullopt;
    }
    // Both checks use what open_buffer read from the headers, before unpack allocates the mosaic.
    if (std::string refusal = sizeRefusal(processor->imgdata.sizes); !refusal.empty() || !(refusal = processor->unpackRefusal()).empty()) {
        setFailure(failure, refusal);
        return std::nullopt;
    }
    code = processor->unpack();
    if (code != LIBRAW_SUCCESS) {
        setFailure(failure, libRawReason("cannot unpack the raw data", code));
        return std::nullopt;
    }
    // dcraw_process reads these output settings, so they must be set before it runs.
    params.output_color = 1; // sRGB
    params.output_bps = 8;
    params.use_camera_wb = 1;
    code = processor->dcraw_process();
    if (code != LIBRAW_SUCCESS) {
        setFailure(failure, libRawReason("cannot develop the raw data", code));
        return std::nullopt;
    }
    // The memory image has the file's orientation applied (libraw flips it as it copies out).
    code = LIBRAW_SUCCESS;
    // code is reset first, so the check below reads only what this call reports.
    std::unique_ptr<libraw_processed_image_t, ProcessedImageRelease> image(processor->dcraw_make_mem_image(&code));
    if (!image || code != LIBRAW_SUCCESS) {
        setFailure(failure, libRawReason("cannot make the developed image", code));
        return std::nullopt;
    }
    const uint64_t width = image->width;
    const uint64_t height = image->height;
    const unsigned colors = image->colors;
    // The copies below read width x height x colors bytes, so the buffer must hold them; 6000 x
    // 4000 x 3 needs 72,000,000 bytes.
    if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || (colors != 1 && colors != 3) || width == 0 || height == 0
        || width > ImageDecoder::maximumSide || height > ImageDecoder::maximumSide
        || uint64_t(image->data_size) < width * height * colors) {
        setFailure(failure, "the developed image has an unexpected layout");
        return std::nullopt;
    }

    Error error;
    std::optional<Data> jpeg;
    const Data profile = ColorProfileConversion::sRGBProfileData();
    if (colors == 1) {
        // Grey rows are encoded straight from libraw's buffer at one byte a pixel, so the stride
        // is the width.
        jpeg = ImageEncoder::JPEGRepresentation(image->data, uint32_t(width), uint32_t(height), width,
                                                EncoderPixelLayout::Grey, quality, &error, profile);
    } else {
        // Colour is spread to four bytes a pixel with an opaque fourth byte, the layout
        // RGBXSkipLast names, so the stride is width x 4.
        std::vector<uint8_t> rgbx(width * height * 4);
        const uint8_t* source = image->data;
        for (uint64_t i = 0; i < width * height; ++i) {
            rgbx[i * 4] = source[i * 3];
            rgbx[i * 4 + 1] = source[i * 3 + 1];
            rgbx[i * 4 + 2] = source[i * 3 + 2];
            rgbx[i * 4 + 3] = 255;
        }
        // libraw's copy is no longer read, so it is freed before encoding to lower peak memory.
        image.reset();
        jpeg = ImageEncoder::JPEGRepresentation(rgbx.data(), uint32_t(width), uint32_t(height), width * 4,
                                                EncoderPixelLayout::RGBXSkipLast, quality, &error, profile);
    }
    // Only a failed encode writes failure, with the encoder's description.
    if (!jpeg)
        setFailure(failure, error.description);
    return jpeg;
}

// libraw's flip (0, 3, 5, 6) as the platform's orientation.
ImageOrientation orientationOfFlip(int flip)
{
    // Any other value, 0 included, maps to Up.
    switch (flip) {
    case 3: return ImageOrientation::Down;
    case 5: return ImageOrientation::Left;
    case 6: return ImageOrientation::Right;
    default: return ImageOrientation::Up;
    }
}

// The embedded preview, its orientation the raw file's; null when there is none libraw hands out
// or it does not cover `needed` on its longer side.
std::shared_ptr<Image> embeddedPreview(std::span<const uint8_t> raw, uint32_t maxPixelSize, std::string* failure)
{
    // This processor calls only unpack_thumb, never unpack.
    auto processor = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    processor->set_dataerror_handler(ignoreDataError, nullptr);
    processor->set_progress_handler(continueProgress, nullptr);
    processor->imgdata.params.max_raw_memory_mb = 2048;
    int code = processor->open_buffer(const_cast<uint8_t*>(raw.data()), raw.size());
    if (code != LIBRAW_SUCCESS) {
        setFailure(failure, libRawReason("cannot open the raw data", code));
        return nullptr;
    }
    const libraw_image_sizes_t& sizes = processor->imgdata.sizes;
    // These are the sizes open_buffer read from the file's headers.
    const uint32_t longer = std::max<uint32_t>(sizes.width, sizes.height);
    // Example: maxPixelSize 1024 on a 6000 x 4000 raw needs 1024, so a 1616 x 1080 preview serves;
    // with maxPixelSize 8000 the preview must reach 6000.
    const uint32_t needed = std::min(maxPixelSize, longer);
    const libraw_thumbnail_t& thumbnail = processor->imgdata.thumbnail;
    // A preview smaller than needed is not unpacked at all.
    if (std::max<uint32_t>(thumbnail.twidth, thumbnail.theight) < needed || processor->unpack_thumb() != LIBRAW_SUCCESS)
        return nullptr;
    code = LIBRAW_SUCCESS;
    std::unique_ptr<libraw_processed_image_t, ProcessedImageRelease> preview(processor->dcraw_make_mem_thumb(&code));
    if (!preview || code != LIBRAW_SUCCESS)
        return nullptr;
    const ImageOrientation orientation = orientationOfFlip(sizes.flip);
    std::shared_ptr<Image> image;
    // A JPEG preview is decoded with maxPixelSize as its limit. A bitmap must be 8-bit RGB, and
    // its data must cover width x height x 3 bytes, before it is copied.
    if (preview->type == LIBRAW_IMAGE_JPEG) {
        const image_decoding::DecodeResult decoded
            = image_decoding::decodeJPEG(std::span<const uint8_t>(preview->data, preview->data_size), maxPixelSize);
        image = decoded.image;
    } else if (preview->type == LIBRAW_IMAGE_BITMAP && preview->bits == 8 && preview->colors == 3 && preview->width > 0
               && preview->height > 0 && preview->width <= ImageDecoder::maximumSide && preview->height <= ImageDecoder::maximumSide
               && uint64_t(preview->data_size) >= uint64_t(preview->width) * preview->height * 3) {
        const uint64_t pixels = uint64_t(preview->width) * preview->height;
        std::vector<uint8_t> rgba(pixels * 4);
        for (uint64_t i = 0; i < pixels; ++i) {
            rgba[i * 4] = preview->data[i * 3];
            rgba[i * 4 + 1] = preview->data[i * 3 + 1];
            rgba[i * 4 + 2] = preview->data[i * 3 + 2];
            rgba[i * 4 + 3] = 255;
        }
        image = Image::imageWithPixels(preview->width, preview->height, std::move(rgba), ImageAlphaInfo::NoneSkipLast);
    }
    // The decoded or copied picture is checked against needed once more, because only the
    // preview's stated size was checked before.
    if (!image || std::max(image->pixelWidth(), image->pixelHeight()) < std::min(needed, maxPixelSize))
        return nullptr;
    // The picture is wrapped with the raw file's orientation at scale 1.
    return Image::imageWithImage_orientation_scale(*image, orientation, 1);
}

std::shared_ptr<Image> previewOf(const std::string& path, uint32_t maxPixelSize, std::string* failure)
{
    std::string reason;
    // A file that cannot be opened fails with the opener's reason.
    const auto data = image_decoding::MappedImageFile::open(path, &reason);
    if (!data) {
        setFailure(failure, reason);
        return nullptr;
    }
    // When the embedded preview fails, failure may hold its reason; develop overwrites it only
    // when it fails too.
    std::shared_ptr<Image> image = embeddedPreview(*data, maxPixelSize, failure);
    if (!image) {
        // The developed photo is upright already.
        const std::optional<Data> developed = develop(*data, 0.9f, failure);
        if (!developed)
            return nullptr;
        image_decoding::DecodeResult decoded = image_decoding::decodeJPEG(*developed, maxPixelSize);
        if (!decoded.image) {
            setFailure(failure, decoded.failure);
            return nullptr;
        }
        image = Image::imageWithImage_orientation_scale(*decoded.image, ImageOrientation::Up, 1);
    }
    // uprightReducedImage gives the final picture; a null from it is reported as a drawing
    // failure.
    auto upright = uprightReducedImage(image, maxPixelSize);
    if (!upright)
        setFailure(failure, "the preview cannot be drawn");
    return upright;
}

} // namespace

std::shared_ptr<Image> RawImageConversion::uprightPreviewOfRawFile(const std::string& path, uint32_t maxPixelSize, std::string* failure)
{
    // Zero is refused up front, before the file is opened.
    if (maxPixelSize == 0) {
        setFailure(failure, "the maximum size is 0");
        return nullptr;
    }
    // Whatever previewOf or libraw throws becomes a reason and a null result.
    try {
        return previewOf(path, maxPixelSize, failure);
    } catch (const std::bad_alloc&) {
        setFailure(failure, "out of memory");
    } catch (const std::exception& exception) {
        setFailure(failure, std::string("libraw failed: ") + exception.what());
    } catch (...) {
        setFailure(failure, "libraw failed");
    }
    return nullptr;
}

std::optional<Data> RawImageConversion::JPEGDataFromRawData(std::span<const uint8_t> raw, float quality, std::string* failure)
{
    // Exceptions are mapped as for previews, and the result is then nothing.
    try {
        return develop(raw, quality, failure);
    } catch (const std::bad_alloc&) {
        setFailure(failure, "out of memory");
    } catch (const std::exception& exception) {
        setFailure(failure, std::string("libraw failed: ") + exception.what());
    } catch (...) {
        setFailure(failure, "libraw failed");
    }
    return std::nullopt;
}

} // namespace platform
