#pragma once

#include <string>
#include <vector>

namespace platform {

// What the program's command-line operands ask it to open, as URLs, and why any were left out.
//
// - A URL ("scheme:...", the scheme at least two characters so that no path is mistaken for
//   one) is passed on as it is, whatever its scheme: the application decides what it opens.
//   An operand that names an existing file counts as a path even when it looks like a URL.
// - A path becomes an absolute file URL, made here, by the process that received the operand,
//   so that a relative path means what it meant where the user typed it. Relative paths are
//   taken from `workingDirectory`; "." and ".." are resolved by name, symbolic links are kept.
//   Every byte other than letters, digits, "-", ".", "_", "~" and "/" is percent-encoded, so a
//   name that is not UTF-8 survives the trip intact.
// - A path that does not exist, or names a directory, is left out, with a line in `notices`.
//
// Both programs use it: the small launcher `tavric` before it hands the URLs to a running
// instance, and the editor (through LaunchArguments, which logs the notices).
struct LaunchOperandURLs {
    std::vector<std::string> urls;
    std::vector<std::string> notices;
};
// Whether the text starts with a URL scheme and its colon ("scheme:"): a letter, then letters,
// digits, "+", "-" or "."; `minimumLength` characters at least.
bool startsWithURLScheme(const std::string& text, size_t minimumLength);

LaunchOperandURLs launchOperandURLs(const std::vector<std::string>& operands, const std::string& workingDirectory);

} // namespace platform
