/*
 * Checks a path with lstat, so a symbolic link fails even when it points at a folder. The
 * effective user must own it, and every mode bit, setuid, setgid and sticky included, must equal
 * 0700.
 */
#include "PrivateDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool isPrivateDirectory(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 07777) == 0700;
}

} // namespace platform
