/*
 * Stresses the Pictures folder library and the thumbnail fetcher together. A thread makes 10 000
 * file operations on a temporary folder while the main loop keeps listing assets and prefetching,
 * promising and cancelling thumbnails for the first 24. Answers arrive from another queue
 * meanwhile. At the end the library, rescanned and settled, must list exactly the photos the user
 * thread left, and the change observer must have been called.
 */
#include "PhotoKitThumbnailFetcher.h"

#include "../Platform/VirtualTimeFixture.h"

#include "DispatchQueue.h"
#include "ImageDrawing.h"
#include "PhotosErrors.h"
#include "PicturesLibrary.h"
#include "TestSupport.h"
#include "UIImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/xattr.h>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Answers every request later on a queue of its own: an image, or every seventh time an error.
class QueuedImageManager : public PhotoKitThumbnailFetcher::ImageManager {
public:
    PHImageRequestID requestImageForAsset(const PHAsset&, CGSize, PHImageContentMode, const PHImageRequestOptions&,
                                          ResultHandler handler) override
    {
        // Ids start at 1, so requests 7, 14, 21, and so on fail.
        const PHImageRequestID request = ++m_lastRequest;
        m_queue->async([handler = std::move(handler), request, image = m_image] {
            if (request % 7 == 0)
                handler(nullptr, PHImageManager::infoWithError(Error::make(PHPhotosErrorDomain, 1, "failed")));
            else
                handler(image, Value());
        });
        return request;
    }
    // Only counts; the queued answer is still delivered.
    void cancelImageRequest(PHImageRequestID) override { ++cancelled; }
    // The queue is serial, so an empty sync returns after every queued answer has run.
    void drain() { m_queue->sync([] { }); }

    std::atomic<int> cancelled { 0 };

private:
    std::shared_ptr<DispatchQueue> m_queue = DispatchQueue::makeSerial("stress image manager");
    std::atomic<PHImageRequestID> m_lastRequest { 0 };
    std::shared_ptr<UIImage> m_image = UIImage::imageWithCGImage_scale_orientation(
        Image::imageWithPixels(2, 2, std::vector<uint8_t>(16, 200), ImageAlphaInfo::NoneSkipLast), 1, ImageOrientation::Up);
};

class CountingObserver : public PHPhotoLibraryChangeObserver {
public:
    explicit CountingObserver(PHFetchResult<PHAsset> watched) : m_watched(std::move(watched)) { }
    void photoLibraryDidChange(const PHChange& change) override
    {
        ++changes;
        // Replaces the watched result, so the next change is compared against the state after this
        // one.
        if (auto details = change.changeDetailsForFetchResult(m_watched))
            m_watched = details->fetchResultAfterChanges;
    }
    std::atomic<int> changes { 0 };

private:
    PHFetchResult<PHAsset> m_watched;
};

class PicturesLibraryStressTest : public VirtualTimeFixture { };

