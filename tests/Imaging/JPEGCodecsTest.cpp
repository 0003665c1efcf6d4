/*
 * Tests the libjpeg-based codecs. JPEGCompressor writes RGBX rows in strips, JPEGDecompressor
 * reads them back in strips or whole, file_has_jpeg_signature checks the first bytes, and
 * ImageDecompressor reads other formats row by row. Helpers build one pointer per row into a
 * packed RGBX buffer, compare buffers, and walk JPEG marker segments so tests can patch headers or
 * repeat scans. Failures are checked through printed or logged messages, through the
 * NamedException the writer raises, and through the count of open file descriptors, which must
 * return to its starting value. Each test writes into its own temporary folder.
 */
#include "AllocationProbe.h"
#include "ImageDecompressor.h"
#include "JPEGCompressor.h"
#include "JPEGDecompressor.h"
#include "JPEGErrorManager.h"
#include "JPEGSignature.h"
#include "JPEGTestSupport.h"
#include "NamedException.h"
#include "SystemLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <libexif/exif-utils.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace tavric::test;

namespace {

std::vector<uint8_t*> rowPointers(std::vector<uint8_t>& pixels, uint32_t width, uint32_t rows)
{
    // Builds one pointer per row into a packed buffer of 4 bytes per pixel; the 64-bit multiply
    // keeps y*width*4 from overflowing 32 bits.
    std::vector<uint8_t*> pointers(rows);
    for (uint32_t y = 0; y < rows; ++y)
        pointers[y] = pixels.data() + uint64_t(y) * width * 4;
    return pointers;
}

// Writes the pixels through JPEGCompressor in strips of the given height.
void compress(const std::string& path, uint32_t width, uint32_t height, std::vector<uint8_t>& pixels, uint32_t strip)
{
    // Four components, since the rows handed over are RGBX.
    auto writer = JPEGCompressor::initWithFilename_width_height_components(path, int32_t(width), int32_t(height), 4);
    ASSERT_TRUE(writer);
    auto rows = rowPointers(pixels, width, height);
    for (uint32_t y = 0; y < height; y += strip) {
        // The last strip is cut to the rows that are left: 45 rows in strips of 7 end with a strip
        // of 3.
        writer->writeScanlines_fromArray(std::min(strip, height - y), rows.data() + y);
        // After each strip, currentScanline must have moved forward by exactly the rows written.
        EXPECT_EQ(writer->currentScanline(), int32_t(std::min(y + strip, height)));
    }
    writer->tearDown();
}

// Every row of the reader, read in strips through one pointer per row.
std::vector<uint8_t> readAllRows(ImageDecompressor& reader, uint32_t strip)
{
    const uint32_t width = uint32_t(reader.width()), height = uint32_t(reader.height());
    // Sized from the reader's own width and height, so the buffer always fits the rows it reads.
    std::vector<uint8_t> pixels(uint64_t(width) * height * 4);
    auto rows = rowPointers(pixels, width, height);
    for (uint32_t y = 0; y < height; y += strip)
        EXPECT_TRUE(reader.readScanlines_intoArray(std::min(strip, height - y), rows.data() + y)) << "row " << y;
    return pixels;
}

int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int largest = 0;
    // Compares bytes only up to the shorter buffer, so unequal sizes never read past an end.
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    // Buffers of different sizes count as 256, more than any two bytes can differ, so every
    // tolerance check fails on them.
    return a.size() == b.size() ? largest : 256;
}

bool everyFourthByteIs255(const std::vector<uint8_t>& pixels)
{
    // Starts at byte 3, the fourth byte of the first pixel, and steps one pixel at a time.
    for (size_t i = 3; i < pixels.size(); i += 4) {
        if (pixels[i] != 255)
            return false;
    }
    return true;
}

// Offset of the first segment with the marker (FF code) before the scan data, or npos.
size_t findSegment(const std::vector<uint8_t>& jpeg, uint8_t code)
{
    // Starts just after the two-byte start-of-image marker.
    size_t at = 2;
    // The walk stops at anything that is not a marker byte, since scan data has no length to skip
    // by.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        if (jpeg[at + 1] == code)
            return at;
        // 0xDA is start of scan: what follows it has no segment structure, so the search ends with
        // npos.
        if (jpeg[at + 1] == 0xDA)
            break;
        // Skips the two marker bytes plus the big-endian length, which counts its own two bytes.
        // For example, a length of 16 at offset 2 moves the walk to 20.
        at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    }
    return std::string::npos;
}

