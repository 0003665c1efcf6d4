#pragma once

#include <cstdint>

namespace platform {

// What a sweep for leftover files removed.
struct LeftoverRemoval {
    uint64_t files = 0;
    uint64_t bytes = 0;

    LeftoverRemoval& operator+=(const LeftoverRemoval& other)
    {
        files += other.files;
        bytes += other.bytes;
        return *this;
    }
};

// A store that keeps files under an index of its own (the photo library) and alone can tell which
// of its files the index does not know: those of a change that a crash or a kill interrupted
// before the index took it. LeftoverFileCleaner asks each store it is given at start-up.
class LeftoverFileStore {
public:
    virtual ~LeftoverFileStore() = default;
    // Removes the store's files that its index does not know, but only when no change is in
    // flight in any process; removes nothing (and says so in the log) when one is, or when the
    // index cannot be read.
    virtual LeftoverRemoval removeFilesUnknownToIndex() = 0;
};

} // namespace platform
