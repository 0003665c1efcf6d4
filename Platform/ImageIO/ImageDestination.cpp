#include "ImageDestination.h"

#include "ColorProfileConversion.h"
#include "ExifDictionary.h"
#include "FoundationErrors.h"
#include "ImageDecoder.h"
#include "ImageDecoderSupport.h"
#include "ImageSource.h"
#include "JPEGErrorManager.h"
#include "NSFileManager.h"
#include "SystemLog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

using namespace image_decoding;

namespace {

// How many bytes of rows a strip holds while a JPEG is re-encoded: enough that the colour
// conversion, which sets up a transform for each strip, runs a few dozen times for a large photo.
constexpr uint64_t stripBytes = 4 << 20;

// What one APP1 marker can carry.
constexpr size_t maximumMarkerPayload = 65533;

void fail(Error* error, int64_t code, std::string description)
{
    if (error)
        *error = Error::make(NSCocoaErrorDomain, code, std::move(description));
}

std::string systemReason(int err) { return std::error_code(err, std::generic_category()).message(); }

// ---- Metadata -----------------------------------------------------------------------------------

int orientationValue(const Value& value)
{
    const std::optional<int64_t> orientation = value.asInteger();
    return orientation && *orientation >= 1 && *orientation <= 8 ? int(*orientation) : 0;
}

double qualityOf(const Value& properties)
{
    const Value& quality = properties[ImageDestination::lossyCompressionQualityKey];
    if (!(quality.isInteger() || quality.isReal()) || std::isnan(quality.doubleValue()))
        return ImageDestination::defaultLossyCompressionQuality;
    return std::clamp(quality.doubleValue(), 0.0, 1.0);
}

bool hasEntries(const ExifData& exif)
{
    return std::any_of(std::begin(exif.ifd), std::end(exif.ifd), [](const ExifContent* content) {
        return content && content->count > 0;
    });
}

// The APP1 payload for the properties; nothing when there is no metadata to write or it does not
// fit in one marker.
std::optional<Data> exifBlockFor(const Value& properties, int sourceOrientation, uint32_t width, uint32_t height,
                                 const std::string& path)
{
    ExifDataPointer exif = ExifDictionary::makeEmptyBlock();
    if (!exif)
        return std::nullopt;
    Value tiff = properties["{TIFF}"];
    const int tiffOrientation = orientationValue(tiff["Orientation"]);
    tiff.remove("Orientation");
    ExifDictionary::addDictionaryToIFD(*exif, EXIF_IFD_0, tiff);
    ExifDictionary::addDictionaryToIFD(*exif, EXIF_IFD_EXIF, properties["{Exif}"]);
    ExifDictionary::addDictionaryToIFD(*exif, EXIF_IFD_GPS, properties["{GPS}"]);

    int orientation = orientationValue(properties["Orientation"]);
    if (!orientation)
        orientation = tiffOrientation ? tiffOrientation : sourceOrientation;
    if (orientation)
        ExifDictionary::setEntry(*exif, EXIF_IFD_0, EXIF_TAG_ORIENTATION, Value(orientation));
    if (!hasEntries(*exif))
        return std::nullopt;

    ExifDictionary::setEntry(*exif, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, Value(width));
    ExifDictionary::setEntry(*exif, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, Value(height));
    // The standard requires the version in every EXIF IFD.
    if (!exif_content_get_entry(exif->ifd[EXIF_IFD_EXIF], EXIF_TAG_EXIF_VERSION))
        ExifDictionary::setEntry(*exif, EXIF_IFD_EXIF, EXIF_TAG_EXIF_VERSION, Value::array({ 2, 3, 2 }));

    std::optional<Data> block = ExifDictionary::serialize(*exif);
    if (!block) {
        SystemLog::error("imageio", "ImageDestination: the metadata could not be serialised; " + path + " is written without EXIF");
        return std::nullopt;
    }
    if (block->size() > maximumMarkerPayload) {
        SystemLog::error("imageio", "ImageDestination: the metadata of " + std::to_string(block->size())
                                    + " bytes does not fit in one APP1 marker; " + path + " is written without EXIF");
        return std::nullopt;
    }
    return block;
}

// ---- Source rows ------------------------------------------------------------------------------

// The source's pixels a strip at a time, top row first: 4 bytes a pixel, red, green, blue and a
// fourth byte the encoder skips, in sRGB.
class RowSource {
public:
    virtual ~RowSource() = default;
    // The next `count` rows, valid until the next call; null with the reason when they cannot be had.
    virtual const uint8_t* nextRows(uint32_t count, std::string* failure) = 0;

