#include "TavricProgramProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace tavric::test;

// The program in a window of this test's X server, quit as the desktop quits it, with a photo
// open: the window's host goes last, and nothing holds its GL context then, so the log of a
// normal quit has no error in it.
TEST(ProgramQuitWindowTest, AQuitWithThePhotoOnTheCanvasLogsNoError)
{
    TemporaryFolder home;
    const auto photo = home.path() / "photo.jpg";
    std::filesystem::copy_file(testDataDirectory() / "../Resources/Photos/sample.jpg", photo);
    TavricProgram program(home.path(), { photo.string() }, {}, false, true);
    if (!program.started())
        GTEST_SKIP() << "TAVRIC_PROGRAM is not set";
    ASSERT_TRUE(program.waitForLine("the session is set up")) << ::testing::PrintToString(program.lines());
    // What the start logged is not the quit's (the test's session has no secret store).
    const size_t linesBeforeQuit = program.lines().size();
    program.signal(SIGTERM);
    const int status = program.wait();
    std::vector<std::string> errors;
    bool terminated = false;
    for (const std::string& line : std::vector(program.lines().begin() + linesBeforeQuit, program.lines().end())) {
        if (line.starts_with("error") || line.starts_with("fault"))
            errors.push_back(line);
        terminated = terminated || line.ends_with("will terminate");
    }
    EXPECT_TRUE(terminated);
    EXPECT_EQ(status, 0) << ::testing::PrintToString(program.lines());
    EXPECT_TRUE(errors.empty()) << errors.front();
}
