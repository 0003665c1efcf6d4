/*
 * Reads what an encoded image says about itself from its header, and makes thumbnails and reduced
 * decodes from mapped files. For properties, formatOf picks the format, readHeader sends the bytes
 * to that format's header reader, and propertiesOf turns the header into the dictionary. For
 * images, the file is mapped with MappedImageFile::open, decoded (JPEG, and for upright thumbnails
 * WebP and HEIF, at a reduced scale), then reduced by reducedUnoriented or uprightReducedImage.
 * The public methods wrap these helpers so that a std::bad_alloc becomes a null Value or a null
 * image, with a log line for the image paths.
 */
#include "ImageSource.h"

#include "ColorProfileConversion.h"
#include "ExifDictionary.h"
#include "ExifSupport.h"
#include "ImageDecoder.h"
#include "ImageDecoderSupport.h"
#include "ImageDrawing.h"
#include "SystemLog.h"

#include <algorithm>
#include <array>
#include <exception>
#include <new>

#include <sys/stat.h>

namespace platform {

using namespace image_decoding;

namespace {

// ---- Properties ---------------------------------------------------------------------------------

HeaderResult readHeader(ImageFormat format, std::span<const uint8_t> data)
{
    switch (format) {
    case ImageFormat::JPEG: return readJPEGHeader(data);
    case ImageFormat::PNG: return readPNGHeader(data);
    case ImageFormat::HEIF: return readHEIFHeader(data);
    case ImageFormat::TIFF: return readTIFFHeader(data);
    case ImageFormat::WebP: return readWebPHeader(data);
    case ImageFormat::Unknown: break;
    }
    // Reached only for Unknown, the one case without a return; the header stays empty and the
    // reason is the failure.
    return { std::nullopt, "not an image format it reads" };
}

const char* colorModelName(ImageHeader::ColorModel model)
{
    switch (model) {
    case ImageHeader::ColorModel::Gray: return "Gray";
    case ImageHeader::ColorModel::CMYK: return "CMYK";
    case ImageHeader::ColorModel::RGB: break;
    }
    // RGB, and any value outside the listed enumerators, ends after the switch as "RGB".
    return "RGB";
}

Value propertiesOf(ImageFormat format, const ImageHeader& header)
{
    // A zero side gives a null Value, which the public callers return as "not an image".
    if (header.width == 0 || header.height == 0)
        return Value();
    Value properties = Value::dictionary({
        { "PixelWidth", Value(header.width) },
        { "PixelHeight", Value(header.height) },
        { "ColorModel", Value(colorModelName(header.colorModel)) },
        { "Depth", Value(header.bitsPerSample) },
        { "HasAlpha", Value(header.hasAlpha) },
    });
    // The key is set only when profileDescription yields a name.
    if (auto name = ColorProfileConversion::profileDescription(header.iccProfile))
        properties.set("ProfileName", Value(*name));

    // An orientation from the header wins; the EXIF one fills in only when the header gave 0.
    int orientation = header.orientation;
    if (!header.exif.empty()) {
        // EXIF bytes that do not parse are skipped whole: no groups and no EXIF orientation.
        if (ExifDataPointer exif = exifDataFromBytes(header.exif)) {
            if (orientation == 0)
                orientation = exifOrientationValue(exif.get());
            Value tiff = ExifDictionary::dictionaryOfIFD(*exif, EXIF_IFD_0);
            // libheif turns the picture upright and the size above is the upright one; a stored
            // orientation would have a caller turn it a second time.
            if (format == ImageFormat::HEIF)
                tiff.remove("Orientation");
            const std::pair<const char*, Value> groups[] = {
                { "{TIFF}", std::move(tiff) },
                { "{Exif}", ExifDictionary::dictionaryOfIFD(*exif, EXIF_IFD_EXIF) },
                { "{GPS}", ExifDictionary::dictionaryOfIFD(*exif, EXIF_IFD_GPS) },
            };
            for (const auto& [key, group] : groups) {
                // A group whose IFD has no entries is left out rather than stored as an empty
                // dictionary.
                if (group.count() > 0)
                    properties.set(key, group);
            }
        }
    }
    // Values outside 1..8, including the 0 of "none found", are not stored; HEIF is left out here
    // as in the {TIFF} group.
    if (format != ImageFormat::HEIF && orientation >= 1 && orientation <= 8)
        properties.set("Orientation", Value(orientation));
    return properties;
}

// ---- Thumbnails ---------------------------------------------------------------------------------

void logFailure(const std::string& path, const std::string& reason)
{
    // Each thumbnail failure is both logged under "imageio" and handed to ImageDecoder's failure
    // note.
    SystemLog::error("imageio", "ImageSource: no thumbnail of " + path + ": " + reason);
    ImageDecoder::FailureNote::note(reason);
}

// The image at the target size with its orientation left out (Up): reduced with the area filter
// when it is larger, otherwise the same pixels.
std::shared_ptr<Image> reducedUnoriented(const std::shared_ptr<Image>& image, ReducedSize target)
{
    std::shared_ptr<Image> unoriented = image;
    // An oriented image is copied as Up first; a null copy is returned as null below.
    if (image->orientation() != ImageOrientation::Up)
        unoriented = Image::imageWithImage_orientation_scale(*image, ImageOrientation::Up, image->scale());
    // Clamping to the image's own size keeps the result from ever being enlarged.
    target.width = std::min(target.width, image->pixelWidth());
    target.height = std::min(target.height, image->pixelHeight());
    // With nothing to reduce, the unoriented image itself is returned without a new bitmap.
    if (!unoriented || (target.width == image->pixelWidth() && target.height == image->pixelHeight()))
        return unoriented;
    // For a 1024x768 target this is 1024 x 768 x 4 = 3,145,728 bytes, drawn with a stride of 4096.
    std::vector<uint8_t> pixels(uint64_t(target.width) * target.height * 4);
    if (!drawImageUpright(*unoriented, pixels.data(), uint64_t(target.width) * 4, target.width, target.height))
        return nullptr;
    // The reduced bitmap keeps the source's alpha info.
    return Image::imageWithPixels(target.width, target.height, std::move(pixels), unoriented->alphaInfo());
}

std::shared_ptr<Image> thumbnailOf(const std::string& path, uint32_t maxPixelSize)
{
    std::string failure;
    const std::optional<MappedImageFile> data = MappedImageFile::open(path, &failure);
    if (!data) {
        logFailure(path, failure);
        return nullptr;
    }
    const ImageFormat format = formatOf(*data);
    // Only JPEG takes the reduced-decode path; every other format is decoded whole by
    // ImageDecoder.
    if (format != ImageFormat::JPEG) {
        // The other codecs have no reduced decode; the loader logs its own failures.
        std::shared_ptr<Image> image = ImageDecoder::imageWithData(*data);
        if (!image)
            return nullptr;
        // Here the target comes from the decoded size, which for these formats is the full size.
        return reducedUnoriented(image, reducedSize(image->pixelWidth(), image->pixelHeight(), maxPixelSize));
    }
    // The target comes from the full size, so a reduced decode gives exactly what a whole one would.
    const HeaderResult header = readJPEGHeader(*data);
    if (!header.header) {
        logFailure(path, header.failure);
        return nullptr;
    }
    // maxPixelSize lets the decoder pick its scale; the result may still exceed the target and is
    // reduced below.
    DecodeResult result = decodeJPEG(*data, maxPixelSize);
    if (!result.image) {
        logFailure(path, result.failure);
        return nullptr;
    }
    // A warning is only logged; the decoded image is still used.
    if (!result.warning.empty())
        SystemLog::notice("imageio", "ImageSource: " + path + ": " + result.warning);
    return reducedUnoriented(result.image, reducedSize(header.header->width, header.header->height, maxPixelSize));
}

// The decoded picture, its orientation as the decoder reports it, at a size from which an upright
// thumbnail of maxPixelSize is reduced.
DecodeResult decodeForThumbnail(ImageFormat format, std::span<const uint8_t> data, uint32_t maxPixelSize)
{
    // JPEG, WebP and HEIF get maxPixelSize for a reduced decode; PNG and TIFF are decoded whole.
    switch (format) {
    case ImageFormat::JPEG: return decodeJPEG(data, maxPixelSize);
    case ImageFormat::WebP: return decodeWebP(data, maxPixelSize);
    case ImageFormat::HEIF: return decodeHEIF(data, maxPixelSize);
    case ImageFormat::PNG: return decodePNG(data);
    case ImageFormat::TIFF: return decodeTIFF(data);
    case ImageFormat::Unknown: break;
    }
    return DecodeResult::failed("not an image format it reads");
}

std::shared_ptr<Image> uprightThumbnailOf(const std::string& path, uint32_t maxPixelSize)
{
    std::string failure;
    const std::optional<MappedImageFile> data = MappedImageFile::open(path, &failure);
    if (!data) {
        logFailure(path, failure);
        return nullptr;
    }
    // No separate header read is needed: the upright reduction works from the decoded image and
    // maxPixelSize alone.
    const DecodeResult result = decodeForThumbnail(formatOf(*data), *data, maxPixelSize);
    if (!result.image) {
        logFailure(path, result.failure);
        return nullptr;
    }
    if (!result.warning.empty())
        SystemLog::notice("imageio", "ImageSource: " + path + ": " + result.warning);
    // Applies the reported orientation and reduces so the longer side is at most maxPixelSize.
    return uprightReducedImage(result.image, maxPixelSize);
}

std::shared_ptr<Image> reducedImageOf(const std::string& path, uint32_t width, uint32_t height)
{
    std::string failure;
    const std::optional<MappedImageFile> data = MappedImageFile::open(path, &failure);
    if (!data) {
        logFailure(path, failure);
        return nullptr;
    }
    // A non-JPEG, or a zero width or height, goes to the loader whole, which logs its own
    // failures.
    if (formatOf(*data) != ImageFormat::JPEG || width == 0 || height == 0)
        return ImageDecoder::imageWithData(*data);
    // The scale whose output covers the reduced size of the longer side covers any size in the
    // picture's proportions; a size out of proportion is checked below and decoded whole.
    DecodeResult result = decodeJPEG(*data, std::max(width, height));
    if (!result.image) {
        logFailure(path, result.failure);
        return nullptr;
    }
    if (!result.warning.empty())
        SystemLog::notice("imageio", "ImageSource: " + path + ": " + result.warning);
    // For example, a 4000x3000 JPEG asked for 100x800 is decoded for 800; if that gives 1000x750,
    // the height 750 < 800, so the picture is decoded whole instead.
    if (result.image->pixelWidth() < width || result.image->pixelHeight() < height)
        return ImageDecoder::imageWithData(*data);
    // Returned as decoded, in its stored orientation and without further reduction.
    return result.image;
}

} // namespace

Value ImageSource::propertiesOfFirstImageInData(std::span<const uint8_t> data)
{
    try {
        const ImageFormat format = formatOf(data);
        // An unrecognised format stops here before any header reader runs.
        if (format == ImageFormat::Unknown)
            return Value();
        const HeaderResult result = readHeader(format, data);
        if (!result.header)
            return Value();
        return propertiesOf(format, *result.header);
    } catch (const std::bad_alloc&) {
        return Value();
    }
}

Value ImageSource::propertiesOfFirstImageAtPath(const std::string& path)
{
    std::string failure;
    const std::optional<MappedImageFile> data = MappedImageFile::open(path, &failure);
    // An unreadable file gives a null Value without a log line, unlike the thumbnail paths.
    if (!data)
        return Value();
    return propertiesOfFirstImageInData(*data);
}

Value ImageSource::propertiesOfFirstImageInOpenFile(int fd)
{
    struct stat status {};
    // A failed fstat, a non-regular file or an empty one gives a null Value before anything is
    // read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0)
        return Value();
    try {
        // The signature and the HEIF brands lie in the first bytes.
        std::array<uint8_t, 64> start {};
        FileReadWindow window { fd, uint64_t(status.st_size) };
        // A file shorter than 64 bytes yields fewer bytes; only those are passed to formatOf.
        const size_t got = window.readAt(start.data(), start.size());
        const ImageFormat format = formatOf(std::span<const uint8_t>(start.data(), got));
        HeaderResult result;
        if (format == ImageFormat::HEIF)
            result = readHEIFHeaderFromFile(fd, uint64_t(status.st_size));
        else if (format == ImageFormat::TIFF)
            result = readTIFFHeaderFromFile(fd, uint64_t(status.st_size));
        // Any format other than HEIF or TIFF leaves result unassigned, so this check returns a
        // null Value.
        if (!result.header)
            return Value();
        return propertiesOf(format, *result.header);
    } catch (const std::bad_alloc&) {
        return Value();
    }
}

std::shared_ptr<Image> ImageSource::thumbnailAtPath_maxPixelSize(const std::string& path, uint32_t maxPixelSize)
{
    // A zero size is refused before the file is opened, with a log line.
    if (maxPixelSize == 0) {
        logFailure(path, "the maximum size is 0");
        return nullptr;
    }
    try {
        return thumbnailOf(path, maxPixelSize);
    } catch (const std::bad_alloc&) {
        logFailure(path, "out of memory");
        return nullptr;
    }
}

std::shared_ptr<Image> ImageSource::uprightThumbnailAtPath_maxPixelSize(const std::string& path, uint32_t maxPixelSize)
{
    // Refused as in thumbnailAtPath_maxPixelSize, before the file is opened.
    if (maxPixelSize == 0) {
        logFailure(path, "the maximum size is 0");
        return nullptr;
    }
    try {
        return uprightThumbnailOf(path, maxPixelSize);
    } catch (const std::bad_alloc&) {
        logFailure(path, "out of memory");
        return nullptr;
    }
}

std::shared_ptr<Image> ImageSource::reducedImageAtPath_coveringWidth_height(const std::string& path, uint32_t width, uint32_t height)
{
    // There is no size check here: a zero width or height falls through to a whole decode.
    try {
        return reducedImageOf(path, width, height);
    } catch (const std::bad_alloc&) {
        logFailure(path, "out of memory");
        return nullptr;
    }
}

} // namespace platform
