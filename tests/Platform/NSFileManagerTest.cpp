/*
 * Tests the file manager and the temporary directory on real files, inside a fresh TemporaryFolder
 * for each test. It covers atomic writes with and without a gate, reads, directory creation and
 * listing, removal, and copying. Failures are reported through Error with a domain, code,
 * description and userInfo. Failures come from real conditions: a directory as target, a missing
 * parent, or a lowered RLIMIT_FSIZE. Most tests end by listing the folder to prove no temporary
 * file was left. The temporary directory tests clear its cached value before and after each test
 * and point TMPDIR into the test folder.
 */
#include "FoundationErrors.h"
#include "NSFileManager.h"
#include "SystemLog.h"
#include "TestSupport.h"
#include "WriterProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::Data;
using platform::Error;
using platform::NSFileManager;
namespace fs = std::filesystem;

using tavric::test::bytesOf;
using tavric::test::ScopedEnvironment;
using tavric::test::writeTextFile;

namespace {


// Binary mode, so bytes come back unchanged; a file that cannot be opened gives an empty string.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses lstat, so a link reports its own mode; the mask keeps the permission bits and drops the
// type bits, e.g. 0100600 gives 0600.
mode_t modeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// "?" tells a failed listing apart from an empty folder, which gives an empty vector.
std::vector<std::string> namesIn(const fs::path& folder)
{
    return NSFileManager::defaultManager().contentsOfDirectoryAtPath(folder).value_or(std::vector<std::string> { "?" });
}

class NSFileManagerTest : public testing::Test {
protected:
    NSFileManager& manager = NSFileManager::defaultManager();
    tavric::test::TemporaryFolder folder;
};

} // namespace

TEST_F(NSFileManagerTest, AtomicWriteCreatesAndReplacesFilesLeavingNothingBehind)
{
    const fs::path path = folder / "session.dat";
    Error error;
    ASSERT_TRUE(manager.writeDataAtomically(bytesOf("first"), path, &error)) << error.description;
    EXPECT_EQ(readText(path), "first");
    // A newly created file gets mode 0600.
    EXPECT_EQ(modeOf(path), 0600u) << "a new file is private";

    ::chmod(path.c_str(), 0640);
    // Three MiB plus 17 bytes; i*31 cut to a byte makes a shifted or repeated block show up as a
    // mismatch.
    Data large(3 * 1024 * 1024 + 17);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = uint8_t(i * 31);
    ASSERT_TRUE(manager.writeDataAtomically(large, path, &error)) << error.description;
    EXPECT_EQ(manager.contentsAtPath(path), large);
    // The target was set to 0640 before this write, and the replacement keeps that mode rather
    // than 0600.
    EXPECT_EQ(modeOf(path), 0640u) << "a replaced file keeps its permissions";

    // Empty data is a valid write and gives an empty file, not a failure.
    ASSERT_TRUE(manager.writeDataAtomically({}, path, &error));
    EXPECT_EQ(manager.contentsAtPath(path), Data {});
    // Only the target remains, so none of the three writes left its temporary file.
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string> { "session.dat" });
}

TEST_F(NSFileManagerTest, FailedAtomicWriteKeepsTheTargetAndRemovesTheTemporaryFile)
{
    // The target is a directory: everything succeeds up to the rename.
    const fs::path directory = folder / "folder";
    fs::create_directory(directory);
    writeTextFile(directory / "inside", "kept");
    Error error;
    // The temporary file can be written, but renaming it over a directory fails.
    EXPECT_FALSE(manager.writeDataAtomically(bytesOf("new"), directory, &error));
    EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
    EXPECT_EQ(error.code, platform::NSFileWriteUnknownError);
    EXPECT_NE(error.description.find(directory.string()), std::string::npos) << error.description;
    // The failing path appears both in the description and under NSFilePath in userInfo.
    EXPECT_EQ(error.userInfo["NSFilePath"], platform::Value(directory.string()));
    EXPECT_EQ(readText(directory / "inside"), "kept");

    // The folder does not exist.
    EXPECT_FALSE(manager.writeDataAtomically(bytesOf("new"), folder / "missing" / "file", &error));
    // A missing parent maps to NSFileNoSuchFileError, and the description carries the system's
    // message.
    EXPECT_EQ(error.code, platform::NSFileNoSuchFileError);
    EXPECT_NE(error.description.find("No such file or directory"), std::string::npos) << error.description;

    // Neither failure left a temporary file beside "folder".
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string> { "folder" });
}

