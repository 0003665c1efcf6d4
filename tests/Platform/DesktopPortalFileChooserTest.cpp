/*
 * Tests DesktopPortalFileChooser against a private session bus. ChildProcess starts a dbus-daemon,
 * and its printed address becomes DBUS_SESSION_BUS_ADDRESS. It then starts a Python dbusmock
 * process that loads a file-chooser portal template, with JSON parameters that set how it replies.
 * choose() opens the image chooser and runs the fixture's loop until the callback delivers a path
 * or a failure text. Each case starts and tears down its own bus and portal, and ChildProcess's
 * destructor terminates and reaps each process.
 */
#include "VirtualTimeFixture.h"

#include "DesktopPortalFileChooser.h"
#include "TestSupport.h"

#include <chrono>
#include <csignal>
#include <optional>
#include <spawn.h>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp so that children get this process's environment.
extern char** environ;

using namespace platform;
using namespace tavric::test;

namespace {

// A process this test started, ended (and reaped) with it.
class ChildProcess {
public:
    // Starts the program; its standard output comes through outputFd() when `captureOutput`.
    ChildProcess(std::vector<std::string> arguments, bool captureOutput)
    {
        int pipeFds[2] = { -1, -1 };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // If pipe() fails, output goes to /dev/null and m_output stays −1. firstLine() then
        // returns an empty string, which the caller's address check catches.
        if (captureOutput && ::pipe(pipeFds) == 0) {
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
            // The child closes its copy of the read end. The parent closes the write end below, so
            // a read returns end-of-file once the child exits.
            posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // posix_spawnp searches PATH for argv[0]. On failure m_pid is −1, so started() is false
        // and the destructor signals nothing.
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pipeFds[1] >= 0)
            ::close(pipeFds[1]);
        m_output = pipeFds[0];
    }
    ~ChildProcess()
    {
        // SIGTERM followed by a blocking waitpid: the child is reaped before the object goes away.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0)
            ::close(m_output);
    }
    bool started() const { return m_pid > 0; }
    // The first line the program writes; blocks until it does or ends.
    std::string firstLine()
    {
        std::string line;
        char c = 0;
        // Reads one byte at a time, so nothing past the newline is consumed. On end-of-file or an
        // error it returns what it has read so far.
        while (m_output >= 0 && ::read(m_output, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

private:
    pid_t m_pid = -1;
    int m_output = -1;
};

// The Debian package installs for the system's Python, whatever else is first on the path.
bool dbusmockInstalled()
{
    // std::system returns 0 only when the import succeeds.
    return std::system("/usr/bin/python3 -c 'import dbusmock' >/dev/null 2>&1") == 0;
}

// A session bus of the test's own with a fake portal on it, answering every request as told.
class FakePortalTest : public VirtualTimeFixture {
protected:
    void startPortal(const std::string& parameters)
    {
        // --print-address makes the daemon write its address as the first line of standard output,
        // which is why output is captured here.
        bus.emplace(std::vector<std::string> { "dbus-daemon", "--session", "--nofork", "--print-address" }, true);
        ASSERT_TRUE(bus->started());
        const std::string address = bus->firstLine();
        ASSERT_FALSE(address.empty());
        environment.set("DBUS_SESSION_BUS_ADDRESS", address);
        portal.emplace(std::vector<std::string> { "/usr/bin/python3", "-m", "dbusmock", "--template",
                                                  (testDataDirectory() / "Platform/fixtures/file_chooser_portal_template.py").string(),
                                                  "-p", parameters },
                       false);
        ASSERT_TRUE(portal->started());
        // The mock takes its name once Python has started.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls until the mock answers. The ASSERT inside the loop ends startPortal with a failure
        // after 30 s, instead of spinning forever.
        while (!DesktopPortalFileChooser::isAvailable())
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the fake portal did not come up";
    }
    struct Answer {
        std::optional<std::string> path;
        std::string failure;
    };
    Answer choose()
    {
        std::optional<Answer> answer;
        auto request = DesktopPortalFileChooser::openImageFile("Load photo", [&](std::optional<std::string> path, std::string failure) {
            answer = Answer { std::move(path), std::move(failure) };
        });
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Runs the loop in slices of 0.05 s, checking the deadline between them.
        while (!answer && std::chrono::steady_clock::now() < giveUp)
            loop.runOnce(0.05);
        EXPECT_TRUE(answer) << "no answer from the portal";
        // With no answer, the result has no path and the failure "none", so the case's checks fail
        // rather than the test crashing.
        return answer.value_or(Answer { std::nullopt, "none" });
    }

    ScopedEnvironment environment;
    std::optional<ChildProcess> bus;
    std::optional<ChildProcess> portal;
};

TEST_F(FakePortalTest, WithoutASessionBusThereIsNoPortal)
{
    // nullopt removes the variable, and the runtime directory names a path that does not exist.
    environment.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    environment.set("XDG_RUNTIME_DIR", "/nonexistent");
    EXPECT_FALSE(DesktopPortalFileChooser::isAvailable());
}

TEST_F(FakePortalTest, TheChosenFileComesBackAsALocalPathAndOtherAnswersAreRefused)
{
    if (!dbusmockInstalled())
        GTEST_SKIP() << "python3-dbusmock is not installed";
    const struct {
        std::string parameters;
        std::optional<std::string> path;
        bool failed;
    } cases[] = {
        { R"({"uris": ["file:///home/user/Pictures/a%20b.jpg"], "response": 0})", "/home/user/Pictures/a b.jpg", false },
        { R"({"uris": ["https://example.com/a.jpg"], "response": 0})", std::nullopt, true },
        { R"({"uris": ["file://otherhost/a.jpg"], "response": 0})", std::nullopt, true },
        { R"({"uris": [], "response": 0})", std::nullopt, true },
        { R"({"uris": [], "response": 1})", std::nullopt, false },
        { R"({"uris": [], "response": 2})", std::nullopt, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters);
        startPortal(c.parameters);
        const Answer answer = choose();
        EXPECT_EQ(answer.path, c.path);
        EXPECT_EQ(!answer.failure.empty(), c.failed) << answer.failure;
        // The portal is reset before the bus, so the mock stops before the bus it is connected to.
        portal.reset();
        bus.reset();
    }
}

} // namespace