    uint32_t width = 0;
    uint32_t height = 0;
};

// A picture decoded whole by the general loader: its rows are handed out where they lie.
class DecodedImageRows final : public RowSource {
public:
    explicit DecodedImageRows(std::shared_ptr<Image> image) : m_image(std::move(image))
    {
        width = m_image->pixelWidth();
        height = m_image->pixelHeight();
    }
    const uint8_t* nextRows(uint32_t count, std::string*) override
    {
        const uint8_t* rows = m_image->pixels().data() + uint64_t(m_nextRow) * m_image->bytesPerRow();
        m_nextRow += count;
        return rows;
    }

private:
    std::shared_ptr<Image> m_image;
    uint32_t m_nextRow = 0;
};

// The libjpeg calls' state; it lives outside the guarded calls, so a fatal error's jump skips no
// destructor.
struct JPEGReadState {
    JPEGErrorManager errors;
    JPEGWorkLimit workLimit;
    jpeg_decompress_struct info {};
    bool created = false;

    ~JPEGReadState()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

// A JPEG decoded a strip at a time. Its colour profile (when it is not sRGB already) or its CMYK
// inks are converted strip by strip, as the general loader converts the whole picture.
class StreamedJPEGRows final : public RowSource {
public:
    static std::unique_ptr<StreamedJPEGRows> open(std::span<const uint8_t> data, const ImageHeader& header,
                                                  std::string* failure)
    {
        auto rows = std::unique_ptr<StreamedJPEGRows>(new StreamedJPEGRows);
        if (!rows->start(data, header, failure))
            return nullptr;
        return rows;
    }

    const uint8_t* nextRows(uint32_t count, std::string* failure) override
    {
        m_strip.resize(uint64_t(count) * width * 4);
        jpeg_decompress_struct* info = &m_state->info;
        uint8_t* strip = m_strip.data();
        const uint64_t rowBytes = uint64_t(width) * 4;
        bool stalled = false;
        auto read = [&] {
            for (uint32_t row = 0; row < count; ++row) {
                JSAMPROW at = strip + row * rowBytes;
                if (jpeg_read_scanlines(info, &at, 1) != 1) {
                    stalled = true; // cannot happen with a memory source; stop rather than spin
                    return;
                }
            }
        };
        if (!m_state->errors.run(read) || stalled) {
            *failure = stalled ? std::string("the decoder stopped early") : m_state->errors.reason();
            return nullptr;
        }
        convertColours();
        return strip;
    }

    // The first sign of damaged data the decoder worked around, if any.
    std::string warning() const { return m_state->errors.warningCount > 0 ? m_state->errors.firstWarning : ""; }

private:
    StreamedJPEGRows() = default;

