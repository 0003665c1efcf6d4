// The texture file set of ImageTexture: writing it (header, compressed picture, raw pixels, split
// alpha plane), loading it back with every stored size checked, and the file operations on sets.
#include "ImageTexture.h"

#include "AsyncWriteTasks.h"
#include "ImageDecoder.h"
#include "ImageEncoder.h"
#include "JPEGDecompressor.h"
#include "JPEGSignature.h"
#include "NSFileManager.h"
#include "NSKeyedArchiver.h"
#include "NSKeyedUnarchiver.h"
#include "NamedException.h"
#include "OpenGLUtils.h"
#include "RLEData.h"
#include "SystemLog.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::NSFileManager;

namespace {

constexpr const char* kSaveExceptionName = "Exception while saving image texture";

// Opaque pictures: the colour texture of a photo, where 0.95 is visually lossless and the file a
// fraction of a PNG's.
constexpr float kJPEGQuality = 0.95f;

// zlib's level for the PNG of a texture with alpha (or saved losslessly). On a 2048 x 2048
// photo-like picture (bench/TextureFileBench.cpp) level 1 encodes in about a third of a second
// for 6.2 MB; level 3 takes 1.6 times as long for a 5% smaller file, level 6 five times as long
// (16% smaller) and level 9 thirteen times (18% smaller); decoding takes the same time at every
// level. The save that writes this picture runs as the application enters the background, with
// limited time on a slower processor, so the fast level is the right trade.
constexpr int kPNGCompressionLevel = 1;

// The encoders' (and the PNG and JPEG formats') largest side.
constexpr uint64_t kLargestEncodedSide = 65535;

std::string imagePathOf(const std::string& basePath) { return basePath + "_image"; }
std::string alphaPathOf(const std::string& basePath) { return basePath + "_imageAlpha"; }
std::string pixelDataPathOf(const std::string& basePath) { return basePath + "_pixelData"; }

void logRefusal(const std::string& path, const std::string& reason)
{
    platform::SystemLog::write("ImageTexture: cannot load " + path + ": " + reason);
}

// ---- Order of saves to one path --------------------------------------------------------------

// Saves of one path must take effect in the order they were started, though their write tasks
// may run side by side and finish in any order. Every save and clear of a base path takes the
// next number of one process-wide sequence and records it as the path's latest; a write task puts
// its picture in place only while its number is still the latest, checked and renamed under the
// same lock, so a task that lost the race never replaces a newer picture nor revives a cleared
// set. One small entry stays for every base path the process has saved or cleared.
class SaveGenerations {
public:
    // Never destroyed: a write task may still run while the process's statics go away.
    static SaveGenerations& shared()
    {
        static auto* generations = new SaveGenerations;
        return *generations;
    }

    uint64_t begin(const std::string& basePath)
    {
        std::lock_guard lock(m_mutex);
        m_latest[basePath] = ++m_last;
        return m_last;
    }

