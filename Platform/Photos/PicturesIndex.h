#pragma once

#include "PicturesFolder.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace platform {

// The index's layout version, one for both users of the file (the library's store and the pictures
// folder's index). 1 held the library's own assets; 2 adds the files of the pictures folder. A
// file of a later version is never written to. Whichever user opens the file first makes every
// table of the layout: an earlier index that made only its own tables and still wrote 2 left a
// file whose version says more than it holds, so the tables are looked at, not the version alone.
inline constexpr int64_t photoLibraryIndexSchemaVersion = 2;
// The pictures folder's files, one row per path (the path's bytes as the file system holds them).
inline constexpr const char* createPicturesFilesTable = "CREATE TABLE IF NOT EXISTS picturesFiles ("
                                                        " path BLOB PRIMARY KEY,"
                                                        " device INTEGER NOT NULL,"
                                                        " inode INTEGER NOT NULL,"
                                                        " size INTEGER NOT NULL,"
                                                        " mtime INTEGER NOT NULL,"
                                                        " ctime INTEGER NOT NULL,"
                                                        " mediaType INTEGER," // null: not a photo or video the library reads
                                                        " typeIdentifier TEXT,"
                                                        " pixelWidth INTEGER,"
                                                        " pixelHeight INTEGER,"
                                                        " captureDate REAL,"
                                                        " captureDay INTEGER,"
                                                        " favorite INTEGER NOT NULL DEFAULT 0,"
                                                        " dateAdded REAL NOT NULL,"
                                                        " localIdentifier TEXT NOT NULL)";

// Collections and assets of the kinds a pictures folder never makes (synced, stream and shared
// albums, key assets, moments with places), described in JSON and kept in the index beside the
// folder's files; tests fetch over them. The JSON:
//   { "assets": [ { "id", "mediaType", "width", "height", "creationDate" (Unix time), "favorite" } ],
//     "collections": [ { "id", "title", "type", "subtype", "startDate", "endDate", "assets": [ids], "keyAssets": [ids] } ] }
// Only "id" is required; "type" is 1 (album) when not given, "subtype" 2 (regular album).
inline constexpr const char* createFixtureAssetsTable = "CREATE TABLE IF NOT EXISTS fixtureAssets ("
                                                        " localIdentifier TEXT PRIMARY KEY,"
                                                        " ordinal INTEGER NOT NULL,"
                                                        " mediaType INTEGER NOT NULL,"
                                                        " pixelWidth INTEGER NOT NULL,"
                                                        " pixelHeight INTEGER NOT NULL,"
                                                        " creationDate REAL NOT NULL,"
                                                        " favorite INTEGER NOT NULL)";
inline constexpr const char* createFixtureCollectionsTable = "CREATE TABLE IF NOT EXISTS fixtureCollections ("
                                                             " localIdentifier TEXT PRIMARY KEY,"
                                                             " ordinal INTEGER NOT NULL,"
                                                             " title TEXT,"
                                                             " type INTEGER NOT NULL,"
                                                             " subtype INTEGER NOT NULL,"
                                                             " startDate REAL,"
                                                             " endDate REAL)";
inline constexpr const char* createFixtureMembersTable = "CREATE TABLE IF NOT EXISTS fixtureMembers ("
                                                         " collection TEXT NOT NULL,"
                                                         " ordinal INTEGER NOT NULL,"
                                                         " asset TEXT NOT NULL,"
                                                         " isKey INTEGER NOT NULL,"
                                                         " PRIMARY KEY (collection, isKey, ordinal))";

struct PicturesFixtureAsset {
    std::string localIdentifier;
    int64_t mediaType = 1;
    uint64_t pixelWidth = 0;
    uint64_t pixelHeight = 0;
    double creationDate = 0; // Unix time
    bool favorite = false;
};
struct PicturesFixtureCollection {
    std::string localIdentifier;
    std::optional<std::string> title;
    int64_t type = 1;
    int64_t subtype = 2;
    std::optional<double> startDate;
    std::optional<double> endDate;
    std::vector<std::string> assets;
    std::vector<std::string> keyAssets;
};
struct PicturesFixture {
    std::vector<PicturesFixtureAsset> assets;
    std::vector<PicturesFixtureCollection> collections;
};

// Every table of the layout, the store's and the pictures folder's; writes the layout's version.
// Run inside the caller's write transaction.
bool createPhotoLibraryIndexTables(sqlite3* database, std::string* failure);
// Whether any table of the layout is missing from the file (false when it cannot be read).
bool photoLibraryIndexTablesMissing(sqlite3* database);

struct PicturesIndexRow {
    std::string path;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified = 0; // nanoseconds since the Unix epoch
    int64_t statusChanged = 0;
    std::optional<PicturesFileHeader> header; // nothing: the file's probe failed, and is retried only once it changes
    double dateAdded = 0; // Unix time the file was first indexed
    std::string localIdentifier;
};

// What is known of the pictures folder's files, kept in the library's "Library.sqlite" so that a
// restart on an unchanged folder only stats it. The file is in WAL mode: readers (the library's
// store on the main thread) never wait for the indexer. Changes are queued and committed in
// batches of at most `batchDuration`; a batch that fails (a full disk) is logged and stays queued
// for the next commit, the caller's in-memory view being right all along. One thread.
class PicturesIndex {
public:
    enum class Availability {
        Ready,
        LaterSchema, // written by a later version: left untouched, the library works unindexed
        Unavailable, // cannot be opened or made
        Unwritable, // readable, but its tables cannot be made now (a busy or full disk): used unindexed, never moved aside
    };
    static constexpr std::chrono::milliseconds batchDuration { 50 };

    // Opens (or makes) the index at `path`; a file that is not a readable database is moved
    // aside to "<path>.corrupt" and a new one made.
    explicit PicturesIndex(std::string path);
    ~PicturesIndex();
    PicturesIndex(const PicturesIndex&) = delete;
    PicturesIndex& operator=(const PicturesIndex&) = delete;

    Availability availability() const { return m_availability; }
    // Every row; empty when not ready.
    std::vector<PicturesIndexRow> allRows();

    void queueRow(PicturesIndexRow row);
    void queueRemoval(const std::string& path);
    // Commits what is queued, batch by batch; false when a batch failed (what is left stays queued).
    bool commitQueued();
    size_t queuedCount() const { return m_queued.size(); }

    // Replaces the fixture the index holds with the one `json` describes; false, with the reason
    // and nothing changed, when the text is not such a description (a member naming no asset of
    // it included).
    bool loadFixture(std::string_view json, std::string* failure);
    PicturesFixture fixture();

    // Tests: a disk with no room left for the index (every commit fails as SQLITE_FULL would).
    void setFullForTesting(bool full);

private:
    bool open(std::string* failure);
    bool commitBatch(std::map<std::string, std::optional<PicturesIndexRow>>::iterator& next, std::string* failure);

    const std::string m_path;
    sqlite3* m_database = nullptr;
    Availability m_availability = Availability::Unavailable;
    std::map<std::string, std::optional<PicturesIndexRow>> m_queued; // by path; nothing: remove the row
    bool m_failureLogged = false;
    bool m_fullForTesting = false;
};

} // namespace platform
