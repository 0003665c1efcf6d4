/*
 * Tests how a mask snapshot saves a single-channel texture to a run-length-encoded file, restores
 * it into a texture, reports failures and copies its file elsewhere. Each test builds masks with
 * paintedMask and maskHolding, then creates a snapshot from a texture or wraps an existing file
 * through snapshotOfFile. Results are checked through the saved bytes, the target's pixels, the
 * files in the two temporary folders and the crash reporter's lines and keys. SetUp points the
 * platform's temporary directory at a fresh folder, so snapshot files land where temporaryPath
 * finds them. Two parameterised suites run the restore and save failure cases through one shared
 * body each.
 */
#include "AllocationProbe.h"
#include "CrashReporter.h"
#include "MaskSnapshot.h"
#include "NSFileManager.h"
#include "NamedException.h"
#include "RLEData.h"
#include "RenderingGLTestSupport.h"
#include "SingleChannelTexture.h"
#include "SystemLog.h"

#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <unistd.h>

using Bytes = std::vector<uint8_t>;

namespace {

// A mask as the brush leaves it: mostly grey (255), a painted block (0) with a soft edge running
// through every value, the escape byte included.
Bytes paintedMask(uint64_t width, uint64_t height, uint8_t seed)
{
    // Rows height/4 up to height/2 (exclusive) are painted: the first third of each row is 0, and
    // the rest follows x*7+y+seed, wrapping mod 256. For 40x30 with seed 1 that is rows 7..14,
    // zeros for x<13, and at x=13, y=7 the value is 91+7+1=99.
    Bytes pixels(width * height, 255);
    for (uint64_t y = height / 4; y < height / 2; ++y)
        for (uint64_t x = 0; x < width; ++x)
            pixels[y * width + x] = x < width / 3 ? 0 : uint8_t(x * 7 + y + seed);
    return pixels;
}

std::shared_ptr<SingleChannelTexture> maskHolding(uint64_t width, uint64_t height, const Bytes& pixels)
{
    auto mask = SingleChannelTexture::initWithContentSize(qm_size_make(width, height));
    // The whole byte vector is uploaded as one red channel, so pixels must hold exactly
    // width*height bytes.
    mask->setPixelsWithPointer_length_pixelFormat_pixelType(pixels.data(), int64_t(pixels.size()), GL_RED_EXT, GL_UNSIGNED_BYTE);
    return mask;
}

Bytes fileBytes(const std::string& path)
{
    // A missing or unreadable file reads as empty, so a comparison fails instead of throwing.
    return platform::NSFileManager::defaultManager().contentsAtPath(path).value_or(Bytes {});
}

// A test name from a case's description: letters and digits kept, the rest "_".
template<typename Case>
std::string testNameFromDescription(const testing::TestParamInfo<Case>& info)
{
    std::string name = info.param.description;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

bool exists(const std::string& path) { return platform::NSFileManager::defaultManager().fileExistsAtPath(path); }

class MaskSnapshotGLTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Snapshots made from a texture are written to this folder, so each test starts with no
        // files taken.
        platform::setTemporaryDirectoryForTesting(m_temporary.path().string());
        // Cleared so logLines and customKeys hold only what this test's restores report.
        platform::CrashReporter::shared().reset();
    }
    void TearDown() override { platform::setTemporaryDirectoryForTesting(""); }

    std::string temporaryPath(const std::string& name) const { return (m_temporary / name).string(); }
    std::string outputPath(const std::string& name) const { return (m_output / name).string(); }
    std::vector<std::string> outputNames() const
    {
        return platform::NSFileManager::defaultManager().contentsOfDirectoryAtPath(m_output.path().string()).value_or(
            std::vector<std::string> {});
    }
    // A snapshot wrapping a file of the output folder holding these bytes.
    std::shared_ptr<MaskSnapshot> snapshotOfFile(const std::string& name, const Bytes& bytes) const
    {
        // Constructing from a path fails when the file is missing (see
        // AFileGivenByPathIsWrappedButNeverRemoved), so the bytes are written first.
        EXPECT_TRUE(platform::NSFileManager::defaultManager().writeDataAtomically(bytes, outputPath(name)));
        return MaskSnapshot::initWithUndoStackSize_fromFilePath(1, outputPath(name));
    }

