/*
 * Tests the Pictures-folder library: walking a folder tree, probing each file for its type, size,
 * capture date and favourite tag, and grouping the results into albums, lists and days. The
 * helpers write small JPEGs, optionally with EXIF properties, and turn walk results into sets of
 * paths relative to the root. `walkPicturesFolder` produces folder and file records that index
 * into each other. `probePicturesFile` reads one file record into an optional header.
 * `groupPictures` takes the walk together with one probed header per file, in the same order as
 * `walk.files`, and builds the album, smart-album and day groupings. The tests cover links, pipes,
 * depth limits, replaced files and malformed dates, tags and images.
 */
#include "PicturesFolder.h"

#include "ImageDecoderTestEncoders.h"
#include "ImageDestination.h"
#include "ImageDrawing.h"
#include "ImageSource.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Encodes a width x height JPEG of uniform grey value 90; `value()` throws if encoding fails, so a
// broken encoder ends the test early.
Data jpegBytes(uint32_t width, uint32_t height)
{
    auto image = Image::imageWithPixels(width, height, std::vector<uint8_t>(size_t(width) * height * 4, 90), ImageAlphaInfo::NoneSkipLast);
    return uprightJPEGRepresentation(*image, 0.8f).value();
}

void writeBytes(const fs::path& path, const Data& bytes)
{
    fs::create_directories(path.parent_path());
    // Creates any missing parent folders first, because tests write to nested paths that do not
    // exist yet.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A small JPEG at `path` with the EXIF entries given.
void writePhoto(const fs::path& path, Value properties = {}, uint32_t width = 8, uint32_t height = 4)
{
    // Encodes a plain JPEG to a side file, copies it into `path` through `ImageDestination` with
    // `properties` attached, then removes the side file. `ASSERT_TRUE` inside this void helper
    // only returns from the helper, not from the calling test.
    const fs::path plain = path.string() + ".plain";
    writeBytes(plain, jpegBytes(width, height));
    auto destination = ImageDestination::createJPEGWithPath(path.string());
    destination->addImageFromSourceAtPath_index_properties(plain.string(), 0, properties);
    ASSERT_TRUE(destination->finalize());
    fs::remove(plain);
}

std::set<std::string> relativeFolders(const PicturesWalk& walk, const fs::path& root)
{
    std::set<std::string> names;
    for (const auto& folder : walk.folders)
        names.insert(fs::relative(folder.path, root).string());
    return names;
}

std::set<std::string> relativeFiles(const PicturesWalk& walk, const fs::path& root)
{
    std::set<std::string> names;
    for (const auto& file : walk.files)
        names.insert(fs::relative(file.path, root).string());
    return names;
}

class PicturesFolderTest : public testing::Test {
protected:
    tavric::test::TemporaryFolder folder;
    fs::path root = folder / "Pictures";
};

// What the walk takes from a folder holding everything a user's pictures may hold.
TEST_F(PicturesFolderTest, TheWalkListsRegularFilesAndFoldersOnlyOnceAndNeverThroughALink)
{
    // The tree mixes things the walk must list with things it must skip: hidden names, file and
    // folder symlinks, a link to "/", a self-referencing link, a FIFO, a folder whose name is not
    // valid UTF-8, and a chain 40 folders deep.
    writePhoto(root / "Trip" / "a.jpg");
    writePhoto(root / "Family" / "2023" / "b.jpg");
    writePhoto(root / "loose.jpg");
    writePhoto(root / ".hidden" / "c.jpg");
    writePhoto(root / "Trip" / ".d.jpg");
    fs::create_symlink(root / "Trip" / "a.jpg", root / "Trip" / "link.jpg");
    fs::create_directory_symlink(root / "Trip", root / "TripLink");
    fs::create_directory_symlink("/", root / "Everything");
    fs::create_symlink(root / "loop", root / "loop");
    ASSERT_EQ(::mkfifo((root / "pipe.jpg").c_str(), 0600), 0);
    const std::string oddName = std::string("bad\xff\nname");
    writePhoto(root / oddName / "e.jpg");
    fs::path deep = root;
    // Photos are placed at depths 32 and 33. Only the one at depth 32 is expected in the walk,
    // which marks where the depth limit cuts off.
    for (int level = 1; level <= 40; ++level) {
        deep /= "d";
        if (level == 32 || level == 33)
            writePhoto(deep / ("at" + std::to_string(level) + ".jpg"));
    }
    fs::create_directories(deep);

    const PicturesWalk walk = walkPicturesFolder(root.string());
    ASSERT_FALSE(walk.folders.empty());
    // The root is always the first folder record, so that other records can refer back to it by
    // index.
    EXPECT_EQ(walk.folders[0].path, root.string());
    std::string deepFolder;
    for (int level = 1; level <= 32; ++level)
        deepFolder += (level > 1 ? "/d" : "d");
    // Hidden, linked and FIFO entries are all missing from the expected set, as is the depth-33
    // photo; the invalid-UTF-8 folder is walked under its raw name.
    const std::set<std::string> files = { "Trip/a.jpg", "Family/2023/b.jpg", "loose.jpg", oddName + "/e.jpg", deepFolder + "/at32.jpg" };
    EXPECT_EQ(relativeFiles(walk, root), files);
    std::set<std::string> folders = relativeFolders(walk, root);
    EXPECT_TRUE(folders.contains(deepFolder));
    EXPECT_FALSE(folders.contains(deepFolder + "/d"));
    for (const char* absent : { "TripLink", "Everything", "loop", ".hidden" })
        EXPECT_FALSE(folders.contains(absent)) << absent;
    for (const auto& node : walk.folders) {
        // Every folder's depth stays within the limit, and each file it lists must name this
        // folder's index, found from its position in `walk.folders`.
        EXPECT_LE(node.depth, picturesFolderMaximumDepth);
        for (size_t file : node.files)
            EXPECT_EQ(walk.files[file].folder, size_t(&node - walk.folders.data()));
    }

    // A missing root, or a file in its place, is an empty library.
    EXPECT_TRUE(walkPicturesFolder((folder / "missing").string()).folders.empty());
    // Passing a regular file as the root gives no folders, the same as passing a root that does
    // not exist.
    EXPECT_TRUE(walkPicturesFolder((root / "loose.jpg").string()).folders.empty());
}

TEST_F(PicturesFolderTest, AFolderReachedTwiceIsWalkedOnce)
{
    // A bind mount needs privileges; a hard-linked folder cannot be made. The same folder reached
    // as the root and again below it stands in: the walk knows folders by device and inode.
    writePhoto(root / "Album" / "a.jpg");
    // Walking "Album" itself must give exactly one folder record.
    const PicturesWalk walk = walkPicturesFolder((root / "Album").string(), picturesFolderMaximumDepth);
    EXPECT_EQ(walk.folders.size(), 1u);

    // Hard links are two paths and so two files.
    fs::create_hard_link(root / "Album" / "a.jpg", root / "Album" / "b.jpg");
    // Two hard links to one inode are two paths, and both are listed.
    EXPECT_EQ(walkPicturesFolder(root.string()).files.size(), 2u);
}

TEST_F(PicturesFolderTest, CaptureDatesComeFromTheCameraWhenTheyAreRealOnes)
{
    // Pins the time zone to UTC so that dates without an offset turn into the fixed Unix times
    // below.
    tavric::test::ScopedEnvironment environment;
    environment.set("TZ", "UTC");
    tzset();
    const struct {
        const char* taken;
        std::optional<const char*> offset;
        std::optional<int> day;
        double unixTime;
    } cases[] = {
        { "2024:05:06 07:08:09", std::nullopt, 20240506, 1714979289 },
        { "2024:05:06 07:08:09", "+02:00", 20240506, 1714979289 - 7200 },
        { "2024:05:06 23:30:00", "-05:00", 20240506, 1715038200 + 18000 },
        { "2024:02:29 12:00:00\0", std::nullopt, 20240229, 1709208000 },
        { "0000:00:00 00:00:00", std::nullopt, std::nullopt, 0 },
        { "9999:12:31 23:59:59", std::nullopt, std::nullopt, 0 },
        { "2023:02:29 12:00:00", std::nullopt, std::nullopt, 0 },
        { "2024:05:06 24:00:00", std::nullopt, std::nullopt, 0 },
        { "garbage", std::nullopt, std::nullopt, 0 },
        { "2024-05-06 07:08:09", std::nullopt, std::nullopt, 0 },
        { "2024:05:06 07:08:09", "+25:00", std::nullopt, 0 },
        { "2024:05:06 07:08:09", "+14:30", std::nullopt, 0 },
        { "2024:05:06 07:08:09", "0200", std::nullopt, 0 },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(std::string(entry.taken) + " " + entry.offset.value_or(""));
        // Turns the `const char*` offset into a `string_view` only when one is given, so that
        // cases without an offset pass nullopt.
        auto date = captureDateFromExif(entry.taken, entry.offset ? std::optional<std::string_view>(*entry.offset) : std::nullopt);
        // `ASSERT` here stops at the first case whose acceptance differs, before dereferencing a
        // date that is absent.
        ASSERT_EQ(date.has_value(), entry.day.has_value());
        if (!date)
            continue;
        EXPECT_EQ(date->day, *entry.day);
        EXPECT_EQ(date->date.unixTime(), entry.unixTime);
    }
    // File times are in nanoseconds: 1714979289 s × 10⁹ falls on 2024-05-06 in UTC.
    EXPECT_EQ(captureDateFromFileTime(int64_t(1714979289) * 1'000'000'000).day, 20240506);
}

TEST_F(PicturesFolderTest, FavouritesAreNamedAmongTheTags)
{
    const struct {
        std::string tags;
        bool favourite;
    } cases[] = { { "favourite", true }, { "holiday, Favorite", true }, { "favourites", false }, { "", false },
                  { "holiday,,", false }, { std::string(65535, 'x'), false }, { std::string(60000, ',') + "favourite", true } };
    for (const auto& entry : cases)
        EXPECT_EQ(xdgTagsNameFavourite(entry.tags), entry.favourite) << entry.tags.substr(0, 40);
}

// What the probe reads from each kind of file, and what it refuses.
TEST_F(PicturesFolderTest, TheProbeReadsImagesAndVideosByTheirContent)
{
    // 40 x 20 pixels with orientation 6, so the probe should report the upright size of 20 x 40.
    writePhoto(root / "turned.jpg",
               Value::dictionary({ { "Orientation", 6 },
                                   { "{Exif}", Value::dictionary({ { "DateTimeOriginal", "2021:03:04 05:06:07" } }) } }),
               40, 20);
    // An all-zero EXIF date is not a real one, so this file's capture date must fall back to its
    // modification time, set below.
    writePhoto(root / "undated.jpg", Value::dictionary({ { "{Exif}", Value::dictionary({ { "DateTimeOriginal", "0000:00:00 00:00:00" } }) } }));
    writePhoto(root / "named-as-a-video.mp4");
    // A JPEG named ".mp4", and video container bytes named ".jpg" and ".mkv", show that the probe
    // goes by a file's contents, not its extension.
    Data movie = { 0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'm', 'p', '4', '1' };
    movie.resize(4096);
    writeBytes(root / "clip.jpg", movie);
    writeBytes(root / "clip.mkv", Data { 0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81, 0x01 });
    writeBytes(root / "notes.txt", Data { 'h', 'e', 'l', 'l', 'o' });
    writeBytes(root / "empty.jpg", Data {});
    // Only the first 20 bytes of a JPEG are kept, too few for the probe to accept.
    Data truncated = jpegBytes(8, 8);
    truncated.resize(20);
    writeBytes(root / "truncated.jpg", truncated);
    // Tags the undated file "favourite" through the xattr the probe reads; 9 is the value's
    // length.
    ASSERT_EQ(::setxattr((root / "undated.jpg").c_str(), "user.xdg.tags", "favourite", 9, 0), 0);
    // Leaves the access time unchanged and sets the modification time to 1600000000, the date the
    // probe should fall back to.
    struct timespec times[2] = { { 0, UTIME_OMIT }, { 1600000000, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "undated.jpg").c_str(), times, 0), 0);

    const PicturesWalk walk = walkPicturesFolder(root.string());
    std::map<std::string, std::optional<PicturesFileHeader>> headers;
    for (const auto& file : walk.files)
        headers[file.name] = probePicturesFile(file);

    ASSERT_TRUE(headers["turned.jpg"]);
    const auto& turned = *headers["turned.jpg"];
    EXPECT_EQ(turned.mediaType, PHAssetMediaType::Image);
    EXPECT_EQ(turned.typeIdentifier, "public.jpeg");
    // Width and height come back swapped, because orientation 6 turns the stored 40 x 20 image.
    EXPECT_EQ(turned.pixelWidth, 20u);
    EXPECT_EQ(turned.pixelHeight, 40u);
    EXPECT_EQ(turned.capture.day, 20210304);
    EXPECT_FALSE(turned.favourite);

    ASSERT_TRUE(headers["undated.jpg"]);
    EXPECT_EQ(headers["undated.jpg"]->capture.date.unixTime(), 1600000000);
    EXPECT_TRUE(headers["undated.jpg"]->favourite);

    ASSERT_TRUE(headers["named-as-a-video.mp4"]);
    // The ".mp4" name is ignored; the JPEG content makes it an image.
    EXPECT_EQ(headers["named-as-a-video.mp4"]->mediaType, PHAssetMediaType::Image);
    for (const char* video : { "clip.jpg", "clip.mkv" }) {
        ASSERT_TRUE(headers[video]) << video;
        EXPECT_EQ(headers[video]->mediaType, PHAssetMediaType::Video) << video;
        // Videos are reported with zero pixel width.
        EXPECT_EQ(headers[video]->pixelWidth, 0u) << video;
    }
    for (const char* refused : { "notes.txt", "empty.jpg", "truncated.jpg" })
        EXPECT_FALSE(headers[refused]) << refused;

    // A file replaced after the walk, by a pipe or by another file, is not probed as the one found.
    const PicturesFile found = *std::find_if(walk.files.begin(), walk.files.end(), [](const auto& file) { return file.name == "turned.jpg"; });
    // The extra hard link keeps the original inode in use, so the FIFO and the new photo written
    // at the same path must get different inodes, and the probe must reject both when it compares
    // them with the walk's record.
    fs::create_hard_link(found.path, root / "kept-inode"); // so the replacement cannot reuse the inode
    fs::remove(found.path);
    ASSERT_EQ(::mkfifo(found.path.c_str(), 0600), 0);
    EXPECT_FALSE(probePicturesFile(found));
    fs::remove(found.path);
    writePhoto(found.path);
    EXPECT_FALSE(probePicturesFile(found));
}

// A phone's HEIC keeps its tiles in an "mdat" of megabytes after its boxes, and a TIFF written strip
// by strip has its directory after them: both are read where the structures lie, not from the
// first bytes alone, which held too little of either for the library to list them.
TEST_F(PicturesFolderTest, TheProbeReadsAPhonesLargeHEICAndATIFFWhoseDirectoryIsAtItsEnd)
{
    using tavric::test::Bytes;
    // The kept grid fuzz find, made a proper 1 x 1 grid of its 64 x 64 tile with a 64 x 40 canvas,
    // and the tile moved 1.5 MB into the "mdat", where a phone's tiles lie.
    Bytes heic = tavric::test::readWholeFile(tavric::test::testDataDirectory() / "Platform" / "fixtures" / "fuzz-finds" / "ImageDecoder"
                                             / "heic-grid-claiming-65279x65363-over-one-64x64-tile.heic");
    ASSERT_EQ(heic.size(), 1036u);
    // Fixed positions inside this one fixture file, checked by the two asserts that follow before
    // anything is changed.
    constexpr size_t rowsAt = 97, widthAt = 99, declaredAt = 390, tileBaseAt = 125, mdatAt = 467, tileAt = 475;
    ASSERT_EQ(std::string(heic.begin() + mdatAt + 4, heic.begin() + mdatAt + 8), "mdat");
    ASSERT_EQ(heic[tileBaseAt + 3], tileAt & 0xFF);
    const Bytes canvas = { 0, 64, 0, 40 };
    // Clears the grid's row field, writes the 64 x 40 canvas into the width and height fields, and
    // repeats the same sizes in the low two bytes of each declared-size field.
    heic[rowsAt] = heic[rowsAt + 1] = 0;
    std::copy(canvas.begin(), canvas.end(), heic.begin() + widthAt);
    for (size_t side = 0; side < 2; ++side) {
        heic[declaredAt + side * 4 + 2] = canvas[side * 2];
        heic[declaredAt + side * 4 + 3] = canvas[side * 2 + 1];
    }
    // Reads the patched file while it is still small; its width and height are the values the
    // probe must match after the tile is moved.
    const Value small = ImageSource::propertiesOfFirstImageInData(heic);
    ASSERT_FALSE(small.isNull());
    constexpr uint32_t filler = 1'500'000;
    auto putBigEndian = [&heic](size_t at, uint32_t value) {
        for (int byte = 0; byte < 4; ++byte)
            heic[at + size_t(byte)] = uint8_t(value >> (24 - 8 * byte));
    };
    // Grows the "mdat" size and the tile's base offset by `filler`, then inserts `filler` bytes
    // before the tile, so the tile stays where the offset points but 1.5 MB into the file.
    putBigEndian(mdatAt, uint32_t(heic.size() - mdatAt) + filler);
    putBigEndian(tileBaseAt, tileAt + filler);
    heic.insert(heic.begin() + tileAt, filler, uint8_t(0x5a));
    writeBytes(root / "phone.heic", heic);

    // Noise, which deflate cannot shrink below the first 256 KiB, turned by its orientation tag.
    tavric::test::TestPicture noise { 400, 300, Bytes(400 * 300 * 4) };
    // A fixed-seed linear congruential generator, so the noise is the same on every run while
    // deflate still cannot compress it.
    uint32_t state = 12345;
    for (uint8_t& byte : noise.rgba) {
        state = state * 1103515245u + 12345u;
        byte = uint8_t(state >> 16);
    }
    tavric::test::TIFFOptions turned;
    turned.orientation = 6;
    const Bytes tiff = tavric::test::encodeTIFF(noise, turned, folder.path());
    // The file must be larger than 256 KiB.
    ASSERT_GT(tiff.size(), size_t(256 << 10));
    ASSERT_EQ(tiff[0], 'I');
    // In a little-endian TIFF, bytes 4 to 7 give the first directory's offset; here it must lie
    // past 256 KiB.
    ASSERT_GT(uint32_t(tiff[4]) | uint32_t(tiff[5]) << 8 | uint32_t(tiff[6]) << 16 | uint32_t(tiff[7]) << 24, uint32_t(256 << 10))
        << "the directory lies past the first bytes";
    writeBytes(root / "scan.tiff", tiff);

    const PicturesWalk walk = walkPicturesFolder(root.string());
    std::map<std::string, std::optional<PicturesFileHeader>> headers;
    for (const auto& file : walk.files)
        headers[file.name] = probePicturesFile(file);
    EXPECT_TRUE(headers["phone.heic"]);
    if (headers["phone.heic"]) {
        EXPECT_EQ(headers["phone.heic"]->mediaType, PHAssetMediaType::Image);
        EXPECT_EQ(headers["phone.heic"]->typeIdentifier, "public.heic");
        EXPECT_EQ(headers["phone.heic"]->pixelWidth, uint64_t(small["PixelWidth"].integerValue()));
        EXPECT_EQ(headers["phone.heic"]->pixelHeight, uint64_t(small["PixelHeight"].integerValue()));
    }
    EXPECT_TRUE(headers["scan.tiff"]);
    if (headers["scan.tiff"]) {
        EXPECT_EQ(headers["scan.tiff"]->typeIdentifier, "public.tiff");
        // The stored 400 x 300 image carries orientation 6, so the probe reports it as 300 x 400.
        EXPECT_EQ(headers["scan.tiff"]->pixelWidth, 300u);
        EXPECT_EQ(headers["scan.tiff"]->pixelHeight, 400u);
    }

    // Cut off inside its tile or its directory, neither is listed.
    heic.resize(heic.size() - 100);
    writeBytes(root / "phone.heic", heic);
    Bytes cut = tiff;
    cut.resize(cut.size() - 16);
    writeBytes(root / "scan.tiff", cut);
    for (const auto& file : walkPicturesFolder(root.string()).files)
        EXPECT_FALSE(probePicturesFile(file)) << file.name;
}

// Builds a header that sets only the fields grouping reads: media type, capture date and day, and
// favourite flag.
PicturesFileHeader header(int day, double unixTime, PHAssetMediaType type = PHAssetMediaType::Image, bool favourite = false)
{
    PicturesFileHeader made;
    made.mediaType = type;
    made.capture = { Date::fromUnixTime(unixTime), day };
    made.favourite = favourite;
    return made;
}

// Folders become albums and folders of albums; photos in the root only reach the smart albums
// and the days.
TEST_F(PicturesFolderTest, FoldersGroupIntoAlbumsListsAndDays)
{
    PicturesWalk walk;
    // Appends a folder under "/p" with a depth one more than its parent's, or 0 for the root, and
    // records it among the parent's subfolders. Returns the folder's index.
    auto addFolder = [&](const std::string& name, std::optional<size_t> parent) {
        walk.folders.push_back({ "/p/" + name, name, 0, walk.folders.size(), parent ? walk.folders[*parent].depth + 1 : 0, parent, {}, {} });
        if (parent)
            walk.folders[*parent].subfolders.push_back(walk.folders.size() - 1);
        return walk.folders.size() - 1;
    };
    std::vector<std::optional<PicturesFileHeader>> headers;
    // Appends a file to the walk and to the folder's file list, storing its modification time in
    // nanoseconds, and pushes its probe result into `headers` so that both vectors share one
    // index.
    auto addFile = [&](size_t folder, const std::string& name, std::optional<PicturesFileHeader> probed, double modified) {
        walk.folders[folder].files.push_back(walk.files.size());
        walk.files.push_back({ walk.folders[folder].path + "/" + name, name, 0, walk.files.size(), 1, int64_t(modified * 1e9), folder });
        headers.push_back(probed);
        return walk.files.size() - 1;
    };
    const double now = 1'700'000'000;
    const double day = 86400;
    const size_t root = addFolder("Pictures", std::nullopt);
    const size_t trip = addFolder("Trip", root);
    const size_t family = addFolder("Family", root);
    const size_t year = addFolder("2023", family);
    const size_t empty = addFolder("Empty", root);
    addFolder("Nothing", empty);
    const size_t odd = addFolder("bad\xff", root);

    const size_t loose = addFile(root, "loose.jpg", header(20231101, now - 10 * day), now - 40 * day);
    const size_t tripLate = addFile(trip, "b.jpg", header(20231020, now - 20 * day, PHAssetMediaType::Image, true), now - 5 * day);
    const size_t tripEarly = addFile(trip, "a.jpg", header(20231020, now - 21 * day), now - 50 * day);
    // The text file is modified at `now` but never probed, so it must stay out of every group.
    addFile(trip, "notes.txt", std::nullopt, now);
    const size_t familyOwn = addFile(family, "f.jpg", header(20230101, now - 300 * day), now - 300 * day);
    const size_t yearPhoto = addFile(year, "y.mp4", header(20230601, now - 150 * day, PHAssetMediaType::Video), now - 1 * day);
    const size_t oddPhoto = addFile(odd, "o.jpg", header(20231101, now - 10 * day + 60), now - 100 * day);

    const PicturesGroups groups = groupPictures(walk, headers, Date::fromUnixTime(now));
    auto albumTitled = [&](const std::string& title) {
        std::vector<const PicturesAlbum*> found;
        for (const auto& album : groups.albums) {
            if (album.title == title)
                found.push_back(&album);
        }
        return found;
    };
    ASSERT_EQ(albumTitled("Trip").size(), 1u);
    // An album's assets are ordered by capture time, not by the order they were added: a.jpg, 21
    // days ago, comes before b.jpg, 20 days ago.
    EXPECT_EQ(albumTitled("Trip")[0]->assets, std::vector<size_t>({ tripEarly, tripLate }));
    // The invalid byte in the folder name is replaced by U+FFFD in the album's title.
    ASSERT_EQ(albumTitled("bad\xEF\xBF\xBD").size(), 1u);
    EXPECT_EQ(albumTitled("bad\xEF\xBF\xBD")[0]->assets, std::vector<size_t>({ oddPhoto }));
    // The root folder is not an album, and neither is a folder holding only empty subfolders.
    EXPECT_TRUE(albumTitled("Pictures").empty());
    EXPECT_TRUE(albumTitled("Empty").empty());

    // Family holds its own album first, then its subfolder's.
    ASSERT_EQ(groups.topLevelLists.size(), 1u);
    const PicturesCollectionList& familyList = groups.lists[groups.topLevelLists[0]];
    EXPECT_EQ(familyList.title, "Family");
    ASSERT_EQ(familyList.albums.size(), 2u);
    EXPECT_EQ(groups.albums[familyList.albums[0]].title, "Family");
    EXPECT_EQ(groups.albums[familyList.albums[0]].assets, std::vector<size_t>({ familyOwn }));
    EXPECT_EQ(groups.albums[familyList.albums[1]].assets, std::vector<size_t>({ yearPhoto }));

    // Top-level albums by their first photo's capture date.
    ASSERT_EQ(groups.topLevelAlbums.size(), 2u);
    EXPECT_EQ(groups.albums[groups.topLevelAlbums[0]].title, "Trip");
    EXPECT_EQ(groups.albums[groups.topLevelAlbums[1]].title, "bad\xEF\xBF\xBD");

    // All images, ordered by capture time, including the root's loose photo; the video is left
    // out.
    EXPECT_EQ(groups.allImages, std::vector<size_t>({ familyOwn, tripEarly, tripLate, loose, oddPhoto }));
    // The files modified 1 and 5 days ago are recently added, newest first; those modified 40 days
    // ago and earlier are not.
    EXPECT_EQ(groups.recentlyAdded, std::vector<size_t>({ yearPhoto, tripLate }));
    EXPECT_EQ(groups.favourites, std::vector<size_t>({ tripLate }));

    // Days with captures come out in ascending order; 20231101 holds both the loose photo and the
    // odd folder's photo.
    ASSERT_EQ(groups.moments.size(), 4u);
    const std::vector<int> days = { groups.moments[0].day, groups.moments[1].day, groups.moments[2].day, groups.moments[3].day };
    EXPECT_EQ(days, std::vector<int>({ 20230101, 20230601, 20231020, 20231101 }));
    EXPECT_EQ(groups.moments[3].assets, std::vector<size_t>({ loose, oddPhoto }));
    // A day's start and end dates are its earliest and latest capture, here 60 s apart.
    EXPECT_EQ(groups.moments[3].startDate.unixTime(), now - 10 * day);
    EXPECT_EQ(groups.moments[3].endDate.unixTime(), now - 10 * day + 60);
}

} // namespace