// The file-size limit makes write() stop short and then fail, as a full disk would.
TEST_F(NSFileManagerTest, GatedAtomicWriteReplacesOnlyWhenTheGateRunsTheReplacement)
{
    const fs::path path = folder / "picture";
    writeTextFile(path, "old");
    Error error;
    bool sawTemporaryFile = false;
    // The gate gets the replacement step and declines without calling it; two names at that
    // moment, target plus temporary file, show the new content was already on disk.
    const auto declining = [&](const std::function<bool()>&) {
        sawTemporaryFile = namesIn(folder.path()).size() == 2;
        return false;
    };
    // A declined gate makes the write fail with an NSCocoaErrorDomain error.
    EXPECT_FALSE(manager.writeDataAtomically(bytesOf("new"), path, declining, &error));
    EXPECT_TRUE(sawTemporaryFile) << "the new content is complete before the gate is asked";
    EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
    EXPECT_EQ(readText(path), "old");
    // The temporary file is removed after a declined gate.
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string> { "picture" });

    // This gate runs the replacement and passes its result on.
    const auto allowing = [](const std::function<bool()>& replace) { return replace(); };
    ASSERT_TRUE(manager.writeDataAtomically(bytesOf("new"), path, allowing, &error)) << error.description;
    EXPECT_EQ(readText(path), "new");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string> { "picture" });
}

TEST_F(NSFileManagerTest, AtomicWriteThatRunsOutOfSpaceKeepsTheOldContent)
{
    const fs::path path = folder / "settings.plist";
    writeTextFile(path, "old content");

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, going over the limit makes write fail with EFBIG instead of killing
    // the test process.
    auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Lowers the soft file size limit to 4096 bytes, well under the 64 KiB written below.
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    Error error;
    const bool written = manager.writeDataAtomically(Data(64 * 1024, 'x'), path, &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The limit and the handler are restored right after the call, before any check, so later code
    // runs without them.
    std::signal(SIGXFSZ, savedSignal);

    EXPECT_FALSE(written);
    EXPECT_EQ(error.code, platform::NSFileWriteUnknownError);
    // "File too large" is the system's text for EFBIG.
    EXPECT_NE(error.description.find("File too large"), std::string::npos) << error.description;
    EXPECT_EQ(readText(path), "old content");
    // The partial temporary file was removed.
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string> { "settings.plist" });
}

// Writers racing on one file each use their own temporary file, so the result is always one
// whole version, never a mixture or a leftover.
TEST_F(NSFileManagerTest, ConcurrentAtomicWritesNeverMix)
{
    const fs::path path = folder / "shared";
    // The two sizes differ, so a mixed or cut-short result can equal neither.
    const Data a(100000, 'a');
    const Data b(50000, 'b');
    auto writer = [&](const Data& data) {
        for (int i = 0; i < 30; ++i)
            EXPECT_TRUE(NSFileManager::defaultManager().writeDataAtomically(data, path));
    };
    std::thread first(writer, std::cref(a));
    std::thread second(writer, std::cref(b));
    // Reads while both threads write; a read can fail before the first rename, which is why only
    // successful reads are checked.
    for (int i = 0; i < 60; ++i) {
        auto seen = manager.contentsAtPath(path);
        if (seen) {
            EXPECT_TRUE(*seen == a || *seen == b);
        }
    }
    first.join();
    second.join();
    auto last = manager.contentsAtPath(path);
    EXPECT_TRUE(last == a || last == b);
    // No writer's temporary file was left behind by the race.
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string> { "shared" });
}

TEST_F(NSFileManagerTest, ContentsAtPathReadsRegularFilesOnly)
{
    // An embedded NUL shows the read is by length, not stopped at a zero byte.
    writeTextFile(folder / "file", std::string("a\0b", 3));
    EXPECT_EQ(manager.contentsAtPath(folder / "file"), (Data { 'a', 0, 'b' }));
    fs::create_symlink(folder / "file", folder / "link");
    // Reading through a link gives the target's bytes.
    EXPECT_EQ(manager.contentsAtPath(folder / "link"), (Data { 'a', 0, 'b' }));

    Error error;
    EXPECT_FALSE(manager.contentsAtPath(folder / "missing", &error));
    EXPECT_EQ(error.code, platform::NSFileReadNoSuchFileError);
    // Reading a directory fails with NSFileReadUnknownError, not a no-such-file error.
    EXPECT_FALSE(manager.contentsAtPath(folder.path(), &error));
    EXPECT_EQ(error.code, platform::NSFileReadUnknownError);
}