    bool start(std::span<const uint8_t> data, const ImageHeader& header, std::string* failure)
    {
        if (data.size() > ULONG_MAX) {
            *failure = "the data is too large";
            return false;
        }
        m_state = std::make_unique<JPEGReadState>();
        JPEGReadState* state = m_state.get();
        state->errors.install();
        // Damaged data is reported once, when the file is done, rather than line by line.
        state->errors.logWarnings = false;
        state->info.err = &state->errors.pub;
        bool cmyk = false;
        auto readHeader = [&] {
            jpeg_create_decompress(&state->info);
            state->created = true;
            state->workLimit.install(&state->info);
            jpeg_mem_src(&state->info, data.data(), static_cast<unsigned long>(data.size()));
            jpeg_read_header(&state->info, TRUE);
            state->workLimit.limitScansForPicture(&state->info);
            cmyk = state->info.jpeg_color_space == JCS_CMYK || state->info.jpeg_color_space == JCS_YCCK;
        };
        if (!state->errors.run(readHeader)) {
            *failure = state->errors.reason();
            return false;
        }
        if (std::string refusal = sizeRefusal(state->info.image_width, state->info.image_height); !refusal.empty()) {
            *failure = refusal;
            return false;
        }
        width = state->info.image_width;
        height = state->info.image_height;
        m_cmyk = cmyk;
        m_adobeInverted = cmyk && state->info.saw_Adobe_marker;
        m_grey = header.colorModel == ImageHeader::ColorModel::Gray;
        m_profile = header.iccProfile;
        // A profile that already describes sRGB would convert every pixel to itself.
        if (!m_cmyk && ColorProfileConversion::profileDescription(m_profile) == ColorProfileConversion::sRGBProfileName)
            m_profile.clear();

        bool unsupportedLayout = false;
        auto startDecoding = [&] {
            // libjpeg-turbo expands grey to RGB itself; CMYK comes out as CMYK and is converted here.
            state->info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBX;
            state->info.dct_method = JDCT_ISLOW;
            jpeg_start_decompress(&state->info);
            unsupportedLayout = state->info.output_components != 4 || state->info.output_width != width
                || state->info.output_height != height;
        };
        if (!state->errors.run(startDecoding) || unsupportedLayout) {
            *failure = unsupportedLayout ? std::string("unsupported colour layout") : state->errors.reason();
            return false;
        }
        return true;
    }

    void convertColours()
    {
        std::string failure;
        if (m_cmyk) {
            if (!ColorProfileConversion::convertCMYKToSRGB(m_profile, m_adobeInverted, m_strip, &failure))
                dropProfile(failure);
        } else if (!m_profile.empty()) {
            if (!ColorProfileConversion::convertRGBAToSRGB(m_profile, m_grey, m_strip, &failure))
                dropProfile(failure);
        }
    }

    // A profile that does not fit is ignored from then on, as the general loader ignores it.
    void dropProfile(const std::string& failure)
    {
        SystemLog::notice("imageio", "ImageDestination: colour profile ignored: " + failure);
        m_profile.clear();
    }

    std::unique_ptr<JPEGReadState> m_state;
    std::vector<uint8_t> m_strip;
    Data m_profile;
    bool m_cmyk = false;
    bool m_adobeInverted = false;
    bool m_grey = false;
};

// ---- The output file ----------------------------------------------------------------------------

// A new private file beside the destination, renamed over it once complete and on disk; removed
// when it never gets that far.
class TemporaryOutputFile {
public:
    ~TemporaryOutputFile()
    {
        if (m_file)
            std::fclose(m_file);
        if (!m_temporaryPath.empty())
            ::unlink(m_temporaryPath.c_str());
    }

    bool create(const std::string& path, std::string* failure)
    {
        const size_t slash = path.rfind('/');
        m_directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        std::string temporary = m_directory + "/." + name.substr(0, 200) + ".tmp-XXXXXX";
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) {
            *failure = systemReason(errno);
            return false;
        }
        m_temporaryPath = temporary;
        m_file = ::fdopen(fd, "wb");
        if (!m_file) {
            *failure = systemReason(errno);
            ::close(fd);
            return false;
        }
        return true;
    }

    FILE* file() const { return m_file; }

