#include "ImageCache.h"

#include "TestSupport.h"
#include "UIImage.h"
#include "UIScreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

using platform::UIImage;

namespace {

std::shared_ptr<UIImage> solidImage(uint32_t width, uint32_t height, uint8_t red, uint8_t green, uint8_t blue)
{
    std::vector<uint8_t> pixels;
    for (uint32_t i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), { red, green, blue, 255 });
    auto image = platform::Image::imageWithPixels(width, height, std::move(pixels), platform::ImageAlphaInfo::NoneSkipLast);
    return UIImage::imageWithCGImage_scale_orientation(image, 1, platform::ImageOrientation::Up);
}

std::set<std::string> filesIn(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.insert(std::filesystem::relative(entry.path(), folder).string());
    return names;
}

class ImageCacheTest : public testing::Test {
protected:
    tavric::test::TemporaryFolder folder;
    std::filesystem::path cacheFolder = folder / "cache";
};

TEST_F(ImageCacheTest, StoresJPEGsThatAnotherCacheOnTheFolderReadsAtTheDisplayScale)
{
    auto cache = ImageCache::initWithDirectory(cacheFolder.string());
    ASSERT_TRUE(cache);
    cache->queueImage_withKey(solidImage(40, 20, 200, 40, 40), "album-7");
    cache->queueImage_withKey(nullptr, "nothing");
    cache->waitUntilAllWritesFinished();

    EXPECT_TRUE(cache->hasImageForKey("album-7"));
    EXPECT_FALSE(cache->hasImageForKey("nothing"));
    EXPECT_EQ(filesIn(cacheFolder), std::set<std::string>({ "album-7.jpg" }));

    auto reopened = ImageCache::initWithDirectory(cacheFolder.string());
    ASSERT_TRUE(reopened->hasImageForKey("album-7"));
    auto image = reopened->imageForKey("album-7");
    ASSERT_TRUE(image);
    double scale = platform::UIScreen::mainScreen().scale();
    EXPECT_EQ(image->scale(), scale);
    EXPECT_EQ(image->size().width, 40 / scale);
    EXPECT_EQ(image->size().height, 20 / scale);
    const uint8_t* pixel = image->CGImage()->pixel(20, 10);
    EXPECT_NEAR(pixel[0], 200, 6);
    EXPECT_NEAR(pixel[1], 40, 6);
    EXPECT_NEAR(pixel[2], 40, 6);
    EXPECT_FALSE(reopened->imageForKey("album-8"));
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
        EXPECT_EQ(name == key, key == "plain_key-1" || key.size() == 250);
        EXPECT_EQ(ImageCache::keyForFileName(name), key);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_NE(name.front(), '.');
        name.append(".jpg");
        expected.insert(name);
        cache->queueImage_withKey(solidImage(4, 4, 0, 0, 255), key);
    }
    cache->waitUntilAllWritesFinished();
    EXPECT_EQ(filesIn(folder.path()).size(), expected.size() + 1); // the cache folder itself
    EXPECT_EQ(filesIn(cacheFolder), expected);
    for (const auto& key : keys)
        EXPECT_TRUE(cache->hasImageForKey(key)) << key;
    auto reopened = ImageCache::initWithDirectory(cacheFolder.string());
    for (const auto& key : keys)
        EXPECT_TRUE(reopened->hasImageForKey(key)) << key;

    // A key too long for a file name even when encoded is not cached.
    std::string tooLong(84, '/');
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
    tavric::test::writeTextFile(cacheFolder / "notes.txt", "not a picture either");
    auto cache = ImageCache::initWithDirectory(cacheFolder.string());
    EXPECT_FALSE(cache->hasImageForKey("notes"));
    ASSERT_TRUE(cache->hasImageForKey("broken"));
    EXPECT_FALSE(cache->imageForKey("broken"));
    EXPECT_FALSE(cache->hasImageForKey("broken"));
}

TEST_F(ImageCacheTest, AGroupFolderLiesUnderTheUsersCacheDirectory)
{
    const char* previous = std::getenv("XDG_CACHE_HOME");
    std::string saved = previous ? previous : "";
    setenv("XDG_CACHE_HOME", folder.path().c_str(), 1);
    std::string expected = (folder / "Tavric" / "thumbs").string();
    EXPECT_EQ(ImageCache::directoryForGroup("thumbs"), expected);
    auto cache = ImageCache::initWithGroupName("thumbs");
    ASSERT_TRUE(cache);
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    EXPECT_FALSE(ImageCache::initWithGroupName("../elsewhere"));
    EXPECT_EQ(ImageCache::directoryForGroup(""), "");
    if (previous)
        setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
}

} // namespace
