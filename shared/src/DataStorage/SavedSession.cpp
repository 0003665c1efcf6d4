/*
 * Implements one session folder: file paths inside it, a dictionary property list that is loaded
 * on first use and then cached, and PNG pictures read from and written to disk on each call. Every
 * property access holds the recursive m_lock and works on the cached dictionary. A change takes a
 * snapshot of it and writes that snapshot on the metadata queue when one is set, else at once on
 * the caller's thread. Property and picture reads and writes are refused when lstat does not see
 * the folder as a real directory. Preview sizes come from a process-wide width provider that has
 * its own mutex.
 */
#include "SavedSession.h"

#include "DispatchQueue.h"
#include "Image.h"
#include "ImageDecoder.h"
#include "ImageEncoder.h"
#include "NSFileManager.h"
#include "OwnFileContents.h"
#include "NSPropertyListSerialization.h"
#include "SessionPictureSource.h"
#include "SystemLog.h"
#include "UIImageRotation.h"
#include "UIImageScaleAndCrop.h"
#include "UIScreen.h"

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr std::string_view logCategory = "storage";
constexpr const char* sessionPropertiesFileName = "sessionProperties";
constexpr const char* creationDateKey = "creationDate";
constexpr const char* appVersionKey = "appVersion";

// The mutex and the provider are function-local statics, so each is built once on first use from
// any thread. The provider is called while this non-recursive mutex is held, so a provider must
// not call setSessionPreviewWidthProvider.
std::mutex& previewWidthLock()
{
    static std::mutex lock;
    return lock;
}

std::function<platform::CGFloat()>& previewWidthProvider()
{
    static std::function<platform::CGFloat()> provider;
    return provider;
}

platform::CGFloat sessionPreviewWidth()
{
    std::lock_guard guard(previewWidthLock());
    // With no provider installed the width is 296 points.
    return previewWidthProvider() ? previewWidthProvider()() : 296.0;
}

// The birth time where the file system records one, else the last change of the content (the
// closest a Linux file system without birth times comes to a creation date). Whole seconds, as
// the XML property list keeps them, so the first answer equals every later one.
std::optional<platform::Date> fileCreationDate(const std::string& path)
{
    struct statx attributes {};
    // The mask asks for both times. A file system without birth times leaves STATX_BTIME clear in
    // stx_mask, and the content time is used instead.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &attributes) != 0)
        return std::nullopt;
    const statx_timestamp& stamp = (attributes.stx_mask & STATX_BTIME) ? attributes.stx_btime : attributes.stx_mtime;
    return platform::Date::fromUnixTime(double(stamp.tv_sec));
}

} // namespace

std::shared_ptr<SavedSession> SavedSession::initWithSaveDir(const std::string& saveDir)
{
    return std::shared_ptr<SavedSession>(new SavedSession(saveDir));
}

std::shared_ptr<platform::DispatchQueue> SavedSession::metadataWriteQueue() const
{
    std::lock_guard guard(m_queueLock);
    return m_metadataWriteQueue;
}

void SavedSession::setMetadataWriteQueue(std::shared_ptr<platform::DispatchQueue> queue)
{
    std::lock_guard guard(m_queueLock);
    m_metadataWriteQueue = std::move(queue);
}

// Joins with exactly one slash: "/s/a" or "/s/a/" with "preview" both give "/s/a/preview". An
// empty folder path yields the bare name.
std::string SavedSession::pathForFile(const std::string& name) const
{
    if (m_saveDir.empty() || m_saveDir.back() == '/')
        return m_saveDir + name;
    return m_saveDir + "/" + name;
}

