#include "NSFileManager.h"

#include "AtomicWriteFailure.h"
#include "FoundationErrors.h"
#include "OwnFileContents.h"
#include "NamedException.h"
#include "SystemLog.h"
#include "WriterProcess.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

enum class Access { Read, Write };

int64_t codeFor(Access access, int err)
{
    if (access == Access::Read) {
        switch (err) {
        case ENOENT:
        case ENOTDIR:
            return NSFileReadNoSuchFileError;
        case EACCES:
        case EPERM:
            return NSFileReadNoPermissionError;
        case EFBIG:
        case ENOMEM:
            return NSFileReadTooLargeError;
        default:
            return NSFileReadUnknownError;
        }
    }
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return NSFileNoSuchFileError;
    case EACCES:
    case EPERM:
    case EROFS:
        return NSFileWriteNoPermissionError;
    case EEXIST:
        return NSFileWriteFileExistsError;
    case ENOSPC:
    case EDQUOT:
        return NSFileWriteOutOfSpaceError;
    default:
        return NSFileWriteUnknownError;
    }
}

std::mutex atomicWriteFailureLock;
std::function<int(const std::string&)>& atomicWriteFailure()
{
    static std::function<int(const std::string&)> failure;
    return failure;
}

int injectedAtomicWriteFailure(const std::string& path)
{
    std::lock_guard lock(atomicWriteFailureLock);
    return atomicWriteFailure() ? atomicWriteFailure()(path) : 0;
}

bool fail(Error* error, int64_t code, const std::string& what, const std::string& path, int err)
{
    if (error) {
        std::string reason = std::error_code(err, std::generic_category()).message();
        *error = Error::make(NSCocoaErrorDomain, code, what + " \"" + path + "\": " + reason + ".",
                             Value::dictionary({ { "NSFilePath", Value(path) }, { "NSPOSIXErrorCode", Value(err) } }));
    }
    return false;
}

bool fail(Error* error, Access access, const std::string& what, const std::string& path, int err)
{
    return fail(error, codeFor(access, err), what, path, err);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) { }
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    // Closes and tells whether the close succeeded. On Linux the descriptor is gone even when
    // close() reports EINTR, so it is never retried.
    bool close()
    {
        int fd = std::exchange(m_fd, -1);
        return fd < 0 || ::close(fd) == 0 || errno == EINTR;
    }
    void reset()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

private:
    int m_fd;
};


// Copies the regular file `source` to the new file `destination` with its permissions: 0, or the
// errno of the call that failed, with `side` telling whether reading or writing failed.
// std::filesystem::copy_file is not used for this: when its sendfile stops short (the disk fills
// up, a file size limit is reached) it finishes with a buffered copy whose failure it reports as
// EIO, so a full disk read "Input/output error".
int copyRegularFile(const std::string& source, const std::string& destination, Access& side)
{
    side = Access::Read;
    FileDescriptor in(retryOnEINTR([&] { return ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }));
    struct stat status {};
    if (in.get() < 0 || ::fstat(in.get(), &status) != 0)
        return errno;
    if (!S_ISREG(status.st_mode))
        return EINVAL;
    side = Access::Write;
    // Readable by no one else until the copy is whole; the permissions follow at the end.
    FileDescriptor out(retryOnEINTR([&] { return ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }));
    if (out.get() < 0)
        return errno;
    // What this call made goes again when the copy fails.
    auto failed = [&](int err) {
        out.reset();
        ::unlink(destination.c_str());
        return err;
    };
    std::vector<char> buffer(size_t(1) << 20);
    for (;;) {
        const ssize_t n = retryOnEINTR([&] { return ::read(in.get(), buffer.data(), buffer.size()); });
        if (n < 0) {
            side = Access::Read;
            return failed(errno);
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = retryOnEINTR([&] { return ::write(out.get(), buffer.data() + done, size_t(n - done)); });
            if (written < 0)
                return failed(errno);
            done += written;
        }
    }
    if (::fchmod(out.get(), status.st_mode & 07777) != 0 || !out.close())
        return failed(errno);
    return 0;
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// ---- The private temporary directory ---------------------------------------------------------

// Every process of the user keeps its temporary files in a folder of its own inside one shared
// root, named after the process (WriterProcess) and held with flock while the process lives, so
// that LeftoverFileCleaner can remove the folders of processes that ended without cleaning up and
// never touches one that is in use.
struct TemporaryDirectoryState {
    std::mutex mutex;
    std::string overrideDirectory; // setTemporaryDirectoryForTesting: answered as it is
    std::string rootForTesting; // setTemporaryDirectoryRootForTesting
    std::string root; // the root the process folder below was made in
    std::string chosen; // the process folder, with a trailing "/"
    pid_t chosenBy = 0; // a forked child makes its own
    int lock = -1; // the process folder, open and held with flock

    void forgetChosen()
    {
        // After a fork the descriptor is a copy; closing it leaves the parent's lock in place.
        if (lock >= 0)
            ::close(lock);
        lock = -1;
        chosen.clear();
        root.clear();
        chosenBy = 0;
    }
};

TemporaryDirectoryState& temporaryDirectoryState()
{
    static TemporaryDirectoryState state;
    return state;
}

} // namespace

