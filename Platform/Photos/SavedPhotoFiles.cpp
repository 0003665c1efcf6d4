#include "SavedPhotoFiles.h"

#include "NSFileManager.h"
#include "WriterProcess.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A saved photo's name is taken after this many attempts fail, which only a folder filled on
// purpose reaches.
constexpr int maximumNameAttempts = 1000;
// user-dirs.dirs is a few lines; a file larger than this is not one xdg-user-dirs wrote.
constexpr size_t maximumUserDirsSize = 64 * 1024;

bool isDirectory(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The value of one `key` line ("XDG_PICTURES_DIR"): the quoted text with xdg-user-dirs' backslash
// escapes undone and a leading $HOME replaced; empty for anything else.
std::string userDirValue(std::string_view line, std::string_view variable, const std::string& home)
{
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    line.remove_prefix(start);
    if (!line.starts_with(variable) || !line.substr(variable.size()).starts_with("=\""))
        return {};
    line.remove_prefix(variable.size() + 2);
    std::string value;
    bool closed = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            value += line[++i];
        } else if (line[i] == '"') {
            closed = true;
            break;
        } else {
            value += line[i];
        }
    }
    if (!closed)
        return {};
    constexpr std::string_view homeVariable = "$HOME";
    if (value.starts_with(homeVariable) && (value.size() == homeVariable.size() || value[homeVariable.size()] == '/')) {
        if (home.empty())
            return {};
        value = home + value.substr(homeVariable.size());
    } else if (value.empty() || value.front() != '/') {
        return {};
    }
    while (value.size() > 1 && value.back() == '/')
        value.pop_back();
    return value;
}

bool isDigits(std::string_view text, size_t count)
{
    if (text.size() != count)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The folder xdg-user-dirs names for `variable`, else ~/<fallback> when that folder exists.
std::string userDirectory(std::string_view variable, const char* fallback)
{
    const std::string home = userHomeDirectory();
    const std::string config = userBaseDirectory("XDG_CONFIG_HOME", ".config");
    if (!config.empty()) {
        std::ifstream file(config + "/user-dirs.dirs", std::ios::binary);
        std::string text(maximumUserDirsSize + 1, '\0');
        file.read(text.data(), std::streamsize(text.size()));
        text.resize(size_t(file.gcount()));
        if (text.size() > maximumUserDirsSize)
            text.clear();
        std::string configured;
        std::string_view rest = text;
        // The last setting counts, as when the file is read by a shell.
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            if (std::string value = userDirValue(rest.substr(0, end), variable, home); !value.empty())
                configured = std::move(value);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
        if (!configured.empty())
            return configured == home ? std::string() : configured;
    }
    if (!home.empty() && isDirectory(home + "/" + fallback))
        return home + "/" + fallback;
    return {};
}

} // namespace

std::string userHomeDirectory()
{
    // $HOME when absolute, else the password database's entry (with a "/" after it).
    std::string home = userBaseDirectory("HOME", "");
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home;
}

std::string userPicturesDirectory() { return userDirectory("XDG_PICTURES_DIR", "Pictures"); }

std::string userXDGDocumentsDirectory() { return userDirectory("XDG_DOCUMENTS_DIR", "Documents"); }

bool makePrivateFolders(const std::string& folder)
{
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    const size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makePrivateFolders(folder.substr(0, slash)))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || (errno == EEXIST && isDirectory(folder));
}

std::string savedPhotosDirectory()
{
    const std::string pictures = userPicturesDirectory();
    return pictures.empty() ? std::string() : pictures + "/Tavric";
}

std::string savedPhotoFileName(Date date, int attempt, const std::string& extension)
{
    const auto seconds = time_t(std::floor(date.unixTime()));
    std::tm local {};
    if (!::localtime_r(&seconds, &local))
        local = {};
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    std::string name = std::string("Tavric-") + stamp;
    if (attempt >= 2) {
        name += '-';
        name += std::to_string(attempt);
    }
    name += '.';
    name += extension;
    return name;
}

bool isSavedPhotoPath(std::string_view path)
{
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos)
        return false;
    size_t at = 1;
    while (true) {
        const size_t slash = path.find('/', at);
        const std::string_view component = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        at = slash + 1;
    }
    std::string_view name = path.substr(path.rfind('/') + 1);
    // Tavric-YYYYMMDD-HHMMSS[-n].ext
    constexpr std::string_view prefix = "Tavric-";
    if (!name.starts_with(prefix))
        return false;
    name.remove_prefix(prefix.size());
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string_view extension = name.substr(dot + 1);
    if (extension.empty() || extension.size() > 8)
        return false;
    for (char c : extension) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    const std::string_view stem = name.substr(0, dot);
    if (stem.size() < 15 || !isDigits(stem.substr(0, 8), 8) || stem[8] != '-' || !isDigits(stem.substr(9, 6), 6))
        return false;
    if (stem.size() == 15)
        return true;
    const std::string_view counter = stem.substr(15);
    return counter.size() >= 2 && counter.size() <= 5 && counter[0] == '-' && isDigits(counter.substr(1), counter.size() - 1)
        && counter[1] != '0';
}

std::string writeNewSavedPhotoFile(std::span<const uint8_t> bytes, const std::string& folder, Date date,
                                   const std::string& extension, std::string* failure,
                                   const std::function<void()>& beforeNaming)
{
    Error error;
    if (!NSFileManager::defaultManager().createDirectoryAtPath(folder, true, &error)) {
        *failure = error.description;
        return {};
    }
    // A hidden name in the same folder, so that the rename stays on one file system and nothing
    // shows under a photo's name before all of it is on disk.
    std::string temporary = folder + "/" + WriterProcess::temporaryFileTemplate("Tavric." + extension);
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *failure = "a file cannot be written in " + folder + " (" + std::strerror(errno) + ")";
        return {};
    }
    // Held while it is written, as every temporary file of the platform's writers is.
    ::flock(fd, LOCK_EX | LOCK_NB);
    // A photo in the pictures folder reads like the user's other photos there (mkostemp makes it
    // private to the user).
    ::fchmod(fd, 0644);
    auto abandon = [&](const std::string& what, int err) {
        ::unlink(temporary.c_str());
        *failure = what + " (" + std::strerror(err) + ")";
        return std::string();
    };
    const bool written = writeAllToFileDescriptor(fd, bytes) && retryOnEINTR([&] { return ::fsync(fd); }) == 0;
    const int writeError = errno;
    if (::close(fd) != 0 || !written)
        return abandon("a file cannot be written in " + folder, written ? errno : writeError);
    if (beforeNaming)
        beforeNaming();

    for (int attempt = 1; attempt <= maximumNameAttempts; ++attempt) {
        const std::string path = folder + "/" + savedPhotoFileName(date, attempt, extension);
        int renamed = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the no-replace rename: a hard link is made only where no
            // name is.
            renamed = ::link(temporary.c_str(), path.c_str());
            if (renamed == 0)
                ::unlink(temporary.c_str());
        }
        if (renamed == 0) {
            const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (directory >= 0) {
                retryOnEINTR([&] { return ::fsync(directory); });
                ::close(directory);
            }
            return path;
        }
        if (errno != EEXIST)
            return abandon("a file cannot be named " + path, errno);
    }
    return abandon("no free name for a file in " + folder, EEXIST);
}

} // namespace platform
