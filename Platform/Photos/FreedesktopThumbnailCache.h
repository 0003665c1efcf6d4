#pragma once

#include "Image.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// The freedesktop.org thumbnail cache that file managers share: "<directory>/normal" (thumbnails
// whose longer side is at most 128 pixels) and "<directory>/large" (256), one PNG per photo named
// by the MD5 of the photo's file URI, carrying that URI (Thumb::URI), the photo's modification
// time in whole seconds (Thumb::MTime) and its size in bytes (Thumb::Size). Thumbnails are stored
// upright. A cached file counts only when all of it agrees with the photo as it is now; anything
// else there (a stale, foreign, damaged or oversized PNG, a link) is ignored, never trusted and
// never deleted. Folders are made 0700 and files 0600, each written to a temporary name in its
// folder and renamed. A folder that cannot be written is logged once; the cache then just misses.
// Any thread.
class FreedesktopThumbnailCache {
public:
    static constexpr uint32_t normalSide = 128;
    static constexpr uint32_t largeSide = 256;
    // Larger than any thumbnail of 256 x 256 pixels with its texts: anything bigger is not read.
    static constexpr uint64_t maximumFileBytes = 2u << 20;

    // The photo file a thumbnail stands for, as stat(2) gives it now.
    struct FileVersion {
        uint64_t size = 0;
        int64_t modificationSeconds = 0;
        bool operator==(const FileVersion&) const = default;
    };

    // "$XDG_CACHE_HOME/thumbnails", else "$HOME/.cache/thumbnails"; empty when neither is set.
    static std::string userCacheDirectory();
    // The version of the regular file at the path; nothing when it cannot be stat'ed or is not one.
    static std::optional<FileVersion> versionOfFile(const std::string& path);
    // "file://" and the absolute path escaped byte for byte as GLib's g_filename_to_uri escapes it:
    // letters, digits and !$&'()*+,-./:=@_~ stay, every other byte becomes %XX (upper-case hex).
    static std::string fileURIForPath(const std::string& absolutePath);
    // The MD5 of the URI in lower-case hex, with ".png".
    static std::string thumbnailFileNameForURI(const std::string& uri);
    // The smallest of the two sides that is at least `longerSide`; nothing above 256.
    static std::optional<uint32_t> folderSideCovering(uint32_t longerSide);

    explicit FreedesktopThumbnailCache(std::string directory);

    const std::string& directory() const { return m_directory; }
    // "<directory>/normal" for 128, "<directory>/large" for 256.
    std::string folderForSide(uint32_t side) const;
    std::string thumbnailPathForFile(const std::string& absolutePath, uint32_t side) const;

    // The upright thumbnail of the file's version from the folder of `side`; null when there is
    // none that counts.
    std::shared_ptr<Image> thumbnailForFile(const std::string& absolutePath, const FileVersion& version, uint32_t side) const;
    // Stores the upright thumbnail (its longer side at most `side`) for the file's version; false
    // when it was not written.
    bool storeThumbnail(const std::string& absolutePath, const FileVersion& version, uint32_t side, const Image& thumbnail);

private:
    const std::string m_directory;
    mutable std::atomic<bool> m_writeFailureLogged { false };
};

} // namespace platform
