/*
 * Presents the pictures folder as a photo library. A serial queue walks the folder, probes only
 * files whose size, modification or status-change time moved (known files are matched by device
 * and inode), groups them, and builds an immutable PicturesLibraryState of assets, collections,
 * lists and the ordered identifier lists ("scopes") that fetches read. The new state replaces the
 * old under m_mutex, then the on-disk index is brought in line and observers get a PHChange
 * comparing the two states. Fetches filter and sort one scope of the current state. Rescans come
 * from inotify events gathered on the main queue, and from a minute timer while observers are
 * registered.
 */
#include "PicturesLibrary.h"

#include "Clock.h"
#include "DispatchQueue.h"
#include "NSTimer.h"
#include "PHPhotoLibrary.h"
#include "PicturesIndex.h"
#include "SavedPhotoFiles.h"
#include "SystemLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* logCategory = "PicturesLibrary";
// Scope of every asset: the moments' assets in moment order, followed by the fixture's assets (see
// makeState).
const std::string allAssetsScope;
const std::string albumsScope = "albums";
const std::string smartAlbumsScope = "smart-albums";
const std::string momentsScope = "moments";
const std::string topLevelScope = "top-level";
// Prefixed so that a collection's key assets never share a key with its member list, which is
// keyed by the bare collection identifier.
std::string keyAssetsScope(const std::string& collection) { return "key-assets:" + collection; }

// 64-bit FNV-1a: each byte is XORed into the hash, which is then multiplied by the FNV prime;
// `seed` replaces the usual offset basis so two different hashes can come from one key.
uint64_t fnv1a(std::string_view bytes, uint64_t seed)
{
    uint64_t hash = seed;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// A stable identifier in the platform's form, "<UUID>/L0/001", made from what names the object.
std::string identifierFor(const std::string& kind, uint64_t first, uint64_t second)
{
    // For example, kind "asset" with device 2049 and inode 131 gives the key "asset:2049:131".
    // Equal device and inode always give equal identifiers, so an asset keeps its identifier
    // across scans and renames on the same file system.
    const std::string key = kind + ":" + std::to_string(first) + ":" + std::to_string(second);
    const uint64_t high = fnv1a(key, 0xcbf29ce484222325ull);
    // The second hash uses another seed mixed with the first result, so the two halves of the
    // identifier are not copies of one value.
    const uint64_t low = fnv1a(key, 0x84222325cbf29ce4ull ^ high);
    char text[48];
    // 8, 4 and 4 hex digits from `high`, then 4 and 12 from `low` (its top 16 bits and its bottom
    // 48 bits): 36 characters plus the 7 of "/L0/001" and the terminator make 44, which fits the
    // 48-byte buffer.
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX/L0/001", unsigned(high >> 32), unsigned((high >> 16) & 0xFFFF),
                  unsigned(high & 0xFFFF), unsigned(low >> 48), (unsigned long long)(low & 0xFFFFFFFFFFFFull));
    return text;
}

} // namespace

// One snapshot of the library. makeState builds it, it is then only shared as const, fetch results
// capture it, and PHChange compares two of them, so it is never changed once m_state points to it.
struct PicturesLibraryState {
    struct AssetEntry {
        std::shared_ptr<PHAsset> asset;
        std::string path;
        // Compared by makeState to reuse an unchanged asset's object and by PHChange to find
        // changed assets; fixture assets hold an all-zero tuple and an empty path.
        std::tuple<uint64_t, int64_t, int64_t> version; // size, modification, status change
    };
    std::unordered_map<std::string, AssetEntry> assets;
    std::unordered_map<std::string, std::shared_ptr<PHAssetCollection>> assetCollections;
    std::unordered_map<std::string, std::shared_ptr<PHCollectionList>> lists;
    // What each fetch lists from, in the library's own order.
    std::unordered_map<std::string, std::vector<std::string>> scopes;

    // Unknown names yield a reference to one static empty vector, so callers can iterate any scope
    // without checking that it exists.
    const std::vector<std::string>& scope(const std::string& name) const
    {
        static const std::vector<std::string> none;
        auto found = scopes.find(name);
        return found == scopes.end() ? none : found->second;
    }
    // Asset collections are searched before lists; nullptr when the identifier names neither,
    // which is how PHChange sees a collection that was added or removed.
    std::shared_ptr<PHCollection> collection(const std::string& identifier) const
    {
        if (auto found = assetCollections.find(identifier); found != assetCollections.end())
            return found->second;
        if (auto found = lists.find(identifier); found != lists.end())
            return found->second;
        return nullptr;
    }
};

// ---- Changes --------------------------------------------------------------------------------------