    // Runs the action under the lock when the generation is still the path's latest; its result,
    // or false when it did not run.
    template<typename Action>
    bool ifLatest(const std::string& basePath, uint64_t generation, Action&& action)
    {
        std::lock_guard lock(m_mutex);
        const auto latest = m_latest.find(basePath);
        if (latest == m_latest.end() || latest->second != generation)
            return false;
        return action();
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, uint64_t> m_latest;
    uint64_t m_last = 0;
};

struct WriteObserverSlot {
    std::mutex mutex;
    ImageTexture::TextureWriteObserver observer;
};

WriteObserverSlot& writeObserverSlot()
{
    static auto* slot = new WriteObserverSlot;
    return *slot;
}

void notifyWriteObserver(const std::string& basePath, ImageTexture::TextureWriteEvent event)
{
    ImageTexture::TextureWriteObserver observer;
    {
        std::lock_guard lock(writeObserverSlot().mutex);
        observer = writeObserverSlot().observer;
    }
    if (observer)
        observer(basePath, event);
}

// ---- Writing ---------------------------------------------------------------------------------

bool encodableSize(uint64_t width, uint64_t height, uint64_t byteCount)
{
    return width >= 1 && height >= 1 && width <= kLargestEncodedSide && height <= kLargestEncodedSide
        && byteCount == width * height * 4;
}

std::optional<platform::Data> encodePicture(const platform::Data& rgba, bool alphaChannel, uint64_t width, uint64_t height,
                                            bool lossless)
{
    if (!encodableSize(width, height, rgba.size())) {
        platform::SystemLog::write("ImageTexture: " + std::to_string(rgba.size()) + " bytes are no " + std::to_string(width)
                                   + " x " + std::to_string(height) + " picture to encode");
        return std::nullopt;
    }
    const size_t bytesPerRow = size_t(width) * 4;
    if (alphaChannel || lossless) {
        const auto layout = alphaChannel ? platform::EncoderPixelLayout::RGBAPremultipliedLast
                                         : platform::EncoderPixelLayout::RGBXSkipLast;
        return platform::ImageEncoder::PNGRepresentation(rgba.data(), uint32_t(width), uint32_t(height), bytesPerRow, layout,
                                                         kPNGCompressionLevel);
    }
    return platform::ImageEncoder::JPEGRepresentation(rgba.data(), uint32_t(width), uint32_t(height), bytesPerRow,
                                                      platform::EncoderPixelLayout::RGBXSkipLast, kJPEGQuality);
}

// Writes the encoded picture as the set's P_image, replacing it only while this save is still the
// latest of the set.
bool publishPicture(const platform::Data& encoded, const std::string& basePath, uint64_t generation)
{
    return NSFileManager::defaultManager().writeDataAtomically(encoded, imagePathOf(basePath), [&](const auto& replace) {
        return SaveGenerations::shared().ifLatest(basePath, generation, replace);
    });
}

bool writePictureOfSet(const platform::Data& rgba, bool alphaChannel, uint64_t width, uint64_t height, bool lossless,
                       const std::string& basePath, uint64_t generation)
{
    const auto encoded = encodePicture(rgba, alphaChannel, width, height, lossless);
    return encoded && publishPicture(*encoded, basePath, generation);
}

void removeSetFiles(const std::string& basePath)
{
    auto& files = NSFileManager::defaultManager();
    for (const std::string& path : { basePath, imagePathOf(basePath), alphaPathOf(basePath), pixelDataPathOf(basePath) })
        files.removeItemAtPath(path);
}

platform::Data headerFor(const ImageTexture& texture)
{
    platform::NSKeyedArchiver archiver;
    archiver.encodeInt32_forKey(int32_t(texture.pixelsWide()), "width");
    archiver.encodeInt32_forKey(int32_t(texture.pixelsHigh()), "height");
    archiver.encodeBool_forKey(texture.hasNoAlpha(), "hasNoAlpha");
    archiver.encodeObject_forKey(platform::ArchivedObject(platform::Value(uint32_t(texture.contentSize().width))), "contentWidth");
    archiver.encodeObject_forKey(platform::ArchivedObject(platform::Value(uint32_t(texture.contentSize().height))), "contentHeight");
    archiver.encodeInt32_forKey(int32_t(texture.pixelFormat()), "pixelFormat");
    return archiver.finishEncoding();
}

void writeHeader(const ImageTexture& texture, const std::string& path)
{
    platform::Error error;
    if (!NSFileManager::defaultManager().writeDataAtomically(headerFor(texture), path, &error))
        throw platform::NamedException(kSaveExceptionName, error.description);
}

// ---- Reading ---------------------------------------------------------------------------------

// What a set's header says, its sizes checked.
struct StoredHeader {
    uint64_t width = 0;
    uint64_t height = 0;
    std::optional<bool> hasNoAlpha;
    QMSize contentSize;
    bool usesPixelFile = false;
    uint64_t pixelByteCount() const { return width * height * 4; }
};

// A stored content side: a number object holding a positive integer no larger than the side.
std::optional<uint64_t> contentSide(const platform::ArchivedObject& object, uint64_t allocated)
{
    const platform::Value* value = object.value();
    const std::optional<int64_t> side = value ? value->asInteger() : std::nullopt;
    if (!side || *side < 1 || uint64_t(*side) > allocated)
        return std::nullopt;
    return uint64_t(*side);
}

// The older "size": doubles, truncated; refused unless finite and within [1, allocated].
std::optional<uint64_t> contentSide(double side, uint64_t allocated)
{
    if (!std::isfinite(side) || side < 1 || side >= double(allocated) + 1)
        return std::nullopt;
    return uint64_t(side);
}

// Throws NamedException for a damaged archive.
std::optional<StoredHeader> readHeader(platform::NSKeyedUnarchiver& decoder, const std::string& path, uint64_t maximumSide)
{
    StoredHeader header;
    const int32_t width = decoder.decodeInt32ForKey("width");
    const int32_t height = decoder.decodeInt32ForKey("height");
    if (width < 1 || height < 1 || uint64_t(width) > maximumSide || uint64_t(height) > maximumSide) {
        logRefusal(path, "a texture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
        return std::nullopt;
    }
    header.width = uint64_t(width);
    header.height = uint64_t(height);
    if (decoder.containsValueForKey("hasNoAlpha"))
        header.hasNoAlpha = decoder.decodeBoolForKey("hasNoAlpha");

    std::optional<uint64_t> contentWidth, contentHeight;
    if (decoder.containsValueForKey("contentWidth")) {
        contentWidth = contentSide(decoder.decodeObjectForKey("contentWidth"), header.width);
        contentHeight = contentSide(decoder.decodeObjectForKey("contentHeight"), header.height);
    } else {
        const platform::CGSize size = decoder.decodeCGSizeForKey("size");
        contentWidth = contentSide(size.width, header.width);
        contentHeight = contentSide(size.height, header.height);
    }
    if (!contentWidth || !contentHeight) {
        logRefusal(path, "no content size within the allocation");
        return std::nullopt;
    }
    header.contentSize = { *contentWidth, *contentHeight };

    // The pixels handed to GL are always 4 bytes each: the grey textures of older sets come back
    // from their grey PNG as RGBA too.
    const int32_t format = decoder.decodeInt32ForKey("pixelFormat");
    if (format != 0 && format != GL_RGBA && format != GL_LUMINANCE) {
        logRefusal(path, "pixel format " + std::to_string(format));
        return std::nullopt;
    }
    header.usesPixelFile = decoder.decodeBoolForKey("usesPixelFile");
    return header;
}

// The pixels of a set being loaded: a buffer of their own, or the raw pixel file mapped.
class LoadedPixels {
public:
    LoadedPixels() = default;
    ~LoadedPixels()
    {
        if (m_mapping)
            ::munmap(m_mapping, m_length);
    }
    LoadedPixels(LoadedPixels&& other) noexcept
        : m_owned(std::move(other.m_owned))
        , m_mapping(std::exchange(other.m_mapping, nullptr))
        , m_data(std::exchange(other.m_data, nullptr))
        , m_length(std::exchange(other.m_length, 0))
    {
    }
    LoadedPixels& operator=(LoadedPixels&& other) noexcept
    {
        LoadedPixels taken(std::move(other));
        std::swap(m_owned, taken.m_owned);
        std::swap(m_mapping, taken.m_mapping);
        std::swap(m_data, taken.m_data);
        std::swap(m_length, taken.m_length);
        return *this;
    }

    // Throws std::bad_alloc.
    static LoadedPixels allocate(uint64_t length)
    {
        LoadedPixels pixels;
        pixels.m_owned = std::make_unique_for_overwrite<uint8_t[]>(size_t(length));
        pixels.m_data = pixels.m_owned.get();
        pixels.m_length = length;
        return pixels;
    }

    // The regular file mapped privately (writable pages are the process's own copies), when it
    // holds exactly `length` bytes.
    static std::optional<LoadedPixels> map(const std::string& path, uint64_t length, bool writable)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            logRefusal(path, "the pixel file cannot be opened");
            return std::nullopt;
        }
        struct stat status {};
        std::optional<LoadedPixels> pixels;
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || uint64_t(status.st_size) != length) {
            logRefusal(path, "the pixel file holds " + std::to_string(status.st_size) + " bytes, not "
                                 + std::to_string(length));
        } else {
            void* mapping = ::mmap(nullptr, size_t(length), PROT_READ | (writable ? PROT_WRITE : 0), MAP_PRIVATE, fd, 0);
            if (mapping == MAP_FAILED) {
                logRefusal(path, "the pixel file cannot be mapped");
            } else {
                pixels.emplace();
                pixels->m_mapping = mapping;
                pixels->m_data = static_cast<uint8_t*>(mapping);
                pixels->m_length = length;
            }
        }
        ::close(fd);
        return pixels;
    }

