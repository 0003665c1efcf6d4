/*
 * Keeps a photo library as a SQLite index plus resource files under one folder, behind
 * PhotoLibraryStore. addAssets first checks and names every resource with prepare. It then opens
 * the index on first use through openLocked, takes the folder's change lock shared, writes every
 * file and inserts every row in one transaction, removing the written files if any step fails.
 * allAssets reads the index back, grouping joined rows into one record per asset.
 * removeFilesUnknownToIndex takes the same change lock exclusively, so it cannot run while a
 * change is between its first file and its commit, and deletes only store-named or temporary files
 * the index does not know. All of them share the one connection m_database, made lazily under
 * m_mutex.
 */
#include "PhotoLibraryStore.h"

#include "ImageDecoderSupport.h"
#include "ImageSource.h"
#include "ImageTypeSniffer.h"
#include "NSFileManager.h"
#include "NSUUID.h"
#include "PicturesIndex.h"
#include "SQLiteStatement.h"
#include "SavedPhotoFiles.h"
#include "SystemLog.h"
#include "UTType.h"
#include "WriterProcess.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using namespace image_decoding;

namespace {

// The index's layout; a folder written by a later version with another layout is not touched.
constexpr int64_t schemaVersion = photoLibraryIndexSchemaVersion;

bool hasColumn(sqlite3* database, const char* table, const char* column)
{
    Statement columns(database, (std::string("PRAGMA table_info(") + table + ")").c_str());
    while (columns.nextRow()) {
        if (columns.textAt(1) == column)
            return true;
    }
    return false;
}

// E.g. "the library index cannot be changed" with reason "database is locked" gives "the library
// index cannot be changed (database is locked)".
std::string databaseFailure(const std::string& what, const std::string& reason) { return what + " (" + reason + ")"; }

// ---- The change lock ----------------------------------------------------------------------------

// "Library.lock" in the library folder, held with flock: shared by every change from its first
// file to its commit (in any process), exclusive while the sweep of leftover files looks.
class ChangeLock {
public:
    // SharedWaiting blocks until no exclusive holder remains and is used by changes;
    // ExclusiveIfFree asks with LOCK_NB and fails at once when any change holds the file shared.
    enum class Mode { SharedWaiting, ExclusiveIfFree };