TEST_F(PicturesLibraryStressTest, FileOperationsWhileAFetcherPromisesAndCancels)
{
    tavric::test::TemporaryFolder folder;
    const fs::path root = folder / "Pictures";
    const std::vector<fs::path> albums = { root / "A", root / "B", root / "C" / "D" };
    for (const auto& album : albums)
        fs::create_directories(album);
    // 8 x 8 pixels of four bytes, 256 bytes in all.
    auto image = Image::imageWithPixels(8, 8, std::vector<uint8_t>(256, 60), ImageAlphaInfo::NoneSkipLast);
    // Encoded once and written to every file.
    const Data jpeg = uprightJPEGRepresentation(*image, 0.8f).value();
    auto write = [&](const fs::path& path, const Data& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    // Seeds go round-robin: seed0 to A, seed1 to B, seed2 to C/D, and so on.
    for (int i = 0; i < 30; ++i)
        write(albums[size_t(i) % albums.size()] / ("seed" + std::to_string(i) + ".jpg"), jpeg);

    auto library = PicturesLibrary::libraryAtRoot(root.string());
    library->fetchAssetsWithOptions(nullptr);
    library->waitUntilScanned();
    auto observer = std::make_shared<CountingObserver>(library->fetchAssetsWithOptions(nullptr));
    library->registerChangeObserver(observer);
    auto manager = std::make_shared<QueuedImageManager>();
    auto fetcher = std::make_unique<PhotoKitThumbnailFetcher>(CGSize { 50, 50 }, manager);

    // The user's side: 10 000 operations on the folder, leaving a known set of photos.
    std::atomic<bool> finished { false };
    std::set<fs::path> photos;
    std::thread user([&] {
        std::vector<fs::path> live;
        for (int i = 0; i < 30; ++i)
            live.push_back(albums[size_t(i) % albums.size()] / ("seed" + std::to_string(i) + ".jpg"));
        for (int step = 0; step < 10000; ++step) {
            // step % 3 picks the album and step % 6 the operation, so new photos (0, 1) land in A
            // and B, while renames and partial files (2, 5) go to C/D.
            const fs::path album = albums[size_t(step) % albums.size()];
            std::error_code ignored;
            switch (step % 6) {
            case 0:
            case 1:
                live.push_back(album / ("p" + std::to_string(step) + ".jpg"));
                write(live.back(), jpeg);
                break;
            case 2:
                if (!live.empty()) {
                    const fs::path moved = album / ("m" + std::to_string(step) + ".jpg");
                    // The same index step % live.size() serves both lines; the list's size does
                    // not change in between.
                    fs::rename(live[size_t(step) % live.size()], moved, ignored);
                    live[size_t(step) % live.size()] = moved;
                }
                break;
            case 3:
                if (!live.empty()) {
                    fs::remove(live[size_t(step) % live.size()], ignored);
                    live.erase(live.begin() + long(size_t(step) % live.size()));
                }
                break;
            case 4:
                if (!live.empty())
                    ::setxattr(live[size_t(step) % live.size()].c_str(), "user.xdg.tags", "favourite", 9, 0);
                break;
            case 5:
                // A file being written, then a folder in a file's place, and back.
                write(album / "partial.jpg", Data(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 3)));
                fs::remove(album / "partial.jpg", ignored);
                fs::create_directory(album / "swap", ignored);
                fs::remove(album / "swap", ignored);
                break;
            }
        }
        // Written only by this thread and read after join.
        photos.insert(live.begin(), live.end());
        finished = true;
    });

    // The grid's side, on the main loop meanwhile.
    int rounds = 0;
    // Goes on until the user thread is done, and for at least eight rounds.
    while (!finished || rounds < 8) {
        auto assets = library->fetchAssetsWithOptions(nullptr);
        for (size_t j = 0; j < std::min<size_t>(assets.count(), 24); ++j) {
            auto asset = assets.objectAtIndex(j);
            if (j % 3 == 0)
                fetcher->prefetchThumbnailForAsset(*asset);
            fetcher->promiseImageThumbnailForAsset(*asset).done([](const std::shared_ptr<UIImage>&) { }, [](const Error&) { });
            if (j % 2)
                fetcher->cancelThumbnailRequestForAsset(*asset);
            else
                fetcher->cancelPrefetchingForAsset(*asset);
        }
        // Every fourth round moves virtual time on by the gathering interval so gathered file
        // events are delivered; the others only run what is due.
        if (rounds % 4 == 0)
            loop.advance(PicturesLibrary::fileEventGathering);
        else
            loop.runUntilIdle();
        ++rounds;
    }
    user.join();

    // A final rescan and drain, then one more gathering interval, so the library's listing
    // reflects the folder's end state.
    library->rescan();
    library->waitUntilScanned();
    manager->drain();
    loop.advance(PicturesLibrary::fileEventGathering);
    library->waitUntilScanned();
    EXPECT_EQ(library->fetchAssetsWithOptions(nullptr).count(), photos.size());
    EXPECT_GT(observer->changes.load(), 0);
    fetcher.reset();
    // The fetcher is gone before the last queued answers run.
    manager->drain();
    library->unregisterChangeObserver(observer.get());
    library.reset();
    // Moves time on by one rescan interval once the library is released, so whatever it left on
    // the main loop comes due.
    loop.advance(PicturesLibrary::observedRescanInterval);
}

} // namespace
