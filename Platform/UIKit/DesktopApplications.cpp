/*
 * Asks GIO which installed programs open a MIME type, turns each program's icon into a PNG path,
 * and starts one of them on a file. launchApplication_withFile uses contentTypeForFileName to find
 * the file's type, looks the identifier up again among that type's programs, and launches it.
 * iconPathForName searches the hicolor theme and pixmaps folders under the user's and the system's
 * data folders. Small owning wrappers release GObject references and app lists when they leave
 * scope.
 */
#include "DesktopApplications.h"

#include "FoundationErrors.h"
#include "SystemLog.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include <sys/stat.h>

namespace platform {

namespace {

constexpr std::string_view logCategory = "UIKit";

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template<typename T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

// Owns a list from g_app_info_get_all_for_type; on destruction it unrefs every entry and frees the
// list.
struct AppInfoList {
    GList* list = nullptr;
    ~AppInfoList() { g_list_free_full(list, g_object_unref); }
};

bool isRegularFile(const std::string& path)
{
    struct stat status {};
    // stat follows symbolic links; a missing path or a folder gives false.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool hasPNGExtension(const std::string& path)
{
    // The check is case-sensitive, and a name of just ".png" does not count.
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
}

// Returns empty for no icon, for any kind of icon other than a file or themed one, and when
// nothing usable is found.
std::string iconPathForIcon(GIcon* icon)
{
    if (!icon)
        return {};
    if (G_IS_FILE_ICON(icon)) {
        gchar* raw = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)));
        std::string path = raw ? raw : "";
        g_free(raw);
        // Only PNG files are drawn; anything else gets the placeholder.
        return hasPNGExtension(path) && isRegularFile(path) ? path : std::string();
    }
    if (G_IS_THEMED_ICON(icon)) {
        // Theme names are tried in the order GIO gives them, and the first with a PNG wins.
        for (const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon)); names && *names; ++names) {
            if (auto path = DesktopApplications::iconPathForName(*names); !path.empty())
                return path;
        }
    }
    return {};
}

} // namespace

std::vector<DesktopApplication> DesktopApplications::applicationsForContentType(const std::string& mimeType)
{
    std::vector<DesktopApplication> applications;
    AppInfoList all { g_app_info_get_all_for_type(mimeType.c_str()) };
    for (GList* item = all.list; item; item = item->next) {
        auto* info = G_APP_INFO(item->data);
        const char* identifier = g_app_info_get_id(info);
        const char* name = g_app_info_get_display_name(info);
        // Entries without an identifier or a display name are skipped; the icon path may be empty.
        if (!identifier || !name)
            continue;
        applications.push_back({ identifier, name, iconPathForIcon(g_app_info_get_icon(info)) });
    }
    return applications;
}

bool DesktopApplications::launchApplication_withFile(const std::string& identifier, const std::string& path, Error* error)
{
    auto fail = [&](std::string reason) {
        SystemLog::error(logCategory, "the file could not be handed to ", identifier, ": ", reason);
        if (error)
            *error = Error { NSCocoaErrorDomain, NSFileReadUnknownError, std::move(reason), Value() };
        return false;
    };
    // Found again by its identifier among the programs for the file, so that only a program the
    // desktop offers for this kind of file is started.
    AppInfoList all { g_app_info_get_all_for_type(contentTypeForFileName(path).c_str()) };
    GAppInfo* chosen = nullptr;
    for (GList* item = all.list; item && !chosen; item = item->next) {
        const char* candidate = g_app_info_get_id(G_APP_INFO(item->data));
        if (candidate && identifier == candidate)
            chosen = G_APP_INFO(item->data);
    }
    if (!chosen)
        return fail("the program is no longer installed");
    GObjectPtr<GFile> file { g_file_new_for_path(path.c_str()) };
    // A one-element list on the stack. The GFile stays alive through the launch because its owning
    // pointer ends only with the function.
    GList files { file.get(), nullptr, nullptr };
    GError* launchError = nullptr;
    if (!g_app_info_launch(chosen, &files, nullptr, &launchError)) {
        // The message is copied before g_clear_error frees the error.
        std::string reason = launchError ? launchError->message : "unknown error";
        g_clear_error(&launchError);
        return fail(reason);
    }
    return true;
}

std::string DesktopApplications::contentTypeForFileName(const std::string& name)
{
    const auto dot = name.rfind('.');
    // Only the part after the last dot counts, lowered. "Photo.JPG" gives "image/jpeg", "a.tar.gz"
    // is looked up as "gz", and a name without a dot goes to GIO's guess.
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // The common image types without the shared MIME database, which a trimmed system may lack.
    if (extension == "jpg" || extension == "jpeg")
        return "image/jpeg";
    if (extension == "png")
        return "image/png";
    // The type is guessed from the name alone, with no data. When GIO has no MIME type for it, the
    // result is "application/octet-stream".
    gchar* guessed = g_content_type_guess(name.c_str(), nullptr, 0, nullptr);
    gchar* mime = guessed ? g_content_type_get_mime_type(guessed) : nullptr;
    std::string result = mime ? mime : "application/octet-stream";
    g_free(mime);
    g_free(guessed);
    return result;
}

std::string DesktopApplications::iconPathForName(const std::string& iconName)
{
    // The name comes from a desktop entry: it may only name a file, never a path.
    if (iconName.empty() || iconName == "." || iconName == ".." || iconName.find('/') != std::string::npos
        || iconName.find('\0') != std::string::npos)
        return {};
    // 48 pixels is tried first, then the larger sizes, then the smaller ones.
    static constexpr std::array sizes { "48x48", "64x64", "96x96", "128x128", "256x256", "32x32", "24x24", "16x16" };
    // The user's data folder comes first, so a user's icon wins over a system icon of the same
    // name.
    std::vector<std::string> roots { g_get_user_data_dir() };
    for (const gchar* const* dirs = g_get_system_data_dirs(); dirs && *dirs; ++dirs)
        roots.emplace_back(*dirs);
    const std::string file = iconName + ".png";
    // For "viewer", every size under every root is tried, starting with the user folder's
    // icons/hicolor/48x48/apps/viewer.png, before any pixmaps folder is.
    for (const auto& root : roots) {
        for (const char* size : sizes) {
            if (auto path = root + "/icons/hicolor/" + size + "/apps/" + file; isRegularFile(path))
                return path;
        }
    }
    for (const auto& root : roots) {
        if (auto path = root + "/pixmaps/" + file; isRegularFile(path))
            return path;
    }
    return {};
}

} // namespace platform
