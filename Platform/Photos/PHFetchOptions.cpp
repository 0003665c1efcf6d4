/*
 * Checks fetch options against the one predicate and the sort keys the library accepts, and throws
 * on anything else.
 */
#include "PHFetchOptions.h"

#include "NamedException.h"

#include <string_view>

namespace platform {

namespace {

constexpr const char* invalidArgument = "NSInvalidArgumentException";

void skipBlanks(std::string_view& text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
}

// Blanks before each token are skipped, so "mediaType==%d" and "mediaType == %d" both match, while
// "mediaType = %d" fails at "==".
bool take(std::string_view& text, std::string_view expected)
{
    skipBlanks(text);
    if (text.substr(0, expected.size()) != expected)
        return false;
    text.remove_prefix(expected.size());
    return true;
}

} // namespace

void PHFetchOptions::setPredicate(const std::string& format, long long argument)
{
    std::string_view text = format;
    const bool readable = take(text, "mediaType") && take(text, "==") && take(text, "%d");
    skipBlanks(text);
    // Any text left over other than blanks is rejected, and the throw comes before the assignment,
    // so an earlier filter stays.
    if (!readable || !text.empty())
        throw NamedException(invalidArgument, "Unsupported predicate in fetch options: " + format);
    m_mediaType = int(argument);
}

void PHFetchOptions::setSortDescriptors(std::vector<PHSortDescriptor> descriptors)
{
    for (const auto& descriptor : descriptors) {
        if (descriptor.key != "creationDate" && descriptor.key != "endDate")
            throw NamedException(invalidArgument, "Unsupported sort descriptor in fetch options: " + descriptor.key);
    }
    // Every key is checked first, so a rejected list leaves the previous descriptors in place.
    m_sortDescriptors = std::move(descriptors);
}

} // namespace platform
