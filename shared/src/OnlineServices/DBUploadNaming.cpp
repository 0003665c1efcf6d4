/*
 * Pure string helpers for the upload page. They split and join paths on "/", find a free default
 * name by numbering candidates, and check a typed name byte by byte before it becomes the end of a
 * remote path. Every function is static and depends only on its arguments and the two limits
 * declared in the header, so no state is shared and calls can come in any order.
 */
#include "DBUploadNaming.h"

#include "NSBundle.h"
#include "NSStringAdditions.h"

#include <algorithm>
#include <cstdio>

using namespace platform;

std::string DBUploadNaming::pathExtension(const std::string& path)
{
    const std::string last = lastPathComponent(path);
    const size_t dot = last.rfind('.');
    // A dot at index 0 marks a hidden name, not an extension: ".jpg" gives an empty string and
    // "a.b.jpg" gives "jpg".
    if (dot == std::string::npos || dot == 0)
        return {};
    return last.substr(dot + 1);
}

std::string DBUploadNaming::stringByAppendingPathExtension(const std::string& name, const std::string& extension)
{
    // There is no check for an existing dot or an empty extension, so "a" with "" gives "a.".
    return name + "." + extension;
}

std::string DBUploadNaming::lastPathComponent(const std::string& path)
{
    size_t end = path.size();
    // Trailing slashes are trimmed but the first character is always kept, so "/" stays "/" and
    // "a/b//" becomes "a/b", whose last component is "b"; an empty path gives an empty result.
    while (end > 1 && path[end - 1] == '/')
        --end;
    const std::string trimmed = path.substr(0, end);
    if (trimmed == "/")
        return trimmed;
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string DBUploadNaming::stringByAppendingPathComponent(const std::string& folder, const std::string& name)
{
    // Standardizing after the join collapses the doubled slash a root folder produces: "/" + "/" +
    // "a.jpg" is "//a.jpg", which becomes "/a.jpg".
    return standardizedPath(folder + "/" + name);
}

DBUploadNaming::Proposal DBUploadNaming::proposedFilename(const std::vector<std::string>& filenames, const std::string& extension)
{
    Proposal proposal;
    for (int number = 1; number <= maxProposalNumber; ++number) {
        char digits[16];
        // %03d pads to three digits, so 7 gives "007"; 999 still fits the 16-byte buffer.
        std::snprintf(digits, sizeof digits, "%03d", number);
        proposal.name = stringByAppendingPathExtension(std::string(NSStringAdditions::shortApplicationName) + digits, extension);
        // The search is linear and compares exactly, so case counts: "x001.JPG" does not block
        // "x001.jpg".
        if (std::find(filenames.begin(), filenames.end(), proposal.name) == filenames.end())
            return proposal;
    }
    // Reached only when all 999 candidates are listed; name still holds the 999th candidate.
    proposal.taken = true;
    return proposal;
}

std::string DBUploadNaming::uploadFilename(const std::string& typed, const std::string& proposal, const std::string& extension)
{
    // An empty result (nothing typed and an empty proposal) skips the extension and stays empty.
    // Because the comparison is case-sensitive, "pic.JPG" with "jpg" becomes "pic.JPG.jpg".
    std::string name = typed.empty() ? proposal : typed;
    if (!name.empty() && pathExtension(name) != extension)
        name = stringByAppendingPathExtension(name, extension);
    return name;
}

DBUploadNaming::NameProblem DBUploadNaming::problemWithFilename(const std::string& name)
{
    for (size_t i = 0; i < name.size(); ++i) {
        // Bytes below 0x20 include NUL. The control check runs before the dot and length checks,
        // so a name that fails several checks reports separatorOrControl.
        const auto byte = static_cast<unsigned char>(name[i]);
        // C1 controls are U+0080 to U+009F, written C2 80 to C2 9F.
        const bool c1 = byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F
            && static_cast<unsigned char>(name[i + 1]) >= 0x80;
        if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\' || c1)
            return NameProblem::separatorOrControl;
    }
    if (name == "." || name == "..")
        return NameProblem::dotName;
    // Length is counted in bytes, so each byte of a multibyte UTF-8 character counts toward the
    // 255 limit.
    if (name.size() > maxNameBytes)
        return NameProblem::tooLong;
    return NameProblem::none;
}

std::string DBUploadNaming::messageForProblem(NameProblem problem)
{
    switch (problem) {
    case NameProblem::none:
        return {};
    case NameProblem::separatorOrControl:
        return NSLocalizedString("A file name cannot contain \"/\", \"\\\" or control characters.");
    case NameProblem::dotName:
        return NSLocalizedString("A file name cannot be \".\" or \"..\".");
    case NameProblem::tooLong:
        return NSLocalizedString("This file name is too long. Please choose a shorter one.");
    }
    // Only reached when problem holds a value outside the enumerators.
    return {};
}

bool DBUploadNaming::isAcceptableFolderPath(const std::string& path)
{
    // A lone "/" is refused here by the size test, as is any relative path.
    if (path.size() < 2 || path.front() != '/')
        return false;
    size_t start = 1;
    while (true) {
        const size_t slash = path.find('/', start);
        // Each part lies between two slashes. A trailing or doubled slash yields an empty part, so
        // "/a/" and "/a//b" are refused.
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

std::string DBUploadNaming::standardizedPath(const std::string& path)
{
    std::string result;
    result.reserve(path.size());
    for (char c : path) {
        // Runs of slashes collapse to one; the first slash is kept because result is still empty
        // when it is seen.
        if (c == '/' && !result.empty() && result.back() == '/')
            continue;
        result.push_back(c);
    }
    // The size test keeps a lone "/" intact; an empty input returns empty.
    if (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}