// Offset just past the entropy-coded data of the scan whose SOS segment starts at `sos`.
size_t endOfScan(const std::vector<uint8_t>& jpeg, size_t sos)
{
    // Skips the SOS header by its length, landing on the first byte of entropy-coded data.
    size_t at = sos + 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
    // Moves ahead to the next real marker. FF 00 is a stuffed data byte and FF D0 to FF D7 are
    // restart markers, so both belong to the scan.
    while (at + 1 < jpeg.size() && !(jpeg[at] == 0xFF && jpeg[at + 1] != 0 && (jpeg[at + 1] < 0xD0 || jpeg[at + 1] > 0xD7)))
        ++at;
    return at;
}

class JPEGCodecsTest : public testing::Test {
protected:
    std::string path(const std::string& name) const { return (folder / name).string(); }
    std::string writeSmoothJPEG(const std::string& name, uint32_t width, uint32_t height, const TestJPEGOptions& options = {})
    {
        // The smooth picture stays within a small JPEG error, which lets round trips be checked
        // with a tight tolerance.
        EXPECT_TRUE(writeTestJPEG(path(name), width, height, smoothTestPicture(width, height), options));
        return path(name);
    }

    TemporaryFolder folder;
};

TEST_F(JPEGCodecsTest, WriterRoundTripsThroughReader)
{
    const uint32_t width = 67, height = 45;
    std::vector<uint8_t> original = smoothTestPicture(width, height);
    // Strips of 7 over 45 rows exercise a short last strip.
    compress(path("out.jpg"), width, height, original, 7);

    auto reader = JPEGDecompressor::initWithFilename(path("out.jpg"));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->width(), int32_t(width));
    EXPECT_EQ(reader->height(), int32_t(height));
    EXPECT_EQ(reader->numComponents(), 4);
    EXPECT_EQ(reader->precision(), 8);
    EXPECT_EQ(reader->orientation(), 0);
    // No EXIF block was written, so none is reported and the orientation code is 0.
    EXPECT_EQ(reader->exifData(), nullptr);
    std::vector<uint8_t> decoded = readAllRows(*reader, 5);
    EXPECT_EQ(reader->currentScanline(), int32_t(height));
    // A lossy round trip of the smooth picture is expected to stay within 6 levels on every byte.
    EXPECT_LE(largestDifference(decoded, original), 6);
    EXPECT_TRUE(everyFourthByteIs255(decoded));
    reader->tearDown();
}

TEST_F(JPEGCodecsTest, WrittenFileDecodesWithDjpeg)
{
    const uint32_t width = 33, height = 21;
    std::vector<uint8_t> original = smoothTestPicture(width, height);
    compress(path("out.jpg"), width, height, original, 64);

    // The temporary folder's path holds no shell metacharacters.
    FILE* pipe = ::popen(("djpeg -pnm '" + path("out.jpg") + "' 2>&1").c_str(), "r");
    ASSERT_TRUE(pipe);
    char magic[3] = {};
    unsigned decodedWidth = 0, decodedHeight = 0, maximum = 0;
    // Reads the binary PNM header: the magic P6, then width, height and the maximum sample value.
    const int fields = std::fscanf(pipe, "%2s %u %u %u", magic, &decodedWidth, &decodedHeight, &maximum);
    // Drains the pixel data so djpeg never blocks on a full pipe while pclose waits for it to
    // exit.
    std::vector<char> rest(1 << 16);
    while (std::fread(rest.data(), 1, rest.size(), pipe) > 0) {
    }
    // Exit status 0 means djpeg decoded the file without an error.
    EXPECT_EQ(::pclose(pipe), 0);
    ASSERT_EQ(fields, 4);
    EXPECT_STREQ(magic, "P6");
    EXPECT_EQ(decodedWidth, width);
    EXPECT_EQ(decodedHeight, height);
    EXPECT_EQ(maximum, 255u);
}

TEST_F(JPEGCodecsTest, RowsBeyondTheHeightAreIgnored)
{
    const uint32_t width = 16, height = 10;
    // Pixels for 25 rows, more than the 10 the writer declares.
    std::vector<uint8_t> pixels = smoothTestPicture(width, 25);
    auto rows = rowPointers(pixels, width, 25);
    auto writer = JPEGCompressor::initWithFilename_width_height_components(path("out.jpg"), width, height, 4);
    ASSERT_TRUE(writer);
    // Only 10 of the 25 rows are taken, and the later call takes none.
    writer->writeScanlines_fromArray(25, rows.data());
    EXPECT_EQ(writer->currentScanline(), 10);
    writer->writeScanlines_fromArray(3, rows.data());
    EXPECT_EQ(writer->currentScanline(), 10);
    writer->tearDown();

    auto reader = JPEGDecompressor::initWithFilename(path("out.jpg"));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->height(), 10);
}

