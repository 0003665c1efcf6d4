#pragma once

#include <cstddef>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// How a fetch result's list of objects changed: removed indexes in the old list's positions;
// inserted and changed indexes in the new list's; moves as (old index, new index) of objects kept
// whose order among the kept objects changed. Applying removals, then insertions, then moves to
// the old list gives the new one. Not incremental when the library could not tell what happened
// (its event queue overflowed, or it rescanned): then only the lists before and after count.
struct PHFetchResultChangeDetails {
    std::set<size_t> removedIndexes;
    std::set<size_t> insertedIndexes;
    std::set<size_t> changedIndexes;
    std::vector<std::pair<size_t, size_t>> moves;
    bool hasIncrementalChanges = true;

    bool hasMoves() const { return !moves.empty(); }

    // The details between two lists of identifiers (each identifier at most once per list);
    // `isChanged` tells whether an identifier present in both lists changed its object.
    template<typename IsChanged>
    static PHFetchResultChangeDetails between(const std::vector<std::string>& before, const std::vector<std::string>& after,
                                              IsChanged isChanged);
    static PHFetchResultChangeDetails between(const std::vector<std::string>& before, const std::vector<std::string>& after)
    {
        return between(before, after, [](const std::string&) { return false; });
    }
};

// Finds the kept objects that stay in order (a longest increasing run of their new positions) so
// that only the others count as moved.
std::vector<bool> keptInOrder(const std::vector<size_t>& newPositionsOfKept);

template<typename IsChanged>
PHFetchResultChangeDetails PHFetchResultChangeDetails::between(const std::vector<std::string>& before, const std::vector<std::string>& after,
                                                               IsChanged isChanged)
{
    PHFetchResultChangeDetails details;
    // A change mostly touches a few places in a long list: what both lists share at their start
    // and at their end is kept in order, and only what lies between is compared by identifier.
    size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    size_t suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix
           && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const size_t beforeEnd = before.size() - suffix, afterEnd = after.size() - suffix;

    std::unordered_map<std::string_view, size_t> newPosition;
    newPosition.reserve(afterEnd - prefix);
    for (size_t i = prefix; i < afterEnd; ++i)
        newPosition.emplace(after[i], i);
    std::vector<bool> keptAt(after.size(), true);
    for (size_t i = prefix; i < afterEnd; ++i)
        keptAt[i] = false;
    std::vector<size_t> oldOfKept, newOfKept;
    for (size_t i = prefix; i < beforeEnd; ++i) {
        auto found = newPosition.find(before[i]);
        if (found == newPosition.end()) {
            details.removedIndexes.insert(i);
            continue;
        }
        keptAt[found->second] = true;
        oldOfKept.push_back(i);
        newOfKept.push_back(found->second);
    }
    for (size_t i = 0; i < after.size(); ++i) {
        if (!keptAt[i])
            details.insertedIndexes.insert(i);
        else if (isChanged(after[i]))
            details.changedIndexes.insert(i);
    }
    const std::vector<bool> inOrder = keptInOrder(newOfKept);
    for (size_t k = 0; k < newOfKept.size(); ++k) {
        if (!inOrder[k])
            details.moves.emplace_back(oldOfKept[k], newOfKept[k]);
    }
    return details;
}

} // namespace platform
