#include "NSFileManager.h"

#include "FoundationErrors.h"
#include "NamedException.h"
#include "SystemLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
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

// Retries a system call interrupted by a signal.
template<typename Call>
auto retryOnEINTR(Call call)
{
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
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

bool writeAll(int fd, const uint8_t* bytes, size_t size)
{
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

std::string parentDirectory(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// ---- The private temporary directory ---------------------------------------------------------

std::mutex& temporaryDirectoryMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::string& temporaryDirectoryOverride()
{
    static std::string directory;
    return directory;
}
std::string& temporaryDirectoryChosen()
{
    static std::string directory;
    return directory;
}

// A directory only this user can enter: not a link, owned by the user, mode 0700.
bool isPrivateDirectory(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 07777) == 0700;
}

std::optional<std::string> runtimeTemporaryDirectory()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/')
        return std::nullopt;
    struct stat st;
    if (::stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::nullopt;
    const std::string directory = withoutTrailingSlashes(runtime) + "/tavric";
    if (::mkdir(directory.c_str(), 0700) == 0)
        ::chmod(directory.c_str(), 0700); // whatever the umask took away
    if (!isPrivateDirectory(directory)) {
        SystemLog::error("files", "NSTemporaryDirectory: " + directory
                                  + " is not a private directory of this user; using a new one instead");
        return std::nullopt;
    }
    return directory + "/";
}

std::optional<std::string> freshTemporaryDirectory()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = (tmp && tmp[0] == '/') ? withoutTrailingSlashes(tmp) : std::string("/tmp");
    std::string pattern = (base == "/" ? "" : base) + "/tavric-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return std::nullopt;
    ::chmod(pattern.c_str(), 0700);
    if (!isPrivateDirectory(pattern))
        return std::nullopt;
    return pattern + "/";
}

} // namespace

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
    const std::string action = "Could not write";
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.empty() || name == "." || name == "..")
        return fail(error, Access::Write, action, path, EISDIR);

    // A unique name beside the target, so the rename stays within one file system. The name is
    // cut short enough to stay within NAME_MAX with the suffix.
    std::string temporary = parentDirectory(path) + "/." + name.substr(0, 200) + ".tmp-XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return fail(error, Access::Write, action, path, errno);

    auto abandon = [&](int err) {
        fd.reset();
        ::unlink(temporary.c_str());
        return fail(error, Access::Write, action, path, err);
    };

    struct stat existing;
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd.get(), existing.st_mode & 07777);

    if (!writeAll(fd.get(), data.data(), data.size()))
        return abandon(errno);
    if (retryOnEINTR([&] { return ::fsync(fd.get()); }) != 0)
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
    FileDescriptor directory(::open(parentDirectory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        retryOnEINTR([&] { return ::fsync(directory.get()); });
    return true;
}

std::optional<platform::Data> NSFileManager::contentsAtPath(const std::string& path, Error* error)
{
    const std::string action = "Could not read";
    FileDescriptor fd(retryOnEINTR([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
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
        fs::copy_file(source, destination, fs::copy_options::none, ec); // refuses an existing destination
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
    std::lock_guard lock(temporaryDirectoryMutex());
    if (!temporaryDirectoryOverride().empty())
        return temporaryDirectoryOverride();
    std::string& chosen = temporaryDirectoryChosen();
    // Checked on every call: the directory may have been removed or tampered with meanwhile.
    if (!chosen.empty() && isPrivateDirectory(withoutTrailingSlashes(chosen)))
        return chosen;
    auto directory = runtimeTemporaryDirectory();
    if (!directory)
        directory = freshTemporaryDirectory();
    if (!directory)
        throw NamedException("NSInternalInconsistencyException", "no private temporary directory can be made");
    chosen = *directory;
    return chosen;
}

void setTemporaryDirectoryForTesting(std::string directory)
{
    std::lock_guard lock(temporaryDirectoryMutex());
    if (!directory.empty() && directory.back() != '/')
        directory += '/';
    if (directory.empty())
        temporaryDirectoryChosen().clear();
    temporaryDirectoryOverride() = std::move(directory);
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

} // namespace platform
