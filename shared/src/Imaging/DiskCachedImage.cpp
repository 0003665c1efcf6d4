#include "DiskCachedImage.h"

#include "ColorProfileConversion.h"
#include "DispatchQueue.h"
#include "ImageDecoder.h"
#include "ImageDrawing.h"
#include "ImageEncoder.h"
#include "ImageSource.h"
#include "ImageStripDecoder.h"
#include "JPEGDecompressor.h"
#include "JPEGSignature.h"
#include "LargeBuffer.h"
#include "NamedException.h"
#include "NSFileManager.h"
#include "NSUUID.h"
#include "SystemLog.h"
#include "UIImageIO.h"
#include "UIImageRotation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

const std::string fileNamePrefix = "originalImage-";

// The text after the last dot of the path's last component; nothing when there is none, and for a
// name that only starts with a dot (a hidden file has no extension).
std::optional<std::string> pathExtension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return std::nullopt;
    return name.substr(dot + 1);
}

bool namesSRGBProfile(const platform::Value& properties)
{
    const std::string* profileName = properties["ProfileName"].asString();
    return profileName && *profileName == platform::ColorProfileConversion::sRGBProfileName;
}

bool equalsIgnoringASCIICase(const std::string& text, const std::string& lowerCase)
{
    if (text.size() != lowerCase.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i];
        if (c != lowerCase[i])
            return false;
    }
    return true;
}

// The upright size in points, fractions cut off.
QMSize pointSizeOfImage(const platform::Image& image)
{
    const platform::UprightSize pixels = platform::uprightSizeOfImage(image);
    const double scale = std::isfinite(image.scale()) && image.scale() > 0 ? image.scale() : 1.0;
    return qm_size_make(uint64_t(std::floor(pixels.width / scale)), uint64_t(std::floor(pixels.height / scale)));
}

struct EncodedImage {
    platform::Data data;
    std::string extension;
    bool isSRGBJPEG = false;
};

// JPEG for an opaque image and for any that is not up (drawn upright, so the file needs no
// orientation), PNG for an upright image with alpha.
std::optional<EncodedImage> encodeImage(const std::shared_ptr<platform::Image>& image, platform::Error* error)
{
    using platform::EncoderPixelLayout;
    using platform::ImageAlphaInfo;
    using platform::ImageEncoder;
    const bool opaque = image->alphaInfo() == ImageAlphaInfo::NoneSkipLast;
    if (opaque || image->orientation() != platform::ImageOrientation::Up) {
        const std::shared_ptr<platform::Image> upright = UIImageRotation::normalizedImage(image);
        if (!upright)
            return std::nullopt;
        const EncoderPixelLayout layout = upright->alphaInfo() == ImageAlphaInfo::NoneSkipLast
            ? EncoderPixelLayout::RGBXSkipLast
            : EncoderPixelLayout::RGBAPremultipliedLast;
        auto data = ImageEncoder::JPEGRepresentation(upright->pixels().data(), upright->pixelWidth(),
                                                     upright->pixelHeight(), upright->bytesPerRow(), layout, 0.95f, error);
        if (!data)
            return std::nullopt;
        // Our decoders deliver sRGB; an image that names another space keeps its own numbers, which
        // the export's sRGB fast road must not assume.
        const std::string& space = image->colorSpaceName();
        return EncodedImage { std::move(*data), "jpg", space.empty() || space == platform::ColorProfileConversion::sRGBProfileName };
    }
    // The PNG encoder takes premultiplied colours; straight ones are drawn premultiplied into a copy.
    std::vector<uint8_t> premultipliedCopy;
    const uint8_t* pixels = image->pixels().data();
    if (image->alphaInfo() == ImageAlphaInfo::Last) {
        premultipliedCopy.resize(image->bytesPerRow() * image->pixelHeight());
        if (!platform::drawImageUpright(*image, premultipliedCopy.data(), image->bytesPerRow(), image->pixelWidth(),
                                        image->pixelHeight()))
            return std::nullopt;
        pixels = premultipliedCopy.data();
    }
    constexpr int compressionLevel = 6;
    auto data = ImageEncoder::PNGRepresentation(pixels, image->pixelWidth(), image->pixelHeight(), image->bytesPerRow(),
                                                EncoderPixelLayout::RGBAPremultipliedLast, compressionLevel, error);
    if (!data)
        return std::nullopt;
    return EncodedImage { std::move(*data), "png", false };
}

