#pragma once

#include "CGGeometry.h"
#include "Value.h"

#include <compare>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class DispatchQueue;
class Image;
}
class SessionPictureSource;

// One session folder on disk, the part every kind of session shares: the folder path, the small
// property list "sessionProperties" (creation date, application version and the keys of a
// subclass), and the "preview" and "thumbnail" pictures of the session list. The session store
// makes one per folder; the edit session saves into and restores from the current one, the
// session list reads the pictures and dates. Nothing is kept open: every read but that of the
// cached property list goes to the disk. The property list and pictures may be used from any
// thread (the list's prefetcher and the migration run off the main thread).
class SavedSession {
public:
    static std::shared_ptr<SavedSession> initWithSaveDir(const std::string& saveDir);
    virtual ~SavedSession() = default;
    SavedSession(const SavedSession&) = delete;
    SavedSession& operator=(const SavedSession&) = delete;

    const std::string& saveDir() const { return m_saveDir; }
    void setSaveDir(const std::string& saveDir) { m_saveDir = saveDir; }
    // Where property-list writes go, in submission order; none writes at once on the caller's thread.
    std::shared_ptr<platform::DispatchQueue> metadataWriteQueue() const;
    void setMetadataWriteQueue(std::shared_ptr<platform::DispatchQueue> queue);

    std::string sessionPropertiesPath() const;
    // The cached dictionary, else the file's dictionary, else an empty one. A file that is not a
    // dictionary property list reads as empty (logged) and is left as it is.
    platform::Value sessionProperties();
    // Replaces the whole dictionary and writes it (atomically, as an XML property list).
    void setSessionProperties(platform::Value properties);
    // Reads, changes and writes the dictionary under one hold of the lock, so that two updates
    // from different threads never lose one another, and their writes reach the queue in the
    // order of the changes.
    void updateSessionProperties(const std::function<void(platform::Value&)>& change);

    // "creationDate"; a folder of an older layout without it takes the creation time of its
    // "thumbnail" file, which is then stored. None (with a warning logged) when neither exists or
    // the stored entry is not a date.
    std::optional<platform::Date> creationDate();
    void setCreationDate(platform::Date date);
    std::optional<std::string> appVersion();
    void setAppVersion(const std::string& version);

    std::string thumbnailPath() const;
    std::string legacyThumbnailPath() const { return thumbnailPath(); }
    std::shared_ptr<platform::Image> thumbnail();
    // Whether the picture was written (a full disk or a read-only folder is logged and answers false).
    bool setThumbnail(const std::shared_ptr<platform::Image>& image);
    std::string previewPath() const;
    std::shared_ptr<platform::Image> preview();
    void setPreview(const std::shared_ptr<platform::Image>& image);
    // Algorithms of the iPad's 160 x 160 thumbnail and the phone's preview, drawn by the edit
    // session's storage side.
    void saveThumbnailFromEditSession(SessionPictureSource& session);
    void savePreviewFromEditSession(SessionPictureSource& session);
    static platform::CGSize croppedPreviewPointSizeFromOriginalPointSize(platform::CGSize size);
    // The session preview width of the appearance, which lives in a layer above this one; the
    // application installs it at start-up. Unset, the iPad's 296 points.
    static void setSessionPreviewWidthProvider(std::function<platform::CGFloat()> provider);
    std::optional<platform::CGSize> previewPointSize();

    // Newest first when used to sort: the other's creation date compared with this one's.
    std::strong_ordering compareByDate(SavedSession& other);
    std::strong_ordering compareByDateDescending(SavedSession& other) { return compareByDate(other); }
    bool isEqual(const SavedSession& other) const { return m_saveDir == other.m_saveDir; }
    virtual bool isComplete() { return false; }
    // Whether the folder is there and is a folder of its own. A link in its place is never
    // followed: nothing is read from or written through it, so a session's files never come
    // from, nor go to, a place outside the store.
    bool folderIsOwn() const;

    void eraseContents();
    std::string stateDataPath() const;

protected:
    explicit SavedSession(std::string saveDir)
        : m_saveDir(std::move(saveDir))
    {
    }
    std::string pathForFile(const std::string& name) const;

private:
    // Callers hold m_lock.
    platform::Value& loadedPropertiesLocked();
    void writePropertiesLocked();
    static bool writePicture(const std::shared_ptr<platform::Image>& image, const std::string& path);
    std::shared_ptr<platform::Image> readPicture(const std::string& path);

    std::recursive_mutex m_lock;
    std::optional<platform::Value> m_loadedSessionProperties;
    // The file exists but is not a dictionary: reading must not replace it on its own.
    bool m_propertiesFileUnreadable = false;
    std::string m_saveDir;
    mutable std::mutex m_queueLock;
    std::shared_ptr<platform::DispatchQueue> m_metadataWriteQueue;
};