    // Receives the files that snapshots create and delete themselves.
    tavric::test::TemporaryFolder m_temporary;
    // Holds files handed to a snapshot by path and save destinations, so outputNames lists only
    // those.
    tavric::test::TemporaryFolder m_output;
};

TEST_F(MaskSnapshotGLTest, SnapshotFilesAreNamedByUndoStackSizeAndGoWithTheSnapshot)
{
    const Bytes pixels = paintedMask(40, 30, 1);
    auto mask = maskHolding(40, 30, pixels);
    for (auto [size, name] : std::vector<std::pair<uint64_t, std::string>> {
             { 7, "temporarySnapshot0007" }, { 50, "temporarySnapshot0050" }, { 12345, "temporarySnapshot12345" } }) {
        SCOPED_TRACE(name);
        auto snapshot = MaskSnapshot::initWithUndoStackSize_mask(size, *mask);
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->savedFile(), temporaryPath(name));
        EXPECT_TRUE(snapshot->shouldDeleteCachedFile());
        // Decoding the file gives back the texture's bytes, so the saved file is the RLE encoding
        // of the mask.
        EXPECT_EQ(RLEData::initWithFile(snapshot->savedFile())->data(), pixels);
        snapshot.reset();
        // Destroying a snapshot that owns its file removes that file.
        EXPECT_FALSE(exists(temporaryPath(name)));
    }
}

TEST_F(MaskSnapshotGLTest, SnapshotsOfOneSizeKeepFilesOfTheirOwn)
{
    const Bytes first = paintedMask(40, 30, 1), second = paintedMask(40, 30, 2);
    auto mask = maskHolding(40, 30, first);
    auto older = MaskSnapshot::initWithUndoStackSize_mask(7, *mask);
    mask->setPixelsWithPointer_length_pixelFormat_pixelType(second.data(), int64_t(second.size()), GL_RED_EXT, GL_UNSIGNED_BYTE);
    auto newer = MaskSnapshot::initWithUndoStackSize_mask(7, *mask);
    ASSERT_TRUE(older && newer);
    EXPECT_EQ(older->savedFile(), temporaryPath("temporarySnapshot0007"));
    // A second snapshot of the same undo size gets a "-2" suffix instead of overwriting the first
    // one's file.
    EXPECT_EQ(newer->savedFile(), temporaryPath("temporarySnapshot0007-2"));

    older.reset();
    ASSERT_TRUE(exists(newer->savedFile()));
    // The newer file must still hold the second mask after the older snapshot removed its own
    // file.
    EXPECT_TRUE(newer->restoreToTexture_error(mask, nullptr));
    EXPECT_EQ(mask->pixelData(), second);

    // The plain name is free again, and taking it leaves the other file alone.
    auto third = MaskSnapshot::initWithUndoStackSize_mask(7, *mask);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->savedFile(), temporaryPath("temporarySnapshot0007"));
    // The snapshot taking the freed plain name leaves the suffixed file unchanged.
    EXPECT_EQ(RLEData::initWithFile(newer->savedFile())->data(), second);
}

TEST_F(MaskSnapshotGLTest, AFileGivenByPathIsWrappedButNeverRemoved)
{
    EXPECT_FALSE(MaskSnapshot::initWithUndoStackSize_fromFilePath(3, outputPath("alphaTexture")));
    auto snapshot = snapshotOfFile("alphaTexture", RLEData::initWithData(paintedMask(8, 8, 0))->encodedData());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->savedFile(), outputPath("alphaTexture"));
    EXPECT_FALSE(snapshot->shouldDeleteCachedFile());
    snapshot.reset();
    // A wrapped file is not deleted with the snapshot, since shouldDeleteCachedFile is false for
    // it.
    EXPECT_TRUE(exists(outputPath("alphaTexture")));
}