TEST_F(JPEGCodecsTest, FilesThatCannotBeOpenedGiveNullAfterTheMessage)
{
    const std::string missing = path("no/such/folder/out.jpg");
    testing::internal::CaptureStderr();
    auto writer = JPEGCompressor::initWithFilename_width_height_components(missing, 8, 8, 4);
    auto reader = JPEGDecompressor::initWithFilename(missing);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(writer);
    EXPECT_FALSE(reader);
    // Each constructor prints exactly one "can't open" line before returning null.
    EXPECT_EQ(printed, "can't open " + missing + "\n" + "can't open " + missing + "\n");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// A progressive file's coefficients are allocated whole when decoding starts, so a frame header
// that claims far more than the rest of the file could code is refused before that; a file cut
// short whose data could still have coded the picture is read, its missing part grey.
TEST_F(JPEGCodecsTest, ProgressiveHeadersClaimingMoreThanTheFileCanCodeAreRefusedBeforeAllocating)
{
    const std::string honest = path("progressive.jpg");
    // A 256x256 progressive file, used whole, patched and cut short.
    ASSERT_TRUE(writeTestJPEG(honest, 256, 256, smoothTestPicture(256, 256), { .progressive = true }));
    std::vector<uint8_t> bytes = readFileBytes(honest);
    // The frame's height and width, claimed as 14000 x 14000 (196 megapixels).
    bool patched = false;
    // Looks for the progressive frame marker FF C2. After the marker come the length (2 bytes) and
    // the precision (1 byte), so height is at +5 and width at +7, both big-endian.
    for (size_t i = 2; i + 9 < bytes.size() && !patched; ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2) {
            for (size_t at : { i + 5, i + 7 }) {
                bytes[at] = uint8_t(14000 >> 8);
                bytes[at + 1] = uint8_t(14000 & 0xFF);
            }
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    const std::string claiming = path("claiming.jpg");
    writeFileBytes(claiming, bytes);
    const std::string cut = path("cut.jpg");
    const std::vector<uint8_t> whole = readFileBytes(honest);
    // Cut to two thirds, this file keeps its real header and must still open.
    writeFileBytes(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() * 2 / 3)));

    platform::SystemLogCapture log;
    {
        // Where the probe works, the refusal must come before any allocation of 4 MiB or more;
        // without it, only the refusal itself is checked.
        AllocationProbe probe;
        EXPECT_FALSE(JPEGDecompressor::initWithFilename(claiming));
        if (AllocationProbe::available()) {
            EXPECT_LT(probe.largestAllocation(), size_t(4) << 20);
        }
    }
    EXPECT_EQ(log.count("too short for the size of the picture"), 1u);

    auto reader = JPEGDecompressor::initWithFilename(cut);
    ASSERT_TRUE(reader);
    // Every one of the 256x256 rows comes back from the cut file.
    EXPECT_EQ(readAllRows(*reader, 64).size(), size_t(256) * 256 * 4);
}

TEST_F(JPEGCodecsTest, LibraryFailuresInTheWriterRaiseTheCompressionException)
{
    // Each failure must also close the output file, which the descriptor count checks after every
    // row.
    const size_t descriptors = openFileDescriptorCount();
    struct Row {
        const char* name;
        int32_t width, height, components;
        const char* reason;
    };
    // The expected reasons are libjpeg's own messages, passed through unchanged in the exception.
    const Row rows[] = {
        { "three components for RGBX rows", 8, 8, 3, "Bogus input colorspace" },
        { "empty image", 0, 8, 4, "Empty JPEG image (DNL not supported)" },
        { "too wide", 70000, 8, 4, "Maximum supported image dimension is 65500 pixels" },
    };
    for (const Row& row : rows) {
        try {
            // Library errors surface as a thrown NamedException, not as a null return.
            JPEGCompressor::initWithFilename_width_height_components(path("out.jpg"), row.width, row.height, row.components);
            ADD_FAILURE() << row.name << ": no exception";
        } catch (const platform::NamedException& exception) {
            EXPECT_EQ(exception.name(), "libJPEG compression exception") << row.name;
            EXPECT_EQ(exception.reason(), row.reason) << row.name;
        }
        EXPECT_EQ(openFileDescriptorCount(), descriptors) << row.name;
    }
}

