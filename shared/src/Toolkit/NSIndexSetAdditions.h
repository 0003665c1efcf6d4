#pragma once

#include "NSIndexPath.h"
#include "NSIndexSet.h"

#include <cstdint>
#include <vector>

// Operations the kit adds to the platform's index sets, for batch updates of collection views.
class NSIndexSetAdditions {
public:
    // One index path per index of the set, in ascending order, all in `section` (item = index).
    static std::vector<platform::NSIndexPath> indexPathsFromIndexesWithSection(const platform::NSIndexSet& indexes,
                                                                               uint64_t section);
};