TEST_F(MaskSnapshotGLTest, AFailedWriteGivesNoSnapshot)
{
    // The folder does not exist, so the write fails; TearDown still restores the setting
    // afterwards.
    platform::setTemporaryDirectoryForTesting(temporaryPath("missing"));
    auto mask = maskHolding(8, 8, paintedMask(8, 8, 0));
    platform::SystemLogCapture log;
    EXPECT_FALSE(MaskSnapshot::initWithUndoStackSize_mask(7, *mask));
    EXPECT_TRUE(log.contains("Error saving alpha texture to disk, no snapshot created."));
}

TEST_F(MaskSnapshotGLTest, RestoreUploadsTheSavedMask)
{
    // An odd width: rows are not 4-byte aligned.
    const Bytes pixels = paintedMask(37, 23, 5);
    // The source texture is released at the end of this statement, so the restore below can read
    // only the saved file.
    auto snapshot = MaskSnapshot::initWithUndoStackSize_mask(1, *maskHolding(37, 23, pixels));
    ASSERT_TRUE(snapshot);
    auto target = SingleChannelTexture::initWithContentSize(qm_size_make(37, 23));
    target->clearToValue(0);
    platform::Error error;
    EXPECT_TRUE(snapshot->restoreToTexture_error(target, &error));
    // On success the error is expected to stay default-constructed.
    EXPECT_EQ(error, platform::Error {});
    EXPECT_EQ(target->pixelData(), pixels);
    // A successful restore writes nothing to the crash reporter.
    EXPECT_TRUE(platform::CrashReporter::shared().logLines().empty());
}

TEST_F(MaskSnapshotGLTest, RestoreIntoTextureOfAnotherSizeFailsAndLeavesItAlone)
{
    // 1024x768 gives 786432 bytes, the value later expected for snapshotData.length.
    auto snapshot = MaskSnapshot::initWithUndoStackSize_mask(1, *maskHolding(1024, 768, paintedMask(1024, 768, 1)));
    ASSERT_TRUE(snapshot);
    const Bytes before = paintedMask(1024, 767, 9);
    auto target = maskHolding(1024, 767, before);

    platform::Error error;
    {
        // The sizes are compared before a buffer of the file's size is made.
        tavric::test::AllocationProbe probe;
        EXPECT_FALSE(snapshot->restoreToTexture_error(target, &error));
        // Without allocation tracking only the result is checked. The limit of 1024*767/2 = 392704
        // bytes is below both the file's 786432 decoded bytes and the target's 785408, so a buffer
        // of either size made before the size check fails the test.
        if (probe.available()) {
            EXPECT_LT(probe.largestAllocation(), 1024u * 767u / 2);
        }
    }
    EXPECT_EQ(error.domain, "com.quillmoor");
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(error.description, "An error occurred while decoding an RL-encoded blend mask texture");
    EXPECT_EQ(error.userInfo["NSLocalizedFailureReason"].stringValue(),
              "The number of bytes in the saved mask snapshot on disk does not equal the number of pixels in the top texture");
    // The target keeps its own pixels when the sizes differ.
    EXPECT_EQ(target->pixelData(), before);

    auto& reporter = platform::CrashReporter::shared();
    EXPECT_EQ(reporter.logLines(), (std::vector<std::string> { "Mask snapshot has the wrong size",
                                                               "Path to saved file: " + snapshot->savedFile(),
                                                               "Additional info in the dictionary" }));
    // The file's decoded length and the target's dimensions are reported as decimal strings.
    EXPECT_EQ(reporter.customKeys(), (std::map<std::string, std::string> {
                                         { "snapshotData.length", "786432" }, { "textureWidth", "1024" }, { "textureHeight", "767" } }));
}

TEST_F(MaskSnapshotGLTest, AMaskFileLongerThanAnyEncodingOfTheTextureIsNotRead)
{
    // A stored session's mask file whose header claims the texture's size, over a gigabyte.
    auto snapshot = snapshotOfFile("alphaTexture", RLEData::initWithData(paintedMask(16, 8, 3))->encodedData());
    ASSERT_TRUE(snapshot);
    // truncate extends the file with zeros to 1 GiB; its leading bytes still describe a 16x8 mask.
    ASSERT_EQ(::truncate(outputPath("alphaTexture").c_str(), off_t(1) << 30), 0);
    const Bytes before = paintedMask(16, 8, 5);
    auto target = maskHolding(16, 8, before);
    {
        tavric::test::AllocationProbe probe;
        EXPECT_FALSE(snapshot->restoreToTexture_error(target, nullptr));
        if (probe.available()) {
            // A 1 MiB limit shows the oversized file was never read into memory whole.
            EXPECT_LT(probe.largestAllocation(), size_t(1) << 20);
        }
    }
    EXPECT_EQ(target->pixelData(), before);
    // "0" shows that no decoded data was produced from the oversized file.
    EXPECT_EQ(platform::CrashReporter::shared().customKeys()["snapshotData.length"], "0");
}