// A new path in the private temporary directory; nothing (logged) when there is no such
// directory to be had.
std::optional<std::string> newTemporaryFilePath(const std::optional<std::string>& extension)
{
    try {
        return DiskCachedImage::pathForTemporaryFileWithExtension(extension);
    } catch (const platform::NamedException& exception) {
        platform::SystemLog::error("imaging", std::string("DiskCachedImage: no temporary directory: ") + exception.what());
        return std::nullopt;
    }
}

// Writes the bytes to the path atomically: under a name of its own beside it (which the start-up
// clean-up removes too, should the process end half-way), then renamed. Not flushed to disk: the
// file is the process's scratch copy, removed with its object or at the next start, and a flush
// would make every photo the user opens wait for the disk.
bool writeScratchFileAtomically(const platform::Data& data, const std::string& path, std::string* failure)
{
    const std::string partial = path + ".partial";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *failure = partial + ": " + std::strerror(errno);
        return false;
    }
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t count = ::write(fd, data.data() + written, data.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            *failure = partial + ": " + std::strerror(count < 0 ? errno : EIO);
            ::close(fd);
            ::unlink(partial.c_str());
            return false;
        }
        written += size_t(count);
    }
    if (::close(fd) != 0 || ::rename(partial.c_str(), path.c_str()) != 0) {
        *failure = path + ": " + std::strerror(errno);
        ::unlink(partial.c_str());
        return false;
    }
    return true;
}

// Writes into a new file of its own; the path, or nothing (logged) when the write fails.
std::optional<std::string> writeNewFile(const platform::Data& data, const std::optional<std::string>& extension)
{
    const std::optional<std::string> path = newTemporaryFilePath(extension);
    if (!path)
        return std::nullopt;
    std::string failure;
    if (!writeScratchFileAtomically(data, *path, &failure)) {
        platform::SystemLog::error("imaging", "DiskCachedImage: cannot write the image file: " + failure);
        return std::nullopt;
    }
    return path;
}

// Copies the open file, from where it stands to its end, into a new file at `path` atomically,
// as writeScratchFileAtomically writes bytes. The kernel copies where it can; a pair of file
// systems it cannot copy between goes through a small buffer.
bool copyScratchFileAtomically(int source, const std::string& path, std::string* failure)
{
    const std::string partial = path + ".partial";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *failure = partial + ": " + std::strerror(errno);
        return false;
    }
    auto fail = [&](int error) {
        *failure = partial + ": " + std::strerror(error);
        ::close(fd);
        ::unlink(partial.c_str());
        return false;
    };
    constexpr size_t kChunk = size_t(1) << 20;
    bool kernelCopies = true;
    std::vector<uint8_t> buffer;
    for (;;) {
        ssize_t count = -1;
        if (kernelCopies) {
            count = ::copy_file_range(source, nullptr, fd, nullptr, kChunk * 16, 0);
            if (count < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopies = false;
                continue;
            }
        } else {
            buffer.resize(kChunk);
            count = ::read(source, buffer.data(), buffer.size());
            for (ssize_t written = 0; count > 0 && written < count;) {
                const ssize_t part = ::write(fd, buffer.data() + written, size_t(count - written));
                if (part < 0 && errno == EINTR)
                    continue;
                if (part <= 0)
                    return fail(part < 0 ? errno : EIO);
                written += part;
            }
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail(errno);
        if (count == 0)
            break;
    }
    if (::close(fd) != 0 || ::rename(partial.c_str(), path.c_str()) != 0) {
        *failure = path + ": " + std::strerror(errno);
        ::unlink(partial.c_str());
        return false;
    }
    return true;
}

} // namespace

