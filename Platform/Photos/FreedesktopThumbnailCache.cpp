/*
 * Reads and writes thumbnails in the freedesktop thumbnail cache layout. A file's absolute path
 * becomes a file URI, and the MD5 hex digest of that URI names a PNG in the normal or large
 * folder. The PNG's text chunks record the URI, modification time and size of the source.
 * thumbnailForFile returns a cached image only when those chunks match the file's current version.
 * storeThumbnail encodes an image with the same chunks, writes it to a temporary file and renames
 * it over the final name, logging at most one write failure per cache object.
 */
#include "FreedesktopThumbnailCache.h"

#include "ImageEncoder.h"
#include "PNGThumbnailReader.h"
#include "SavedPhotoFiles.h"
#include "SystemLog.h"

#include <openssl/evp.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* uriKey = "Thumb::URI";
constexpr const char* modificationTimeKey = "Thumb::MTime";
constexpr const char* sizeKey = "Thumb::Size";

// The bytes g_filename_to_uri leaves as they are in a path (its table for UNSAFE_PATH).
bool staysUnescaped(unsigned char byte)
{
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9'))
        return true;
    // strchr also matches the terminating NUL, so byte 0 has to be excluded explicitly.
    return std::strchr("!$&'()*+,-./:=@_~", byte) != nullptr && byte != '\0';
}

// A decimal integer and nothing else; GLib-based writers store both numbers that way.
template<typename Integer>
std::optional<Integer> parseInteger(const std::string& text)
{
    // from_chars must consume the whole text: "12a" and " 12" fail, and "-3" fails for an unsigned
    // type.
    Integer value {};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

std::optional<std::vector<uint8_t>> readSmallRegularFile(const std::string& path)
{
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // of a FIFO from blocking. The fstat below then accepts only a non-empty regular file of at
    // most maximumFileBytes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0
        || uint64_t(status.st_size) > FreedesktopThumbnailCache::maximumFileBytes)
        return std::nullopt;
    std::vector<uint8_t> bytes(size_t(status.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        // A read of zero bytes before the stat'd size is reached, such as from a file that shrank,
        // fails rather than returning a short buffer.
        if (count <= 0)
            return std::nullopt;
        done += size_t(count);
    }
    return bytes;
}

bool writeWhole(int fd, const Data& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += size_t(count);
    }
    return true;
}

} // namespace

std::string FreedesktopThumbnailCache::userCacheDirectory()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        return std::string(cache) + "/thumbnails";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache/thumbnails";
    return {};
}

std::optional<FreedesktopThumbnailCache::FileVersion> FreedesktopThumbnailCache::versionOfFile(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    // Keeps seconds and nanoseconds separately; the cache entry records and compares only the
    // seconds.
    return FileVersion { uint64_t(status.st_size), int64_t(status.st_mtim.tv_sec), int64_t(status.st_mtim.tv_nsec) };
}

std::string FreedesktopThumbnailCache::fileURIForPath(const std::string& absolutePath)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    uri.reserve(uri.size() + absolutePath.size() * 3);
    for (const char character : absolutePath) {
        const auto byte = static_cast<unsigned char>(character);
        if (staysUnescaped(byte)) {
            uri += character;
        } else {
            uri += '%';
            uri += hex[byte >> 4];
            uri += hex[byte & 15];
        }
    }
    return uri;
}

std::string FreedesktopThumbnailCache::thumbnailFileNameForURI(const std::string& uri)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // MD5 gives 16 bytes, so the name is 32 lower-case hex digits followed by ".png".
    EVP_Digest(uri.data(), uri.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string name;
    for (unsigned int index = 0; index < length; ++index) {
        name += hex[digest[index] >> 4];
        name += hex[digest[index] & 15];
    }
    return name + ".png";
}

std::optional<uint32_t> FreedesktopThumbnailCache::folderSideCovering(uint32_t longerSide)
{
    // Returns the smallest folder side that holds the longer side; a longer side beyond largeSide
    // fits no folder.
    if (longerSide <= normalSide)
        return normalSide;
    if (longerSide <= largeSide)
        return largeSide;
    return std::nullopt;
}

FreedesktopThumbnailCache::FreedesktopThumbnailCache(std::string directory)
    : m_directory(std::move(directory))
{
}

std::string FreedesktopThumbnailCache::folderForSide(uint32_t side) const
{
    // Any side above normalSide maps to the large folder.
    return m_directory + (side <= normalSide ? "/normal" : "/large");
}