    bool commit(const std::string& path, std::string* failure)
    {
        FILE* file = std::exchange(m_file, nullptr);
        const bool flushed = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
        const int flushError = errno;
        if (std::fclose(file) != 0 || !flushed) {
            *failure = systemReason(flushed ? errno : flushError);
            return false;
        }
        if (::rename(m_temporaryPath.c_str(), path.c_str()) != 0) {
            *failure = systemReason(errno);
            return false;
        }
        m_temporaryPath.clear();
        // The rename made durable too; the data is safe either way.
        const int directory = ::open(m_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory >= 0) {
            ::fsync(directory);
            ::close(directory);
        }
        return true;
    }

private:
    FILE* m_file = nullptr;
    std::string m_temporaryPath;
    std::string m_directory;
};

struct JPEGWriteState {
    JPEGErrorManager errors;
    jpeg_compress_struct info {};
    bool created = false;

    ~JPEGWriteState()
    {
        if (created)
            jpeg_destroy_compress(&info);
    }
};

struct EncodingSettings {
    int quality = 75; // libjpeg's 0...100
    std::optional<Data> exif;
    Data iccProfile;
};

// Encodes the rows into the file: the EXIF block as the first marker after the start of the
// image, where readers look for it, so no JFIF header goes before it; then the profile.
bool encodeRows(RowSource& source, FILE* file, const EncodingSettings& settings, std::string* failure)
{
    auto state = std::make_unique<JPEGWriteState>();
    JPEGWriteState* s = state.get();
    s->errors.install();
    s->info.err = &s->errors.pub;
    const uint32_t width = source.width;
    const uint32_t height = source.height;
    auto start = [&] {
        jpeg_create_compress(&s->info);
        s->created = true;
        jpeg_stdio_dest(&s->info, file);
        s->info.image_width = width;
        s->info.image_height = height;
        s->info.input_components = 4;
        s->info.in_color_space = JCS_EXT_RGBX;
        jpeg_set_defaults(&s->info);
        jpeg_set_quality(&s->info, settings.quality, TRUE);
        s->info.dct_method = JDCT_ISLOW;
        if (settings.exif)
            s->info.write_JFIF_header = FALSE;
        jpeg_start_compress(&s->info, TRUE);
        if (settings.exif)
            jpeg_write_marker(&s->info, JPEG_APP0 + 1, settings.exif->data(), unsigned(settings.exif->size()));
        if (!settings.iccProfile.empty())
            jpeg_write_icc_profile(&s->info, settings.iccProfile.data(), unsigned(settings.iccProfile.size()));
    };
    if (!s->errors.run(start)) {
        *failure = s->errors.reason();
        return false;
    }

    const uint64_t rowBytes = uint64_t(width) * 4;
    const auto stripRows = uint32_t(std::clamp<uint64_t>(stripBytes / rowBytes, 1, height));
    for (uint32_t y = 0; y < height;) {
        const uint32_t count = std::min(stripRows, height - y);
        const uint8_t* rows = source.nextRows(count, failure);
        if (!rows)
            return false;
        auto write = [&] {
            for (uint32_t row = 0; row < count; ++row) {
                JSAMPROW at = const_cast<JSAMPROW>(rows + row * rowBytes);
                if (jpeg_write_scanlines(&s->info, &at, 1) != 1)
                    JPEGErrorManager::fail(reinterpret_cast<j_common_ptr>(&s->info), "The JPEG encoder stopped early");
            }
        };
        if (!s->errors.run(write)) {
            *failure = s->errors.reason();
            return false;
        }
        y += count;
    }
    auto finish = [&] { jpeg_finish_compress(&s->info); };
    if (!s->errors.run(finish)) {
        *failure = s->errors.reason();
        return false;
    }
    return true;
}

bool writeJPEG(const std::string& path, const std::string& sourcePath, const Value& properties, Error* error)
{
    const std::string refused = "Could not write \"" + path + "\": ";
    std::string failure;
    const std::optional<Data> data = readImageFile(sourcePath, &failure);
    if (!data) {
        fail(error, NSFileManager::defaultManager().fileExistsAtPath(sourcePath) ? NSFileReadUnknownError : NSFileReadNoSuchFileError,
             refused + "the source " + sourcePath + " cannot be read (" + failure + ")");
        return false;
    }
    const Value sourceProperties = ImageSource::propertiesOfFirstImageInData(*data);
    if (sourceProperties.isNull()) {
        fail(error, NSFileReadUnknownError, refused + "the source " + sourcePath + " is not an image it reads");
        return false;
    }

    // A JPEG is streamed; the streamed reader is kept by its type too, for the warning it may have.
    std::unique_ptr<RowSource> source;
    const StreamedJPEGRows* streamed = nullptr;
    if (formatOf(*data) == ImageFormat::JPEG) {
        const HeaderResult header = readJPEGHeader(*data);
        std::unique_ptr<StreamedJPEGRows> opened;
        if (header.header)
            opened = StreamedJPEGRows::open(*data, *header.header, &failure);
        else
            failure = header.failure;
        if (!opened) {
            fail(error, NSFileReadUnknownError, refused + "the source " + sourcePath + " cannot be decoded (" + failure + ")");
            return false;
        }
        streamed = opened.get();
        source = std::move(opened);
    } else {
        // The loader logs its own failures.
        std::shared_ptr<Image> image = ImageDecoder::imageWithData(*data);
        if (!image) {
            fail(error, NSFileReadUnknownError, refused + "the source " + sourcePath + " cannot be decoded");
            return false;
        }
        source = std::make_unique<DecodedImageRows>(std::move(image));
    }

    EncodingSettings settings;
    settings.quality = int(std::lround(qualityOf(properties) * 100));
    settings.exif = exifBlockFor(properties, orientationValue(sourceProperties["Orientation"]), source->width,
                                 source->height, path);
    if (properties.contains("ProfileName"))
        settings.iccProfile = ColorProfileConversion::sRGBProfileData();

    TemporaryOutputFile output;
    if (!output.create(path, &failure)) {
        fail(error, NSFileWriteUnknownError, refused + failure);
        return false;
    }
    if (!encodeRows(*source, output.file(), settings, &failure)) {
        fail(error, NSFileWriteUnknownError, refused + failure);
        return false;
    }
    if (!output.commit(path, &failure)) {
        fail(error, NSFileWriteUnknownError, refused + failure);
        return false;
    }
    if (streamed && !streamed->warning().empty())
        SystemLog::error("imageio", "ImageDestination: " + sourcePath + ": damaged data, wrote what was readable ("
                                    + streamed->warning() + ")");
    return true;
}

} // namespace

