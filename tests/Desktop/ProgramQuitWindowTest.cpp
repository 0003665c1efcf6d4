#include "TavricProgramProcess.h"
#include "TavricSavedSession.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

namespace {

// An X server of the test's own (Xvfb, which picks a free display number), which the test can end
// as a crash or a forced logout ends the user's: the program's window lives there, not on the
// test program's display.
class PrivateXServer {
public:
    PrivateXServer()
    {
        int numberPipe[2];
        if (::pipe2(numberPipe, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(numberPipe[1], 3);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(numberPipe[1]);
        // The server writes its number once it takes connections.
        std::string number;
        char c = 0;
        while (::read(numberPipe[0], &c, 1) == 1 && c != '\n')
            number.push_back(c);
        ::close(numberPipe[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~PrivateXServer() { end(); }
    bool started() const { return !m_display.empty(); }
    const std::string& display() const { return m_display; }
    // Ends the server as a crash does.
    void end()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    // Runs xdotool on this server; its standard output.
    std::string xdotool(const std::string& arguments) const
    {
        const std::string command = "DISPLAY=" + m_display + " xdotool " + arguments;
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char chunk[256];
            while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
                output.append(chunk, n);
            ::pclose(pipe);
        }
        return output;
    }
    // The pixel at (x, y) in `window` as red, green and blue; none when the server cannot be asked.
    std::optional<std::array<int, 3>> pixelAt(uint32_t window, int x, int y) const
    {
        xcb_connection_t* connection = xcb_connect(m_display.c_str(), nullptr);
        std::optional<std::array<int, 3>> rgb;
        if (!xcb_connection_has_error(connection)) {
            xcb_get_image_reply_t* image = xcb_get_image_reply(
                connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(x), int16_t(y), 1, 1, ~0u), nullptr);
            // A 24-bit screen keeps a pixel in 32 bits, blue first.
            if (image && xcb_get_image_data_length(image) >= 4) {
                const uint8_t* bgr = xcb_get_image_data(image);
                rgb = std::array<int, 3> { bgr[2], bgr[1], bgr[0] };
            }
            std::free(image);
        }
        xcb_disconnect(connection);
        return rgb;
    }
    // Waits until the pixel at (x, y) in `window` is as `wanted` says, up to `limitSeconds` of real
    // time (a bound for a window that never shows it; 0 looks once); false when it did not come.
    bool waitForPixel(uint32_t window, int x, int y, const std::function<bool(const std::array<int, 3>&)>& wanted,
                      int limitSeconds = 60) const
    {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            if (auto rgb = pixelAt(window, x, y); rgb && wanted(*rgb))
                return true;
            if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(limitSeconds))
                return false;
            ::poll(nullptr, 0, 50);
        }
    }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Painting over the grey photo gives its pixels their colour back: the channels drift apart.
bool isColour(const std::array<int, 3>& rgb) { return std::max({ rgb[0], rgb[1], rgb[2] }) - std::min({ rgb[0], rgb[1], rgb[2] }) > 40; }
// The photo's grey sky, far lighter than the empty canvas.
bool isLightGrey(const std::array<int, 3>& rgb) { return !isColour(rgb) && rgb[1] > 120; }

} // namespace

// Ctrl+Q quits as closing the window does (status 0, the session saved). When the X server ends
// under the program (a crash, a forced logout) in the middle of a stroke, it saves the session from
// what it holds, as a quit signal does, and ends with status 0; the next start, under another
// server, comes back with the photo and the stroke painted on it.
TEST(ProgramQuitWindowTest, CtrlQQuitsAndTheEndOfTheXServerMidStrokeKeepsTheStroke)
{
    if (!std::getenv("TAVRIC_PROGRAM"))
        GTEST_SKIP() << "TAVRIC_PROGRAM is not set";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed (scripts/install-deps.sh installs it)";
    TemporaryFolder home;
    const auto photo = home.path() / "photo.jpg";
    std::filesystem::copy_file(testDataDirectory() / "../Resources/Photos/sample.jpg", photo);
    const auto session = home.path() / "data/Tavric/Documents/currentSession";

    // One run on a server of its own: once the session is set up, `act` ends it.
    auto run = [&](std::vector<std::string> arguments, const std::function<void(PrivateXServer&, uint32_t)>& act) {
        PrivateXServer server;
        ASSERT_TRUE(server.started());
        TavricProgram program(home.path(), std::move(arguments), { "DISPLAY=" + server.display() }, false);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.waitForLine("the session is set up")) << ::testing::PrintToString(program.lines());
        const std::string window = server.xdotool("search --sync --onlyvisible --pid " + std::to_string(program.pid()) + " | head -n1");
        ASSERT_FALSE(window.empty());
        const std::string id = window.substr(0, window.find('\n'));
        server.xdotool("windowfocus --sync " + id);
        const size_t linesBefore = program.lines().size();
        act(server, uint32_t(std::stoul(id)));
        ASSERT_TRUE(program.waitForEnd()) << "the program did not end";
        EXPECT_EQ(program.exitStatus(), 0) << ::testing::PrintToString(program.lines());
        const auto& lines = program.lines();
        EXPECT_TRUE(std::any_of(lines.begin() + std::ptrdiff_t(linesBefore), lines.end(),
                                [](const std::string& line) { return line.ends_with("will terminate"); }))
            << "the session was saved as at a quit: " << ::testing::PrintToString(lines);
        auto current = TavricSavedSession::initWithSaveDir(session.string());
        EXPECT_TRUE(current->isComplete()) << "the current session was saved whole";
    };
    // In the window (1024 x 768 points at one pixel each), the photo fills the canvas below the
    // toolbar: a stroke across the sky, and a point of the sky away from it.
    constexpr int strokeY = 320, strokeStartX = 170, strokeEndX = 750, strokeMiddleX = 450;
    constexpr int unpaintedY = 230;