std::shared_ptr<DiskCachedImage> DiskCachedImage::initWithImage_andMetadata(const std::shared_ptr<platform::Image>& image,
                                                                            platform::Value metadata)
{
    if (!image)
        return nullptr;
    platform::Error error;
    std::optional<EncodedImage> encoded = encodeImage(image, &error);
    if (!encoded) {
        platform::SystemLog::error("imaging", "DiskCachedImage: cannot encode a " + std::to_string(image->pixelWidth()) + " x "
                                              + std::to_string(image->pixelHeight()) + " image: " + error.description);
        return nullptr;
    }
    std::optional<std::string> path = writeNewFile(encoded->data, encoded->extension);
    if (!path)
        return nullptr;
    auto object = std::shared_ptr<DiskCachedImage>(new DiskCachedImage);
    object->m_imageFilePath = std::move(*path);
    object->m_imageFileIsDecodableSRGBJPEG = encoded->isSRGBJPEG;
    object->m_metadata = std::move(metadata);
    object->m_cachedImageSize = pointSizeOfImage(*image);
    return object;
}

std::shared_ptr<DiskCachedImage> DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension(
    const platform::Data& data, int64_t orientation, const std::string& fileExtension)
{
    if (data.empty())
        return nullptr;
    std::optional<std::string> extension;
    if (isAcceptableFileExtension(fileExtension))
        extension = fileExtension;
    std::optional<std::string> path = writeNewFile(data, extension);
    if (!path)
        return nullptr;
    // The file holds exactly these bytes: their properties are the file's, read once, from memory.
    return initWithHandedFile(std::move(*path), orientation, extension, metaDataInImageData(data));
}

