#pragma once

// For the fuzz targets whose reader takes a file: a folder of the process's own inside the private
// temporary directory, so that parallel fuzzing jobs never share a file, removed when the run ends.

#include "NSFileManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz_input {

// Makes the folder, named after the target, once; later calls answer the same folder.
inline const std::string& ownFolder(const char* targetName)
{
    // Never destroyed, so that it is still there when the exit handler runs.
    static const std::string* folder = [targetName] {
        auto* made = new std::string(platform::NSTemporaryDirectory() + targetName + "-XXXXXX");
        if (!::mkdtemp(made->data()))
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*folder, ignored);
        });
        return made;
    }();
    return *folder;
}

// Writes the input as the whole file; no atomic write, which would flush every run to disk.
inline void writeWholeFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || (size > 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
        std::abort();
}

} // namespace fuzz_input
