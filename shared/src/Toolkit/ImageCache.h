#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace platform {
class DispatchQueue;
class NotificationObserverToken;
class UIImage;
} // namespace platform

// The photo intake's thumbnail cache on disk: one folder per cache group and screen scale, under
// the user's cache directory ("$XDG_CACHE_HOME or ~/.cache"/Tavric/<group>[@2x|@3x]), one JPEG
// file per key. Images are queued in memory and written on the cache's serial queue; a key counts
// as stored, and is readable, only once its file has been written. The memory warning drops the
// images still waiting. Any thread.
//
// Keys come from outside (remote identifiers, addresses), so a key becomes a file name only when
// it is plainly safe; any other key is stored under an encoded name (fileNameForKey).
class ImageCache {
public:
    // Null when the group name cannot be a folder name. A folder that cannot be made (or no cache
    // directory at all) is logged once, and the cache goes on without one: it holds nothing and
    // its writes fail.
    static std::shared_ptr<ImageCache> initWithGroupName(const std::string& group);
    // A cache in the given folder (made when missing); tests and callers with a folder of their own.
    static std::shared_ptr<ImageCache> initWithDirectory(const std::string& directory);

    // "<cache directory>/Tavric/<group>"; empty when there is no cache directory or the group is
    // not a safe name.
    static std::string directoryForGroup(const std::string& group);
    // The group's folder at the main screen's scale: directoryForGroup with "@2x" appended at a
    // scale of exactly 2 and "@3x" at exactly 3; any other scale (the desktop's 1) keeps the
    // plain name, so each scale sees only its own images.
    static std::string cacheDirectoryForGroupName(const std::string& group);
    // Deletes the group's folder for the current scale with everything in it (a user logging out
    // of the service the group belongs to). Links, the folder itself included, are removed, never
    // followed; failures are ignored. A cache of the group still alive answers from its
    // remembered keys and fails its reads and writes.
    static void removeCacheGroup(const std::string& group);
    // The write queue's label.
    static constexpr const char* writeQueueLabel = "com.quillmoor.thumbnailwritequeue";
    // A file larger than either is not read: a cached thumbnail is far smaller, and anything
    // else under its name (a planted or damaged file) must not cost the reader its memory.
    static constexpr uint64_t maximumFileBytes = 8u << 20;
    static constexpr uint64_t maximumFilePixels = 16u << 20;
    // The key as the file's name without ".jpg": itself when it is non-empty, holds no "/", no "..",
    // no NUL and starts with neither "." nor "%"; else "%" followed by the key's bytes with
    // everything but letters, digits, "-" and "_" percent-escaped. The two forms never meet, since
    // a key used as is never starts with "%". Null for a key whose name would not fit a file
    // name: such a key is never stored on disk.
    static std::optional<std::string> fileNameForKey(const std::string& key);
    // The inverse, for names found in the folder; null for a name no key gives.
    static std::optional<std::string> keyForFileName(const std::string& name);

    bool hasImageForKey(const std::string& key) const;
    std::shared_ptr<platform::UIImage> imageForKey(const std::string& key);
    void queueImage_withKey(std::shared_ptr<platform::UIImage> image, const std::string& key);

    // Drops every image still waiting to be written; their keys never become stored. Called on
    // the platform's memory warning.
    void receivedMemoryWarning();

    // Empty when the folder could not be made.
    const std::string& directory() const { return m_state->directory; }
    // Blocks until every queued image has been written (or has failed).
    void waitUntilAllWritesFinished();
    // The serial queue the writes run on (tests hold it to look at images still queued).
    platform::DispatchQueue& writeQueue() const { return *m_writeQueue; }

    ~ImageCache();

private:
    // The two collections have a lock each, and no code holds both at once.
    struct State {
        std::string directory;
        mutable std::mutex keysMutex;
        std::set<std::string> storedKeys;
        std::mutex pendingMutex;
        std::map<std::string, std::shared_ptr<platform::UIImage>> pending;
    };

    explicit ImageCache(std::shared_ptr<State> state);
    // `name` says which cache a failure is about (the group, or the folder).
    static std::shared_ptr<ImageCache> makeInDirectory(const std::string& directory, const std::string& name);
    static void dropPendingImages(State& state);
    // Empty for a key that has no file name.
    std::string pathForKey(const std::string& key) const;

    const std::shared_ptr<State> m_state;
    // Owned: destroying the cache waits for the writes already queued.
    std::shared_ptr<platform::DispatchQueue> m_writeQueue;
    std::unique_ptr<platform::NotificationObserverToken> m_memoryWarningObservation;
};
