#include "PHFetchResultChangeDetails.h"

#include <algorithm>

namespace platform {

std::vector<bool> keptInOrder(const std::vector<size_t>& newPositionsOfKept)
{
    // Patience sorting: tails[l] is the index (into the input) ending the best run of length l + 1.
    const size_t count = newPositionsOfKept.size();
    std::vector<size_t> tails;
    std::vector<size_t> previous(count, SIZE_MAX);
    for (size_t i = 0; i < count; ++i) {
        auto at = std::lower_bound(tails.begin(), tails.end(), newPositionsOfKept[i],
                                   [&](size_t tail, size_t value) { return newPositionsOfKept[tail] < value; });
        if (at != tails.begin())
            previous[i] = *(at - 1);
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    std::vector<bool> inOrder(count, false);
    for (size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = previous[i])
        inOrder[i] = true;
    return inOrder;
}

} // namespace platform