// A directory only this user can enter: not a link, owned by the user, mode 0700.
// Makes `directory` unless it exists, and answers whether it is then a private directory.
bool makePrivateDirectory(const std::string& directory)
{
    if (::mkdir(directory.c_str(), 0700) == 0)
        ::chmod(directory.c_str(), 0700); // whatever the umask took away
    return isPrivateDirectory(directory);
}

namespace {

std::optional<std::string> runtimeTemporaryRoot()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/')
        return std::nullopt;
    struct stat st;
    if (::stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::nullopt;
    const std::string directory = withoutTrailingSlashes(runtime) + "/tavric";
    if (!makePrivateDirectory(directory)) {
        SystemLog::error("files", "NSTemporaryDirectory: " + directory
                                  + " is not a private directory of this user; using a new one instead");
        return std::nullopt;
    }
    return directory;
}

std::string sharedTemporaryBase()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = (tmp && tmp[0] == '/') ? withoutTrailingSlashes(tmp) : std::string("/tmp");
    return base == "/" ? "" : base;
}

// "tavric-<uid>" in the shared temporary folder, which every process of the user finds again.
std::optional<std::string> sharedTemporaryRoot()
{
    const std::string directory = sharedTemporaryBase() + "/tavric-" + std::to_string(::geteuid());
    if (!makePrivateDirectory(directory))
        return std::nullopt;
    return directory;
}

// A root of this process alone, when the user's own cannot be had (someone else made it first).
std::optional<std::string> freshTemporaryRoot()
{
    std::string pattern = sharedTemporaryBase() + "/tavric-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return std::nullopt;
    ::chmod(pattern.c_str(), 0700);
    if (!isPrivateDirectory(pattern))
        return std::nullopt;
    return pattern;
}

// A run that ends normally takes its folder with it when nothing is left in it; what is left is
// found by the next run's LeftoverFileCleaner. Never waits: a thread still running at exit may
// hold the lock.
void removeEmptyProcessFolderAtExit()
{
    TemporaryDirectoryState& state = temporaryDirectoryState();
    std::unique_lock lock(state.mutex, std::try_to_lock);
    if (lock.owns_lock() && !state.chosen.empty() && state.chosenBy == ::getpid())
        ::rmdir(state.chosen.c_str());
}

