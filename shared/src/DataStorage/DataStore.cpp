#include "DataStore.h"

#include "AsyncWriteTasks.h"
#include "Clock.h"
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
#include <ctime>
#include <filesystem>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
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
// Written last into the copy of a save whose writes have all landed and been flushed: the name the
// copy has beside the current folder and the save's number. A copy holding it under that very
// name is complete, and the start-up sweep swaps it in instead of removing it. It never goes
// along into another copy, so an old folder that leaves by a swap never passes for a save.
constexpr const char* completeSaveMarkerName = ".completeSave";
// The largest marker read.
constexpr size_t maximumMarkerLength = 4096;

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

// The names inside the folder `source`, which must be a real folder and not a link to one: a
// session folder's contents come only from inside it.
std::optional<std::vector<std::string>> contentsOfRealFolder(const std::string& source, platform::Error* error)
{
    struct stat status {};
    if (::lstat(source.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        platform::failedWrite(error, source, errno != 0 && !S_ISLNK(status.st_mode) ? errno : ELOOP);
        return std::nullopt;
    }
    return files().contentsOfDirectoryAtPath(source, error);
}

// What of a session folder goes into a copy of it: not the mark of a complete save, and no link
// (a session's files are its own; a link would bring in whatever it points at).
bool isCopiedEntry(const std::string& folder, const std::string& name, struct stat& status)
{
    return name != completeSaveMarkerName && ::lstat(join(folder, name).c_str(), &status) == 0 && !S_ISLNK(status.st_mode);
}

// Copies what is inside `source` into the existing folder `destination`.
bool copyContents(const std::string& source, const std::string& destination, platform::Error* error)
{
    auto names = contentsOfRealFolder(source, error);
    if (!names)
        return false;
    for (const std::string& name : *names) {
        struct stat status {};
        if (isCopiedEntry(source, name, status) && !files().copyItemAtPath_toPath(join(source, name), join(destination, name), error))
            return false;
    }
    return true;
}

// As copyContents, but a file becomes a second link to the same file rather than a copy: the
// save that fills `destination` replaces each file it writes by a rename, so the files of
// `source` stay as they are, and the copy costs no bytes. Folders are copied.
bool linkContents(const std::string& source, const std::string& destination, platform::Error* error)
{
    auto names = contentsOfRealFolder(source, error);
    if (!names)
        return false;
    for (const std::string& name : *names) {
        struct stat status {};
        if (!isCopiedEntry(source, name, status))
            continue;
        const std::string from = join(source, name), to = join(destination, name);
        if (S_ISREG(status.st_mode) && ::link(from.c_str(), to.c_str()) == 0)
            continue;
        if (!files().copyItemAtPath_toPath(from, to, error))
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

// Puts the complete folder `staging`, already on the disk, in place of `target` in one rename, so
// that `target` names the old folder or the new one at every moment. The old one, if any, is
// removed afterwards. On failure `staging` is left for the caller and `target` is untouched.
bool exchangeIn(const std::string& staging, const std::string& target, platform::Error* error)
{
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

// As exchangeIn, with what `staging` holds put on the disk first.
bool swapIn(const std::string& staging, const std::string& target, platform::Error* error)
{
    return flushTree(staging, error) && exchangeIn(staging, target, error);
}

// The number of the complete save in the folder `path`, whose name is `name`: its marker names
// the folder as it is called now. Nothing for any other folder.
std::optional<uint64_t> completeSaveNumber(const std::string& path, const std::string& name)
{
    const int fd = platform::retryOnEINTR(
        [&] { return ::open(join(path, completeSaveMarkerName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); });
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    std::string text;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 && size_t(status.st_size) <= maximumMarkerLength) {
        text.resize(size_t(status.st_size));
        if (platform::retryOnEINTR([&] { return ::read(fd, text.data(), text.size()); }) != ssize_t(text.size()))
            text.clear();
    }
    ::close(fd);
    const size_t newline = text.find('\n');
    if (newline == std::string::npos || text.substr(0, newline) != name)
        return std::nullopt;
    const std::string digits = text.substr(newline + 1, text.size() - newline - 1 - (text.ends_with('\n') ? 1 : 0));
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoull(digits);
}

// Marks the flushed copy `folder` as the complete save `number`, durably.
bool markCompleteSave(const std::string& folder, uint64_t number, platform::Error* error)
{
    const std::string text = lastComponent(folder) + "\n" + std::to_string(number) + "\n";
    if (!files().writeDataAtomically(platform::Data(text.begin(), text.end()), join(folder, completeSaveMarkerName), error))
        return false;
    flushFolder(folder);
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
    // The follow-ups of staged saves use the store; a save that finished is swapped in now.
    {
        std::unique_lock lock(m_stagedLock);
        m_stagedSettled.wait(lock, [this] { return m_unsettledStagedSaves == 0; });
    }
    {
        std::lock_guard folders(m_foldersLock);
        swapInFinishedStagedSave();
    }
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

std::string DataStore::editorLockPathIn(const std::string& documentsDirectory)
{
    return join(documentsDirectory, std::string(currentSessionFolderName) + ".lock");
}

std::shared_ptr<SavedSession> DataStore::makeCurrentSessionObject() const { return m_sessionClass(currentSessionDir()); }

void DataStore::waitForPendingWrites()
{
    waitForAllAsyncWriteTasksToFinish();
    m_metadataWriteQueue->sync([] {});
    // A staged save whose last task found the folder lock taken (by the caller) goes in now,
    // before anything replaces the current folder.
    swapInFinishedStagedSave();
}

std::unique_lock<std::recursive_mutex> DataStore::lockSessionFolders()
{
    std::unique_lock lock(m_foldersLock);
    swapInFinishedStagedSave();
    return lock;
}

void DataStore::sweepLeftovers()
{
    const std::string documents = platform::parentDirectory(m_currentSessionDir);
    const std::string retiredPrefix = std::string(".") + retiredCurrentSessionName + ".tmp-";
    const std::string stagingPrefix = std::string(".") + currentSessionFolderName + ".tmp-";
    std::optional<std::string> retiredCurrent;
    // Complete saves that a kill kept from being swapped in: the newest goes in.
    std::optional<std::pair<uint64_t, std::string>> newestSave;
    std::vector<std::string> supersededSaves;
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
            const std::optional<uint64_t> number
                = folder == documents && name.starts_with(stagingPrefix) ? completeSaveNumber(path, name) : std::nullopt;
            if (!number) {
                files().removeItemAtPath(path);
                continue;
            }
            if (newestSave && newestSave->first > *number) {
                supersededSaves.push_back(path);
                continue;
            }
            if (newestSave)
                supersededSaves.push_back(newestSave->second);
            newestSave = { *number, path };
        }
    }
    // Renamed away before they are removed: an older complete save half removed must not pass
    // for one at the next start.
    for (const std::string& path : supersededSaves)
        removeFolder(path);
    if (newestSave) {
        platform::Error error;
        if (exchangeIn(newestSave->second, m_currentSessionDir, &error))
            ::unlink(join(m_currentSessionDir, completeSaveMarkerName).c_str());
        else {
            platform::SystemLog::error(logCategory, "Could not put in place a save a kill interrupted: ", error.description);
            removeFolder(newestSave->second);
        }
    }
    if (retiredCurrent) {
        // A swap without atomic exchange was cut short between its two renames: the folder from
        // before comes back, unless a complete save took its place.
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
        // A link in a session's place would lead the list, and a deletion, out of the store.
        struct stat entry {};
        if (::lstat(path.c_str(), &entry) != 0 || S_ISLNK(entry.st_mode)) {
            platform::SystemLog::error(logCategory, "Not a saved-session folder: ", path);
            continue;
        }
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

std::optional<std::string> DataStore::setCurrentSessionAside(platform::Error* error)
{
    std::lock_guard folders(m_foldersLock);
    waitForPendingWrites();
    const std::string current = currentSessionDir();
    const std::string aside = join(platform::parentDirectory(current), damagedSessionsFolderName);
    platform::Error failure;
    if (!files().createDirectoryAtPath(aside, true, &failure)) {
        platform::SystemLog::error(logCategory, "The session that could not be restored stays where it is: ", failure.description);
        if (error)
            *error = failure;
        return std::nullopt;
    }
    // Named by the local date and time, so that the user finds the newest by its name.
    const std::time_t seconds = std::time_t(std::floor(platform::Date { platform::Clock::current()->now() }.unixTime()));
    std::tm local {};
    ::localtime_r(&seconds, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M.%S", &local);
    std::string destination = join(aside, stamp);
    for (int attempt = 2; ::access(destination.c_str(), F_OK) == 0 && attempt < 1000; ++attempt)
        destination = join(aside, std::string(stamp) + " " + std::to_string(attempt));
    // A rename within the documents folder: the files are moved whole, never copied or rewritten.
    if (::rename(current.c_str(), destination.c_str()) != 0) {
        platform::failedWrite(&failure, destination, errno);
        platform::SystemLog::error(logCategory, "The session that could not be restored stays where it is: ", failure.description);
        if (error)
            *error = failure;
        return std::nullopt;
    }
    files().createDirectoryAtPath(current, true);
    setCurrentSession(makeCurrentSessionObject());
    platform::SystemLog::info(logCategory, "The session that could not be restored was moved to ", destination);
    return destination;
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
    // Links, not copies: the load then waits for no bytes to be copied and flushed, and the saved
    // session still never changes, as every save replaces the files it writes by a rename.
    if (!staging || !linkContents(session.saveDir(), *staging, &failure)) {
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

bool DataStore::writeCurrentSession(const std::function<bool(SavedSession& staging)>& write, platform::Error* error,
                                    bool allowAsyncWriting)
{
    std::lock_guard folders(m_foldersLock);
    if (allowAsyncWriting)
        return stageCurrentSession(write, error);
    waitForPendingWrites();
    const std::string current = currentSessionDir();
    platform::Error failure;
    auto staging = makeTemporarySibling(current, currentSessionFolderName, &failure);
    bool written = staging && copyContents(current, *staging, &failure);
    if (written) {
        written = writeSessionInto(write, *staging, failure);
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

bool DataStore::writeSessionInto(const std::function<bool(SavedSession&)>& write, const std::string& folder,
                                 platform::Error& failure)
{
    try {
        if (write(*m_sessionClass(folder)))
            return true;
        failure = platform::Error::make(platform::NSCocoaErrorDomain, platform::NSFileWriteUnknownError,
                                        "The session could not be written.");
    } catch (const std::exception& exception) {
        failure = platform::Error::make(platform::NSCocoaErrorDomain, platform::NSFileWriteUnknownError, exception.what());
    }
    return false;
}

bool DataStore::stageCurrentSession(const std::function<bool(SavedSession& staging)>& write, platform::Error* error)
{
    // Nothing is waited for: the point of this save is that it returns before its pictures are
    // written. The copy is this save's alone, so no earlier task writes into it.
    swapInFinishedStagedSave();
    const std::string current = currentSessionDir();
    platform::Error failure;
    auto staging = makeTemporarySibling(current, currentSessionFolderName, &failure);
    bool written = staging && linkContents(current, *staging, &failure);
    std::optional<AsyncWriteTasks::Batch> tasks;
    if (written) {
        tasks.emplace();
        written = writeSessionInto(write, *staging, failure);
    }
    if (!written) {
        platform::SystemLog::error(logCategory, "Could not write the current session: ", failure.description);
        if (error)
            *error = std::move(failure);
        if (!staging)
            return false;
        // The tasks the writer started write into the copy: it goes once they are done.
        if (tasks)
            tasks->close([folder = *staging](bool) { removeFolder(folder); });
        else
            removeFolder(*staging);
        return false;
    }
    uint64_t number = 0;
    {
        std::lock_guard lock(m_stagedLock);
        number = ++m_lastStagedNumber;
        m_stagedSaves.push_back({ number, *staging, false });
        ++m_unsettledStagedSaves;
    }
    tasks->close([this, number, folder = *staging](bool allWritesLanded) { finishStagedSave(number, folder, allWritesLanded); });
    return true;
}

void DataStore::finishStagedSave(uint64_t number, const std::string& folder, bool allWritesLanded)
{
    platform::Error failure;
    bool complete = allWritesLanded;
    if (!complete)
        failure = platform::Error::make(platform::NSCocoaErrorDomain, platform::NSFileWriteUnknownError, "A write of the save failed.");
    else if (!m_sessionClass(folder)->isComplete()) {
        complete = false;
        failure = platform::Error::make(platform::NSCocoaErrorDomain, platform::NSFileWriteUnknownError, "The saved session is not complete.");
    }
    // The flush and the marker cost the disk's time, here rather than under the folder lock.
    complete = complete && flushTree(folder, &failure) && markCompleteSave(folder, number, &failure);
    bool keep = false;
    {
        std::lock_guard lock(m_stagedLock);
        auto save = std::find_if(m_stagedSaves.begin(), m_stagedSaves.end(), [number](const StagedSave& s) { return s.number == number; });
        keep = complete && number > m_lastSwappedInNumber && save != m_stagedSaves.end();
        if (keep)
            save->complete = true;
        else if (save != m_stagedSaves.end())
            m_stagedSaves.erase(save);
    }
    if (!keep) {
        if (!complete)
            platform::SystemLog::error(logCategory, "Could not write the current session: ", failure.description);
        removeFolder(folder);
    } else if (std::unique_lock folders(m_foldersLock, std::try_to_lock); folders.owns_lock()) {
        // Never waited for here: whoever holds the lock may be waiting for this very task, and
        // swaps the save in itself when it has the lock back.
        swapInFinishedStagedSave();
    }
    std::lock_guard lock(m_stagedLock);
    --m_unsettledStagedSaves;
    m_stagedSettled.notify_all();
}

void DataStore::swapInFinishedStagedSave()
{
    std::optional<StagedSave> newest;
    std::vector<std::string> superseded;
    {
        std::lock_guard lock(m_stagedLock);
        for (const StagedSave& save : m_stagedSaves)
            if (save.complete && (!newest || newest->number < save.number))
                newest = save;
        if (!newest)
            return;
        // Older saves still writing are dropped when they finish.
        m_lastSwappedInNumber = newest->number;
        std::erase_if(m_stagedSaves, [&](const StagedSave& save) {
            if (!save.complete || save.number > newest->number)
                return false;
            if (save.number < newest->number)
                superseded.push_back(save.folder);
            return true;
        });
    }
    for (const std::string& folder : superseded)
        removeFolder(folder);
    const std::string current = currentSessionDir();
    platform::Error failure;
    if (exchangeIn(newest->folder, current, &failure)) {
        // The marker has done its work; the folder is the current one now, under another name
        // than the one it names.
        ::unlink(join(current, completeSaveMarkerName).c_str());
        setCurrentSession(makeCurrentSessionObject());
        return;
    }
    platform::SystemLog::error(logCategory, "Could not put the saved session in place: ", failure.description);
    removeFolder(newest->folder);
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