    uint8_t* data() const { return m_data; }
    uint64_t length() const { return m_length; }

    void setAlphaOpaque()
    {
        for (uint64_t i = 3; i < m_length; i += 4)
            m_data[i] = 255;
    }

private:
    std::unique_ptr<uint8_t[]> m_owned;
    void* m_mapping = nullptr;
    uint8_t* m_data = nullptr;
    uint64_t m_length = 0;
};

std::optional<LoadedPixels> decodeJPEGPicture(const std::string& imagePath, const StoredHeader& header)
{
    auto reader = JPEGDecompressor::initWithFilename(imagePath);
    if (!reader)
        return std::nullopt;
    if (uint64_t(reader->width()) != header.width || uint64_t(reader->height()) != header.height || reader->numComponents() != 4) {
        logRefusal(imagePath, "a JPEG of " + std::to_string(reader->width()) + " x " + std::to_string(reader->height())
                                  + " pixels for a texture of " + std::to_string(header.width) + " x "
                                  + std::to_string(header.height));
        return std::nullopt;
    }
    LoadedPixels pixels = LoadedPixels::allocate(header.pixelByteCount());
    if (!reader->readDecodedRGBXPixelsIntoBuffer(pixels.data()))
        return std::nullopt;
    pixels.setAlphaOpaque();
    return pixels;
}

