#include "DataStore.h"

#include "AsyncWriteTasks.h"
#include "DispatchQueue.h"
#include "FoundationErrors.h"
#include "LeftoverFileCleaner.h"
#include "NSFileManager.h"
#include "NSUUID.h"
#include "OldBrushStrokeSegment.h"
#include "SavedSession.h"
#include "SystemLog.h"
#include "WriterProcess.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

using platform::NSFileManager;
using platform::WriterProcess;

namespace {

constexpr std::string_view logCategory = "storage";
constexpr const char* currentSessionFolderName = "currentSession";
constexpr const char* savedSessionsFolderName = "savedSessions";
// The name the current folder goes under while a store without atomic exchange swaps in its
// successor; the start-up sweep brings it back if the swap was cut short.
constexpr const char* retiredCurrentSessionName = "currentSession.previous";

NSFileManager& files() { return NSFileManager::defaultManager(); }

std::string join(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string lastComponent(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// A new empty folder beside `target` under a temporary name that tells this process as its
// writer ("." + target's name + ".tmp-" + writer + "-XXXXXX"): a scan never lists it, and once
// this process is gone the start-up sweep knows it for a leftover.
std::optional<std::string> makeTemporarySibling(const std::string& target, const std::string& targetName, platform::Error* error)
{
    std::string path = join(platform::parentDirectory(target), WriterProcess::temporaryFileTemplate(targetName));
    if (!::mkdtemp(path.data())) {
        platform::failedWrite(error, path, errno);
        return std::nullopt;
    }
    return path;
}

// Copies what is inside `source` into the existing folder `destination`.
bool copyContents(const std::string& source, const std::string& destination, platform::Error* error)
{
    auto names = files().contentsOfDirectoryAtPath(source, error);
    if (!names)
        return false;
    for (const std::string& name : *names) {
        if (!files().copyItemAtPath_toPath(join(source, name), join(destination, name), error))
            return false;
    }
    return true;
}

// Puts what the folder tree holds on the disk before it is renamed into place: a rename may reach
// the disk before the data of a plain copy does, and a power cut then leaves a folder of empty files
// where the session was.
bool flushTree(const std::string& folder, platform::Error* error)
{
    namespace fs = std::filesystem;
    auto flush = [error](const std::string& path, bool directory) {
        const int fd = platform::retryOnEINTR([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (directory ? O_DIRECTORY : 0)); });
        if (fd < 0)
            return platform::failedWrite(error, path, errno);
        const bool flushed = platform::retryOnEINTR([fd] { return ::fsync(fd); }) == 0;
        const int err = errno;
        ::close(fd);
        return flushed || platform::failedWrite(error, path, err);
    };
    std::error_code walkError;
    for (fs::recursive_directory_iterator it(folder, walkError), end; !walkError && it != end; it.increment(walkError)) {
        const fs::file_status status = it->symlink_status(walkError);
        if (walkError)
            break;
        if ((fs::is_regular_file(status) || fs::is_directory(status)) && !flush(it->path().string(), fs::is_directory(status)))
            return false;
    }
    if (walkError)
        return platform::failedWrite(error, folder, walkError.value());
    return flush(folder, true);
}

// The folder's own entry (a rename in it) on the disk. A failure only weakens what a power cut
// leaves, so it is not reported.
void flushFolder(const std::string& folder)
{
    const int fd = platform::retryOnEINTR([&] { return ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY); });
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Renames `path` away and removes it there, so that it vanishes from its folder at once and a
// removal cut short leaves only a leftover for the start-up sweep. False when it is still there.
bool removeFolder(const std::string& path)
{
    if (!files().fileExistsAtPath(path))
        return true;
    if (auto away = makeTemporarySibling(path, lastComponent(path), nullptr)) {
        if (::rename(path.c_str(), away->c_str()) == 0) {
            files().removeItemAtPath(*away);
            return true;
        }
        files().removeItemAtPath(*away);
    }
    return files().removeItemAtPath(path);
}

// Puts the complete folder `staging` in place of `target` in one rename, so that `target` names
// the old folder or the new one at every moment. The old one, if any, is removed afterwards. On
// failure `staging` is left for the caller and `target` is untouched.
bool swapIn(const std::string& staging, const std::string& target, platform::Error* error)
{
    if (!flushTree(staging, error))
        return false;
    const std::string parent = platform::parentDirectory(target);
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        flushFolder(parent);
        files().removeItemAtPath(staging); // the old folder now
        return true;
    }
    if (errno == ENOENT && !files().fileExistsAtPath(target) && files().fileExistsAtPath(staging)) {
        if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0
            || (errno == EINVAL && ::rename(staging.c_str(), target.c_str()) == 0)) {
            flushFolder(parent);
            return true;
        }
        return platform::failedWrite(error, target, errno);
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return platform::failedWrite(error, target, errno);
    // A file system without atomic exchange: the old folder steps aside under a name the start-up
    // sweep puts back when the second rename never came.
    const std::string retiredName = lastComponent(target) == currentSessionFolderName ? retiredCurrentSessionName : lastComponent(target);
    auto retired = makeTemporarySibling(target, retiredName, error);
    if (!retired)
        return false;
    if (::rename(target.c_str(), retired->c_str()) != 0) {
        const int err = errno;
        files().removeItemAtPath(*retired);
        return platform::failedWrite(error, target, err);
    }
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::rename(retired->c_str(), target.c_str());
        return platform::failedWrite(error, target, err);
    }
    flushFolder(parent);
    files().removeItemAtPath(*retired);
    return true;
}