std::shared_ptr<ImageDestination> ImageDestination::createJPEGWithPath(const std::string& path)
{
    if (path.empty() || path.back() == '/') {
        SystemLog::error("imageio", "ImageDestination: no file at \"" + path + "\"");
        return nullptr;
    }
    return std::shared_ptr<ImageDestination>(new ImageDestination(path));
}

void ImageDestination::addImageFromSourceAtPath_index_properties(const std::string& sourcePath, size_t index,
                                                                 const Value& properties)
{
    if (index != 0) {
        SystemLog::error("imageio", "ImageDestination: the source " + sourcePath + " has no image " + std::to_string(index));
        return;
    }
    if (m_hasImage || m_finalized) {
        SystemLog::error("imageio", "ImageDestination: " + m_path + " holds one image; another is not added");
        return;
    }
    m_sourcePath = sourcePath;
    m_properties = properties;
    m_hasImage = true;
}

bool ImageDestination::finalize(Error* error)
{
    if (m_finalized) {
        fail(error, NSFileWriteUnknownError, "Could not write \"" + m_path + "\": it was finalised before");
        return false;
    }
    m_finalized = true;
    if (!m_hasImage) {
        fail(error, NSFileWriteUnknownError, "Could not write \"" + m_path + "\": no image was added");
        return false;
    }
    try {
        return writeJPEG(m_path, m_sourcePath, m_properties, error);
    } catch (const std::bad_alloc&) {
        fail(error, NSFileWriteUnknownError, "Could not write \"" + m_path + "\": out of memory");
        return false;
    }
}

} // namespace platform