std::optional<LoadedPixels> decodeOtherPicture(const std::string& imagePath, const StoredHeader& header)
{
    const auto image = platform::ImageDecoder::imageWithContentsOfFile(imagePath);
    if (!image)
        return std::nullopt;
    if (image->pixelWidth() != header.width || image->pixelHeight() != header.height) {
        logRefusal(imagePath, "a picture of " + std::to_string(image->pixelWidth()) + " x " + std::to_string(image->pixelHeight())
                                  + " pixels for a texture of " + std::to_string(header.width) + " x "
                                  + std::to_string(header.height));
        return std::nullopt;
    }
    // Drawn as stored, without its orientation: the picture is the allocation, row 0 first.
    LoadedPixels pixels = LoadedPixels::allocate(header.pixelByteCount());
    const uint8_t* from = image->pixels().data();
    uint8_t* to = pixels.data();
    const uint64_t length = pixels.length();
    switch (image->alphaInfo()) {
    case platform::ImageAlphaInfo::PremultipliedLast:
        std::copy(from, from + length, to);
        break;
    case platform::ImageAlphaInfo::NoneSkipLast:
        std::copy(from, from + length, to);
        pixels.setAlphaOpaque();
        break;
    case platform::ImageAlphaInfo::Last:
        for (uint64_t i = 0; i < length; i += 4) {
            const unsigned alpha = from[i + 3];
            for (int c = 0; c < 3; ++c)
                to[i + c] = uint8_t((from[i + c] * alpha + 127) / 255);
            to[i + 3] = uint8_t(alpha);
        }
        break;
    }
    return pixels;
}

