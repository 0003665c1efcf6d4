#pragma once

#include "Error.h"
#include "PrivateDirectory.h"
#include "Value.h"

#include <cerrno>
#include <functional>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Files and folders as the platform's file manager offers them: atomic writes, whole-file reads,
// directory creation, removal, copying and listing. Session files, settings, caches and property
// lists are read and written through it. Failures are Errors in NSCocoaErrorDomain with the
// platform's codes (FoundationErrors.h); the description names the path and the system's reason,
// and userInfo holds "NSFilePath" and the errno as "NSPOSIXErrorCode".
class NSFileManager {
public:
    // The process-wide manager. It holds no state, so any thread may use it.
    static NSFileManager& defaultManager();

    // Replaces the file at `path` with `data` so that a reader sees either the old content or the
    // new, never a mix, even after a crash: the bytes go to a new temporary file beside the target
    // (named after this process, WriterProcess::temporaryFileTemplate, so that one a crash leaves
    // is found by LeftoverFileCleaner), are flushed to disk, and the temporary file is renamed over
    // the target. On any failure the temporary file is removed and the target is untouched. A new file is private to the user
    // (mode 0600); a replaced one keeps its permissions.
    bool writeDataAtomically(const platform::Data& data, const std::string& path, Error* error = nullptr);
    // The same, but the new file replaces the target only if the gate runs the replacement it is
    // handed (and that succeeds): a writer that may have been overtaken by a newer one checks,
    // under its own lock, that it is still wanted, and renames in the same breath. A gate that
    // declines leaves the target untouched and fails with ECANCELED.
    using ReplacementGate = std::function<bool(const std::function<bool()>& replace)>;
    bool writeDataAtomically(const platform::Data& data, const std::string& path, const ReplacementGate& gate,
                             Error* error = nullptr);
    // The same replacement without waiting for the disk, for files a crash may lose but a reader
    // must never see half-written (caches): after a crash the target may be empty or missing.
    bool writeDataAtomicallyWithoutSync(const platform::Data& data, const std::string& path, Error* error = nullptr);

    // The contents of the regular file at `path` (symbolic links followed), or nothing.
    std::optional<platform::Data> contentsAtPath(const std::string& path, Error* error = nullptr);

    bool fileExistsAtPath(const std::string& path) const;
    bool fileExistsAtPath(const std::string& path, bool* isDirectory) const;

    // Creates the directory; with intermediates, missing parents too, and an existing directory is
    // then no failure. Without them the parent must exist and the path must not.
    bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories, Error* error = nullptr);

    // Removes a file, a symbolic link (not its target) or a whole directory tree.
    bool removeItemAtPath(const std::string& path, Error* error = nullptr);

    // Copies a file or a directory tree (symbolic links are copied as links). Fails when something
    // exists at `destination` already; a copy that fails half-way is removed again.
    bool copyItemAtPath_toPath(const std::string& source, const std::string& destination, Error* error = nullptr);

    // The names in the directory, without "." and "..", sorted by byte value.
    std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path,
                                                                      Error* error = nullptr);

private:
    bool replaceFile(const platform::Data& data, const std::string& path, const ReplacementGate& gate, bool sync,
                     Error* error);

    NSFileManager() = default;
};

// This process's private temporary directory, with a trailing "/": a folder of its own, named
// after the process (WriterProcess) and held with flock while the process lives, inside the
// user's temporary root: "$XDG_RUNTIME_DIR/tavric" when XDG_RUNTIME_DIR names a directory owned
// by the user, otherwise "tavric-<uid>" under $TMPDIR (or /tmp). Each is checked before it is
// used: a real directory (not a symbolic link), owned by the user, mode 0700; a root that fails
// the check is not used, and a fresh mkdtemp one ("tavric-XXXXXX") takes its place. A folder
// that is removed or tampered with is replaced by a new one, and a forked child makes its own.
// LeftoverFileCleaner removes the folders of processes that are gone. Throws
// NamedException("NSInternalInconsistencyException") when no private directory can be made.
std::string NSTemporaryDirectory();

// The root NSTemporaryDirectory() makes its folder in (without a trailing "/"), where the folders
// of the user's other processes are too; empty while the directory is overridden for testing or
// none can be made.
std::string temporaryDirectoryRoot();

// A base directory of the user's (XDG): the environment variable when it holds an absolute path
// (a relative one is ignored, as the convention asks), else `fallbackUnderHome` under the home
// folder ($HOME when absolute, else the password database). Empty when there is no home either.
std::string userBaseDirectory(const char* variable, const char* fallbackUnderHome);

// Writes every byte to the open file `fd`, going on after short writes and interruptions; false
// (errno set) when the file takes no more.
bool writeAllToFileDescriptor(int fd, std::span<const uint8_t> bytes);

// Makes `directory` (mode 0700) unless it exists, and answers whether it is then a private directory.
bool makePrivateDirectory(const std::string& directory);

// The folder `path` names a file in: what comes before its last "/" ("/" for a file at the root,
// "." for a bare name).
std::string parentDirectory(const std::string& path);

// The file manager's error for a write of `path` that failed with `err` (an errno value), so that
// a caller writing files of its own reports them in the same words: the write error code for it
// and "Could not write "<path>": <reason>.". Always false, for the caller to return.
bool failedWrite(Error* error, const std::string& path, int err);

// Calls `call` (a system call answering -1 and errno) again for as long as a signal interrupts it.
template<typename Call>
auto retryOnEINTR(Call call)
{
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// Makes NSTemporaryDirectory() answer `directory` (a trailing "/" is added when missing).
// An empty string ends the override (and a root set for testing) and forgets the directory chosen
// so far, so the next call chooses again from the environment.
void setTemporaryDirectoryForTesting(std::string directory);

// Makes NSTemporaryDirectory() make its process folder in `root` (made when missing) instead of
// the user's root, and forgets the folder chosen so far; an empty string goes back to the
// environment. An override set with setTemporaryDirectoryForTesting still comes first.
void setTemporaryDirectoryRootForTesting(std::string root);

} // namespace platform
