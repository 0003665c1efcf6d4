/*
 * Exercises PHImageManager's thumbnail path end to end. Assets backed by generated JPEGs are
 * requested through the fixture, every answer is recorded in Answers, and each test waits for the
 * thumbnailRequests queue to go idle before checking. The tests cover output sizes and EXIF
 * orientation, the memory cache and what empties it, and opportunistic degraded delivery. They
 * also cover the limit on decode threads with newest-first scheduling, and the freedesktop.org
 * shared thumbnail cache: its names, permissions, validation and replacement. A DecodeGate hook
 * holds decodes so that concurrency becomes deterministic.
 */
#include "FreedesktopThumbnailCache.h"
#include "ImageEncoder.h"
#include "JPEGTestSupport.h"
#include "NSNotificationCenter.h"
#include "PHAsset.h"
#include "PHImageManager.h"
#include "PHImageThumbnailRequests.h"
#include "PNGThumbnailReader.h"
#include "PhotosErrors.h"
#include "SystemLog.h"
#include "TestSupport.h"
#include "UIApplicationMemoryWarning.h"
#include "UIImage.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using namespace tavric::test;
using platform::CGSize;
using platform::FreedesktopThumbnailCache;
using platform::PHAsset;
using platform::PHImageContentMode;
using platform::PHImageManager;
using platform::PHImageRequestOptions;
using platform::PHImageRequestOptionsDeliveryMode;
using platform::PHImageRequestOptionsResizeMode;
using platform::UIImage;
using platform::Value;

namespace fs = std::filesystem;

// A photo of the library: a JPEG of the quadrant picture, known to the asset by its upright size.
std::shared_ptr<PHAsset> photoAsset(const fs::path& path, uint32_t width, uint32_t height, int exifOrientation = 0)
{
    EXPECT_TRUE(writeQuadrantJPEGWithOrientation(path, width, height, exifOrientation));
    // EXIF orientations 5 to 8 swap the axes, so the record is given the upright size while the
    // file keeps its stored size; for example, 600×400 with orientation 6 is recorded as 400×600.
    const bool turned = exifOrientation >= 5;
    platform::PhotoLibraryAssetRecord record;
    // The identifier comes from the file name, so a test that needs separate assets in one folder
    // must use separate file names.
    record.localIdentifier = "asset:" + path.filename().string();
    record.pixelWidth = turned ? height : width;
    record.pixelHeight = turned ? width : height;
    platform::PhotoLibraryResourceRecord resource;
    resource.uniformTypeIdentifier = "public.jpeg";
    resource.path = path.string();
    record.resources.push_back(resource);
    return PHAsset::assetWithRecordForTesting(record);
}

// What the handler was given, each call recorded with whether it came inside the request call.
struct Answers {
    struct Answer {
        std::shared_ptr<UIImage> image;
        Value info;
        // True when the handler ran while request() was still inside the manager's call, which
        // marks an answer delivered synchronously from the memory cache.
        bool insideCall;
        bool onCallingThread;
    };
    std::mutex mutex;
    std::vector<Answer> answers;
    // Atomic because the handler reads it on decode threads while the test thread writes it.
    std::atomic<bool> calling { false };
    // Captured when the Answers object is built, so it must be built on the thread that makes the
    // requests.
    std::thread::id caller = std::this_thread::get_id();

    PHImageManager::ImageResultHandler handler()
    {
        return [this](std::shared_ptr<UIImage> image, const Value& info) {
            // Answers can arrive on decode threads at the same time as last() or count() run on
            // the test thread.
            std::lock_guard lock(mutex);
            answers.push_back({ std::move(image), info, calling.load(), std::this_thread::get_id() == caller });
        };
    }
    Answer last()
    {
        std::lock_guard lock(mutex);
        // With no answer yet, this returns a default Answer holding a null image, so
        // ASSERT_TRUE(image) fails cleanly instead of reading past the end.
        return answers.empty() ? Answer {} : answers.back();
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return answers.size();
    }
};

