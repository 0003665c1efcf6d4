#include "ImageDecoderSupport.h"

#include "ImageDecoder.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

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
std::string openPrimaryImage(std::span<const uint8_t> data, ContextPointer& context, HandlePointer& handle)
{
    context.reset(heif_context_alloc());
    if (!context)
        return "libheif could not start";
    // libheif refuses larger images itself as it reads the boxes, before it decodes anything.
    heif_context_set_maximum_image_size_limit(context.get(), int(ImageDecoder::maximumSide));
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr);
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

// ---- Derived images ------------------------------------------------------------------------------
// libheif checks the size of a grid or overlay image only side by side (a 65279 x 65363 grid of one
// 16 x 16 tile passes), and allocates the whole canvas the item's own description asks for, whatever
// its "ispe" property says. The descriptions are read here from the file's boxes, so that every
// derived image is held to the loader's limits before anything is decoded.

// A big-endian reader over part of the file that fails, instead of reading past it.
class BoxReader {
public:
    explicit BoxReader(std::span<const uint8_t> data) : m_data(data) {}
    bool atEnd() const { return m_offset >= m_data.size(); }
    size_t offset() const { return m_offset; }
    std::optional<uint64_t> read(size_t bytes)
    {
        if (bytes > 8 || bytes > m_data.size() - std::min(m_offset, m_data.size()))
            return std::nullopt;
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value = value << 8 | m_data[m_offset + i];
        m_offset += bytes;
        return value;
    }
    bool skip(size_t bytes)
    {
        if (bytes > m_data.size() - std::min(m_offset, m_data.size()))
            return false;
        m_offset += bytes;
        return true;
    }

private:
    std::span<const uint8_t> m_data;
    size_t m_offset = 0;
};

struct Box {
    uint32_t type = 0;
    std::span<const uint8_t> body; // after the size and type
};

constexpr uint32_t fourCC(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 | uint8_t(code[3]);
}

// The boxes one after another in `data`; stops at the first that does not fit.
std::vector<Box> childBoxes(std::span<const uint8_t> data)
{
    std::vector<Box> boxes;
    BoxReader reader(data);
    while (!reader.atEnd()) {
        const size_t start = reader.offset();
        const auto size32 = reader.read(4);
        const auto type = reader.read(4);
        if (!size32 || !type)
            break;
        uint64_t size = *size32;
        if (size == 1) {
            const auto large = reader.read(8);
            if (!large)
                break;
            size = *large;
        } else if (size == 0) {
            size = data.size() - start;
        }
        const size_t header = reader.offset() - start;
        if (size < header || size > data.size() - start)
            break;
        boxes.push_back(Box { uint32_t(*type), data.subspan(reader.offset(), size_t(size) - header) });
        reader.skip(size_t(size) - header);
    }
    return boxes;
}

const Box* findBox(const std::vector<Box>& boxes, uint32_t type)
{
    for (const Box& box : boxes) {
        if (box.type == type)
            return &box;
    }
    return nullptr;
}

// The bytes of an item as its location box places them (in the file or in the meta box's "idat"),
// up to `wanted` of them; empty when they cannot be found.
std::vector<uint8_t> itemBytes(std::span<const uint8_t> file, const Box& location, const Box* itemData, uint32_t item,
                               size_t wanted)
{
    BoxReader reader(location.body);
    const auto version = reader.read(1);
    if (!version || !reader.skip(3) || *version > 2)
        return {};
    const auto sizes = reader.read(1), moreSizes = reader.read(1);
    if (!sizes || !moreSizes)
        return {};
    const size_t offsetSize = *sizes >> 4, lengthSize = *sizes & 15, baseOffsetSize = *moreSizes >> 4;
    const size_t indexSize = *version >= 1 ? *moreSizes & 15 : 0;
    const auto count = reader.read(*version < 2 ? 2 : 4);
    if (!count)
        return {};
    for (uint64_t i = 0; i < *count; ++i) {
        const auto identifier = reader.read(*version < 2 ? 2 : 4);
        std::optional<uint64_t> method = 0;
        if (*version >= 1)
            method = reader.read(2);
        if (!identifier || !method || !reader.skip(2))
            return {};
        const auto baseOffset = reader.read(baseOffsetSize);
        const auto extents = reader.read(2);
        if (!baseOffset || !extents)
            return {};
        std::vector<uint8_t> bytes;
        for (uint64_t e = 0; e < *extents; ++e) {
            if (!reader.skip(indexSize))
                return {};
            const auto offset = reader.read(offsetSize), length = reader.read(lengthSize);
            if (!offset || !length)
                return {};
            if (*identifier != item || bytes.size() >= wanted)
                continue;
            // Construction method 0 places the extent in the file, 1 in the "idat" box.
            std::span<const uint8_t> source;
            if ((*method & 15) == 0)
                source = file;
            else if ((*method & 15) == 1 && itemData)
                source = itemData->body;
            else
                return {};
            const uint64_t start = *baseOffset + *offset;
            if (*baseOffset > source.size() || start > source.size())
                return {};
            // A length of 0 runs to the end of the source.
            const uint64_t available = source.size() - start;
            const uint64_t take = std::min<uint64_t>({ *length ? *length : available, available, wanted - bytes.size() });
            bytes.insert(bytes.end(), source.begin() + long(start), source.begin() + long(start + take));
        }
        if (*identifier == item)
            return bytes;
    }
    return {};
}

