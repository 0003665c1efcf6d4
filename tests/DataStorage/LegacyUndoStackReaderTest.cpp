// Old undo stacks come from files an older version wrote; the fixtures beside this test were
// written by an independent writer (fixtures/legacy-undo/make-legacy-undo.py).
#include "LegacyUndoStackReader.h"
#include "NSKeyedArchiver.h"
#include "OldBrushStrokeSegment.h"
#include "SystemLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using tavric::test::TemporaryFolder;

const fs::path fixtures = tavric::test::testDataDirectory() / "DataStorage" / "fixtures" / "legacy-undo";

std::vector<uint8_t> fixture(const std::string& name)
{
    std::ifstream file(fixtures / name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
}

// The segments of the fixture writer, as (start x, start y, end x, end y, size, opacity, dabs,
// erase, soft).
struct Expected {
    float sx, sy, ex, ey, size, opacity;
    int32_t dabs;
    uint8_t erase, soft;
};
constexpr Expected A { 10, 20, 30, 20, 1.5f, 0.75f, 5, 0, 1 };
constexpr Expected B { 30, 20, 30, 40, 1.5f, 0.75f, 4, 0, 1 };
constexpr Expected C { 100.5f, 200.25f, 110.5f, 200.25f, 2, 1, 3, 1, 0 };
constexpr Expected D { 0, 0, 3, 4, 0.5f, 0.5f, 2, 0, 0 };
constexpr Expected E { 7, 7, 8, 8, 1, 0.25f, 1, 1, 1 };
constexpr Expected zero { 0, 0, 0, 0, 0, 0, 0, 0, 0 };

void expectSegment(const BrushSegmentRecord& r, const Expected& e)
{
    EXPECT_EQ(r.startPoint.x, e.sx);
    EXPECT_EQ(r.startPoint.y, e.sy);
    EXPECT_EQ(r.endPoint.x, e.ex);
    EXPECT_EQ(r.endPoint.y, e.ey);
    EXPECT_EQ(r.brushSize, e.size);
    EXPECT_EQ(r.opacity, e.opacity);
    EXPECT_EQ(r.numberOfPoints, e.dabs);
    EXPECT_EQ(r.eraseFlag, e.erase);
    EXPECT_EQ(r.softBrush, e.soft);
}

void expectStroke(const UndoStep& step, std::initializer_list<Expected> segments)
{
    const auto* stroke = std::get_if<BrushStrokeUndoStep>(&step);
    ASSERT_TRUE(stroke);
    ASSERT_EQ(stroke->size(), segments.size());
    size_t i = 0;
    for (const Expected& e : segments) {
        SCOPED_TRACE(i);
        expectSegment((*stroke)[i++], e);
    }
}

bool logged(const platform::SystemLogCapture& capture, const std::string& message)
{
    for (const auto& entry : capture.entries()) {
        if (entry.message == message)
            return true;
    }
    return false;
}

TEST(LegacyTplUndoStack, BothByteOrdersReadTheSameStrokes)
{
    for (const char* name : { "strokes-le.tpl", "strokes-be.tpl" }) {
        SCOPED_TRACE(name);
        // Kinds 1, 2, 1, 1: the kind 2 takes no segment list, the last brush action finds none
        // left, and the 31- and 33-byte buffers are not segments.
        auto stack = LegacyUndoStackReader::undoStackAtPath((fixtures / name).string());
        ASSERT_TRUE(stack);
        ASSERT_EQ(stack->size(), 2u);
        expectStroke((*stack)[0], { A, C });
        expectStroke((*stack)[1], { D });
    }
}

TEST(LegacyTplUndoStack, EdgeCasesOfTheFormat)
{
    auto odd = LegacyUndoStackReader::undoStackFromTplImage(fixture("odd-buffers.tpl"), "odd");
    ASSERT_TRUE(odd);
    ASSERT_EQ(odd->size(), 1u);
    expectStroke((*odd)[0], { E });

    // Counts of 2^31 and more are empty arrays, so the image is valid and holds nothing.
    auto empty = LegacyUndoStackReader::undoStackFromTplImage(fixture("top-bit-counts.tpl"), "top bit");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(LegacyTplUndoStack, RecordsThatCannotBeDrawnAreLeftOut)
{
    platform::SystemLogCapture capture;
    auto stack = LegacyUndoStackReader::undoStackFromTplImage(fixture("damaged-records.tpl"), "records");
    ASSERT_TRUE(stack);
    ASSERT_EQ(stack->size(), 1u);
    // Non-finite coordinates, size or opacity and a negative size are skipped; a dab count is
    // brought into 0 .. the bound; flag bytes keep whatever byte was stored.
    expectStroke((*stack)[0], { { 0, 0, 6, 8, 1, 1, LegacyUndoStackReader::maximumDabsPerSegment, 0, 0 },
                                { 0, 0, 6, 8, 1, 1, 0, 0, 0 },
                                { 1, 2, 3, 4, 1, 0.5f, 2, 7, 0xFE } });
    size_t skipped = 0;
    for (const auto& entry : capture.entries())
        skipped += entry.message == "skipped a stored brush segment that cannot be drawn";
    EXPECT_EQ(skipped, 4u);
}

// Hostile counts are bounded; honest ones are kept whole, also where the dabs lie closer than a
// pixel apart (a stroke painted zoomed far in).
TEST(LegacyTplUndoStack, DabCountsAreBoundedButHonestOnesKept)
{
    struct Case {
        const char* name;
        BrushSegmentRecord::Point start, end;
        int32_t stored, kept;
    };
    const Case cases[] = {
        { "hostile on a long segment", { 0, 0 }, { 1e30f, 0 }, INT32_MAX, LegacyUndoStackReader::maximumDabsPerSegment },
        { "hostile on one point", { 5, 5 }, { 5, 5 }, INT32_MAX, LegacyUndoStackReader::dabsThatSettleAPoint },
        { "many dabs on a short segment", { 5, 5 }, { 5.5f, 5 }, 40, 40 },
        { "many dabs on one point", { 5, 5 }, { 5, 5 }, 40, 40 },
        { "negative", { 0, 0 }, { 3, 4 }, -1, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrushSegmentRecord record {};
        record.startPoint = c.start;
        record.endPoint = c.end;
        record.brushSize = 1;
        record.numberOfPoints = c.stored;
        auto checked = LegacyUndoStackReader::validatedSegment(record);
        ASSERT_TRUE(checked);
        EXPECT_EQ(checked->numberOfPoints, c.kept);
    }
}

// Bytes of the little-endian fixture with one change each; every one must be refused whole.
TEST(LegacyTplUndoStack, DamagedImagesAreRefused)
{
    const std::vector<uint8_t> good = fixture("strokes-le.tpl");
    ASSERT_GT(good.size(), 60u);
    auto setU32 = [](std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); };
    auto withLength = [&](std::vector<uint8_t> bytes) {
        setU32(bytes, 4, uint32_t(bytes.size()));
        return bytes;
    };
    constexpr size_t data = 25; // after the 8-byte header and the 17-byte format string
    const struct {
        const char* what;
        std::function<std::vector<uint8_t>()> make;
    } cases[] = {
        { "empty", [] { return std::vector<uint8_t>(); } },
        { "eight bytes", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 8); } },
        { "wrong magic", [&] { auto b = good; b[2] = 'm'; return b; } },
        { "flags above 3", [&] { auto b = good; b[3] = 4; return b; } },
        { "length field one more", [&] { auto b = good; setU32(b, 4, uint32_t(b.size() + 1)); return b; } },
        { "cut short by one byte", [&] { return std::vector<uint8_t>(good.begin(), good.end() - 1); } },
        { "cut short, length field matching", [&] { return withLength({ good.begin(), good.end() - 1 }); } },
        { "a byte after the data, length matching", [&] { auto b = good; b.push_back(0); return withLength(b); } },
        { "other format character", [&] { auto b = good; b[8] = 'u'; return b; } },
        { "format character outside the alphabet", [&] { auto b = good; b[9] = 'x'; return b; } },
        { "format without its NUL", [&] { return withLength({ good.begin(), good.begin() + 24 }); } },
        { "read as big-endian", [&] { auto b = good; b[3] = 1; return b; } },
        { "kind count beyond the file", [&] { auto b = good; setU32(b, data + 4, 0x7FFFFFFF); return b; } },
        { "segment length beyond the file", [&] { auto b = good; setU32(b, data + 4 + 4 + 16 + 4 + 4, 0x7FFFFFF0); return b; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(LegacyUndoStackReader::undoStackFromTplImage(c.make(), c.what));
    }

    // From a file, a refused image is then tried as a keyed archive, which it is not either.
    TemporaryFolder folder;
    std::vector<uint8_t> cut(good.begin(), good.end() - 3);
    std::ofstream(folder / "MainEditorView_state", std::ios::binary).write(reinterpret_cast<const char*>(cut.data()), std::streamsize(cut.size()));
    EXPECT_FALSE(LegacyUndoStackReader::undoStackAtPath((folder / "MainEditorView_state").string()));
    EXPECT_FALSE(LegacyUndoStackReader::undoStackAtPath((folder / "missing").string()));
}

TEST(LegacyKeyedUndoStack, SegmentsOfBothArchiveFormsBecomeRecords)
{
    // The file is no tpl image, so the keyed archive is read.
    auto stack = LegacyUndoStackReader::undoStackAtPath((fixtures / "segments.archive").string());
    ASSERT_TRUE(stack);
    ASSERT_EQ(stack->size(), 2u);
    expectStroke((*stack)[0], { A, B });
    expectStroke((*stack)[1], { C });
}

TEST(LegacyKeyedUndoStack, EntriesItCannotDrawStayAsSkippedSteps)
{
    platform::SystemLogCapture capture;
    auto stack = LegacyUndoStackReader::undoStackFromKeyedArchive(fixture("mixed.archive"));
    ASSERT_TRUE(stack);
    ASSERT_EQ(stack->size(), 5u);
    expectStroke((*stack)[0], { A });
    // An object of a class nobody knows and a plain string are steps the replay passes over.
    EXPECT_TRUE(std::holds_alternative<UnknownUndoStep>((*stack)[1]));
    EXPECT_TRUE(std::holds_alternative<UnknownUndoStep>((*stack)[2]));
    // Version 3, and version 2 with 16 bytes, decode as all-zero segments.
    expectStroke((*stack)[3], { zero, zero });
    expectStroke((*stack)[4], {});
    EXPECT_TRUE(logged(capture, "Unsupported version of brush stroke data format"));
}

TEST(LegacyKeyedUndoStack, ArchivesThatHoldNoListGiveNothing)
{
    EXPECT_FALSE(LegacyUndoStackReader::undoStackFromKeyedArchive(fixture("not-a-list.archive")));

    // A list that holds itself, lists nested deeper than the unarchiver follows and bytes that
    // are no archive at all fail the whole stack with the log line.
    for (const char* name : { "cycle.archive", "deep.archive" }) {
        SCOPED_TRACE(name);
        platform::SystemLogCapture capture;
        EXPECT_FALSE(LegacyUndoStackReader::undoStackFromKeyedArchive(fixture(name)));
        EXPECT_TRUE(logged(capture, "Failed to read brush strokes in session"));
    }
    platform::SystemLogCapture capture;
    EXPECT_FALSE(LegacyUndoStackReader::undoStackFromKeyedArchive(tavric::test::bytesOf("neither tpl nor a property list")));
    EXPECT_TRUE(logged(capture, "Failed to read brush strokes in session"));
}

TEST(LegacyKeyedUndoStack, SegmentsWeArchiveReadBack)
{
    auto segment = OldBrushStrokeSegment::init();
    segment->setStartPoint({ 1.25f, 2 });
    segment->setEndPoint({ 3, 4.5f });
    segment->setBrushSize(0.5f);
    segment->setOpacity(0.125f);
    segment->setNumberOfPoints(2);
    segment->setEraseFlag(1);
    segment->setSoftBrush(0);
    platform::NSKeyedArchiver archiver;
    archiver.encodeObject_forKey(platform::ArchivedObject::array({ platform::ArchivedObject::array({ platform::ArchivedObject(segment) }) }),
                                 "undoStack");
    auto stack = LegacyUndoStackReader::undoStackFromKeyedArchive(archiver.finishEncoding());
    ASSERT_TRUE(stack);
    ASSERT_EQ(stack->size(), 1u);
    expectStroke((*stack)[0], { { 1.25f, 2, 3, 4.5f, 0.5f, 0.125f, 2, 1, 0 } });
}

} // namespace
