/*
 * Tests the JPEG section container, which splits a JPEG into marker sections plus trailing scan
 * data and writes them back. The Sections fixture owns one container and attaches a shared log
 * before any bytes are loaded, so the tests can check parse and save errors through the log
 * records. The tests cover byte-for-byte round trips, turning an APP1 section into a libexif
 * block, inserting or replacing that block, malformed input, limits of the 16-bit length field,
 * and saving or loading files.
 */
#include "ExifSupport.h"
#include "ImageDecoderTestEncoders.h"
#include "JPEGTestSupport.h"
#include "JpegSections.h"
#include "TestSupport.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace tavric::test;

namespace {

// Second byte of each two-byte JPEG marker, after the 0xFF.
constexpr uint8_t SOI = 0xD8, EOI = 0xD9, SOS = 0xDA, APP0 = 0xE0, APP1 = 0xE1;

// A container with a log, released with the object.
struct Sections {
    JpegSections* data = jpeg_sections_new();
    // Shared, so the container and the test read the same records.
    std::shared_ptr<JpegSectionsLog> log = std::make_shared<JpegSectionsLog>();

    Sections() { jpeg_sections_set_log(data, log); }
    // Delegates to the default constructor so the log is attached before loading, and errors found
    // while parsing are recorded.
    explicit Sections(const Bytes& bytes)
        : Sections()
    {
        jpeg_sections_load_data(data, bytes.data(), bytes.size());
    }
    ~Sections() { jpeg_sections_unref(data); }
    Sections(const Sections&) = delete;
    Sections& operator=(const Sections&) = delete;

