/*
 * Tests ImageTexture's file sets. Each set is a header archive at a base path with optional side
 * files: _image (a JPEG or PNG picture), _imageAlpha (a run-length alpha plane) and _pixelData
 * (raw RGBA). Saves run synchronously or through AsyncWriteTasks. Helpers build gradient pictures
 * and textures, write headers by hand in older layouts, and compare pixels within per-channel
 * tolerances. The fixture can hold the first write task for its path and record its Started,
 * Published and Dropped events, which lets tests decide the order in which asynchronous saves
 * finish. Tests cover round trips, which side files a set owns, saves cut short, completeness,
 * rejection of inconsistent sets, save order, clearing, copying and recompression.
 */
#include "AsyncWriteTasks.h"
#include "ImageEncoder.h"
#include "ImageTexture.h"
#include "JPEGTestSupport.h"
#include "NSFileManager.h"
#include "NSKeyedArchiver.h"
#include "NamedException.h"
#include "OpenGLUtils.h"
#include "RLEData.h"
#include "RenderingGLTestSupport.h"
#include "SystemLog.h"
#include "TextureFileSet.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using tavric::test::readFileBytes;
using tavric::test::writeFileBytes;
using Event = ImageTexture::TextureWriteEvent;

namespace {

// Small pictures: a 64 x 32 content in a 64 x 64 allocation.
constexpr uint64_t kWide = 64, kHigh = 64;
// The content is half the allocation's height, so a set must keep both sizes.
constexpr QMSize kContent { 64, 32 };
// 64 x 64 x 4 = 16384 bytes of RGBA.
constexpr uint64_t kBytes = kWide * kHigh * 4;

// Smooth enough that JPEG at 0.95 keeps every channel within this of the original.
constexpr int kJPEGTolerance = 10;

// Smooth gradients (JPEG keeps them close) that differ by seed (0 to 5) by 25 levels of red; with
// alpha, premultiplied, alpha falling by row from 250 (less alphaSeed) to 0 in the last row.
platform::Data picture(int seed, bool withAlpha, int alphaSeed = 0)
{
    platform::Data rgba(kBytes);
    for (int y = 0; y < int(kHigh); ++y)
        for (int x = 0; x < int(kWide); ++x) {
            uint8_t* p = &rgba[(uint64_t(y) * kWide + uint64_t(x)) * 4];
            // Alpha falls 4 per row from 250 - alphaSeed and is clamped to 0 from row 63 on; with
            // alphaSeed 9 it starts at 241, so the alpha plane differs from a seed-0 picture.
            const int alpha = withAlpha ? std::max(0, 250 - alphaSeed - 4 * y) : 255;
            // For seed 1 at (0, 0) the colour is (55, 30, 155); at seed 5 and x = 63 red peaks at
            // 218, so no channel passes 255 for seeds 0 to 5.
            const int colour[3] = { 30 + x + 25 * seed, 20 + 2 * y + 10 * seed, 140 - x + y / 2 + 15 * seed };
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(colour[c] * alpha / 255);
            p[3] = uint8_t(alpha);
        }
    return rgba;
}

std::shared_ptr<ImageTexture> textureOf(const platform::Data& rgba, bool hasNoAlpha, bool lossless = false)
{
    // Made without mipmaps; the round-trip test expects loaded textures to have them anyway.
    auto texture
        = ImageTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(rgba.data(), kWide, kHigh, kContent,
                                                                                              GL_RGBA, false);
    // hasNoAlpha and lossless are what choose a save route between JPEG and PNG.
    texture->setHasNoAlpha(hasNoAlpha);
    texture->setShouldUseLosslessCompressionWhenSaving(lossless);
    return texture;
}

// The largest difference of any colour channel, and of any alpha byte.
struct Difference {
    int colour = 0;
    int alpha = 0;
};
Difference difference(const platform::Data& a, const platform::Data& b)
{
    Difference d;
    // A length mismatch, such as the empty result of a failed load, yields 999 and so exceeds
    // every tolerance.
    if (a.size() != b.size())
        return { 999, 999 };
    for (size_t i = 0; i < a.size(); ++i) {
        // Every fourth byte is alpha and is tracked apart from the colour channels.
        int& worst = i % 4 == 3 ? d.alpha : d.colour;
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    }
    return d;
}

platform::Data opaque(platform::Data rgba)
{
    // The form expected when a loader ignores stored alpha: the same colours with every alpha byte
    // set to 255.
    for (size_t i = 3; i < rgba.size(); i += 4)
        rgba[i] = 255;
    return rgba;
}

bool startsWith(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}
const std::initializer_list<uint8_t> kJPEGStart { 0xFF, 0xD8 };
const std::initializer_list<uint8_t> kPNGStart { 0x89, 'P', 'N', 'G' };

// Writes a header by hand, as older versions and the session migration wrote them.
void writeHeader(const std::string& path, const std::function<void(platform::NSKeyedArchiver&)>& keys)
{
    // Produces a header file only; side files are written by the caller.
    platform::NSKeyedArchiver archiver;
    keys(archiver);
    writeFileBytes(path, archiver.finishEncoding());
}

// The keys of today's writer, but for the list of its side files: a header as the version before
// wrote it, which owns whatever side files stand beside it.
void currentKeys(platform::NSKeyedArchiver& archiver, int32_t width = int32_t(kWide), int32_t height = int32_t(kHigh),
                 uint32_t contentWidth = uint32_t(kContent.width), uint32_t contentHeight = uint32_t(kContent.height),
                 int32_t format = GL_RGBA, bool hasNoAlpha = false)
{
    // No side-file list is encoded, so a reader treats the header as owning whatever side files
    // stand beside it.
    archiver.encodeInt32_forKey(width, "width");
    archiver.encodeInt32_forKey(height, "height");
    archiver.encodeBool_forKey(hasNoAlpha, "hasNoAlpha");
    // The content size goes in as archived value objects, not as plain integer keys.
    archiver.encodeObject_forKey(platform::ArchivedObject(platform::Value(contentWidth)), "contentWidth");
    archiver.encodeObject_forKey(platform::ArchivedObject(platform::Value(contentHeight)), "contentHeight");
    archiver.encodeInt32_forKey(format, "pixelFormat");
}

platform::Data encodedPNG(const platform::Data& rgba, uint32_t width, uint32_t height)
{
    // Encoded from premultiplied RGBA, the same layout that picture produces.
    return *platform::ImageEncoder::PNGRepresentation(rgba.data(), width, height, size_t(width) * 4,
                                                      platform::EncoderPixelLayout::RGBAPremultipliedLast, 6);
}
platform::Data encodedJPEG(const platform::Data& rgba, uint32_t width, uint32_t height)
{
    // The alpha byte is skipped, and the quality of 0.95 is what kJPEGTolerance is set for.
    return *platform::ImageEncoder::JPEGRepresentation(rgba.data(), width, height, size_t(width) * 4,
                                                       platform::EncoderPixelLayout::RGBXSkipLast, 0.95f);
}

class ImageTextureFileGLTest : public testing::Test {
protected:
    void TearDown() override
    {
        // Release must come first: a task still held would block forever, and
        // waitForAllAsyncWriteTasksToFinish would never return.
        releaseHeldTasks();
        AsyncWriteTasks::waitForAllAsyncWriteTasksToFinish();
        // The observer captures this, so it is removed only after every task has finished.
        ImageTexture::setTextureWriteObserverForTesting({});
        platform::setTemporaryDirectoryForTesting("");
    }

