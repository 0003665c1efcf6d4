#include "ImageCache.h"

#include "DispatchQueue.h"
#include "ImageDrawing.h"
#include "NSFileManager.h"
#include "SystemLog.h"
#include "UIImage.h"
#include "UIScreen.h"

#include <cstdio>
#include <filesystem>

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

void ImageCache::removeCacheGroup(const std::string& group)
{
    const std::string directory = directoryForGroup(group);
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
    std::string directory = directoryForGroup(group);
    if (directory.empty()) {
        SystemLog::error(logCategory, "No cache folder for the group ", group);
        return nullptr;
    }
    return initWithDirectory(directory);
}

std::shared_ptr<ImageCache> ImageCache::initWithDirectory(const std::string& directory)
{
    auto& files = NSFileManager::defaultManager();
    platform::Error error;
    if (!files.createDirectoryAtPath(directory, true, &error)) {
        SystemLog::error(logCategory, "Could not make the cache folder: ", error.description);
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->directory = directory;
    if (auto names = files.contentsOfDirectoryAtPath(directory)) {
        std::string extension = fileExtension;
        for (const auto& name : *names) {
            if (name.size() <= extension.size() || name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
                continue;
            if (auto key = keyForFileName(name.substr(0, name.size() - extension.size())))
                state->storedKeys.insert(*key);
        }
    }
    return std::shared_ptr<ImageCache>(new ImageCache(std::move(state)));
}

ImageCache::ImageCache(std::shared_ptr<State> state)
    : m_state(std::move(state))
    , m_writeQueue(DispatchQueue::makeSerial("ImageCache write queue"))
{
}

ImageCache::~ImageCache() = default;

std::string ImageCache::pathForKey(const std::string& key) const
{
    auto name = fileNameForKey(key);
    if (!name)
        return {};
    std::string path = m_state->directory;
    path.append("/");
    path.append(*name);
    path.append(fileExtension);
    return path;
}

bool ImageCache::hasImageForKey(const std::string& key) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->storedKeys.contains(key);
}

std::shared_ptr<UIImage> ImageCache::imageForKey(const std::string& key)
{
    {
        std::lock_guard lock(m_state->mutex);
        // A copy still waiting to be written is the newest image for the key.
        auto pending = m_state->pending.find(key);
        if (pending != m_state->pending.end())
            return pending->second;
        if (!m_state->storedKeys.contains(key))
            return nullptr;
    }
    std::string path = pathForKey(key);
    platform::Error error;
    auto data = NSFileManager::defaultManager().contentsAtPath(path, &error);
    auto image = data ? UIImage::imageWithData_scale(*data, platform::UIScreen::mainScreen().scale()) : nullptr;
    if (!image) {
        SystemLog::error(logCategory, "Could not read the cached image ", SystemLog::secret(path));
        std::lock_guard lock(m_state->mutex);
        m_state->storedKeys.erase(key);
    }
    return image;
}

void ImageCache::queueImage_withKey(std::shared_ptr<UIImage> image, const std::string& key)
{
    if (!image || key.empty())
        return;
    std::string path = pathForKey(key);
    if (path.empty()) {
        SystemLog::error(logCategory, "A key too long for a file name is not cached");
        return;
    }
    {
        std::lock_guard lock(m_state->mutex);
        m_state->pending[key] = image;
    }
    std::shared_ptr<State> state = m_state;
    m_writeQueue->async([state, image, key, path] {
        // The image's own orientation applies, not the one its pixels were decoded with.
        platform::Error error;
        std::optional<platform::Data> data;
        if (const auto& pixels = image->CGImage())
            data = platform::uprightJPEGRepresentation(
                *platform::Image::imageWithImage_orientation_scale(*pixels, image->imageOrientation(), 1), 0.8f, &error);
        bool written = data && NSFileManager::defaultManager().writeDataAtomically(*data, path, &error);
        if (!written)
            SystemLog::error(logCategory, "Could not write the cached image: ", data || image->CGImage() ? error.description : "no pixels");
        std::lock_guard lock(state->mutex);
        if (written)
            state->storedKeys.insert(key);
        // A newer image queued for the key meanwhile stays until its own write. One that could
        // not be written is dropped too: keeping it would let a full disk fill the memory.
        auto pending = state->pending.find(key);
        if (pending != state->pending.end() && pending->second == image)
            state->pending.erase(pending);
    });
}

void ImageCache::waitUntilAllWritesFinished()
{
    m_writeQueue->sync([] { });
}
