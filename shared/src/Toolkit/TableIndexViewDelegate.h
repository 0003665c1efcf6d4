#pragma once

#include <cstdint>

class TableIndexView;

// Told when a finger on an index strip reaches a new section.
class TableIndexViewDelegate {
public:
    virtual ~TableIndexViewDelegate() = default;
    virtual void tableIndexView_didSwipeToSection(TableIndexView& indexView, uint64_t section) = 0;
};