class PHImageManagerThumbnailTest : public testing::Test {
protected:
    PHImageManager& manager(int decodes = 4)
    {
        // Built lazily. `decodes` only matters on the call that builds the manager; the third
        // value is 32 << 20 = 33554432.
        if (!m_manager)
            m_manager = std::make_unique<PHImageManager>(PHImageManager::Configuration { cacheDirectory().string(), decodes, size_t(32) << 20 });
        return *m_manager;
    }
    // The next manager() call builds a new manager over the same cache directory, so the disk
    // cache survives and the memory cache starts empty, as it would in a new process.
    void freshManager() { m_manager.reset(); }
    fs::path cacheDirectory() const { return folder / "cache" / "thumbnails"; }

    platform::PHImageRequestID request(const PHAsset& asset, Answers& answers, CGSize size = { 150, 150 },
                                       PHImageContentMode mode = PHImageContentMode::AspectFill, PHImageRequestOptions options = highQuality())
    {
        // The flag is raised only around the manager call, so any answer that arrives within the
        // call is recorded with insideCall set.
        answers.calling = true;
        const auto identifier = manager().requestImageForAsset_targetSize_contentMode_options_resultHandler(asset, size, mode, options,
                                                                                                             answers.handler());
        answers.calling = false;
        return identifier;
    }
    static PHImageRequestOptions highQuality()
    {
        PHImageRequestOptions options;
        // With HighQualityFormat the tests expect exactly one answer per request.
        options.deliveryMode = PHImageRequestOptionsDeliveryMode::HighQualityFormat;
        options.resizeMode = PHImageRequestOptionsResizeMode::Fast;
        options.networkAccessAllowed = true;
        return options;
    }
    // Answers are checked only after this, because decodes finish on other threads.
    void waitUntilIdle() { manager().thumbnailRequests().waitUntilIdle(); }

    TemporaryFolder folder;

private:
    std::unique_ptr<PHImageManager> m_manager;
};

// The colour at the centre of a quarter of the image (0 top left, 1 top right, 2 bottom left, 3 bottom right).
std::array<int, 3> quarterColour(const UIImage& image, int quarter)
{
    const auto& pixels = *image.CGImage();
    // Samples at one quarter or three quarters of each side; for 225×150 and quarter 1, x = 675/4
    // = 168 and y = 150/4 = 37.
    const uint32_t x = pixels.pixelWidth() * (quarter % 2 ? 3 : 1) / 4;
    const uint32_t y = pixels.pixelHeight() * (quarter / 2 ? 3 : 1) / 4;
    const uint8_t* p = pixels.pixel(x, y);
    // The first three channel bytes of the pixel are read as red, green and blue.
    return { p[0], p[1], p[2] };
}

bool near(std::array<int, 3> a, std::array<int, 3> b)
{
    for (int i = 0; i < 3; ++i) {
        // Allows 40 per channel, so JPEG compression loss still matches the pure colours.
        if (std::abs(a[i] - b[i]) > 40)
            return false;
    }
    return true;
}

// ---- Sizes and orientation ---------------------------------------------------------------------