// The seconds of a session's creation date for sorting; none for a session without a usable date.
std::optional<double> sortDate(SavedSession& session)
{
    const auto date = session.creationDate();
    if (!date || std::isnan(date->secondsSinceReferenceDate))
        return std::nullopt;
    return date->secondsSinceReferenceDate;
}

} // namespace

std::shared_ptr<DataStore> DataStore::initWithSessionClass(SessionClass sessionClass, std::string documentsDirectory)
{
    OldBrushStrokeSegment::initialize();
    std::shared_ptr<DataStore> store(new DataStore(std::move(sessionClass)));
    if (documentsDirectory.empty())
        documentsDirectory = userDocumentsDirectory();
    store->m_currentSessionDir = join(documentsDirectory, currentSessionFolderName);
    store->m_savedSessionsDir = join(documentsDirectory, savedSessionsFolderName);
    store->sweepLeftovers();
    files().createDirectoryAtPath(store->m_currentSessionDir, true);
    files().createDirectoryAtPath(store->m_savedSessionsDir, true);
    store->m_currentSession = store->makeCurrentSessionObject();
    store->detectSavedSessions();
    return store;
}

DataStore::DataStore(SessionClass sessionClass)
    : m_sessionClass(std::move(sessionClass))
    , m_metadataWriteQueue(platform::DispatchQueue::makeSerial("sesssion metadata write queue"))
{
}

DataStore::~DataStore()
{
    // Session objects may outlive the store and keep the queue; what was queued is written now.
    m_metadataWriteQueue->sync([] {});
}

std::string DataStore::userDocumentsDirectory()
{
    const std::string dataHome = platform::userBaseDirectory("XDG_DATA_HOME", ".local/share");
    return dataHome.empty() ? std::string() : dataHome + "/Tavric/Documents";
}

std::vector<std::string> DataStore::sessionFoldersIn(const std::string& documentsDirectory)
{
    return { join(documentsDirectory, currentSessionFolderName), join(documentsDirectory, savedSessionsFolderName) };
}

std::shared_ptr<SavedSession> DataStore::makeCurrentSessionObject() const { return m_sessionClass(currentSessionDir()); }

void DataStore::waitForPendingWrites()
{
    waitForAllAsyncWriteTasksToFinish();
    m_metadataWriteQueue->sync([] {});
}

void DataStore::sweepLeftovers()
{
    const std::string documents = platform::parentDirectory(m_currentSessionDir);
    const std::string retiredPrefix = std::string(".") + retiredCurrentSessionName + ".tmp-";
    std::optional<std::string> retiredCurrent;
    for (const std::string& folder : { documents, m_savedSessionsDir }) {
        for (const std::string& name : files().contentsOfDirectoryAtPath(folder).value_or(std::vector<std::string> {})) {
            const auto writer = WriterProcess::writerOfTemporaryFile(name);
            if (!writer || WriterProcess::stateOfName(*writer) != WriterProcess::State::Gone)
                continue;
            const std::string path = join(folder, name);
            if (folder == documents && name.starts_with(retiredPrefix) && !retiredCurrent) {
                retiredCurrent = path;
                continue;
            }
            files().removeItemAtPath(path);
        }
    }
    if (retiredCurrent) {
        // A swap without atomic exchange was cut short between its two renames: the folder from
        // before comes back.
        if (files().fileExistsAtPath(m_currentSessionDir) || ::rename(retiredCurrent->c_str(), m_currentSessionDir.c_str()) != 0)
            files().removeItemAtPath(*retiredCurrent);
    }
    // Inside the session folders: the temporary files of atomic writes cut short (a save written
    // in place, a property list).
    platform::LeftoverFileCleaner::removeLeftovers({ m_currentSessionDir, m_savedSessionsDir });
}