    // Most tests use the default name; a file-listing test expects exactly this base name.
    std::string path(const std::string& name = "bottomTexture") const { return (folder / name).string(); }
    bool exists(const std::string& file) const { return platform::NSFileManager::defaultManager().fileExistsAtPath(file); }

    platform::Data loadedPixels(const std::string& base)
    {
        // A set that doesn't load gives empty data, which difference turns into 999.
        auto texture = ImageTexture::initFromFile(base);
        return texture ? texture->newRGBAPixelData() : platform::Data {};
    }

    // Holds the first write task for the test's path at its start until releaseHeldTasks; records
    // every event for that path, and signals the first task's start and the first publication.
    void holdFirstWriteTask()
    {
        // A fresh set of promises for each test that holds a task.
        held.emplace();
        // The release future is shared so any call of the observer can wait on it; events for
        // other base paths are ignored.
        ImageTexture::setTextureWriteObserverForTesting([this, watched = path(), release = held->release.get_future().share()](
                                                            const std::string& basePath, Event event) {
            if (basePath != watched)
                return;
            // first is decided under the lock, but the wait happens outside it, so other tasks can
            // keep recording events while the first one is blocked.
            bool first = false;
            {
                std::lock_guard lock(eventsMutex);
                events.push_back(event);
                // Only the first Started blocks: std::count is 1 only for that event.
                first = event == Event::Started && std::count(events.begin(), events.end(), Event::Started) == 1;
                // publishedSignalled keeps a second Published from setting the promise again,
                // which would throw.
                if (event == Event::Published && !held->publishedSignalled) {
                    held->publishedSignalled = true;
                    held->published.set_value();
                }
            }
            if (first) {
                held->started.set_value();
                // Blocks the first task's own thread until releaseHeldTasks is called.
                release.wait();
            }
        });
    }
    void releaseHeldTasks()
    {
        // Tests and TearDown may both call this; the flag keeps the promise from being set twice.
        if (held && !held->released) {
            held->released = true;
            held->release.set_value();
        }
    }
    std::vector<Event> recordedEvents()
    {
        std::lock_guard lock(eventsMutex);
        return events;
    }

    // release wakes the held task, started signals that the first task began, and published
    // signals the first publication.
    struct Hold {
        std::promise<void> release;
        std::promise<void> started;
        std::promise<void> published;
        bool released = false;
        bool publishedSignalled = false;
    };

    tavric::test::TemporaryFolder folder;
    // Empty unless holdFirstWriteTask ran.
    std::optional<Hold> held;
    std::mutex eventsMutex;
    std::vector<Event> events;
};

// ---- Round trips -----------------------------------------------------------------------------

struct Route {
    const char* name;
    bool hasAlpha;
    bool lossless;
    bool compress;
    bool splitAlpha;
    std::initializer_list<uint8_t> imageStart; // empty: no P_image
    // pixelFile and alphaPlane say whether _pixelData and _imageAlpha must exist; the tolerances
    // bound the largest channel difference after loading.
    bool pixelFile;
    bool alphaPlane;
    int colourTolerance;
    int alphaTolerance;
};

TEST_F(ImageTextureFileGLTest, EveryRouteLoadsBackWhatWasSaved)
{
    // Opaque compressed saves make a JPEG, alpha makes a premultiplied PNG within 1, lossless
    // opaque makes an exact PNG, uncompressed makes raw pixels, and split alpha makes a JPEG plus
    // an exact alpha plane.
    const Route routes[] = {
        { "opaque: JPEG", false, false, true, false, kJPEGStart, false, false, kJPEGTolerance, 0 },
        { "alpha: premultiplied PNG", true, false, true, false, kPNGStart, false, false, 1, 0 },
        { "opaque, lossless: PNG", false, true, true, false, kPNGStart, false, false, 0, 0 },
        { "uncompressed: raw pixels", true, false, false, false, {}, true, false, 0, 0 },
        { "split alpha: JPEG and alpha plane", true, false, true, true, kJPEGStart, false, true, kJPEGTolerance, 0 },
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        const std::string base = path(route.name);
        const platform::Data saved = route.hasAlpha ? picture(1, true) : picture(1, false);
        auto texture = textureOf(saved, !route.hasAlpha, route.lossless);
        // The last argument, false, writes synchronously, so every file exists when the call
        // returns.
        texture->saveGLTextureToFile_shouldCompressPixelData_shouldSplitAlphaChannel_allowAsyncWriting(base, route.compress,
                                                                                                     route.splitAlpha, false);

        EXPECT_TRUE(ImageTexture::textureExistsAtPath(base));
        EXPECT_TRUE(ImageTexture::textureFileIsComplete(base));
        // The picture's kind is checked by its first bytes; with no expected start there must be
        // no picture file.
        if (route.imageStart.size())
            EXPECT_TRUE(startsWith(readFileBytes(base + "_image"), route.imageStart));
        else
            EXPECT_FALSE(exists(base + "_image"));
        EXPECT_EQ(exists(base + "_pixelData"), route.pixelFile);
        EXPECT_EQ(exists(base + "_imageAlpha"), route.alphaPlane);

        auto loaded = ImageTexture::initFromFile(base);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->pixelsWide(), kWide);
        EXPECT_EQ(loaded->pixelsHigh(), kHigh);
        EXPECT_TRUE(qm_size_equal_to_size(loaded->contentSize(), kContent));
        EXPECT_EQ(loaded->pixelFormat(), GLenum(GL_RGBA));
        EXPECT_EQ(loaded->hasNoAlpha(), !route.hasAlpha);
        // The save path here does not ask for mipmaps, yet a loaded texture has them.
        EXPECT_GE(loaded->maxMipMapLevel(), 1) << "every loaded texture is mipmapped";
        const Difference d = difference(loaded->newRGBAPixelData(), saved);
        EXPECT_LE(d.colour, route.colourTolerance);
        EXPECT_LE(d.alpha, route.alphaTolerance);
    }
}

