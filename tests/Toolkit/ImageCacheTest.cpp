/*
 * Exercises ImageCache against a temporary folder. Images are queued on the cache's write queue,
 * written as key-named .jpg files, and read back through hasImageForKey and imageForKey. Helpers
 * build solid-colour images, list and rewrite files, pin the main screen's scale, and hold the
 * write queue so queued images can be seen before they reach disk. The tests cover pending writes
 * and memory warnings, per-scale group folders, and removing a group under a live cache. They also
 * cover refusing anything but small regular JPEG files, encoding keys as file names, and reusing
 * pixel storage between reads.
 */
#include "ImageCache.h"

#include "DispatchQueue.h"
#include "ImageDrawing.h"
#include "NSNotificationCenter.h"
#include "TestSupport.h"
#include "UIApplicationMemoryWarning.h"
#include "UIImage.h"
#include "UIScreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include <sys/stat.h>

using platform::UIImage;

namespace {

std::shared_ptr<UIImage> solidImage(uint32_t width, uint32_t height, uint8_t red, uint8_t green, uint8_t blue)
{
    // Four bytes per pixel with the fourth always 255, so an 8x8 image is 256 bytes.
    std::vector<uint8_t> pixels;
    for (uint32_t i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), { red, green, blue, 255 });
    auto image = platform::Image::imageWithPixels(width, height, std::move(pixels), platform::ImageAlphaInfo::NoneSkipLast);
    // Scale 1 makes the image's size in points equal its pixel size.
    return UIImage::imageWithCGImage_scale_orientation(image, 1, platform::ImageOrientation::Up);
}

std::set<std::string> filesIn(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    // Recursive, and directories count as entries too, so a subfolder's own name appears alongside
    // its files.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.insert(std::filesystem::relative(entry.path(), folder).string());
    return names;
}

std::vector<uint8_t> fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Binary mode and a stream-buffer iterator give every byte unchanged until end of file.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the call returns.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Holds a cache's write queue until release(): what is queued meanwhile stays in memory.
class HeldWriteQueue {
public:
    explicit HeldWriteQueue(ImageCache& cache)
    {
        // Shared so the lambda below can hold a copyable handle to the same promise state.
        auto released = m_release.get_future().share();
        // The queue runs this blocker first, so every write queued after construction waits until
        // the promise is set.
        cache.writeQueue().async([released] { released.wait(); });
    }
    // Releasing on destruction keeps a failed assertion from leaving the queue blocked forever.
    ~HeldWriteQueue() { release(); }
    void release()
    {
        // A promise may be satisfied only once, so the flag makes an explicit release followed by
        // the destructor harmless.
        if (!m_released)
            m_release.set_value();
        m_released = true;
    }

private:
    std::promise<void> m_release;
    bool m_released = false;
};

class ScopedScreenScale {
public:
    explicit ScopedScreenScale(double scale) { platform::UIScreen::mainScreen().setScale(scale); }
    ~ScopedScreenScale() { platform::UIScreen::mainScreen().setScale(m_previous); }

private:
    // Default member initializers run before the constructor body, so this reads the scale before
    // the constructor replaces it.
    double m_previous = platform::UIScreen::mainScreen().scale();
};

class ImageCacheTest : public testing::Test {
protected:
    tavric::test::TemporaryFolder folder;
    std::filesystem::path cacheFolder = folder / "cache";
};

TEST_F(ImageCacheTest, AQueuedImageIsNotReadableUntilWrittenAndTheLaterOfTwoIsKept)
{
    auto cache = ImageCache::initWithDirectory(cacheFolder.string());
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->writeQueue().label(), "com.quillmoor.thumbnailwritequeue");
    // Held before queueing, so both images below stay waiting in memory.
    HeldWriteQueue held(*cache);
    cache->queueImage_withKey(solidImage(8, 8, 255, 0, 0), "k");
    cache->queueImage_withKey(solidImage(8, 8, 0, 0, 255), "k");
    // A pending image is not reported as present, even though it is already known to the cache.
    EXPECT_FALSE(cache->hasImageForKey("k"));
    EXPECT_FALSE(cache->imageForKey("k"));
    held.release();
    cache->waitUntilAllWritesFinished();

    // Two queued images under one key produce a single file.
    EXPECT_EQ(filesIn(cacheFolder), std::set<std::string>({ "k.jpg" }));
    auto image = cache->imageForKey("k");
    ASSERT_TRUE(image);
    // JPEG is lossy, so the centre pixel is checked against loose bounds that still tell blue (the
    // later image) from red.
    const uint8_t* pixel = image->CGImage()->pixel(4, 4);
    EXPECT_LT(pixel[0], 30);
    EXPECT_GT(pixel[2], 220);
}

