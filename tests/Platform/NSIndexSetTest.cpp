/*
 * Exercises NSIndexSet through its public calls: adding indexes and ranges, removing indexes,
 * asking for bounds and membership, and enumerating in ascending order until the callback returns
 * false. The expected contents show touching ranges merging and removals splitting them. indexesOf
 * flattens a set through enumeration, so each check compares whole contents at once.
 */
#include "NSIndexSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using platform::NSIndexSet;

namespace {

std::vector<uint64_t> indexesOf(const NSIndexSet& set)
{
    std::vector<uint64_t> indexes;
    // Returning true keeps the enumeration going, so the helper collects every index in the order
    // visited.
    set.enumerateIndexesUsingBlock([&](uint64_t index) {
        indexes.push_back(index);
        return true;
    });
    return indexes;
}

TEST(NSIndexSetTest, RangesMergeSplitAndEnumerateInOrder)
{
    NSIndexSet set;
    EXPECT_EQ(set.count(), 0u);
    EXPECT_EQ(set.firstIndex(), NSIndexSet::NSNotFound);
    EXPECT_EQ(set.lastIndex(), NSIndexSet::NSNotFound);

    set.addIndex(7);
    set.addIndexesInRange(2, 3); // 2 3 4
    set.addIndex(5);             // touches 4: one range 2..5
    set.addIndex(3);             // already there
    set.addIndexesInRange(9, 0); // nothing
    EXPECT_EQ(indexesOf(set), (std::vector<uint64_t> { 2, 3, 4, 5, 7 }));
    // Index 6 fills the only gap, so the set equals the contiguous range that starts at 2 with
    // length 6, which is 2 to 7.
    set.addIndex(6); // joins 2..5 and 7
    EXPECT_EQ(set, NSIndexSet::indexSetWithIndexesInRange(2, 6));

    set.removeIndex(4);
    set.removeIndex(2);
    // Removing an index that is not in the set leaves it unchanged.
    set.removeIndex(100);
    EXPECT_EQ(indexesOf(set), (std::vector<uint64_t> { 3, 5, 6, 7 }));
    EXPECT_TRUE(set.containsIndex(5));
    EXPECT_FALSE(set.containsIndex(4));
    EXPECT_EQ(set.firstIndex(), 3u);
    EXPECT_EQ(set.lastIndex(), 7u);

    // Enumeration stops when asked to.
    std::vector<uint64_t> firstTwo;
    set.enumerateIndexesUsingBlock([&](uint64_t index) {
        firstTwo.push_back(index);
        // After 3 the size is 1 and the block returns true; after 5 the size is 2 and it returns
        // false, so 6 and 7 are never visited.
        return firstTwo.size() < 2;
    });
    EXPECT_EQ(firstTwo, (std::vector<uint64_t> { 3, 5 }));

    // The union with another set, range by range; with itself, unchanged.
    NSIndexSet other = NSIndexSet::indexSetWithIndexesInRange(0, 2);
    other.addIndex(4);
    set.addIndexes(other);
    EXPECT_EQ(indexesOf(set), (std::vector<uint64_t> { 0, 1, 3, 4, 5, 6, 7 }));
    // A union with itself must neither duplicate nor drop anything.
    set.addIndexes(set);
    EXPECT_EQ(indexesOf(set), (std::vector<uint64_t> { 0, 1, 3, 4, 5, 6, 7 }));
}

TEST(NSIndexSetTest, AHugeRangeIsOneRangeAndStopsBelowNotFound)
{
    // Ten plus UINT64_MAX would overflow, so the range is expected to end just below NSNotFound,
    // holding NSNotFound - 10 indexes.
    const NSIndexSet set = NSIndexSet::indexSetWithIndexesInRange(10, UINT64_MAX);
    EXPECT_EQ(set.lastIndex(), NSIndexSet::NSNotFound - 1);
    EXPECT_EQ(set.count(), NSIndexSet::NSNotFound - 10);
    EXPECT_FALSE(set.containsIndex(NSIndexSet::NSNotFound));
    // NSNotFound itself is never stored.
    EXPECT_EQ(NSIndexSet::indexSetWithIndex(NSIndexSet::NSNotFound).count(), 0u);
}

} // namespace