TEST_F(PHImageManagerThumbnailTest, ImagesComeUprightAtTheSizeTheContentModeAsksFor)
{
    struct Case {
        const char* what;
        uint32_t width, height;
        int orientation;
        CGSize target;
        PHImageContentMode mode;
        PHImageRequestOptionsResizeMode resize;
        uint32_t expectedWidth, expectedHeight;
    };
    // Fill scales the shorter side to the target: 600×400 gives 400→150, so 225×150. Fit scales
    // the longer side: 600→150, so 150×100. Exact crops to 150×150. 60×40 is already smaller and
    // is kept as is. The EXIF 6 image is upright at 400×600 and becomes 150×225. 1200×800 filled
    // to 400 gives 600×400.
    const Case cases[] = {
        { "fill covers the target", 600, 400, 0, { 150, 150 }, PHImageContentMode::AspectFill, PHImageRequestOptionsResizeMode::Fast, 225, 150 },
        { "fit stays inside", 600, 400, 0, { 150, 150 }, PHImageContentMode::AspectFit, PHImageRequestOptionsResizeMode::Fast, 150, 100 },
        { "exact fill is cut to the target", 600, 400, 0, { 150, 150 }, PHImageContentMode::AspectFill, PHImageRequestOptionsResizeMode::Exact, 150, 150 },
        { "never enlarged", 60, 40, 0, { 150, 150 }, PHImageContentMode::AspectFill, PHImageRequestOptionsResizeMode::Fast, 60, 40 },
        { "turned a quarter (EXIF 6)", 600, 400, 6, { 150, 150 }, PHImageContentMode::AspectFill, PHImageRequestOptionsResizeMode::Fast, 150, 225 },
        { "larger than the disk cache's folders", 1200, 800, 0, { 400, 400 }, PHImageContentMode::AspectFill, PHImageRequestOptionsResizeMode::Fast, 600, 400 },
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Each case gets its own file and therefore its own asset, so no case can be answered from
        // an earlier case's cached image.
        auto asset = photoAsset(folder / ("case" + std::to_string(index++) + ".jpg"), test.width, test.height, test.orientation);
        Answers answers;
        PHImageRequestOptions options = highQuality();
        options.resizeMode = test.resize;
        request(*asset, answers, test.target, test.mode, options);
        waitUntilIdle();
        ASSERT_EQ(answers.count(), 1u);
        const auto answer = answers.last();
        ASSERT_TRUE(answer.image) << answer.info.description();
        // A fresh decode is delivered on a decode thread, never on the thread that asked.
        EXPECT_FALSE(answer.onCallingThread);
        EXPECT_EQ(answer.image->CGImage()->pixelWidth(), test.expectedWidth);
        EXPECT_EQ(answer.image->CGImage()->pixelHeight(), test.expectedHeight);
        EXPECT_EQ(answer.image->imageOrientation(), platform::ImageOrientation::Up);
        // Stored quadrants red, green / blue, white; EXIF 6 turns them clockwise: blue, red / white, green.
        const std::array<int, 3> red { 255, 0, 0 }, green { 0, 255, 0 }, blue { 0, 0, 255 };
        if (test.orientation == 6) {
            EXPECT_TRUE(near(quarterColour(*answer.image, 0), blue));
            EXPECT_TRUE(near(quarterColour(*answer.image, 1), red));
        } else {
            EXPECT_TRUE(near(quarterColour(*answer.image, 0), red));
            EXPECT_TRUE(near(quarterColour(*answer.image, 1), green));
        }
    }
}

// ---- The memory cache --------------------------------------------------------------------------

TEST_F(PHImageManagerThumbnailTest, AnImageInTheMemoryCacheIsHandedOverInsideTheCallUntilTheMemoryWarningOrTheFileChanges)
{
    const fs::path path = folder / "photo.jpg";
    auto asset = photoAsset(path, 600, 400);
    Answers first;
    // The first request decodes the photo and leaves the result in the memory cache.
    request(*asset, first);
    waitUntilIdle();
    ASSERT_TRUE(first.last().image);

    Answers second;
    const auto identifier = request(*asset, second);
    ASSERT_EQ(second.count(), 1u);
    EXPECT_TRUE(second.last().insideCall);
    // The same object is handed back, and the unchanged decode count below shows the photo was not
    // decoded a second time.
    EXPECT_EQ(second.last().image, first.last().image);
    EXPECT_EQ(second.last().info[platform::PHImageResultRequestIDKey].integerValue(), identifier);
    EXPECT_EQ(manager().thumbnailRequests().decodeCount(), 1u);

    // Another size of the same photo is another image.
    Answers otherSize;
    request(*asset, otherSize, { 60, 60 });
    waitUntilIdle();
    EXPECT_FALSE(otherSize.answers.front().onCallingThread);

    // The memory warning empties the memory cache to 0 bytes, so the next request is not answered
    // during the call and has to decode again.
    platform::NSNotificationCenter::defaultCenter().postNotificationName(platform::UIApplicationDidReceiveMemoryWarningNotification, nullptr);
    EXPECT_EQ(manager().thumbnailRequests().memoryCacheBytes(), 0u);
    Answers afterWarning;
    request(*asset, afterWarning);
    EXPECT_EQ(afterWarning.count(), 0u);
    waitUntilIdle();
    EXPECT_TRUE(afterWarning.last().image);

    // The file rewritten (another modification time): the image kept for the old one is not it.
    struct timeval times[2] = { { 1'000'000'000, 0 }, { 1'000'000'000, 0 } };
    // Sets both the access and modification times to one fixed value that differs from when the
    // file was written.
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
    Answers changed;
    request(*asset, changed);
    EXPECT_EQ(changed.count(), 0u);
    waitUntilIdle();
    EXPECT_TRUE(changed.last().image);
}

