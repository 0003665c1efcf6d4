#pragma once

#include <functional>
#include <string>

namespace platform {

// Tests: asked with the destination of every atomic write of the file manager
// (writeDataAtomically and its kin) before its bytes go out; a non-zero errno value fails that
// write with it, as a full or read-only disk would, and leaves what was at the destination. An
// empty function ends it. Any thread.
void setAtomicWriteFailureForTesting(std::function<int(const std::string& destination)> failure);

} // namespace platform