PHChange::PHChange(std::shared_ptr<const PicturesLibraryState> before, std::shared_ptr<const PicturesLibraryState> after, bool incremental)
    : m_before(std::move(before))
    , m_after(std::move(after))
    , m_incremental(incremental)
{
    // An asset counts as changed when it is gone from the new state or its size, times or path
    // differ; a rename alone therefore reports a change.
    for (const auto& [identifier, entry] : m_before->assets) {
        auto now = m_after->assets.find(identifier);
        if (now == m_after->assets.end() || now->second.version != entry.version || now->second.path != entry.path)
            m_changed.insert(identifier);
    }
    // Assets new in this state count as changed too.
    for (const auto& [identifier, entry] : m_after->assets) {
        if (!m_before->assets.contains(identifier))
            m_changed.insert(identifier);
    }
    // Two absent objects are equal and one absent object is not. Otherwise a differing title
    // decides; when the first is an asset collection, its estimated count and start and end dates
    // are compared as well, while a list is judged by its title alone.
    auto sameCollection = [](const PHCollection* a, const PHCollection* b) {
        if (!a || !b)
            return a == b;
        if (a->localizedTitle() != b->localizedTitle())
            return false;
        auto* first = dynamic_cast<const PHAssetCollection*>(a);
        auto* second = dynamic_cast<const PHAssetCollection*>(b);
        return !first
            || (first->estimatedAssetCount() == second->estimatedAssetCount() && first->startDate() == second->startDate()
                && first->endDate() == second->endDate());
    };
    // The union of both states' identifiers, so that collections only one state holds are compared
    // against nullptr.
    std::set<std::string> collections;
    for (const auto* state : { m_before.get(), m_after.get() }) {
        for (const auto& [identifier, entry] : state->assetCollections)
            collections.insert(identifier);
        for (const auto& [identifier, entry] : state->lists)
            collections.insert(identifier);
    }
    for (const auto& identifier : collections) {
        if (!sameCollection(m_before->collection(identifier).get(), m_after->collection(identifier).get()))
            m_changed.insert(identifier);
    }
    // A scope is touched when its vector differs in any way: a new member, a lost one, or the same
    // members in another order.
    std::set<std::string> scopes;
    for (const auto* state : { m_before.get(), m_after.get() }) {
        for (const auto& [name, members] : state->scopes)
            scopes.insert(name);
    }
    for (const auto& name : scopes) {
        if (m_before->scope(name) != m_after->scope(name))
            m_touchedScopes.insert(name);
    }
}

// A change that is not incremental may hide anything, so every result counts as touched. Otherwise
// a result is touched when its scope's list changed, when the scope is itself a changed
// collection's identifier, or when any identifier it lists changed.
bool PHChange::touchesResult(const std::string& scope, const std::vector<std::string>& identifiers) const
{
    if (!m_incremental || m_touchedScopes.contains(scope) || m_changed.contains(scope))
        return true;
    // The empty check skips the scan of `identifiers` when only scopes changed.
    return !m_changed.empty()
        && std::any_of(identifiers.begin(), identifiers.end(), [&](const std::string& identifier) { return m_changed.contains(identifier); });
}

// Nothing for an unchanged asset; for a removed one the details hold nullptr, for a changed one
// the new object.
std::optional<PHObjectChange<PHAsset>> PHChange::changeDetailsForObject(const PHAsset& asset) const
{
    if (!m_changed.contains(asset.localIdentifier()))
        return std::nullopt;
    auto found = m_after->assets.find(asset.localIdentifier());
    return PHObjectChange<PHAsset> { found == m_after->assets.end() ? nullptr : found->second.asset };
}

// A collection's member list is the scope keyed by its identifier, so a touched scope reports the
// collection as changed even when its title, count and dates are the same.
std::optional<PHObjectChange<PHAssetCollection>> PHChange::changeDetailsForObject(const PHAssetCollection& collection) const
{
    const std::string& identifier = collection.localIdentifier();
    if (!m_changed.contains(identifier) && !m_touchedScopes.contains(identifier))
        return std::nullopt;
    auto found = m_after->assetCollections.find(identifier);
    return PHObjectChange<PHAssetCollection> { found == m_after->assetCollections.end() ? nullptr : found->second };
}

// ---- The library ----------------------------------------------------------------------------------

std::shared_ptr<PicturesLibrary> PicturesLibrary::userLibrary()
{
    // With no pictures folder the root is empty: scanOnQueue then does nothing, the state stays
    // empty and authorizationStatus reports Authorized.
    std::string root = userPicturesDirectory();
    if (root.empty())
        SystemLog::info(logCategory, "No pictures folder (XDG_PICTURES_DIR or ~/Pictures): the photo library is empty");
    const std::string libraryDirectory = userPhotoLibraryDirectory();
    // An empty index path leaves openIndex doing nothing, so the library then runs without an
    // index.
    return libraryAtRoot(std::move(root), FileEventThread::Run, libraryDirectory.empty() ? std::string() : libraryDirectory + "/Library.sqlite");
}

std::shared_ptr<PicturesLibrary> PicturesLibrary::libraryAtRoot(std::string root)
{
    return libraryAtRoot(std::move(root), FileEventThread::Run);
}

std::shared_ptr<PicturesLibrary> PicturesLibrary::libraryAtRoot(std::string root, FileEventThread thread)
{
    return libraryAtRoot(std::move(root), thread, {});
}

std::shared_ptr<PicturesLibrary> PicturesLibrary::libraryAtRoot(std::string root, FileEventThread thread, std::string indexPath)
{
    // Every instance is made owned by a shared_ptr here because rescans, event gathering and the
    // timer reach the library through weak_from_this, which would give nothing otherwise.
    return std::shared_ptr<PicturesLibrary>(new PicturesLibrary(std::move(root), thread, std::move(indexPath)));
}

// No I/O here: the first scan waits for startIfNeeded, called by each fetch and by
// registerChangeObserver.
PicturesLibrary::PicturesLibrary(std::string root, FileEventThread thread, std::string indexPath)
    : m_root(std::move(root))
    , m_queue(DispatchQueue::makeSerial("PicturesLibrary"))
    , m_state(std::make_shared<PicturesLibraryState>())
    , m_indexPath(std::move(indexPath))
    , m_fileEventThread(thread)
{
}

PicturesLibrary::~PicturesLibrary()
{
    // Stops the minute timer first, so it schedules no more rescans while the library is torn
    // down.
    if (m_rescanTimer)
        m_rescanTimer->invalidate();
    // One byte on the stop pipe wakes the watcher's poll, which returns on the pipe's event; the
    // thread is joined before the descriptors it polls are closed below.
    if (m_watcher.joinable()) {
        const char stop = 1;
        [[maybe_unused]] ssize_t written = ::write(m_stopPipe[1], &stop, 1);
        m_watcher.join();
    }
    // The queue's blocks hold the library weakly; none of them can run into a closed descriptor
    // once this object is gone, since they find no library.
    for (int fd : { m_inotify.load(), m_stopPipe[0], m_stopPipe[1] }) {
        if (fd >= 0)
            ::close(fd);
    }
}