TEST_F(ImageCacheTest, AMemoryWarningDropsTheImagesStillWaiting)
{
    auto cache = ImageCache::initWithDirectory(cacheFolder.string());
    ASSERT_TRUE(cache);
    HeldWriteQueue held(*cache);
    cache->queueImage_withKey(solidImage(8, 8, 255, 0, 0), "dropped");
    // Posted while the write is held, so the warning reaches the cache before "dropped" is
    // written.
    platform::NSNotificationCenter::defaultCenter().postNotificationName(
        platform::UIApplicationDidReceiveMemoryWarningNotification, nullptr);
    held.release();
    // Queued after the warning, so it must still be written.
    cache->queueImage_withKey(solidImage(8, 8, 255, 0, 0), "later");
    cache->waitUntilAllWritesFinished();

    EXPECT_FALSE(cache->hasImageForKey("dropped"));
    EXPECT_TRUE(cache->hasImageForKey("later"));
    EXPECT_EQ(filesIn(cacheFolder), std::set<std::string>({ "later.jpg" }));
}

TEST_F(ImageCacheTest, EachScreenScaleHasItsOwnGroupFolder)
{
    tavric::test::ScopedEnvironment environment;
    environment.set("XDG_CACHE_HOME", folder.path().string());
    const std::string plain = (folder / "Tavric" / "thumbs").string();
    const struct {
        double scale;
        std::string folder;
    } cases[] = { { 1, plain }, { 2, plain + "@2x" }, { 3, plain + "@3x" }, { 2.5, plain }, { 1.5, plain } };
    for (const auto& entry : cases) {
        ScopedScreenScale scale(entry.scale);
        EXPECT_EQ(ImageCache::cacheDirectoryForGroupName("thumbs"), entry.folder) << entry.scale;
    }

    // Declared outside the block so this cache outlives the scale-2 override that was active when
    // it was created.
    std::shared_ptr<ImageCache> atTwo;
    {
        ScopedScreenScale scale(2);
        atTwo = ImageCache::initWithGroupName("thumbs");
        ASSERT_TRUE(atTwo);
        atTwo->queueImage_withKey(solidImage(4, 4, 0, 255, 0), "cover");
        atTwo->waitUntilAllWritesFinished();
        EXPECT_TRUE(std::filesystem::exists(plain + "@2x/cover.jpg"));
    }
    ScopedScreenScale scale(3);
    auto atThree = ImageCache::initWithGroupName("thumbs");
    ASSERT_TRUE(atThree);
    EXPECT_EQ(atThree->directory(), plain + "@3x");
    // A cache opened at scale 3 sees only its own folder, so the scale-2 file is invisible to it.
    EXPECT_FALSE(atThree->hasImageForKey("cover"));
}

TEST_F(ImageCacheTest, ARemovedGroupLeavesALiveCacheWithoutFilesAndNeverFollowsALink)
{
    tavric::test::ScopedEnvironment environment;
    environment.set("XDG_CACHE_HOME", folder.path().string());
    ScopedScreenScale scale(1);
    auto cache = ImageCache::initWithGroupName("thumbs");
    ASSERT_TRUE(cache);
    cache->queueImage_withKey(solidImage(4, 4, 0, 255, 0), "cover");
    cache->waitUntilAllWritesFinished();

    ImageCache::removeCacheGroup("thumbs");
    // The group's folder is deleted while the cache object is still alive.
    EXPECT_FALSE(std::filesystem::exists(cache->directory()));
    // The key is still listed until a read fails; that failed read then forgets it.
    EXPECT_TRUE(cache->hasImageForKey("cover"));
    EXPECT_FALSE(cache->imageForKey("cover"));
    EXPECT_FALSE(cache->hasImageForKey("cover"));
    cache->queueImage_withKey(solidImage(4, 4, 0, 255, 0), "again");
    cache->waitUntilAllWritesFinished();
    // Writes after removal neither recreate the folder nor register the key.
    EXPECT_FALSE(cache->hasImageForKey("again"));
    EXPECT_FALSE(std::filesystem::exists(cache->directory()));

    // A group folder that is a link to somewhere else: only the link goes.
    const auto outside = folder / "outside";
    std::filesystem::create_directories(outside);
    tavric::test::writeTextFile(outside / "keep.jpg", "mine");
    // The group's path becomes a link to a folder outside the cache.
    std::filesystem::create_directory_symlink(outside, cache->directory());
    ImageCache::removeCacheGroup("thumbs");
    // symlink_status checks the link itself, so a dangling link left behind would still fail this
    // check.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(cache->directory())));
    EXPECT_TRUE(std::filesystem::exists(outside / "keep.jpg"));

    // A new cache on the same group recreates a real folder and works normally.
    auto renewed = ImageCache::initWithGroupName("thumbs");
    ASSERT_TRUE(renewed);
    renewed->queueImage_withKey(solidImage(4, 4, 0, 255, 0), "again");
    renewed->waitUntilAllWritesFinished();
    EXPECT_TRUE(renewed->imageForKey("again"));
}