TEST_F(ImageTextureFileGLTest, AHeaderThatCannotBeWrittenRaisesTheNamedException)
{
    auto texture = textureOf(picture(0, false), true);
    try {
        // The folder doesn't exist, so the header can't be written.
        texture->saveGLTextureToFile_shouldCompressPixelData_shouldSplitAlphaChannel_allowAsyncWriting(path("missing/folder"), true,
                                                                                                     false, false);
        // Reached only if the save returned normally.
        FAIL() << "no exception";
    } catch (const platform::NamedException& exception) {
        EXPECT_EQ(exception.name(), "Exception while saving image texture");
        // The reason must name the path that failed.
        EXPECT_NE(exception.reason().find("missing/folder"), std::string::npos) << exception.reason();
    }
}

// ---- Variants of stored sets -----------------------------------------------------------------

TEST_F(ImageTextureFileGLTest, ThePixelFileIsPreferredOverThePicture)
{
    const std::string base = path();
    // An uncompressed synchronous save of seed 1, followed by a PNG of seed 3 written under the
    // picture's name.
    textureOf(picture(1, true), false)->saveToFile_withPixelData_shouldCompressPixelData_allowAsyncWriting(base, picture(1, true),
                                                                                                         false, false);
    writeFileBytes(base + "_image", encodedPNG(picture(3, true), kWide, kHigh));
    // The load gives exactly the saved raw pixels, not the later picture.
    EXPECT_EQ(loadedPixels(base), picture(1, true));
}

TEST_F(ImageTextureFileGLTest, TheFirstTwoBytesOfThePictureChooseTheDecoder)
{
    const std::string base = path();
    // A PNG under a header that says opaque, a JPEG under one that says alpha: both load. (Headers
    // as earlier versions wrote them, which own whatever side files stand beside them.)
    writeHeader(base, [](auto& a) { currentKeys(a, int32_t(kWide), int32_t(kHigh), 64u, 32u, GL_RGBA, true); });
    writeFileBytes(base + "_image", encodedPNG(picture(2, true), kWide, kHigh));
    // The PNG decodes within 1 despite the header's opaque flag.
    EXPECT_LE(difference(loadedPixels(base), picture(2, true)).colour, 1);

    // This header says alpha while the picture below is a JPEG.
    writeHeader(base, [](auto& a) { currentKeys(a); });
    writeFileBytes(base + "_image", encodedJPEG(picture(3, false), kWide, kHigh));
    const Difference d = difference(loadedPixels(base), picture(3, false));
    EXPECT_LE(d.colour, kJPEGTolerance);
    // The JPEG has no alpha, and picture(3, false) is opaque, so alpha matches exactly.
    EXPECT_EQ(d.alpha, 0) << "JPEG pixels are opaque";
}

TEST_F(ImageTextureFileGLTest, OlderSetsLoadOpaqueWithAlphaBytesIgnored)
{
    // The fourth byte of older raw pixels is no alpha.
    platform::Data stored = picture(2, false);
    // Arbitrary alpha bytes (i * 7, truncated to a byte), which a correct load must replace with
    // 255.
    for (size_t i = 3; i < stored.size(); i += 4)
        stored[i] = uint8_t(i * 7);

    const std::string inlineSet = path("inline");
    writeHeader(inlineSet, [&](platform::NSKeyedArchiver& a) {
        a.encodeInt32_forKey(int32_t(kWide), "width");
        a.encodeInt32_forKey(int32_t(kHigh), "height");
        // 32.9 is truncated to 32, as the check below expects.
        a.encodeCGSize_forKey({ 64.0, 32.9 }, "size");
        a.encodeInt32_forKey(0, "pixelFormat");
        // Pixels stored inside the header itself rather than in a side file.
        a.encodeBytes_length_forKey(stored.data(), stored.size(), "pixels");
    });
    const std::string pixelFileSet = path("pixelFile");
    writeHeader(pixelFileSet, [&](platform::NSKeyedArchiver& a) {
        a.encodeInt32_forKey(int32_t(kWide), "width");
        a.encodeInt32_forKey(int32_t(kHigh), "height");
        a.encodeCGSize_forKey({ 64, 32 }, "size");
        a.encodeInt32_forKey(GL_RGBA, "pixelFormat");
        // The older flag that points to the raw pixel file.
        a.encodeBool_forKey(true, "usesPixelFile");
    });
    writeFileBytes(pixelFileSet + "_pixelData", stored);

    for (const std::string& base : { inlineSet, pixelFileSet }) {
        SCOPED_TRACE(base);
        EXPECT_TRUE(ImageTexture::textureFileIsComplete(base));
        auto loaded = ImageTexture::initFromFile(base);
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(loaded->hasNoAlpha());
        EXPECT_TRUE(qm_size_equal_to_size(loaded->contentSize(), kContent)) << "the size's doubles are truncated";
        // The same colours, with every alpha byte forced to 255.
        EXPECT_EQ(loaded->newRGBAPixelData(), opaque(stored));
    }
}

