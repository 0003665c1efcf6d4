#include "LeftoverFileCleaner.h"

#include "NSFileManager.h"
#include "SystemLog.h"
#include "WriterProcess.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

// Folders the program writes are a few levels deep (sessions, their texture sets); a deeper tree
// is not the program's and is not searched further.
constexpr int deepestFolder = 16;

// An open descriptor that holds the flock taken on it until it goes.
class LockedEntry {
public:
    // Opens the entry without following a link and takes its lock without waiting; invalid when
    // either fails, which is the case while the writer (or another cleaner) holds it.
    LockedEntry(const std::string& path, bool folder)
    {
        const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
        do {
            m_fd = ::open(path.c_str(), flags);
        } while (m_fd < 0 && errno == EINTR);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~LockedEntry()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LockedEntry(const LockedEntry&) = delete;
    LockedEntry& operator=(const LockedEntry&) = delete;

    bool isLocked() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }

private:
    int m_fd = -1;
};

bool isGone(const std::optional<std::string>& writer)
{
    return writer && WriterProcess::stateOfName(*writer) == WriterProcess::State::Gone;
}

void logFailure(const std::string& path, const std::error_code& error)
{
    SystemLog::error("files", "LeftoverFileCleaner: cannot remove " + path + ": " + error.message());
}

// Removes a folder tree without following links, counting the plain files in it.
LeftoverRemoval removeTree(const std::string& folder)
{
    LeftoverRemoval removed;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (error)
            break;
        if (fs::is_regular_file(status)) {
            ++removed.files;
            removed.bytes += it->file_size(error);
            error.clear();
        }
    }
    error.clear();
    fs::remove_all(folder, error);
    if (error) {
        logFailure(folder, error);
        return {};
    }
    return removed;
}

// The temporary folders, in the user's temporary root, of processes that are gone.
LeftoverRemoval removeTemporaryFoldersOfGoneProcesses()
{
    LeftoverRemoval removed;
    std::string root;
    try {
        root = temporaryDirectoryRoot();
    } catch (const std::exception&) {
    }
    if (root.empty())
        return removed;
    auto names = NSFileManager::defaultManager().contentsOfDirectoryAtPath(root);
    if (!names)
        return removed;
    for (const std::string& name : *names) {
        if (!isGone(WriterProcess::writerOfTemporaryFolder(name)))
            continue;
        const std::string path = root + "/" + name;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
            continue;
        // Held while the folder goes, so a cleaner in another process leaves it to this one.
        LockedEntry lock(path, true);
        if (lock.isLocked())
            removed += removeTree(path);
    }
    return removed;
}

// The atomic-write temporary files of gone writers in the folder and the folders below it.
LeftoverRemoval removeAtomicWriteLeftovers(const std::string& folder)
{
    LeftoverRemoval removed;
    std::vector<std::string> leftovers;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        if (it.depth() >= deepestFolder)
            it.disable_recursion_pending();
        const fs::file_status status = it->symlink_status(error);
        if (error)
            break;
        if (fs::is_regular_file(status) && isGone(WriterProcess::writerOfTemporaryFile(it->path().filename().string())))
            leftovers.push_back(it->path().string());
    }
    for (const std::string& path : leftovers) {
        LockedEntry lock(path, false);
        struct stat status {};
        if (!lock.isLocked() || ::fstat(lock.descriptor(), &status) != 0 || !S_ISREG(status.st_mode)
            || status.st_uid != ::geteuid())
            continue;
        if (::unlink(path.c_str()) != 0) {
            if (errno != ENOENT)
                logFailure(path, std::error_code(errno, std::generic_category()));
            continue;
        }
        ++removed.files;
        removed.bytes += uint64_t(status.st_size);
    }
    return removed;
}

} // namespace

LeftoverRemoval LeftoverFileCleaner::removeLeftovers(const std::vector<std::string>& foldersWritten,
                                                     const std::vector<std::shared_ptr<LeftoverFileStore>>& stores)
{
    LeftoverRemoval removed = removeTemporaryFoldersOfGoneProcesses();
    for (const std::string& folder : foldersWritten) {
        if (!folder.empty())
            removed += removeAtomicWriteLeftovers(folder);
    }
    for (const auto& store : stores) {
        if (store)
            removed += store->removeFilesUnknownToIndex();
    }
    if (removed.files > 0)
        SystemLog::notice("files", "Removed ", std::to_string(removed.files), " files (", std::to_string(removed.bytes),
                          " bytes) left behind by earlier runs");
    return removed;
}

} // namespace platform
