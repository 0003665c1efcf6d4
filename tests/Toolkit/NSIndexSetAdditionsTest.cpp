/*
 * Checks that indexPathsFromIndexesWithSection gives one index path per index, all in the given
 * section and ordered by ascending row whatever the insertion order, and nothing for an empty set.
 */
#include "NSIndexSetAdditions.h"

#include <gtest/gtest.h>

using platform::NSIndexPath;
using platform::NSIndexSet;

namespace {

TEST(NSIndexSetAdditionsTest, IndexPathsFollowTheIndexesInOneSection)
{
    NSIndexSet set;
    for (uint64_t index : { 9, 0, 4, 5 })
        set.addIndex(index);
    const std::vector<NSIndexPath> expected { { 3, 0 }, { 3, 4 }, { 3, 5 }, { 3, 9 } };
    EXPECT_EQ(NSIndexSetAdditions::indexPathsFromIndexesWithSection(set, 3), expected);
    EXPECT_EQ(expected[1].row(), 4u);
    EXPECT_TRUE(NSIndexSetAdditions::indexPathsFromIndexesWithSection(NSIndexSet(), 0).empty());
}

} // namespace