// Puts the set's alpha plane, which must decode to exactly one byte a pixel, into the pixels.
bool applyAlphaPlane(const std::string& alphaPath, LoadedPixels& pixels, const StoredHeader& header)
{
    const auto encoded = RLEData::initWithFile(alphaPath);
    const auto alpha = encoded ? encoded->data() : std::nullopt;
    if (!alpha) {
        logRefusal(alphaPath, "the alpha plane cannot be read");
        return false;
    }
    if (alpha->size() != header.width * header.height) {
        logRefusal(alphaPath, "the alpha plane holds " + std::to_string(alpha->size()) + " bytes, not "
                                  + std::to_string(header.width * header.height));
        return false;
    }
    uint8_t* to = pixels.data();
    for (size_t i = 0; i < alpha->size(); ++i)
        to[i * 4 + 3] = (*alpha)[i];
    return true;
}

} // namespace

// ---- Loading ---------------------------------------------------------------------------------

std::shared_ptr<ImageTexture> ImageTexture::initFromFile(const std::string& path)
{
    auto& files = NSFileManager::defaultManager();
    const auto contents = files.contentsAtPath(path);
    if (!contents)
        return nullptr;
    const auto decoder = platform::NSKeyedUnarchiver::initForReadingWithData(*contents);
    if (!decoder)
        return nullptr;

    try {
        const auto header = readHeader(*decoder, path, uint64_t(std::max(OpenGLUtils::maxTextureSize(), int32_t(0))));
        if (!header)
            return nullptr;
        bool hasNoAlpha = header->hasNoAlpha.value_or(false);

        std::optional<LoadedPixels> pixels;
        const std::string pixelDataPath = pixelDataPathOf(path);
        const std::string imagePath = imagePathOf(path);
        if (files.fileExistsAtPath(pixelDataPath)) {
            // The fourth byte of an older pixel file is no alpha.
            pixels = LoadedPixels::map(pixelDataPath, header->pixelByteCount(), header->usesPixelFile);
            if (!pixels)
                return nullptr;
            if (header->usesPixelFile) {
                pixels->setAlphaOpaque();
                hasNoAlpha = true;
            }
        } else if (files.fileExistsAtPath(imagePath)) {
            pixels = file_has_jpeg_signature(imagePath) ? decodeJPEGPicture(imagePath, *header)
                                                        : decodeOtherPicture(imagePath, *header);
            if (!pixels)
                return nullptr;
            const std::string alphaPath = alphaPathOf(path);
            if (files.fileExistsAtPath(alphaPath) && !applyAlphaPlane(alphaPath, *pixels, *header))
                return nullptr;
        } else if (decoder->containsValueForKey("pixels")) {
            const platform::Data inlinePixels = decoder->decodeBytesForKey("pixels");
            if (inlinePixels.size() != header->pixelByteCount()) {
                logRefusal(path, "the header holds " + std::to_string(inlinePixels.size()) + " bytes of pixels, not "
                                     + std::to_string(header->pixelByteCount()));
                return nullptr;
            }
            pixels = LoadedPixels::allocate(header->pixelByteCount());
            std::copy(inlinePixels.begin(), inlinePixels.end(), pixels->data());
            pixels->setAlphaOpaque();
            hasNoAlpha = true;
        } else {
            platform::SystemLog::write("Failed to load texture from file: " + path + ". No image or pixel data found.");
            return nullptr;
        }

        auto texture = initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(
            pixels->data(), header->width, header->height, header->contentSize, GL_RGBA, true);
        texture->m_hasNoAlpha = hasNoAlpha;
        return texture;
    } catch (const platform::NamedException&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        logRefusal(path, "no memory for its pixels");
        return nullptr;
    }
}

// ---- Saving ----------------------------------------------------------------------------------