void PicturesLibrary::startWatching()
{
    // Non-blocking, so readFileEvents's read loop ends once the queue is drained instead of
    // waiting for the next event.
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Without a descriptor, watchFolders and readFileEvents return at once and isWatchingFolders
    // reports false; the flag keeps watchFolders from logging the same fallback again.
    if (m_inotify < 0) {
        SystemLog::info(logCategory, "No file events for the pictures folder; rescanning it every minute instead");
        std::lock_guard lock(m_mutex);
        m_watchFailureLogged = true;
        return;
    }
    // With FileEventThread::None, or when the stop pipe cannot be made, the descriptor exists and
    // folders are watched, but no thread here reads it.
    if (m_fileEventThread == FileEventThread::None || ::pipe2(m_stopPipe, O_CLOEXEC) != 0)
        return;
    m_watcher = std::thread([this] {
        // Both descriptors are waited on with no timeout: the inotify one for events, the pipe's
        // reading end for the destructor's stop byte.
        pollfd sources[2] = { { m_inotify.load(), POLLIN, 0 }, { m_stopPipe[0], POLLIN, 0 } };
        while (true) {
            // An interrupted poll is retried; any other poll error ends the thread, after which
            // only the timer and explicit rescans remain.
            if (::poll(sources, 2, -1) < 0 && errno != EINTR)
                return;
            // The stop byte is checked first, so the thread ends even when events are waiting too.
            if (sources[1].revents)
                return;
            if (sources[0].revents)
                readFileEvents();
        }
    });
}

void PicturesLibrary::watchFolders(const PicturesWalk& walk)
{
    if (m_inotify < 0)
        return;
    // IN_ONLYDIR refuses anything but a directory, IN_DONT_FOLLOW keeps symbolic links unfollowed,
    // and the SELF events report a watched folder being deleted or moved. Adding a watch for a
    // path already watched updates that watch, so each scan can add every folder again.
    constexpr uint32_t mask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ATTRIB | IN_DELETE_SELF
        | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
    // Read once under the lock, so the loop below does not lock for every folder.
    bool exhausted;
    {
        std::lock_guard lock(m_mutex);
        exhausted = m_watchesExhausted;
    }
    for (const auto& folder : walk.folders) {
        // Once the limit has been hit, no more watches are tried: the first folder already takes
        // this branch and the method returns.
        if (exhausted || ::inotify_add_watch(m_inotify, folder.path.c_str(), mask) < 0) {
            // ENOSPC from inotify_add_watch means the per-user watch limit is reached; any other
            // error, such as a folder removed since the walk, skips just that folder.
            if (!exhausted && errno != ENOSPC)
                continue; // a folder gone since the walk
            std::lock_guard lock(m_mutex);
            m_watchesExhausted = true;
            // std::exchange logs only the first time, whichever path set the flag.
            if (!std::exchange(m_watchFailureLogged, true))
                SystemLog::info(logCategory, "Not every folder of the pictures folder can be watched; rescanning it every minute instead");
            return;
        }
    }
}

bool PicturesLibrary::isWatchingFolders() const
{
    std::lock_guard lock(m_mutex);
    return m_inotify >= 0 && !m_watchesExhausted;
}

void PicturesLibrary::readFileEvents()
{
    if (m_inotify < 0)
        return;
    // m_eventsMutex lets only one caller drain the descriptor at a time.
    std::lock_guard events(m_eventsMutex);
    // Aligned so the first event can be read in place; each following event starts after its
    // header and its `len` name bytes, which include the kernel's padding.
    alignas(inotify_event) char buffer[16384];
    bool any = false;
    bool overflowed = false;
    while (true) {
        // Reads until the non-blocking descriptor is empty (-1) or returns nothing.
        const ssize_t length = ::read(m_inotify, buffer, sizeof buffer);
        if (length <= 0)
            break;
        // Events are only counted and checked for overflow, their names and masks otherwise
        // ignored, because any event leads to a full rescan of the folder.
        for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // IN_Q_OVERFLOW means the kernel dropped events, so a scan compared with the last
            // state cannot be trusted to catch everything.
            overflowed = overflowed || (event->mask & IN_Q_OVERFLOW);
            any = true;
            offset += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    if (any)
        gatherFileEvents(overflowed);
}

// Coalesces bursts: the first event schedules one rescan on the main queue after
// fileEventGathering, and later events before it runs only add their overflow flag. A hundred
// events in one burst therefore cause one scan.
void PicturesLibrary::gatherFileEvents(bool overflowed)
{
    {
        std::lock_guard lock(m_mutex);
        // The flag is raised even when a rescan is already pending; scanOnQueue reads and clears
        // it when it publishes its state.
        m_nextScanNotIncremental = m_nextScanNotIncremental || overflowed;
        if (std::exchange(m_gatherPending, true))
            return;
    }
    std::weak_ptr<PicturesLibrary> weakSelf = weak_from_this();
    DispatchQueue::mainQueue().asyncAfter(fileEventGathering, [weakSelf] {
        if (auto self = weakSelf.lock()) {
            {
                std::lock_guard lock(self->m_mutex);
                // Cleared before the rescan is queued, so events arriving during that scan
                // schedule another.
                self->m_gatherPending = false;
            }
            self->rescan();
        }
    });
}

void PicturesLibrary::simulateFileEventOverflowForTesting()
{
    gatherFileEvents(true);
}

void PicturesLibrary::setWatchesExhaustedForTesting(bool exhausted)
{
    std::lock_guard lock(m_mutex);
    m_watchesExhausted = exhausted;
}

PHAuthorizationStatus PicturesLibrary::authorizationStatus() const
{
    // No folder means an empty library, not a refusal.
    if (m_root.empty())
        return PHAuthorizationStatus::Authorized;
    const int fd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return PHAuthorizationStatus::Authorized;
    }
    // Only EACCES and EPERM count as denied; a missing folder or any other error still reports
    // Authorized, and the scan then finds nothing.
    return errno == EACCES || errno == EPERM ? PHAuthorizationStatus::Denied : PHAuthorizationStatus::Authorized;
}