bool SavedSession::folderIsOwn() const
{
    struct stat status {};
    // lstat does not follow a link, so a link in the folder's place reports S_ISLNK and answers
    // false.
    return ::lstat(m_saveDir.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string SavedSession::sessionPropertiesPath() const { return pathForFile(sessionPropertiesFileName); }
std::string SavedSession::thumbnailPath() const { return pathForFile("thumbnail"); }
std::string SavedSession::previewPath() const { return pathForFile("preview"); }
std::string SavedSession::stateDataPath() const { return pathForFile("MainEditorView_state"); }

// Loads the dictionary only once. The empty dictionary used for a missing, unreadable or linked
// file is cached too, so a file that appears later is not read until the cache is replaced.
platform::Value& SavedSession::loadedPropertiesLocked()
{
    if (m_loadedSessionProperties)
        return *m_loadedSessionProperties;
    const std::string path = sessionPropertiesPath();
    platform::Value properties = platform::Value::dictionary();
    // A missing file leaves the flag false, so creationDate may store into a fresh file.
    if (!folderIsOwn()) {
        // Nothing is read through a link, and nothing written back over what it points at.
        m_propertiesFileUnreadable = true;
    } else if (platform::NSFileManager::defaultManager().fileExistsAtPath(path)) {
        platform::Error error;
        const std::optional<platform::Data> contents = platform::contentsOfOwnFileAtPath(path, &error);
        std::optional<platform::Value> read = contents ? platform::NSPropertyListSerialization::propertyListWithData(*contents, nullptr, &error)
                                                       : std::nullopt;
        if (read && read->isDictionary()) {
            properties = std::move(*read);
        } else {
            m_propertiesFileUnreadable = true;
            platform::SystemLog::error(logCategory, "Unreadable session properties in ", m_saveDir, ": ",
                                       read ? std::string("not a dictionary") : error.description);
        }
    }
    // The cache always holds a dictionary from here on, which writePropertiesLocked relies on when
    // it dereferences it.
    m_loadedSessionProperties = std::move(properties);
    return *m_loadedSessionProperties;
}

void SavedSession::writePropertiesLocked()
{
    // The write takes a snapshot, so a later change cannot reach a write already queued.
    auto write = [properties = *m_loadedSessionProperties, path = sessionPropertiesPath()] {
        platform::Error error;
        if (!platform::NSPropertyListSerialization::writePropertyList(properties, path,
                platform::NSPropertyListSerialization::PropertyListFormat::XML, &error))
            platform::SystemLog::error(logCategory, "Could not write session properties: ", error.description);
    };
    if (!folderIsOwn()) {
        platform::SystemLog::error(logCategory, "Session properties not written: the folder is not a folder of its own: ", m_saveDir);
        return;
    }
    // Once a deliberate write replaces the damaged file, reads may store again.
    m_propertiesFileUnreadable = false;
    // Queued while the lock is held, so the queue sees the writes in the order of the changes.
    if (auto queue = metadataWriteQueue())
        queue->async(std::move(write));
    else
        write();
}

platform::Value SavedSession::sessionProperties()
{
    std::lock_guard guard(m_lock);
    return loadedPropertiesLocked();
}

void SavedSession::setSessionProperties(platform::Value properties)
{
    std::lock_guard guard(m_lock);
    // Any non-dictionary value becomes an empty dictionary, so the cache never holds anything
    // else.
    if (!properties.isDictionary())
        properties = platform::Value::dictionary();
    m_loadedSessionProperties = std::move(properties);
    writePropertiesLocked();
}

void SavedSession::updateSessionProperties(const std::function<void(platform::Value&)>& change)
{
    std::lock_guard guard(m_lock);
    platform::Value& properties = loadedPropertiesLocked();
    // The change runs under m_lock, which is recursive, so it may call this session's other
    // methods. It may also replace the whole value, which is checked next.
    change(properties);
    if (!properties.isDictionary())
        properties = platform::Value::dictionary();
    writePropertiesLocked();
}

std::optional<platform::Date> SavedSession::creationDate()
{
    std::lock_guard guard(m_lock);
    const platform::Value& properties = loadedPropertiesLocked();
    if (const platform::Value* stored = properties.find(creationDateKey)) {
        if (auto date = stored->asDate())
            return date;
        platform::SystemLog::error(logCategory, "WARNING: creation date could not be found");
        return std::nullopt;
    }
    // The thumbnail file's time is used only when the folder is the session's own and no entry is
    // stored.
    std::optional<platform::Date> date = folderIsOwn() ? fileCreationDate(thumbnailPath()) : std::nullopt;
    if (!date) {
        platform::SystemLog::error(logCategory, "WARNING: creation date could not be found");
        return std::nullopt;
    }
    // A damaged property list is not replaced by a read; the date is still answered.
    if (!m_propertiesFileUnreadable)
        setCreationDate(*date);
    return date;
}

void SavedSession::setCreationDate(platform::Date date)
{
    updateSessionProperties([date](platform::Value& properties) { properties.set(creationDateKey, date); });
}

std::optional<std::string> SavedSession::appVersion()
{
    std::lock_guard guard(m_lock);
    // Any entry that is not a string, or no entry at all, gives none.
    if (const std::string* version = loadedPropertiesLocked()[appVersionKey].asString())
        return *version;
    return std::nullopt;
}

void SavedSession::setAppVersion(const std::string& version)
{
    updateSessionProperties([&version](platform::Value& properties) { properties.set(appVersionKey, version); });
}

std::shared_ptr<platform::Image> SavedSession::readPicture(const std::string& path)
{
    std::lock_guard guard(m_lock);
    // A link in the folder, or in its place, is not followed: the session's pictures are its own files.
    if (!folderIsOwn())
        return nullptr;
    const std::optional<platform::Data> contents = platform::contentsOfOwnFileAtPath(path);
    if (!contents)
        return nullptr;
    std::shared_ptr<platform::Image> image = platform::ImageDecoder::imageWithData(*contents);
    // A decode failure gives null. Otherwise the picture is scaled by UIImageScaleAndCrop to the
    // display scale.
    return image ? UIImageScaleAndCrop::imageAtDisplayScale(image) : nullptr;
}

bool SavedSession::writePicture(const std::shared_ptr<platform::Image>& image, const std::string& path)
{
    // Static and lock-free. Callers check the folder with folderIsOwn first.
    if (!image)
        return false;
    std::shared_ptr<platform::Image> upright = UIImageRotation::normalizedImage(image);
    if (!upright)
        return false;
    // Pixels whose last byte is skipped are encoded as RGBX. Every other alpha layout is encoded
    // as premultiplied RGBA.
    const auto layout = upright->alphaInfo() == platform::ImageAlphaInfo::NoneSkipLast ? platform::EncoderPixelLayout::RGBXSkipLast
                                                                                      : platform::EncoderPixelLayout::RGBAPremultipliedLast;
    platform::Error error;
    std::optional<platform::Data> png = platform::ImageEncoder::PNGRepresentation(upright->pixels().data(), upright->pixelWidth(),
                                                                                upright->pixelHeight(), upright->bytesPerRow(),
                                                                                layout, 6, &error);
    // If encoding fails, the encoder's error is the one logged. The write is atomic, so a failed
    // write leaves the older file whole.
    if (!png || !platform::NSFileManager::defaultManager().writeDataAtomically(*png, path, &error)) {
        platform::SystemLog::error(logCategory, "Could not write session picture: ", error.description);
        return false;
    }
    return true;
}

std::shared_ptr<platform::Image> SavedSession::thumbnail() { return readPicture(thumbnailPath()); }
bool SavedSession::setThumbnail(const std::shared_ptr<platform::Image>& image)
{
    // A link in the folder's place gives false without writing.
    return folderIsOwn() && writePicture(image, thumbnailPath());
}
std::shared_ptr<platform::Image> SavedSession::preview() { return readPicture(previewPath()); }
void SavedSession::setPreview(const std::shared_ptr<platform::Image>& image)
{
    // Any write failure is logged by writePicture and otherwise dropped.
    if (folderIsOwn())
        writePicture(image, previewPath());
}

void SavedSession::saveThumbnailFromEditSession(SessionPictureSource& session)
{
    // A null picture, for example when there is no photo, leaves the stored thumbnail unchanged.
    std::shared_ptr<platform::Image> image = session.centredCroppedThumbnailWithSize(QMSize { 160, 160 });
    if (image)
        setThumbnail(UIImageScaleAndCrop::imageAtDisplayScale(image));
}

void SavedSession::savePreviewFromEditSession(SessionPictureSource& session)
{
    // Example: a 3000 x 2000 texture at scale 2 is 1500 x 1000 points. The cropped size is 296 x
    // 198, which is smaller, and the aspect 1.5 exceeds 1. So the maximum becomes 594 x 396
    // pixels: 198 * 2 * 1.5 wide and 198 * 2 tall.
    const QMSize textureSize = session.bottomTextureContentSize();
    const float scale = float(platform::UIScreen::mainScreen().scale());
    const float tw = float(textureSize.width);
    const float th = float(textureSize.height);
    const float pw = tw / scale;
    const float ph = th / scale;
    const platform::CGSize cropped = croppedPreviewPointSizeFromOriginalPointSize(platform::CGSize { pw, ph });
    QMSize maximum = textureSize;
    // When the cropped size is larger than the texture in both directions, the whole texture size
    // is asked for, since compositing never enlarges.
    if (!(cropped.width > pw && cropped.height > ph)) {
        const float aspect = tw / th;
        if (aspect > 1)
            maximum = { uint64_t(float(cropped.height) * scale * aspect), uint64_t(float(cropped.height) * scale) };
        else
            maximum = { uint64_t(float(cropped.width) * scale), uint64_t(float(cropped.width) * scale / aspect) };
    }
    std::shared_ptr<platform::Image> image = session.compositeImageWithMaximumSize(maximum);
    if (image)
        setPreview(UIImageScaleAndCrop::imageAtDisplayScale(image));
}

void SavedSession::setSessionPreviewWidthProvider(std::function<platform::CGFloat()> provider)
{
    std::lock_guard guard(previewWidthLock());
    previewWidthProvider() = std::move(provider);
}

// Aspects strictly between 0.9 and 1.5 keep their shape: 400 x 300 (aspect 1.333) gives 296 x 222.
// Others use a fixed aspect: 300 x 400 gives 296 x ceil(296 / 0.9) = 296 x 329, and 600 x 300
// gives 296 x ceil(296 / 1.5) = 296 x 198.
platform::CGSize SavedSession::croppedPreviewPointSizeFromOriginalPointSize(platform::CGSize size)
{
    const platform::CGFloat width = sessionPreviewWidth();
    const platform::CGFloat aspect = size.width / size.height;
    constexpr float minimumAspect = 0.9f;
    constexpr float maximumAspect = 1.5f;
    platform::CGSize result;
    if (aspect > double(minimumAspect) && aspect < double(maximumAspect)) {
        result.width = width;
        // A width already equal to the preview width keeps its own height, avoiding the rounding
        // of a division.
        result.height = size.width == width ? size.height : width / aspect;
    } else {
        const float divisor = aspect <= double(minimumAspect) ? minimumAspect : maximumAspect;
        result.width = width;
        result.height = std::ceil(float(width) / divisor);
    }
    return { std::ceil(result.width), std::ceil(result.height) };
}

std::optional<platform::CGSize> SavedSession::previewPointSize()
{
    std::shared_ptr<platform::Image> image = preview();
    if (!image)
        return std::nullopt;
    return croppedPreviewPointSizeFromOriginalPointSize(UIImageScaleAndCrop::sizeInPoints(*image));
}

std::strong_ordering SavedSession::compareByDate(SavedSession& other)
{
    const std::optional<platform::Date> mine = creationDate();
    const std::optional<platform::Date> theirs = other.creationDate();
    // A session without a date sorts as the oldest.
    const double a = theirs ? theirs->secondsSinceReferenceDate : -INFINITY;
    const double b = mine ? mine->secondsSinceReferenceDate : -INFINITY;
    if (a < b)
        return std::strong_ordering::less;
    if (a > b)
        return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

void SavedSession::eraseContents()
{
    // Removes every entry the folder lists but keeps the folder itself. A folder that cannot be
    // listed is left as it is.
    auto& files = platform::NSFileManager::defaultManager();
    if (auto names = files.contentsOfDirectoryAtPath(m_saveDir))
        for (const std::string& name : *names)
            files.removeItemAtPath(pathForFile(name));
}
