#pragma once

#include "Image.h"
#include "ImageDrawing.h"
#include "PhotosSystem.h"
#include "PicturesLibrary.h"
#include "RunLoop.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace tavric::test {

// A pictures folder of the test's own as the shared library, its photos dated by their file
// times (one moment per day, in UTC), and the library's changes applied on request. The library
// watches no folder by itself: applyFileChanges() reads the events, as the watching thread would.
class MomentsPicturesFolder {
public:
    MomentsPicturesFolder()
    {
        environment.set("TZ", "UTC");
        tzset();
        std::filesystem::create_directories(root);
    }
    ~MomentsPicturesFolder() { close(); }

    // A small photo taken at `unixTime` (seconds) at `relativePath`.
    void writePhoto(const std::string& relativePath, int64_t unixTime)
    {
        const std::filesystem::path path = root / relativePath;
        std::filesystem::create_directories(path.parent_path());
        {
            std::ofstream file(path, std::ios::binary);
            file.write(reinterpret_cast<const char*>(jpegBytes().data()), std::streamsize(jpegBytes().size()));
        }
        const timespec times[2] = { { time_t(unixTime), 0 }, { time_t(unixTime), 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // `count` photos a day for `days` days ending on the day of `lastDay`, newest day last, each
    // day in its own folder.
    void writeDays(int days, int count, int64_t lastDay = firstDay + 1000 * day)
    {
        for (int d = 0; d < days; ++d) {
            const int64_t when = lastDay - int64_t(days - 1 - d) * day;
            for (int i = 0; i < count; ++i)
                writePhoto("day" + std::to_string(d) + "/p" + std::to_string(i) + ".jpg", when + i * 60);
        }
    }

    // Scans the folder and makes it the shared library.
    std::shared_ptr<platform::PicturesLibrary> open()
    {
        library = platform::PicturesLibrary::libraryAtRoot(root.string(), platform::PicturesLibrary::FileEventThread::None);
        // Folders are watched by the scans made once someone observes.
        library->registerChangeObserver(m_watching);
        library->fetchAssetsWithOptions(nullptr);
        library->waitUntilScanned();
        platform::setSharedPicturesLibraryForTesting(library);
        return library;
    }
    // The file events since the last call become one change, delivered to the observers.
    void applyFileChanges()
    {
        library->readFileEvents();
        platform::RunLoop::main().advance(platform::PicturesLibrary::fileEventGathering);
        library->waitUntilScanned();
    }
    void close()
    {
        if (!library)
            return;
        library->waitUntilScanned();
        platform::setSharedPicturesLibraryForTesting(nullptr);
        library.reset();
        platform::RunLoop::main().advance(platform::PicturesLibrary::fileEventGathering);
    }

    static constexpr int64_t day = 86400;
    // 2020-01-01 12:00 UTC.
    static constexpr int64_t firstDay = 1577880000;

    ScopedEnvironment environment;
    TemporaryFolder folder;
    std::filesystem::path root = folder / "Pictures";
    std::shared_ptr<platform::PicturesLibrary> library;

private:
    class NoObserver : public platform::PHPhotoLibraryChangeObserver {
        void photoLibraryDidChange(const platform::PHChange&) override { }
    };
    std::shared_ptr<NoObserver> m_watching = std::make_shared<NoObserver>();

    static const platform::Data& jpegBytes()
    {
        static const platform::Data bytes = [] {
            auto image = platform::Image::imageWithPixels(8, 8, std::vector<uint8_t>(8 * 8 * 4, 120), platform::ImageAlphaInfo::NoneSkipLast);
            return platform::uprightJPEGRepresentation(*image, 0.8f).value();
        }();
        return bytes;
    }
};

// Sets the photo system's generation for one test and puts the default back.
class ScopedPhotosGeneration {
public:
    explicit ScopedPhotosGeneration(platform::PhotosSystemGeneration generation) { platform::setPhotosSystemGeneration(generation); }
    ~ScopedPhotosGeneration() { platform::setPhotosSystemGeneration(platform::PhotosSystemGeneration::FromVersion14); }
};

} // namespace tavric::test