// Used as the title of the user-library smart album; scanOnQueue copies it at each scan, so a new
// title shows from the next scan on.
void PicturesLibrary::setAllImagesTitle(std::string title)
{
    std::lock_guard lock(m_mutex);
    m_allImagesTitle = std::move(title);
}

std::shared_ptr<const PicturesLibraryState> PicturesLibrary::currentState() const
{
    std::lock_guard lock(m_mutex);
    // Callers keep the returned pointer, so one fetch sees one consistent snapshot while a scan
    // replaces m_state.
    return m_state;
}

// Only the first call scans; a fetch made before that scan finishes sees the empty initial state.
void PicturesLibrary::startIfNeeded()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_started)
            return;
        m_started = true;
    }
    rescan();
}

// Scans run one after another on the serial m_queue, never overlapping; the weak pointer lets a
// queued scan do nothing once the library is gone.
void PicturesLibrary::rescan()
{
    std::weak_ptr<PicturesLibrary> weakSelf = weak_from_this();
    m_queue->async([weakSelf] {
        if (auto self = weakSelf.lock())
            self->scanOnQueue();
    });
}

void PicturesLibrary::waitUntilScanned()
{
    // The empty block runs only after every block queued before it, so this returns once earlier
    // scans have finished.
    m_queue->sync([] { });
}

void PicturesLibrary::scanOnQueue()
{
    if (m_root.empty())
        return;
    // Folders found by this walk are watched at once, so folders new since the last scan get
    // watches too.
    const PicturesWalk walk = walkPicturesFolder(m_root);
    watchFolders(walk);
    std::vector<std::optional<PicturesFileHeader>> headers;
    headers.reserve(walk.files.size());
    // The index is opened on the queue, once, before the first comparison, so its rows seed
    // m_known and the first scan after a restart probes only changed files; a failed open is not
    // retried.
    if (!std::exchange(m_indexOpened, true))
        openIndex();
    const double now = Date { Clock::current()->now() }.unixTime();
    // Rebuilt from this walk alone, so files that vanished drop out; entries are keyed by device
    // and inode, so a moved file keeps its header and date added.
    std::map<std::pair<uint64_t, uint64_t>, KnownFile> known;
    for (const auto& file : walk.files) {
        const std::pair<uint64_t, uint64_t> key { file.device, file.inode };
        auto previous = m_known.find(key);
        KnownFile entry;
        // Equal size, modification and status-change times reuse the stored entry without reading
        // the file; touching a file changes its modification time, which costs one probe and one
        // count in m_headerReads.
        if (previous != m_known.end() && previous->second.size == file.size && previous->second.modified == file.modificationNanoseconds
            && previous->second.statusChanged == file.statusChangeNanoseconds) {
            entry = previous->second;
        } else {
            ++m_headerReads;
            entry = { file.size, file.modificationNanoseconds, file.statusChangeNanoseconds, probePicturesFile(file),
                      previous != m_known.end() ? previous->second.dateAdded : now };
        }
        // headers stays parallel to walk.files by index, as groupPictures and makeState expect;
        // nothing there means the probe gave no header.
        headers.push_back(entry.header);
        known[key] = std::move(entry);
    }
    m_known = std::move(known);
    std::string title;
    {
        std::lock_guard lock(m_mutex);
        title = m_allImagesTitle;
    }
    // The clock is read again, and the groups measure their dates against this moment.
    const PicturesGroups groups = groupPictures(walk, headers, Date { Clock::current()->now() });
    // The current state is passed as the previous one so unchanged assets keep their objects.
    auto after = makeState(walk, headers, groups, title, *currentState(), m_fixture);
    std::shared_ptr<const PicturesLibraryState> before;
    bool incremental;
    {
        std::lock_guard lock(m_mutex);
        before = m_state;
        m_state = after;
        // A pending overflow makes this scan non-incremental and is cleared here, so it affects
        // only this one.
        incremental = !std::exchange(m_nextScanNotIncremental, false);
    }
    // After the new state is out: fetches never wait for the index.
    updateIndex(walk);
    // Compares the replaced state with the new one after it is published.
    PHChange change(before, after, incremental);
    // Observers hear only of scans that found something, or that cannot tell.
    if (incremental && !change.hasChanges())
        return;
    // Observers are collected under m_mutex and called without it, so an observer can fetch from
    // the library during its callback.
    std::vector<std::shared_ptr<PHPhotoLibraryChangeObserver>> observers;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& weak : m_observers) {
            if (auto observer = weak.lock())
                observers.push_back(std::move(observer));
        }
    }
    // unregisterChangeObserver takes m_deliveryMutex before removing an observer, so it waits for
    // a delivery in progress; each observer is also checked again just before its call, so one
    // removed after the copy is skipped.
    std::lock_guard delivery(m_deliveryMutex);
    for (const auto& observer : observers) {
        bool stillRegistered;
        {
            std::lock_guard lock(m_mutex);
            stillRegistered = std::any_of(m_observers.begin(), m_observers.end(), [&](const auto& weak) { return weak.lock() == observer; });
        }
        if (stillRegistered)
            observer->photoLibraryDidChange(change);
    }
}

