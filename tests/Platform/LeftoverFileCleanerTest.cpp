#include "LeftoverFileCleaner.h"
#include "NSFileManager.h"
#include "WriterProcess.h"

#include "ForkedProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/file.h>

namespace {

namespace fs = std::filesystem;
using platform::LeftoverFileCleaner;
using platform::NSFileManager;
using platform::WriterProcess;
using tavric::test::bytesOf;

// Writes the file, making the folders it lies in.
void put(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    tavric::test::writeTextFile(path, text);
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> filesBelow(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    return files;
}

class LeftoverFileCleanerTest : public testing::Test {
protected:
    LeftoverFileCleanerTest()
    {
        platform::setTemporaryDirectoryForTesting("");
        platform::setTemporaryDirectoryRootForTesting(temporaryRoot().string());
        // Makes the root, private as every temporary root is.
        platform::NSTemporaryDirectory();
        fs::create_directories(written());
    }
    ~LeftoverFileCleanerTest() override { platform::setTemporaryDirectoryRootForTesting(""); }

    fs::path temporaryRoot() const { return folder / "runtime"; }
    fs::path written() const { return folder / "Documents"; }

    // A process of ours in the middle of its work: a mask snapshot in its temporary folder, and
    // an atomic write of "Session/settings" that has written its temporary file and waits, before
    // the rename, until it is let go. It reports its temporary folder.
    std::unique_ptr<ForkedProcess> startWriter(const std::string& content)
    {
        const std::string target = (written() / "Session" / "settings").string();
        auto writer = std::make_unique<ForkedProcess>([target, content](ForkedProcess::Channel& channel) {
            NSFileManager& files = NSFileManager::defaultManager();
            const std::string temporary = platform::NSTemporaryDirectory();
            if (!files.writeDataAtomically(bytesOf("mask"), temporary + "temporarySnapshot0050"))
                return 1;
            channel.send(temporary);
            files.createDirectoryAtPath(fs::path(target).parent_path().string(), true);
            const bool written = files.writeDataAtomically(bytesOf(content), target, [&](const auto& replace) {
                channel.send("writing");
                return channel.waitForGo() && replace();
            });
            return written ? 0 : 2;
        });
        return writer;
    }

    tavric::test::TemporaryFolder folder;
};

} // namespace

TEST_F(LeftoverFileCleanerTest, WhatLiveProcessesWriteStaysAndWhatKilledOnesLeftGoes)
{
    // This process's own temporary folder, in use.
    const std::string own = platform::NSTemporaryDirectory();
    put(own + "originalImage-1", "photo");

    auto live = startWriter("from the live writer");
    const std::string liveFolder = live->readLine();
    ASSERT_EQ(live->readLine(), "writing");
    auto killed = startWriter("from the killed writer");
    const std::string killedFolder = killed->readLine();
    ASSERT_EQ(killed->readLine(), "writing");
    EXPECT_EQ(killed->kill(), 128 + SIGKILL);
    EXPECT_NE(liveFolder, own) << "a forked child makes its own folder";
    EXPECT_EQ(fs::path(liveFolder).parent_path().parent_path(), temporaryRoot());

    // Both writers' temporary files of "settings" are there; the killed one's is a leftover.
    const auto before = filesBelow(written() / "Session");
    ASSERT_EQ(before.size(), 2u);

    const auto removed = LeftoverFileCleaner::removeLeftovers({ written().string() });
    EXPECT_EQ(removed.files, 2u); // the killed writer's snapshot and its unfinished write
    EXPECT_EQ(removed.bytes, 4u + 22u);
    EXPECT_TRUE(fs::exists(own + "originalImage-1"));
    EXPECT_TRUE(fs::exists(liveFolder + "temporarySnapshot0050"));
    EXPECT_FALSE(fs::exists(killedFolder));
    const auto after = filesBelow(written() / "Session");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(readText(after[0]), "from the live writer");

    // The live writer's rename still finds its file.
    live->letGo();
    EXPECT_EQ(live->wait(), 0);
    EXPECT_EQ(readText(written() / "Session" / "settings"), "from the live writer");
    EXPECT_EQ(filesBelow(written() / "Session").size(), 1u);

    // Once the live writer has ended, its folder is a leftover as well; this process's is not.
    EXPECT_EQ(LeftoverFileCleaner::removeLeftovers({ written().string() }).files, 1u);
    EXPECT_FALSE(fs::exists(liveFolder));
    EXPECT_TRUE(fs::exists(own + "originalImage-1"));
}

// Only names the program gave, of writers that certainly no longer run and whose lock is free,
// and only plain files and folders inside the folders it was given.
TEST_F(LeftoverFileCleanerTest, AnythingNotProvablyLeftOverStays)
{
    const std::string own = WriterProcess::currentName();
    const std::string finished = nameOfAFinishedProcess();
    ASSERT_FALSE(finished.empty());
    // This pid, but started at another time: a pid reused after the writer ended.
    const std::string reused = own.substr(0, own.find('s')) + "s1" + own.substr(own.find('b'));
    const std::string otherBoot = own.substr(0, own.find('b')) + "b00c0ffee";

    struct Case {
        std::string folder; // in the temporary root
        bool goes;
    };
    const std::vector<Case> folders {
        { finished + "-Ab12Cd", true },
        { reused + "-Ab12Cd", true },
        { otherBoot + "-Ab12Cd", true },
        { own + "-Zz99Zz", false }, // a running writer, even if not the folder it uses
        { "p12s34-Ab12Cd", false }, // not a name WriterProcess gives
        { "tavric-Ab12Cd", false },
        { finished + "-locked", false }, // held by a live process
    };
    fs::create_directories(temporaryRoot());
    for (const Case& c : folders)
        put(temporaryRoot() / c.folder / "temporarySnapshot0050", "mask");
    put(temporaryRoot() / "temporarySnapshot0100", "a file of an older layout");
    const int lock = ::open((temporaryRoot() / (finished + "-locked")).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    // Links are never followed out of the folders, whatever their names.
    const fs::path outside = folder / "outside";
    put(outside / "precious", "keep");
    fs::create_directory_symlink(outside, temporaryRoot() / (finished + "-Link12"));
    fs::create_symlink(outside / "precious", written() / ("precious.tmp-" + finished + "-Link12"));
    fs::create_symlink(outside / "precious", written() / (".precious.tmp-" + finished + "-Link12"));

    struct File {
        fs::path path;
        bool goes;
    };
    const std::vector<File> files {
        { written() / (".settings.tmp-" + finished + "-Ab12Cd"), true },
        { written() / "Sessions" / "a" / "b" / (".bottomTexture_image.tmp-" + reused + "-Ab12Cd"), true },
        { written() / (".settings.tmp-" + own + "-Ab12Cd"), false },
        { written() / ".settings.tmp-Ab12Cd", false }, // an older name, which tells no writer
        { written() / ("settings.tmp-" + finished + "-Ab12Cd"), false },
        { written() / (".settings.tmp-" + finished + "-Ab12Cd.jpg"), false },
        { outside / (".settings.tmp-" + finished + "-Ab12Cd"), false },
    };
    for (const File& f : files)
        put(f.path, "partial");

    const auto removed = LeftoverFileCleaner::removeLeftovers({ written().string(), "" });
    EXPECT_EQ(removed.files, 3u + 2u);
    for (const Case& c : folders)
        EXPECT_EQ(fs::exists(temporaryRoot() / c.folder), !c.goes) << c.folder;
    for (const File& f : files)
        EXPECT_EQ(fs::exists(f.path), !f.goes) << f.path;
    EXPECT_TRUE(fs::exists(temporaryRoot() / "temporarySnapshot0100"));
    EXPECT_EQ(readText(outside / "precious"), "keep");
    EXPECT_TRUE(fs::is_symlink(temporaryRoot() / (finished + "-Link12")));

    ::close(lock);
    EXPECT_EQ(LeftoverFileCleaner::removeLeftovers({}).files, 1u);
    EXPECT_FALSE(fs::exists(temporaryRoot() / (finished + "-locked")));
}

TEST(WriterProcess, NamesTellRunningProcessesFromEndedOnes)
{
    using State = WriterProcess::State;
    EXPECT_EQ(WriterProcess::stateOfName(WriterProcess::currentName()), State::Running);
    EXPECT_EQ(WriterProcess::nameOfProcess(::getpid()), WriterProcess::currentName());
    EXPECT_EQ(WriterProcess::stateOfName(nameOfAFinishedProcess()), State::Gone);
    for (const char* notAName : { "", "p1", "p1s2b", "p1s2b0123456", "p1s2b0123456g", "x1s2b01234567", "p1s0b01234567" })
        EXPECT_EQ(WriterProcess::stateOfName(notAName), State::Unknown) << notAName;

    const std::string own = WriterProcess::currentName();
    const std::string file = WriterProcess::temporaryFileTemplate(std::string(300, 'n') + ".tmp-x");
    EXPECT_LE(file.size(), 255u);
    EXPECT_EQ(WriterProcess::writerOfTemporaryFile(file), own);
    EXPECT_EQ(WriterProcess::writerOfTemporaryFile(WriterProcess::temporaryFileTemplate("a.tmp-" + own + "-Ab12Cd")), own);
    EXPECT_EQ(WriterProcess::writerOfTemporaryFolder(WriterProcess::temporaryFolderTemplate()), own);
    EXPECT_FALSE(WriterProcess::writerOfTemporaryFolder("-XXXXXX"));
    EXPECT_FALSE(WriterProcess::writerOfTemporaryFile(".a.tmp-XXXXXX"));
}