TEST_F(NSFileManagerTest, CreatesDirectoriesWithAndWithoutIntermediates)
{
    Error error;
    const fs::path deep = folder / "a" / "b" / "c";
    // Without intermediates, a missing parent is an error.
    EXPECT_FALSE(manager.createDirectoryAtPath(deep, false, &error));
    EXPECT_EQ(error.code, platform::NSFileNoSuchFileError);
    ASSERT_TRUE(manager.createDirectoryAtPath(deep, true, &error)) << error.description;
    bool isDirectory = false;
    EXPECT_TRUE(manager.fileExistsAtPath(deep, &isDirectory));
    EXPECT_TRUE(isDirectory);
    // A trailing slash on an existing directory is accepted when intermediates are allowed.
    EXPECT_TRUE(manager.createDirectoryAtPath(deep.string() + "/", true)) << "existing is fine with intermediates";
    // Without intermediates, an existing directory counts as an error.
    EXPECT_FALSE(manager.createDirectoryAtPath(deep, false, &error));
    EXPECT_EQ(error.code, platform::NSFileWriteFileExistsError);

    writeTextFile(folder / "file", "x");
    // A regular file in the way fails even with intermediates, and so does a path that runs
    // through it.
    EXPECT_FALSE(manager.createDirectoryAtPath(folder / "file", true, &error));
    EXPECT_EQ(error.code, platform::NSFileWriteFileExistsError);
    EXPECT_FALSE(manager.createDirectoryAtPath(folder / "file" / "below", true, &error));
    // The file in the way is not replaced by a directory.
    EXPECT_FALSE(manager.fileExistsAtPath(folder / "file", &isDirectory) && isDirectory);
}

TEST_F(NSFileManagerTest, RemovesFilesTreesAndLinksButNotWhatLinksPointTo)
{
    const fs::path outside = folder / "outside";
    fs::create_directories(outside);
    writeTextFile(outside / "precious", "keep");
    const fs::path tree = folder / "tree";
    fs::create_directories(tree / "sub" / "subsub");
    writeTextFile(tree / "sub" / "subsub" / "file", "x");
    // A link inside the tree points out of it, to check that removal does not follow it.
    fs::create_directory_symlink(outside, tree / "sub" / "link");

    Error error;
    ASSERT_TRUE(manager.removeItemAtPath(tree, &error)) << error.description;
    EXPECT_FALSE(manager.fileExistsAtPath(tree));
    // The link was removed, and its target is untouched.
    EXPECT_EQ(readText(outside / "precious"), "keep");

    // A second removal of the same path fails with NSFileNoSuchFileError.
    EXPECT_FALSE(manager.removeItemAtPath(tree, &error));
    EXPECT_EQ(error.code, platform::NSFileNoSuchFileError);
    ASSERT_TRUE(manager.removeItemAtPath(outside / "precious"));
    EXPECT_EQ(namesIn(outside), std::vector<std::string> {});
}