TEST_F(PHImageManagerThumbnailTest, OpportunisticDeliveryFirstHandsOverAnotherSizeItHoldsMarkedDegraded)
{
    auto asset = photoAsset(folder / "photo.jpg", 600, 400);
    Answers small;
    // Places a 40×40 result in the memory cache for this asset.
    request(*asset, small, { 40, 40 });
    waitUntilIdle();

    PHImageRequestOptions options = highQuality();
    options.deliveryMode = PHImageRequestOptionsDeliveryMode::Opportunistic;
    Answers answers;
    // Opportunistic mode first hands over the cached 40×40 inside the call, marked degraded, and
    // then delivers the full 225×150 result once it is decoded.
    request(*asset, answers, { 150, 150 }, PHImageContentMode::AspectFill, options);
    ASSERT_EQ(answers.count(), 1u);
    EXPECT_TRUE(answers.last().insideCall);
    EXPECT_TRUE(answers.last().info[platform::PHImageResultIsDegradedKey].boolValue());
    waitUntilIdle();
    ASSERT_EQ(answers.count(), 2u);
    EXPECT_FALSE(answers.last().info[platform::PHImageResultIsDegradedKey].boolValue());
    EXPECT_EQ(answers.last().image->CGImage()->pixelHeight(), 150u);
}

// ---- Decode threads, order and cancellation ----------------------------------------------------

// Holds each decode of a path in `held` until it is released; records the order decodes start in.
struct DecodeGate {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> held;
    std::vector<std::string> started;

    std::function<void(const std::string&)> hook()
    {
        // Runs when a decode starts. It records the file name, wakes any waiter, and blocks while
        // that name is held; the wait releases the mutex so that release() can run.
        return [this](const std::string& path) {
            std::unique_lock lock(mutex);
            started.push_back(fs::path(path).filename().string());
            changed.notify_all();
            changed.wait(lock, [&] { return !held.contains(fs::path(path).filename().string()); });
        };
    }
    void release(const std::string& name)
    {
        std::lock_guard lock(mutex);
        held.erase(name);
        changed.notify_all();
    }
    bool waitForStarts(size_t count)
    {
        std::unique_lock lock(mutex);
        // The 30-second bound turns a decode that never starts into a failed check rather than a
        // hang.
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return started.size() >= count; });
    }
};