struct RestoreFailure {
    const char* description;
    std::function<std::optional<Bytes>()> fileContents; // nothing: the file is missing
    // When false the restore gets a null texture, and textureWidth is expected as "0".
    bool withTexture;
    std::vector<std::string> extraLines; // between the path line and the last one
    // The expected snapshotData.length key: "0" when nothing was decoded, otherwise the decoded
    // byte count.
    const char* decodedLength;
};

class MaskSnapshotRestoreFailureGLTest : public MaskSnapshotGLTest, public testing::WithParamInterface<RestoreFailure> { };

TEST_P(MaskSnapshotRestoreFailureGLTest, ReportsAndLeavesTheTextureAlone)
{
    const auto& c = GetParam();
    const std::string path = outputPath("alphaTexture");
    // An empty file is written so the snapshot can be created; it is then replaced or removed
    // below.
    auto snapshot = snapshotOfFile("alphaTexture", {});
    ASSERT_TRUE(snapshot);
    if (auto contents = c.fileContents()) {
        ASSERT_TRUE(platform::NSFileManager::defaultManager().writeDataAtomically(*contents, path));
    } else {
        ASSERT_TRUE(platform::NSFileManager::defaultManager().removeItemAtPath(path));
    }

    const Bytes before = paintedMask(16, 8, 3);
    auto target = c.withTexture ? maskHolding(16, 8, before) : nullptr;
    // Cleared again so only lines from the restore below are compared.
    platform::CrashReporter::shared().reset();
    EXPECT_FALSE(snapshot->restoreToTexture_error(target, nullptr));
    if (target) {
        EXPECT_EQ(target->pixelData(), before);
    }

    // Every case logs the same first two lines and the same last line, with the case's own lines
    // between them.
    std::vector<std::string> lines { "Mask snapshot has the wrong size", "Path to saved file: " + path };
    lines.insert(lines.end(), c.extraLines.begin(), c.extraLines.end());
    lines.push_back("Additional info in the dictionary");
    auto& reporter = platform::CrashReporter::shared();
    EXPECT_EQ(reporter.logLines(), lines);
    EXPECT_EQ(reporter.customKeys()["snapshotData.length"], c.decodedLength);
    EXPECT_EQ(reporter.customKeys()["textureWidth"], c.withTexture ? "16" : "0");
}

// 128 bytes equals the 16x8 target, so in the no-texture case the file is not what makes the
// restore fail.
Bytes wellFormed128() { return RLEData::initWithData(Bytes(128, 255))->encodedData(); }

INSTANTIATE_TEST_SUITE_P(
    Files, MaskSnapshotRestoreFailureGLTest,
    testing::Values(
        RestoreFailure { "missing file", [] { return std::optional<Bytes>(); }, true, { "snapshotData is nil" }, "0" },
        // The header matches the texture, so the stream is decoded and found broken.
        RestoreFailure { "truncated, right size", [] { return std::optional<Bytes>(Bytes { 128, 0, 0, 0, 0x7B, 0x7F }); }, true,
                         { "snapshotData is nil" }, "0" },
        RestoreFailure { "truncated, wrong size", [] { return std::optional<Bytes>(Bytes { 127, 0, 0, 0, 0x7B, 0x7F }); }, true,
                         { "snapshotData is nil" }, "0" },
        RestoreFailure { "huge header, short body",
                         [] { return std::optional<Bytes>(Bytes { 0xFF, 0xFF, 0xFF, 0xFF, 0x7B, 0xFF, 0xFF, 0x00 }); }, true,
                         { "snapshotData is nil" }, "0" },
        RestoreFailure { "shorter than a header", [] { return std::optional<Bytes>(Bytes { 128, 0 }); }, true,
                         { "snapshotData is nil" }, "0" },
        RestoreFailure { "sound file of another size", [] { return std::optional<Bytes>(RLEData::initWithData(Bytes(100, 1))->encodedData()); },
                         true, {}, "100" },
        RestoreFailure { "no texture", [] { return std::optional<Bytes>(wellFormed128()); }, false, { "mask texture is nil" }, "128" }),
    testNameFromDescription<RestoreFailure>);