void PicturesLibrary::openIndex()
{
    // Without an index path or a folder, the library keeps everything in memory only.
    if (m_indexPath.empty() || m_root.empty())
        return;
    m_index = std::make_unique<PicturesIndex>(m_indexPath);
    // An index that is not Ready (a later layout, unwritable, unavailable) is dropped, and the
    // library works unindexed for its whole life.
    if (m_index->availability() != PicturesIndex::Availability::Ready) {
        m_index.reset();
        return;
    }
    // The fixture is read only here, so a fixture loaded into the file later shows only in a
    // library that opens the index afterwards.
    m_fixture = m_index->fixture();
    for (PicturesIndexRow& row : m_index->allRows()) {
        // m_indexed mirrors what the file holds per path for updateIndex's comparison; m_known is
        // seeded per device and inode so the first scan reuses stored headers.
        m_indexed[row.path] = { row.device, row.inode, row.size, row.modified, row.statusChanged };
        m_known[{ row.device, row.inode }] = { row.size, row.modified, row.statusChanged, std::move(row.header), row.dateAdded };
    }
}

// Writes only differences: a row is queued when a path is new or any of its device, inode, size or
// times differ, and a removal for each indexed path the walk no longer found.
void PicturesLibrary::updateIndex(const PicturesWalk& walk)
{
    if (!m_index)
        return;
    std::unordered_map<std::string, IndexedVersion> indexed;
    indexed.reserve(walk.files.size());
    for (const PicturesFile& file : walk.files) {
        const IndexedVersion version { file.device, file.inode, file.size, file.modificationNanoseconds, file.statusChangeNanoseconds };
        auto previous = m_indexed.find(file.path);
        if (previous == m_indexed.end() || previous->second != version) {
            // scanOnQueue stored an entry for every walked file under its device and inode, so
            // this finds the header and date added just decided.
            const KnownFile& known = m_known[{ file.device, file.inode }];
            m_index->queueRow({ file.path, file.device, file.inode, file.size, file.modificationNanoseconds, file.statusChangeNanoseconds,
                                known.header, known.dateAdded, identifierFor("asset", file.device, file.inode) });
        }
        // Erasing matched paths leaves in m_indexed only those the walk did not find.
        if (previous != m_indexed.end())
            m_indexed.erase(previous);
        indexed.emplace(file.path, version);
    }
    // What is left is gone from the folder.
    for (const auto& [path, version] : m_indexed)
        m_index->queueRemoval(path);
    m_indexed = std::move(indexed);
    // A failed batch stays queued in the index and is retried by the next scan's commit, so its
    // result is not needed here.
    m_index->commitQueued();
}

// Opens the file separately from any library; a library that already opened the index keeps its
// earlier fixture.
bool PicturesLibrary::loadFixtureIntoIndex(const std::string& indexPath, std::string_view json, std::string* failure)
{
    PicturesIndex index(indexPath);
    return index.loadFixture(json, failure);
}

void PicturesLibrary::setIndexFullForTesting(bool full)
{
    // Runs on m_queue so the index is never touched by a scan at the same time; it opens the index
    // first if no scan has yet.
    m_queue->sync([this, full] {
        if (!std::exchange(m_indexOpened, true))
            openIndex();
        if (m_index)
            m_index->setFullForTesting(full);
    });
}