TEST_F(JPEGCodecsTest, AFullDiskRaisesTheCompressionExceptionFromTearDown)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    std::vector<uint8_t> pixels = smoothTestPicture(8, 8);
    auto rows = rowPointers(pixels, 8, 8);
    // Opening /dev/full succeeds, but every write to it fails, so the error only appears when
    // tearDown flushes the output.
    auto writer = JPEGCompressor::initWithFilename_width_height_components("/dev/full", 8, 8, 4);
    ASSERT_TRUE(writer);
    writer->writeScanlines_fromArray(8, rows.data());
    try {
        writer->tearDown();
        ADD_FAILURE() << "no exception";
    } catch (const platform::NamedException& exception) {
        EXPECT_EQ(exception.name(), "libJPEG compression exception");
        EXPECT_EQ(exception.reason(), "Output file write error --- out of disk space?");
    }
    // The writer counts as torn down even though tearDown threw.
    EXPECT_TRUE(writer->isTornDown());
    writer->tearDown(); // once finished, nothing more happens
}

TEST_F(JPEGCodecsTest, ReleasingAnUnfinishedWriterFinishesItOrAbandonsItQuietly)
{
    const uint32_t width = 16, height = 10;
    std::vector<uint8_t> pixels = smoothTestPicture(width, height);
    auto rows = rowPointers(pixels, width, height);
    const size_t descriptors = openFileDescriptorCount();
    platform::SystemLogCapture log;

    auto complete = JPEGCompressor::initWithFilename_width_height_components(path("complete.jpg"), width, height, 4);
    ASSERT_TRUE(complete);
    complete->writeScanlines_fromArray(height, rows.data());
    // Releasing a writer that got every row finishes the file without logging anything, and the
    // file reads back.
    complete.reset();
    EXPECT_TRUE(log.lines().empty());
    auto reader = JPEGDecompressor::initWithFilename(path("complete.jpg"));
    ASSERT_TRUE(reader);
    readAllRows(*reader, height);
    reader.reset();

    auto partial = JPEGCompressor::initWithFilename_width_height_components(path("partial.jpg"), width, height, 4);
    ASSERT_TRUE(partial);
    partial->writeScanlines_fromArray(3, rows.data());
    // Releasing a writer that is still missing rows must not throw; it logs once and closes its
    // file.
    EXPECT_NO_THROW(partial.reset());
    EXPECT_EQ(log.count("compression abandoned"), 1u);
    EXPECT_EQ(openFileDescriptorCount(), descriptors);
}

TEST_F(JPEGCodecsTest, SignatureTest)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        bool expected;
    };
    // The two bytes FF D8 on their own pass; FF D9, a single byte and an empty file fail.
    const Row rows[] = {
        { "empty", {}, false },
        { "one byte", { 0xFF }, false },
        { "end of image", { 0xFF, 0xD9, 0x00 }, false },
        { "start of image only", { 0xFF, 0xD8 }, true },
        { "start of image", { 0xFF, 0xD8, 0xFF, 0xE0 }, true },
    };
    for (const Row& row : rows) {
        writeFileBytes(folder / row.name, row.bytes);
        EXPECT_EQ(file_has_jpeg_signature(path(row.name)), row.expected) << row.name;
    }
    // A missing file and a directory both count as having no signature.
    EXPECT_FALSE(file_has_jpeg_signature(path("missing")));
    EXPECT_FALSE(file_has_jpeg_signature(folder.path().string()));
    EXPECT_TRUE(file_has_jpeg_signature(writeSmoothJPEG("real.jpg", 8, 8)));
}