// Saving copies the snapshot's file over a new path, an existing file or an empty folder alike.
TEST_F(MaskSnapshotGLTest, SavingToAPathReplacesWhateverIsThere)
{
    const Bytes encoded = RLEData::initWithData(paintedMask(16, 16, 4))->encodedData();
    auto snapshot = snapshotOfFile("source", encoded);
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(platform::NSFileManager::defaultManager().writeDataAtomically(Bytes { 1, 2, 3 }, outputPath("existing")));
    ASSERT_TRUE(platform::NSFileManager::defaultManager().createDirectoryAtPath(outputPath("emptyFolder"), false));
    for (const char* name : { "new", "existing", "emptyFolder" }) {
        SCOPED_TRACE(name);
        snapshot->saveToFilePath(outputPath(name));
        EXPECT_EQ(fileBytes(outputPath(name)), encoded);
    }
    // Saving onto its own file keeps the content intact.
    snapshot->saveToFilePath(snapshot->savedFile());
    EXPECT_EQ(fileBytes(snapshot->savedFile()), encoded);
    // Only the created names remain, so no temporary copies are left in the folder.
    EXPECT_EQ(outputNames(), (std::vector<std::string> { "emptyFolder", "existing", "new", "source" }));
}

struct SaveFailure {
    const char* description;
    const char* destination;
    bool removeSource;
    const char* exceptionName;
};

class MaskSnapshotSaveFailureGLTest : public MaskSnapshotGLTest, public testing::WithParamInterface<SaveFailure> { };

TEST_P(MaskSnapshotSaveFailureGLTest, RaisesAndLeavesTheOldContent)
{
    const auto& c = GetParam();
    auto snapshot = snapshotOfFile("source", RLEData::initWithData(paintedMask(16, 16, 4))->encodedData());
    ASSERT_TRUE(snapshot);
    auto& files = platform::NSFileManager::defaultManager();
    ASSERT_TRUE(files.writeDataAtomically(Bytes { 1, 2, 3 }, outputPath("old")));
    ASSERT_TRUE(files.createDirectoryAtPath(outputPath("folder"), false));
    ASSERT_TRUE(files.writeDataAtomically(Bytes { 4 }, outputPath("folder/inside")));
    if (c.removeSource) {
        // The snapshot's own file is removed, so copying from it has to fail.
        ASSERT_TRUE(files.removeItemAtPath(snapshot->savedFile()));
    }
    const auto namesBefore = outputNames();

    try {
        snapshot->saveToFilePath(outputPath(c.destination));
        // Reaching this line means saveToFilePath returned without throwing.
        ADD_FAILURE() << "no exception";
    } catch (const platform::NamedException& exception) {
        EXPECT_EQ(exception.name(), c.exceptionName);
        EXPECT_FALSE(exception.reason().empty());
    }
    EXPECT_EQ(fileBytes(outputPath("old")), (Bytes { 1, 2, 3 }));
    EXPECT_EQ(fileBytes(outputPath("folder/inside")), (Bytes { 4 }));
    EXPECT_EQ(outputNames(), namesBefore) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, MaskSnapshotSaveFailureGLTest,
    testing::Values(SaveFailure { "source gone", "old", true, "Exception while copying mask snaphot file" },
                    SaveFailure { "no such folder", "missing/alphaTexture", false, "Exception while copying mask snaphot file" },
                    SaveFailure { "non-empty folder", "folder", false, "Exception while removing existing mask snaphot file" }),
    testNameFromDescription<SaveFailure>);

} // namespace