void DataStore::detectSavedSessions()
{
    std::lock_guard folders(m_foldersLock);
    // The new session objects read the property lists from the disk: the changes still queued
    // (the migration's dates, say) land first, or the list would be sorted by the dates from
    // before them and a date read from the file could be written back over them.
    m_metadataWriteQueue->sync([] {});
    const std::string folder = savedSessionsDir();
    struct Listed {
        std::shared_ptr<SavedSession> session;
        std::optional<double> date;
    };
    std::vector<Listed> listed;
    for (const std::string& name : files().contentsOfDirectoryAtPath(folder).value_or(std::vector<std::string> {})) {
        // Temporary names (copies under way, folders on their way out) and hidden files.
        if (name.starts_with("."))
            continue;
        const std::string path = join(folder, name);
        std::shared_ptr<SavedSession> session = m_sessionClass(path);
        session->setMetadataWriteQueue(m_metadataWriteQueue);
        if (!session->isComplete()) {
            platform::SystemLog::error(logCategory, "Incomplete saved session: ", path);
            continue;
        }
        // Each date is read once: a comparator that read the disk could see a date change during
        // the sort and break its ordering.
        const std::optional<double> date = sortDate(*session);
        listed.push_back({ std::move(session), date });
    }
    // Newest first; sessions without a date last, in the order the folder gave them.
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        if (!a.date || !b.date)
            return a.date.has_value() && !b.date.has_value();
        return *a.date > *b.date;
    });
    std::vector<std::shared_ptr<SavedSession>> sessions;
    sessions.reserve(listed.size());
    for (Listed& entry : listed)
        sessions.push_back(std::move(entry.session));
    setAllSavedSessions(std::move(sessions));
}

bool DataStore::saveCurrentSession()
{
    std::lock_guard folders(m_foldersLock);
    if (!saveCurrentSessionToPath(join(savedSessionsDir(), platform::NSUUID::UUIDString())))
        return false;
    detectSavedSessions();
    return true;
}

bool DataStore::saveCurrentSessionToPath(const std::string& destination)
{
    std::lock_guard folders(m_foldersLock);
    waitForPendingWrites();
    platform::Error error;
    auto staging = makeTemporarySibling(destination, lastComponent(destination), &error);
    if (staging && copyContents(currentSessionDir(), *staging, &error) && swapIn(*staging, destination, &error))
        return true;
    if (staging)
        files().removeItemAtPath(*staging);
    platform::SystemLog::error(logCategory, "Could not copy the current session: ", error.description);
    return false;
}

void DataStore::deleteSession(const SavedSession& session)
{
    std::lock_guard folders(m_foldersLock);
    if (session.saveDir() == currentSessionDir()) {
        deleteCurrentSession();
        return;
    }
    waitForPendingWrites();
    removeFolder(session.saveDir());
    detectSavedSessions();
}

void DataStore::deleteCurrentSession()
{
    std::lock_guard folders(m_foldersLock);
    waitForPendingWrites();
    const std::string current = currentSessionDir();
    auto empty = makeTemporarySibling(current, currentSessionFolderName, nullptr);
    if (!empty || !swapIn(*empty, current, nullptr)) {
        if (empty)
            files().removeItemAtPath(*empty);
        files().removeItemAtPath(current);
        files().createDirectoryAtPath(current, true);
    }
    setCurrentSession(makeCurrentSessionObject());
}