TEST_F(ImageTextureFileGLTest, AMigratedGreySetLoadsAsRGBA)
{
    // The session migration's form: "size", "usesImageFile", format GL_LUMINANCE and a grey PNG.
    platform::Data grey(kWide * kHigh);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = uint8_t(i % 251);
    const std::string base = path();
    writeHeader(base, [&](platform::NSKeyedArchiver& a) {
        a.encodeInt32_forKey(int32_t(kWide), "width");
        a.encodeInt32_forKey(int32_t(kHigh), "height");
        a.encodeCGSize_forKey({ 64, 32 }, "size");
        a.encodeBool_forKey(true, "usesImageFile");
        a.encodeInt32_forKey(GL_LUMINANCE, "pixelFormat");
    });
    // One byte per pixel, with a row stride of kWide bytes.
    writeFileBytes(base + "_image", *platform::ImageEncoder::PNGRepresentation(grey.data(), uint32_t(kWide), uint32_t(kHigh), kWide,
                                                                               platform::EncoderPixelLayout::Grey, 6));
    auto loaded = ImageTexture::initFromFile(base);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->pixelFormat(), GLenum(GL_RGBA));
    platform::Data expected;
    // Each grey level g must load as (g, g, g, 255), compared exactly.
    for (uint8_t g : grey)
        expected.insert(expected.end(), { g, g, g, 255 });
    EXPECT_EQ(loaded->newRGBAPixelData(), expected);
}

// ---- Sets replaced whole ---------------------------------------------------------------------

