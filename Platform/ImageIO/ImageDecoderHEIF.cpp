#include "ImageDecoderSupport.h"

#include "HEIFItemSizes.h"
#include "ImageDecoder.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <memory>

namespace platform::image_decoding {

namespace {

struct ContextRelease {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsRelease {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

std::string describe(const heif_error& error)
{
    return error.message && error.message[0] ? error.message : "libheif failed";
}

using ContextPointer = std::unique_ptr<heif_context, ContextRelease>;
using HandlePointer = std::unique_ptr<heif_image_handle, HandleRelease>;

// The context over the data and its primary image; the context must outlive the handle. Empty
// handle, with the reason, when libheif cannot read the file.
// The context reads either the data in memory or, with `file`, the file through it.
std::string openPrimaryImage(std::span<const uint8_t> data, ContextPointer& context, HandlePointer& handle, FileReadWindow* file = nullptr)
{
    context.reset(heif_context_alloc());
    if (!context)
        return "libheif could not start";
    // libheif refuses larger images itself as it reads the boxes, before it decodes anything.
    heif_context_set_maximum_image_size_limit(context.get(), int(ImageDecoder::maximumSide));
    heif_error error;
    if (file) {
        static const heif_reader reader {
            1,
            [](void* window) { return int64_t(static_cast<FileReadWindow*>(window)->position); },
            [](void* destination, size_t size, void* window) {
                return static_cast<FileReadWindow*>(window)->readAt(destination, size) == size ? 0 : -1;
            },
            [](int64_t position, void* window) {
                auto* file = static_cast<FileReadWindow*>(window);
                if (position < 0 || uint64_t(position) > file->size)
                    return -1;
                file->position = uint64_t(position);
                return 0;
            },
            [](int64_t target, void* window) {
                return target >= 0 && uint64_t(target) <= static_cast<FileReadWindow*>(window)->size ? heif_reader_grow_status_size_reached
                                                                                                     : heif_reader_grow_status_size_beyond_eof;
            },
        };
        error = heif_context_read_from_reader(context.get(), &reader, file, nullptr);
    } else {
        error = heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr);
    }
    if (error.code != heif_error_Ok)
        return describe(error);
    heif_image_handle* rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    handle.reset(rawHandle);
    if (error.code != heif_error_Ok || !handle)
        return describe(error);
    return {};
}

// The primary image's ICC profile, when it has one; an nclx description is taken as sRGB.
std::vector<uint8_t> iccProfileOf(heif_image_handle* handle, size_t dataSize)
{
    std::vector<uint8_t> icc;
    const heif_color_profile_type profileType = heif_image_handle_get_color_profile_type(handle);
    if (profileType == heif_color_profile_type_prof || profileType == heif_color_profile_type_rICC) {
        const size_t profileSize = heif_image_handle_get_raw_color_profile_size(handle);
        // Larger than any real profile; the box was read from the file, so the size is bounded by it.
        if (profileSize > 0 && profileSize <= dataSize) {
            icc.resize(profileSize);
            if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
                icc.clear();
        }
    }
    return icc;
}

// The first Exif metadata item, without the 4-byte offset libheif leaves in front of the block.
std::vector<uint8_t> exifBlockOf(heif_image_handle* handle, size_t dataSize)
{
    heif_item_id identifier = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &identifier, 1) < 1)
        return {};
    const size_t size = heif_image_handle_get_metadata_size(handle, identifier);
    if (size <= 4 || size > dataSize)
        return {};
    std::vector<uint8_t> block(size);
    if (heif_image_handle_get_metadata(handle, identifier, block.data()).code != heif_error_Ok)
        return {};
    // The prefix counts the bytes between it and the TIFF header (an "Exif\0\0" there, usually).
    // exifDataFromBytes takes the block with that header or without, so only the prefix goes,
    // unless the offset points past a header of another kind.
    const uint32_t offset = uint32_t(block[0]) << 24 | uint32_t(block[1]) << 16 | uint32_t(block[2]) << 8 | block[3];
    size_t skip = 4;
    if (offset != 0 && offset != 6 && offset < size - 4)
        skip += offset;
    block.erase(block.begin(), block.begin() + long(skip));
    return block;
}

} // namespace

namespace {

HeaderResult headerOf(heif_image_handle* handle, size_t dataSize);

} // namespace

HeaderResult readHEIFHeader(std::span<const uint8_t> data)
{
    ContextPointer context;
    HandlePointer handle;
    if (std::string failure = openPrimaryImage(data, context, handle); !failure.empty())
        return { std::nullopt, failure };
    return headerOf(handle.get(), data.size());
}

HeaderResult readHEIFHeaderFromFile(int fd, uint64_t size)
{
    FileReadWindow file { fd, size };
    ContextPointer context;
    HandlePointer handle;
    if (std::string failure = openPrimaryImage({}, context, handle, &file); !failure.empty())
        return { std::nullopt, failure };
    // The profile and the Exif block are read from the file as they are asked for, each bounded by
    // what is left of the window's budget.
    return headerOf(handle.get(), size_t(std::min<uint64_t>(size, FileReadWindow::readBudget)));
}