TEST_F(PHImageManagerThumbnailTest, AtMostFourDecodesRunNewestRequestFirstAndACancelledWaitingRequestIsNeverDecoded)
{
    DecodeGate gate;
    std::vector<std::shared_ptr<PHAsset>> assets;
    for (int index = 0; index < 9; ++index)
        assets.push_back(photoAsset(folder / ("p" + std::to_string(index) + ".jpg"), 64, 48));
    // Holding the first four files occupies every one of the manager's four decode threads.
    gate.held = { "p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg" };
    manager().thumbnailRequests().setDecodeStartHookForTesting(gate.hook());
    // A failed check returns early: the held decodes must not outlive the gate they wait on.
    struct ReleaseAtExit {
        DecodeGate& gate;
        std::function<void()> waitUntilIdle;
        // Declared after `gate`, so it is destroyed first. It releases every held decode and waits
        // for the queue to drain, so no decode thread touches the gate after it is gone.
        ~ReleaseAtExit()
        {
            {
                std::lock_guard lock(gate.mutex);
                gate.held.clear();
                gate.changed.notify_all();
            }
            waitUntilIdle();
        }
    } releaseAtExit { gate, [this] { waitUntilIdle(); } };

    std::vector<Answers> answers(9);
    std::vector<platform::PHImageRequestID> identifiers;
    for (int index = 0; index < 4; ++index)
        identifiers.push_back(request(*assets[index], answers[index]));
    // All four threads are busy before requests 4 to 8 are queued, so the order of the rest
    // depends only on scheduling.
    ASSERT_TRUE(gate.waitForStarts(4));
    for (int index = 4; index < 9; ++index)
        identifiers.push_back(request(*assets[index], answers[index]));
    // Five wait behind the four held decodes; one of them is cancelled while it waits.
    manager().cancelImageRequest(identifiers[6]);
    // Only the four held decodes have started; the other five, including the cancelled p6, are
    // still waiting.
    EXPECT_EQ(manager().thumbnailRequests().decodeCount(), 4u);

    // One decode thread freed takes the newest request, then the next newest.
    gate.release("p0.jpg");
    ASSERT_TRUE(gate.waitForStarts(8));
    {
        std::lock_guard lock(gate.mutex);
        EXPECT_EQ(std::vector<std::string>(gate.started.begin() + 4, gate.started.end()),
                  (std::vector<std::string> { "p8.jpg", "p7.jpg", "p5.jpg", "p4.jpg" }));
    }
    // A request cancelled while it is decoded finishes but does not answer.
    manager().cancelImageRequest(identifiers[1]);
    for (const char* name : { "p1.jpg", "p2.jpg", "p3.jpg" })
        gate.release(name);
    waitUntilIdle();
    // Nine requests minus the cancelled p6, which was never decoded, gives 8 decodes.
    EXPECT_EQ(manager().thumbnailRequests().decodeCount(), 8u);
    for (int index = 0; index < 9; ++index)
        EXPECT_EQ(answers[index].count(), index == 6 || index == 1 ? 0u : 1u) << index;
}

// ---- The freedesktop.org thumbnail cache -------------------------------------------------------

namespace freedesktop {

std::string glibURI(const std::string& path)
{
    GError* error = nullptr;
    // GLib's answer is the reference. On failure, the failure is recorded, the error is freed, and
    // an empty URI is returned.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        ADD_FAILURE() << (error ? error->message : "g_filename_to_uri failed");
        g_clear_error(&error);
        return {};
    }
    std::string result(uri);
    g_free(uri);
    return result;
}

std::string glibThumbnailName(const std::string& uri)
{
    // The freedesktop.org thumbnail name is the MD5 hex digest of the URI followed by .png.
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.c_str(), -1);
    std::string name = std::string(digest) + ".png";
    g_free(digest);
    return name;
}

// A thumbnail PNG as another program would write it.
platform::Data thumbnailPNG(uint32_t width, uint32_t height, std::array<uint8_t, 3> colour, std::vector<platform::PNGTextEntry> texts)
{
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    // Every pixel is the same colour with its fourth byte set to 255, so any sampled point shows
    // that colour.
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = colour[0];
        pixels[i + 1] = colour[1];
        pixels[i + 2] = colour[2];
        pixels[i + 3] = 255;
    }
    auto png = platform::ImageEncoder::PNGRepresentation(pixels.data(), width, height, size_t(width) * 4,
                                                         platform::EncoderPixelLayout::RGBXSkipLast, 6, nullptr, texts);
    EXPECT_TRUE(png);
    // On encoding failure the check above fails, and an empty Data is returned so the caller can
    // continue.
    return png.value_or(platform::Data());
}

mode_t modeOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // Keeps only the permission and special bits, so the result can be compared with 0600 and
    // 0700.
    return status.st_mode & 07777;
}

} // namespace freedesktop