// The canvas a grid ("grid") or overlay ("iovl") description asks for; none when it cannot be read.
std::optional<std::pair<uint64_t, uint64_t>> derivedCanvasSize(uint32_t itemType, std::span<const uint8_t> description)
{
    BoxReader reader(description);
    const auto version = reader.read(1), flags = reader.read(1);
    if (!version || !flags || *version != 0)
        return std::nullopt;
    const size_t fieldSize = (*flags & 1) ? 4 : 2;
    if (itemType == fourCC("grid") && !reader.skip(2)) // rows and columns, less one
        return std::nullopt;
    if (itemType == fourCC("iovl") && !reader.skip(8)) // the canvas's fill colour
        return std::nullopt;
    const auto width = reader.read(fieldSize), height = reader.read(fieldSize);
    if (!width || !height)
        return std::nullopt;
    return std::pair { *width, *height };
}

// A refusal when a grid or overlay image of the file asks for a canvas beyond the loader's limits;
// empty otherwise (and for files whose boxes are not read here, which libheif judges itself).
std::string derivedImageRefusal(std::span<const uint8_t> file)
{
    const std::vector<Box> top = childBoxes(file);
    const Box* meta = findBox(top, fourCC("meta"));
    if (!meta || meta->body.size() < 4)
        return {};
    const std::vector<Box> children = childBoxes(meta->body.subspan(4));
    const Box* information = findBox(children, fourCC("iinf"));
    const Box* location = findBox(children, fourCC("iloc"));
    const Box* itemData = findBox(children, fourCC("idat"));
    if (!information || !location)
        return {};
    BoxReader reader(information->body);
    const auto version = reader.read(1);
    if (!version || !reader.skip(3) || !reader.read(*version == 0 ? 2 : 4))
        return {};
    for (const Box& entry : childBoxes(information->body.subspan(reader.offset()))) {
        if (entry.type != fourCC("infe"))
            continue;
        BoxReader fields(entry.body);
        const auto entryVersion = fields.read(1);
        if (!entryVersion || *entryVersion < 2 || !fields.skip(3))
            continue;
        const auto item = fields.read(*entryVersion == 2 ? 2 : 4);
        if (!item || !fields.skip(2)) // the protection index
            continue;
        const uint32_t type = uint32_t(fields.read(4).value_or(0));
        if (type != fourCC("grid") && type != fourCC("iovl"))
            continue;
        const auto size = derivedCanvasSize(type, itemBytes(file, *location, itemData, uint32_t(*item), 20));
        if (!size)
            continue;
        if (std::string refusal = sizeRefusal(size->first, size->second); !refusal.empty())
            return refusal;
    }
    return {};
}

} // namespace

HeaderResult readHEIFHeader(std::span<const uint8_t> data)
{
    ContextPointer context;
    HandlePointer handle;
    if (std::string failure = openPrimaryImage(data, context, handle); !failure.empty())
        return { std::nullopt, failure };
    // The size after rotation and cropping: the decoder applies them, so this is what a caller sees.
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0)
        return { std::nullopt, "the image has no size" };
    ImageHeader header;
    header.width = uint32_t(width);
    header.height = uint32_t(height);
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    header.bitsPerSample = bits > 0 ? bits : 8;
    header.hasAlpha = heif_image_handle_has_alpha_channel(handle.get());
    header.iccProfile = iccProfileOf(handle.get(), data.size());
    header.exif = exifBlockOf(handle.get(), data.size());
    return { std::move(header), {} };
}

DecodeResult decodeHEIF(std::span<const uint8_t> data)
{
    ContextPointer context;
    HandlePointer handle;
    if (std::string failure = openPrimaryImage(data, context, handle); !failure.empty())
        return DecodeResult::failed(failure);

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

    if (std::string refusal = derivedImageRefusal(data); !refusal.empty())
        return DecodeResult::failed(refusal);

    const bool hasAlpha = heif_image_handle_has_alpha_channel(handle.get());
    const bool premultiplied = hasAlpha && heif_image_handle_is_premultiplied_alpha(handle.get());

    const std::vector<uint8_t> icc = iccProfileOf(handle.get(), data.size());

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