// Makes this process's folder in `root` and takes its lock; nothing when that fails.
bool makeProcessFolder(TemporaryDirectoryState& state, const std::string& root)
{
    static const bool removedAtExit = std::atexit(removeEmptyProcessFolderAtExit) == 0;
    (void)removedAtExit;
    std::string folder = root + "/" + WriterProcess::temporaryFolderTemplate();
    if (!::mkdtemp(folder.data()))
        return false;
    ::chmod(folder.c_str(), 0700);
    const int lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0 || !isPrivateDirectory(folder) || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (lock >= 0)
            ::close(lock);
        ::rmdir(folder.c_str());
        return false;
    }
    state.lock = lock;
    state.root = root;
    state.chosen = folder + "/";
    state.chosenBy = ::getpid();
    return true;
}

// The process folder, made when there is none (or the one made is gone or was tampered with).
// Call with the state's mutex held.
std::optional<std::string> processTemporaryDirectoryLocked(TemporaryDirectoryState& state)
{
    if (!state.chosen.empty() && state.chosenBy == ::getpid() && isPrivateDirectory(withoutTrailingSlashes(state.chosen))
        && isPrivateDirectory(state.root))
        return state.chosen;
    state.forgetChosen();
    if (!state.rootForTesting.empty()) {
        if (makePrivateDirectory(state.rootForTesting) && makeProcessFolder(state, state.rootForTesting))
            return state.chosen;
        return std::nullopt;
    }
    for (auto root : { runtimeTemporaryRoot(), sharedTemporaryRoot() }) {
        if (root && makeProcessFolder(state, *root))
            return state.chosen;
    }
    if (auto root = freshTemporaryRoot(); root && makeProcessFolder(state, *root))
        return state.chosen;
    return std::nullopt;
}

} // namespace