TEST_F(JPEGCodecsTest, ReaderReportsTheExifOrientation)
{
    struct Row {
        int value;
        ExifOrientationPlacement placement;
        int64_t orientation;
    };
    // EXIF values 1 to 8 in IFD0 map to the reader's codes as listed, for example 6 to 3 and 8 to
    // 2. A value written only in IFD1 is still used. Values 9 and 0x100 read as 0, and so does 6
    // stored with LONG type, even though an EXIF block is present.
    const Row rows[] = {
        { 1, ExifOrientationPlacement::IFD0, 0 },       { 2, ExifOrientationPlacement::IFD0, 4 },
        { 3, ExifOrientationPlacement::IFD0, 1 },       { 4, ExifOrientationPlacement::IFD0, 5 },
        { 5, ExifOrientationPlacement::IFD0, 6 },       { 6, ExifOrientationPlacement::IFD0, 3 },
        { 7, ExifOrientationPlacement::IFD0, 7 },       { 8, ExifOrientationPlacement::IFD0, 2 },
        { 6, ExifOrientationPlacement::IFD1Only, 3 },   { 8, ExifOrientationPlacement::IFD1Only, 2 },
        { 9, ExifOrientationPlacement::IFD0, 0 },       { 0x100, ExifOrientationPlacement::IFD0, 0 },
        { 6, ExifOrientationPlacement::IFD0AsLong, 0 },
    };
    for (const Row& row : rows) {
        TestJPEGOptions options;
        options.exifOrientation = row.value;
        options.placement = row.placement;
        const std::string file = writeSmoothJPEG("exif.jpg", 24, 16, options);
        auto reader = JPEGDecompressor::initWithFilename(file);
        ASSERT_TRUE(reader) << row.value;
        EXPECT_EQ(reader->orientation(), row.orientation) << "value " << row.value << " placement " << int(row.placement);
        // Every row wrote an EXIF block, so exifData is never null here.
        EXPECT_NE(reader->exifData(), nullptr) << row.value;
        // The orientation changes nothing of the stored size or pixels.
        EXPECT_EQ(reader->width(), 24);
        EXPECT_EQ(reader->height(), 16);
    }
    auto reader = JPEGDecompressor::initWithFilename(writeSmoothJPEG("plain.jpg", 8, 8));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->orientation(), 0);
    EXPECT_EQ(reader->exifData(), nullptr);
}

TEST_F(JPEGCodecsTest, AnOrientationValueOfZeroReportsUp)
{
    TestJPEGOptions options;
    options.exifOrientation = 6;
    std::vector<uint8_t> jpeg = readFileBytes(writeSmoothJPEG("exif.jpg", 8, 8, options));
    // The helper writes the block big-endian: the entry's value is "01 12 00 03 00 00 00 01 00 06".
    const uint8_t entry[] = { 0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06 };
    // Finds the orientation entry's bytes in the file so its value can be patched in place.
    auto found = std::search(jpeg.begin(), jpeg.end(), std::begin(entry), std::end(entry));
    ASSERT_NE(found, jpeg.end());
    // Offset 9 is the value's low byte: 6 becomes 0.
    found[9] = 0;
    writeFileBytes(folder / "zero.jpg", jpeg);
    auto reader = JPEGDecompressor::initWithFilename(path("zero.jpg"));
    ASSERT_TRUE(reader);
    // The EXIF block is still there, but a value of 0 reports code 0.
    EXPECT_NE(reader->exifData(), nullptr);
    EXPECT_EQ(reader->orientation(), 0);
}