// Builds a new state from one walk. Files without a header get no asset and leave an empty
// identifier at their index. The album sort below reads the header of each album's first file, so
// every album must hold at least one file and only files with headers.
std::shared_ptr<const PicturesLibraryState> PicturesLibrary::makeState(const PicturesWalk& walk,
                                                                       const std::vector<std::optional<PicturesFileHeader>>& headers,
                                                                       const PicturesGroups& groups, const std::string& allImagesTitle,
                                                                       const PicturesLibraryState& previous, const PicturesFixture& fixture)
{
    auto state = std::make_shared<PicturesLibraryState>();
    std::vector<std::string> assetIdentifiers(walk.files.size());
    for (size_t index = 0; index < walk.files.size(); ++index) {
        if (!headers[index])
            continue;
        const PicturesFile& file = walk.files[index];
        const PicturesFileHeader& header = *headers[index];
        const std::string identifier = identifierFor("asset", file.device, file.inode);
        assetIdentifiers[index] = identifier;
        const std::tuple<uint64_t, int64_t, int64_t> version { file.size, file.modificationNanoseconds, file.statusChangeNanoseconds };
        // An unchanged file keeps its object: a scan of a large library then makes few.
        if (auto kept = previous.assets.find(identifier);
            kept != previous.assets.end() && kept->second.version == version && kept->second.path == file.path) {
            state->assets.emplace(identifier, kept->second);
            continue;
        }
        PhotoLibraryAssetRecord record;
        record.localIdentifier = identifier;
        record.mediaType = header.mediaType;
        record.creationDate = header.capture.date;
        record.pixelWidth = header.pixelWidth;
        record.pixelHeight = header.pixelHeight;
        record.favorite = header.favourite;
        record.primaryResourceFileName = file.name;
        PhotoLibraryResourceRecord resource;
        // Videos get a video resource, and every other media type a photo resource.
        resource.type = header.mediaType == PHAssetMediaType::Video ? PHAssetResourceType::Video : PHAssetResourceType::Photo;
        resource.uniformTypeIdentifier = header.typeIdentifier;
        resource.originalFilename = file.name;
        resource.fileName = file.name;
        resource.path = file.path;
        record.resources.push_back(std::move(resource));
        state->assets[identifier] = { std::shared_ptr<PHAsset>(new PHAsset(std::move(record))), file.path, version };
    }
    auto identifiersOf = [&](const std::vector<size_t>& files) {
        std::vector<std::string> identifiers;
        identifiers.reserve(files.size());
        for (size_t file : files)
            identifiers.push_back(assetIdentifiers[file]);
        return identifiers;
    };
    std::vector<std::string> all;
    // Files in no moment are left out of the all-assets scope.
    for (const auto& moment : groups.moments) {
        for (size_t file : moment.assets)
            all.push_back(assetIdentifiers[file]);
    }
    state->scopes[allAssetsScope] = std::move(all);

    // Registers the collection and the scope holding its members in file order, and returns the
    // identifier for the caller's lists.
    auto addAssetCollection = [&](std::string identifier, std::optional<std::string> title, PHAssetCollectionType type,
                                  PHAssetCollectionSubtype subtype, std::optional<Date> start, std::optional<Date> end,
                                  const std::vector<size_t>& files) {
        state->assetCollections[identifier]
            = std::make_shared<PHAssetCollection>(identifier, std::move(title), type, subtype, start, end, files.size());
        state->scopes[identifier] = identifiersOf(files);
        return identifier;
    };
    std::vector<std::string> albumIdentifiers(groups.albums.size());
    // Marks each list's first album when it comes from the list's own folder.
    std::vector<bool> ownAlbum(groups.albums.size(), false);
    for (const auto& list : groups.lists) {
        if (!list.albums.empty() && groups.albums[list.albums.front()].folder == list.folder)
            ownAlbum[list.albums.front()] = true;
    }
    for (size_t index = 0; index < groups.albums.size(); ++index) {
        const PicturesAlbum& album = groups.albums[index];
        const PicturesFolderNode& folder = walk.folders[album.folder];
        // The kind "own-album" gives such an album an identifier different from the one its folder
        // would get as a plain album; both come from the folder's device and inode, so renaming a
        // folder keeps its album's identifier.
        albumIdentifiers[index] = addAssetCollection(identifierFor(ownAlbum[index] ? "own-album" : "album", folder.device, folder.inode),
                                                     album.title, PHAssetCollectionType::Album, PHAssetCollectionSubtype::AlbumRegular,
                                                     std::nullopt, std::nullopt, album.assets);
    }
    std::vector<std::string> listIdentifiers(groups.lists.size());
    for (size_t index = 0; index < groups.lists.size(); ++index) {
        const PicturesFolderNode& folder = walk.folders[groups.lists[index].folder];
        listIdentifiers[index] = identifierFor("folder", folder.device, folder.inode);
        state->lists[listIdentifiers[index]] = std::make_shared<PHCollectionList>(listIdentifiers[index], groups.lists[index].title);
    }
    // A second pass, because a list can name lists later in the vector, whose identifiers must be
    // assigned first.
    for (size_t index = 0; index < groups.lists.size(); ++index) {
        std::vector<std::string> children;
        for (size_t album : groups.lists[index].albums)
            children.push_back(albumIdentifiers[album]);
        for (size_t list : groups.lists[index].lists)
            children.push_back(listIdentifiers[list]);
        state->scopes[listIdentifiers[index]] = std::move(children);
    }
    // Every album, the ones inside folders too, by their first photo then title.
    std::vector<size_t> albumOrder(groups.albums.size());
    for (size_t i = 0; i < albumOrder.size(); ++i)
        albumOrder[i] = i;
    // Stable sort: albums with equal first dates and titles keep their order in groups.albums. An
    // album whose first photo is older comes first whatever its title.
    std::stable_sort(albumOrder.begin(), albumOrder.end(), [&](size_t a, size_t b) {
        const Date first = headers[groups.albums[a].assets.front()]->capture.date;
        const Date second = headers[groups.albums[b].assets.front()]->capture.date;
        return first != second ? first < second : groups.albums[a].title < groups.albums[b].title;
    });
    for (size_t album : albumOrder)
        state->scopes[albumsScope].push_back(albumIdentifiers[album]);
    std::vector<std::string> topLevel;
    for (size_t album : groups.topLevelAlbums)
        topLevel.push_back(albumIdentifiers[album]);
    for (size_t list : groups.topLevelLists)
        topLevel.push_back(listIdentifiers[list]);
    state->scopes[topLevelScope] = std::move(topLevel);

    // The user-library album's title comes from setAllImagesTitle; each smart album's identifier
    // comes from its subtype alone, so it is the same in every scan.
    const struct {
        PHAssetCollectionSubtype subtype;
        const char* title;
        const std::vector<size_t>* files;
    } smartAlbums[] = { { PHAssetCollectionSubtype::SmartAlbumUserLibrary, nullptr, &groups.allImages },
                        { PHAssetCollectionSubtype::SmartAlbumRecentlyAdded, "Recently Added", &groups.recentlyAdded },
                        { PHAssetCollectionSubtype::SmartAlbumFavorites, "Favorites", &groups.favourites } };
    for (const auto& smart : smartAlbums) {
        state->scopes[smartAlbumsScope].push_back(addAssetCollection(identifierFor("smart", uint64_t(smart.subtype), 0),
                                                                     smart.title ? std::string(smart.title) : allImagesTitle,
                                                                     PHAssetCollectionType::SmartAlbum, smart.subtype, std::nullopt,
                                                                     std::nullopt, *smart.files));
    }
    // A moment's identifier comes from its day, so the moment of one day keeps its identifier
    // across scans.
    for (const auto& moment : groups.moments) {
        state->scopes[momentsScope].push_back(addAssetCollection(identifierFor("moment", uint64_t(moment.day), 0), std::nullopt,
                                                                 PHAssetCollectionType::Moment, PHAssetCollectionSubtype::Any, moment.startDate,
                                                                 moment.endDate, moment.assets));
    }

    // Fixture assets come after the folder's in the all-assets scope; with no path and an all-zero
    // version, they count as changed only when added or removed, and filePathOfAsset gives them an
    // empty path.
    for (const PicturesFixtureAsset& described : fixture.assets) {
        PhotoLibraryAssetRecord record;
        record.localIdentifier = described.localIdentifier;
        record.mediaType = PHAssetMediaType(described.mediaType);
        record.creationDate = Date::fromUnixTime(described.creationDate);
        record.pixelWidth = described.pixelWidth;
        record.pixelHeight = described.pixelHeight;
        record.favorite = described.favorite;
        state->assets[described.localIdentifier] = { std::shared_ptr<PHAsset>(new PHAsset(std::move(record))), std::string(), {} };
        state->scopes[allAssetsScope].push_back(described.localIdentifier);
    }
    auto optionalDate = [](std::optional<double> unixTime) {
        return unixTime ? std::optional<Date>(Date::fromUnixTime(*unixTime)) : std::nullopt;
    };
    // Albums go to the albums scope, smart albums to the smart-albums scope, and any other type to
    // the moments scope; the estimated count is the length of the member list, and key assets get
    // their own scope.
    for (const PicturesFixtureCollection& described : fixture.collections) {
        const auto type = PHAssetCollectionType(described.type);
        state->assetCollections[described.localIdentifier] = std::make_shared<PHAssetCollection>(
            described.localIdentifier, described.title, type, PHAssetCollectionSubtype(described.subtype), optionalDate(described.startDate),
            optionalDate(described.endDate), described.assets.size());
        state->scopes[described.localIdentifier] = described.assets;
        state->scopes[keyAssetsScope(described.localIdentifier)] = described.keyAssets;
        const std::string& listedIn = type == PHAssetCollectionType::Album ? albumsScope
            : type == PHAssetCollectionType::SmartAlbum                    ? smartAlbumsScope
                                                                           : momentsScope;
        state->scopes[listedIn].push_back(described.localIdentifier);
    }
    return state;
}

