#include "TavricProgramProcess.h"
#include "TavricSavedSession.h"
#include "TestSupport.h"
#include "WriterProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace tavric::test;

// The program ended by a signal while a photo is open quits as a window close does: the session
// is saved through the background, the writes finish, and it exits 0 with no error in its log.
// (SIGINT and SIGHUP are waited for in the same set as SIGTERM; one run of the whole program is
// enough to show the road.)
TEST(TavricProgramTest, AQuitSignalSavesTheOpenPhotoAndExitsZero)
{
    for (int signal : { SIGTERM }) {
        SCOPED_TRACE(signal);
        TemporaryFolder home;
        const auto photo = home.path() / "photo.jpg";
        std::filesystem::copy_file(testDataDirectory() / "../Resources/Photos/sample.jpg", photo);
        // A relative path becomes absolute against the program's working directory (the test's).
        TavricProgram program(home.path(), { std::filesystem::relative(photo).string() });
        if (!program.started())
            GTEST_SKIP() << "TAVRIC_PROGRAM is not set";
        ASSERT_TRUE(program.waitForLine("the session is set up"));
        program.signal(signal);
        program.signal(signal); // a second one while quitting changes nothing
        EXPECT_EQ(program.wait(), 0);
        std::vector<std::string> steps, errors;
        for (const std::string& line : program.lines()) {
            if (line.starts_with("error") || line.starts_with("fault"))
                errors.push_back(line);
            for (const char* step : { "will resign active", "did enter background", "will terminate" }) {
                if (line.ends_with(step))
                    steps.push_back(step);
            }
        }
        EXPECT_EQ(steps, (std::vector<std::string> { "will resign active", "did enter background", "will terminate" }));
        EXPECT_TRUE(errors.empty()) << errors.front();
        auto current = TavricSavedSession::initWithSaveDir((home.path() / "data/Tavric/Documents/currentSession").string());
        EXPECT_TRUE(current->isComplete()) << "the current session was saved whole";
    }
}

// A quit by a signal whose save fails (every file the program writes is held to no bytes, as on a
// disk without room) keeps the session saved before, untouched, and exits with a status that
// says the last work is not in it.
TEST(TavricProgramTest, AQuitSignalWhoseSaveFailsKeepsThePreviousSessionAndExitsNonZero)
{
    TemporaryFolder home;
    const auto photo = home.path() / "photo.jpg";
    std::filesystem::copy_file(testDataDirectory() / "../Resources/Photos/sample.jpg", photo);
    {
        TavricProgram first(home.path(), { photo.string() });
        if (!first.started())
            GTEST_SKIP() << "TAVRIC_PROGRAM is not set";
        ASSERT_TRUE(first.waitForLine("the session is set up"));
        first.signal(SIGTERM);
        ASSERT_EQ(first.wait(), 0);
    }
    const auto current = home.path() / "data/Tavric/Documents/currentSession";
    const auto filesOfCurrent = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(current)) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return files;
    };
    const auto saved = filesOfCurrent();
    ASSERT_TRUE(TavricSavedSession::initWithSaveDir(current.string())->isComplete());

    // A write past the limit then fails with EFBIG instead of ending the program.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    TavricProgram second(home.path(), {});
    ::sigaction(SIGXFSZ, &previous, nullptr);
    ASSERT_TRUE(second.waitForLine("the session is set up"));
    const rlimit nothing { 0, 0 };
    ASSERT_EQ(::prlimit(second.pid(), RLIMIT_FSIZE, &nothing, nullptr), 0);
    second.signal(SIGTERM);
    EXPECT_NE(second.wait(), 0);
    bool told = false;
    for (const std::string& line : second.lines())
        told = told || line.find("the session could not be saved") != std::string::npos;
    EXPECT_TRUE(told);
    EXPECT_EQ(filesOfCurrent(), saved) << "the failed save changed the session saved before";
}

// A scripted run over work an earlier scripted run left unsaved (its stroke, kept by the quit):
// nobody answers the question at its window, so the earlier work goes into the saved-session list
// and the handed photo opens and is painted as on the first run.
TEST(TavricProgramTest, AScriptedRunKeepsTheWorkAnEarlierRunLeftUnsaved)
{
    TemporaryFolder home;
    const auto photo = home.path() / "photo.jpg";
    std::filesystem::copy_file(testDataDirectory() / "../Resources/Photos/sample.jpg", photo);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        const auto results = home.path() / ("results" + std::to_string(run));
        std::filesystem::create_directories(results);
        TavricProgram program(home.path(), { "--script", results.string(), photo.string() });
        if (!program.started())
            GTEST_SKIP() << "TAVRIC_PROGRAM is not set";
        EXPECT_EQ(program.wait(), 0);
        EXPECT_TRUE(std::filesystem::exists(results / "export.jpg"));
        size_t answered = 0;
        for (const std::string& line : program.lines())
            answered += line.find("is saved as a session first") != std::string::npos;
        EXPECT_EQ(answered, run == 0 ? 0u : 1u);
    }
    const auto saved = home.path() / "data/Tavric/Documents/savedSessions";
    ASSERT_TRUE(std::filesystem::exists(saved));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(saved), {}), 1);
}

