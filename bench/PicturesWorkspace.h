#pragma once

// A pictures folder of 20 000 small JPEGs with EXIF dates on 2 000 days in 200 folders
// (scripts/make-pictures-library.py), made once per process in a private temporary folder, or the
// folder TAVRIC_BENCH_PICTURES names (made before, so that runs share it). The scratch folder goes
// when the process ends.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

struct PicturesWorkspace {
    std::filesystem::path scratch;
    std::filesystem::path pictures;

    explicit PicturesWorkspace(const std::string& prefix)
    {
        std::string made = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(made.data()))
            std::abort();
        scratch = made;
        if (const char* given = std::getenv("TAVRIC_BENCH_PICTURES")) {
            pictures = given;
            return;
        }
        pictures = scratch / "Pictures";
        const std::string command = "python3 '" TAVRIC_SOURCE_DIR "/scripts/make-pictures-library.py' '" + pictures.string() + "' 20000 200";
        if (std::system(command.c_str()) != 0)
            std::abort();
    }
    ~PicturesWorkspace() { std::filesystem::remove_all(scratch); }
    PicturesWorkspace(const PicturesWorkspace&) = delete;
    PicturesWorkspace& operator=(const PicturesWorkspace&) = delete;
};
