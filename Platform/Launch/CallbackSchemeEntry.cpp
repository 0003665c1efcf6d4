/*
 * Keeps a hidden desktop entry in the user's applications folder that claims the given address
 * schemes as x-scheme-handler types. The command line is copied from the installed entry found
 * first along the XDG data directories, the user's own first. registerSchemes writes the entry
 * through a temporary file and a rename, removes it when no schemes are given, skips writing when
 * the contents are already the same, and refreshes the desktop's handler cache after any change.
 */
#include "CallbackSchemeEntry.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The spawned tool gets this process's environment, PATH included.
extern char** environ;

namespace platform {

namespace {

std::filesystem::path dataHome()
{
    // A relative XDG_DATA_HOME is ignored; without HOME the result is "/.local/share".
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && home[0] == '/')
        return home;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && home[0] ? home : "/") / ".local/share";
}

std::vector<std::filesystem::path> dataDirectories()
{
    std::vector<std::filesystem::path> directories { dataHome() };
    const char* list = std::getenv("XDG_DATA_DIRS");
    std::stringstream dirs(list && list[0] ? list : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // Empty and relative entries are skipped, so "a::/usr/share" yields only /usr/share after
        // the data home.
        if (!dir.empty() && dir[0] == '/')
            directories.emplace_back(dir);
    }
    return directories;
}

// The command line of the first installed entry the desktop would find.
std::optional<std::string> installedExecLine()
{
    for (const auto& directory : dataDirectories()) {
        std::ifstream in(directory / "applications" / CallbackSchemeEntry::installedEntryName);
        // A file without a usable Exec line falls through to the next directory; the whole line,
        // "Exec=" included, goes into the new entry.
        for (std::string line; in && std::getline(in, line);) {
            if (line.starts_with("Exec=") && line.size() > 5)
                return line;
        }
    }
    return std::nullopt;
}

std::optional<std::string> contentsOf(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Nothing for a missing file, so the comparison in registerSchemes fails and the entry is
    // written.
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The desktop's handler cache, where its tool is installed; the entry works without it on
// desktops that read the folder themselves.
void updateHandlerCache(const std::filesystem::path& directory)
{
    const std::string dir = directory.string();
    char* const arguments[] = { const_cast<char*>("update-desktop-database"), const_cast<char*>("-q"),
                                const_cast<char*>(dir.c_str()), nullptr };
    pid_t child = 0;
    // posix_spawnp finds the tool on PATH; when it cannot start, the cache is simply left as it
    // is.
    if (posix_spawnp(&child, arguments[0], nullptr, nullptr, arguments, environ) != 0)
        return;
    int status = 0;
    // Waits for the tool so the cache is up to date on return; its exit status is not looked at.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
}

bool fail(std::string* why, std::string reason)
{
    if (why)
        *why = std::move(reason);
    return false;
}

} // namespace

std::filesystem::path CallbackSchemeEntry::entryPath() { return dataHome() / "applications" / entryName; }

bool CallbackSchemeEntry::isScheme(const std::string& name)
{
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    for (const char c : name) {
        // So "My+App.2" passes, while "2app" and "a b" do not.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

bool CallbackSchemeEntry::registerSchemes(const std::vector<std::string>& schemes, std::string* why)
{
    const std::filesystem::path path = entryPath();
    std::error_code error;
    if (schemes.empty()) {
        const bool removed = std::filesystem::remove(path, error);
        if (error)
            return fail(why, "cannot remove " + path.string() + ": " + error.message());
        // Most launches have no scheme and no entry: the cache's tool runs only when one goes.
        if (removed)
            updateHandlerCache(path.parent_path());
        return true;
    }
    std::string types;
    for (const std::string& scheme : schemes) {
        if (!isScheme(scheme))
            return fail(why, "not a scheme: \"" + scheme + "\"");
        std::string lower = scheme;
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        // "My+App" becomes "x-scheme-handler/my+app;".
        types += "x-scheme-handler/" + lower + ";";
    }
    const auto exec = installedExecLine();
    if (!exec)
        return fail(why, std::string("the program is not installed (no ") + installedEntryName + ")");
    const std::string contents = "[Desktop Entry]\nType=Application\nName=Tavric\nNoDisplay=true\n" + *exec
        + "\nMimeType=" + types + "\n";
    // Unchanged contents mean no write and no cache refresh, so repeated launches with the same
    // schemes touch nothing.
    if (contentsOf(path) == contents)
        return true;
    std::filesystem::create_directories(path.parent_path(), error);
    const std::filesystem::path temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << contents;
        out.flush();
        if (!out)
            return fail(why, "cannot write " + temporary.string());
    }
    // Written beside the entry and renamed over it, so the desktop never reads a half-written
    // entry.
    std::filesystem::rename(temporary, path, error);
    if (error) {
        // The temporary file is not left behind when the rename fails.
        std::filesystem::remove(temporary, error);
        return fail(why, "cannot write " + path.string());
    }
    updateHandlerCache(path.parent_path());
    return true;
}

} // namespace platform
