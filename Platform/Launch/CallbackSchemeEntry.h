#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// The desktop's record that the program opens address schemes which only a setting names (a
// service's sign-in callback, whose scheme carries the service's app key). The installed entry
// "tavric.desktop" lists the fixed schemes; these go into a second entry beside it in the user's
// applications folder, which starts the program with the installed entry's command and is not
// shown in menus. The entry is written again when the schemes change and removed when there are
// none. Nothing is written while the program is not installed (no entry to take the command
// from) or for a name that is no scheme. Main thread.
class CallbackSchemeEntry {
public:
    static constexpr const char* installedEntryName = "tavric.desktop";
    static constexpr const char* entryName = "tavric-callbacks.desktop";

    // Makes the entry list exactly these schemes (lower case); true when it does (or, for none,
    // when there is no entry), false, with the reason, when it could not.
    static bool registerSchemes(const std::vector<std::string>& schemes, std::string* why = nullptr);
    // "<XDG_DATA_HOME or ~/.local/share>/applications/tavric-callbacks.desktop".
    static std::filesystem::path entryPath();
    // Letters, digits, "+", "-" and ".", beginning with a letter.
    static bool isScheme(const std::string& name);
};

} // namespace platform
