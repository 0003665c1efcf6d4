#pragma once

#include <string>

// An item of an indexed table page: grouped into the collation's sections and sorted by its name.
class Indexable {
public:
    virtual ~Indexable() = default;
    virtual std::string indexableName() const = 0;
};