// Damaged and hostile files: each either refuses to open or reads to the end, and never leaks the file.
TEST_F(JPEGCodecsTest, DamagedAndHostileFilesFailCleanly)
{
    const std::vector<uint8_t> good = readFileBytes(writeSmoothJPEG("good.jpg", 64, 48));
    TestJPEGOptions progressiveOptions;
    progressiveOptions.progressive = true;
    const std::vector<uint8_t> progressive = readFileBytes(writeSmoothJPEG("progressive.jpg", 64, 48, progressiveOptions));
    TestJPEGOptions cmykOptions;
    cmykOptions.colorSpace = TestJPEGColorSpace::CMYK;
    const std::vector<uint8_t> cmyk = readFileBytes(writeSmoothJPEG("cmyk.jpg", 16, 16, cmykOptions));
    // Where the scan and the baseline frame header start in the good file; the damaged variants
    // below are cut or spliced at these offsets.
    const size_t goodSOS = findSegment(good, 0xDA);
    const size_t goodSOF = findSegment(good, 0xC0);
    ASSERT_NE(goodSOS, std::string::npos);
    ASSERT_NE(goodSOF, std::string::npos);

    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        bool opens;
        const char* logged; // a text the system log must show, if any
        bool endsEarly; // the reader reports that the data ran out (the rest grey)
    };
    std::vector<Row> rows;
    rows.push_back({ "empty file", {}, false, "Empty input file", false });
    rows.push_back({ "text", bytesOf("not a picture at all"), false, "Not a JPEG file", false });
    rows.push_back({ "cut in the tables", { good.begin(), good.begin() + 40 }, false, "contains no image", false });
    // Cut halfway between the start of the scan and the end of the file: it opens, reads to the
    // end and reports that the data ended early.
    rows.push_back({ "cut in the data", { good.begin(), good.begin() + (goodSOS + good.size()) / 2 }, true,
                     "Premature end of JPEG file", true });
    {
        // Another frame header after the image: the library gives up while finishing.
        std::vector<uint8_t> bytes(good.begin(), good.end() - 2);
        // The frame segment's length comes from its two big-endian bytes, so the copy takes the
        // whole segment.
        const size_t length = size_t(good[goodSOF + 2]) << 8 | good[goodSOF + 3];
        bytes.insert(bytes.end(), good.begin() + goodSOF, good.begin() + goodSOF + 2 + length);
        bytes.insert(bytes.end(), { 0xFF, 0xD9 });
        rows.push_back({ "second frame after the image", bytes, true, nullptr, false });
    }
    {
        std::vector<uint8_t> bytes = good;
        // Flips every seventh byte of the scan data, sparing its first 20 bytes and the last 40,
        // which hold the end-of-image marker.
        for (size_t i = goodSOS + 20; i < bytes.size() - 40; i += 7)
            bytes[i] ^= 0x5A;
        rows.push_back({ "scrambled data", bytes, true, "Corrupt JPEG data", false });
    }
    {
        // Stray bytes between two marker segments: the library skips them and loses nothing.
        std::vector<uint8_t> bytes = good;
        bytes.insert(bytes.begin() + ptrdiff_t(goodSOS), { 0x00, 0x11, 0x22 });
        rows.push_back({ "extraneous bytes before a marker", bytes, true, "extraneous bytes before marker", false });
    }
    {
        // A progressive file reads all its scans while opening: the end is met there.
        const size_t sos = findSegment(progressive, 0xDA);
        ASSERT_NE(sos, std::string::npos);
        rows.push_back({ "progressive, cut in the data", { progressive.begin(), progressive.begin() + (sos + progressive.size()) / 2 },
                         true, "Premature end of JPEG file", true });
    }
    {
        // 60000 x 60000 pixels announced by a file of a few hundred bytes.
        std::vector<uint8_t> bytes = good;
        // 0xEA60 is 60000, written into both height and width.
        bytes[goodSOF + 5] = bytes[goodSOF + 7] = 0xEA;
        bytes[goodSOF + 6] = bytes[goodSOF + 8] = 0x60;
        rows.push_back({ "huge size in the header", bytes, false, "is too large", false });
    }
    {
        // A progressive file whose first scan repeats until the scan limit is passed.
        const size_t sos = findSegment(progressive, 0xDA);
        ASSERT_NE(sos, std::string::npos);
        const size_t end = endOfScan(progressive, sos);
        std::vector<uint8_t> bytes(progressive.begin(), progressive.begin() + sos);
        // maximumScanCount + 5 copies of the first scan go past the scan limit.
        for (int i = 0; i < platform::JPEGWorkLimit::maximumScanCount + 5; ++i)
            bytes.insert(bytes.end(), progressive.begin() + sos, progressive.begin() + end);
        bytes.insert(bytes.end(), { 0xFF, 0xD9 });
        rows.push_back({ "too many scans", bytes, false, "Too many scans", false });
    }
    // A CMYK file cannot be converted to RGBX rows, so the reader refuses it.
    rows.push_back({ "CMYK", cmyk, false, "Unsupported color conversion request", false });

    // Counted after every file has been written, so only the reader's own handles are compared.
    const size_t descriptors = openFileDescriptorCount();
    for (const Row& row : rows) {
        writeFileBytes(folder / "damaged.jpg", row.bytes);
        platform::SystemLogCapture log;
        {
            auto reader = JPEGDecompressor::initWithFilename(path("damaged.jpg"));
            EXPECT_EQ(bool(reader), row.opens) << row.name;
            if (reader) {
                // Every file that opens must read all its rows without any strip failing.
                readAllRows(*reader, 16);
                // Past the last row a read returns false, and the null array is never
                // dereferenced.
                EXPECT_FALSE(reader->readScanlines_intoArray(1, nullptr)) << row.name;
                reader->tearDown();
                // Checked after tearDown: the early-end flag outlives the decoder state.
                EXPECT_EQ(reader->dataEndedEarly(), row.endsEarly) << row.name;
            }
        }
        if (row.logged) {
            EXPECT_TRUE(log.contains(row.logged)) << row.name << ": " << (log.lines().empty() ? "" : log.lines().front());
        }
        EXPECT_EQ(openFileDescriptorCount(), descriptors) << row.name;
    }
}