// A run killed while it wrote the settings leaves the temporary file of that write in the settings
// folder; the next start removes it, and leaves alone the one of a process that still runs.
TEST(TavricProgramTest, TheStartUpSweepRemovesTheSettingsFilesKilledRunsLeft)
{
    TemporaryFolder home;
    const auto settings = home.path() / "config" / "Tavric";
    std::filesystem::create_directories(settings);
    // This process runs; the same pid with another start time is a process that has ended.
    const std::string running = platform::WriterProcess::currentName();
    const size_t start = running.find('s'), boot = running.find('b');
    ASSERT_TRUE(start != std::string::npos && boot != std::string::npos);
    const std::string ended = running.substr(0, start) + "s1" + running.substr(boot);
    const auto leftover = settings / (".Preferences.plist.tmp-" + ended + "-Ab12Cd");
    const auto inUse = settings / (".Preferences.plist.tmp-" + running + "-Ef34Gh");
    writeTextFile(leftover, "<plist/>");
    writeTextFile(inUse, "<plist/>");

    const auto photo = home.path() / "photo.jpg";
    std::filesystem::copy_file(testDataDirectory() / "../Resources/Photos/sample.jpg", photo);
    TavricProgram program(home.path(), { photo.string() });
    if (!program.started())
        GTEST_SKIP() << "TAVRIC_PROGRAM is not set";
    ASSERT_TRUE(program.waitForLine("the session is set up"));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(inUse));
}

// While another process holds the editor lock beside the sessions, a launch is no editor: the
// headless program and a launch as people start it (which finds no instance to hand its photo to)
// say on standard error that Tavric is busy, end with status 75 and leave the sessions untouched.
TEST(TavricProgramTest, ALaunchThatCannotTakeTheEditorLockSaysTavricIsBusyAndTouchesNothing)
{
    TemporaryFolder home, runtime;
    const HeldEditorLock lock(home.path());
    ASSERT_TRUE(lock.held());
    const auto& documents = lock.documents;
    const auto photo = home.path() / "photo.jpg";
    std::filesystem::copy_file(testDataDirectory() / "../Resources/Photos/sample.jpg", photo);
    for (bool headless : { true, false }) {
        SCOPED_TRACE(headless);
        TavricProgram program(home.path(), { photo.string() },
                              { "XDG_RUNTIME_DIR=" + runtime.path().string(), "TAVRIC_BUSY_TIMEOUT=0.3",
                                "TAVRIC_HAND_OVER_TIMEOUT=0.1" },
                              headless);
        if (!program.started())
            GTEST_SKIP() << "TAVRIC_PROGRAM is not set";
        EXPECT_EQ(program.wait(), 75);
        const auto& lines = program.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("tavric: Tavric is busy"); }), 1)
            << testing::PrintToString(lines);
        EXPECT_FALSE(std::filesystem::exists(documents / "currentSession"));
    }
}

// A launch that waits for the editor lock (headless) or for the running editor to take its photo
// is no editor yet: a quit signal ends it at once, killed by that signal, with nothing of the
// sessions touched.
TEST(TavricProgramTest, AQuitSignalEndsALaunchThatWaitsForTheRunningEditorAtOnce)
{
    TemporaryFolder home, runtime;
    const HeldEditorLock lock(home.path());
    ASSERT_TRUE(lock.held());
    const auto& documents = lock.documents;
    const auto photo = home.path() / "photo.jpg";
    std::filesystem::copy_file(testDataDirectory() / "../Resources/Photos/sample.jpg", photo);
    for (int signal : { SIGINT, SIGTERM, SIGHUP }) {
        for (bool headless : { true, false }) {
            SCOPED_TRACE(std::to_string(signal) + (headless ? " headless" : " handing over"));
            // Waiting would last far longer than the test may.
            TavricProgram program(home.path(), { photo.string() },
                                  { "XDG_RUNTIME_DIR=" + runtime.path().string(), "TAVRIC_BUSY_TIMEOUT=3600" }, headless);
            if (!program.started())
                GTEST_SKIP() << "TAVRIC_PROGRAM is not set";
            ASSERT_TRUE(program.waitForLine(headless ? "waiting for it to end" : "trying again while it runs"))
                << testing::PrintToString(program.lines());
            program.signal(signal);
            ASSERT_TRUE(program.waitForEnd()) << "the launch went on waiting";
            EXPECT_EQ(program.endingSignal(), signal) << testing::PrintToString(program.lines());
            EXPECT_FALSE(std::filesystem::exists(documents / "currentSession"));
        }
    }
}
