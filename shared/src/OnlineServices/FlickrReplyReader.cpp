/*
 * Walks a reply's mapped dictionaries by element name. It records in a flag, read by the caller
 * afterwards, each step where the wanted kind is absent; a missing entry is only null and never
 * sets the flag. The static helpers check what reply text may become: counts by digit and range,
 * addresses by scheme and characters, and sizes as finite numbers. The size-list helpers pick the
 * full-size and cover entries and stop at the first mismatch. A reader holds a reference to its
 * root, so the reply must outlive it.
 */
#include "FlickrReplyReader.h"

#include "URLScheme.h"

#include <array>
#include <cmath>
#include <cstdlib>

using platform::Value;

const Value* FlickrReplyReader::find(std::initializer_list<const char*> path)
{
    return findIn(&m_root, path);
}

const Value* FlickrReplyReader::findIn(const Value* element, std::initializer_list<const char*> path)
{
    // Each name is one step down. For example, {"photos", "total"} on {"photos": {"total": "5"}}
    // ends at "5".
    for (const char* name : path) {
        if (!element)
            return nullptr;
        // A dictionary is required only to step further; the entry at the end of the path is
        // returned whatever its kind.
        if (!element->isDictionary()) {
            m_mismatched = true;
            return nullptr;
        }
        // An absent name gives null, which the next turn of the loop or the return passes on
        // without setting the flag.
        element = element->find(name);
    }
    return element;
}

const std::string* FlickrReplyReader::text(const Value* element, const char* name)
{
    // The attribute is one step below the element, so a null element or a non-dictionary element
    // is handled by findIn.
    const Value* value = findIn(element, { name });
    if (!value)
        return nullptr;
    if (!value->isString()) {
        m_mismatched = true;
        return nullptr;
    }
    return value->asString();
}

std::vector<const Value*> FlickrReplyReader::elements(const Value* list)
{
    std::vector<const Value*> entries;
    if (!list)
        return entries;
    if (list->isDictionary()) {
        entries.push_back(list);
    } else if (const auto* array = list->asArray()) {
        entries.reserve(array->size());
        for (const Value& entry : *array) {
            if (!entry.isDictionary()) {
                m_mismatched = true;
                // One bad entry drops the whole list, so the caller never works on part of it.
                return {};
            }
            entries.push_back(&entry);
        }
    }
    return entries;
}

std::optional<int64_t> FlickrReplyReader::checkedCount(std::string_view text)
{
    // Eleven or more digits can never be in range, and this bound keeps the running sum far inside
    // int64. Leading zeros pass: "0000000005" gives 5.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    int64_t count = 0;
    for (char c : text) {
        // Signs, blanks, dots and exponents are all rejected here.
        if (c < '0' || c > '9')
            return std::nullopt;
        count = count * 10 + (c - '0');
    }
    // For example, "2147483648" has ten digits but is one above the limit.
    if (count > maximumCount)
        return std::nullopt;
    return count;
}

std::optional<uint64_t> FlickrReplyReader::photosTotal(FlickrReplyReader& reader, const Value& response)
{
    const std::string* total = reader.text(reader.findIn(&response, { "photos" }), "total");
    if (!total)
        return std::nullopt;
    if (auto count = checkedCount(*total))
        return uint64_t(*count);
    return std::nullopt;
}

