/*
 * Splits a path into components, measures components joined by "/" in a font, and shortens a path
 * in stages until it fits a width. fitPathToWidth_font first tries the whole path. It then
 * truncates the middle components with ellipses, then keeps only the first middle component, and
 * last truncates the first and last components through shortenEnds. It measures after each pass
 * and returns the first form that fits.
 */
#include "NSStringPathAdditions.h"

#include "NSStringAdditions.h"
#include "QMUIAppearance.h"

#include <algorithm>

using platform::CGFloat;
using platform::UIFont;

namespace {

std::string joined(const std::vector<std::string>& components)
{
    // One "/" goes between neighbouring components and none at either end; an empty vector gives
    // an empty string.
    std::string path;
    for (size_t i = 0; i < components.size(); ++i) {
        if (i > 0)
            path += '/';
        path += components[i];
    }
    return path;
}

// One pass of shortening the first and last components to at most `length` characters, each by
// one character (an ellipsis takes the place of two).
void shortenEnds(std::string& first, std::string& last, size_t length)
{
    if (NSStringAdditions::characterCount(first) > length)
        first = NSStringAdditions::stringByTruncatingWithEllipsis(first);
    if (NSStringAdditions::characterCount(last) > length)
        last = NSStringAdditions::stringByFrontTruncatingWithEllipsis(last);
}

} // namespace

std::vector<std::string> NSStringPathAdditions::pathComponents(const std::string& path)
{
    std::vector<std::string> components;
    // A root slash becomes its own component; the loop then skips the empty piece before it.
    // Example: "/a//b/" gives "/", "a", "b".
    if (path.starts_with('/'))
        components.push_back("/");
    size_t start = 0;
    // The bound is <= so the piece after the last slash is also read; once start passes the end,
    // the loop stops.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

CGFloat NSStringPathAdditions::widthOfPathFromComponents_font(const std::vector<std::string>& components,
                                                              const std::shared_ptr<UIFont>& font)
{
    return QMUIAppearance::sizeForText_font(joined(components), font).width;
}

std::optional<std::string> NSStringPathAdditions::fitPathToWidth_font(const std::string& path, CGFloat width,
                                                                      const std::shared_ptr<UIFont>& font)
{
    std::vector<std::string> components = pathComponents(path);
    if (components.empty())
        return std::nullopt;
    if (components.front() == "/") {
        if (components.size() == 1)
            return std::string("/");
        components.erase(components.begin());
    }

    // The untouched path must be strictly narrower than the width, while every shortened form is
    // accepted at equal width.
    if (widthOfPathFromComponents_font(components, font) < width)
        return joined(components);
    // A single component is never shortened, however wide it is.
    if (components.size() == 1)
        return components.front();

    std::string first = components.front();
    std::string last = components.back();
    // The lambda reads first and last by reference, so each call sees their current, possibly
    // shortened, text.
    auto longerEnd = [&] { return std::max(NSStringAdditions::characterCount(first), NSStringAdditions::characterCount(last)); };

    if (components.size() == 2) {
        // The count starts at the longer end's length, so the first pass changes nothing, since
        // shortenEnds only cuts ends longer than length. Each later pass cuts only the ends still
        // above the shrinking length.
        for (size_t length = longerEnd(); length >= 1; --length) {
            shortenEnds(first, last, length);
            if (widthOfPathFromComponents_font({ first, last }, font) <= width)
                return joined({ first, last });
        }
        return std::nullopt;
    }

    // The middle first: its longest components lose a character a pass, all of them down to two
    // characters. Measured, as the theme has always measured it, as the width of the ends joined
    // plus the width of the middle joined.
    std::vector<std::string> middle(components.begin() + 1, components.end() - 1);
    // The ends are measured once, unshortened, and that width is reused for every middle pass.
    const CGFloat endsWidth = widthOfPathFromComponents_font({ first, last }, font);
    auto withMiddle = [&](const std::vector<std::string>& parts) {
        std::vector<std::string> all { first };
        all.insert(all.end(), parts.begin(), parts.end());
        all.push_back(last);
        return all;
    };
    size_t longestMiddle = 0;
    for (const std::string& part : middle)
        longestMiddle = std::max(longestMiddle, NSStringAdditions::characterCount(part));
    // Parts at or above the current length are truncated in each pass, and shorter ones wait until
    // the length reaches them. The passes stop at length 2.
    for (size_t length = longestMiddle; length >= 2; --length) {
        for (std::string& part : middle) {
            if (NSStringAdditions::characterCount(part) >= length)
                part = NSStringAdditions::stringByTruncatingWithEllipsis(part);
        }
        if (endsWidth + widthOfPathFromComponents_font(middle, font) <= width)
            return joined(withMiddle(middle));
    }
    if (middle.size() > 1) {
        // As a last middle step, only the first middle component is kept, with whatever truncation
        // it already has.
        middle.resize(1);
        if (endsWidth + widthOfPathFromComponents_font(middle, font) <= width)
            return joined(withMiddle(middle));
    }

    // Then the ends, as for two components, the whole path measured.
    for (size_t length = longerEnd(); length >= 1; --length) {
        shortenEnds(first, last, length);
        // After the middle stages, middle holds its truncated parts, or only its first part if
        // that step was reached.
        const std::vector<std::string> all = withMiddle(middle);
        if (widthOfPathFromComponents_font(all, font) <= width)
            return joined(all);
    }
    // No form fits, even with the ends cut down to length 1.
    return std::nullopt;
}