std::shared_ptr<DiskCachedImage> DiskCachedImage::initWithImageFileAtPath_andOrientation_appropriateFileExtension(
    const std::string& path, int64_t orientation, const std::string& fileExtension)
{
    // What is read is what was checked: the file is opened once and everything goes by that.
    const int source = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return nullptr;
    struct stat status {};
    if (::fstat(source, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
        ::close(source);
        return nullptr;
    }
    std::optional<std::string> extension;
    if (isAcceptableFileExtension(fileExtension))
        extension = fileExtension;
    std::optional<std::string> destination = newTemporaryFilePath(extension);
    std::string failure;
    const bool copied = destination && copyScratchFileAtomically(source, *destination, &failure);
    ::close(source);
    if (!copied) {
        if (destination)
            platform::SystemLog::error("imaging", "DiskCachedImage: cannot copy the image file: " + failure);
        return nullptr;
    }
    // The properties are read from the own copy, mapped, when first asked for.
    return initWithHandedFile(std::move(*destination), orientation, extension, std::nullopt);
}

std::shared_ptr<DiskCachedImage> DiskCachedImage::initWithHandedFile(std::string path, int64_t orientation,
                                                                     const std::optional<std::string>& extension,
                                                                     std::optional<platform::Value> properties)
{
    auto object = std::shared_ptr<DiskCachedImage>(new DiskCachedImage);
    object->m_imageFilePath = std::move(path);
    object->m_assetOrientation = orientation;
    object->m_fileProperties = std::move(properties);
    if (decodableJPEGAtFilePath(object->m_imageFilePath)) {
        object->m_imageFileIsDecodableSRGBJPEG = namesSRGBProfile(object->fileProperties());
        object->m_metadata = object->fileProperties();
    } else if (extension && (equalsIgnoringASCIICase(*extension, "heic") || equalsIgnoringASCIICase(*extension, "heif"))) {
        object->m_metadata = object->fileProperties();
    }
    return object;
}

std::shared_ptr<DiskCachedImage> DiskCachedImage::initWithImageFileAtPath_andMetadata(const std::string& path,
                                                                                      platform::Value metadata)
{
    // The copy must be a file of our own: a link is resolved to what it names, and anything but a
    // regular file (a directory would be copied as a tree) is refused.
    std::error_code ec;
    const std::filesystem::path source = std::filesystem::canonical(path, ec);
    if (ec || !std::filesystem::is_regular_file(source, ec))
        return nullptr;
    const std::optional<std::string> destination = newTemporaryFilePath(pathExtension(path));
    if (!destination)
        return nullptr;
    platform::Error error;
    if (!platform::NSFileManager::defaultManager().copyItemAtPath_toPath(source.string(), *destination, &error)) {
        platform::SystemLog::error("imaging", "Error copying composite image into new DiskCachedImage location: " + error.description);
        return nullptr;
    }
    auto object = std::shared_ptr<DiskCachedImage>(new DiskCachedImage);
    object->m_imageFilePath = *destination;
    object->m_metadata = std::move(metadata);
    object->m_imageFileIsDecodableSRGBJPEG = decodableJPEGAtFilePath(*destination) && namesSRGBProfile(object->fileProperties());
    return object;
}

DiskCachedImage::~DiskCachedImage()
{
    if (::unlink(m_imageFilePath.c_str()) != 0 && errno != ENOENT) {
        const int failure = errno;
        platform::SystemLog::error("imaging", "Error deleting DiskCachedImage file on disk: Could not remove " + m_imageFilePath
                                              + ": " + std::strerror(failure));
    }
}

QMSize DiskCachedImage::size()
{
    if (m_cachedImageSize.width && m_cachedImageSize.height)
        return m_cachedImageSize;
    const platform::Value& properties = fileProperties();
    const int64_t width = properties["PixelWidth"].integerValue();
    const int64_t height = properties["PixelHeight"].integerValue();
    if (width > 0 && height > 0) {
        // EXIF values 5 to 8 turn the picture a quarter.
        const int64_t exifOrientation = properties["Orientation"].integerValue();
        const bool quarterTurn = exifOrientation >= 5 && exifOrientation <= 8;
        m_cachedImageSize = quarterTurn ? qm_size_make(uint64_t(height), uint64_t(width))
                                        : qm_size_make(uint64_t(width), uint64_t(height));
    } else if (const std::shared_ptr<platform::Image> image = uiImage()) {
        m_cachedImageSize = pointSizeOfImage(*image);
    }
    return m_cachedImageSize;
}

int64_t DiskCachedImage::fileImageOrientation()
{
    return UIImageRotation::imageOrientationForExifOrientationFlag(fileProperties()["Orientation"].integerValue());
}

const platform::Value& DiskCachedImage::fileProperties()
{
    if (!m_fileProperties)
        m_fileProperties = platform::ImageSource::propertiesOfFirstImageAtPath(m_imageFilePath);
    return *m_fileProperties;
}

int64_t DiskCachedImage::encodedSize() const
{
    struct stat status {};
    if (::stat(m_imageFilePath.c_str(), &status) != 0) {
        const int failure = errno;
        platform::SystemLog::error("imaging", "ERROR getting file attributes: " + m_imageFilePath + ": " + std::strerror(failure));
        return 0;
    }
    return int64_t(status.st_size);
}

std::shared_ptr<platform::Image> DiskCachedImage::uiImage() const
{
    return platform::ImageDecoder::imageWithContentsOfFile(m_imageFilePath);
}

std::shared_ptr<platform::Image> DiskCachedImage::imageScaledToMaxSize_withOrientation(int64_t maxSize,
                                                                                       int64_t orientation) const
{
    return UIImageIO::imageFromFile_withMaxSize_orientation(m_imageFilePath, maxSize, orientation);
}

std::shared_ptr<platform::Image> DiskCachedImage::imageForDisplayCoveringSize(QMSize uprightSize)
{
    if (uprightSize.width == 0 || uprightSize.height == 0 || uprightSize.width > UINT32_MAX || uprightSize.height > UINT32_MAX)
        return uiImage();
    // A PNG or TIFF streams a band of rows at a time and is reduced on the way (a 16-bit one to 8
    // bits row by row): neither the file nor the whole picture is ever held. The decoder's own
    // orientation places the content, as the whole decode's would.
    if (auto decoder = platform::ImageStripDecoder::decoderForFile(m_imageFilePath))
        if (auto image = platform::reducedImageFromStripDecoder(*decoder, uint32_t(uprightSize.width), uint32_t(uprightSize.height)))
            return image;
    // The platform's orientations 2, 3, 6 and 7 turn the stored picture a quarter.
    const int64_t orientation = fileImageOrientation();
    const bool quarterTurn = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
    const auto width = uint32_t(quarterTurn ? uprightSize.height : uprightSize.width);
    const auto height = uint32_t(quarterTurn ? uprightSize.width : uprightSize.height);
    // A JPEG the JPEG reader takes is decoded from the file as it streams in, never read whole
    // into memory first; its colours come out as the loader's would. A small scaled decode (13.5 MB
    // of a 24-megapixel photo) is held whole for the texture, which reduces it on all cores; a
    // larger one (50 MB of a 200-megapixel photo) is reduced to the display size row by row as it
    // is decoded, into the same pixels.
    constexpr uint64_t kLargestScaledDecodeHeldWhole = uint64_t(32) << 20;
    if (file_has_jpeg_signature(m_imageFilePath)) {
        if (auto reader = JPEGDecompressor::initWithFilename_scaledToCover_convertingToSRGB(m_imageFilePath, width, height)) {
            const uint64_t bytes = uint64_t(reader->width()) * uint64_t(reader->height()) * 4;
            const auto readOrientation = platform::ImageOrientation(reader->orientation());
            const auto readWidth = uint32_t(reader->width()), readHeight = uint32_t(reader->height());
            std::shared_ptr<platform::Image> image;
            if (bytes > kLargestScaledDecodeHeldWhole) {
                const platform::RowSource source { readWidth, readHeight, readOrientation, platform::ImageAlphaInfo::NoneSkipLast,
                                                   [&](uint8_t* const* rows, uint32_t count) { return reader->readScanlines_intoArray(count, rows); } };
                image = platform::reducedImageFromRows(source, uint32_t(uprightSize.width), uint32_t(uprightSize.height));
            } else {
                std::vector<uint8_t> pixels;
                pixels.reserve(bytes);
                LargeBuffer::adviseHugePages(pixels.data(), bytes);
                pixels.resize(bytes);
                if (reader->readDecodedRGBXPixelsIntoBuffer(pixels.data()))
                    image = platform::Image::imageWithPixels(readWidth, readHeight, std::move(pixels), platform::ImageAlphaInfo::NoneSkipLast,
                                                             readOrientation);
            }
            reader->tearDown();
            if (image)
                return image;
        }
    }
    return platform::ImageSource::reducedImageAtPath_coveringWidth_height(m_imageFilePath, width, height);
}

std::shared_ptr<ImageDecompressor> DiskCachedImage::stripReader() const
{
    if (m_imageFileIsDecodableSRGBJPEG)
        return JPEGDecompressor::initWithFilename(m_imageFilePath);
    if (file_has_jpeg_signature(m_imageFilePath))
        if (auto reader = JPEGDecompressor::initWithFilename_convertingToSRGB(m_imageFilePath))
            return reader;
    return ImageDecompressor::initWithFilename(m_imageFilePath);
}

std::optional<std::string> DiskCachedImage::imageFileExtension() const { return pathExtension(m_imageFilePath); }

bool DiskCachedImage::copyImageFileToNewPath(const std::string& destination, platform::Error* error) const
{
    if (destination == m_imageFilePath)
        return true;
    // The destination is a session folder's copy of the photo: it is replaced only by a complete
    // copy, so a failure leaves the old one in place.
    platform::NSFileManager& manager = platform::NSFileManager::defaultManager();
    const std::optional<platform::Data> contents = manager.contentsAtPath(m_imageFilePath, error);
    if (!contents)
        return false;
    // A destination that holds these bytes already (a save's copy of a folder whose photo did
    // not change) stays: the save then needs no room on the disk for another copy of the photo.
    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && uint64_t(existing.st_size) == contents->size()
        && manager.contentsAtPath(destination) == contents)
        return true;
    return manager.writeDataAtomically(*contents, destination, error);
}