// A set loads only with the side files it was saved with: a file of another save, a damaged or a
// missing one makes it incomplete, never a texture with wrong pixels or lost alpha.
TEST_F(ImageTextureFileGLTest, ASetLoadsOnlyWithTheSideFilesItWasSavedWith)
{
    const std::string other = path("other");
    // A split-alpha save whose alpha differs by alphaSeed 9, so its alpha plane can't pass for the
    // tested set's.
    textureOf(picture(4, true, 9), false)->saveGLTextureToFile_shouldCompressPixelData_shouldSplitAlphaChannel_allowAsyncWriting(
        other, true, true, false);
    const std::string otherRaw = path("otherRaw");
    textureOf(picture(4, true), false)->saveToFile_withPixelData_shouldCompressPixelData_allowAsyncWriting(otherRaw, picture(4, true),
                                                                                                         false, false);
    const auto replaceWith = [](const char* suffix, std::string from) {
        // Overwrites one side file of the tested set with the same file from another set.
        return [=](const std::string& base) { writeFileBytes(base + suffix, readFileBytes(from + suffix)); };
    };
    struct Case {
        const char* name;
        bool compress;
        std::function<void(const std::string& base)> change;
    };
    const Case cases[] = {
        { "alpha plane missing", true, [](const std::string& base) { std::filesystem::remove(base + "_imageAlpha"); } },
        { "alpha plane of another save", true, replaceWith("_imageAlpha", other) },
        { "picture of another save", true, replaceWith("_image", other) },
        { "picture one byte short", true,
          [](const std::string& base) {
              // Drops the picture's last byte.
              std::filesystem::resize_file(base + "_image", std::filesystem::file_size(base + "_image") - 1);
          } },
        { "pixel file of another save", false, replaceWith("_pixelData", otherRaw) },
        { "pixel file missing", false, [](const std::string& base) { std::filesystem::remove(base + "_pixelData"); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = path(c.name);
        auto texture = textureOf(picture(1, true), false);
        if (c.compress)
            texture->saveGLTextureToFile_shouldCompressPixelData_shouldSplitAlphaChannel_allowAsyncWriting(base, true, true, false);
        else
            texture->saveToFile_withPixelData_shouldCompressPixelData_allowAsyncWriting(base, picture(1, true), false, false);
        // Each case begins from a complete set, so the change alone is what makes it incomplete.
        ASSERT_TRUE(ImageTexture::textureFileIsComplete(base));
        c.change(base);
        EXPECT_FALSE(ImageTexture::textureFileIsComplete(base));
        // An incomplete set must not load at all.
        EXPECT_FALSE(ImageTexture::initFromFile(base));
    }
}

TEST_F(ImageTextureFileGLTest, FilesBesideASetThatItDidNotSaveAreIgnored)
{
    // A raw pixel file would win over the picture and an alpha plane would be applied to it, were
    // they the set's own.
    const std::string base = path();
    textureOf(picture(1, false), true)->saveGLTextureToFile_shouldCompressPixelData_shouldSplitAlphaChannel_allowAsyncWriting(
        base, true, false, false);
    // A raw picture with alpha and an all-zero alpha plane that the set never saved; either one,
    // if applied, would change the loaded pixels.
    writeFileBytes(base + "_pixelData", picture(3, true));
    writeFileBytes(base + "_imageAlpha", RLEData::initWithData(platform::Data(kWide * kHigh, 0))->encodedData());
    // The foreign files don't make the set incomplete either.
    EXPECT_TRUE(ImageTexture::textureFileIsComplete(base));
    const Difference d = difference(loadedPixels(base), picture(1, false));
    EXPECT_LE(d.colour, kJPEGTolerance);
    // The JPEG set loads with alpha 255; had the zero plane been applied, alpha would differ by
    // 255.
    EXPECT_EQ(d.alpha, 0);
}

// What a save cut short between its renames leaves: its header in place and only some of its side
// files, the old set kept under the previous names. A load takes the old set; the next save
// replaces it and leaves nothing of either behind.
TEST_F(ImageTextureFileGLTest, ASaveCutShortLeavesTheOldSetUntilTheNextSave)
{
    namespace fs = std::filesystem;
    const std::string base = path();
    textureOf(picture(1, true), false)->saveGLTextureToFile_shouldCompressPixelData_shouldSplitAlphaChannel_allowAsyncWriting(
        base, true, true, false);
    const std::string newer = path("newer");
    textureOf(picture(2, true, 9), false)->saveGLTextureToFile_shouldCompressPixelData_shouldSplitAlphaChannel_allowAsyncWriting(
        newer, true, true, false);
    // Hard links under the previous names keep the old files' contents once the base names are
    // replaced.
    fs::create_hard_link(base + "_image", TextureFileSet::previousSidePath(base, TextureFileSet::Side::Image));
    fs::create_hard_link(base + "_imageAlpha", TextureFileSet::previousSidePath(base, TextureFileSet::Side::ImageAlpha));
    fs::create_hard_link(base, TextureFileSet::previousPath(base));
    // Replaced as renames replace: the previous names keep the old files.
    for (const char* suffix : { "", "_image" }) {
        fs::remove(base + suffix);
        fs::copy_file(newer + suffix, base + suffix);
    }

    EXPECT_TRUE(ImageTexture::textureFileIsComplete(base));
    // The load takes the old set under the previous names; alpha differing by 0 rules out newer's
    // plane, which differs by 9.
    const Difference old = difference(loadedPixels(base), picture(1, true));
    EXPECT_LE(old.colour, kJPEGTolerance);
    EXPECT_EQ(old.alpha, 0);

    // A compressed synchronous save over the half-replaced set; with alpha it becomes a PNG,
    // within 1.
    textureOf(picture(3, true), false)->saveToFile_withPixelData_shouldCompressPixelData_allowAsyncWriting(base, picture(3, true),
                                                                                                         true, false);
    const Difference now = difference(loadedPixels(base), picture(3, true));
    EXPECT_LE(now.colour, 1);
    EXPECT_EQ(now.alpha, 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the new header and picture remain at the base: the previous-name files and the stale
    // alpha plane are gone, and newer's set is untouched.
    EXPECT_EQ(names,
              (std::vector<std::string> { "bottomTexture", "bottomTexture_image", "newer", "newer_image", "newer_imageAlpha" }));
}

TEST_F(ImageTextureFileGLTest, AnOlderSetIsReplacedAndCopiedWhole)
{
    // An older header owns whatever stands beside it, so nothing of another set may stand there.
    const std::string older = path("older");
    // A hand-written header with a PNG beside it, which it owns because it lists no side files.
    writeHeader(older, [](auto& a) { currentKeys(a); });
    writeFileBytes(older + "_image", encodedPNG(picture(2, true), kWide, kHigh));
    const std::string to = path("to");
    textureOf(picture(1, true), false)->saveToFile_withPixelData_shouldCompressPixelData_allowAsyncWriting(to, picture(1, true), false,
                                                                                                         false);
    // Copying replaces the whole destination set, so the raw pixel file that would otherwise win
    // is removed.
    ImageTexture::copyTextureFrom_to(older, to);
    EXPECT_FALSE(exists(to + "_pixelData"));
    // The header is copied byte for byte.
    EXPECT_EQ(readFileBytes(to), readFileBytes(older));
    EXPECT_LE(difference(loadedPixels(to), picture(2, true)).colour, 1);

    textureOf(picture(3, false), true)->saveGLTextureToFile_shouldCompressPixelData_shouldSplitAlphaChannel_allowAsyncWriting(
        older, true, false, false);
    EXPECT_LE(difference(loadedPixels(older), picture(3, false)).colour, kJPEGTolerance);
    // Saving over the older set leaves nothing under its previous name.
    EXPECT_FALSE(exists(TextureFileSet::previousPath(older)));
}

// ---- Completeness ----------------------------------------------------------------------------

TEST_F(ImageTextureFileGLTest, CompletenessFollowsThePixelSources)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& base)> make;
        bool complete;
    };
    // A current header with no side files and no inline pixels.
    const auto headerOnly = [](const std::string& base) { writeHeader(base, [](auto& a) { currentKeys(a); }); };
    const Case cases[] = {
        { "nothing", [](const std::string&) {}, false },
        { "header only", headerOnly, false },
        { "decodable picture",
          [&](const std::string& base) {
              headerOnly(base);
              writeFileBytes(base + "_image", encodedPNG(picture(1, true), kWide, kHigh));
          },
          true },
        { "undecodable picture",
          [&](const std::string& base) {
              headerOnly(base);
              // A picture that starts like the others but can't be decoded.
              writeFileBytes(base + "_image", { 0x89, 'P', 'N', 'G', 1, 2, 3 });
          },
          false },
        { "pixel file",
          [&](const std::string& base) {
              headerOnly(base);
              writeFileBytes(base + "_pixelData", picture(1, true));
          },
          true },
        { "inline pixels",
          [](const std::string& base) {
              const platform::Data pixels = picture(1, false);
              writeHeader(base, [&](platform::NSKeyedArchiver& a) {
                  currentKeys(a);
                  a.encodeBytes_length_forKey(pixels.data(), pixels.size(), "pixels");
              });
          },
          true },
        { "damaged header", [](const std::string& base) { writeFileBytes(base, { 'b', 'p', 'l', 'i', 's', 't' }); }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = path(c.name);
        c.make(base);
        EXPECT_EQ(ImageTexture::textureFileIsComplete(base), c.complete);
        // Completeness and loadability agree in every case.
        EXPECT_EQ(ImageTexture::initFromFile(base) != nullptr, c.complete);
    }
}

TEST_F(ImageTextureFileGLTest, AHeaderWithoutPixelsIsLoggedInFixedWords)
{
    const std::string base = path();
    writeHeader(base, [](auto& a) { currentKeys(a); });
    platform::SystemLogCapture log;
    EXPECT_FALSE(ImageTexture::initFromFile(base));
    // The message is matched word for word, with the base path inside it.
    EXPECT_TRUE(log.contains("Failed to load texture from file: " + base + ". No image or pixel data found."));
}

TEST_F(ImageTextureFileGLTest, AnAsynchronousSaveLeavesTheSetIncompleteUntilItsTaskHasRun)
{
    const std::string base = path();
    holdFirstWriteTask();
    // The last argument, true, queues the write on AsyncWriteTasks; the first task is held before
    // it writes.
    textureOf(picture(1, false), true)->saveGLTextureToFile_shouldCompressPixelData_shouldSplitAlphaChannel_allowAsyncWriting(
        base, true, false, true);
    // The header is visible at once, yet the set is neither complete nor loadable until the task
    // runs.
    EXPECT_TRUE(ImageTexture::textureExistsAtPath(base));
    EXPECT_FALSE(ImageTexture::textureFileIsComplete(base));
    EXPECT_FALSE(ImageTexture::initFromFile(base));

    releaseHeldTasks();
    AsyncWriteTasks::waitForAllAsyncWriteTasksToFinish();
    EXPECT_TRUE(ImageTexture::textureFileIsComplete(base));
    EXPECT_LE(difference(loadedPixels(base), picture(1, false)).colour, kJPEGTolerance);
    // The single task started and published.
    EXPECT_EQ(recordedEvents(), (std::vector<Event> { Event::Started, Event::Published }));
}

// ---- Order of saves --------------------------------------------------------------------------

TEST_F(ImageTextureFileGLTest, OfSeveralAsynchronousSavesTheLastOneStays)
{
    const std::string base = path();
    auto texture = textureOf(picture(0, false), true);
    // Six asynchronous compressed saves to one base, seeds 0 to 5; neighbouring seeds differ by 25
    // levels of red, more than kJPEGTolerance, so the loaded pixels show which save stayed.
    for (int seed = 0; seed < 6; ++seed)
        texture->saveToFile_withPixelData_shouldCompressPixelData_allowAsyncWriting(base, picture(seed, false), true, true);
    AsyncWriteTasks::waitForAllAsyncWriteTasksToFinish();
    EXPECT_LE(difference(loadedPixels(base), picture(5, false)).colour, kJPEGTolerance);
    // Only the header and its picture remain; no file from an earlier save is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2) << "the header and its picture only";
}

TEST_F(ImageTextureFileGLTest, ASynchronousSaveAfterAnAsynchronousOneStays)
{
    const std::string base = path();
    holdFirstWriteTask();
    auto texture = textureOf(picture(0, false), true);
    texture->saveToFile_withPixelData_shouldCompressPixelData_allowAsyncWriting(base, picture(1, false), true, true);
    // A synchronous save while the first asynchronous task is still held.
    texture->saveToFile_withPixelData_shouldCompressPixelData_allowAsyncWriting(base, picture(2, false), true, false);
    releaseHeldTasks();
    AsyncWriteTasks::waitForAllAsyncWriteTasksToFinish();
    // Released after the synchronous save, the held task drops its picture; the synchronous save
    // adds no events to the record.
    EXPECT_EQ(recordedEvents(), (std::vector<Event> { Event::Started, Event::Dropped }));
    EXPECT_LE(difference(loadedPixels(base), picture(2, false)).colour, kJPEGTolerance);
}

TEST_F(ImageTextureFileGLTest, AnEarlierTaskFinishingLastDropsItsPicture)
{
    const std::string base = path();
    holdFirstWriteTask();
    auto texture = textureOf(picture(0, false), true);
    texture->saveToFile_withPixelData_shouldCompressPixelData_allowAsyncWriting(base, picture(1, false), true, true);
    // Waits until the first task is blocked after starting, so the second task starts after it.
    held->started.get_future().wait();
    texture->saveToFile_withPixelData_shouldCompressPixelData_allowAsyncWriting(base, picture(2, false), true, true);
    // The second task publishes while the first is still held.
    held->published.get_future().wait();
    releaseHeldTasks();
    AsyncWriteTasks::waitForAllAsyncWriteTasksToFinish();

    // The first task, finishing last, drops its picture rather than overwriting the newer one.
    EXPECT_EQ(recordedEvents(), (std::vector<Event> { Event::Started, Event::Started, Event::Published, Event::Dropped }));
    EXPECT_LE(difference(loadedPixels(base), picture(2, false)).colour, kJPEGTolerance);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2) << "no temporary file is left";
}