    // The first start in a fresh home opens the tutorial over the photo; the next ones do not.
    run({ photo.string() }, [](PrivateXServer& server, uint32_t) { server.xdotool("key ctrl+q"); });
    const std::string original = fileBytes(session / "originalImage.jpeg");
    ASSERT_FALSE(original.empty());
    // Restored, a stroke is painted, and the server ends with the button still held.
    run({}, [&](PrivateXServer& server, uint32_t window) {
        // The restore goes on after the set-up: a drag before the photo shows paints nothing, and
        // one while the restore ends may still be lost, so the drag is made again until it paints.
        ASSERT_TRUE(server.waitForPixel(window, strokeMiddleX, strokeY, isLightGrey)) << "the photo shows in grey";
        const std::string at = "mousemove --window " + std::to_string(window) + " ";
        std::string drag = at + std::to_string(strokeStartX) + " " + std::to_string(strokeY) + " mousedown 1";
        for (int x = strokeStartX + 40; x <= strokeEndX; x += 40)
            drag += " " + at + std::to_string(x) + " " + std::to_string(strokeY);
        bool painted = false;
        for (int attempt = 0; attempt < 6 && !painted; ++attempt) {
            if (attempt > 0)
                server.xdotool("mouseup 1");
            server.xdotool(drag);
            painted = server.waitForPixel(window, strokeMiddleX, strokeY, isColour, 10);
        }
        ASSERT_TRUE(painted) << "the stroke was painted";
        server.end();
    });
    EXPECT_EQ(fileBytes(session / "originalImage.jpeg"), original);
    // The next start under another server comes back with the same photo, the stroke on it. The
    // restore may show the photo in colour for a moment: the stroke counts once the rest is grey.
    run({}, [&](PrivateXServer& server, uint32_t window) {
        EXPECT_TRUE(server.waitForPixel(window, strokeMiddleX, unpaintedY, isLightGrey)) << "the photo shows in grey";
        EXPECT_TRUE(server.waitForPixel(window, strokeMiddleX, strokeY, isColour)) << "the restored session shows the stroke";
        server.xdotool("key ctrl+q");
    });
    EXPECT_EQ(fileBytes(session / "originalImage.jpeg"), original);
}

namespace {

// The processes `pid` started that are still there.
std::vector<pid_t> childrenOf(pid_t pid)
{
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child = 0; list >> child;)
            children.push_back(child);
    }
    return children;
}

// Whether the process runs: gone, or ended and not yet reaped, is not running.
bool isRunning(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

// Polls until the condition holds, up to a minute of real time (a bound for a state that never
// comes, not a wait for work).
bool within(const std::function<bool()>& condition)
{
    for (int i = 0; i < 6000; ++i) {
        if (condition())
            return true;
        ::poll(nullptr, 0, 10);
    }
    return condition();
}

} // namespace

// A launch that cannot reach the editor shows "Tavric is busy" in a dialog of its own process. A
// quit signal sent to the launch alone (as `timeout` or `kill` sends it, where Ctrl+C reaches
// every process of the terminal's job) ends the dialog with it: nothing stays on the screen of a
// launch that has ended.
TEST(ProgramQuitWindowTest, AQuitSignalToALaunchSayingTavricIsBusyEndsItsDialogToo)
{
    TemporaryFolder home, runtime;
    const HeldEditorLock lock(home.path());
    ASSERT_TRUE(lock.held());
    const auto photo = home.path() / "photo.jpg";
    std::filesystem::copy_file(testDataDirectory() / "../Resources/Photos/sample.jpg", photo);
    TavricProgram program(home.path(), { photo.string() },
                          { "XDG_RUNTIME_DIR=" + runtime.path().string(), "TAVRIC_BUSY_TIMEOUT=0.3", "TAVRIC_HAND_OVER_TIMEOUT=0.1" },
                          false, true);
    if (!program.started())
        GTEST_SKIP() << "TAVRIC_PROGRAM is not set";
    ASSERT_TRUE(program.waitForLine("tavric: Tavric is busy")) << ::testing::PrintToString(program.lines());
    std::vector<pid_t> dialog;
    ASSERT_TRUE(within([&] { return !(dialog = childrenOf(program.pid())).empty(); })) << "no process shows the dialog";
    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitForEnd()) << "the launch went on";
    EXPECT_EQ(program.endingSignal(), SIGTERM);
    for (pid_t pid : dialog)
        EXPECT_TRUE(within([pid] { return !isRunning(pid); })) << "the dialog's process " << pid << " outlived the launch";
    for (pid_t pid : dialog)
        if (isRunning(pid))
            ::kill(pid, SIGKILL);
}