// ---- Fetches --------------------------------------------------------------------------------------

namespace {

// Looks up an identifier as one kind of object; nullptr when the state holds no such object.
template<typename T>
std::shared_ptr<T> objectIn(const PicturesLibraryState& state, const std::string& identifier);

template<>
std::shared_ptr<PHAsset> objectIn<PHAsset>(const PicturesLibraryState& state, const std::string& identifier)
{
    auto found = state.assets.find(identifier);
    return found == state.assets.end() ? nullptr : found->second.asset;
}

template<>
std::shared_ptr<PHAssetCollection> objectIn<PHAssetCollection>(const PicturesLibraryState& state, const std::string& identifier)
{
    auto found = state.assetCollections.find(identifier);
    return found == state.assetCollections.end() ? nullptr : found->second;
}

// Both maps are searched, so scopes mixing albums and lists (top level, a list's children) resolve
// every entry.
template<>
std::shared_ptr<PHCollection> objectIn<PHCollection>(const PicturesLibraryState& state, const std::string& identifier)
{
    return state.collection(identifier);
}

// Assets sort by creation date whatever the key; asset collections by end date for the key
// "endDate" and by start date otherwise; lists and unknown identifiers have no date, and
// std::optional orders that before any date.
std::optional<Date> sortDate(const PicturesLibraryState& state, const std::string& identifier, const std::string& key)
{
    if (auto asset = objectIn<PHAsset>(state, identifier))
        return asset->creationDate();
    if (auto collection = objectIn<PHAssetCollection>(state, identifier))
        return key == "endDate" ? collection->endDate() : collection->startDate();
    return std::nullopt;
}

// The scope's identifiers with the options' filter and order applied.
template<typename T>
PHFetchResult<T> fetchFrom(const std::shared_ptr<const PicturesLibraryState>& state, const std::string& scope,
                           std::optional<PHFetchOptions> options)
{
    std::vector<std::string> identifiers;
    for (const auto& identifier : state->scope(scope)) {
        // A media-type filter keeps only assets of that type, so a scope of collections filtered
        // this way comes out empty.
        if (options && options->mediaType()) {
            auto asset = objectIn<PHAsset>(*state, identifier);
            if (!asset || int(asset->mediaType()) != *options->mediaType())
                continue;
        }
        identifiers.push_back(identifier);
    }
    if (options && !options->sortDescriptors().empty()) {
        // Descriptors are tried in order and the first that tells two entries apart decides;
        // entries equal on every descriptor keep their scope order.
        std::stable_sort(identifiers.begin(), identifiers.end(), [&](const std::string& a, const std::string& b) {
            for (const auto& descriptor : options->sortDescriptors()) {
                const auto first = sortDate(*state, a, descriptor.key), second = sortDate(*state, b, descriptor.key);
                if (first != second)
                    return descriptor.ascending ? first < second : second < first;
            }
            return false;
        });
    }
    // The result holds the snapshot and resolves objects from it on demand; the last function,
    // given a later state, runs the same fetch of the same scope with the same options against it.
    return PHFetchResult<T>(
        std::move(identifiers), [state](const std::string& identifier) { return objectIn<T>(*state, identifier); }, scope,
        [scope, options](const std::shared_ptr<const void>& later) {
            return fetchFrom<T>(std::static_pointer_cast<const PicturesLibraryState>(later), scope, options);
        });
}

// Copied so that the result's refetch function holds its own options, independent of the caller's
// pointer.
std::optional<PHFetchOptions> copied(const PHFetchOptions* options)
{
    return options ? std::optional<PHFetchOptions>(*options) : std::nullopt;
}

} // namespace