platform::Value DiskCachedImage::metaDataInImageData(const platform::Data& data)
{
    return platform::ImageSource::propertiesOfFirstImageInData(data);
}

bool DiskCachedImage::decodableJPEGAtFilePath(const std::string& path)
{
    if (!file_has_jpeg_signature(path))
        return false;
    const std::shared_ptr<JPEGDecompressor> decompressor = JPEGDecompressor::initWithFilename(path);
    if (!decompressor || decompressor->width() <= 0)
        return false;
    std::vector<uint8_t> row(uint64_t(decompressor->width()) * 4);
    uint8_t* const rows[1] = { row.data() };
    const bool decoded = decompressor->readScanlines_intoArray(1, rows);
    decompressor->abortDecompression();
    return decoded;
}

bool DiskCachedImage::imageFileUsesSRGBColorSpace(const std::string& path)
{
    return namesSRGBProfile(platform::ImageSource::propertiesOfFirstImageAtPath(path));
}

bool DiskCachedImage::decodableSRGBJPEGAtFilePath(const std::string& path)
{
    return decodableJPEGAtFilePath(path) && imageFileUsesSRGBColorSpace(path);
}

std::string DiskCachedImage::pathForTemporaryFileWithExtension(const std::optional<std::string>& extension)
{
    std::string path = platform::NSTemporaryDirectory() + fileNamePrefix + platform::NSUUID::UUIDString();
    if (extension && isAcceptableFileExtension(*extension))
        path += "." + *extension;
    return path;
}

