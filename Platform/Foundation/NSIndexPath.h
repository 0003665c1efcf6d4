#pragma once

#include <compare>
#include <cstdint>

namespace platform {

// A position in a sectioned list: a section and an item (tables call the item a row). A value;
// ordered by section, then item.
struct NSIndexPath {
    uint64_t section = 0;
    uint64_t item = 0;

    static NSIndexPath indexPathForItem_inSection(uint64_t item, uint64_t section) { return { section, item }; }
    static NSIndexPath indexPathForRow_inSection(uint64_t row, uint64_t section) { return { section, row }; }
    uint64_t row() const { return item; }

    auto operator<=>(const NSIndexPath&) const = default;
};

} // namespace platform