std::string FreedesktopThumbnailCache::thumbnailPathForFile(const std::string& absolutePath, uint32_t side) const
{
    return folderForSide(side) + "/" + thumbnailFileNameForURI(fileURIForPath(absolutePath));
}

std::shared_ptr<Image> FreedesktopThumbnailCache::thumbnailForFile(const std::string& absolutePath, const FileVersion& version,
                                                                   uint32_t side) const
{
    const std::string uri = fileURIForPath(absolutePath);
    const auto bytes = readSmallRegularFile(folderForSide(side) + "/" + thumbnailFileNameForURI(uri));
    if (!bytes)
        return nullptr;
    std::string failure;
    const auto read = PNGThumbnailReader::read(*bytes, side, &failure);
    if (!read)
        return nullptr;
    const auto text = [&](const char* key) -> const std::string* {
        const auto found = read->texts.find(key);
        return found == read->texts.end() ? nullptr : &found->second;
    };
    // The size is optional for writers; a thumbnail that states another is of another file.
    const std::string* storedURI = text(uriKey);
    const std::string* storedTime = text(modificationTimeKey);
    const std::string* storedSize = text(sizeKey);
    // The URI and the modification time must both be present and equal. A missing or unparsable
    // time fails, because nullopt never equals a value.
    if (!storedURI || *storedURI != uri || !storedTime || parseInteger<int64_t>(*storedTime) != version.modificationSeconds)
        return nullptr;
    if (storedSize && parseInteger<uint64_t>(*storedSize) != version.size)
        return nullptr;
    return read->image;
}

bool FreedesktopThumbnailCache::storeThumbnail(const std::string& absolutePath, const FileVersion& version, uint32_t side,
                                               const Image& thumbnail)
{
    // Refuses when there is no cache directory, when the image is larger than the requested side,
    // or when its orientation is anything but Up.
    if (m_directory.empty() || thumbnail.pixelWidth() > side || thumbnail.pixelHeight() > side
        || thumbnail.orientation() != ImageOrientation::Up)
        return false;
    const std::string uri = fileURIForPath(absolutePath);
    const std::string folder = folderForSide(side);
    const PNGTextEntry texts[] = {
        { uriKey, uri },
        { modificationTimeKey, std::to_string(version.modificationSeconds) },
        { sizeKey, std::to_string(version.size) },
        { "Software", "Tavric" },
    };
    // Only NoneSkipLast images are encoded without alpha; every other alpha kind is written as
    // premultiplied RGBA.
    const bool alpha = thumbnail.alphaInfo() != ImageAlphaInfo::NoneSkipLast;
    // Fast compression: a thumbnail is written once per photo while the grid waits for the next.
    const auto png = ImageEncoder::PNGRepresentation(thumbnail.pixels().data(), thumbnail.pixelWidth(), thumbnail.pixelHeight(),
                                                     thumbnail.bytesPerRow(),
                                                     alpha ? EncoderPixelLayout::RGBAPremultipliedLast : EncoderPixelLayout::RGBXSkipLast,
                                                     2, nullptr, texts);
    if (!png)
        return false;
    auto failed = [&](const std::string& why) {
        // exchange lets only the first failure of this object log; later failures just return
        // false.
        if (!m_writeFailureLogged.exchange(true))
            SystemLog::error("photos", "Thumbnails are not kept in " + folder + ": " + why);
        return false;
    };
    if (!makePrivateFolders(folder))
        return failed(std::strerror(errno));
    // The temporary file sits in the target folder, so the rename below stays on one file system
    // and replaces the final name in one step. A reader therefore never sees a half-written PNG.
    std::string temporary = folder + "/.tavric-thumbnail-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return failed(std::strerror(errno));
    // fchmod sets mode 0600 explicitly, whatever mode the file was created with.
    const bool written = writeWhole(fd, *png) && ::fchmod(fd, 0600) == 0;
    const int closed = ::close(fd);
    if (!written || closed != 0 || ::rename(temporary.c_str(), (folder + "/" + thumbnailFileNameForURI(uri)).c_str()) != 0) {
        // errno is saved before unlink, which can overwrite it. The temporary file is removed on
        // every failure path.
        const int error = errno;
        ::unlink(temporary.c_str());
        return failed(std::strerror(error));
    }
    return true;
}

} // namespace platform