void ImageTexture::saveGLTextureToFile_shouldCompressPixelData_shouldSplitAlphaChannel_allowAsyncWriting(const std::string& path,
                                                                                                          bool compress,
                                                                                                          bool splitAlpha,
                                                                                                          bool allowAsync)
{
    platform::Data pixels = newRGBAPixelData();
    // Nothing of the old set is touched when there is nothing to replace it with.
    if (pixels.empty() || pixels.size() != pixelsWide() * pixelsHigh() * 4)
        throw platform::NamedException(kSaveExceptionName, "The texture could not be read back.");
    if (splitAlpha)
        splitAlphaAndSaveToFile_withPixelData(path, pixels);
    else
        saveToFile_withPixelData_shouldCompressPixelData_allowAsyncWriting(path, std::move(pixels), compress, allowAsync);
}

void ImageTexture::saveToFile_withPixelData_shouldCompressPixelData_allowAsyncWriting(const std::string& path, platform::Data pixels,
                                                                                     bool compress, bool allowAsync)
{
    if (pixels.size() != pixelsWide() * pixelsHigh() * 4)
        throw platform::NamedException(kSaveExceptionName, "The pixel data does not fill the texture.");
    const uint64_t generation = SaveGenerations::shared().begin(path);
    removeSetFiles(path);
    writeHeader(*this, path);

    if (!compress) {
        NSFileManager::defaultManager().writeDataAtomically(pixels, pixelDataPathOf(path));
        return;
    }
    if (!allowAsync) {
        writePictureOfSet(pixels, !m_hasNoAlpha, pixelsWide(), pixelsHigh(), m_shouldUseLosslessCompressionWhenSaving, path,
                          generation);
        return;
    }
    // The task holds the pixels and plain values only: the texture stays on the main thread with
    // its GL objects.
    AsyncWriteTasks::startAsyncWriteTask([pixels = std::make_shared<const platform::Data>(std::move(pixels)), path,
                                           alphaChannel = !m_hasNoAlpha, width = pixelsWide(), height = pixelsHigh(),
                                           lossless = m_shouldUseLosslessCompressionWhenSaving, generation] {
        notifyWriteObserver(path, TextureWriteEvent::Started);
        const bool published = writePictureOfSet(*pixels, alphaChannel, width, height, lossless, path, generation);
        notifyWriteObserver(path, published ? TextureWriteEvent::Published : TextureWriteEvent::Dropped);
    });
}

void ImageTexture::splitAlphaAndSaveToFile_withPixelData(const std::string& path, const platform::Data& pixels)
{
    if (pixels.size() != pixelsWide() * pixelsHigh() * 4)
        throw platform::NamedException(kSaveExceptionName, "The pixel data does not fill the texture.");
    const uint64_t generation = SaveGenerations::shared().begin(path);
    removeSetFiles(path);
    writeHeader(*this, path);
    // The colours alone: the fourth byte is ignored here and kept in the alpha plane.
    writePictureOfSet(pixels, false, pixelsWide(), pixelsHigh(), false, path, generation);
    if (!m_hasNoAlpha) {
        if (const auto alpha = RLEData::initWithData_stride_offset(pixels, 4, 3))
            alpha->saveToFile(alphaPathOf(path));
    }
}

void ImageTexture::compressAndSaveToFile_rgbaData(const std::string& path, const platform::Data& rgba)
{
    const uint64_t generation = SaveGenerations::shared().begin(path);
    writePictureOfSet(rgba, !m_hasNoAlpha, pixelsWide(), pixelsHigh(), m_shouldUseLosslessCompressionWhenSaving, path, generation);
}

bool ImageTexture::saveRGBAPixelData_withAlphaChannel_width_height_toPath_forceLosslessCompression(const platform::Data& rgba,
                                                                                                  bool alphaChannel, uint64_t width,
                                                                                                  uint64_t height,
                                                                                                  const std::string& filePath,
                                                                                                  bool lossless)
{
    const auto encoded = encodePicture(rgba, alphaChannel, width, height, lossless);
    return encoded && NSFileManager::defaultManager().writeDataAtomically(*encoded, filePath);
}

// ---- Sets as files ---------------------------------------------------------------------------