TEST_F(ImageTextureFileGLTest, ATaskPendingWhenItsSetIsClearedWritesNothing)
{
    const std::string base = path();
    holdFirstWriteTask();
    textureOf(picture(1, false), true)->saveToFile_withPixelData_shouldCompressPixelData_allowAsyncWriting(base, picture(1, false),
                                                                                                         true, true);
    // Clearing while the task is held means the released task must write nothing.
    ImageTexture::clearTextureAtPath(base);
    releaseHeldTasks();
    AsyncWriteTasks::waitForAllAsyncWriteTasksToFinish();
    EXPECT_EQ(recordedEvents().back(), Event::Dropped);
    // Neither a set file nor a temporary file is left behind.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// ---- Clearing and copying --------------------------------------------------------------------

TEST_F(ImageTextureFileGLTest, AnOldAlphaPlaneNeverLandsOnANewerPicture)
{
    const std::string base = path();
    textureOf(picture(1, true), false)->saveGLTextureToFile_shouldCompressPixelData_shouldSplitAlphaChannel_allowAsyncWriting(
        base, true, true, false);
    // The split-alpha save wrote an alpha plane.
    ASSERT_TRUE(exists(base + "_imageAlpha"));
    textureOf(picture(2, false), true)->saveGLTextureToFile_shouldCompressPixelData_shouldSplitAlphaChannel_allowAsyncWriting(
        base, true, false, false);
    // An opaque save without a split removes the earlier alpha plane.
    EXPECT_FALSE(exists(base + "_imageAlpha"));
    const Difference d = difference(loadedPixels(base), picture(2, false));
    EXPECT_LE(d.colour, kJPEGTolerance);
    // Alpha matches exactly, so the old plane was not applied to the new picture.
    EXPECT_EQ(d.alpha, 0);
}

TEST_F(ImageTextureFileGLTest, ACopyReplacesTheWholeDestinationSet)
{
    const std::string from = path("from"), to = path("to");
    // The destination holds an older raw set, which would win over a copied picture if it stayed.
    textureOf(picture(1, true), false)->saveToFile_withPixelData_shouldCompressPixelData_allowAsyncWriting(to, picture(1, true), false,
                                                                                                         false);
    textureOf(picture(2, true), false)->saveGLTextureToFile_shouldCompressPixelData_shouldSplitAlphaChannel_allowAsyncWriting(
        from, true, true, false);

    ImageTexture::copyTextureFrom_to(from, to);
    // The destination's raw pixel file is removed by the copy.
    EXPECT_FALSE(exists(to + "_pixelData"));
    EXPECT_EQ(readFileBytes(to + "_imageAlpha"), readFileBytes(from + "_imageAlpha"));
    const Difference d = difference(loadedPixels(to), picture(2, true));
    EXPECT_LE(d.colour, kJPEGTolerance);
    EXPECT_EQ(d.alpha, 0);

    ImageTexture::copyTextureFrom_to(from, from);
    // Copying a set onto itself must not destroy it.
    EXPECT_TRUE(ImageTexture::textureFileIsComplete(from)) << "a set copied onto itself stays";
    ImageTexture::clearTextureAtPath(to);
    // Clearing removes the header and every side file.
    for (const char* suffix : { "", "_image", "_imageAlpha", "_pixelData" })
        EXPECT_FALSE(exists(to + suffix)) << suffix;
}

TEST_F(ImageTextureFileGLTest, ACompressedCopyIsMadeOnlyForSetsWithoutAPicture)
{
    // The recompressed copy is written under this temporary directory at a fixed name, which every
    // case below reuses.
    platform::setTemporaryDirectoryForTesting((folder / "tmp").string());
    std::filesystem::create_directory(folder / "tmp");
    const std::string copy = path("tmp/recompressedImageTexture");

    const std::string withPicture = path("picture");
    textureOf(picture(1, false), true)->saveGLTextureToFile_shouldCompressPixelData_shouldSplitAlphaChannel_allowAsyncWriting(
        withPicture, true, false, false);
    // A set that already has a picture comes back as its own path, and no copy is made.
    EXPECT_EQ(ImageTexture::compressCachedImageTexture_forceLosslessCompression(withPicture, false), withPicture);
    EXPECT_FALSE(exists(copy));

    struct Case {
        const char* name;
        bool hasAlpha;
        bool lossless;
        std::initializer_list<uint8_t> imageStart;
        int colourTolerance;
    };
    const Case cases[] = {
        { "alpha: PNG", true, false, kPNGStart, 1 },
        { "opaque: JPEG", false, false, kJPEGStart, kJPEGTolerance },
        { "opaque, lossless: PNG", false, true, kPNGStart, 0 },
    };
    // Raw sets are recompressed into the copy path: alpha gives a PNG, opaque gives a JPEG, and
    // lossless gives an exact PNG.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string raw = path(c.name);
        const platform::Data saved = picture(2, c.hasAlpha);
        textureOf(saved, !c.hasAlpha)->saveToFile_withPixelData_shouldCompressPixelData_allowAsyncWriting(raw, saved, false, false);
        EXPECT_EQ(ImageTexture::compressCachedImageTexture_forceLosslessCompression(raw, c.lossless), copy);
        EXPECT_TRUE(startsWith(readFileBytes(copy + "_image"), c.imageStart));
        EXPECT_FALSE(exists(copy + "_pixelData"));
        // The source keeps its raw pixel file; only the copy is compressed.
        EXPECT_TRUE(exists(raw + "_pixelData")) << "the original stays as it was";
        const Difference d = difference(loadedPixels(copy), saved);
        EXPECT_LE(d.colour, c.colourTolerance);
        EXPECT_LE(d.alpha, 1);
    }

    // Inline pixels carry no alpha.
    const std::string inlineSet = path("inline");
    platform::Data stored = picture(3, true);
    writeHeader(inlineSet, [&](platform::NSKeyedArchiver& a) {
        currentKeys(a);
        a.encodeBytes_length_forKey(stored.data(), stored.size(), "pixels");
    });
    // Inline pixels are loaded as opaque, so even a lossless copy has every alpha byte set to 255.
    EXPECT_EQ(ImageTexture::compressCachedImageTexture_forceLosslessCompression(inlineSet, true), copy);
    EXPECT_EQ(loadedPixels(copy), opaque(stored));

    // Nothing to compress.
    const std::string empty = path("empty");
    writeHeader(empty, [](auto& a) { currentKeys(a); });
    // A header with no pixels gives an empty path and no copy.
    EXPECT_EQ(ImageTexture::compressCachedImageTexture_forceLosslessCompression(empty, false), "");
}

