#pragma once

#include "Value.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads the mapped "rsp" dictionaries of the photo-sharing service's browse replies (counts, set
// and tag lists, photo pages, size lists) for FlickrDataModel and the collection data sources.
// Every value comes from the network, so a reading never trusts a kind: where a dictionary is read
// and something else stands, the reader notes a mismatch (the caller then logs its "EXCEPTION"
// line and drops the reply) instead of reading on. Counts, addresses and sizes are checked here.
class FlickrReplyReader {
public:
    explicit FlickrReplyReader(const platform::Value& root) : m_root(root) { }

    // The entry at the path of element names, or null when one is missing. A step through
    // something that is not a single element (text, a repeated element) is a mismatch.
    const platform::Value* find(std::initializer_list<const char*> path);
    const platform::Value* findIn(const platform::Value* element, std::initializer_list<const char*> path);
    // An attribute's or "_text"'s text; null when missing, a mismatch when it is no text.
    const std::string* text(const platform::Value* element, const char* name);
    // The entries of a repeated element: an array's entries, a single element as one, anything
    // else (text, nothing) as none. An array entry that is no element is a mismatch.
    std::vector<const platform::Value*> elements(const platform::Value* list);

    bool mismatched() const { return m_mismatched; }

    // A photo count: a decimal integer of at most 10 digits in 0...2^31-1 (grid indices are
    // signed 32-bit). Anything else ("-1", "abc", "1e9", 20 digits) is no count.
    static std::optional<int64_t> checkedCount(std::string_view text);
    static constexpr int64_t maximumCount = 2147483647;
    // "photos"/"total" as a count; nothing when it is missing or no count.
    static std::optional<uint64_t> photosTotal(FlickrReplyReader& reader, const platform::Value& response);
    // The text when it is an https address with a host; file:, data:, http: and anything with
    // blanks or control characters are not, so they are never fetched.
    static std::optional<std::string> httpsURL(std::string_view text);
    // A reply as the log shows it, cut short: a reply can be megabytes long.
    static std::string descriptionForLog(const platform::Value& reply);
    // A size's side as the service writes it; what is no finite non-negative number reads as 0.
    static float sideLength(const std::string* text);

    // The full-size choice of a size list: the labels in order of preference, for each the first
    // entry of that label ("Original" above 2560 a side is passed over); a label whose entry has
    // no https "source" gives way to the next label. Nothing when no label gives an address.
    static std::optional<std::string> fullsizeURLFromSizes(FlickrReplyReader& reader,
                                                           const std::vector<const platform::Value*>& sizes);
    static constexpr int64_t largestOriginalSide = 2560;
    // The cover's entry of a size list, for covers of `threshold` pixels a side: among the
    // entries larger than it on both sides the smallest area, else the largest smaller side; the
    // earlier entry on ties. Null for an empty list.
    static const platform::Value* coverSizeEntry(FlickrReplyReader& reader,
                                                 const std::vector<const platform::Value*>& sizes, float threshold);

private:
    const platform::Value& m_root;
    bool m_mismatched = false;
};
