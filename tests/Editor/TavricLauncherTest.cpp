#include "InstanceChannel.h"
#include "LaunchArguments.h"
#include "RunLoop.h"
#include "SingleInstance.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <fstream>
#include <string>
#include <vector>

using namespace platform;
using namespace tavric::test;
namespace fs = std::filesystem;

namespace {

// The launcher (TAVRIC_PROGRAM, set by the build) copied into a folder of its own, beside a
// stand-in editor that writes the arguments it got, one a line, to "editor-arguments".
class TavricLauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* program = std::getenv("TAVRIC_PROGRAM");
        if (!program)
            GTEST_SKIP() << "TAVRIC_PROGRAM is not set";
        fs::copy_file(program, installed / "tavric");
        writeTextFile(installed / "tavric-editor", "#!/bin/sh\nout=\"$(dirname \"$0\")/editor-arguments\"\n: > \"$out\"\n"
                                                   "for a; do printf '%s\\n' \"$a\" >> \"$out\"; done\n"
                                                   "printf '%s' \"$TAVRIC_HAND_OVER_ID\" > \"$(dirname \"$0\")/editor-identifier\"\n");
        fs::permissions(installed / "tavric-editor", fs::perms::owner_all);
        writeTextFile(work / "photo.jpg", "x");
    }

    struct Run {
        int status = -1;
        std::string errorOutput;
    };

    // Runs the launcher in `work` with the runtime folder (or, without, with `temporary` as its
    // temporary folder), serving the main run loop meanwhile (a first instance of this process
    // may be listening).
    Run launch(const std::vector<std::string>& arguments, const std::string& handOffTimeout = "10", bool withRuntimeFolder = true)
    {
        std::vector<std::string> words { (installed / "tavric").string() };
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const std::string runtimeVariable = "XDG_RUNTIME_DIR=" + runtime.path().string();
        const std::string timeoutVariable = "TAVRIC_HAND_OVER_TIMEOUT=" + handOffTimeout;
        const std::string temporaryVariable = "TMPDIR=" + temporary.path().string();
        const std::string workPath = work.path().string();
        int pipeFds[2];
        EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipeFds[1], STDERR_FILENO);
            if (::chdir(workPath.c_str()) != 0)
                _exit(126);
            if (withRuntimeFolder)
                ::putenv(const_cast<char*>(runtimeVariable.c_str()));
            else
                ::unsetenv("XDG_RUNTIME_DIR");
            ::putenv(const_cast<char*>(temporaryVariable.c_str()));
            ::putenv(const_cast<char*>(timeoutVariable.c_str()));
            ::unsetenv("TAVRIC_HAND_OVER_ID");
            ::execv(argv[0], argv.data());
            _exit(126);
        }
        ::close(pipeFds[1]);
        ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
        Run run;
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            char chunk[4096];
            ssize_t n = 0;
            while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0)
                run.errorOutput.append(chunk, size_t(n));
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0)
                    run.errorOutput.append(chunk, size_t(n));
                run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
                ADD_FAILURE() << "the launcher did not end";
                break;
            }
            RunLoop::main().runOnce(0.01);
        }
        ::close(pipeFds[0]);
        return run;
    }

    // The hand-over identifier the stand-in editor was given.
    std::string editorIdentifier() const
    {
        std::ifstream file(installed / "editor-identifier");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // What the stand-in editor was started with; nothing when it was not started.
    std::optional<std::vector<std::string>> editorArguments() const
    {
        std::ifstream file(installed / "editor-arguments");
        if (!file)
            return std::nullopt;
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    SingleInstance::Options instanceOptions() const
    {
        SingleInstance::Options options;
        options.runtimeDirectory = runtime.path().string();
        return options;
    }

    TemporaryFolder installed, work, runtime, temporary;
};

TEST_F(TavricLauncherTest, HandsItsOperandsToARunningInstanceAsTheEditorWouldAndEndsWithoutTheEditor)
{
    auto first = SingleInstance::claim({}, instanceOptions());
    ASSERT_EQ(first->role(), SingleInstance::Role::First);
    std::vector<std::string> opened;
    int raises = 0;
    first->startServing([&](const std::string& url) { opened.push_back(url); }, [&] { ++raises; });

    const std::vector<std::string> operands { "photo.jpg", "tavricipad://authorize?token=1", "missing.jpg" };
    const Run run = launch(operands);
    EXPECT_EQ(run.status, 0) << run.errorOutput;
    EXPECT_FALSE(editorArguments()) << "the editor was started although an instance runs";
    // The same URLs as the editor makes of the operands, relative paths taken where it was started.
    EXPECT_EQ(opened, LaunchArguments::urlsFromArguments(operands, work.path().string()));
    EXPECT_EQ(opened.front(), "file://" + (work / "photo.jpg").string());
    EXPECT_EQ(raises, 1);
    EXPECT_NE(run.errorOutput.find("notice [launch] no file at " + (work / "missing.jpg").string()), std::string::npos)
        << run.errorOutput;

    // A mode that never hands over starts the editor, with the arguments as they were.
    const Run headless = launch({ "--headless", "photo.jpg" });
    EXPECT_EQ(headless.status, 0) << headless.errorOutput;
    EXPECT_EQ(editorArguments(), (std::vector<std::string> { "--headless", "photo.jpg" }));
    EXPECT_EQ(opened.size(), 2u);
}

// Without a runtime folder (an ssh session, some containers) the editor and the launcher meet in
// the user's private folder in the temporary folder: the launch hands over at once.
TEST_F(TavricLauncherTest, WithoutARuntimeFolderTheHandOverGoesThroughThePrivateTemporaryFolder)
{
    SingleInstance::Options options;
    options.channelFolder = (temporary / ("tavric-" + std::to_string(::geteuid()))).string();
    auto first = SingleInstance::claim({}, options);
    ASSERT_EQ(first->role(), SingleInstance::Role::First);
    std::vector<std::string> opened;
    first->startServing([&](const std::string& url) { opened.push_back(url); }, [] {});

    const Run run = launch({ "photo.jpg" }, "10", false);
    EXPECT_EQ(run.status, 0) << run.errorOutput;
    EXPECT_FALSE(editorArguments()) << "the editor was started although an instance runs";
    EXPECT_EQ(opened, LaunchArguments::urlsFromArguments({ "photo.jpg" }, work.path().string()));
}

TEST_F(TavricLauncherTest, WithNoInstanceRunningTheEditorStartsWithTheArgumentsUnchanged)
{
    // A socket left by an instance that crashed is no running instance either.
    fs::create_directory(runtime / "tavric");
    ::chmod((runtime / "tavric").c_str(), 0700);
    writeTextFile(runtime / "tavric" / "instance.socket", "");
    for (const auto& arguments : { std::vector<std::string> { "photo.jpg", "caf\xe9 x.jpg" }, std::vector<std::string> {} }) {
        fs::remove(installed / "editor-arguments");
        const Run run = launch(arguments);
        EXPECT_EQ(run.status, 0) << run.errorOutput;
        EXPECT_EQ(editorArguments(), arguments);
    }
}

// A running instance that does not answer in time (here: not serving yet, as a stopped one would
// not): the launcher starts the editor with its attempt's identifier, and the editor's attempt
// under it is the one opened; the launcher's, read later, is not, nor is a repeat of the editor's.
TEST_F(TavricLauncherTest, TheEditorItStartsTriesAgainUnderTheLaunchersIdentifierAndThePhotoOpensOnce)
{
    auto first = SingleInstance::claim({}, instanceOptions());
    ASSERT_EQ(first->role(), SingleInstance::Role::First);
    const Run run = launch({ "photo.jpg" }, "0.2");
    EXPECT_EQ(run.status, 0) << run.errorOutput;
    EXPECT_EQ(editorArguments(), (std::vector<std::string> { "photo.jpg" }));
    const std::string identifier = editorIdentifier();
    EXPECT_TRUE(platform::InstanceChannel::isIdentifier(identifier)) << identifier;

    std::vector<std::string> opened;
    first->startServing([&](const std::string& url) { opened.push_back(url); }, [] {});
    // What the editor does with the arguments and the identifier it was given, twice.
    const std::vector<std::string> urls = LaunchArguments::urlsFromArguments({ "photo.jpg" }, work.path().string());
    for (int attempt = 0; attempt < 2; ++attempt) {
        SingleInstance::Options options = instanceOptions();
        options.handOverIdentifier = identifier;
        auto editor = std::async(std::launch::async, [&] { return SingleInstance::claim(urls, options)->role(); });
        while (editor.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            RunLoop::main().runOnce(0.01);
        EXPECT_EQ(editor.get(), SingleInstance::Role::HandedOff);
    }
    EXPECT_EQ(opened, urls);
}

TEST_F(TavricLauncherTest, AMissingEditorIsOneErrorLineAndAFailure)
{
    fs::remove(installed / "tavric-editor");
    const Run run = launch({ "photo.jpg" });
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(std::count(run.errorOutput.begin(), run.errorOutput.end(), '\n'), 1) << run.errorOutput;
    EXPECT_NE(run.errorOutput.find("tavric-editor"), std::string::npos) << run.errorOutput;
}

} // namespace