std::string parentDirectory(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool failedWrite(Error* error, const std::string& path, int err) { return fail(error, Access::Write, "Could not write", path, err); }

NSFileManager& NSFileManager::defaultManager()
{
    static NSFileManager manager;
    return manager;
}

bool NSFileManager::writeDataAtomically(const platform::Data& data, const std::string& path, Error* error)
{
    return writeDataAtomically(data, path, ReplacementGate(), error);
}

bool NSFileManager::writeDataAtomically(const platform::Data& data, const std::string& path, const ReplacementGate& gate,
                                        Error* error)
{
    return replaceFile(data, path, gate, true, error);
}

bool NSFileManager::writeDataAtomicallyWithoutSync(const platform::Data& data, const std::string& path, Error* error)
{
    return replaceFile(data, path, ReplacementGate(), false, error);
}

bool NSFileManager::replaceFile(const platform::Data& data, const std::string& path, const ReplacementGate& gate,
                                bool sync, Error* error)
{
    const std::string action = "Could not write";
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.empty() || name == "." || name == "..")
        return fail(error, Access::Write, action, path, EISDIR);

    // A unique name beside the target, so the rename stays within one file system. It names this
    // process, and the file is held with flock while it is written, so that a file left by a
    // writer that was killed can be told from one being written (LeftoverFileCleaner).
    std::string temporary = parentDirectory(path) + "/" + WriterProcess::temporaryFileTemplate(name);
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return fail(error, Access::Write, action, path, errno);
    ::flock(fd.get(), LOCK_EX | LOCK_NB);

    auto abandon = [&](int err) {
        fd.reset();
        ::unlink(temporary.c_str());
        return fail(error, Access::Write, action, path, err);
    };

    struct stat existing;
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd.get(), existing.st_mode & 07777);

    if (const int injected = injectedAtomicWriteFailure(path))
        return abandon(injected);
    if (!writeAllToFileDescriptor(fd.get(), data))
        return abandon(errno);
    if (sync && retryOnEINTR([&] { return ::fsync(fd.get()); }) != 0)
        return abandon(errno);
    if (!fd.close())
        return abandon(errno);
    int renameError = 0;
    auto replace = [&] {
        renameError = ::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
        return renameError == 0;
    };
    if (!gate ? !replace() : !gate(replace))
        return abandon(renameError ? renameError : ECANCELED);

    // Make the rename itself durable. The data is safe either way, so a failure here is not one
    // of the write.
    if (!sync)
        return true;
    FileDescriptor directory(::open(parentDirectory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        retryOnEINTR([&] { return ::fsync(directory.get()); });
    return true;
}

namespace {

std::optional<platform::Data> readContents(const std::string& path, int openFlags, Error* error)
{
    const std::string action = "Could not read";
    FileDescriptor fd(retryOnEINTR([&] { return ::open(path.c_str(), openFlags); }));
    if (fd.get() < 0) {
        fail(error, Access::Read, action, path, errno);
        return std::nullopt;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        fail(error, Access::Read, action, path, errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        fail(error, Access::Read, action, path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        return std::nullopt;
    }
    platform::Data data;
    try {
        // The size is a hint (the file may change while it is read); a huge one is not trusted
        // with a single allocation, the buffer grows as bytes actually arrive.
        data.reserve(size_t(std::min<off_t>(st.st_size, off_t(1) << 28)));
        uint8_t buffer[64 * 1024];
        while (true) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                fail(error, Access::Read, action, path, errno);
                return std::nullopt;
            }
            if (n == 0)
                break;
            data.insert(data.end(), buffer, buffer + n);
        }
    } catch (const std::bad_alloc&) {
        fail(error, Access::Read, action, path, ENOMEM);
        return std::nullopt;
    }
    return data;
}

} // namespace

std::optional<platform::Data> NSFileManager::contentsAtPath(const std::string& path, Error* error)
{
    return readContents(path, O_RDONLY | O_CLOEXEC, error);
}

std::optional<platform::Data> contentsOfOwnFileAtPath(const std::string& path, Error* error)
{
    return readContents(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, error);
}

bool NSFileManager::fileExistsAtPath(const std::string& path) const { return fileExistsAtPath(path, nullptr); }

bool NSFileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const
{
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (isDirectory)
        *isDirectory = exists && S_ISDIR(st.st_mode);
    return exists;
}

bool NSFileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories, Error* error)
{
    const std::string action = "Could not create the directory";
    if (path.empty())
        return fail(error, Access::Write, action, path, ENOENT);
    if (!withIntermediateDirectories) {
        if (::mkdir(path.c_str(), 0777) != 0)
            return fail(error, Access::Write, action, path, errno);
        return true;
    }
    // Each prefix ending before a '/', then the whole path.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string prefix = path.substr(0, end);
        if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), 0777) != 0) {
            const int err = errno;
            struct stat st;
            if (err != EEXIST)
                return fail(error, Access::Write, action, path, err);
            if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return fail(error, Access::Write, action, path, end == std::string::npos ? EEXIST : ENOTDIR);
        }
        if (end == std::string::npos)
            return true;
    }
}

bool NSFileManager::removeItemAtPath(const std::string& path, Error* error)
{
    const std::string action = "Could not remove";
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return fail(error, Access::Write, action, path, path.empty() ? ENOENT : errno);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec)
        return fail(error, Access::Write, action, path, ec.value());
    return true;
}

