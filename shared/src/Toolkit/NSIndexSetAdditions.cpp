/*
 * Turns each index of a set, in ascending order, into an index path whose item is that index in
 * the given section.
 */
#include "NSIndexSetAdditions.h"

std::vector<platform::NSIndexPath> NSIndexSetAdditions::indexPathsFromIndexesWithSection(const platform::NSIndexSet& indexes,
                                                                                         uint64_t section)
{
    std::vector<platform::NSIndexPath> paths;
    indexes.enumerateIndexesUsingBlock([&](uint64_t index) {
        paths.push_back(platform::NSIndexPath::indexPathForItem_inSection(index, section));
        return true;
    });
    return paths;
}
