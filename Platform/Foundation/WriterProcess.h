#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace platform {

// Names that tie a temporary file or folder to the process writing it, so that the start-up
// cleanup (LeftoverFileCleaner) can tell what a crashed or killed run left behind from what a live
// process is still writing. A process is named "p<pid>s<start>b<boot>": its pid, the time it
// started in clock ticks since boot (from /proc) and the first eight hex digits of the boot's
// identifier. A pid that is reused after its process ended comes with another start time, and a
// name from an earlier boot has another boot identifier, so a name never passes for a process
// other than the one that made it. Any thread.
class WriterProcess {
public:
    enum class State {
        Running, // the named process runs
        Gone, // it certainly does not: no such pid, a pid with another start time, another boot
        Unknown, // /proc could not tell (not mounted, unreadable): treat as running
    };

    // This process's name; after a fork, the child's own.
    static std::string currentName();
    // The name of another process of this boot, or nothing when /proc does not know it.
    static std::optional<std::string> nameOfProcess(pid_t pid);
    static State stateOfName(std::string_view name);

    // The mkstemp template for writing `targetName` atomically: "." + the name (cut to 180 bytes)
    // + ".tmp-" + this process's name + "-XXXXXX", which stays within NAME_MAX.
    static std::string temporaryFileTemplate(std::string_view targetName);
    // The writer's name in a file name made from temporaryFileTemplate, or nothing for any other name.
    static std::optional<std::string> writerOfTemporaryFile(std::string_view fileName);

    // The mkdtemp template of this process's temporary folder: its name + "-XXXXXX".
    static std::string temporaryFolderTemplate();
    // The writer's name in a folder name made from temporaryFolderTemplate, or nothing.
    static std::optional<std::string> writerOfTemporaryFolder(std::string_view folderName);

    // What the names are made of, read from the text of /proc files: the start time (field 22) in
    // that of /proc/<pid>/stat, and the first eight hex digits of /proc/sys/kernel/random/boot_id
    // (empty when it does not start with them).
    static std::optional<uint64_t> startTimeInProcStat(std::string_view statText);
    static std::string bootDigitsInBootId(std::string_view bootIdText);
};

} // namespace platform