TEST_F(JPEGCodecsTest, ReadingPastTheLastRowLeavesTheBufferAlone)
{
    auto reader = JPEGDecompressor::initWithFilename(writeSmoothJPEG("in.jpg", 8, 5));
    ASSERT_TRUE(reader);
    // Room for 8 rows, filled with 0xAB, for a file of 5 rows.
    std::vector<uint8_t> pixels(8 * 8 * 4, 0xAB);
    auto rows = rowPointers(pixels, 8, 8);
    // Asking for more rows than are left fills only the ones left.
    EXPECT_TRUE(reader->readScanlines_intoArray(8, rows.data()));
    EXPECT_EQ(reader->currentScanline(), 5);
    EXPECT_TRUE(std::all_of(pixels.begin() + 5 * 8 * 4, pixels.end(), [](uint8_t b) { return b == 0xAB; }));
    std::vector<uint8_t> before = pixels;
    // Once past the end, both kinds of read fail and leave the buffer byte for byte as it was.
    EXPECT_FALSE(reader->readScanlines_intoArray(2, rows.data()));
    EXPECT_FALSE(reader->readDecodedRGBXPixelsIntoBuffer(pixels.data()));
    EXPECT_EQ(pixels, before);
}

TEST_F(JPEGCodecsTest, WholeImageReadsMatchStripReads)
{
    struct Row {
        const char* name;
        TestJPEGColorSpace colorSpace;
        bool progressive;
    };
    const Row rows[] = {
        { "baseline", TestJPEGColorSpace::YCbCr, false },
        { "progressive", TestJPEGColorSpace::YCbCr, true },
        { "grey", TestJPEGColorSpace::Grey, false },
    };
    const uint32_t width = 37, height = 29;
    for (const Row& row : rows) {
        TestJPEGOptions options;
        options.colorSpace = row.colorSpace;
        options.progressive = row.progressive;
        const std::string file = writeSmoothJPEG(std::string(row.name) + ".jpg", width, height, options);
        // Two readers on the same file: one reads in strips of 3, the other reads whole.
        auto stripReader = JPEGDecompressor::initWithFilename(file);
        auto wholeReader = JPEGDecompressor::initWithFilename(file);
        ASSERT_TRUE(stripReader && wholeReader) << row.name;
        // Grey, YCbCr and progressive files all come out as 4-component RGBX.
        EXPECT_EQ(wholeReader->numComponents(), 4) << row.name;
        std::vector<uint8_t> strips = readAllRows(*stripReader, 3);
        std::vector<uint8_t> whole(uint64_t(width) * height * 4);
        EXPECT_TRUE(wholeReader->readDecodedRGBXPixelsIntoBuffer(whole.data())) << row.name;
        EXPECT_EQ(whole, strips) << row.name;
        EXPECT_TRUE(everyFourthByteIs255(whole)) << row.name;
        if (row.colorSpace == TestJPEGColorSpace::Grey)
            EXPECT_TRUE(whole[0] == whole[1] && whole[1] == whole[2]) << row.name;
        else
            EXPECT_LE(largestDifference(whole, smoothTestPicture(width, height)), 6) << row.name;
    }
}

TEST_F(JPEGCodecsTest, AbortedReaderDeliversNothingAndClosesItsFile)
{
    const size_t descriptors = openFileDescriptorCount();
    auto reader = JPEGDecompressor::initWithFilename(writeSmoothJPEG("in.jpg", 16, 16));
    ASSERT_TRUE(reader);
    std::vector<uint8_t> row(16 * 4, 0);
    uint8_t* pointer = row.data();
    EXPECT_TRUE(reader->readScanlines_intoArray(1, &pointer));
    // After an abort, reads fail; tearDown then clears the EXIF data and closes the file, and the
    // second tearDown changes nothing.
    reader->abortDecompression();
    EXPECT_FALSE(reader->readScanlines_intoArray(1, &pointer));
    reader->tearDown();
    EXPECT_EQ(reader->exifData(), nullptr);
    EXPECT_EQ(openFileDescriptorCount(), descriptors);
    reader->tearDown();
}

// ---- The general reader

bool writePNG(const std::filesystem::path& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba)
{
    // libpng's simplified API: a zeroed struct with the version set; a row stride of 0 means rows
    // are packed.
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

TEST_F(JPEGCodecsTest, GeneralReaderOfAnUndecodableFileHasNoRows)
{
    writeTextFile(folder / "text.png", "not a picture");
    for (const std::string& file : { path("text.png"), path("missing.png") }) {
        auto reader = ImageDecompressor::initWithFilename(file);
        // Unlike the JPEG reader, the general reader is made even for unreadable or missing files,
        // with a zero size and no rows.
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->width(), 0);
        EXPECT_EQ(reader->height(), 0);
        EXPECT_EQ(reader->numComponents(), 0);
        EXPECT_EQ(reader->exifData(), nullptr);
        uint8_t pixel[4] = { 1, 2, 3, 4 };
        uint8_t* row = pixel;
        EXPECT_FALSE(reader->readScanlines_intoArray(1, &row));
        // A failed read leaves the destination pixel as it was.
        EXPECT_EQ(pixel[0], 1);
    }
}