TEST_F(NSFileManagerTest, CopiesFilesAndTreesButNeverOverAnExistingItem)
{
    const fs::path source = folder / "source";
    fs::create_directories(source / "nested" / "deeper");
    writeTextFile(source / "top.txt", "top");
    writeTextFile(source / "nested" / "deeper" / "leaf.bin", std::string("\0\1\2", 3));
    // A relative link, to check its stored text is copied as it stands.
    fs::create_symlink("top.txt", source / "alias");

    Error error;
    const fs::path copy = folder / "copy";
    ASSERT_TRUE(manager.copyItemAtPath_toPath(source, copy, &error)) << error.description;
    // The link is copied as a link, not as the file it points to.
    EXPECT_EQ(namesIn(copy), (std::vector<std::string> { "alias", "nested", "top.txt" }));
    EXPECT_EQ(readText(copy / "nested" / "deeper" / "leaf.bin"), std::string("\0\1\2", 3));
    EXPECT_TRUE(fs::is_symlink(copy / "alias"));
    EXPECT_EQ(fs::read_symlink(copy / "alias"), "top.txt");

    ASSERT_TRUE(manager.copyItemAtPath_toPath(source / "top.txt", folder / "single.txt", &error));
    EXPECT_EQ(readText(folder / "single.txt"), "top");

    writeTextFile(folder / "taken", "mine");
    EXPECT_FALSE(manager.copyItemAtPath_toPath(source / "top.txt", folder / "taken", &error));
    EXPECT_EQ(error.code, platform::NSFileWriteFileExistsError);
    EXPECT_EQ(readText(folder / "taken"), "mine");
    // An existing destination directory is refused, just like an existing file.
    EXPECT_FALSE(manager.copyItemAtPath_toPath(source, copy, &error));
    EXPECT_EQ(error.code, platform::NSFileWriteFileExistsError);

    // Copying a tree into itself fails, and no part of the copy is left in the source.
    EXPECT_FALSE(manager.copyItemAtPath_toPath(source, source / "nested" / "copy", &error));
    EXPECT_EQ(namesIn(source / "nested"), std::vector<std::string> { "deeper" });

    EXPECT_FALSE(manager.copyItemAtPath_toPath(folder / "missing", folder / "new", &error));
    EXPECT_EQ(error.code, platform::NSFileReadNoSuchFileError);
    // A missing source creates nothing at the destination.
    EXPECT_FALSE(manager.fileExistsAtPath(folder / "new"));
}

// A file copy that cannot be written whole names the write's own failure (here a file size limit,
// as a full disk gives ENOSPC), leaves no part of the copy behind, and a whole copy keeps the
// source's permissions.
TEST_F(NSFileManagerTest, ACopyThatCannotBeWrittenWholeSaysWhyAndLeavesNothing)
{
    const fs::path source = folder / "photo.jpeg";
    // 256 KiB, far above the 4096 byte limit set below.
    writeTextFile(source, std::string(256 * 1024, 'x'));
    ::chmod(source.c_str(), 0640);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    Error error;
    const bool copied = manager.copyItemAtPath_toPath(source, folder / "copy.jpeg", &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);

    EXPECT_FALSE(copied);
    // The POSIX error of the write itself is kept under NSPOSIXErrorCode.
    EXPECT_EQ(error.userInfo["NSPOSIXErrorCode"].integerValue(), EFBIG) << error.description;
    EXPECT_NE(error.description.find("File too large"), std::string::npos) << error.description;
    // The partial copy was removed.
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string> { "photo.jpeg" });

    ASSERT_TRUE(manager.copyItemAtPath_toPath(source, folder / "copy.jpeg", &error)) << error.description;
    EXPECT_EQ(readText(folder / "copy.jpeg"), readText(source));
    // A whole copy takes the source's 0640 mode.
    EXPECT_EQ(fs::status(folder / "copy.jpeg").permissions(), fs::perms(0640));
}

TEST_F(NSFileManagerTest, ListsDirectoriesSorted)
{
    for (const char* name : { "b", "a", "C", ".hidden", "a b" })
        writeTextFile(folder / name, "");
    fs::create_directory(folder / "dir");
    // Names sort by byte: '.' comes before 'C', which comes before 'a', and "a" comes before "a
    // b", which comes before "b".
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string> { ".hidden", "C", "a", "a b", "b", "dir" }));

    Error error;
    EXPECT_FALSE(manager.contentsOfDirectoryAtPath(folder / "missing", &error));
    EXPECT_EQ(error.code, platform::NSFileReadNoSuchFileError);
}

namespace {

class TemporaryDirectoryTest : public testing::Test {
protected:
    TemporaryDirectoryTest()
    {
        // Clears any cached directory, so each test recomputes it from the TMPDIR set here.
        platform::setTemporaryDirectoryForTesting("");
        environment.set("TMPDIR", (folder / "tmp").string());
        fs::create_directory(folder / "tmp");
    }
    ~TemporaryDirectoryTest() override { platform::setTemporaryDirectoryForTesting(""); }