TEST(FreedesktopThumbnailCacheTest, FileNamesAreTheOnesGLibBasedFileManagersUse)
{
    // One file name made of every byte from 1 to 255 except '/', so every byte that needs escaping
    // is compared with GLib's URI.
    std::string everyByte = "/pictures/";
    for (int byte = 1; byte < 256; ++byte) {
        if (byte != '/')
            everyByte += char(byte);
    }
    const std::string paths[] = {
        "/home/ann/Pictures/holiday.jpg",
        "/home/ann/Pictures/Summer 2024/IMG #1 (copy) 100%.jpg",
        "/home/ann/Pictures/a?b&c=d+e,f;g@h:i$j!k'l*m~n[o]p{q}r|s`t^u\\v\"w<x>y.jpg",
        "/home/ann/Pictures/Zoë/東京/😀.heic",
        "/home/ann/Pictures/latin1-\xe9\xe8.jpg", // not UTF-8
        everyByte,
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::string uri = FreedesktopThumbnailCache::fileURIForPath(path);
        EXPECT_EQ(uri, freedesktop::glibURI(path));
        EXPECT_EQ(FreedesktopThumbnailCache::thumbnailFileNameForURI(uri), freedesktop::glibThumbnailName(uri));
    }
    // A known vector, for a machine without GLib's answer to compare with.
    EXPECT_EQ(FreedesktopThumbnailCache::thumbnailFileNameForURI("file:///home/jens/photos/me.png"), "c6ee772d9e49320e97ec29a7eb5b1697.png");
}

TEST_F(PHImageManagerThumbnailTest, ThumbnailsAreSharedWithFileManagersThroughTheCache)
{
    // The space in the folder and file names forces percent-escaping in the URI that the file name
    // is hashed from.
    const fs::path photo = folder / "Pictures" / "Summer 2024" / "IMG 1.jpg";
    fs::create_directories(photo.parent_path());
    auto asset = photoAsset(photo, 600, 400);
    Answers answers;
    request(*asset, answers);
    waitUntilIdle();
    ASSERT_TRUE(answers.last().image);

    // 225 x 150 is made from the "large" thumbnail, stored where GLib-based programs look for it.
    const std::string uri = freedesktop::glibURI(photo);
    const fs::path stored = cacheDirectory() / "large" / freedesktop::glibThumbnailName(uri);
    ASSERT_TRUE(fs::exists(stored));
    // The thumbnail is readable by its owner only, and so are the cache folders that lead to it.
    EXPECT_EQ(freedesktop::modeOf(stored), 0600u);
    EXPECT_EQ(freedesktop::modeOf(cacheDirectory()), 0700u);
    EXPECT_EQ(freedesktop::modeOf(cacheDirectory() / "large"), 0700u);
    // The large thumbnail's longer side is 256: 600×400 scaled gives 400×256/600 ≈ 170.7, stored
    // as 171.
    const auto read = platform::PNGThumbnailReader::read(readFileBytes(stored), 256, nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->image->pixelWidth(), 256u);
    EXPECT_EQ(read->image->pixelHeight(), 171u);
    struct stat status {};
    ASSERT_EQ(::stat(photo.c_str(), &status), 0);
    EXPECT_EQ(read->texts.at("Thumb::URI"), uri);
    // Thumb::MTime is the photo's modification time in whole seconds, and Thumb::Size is its size
    // in bytes, both as stat reports them.
    EXPECT_EQ(read->texts.at("Thumb::MTime"), std::to_string(status.st_mtim.tv_sec));
    EXPECT_EQ(read->texts.at("Thumb::Size"), std::to_string(status.st_size));
    // One entry only, so the thumbnail was written in full before it appeared under its final
    // name.
    for (const auto& entry : fs::directory_iterator(cacheDirectory() / "large"))
        EXPECT_EQ(entry.path(), stored) << "no temporary file is left";

    // A fresh process finds it without decoding the photo.
    freshManager();
    Answers again;
    request(*asset, again);
    waitUntilIdle();
    EXPECT_EQ(manager().thumbnailRequests().diskCacheHitCount(), 1u);
    ASSERT_TRUE(again.last().image);
    EXPECT_EQ(again.last().image->CGImage()->pixelHeight(), 150u);

    // One that a file manager wrote (no size stated) is used as it is: drawn magenta here.
    freshManager();
    fs::create_directories(cacheDirectory() / "normal");
    // A 128×85 PNG with no Thumb::Size and an unmistakable colour, so the result shows that the
    // cached thumbnail was used instead of a decode of the photo.
    writeFileBytes(cacheDirectory() / "normal" / freedesktop::glibThumbnailName(uri),
                   freedesktop::thumbnailPNG(128, 85, { 255, 0, 255 }, { { "Thumb::URI", uri }, { "Thumb::MTime", std::to_string(status.st_mtim.tv_sec) } }));
    Answers fromFileManager;
    request(*asset, fromFileManager, { 64, 64 });
    waitUntilIdle();
    ASSERT_TRUE(fromFileManager.last().image);
    EXPECT_EQ(quarterColour(*fromFileManager.last().image, 0), (std::array<int, 3> { 255, 0, 255 }));
}