std::optional<std::string> FlickrReplyReader::httpsURL(std::string_view text)
{
    constexpr std::string_view prefix = "https://";
    // The text must have scheme https, be longer than the prefix, and have "://" at offset 5,
    // right after the five scheme letters. The text is returned exactly as given.
    if (!platform::urlHasScheme(text, "https") || text.size() <= prefix.size() || text.substr(5, 3) != "://")
        return std::nullopt;
    // Each byte at or below a space, and DEL, rejects the address; bytes above 0x7f pass.
    for (char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            return std::nullopt;
    const char hostStart = text[prefix.size()];
    if (hostStart == '/' || hostStart == '?' || hostStart == '#' || hostStart == ':' || hostStart == '@')
        return std::nullopt;
    return std::string(text);
}

std::string FlickrReplyReader::descriptionForLog(const Value& reply)
{
    constexpr size_t limit = 2000;
    std::string text = reply.description();
    // The text is cut to 2000 bytes plus "...", and the cut may fall inside a multi-byte
    // character.
    if (text.size() > limit) {
        text.resize(limit);
        text += "...";
    }
    return text;
}

float FlickrReplyReader::sideLength(const std::string* text)
{
    if (!text || text->empty())
        return 0;
    char* end = nullptr;
    // strtof reads a leading number and ignores the rest: "640px" reads 640, and "abc" gives 0.
    // "inf", "nan" and "-5" fail the check below and read as 0.
    const float value = std::strtof(text->c_str(), &end);
    if (!std::isfinite(value) || value < 0)
        return 0;
    return value;
}

std::optional<std::string> FlickrReplyReader::fullsizeURLFromSizes(FlickrReplyReader& reader,
                                                                  const std::vector<const Value*>& sizes)
{
    static constexpr std::array labels { "Large 2048", "Original", "Large 1600", "Large", "Medium 800",
                                         "Medium 640", "Medium", "Small 320", "Small" };
    // Label order outranks list order: a "Large 2048" anywhere in the list beats a "Large" that
    // comes earlier.
    for (const char* label : labels) {
        for (const Value* entry : sizes) {
            const std::string* entryLabel = reader.text(entry, "label");
            // A mismatch on any entry ends the whole choice with nothing.
            if (reader.mismatched())
                return std::nullopt;
            if (!entryLabel || *entryLabel != label)
                continue;
            if (*entryLabel == "Original") {
                const std::string* width = reader.text(entry, "width");
                const std::string* height = reader.text(entry, "height");
                if (reader.mismatched())
                    return std::nullopt;
                // An "Original" of 4000 by 3000 is passed over, and a later "Original" entry in
                // the list is still tried before "Large 1600". A missing width or height is not
                // held against the entry.
                if ((width && Value::stringIntegerValue(*width) > largestOriginalSide)
                    || (height && Value::stringIntegerValue(*height) > largestOriginalSide))
                    continue;
            }
            const std::string* source = reader.text(entry, "source");
            if (reader.mismatched())
                return std::nullopt;
            if (source)
                if (auto url = httpsURL(*source))
                    return url;
            // Only the first entry of a label is used: if its source is missing or is not https,
            // later entries with the same label are not tried.
            break;
        }
    }
    return std::nullopt;
}

const Value* FlickrReplyReader::coverSizeEntry(FlickrReplyReader& reader, const std::vector<const Value*>& sizes,
                                               float threshold)
{
    const Value* smallestAbove = nullptr;
    float smallestArea = 0;
    const Value* largestSmallerSide = nullptr;
    // Starting below 0 means even a 0 by 0 entry can be the fallback, so a non-empty list without
    // a mismatch always gives an entry.
    float largestSide = -1;
    for (const Value* entry : sizes) {
        const float width = sideLength(reader.text(entry, "width"));
        const float height = sideLength(reader.text(entry, "height"));
        if (reader.mismatched())
            return nullptr;
        // The test is strict: a 640 by 640 entry is not above a threshold of 640. For example,
        // with threshold 150 and sizes 75x75, 240x180 and 500x375, the pick is 240x180, the
        // smaller area of the two above. With threshold 600 nothing is above, so 500x375 wins on
        // its smaller side of 375.
        if (width > threshold && height > threshold) {
            const float area = width * height;
            // The strict < here, and the > below, keep the earlier entry on ties.
            if (!smallestAbove || area < smallestArea) {
                smallestAbove = entry;
                smallestArea = area;
            }
        }
        const float smaller = std::min(width, height);
        if (smaller > largestSide) {
            largestSmallerSide = entry;
            largestSide = smaller;
        }
    }
    return smallestAbove ? smallestAbove : largestSmallerSide;
}