    // A fresh directory lies directly under TMPDIR with a "tavric-" prefix, ends in '/' and has
    // mode 0700.
    void expectFreshPrivateDirectory(const std::string& directory)
    {
        const std::string prefix = (folder / "tmp" / "tavric-").string();
        EXPECT_EQ(directory.compare(0, prefix.size(), prefix), 0) << directory;
        EXPECT_EQ(directory.back(), '/');
        EXPECT_EQ(modeOf(directory), 0700u);
    }

    tavric::test::TemporaryFolder folder;
    ScopedEnvironment environment;
};

} // namespace

TEST_F(TemporaryDirectoryTest, UsesTheRuntimeDirectoryWhenItIsTheUsers)
{
    const fs::path runtime = folder / "runtime";
    fs::create_directory(runtime);
    environment.set("XDG_RUNTIME_DIR", runtime.string());
    const std::string directory = platform::NSTemporaryDirectory();
    // A folder of this process's own in the shared root.
    const fs::path folderOfProcess = fs::path(directory).parent_path();
    // With the runtime directory usable, the result is runtime/tavric/<this process's folder>/;
    // parent_path of the trailing slash form gives that folder.
    EXPECT_EQ(folderOfProcess.parent_path(), runtime / "tavric");
    // The folder's name identifies this process as its writer.
    EXPECT_EQ(platform::WriterProcess::writerOfTemporaryFolder(folderOfProcess.filename().string()),
              platform::WriterProcess::currentName());
    EXPECT_EQ(directory.back(), '/');
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(modeOf(runtime / "tavric"), 0700u);
    // A later call returns the same directory.
    EXPECT_EQ(platform::NSTemporaryDirectory(), directory);
}

TEST_F(TemporaryDirectoryTest, RefusesARuntimeSubdirectoryThatIsNotPrivate)
{
    const fs::path runtime = folder / "runtime";
    fs::create_directories(runtime / "elsewhere");
    ::chmod((runtime / "elsewhere").c_str(), 0700);
    environment.set("XDG_RUNTIME_DIR", runtime.string());

    // Readable by others.
    fs::create_directory(runtime / "tavric");
    ::chmod((runtime / "tavric").c_str(), 0755);
    platform::SystemLogCapture log;
    // A shared folder with mode 0755 is refused with a log line, and TMPDIR is used instead.
    expectFreshPrivateDirectory(platform::NSTemporaryDirectory());
    EXPECT_TRUE(log.contains("is not a private directory"));

    // A link to a private directory: someone else may own the link's target tomorrow.
    platform::setTemporaryDirectoryForTesting("");
    fs::remove(runtime / "tavric");
    // A link to a private directory is refused as well.
    fs::create_directory_symlink(runtime / "elsewhere", runtime / "tavric");
    expectFreshPrivateDirectory(platform::NSTemporaryDirectory());

    // Missing runtime directory.
    platform::setTemporaryDirectoryForTesting("");
    // A runtime directory that does not exist also falls back to TMPDIR.
    environment.set("XDG_RUNTIME_DIR", (folder / "absent").string());
    expectFreshPrivateDirectory(platform::NSTemporaryDirectory());
}

TEST_F(TemporaryDirectoryTest, MakesOnePrivateDirectoryAndRemakesItWhenRemoved)
{
    // XDG_RUNTIME_DIR is unset, so only TMPDIR applies.
    environment.set("XDG_RUNTIME_DIR", std::nullopt);
    const std::string first = platform::NSTemporaryDirectory();
    expectFreshPrivateDirectory(first);
    EXPECT_EQ(platform::NSTemporaryDirectory(), first);

    fs::remove(first);
    // Once the directory is removed, the next call makes a new one under a new name.
    const std::string second = platform::NSTemporaryDirectory();
    expectFreshPrivateDirectory(second);
    EXPECT_NE(second, first);

    ::chmod(second.c_str(), 0777);
    // A directory opened to everyone is replaced by a new one rather than fixed.
    const std::string third = platform::NSTemporaryDirectory();
    expectFreshPrivateDirectory(third);
    EXPECT_NE(third, second) << "a directory opened to others is not used again";
}

TEST_F(TemporaryDirectoryTest, TestsCanChooseTheDirectory)
{
    platform::setTemporaryDirectoryForTesting((folder / "chosen").string());
    // The chosen path is used as given, with '/' appended.
    EXPECT_EQ(platform::NSTemporaryDirectory(), (folder / "chosen").string() + "/");
}