bool DataStore::makeSessionCurrent(const SavedSession& session, platform::Error* error)
{
    std::lock_guard folders(m_foldersLock);
    const std::string current = currentSessionDir();
    if (session.saveDir() == current)
        return true;
    waitForPendingWrites();
    platform::Error failure;
    auto staging = makeTemporarySibling(current, currentSessionFolderName, &failure);
    if (!staging || !copyContents(session.saveDir(), *staging, &failure)) {
        platform::SystemLog::error(logCategory, "ERROR copying current sesson in makeSessionCurrent: ", failure.description);
    } else if (!swapIn(*staging, current, &failure)) {
        platform::SystemLog::error(logCategory, "ERROR removing current session in makeSessionCurrent: ", failure.description);
    } else {
        setCurrentSession(makeCurrentSessionObject());
        return true;
    }
    if (staging)
        files().removeItemAtPath(*staging);
    if (error)
        *error = std::move(failure);
    return false;
}

bool DataStore::writeCurrentSession(const std::function<bool(SavedSession& staging)>& write, platform::Error* error)
{
    std::lock_guard folders(m_foldersLock);
    waitForPendingWrites();
    const std::string current = currentSessionDir();
    platform::Error failure;
    auto staging = makeTemporarySibling(current, currentSessionFolderName, &failure);
    bool written = staging && copyContents(current, *staging, &failure);
    if (written) {
        try {
            written = write(*m_sessionClass(*staging));
            if (!written)
                failure = platform::Error::make(platform::NSCocoaErrorDomain, platform::NSFileWriteUnknownError,
                                                "The session could not be written.");
        } catch (const std::exception& exception) {
            written = false;
            failure = platform::Error::make(platform::NSCocoaErrorDomain, platform::NSFileWriteUnknownError, exception.what());
        }
        // Write tasks the writer started put their files into the staging folder.
        waitForAllAsyncWriteTasksToFinish();
    }
    if (written && swapIn(*staging, current, &failure)) {
        setCurrentSession(makeCurrentSessionObject());
        return true;
    }
    if (staging)
        files().removeItemAtPath(*staging);
    platform::SystemLog::error(logCategory, "Could not write the current session: ", failure.description);
    if (error)
        *error = std::move(failure);
    return false;
}

void DataStore::performBlockOnAllSession(const std::function<void(SavedSession&)>& block)
{
    std::lock_guard folders(m_foldersLock);
    if (std::shared_ptr<SavedSession> current = currentSession(); current && current->isComplete())
        block(*current);
    for (const std::shared_ptr<SavedSession>& session : allSavedSessions())
        block(*session);
}

bool DataStore::hasSavedSessions() const
{
    std::lock_guard lock(m_listLock);
    return !m_allSavedSessions.empty();
}

bool DataStore::hasValidLastSession() const
{
    std::shared_ptr<SavedSession> current = currentSession();
    return current && current->isComplete();
}

std::vector<std::shared_ptr<SavedSession>> DataStore::allSavedSessions() const
{
    std::lock_guard lock(m_listLock);
    return m_allSavedSessions;
}

void DataStore::setAllSavedSessions(std::vector<std::shared_ptr<SavedSession>> sessions)
{
    std::lock_guard lock(m_listLock);
    m_allSavedSessions = std::move(sessions);
}

std::shared_ptr<SavedSession> DataStore::currentSession() const
{
    std::lock_guard lock(m_listLock);
    return m_currentSession;
}

void DataStore::setCurrentSession(std::shared_ptr<SavedSession> session)
{
    std::lock_guard lock(m_listLock);
    m_currentSession = std::move(session);
}

std::string DataStore::savedSessionsDir() const
{
    std::lock_guard lock(m_listLock);
    return m_savedSessionsDir;
}

void DataStore::setSavedSessionsDir(const std::string& path)
{
    std::lock_guard lock(m_listLock);
    m_savedSessionsDir = path;
}

std::string DataStore::currentSessionDir() const
{
    std::lock_guard lock(m_listLock);
    return m_currentSessionDir;
}

void DataStore::setCurrentSessionDir(const std::string& path)
{
    std::lock_guard lock(m_listLock);
    m_currentSessionDir = path;
}

platform::NSOperationQueue& DataStore::asyncWriteTasksQueue()
{
    return AsyncWriteTasks::asyncWriteTasksQueue();
}

void DataStore::startAsyncWriteTask(std::function<void()> task)
{
    AsyncWriteTasks::startAsyncWriteTask(std::move(task));
}

void DataStore::waitForAllAsyncWriteTasksToFinish()
{
    AsyncWriteTasks::waitForAllAsyncWriteTasksToFinish();
}