namespace {

HeaderResult headerOf(heif_image_handle* handle, size_t dataSize)
{
    // The size after rotation and cropping: the decoder applies them, so this is what a caller sees.
    const int width = heif_image_handle_get_width(handle);
    const int height = heif_image_handle_get_height(handle);
    if (width <= 0 || height <= 0)
        return { std::nullopt, "the image has no size" };
    ImageHeader header;
    header.width = uint32_t(width);
    header.height = uint32_t(height);
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle);
    header.bitsPerSample = bits > 0 ? bits : 8;
    header.hasAlpha = heif_image_handle_has_alpha_channel(handle);
    header.iccProfile = iccProfileOf(handle, dataSize);
    header.exif = exifBlockOf(handle, dataSize);
    return { std::move(header), {} };
}

} // namespace

// The smallest stored thumbnail of the primary image whose longer side (transformations applied)
// is at least `needed`; null when there is none.
HandlePointer thumbnailCovering(heif_image_handle* primary, uint32_t needed)
{
    const int count = heif_image_handle_get_number_of_thumbnails(primary);
    if (count <= 0)
        return nullptr;
    std::vector<heif_item_id> identifiers(size_t(std::min(count, 16)));
    const int listed = heif_image_handle_get_list_of_thumbnail_IDs(primary, identifiers.data(), int(identifiers.size()));
    HandlePointer best;
    uint64_t bestLonger = 0;
    for (int index = 0; index < listed; ++index) {
        heif_image_handle* raw = nullptr;
        if (heif_image_handle_get_thumbnail(primary, identifiers[size_t(index)], &raw).code != heif_error_Ok || !raw)
            continue;
        HandlePointer thumbnail(raw);
        const int width = heif_image_handle_get_width(thumbnail.get());
        const int height = heif_image_handle_get_height(thumbnail.get());
        const uint64_t longer = uint64_t(std::max(width, height));
        if (width <= 0 || height <= 0 || longer < needed || (best && longer >= bestLonger))
            continue;
        best = std::move(thumbnail);
        bestLonger = longer;
    }
    return best;
}

DecodeResult decodeHEIF(std::span<const uint8_t> data, uint32_t maxPixelSize)
{
    ContextPointer context;
    HandlePointer handle;
    if (std::string failure = openPrimaryImage(data, context, handle); !failure.empty())
        return DecodeResult::failed(failure);
    // The profile is the primary image's: a thumbnail shows the same colours and often has none of its own.
    const std::vector<uint8_t> icc = iccProfileOf(handle.get(), data.size());
    if (maxPixelSize > 0) {
        const uint32_t longer = uint32_t(std::max(0, std::max(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()))));
        if (HandlePointer thumbnail = thumbnailCovering(handle.get(), std::min(maxPixelSize, longer)))
            handle = std::move(thumbnail);
    }

    // The size after rotation and cropping, which is what the decoder delivers; the coded size
    // (ispe) is checked too, since that is what it allocates while decoding.
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width < 0 || height < 0)
        return DecodeResult::failed("the image has no size");
    if (std::string refusal = sizeRefusal(uint64_t(width), uint64_t(height)); !refusal.empty())
        return DecodeResult::failed(refusal);
    const int codedWidth = heif_image_handle_get_ispe_width(handle.get());
    const int codedHeight = heif_image_handle_get_ispe_height(handle.get());
    if (codedWidth > 0 && codedHeight > 0) {
        if (std::string refusal = sizeRefusal(uint64_t(codedWidth), uint64_t(codedHeight)); !refusal.empty())
            return DecodeResult::failed(refusal);
    }

    if (std::string refusal = heifItemSizeRefusal(data); !refusal.empty())
        return DecodeResult::failed(refusal);

    const bool hasAlpha = heif_image_handle_has_alpha_channel(handle.get());
    const bool premultiplied = hasAlpha && heif_image_handle_is_premultiplied_alpha(handle.get());

    std::unique_ptr<heif_decoding_options, OptionsRelease> options(heif_decoding_options_alloc());
    if (!options)
        return DecodeResult::failed("libheif could not start");
    // The default applies the file's rotation, mirroring and cropping; higher bit depths come down to 8.
    options->convert_hdr_to_8bit = 1;
    heif_image* rawImage = nullptr;
    const heif_error error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                              hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
    std::unique_ptr<heif_image, ImageRelease> image(rawImage);
    if (error.code != heif_error_Ok || !image)
        return DecodeResult::failed(describe(error));

    const int decodedWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int decodedHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (decodedWidth != width || decodedHeight != height)
        return DecodeResult::failed("the decoded image does not have the announced size");
    if (heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
        return DecodeResult::failed("the decoded image is not 8 bits per sample");
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const size_t sourcePixelBytes = hasAlpha ? 4 : 3;
    if (!plane || stride < 0 || size_t(stride) < size_t(width) * sourcePixelBytes)
        return DecodeResult::failed("the decoded image has no usable pixels");

    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    for (size_t y = 0; y < size_t(height); ++y) {
        const uint8_t* source = plane + y * size_t(stride);
        uint8_t* destination = rgba.data() + y * size_t(width) * 4;
        if (hasAlpha) {
            std::memcpy(destination, source, size_t(width) * 4);
        } else {
            for (size_t x = 0; x < size_t(width); ++x) {
                destination[x * 4] = source[x * 3];
                destination[x * 4 + 1] = source[x * 3 + 1];
                destination[x * 4 + 2] = source[x * 3 + 2];
                destination[x * 4 + 3] = 255;
            }
        }
    }
    const DecodedAlpha alpha = !hasAlpha ? DecodedAlpha::None : premultiplied ? DecodedAlpha::Premultiplied : DecodedAlpha::Straight;
    return finishImage(uint32_t(width), uint32_t(height), std::move(rgba), alpha, icc, false, ImageOrientation::Up);
}

} // namespace platform::image_decoding