TEST_F(JPEGCodecsTest, GeneralReaderDrawsStripsIntoTheFirstRowsMemory)
{
    // 5 x 7 pixels, half transparent in the right half; strips of 3 leave a short last strip.
    const uint32_t width = 5, height = 7;
    std::vector<uint8_t> rgba(width * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(y * width + x) * 4];
            // Red follows x and green follows y, so any pixel can be traced back to its position.
            p[0] = uint8_t(30 * x + 10);
            p[1] = uint8_t(30 * y + 10);
            p[2] = 200;
            p[3] = x >= 3 ? 128 : 255;
        }
    }
    ASSERT_TRUE(writePNG(folder / "in.png", width, height, rgba));
    auto reader = ImageDecompressor::initWithFilename(path("in.png"));
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->width(), int32_t(width));
    ASSERT_EQ(reader->height(), int32_t(height));
    EXPECT_EQ(reader->orientation(), 0);
    EXPECT_EQ(reader->exifData(), nullptr);

    auto expectRow = [&](const uint8_t* row, uint32_t y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* source = &rgba[(y * width + x) * 4];
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(row[x * 4 + c], source[c] * source[3] / 255.0, 1.0) << x << "," << y << " channel " << c;
            EXPECT_EQ(row[x * 4 + 3], 255);
        }
    };
    const uint64_t pitch = width * 4;
    std::vector<uint8_t> strip(3 * pitch);
    // Only the first pointer counts: the others are deliberately wrong.
    uint8_t* rows[3] = { strip.data(), nullptr, nullptr };
    // Two full strips cover rows 0 to 5.
    for (uint32_t y = 0; y < 6; y += 3) {
        std::fill(strip.begin(), strip.end(), 0xEE);
        EXPECT_TRUE(reader->readScanlines_intoArray(3, rows));
        for (uint32_t i = 0; i < 3; ++i)
            expectRow(strip.data() + i * pitch, y + i);
    }
    std::fill(strip.begin(), strip.end(), 0xEE);
    // The seventh row lands in the last row of the strip, and the first two rows keep their 0xEE
    // fill.
    EXPECT_TRUE(reader->readScanlines_intoArray(3, rows));
    EXPECT_TRUE(std::all_of(strip.begin(), strip.begin() + 2 * pitch, [](uint8_t b) { return b == 0xEE; }));
    expectRow(strip.data() + 2 * pitch, 6);
    // No rows are left after that.
    EXPECT_FALSE(reader->readScanlines_intoArray(3, rows));
}

TEST_F(JPEGCodecsTest, GeneralReaderHasAnExifBlockExactlyWhenTheImageIsNotUp)
{
    for (int value = 1; value <= 8; ++value) {
        const auto file = folder / ("exif" + std::to_string(value) + ".jpg");
        ASSERT_TRUE(writeQuadrantJPEGWithOrientation(file, 12, 8, value));
        auto reader = ImageDecompressor::initWithFilename(file.string());
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->width(), 12) << value;
        EXPECT_EQ(reader->height(), 8) << value;
        const ExifData* exif = reader->exifData();
        // Value 1 is upright: orientation code 0 and no EXIF block at all.
        if (value == 1) {
            EXPECT_EQ(reader->orientation(), 0);
            EXPECT_EQ(exif, nullptr);
            continue;
        }
        EXPECT_NE(reader->orientation(), 0) << value;
        ASSERT_NE(exif, nullptr) << value;
        // Otherwise IFD0 holds exactly one entry, the orientation as a SHORT equal to the value
        // written.
        ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        ASSERT_NE(entry, nullptr) << value;
        EXPECT_EQ(entry->format, EXIF_FORMAT_SHORT);
        EXPECT_EQ(exif->ifd[EXIF_IFD_0]->count, 1u);
        // exif_get_short needs the block's byte order to read the value.
        EXPECT_EQ(exif_get_short(entry->data, exif_data_get_byte_order(const_cast<ExifData*>(exif))), value);
        EXPECT_EQ(platform::exifOrientationValue(exif), value);
    }
}

} // namespace