bool ImageTexture::textureExistsAtPath(const std::string& path) { return NSFileManager::defaultManager().fileExistsAtPath(path); }

bool ImageTexture::textureFileIsComplete(const std::string& path)
{
    auto& files = NSFileManager::defaultManager();
    if (!files.fileExistsAtPath(path))
        return false;
    const std::string imagePath = imagePathOf(path);
    if (files.fileExistsAtPath(imagePath))
        return platform::ImageDecoder::imageWithContentsOfFile(imagePath) != nullptr;
    if (files.fileExistsAtPath(pixelDataPathOf(path)))
        return true;
    const auto contents = files.contentsAtPath(path);
    if (!contents)
        return false;
    const auto decoder = platform::NSKeyedUnarchiver::initForReadingWithData(*contents);
    try {
        return decoder && decoder->containsValueForKey("pixels");
    } catch (const platform::NamedException&) {
        return false;
    }
}

void ImageTexture::clearTextureAtPath(const std::string& path)
{
    SaveGenerations::shared().begin(path);
    removeSetFiles(path);
}

void ImageTexture::copyTextureFrom_to(const std::string& from, const std::string& to)
{
    // Clearing the destination first would remove the source.
    std::error_code error;
    if (from == to || std::filesystem::equivalent(from, to, error))
        return;
    clearTextureAtPath(to);
    auto& files = NSFileManager::defaultManager();
    for (const char* suffix : { "", "_image", "_imageAlpha", "_pixelData" })
        if (files.fileExistsAtPath(from + suffix))
            files.copyItemAtPath_toPath(from + suffix, to + suffix);
}

std::string ImageTexture::compressCachedImageTexture_forceLosslessCompression(const std::string& path, bool lossless)
{
    auto& files = NSFileManager::defaultManager();
    if (files.fileExistsAtPath(imagePathOf(path)))
        return path;

    const auto contents = files.contentsAtPath(path);
    const auto decoder = contents ? platform::NSKeyedUnarchiver::initForReadingWithData(*contents) : nullptr;
    if (!decoder)
        return {};
    std::optional<StoredHeader> header;
    platform::Data pixels;
    bool fromPixelFile = false;
    try {
        // No GL here: the sides are bounded by what the encoders take.
        header = readHeader(*decoder, path, kLargestEncodedSide);
        if (!header)
            return {};
        const std::string pixelDataPath = pixelDataPathOf(path);
        if (files.fileExistsAtPath(pixelDataPath)) {
            auto stored = files.contentsAtPath(pixelDataPath);
            if (!stored)
                return {};
            pixels = std::move(*stored);
            fromPixelFile = true;
        } else {
            pixels = decoder->decodeBytesForKey("pixels");
        }
    } catch (const platform::NamedException&) {
        return {};
    }
    if (pixels.size() != header->pixelByteCount()) {
        logRefusal(path, "its pixels hold " + std::to_string(pixels.size()) + " bytes, not "
                             + std::to_string(header->pixelByteCount()));
        return {};
    }
    bool hasNoAlpha = header->hasNoAlpha.value_or(false);
    // Inline pixels and older pixel files carry no alpha in their fourth byte.
    if (!fromPixelFile || header->usesPixelFile) {
        for (size_t i = 3; i < pixels.size(); i += 4)
            pixels[i] = 255;
        hasNoAlpha = true;
    }

    const std::string copy = platform::NSTemporaryDirectory() + "recompressedImageTexture";
    clearTextureAtPath(copy);
    files.copyItemAtPath_toPath(path, copy);
    if (!saveRGBAPixelData_withAlphaChannel_width_height_toPath_forceLosslessCompression(pixels, !hasNoAlpha, header->width,
                                                                                       header->height, imagePathOf(copy), lossless))
        return {};
    return copy;
}

void ImageTexture::setTextureWriteObserverForTesting(TextureWriteObserver observer)
{
    std::lock_guard lock(writeObserverSlot().mutex);
    writeObserverSlot().observer = std::move(observer);
}