bool NSFileManager::copyItemAtPath_toPath(const std::string& source, const std::string& destination, Error* error)
{
    const std::string action = "Could not copy";
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0)
        return fail(error, Access::Read, action, source, errno);
    struct stat existing;
    if (::lstat(destination.c_str(), &existing) == 0)
        return fail(error, Access::Write, action + " to", destination, EEXIST);
    if (errno != ENOENT)
        return fail(error, Access::Write, action + " to", destination, errno);

    namespace fs = std::filesystem;
    std::error_code ec;
    if (S_ISDIR(st.st_mode)) {
        // A tree copied into itself would keep finding the copy it is making.
        std::error_code fromError, toError;
        const fs::path from = fs::weakly_canonical(source, fromError);
        const fs::path to = fs::weakly_canonical(destination, toError);
        const auto firstDifference = std::mismatch(from.begin(), from.end(), to.begin(), to.end()).first;
        if (!fromError && !toError && firstDifference == from.end())
            return fail(error, Access::Write, action + " a directory into itself:", destination, EINVAL);
        fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    } else if (S_ISLNK(st.st_mode)) {
        fs::copy_symlink(source, destination, ec);
    } else if (S_ISREG(st.st_mode)) {
        Access side = Access::Write;
        if (const int err = copyRegularFile(source, destination, side))
            return side == Access::Read ? fail(error, Access::Read, action, source, err)
                                        : fail(error, Access::Write, action + " to", destination, err);
    } else {
        ec = std::make_error_code(std::errc::operation_not_supported);
    }
    if (ec) {
        // Remove what this call made, but never something that appeared there meanwhile.
        if (ec != std::errc::file_exists) {
            std::error_code ignored;
            fs::remove_all(destination, ignored);
        }
        return fail(error, Access::Write, action + " to", destination, ec.value());
    }
    return true;
}

std::optional<std::vector<std::string>> NSFileManager::contentsOfDirectoryAtPath(const std::string& path, Error* error)
{
    DIR* directory = ::opendir(path.c_str());
    if (!directory) {
        fail(error, Access::Read, "Could not list the directory", path, errno);
        return std::nullopt;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    const int err = errno;
    ::closedir(directory);
    if (err != 0) {
        fail(error, Access::Read, "Could not list the directory", path, err);
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string NSTemporaryDirectory()
{
    TemporaryDirectoryState& state = temporaryDirectoryState();
    std::lock_guard lock(state.mutex);
    if (!state.overrideDirectory.empty())
        return state.overrideDirectory;
    // Checked on every call: the folder may have been removed or tampered with meanwhile.
    auto directory = processTemporaryDirectoryLocked(state);
    if (!directory)
        throw NamedException("NSInternalInconsistencyException", "no private temporary directory can be made");
    return *directory;
}

std::string temporaryDirectoryRoot()
{
    TemporaryDirectoryState& state = temporaryDirectoryState();
    std::lock_guard lock(state.mutex);
    if (!state.overrideDirectory.empty() || !processTemporaryDirectoryLocked(state))
        return {};
    return state.root;
}

void setAtomicWriteFailureForTesting(std::function<int(const std::string& destination)> failure)
{
    std::lock_guard lock(atomicWriteFailureLock);
    atomicWriteFailure() = std::move(failure);
}

void setTemporaryDirectoryForTesting(std::string directory)
{
    TemporaryDirectoryState& state = temporaryDirectoryState();
    std::lock_guard lock(state.mutex);
    if (!directory.empty() && directory.back() != '/')
        directory += '/';
    if (directory.empty()) {
        state.forgetChosen();
        state.rootForTesting.clear();
    }
    state.overrideDirectory = std::move(directory);
}

void setTemporaryDirectoryRootForTesting(std::string root)
{
    TemporaryDirectoryState& state = temporaryDirectoryState();
    std::lock_guard lock(state.mutex);
    state.forgetChosen();
    state.rootForTesting = withoutTrailingSlashes(std::move(root));
}

std::string userBaseDirectory(const char* variable, const char* fallbackUnderHome)
{
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return value;
    std::string home;
    if (const char* value = std::getenv("HOME"); value && value[0] == '/') {
        home = value;
    } else {
        struct passwd entry {};
        struct passwd* found = nullptr;
        char buffer[4096];
        if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir
            && found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    if (home.empty())
        return {};
    return home + "/" + fallbackUnderHome;
}

bool writeAllToFileDescriptor(int fd, std::span<const uint8_t> data)
{
    const uint8_t* bytes = data.data();
    size_t size = data.size();
    while (size > 0) {
        // Linux transfers at most about 2 GiB in one call; ask for less and loop.
        const size_t chunk = std::min<size_t>(size, size_t(1) << 30);
        const ssize_t written = ::write(fd, bytes, chunk);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

} // namespace platform
