#include "ImageCache.h"

#include "DispatchQueue.h"
#include "ImageDecoder.h"
#include "ImageDrawing.h"
#include "ImageSource.h"
#include "NSFileManager.h"
#include "NSNotificationCenter.h"
#include "RecycledPixels.h"
#include "SystemLog.h"
#include "UIApplicationMemoryWarning.h"
#include "UIImage.h"
#include "UIScreen.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::DispatchQueue;
using platform::NSFileManager;
using platform::SystemLog;
using platform::UIImage;

namespace {

constexpr const char* logCategory = "ImageCache";
constexpr const char* programFolder = "Tavric";
constexpr const char* fileExtension = ".jpg";
// A file name may hold 255 bytes; the extension takes four.
constexpr size_t maximumNameLength = 250;

bool isPlainName(const std::string& key)
{
    return !key.empty() && key.size() <= maximumNameLength && key.find('/') == std::string::npos
        && key.find("..") == std::string::npos && key.find('\0') == std::string::npos && key.front() != '.'
        && key.front() != '%';
}

bool isUnescaped(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes of a cached file when it is a regular file of a thumbnail's size. Opened before it is
// checked, without following a link and without waiting on a pipe or device in its place.
std::optional<platform::Data> readCachedFile(const std::string& path)
{
    const int fd = platform::retryOnEINTR([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    std::optional<platform::Data> data;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && uint64_t(status.st_size) <= ImageCache::maximumFileBytes) {
        data.emplace(size_t(status.st_size));
        size_t done = 0;
        while (done < data->size()) {
            ssize_t got = platform::retryOnEINTR([&] { return ::read(fd, data->data() + done, data->size() - done); });
            if (got <= 0)
                break;
            done += size_t(got);
        }
        data->resize(done);
    }
    ::close(fd);
    return data;
}

// The pixels of the thumbnails read from every cache: a grid's thumbnails come and go together, and
// the next grid's then decode into storage already in memory instead of pages faulted in afresh.
// A screen of thumbnails at twice their points' size is about 3 MiB.
platform::RecycledPixels& readThumbnailPixels()
{
    static auto* storage = new platform::RecycledPixels(4u << 20);
    return *storage;
}

bool claimsTooManyPixels(const platform::Data& data)
{
    platform::Value properties = platform::ImageSource::propertiesOfFirstImageInData(data);
    if (properties.isNull())
        return false; // the decoder then refuses it
    const double width = properties["PixelWidth"].doubleValue();
    const double height = properties["PixelHeight"].doubleValue();
    return width * height > double(ImageCache::maximumFilePixels);
}

} // namespace

std::optional<std::string> ImageCache::fileNameForKey(const std::string& key)
{
    if (isPlainName(key))
        return key;
    std::string name = "%";
    for (unsigned char c : key) {
        if (isUnescaped(c)) {
            name.push_back(char(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            name.append(escaped);
        }
        if (name.size() > maximumNameLength)
            return std::nullopt;
    }
    return name;
}

std::optional<std::string> ImageCache::keyForFileName(const std::string& name)
{
    if (name.empty() || name.front() != '%')
        return isPlainName(name) ? std::optional<std::string>(name) : std::nullopt;
    std::string key;
    for (size_t i = 1; i < name.size(); ++i) {
        if (name[i] != '%') {
            key.push_back(name[i]);
            continue;
        }
        if (i + 2 >= name.size())
            return std::nullopt;
        int high = hexValue(name[i + 1]);
        int low = hexValue(name[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        key.push_back(char(high * 16 + low));
        i += 2;
    }
    // Only names this cache makes count: a plain key never has an encoded name.
    if (fileNameForKey(key) != name)
        return std::nullopt;
    return key;
}

std::string ImageCache::directoryForGroup(const std::string& group)
{
    if (!isPlainName(group))
        return {};
    std::string base = platform::userBaseDirectory("XDG_CACHE_HOME", ".cache");
    if (base.empty())
        return {};
    base.append("/");
    base.append(programFolder);
    base.append("/");
    base.append(group);
    return base;
}

std::string ImageCache::cacheDirectoryForGroupName(const std::string& group)
{
    std::string directory = directoryForGroup(group);
    if (directory.empty())
        return directory;
    const double scale = platform::UIScreen::mainScreen().scale();
    if (scale == 2.0)
        directory.append("@2x");
    else if (scale == 3.0)
        directory.append("@3x");
    return directory;
}

void ImageCache::removeCacheGroup(const std::string& group)
{
    const std::string directory = cacheDirectoryForGroupName(group);
    if (directory.empty())
        return;
    // remove_all deletes a link found inside as a link, never what it points at.
    std::error_code error;
    std::filesystem::remove_all(directory, error);
    if (error)
        SystemLog::info(logCategory, "Could not remove the cache group ", group, ": ", error.message());
}

std::shared_ptr<ImageCache> ImageCache::initWithGroupName(const std::string& group)
{
    if (!isPlainName(group)) {
        SystemLog::error(logCategory, "No cache folder for the group ", group);
        return nullptr;
    }
    return makeInDirectory(cacheDirectoryForGroupName(group), group);
}

std::shared_ptr<ImageCache> ImageCache::initWithDirectory(const std::string& directory)
{
    return makeInDirectory(directory, directory);
}

std::shared_ptr<ImageCache> ImageCache::makeInDirectory(const std::string& directory, const std::string& name)
{
    auto state = std::make_shared<State>();
    // A folder that cannot be made is said once, here; the cache then goes on with writes that
    // fail, so that its users (an album row each) neither ask again nor say it again.
    platform::Error error;
    if (directory.empty())
        error = platform::Error::make("ImageCache", 1, "there is no cache directory");
    if (directory.empty() || !NSFileManager::defaultManager().createDirectoryAtPath(directory, true, &error)) {
        SystemLog::error(logCategory, "error creating cache directory ", name, ": ", error.description);
        return std::shared_ptr<ImageCache>(new ImageCache(std::move(state)));
    }
    state->directory = directory;
    // Only regular files count: a pipe, device, folder or link under a key's name is never read.
    std::error_code listingError;
    const std::string extension = fileExtension;
    for (std::filesystem::directory_iterator entry(directory, listingError), end; !listingError && entry != end;
         entry.increment(listingError)) {
        std::error_code statusError;
        if (entry->symlink_status(statusError).type() != std::filesystem::file_type::regular)
            continue;
        const std::string name = entry->path().filename().string();
        if (name.size() <= extension.size() || name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
            continue;
        if (auto key = keyForFileName(name.substr(0, name.size() - extension.size())))
            state->storedKeys.insert(*key);
    }
    if (listingError)
        SystemLog::error(logCategory, "error checking cached images: ", listingError.message());
    return std::shared_ptr<ImageCache>(new ImageCache(std::move(state)));
}

ImageCache::ImageCache(std::shared_ptr<State> state)
    : m_state(std::move(state))
    , m_writeQueue(DispatchQueue::makeSerial(writeQueueLabel))
{
    std::weak_ptr<State> weakState = m_state;
    m_memoryWarningObservation = platform::NSNotificationCenter::defaultCenter().addObserverForName(
        platform::UIApplicationDidReceiveMemoryWarningNotification, nullptr, [weakState](const platform::NSNotification&) {
            if (auto state = weakState.lock())
                dropPendingImages(*state);
        });
}

void ImageCache::dropPendingImages(State& state)
{
    {
        std::lock_guard lock(state.pendingMutex);
        state.pending.clear();
    }
    readThumbnailPixels().freeKept();
}

void ImageCache::receivedMemoryWarning()
{
    dropPendingImages(*m_state);
}

ImageCache::~ImageCache() = default;

std::string ImageCache::pathForKey(const std::string& key) const
{
    auto name = fileNameForKey(key);
    if (!name || m_state->directory.empty())
        return {};
    std::string path = m_state->directory;
    path.append("/");
    path.append(*name);
    path.append(fileExtension);
    return path;
}

bool ImageCache::hasImageForKey(const std::string& key) const
{
    std::lock_guard lock(m_state->keysMutex);
    return m_state->storedKeys.contains(key);
}

std::shared_ptr<UIImage> ImageCache::imageForKey(const std::string& key)
{
    {
        // An image still waiting to be written is not returned: only what is on disk counts.
        std::lock_guard lock(m_state->keysMutex);
        if (!m_state->storedKeys.contains(key))
            return nullptr;
    }
    std::string path = pathForKey(key);
    auto data = readCachedFile(path);
    std::shared_ptr<UIImage> image;
    if (data && !claimsTooManyPixels(*data)) {
        if (auto decoded = platform::ImageDecoder::imageWithData(*data, readThumbnailPixels()))
            image = UIImage::imageWithCGImage_scale_orientation(decoded, platform::UIScreen::mainScreen().scale(), decoded->orientation());
    }
    if (!image) {
        SystemLog::error(logCategory, "WARNING: we have the cached key ", SystemLog::secret(key), ", but can't load the image ",
                         SystemLog::secret(path));
        std::lock_guard lock(m_state->keysMutex);
        m_state->storedKeys.erase(key);
    }
    return image;
}

void ImageCache::queueImage_withKey(std::shared_ptr<UIImage> image, const std::string& key)
{
    if (!image || key.empty())
        return;
    // Without a folder nothing is written; the log said so when the cache was made.
    if (m_state->directory.empty())
        return;
    std::string path = pathForKey(key);
    if (path.empty()) {
        SystemLog::error(logCategory, "A key too long for a file name is not cached");
        return;
    }
    {
        std::lock_guard lock(m_state->pendingMutex);
        m_state->pending[key] = std::move(image);
    }
    std::shared_ptr<State> state = m_state;
    m_writeQueue->async([state, key, path] {
        // The newest image for the key, unless an earlier job wrote it or a memory warning
        // dropped it.
        std::shared_ptr<UIImage> image;
        {
            std::lock_guard lock(state->pendingMutex);
            auto pending = state->pending.find(key);
            if (pending == state->pending.end())
                return;
            image = std::move(pending->second);
            state->pending.erase(pending);
        }
        // The image's own orientation applies, not the one its pixels were decoded with.
        platform::Error error;
        std::optional<platform::Data> data;
        if (const auto& pixels = image->CGImage())
            data = platform::uprightJPEGRepresentation(
                *platform::Image::imageWithImage_orientation_scale(*pixels, image->imageOrientation(), 1), 0.8f, &error);
        // A thumbnail lost in a crash is fetched again (its damaged file fails its first read), so
        // the file is never waited for on disk: two syncs a thumbnail let the writes fall so far
        // behind a scrolling grid that the images waiting for them held hundreds of MiB.
        bool written = data && NSFileManager::defaultManager().writeDataAtomicallyWithoutSync(*data, path, &error);
        if (!written) {
            SystemLog::error(logCategory, "Could not write the cached image: ", data || image->CGImage() ? error.description : "no pixels");
            return;
        }
        std::lock_guard lock(state->keysMutex);
        state->storedKeys.insert(key);
    });
}

void ImageCache::waitUntilAllWritesFinished()
{
    m_writeQueue->sync([] { });
}