    std::vector<uint8_t> markers() const
    {
        std::vector<uint8_t> result;
        for (const auto& section : data->sections)
            result.push_back(section.marker);
        return result;
    }
    // If saving fails, this records a test failure and returns empty bytes, so later comparisons
    // fail instead of dereferencing an empty optional.
    Bytes saved() const
    {
        auto bytes = jpeg_sections_save_data(data);
        EXPECT_TRUE(bytes.has_value());
        return bytes.value_or(Bytes());
    }
    // Matches only records in the "jpeg-data" domain whose message is exactly the one given.
    bool reported(const std::string& message) const
    {
        for (const auto& record : log->records)
            if (record.domain == "jpeg-data" && record.message == message)
                return true;
        return false;
    }
};

// A 24×16 pattern picture; an empty app1 adds no extra block.
Bytes testJPEG(const Bytes& app1 = {}, bool progressive = false)
{
    JPEGOptions options;
    options.exifBlock = app1;
    options.progressive = progressive;
    return encodeJPEG(patternPicture(24, 16, false), options);
}

Bytes xmpPacket()
{
    // The NUL is appended as a separate char because a NUL written inside the literal would end
    // the string there.
    std::string text = std::string("http://ns.adobe.com/xap/1.0/") + '\0'
        + "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
    return Bytes(text.begin(), text.end());
}

// The content of the first section with the marker, which must exist.
const JpegSection& firstSection(const Sections& sections, uint8_t marker)
{
    for (const auto& section : sections.data->sections)
        if (section.marker == marker)
            return section;
    // A static empty section keeps the returned reference valid after the failure, so the caller's
    // checks fail instead of crashing.
    static const JpegSection none;
    ADD_FAILURE() << "no section " << int(marker);
    return none;
}

TEST(JpegSectionsTest, AJPEGIsSplitIntoItsSectionsAndWrittenBackByteForByte)
{
    struct Case {
        const char* name;
        Bytes jpeg;
    };
    const Case cases[] = {
        { "baseline", testJPEG() },
        { "with EXIF", testJPEG(exifBlockWithOrientation(6)) },
        { "with XMP", testJPEG(xmpPacket()) },
        { "progressive", testJPEG({}, true) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sections sections(c.jpeg);
        auto markers = sections.markers();
        // At least four markers, so indexing [1] and [size - 2] stays in range.
        ASSERT_GE(markers.size(), 4u);
        EXPECT_EQ(markers.front(), SOI);
        EXPECT_EQ(markers[1], APP0);
        EXPECT_EQ(markers[markers.size() - 2], SOS);
        EXPECT_EQ(markers.back(), EOI);
        // Bytes after SOS are kept apart from the sections, not as another section.
        EXPECT_FALSE(sections.data->scanData.empty());
        EXPECT_EQ(sections.saved(), c.jpeg);
        EXPECT_TRUE(sections.log->records.empty());
    }
}

TEST(JpegSectionsTest, OnlyAnAPP1HoldingAnEXIFBlockBecomesABlock)
{
    Sections exif(testJPEG(exifBlockWithOrientation(6)));
    const JpegSection& block = firstSection(exif, APP1);
    // A readable EXIF APP1 keeps no raw content; it is rebuilt from the block when saved.
    ASSERT_TRUE(block.exifData);
    EXPECT_TRUE(block.content.empty());
    EXPECT_EQ(platform::exifOrientationValue(block.exifData.get()), 6);

    // XMP, and a block that says "Exif" but that libexif cannot read, keep their bytes.
    Bytes unreadable { 'E', 'x', 'i', 'f', 0, 0, 'n', 'o', 't', ' ', 'T', 'I', 'F', 'F' };
    // Neither gets a block, and the unchanged content lets the file round-trip exactly.
    for (const Bytes& content : { xmpPacket(), unreadable }) {
        const Bytes jpeg = testJPEG(content);
        Sections sections(jpeg);
        const JpegSection& app1 = firstSection(sections, APP1);
        EXPECT_FALSE(app1.exifData);
        EXPECT_EQ(app1.content, content);
        EXPECT_EQ(sections.saved(), jpeg);
    }
}

TEST(JpegSectionsTest, AFileEndingWithoutEndOfImageKeepsItsScanData)
{
    const Bytes jpeg = testJPEG();
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The end of image cut off; the scan cut short; a scan ending in a stuffed 0xFF (FF 00),
    // which must not be taken for a marker.
    Bytes noEnd(jpeg.begin(), jpeg.end() - 2);
    Bytes cutScan(jpeg.begin(), jpeg.end() - 40);
    // SOS length 4 counts its own two bytes, so its content is 01 02 and 12 34 FF 00 is scan data.
    Bytes stuffed { 0xFF, SOI, 0xFF, SOS, 0x00, 0x04, 0x01, 0x02, 0x12, 0x34, 0xFF, 0x00 };
    for (const Case& c : { Case { "no end of image", noEnd }, Case { "scan cut short", cutScan }, Case { "stuffed byte", stuffed } }) {
        SCOPED_TRACE(c.name);
        Sections sections(c.bytes);
        // With no EOI read, SOS stays the last section.
        EXPECT_EQ(sections.markers().back(), SOS);
        EXPECT_EQ(sections.saved(), c.bytes);
    }
    Sections stuffedSections(stuffed);
    EXPECT_EQ(stuffedSections.data->scanData, (Bytes { 0x12, 0x34, 0xFF, 0x00 }));
    EXPECT_EQ(firstSection(stuffedSections, SOS).content, (Bytes { 0x01, 0x02 }));
}

TEST(JpegSectionsTest, AnEXIFBlockGoesRightAfterTheStartOfImageWhenThereIsNone)
{
    for (const Bytes& jpeg : { testJPEG(), testJPEG(xmpPacket()) }) {
        Sections sections(jpeg);
        const auto before = sections.markers();
        {
            auto block = platform::exifDataWithOrientation(3);
            jpeg_sections_set_exif_data(sections.data, block.get());
        } // the container holds its own reference
        auto after = sections.markers();
        ASSERT_EQ(after.size(), before.size() + 1);
        EXPECT_EQ(after[1], APP1);
        after.erase(after.begin() + 1);
        EXPECT_EQ(after, before);

        const Bytes saved = sections.saved();
        EXPECT_EQ(platform::exifOrientationValue(platform::exifDataFromBytes(saved).get()), 3);
        // Everything after the new section is the original file after its start of image.
        const size_t app1Length = (size_t(saved[4]) << 8 | saved[5]) + 2;
        ASSERT_EQ(saved.size(), jpeg.size() + app1Length);
        EXPECT_EQ(Bytes(saved.begin() + 2, saved.begin() + 8), (Bytes { 0xFF, APP1, saved[4], saved[5], 'E', 'x' }));
        // Saved bytes past SOI and the new section match the original past its own two SOI bytes.
        EXPECT_TRUE(std::equal(jpeg.begin() + 2, jpeg.end(), saved.begin() + 2 + ptrdiff_t(app1Length)));
    }
}

TEST(JpegSectionsTest, AnExistingEXIFBlockIsReplacedInItsPlace)
{
    Sections sections(testJPEG(exifBlockWithOrientation(6)));
    const auto before = sections.markers();
    const size_t position = size_t(std::find(before.begin(), before.end(), APP1) - before.begin());
    auto block = platform::exifDataWithOrientation(8);
    jpeg_sections_set_exif_data(sections.data, block.get());
    // Replacement keeps the marker order; the section at the old APP1 index holds the very block
    // passed in.
    EXPECT_EQ(sections.markers(), before);
    EXPECT_EQ(sections.data->sections[position].exifData.get(), block.get());
    EXPECT_EQ(platform::exifOrientationValue(platform::exifDataFromBytes(sections.saved()).get()), 8);

    // Nothing to put a block after: the empty container stays empty.
    Sections empty;
    jpeg_sections_set_exif_data(empty.data, block.get());
    // With no SOI to insert after, nothing is added.
    EXPECT_TRUE(empty.data->sections.empty());
}

TEST(JpegSectionsTest, MalformedInputKeepsTheSectionsReadWhole)
{
    // SOI plus this APP0 (length 4: the field and 'J','F') make the 8 bytes every case keeps.
    const Bytes app0 { 0xFF, APP0, 0x00, 0x04, 0x4A, 0x46 };
    struct Case {
        const char* name;
        Bytes tail;
        bool reported;
    };
    const Case cases[] = {
        { "marker code below 0xC0", { 0xFF, 0x12, 0x00, 0x04, 0x00, 0x00 }, true },
        { "nothing but 0xFF", { 0xFF, 0xFF, 0xFF }, true },
        { "eight 0xFF before the code", { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDB, 0x00, 0x02 }, true },
        { "a code without 0xFF", { 0xDB, 0x00, 0x02 }, true },
        { "length cut off", { 0xFF, 0xDB, 0x00 }, false },
        { "length 0", { 0xFF, 0xDB, 0x00, 0x00, 0x01, 0x02 }, false },
        { "length 1", { 0xFF, 0xDB, 0x00, 0x01, 0x01, 0x02 }, false },
        { "length past the end", { 0xFF, 0xDB, 0x00, 0x10, 0x01, 0x02 }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes input { 0xFF, SOI };
        input.insert(input.end(), app0.begin(), app0.end());
        input.insert(input.end(), c.tail.begin(), c.tail.end());
        Sections sections(input);
        // Parsing stops at the bad tail; only the first four cases log the specification message,
        // while the length faults stop without it.
        EXPECT_EQ(sections.markers(), (std::vector<uint8_t> { SOI, APP0 }));
        EXPECT_EQ(sections.reported("Data does not follow JPEG specification."), c.reported);
        EXPECT_EQ(sections.saved(), Bytes(input.begin(), input.begin() + 8));
    }
    // Fill bytes before a code are allowed, up to seven.
    Sections filled(Bytes { 0xFF, 0xFF, 0xFF, SOI, 0xFF, 0xFF, EOI });
    EXPECT_EQ(filled.markers(), (std::vector<uint8_t> { SOI, EOI }));
    EXPECT_TRUE(filled.log->records.empty());
}

TEST(JpegSectionsTest, ASectionTooLongForItsLengthFieldIsNeverWritten)
{
    // The 16-bit length counts its own two bytes, so content can hold at most 65535 − 2 = 65533
    // bytes.
    for (size_t size : { size_t(65533), size_t(65534) }) {
        SCOPED_TRACE(size);
        Sections sections(Bytes { 0xFF, SOI });
        jpeg_sections_append_section(sections.data);
        sections.data->sections.back().marker = 0xFE;
        sections.data->sections.back().content.assign(size, 0x41);
        auto saved = jpeg_sections_save_data(sections.data);
        if (size == 65533) {
            ASSERT_TRUE(saved);
            // SOI, the FE marker, then length FF FF; the size is 2 + 2 + 2 + content, with nothing
            // added after it.
            EXPECT_EQ(Bytes(saved->begin(), saved->begin() + 6), (Bytes { 0xFF, SOI, 0xFF, 0xFE, 0xFF, 0xFF }));
            EXPECT_EQ(saved->size(), 6 + size);
        } else {
            EXPECT_FALSE(saved);
            // 65534 would need a length of 65536, so nothing is saved and the failure is logged.
            EXPECT_FALSE(sections.log->records.empty());
        }
    }

    // An EXIF block that serialises to more than a section can hold: a long user comment.
    Sections sections(testJPEG());
    auto block = platform::exifDataWithOrientation(6);
    // A 70000-byte user comment in the EXIF IFD makes the serialised block larger than one
    // section.
    ExifEntry* comment = exif_entry_new();
    exif_content_add_entry(block->ifd[EXIF_IFD_EXIF], comment);
    exif_entry_initialize(comment, EXIF_TAG_USER_COMMENT);
    free(comment->data);
    comment->data = static_cast<unsigned char*>(calloc(70000, 1));
    comment->size = comment->components = 70000;
    // The IFD keeps its own reference, so the local one is dropped here.
    exif_entry_unref(comment);
    jpeg_sections_set_exif_data(sections.data, block.get());
    EXPECT_FALSE(jpeg_sections_save_data(sections.data));
}

TEST(JpegSectionsTest, SavingReplacesTheFileOrLeavesItAsItWas)
{
    TemporaryFolder folder;
    const auto path = folder / "photo.jpg";
    const Bytes jpeg = testJPEG();
    const Bytes old { 'o', 'l', 'd' };

    Sections sections(jpeg);
    auto block = platform::exifDataWithOrientation(6);
    jpeg_sections_set_exif_data(sections.data, block.get());
    const Bytes expected = sections.saved();

    writeFileBytes(path, old);
    // Returns 1 once the whole serialised content has replaced the old file.
    EXPECT_EQ(jpeg_sections_save_file(sections.data, path.string()), 1);
    EXPECT_EQ(readFileBytes(path), expected);

    // A write that fails half-way (the disk full) and a folder that cannot hold files.
    writeFileBytes(path, old);
    {
        // Writes are capped at half the JPEG while this limit is in scope, so the save fails part
        // way.
        FileSizeLimit limit(jpeg.size() / 2);
        EXPECT_EQ(jpeg_sections_save_file(sections.data, path.string()), 0);
    }
    EXPECT_EQ(readFileBytes(path), old);
    // Only photo.jpg remains, so the failed save leaves no partial file in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()), 1);

    writeFileBytes(folder / "plain-file", old);
    // A path whose parent is a regular file cannot be created; the save returns 0 and the file is
    // untouched.
    EXPECT_EQ(jpeg_sections_save_file(sections.data, (folder / "plain-file" / "photo.jpg").string()), 0);
    EXPECT_EQ(readFileBytes(folder / "plain-file"), old);

    // Nothing serialisable: the file is left alone.
    jpeg_sections_append_section(sections.data);
    // A 70000-byte section cannot be serialised, so the save fails before touching the file.
    sections.data->sections.back().content.assign(70000, 0);
    EXPECT_EQ(jpeg_sections_save_file(sections.data, path.string()), 0);
    EXPECT_EQ(readFileBytes(path), old);
}

TEST(JpegSectionsTest, LoadingAFileParsesItWholeAndReportsAPathThatCannotBeOpened)
{
    TemporaryFolder folder;
    const Bytes jpeg = testJPEG(exifBlockWithOrientation(6));
    writeFileBytes(folder / "photo.jpg", jpeg);
    Sections sections;
    jpeg_sections_load_file(sections.data, (folder / "photo.jpg").string());
    // A file load parses the same way as loading bytes, so the file round-trips exactly.
    EXPECT_EQ(sections.saved(), jpeg);

    Sections missing;
    const std::string path = (folder / "missing.jpg").string();
    jpeg_sections_load_file(missing.data, path);
    EXPECT_TRUE(missing.data->sections.empty());
    // An unopenable path leaves the container empty and logs that path.
    EXPECT_TRUE(missing.reported("Path '" + path + "' invalid."));
}

} // namespace
