#pragma once

#include "LeftoverFileStore.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

// Removes what earlier runs left behind when they ended without cleaning up (a crash, a kill, a
// power cut), never anything a live process may still be writing. The application calls it once
// at start-up; it may run on a background queue. Any thread.
//
// It removes:
// - in the temporary root (temporaryDirectoryRoot()), the temporary folders of processes that are
//   gone, with everything in them (mask snapshots, disk-cached originals, recompressed textures);
// - in each of `foldersWritten` and the folders below it, the temporary files of atomic writes
//   (NSFileManager::writeDataAtomically) whose writer is gone;
// - through each store, the files its index does not know (LeftoverFileStore).
// A folder or file counts as its writer's only by the name WriterProcess gave it, and is removed
// only when that process certainly no longer runs (WriterProcess::State::Gone) and nothing holds
// the flock its writer takes on it; anything else, and anything that is not a plain file or
// folder of this user, is left alone. Symbolic links are never followed, except a link that is
// itself one of `foldersWritten`.
class LeftoverFileCleaner {
public:
    static LeftoverRemoval removeLeftovers(const std::vector<std::string>& foldersWritten,
                                           const std::vector<std::shared_ptr<LeftoverFileStore>>& stores = {});
};

} // namespace platform
