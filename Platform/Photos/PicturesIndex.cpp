/*
 * Keeps a SQLite cache of what was learned about each file in the pictures folder, keyed by path,
 * along with a separate fixture of assets and collections loaded from JSON. The constructor opens
 * the file and sorts the outcome into four cases. It is either ready, or left alone because a
 * later schema wrote it, or skipped because it cannot be written, or moved aside with its -wal and
 * -shm files and made again when damaged. Every read and write checks m_availability and does
 * nothing unless it is Ready. Changes are queued in a path-keyed map, and commitQueued writes them
 * in time-bounded transactions; a batch leaves the queue only once it is committed.
 */
#include "PicturesIndex.h"

#include "NSFileManager.h"
#include "SQLiteStatement.h"
#include "SystemLog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <set>

namespace platform {

namespace {

constexpr const char* logCategory = "PicturesLibrary";

// Marks a NULL mediaType column with a value outside the enumeration's numbers.
constexpr int64_t noMediaType = -1;

// Only these two codes mean the file itself is not a usable database; for any other error, such as
// busy or I/O, open() moves nothing aside.
bool isDamage(int result)
{
    return result == SQLITE_NOTADB || result == SQLITE_CORRUPT;
}

} // namespace

namespace {

// The store's tables, as its first layout made them (the columns added since are the store's to add).
constexpr const char* createAssetsTable = "CREATE TABLE IF NOT EXISTS assets ("
                                          " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                          " localIdentifier TEXT NOT NULL UNIQUE,"
                                          " mediaType INTEGER NOT NULL,"
                                          " creationDate REAL NOT NULL,"
                                          " pixelWidth INTEGER NOT NULL,"
                                          " pixelHeight INTEGER NOT NULL,"
                                          " favorite INTEGER NOT NULL DEFAULT 0)";
constexpr const char* createResourcesTable = "CREATE TABLE IF NOT EXISTS resources ("
                                             " assetId INTEGER NOT NULL REFERENCES assets (id) ON DELETE CASCADE,"
                                             " ordinal INTEGER NOT NULL,"
                                             " type INTEGER NOT NULL,"
                                             " uniformTypeIdentifier TEXT NOT NULL,"
                                             " fileName TEXT NOT NULL,"
                                             " PRIMARY KEY (assetId, ordinal))";

// The six tables a complete index has; photoLibraryIndexTablesMissing counts these names.
constexpr const char* layoutTables[] = { "assets", "resources", "picturesFiles", "fixtureAssets", "fixtureCollections", "fixtureMembers" };

} // namespace

bool createPhotoLibraryIndexTables(sqlite3* database, std::string* failure)
{
    // Each statement runs only if the one before it succeeded, and user_version is set last, so
    // the version rises only once every table exists. open() runs this inside its own transaction.
    return execute(database, createAssetsTable, failure) && execute(database, createResourcesTable, failure)
        && execute(database, createPicturesFilesTable, failure) && execute(database, createFixtureAssetsTable, failure)
        && execute(database, createFixtureCollectionsTable, failure) && execute(database, createFixtureMembersTable, failure)
        && execute(database, ("PRAGMA user_version = " + std::to_string(photoLibraryIndexSchemaVersion)).c_str(), failure);
}

bool photoLibraryIndexTablesMissing(sqlite3* database)
{
    size_t found = 0;
    Statement tables(database, "SELECT name FROM sqlite_master WHERE type = 'table'");
    while (tables.nextRow()) {
        const std::optional<std::string> name = tables.textAt(0);
        if (name && std::ranges::find(layoutTables, *name) != std::end(layoutTables))
            ++found;
    }
    // Unless the listing finished cleanly the answer is false, so a read error does not set off
    // table creation. With 5 of the 6 names found the answer is true, and the IF NOT EXISTS
    // statements then add only the missing table.
    return tables.finishedCleanly() && found < std::size(layoutTables);
}

PicturesIndex::PicturesIndex(std::string path)
    : m_path(std::move(path))
{
    const size_t slash = m_path.find_last_of('/');
    Error error;
    // The parent folder is made first. A path with no slash, or a file directly under "/", has no
    // folder to make.
    if (slash != std::string::npos && slash > 0 && !NSFileManager::defaultManager().createDirectoryAtPath(m_path.substr(0, slash), true, &error)) {
        SystemLog::info(logCategory, "No folder for the index " + m_path + " (" + error.description + "); the pictures folder is read unindexed");
        return;
    }
    std::string failure;
    if (open(&failure))
        return;
    // Unwritable means the file could not be opened or set up, not that it is damaged, so it is
    // closed and left in place.
    if (m_availability == Availability::Unwritable) {
        sqlite3_close(m_database);
        m_database = nullptr;
        m_availability = Availability::Unavailable;
        SystemLog::info(logCategory, "The index " + m_path + " cannot be set up (" + failure + "); the pictures folder is read unindexed");
        return;
    }
    // A file written by a later version is kept untouched and stays LaterSchema, so every read and
    // write is skipped.
    if (m_availability == Availability::LaterSchema) {
        sqlite3_close(m_database);
        m_database = nullptr;
        SystemLog::info(logCategory, "The index " + m_path + " is from a later version; left as it is, the pictures folder is read unindexed");
        return;
    }
    // open() leaves Unavailable only when the file proved damaged, which is the only case that
    // reaches this point.
    SystemLog::info(logCategory, "The index " + m_path + " cannot be read (" + failure + "); moved aside and made again");
    sqlite3_close(m_database);
    m_database = nullptr;
    // The log and shared-memory files belong to the database moved aside, not to the new one.
    for (const char* suffix : { "", "-wal", "-shm" })
        std::rename((m_path + suffix).c_str(), (m_path + ".corrupt" + suffix).c_str());
    // A second failure leaves the index Unavailable, and the pictures folder is read without it.
    if (!open(&failure)) {
        SystemLog::info(logCategory, "The index " + m_path + " cannot be made (" + failure + "); the pictures folder is read unindexed");
        sqlite3_close(m_database);
        m_database = nullptr;
        m_availability = Availability::Unavailable;
    }
}

PicturesIndex::~PicturesIndex()
{
    // sqlite3_close is a no-op on a null handle, as left by the paths that gave up.
    sqlite3_close(m_database);
}

bool PicturesIndex::open(std::string* failure)
{
    // Unavailable is the default outcome. Each failure path below either keeps it, which means
    // damage, or replaces it.
    m_availability = Availability::Unavailable;
    // NOFOLLOW refuses a path that is a link. NOMUTEX removes the connection's own locking, so
    // calls on one index must not overlap across threads.
    if (sqlite3_open_v2(m_path.c_str(), &m_database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr)
        != SQLITE_OK) {
        *failure = m_database ? sqlite3_errmsg(m_database) : "out of memory";
        m_availability = Availability::Unwritable;
        return false;
    }
    // The library's store writes the same file from another connection, briefly.
    sqlite3_busy_timeout(m_database, 5000);
    int64_t version = -1;
    {
        Statement query(m_database, "PRAGMA user_version");
        // A file that is not a database at all already fails here, on its first read.
        if (!query.nextRow()) {
            *failure = sqlite3_errmsg(m_database);
            // Only a file that is no database, or a damaged one, is moved aside; a busy or
            // unreadable one is left alone.
            if (!isDamage(sqlite3_errcode(m_database)))
                m_availability = Availability::Unwritable;
            return false;
        }
        version = query.integerAt(0);
    }
    if (version > photoLibraryIndexSchemaVersion) {
        m_availability = Availability::LaterSchema;
        return false;
    }
    {
        // quick_check returns the single row "ok" on a sound file; any other first row counts as
        // damage.
        Statement check(m_database, "PRAGMA quick_check");
        const bool checked = check.nextRow();
        if (!checked || check.textAt(0) != "ok") {
            *failure = checked ? "damaged" : sqlite3_errmsg(m_database);
            if (!checked && !isDamage(sqlite3_errcode(m_database)))
                m_availability = Availability::Unwritable;
            return false;
        }
    }
    // Readers of a WAL database never wait for its writer, nor it for them.
    // Another connection in the middle of a transaction keeps the file's mode for now; the
    // index works in either, and a later start switches it.
    {
        Statement journal(m_database, "PRAGMA journal_mode = WAL");
        if (!journal.nextRow() || journal.textAt(0) != "wal")
            SystemLog::info(logCategory, "The index " + m_path + " stays in its journal mode for now");
    }
    // A missing table is made even at the current version, so an index whose tables were dropped
    // recovers.
    if (version < photoLibraryIndexSchemaVersion || photoLibraryIndexTablesMissing(m_database)) {
        // BEGIN IMMEDIATE takes the write lock up front, so the tables and user_version land
        // together or not at all.
        const bool made = execute(m_database, "BEGIN IMMEDIATE", failure) && createPhotoLibraryIndexTables(m_database, failure)
            && execute(m_database, "COMMIT", failure);
        // A failed setup is rolled back and marked Unwritable, which the constructor treats as a
        // reason to read the folder unindexed rather than move the file aside.
        if (!made) {
            execute(m_database, "ROLLBACK");
            m_availability = Availability::Unwritable;
            return false;
        }
    }
    m_availability = Availability::Ready;
    return true;
}

std::vector<PicturesIndexRow> PicturesIndex::allRows()
{
    std::vector<PicturesIndexRow> rows;
    if (m_availability != Availability::Ready)
        return rows;
    Statement query(m_database, "SELECT path, device, inode, size, mtime, ctime, mediaType, typeIdentifier, pixelWidth, pixelHeight,"
                                " captureDate, captureDay, favorite, dateAdded, localIdentifier FROM picturesFiles");
    while (query.nextRow()) {
        PicturesIndexRow row;
        // Paths are read and written as blobs because they hold the file system's bytes, which
        // need not be valid UTF-8.
        row.path = query.blobAt(0);
        row.device = uint64_t(query.integerAt(1));
        row.inode = uint64_t(query.integerAt(2));
        row.size = uint64_t(query.integerAt(3));
        row.modified = query.integerAt(4);
        row.statusChanged = query.integerAt(5);
        // A NULL or unknown mediaType leaves row.header empty: the file was seen and recorded, but
        // it is neither an image nor a video.
        const int64_t mediaType = query.isNullAt(6) ? noMediaType : query.integerAt(6);
        if (mediaType == int64_t(PHAssetMediaType::Image) || mediaType == int64_t(PHAssetMediaType::Video)) {
            PicturesFileHeader header;
            header.mediaType = PHAssetMediaType(mediaType);
            header.typeIdentifier = query.textAt(7).value_or("");
            // A negative stored size reads back as 0.
            header.pixelWidth = uint64_t(std::max<int64_t>(0, query.integerAt(8)));
            header.pixelHeight = uint64_t(std::max<int64_t>(0, query.integerAt(9)));
            header.capture = { Date::fromUnixTime(query.realAt(10)), int(query.integerAt(11)) };
            header.favourite = query.integerAt(12) != 0;
            row.header = std::move(header);
        }
        row.dateAdded = query.realAt(13);
        row.localIdentifier = query.textAt(14).value_or("");
        rows.push_back(std::move(row));
    }
    // A read that stopped part way throws away every row, so the caller reads the whole folder
    // again instead of trusting a partial index.
    if (!query.finishedCleanly()) {
        SystemLog::info(logCategory, "The index " + m_path + " cannot be read (" + std::string(sqlite3_errmsg(m_database))
                                         + "); the pictures folder is read again");
        rows.clear();
    }
    return rows;
}

void PicturesIndex::queueRow(PicturesIndexRow row)
{
    // The path is copied out before the row is moved into the map.
    std::string path = row.path;
    // Keyed by path, so queueing the same path again replaces what was queued; the last change
    // wins.
    m_queued[std::move(path)] = std::move(row);
}

void PicturesIndex::queueRemoval(const std::string& path)
{
    // An empty entry means removal; a later queueRow for the same path replaces it.
    m_queued[path] = std::nullopt;
}

bool PicturesIndex::commitQueued()
{
    // Without a usable index the queue is dropped and reported as written, so callers need no
    // separate case.
    if (m_availability != Availability::Ready) {
        m_queued.clear();
        return true;
    }
    auto next = m_queued.begin();
    // Each pass writes one batch and moves next past it. On failure the remaining entries, the
    // failed batch included, stay queued for the next call.
    while (next != m_queued.end()) {
        std::string failure;
        if (!commitBatch(next, &failure)) {
            // The failure is logged once and not again until a batch succeeds, so a full disk does
            // not log on every change.
            if (!std::exchange(m_failureLogged, true))
                SystemLog::info(logCategory, "The index " + m_path + " cannot be written (" + failure + "); trying again with the next change");
            return false;
        }
        m_failureLogged = false;
    }
    return true;
}

// next is both input and output: on success it points at the first entry not yet written.
bool PicturesIndex::commitBatch(std::map<std::string, std::optional<PicturesIndexRow>>::iterator& next, std::string* failure)
{
    if (!execute(m_database, "BEGIN IMMEDIATE", failure))
        return false;
    Statement insert(m_database, "INSERT OR REPLACE INTO picturesFiles (path, device, inode, size, mtime, ctime, mediaType, typeIdentifier,"
                                 " pixelWidth, pixelHeight, captureDate, captureDay, favorite, dateAdded, localIdentifier)"
                                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
    Statement remove(m_database, "DELETE FROM picturesFiles WHERE path = ?1");
    const auto started = std::chrono::steady_clock::now();
    auto batchEnd = next;
    // Both statements must have been prepared; otherwise nothing is written, and the failure is
    // reported from the one that was not.
    bool written = insert && remove;
    // The clock is read every few rows: a row costs microseconds.
    for (size_t count = 0; written && batchEnd != m_queued.end(); ++batchEnd, ++count) {
        // The clock is checked only at counts 63, 127 and so on, so a batch writes at least 63
        // entries when that many are queued, then stops once batchDuration has passed.
        if (count % 64 == 63 && std::chrono::steady_clock::now() - started >= batchDuration)
            break;
        const auto& [path, row] = *batchEnd;
        if (!row) {
            remove.reset();
            written = remove.bindBlob(1, path) && remove.run();
            continue;
        }
        insert.reset();
        written = insert.bindBlob(1, path) && insert.bind(2, int64_t(row->device)) && insert.bind(3, int64_t(row->inode))
            && insert.bind(4, int64_t(row->size)) && insert.bind(5, row->modified) && insert.bind(6, row->statusChanged)
            && insert.bind(14, row->dateAdded) && insert.bind(15, row->localIdentifier);
        // With a header, the probe's columns are bound as well; without one, only favorite is
        // given 0.
        if (written && row->header) {
            const PicturesFileHeader& header = *row->header;
            written = insert.bind(7, int64_t(header.mediaType)) && insert.bind(8, header.typeIdentifier)
                && insert.bind(9, int64_t(header.pixelWidth)) && insert.bind(10, int64_t(header.pixelHeight))
                && insert.bind(11, header.capture.date.unixTime()) && insert.bind(12, int64_t(header.capture.day))
                && insert.bind(13, int64_t(header.favourite));
        } else if (written) {
            written = insert.bind(13, int64_t(0));
        }
        written = written && insert.run();
    }
    // The message comes from the statement that could not be prepared, or otherwise from the
    // connection's last error.
    if (!written) {
        *failure = !insert ? insert.failure() : !remove ? remove.failure() : sqlite3_errmsg(m_database);
        execute(m_database, "ROLLBACK");
        return false;
    }
    // While the testing flag is set, the whole batch is rolled back as if the disk were full, and
    // the queue is left untouched.
    if (m_fullForTesting) {
        *failure = "database or disk is full";
        execute(m_database, "ROLLBACK");
        return false;
    }
    if (!execute(m_database, "COMMIT", failure)) {
        execute(m_database, "ROLLBACK");
        return false;
    }
    // Only the range that was written leaves the queue, and erase returns the entry just after it.
    next = m_queued.erase(next, batchEnd);
    return true;
}

namespace {

// A missing key or a null value gives the fallback; a present value of the wrong type throws from
// get, and loadFixture reports it.
template<typename T>
T valueOr(const nlohmann::json& object, const char* key, T fallback)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return fallback;
    return found->get<T>();
}

// Throws std::invalid_argument for a bad description, and the JSON library throws for malformed
// text or a missing "id"; loadFixture turns any of these into a failure message.
PicturesFixture parseFixture(std::string_view json)
{
    const nlohmann::json document = nlohmann::json::parse(json);
    PicturesFixture fixture;
    std::set<std::string> known;
    for (const auto& asset : document.value("assets", nlohmann::json::array())) {
        PicturesFixtureAsset made;
        made.localIdentifier = asset.at("id").get<std::string>();
        // Defaults when absent or null: mediaType 1 (an image), sizes 0, creationDate 0, and not a
        // favourite.
        made.mediaType = valueOr<int64_t>(asset, "mediaType", 1);
        made.pixelWidth = valueOr<uint64_t>(asset, "width", 0);
        made.pixelHeight = valueOr<uint64_t>(asset, "height", 0);
        made.creationDate = valueOr<double>(asset, "creationDate", 0);
        made.favorite = valueOr<bool>(asset, "favorite", false);
        if (!known.insert(made.localIdentifier).second)
            throw std::invalid_argument("asset " + made.localIdentifier + " is described twice");
        fixture.assets.push_back(std::move(made));
    }
    std::set<std::string> collections;
    for (const auto& collection : document.value("collections", nlohmann::json::array())) {
        PicturesFixtureCollection made;
        made.localIdentifier = collection.at("id").get<std::string>();
        if (collection.contains("title") && !collection["title"].is_null())
            made.title = collection["title"].get<std::string>();
        // type defaults to 1 and subtype to 2; only types 1, 2 and 3 are accepted below.
        made.type = valueOr<int64_t>(collection, "type", 1);
        made.subtype = valueOr<int64_t>(collection, "subtype", 2);
        if (collection.contains("startDate"))
            made.startDate = collection["startDate"].get<double>();
        if (collection.contains("endDate"))
            made.endDate = collection["endDate"].get<double>();
        made.assets = collection.value("assets", std::vector<std::string>());
        made.keyAssets = collection.value("keyAssets", std::vector<std::string>());
        if (made.type < 1 || made.type > 3)
            throw std::invalid_argument("collection " + made.localIdentifier + " has no type 1, 2 or 3");
        // Every asset a collection lists, in either list, must be described in the assets section;
        // one unknown asset rejects the whole document.
        for (const auto* list : { &made.assets, &made.keyAssets }) {
            for (const auto& asset : *list) {
                if (!known.contains(asset))
                    throw std::invalid_argument("collection " + made.localIdentifier + " names no asset " + asset);
            }
        }
        if (!collections.insert(made.localIdentifier).second)
            throw std::invalid_argument("collection " + made.localIdentifier + " is described twice");
        fixture.collections.push_back(std::move(made));
    }
    return fixture;
}

} // namespace

bool PicturesIndex::loadFixture(std::string_view json, std::string* failure)
{
    if (m_availability != Availability::Ready) {
        *failure = "the index cannot be written";
        return false;
    }
    PicturesFixture fixture;
    // Parsing finishes before anything is written, so a bad document leaves the stored fixture as
    // it was.
    try {
        fixture = parseFixture(json);
    } catch (const std::exception& error) {
        *failure = error.what();
        return false;
    }
    // The three tables are emptied and refilled in one transaction, so the new fixture replaces
    // the old one whole or not at all.
    bool written = execute(m_database, "BEGIN IMMEDIATE", failure) && execute(m_database, "DELETE FROM fixtureMembers", failure)
        && execute(m_database, "DELETE FROM fixtureCollections", failure) && execute(m_database, "DELETE FROM fixtureAssets", failure);
    Statement asset(m_database, "INSERT INTO fixtureAssets VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    Statement collection(m_database, "INSERT INTO fixtureCollections VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    Statement member(m_database, "INSERT INTO fixtureMembers VALUES (?1, ?2, ?3, ?4)");
    // Each asset's ordinal is its position in the document, which fixture() uses to give the
    // assets back in the same order.
    for (size_t index = 0; written && index < fixture.assets.size(); ++index) {
        const auto& made = fixture.assets[index];
        asset.reset();
        written = asset.bind(1, made.localIdentifier) && asset.bind(2, int64_t(index)) && asset.bind(3, made.mediaType)
            && asset.bind(4, int64_t(made.pixelWidth)) && asset.bind(5, int64_t(made.pixelHeight)) && asset.bind(6, made.creationDate)
            && asset.bind(7, int64_t(made.favorite)) && asset.run();
    }
    for (size_t index = 0; written && index < fixture.collections.size(); ++index) {
        const auto& made = fixture.collections[index];
        collection.reset();
        written = collection.bind(1, made.localIdentifier) && collection.bind(2, int64_t(index))
            && (made.title ? collection.bind(3, *made.title) : collection.bindNull(3)) && collection.bind(4, made.type)
            && collection.bind(5, made.subtype) && (made.startDate ? collection.bind(6, *made.startDate) : collection.bindNull(6))
            && (made.endDate ? collection.bind(7, *made.endDate) : collection.bindNull(7)) && collection.run();
        // A collection's ordinary assets are written with isKey 0, then its key assets with isKey
        // 1, each list numbered from 0.
        for (int isKey = 0; isKey < 2 && written; ++isKey) {
            const auto& list = isKey ? made.keyAssets : made.assets;
            for (size_t ordinal = 0; written && ordinal < list.size(); ++ordinal) {
                member.reset();
                written = member.bind(1, made.localIdentifier) && member.bind(2, int64_t(ordinal)) && member.bind(3, list[ordinal])
                    && member.bind(4, int64_t(isKey)) && member.run();
            }
        }
    }
    // A failed bind or run leaves failure empty, so the connection's own message fills it.
    if (!written || !execute(m_database, "COMMIT", failure)) {
        if (failure->empty())
            *failure = sqlite3_errmsg(m_database);
        execute(m_database, "ROLLBACK");
        return false;
    }
    return true;
}

PicturesFixture PicturesIndex::fixture()
{
    PicturesFixture fixture;
    if (m_availability != Availability::Ready)
        return fixture;
    Statement assets(m_database, "SELECT localIdentifier, mediaType, pixelWidth, pixelHeight, creationDate, favorite FROM fixtureAssets ORDER BY ordinal");
    while (assets.nextRow()) {
        // A negative stored size reads back as 0, and a NULL identifier as "".
        fixture.assets.push_back({ assets.textAt(0).value_or(""), assets.integerAt(1), uint64_t(std::max<int64_t>(0, assets.integerAt(2))),
                                   uint64_t(std::max<int64_t>(0, assets.integerAt(3))), assets.realAt(4), assets.integerAt(5) != 0 });
    }
    Statement collections(m_database, "SELECT localIdentifier, title, type, subtype, startDate, endDate FROM fixtureCollections ORDER BY ordinal");
    std::map<std::string, size_t> byIdentifier;
    while (collections.nextRow()) {
        PicturesFixtureCollection made;
        made.localIdentifier = collections.textAt(0).value_or("");
        made.title = collections.textAt(1);
        made.type = collections.integerAt(2);
        made.subtype = collections.integerAt(3);
        if (!collections.isNullAt(4))
            made.startDate = collections.realAt(4);
        if (!collections.isNullAt(5))
            made.endDate = collections.realAt(5);
        // Maps each collection identifier to its position, so the members read below can be
        // attached.
        byIdentifier[made.localIdentifier] = fixture.collections.size();
        fixture.collections.push_back(std::move(made));
    }
    // This order returns each collection's members as stored, with ordinary assets and key assets
    // landing in their own lists.
    Statement members(m_database, "SELECT collection, asset, isKey FROM fixtureMembers ORDER BY collection, isKey, ordinal");
    while (members.nextRow()) {
        auto found = byIdentifier.find(members.textAt(0).value_or(""));
        // A member whose collection is not among those read is skipped.
        if (found == byIdentifier.end())
            continue;
        auto& made = fixture.collections[found->second];
        (members.integerAt(2) ? made.keyAssets : made.assets).push_back(members.textAt(1).value_or(""));
    }
    return fixture;
}

void PicturesIndex::setFullForTesting(bool full)
{
    // While set, every commitBatch writes its rows, then rolls them back and reports a full disk.
    m_fullForTesting = full;
}

} // namespace platform