bool DiskCachedImage::isAcceptableFileExtension(const std::string& extension)
{
    constexpr size_t longestExtension = 10;
    if (extension.empty() || extension.size() > longestExtension)
        return false;
    for (const char c : extension) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit)
            return false;
    }
    return true;
}

void DiskCachedImage::cleanupTempFiles(std::function<void()> completion)
{
    std::string directory;
    try {
        directory = platform::NSTemporaryDirectory();
    } catch (const platform::NamedException& exception) {
        // Without a private temporary directory nothing of ours can be left over.
        platform::SystemLog::error("imaging", std::string("cleanupTempFiles: ") + exception.what());
        if (completion)
            completion();
        return;
    }
    std::vector<std::string> leftovers;
    if (auto names = platform::NSFileManager::defaultManager().contentsOfDirectoryAtPath(directory)) {
        for (std::string& name : *names) {
            if (name.starts_with(fileNamePrefix))
                leftovers.push_back(std::move(name));
        }
    }
    platform::DispatchQueue::global().async([directory, leftovers = std::move(leftovers), completion = std::move(completion)] {
        for (const std::string& name : leftovers) {
            const std::string path = directory + name;
            // unlink removes a link itself, never what it names, and refuses directories; lstat
            // leaves alone whatever else (a socket, a pipe) someone put there.
            struct stat status {};
            if (::lstat(path.c_str(), &status) != 0 || !(S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)))
                continue;
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
                const int failure = errno;
                platform::SystemLog::error("imaging", "cleanupTempFiles: cannot delete " + path + ": " + std::strerror(failure));
            }
        }
        if (completion)
            completion();
    });
}