TEST_F(PHImageManagerThumbnailTest, CachedThumbnailsThatDoNotAgreeWithThePhotoAreIgnoredAndReplaced)
{
    const fs::path photo = folder / "photo.jpg";
    auto asset = photoAsset(photo, 600, 400);
    struct stat status {};
    ASSERT_EQ(::stat(photo.c_str(), &status), 0);
    const std::string uri = freedesktop::glibURI(photo);
    const std::string time = std::to_string(status.st_mtim.tv_sec);
    const std::string size = std::to_string(status.st_size);
    const platform::Data valid = freedesktop::thumbnailPNG(256, 171, { 255, 0, 255 }, { { "Thumb::URI", uri }, { "Thumb::MTime", time } });
    const fs::path stored = cacheDirectory() / "large" / freedesktop::glibThumbnailName(uri);
    struct Case {
        const char* what;
        platform::Data bytes;
        bool link = false;
    };
    // Every case must be rejected: there is no disk hit, the result shows the photo's red top-left
    // quadrant, and a regular file with the right Thumb::MTime replaces the stored one.
    const Case cases[] = {
        { "not a PNG", bytesOf("this is not a picture at all") },
        { "cut short", platform::Data(valid.begin(), valid.begin() + long(valid.size() / 2)) },
        { "larger than its folder's size", freedesktop::thumbnailPNG(300, 200, { 255, 0, 255 }, { { "Thumb::URI", uri }, { "Thumb::MTime", time } }) },
        { "another file's URI", freedesktop::thumbnailPNG(256, 171, { 255, 0, 255 }, { { "Thumb::URI", uri + "x" }, { "Thumb::MTime", time } }) },
        { "another modification time", freedesktop::thumbnailPNG(256, 171, { 255, 0, 255 }, { { "Thumb::URI", uri }, { "Thumb::MTime", time + "1" } }) },
        { "a time that is not a number", freedesktop::thumbnailPNG(256, 171, { 255, 0, 255 }, { { "Thumb::URI", uri }, { "Thumb::MTime", time + "x" } }) },
        { "no modification time", freedesktop::thumbnailPNG(256, 171, { 255, 0, 255 }, { { "Thumb::URI", uri } }) },
        { "another size", freedesktop::thumbnailPNG(256, 171, { 255, 0, 255 }, { { "Thumb::URI", uri }, { "Thumb::MTime", time }, { "Thumb::Size", size + "0" } }) },
        { "a link to a valid thumbnail", valid, true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // A fresh manager each time, so no case can be answered from the memory cache of a
        // previous case.
        freshManager();
        fs::create_directories(stored.parent_path());
        // Removes the previous case's file or link before the new one is written.
        fs::remove(stored);
        if (test.link) {
            writeFileBytes(folder / "elsewhere.png", test.bytes);
            fs::create_symlink(folder / "elsewhere.png", stored);
        } else {
            writeFileBytes(stored, test.bytes);
        }
        Answers answers;
        request(*asset, answers);
        waitUntilIdle();
        EXPECT_EQ(manager().thumbnailRequests().diskCacheHitCount(), 0u);
        ASSERT_TRUE(answers.last().image);
        EXPECT_TRUE(near(quarterColour(*answers.last().image, 0), { 255, 0, 0 })) << "the photo's own pixels";
        // The photo's thumbnail took its place.
        EXPECT_FALSE(fs::is_symlink(stored));
        const auto read = platform::PNGThumbnailReader::read(readFileBytes(stored), 256, nullptr);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->texts.at("Thumb::MTime"), time);
    }
}