// Whatever sits under a key's file name, a read never blocks, never follows a link and never
// loads more than a thumbnail's worth: the key is forgotten instead.
TEST_F(ImageCacheTest, OnlyRegularFilesOfAThumbnailsSizeAreRead)
{
    auto writer = ImageCache::initWithDirectory((folder / "source").string());
    writer->queueImage_withKey(solidImage(16, 16, 9, 9, 9), "good");
    writer->waitUntilAllWritesFinished();
    const auto good = folder / "source" / "good.jpg";
    // A valid small JPEG that the malformed variants below are built from.
    const std::vector<uint8_t> jpeg = fileBytes(good);

    // The frame header's size replaced: 5000 x 4000 pixels claimed by a file of a few hundred bytes.
    std::vector<uint8_t> claiming = jpeg;
    // Finds the first 0xFF,0xC0 byte pair and overwrites the four bytes after its length. Those
    // bytes become 4000 as 15,160 and 5000 as 19,136, high byte first; the pixel data is left as
    // it was.
    for (size_t i = 0; i + 9 < claiming.size(); ++i) {
        if (claiming[i] == 0xFF && claiming[i + 1] == 0xC0) {
            claiming[i + 5] = uint8_t(4000 >> 8);
            claiming[i + 6] = uint8_t(4000 & 0xFF);
            claiming[i + 7] = uint8_t(5000 >> 8);
            claiming[i + 8] = uint8_t(5000 & 0xFF);
            break;
        }
    }
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        { "fifo", [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); } },
        { "link", [&](const std::filesystem::path& path) { std::filesystem::create_symlink(good, path); } },
        { "folder", [](const std::filesystem::path& path) { std::filesystem::create_directory(path); } },
        { "huge", [&](const std::filesystem::path& path) {
             // The valid JPEG followed by zeros up to 1 << 30 bytes (1 GiB), so the header is
             // sound but the file is far too big.
             writeBytes(path, jpeg);
             std::filesystem::resize_file(path, uint64_t(1) << 30);
         } },
        { "claiming", [&](const std::filesystem::path& path) { writeBytes(path, claiming); } },
        // A real picture of a few hundred kilobytes, but of more pixels than a thumbnail ever has.
        { "large", [](const std::filesystem::path& path) {
             // A uniform 4100x4100 image compresses to a small file, so only its pixel count can
             // make it unacceptable.
             auto pixels = platform::Image::imageWithPixels(4100, 4100, std::vector<uint8_t>(size_t(4100) * 4100 * 4, 10),
                                                            platform::ImageAlphaInfo::NoneSkipLast);
             auto data = platform::uprightJPEGRepresentation(*pixels, 0.5f);
             ASSERT_TRUE(data);
             // Keeping the file under maximumFileBytes shows the rejection comes from the
             // dimensions and not from the byte size.
             ASSERT_LT(data->size(), ImageCache::maximumFileBytes);
             writeBytes(path, *data);
         } },
    };
    std::filesystem::create_directories(cacheFolder);
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // SCOPED_TRACE names the case if an assertion inside its maker fails. An ASSERT there only
        // leaves that lambda.
        entry.make(cacheFolder / (std::string(entry.name) + ".jpg"));
    }
    auto cache = ImageCache::initWithDirectory(cacheFolder.string());
    ASSERT_TRUE(cache);
    // A fifo, a link and a folder are never listed as keys when the cache opens its folder.
    EXPECT_FALSE(cache->hasImageForKey("fifo"));
    EXPECT_FALSE(cache->hasImageForKey("link"));
    EXPECT_FALSE(cache->hasImageForKey("folder"));
    // Regular files of the right name are listed at first, then forgotten once reading them fails.
    for (const char* name : { "huge", "claiming", "large" }) {
        EXPECT_TRUE(cache->hasImageForKey(name)) << name;
        EXPECT_FALSE(cache->imageForKey(name)) << name;
        EXPECT_FALSE(cache->hasImageForKey(name)) << name;
    }

    // A stored key whose file is swapped for something else afterwards.
    writeBytes(cacheFolder / "swapped.jpg", jpeg);
    writeBytes(cacheFolder / "relinked.jpg", jpeg);
    // The listing happens here, while both files are still regular JPEGs; the swaps below come
    // after it.
    auto reopened = ImageCache::initWithDirectory(cacheFolder.string());
    ASSERT_TRUE(reopened->hasImageForKey("swapped"));
    std::filesystem::remove(cacheFolder / "swapped.jpg");
    // Reading a fifo without a writer would block, so the read must notice it is not a regular
    // file.
    ASSERT_EQ(::mkfifo((cacheFolder / "swapped.jpg").c_str(), 0600), 0);
    std::filesystem::remove(cacheFolder / "relinked.jpg");
    std::filesystem::create_symlink(good, cacheFolder / "relinked.jpg");
    for (const char* name : { "swapped", "relinked" }) {
        EXPECT_FALSE(reopened->imageForKey(name)) << name;
        EXPECT_FALSE(reopened->hasImageForKey(name)) << name;
    }
}