// ---- Damaged and inconsistent sets ---------------------------------------------------------

TEST_F(ImageTextureFileGLTest, SetsThatDoNotAddUpLoadAsNothing)
{
    using Make = std::function<void(const std::string& base)>;
    // Builds a header through currentKeys, forwarding any arguments given to override its
    // defaults.
    const auto header = [](auto... keys) {
        return [=](const std::string& base) { writeHeader(base, [&](platform::NSKeyedArchiver& a) { currentKeys(a, keys...); }); };
    };
    // Runs make, then writes one side file beside the result; nesting it adds several side files.
    const auto withFile = [](Make make, const char* suffix, platform::Data bytes) {
        return [=](const std::string& base) {
            make(base);
            writeFileBytes(base + suffix, bytes);
        };
    };
    // An older header with only a size key, with a raw file of the right length beside it so that
    // only the size is at fault.
    const auto withSize = [](double width, double height) {
        return [=](const std::string& base) {
            writeHeader(base, [&](platform::NSKeyedArchiver& a) {
                a.encodeInt32_forKey(int32_t(kWide), "width");
                a.encodeInt32_forKey(int32_t(kHigh), "height");
                a.encodeCGSize_forKey({ width, height }, "size");
            });
            writeFileBytes(base + "_pixelData", picture(1, true));
        };
    };
    // A run-length alpha plane of length bytes, each 200.
    const auto alphaPlane = [](uint64_t length) {
        return RLEData::initWithData(platform::Data(length, 200))->encodedData();
    };
    const platform::Data pixels = picture(1, true);
    // shortPixels and longPixels differ from the expected 16384 bytes by one byte either way.
    const platform::Data shortPixels(pixels.begin(), pixels.end() - 1);
    platform::Data longPixels = pixels;
    longPixels.push_back(0);
    const platform::Data jpeg = encodedJPEG(picture(1, false), kWide, kHigh);
    // A complete current header, which is cut in half below.
    const platform::Data validHeader = [] {
        platform::NSKeyedArchiver a;
        currentKeys(a);
        return a.finishEncoding();
    }();
    const auto rawHeaderBytes = [](platform::Data bytes) { return [=](const std::string& base) { writeFileBytes(base, bytes); }; };
    const auto inlinePixels = [](platform::Data bytes) {
        return [=](const std::string& base) {
            writeHeader(base, [&](platform::NSKeyedArchiver& a) {
                currentKeys(a);
                a.encodeBytes_length_forKey(bytes.data(), bytes.size(), "pixels");
            });
        };
    };

    struct Case {
        const char* name;
        Make make;
    };
    const Case cases[] = {
        { "pixel file one byte short", withFile(header(), "_pixelData", shortPixels) },
        { "pixel file one byte long", withFile(header(), "_pixelData", longPixels) },
        { "empty pixel file", withFile(header(), "_pixelData", {}) },
        { "inline pixels one byte short", inlinePixels(shortPixels) },
        { "inline pixels one byte long", inlinePixels(longPixels) },
        { "JPEG of another size", withFile(header(), "_image", encodedJPEG(picture(1, false), kWide, kHigh / 2)) },
        { "PNG of another size", withFile(header(), "_image", encodedPNG(picture(1, true), kWide / 2, kHigh)) },
        { "JPEG signature on no JPEG", withFile(header(), "_image", { 0xFF, 0xD8, 0x89, 'P', 'N', 'G' }) },
        { "picture that is no image", withFile(header(), "_image", { 'G', 'I', 'F', '8' }) },
        { "alpha plane one byte short", withFile(withFile(header(), "_image", jpeg), "_imageAlpha", alphaPlane(kWide * kHigh - 1)) },
        { "alpha plane one byte long", withFile(withFile(header(), "_image", jpeg), "_imageAlpha", alphaPlane(kWide * kHigh + 1)) },
        { "malformed alpha plane", withFile(withFile(header(), "_image", jpeg), "_imageAlpha", { 0x00, 0x10, 0x00, 0x00, 0x7B }) },
        { "width 0", withFile(header(0), "_pixelData", {}) },
        { "negative height", withFile(header(int32_t(kWide), -64), "_pixelData", pixels) },
        { "width over the GL limit",
          withFile(header(OpenGLUtils::maxTextureSize() + 1, 1, 1u, 1u), "_pixelData",
                   platform::Data(uint64_t(OpenGLUtils::maxTextureSize() + 1) * 4)) },
        { "content wider than the allocation", withFile(header(int32_t(kWide), int32_t(kHigh), 65u, 32u), "_pixelData", pixels) },
        { "content height 0", withFile(header(int32_t(kWide), int32_t(kHigh), 64u, 0u), "_pixelData", pixels) },
        { "size not a number", withSize(std::nan(""), 32) },
        { "size infinite", withSize(64, std::numeric_limits<double>::infinity()) },
        { "size negative", withSize(-64, 32) },
        { "size under a pixel", withSize(64, 0.5) },
        { "no size at all", withSize(0, 0) },
        { "RGB pixel format", withFile(header(int32_t(kWide), int32_t(kHigh), 64u, 32u, GL_RGB), "_pixelData", pixels) },
        { "header of random bytes", withFile(rawHeaderBytes({ 1, 2, 3, 4, 5 }), "_pixelData", pixels) },
        { "truncated header",
          withFile(rawHeaderBytes(platform::Data(validHeader.begin(), validHeader.begin() + long(validHeader.size() / 2))),
                   "_pixelData", pixels) },
        { "no header", [&](const std::string& base) { writeFileBytes(base + "_pixelData", pixels); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = path(c.name);
        c.make(base);
        // Every case must fail to load rather than give a texture.
        EXPECT_FALSE(ImageTexture::initFromFile(base));
    }
}

} // namespace
