#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace platform {

// A set of unsigned indexes, kept as sorted, disjoint, non-adjacent ranges, so a set made from a
// huge range costs no more than one index. A value; any thread.
class NSIndexSet {
public:
    static constexpr uint64_t NSNotFound = std::numeric_limits<uint64_t>::max();

    NSIndexSet() = default;
    static NSIndexSet indexSetWithIndex(uint64_t index)
    {
        NSIndexSet set;
        set.addIndex(index);
        return set;
    }
    // Indexes location ..< location + length; a range that would pass the largest index stops there.
    static NSIndexSet indexSetWithIndexesInRange(uint64_t location, uint64_t length)
    {
        NSIndexSet set;
        set.addIndexesInRange(location, length);
        return set;
    }

    void addIndex(uint64_t index) { addIndexesInRange(index, 1); }
    void addIndexesInRange(uint64_t location, uint64_t length)
    {
        if (length == 0 || location == NSNotFound)
            return;
        // NSNotFound is no index, so the last one a range may reach is the one below it.
        const uint64_t last = length - 1 > NSNotFound - 1 - location ? NSNotFound - 1 : location + length - 1;
        Range added { location, last };
        std::vector<Range> merged;
        merged.reserve(m_ranges.size() + 1);
        bool placed = false;
        for (const Range& range : m_ranges) {
            // Ranges that overlap or touch the new one join it.
            if (range.last + 1 < added.first) {
                merged.push_back(range);
            } else if (added.last + 1 < range.first) {
                if (!placed)
                    merged.push_back(added);
                placed = true;
                merged.push_back(range);
            } else {
                added.first = std::min(added.first, range.first);
                added.last = std::max(added.last, range.last);
            }
        }
        if (!placed)
            merged.push_back(added);
        m_ranges = std::move(merged);
    }
    void addIndexes(const NSIndexSet& other)
    {
        if (&other == this)
            return;
        for (const Range& range : other.m_ranges)
            addIndexesInRange(range.first, range.last - range.first + 1);
    }
    void removeIndex(uint64_t index)
    {
        std::vector<Range> kept;
        kept.reserve(m_ranges.size() + 1);
        for (const Range& range : m_ranges) {
            if (index < range.first || index > range.last) {
                kept.push_back(range);
                continue;
            }
            if (index > range.first)
                kept.push_back({ range.first, index - 1 });
            if (index < range.last)
                kept.push_back({ index + 1, range.last });
        }
        m_ranges = std::move(kept);
    }

    bool containsIndex(uint64_t index) const
    {
        return std::any_of(m_ranges.begin(), m_ranges.end(),
                           [&](const Range& range) { return range.first <= index && index <= range.last; });
    }
    uint64_t count() const
    {
        uint64_t total = 0;
        for (const Range& range : m_ranges)
            total += range.last - range.first + 1;
        return total;
    }
    uint64_t firstIndex() const { return m_ranges.empty() ? NSNotFound : m_ranges.front().first; }
    uint64_t lastIndex() const { return m_ranges.empty() ? NSNotFound : m_ranges.back().last; }

    // Calls `visit` with every index in ascending order until it returns false.
    template<typename Visit>
    void enumerateIndexesUsingBlock(Visit&& visit) const
    {
        for (const Range& range : m_ranges) {
            for (uint64_t index = range.first;; ++index) {
                if (!visit(index))
                    return;
                if (index == range.last)
                    break;
            }
        }
    }

    bool operator==(const NSIndexSet&) const = default;

private:
    struct Range {
        uint64_t first;
        uint64_t last;
        bool operator==(const Range&) const = default;
    };
    std::vector<Range> m_ranges;
};

} // namespace platform