TEST_F(ImageCacheTest, StoresJPEGsThatAnotherCacheOnTheFolderReadsAtTheDisplayScale)
{
    auto cache = ImageCache::initWithDirectory(cacheFolder.string());
    ASSERT_TRUE(cache);
    cache->queueImage_withKey(solidImage(40, 20, 200, 40, 40), "album-7");
    // A null image is accepted but stores nothing.
    cache->queueImage_withKey(nullptr, "nothing");
    cache->waitUntilAllWritesFinished();

    EXPECT_TRUE(cache->hasImageForKey("album-7"));
    EXPECT_FALSE(cache->hasImageForKey("nothing"));
    EXPECT_EQ(filesIn(cacheFolder), std::set<std::string>({ "album-7.jpg" }));

    auto reopened = ImageCache::initWithDirectory(cacheFolder.string());
    ASSERT_TRUE(reopened->hasImageForKey("album-7"));
    auto image = reopened->imageForKey("album-7");
    ASSERT_TRUE(image);
    // Pixel sizes are divided by the scale, so 40x20 pixels at scale 2 become 20x10 points.
    double scale = platform::UIScreen::mainScreen().scale();
    EXPECT_EQ(image->scale(), scale);
    EXPECT_EQ(image->size().width, 40 / scale);
    EXPECT_EQ(image->size().height, 20 / scale);
    // The centre pixel is checked with a tolerance of 6 because JPEG compression shifts colours
    // slightly.
    const uint8_t* pixel = image->CGImage()->pixel(20, 10);
    EXPECT_NEAR(pixel[0], 200, 6);
    EXPECT_NEAR(pixel[1], 40, 6);
    EXPECT_NEAR(pixel[2], 40, 6);
    EXPECT_FALSE(reopened->imageForKey("album-8"));
}

// A grid's thumbnails go together and the next grid's come from the cache: their pixels take the
// storage the ones before left, already in memory, rather than pages faulted in afresh.
TEST_F(ImageCacheTest, AThumbnailReadAfterAnotherWentTakesItsPixelStorage)
{
    auto cache = ImageCache::initWithDirectory(cacheFolder.string());
    // Both images are 48x48.
    cache->queueImage_withKey(solidImage(48, 48, 200, 40, 40), "first");
    cache->queueImage_withKey(solidImage(48, 48, 40, 40, 200), "second");
    cache->waitUntilAllWritesFinished();

    auto first = cache->imageForKey("first");
    ASSERT_TRUE(first);
    const uint8_t* storage = first->CGImage()->pixels().data();
    // Releasing the only reference lets its pixel storage go back for reuse.
    first.reset();
    auto second = cache->imageForKey("second");
    ASSERT_TRUE(second);
    // The second image's pixels sit at the very address the first image's pixels used.
    EXPECT_EQ(second->CGImage()->pixels().data(), storage);
    const uint8_t* pixel = second->CGImage()->pixel(24, 24);
    EXPECT_NEAR(pixel[0], 40, 6);
    EXPECT_NEAR(pixel[2], 200, 6);
}