PHFetchResult<PHAsset> PicturesLibrary::fetchAssetsWithOptions(const PHFetchOptions* options)
{
    // The first fetch starts the first scan and, queued before that scan finishes, returns the
    // still-empty state.
    startIfNeeded();
    return fetchFrom<PHAsset>(currentState(), allAssetsScope, copied(options));
}

PHFetchResult<PHAsset> PicturesLibrary::fetchAssetsInAssetCollection_options(const PHAssetCollection& collection, const PHFetchOptions* options)
{
    startIfNeeded();
    return fetchFrom<PHAsset>(currentState(), collection.localIdentifier(), copied(options));
}

PHFetchResult<PHAssetCollection> PicturesLibrary::fetchAssetCollectionsWithType_subtype_options(PHAssetCollectionType type,
                                                                                              PHAssetCollectionSubtype subtype,
                                                                                              const PHFetchOptions* options)
{
    startIfNeeded();
    auto state = currentState();
    // Albums and smart albums have their own scopes; every other type reads the moments scope.
    const std::string& scope = type == PHAssetCollectionType::Album ? albumsScope
        : type == PHAssetCollectionType::SmartAlbum                 ? smartAlbumsScope
                                                                    : momentsScope;
    if (subtype == PHAssetCollectionSubtype::Any)
        return fetchFrom<PHAssetCollection>(state, scope, copied(options));
    // Those of the subtype alone, from a state holding only them (the options apply to that).
    auto some = std::make_shared<PicturesLibraryState>();
    // The temporary state's scope, with the original scope's name, lists only matching collections
    // in their original order.
    std::vector<std::string>& listed = some->scopes[scope];
    for (const auto& identifier : state->scope(scope)) {
        auto collection = objectIn<PHAssetCollection>(*state, identifier);
        if (collection && collection->assetCollectionSubtype() == subtype) {
            some->assetCollections[identifier] = collection;
            listed.push_back(identifier);
        }
    }
    return fetchFrom<PHAssetCollection>(std::shared_ptr<const PicturesLibraryState>(some), scope, copied(options));
}

PHFetchResult<PHAsset> PicturesLibrary::fetchKeyAssetsInAssetCollection_options(const PHAssetCollection& collection, const PHFetchOptions* options)
{
    startIfNeeded();
    // Only fixture collections have a key-assets scope; for any other collection the result is
    // empty.
    return fetchFrom<PHAsset>(currentState(), keyAssetsScope(collection.localIdentifier()), copied(options));
}

PHFetchResult<PHCollection> PicturesLibrary::fetchTopLevelUserCollectionsWithOptions(const PHFetchOptions* options)
{
    startIfNeeded();
    return fetchFrom<PHCollection>(currentState(), topLevelScope, copied(options));
}

PHFetchResult<PHCollection> PicturesLibrary::fetchCollectionsInCollectionList_options(const PHCollectionList& list, const PHFetchOptions* options)
{
    startIfNeeded();
    return fetchFrom<PHCollection>(currentState(), list.localIdentifier(), copied(options));
}

std::string PicturesLibrary::filePathOfAsset(const PHAsset& asset) const
{
    // Empty for an asset unknown to the current state or coming from the fixture.
    auto state = currentState();
    auto found = state->assets.find(asset.localIdentifier());
    return found == state->assets.end() ? std::string() : found->second.path;
}

void PicturesLibrary::registerChangeObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver>& observer)
{
    bool firstObserver;
    {
        std::lock_guard lock(m_mutex);
        // No timer means no observer, so this one is the first since none listened.
        firstObserver = !m_rescanTimer;
        m_observers.push_back(observer);
    }
    if (firstObserver) {
        bool watching;
        {
            std::lock_guard lock(m_mutex);
            // Watching is begun once for the library's life; later first observers only restart
            // the timer.
            watching = std::exchange(m_watchingStarted, true);
        }
        if (!watching)
            startWatching();
        // Events do not come from every file system (network mounts send none), so the folder is
        // also compared by stat every minute while someone listens.
        std::weak_ptr<PicturesLibrary> weakSelf = weak_from_this();
        // Repeats every observedRescanInterval; the weak pointer keeps the timer from holding the
        // library alive.
        auto timer = NSTimer::scheduledTimerWithTimeInterval(observedRescanInterval, true, [weakSelf](NSTimer&) {
            if (auto self = weakSelf.lock())
                self->rescan();
        });
        std::lock_guard lock(m_mutex);
        m_rescanTimer = std::move(timer);
    }
    // An observer registered before any fetch still gets the first scan started.
    startIfNeeded();
}

void PicturesLibrary::unregisterChangeObserver(const PHPhotoLibraryChangeObserver* observer)
{
    std::shared_ptr<NSTimer> timer;
    {
        std::lock_guard delivery(m_deliveryMutex);
        std::lock_guard lock(m_mutex);
        // Expired observers are dropped along with the one named, so the list cannot fill with
        // dead entries.
        std::erase_if(m_observers, [&](const auto& weak) {
            auto live = weak.lock();
            return !live || live.get() == observer;
        });
        // Nobody listens any more: the minute's rescan stops, so that a library which outlives
        // its last observer (the shared one outlives every editor) leaves nothing on the main
        // loop. The next observer starts it again.
        if (m_observers.empty())
            timer = std::move(m_rescanTimer);
    }
    // Invalidated after the locks are released.
    if (timer)
        timer->invalidate();
}

} // namespace platform