TEST_F(PHImageManagerThumbnailTest, AFolderThatCannotBeWrittenIsLoggedOnceAndThumbnailsStillCome)
{
    // A plain file at folder/cache prevents the cache directories from being created.
    writeFileBytes(folder / "cache", bytesOf("a file where the cache folder would be"));
    platform::SystemLogCapture log;
    for (const char* name : { "a.jpg", "b.jpg" }) {
        auto asset = photoAsset(folder / name, 600, 400);
        Answers answers;
        request(*asset, answers);
        waitUntilIdle();
        ASSERT_TRUE(answers.last().image);
    }
    // Two photos fail to be stored, but the problem is logged only once.
    EXPECT_EQ(log.count("Thumbnails are not kept in"), 1u);
}

TEST_F(PHImageManagerThumbnailTest, APhotoThatCannotBeDecodedAnswersAnErrorOnceWithoutRetrying)
{
    const fs::path path = folder / "broken.jpg";
    // A file that looks like the start of a JPEG but cannot be decoded.
    writeFileBytes(path, bytesOf("\xff\xd8\xff\xe0 not really a JPEG"));
    platform::PhotoLibraryAssetRecord record;
    record.localIdentifier = "broken";
    record.pixelWidth = 600;
    record.pixelHeight = 400;
    platform::PhotoLibraryResourceRecord resource;
    resource.uniformTypeIdentifier = "public.jpeg";
    resource.path = path.string();
    record.resources.push_back(resource);
    auto asset = PHAsset::assetWithRecordForTesting(record);

    Answers answers;
    request(*asset, answers);
    waitUntilIdle();
    ASSERT_EQ(answers.count(), 1u);
    EXPECT_FALSE(answers.last().image);
    const auto error = PHImageManager::errorInInfo(answers.last().info);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, platform::PHPhotosErrorDomain);
    EXPECT_EQ(manager().thumbnailRequests().decodeCount(), 1u);
    // The decode is counted once, and no large folder is created, so nothing is written to the
    // disk cache for a failed decode.
    EXPECT_FALSE(fs::exists(cacheDirectory() / "large"));

    // A missing file fails inside the library's queue too, never on the caller's thread.
    fs::remove(path);
    Answers missing;
    request(*asset, missing);
    waitUntilIdle();
    ASSERT_EQ(missing.count(), 1u);
    EXPECT_FALSE(missing.last().onCallingThread);
    EXPECT_FALSE(missing.last().image);
}

} // namespace

namespace {

TEST(PNGThumbnailReaderTest, ReadsThePixelsAndTheTextsOfEachKindOfTextChunk)
{
    const auto corpus = testDataDirectory() / "fuzz/corpus/PNGThumbnailReader";
    struct Case {
        const char* file;
        uint32_t width, height;
        const char* key;
        const char* text;
    };
    // The file names point to a tEXt, a zTXt and an iTXt chunk, one text chunk kind in each case.
    const Case cases[] = {
        { "rgb-texts.png", 16, 12, "Thumb::URI", "file:///home/ann/Pictures/a%20b.jpg" },
        { "rgba-ztxt.png", 8, 8, "Thumb::URI", "file:///tmp/x.jpg" },
        { "grey-itxt.png", 5, 9, "Thumb::MTime", "1" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.file);
        std::string failure;
        const auto read = platform::PNGThumbnailReader::read(readFileBytes(corpus / test.file), 256, &failure);
        ASSERT_TRUE(read) << failure;
        EXPECT_EQ(read->image->pixelWidth(), test.width);
        EXPECT_EQ(read->image->pixelHeight(), test.height);
        EXPECT_EQ(read->texts.at(test.key), test.text);
        // A maximum of 4 is smaller than each image's sides, so read returns nothing.
        EXPECT_FALSE(platform::PNGThumbnailReader::read(readFileBytes(corpus / test.file), 4, &failure)) << "larger than asked for";
    }
}

} // namespace