    ChangeLock(const std::string& directory, Mode mode)
    {
        const std::string path = directory + "/Library.lock";
        // Both open and flock are retried when a signal interrupts them; any other error is kept
        // as text in m_failure and leaves isHeld false.
        do {
            // O_NOFOLLOW refuses a symbolic link at Library.lock; the 0600 mode applies only when
            // the file is created here.
            m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (m_fd < 0 && errno == EINTR);
        if (m_fd < 0) {
            m_failure = std::strerror(errno);
            return;
        }
        int locked;
        do {
            locked = ::flock(m_fd, mode == Mode::SharedWaiting ? LOCK_SH : LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        // On a failed lock the descriptor is closed at once, so a ChangeLock that is not held owns
        // no descriptor.
        if (locked != 0) {
            m_failure = std::strerror(errno);
            ::close(m_fd);
            m_fd = -1;
        }
    }
    // Closing the descriptor releases the flock, so the lock lasts exactly as long as the object;
    // callers keep it in scope until their commit or their scan is done.
    ~ChangeLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ChangeLock(const ChangeLock&) = delete;
    ChangeLock& operator=(const ChangeLock&) = delete;

    bool isHeld() const { return m_fd >= 0; }
    const std::string& failure() const { return m_failure; }

private:
    int m_fd = -1;
    std::string m_failure;
};

// ---- Resources ----------------------------------------------------------------------------------

struct FileKind {
    // The extension names the stored file; the identifier goes into the index's
    // uniformTypeIdentifier column.
    std::string extension;
    std::string uniformTypeIdentifier;
};

// The kind for resources that are not of a photo type and for bytes nothing recognises; "dat" is
// one of the extensions isResourceFileName accepts.
const FileKind dataKind { "dat", UTType::data };

// The extensions of the kinds the store named before it knew camera raw files; files stored
// under them keep their names.
constexpr std::array<const char*, 5> readableExtensions { "jpg", "png", "heic", "tiff", "webp" };

// The kind by the bytes alone: a camera raw file is stored with its type's preferred extension
// (the registry's, so always a plain name), anything unknown as data.
FileKind kindOf(std::span<const uint8_t> bytes)
{
    // Formats formatOf names are mapped directly; TIFF and Unknown fall through to the type
    // sniffer, which tells a plain TIFF (stored as "tiff") from other types such as camera raw.
    switch (formatOf(bytes)) {
    case ImageFormat::JPEG: return { "jpg", UTType::jpeg };
    case ImageFormat::PNG: return { "png", UTType::png };
    case ImageFormat::HEIF: return { "heic", UTType::heic };
    case ImageFormat::WebP: return { "webp", UTType::webP };
    case ImageFormat::TIFF:
    case ImageFormat::Unknown: break;
    }
    const std::optional<std::string> type = ImageTypeSniffer::typeIdentifierOfData(bytes);
    if (!type)
        return dataKind;
    if (*type == UTType::tiff)
        return { "tiff", UTType::tiff };
    // E.g. a raw type whose preferred extension is "dng" gives "<UUID>.dng" with that type
    // recorded; a type with no preferred extension is still recorded but stored as "dat".
    return { UTType::preferredFilenameExtension(*type).value_or(dataKind.extension), *type };
}

// prepare accepts a raw kind even when ImageSource cannot read its properties.
bool isRawKind(const FileKind& kind) { return UTType::conformsTo(kind.uniformTypeIdentifier, UTType::cameraRawImage); }

// The resource types prepare sniffs and checks as images; every other type is stored as opaque
// data.
bool isPhotoType(PHAssetResourceType type)
{
    switch (type) {
    case PHAssetResourceType::Photo:
    case PHAssetResourceType::AlternatePhoto:
    case PHAssetResourceType::FullSizePhoto:
    case PHAssetResourceType::AdjustmentBasePhoto:
    case PHAssetResourceType::PhotoProxy: return true;
    default: return false;
    }
}

// The resource the asset shows: its photo, else the first resource of a photo type.
template<typename Resource, typename TypeOf>
const Resource* primaryResource(const std::vector<Resource>& resources, TypeOf typeOf)
{
    // Two passes: an exact Photo resource wins wherever it sits; otherwise the first photo type,
    // e.g. types [Video, FullSizePhoto, AlternatePhoto] give FullSizePhoto. Null when no resource
    // has a photo type.
    const auto photo = std::find_if(resources.begin(), resources.end(),
                                    [&](const Resource& resource) { return typeOf(resource) == PHAssetResourceType::Photo; });
    if (photo != resources.end())
        return &*photo;
    const auto photoType = std::find_if(resources.begin(), resources.end(),
                                        [&](const Resource& resource) { return isPhotoType(typeOf(resource)); });
    return photoType != resources.end() ? &*photoType : nullptr;
}

// Points into the caller's asset, so it is valid only while that vector lives, which addAssets
// keeps for the whole call.
struct PreparedResource {
    const PhotoLibraryNewResource* resource = nullptr;
    FileKind kind = dataKind;
    std::string fileName;
    // Resources/<first two UUID characters>; the folder itself is created only when addAssets
    // writes the file.
    std::string folder;
    // Marks the resource whose bytes go to the saved-photos folder when one is set.
    bool primary = false;
    // A saved photo's file outside the library folder, once written; empty for the store's own.
    std::string savedPath;
};

struct PreparedAsset {
    const PhotoLibraryNewAsset* asset = nullptr;
    // The primary photo's upright size, filled only from the primary resource's properties.
    int64_t pixelWidth = 0;
    int64_t pixelHeight = 0;
    std::vector<PreparedResource> resources;
};

// The position is the index within the 36-character UUID: hyphens exactly at 8, 13, 18 and 23,
// upper-case hexadecimal digits everywhere else.
bool isHexDigitOrHyphen(char c, size_t position)
{
    const bool hyphenPosition = position == 8 || position == 13 || position == 18 || position == 23;
    return hyphenPosition ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
}

// Names the store gives its files: an upper-case UUID and one of its extensions. Anything else
// read from the index is not turned into a path.
bool isResourceFileName(std::string_view name)
{
    constexpr size_t uuidLength = 36;
    // A dot must follow the UUID directly, with at least one extension character after it, so 38
    // characters is the shortest accepted name.
    if (name.size() < uuidLength + 2 || name[uuidLength] != '.')
        return false;
    for (size_t i = 0; i < uuidLength; ++i) {
        if (!isHexDigitOrHyphen(name[i], i))
            return false;
    }
    // Only "dat", the listed extensions or a raw type's preferred extension pass, so index text
    // with any other ending is refused before it becomes a path.
    const std::string extension(name.substr(uuidLength + 1));
    if (extension == dataKind.extension
        || std::find(readableExtensions.begin(), readableExtensions.end(), extension) != readableExtensions.end())
        return true;
    // The raw extensions are read from the type registry on each call, so they follow whatever raw
    // types it knows.
    const std::vector<std::string> rawTypes = UTType::rawImageTypes();
    return std::any_of(rawTypes.begin(), rawTypes.end(),
                       [&](const std::string& type) { return UTType::preferredFilenameExtension(type) == extension; });
}

// Checks every resource and names its file; the asset's size is its primary photo's, upright.
std::optional<PreparedAsset> prepare(const PhotoLibraryNewAsset& asset, const std::string& resourcesFolder,
                                     std::string* failure)
{
    const std::string& identifier = asset.localIdentifier;
    // Each failure writes a reason naming the asset; since addAssets prepares everything first, it
    // then returns before any file is written.
    if (asset.resources.empty()) {
        *failure = "the new asset " + identifier + " has no resources";
        return std::nullopt;
    }
    const PhotoLibraryNewResource* primary
        = primaryResource(asset.resources, [](const PhotoLibraryNewResource& resource) { return resource.type; });
    if (!primary) {
        *failure = "the new asset " + identifier + " has no photo resource";
        return std::nullopt;
    }
    PreparedAsset prepared { &asset, 0, 0, {} };
    for (size_t ordinal = 0; ordinal < asset.resources.size(); ++ordinal) {
        const PhotoLibraryNewResource& resource = asset.resources[ordinal];
        // kindOf runs only for photo types; the sniffed kind decides both the file's extension and
        // the identifier recorded in the index.
        const FileKind kind = isPhotoType(resource.type) ? kindOf(resource.bytes) : dataKind;
        if (isPhotoType(resource.type)) {
            // A camera raw file is identified by its raw data; its size is what its header says
            // of its first image, when that can be read.
            const Value properties = ImageSource::propertiesOfFirstImageInData(resource.bytes);
            // Unreadable properties reject the asset unless the bytes sniffed as camera raw.
            if (properties.isNull() && !isRawKind(kind)) {
                *failure = "resource " + std::to_string(ordinal + 1) + " of the new asset " + identifier
                    + " is not an image the library reads";
                return std::nullopt;
            }
            if (&resource == primary) {
                // EXIF orientations 5 to 8 turn the image a quarter turn, so width and height
                // swap: Orientation 6 with PixelWidth 4032 and PixelHeight 3024 is stored as 3024
                // by 4032.
                const bool turned = properties["Orientation"].integerValue() >= 5;
                prepared.pixelWidth = properties[turned ? "PixelHeight" : "PixelWidth"].integerValue();
                prepared.pixelHeight = properties[turned ? "PixelWidth" : "PixelHeight"].integerValue();
            }
        }
        // Each resource gets a fresh UUID, which makes its file name unique and picks its folder,
        // e.g. a UUID starting "3F" goes to Resources/3F.
        const std::string uuid = NSUUID::UUIDString();
        prepared.resources.push_back(
            { &resource, kind, uuid + "." + kind.extension, resourcesFolder + "/" + uuid.substr(0, 2), &resource == primary, {} });
    }
    return prepared;
}

bool insertAsset(sqlite3* database, const PreparedAsset& prepared, Date creationDate, std::string* failure)
{
    // One asset row per asset; the media type is Image and every asset of the batch gets the same
    // creation date in seconds since the reference date.
    Statement asset(database, "INSERT INTO assets (localIdentifier, mediaType, creationDate, pixelWidth, pixelHeight)"
                              " VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!asset.bind(1, prepared.asset->localIdentifier) || !asset.bind(2, int64_t(PHAssetMediaType::Image))
        || !asset.bind(3, creationDate.secondsSinceReferenceDate) || !asset.bind(4, prepared.pixelWidth)
        || !asset.bind(5, prepared.pixelHeight) || !asset.run()) {
        *failure = asset.failure();
        return false;
    }
    // The new asset's row id links its resource rows; it is read right after the insert, on the
    // same connection that the store's mutex guards.
    const int64_t assetId = sqlite3_last_insert_rowid(database);
    // The ordinal keeps the caller's resource order, which allAssets sorts by.
    for (size_t ordinal = 0; ordinal < prepared.resources.size(); ++ordinal) {
        const PreparedResource& resource = prepared.resources[ordinal];
        Statement row(database, "INSERT INTO resources (assetId, ordinal, type, uniformTypeIdentifier, fileName, originalFilename, path)"
                                " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        // The path column (?7) holds a saved photo's full path, or empty for a file in the store's
        // own folder.
        if (!row.bind(1, assetId) || !row.bind(2, int64_t(ordinal)) || !row.bind(3, int64_t(resource.resource->type))
            || !row.bind(4, resource.kind.uniformTypeIdentifier) || !row.bind(5, resource.fileName)
            || !row.bind(6, resource.resource->originalFilename) || !row.bind(7, resource.savedPath) || !row.run()) {
            *failure = row.failure();
            return false;
        }
    }
    return true;
}

} // namespace

PhotoLibraryStore::PhotoLibraryStore(std::string directory, std::string savedPhotosFolder)
    : m_directory(std::move(directory))
    , m_savedPhotosFolder(std::move(savedPhotosFolder))
{
}

// sqlite3_close does nothing for a null pointer, as when the index was never opened.
PhotoLibraryStore::~PhotoLibraryStore() { sqlite3_close(m_database); }

// Called with m_mutex held; returns at once when a connection exists, and on any failure leaves
// m_database null so the next call tries again from the start.
bool PhotoLibraryStore::openLocked(std::string* failure)
{
    if (m_database)
        return true;
    Error error;
    // Intermediate folders are made as needed; an empty directory is refused before any path is
    // built from it.
    if (m_directory.empty() || !NSFileManager::defaultManager().createDirectoryAtPath(m_directory, true, &error)) {
        *failure = "the library folder \"" + m_directory + "\" cannot be made (" + error.description + ")";
        return false;
    }
    const std::string path = m_directory + "/Library.sqlite";
    sqlite3* database = nullptr;
    // The store's lock serialises every use of the connection.
    if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr)
        != SQLITE_OK) {
        *failure = databaseFailure("the library index " + path + " cannot be opened",
                                   database ? sqlite3_errmsg(database) : "out of memory");
        sqlite3_close(database);
        return false;
    }
    // Another connection to the same folder (another library object) may hold the write lock briefly.
    sqlite3_busy_timeout(database, 5000);

    std::string reason = "unreadable";
    // The statement is finalised before any close below: sqlite3_close leaves a connection with a
    // live statement open, and with it the index's file.
    const int64_t version = [database] {
        Statement versionQuery(database, "PRAGMA user_version");
        return versionQuery.nextRow() ? versionQuery.integerAt(0) : -1;
    }();
    // A version above schemaVersion leaves ready false without changing the file, and the message
    // below names it as written by a later version.
    bool ready = version >= 0 && version <= schemaVersion && execute(database, "PRAGMA foreign_keys = ON", &reason);
    // A new or older index, or one missing tables, gets them created in one IMMEDIATE transaction,
    // which takes the write lock before the first change; on failure it is rolled back.
    if (ready && (version < schemaVersion || photoLibraryIndexTablesMissing(database))) {
        ready = execute(database, "BEGIN IMMEDIATE", &reason) && createPhotoLibraryIndexTables(database, &reason)
            && execute(database, "COMMIT", &reason);
        if (!ready)
            execute(database, "ROLLBACK");
    }
    // Columns added since the layout was first written, with defaults that an index without them
    // means; the layout's version stays, so that every version reads the folder.
    if (ready && !hasColumn(database, "resources", "originalFilename"))
        ready = execute(database, "ALTER TABLE resources ADD COLUMN originalFilename TEXT NOT NULL DEFAULT ''", &reason);
    // A saved photo's file outside the library folder; empty for the files the store names itself.
    if (ready && !hasColumn(database, "resources", "path"))
        ready = execute(database, "ALTER TABLE resources ADD COLUMN path TEXT NOT NULL DEFAULT ''", &reason);
    if (!ready) {
        *failure = version > schemaVersion
            ? "the library index " + path + " was written by a later version (" + std::to_string(version) + ")"
            : databaseFailure("the library index " + path + " cannot be set up", reason);
        sqlite3_close(database);
        return false;
    }
    // The connection is kept only once fully set up; every later call reuses it.
    m_database = database;
    return true;
}

bool PhotoLibraryStore::addAssets(const std::vector<PhotoLibraryNewAsset>& assets, Date creationDate, std::string* failure)
{
    const std::string resourcesFolder = m_directory + "/Resources";
    std::vector<PreparedAsset> prepared;
    // Every asset is checked before the mutex or any file is touched, so one bad asset fails the
    // whole batch with nothing written.
    prepared.reserve(assets.size());
    for (const PhotoLibraryNewAsset& asset : assets) {
        std::optional<PreparedAsset> checked = prepare(asset, resourcesFolder, failure);
        if (!checked)
            return false;
        prepared.push_back(std::move(*checked));
    }

    // The mutex guards m_database; the change lock, declared after it, is released first when the
    // function returns, after the commit or rollback.
    std::lock_guard lock(m_mutex);
    if (!openLocked(failure))
        return false;
    // Shared, so changes from several stores or processes proceed together while the sweep stays
    // out until each has committed or abandoned its files.
    const ChangeLock changeLock(m_directory, ChangeLock::Mode::SharedWaiting);
    if (!changeLock.isHeld()) {
        *failure = "the library's change lock cannot be taken (" + changeLock.failure() + ")";
        return false;
    }
    NSFileManager& files = NSFileManager::defaultManager();
    std::vector<std::string> written;
    // Removes every file written so far, saved photos included, and records the reason; each
    // failure below returns through it, so a failed call leaves none of its files.
    auto abandon = [&](std::string reason) {
        for (const std::string& path : written)
            files.removeItemAtPath(path);
        *failure = std::move(reason);
        return false;
    };
    for (PreparedAsset& asset : prepared) {
        for (PreparedResource& resource : asset.resources) {
            // With a saved-photos folder the primary photo is written there instead of Resources/;
            // its row records the full path, and its fileName becomes the path's last component.
            if (resource.primary && !m_savedPhotosFolder.empty()) {
                std::string reason;
                std::function<void()> interruption;
                if (m_interruption)
                    interruption = [this] { m_interruption("photo written"); };
                resource.savedPath = writeNewSavedPhotoFile(resource.resource->bytes, m_savedPhotosFolder, creationDate,
                                                            resource.kind.extension, &reason, interruption);
                if (resource.savedPath.empty())
                    return abandon(reason);
                written.push_back(resource.savedPath);
                resource.fileName = resource.savedPath.substr(resource.savedPath.rfind('/') + 1);
                continue;
            }
            // The store's own files go to Resources/<xx>/<UUID>.<ext>, making the two-character
            // folder as needed and writing through writeDataAtomically.
            const std::string path = resource.folder + "/" + resource.fileName;
            Error error;
            if (!files.createDirectoryAtPath(resource.folder, true, &error)
                || !files.writeDataAtomically(resource.resource->bytes, path, &error))
                return abandon("a resource file cannot be written (" + error.description + ")");
            written.push_back(path);
        }
    }
    // Every file exists here while the index names none of them: the state the leftover sweep
    // clears after a crash at this point.
    if (m_interruption)
        m_interruption("files written");
    std::string reason;
    // BEGIN IMMEDIATE takes the write lock now, waiting up to the busy timeout, so a conflict
    // fails here instead of partway through the inserts.
    if (!execute(m_database, "BEGIN IMMEDIATE", &reason))
        return abandon(databaseFailure("the library index cannot be changed", reason));
    // all_of stops at the first failed insert, leaving its reason in reason; the rollback then
    // also undoes the rows of earlier assets in the batch.
    const bool inserted = std::all_of(prepared.begin(), prepared.end(), [&](const PreparedAsset& asset) {
        return insertAsset(m_database, asset, creationDate, &reason);
    });
    if (!inserted || !execute(m_database, "COMMIT", &reason)) {
        execute(m_database, "ROLLBACK");
        return abandon(databaseFailure("the library index cannot take the new assets", reason));
    }
    return true;
}

std::vector<PhotoLibraryAssetRecord> PhotoLibraryStore::allAssets()
{
    std::lock_guard lock(m_mutex);
    std::string failure;
    if (!openLocked(&failure)) {
        SystemLog::error("photos", "PhotoLibraryStore: " + failure);
        return {};
    }
    // The LEFT JOIN keeps an asset without resources as one row with null resource columns;
    // ordering by id then ordinal groups each asset's rows in resource order.
    Statement query(m_database, "SELECT assets.id, assets.localIdentifier, assets.mediaType, assets.creationDate,"
                                " assets.pixelWidth, assets.pixelHeight, assets.favorite, resources.type, resources.fileName,"
                                " resources.uniformTypeIdentifier, resources.originalFilename, resources.path"
                                " FROM assets LEFT JOIN resources ON resources.assetId = assets.id"
                                " ORDER BY assets.id, resources.ordinal");
    std::vector<PhotoLibraryAssetRecord> records;
    int64_t currentId = 0;
    while (query.nextRow()) {
        const int64_t id = query.integerAt(0);
        // A new asset id starts a record; the records.empty() test covers the first row whatever
        // its id.
        if (records.empty() || id != currentId) {
            const std::optional<std::string> identifier = query.textAt(1);
            const int64_t mediaType = query.integerAt(2);
            currentId = id;
            // A media type outside 0 to 3 becomes Unknown and negative sizes become 0 before they
            // reach the record.
            records.push_back({ identifier.value_or(""),
                                mediaType >= 0 && mediaType <= 3 ? PHAssetMediaType(mediaType) : PHAssetMediaType::Unknown,
                                Date { query.realAt(3) }, uint64_t(std::max<int64_t>(query.integerAt(4), 0)),
                                uint64_t(std::max<int64_t>(query.integerAt(5), 0)), query.integerAt(6) != 0, {},
                                PHAssetSourceType::UserLibrary, {} });
        }
        // Column 7 (resources.type) is null only in the single row of an asset without resources,
        // which keeps an empty list.
        if (!query.isNullAt(7)) {
            const std::string fileName = query.textAt(8).value_or("");
            // A saved photo's path becomes one only when it has the form the store gives them.
            const std::string savedPath = query.textAt(11).value_or("");
            // No saved path gives the store's own path, empty when the name is not one the store
            // gives; a saved path of the saved-photo form is used as it is; any other gives empty.
            std::string path = savedPath.empty() ? pathOfResourceFile(fileName) : isSavedPhotoPath(savedPath) ? savedPath : "";
            records.back().resources.push_back({ PHAssetResourceType(query.integerAt(7)), query.textAt(9).value_or(""),
                                                 query.textAt(10).value_or(""), fileName, std::move(path) });
        }
    }
    // When finishedCleanly is false, everything read so far is dropped, so a partly read index
    // yields no assets.
    if (!query.finishedCleanly()) {
        SystemLog::error("photos", databaseFailure("PhotoLibraryStore: the library index cannot be read", sqlite3_errmsg(m_database)));
        return {};
    }
    for (PhotoLibraryAssetRecord& record : records) {
        const auto& resources = record.resources;
        // The same choice as for new assets, then the first resource when none has a photo type,
        // so any asset with a resource names a primary file.
        const PhotoLibraryResourceRecord* primary
            = primaryResource(resources, [](const PhotoLibraryResourceRecord& resource) { return resource.type; });
        if (!primary && !resources.empty())
            primary = &resources.front();
        if (primary)
            record.primaryResourceFileName = primary->fileName;
    }
    return records;
}

LeftoverRemoval PhotoLibraryStore::removeFilesUnknownToIndex()
{
    std::lock_guard lock(m_mutex);
    // A library never used has nothing left over, and is not made just to be looked at.
    struct stat index {};
    // With no open connection and no index file on disk, nothing is created and nothing removed.
    if (!m_database && ::stat((m_directory + "/Library.sqlite").c_str(), &index) != 0)
        return {};
    std::string failure;
    if (!openLocked(&failure)) {
        SystemLog::error("photos", "PhotoLibraryStore: not looking for leftover files: " + failure);
        return {};
    }
    // Exclusive without waiting: any change holding the lock shared makes this return empty at
    // once, to be tried another time.
    const ChangeLock changeLock(m_directory, ChangeLock::Mode::ExclusiveIfFree);
    if (!changeLock.isHeld()) {
        SystemLog::notice("photos", "PhotoLibraryStore: a change is in flight; leftover files are looked for another time");
        return {};
    }
    // Every file name the index records, including the base names of saved photos.
    std::set<std::string> known;
    Statement query(m_database, "SELECT fileName FROM resources");
    while (query.nextRow())
        known.insert(query.textAt(0).value_or(""));
    if (!query.finishedCleanly()) {
        SystemLog::error("photos", databaseFailure("PhotoLibraryStore: not looking for leftover files: the index cannot be read",
                                                   sqlite3_errmsg(m_database)));
        return {};
    }

    // Resources/<first two characters>/<name>: plain files only; links, folders and names the
    // store does not give stay.
    struct Leftover {
        std::string path;
        uint64_t bytes;
        bool isResource;
    };
    std::vector<Leftover> leftovers;
    const std::string resources = m_directory + "/Resources";
    auto prefixes = NSFileManager::defaultManager().contentsOfDirectoryAtPath(resources);
    for (const std::string& prefix : prefixes.value_or(std::vector<std::string>())) {
        const std::string folder = resources + "/" + prefix;
        struct stat status {};
        // Only two-character entries that are folders themselves; lstat makes a link to a folder
        // fail the test.
        if (prefix.size() != 2 || ::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            continue;
        for (const std::string& name : NSFileManager::defaultManager().contentsOfDirectoryAtPath(folder).value_or(std::vector<std::string>())) {
            const std::string path = folder + "/" + name;
            if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
                continue;
            // A store-named file is unknown only in the folder matching its first two characters
            // and when no index row names it, e.g. a "3F…" name in Resources/3F with no row.
            const bool unknownResource = isResourceFileName(name) && name.compare(0, 2, prefix) == 0 && !known.count(name);
            // No change is in flight, so the temporary file of a resource write is left over even
            // when its writer still runs; one of a writer that runs is left alone all the same.
            const auto writer = WriterProcess::writerOfTemporaryFile(name);
            // A temporary file of a writer is removed only when WriterProcess reports that writer
            // as not running.
            const bool unfinishedWrite = writer && WriterProcess::stateOfName(*writer) != WriterProcess::State::Running;
            if (unknownResource || unfinishedWrite)
                leftovers.push_back({ path, uint64_t(status.st_size), unknownResource });
        }
    }
    const auto isResource = [](const Leftover& leftover) { return leftover.isResource; };
    // An empty index beside store-named files looks like a lost or replaced index, so those files
    // are kept and only temporary files are removed.
    if (known.empty() && std::any_of(leftovers.begin(), leftovers.end(), isResource)) {
        SystemLog::error("photos", "PhotoLibraryStore: the index of " + m_directory
                                       + " names no file while photos are there; they are kept");
        std::erase_if(leftovers, isResource);
    }
    LeftoverRemoval removed;
    for (const Leftover& leftover : leftovers) {
        // ENOENT means the file went away meanwhile and it is not counted; other errors are logged
        // and the file skipped.
        if (::unlink(leftover.path.c_str()) != 0) {
            if (errno != ENOENT)
                SystemLog::error("photos", "PhotoLibraryStore: cannot remove " + leftover.path + ": " + std::strerror(errno));
            continue;
        }
        ++removed.files;
        // The bytes counted are the sizes lstat gave during the walk.
        removed.bytes += leftover.bytes;
    }
    if (removed.files > 0)
        SystemLog::notice("photos", "PhotoLibraryStore: removed " + std::to_string(removed.files)
                                        + " files that changes cut short left in " + resources);
    return removed;
}

// Rebuilds the path from the name alone: a name starting "3F" lies in <directory>/Resources/3F/;
// any name the store does not give yields empty, so index text does not reach the file system as a
// path.
std::string PhotoLibraryStore::pathOfResourceFile(const std::string& fileName) const
{
    if (!isResourceFileName(fileName))
        return {};
    return m_directory + "/Resources/" + fileName.substr(0, 2) + "/" + fileName;
}

} // namespace platform