// Keys come from servers; none may reach outside the cache's folder or hide a file in it.
TEST_F(ImageCacheTest, KeysThatAreNotPlainFileNamesAreEncodedAndStayInTheFolder)
{
    std::string withNul("a\0b", 3);
    const std::string keys[] = { "../escape", "..", "a/b", "/etc/passwd", ".hidden", withNul, "%41",
                                 "x..y", std::string(250, 'k'), std::string(83, '/'), "plain_key-1" };
    auto cache = ImageCache::initWithDirectory(cacheFolder.string());
    ASSERT_TRUE(cache);
    std::set<std::string> expected;
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        std::string name = ImageCache::fileNameForKey(key).value_or("");
        // Only the two keys made of plain characters keep their own name; every other key is
        // encoded.
        EXPECT_EQ(name == key, key == "plain_key-1" || key.size() == 250);
        // Decoding each name must give back exactly its key, so no two keys share a file.
        EXPECT_EQ(ImageCache::keyForFileName(name), key);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_NE(name.front(), '.');
        name.append(".jpg");
        expected.insert(name);
        cache->queueImage_withKey(solidImage(4, 4, 0, 0, 255), key);
    }
    cache->waitUntilAllWritesFinished();
    // Counting recursively under the test folder proves no key wrote anywhere but the cache
    // folder; the extra entry is the cache folder itself.
    EXPECT_EQ(filesIn(folder.path()).size(), expected.size() + 1); // the cache folder itself
    EXPECT_EQ(filesIn(cacheFolder), expected);
    for (const auto& key : keys)
        EXPECT_TRUE(cache->hasImageForKey(key)) << key;
    auto reopened = ImageCache::initWithDirectory(cacheFolder.string());
    // A fresh cache rebuilds every key from the file names alone.
    for (const auto& key : keys)
        EXPECT_TRUE(reopened->hasImageForKey(key)) << key;

    // A key too long for a file name even when encoded is not cached.
    std::string tooLong(84, '/');
    // One slash more than the longest accepted key gives no file name.
    EXPECT_FALSE(ImageCache::fileNameForKey(tooLong));
    cache->queueImage_withKey(solidImage(4, 4, 0, 0, 255), tooLong);
    cache->waitUntilAllWritesFinished();
    EXPECT_FALSE(cache->hasImageForKey(tooLong));
    EXPECT_EQ(filesIn(cacheFolder), expected);

    // Names no key gives are not taken for keys.
    for (const char* name : { "%2", "%zz", "%41x", ".hidden", "a..b" })
        EXPECT_FALSE(ImageCache::keyForFileName(name)) << name;
}

TEST_F(ImageCacheTest, AnUnreadableFileIsForgotten)
{
    std::filesystem::create_directories(cacheFolder);
    tavric::test::writeTextFile(cacheFolder / "broken.jpg", "not a picture");
    // Files without the .jpg extension are never listed as keys.
    tavric::test::writeTextFile(cacheFolder / "notes.txt", "not a picture either");
    auto cache = ImageCache::initWithDirectory(cacheFolder.string());
    EXPECT_FALSE(cache->hasImageForKey("notes"));
    ASSERT_TRUE(cache->hasImageForKey("broken"));
    EXPECT_FALSE(cache->imageForKey("broken"));
    // A listed file that fails to decode is dropped from the cache after the failed read.
    EXPECT_FALSE(cache->hasImageForKey("broken"));
}

TEST_F(ImageCacheTest, AGroupFolderLiesUnderTheUsersCacheDirectory)
{
    const char* previous = std::getenv("XDG_CACHE_HOME");
    // Copied because a later setenv may overwrite the string getenv returned.
    std::string saved = previous ? previous : "";
    setenv("XDG_CACHE_HOME", folder.path().c_str(), 1);
    ScopedScreenScale scale(1);
    std::string expected = (folder / "Tavric" / "thumbs").string();
    EXPECT_EQ(ImageCache::directoryForGroup("thumbs"), expected);
    auto cache = ImageCache::initWithGroupName("thumbs");
    ASSERT_TRUE(cache);
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    // A group name that climbs out of the cache directory is refused.
    EXPECT_FALSE(ImageCache::initWithGroupName("../elsewhere"));
    // An empty group name gives an empty path rather than the base cache directory.
    EXPECT_EQ(ImageCache::directoryForGroup(""), "");
    if (previous)
        setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
}

} // namespace
