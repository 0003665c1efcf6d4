#pragma once

#include "../Toolkit/ToolkitFixture.h"

#include "DispatchQueue.h"
#include "ImageCache.h"
#include "JPEGTestSupport.h"
#include "PHAsset.h"
#include "PhotoKitAlbumPickerCollectionItem.h"
#include "PhotoKitAllMomentVC.h"
#include "PhotosSystem.h"
#include "PicturesLibrary.h"
#include "TestSupport.h"
#include "UIImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <sys/xattr.h>

namespace tavric::test {

// Image requests the test answers itself, when and with what it likes.
class ScriptedAlbumImageManager : public PhotoKitThumbnailFetcher::ImageManager {
public:
    struct Request {
        std::string identifier;
        platform::CGSize targetSize;
        ResultHandler handler;
    };
    platform::PHImageRequestID requestImageForAsset(const platform::PHAsset& asset, platform::CGSize targetSize, platform::PHImageContentMode,
                                                    const platform::PHImageRequestOptions&, ResultHandler handler) override
    {
        std::lock_guard guard(lock);
        requests.push_back({ asset.localIdentifier(), targetSize, std::move(handler) });
        return platform::PHImageRequestID(requests.size());
    }
    void cancelImageRequest(platform::PHImageRequestID) override { }

    std::vector<Request> taken()
    {
        std::lock_guard guard(lock);
        return std::exchange(requests, {});
    }

    std::mutex lock;
    std::vector<Request> requests;
};

// The album tree over a pictures folder of the test's own (photos written as small JPEGs, videos as
// a few bytes of MP4) and, beside it, the collections a folder never makes, described in JSON; a
// scripted image manager and a cover cache in the test's folder.
class AlbumTreeTest : public ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        environment.set("TZ", "UTC");
        tzset();
        ASSERT_TRUE(writeQuadrantJPEGWithOrientation(folder / "photo.jpg", 16, 12, 0));
        PhotoKitAlbumPickerCollectionItem::setImageManagerForTesting(images);
        PhotoKitAllMomentVC::setThumbnailImageManagerForTesting(images);
        cache = ImageCache::initWithDirectory((folder / "covers").string());
        PhotoKitAlbumPickerCollectionItem::setThumbnailImageCacheForTesting(cache);
    }
    void TearDown() override
    {
        drainQueues();
        if (library)
            library->waitUntilScanned();
        platform::setSharedPicturesLibraryForTesting(nullptr);
        PhotoKitAlbumPickerCollectionItem::setImageManagerForTesting(nullptr);
        PhotoKitAllMomentVC::setThumbnailImageManagerForTesting(nullptr);
        PhotoKitAlbumPickerCollectionItem::setThumbnailImageCacheForTesting(nullptr);
        library.reset();
        cache.reset();
        loop.advance(platform::PicturesLibrary::fileEventGathering);
        loop.runUntilIdle();
        ToolkitTest::TearDown();
    }

    void photo(const std::filesystem::path& relative, bool favourite = false)
    {
        const auto path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::copy_file(folder / "photo.jpg", path, std::filesystem::copy_options::overwrite_existing);
        if (favourite)
            ::setxattr(path.c_str(), "user.xdg.tags", "favourite", 9, 0);
    }
    void video(const std::filesystem::path& relative)
    {
        const auto path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::vector<char> movie = { 0, 0, 0, 24, 'f', 't', 'y', 'p', 'm', 'p', '4', '2', 0, 0, 0, 0, 'i', 's', 'o', 'm', 'm', 'p', '4', '2' };
        movie.resize(2048);
        std::ofstream(path, std::ios::binary).write(movie.data(), std::streamsize(movie.size()));
    }
    // Opens the library on the folder (with the JSON's collections, when given), scanned.
    void openLibrary(const std::string& json = {})
    {
        if (library) {
            library->waitUntilScanned();
            library.reset();
        }
        const auto index = folder / ("index-" + std::to_string(++libraries) + ".sqlite");
        if (!json.empty()) {
            std::string failure;
            ASSERT_TRUE(platform::PicturesLibrary::loadFixtureIntoIndex(index.string(), json, &failure)) << failure;
        }
        std::filesystem::create_directories(root);
        library = platform::PicturesLibrary::libraryAtRoot(root.string(), platform::PicturesLibrary::FileEventThread::None, index.string());
        library->fetchAssetsWithOptions(nullptr);
        library->waitUntilScanned();
        platform::setSharedPicturesLibraryForTesting(library);
    }
    // Lets the cover and count jobs given so far run, and what they post to the main queue.
    void drainQueues()
    {
        for (int round = 0; round < 2; ++round) {
            PhotoKitAlbumPickerCollectionItem::thumbnailRequestQueue().sync([] { });
            PhotoKitAlbumPickerCollectionItem::thumbnailUpdateQueue().sync([] { });
            PhotoKitAlbumPickerCollectionItem::photoCountRequestQueue().sync([] { });
            loop.runUntilIdle();
        }
    }
    // Keeps the three queues from starting anything given to them after this, until released:
    // the test then knows what the cells show when the jobs look.
    void holdQueues()
    {
        gate = std::make_shared<std::promise<void>>();
        auto opened = gate->get_future().share();
        for (auto* queue : { &PhotoKitAlbumPickerCollectionItem::thumbnailRequestQueue(), &PhotoKitAlbumPickerCollectionItem::thumbnailUpdateQueue(),
                             &PhotoKitAlbumPickerCollectionItem::photoCountRequestQueue() })
            queue->async([opened] { opened.wait(); });
    }
    void releaseQueues() { gate->set_value(); }
    // A flat image of the size in points at the screen's scale.
    static std::shared_ptr<platform::UIImage> imageOfSize(platform::CGSize points, uint8_t grey, double scale = 2)
    {
        const auto width = uint32_t(points.width * scale), height = uint32_t(points.height * scale);
        auto pixels = platform::Image::imageWithPixels(width, height, std::vector<uint8_t>(size_t(width) * height * 4, grey),
                                                       platform::ImageAlphaInfo::NoneSkipLast);
        return platform::UIImage::imageWithCGImage_scale_orientation(pixels, scale, platform::ImageOrientation::Up);
    }

    ScopedEnvironment environment;
    TemporaryFolder folder;
    std::filesystem::path root = folder / "Pictures";
    std::shared_ptr<platform::PicturesLibrary> library;
    std::shared_ptr<ScriptedAlbumImageManager> images = std::make_shared<ScriptedAlbumImageManager>();
    std::shared_ptr<ImageCache> cache;
    int libraries = 0;
    std::shared_ptr<std::promise<void>> gate;
};

} // namespace tavric::test
